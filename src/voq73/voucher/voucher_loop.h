// The voucher loop: one cheque-and-voucher per selected order.
//
// For each entry of GLO.QGCIG, in queue order, the loop starts the order's
// transaction, resets the order's working data, finds the order (CIG, or CIGT
// for a global order), advances the progress display, finds the supplier and
// composes the payee texts, collects the invoice detail, posts the payment in
// a posting run (LOC.IMPRIME "0"), fills the amount and date, finds the paying
// bank, lays out the description and the accounting lines; then it commits,
// prints the voucher band and queues the mail entry, or rolls back. Before
// the commit it asks how the order's cheque lays the payee and the amount in
// words (LoopContext::laid_text): a text whose control refuses to cut it
// fails the order; a text cut is logged before the commit and told
// (text_cut) once printed. A failed order leaves its reason in the error log
// RRU and never stops the run.
//
// Two guards the loop adds to that road:
//   - An order whose transaction cannot be started (the files stay locked past
//     the one-second wait) is not processed at all: one RRU record says so and
//     the loop goes on with the next order. Processing it without a
//     transaction could post half a payment.
//   - The CIGD buffer is cleared at the start of every order, so the paying
//     bank and the printed bank account never come from a previous order.
//   - Another session's lock held past the wait, or a deadlock, anywhere in
//     an order (its start, a read, the posting, the commit) ends the order
//     with the one record kLockedText + the order, and no other record for
//     it: the routines' not-found texts are not written for a lock. A lost
//     connection to the database ends the loop with kConnectionLostText.
//
// Before each order the loop asks the error log whether it can keep that
// order's records (kdata::Session::error_log_room). When it cannot (the disk
// is full), the loop stops before the order, as a stop request stops it,
// with a stop message naming the journal's file: nothing is processed whose
// records could not be kept.
//
// The loop reads its four business settings once, at the start. A setting
// that cannot be read (the engine refuses the read; a setting merely not
// stored takes its default) stops the loop before the first order, with a
// stop message and an error-log record naming the setting and the reason.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "voq73/data/working.h"
#include "voq73/outside/report.h"
#include "voq73/outside/window.h"
#include "voq73/run/progress.h"

namespace voq73 {

// What the loop needs of its run besides the working data: the progress
// window and values, and the printing of one voucher band (which also
// produces what the destination asks of a printed voucher).
struct LoopContext {
  WorkingData& w;
  PRG& prg;
  window::Window& progress;
  std::function<void()> print_band;
  // When the run mails its vouchers: keeps the order's mail before its
  // commit (false: it could not be kept, and the order is rolled back, its
  // reason already in RRU), and settles it after the commit (true when the
  // commit went through).
  std::function<bool()> keep_mail = nullptr;
  std::function<void(bool committed)> settle_mail = nullptr;
  // The order was committed and printed but its QUEEMAIL entry could not be
  // kept (the errno of the queue's spill file).
  std::function<void(int os_error)> mail_not_queued = nullptr;

  // How the current order's cheque lays the text of a field (the variable
  // as the layout names it): the loop asks it of the payee line and of the
  // amount in words before the commit. Absent: every text is taken as laid
  // whole.
  std::function<report::Report::LaidText(std::string_view variable)> laid_text = nullptr;
  // A cheque went out with its payee or its amount in words cut: one
  // sentence for the run's summary (Windows-1252), after its record.
  std::function<void(std::string_view warning)> text_cut = nullptr;

  // Set by the loop once an order it committed posted a cheque or printed
  // one of the register again: the run has cheques to settle.
  bool* cheques_touched = nullptr;

  // Set by the loop: a stop was asked (request_stop()) and the loop ended
  // before its next order, after `orders_done` orders.
  bool interrupted = false;
  int orders_done = 0;
  // Set by the loop when it stopped by itself, interrupted as above, because
  // the error log had no room left for the next order's records: the stop
  // message it showed (Windows-1252). Empty for a stop that was asked.
  std::string stop_message{};
  // Set by the loop: the connection to the database was lost in order
  // `orders_done`, whose record says so (kConnectionLostText), and the loop
  // ended there.
  bool connection_lost = false;
};

// Asks every voucher loop of the process to stop before its next order: the
// order in progress ends its transaction as it would have, and the run goes
// on to its output step. Async-signal-safe (an atomic flag), for a SIGINT or
// SIGTERM handler. The flag stays until reset_stop().
void request_stop();
bool stop_requested();
void reset_stop();

// The text of the error-log record of a loop that stopped, before its count.
inline constexpr std::string_view kInterruptedText = "CORRIDA INTERRUMPIDA DESPUES DE ";

// False when the loop stopped before the first order (its settings could
// not be read); true once every entry was taken.
bool voucher_loop(LoopContext& run);

// The error-log texts of a payee or an amount in words that its cheque
// cannot hold, before the text itself: an order whose control refuses to
// cut it fails; one that is cut prints and leaves its record all the same.
inline constexpr std::string_view kPayeeRefusedText =
    "NOMBRE DEL BENEFICIARIO NO CABE EN EL CHEQUE: ";
inline constexpr std::string_view kPayeeCutText = "NOMBRE DEL BENEFICIARIO CORTADO EN EL CHEQUE: ";
inline constexpr std::string_view kWordsRefusedText = "VALOR EN LETRAS NO CABE EN EL CHEQUE: ";
inline constexpr std::string_view kWordsCutText = "VALOR EN LETRAS CORTADO EN EL CHEQUE: ";

// The text of the error log record for an order whose files stayed locked.
inline constexpr std::string_view kLockedText = "ERROR ARCHIVOS BLOQUEADOS PARA CONSECUTIVO ";
// The record of a run whose connection to the database was lost.
inline constexpr std::string_view kConnectionLostText =
    "SE PERDIO LA CONEXION CON LA BASE DE DATOS";
// ... and for one whose transaction the database refused for another reason.
inline constexpr std::string_view kNoTransactionText =
    "ERROR AL INICIAR LA TRANSACCION PARA CONSECUTIVO ";

}  // namespace voq73
