// The mail of each committed voucher, written before its order's commit.
//
// For the destination "Email" the voucher loop keeps, for every order it is
// about to commit, the voucher's own page (CLIP(CFG:TMPFILE) & "V" & RUN:I in
// three digits & ".wmf"), its remittance advice (advice.h, a PDF beside it
// named by advice_name()) and the supplier's mail with the advice attached
// (and the page, when RPT:AdjuntarPagina is 1) and the body of advice.h,
// flushed to disk in the pending state, and only then commits. After the
// commit the mail becomes a waiting mail; after a failed commit it is removed.
// A run killed at any moment therefore leaves every committed voucher's mail
// on disk, waiting or pending; a pending one is settled against the database
// (kserv::settle_pending_mail) by the next run that keeps mail in the same
// folder, before its first order, and by `voq73 mail --retry --db`. The
// dispatch after the loop sends these mails (O_ENVIARMAIL finds each by its
// attachment) and shows its messages as before.
//
// The mail is the one the dispatch describes: the subject "Pago de Facturas
// con Comprobante No. " and the voucher number that QUEEMAIL:COMPROBANTE will
// hold, the supplier's addresses as stored, the sender of "RPT:DirEnviaPago"
// and the switch "RPT:AutoEmail", both read here once before the first order
// (the dispatch reads them again, as it always did). A mail that must not go
// is kept all the same, held with its reason: no sender, no supplier address,
// a supplier address list longer than its 999 characters (never sent to the
// cut list; an RRU record names the supplier), a sender, subject or attachment
// path that does not fit its field, a page that could not be written.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "voq73/data/working.h"
#include "voq73/notify/advice.h"
#include "voq73/outside/kserv.h"

namespace voq73 {

class VoucherOutbox {
 public:
  // write_page writes the current detail band alone as a page file at the
  // path it is given (UTF-8), returning false when it could not.
  VoucherOutbox(WorkingData& w, std::function<bool(const std::string&)> write_page);
  // A run that ends early (an exception) leaves its committed orders' mail
  // pending, never removed: the next settling finds the orders committed.
  ~VoucherOutbox() { leave_committed(); }
  VoucherOutbox(const VoucherOutbox&) = delete;
  VoucherOutbox& operator=(const VoucherOutbox&) = delete;

  // Before the current order's commit (RUN:I, the order, LOC and PRO filled):
  // its page and its pending mail. False when the mail could not be written:
  // an RRU record says so, and the order must be rolled back rather than
  // committed without its mail.
  bool keep();
  // After the commit went through, or after it failed. A committed order's
  // mail stays pending until confirm_committed(), once the commit is
  // durable: no mail waits to be sent for an order a crash could take back.
  void settle(bool committed);
  std::size_t committed_pending() const { return committed_.size(); }
  // The mails of the committed orders become waiting, in their order. A
  // failure's record names its own order; the records that follow name
  // `current` (an order's consecutive and class, as Session::set_log_order
  // takes them), or none when it is empty.
  void confirm_committed(std::string_view current = {}, char current_clase = 'N');
  // Their commits may not be durable: they stay pending for the next
  // settling.
  void leave_committed();

 private:
  WorkingData& w_;
  std::function<bool(const std::string&)> write_page_;
  std::string sender_;                          // as the setting holds it, uncut
  std::string blind_copy_;                      // "RPT:CopiaPagos": the company's blind copy
  std::map<std::string, std::string> company_;  // the company's values, read once
  AdvicePaper paper_ = AdvicePaper::kLetter;    // RPT:PapelAviso, read once
  bool attach_page_ = false;                    // RPT:AdjuntarPagina, read once
  kserv::PendingMail pending_;
  struct Committed {
    kserv::PendingMail mail;
    std::string order;  // the order's consecutive and class, for the error log
    char clase = 'N';
  };
  std::vector<Committed> committed_;
};

// The subject of every payment mail: this text and the voucher number.
inline constexpr std::string_view kPaymentSubject = "Pago de Facturas con Comprobante No. ";

// Whether text fits a field of capacity characters; the dispatch and the
// outbox refuse a mail rather than send it with a cut text.
inline bool fits_field(std::string_view text, std::size_t capacity) {
  return text::clip(text).size() <= capacity;
}

// "RPT:AutoEmail" into EML:AUTO and "RPT:DirEnviaPago" into EML:REMITENTE,
// returning the sender uncut.
std::string read_mail_settings(EMLLocals& EML);

}  // namespace voq73
