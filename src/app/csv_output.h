// CSV written by the listings (voq73 cheques --csv, and every other --csv).
//
// Plain CSV is RFC 4180: commas, LF line ends, amounts with a decimal point
// ("2300000.00"), texts in UTF-8. With excel, for a spreadsheet of a Spanish
// locale, which reads a comma as the decimal mark and a file without a byte
// order mark as its own code page: semicolons, a UTF-8 byte order mark
// before the first row, CRLF line ends and decimal commas ("2300000,00").
// Either way an amount is a plain number, without thousands marks or a
// currency sign, and a field holding the separator, a quote or a line break
// goes between quotes, its quotes doubled.
//
// A text that a spreadsheet would take for a formula (one beginning with =,
// +, -, @, a tab or a carriage return: a payee named "=HYPERLINK(...)") is
// written with a single quote before it, which the spreadsheet shows as
// text. Only texts are guarded: an amount() cell is the program's own number
// and stays one, negative or not.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace app {

class CsvOutput {
 public:
  // One cell of a row: a text (guarded against formulas), or a number the
  // program formatted (amount()), written as it is.
  struct Cell {
    Cell(std::string text) : value(std::move(text)) {}
    Cell(std::string_view text) : value(text) {}
    Cell(const char* text) : value(text) {}
    std::string value;
    bool number = false;
  };

  explicit CsvOutput(bool excel, std::FILE* out = stdout) : excel_(excel), out_(out) {}

  // Writes one row of cells (UTF-8).
  void row(const std::vector<Cell>& cells);

  // An amount as this CSV writes it, with two decimals: a number cell.
  Cell amount(double value) const;

  // One text field as it is written: guarded, and quoted when it must be.
  std::string field(std::string_view value) const;

 private:
  std::string quoted(std::string_view value) const;

  bool excel_;
  std::FILE* out_;
  bool started_ = false;
};

}  // namespace app
