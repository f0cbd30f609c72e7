/*
 * Voids a list of cheques within a database session opened for the call, and words the results as
 * Spanish lines. User, application and permission are settled once, before the first cheque: a
 * failure there fills the general refusal and leaves the cheque list empty. A failure on one
 * cheque is kept with that cheque and the rest are still tried.
 */
#include "desk/void_cheques.h"

#include <fmt/format.h>

#include "app/database.h"
#include "kdata/kdata.h"
#include "kserv/verifi.h"
#include "kutil/cheque_register.h"
#include "text/text.h"

namespace desk {

namespace {

// Needs the session already open and leaves closing it to the caller, so its early returns need no
// cleanup.
VoidResult void_on_session(const app::RunOptions& base, const std::vector<ChequeToVoid>& cheques,
                           const std::string& reason, bool spoiled) {
  VoidResult out;
  kdata::Session& s = kdata::session();
  const auto user = text::exact_cp1252(base.user);
  const auto application = text::exact_cp1252(base.application);
  if (!user || !application) {
    out.refused = "el usuario o la aplicación tiene caracteres que no se pueden guardar";
    return out;
  }
  // An empty user keeps the one the session already holds, while an empty application falls back
  // to the default.
  if (!user->empty()) s.CFG.USUARIO = *user;
  s.CFG.APLICACION = application->empty() ? kserv::kDefaultApplication : *application;
  // Once for all of them; refused, the access check has said why.
  if (kserv::O_VERIFI(s.CFG.USUARIO.view(), s.CFG.APLICACION.view(), kutil::kVoidProcess) == 0) {
    out.refused = "el usuario \"" + text::to_utf8(s.CFG.USUARIO.clip()) +
                  "\" no tiene permiso para anular cheques (voq73 grant --process ANULAR)";
    return out;
  }
  for (const ChequeToVoid& c : cheques) {
    VoidedCheque v{c, false, ""};
    // The three parts identify the cheque, so they must convert exactly; one that does not is
    // reported without calling the register.
    const auto bank = text::exact_cp1252(c.bank), account = text::exact_cp1252(c.account);
    const auto number = text::exact_cp1252(c.number);
    if (!bank || !account || !number) {
      v.message = "el cheque tiene caracteres que no se pueden guardar";
    } else {
      kutil::RegisterOutcome outcome =
          kutil::void_cheque(s, {*bank, *account, *number, text::from_utf8(reason), spoiled});
      v.done = outcome.done;
      v.message = text::to_utf8(outcome.message);
    }
    out.cheques.push_back(std::move(v));
  }
  return out;
}

}  // namespace

VoidResult void_cheques(const app::RunOptions& base, const std::vector<ChequeToVoid>& cheques,
                        const std::string& reason, bool spoiled) {
  // A value here is the error text. Nothing was opened for use, so this path returns without
  // closing the session.
  if (auto failed = app::open_database(base.db)) {
    VoidResult out;
    out.refused = *failed;
    return out;
  }
  VoidResult out = void_on_session(base, cheques, reason, spoiled);
  kdata::close_session();
  return out;
}

std::vector<std::string> void_lines(const VoidResult& result) {
  if (!result.refused.empty()) return {"No se anuló ningún cheque: " + result.refused + "."};
  std::vector<std::string> out;
  // A message without the cheque's number, such as the one about characters that cannot be stored,
  // gets number, bank and account put in front, so that each line tells which cheque it is about.
  for (const VoidedCheque& v : result.cheques) {
    // The register's message names the cheque; a refusal before it does not.
    out.push_back(v.message.find(v.cheque.number) != std::string::npos
                      ? v.message + "."
                      : fmt::format("El cheque {} de la cuenta {} {}: {}.", v.cheque.number,
                                    v.cheque.bank, v.cheque.account, v.message));
  }
  return out;
}

}  // namespace desk
