// What the desk lets its user do, read before the user asks for it.
//
// The desk opens only for a user who may run VOQ73 (the access check,
// kserv::O_VERIFI, with its stop message). Two more rights decide which of
// its controls are offered at all: posting (kserv::kPostingProcess, the
// "Contabilizar" box) and voiding or spoiling cheques (kutil::kVoidProcess,
// "Anular cheque…" and the damaged forms of the confirmation). The desk reads
// them at opening and at every refresh, quietly: a right that is missing
// disables its control and names the grant that gives it; the refusal's
// message and error-log record are left to the command that would run
// without it (run_once, the void), should the right go between a refresh
// and a click.
//
// read_rights() works on the calling thread's open session (the desk's
// worker). Names are Windows-1252, as the permissions table holds them.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace desk {

struct DeskRights {
  bool post = false;          // kserv::kPostingProcess
  bool void_cheques = false;  // kutil::kVoidProcess
};

// Whether the permissions table PRM holds (user, application, process), a
// blank application being kserv::kDefaultApplication: false for a blank user
// or process, an over-long name, and when the table cannot be read. No
// message and no error-log record.
bool holds_right(std::string_view user, std::string_view application, std::string_view process);

DeskRights read_rights(std::string_view user, std::string_view application);

// The command that grants `process` to `user` (UTF-8): "voq73 grant --db DB
// --user U --process P", with --app when the application is not the default.
QString grant_command(const std::string& db, const std::string& user,
                      const std::string& application, std::string_view process);

}  // namespace desk
