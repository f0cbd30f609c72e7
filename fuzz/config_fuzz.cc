// The configuration file on arbitrary contents: the reader answers every
// file with a configuration or a message, never with an exception or a crash,
// and a configuration read names its file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/config.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::scratch_dir() + "/voq73.toml";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(std::fwrite(data, 1, size, f) == size);
  FUZZ_CHECK(std::fclose(f) == 0);

  std::string error;
  const auto config = app::load_config(path, error);
  if (config) {
    FUZZ_CHECK(config->source == path);
    if (config->copies) FUZZ_CHECK(*config->copies >= 1 && *config->copies <= 32767);
  } else {
    FUZZ_CHECK(!error.empty());
  }
  return 0;
}
