// SQL string literals: the value between quotes, each quote doubled.
#include <cstring>

#include "kutil/kutil.h"

namespace kutil {

std::optional<std::string> sql_literal(std::string_view value) {
  // A NUL would end the statement text early in the C APIs of both databases,
  // and PostgreSQL refuses it inside text anyway: no literal can carry it.
  if (value.find('\0') != std::string_view::npos) return std::nullopt;
  std::string literal;
  literal.reserve(value.size() + 2);
  literal.push_back('\'');
  for (char c : value) {
    literal.push_back(c);
    if (c == '\'') literal.push_back('\'');
  }
  literal.push_back('\'');
  return literal;
}

std::string FNSQLFMT(std::string_view value) {
  if (auto literal = sql_literal(value)) return *std::move(literal);
  return std::string(kRefusedLiteral);
}

}  // namespace kutil
