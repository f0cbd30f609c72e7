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

}  // namespace app
