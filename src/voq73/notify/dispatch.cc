/*
 * Turns each entry of the run's mail queue into a subject, recipients and page attachment in the
 * shared EML fields, then hands them to O_ENVIARMAIL. The mail settings are read first, since the
 * automatic switch decides both the folder and whether earlier mail is sent. The unsent count
 * comes last, so it covers earlier mail and the run's own.
 */
#include "voq73/notify/dispatch.h"

#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "voq73/data/output_names.h"
#include "voq73/notify/outbox.h"
#include "voq73/outside/kdata.h"
#include "voq73/outside/kserv.h"
#include "voq73/outside/kutil.h"
#include "voq73/outside/window.h"

namespace voq73 {

namespace {

// Mails still in the folder that no one has sent.
int unsent_in(const std::string& folder, std::string* error) {
  std::error_code ec;
  // A folder that does not exist counts as 0 without an error; the error_code overload keeps the
  // test from throwing.
  if (!std::filesystem::is_directory(folder, ec)) return 0;
  kserv::MailList listed = kserv::list_mail(folder);
  if (!listed.folder_error.empty()) *error = listed.folder_error;
  return static_cast<int>(listed.mails.size());
}

}  // namespace

MailDispatchResult payment_mail_dispatch(WorkingData& w) {
  kdata::Session& db = kdata::session();
  EMLLocals& EML = w.EML;
  RUNCounters& RUN = w.RUN;
  auto& QUEEMAIL = w.QUEEMAIL;

  const std::string sender = read_mail_settings(EML);
  // A sender that does not fit EML:REMITENTE goes whole, to be refused whole.
  const std::string_view from = fits_field(sender, decltype(EML.REMITENTE)::capacity)
                                    ? EML.REMITENTE.clip()
                                    : text::clip(sender);

  // Mail an earlier run could not send goes before this run's own.
  MailDispatchResult result;
  // VoucherOutbox's constructor settles pending mail with these same two arguments, so the calls
  // must stay alike to reach one folder.
  result.folder = kserv::mail_folder(EML.AUTO, voucher_page_name(db.CFG.TMPFILE.view(), 1));
  const bool sends = kserv::sends_mail(EML.AUTO);
  if (sends) result.folder_error = kserv::send_earlier_mail(result.folder).folder_error;

  const auto entries = static_cast<std::int32_t>(QUEEMAIL.count());
  for (RUN.J = 1; RUN.J <= entries; ++RUN.J) {
    QUEEMAIL.get(static_cast<std::size_t>(RUN.J));
    EML.ASUNTO = fmt::format("Pago de Facturas con Comprobante No. {}",
                             text::clip(QUEEMAIL.COMPROBANTE.view()));
    EML.DESTINOS = text::clip(QUEEMAIL.EMAIL.view());
    // This must match the name keep() built from RUN.I, because the kept mail is found by its
    // attachment.
    EML.ADJUNTO = text::clip(voucher_page_name(db.CFG.TMPFILE.view(), QUEEMAIL.NRO));

    // Tested per entry: a blank sender shows its message for each one, and that entry's address
    // goes unchecked.
    if (EML.REMITENTE.blank()) {
      window::message("Defina el Email del Remiten del Correo",
                      "Revise la Variable RPT:DirEnviaPago", window::Icon::kExclamation);
    } else if (EML.DESTINOS.blank()) {
      window::message("Defina el Email del Proveedor", "Email del Proveedor No Encontrado",
                      window::Icon::kExclamation);
    } else {
      kserv::O_ENVIARMAIL(EML.AUTO, db.GLO.CIAUSR.view(), from, EML.ASUNTO.clip(),
                          EML.ADJUNTO.clip(), {}, db.CFG.PROCESO.view(), 0, EML.DESTINOS.clip());
    }
  }
  if (sends) {
    std::string error;
    result.left = unsent_in(result.folder, &error);
    // The first failure wins: an error from sending earlier mail is not replaced by one from
    // listing.
    if (result.folder_error.empty()) result.folder_error = error;
  }
  return result;
}

}  // namespace voq73
