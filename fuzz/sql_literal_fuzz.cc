// SQL literals of arbitrary values. Promises checked: a value without a NUL
// becomes one literal (a quote, the value with every quote doubled, a quote)
// that reads back as exactly the value; a value with a NUL has no literal and
// FNSQLFMT gives the refused text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "kutil/kutil.h"

namespace {

// The value a literal stands for; false when it is not one literal.
bool read_literal(std::string_view literal, std::string* value) {
  if (literal.size() < 2 || literal.front() != '\'' || literal.back() != '\'') return false;
  const std::string_view inner = literal.substr(1, literal.size() - 2);
  value->clear();
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\'') {
      if (i + 1 == inner.size() || inner[i + 1] != '\'') return false;  // the literal ended early
      ++i;
    }
    value->push_back(inner[i]);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const auto literal = kutil::sql_literal(value);
  const std::string fnsqlfmt = kutil::FNSQLFMT(value);
  if (value.find('\0') != std::string_view::npos) {
    FUZZ_CHECK(!literal.has_value());
    FUZZ_CHECK(fnsqlfmt == kutil::kRefusedLiteral);
    return 0;
  }
  FUZZ_CHECK(literal.has_value());
  FUZZ_CHECK(fnsqlfmt == *literal);
  std::string back;
  FUZZ_CHECK(read_literal(*literal, &back));
  FUZZ_CHECK(back == value);
  return 0;
}
