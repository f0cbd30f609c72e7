// Opening the database a command works on.
#pragma once

#include <optional>
#include <string>

namespace app {

// Opens this thread's session on `location` once it is known to be a voq73
// database of this program's schema (kdata::check_database). nullopt when
// opened; else a Spanish message (UTF-8) saying why and what to do, with no
// session open.
std::optional<std::string> open_database(const std::string& location);

// Opens this thread's session on `location` for reading only, as a command
// that only reads does, so that a user who may only read the database (and
// its folder) can run it: nothing is written in the database or beside it
// (kdata::OpenMode::kReadOnly): the schema is checked but never brought up to
// date, the error log's journal stays as it is, and cheques of interrupted
// runs are not settled. Same results as open_database.
std::optional<std::string> open_database_read_only(const std::string& location);

}  // namespace app
