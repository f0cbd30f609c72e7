#include "voq73/notify/outbox.h"

#include <cstdio>

#include <fmt/format.h>

#include "voq73/data/output_names.h"
#include "voq73/data/voucher_form.h"
#include "voq73/notify/advice.h"
#include "voq73/outside/kdata.h"
#include "voq73/outside/kutil.h"
#include "voq73/outside/report.h"
#include "voq73/voucher/error_log.h"

namespace voq73 {

namespace {

using text::clip;

// A list of exactly the field's width may have been cut when the supplier
// was read: the database says whether its stored text is longer.
bool supplier_list_cut(const kdata::Session& db) {
  const std::string_view stored = clip(db.PRO.EMAIL.view());
  if (stored.size() < decltype(db.PRO.EMAIL)::capacity) return false;
  kdata::File<kdata::PRORecord> pro{kdata::session()};
  std::string sql =
      "SELECT * FROM PRO WHERE PRO.IDTERCERO = " + kutil::FNSQLFMT(clip(db.PRO.IDTERCERO.view())) +
      fmt::format(" AND LENGTH(RTRIM(PRO.EMAIL)) > {}", stored.size());
  if (pro.set_sql(sql) != kdata::kOk) return true;  // unknown: never risk a cut address
  bool longer = pro.next() == kdata::kOk;
  while (pro.next() == kdata::kOk) {
  }
  return longer;
}

}  // namespace

std::string read_mail_settings(EMLLocals& EML) {
  EML.AUTO = static_cast<std::uint8_t>(
      kutil::read_setting_number(*kutil::find_setting(kutil::kAutoEmail)).value);
  std::string sender = kutil::read_setting(*kutil::find_setting(kutil::kDirEnviaPago)).value;
  EML.REMITENTE = sender;
  return sender;
}

VoucherOutbox::VoucherOutbox(WorkingData& w, std::function<bool(const std::string&)> write_page)
    : w_(w), write_page_(std::move(write_page)) {
  kdata::Session& db = kdata::session();
  sender_ = read_mail_settings(w_.EML);
  blind_copy_ = kutil::read_setting(*kutil::find_setting(kutil::kCopiaPagos)).value;
  company_ = company_values();
  paper_ = advice_paper_setting();
  attach_page_ = attach_page_setting();
  // Pending mail of a run that died is settled before this run commits any
  // order again, so that its verdict reads the database as that run left it.
  std::string folder = kserv::mail_folder(w_.EML.AUTO, voucher_page_name(db.CFG.TMPFILE.view(), 1));
  kserv::SettleReport settled = kserv::settle_pending_mail(folder);
  for (const auto& error : settled.errors)
    std::fprintf(stderr, "VOQ73: correo pendiente en %s: %s\n", folder.c_str(), error.c_str());
}

bool VoucherOutbox::keep() {
  kdata::Session& db = kdata::session();
  const std::string page = voucher_page_name(db.CFG.TMPFILE.view(), w_.RUN.I);
  kserv::MailRequest mail;
  mail.automatic = w_.EML.AUTO;
  mail.process = std::string(db.CFG.PROCESO.view());
  mail.subject = fmt::format("{}{}", kPaymentSubject, clip(w_.LOC.N_CBTE.view()));
  mail.attachment = page;
  mail.recipients = std::string(clip(db.PRO.EMAIL.view()));
  mail.sender = std::string(clip(sender_));
  mail.bcc = std::string(clip(blind_copy_));
  const std::string supplier(clip(db.PRO.IDTERCERO.view()));

  // A page of an earlier run under the same name must never go out in its
  // place: it is removed first, and so is a page that failed to be written,
  // so that the mail is held for want of its attachment.
  const std::string path = text::to_utf8(page);
  std::remove(path.c_str());
  const bool written = write_page_(path);
  if (!written) std::remove(path.c_str());

  // The remittance advice beside the page; a stale one of the same voucher
  // goes first, so that a mail never carries another run's. The page itself
  // goes along only when RPT:AdjuntarPagina asks for it; it names the mail all
  // the same, and must be on disk for the mail to go.
  const std::string pdf_name = advice_name(w_.LOC.CBTE_CNT.view(), w_.LOC.N_CBTE.view());
  const std::string advice_file = page.substr(0, page.rfind('/') + 1) + pdf_name;
  const std::string advice_path = text::to_utf8(advice_file);
  std::remove(advice_path.c_str());
  const Advice advice = gather_advice(w_, company_);
  if (written) {  // a mail without its page is held: its advice would not go either
    report::Status drawn = write_advice_pdf(advice, paper_, advice_path);
    if (!drawn.ok()) {
      std::remove(advice_path.c_str());
      log_error(fmt::format("ERROR AL ESCRIBIR EL ARCHIVO {} ({})", advice_file,
                            text::from_utf8(drawn.message())));
    }
  }
  mail.send_attachment = attach_page_;
  mail.more_attachments = {advice_file};
  const AdviceBody body = advice_body(advice, pdf_name);
  mail.body = body.text;
  mail.html_body = body.html;
  mail.sender_name = company_["EMPRESA"];

  if (supplier_list_cut(db)) {
    mail.withheld = fmt::format(
        "la lista de correos del proveedor {} tiene m\xE1s de {} caracteres y no cabe; "
        "no se env\xED"
        "a a una lista cortada",
        supplier, decltype(db.PRO.EMAIL)::capacity);
    log_error(
        fmt::format("ERROR LISTA DE CORREOS DEL TERCERO {} DE MAS DE {} CARACTERES: "
                    "CORREO DEL COMPROBANTE {} RETENIDO",
                    supplier, decltype(db.PRO.EMAIL)::capacity, clip(w_.LOC.N_CBTE.view())));
  } else if (!fits_field(sender_, decltype(w_.EML.REMITENTE)::capacity)) {
    mail.withheld = fmt::format("el remitente de RPT:DirEnviaPago tiene m\xE1s de {} caracteres",
                                decltype(w_.EML.REMITENTE)::capacity);
  } else if (!fits_field(mail.subject, decltype(w_.EML.ASUNTO)::capacity) ||
             !fits_field(page, sizeof w_.EML.ADJUNTO)) {
    mail.withheld = "el asunto o la ruta del adjunto no caben en su campo";
  } else if (std::string off = advice.disagreement(); !off.empty()) {
    // An advice that does not add up to its cheque never reaches the supplier.
    mail.withheld = off;
    log_error(
        fmt::format("ERROR AVISO DE PAGO DEL COMPROBANTE {} NO CUADRA CON EL CHEQUE: "
                    "CORREO RETENIDO",
                    clip(w_.LOC.N_CBTE.view())));
  }
  mail.marks = {
      {kserv::kMarkClass, std::string(clip(db.GLO.QGCIG.CLASE.view()))},
      {kserv::kMarkOrder, std::string(clip(db.GLO.QGCIG.CNSCIG.view()))},
      {kserv::kMarkVoucher, std::string(clip(w_.LOC.N_CBTE.view()))},
      {kserv::kMarkPosting, w_.LOC.IMPRIME == "0" ? "1" : "0"},
      {"Tercero", supplier},
      {"Nro", std::to_string(w_.RUN.I)},
  };
  pending_ = kserv::keep_pending_mail(mail);
  if (pending_.kept()) return true;
  log_error(fmt::format("ERROR AL GUARDAR EL CORREO DEL CONSECUTIVO {}, ORDEN NO CONFIRMADA: {}",
                        clip(db.GLO.QGCIG.CNSCIG.view()), text::from_utf8(pending_.reason())));
  pending_.discard();
  return false;
}

void VoucherOutbox::settle(bool committed) {
  if (!committed) {
    pending_.discard();
    return;
  }
  const auto& order = kdata::session().GLO.QGCIG;
  committed_.push_back({std::move(pending_), std::string(clip(order.CNSCIG.view())),
                        order.CLASE != "N" ? 'G' : 'N'});
}

void VoucherOutbox::confirm_committed(std::string_view current, char current_clase) {
  kdata::Session& db = kdata::session();
  bool logged = false;
  for (Committed& c : committed_) {
    if (std::string failure = c.mail.confirm(); !failure.empty()) {
      db.set_log_order(c.order, c.clase);
      log_error(fmt::format("ERROR AL CONFIRMAR EL CORREO DEL CONSECUTIVO {}: {}", c.order,
                            text::from_utf8(failure)));
      logged = true;
    }
  }
  committed_.clear();
  if (!logged) return;
  if (current.empty())
    db.clear_log_order();
  else
    db.set_log_order(current, current_clase);
}

void VoucherOutbox::leave_committed() {
  for (Committed& c : committed_) c.mail.leave();
  committed_.clear();
}

}  // namespace voq73
