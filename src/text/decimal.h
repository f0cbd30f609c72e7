// Decimal arithmetic on REAL values: rounding and percentages.
//
// A double is taken for the decimal number it stands for, that is its shortest
// round-trip decimal form (the digits std::to_chars writes), and the rounding
// is done on those decimal digits, never with binary floating-point tricks:
// 1234567.49 is 1234567.49, not 1234567.4899999999906868.... A half rounds away
// from zero. Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace text {

// v rounded to `places` decimals (0 to 15), as a plain decimal text: an
// optional "-", the integer digits (at least one, no leading zeros), and when
// places > 0 a "." and exactly `places` digits. No "-" on a value that rounds
// to zero. std::nullopt for NaN and infinities.
std::optional<std::string> round_decimal(double v, int places = 0);

// v rounded to whole units, a half away from zero (2.5 -> 3, -2.5 -> -3),
// worked on the decimal value v stands for. NaN and infinities come back as
// they are.
double round_units(double v);

// v rounded to `places` decimals (0 to 15) the same way.
double round_places(double v, int places);

// done * 100 / total with the fraction dropped (toward zero), in integers;
// 0 when total is 0.
std::int32_t percent(std::int64_t done, std::int64_t total);

}  // namespace text
