// Amounts and counts as people read them here: pesos with a dot between
// thousands and centavos after a comma only when there are any ("$ 49.251.725",
// "$ 1.234,50", "-$ 80"), counts grouped the same way ("80.007"). Rounded to
// the centavo. For screens and listings; files for programs keep plain numbers.
#pragma once

#include <string>

namespace text {

// UTF-8 (ASCII). "$ ?" for no number or one beyond what centavos in 64 bits hold.
std::string pesos(double amount);

std::string count_text(long long n);

}  // namespace text
