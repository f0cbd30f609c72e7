// The posting of a payment order: voucher and cheque numbers, the accounting
// voucher and its entries, the bank movement, the invoices paid, the orders'
// state and history, the balances.
//
// Two phases, both inside a savepoint of the open transaction. The first reads
// and checks everything and builds the entries in memory; a refusal there has
// written nothing. The second writes, so a write that still fails (a number
// taken meanwhile, a full disk) is undone back to where the routine began,
// and the caller's own work in the transaction stays. (On PostgreSQL the
// savepoint also keeps the caller's transaction usable after a failed
// statement, and gives back the row locks taken since.)
//
// Every row the posting reads in order to write it is read with its lock
// (try_fetch_locked): the orders, the bank account and its next cheque, the
// voucher counter, the invoices and the balances. So an order posted by
// another session meanwhile is seen as posted here, and a number is drawn by
// one session at a time. A lock not had within the transaction's wait
// refuses the order; the refusal's record says the files were locked.
//
// When the run prints from a stack of forms whose first number the clerk gave
// (cheque_run().from_tray), the form in the printer is the account's next
// cheque, so every cheque takes that number. An order that brings another
// one (on its detail rows, or from the caller) is refused, since its cheque
// would print on a form of another number; with cheque_run().renumber its
// number is replaced instead, on its detail rows too, and the error log and
// the order's history say so.
//
// Amounts are compared and summed in whole cents, rounded from the REALs in
// decimal (the shortest decimal form of the double, a half away from zero).
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <vector>

#include "kdata/kdata.h"
#include "kutil/cheque_register.h"
#include "kutil/cont_cig_posting.h"
#include "kutil/kutil.h"
#include "text/date.h"
#include "text/decimal.h"

namespace kutil {

namespace posting_detail {

std::optional<std::int64_t> to_cents(double amount) {
  if (!std::isfinite(amount) || std::fabs(amount) >= 1e15) return std::nullopt;
  std::optional<std::string> digits = text::round_decimal(amount, 2);
  if (!digits) return std::nullopt;
  std::erase(*digits, '.');
  std::int64_t cents = 0;
  auto [end, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), cents);
  if (ec != std::errc{} || end != digits->data() + digits->size()) return std::nullopt;
  return cents;
}

double from_cents(std::int64_t cents) { return static_cast<double>(cents) / 100.0; }

std::string two_digits(int n) { return fmt::format("{:02d}", n); }

bool is_pending(std::string_view estado) {
  estado = text::clip(estado);
  return estado.empty() || estado == "P";
}

std::uint8_t Posting::run() {
  // The checks read under the lock of the transaction that writes, so that
  // nobody can post the same orders in between.
  const bool own_transaction = own_transaction_ = !s_.in_transaction();
  if (own_transaction && begin_own_transaction() != kdata::kOk) {
    lock_waits_before_ = s_.lock_waits();  // the message says what failed
    return refuse({kPostDatabaseError, "NO SE PUDO INICIAR LA TRANSACCION: " + s_.last_error()});
  }
  lock_waits_before_ = s_.lock_waits();
  if (s_.execute(fmt::format("SAVEPOINT {}", kSavepoint)) != kdata::kOk) {
    Refusal refusal{kPostDatabaseError, "NO SE PUDO ABRIR EL PUNTO DE RETORNO: " + s_.last_error()};
    if (own_transaction) s_.rollback();
    return refuse(refusal);
  }
  auto refusal = check();
  if (!refusal) refusal = write();
  if (refusal) {
    s_.execute(fmt::format("ROLLBACK TO SAVEPOINT {}", kSavepoint));
    s_.execute(fmt::format("RELEASE SAVEPOINT {}", kSavepoint));
    if (own_transaction) s_.rollback();
    return refuse(*refusal);
  }
  if (s_.execute(fmt::format("RELEASE SAVEPOINT {}", kSavepoint)) != kdata::kOk ||
      (own_transaction && s_.commit() != kdata::kOk)) {
    Refusal refusal{kPostDatabaseError, "NO SE PUDO CONFIRMAR: " + s_.last_error()};
    if (own_transaction) s_.rollback();
    return refuse(refusal);
  }
  const kdata::MCHRecord buffer = QMCH_.record();
  for (const kdata::MCHRecord& row : written_) {
    QMCH_.record() = row;
    QMCH_.add();
  }
  QMCH_.record() = buffer;
  DTO_.N_CBTE = document_;
  DTO_.N_CHEQUE = cheque_;
  log_renumbered();
  return kPosted;
}

std::uint8_t Posting::refuse(const Refusal& refusal) {
  // Inside its caller's transaction, a lock or the lost connection that
  // stopped it is the caller's to tell, in one record for the order: what
  // the checks made of the failed reads is not about the data.
  if (!own_transaction_ && s_.stopped() != kdata::kOk) return refusal.code;
  // A read or write that waited for another session's lock past the wait
  // is what stopped the posting, whatever the check made of its failure.
  bool locked = s_.lock_waits() > lock_waits_before_;
  rru_.clear();
  rru_.MENSAJE = text::upper(fmt::format(
                     "ERROR AL CONTABILIZAR LA ORDEN {}: {}{}", cnsorder_.empty() ? "?" : cnsorder_,
                     locked ? "ARCHIVOS BLOQUEADOS POR OTRO USUARIO; " : "", refusal.reason)) +
                 std::string(refusal.as_typed);
  rru_.add();
  return refusal.code;
}

}  // namespace posting_detail

using posting_detail::Posting;

std::uint8_t CONT_CIG(text::Queue<kutil::QCIGRecord>& QCIG, text::Queue<kdata::MCHRecord>& QMCH,
                      kutil::DTOGroup& DTO) {
  if (!kdata::has_session()) {
    fmt::print(stderr, "CONT_CIG: no hay base de datos abierta\n");
    return kPostDatabaseError;
  }
  return Posting(kdata::session(), QCIG, QMCH, DTO).run();
}

std::string_view posting_result_text(std::uint8_t result) {
  switch (result) {
    case kPosted:
      return "Contabilizado";
    case kPostAlreadyPosted:
      return "La orden ya fue contabilizada o est\xE1"
             " anulada";
    case kPostNoBankAccount:
      return "La cuenta bancaria pagadora no existe";
    case kPostUnbalanced:
      return "Los d\xE9"
             "bitos y los cr\xE9"
             "ditos no cuadran";
    case kPostNothingToPay:
      return "La orden no tiene valor por pagar";
    case kPostNoNumbering:
      return "El comprobante no tiene numeraci\xF3"
             "n";
    case kPostBadSetting:
      return "Variable de contabilizaci\xF3"
             "n con valor no admitido";
    case kPostMissingData:
      return "Faltan datos de la orden, sus facturas o sus cuentas";
    case kPostNumberTaken:
      return "El n\xFA"
             "mero de comprobante o de cheque ya est\xE1"
             " usado";
    case kPostDatabaseError:
      return "La base de datos no acept\xF3"
             " la contabilizaci\xF3"
             "n";
    default:
      return "Resultado desconocido";
  }
}

}  // namespace kutil
