/*
 * Builds each CSV row in memory and writes it to the output in one call. Texts pass through
 * field(), which guards and then quotes them, while number cells go out as they are.
 */
#include "app/csv_output.h"

#include <fmt/format.h>

namespace app {

namespace {

// What a spreadsheet reads as the start of a formula (or, for a tab or a
// carriage return, hides in front of one).
bool starts_a_formula(std::string_view value) {
  return !value.empty() &&
         std::string_view("=+-@\t\r").find(value.front()) != std::string_view::npos;
}

}  // namespace

std::string CsvOutput::quoted(std::string_view value) const {
  const char separator = excel_ ? ';' : ',';
  // Only the separator in use forces quotes: a comma is plain text in the excel form.
  if (value.find_first_of(std::string{separator, '"', '\n', '\r'}) == std::string_view::npos)
    return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string CsvOutput::field(std::string_view value) const {
  if (!starts_a_formula(value)) return quoted(value);
  // The guard goes in before quoting, so it lands inside the quotes: =A1,B becomes "'=A1,B" in
  // plain CSV.
  std::string guarded = "'";
  guarded += value;
  return quoted(guarded);
}

CsvOutput::Cell CsvOutput::amount(double value) const {
  std::string text = fmt::format("{:.2f}", value);
  if (excel_) {
    if (const std::size_t point = text.find('.'); point != std::string::npos) text[point] = ',';
  }
  Cell cell(std::move(text));
  cell.number = true;
  return cell;
}

void CsvOutput::row(const std::vector<Cell>& cells) {
  std::string line;
  // Only ahead of the first row, so a listing without rows writes no byte order mark.
  if (!started_ && excel_) line = "\xEF\xBB\xBF";
  started_ = true;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line += excel_ ? ';' : ',';
    line += cells[i].number ? cells[i].value : field(cells[i].value);
  }
  line += excel_ ? "\r\n" : "\n";
  std::fwrite(line.data(), 1, line.size(), out_);
}

}  // namespace app
