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
#pragma once

#include "voq73/data/working.h"

namespace voq73 {

void payment_mail_dispatch(WorkingData& w);

}  // namespace voq73
