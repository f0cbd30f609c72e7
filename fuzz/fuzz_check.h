// Helpers shared by the fuzz targets: a check that stops the run with the
// broken promise named, and a private scratch folder for targets whose entry
// point writes or reads a file.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// A broken promise is a finding: libFuzzer saves the input that caused it.
#define FUZZ_CHECK(condition)                                                              \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      std::fprintf(stderr, "%s:%d: promise broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)

namespace fuzz {

// A folder of this process only (under TMPDIR, else /tmp), removed at exit.
// The name lives on the heap for the whole process, so that the handler that
// removes the folder at exit still finds it after static objects are gone.
inline const std::string& scratch_dir() {
  static const std::string* dir = [] {
    const char* base = std::getenv("TMPDIR");
    auto* name = new std::string(std::string(base && *base ? base : "/tmp") + "/voq73-fuzz-XXXXXX");
    if (!mkdtemp(name->data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*dir, ignored);
    });
    return name;
  }();
  return *dir;
}

}  // namespace fuzz
