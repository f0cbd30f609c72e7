/*
 * Splits a text of comma-separated values into records in one forward pass, with a cursor and a
 * line counter that next() carries from call to call. Each call skips empty lines, collects fields
 * up to a line break or the end of the text, and leaves the cursor where the following record
 * begins. The first error is kept and ends the reading for good.
 */
#include "kdata/csv.h"

namespace kdata {

CsvReader::CsvReader(std::string_view text) : text_(text) {
  if (text_.starts_with("\xEF\xBB\xBF")) at_ = 3;
}

bool CsvReader::fail(std::size_t line, std::string message) {
  error_ = Error{line, std::move(message)};
  at_ = text_.size();
  return false;
}

bool CsvReader::next(CsvRecord& out) {
  if (error_) return false;
  // Empty lines between records hold no record.
  while (at_ < text_.size() && (text_[at_] == '\n' || text_.substr(at_, 2) == "\r\n")) {
    at_ += text_[at_] == '\n' ? 1 : 2;
    ++line_;
  }
  if (at_ >= text_.size()) return false;

  out.line = line_;
  out.fields.clear();
  auto at_line_end = [&] { return text_[at_] == '\n' || text_.substr(at_, 2) == "\r\n"; };
  for (;;) {
    std::string field;
    if (at_ < text_.size() && text_[at_] == '"') {
      const std::size_t opened = line_;
      ++at_;
      for (;;) {
        if (at_ >= text_.size()) return fail(opened, "un campo entre comillas no se cierra");
        char c = text_[at_++];
        if (c == '"') {
          if (at_ < text_.size() && text_[at_] == '"') {
            field += '"';
            ++at_;
            continue;
          }
          break;
        }
        // A CRLF inside quotes counts once, by its LF; both bytes stay in the field.
        if (c == '\n') ++line_;
        field += c;
      }
      if (at_ < text_.size() && text_[at_] != ',' && !at_line_end()) {
        return fail(line_, "hay texto después de las comillas que cierran un campo");
      }
    } else {
      while (at_ < text_.size() && text_[at_] != ',' && !at_line_end()) {
        if (text_[at_] == '"') {
          return fail(line_,
                      "una comilla dentro de un campo sin comillas (escríbalo entre "
                      "comillas y doble la comilla)");
        }
        field += text_[at_++];
      }
    }
    out.fields.push_back(std::move(field));
    if (at_ >= text_.size()) return true;
    if (text_[at_] == ',') {
      // A comma promises one more field, so "a," at the end of the text gives "a" and an empty
      // field.
      ++at_;
      continue;
    }
    at_ += text_[at_] == '\n' ? 1 : 2;
    ++line_;
    return true;
  }
}

}  // namespace kdata
