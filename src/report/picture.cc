// Display pictures of the report's field controls: the shared picture
// routines of src/text, with what the page needs on top (see format_value()
// in report/report.h).
#include <string>

#include <fmt/format.h>

#include "report/field_picture.h"
#include "report/report.h"
#include "text/picture.h"
#include "text/text.h"

namespace report {

FieldPicture::FieldPicture(std::string_view picture)
    : as_is_(picture.empty()), parsed_(text::parse_picture(picture)) {}

std::string_view FieldPicture::show(const Value& value, std::string* scratch) const {
  const std::optional<std::string_view> text = as_text(value);
  if (as_is_) {
    if (text) return *text;
    *scratch = fmt::format("{}", std::get<double>(value));
    return *scratch;
  }
  if (!parsed_) return {};
  const text::Picture& p = *parsed_;
  if (p.kind == 's') {
    // A text picture cuts at its width and pads with blanks; the blanks after
    // the text draw nothing and would only shift a right-aligned control, so
    // they are dropped, and the cut is all that is left to do.
    if (text) return text::clip(text->substr(0, p.width));
    *scratch = text::format_number(p, std::get<double>(value));
    return text::clip(*scratch);
  }
  *scratch = text ? text::format_text(p, *text) : text::format_number(p, std::get<double>(value));
  return *scratch;
}

std::string format_value(std::string_view picture, const Value& value) {
  std::string scratch;
  return std::string(FieldPicture(picture).show(value, &scratch));
}

}  // namespace report
