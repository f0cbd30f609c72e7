// The cheque register: every cheque form of a bank account accounted for.
//
// The posting adds the cheque it issues to the register (CHQ) inside the
// order's transaction, so a rolled-back order leaves no row and a committed
// one always has its row; the register's key (bank, account, number) refuses
// a number issued twice on either engine, whatever sessions run at once. Each
// event of a cheque (issued, reprinted, voided, spoiled) is one record of its
// history (CHQH), and every one that concerns an order one record of the
// order's history (CIGH) too.
//
// A void undoes a posted cheque in one transaction: the cheque is "ANULADO"
// (or "DAÑADO"), the voucher is reversed by a voucher of the same type whose
// entries mirror the originals (debits and credits swapped, dated today, the
// void's reason in their description) and added to the balances, the
// invoices' paid amounts lose what the cheque paid, and the orders are
// pending again. The posted voucher, its entries and its bank movement are
// filed under the voided consecutive "<order>-A<n>" and the reversal under
// "<order>-R<n>", so the order can be posted again under its own consecutive
// with a new number. A refusal writes nothing.
//
// None of these check access; their callers do (the void's right is the
// process kVoidProcess of the application). Texts are Windows-1252, messages
// Spanish.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kdata/kdata.h"
#include "text/date.h"

namespace kutil {

inline constexpr std::string_view kChequePrinted = "IMPRESO";
inline constexpr std::string_view kChequeVoided = "ANULADO";
inline constexpr std::string_view kChequeSpoiled =
    "DA\xD1"
    "ADO";
inline constexpr std::string_view kChequeReprinted = "REIMPRESO";
// The process whose right a void needs (granted as voq73 grant --process ANULAR).
inline constexpr std::string_view kVoidProcess = "ANULAR";
// The reason given to the numbers a run skips to where the stack starts.
inline constexpr std::string_view kUnusedReason = "no usado";

// A cheque the posting issues, with the values printed on it.
struct IssuedCheque {
  std::string company, banco, sucursal, cta_bco, cheque;
  std::string cnsorder;  // the order paid, CIG or CIGT
  bool global = false;
  std::string comprobante, documento, idtercero, payee;
  double valor = 0;
  text::Date fecha{};  // the cheque's date
  text::Date day{};    // when it was issued
  text::Time time{};
  std::string user;
};

// Why the register did not take a cheque: its number is there already, or
// the database refused (upper-case Spanish, for the error log).
struct RegisterRefusal {
  bool number_taken = false;
  std::string reason;
};

// Inside the open transaction: the cheque's row and its history record.
std::optional<RegisterRefusal> register_issued_cheque(kdata::Session& s, const IssuedCheque& c);

// After a run that did not post printed the order `cnsorder` (ordinary or
// global): one reprint record in the history of each cheque of the register
// that pays it and is still issued, and in the order's history, in a
// transaction of its own. An order with no such cheque writes nothing. False
// when the database refused (the reason is in the error log).
bool register_reprint(kdata::Session& s, std::string_view cnsorder, bool global);

// Whether register_reprint() has anything to do for the order: read inside the
// order's own transaction, so that an order paid by no issued cheque (an order
// never posted) takes no transaction of its own after it is printed. True also
// when the register cannot be read, so that register_reprint() says why.
bool reprint_to_register(kdata::Session& s, std::string_view cnsorder, bool global);

// The outcome of a command on the register: done, or why not (Spanish).
struct RegisterOutcome {
  bool done = false;
  std::string message;
};

struct VoidRequest {
  std::string banco, cta_bco, cheque, reason;
  bool spoiled = false;  // "DAÑADO": also a form that never carried a payment
};

// Voids a cheque of the register (see the header's comment); as the session's
// CFG.USUARIO. Refused with nothing written: a cheque not in the register (a
// spoiled form not yet issued is recorded, when its number lies below the
// account's next cheque), one already voided or spoiled, a voucher that
// cannot be reversed. On success `message` says what was done.
RegisterOutcome void_cheque(kdata::Session& s, const VoidRequest& request);

// Moves the bank account's next cheque to `number`, recording each number
// skipped as spoiled with the reason kUnusedReason, in a transaction of its
// own. Refused below the account's next number; at it, nothing changes. The
// account is named by bank and account; `cta_bco` empty: the one account of
// that bank.
RegisterOutcome move_first_cheque(kdata::Session& s, std::string_view banco,
                                  std::string_view cta_bco, std::int32_t number);

// The one bank account (bank, account) the detail rows of the orders pay
// from; nullopt with `error` when there are none or several.
std::optional<std::pair<std::string, std::string>> selection_account(
    kdata::Session& s, const std::vector<std::pair<std::string, std::string>>& orders,
    std::string& error);

// Which cheques to list: every part left empty takes all.
struct ChequeFilter {
  std::string banco, cta_bco;
  std::optional<std::int32_t> from_number, to_number;
  std::optional<std::int32_t> from_day, to_day;  // day numbers of the cheque's date
  std::string estado;
  std::string payee;  // a part of the payee's name, any case
};

// The register's cheques that pass the filter, by bank, account and number;
// nullopt with `error` when the register cannot be read.
std::optional<std::vector<kdata::CHQRecord>> list_cheques(kdata::Session& s,
                                                          const ChequeFilter& filter,
                                                          std::string& error);

// Numbers missing from an account's range: from its lowest number in the
// register to the last one the account issued (its next cheque less one),
// within the filter's bank, account and number range.
struct ChequeGap {
  std::string banco, cta_bco;
  std::int32_t from = 0, to = 0;
  std::string why;  // what is known of the numbers, Spanish
};
std::optional<std::vector<ChequeGap>> cheque_gaps(kdata::Session& s, const ChequeFilter& filter,
                                                  std::string& error);

}  // namespace kutil
