/*
 * Creates one Asc4 per thread on demand, with a thread-local guard that tells a finished instance
 * from one still under construction.
 */
#include "voq73/data/asc4.h"

#include <atomic>
#include <memory>

namespace voq73 {

namespace {

std::atomic<void (*)()> creation_hook{nullptr};

thread_local int guard = 0;
thread_local std::unique_ptr<Asc4> instance;

}  // namespace

Asc4* asc4_instance(int* error) {
  if (error) *error = 0;
  if (guard == 1) return instance.get();
  if (guard == -1) {
    if (error) *error = kInternalError411;
    return nullptr;
  }
  // Set before construction starts, so that a nested call from the constructor or the hook meets
  // -1 above.
  guard = -1;
  try {
    auto created = std::make_unique<Asc4>();
    if (auto hook = creation_hook.load()) hook();
    instance = std::move(created);
  } catch (...) {
    guard = 0;  // a later call may try again; it is not a re-entry
    throw;
  }
  guard = 1;
  return instance.get();
}

int asc4_guard() { return guard; }

void set_asc4_creation_hook(void (*hook)()) { creation_hook.store(hook); }

}  // namespace voq73
