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
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace app {

class CsvOutput {
 public:
  explicit CsvOutput(bool excel, std::FILE* out = stdout) : excel_(excel), out_(out) {}

  // Writes one row of fields (UTF-8).
  void row(const std::vector<std::string>& fields);

  // An amount as this CSV writes it, with two decimals.
  std::string amount(double value) const;

  // One field, quoted when it must be.
  std::string field(std::string_view value) const;

 private:
  bool excel_;
  std::FILE* out_;
  bool started_ = false;
};

}  // namespace app
