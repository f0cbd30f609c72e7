/*
 * Walks the QUEEMAIL entries and hands each one that has a sender and an address to O_ENVIARMAIL.
 * The settings are read once before the loop and hold for all entries, while subject, recipients
 * and attachment are rebuilt in the shared EML fields on each turn.
 */
#include "voq73/notify/dispatch.h"

#include <fmt/format.h>

#include "voq73/data/output_names.h"
#include "voq73/outside/kdata.h"
#include "voq73/outside/kserv.h"
#include "voq73/outside/kutil.h"
#include "voq73/outside/window.h"

namespace voq73 {

void payment_mail_dispatch(WorkingData& w) {
  kdata::Session& db = kdata::session();
  EMLLocals& EML = w.EML;
  RUNCounters& RUN = w.RUN;
  auto& QUEEMAIL = w.QUEEMAIL;

  EML.AUTO = static_cast<std::uint8_t>(
      kutil::read_setting_number(*kutil::find_setting(kutil::kAutoEmail)));
  EML.REMITENTE = kutil::read_setting(*kutil::find_setting(kutil::kDirEnviaPago));

  const auto entries = static_cast<std::int32_t>(QUEEMAIL.count());
  // Entries count from 1, and get() loads entry J into the queue's own fields, which the lines
  // below read.
  for (RUN.J = 1; RUN.J <= entries; ++RUN.J) {
    QUEEMAIL.get(static_cast<std::size_t>(RUN.J));
    EML.ASUNTO = fmt::format("Pago de Facturas con Comprobante No. {}",
                             text::clip(QUEEMAIL.COMPROBANTE.view()));
    EML.DESTINOS = text::clip(QUEEMAIL.EMAIL.view());
    EML.ADJUNTO = text::clip(voucher_page_name(db.CFG.TMPFILE.view(), QUEEMAIL.NRO));

    // A blank sender is reported again for each entry and hides a missing address; either way the
    // loop goes on.
    if (EML.REMITENTE.blank()) {
      window::message("Defina el Email del Remiten del Correo",
                      "Revise la Variable RPT:DirEnviaPago", window::Icon::kExclamation);
    } else if (EML.DESTINOS.blank()) {
      window::message("Defina el Email del Proveedor", "Email del Proveedor No Encontrado",
                      window::Icon::kExclamation);
    } else {
      kserv::O_ENVIARMAIL(EML.AUTO, db.GLO.CIAUSR.view(), EML.REMITENTE.clip(), EML.ASUNTO.clip(),
                          EML.ADJUNTO.clip(), {}, db.CFG.PROCESO.view(), 0, EML.DESTINOS.clip());
    }
  }
}

}  // namespace voq73
