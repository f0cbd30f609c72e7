// Pictures on arbitrary pictures and values. The input is the picture, a
// newline, then the value: shown as a text, and its first eight bytes (when
// there are eight) read as a number. Whatever the picture and the value, a
// valid picture shows exactly its width and an invalid one shows nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz_check.h"
#include "text/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view picture = input.substr(0, newline);
  const std::string_view value =
      newline == std::string_view::npos ? std::string_view{} : input.substr(newline + 1);
  double number = 0;
  std::int64_t whole = 0;
  if (value.size() >= sizeof number) {
    std::memcpy(&number, value.data(), sizeof number);
    std::memcpy(&whole, value.data(), sizeof whole);
  }

  const auto parsed = text::parse_picture(picture);
  if (parsed) {
    FUZZ_CHECK(parsed->width > 0 && parsed->width <= 255);
    FUZZ_CHECK(text::format_number(*parsed, number).size() == parsed->width);
    FUZZ_CHECK(text::format_text(*parsed, value).size() == parsed->width);
    FUZZ_CHECK(text::format_picture(picture, number).size() == parsed->width);
    FUZZ_CHECK(text::format_picture(picture, value).size() == parsed->width);
  } else {
    FUZZ_CHECK(text::format_picture(picture, number).empty());
    FUZZ_CHECK(text::format_picture(picture, value).empty());
  }

  FUZZ_CHECK(text::amount_figure(number).size() == 16);
  FUZZ_CHECK(text::three_digits(static_cast<long>(whole)).size() == 3);
  FUZZ_CHECK(text::three_right(static_cast<long>(whole)).size() == 3);
  return 0;
}
