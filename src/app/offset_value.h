// A printer offset as the user writes it: a signed whole number of
// thousandths of an inch ("30", "-15"), or of millimetres with "mm" after it
// and an optional decimal point or comma ("0.8mm", "-1,5 mm").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app {

// The most an offset may move a page either way: one inch. A printer that
// feeds the form further off needs its paper guides set, not an offset.
inline constexpr int kMaxOffset = 1000;

// The offset in thousandths of an inch (millimetres rounded to the nearest);
// nullopt with the reason in `why` (Spanish) for anything else, or for more
// than kMaxOffset either way.
std::optional<int> parse_offset(std::string_view value, std::string* why);

}  // namespace app
