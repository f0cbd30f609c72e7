// The access check: may this user run this process of this application?
//
// The permissions table PRM holds one row (USUARIO, APLICACION, PROCESO) per
// process a user may run. O_VERIFI answers 1 when the calling thread's
// session (kdata::session()) has exactly that row, and 0 otherwise: access is
// denied by default. In particular it answers 0 for a blank user, application
// or process; for a name longer than its column (30, 30 and 25 characters),
// which the key would cut into some other name; for an unknown user or
// process; when the table cannot be read; and when no session is open (with
// a diagnostic on the error output, as there is nowhere else to say it).
// Names are compared exactly, trailing blanks aside, in Windows-1252 as records hold them.
//
// A denial with a session open is never silent: the user is shown a stop
// message on the thread's Ui (window::current()) that names the user, the
// application and the process and gives the `voq73 grant` command that
// allows it, and one record "ACCESO NEGADO AL USUARIO ..." is written to the
// error log RRU (the engine's reason in parentheses when the permissions
// could not be read).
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
// The process whose right a posting run needs besides kDefaultProcess.
inline constexpr std::string_view kPostingProcess = "CONT_CIG";

}  // namespace kserv
