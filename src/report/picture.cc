// Display pictures of the report's field controls: the shared picture
// routines of src/text, with what the page needs on top (see format_value()
// in report/report.h).
#include <string>

#include <fmt/format.h>

#include "report/report.h"
#include "text/picture.h"
#include "text/text.h"

namespace report {

std::string format_value(std::string_view picture, const Value& value) {
  if (picture.empty()) {
    if (auto* s = std::get_if<std::string>(&value)) return *s;
    return fmt::format("{}", std::get<double>(value));
  }
  std::string shown = std::holds_alternative<double>(value)
                          ? text::format_picture(picture, std::get<double>(value))
                          : text::format_picture(picture, std::get<std::string>(value));
  auto parsed = text::parse_picture(picture);
  // A text picture pads to its width; the blanks after the text draw nothing
  // and would only shift a right-aligned control, so they are dropped here.
  if (parsed && parsed->kind == 's') shown.resize(text::clip(shown).size());
  return shown;
}

}  // namespace report
