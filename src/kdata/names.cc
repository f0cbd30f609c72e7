/*
 * Stores a reader function per name in a thread-local map, and a lookup runs it afresh.
 */
#include "kdata/names.h"

#include <map>

namespace kdata {

namespace {

// The transparent std::less<> lets find take a string_view without building a string.
thread_local std::map<std::string, std::function<std::string()>, std::less<>> bindings;

}  // namespace

void bind_name(std::string_view name, std::function<std::string()> read) {
  bindings.insert_or_assign(std::string(name), std::move(read));
}

std::optional<std::string> bound_value(std::string_view name) {
  auto it = bindings.find(name);
  if (it == bindings.end()) return std::nullopt;
  return it->second();
}

}  // namespace kdata
