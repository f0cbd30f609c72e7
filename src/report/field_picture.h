// FieldPicture: a field control's display picture, parsed once, showing the
// control's values as format_value() (report.h) does.
//
// The engine prepares one per field control when it prepares a band and
// formats every value through it, so that a picture is read once per control
// rather than once per value. show() hands back a view: of the value's own
// text where the picture only cuts it, otherwise of a scratch string the
// caller keeps. Neither is copied.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "report/report.h"
#include "text/picture.h"

namespace report {

class FieldPicture {
 public:
  explicit FieldPicture(std::string_view picture);

  // What format_value(picture, value) gives, as a view into `value` or into
  // `*scratch` (overwritten). Valid while both are alive and unchanged.
  std::string_view show(const Value& value, std::string* scratch) const;

 private:
  bool as_is_ = false;                   // an empty picture: the value as it is
  std::optional<text::Picture> parsed_;  // none when the picture is invalid
};

}  // namespace report
