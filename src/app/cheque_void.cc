/*
 * Converts the caller's texts, settles the user and application in the session's CFG, checks the
 * right to void and only then hands the cheque to kutil::void_cheque. The order matters, because
 * the access check reads its identity from CFG.
 */
#include "app/cheque_void.h"

#include "kdata/kdata.h"
#include "kserv/verifi.h"
#include "text/text.h"

namespace app {

kutil::RegisterOutcome void_cheque(const VoidOptions& o) {
  kdata::Session& s = kdata::session();
  const auto user = text::exact_cp1252(o.user), application = text::exact_cp1252(o.application);
  const auto bank = text::exact_cp1252(o.bank), account = text::exact_cp1252(o.account);
  const auto cheque = text::exact_cp1252(o.cheque);
  if (!user || !application || !bank || !account || !cheque)
    return {false,
            "el usuario, la aplicación o el cheque tiene caracteres que no se pueden guardar"};
  // An empty option leaves the session's value standing; the default application steps in only
  // when CFG has none either.
  if (!user->empty()) s.CFG.USUARIO = *user;
  if (!application->empty()) s.CFG.APLICACION = *application;
  if (s.CFG.APLICACION.blank()) s.CFG.APLICACION = kserv::kDefaultApplication;
  if (kserv::O_VERIFI(s.CFG.USUARIO.view(), s.CFG.APLICACION.view(), kutil::kVoidProcess) == 0) {
    return {false, "el usuario \"" + text::to_utf8(s.CFG.USUARIO.clip()) +
                       "\" no tiene permiso para anular cheques (voq73 grant --process ANULAR)"};
  }
  // The reason goes through from_utf8, not the exact conversion, so its characters never cause the
  // refusal above as those of the cheque's key do.
  kutil::RegisterOutcome outcome =
      kutil::void_cheque(s, {*bank, *account, *cheque, text::from_utf8(o.reason), o.spoiled});
  outcome.message = text::to_utf8(outcome.message);
  return outcome;
}

}  // namespace app
