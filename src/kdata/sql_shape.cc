/*
 * Turns a SQL text into a text with placeholders and the list of values taken out of it, in one
 * pass from left to right. Each turn of the loop in shape_of takes a quoted text, a quoted name, a
 * comment, a run of digits or a single other character. It either copies that to the output or
 * writes a placeholder and appends the value, so placeholders and values stay in the same order.
 * The choice needs both sides: after_comparison looks back at the output written so far,
 * ends_value looks ahead in the input.
 */
#include "kdata/sql_shape.h"

#include <cctype>

namespace kdata::detail {
namespace {

bool is_word_char(char c) {
  // The cast keeps bytes from 0x80 up from reaching isalnum as negative numbers; those bytes count
  // as letters, so a UTF-8 name is not cut in two.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool is_operator_char(char c) {
  return std::string_view("=<>!~+-*/%|&^#@").find(c) != std::string_view::npos;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// True when what `out` ends with (blanks aside) is a comparison operator
// standing alone.
bool after_comparison(const std::string& out) {
  std::size_t end = out.size();
  while (end > 0 && is_blank(out[end - 1])) --end;
  // The whole run of operator characters is compared, not just its end: "=-" before a 5 matches
  // nothing, so a negative number stays in the text.
  std::size_t begin = end;
  while (begin > 0 && is_operator_char(out[begin - 1])) --begin;
  std::string_view op(out.data() + begin, end - begin);
  return op == "=" || op == "==" || op == "<>" || op == "!=" || op == "<" || op == ">" ||
         op == "<=" || op == ">=";
}

// True when the text from `at` (blanks aside) ends the value: the end, a
// closing bracket, a separator, or a word that starts the next clause.
bool ends_value(std::string_view sql, std::size_t at) {
  while (at < sql.size() && is_blank(sql[at])) ++at;
  if (at == sql.size()) return true;
  char c = sql[at];
  if (c == ')' || c == ';' || c == ',') return true;
  std::size_t end = at;
  while (end < sql.size() && is_word_char(sql[end])) ++end;
  // Another operator follows, as in "= 5 + 1": the literal is only part of the right-hand side.
  if (end == at) return false;
  std::string word;
  for (std::size_t i = at; i < end; ++i)
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i])));
  return word == "AND" || word == "OR" || word == "ORDER" || word == "GROUP" || word == "HAVING" ||
         word == "LIMIT";
}

}  // namespace

std::optional<Shape> shape_of(std::string_view sql, bool lift_numbers) {
  Shape shape;
  std::string& out = shape.text;
  // The output never outgrows the input, as a placeholder replaces at least one character.
  out.reserve(sql.size());
  std::size_t i = 0;
  while (i < sql.size()) {
    char c = sql[i];
    if (c == '\'') {
      std::string value;
      std::size_t j = i + 1;
      for (;;) {
        if (j >= sql.size()) return std::nullopt;  // unterminated
        if (sql[j] == '\'') {
          if (j + 1 < sql.size() && sql[j + 1] == '\'') {
            value += '\'';
            j += 2;
            continue;
          }
          break;
        }
        value += sql[j++];
      }
      // j is the closing quote. A prefix (X'..', E'..', N'..') makes it
      // another kind of literal.
      bool prefixed = i > 0 && is_word_char(sql[i - 1]);
      if (!prefixed && after_comparison(out) && ends_value(sql, j + 1)) {
        out += '?';
        shape.values.push_back({true, std::move(value), 0});
      } else {
        // Copied from the input, because value has already lost its doubled quotes.
        out.append(sql.substr(i, j + 1 - i));
      }
      i = j + 1;
    } else if (c == '"') {
      std::size_t j = i + 1;
      for (;;) {
        if (j >= sql.size()) return std::nullopt;
        if (sql[j] == '"') {
          if (j + 1 < sql.size() && sql[j + 1] == '"') {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      out.append(sql.substr(i, j + 1 - i));
      i = j + 1;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      std::size_t end = sql.find('\n', i);
      if (end == std::string_view::npos) end = sql.size();
      out.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      std::size_t end = sql.find("*/", i + 2);
      if (end == std::string_view::npos) return std::nullopt;
      out.append(sql.substr(i, end + 2 - i));
      i = end + 2;
    } else if (c == '?' || c == '$' || c == '@' ||
               (c == ':' && i + 1 < sql.size() &&
                (std::isalpha(static_cast<unsigned char>(sql[i + 1])) || sql[i + 1] == '_') &&
                (i == 0 || sql[i - 1] != ':'))) {
      // Parameters of its own would be numbered among the lifted ones.
      return std::nullopt;
    } else if (std::isdigit(static_cast<unsigned char>(c)) &&
               (i == 0 || !is_word_char(sql[i - 1])) && (i == 0 || sql[i - 1] != '.')) {
      std::size_t end = i;
      while (end < sql.size() && std::isdigit(static_cast<unsigned char>(sql[end]))) ++end;
      std::string_view digits = sql.substr(i, end - i);
      // 1.5, 1e3 and 0x1F fail here; their first digits are copied and the rest follows in later
      // turns.
      bool plain = end == sql.size() || (!is_word_char(sql[end]) && sql[end] != '.');
      // Eighteen digits always fit in an int64, so the sum below cannot overflow; a number such as
      // 007 stays as written.
      bool canonical = digits.size() <= 18 && (digits.size() == 1 || digits[0] != '0');
      if (lift_numbers && plain && canonical && after_comparison(out) && ends_value(sql, end)) {
        std::int64_t n = 0;
        for (char d : digits) n = n * 10 + (d - '0');
        out += '?';
        shape.values.push_back({false, {}, n});
      } else {
        out.append(digits);
      }
      i = end;
    } else {
      // Both colons of a cast such as x::text also come through here.
      out += c;
      ++i;
    }
  }
  return shape;
}

}  // namespace kdata::detail
