/*
 * Turns an amount or a count into text with dotted thousands, grouping an unsigned magnitude and
 * writing the sign apart.
 */
#include "text/pesos.h"

#include <cmath>
#include <cstdint>

namespace text {

namespace {

// Digits with a dot between thousands: "49.251.725".
std::string grouped(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += '.';
    out += digits[i];
  }
  return out;
}

}  // namespace

std::string pesos(double amount) {
  // Below 9e16 the amount times 100 stays within about 9e18, which a signed 64-bit integer holds,
  // so llround() has a valid result.
  if (!std::isfinite(amount) || std::abs(amount) >= 9e16) return "$ ?";
  const long long centavos = std::llround(amount * 100);
  const std::uint64_t magnitude = centavos < 0 ? 0 - static_cast<std::uint64_t>(centavos)
                                               : static_cast<std::uint64_t>(centavos);
  std::string out = centavos < 0 ? "-$ " : "$ ";
  out += grouped(magnitude / 100);
  // Whole pesos get no decimals, other amounts two digits: 1234.5 is 123450 centavos, so cents is
  // 50 and the text "$ 1.234,50".
  if (const auto cents = magnitude % 100; cents != 0) {
    out += ',';
    out += static_cast<char>('0' + cents / 10);
    out += static_cast<char>('0' + cents % 10);
  }
  return out;
}

std::string count_text(long long n) {
  if (n < 0) {
    std::string out = "-";
    out += grouped(0 - static_cast<std::uint64_t>(n));
    return out;
  }
  return grouped(static_cast<std::uint64_t>(n));
}

}  // namespace text
