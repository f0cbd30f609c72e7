// The access check: may this user run this process of this application?
//
// The permissions table PRM holds one row (USUARIO, APLICACION, PROCESO) per
// process a user may run. O_VERIFI answers 1 when the calling thread's
// session (kdata::session()) has exactly that row, and 0 otherwise: access is
// denied by default. In particular it answers 0 for a blank user, application
// or process; for a name longer than its column (30, 30 and 25 characters),
// which the key would cut into some other name; for an unknown user or
// process; when no session is open; and when the table cannot be read (the
// last two with a diagnostic on the error output). Names are compared
// exactly, trailing blanks aside, in Windows-1252 as records hold them.
//
// `voq73 grant --db PATH --user U [--app A] [--process P]` adds a row; its
// application defaults to kDefaultApplication and its process to
// kDefaultProcess, the ones the cheque run checks.
#pragma once

#include <cstdint>
#include <string_view>

namespace kserv {

std::uint8_t O_VERIFI(std::string_view user, std::string_view application,
                      std::string_view process);

inline constexpr std::string_view kDefaultApplication = "CXP";
inline constexpr std::string_view kDefaultProcess = "VOQ73";

}  // namespace kserv
