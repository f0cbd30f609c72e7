// Moving one field between a record buffer and a statement.
//
// Texts are clipped and converted to UTF-8 on the way out and converted back
// to Windows-1252 and cut to the field on the way in; dates and times travel
// as ISO texts ('YYYY-MM-DD', 'HH:MM:SS.cc', both for the 8-byte date-time
// groups), '' standing for the zero date or time (and for a date-time group
// whose bytes are blank, as a cleared T(8) overlay is). A NULL column, or ''
// for a date or time, leaves the field as it is: the caller clears the buffer
// first. Internal to the library.
#pragma once

#include <string>
#include <string_view>

#include "kdata/driver.h"
#include "kdata/records.h"
#include "text/date.h"

namespace kdata::detail {

// Binds the field at `record` + field.offset to placeholder `index`.
// `scratch` holds a converted text until the bind has copied it.
void bind_field(driver::Statement& statement, int index, const Field& field, const char* record,
                std::string& scratch);

// Stores column `column` of the current row into the field.
void read_field(driver::Statement& statement, int column, const Field& field, char* record);

// The ISO forms, exposed for the tests and the demo.
std::string format_date(text::Date date);
std::string format_time(text::Time time);
text::Date parse_date(std::string_view iso);
text::Time parse_time(std::string_view iso);

// The value of a text field, without its trailing blanks.
std::string_view text_of(const Field& field, const char* record);

}  // namespace kdata::detail
