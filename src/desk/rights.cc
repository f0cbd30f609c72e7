/*
 * Answers whether a user holds a right by fetching its exact key from the permissions table, and
 * words the command that would grant it.
 */
#include "desk/rights.h"

#include "kdata/kdata.h"
#include "kserv/verifi.h"
#include "kutil/cheque_register.h"
#include "text/text.h"

namespace desk {

bool holds_right(std::string_view user, std::string_view application, std::string_view process) {
  kdata::File<kdata::PRMRecord> prm{kdata::session()};
  user = text::clip(user);
  application = text::clip(application);
  // Filled in after clipping, so that an application of blanks counts as none.
  if (application.empty()) application = kserv::kDefaultApplication;
  process = text::clip(process);
  // A name longer than its column would be cut by the key into another name.
  if (user.empty() || process.empty() || user.size() > decltype(prm.USUARIO)::capacity ||
      application.size() > decltype(prm.APLICACION)::capacity ||
      process.size() > decltype(prm.PROCESO)::capacity)
    return false;
  prm.USUARIO = user;
  prm.APLICACION = application;
  prm.PROCESO = process;
  // The three fields just set make up the key. Any result but kOk, a failed read as much as a
  // missing record, means the right is not held.
  return prm.try_fetch(prm.PRMLLAVE) == kdata::kOk;
}

DeskRights read_rights(std::string_view user, std::string_view application) {
  DeskRights r;
  r.post = holds_right(user, application, kserv::kPostingProcess);
  r.void_cheques = holds_right(user, application, kutil::kVoidProcess);
  return r;
}

QString grant_command(const std::string& db, const std::string& user,
                      const std::string& application, std::string_view process) {
  auto quoted = [](const std::string& s) {
    const QString q = QString::fromStdString(s);
    return s.find_first_of(" '\"") == std::string::npos ? q : "\"" + q + "\"";
  };
  QString command = "voq73 grant --db " + quoted(db) + " --user " + quoted(user);
  // Left out for a blank application too, since holds_right reads blank as the default one.
  if (!application.empty() && application != kserv::kDefaultApplication)
    command += " --app " + quoted(application);
  return command + " --process " + QString::fromUtf8(process.data(), process.size());
}

}  // namespace desk
