/*
 * Turns the text of an offset into whole thousandths of an inch. The text is trimmed, its unit
 * split off, and each character checked before the conversion, so strtod gets only a sign, digits
 * and at most one point.
 */
#include "app/offset_value.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

namespace app {

std::optional<int> parse_offset(std::string_view value, std::string* why) {
  std::string_view v = value;
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  bool mm = false;
  // "mm" alone keeps its letters and is refused below as no number.
  if (v.size() > 2 && v.substr(v.size() - 2) == "mm") {
    mm = true;
    v.remove_suffix(2);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  }
  std::string digits(v);
  std::size_t at = digits.empty() ? 0 : (digits[0] == '-' || digits[0] == '+') ? 1 : 0;
  bool seen_digit = false, seen_point = false, ok = at < digits.size();
  for (std::size_t i = at; ok && i < digits.size(); ++i) {
    char& c = digits[i];
    if (c >= '0' && c <= '9') {
      // A sign or a point alone sets no digit and is refused.
      seen_digit = true;
    } else if (mm && (c == '.' || c == ',') && !seen_point) {
      seen_point = true;
      c = '.';
    } else {
      ok = false;
    }
  }
  if (!ok || !seen_digit || digits.size() > 12) {
    *why =
        "no es un número: se esperan milésimas de pulgada (30, -15) o milímetros (0.8mm, -1,5mm)";
    return std::nullopt;
  }
  const double number = std::strtod(digits.c_str(), nullptr);
  // 0.8mm is 31.496 and becomes 31. The limit is tested after rounding, so 25.41mm still passes as
  // 1000.
  const long thousandths = std::lround(mm ? number * 1000.0 / 25.4 : number);
  if (std::labs(thousandths) > kMaxOffset) {
    *why = fmt::format(
        "es más de una pulgada ({} milésimas); ajuste las guías del papel de la impresora",
        thousandths);
    return std::nullopt;
  }
  return static_cast<int>(thousandths);
}

}  // namespace app
