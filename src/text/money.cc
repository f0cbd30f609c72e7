/*
 * Writes amounts and counts as text with dotted thousands; pesos() rounds to whole centavos and
 * hands over to pesos_of_centavos(), so sign, grouping and cents are worked out on integers.
 */
#include "text/money.h"

#include <cmath>

namespace text {

std::string grouped_digits(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A dot goes in where the number of digits left is a multiple of three: 1234567 gets them at i
    // = 1 and i = 4.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += '.';
    out += digits[i];
  }
  return out;
}

std::string count_text(long long n) {
  if (n >= 0) return grouped_digits(static_cast<std::uint64_t>(n));
  std::string out = "-";
  // Subtracts as unsigned, since negating the lowest long long would overflow.
  out += grouped_digits(0 - static_cast<std::uint64_t>(n));
  return out;
}

std::string pesos_of_centavos(std::int64_t centavos) {
  const std::uint64_t magnitude = centavos < 0 ? 0 - static_cast<std::uint64_t>(centavos)
                                               : static_cast<std::uint64_t>(centavos);
  std::string out = centavos < 0 ? "-$ " : "$ ";
  out += grouped_digits(magnitude / 100);
  if (const unsigned cents = static_cast<unsigned>(magnitude % 100); cents != 0) {
    out += ',';
    out += static_cast<char>('0' + cents / 10);
    out += static_cast<char>('0' + cents % 10);
  }
  return out;
}

std::string pesos(double amount) {
  if (!std::isfinite(amount) || std::abs(amount) >= 9e16) return "$ ?";
  return pesos_of_centavos(std::llround(amount * 100));
}

}  // namespace text
