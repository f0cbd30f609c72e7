// What the payment desk reads from the database: the pending payment orders
// a clerk can select, the cheque register and what of it awaits the clerk,
// the accounts a selection pays from, the error log, and whether the user
// may post.
//
// Each function works on the calling thread's session (kdata::session()),
// which the caller has opened; the desk calls them on its worker thread,
// never on the GUI thread. Texts come back in UTF-8, ready to be shown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kutil/pending_orders.h"

namespace desk {

// One pending order as the desk lists it (kutil/pending_orders.h).
using PendingOrder = kutil::PendingOrder;

// kutil::read_pending_orders on the thread's session.
std::vector<PendingOrder> read_pending_orders(std::string_view company_cp1252, std::string& error);

// One cheque of the register as the desk lists it.
struct RegisterCheque {
  std::string bank, account, number;  // the number as printed
  std::int32_t numero = 0;            // the same as a number, for sorting
  std::string date;                   // YYYY-MM-DD, the cheque's date
  std::string status;                 // a state of kutil's register: GIRADO, IMPRESO, ...
  double amount = 0;
  std::string payee, nit;
  std::string order;  // the order paid, "" for a form that never carried one
  char clase = 'N';
  std::string voucher;       // type and number, "" without one
  std::string reason;        // a void's reason
  std::string print_reason;  // why it did not reach paper (CHQ.MOTIVO_IMP)
  bool confirmed = false;    // the clerk said it came out well (CHQ.CONFIRMADO)
  std::string job;           // the print job that put it on paper, "QUEUE-ID" (CHQ.TRABAJO)
};

// The whole register, by bank, account and number. Empty, with `error` set,
// when it cannot be read.
std::vector<RegisterCheque> read_register(std::string& error);

// What the register holds that the clerk still has to see to: cheques on
// paper not yet confirmed (IMPRESO, EXPORTADO), and cheques not on paper
// (GIRADO, SIN IMPRIMIR). Both 0, with `error` set, when it cannot be read.
struct ChequesToSee {
  int unconfirmed = 0;
  int unprinted = 0;
};
ChequesToSee read_cheques_to_see(std::string& error);

// A bank account that the detail rows of a selection pay from, and the
// number its next cheque takes (BCT.SIG_CHEQUE; 0 when the account is not in
// BCT).
struct TrayAccount {
  std::string bank, account;
  std::int32_t next = 0;
};

// The accounts the orders pay from (class 'N' ordinary, else global; the
// consecutive in UTF-8), by bank and account, each once; detail rows without
// a bank are left out. Empty, with `error` set, when they cannot be read.
std::vector<TrayAccount> read_tray_accounts(const std::vector<std::pair<char, std::string>>& orders,
                                            std::string& error);

struct ErrorEntry {
  int id = 0;
  std::string date;  // YYYY-MM-DD
  std::string time;  // HH:MM
  std::string user, process, message;
  std::string order;  // the order it was written for (RRU.ORDEN), "" for none
  char clase = 'N';   // of that order: 'N' ordinary, 'G' global
};

// The error log RRU, newest first.
std::vector<ErrorEntry> read_error_log(std::string& error);

// The user may post payments: the permissions hold the posting routine's
// process (kPostingProcess) for this user and application. Read without a
// refusal's message or record: it only decides how the desk's "Contabilizar"
// box starts.
bool may_post(std::string_view user_cp1252, std::string_view application_cp1252);

inline constexpr std::string_view kPostingProcess = "CONT_CIG";

}  // namespace desk
