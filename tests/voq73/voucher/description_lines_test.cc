// Description wrapping on the 90-column grid.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "voq73/voucher/fields.h"

namespace voq73 {
namespace {

// A description of `length` characters of filler with commas at the given
// 1-based positions. Each character tells its position's last digit, so a
// wrong slice shows.
std::string with_commas_at(std::size_t length, std::vector<std::size_t> commas) {
  std::string d;
  // Position 1 gives 1 and position 10 gives 0, so a slice that is wrong by a multiple of ten can
  // only show in its length or its commas.
  for (std::size_t i = 1; i <= length; ++i) d += static_cast<char>('0' + i % 10);
  for (std::size_t c : commas) d[c - 1] = ',';
  return d;
}

// Characters from..to (1-based, inclusive) of s.
std::string chars(const std::string& s, std::size_t from, std::size_t to) {
  return s.substr(from - 1, to - from + 1);
}

// No comma follows the last number, so a case that breaks a list adds the comma to the first piece
// and starts the second with the blank that followed it.
std::string invoice_list(std::string prefix, int first, int last) {
  for (int n = first; n <= last; ++n) {
    prefix += std::to_string(n);
    if (n < last) prefix += ", ";
  }
  return prefix;
}

struct WrapCase {
  const char* why;
  std::string description;
  std::vector<std::string> lines;  // lines 1.. as expected; the rest must be blank
};

std::vector<WrapCase> wrap_cases() {
  const std::string d200 = with_commas_at(200, {50, 95, 140, 175});
  const std::string d230 = with_commas_at(230, {60, 200});
  const std::string d91 = with_commas_at(91, {41});
  const std::string d90 = with_commas_at(90, {10, 20, 89});
  const std::string first96 = with_commas_at(150, {96});
  const std::string no_comma = with_commas_at(150, {});
  const std::string comma_at_90 = with_commas_at(150, {90, 120});
  const std::string ends_comma = with_commas_at(120, {40, 120});
  const std::string abono = invoice_list("ABONO A FACTURA Nro.  ", 1001, 1020);
  // One rule explains these cases: a text over 90 is cut after its commas, each piece goes to the
  // line whose 90 columns of the description contain its comma, and what follows the last comma
  // joins the last line used.
  return {
      {"blank description", "", {}},
      {"short invoice text stays whole on line 1",
       "CANCELA FACTURA Nro.  FE-1001",
       {"CANCELA FACTURA Nro.  FE-1001"}},
      {"90 characters go on line 1 whatever their commas", d90, {d90}},
      {"twenty invoices break after the comma at 87",
       abono,
       {invoice_list("ABONO A FACTURA Nro.  ", 1001, 1011) + ",", invoice_list(" ", 1012, 1020)}},
      {"a full line 2 drops the rest after the last comma",
       d200,
       {chars(d200, 1, 50), chars(d200, 51, 150)}},
      {"a piece beyond the grid of line 2 leaves it blank",
       d230,
       {chars(d230, 1, 60), "", chars(d230, 61, 160)}},
      {"a comma at column 90 still closes line 1",
       comma_at_90,
       {chars(comma_at_90, 1, 90), chars(comma_at_90, 91, 150)}},
      {"91 characters with one comma: the rest joins line 1", d91, {d91}},
      {"over 90 without a comma: line 1 cut at 100", no_comma, {chars(no_comma, 1, 100)}},
      {"first comma at 96: line 1 blank, line 2 from character 1",
       first96,
       {"", chars(first96, 1, 96) + chars(first96, 97, 100)}},
      {"ending with a comma closes the wrapping",
       ends_comma,
       {chars(ends_comma, 1, 40), chars(ends_comma, 41, 120)}},
  };
}

TEST(VoucherDescriptionLines, BreaksAfterCommasOnTheNinetyColumnGrid) {
  auto w = std::make_unique<WorkingData>();
  for (const auto& c : wrap_cases()) {
    SCOPED_TRACE(c.why);
    // Leftovers of an earlier order must not survive.
    for (auto& line : w->LOC.DESCRIPCION2) line = "LEFTOVER";
    w->LOC.DESCRIPCION = c.description;
    description_lines(*w);
    for (std::size_t i = 0; i < 10; ++i) {
      std::string expected = i < c.lines.size() ? c.lines[i] : "";
      // All ten lines are compared at their full width of 100, padding included. No expected text
      // may be longer than that, or the unsigned subtraction would wrap.
      EXPECT_EQ(w->LOC.DESCRIPCION2[i].str(), expected + std::string(100 - expected.size(), ' '))
          << "line " << i + 1;
    }
  }
}

}  // namespace
}  // namespace voq73
