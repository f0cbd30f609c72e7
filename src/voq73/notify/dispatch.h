// The payment e-mail dispatch: one mail per printed voucher, to its supplier.
//
// Run once per run for the destination "Email", after the page export. Reads
// "RPT:AutoEmail" and "RPT:DirEnviaPago" every time, then for each QUEEMAIL
// entry builds the subject ("Pago de Facturas con Comprobante No. " and the
// voucher number), the recipients (the supplier's addresses as stored) and the
// attachment, checks the sender first and the address second (a message box
// for each that is missing, nothing sent for that entry), and hands the mail
// to O_ENVIARMAIL.
//
// Each entry's mail was kept, with its page, before its order's commit
// (outbox.h); O_ENVIARMAIL sends that kept mail, and an entry whose sender or
// address is missing keeps its mail held in the folder with its reason.
//
// The attachment is the voucher's own page file, CLIP(CFG:TMPFILE) & "V" &
// QUEEMAIL:NRO in three digits & ".wmf", written before its order's commit:
// the numbered page files of the export hold two vouchers each and skip the
// orders that failed, so they cannot name one supplier's cheque alone.
//
// When the run sends its mail (rather than keeping it for review), the mails
// an earlier run left waiting in the same folder go first, each once; the
// mail log says which were earlier (kserv::MailOutcome::earlier). After its
// own, the dispatch counts what the folder still holds unsent.
#pragma once

#include <string>

#include "voq73/data/working.h"

namespace voq73 {

struct MailDispatchResult {
  std::string folder;  // the folder the run's mail is kept in (UTF-8)
  // Mails left in it unsent after the dispatch (waiting, held, unsure or
  // pending), the run's own and earlier ones; 0 when the run keeps its mail
  // for review, since that folder holds what is meant to wait.
  int left = 0;
  std::string folder_error;  // Spanish (UTF-8): the folder could not be read or was in use
};

MailDispatchResult payment_mail_dispatch(WorkingData& w);

}  // namespace voq73
