// Exact decimal numbers as digit strings, shared by the rounding and the
// pictures. Internal to the text library.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text::detail {

// sign * digits * 10^exponent, digits a string of '0'..'9' (maybe empty: 0).
struct DecimalDigits {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

// The shortest round-trip decimal form of a finite v.
DecimalDigits decimal_of(double v);

// Leading blanks, an optional sign, digits, an optional "." and decimals;
// reading stops at the first other character.
DecimalDigits decimal_of_text(std::string_view s);

// d rounded to `places` decimals, half away from zero. Parts are the integer
// digits (at least "0", no leading zeros) and exactly `places` decimals;
// negative is false when the result is zero.
struct RoundedParts {
  bool negative = false;
  std::string integer;
  std::string fraction;
  bool zero() const {
    return integer == "0" && fraction.find_first_not_of('0') == std::string::npos;
  }
};
RoundedParts round_parts(const DecimalDigits& d, int places);

}  // namespace text::detail
