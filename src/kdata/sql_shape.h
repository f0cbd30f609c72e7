// A statement's shape: its text with the literal values lifted out.
//
// Pass-through statements are built by pasting values into a fixed text
// ("... WHERE CIGD.CNSCIG = 'OP1'"); two such texts that differ only in
// those values have one shape ("... WHERE CIGD.CNSCIG = ?") and can share one
// prepared statement, bound with the values. A literal is lifted only where
// a bound value is provably the same thing to the engine: a quoted text
// ('...' with doubled quotes inside) or, when asked, a plain whole number,
// standing alone as the right-hand side of a comparison (=, ==, <>, !=, <,
// >, <=, >=) and followed by the end, ")", ";", ",", AND, OR, ORDER, GROUP,
// HAVING or LIMIT. Every other literal stays in the text. A text the lifting
// cannot read with certainty (an unterminated quote or comment, placeholders
// or parameters of its own, dollar quotes) has no shape: it is run as
// written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kdata::detail {

struct Literal {
  bool is_text = true;
  std::string text;         // the value without its quotes, doubled quotes undone
  std::int64_t number = 0;  // when !is_text
};

struct Shape {
  std::string text;             // the statement with "?" for each lifted literal
  std::vector<Literal> values;  // the lifted literals, in order
};

// The shape of `sql`; nullopt when it has none. With lift_numbers false only
// quoted texts are lifted (PostgreSQL types a bound number by its column,
// where a written one keeps its own type).
std::optional<Shape> shape_of(std::string_view sql, bool lift_numbers);

}  // namespace kdata::detail
