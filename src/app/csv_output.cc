#include "app/csv_output.h"

#include <fmt/format.h>

namespace app {

std::string CsvOutput::field(std::string_view value) const {
  const char separator = excel_ ? ';' : ',';
  if (value.find_first_of(std::string{separator, '"', '\n', '\r'}) == std::string_view::npos)
    return std::string(value);
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string CsvOutput::amount(double value) const {
  std::string text = fmt::format("{:.2f}", value);
  if (excel_) {
    if (const std::size_t point = text.find('.'); point != std::string::npos) text[point] = ',';
  }
  return text;
}

void CsvOutput::row(const std::vector<std::string>& fields) {
  std::string line;
  if (!started_ && excel_) line = "\xEF\xBB\xBF";
  started_ = true;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += excel_ ? ';' : ',';
    line += field(fields[i]);
  }
  line += excel_ ? "\r\n" : "\n";
  std::fwrite(line.data(), 1, line.size(), out_);
}

}  // namespace app
