#include "text/decimal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "text/decimal_digits.h"

namespace text {

namespace detail {

DecimalDigits decimal_of(double v) {
  DecimalDigits out;
  char buf[64];
  // Scientific form without a precision is the shortest round-trip one:
  // [-]d[.ddd]e[+-]xx.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') {
    out.negative = true;
    ++i;
  }
  for (; i < s.size() && s[i] != 'e'; ++i)
    if (s[i] != '.') out.digits += s[i];
  int e = 0;
  if (i < s.size()) {
    std::size_t j = i + 1;
    if (j < s.size() && s[j] == '+') ++j;
    std::from_chars(s.data() + j, s.data() + s.size(), e);
  }
  out.exponent = e - static_cast<int>(out.digits.size()) + 1;
  return out;
}

DecimalDigits decimal_of_text(std::string_view s) {
  DecimalDigits out;
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) out.negative = s[i++] == '-';
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') out.digits += s[i++];
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      out.digits += s[i++];
      --out.exponent;
    }
  }
  return out;
}

RoundedParts round_parts(const DecimalDigits& d, int places) {
  // The value times 10^places is digits * 10^shift.
  std::string n = d.digits;
  long shift = static_cast<long>(d.exponent) + places;
  if (shift >= 0) {
    n.append(static_cast<std::size_t>(shift), '0');
  } else {
    auto cut = static_cast<std::size_t>(-shift);
    bool up = false;
    if (cut <= n.size()) {
      up = n[n.size() - cut] >= '5';
      n.resize(n.size() - cut);
    } else {
      n.clear();  // below a tenth of the last place: rounds to zero
    }
    if (up) {
      std::size_t k = n.size();
      while (k > 0 && n[k - 1] == '9') n[--k] = '0';
      if (k == 0)
        n.insert(n.begin(), '1');
      else
        ++n[k - 1];
    }
  }
  // Without leading zeros, then with as many as make one integer digit.
  n.erase(0, std::min(n.find_first_not_of('0'), n.size()));
  const auto decimals = static_cast<std::size_t>(places);
  if (n.size() < decimals + 1) n.insert(0, decimals + 1 - n.size(), '0');
  RoundedParts out;
  out.fraction.assign(n, n.size() - decimals, decimals);
  n.resize(n.size() - decimals);
  out.integer = std::move(n);
  out.negative = d.negative && !out.zero();
  return out;
}

}  // namespace detail

namespace {

bool valid_places(int places) { return places >= 0 && places <= 15; }

}  // namespace

std::optional<std::string> round_decimal(double v, int places) {
  if (!std::isfinite(v) || !valid_places(places)) return std::nullopt;
  detail::RoundedParts p = detail::round_parts(detail::decimal_of(v), places);
  std::string out = p.negative ? "-" : "";
  out += p.integer;
  if (places > 0) out += "." + p.fraction;
  return out;
}

double round_places(double v, int places) {
  // A whole number is its own rounding at any number of places. Adding 0
  // drops the sign of a zero, as the rounded text "0" has none.
  if (valid_places(places) && std::isfinite(v) && v == std::trunc(v)) return v + 0.0;
  auto s = round_decimal(v, places);
  if (!s) return v;
  double out = 0;
  std::from_chars(s->data(), s->data() + s->size(), out);
  return out;
}

double round_units(double v) { return round_places(v, 0); }

std::int32_t percent(std::int64_t done, std::int64_t total) {
  if (total == 0) return 0;
  return static_cast<std::int32_t>(done * 100 / total);
}

}  // namespace text
