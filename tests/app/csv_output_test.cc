// The listings' CSV: a text a spreadsheet would take for a formula is written
// behind a single quote; an amount the program formats stays a number, even
// negative.
#include "app/csv_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Gives the text CsvOutput writes for one row. The inner block ends the CsvOutput before fclose,
// so nothing can still write to a closed stream. buffer and size can be relied on only after
// fclose, and the buffer that open_memstream allocated must then be freed here.
std::string written(bool excel, const std::vector<app::CsvOutput::Cell>& row) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  {
    app::CsvOutput csv(excel, out);
    csv.row(row);
  }
  std::fclose(out);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

// text and amount make the row's two cells; line is all the output expected for it, including the
// byte order mark and line ending.
struct RowCase {
  const char* why;
  bool excel;
  std::string text;
  double amount;
  std::string line;
};

// The guard goes in before the CSV quoting: =\"x\" becomes '=\"x\", then its quotes are doubled
// and the field is wrapped.
const RowCase kRows[] = {
    {"a plain name and a negative amount", false, "ACME", -1234.5, "ACME,-1234.50\n"},
    {"a formula behind a quote", false, "=1+1", 10, "'=1+1,10.00\n"},
    {"a leading minus in a text", false, "-5", -5, "'-5,-5.00\n"},
    {"a plus, quoted for its comma", false, "+SUM(1,2)", 0, "\"'+SUM(1,2)\",0.00\n"},
    {"an at sign", false, "@A1", 0, "'@A1,0.00\n"},
    {"a tab before a formula", false, "\t=1", 0, "'\t=1,0.00\n"},
    {"a carriage return, quoted", false, "\r=1", 0, "\"'\r=1\",0.00\n"},
    {"a doubled quote after the guard", false, "=\"x\"", 0, "\"'=\"\"x\"\"\",0.00\n"},
    {"excel: a negative amount with its decimal comma", true, "-A", -7.25,
     "\xEF\xBB\xBF'-A;-7,25\r\n"},
    {"a minus inside a text is left alone", false, "A-1", 1, "A-1,1.00\n"},
};

TEST(CsvOutput, GuardsTextsThatStartAFormulaAndLeavesAmountsNumbers) {
  for (const RowCase& c : kRows) {
    SCOPED_TRACE(c.why);
    // This one only formats the amount, so it needs no stream; written() makes its own to write
    // the row.
    app::CsvOutput csv(c.excel, nullptr);
    EXPECT_EQ(written(c.excel, {c.text, csv.amount(c.amount)}), c.line);
  }
}

}  // namespace
