// Amounts of pesos as people read them in Colombia: "$ 27.231.025", a dot
// between thousands, and centavos after a comma only when there are any
// ("$ 1.234,50"); a negative amount reads "-$ 5.000".
//
// For texts that people read (the console, the desk, the mail, listings).
// The printed page keeps the figures its layout's pictures give, and CSV and
// JSON keep plain numbers.
#pragma once

#include <cstdint>
#include <string>

namespace text {

// The amount rounded to the centavo. "$ ?" for what is no number or lies
// beyond what centavos in 64 bits hold.
std::string pesos(double amount);

// The same, from a count of centavos.
std::string pesos_of_centavos(std::int64_t centavos);

// Digits with a dot between thousands: "49.251.725".
std::string grouped_digits(std::uint64_t n);

// A count grouped the same way, with its sign: "80.007", "-1.200".
std::string count_text(long long n);

}  // namespace text
