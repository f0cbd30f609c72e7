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
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kdata/kdata.h"
#include "text/date.h"
#include "text/spill.h"

namespace kutil {

// The states of a cheque of the register. A posting enters it GIRADO
// (numbered and posted, not yet known to be on paper); the output step of its
// run then makes it IMPRESO (its print job completed, or its print file was
// written and synced), EXPORTADO (its page file was written and synced for
// another program to print) or SIN IMPRIMIR (with the reason); a reprint of a
// SIN IMPRIMIR cheque makes it IMPRESO on the same number. ANULADO and
// DAÑADO end its life. The clerk's confirmation marks an IMPRESO or
// EXPORTADO cheque confirmed (CHQ.CONFIRMADO), and is no state of its own.
// kTransitions below is the one list of what may follow what.
inline constexpr std::string_view kChequeIssued = "GIRADO";
inline constexpr std::string_view kChequePrinted = "IMPRESO";
inline constexpr std::string_view kChequeExported = "EXPORTADO";
inline constexpr std::string_view kChequeUnprinted = "SIN IMPRIMIR";
inline constexpr std::string_view kChequeVoided = "ANULADO";
inline constexpr std::string_view kChequeSpoiled =
    "DA\xD1"
    "ADO";
// Events of the history that change no state.
inline constexpr std::string_view kChequeReprinted = "REIMPRESO";
inline constexpr std::string_view kChequeConfirmed = "CONFIRMADO";
inline constexpr std::string_view kChequeRenumbered = "RENUMERADO";

struct ChequeTransition {
  std::string_view from, to;
};
inline constexpr ChequeTransition kTransitions[] = {
    {kChequeIssued, kChequePrinted},      {kChequeIssued, kChequeExported},
    {kChequeIssued, kChequeUnprinted},    {kChequeExported, kChequePrinted},
    {kChequeUnprinted, kChequePrinted},   {kChequeUnprinted, kChequeExported},
    {kChequeUnprinted, kChequeUnprinted},  // printed again, and failed again
    {kChequeIssued, kChequeVoided},       {kChequePrinted, kChequeVoided},
    {kChequeExported, kChequeVoided},     {kChequeUnprinted, kChequeVoided},
    {kChequeIssued, kChequeSpoiled},      {kChequePrinted, kChequeSpoiled},
    {kChequeExported, kChequeSpoiled},    {kChequeUnprinted, kChequeSpoiled},
};
// Whether a cheque in state `from` may become `to`.
bool may_become(std::string_view from, std::string_view to);
// Whether a cheque in this state still pays its order (not voided or spoiled).
bool is_outstanding(std::string_view estado);

// Why a cheque of a run did not reach paper, as the register keeps it.
inline constexpr std::string_view kReasonPreviewClosed = "la vista previa se cerr\xF3 sin imprimir";
inline constexpr std::string_view kReasonInterrupted = "corrida interrumpida";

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
  std::string corrida;  // the run's token (CHQ.CORRIDA)
  // Numbers the order's detail carried that this cheque replaces (a run
  // that renumbers from the tray): each one a RENUMERADO record of its history.
  std::vector<std::string> replaces;
};

// What the thread's run asks of the cheques it issues: its token, and how
// the posting numbers them. With `from_tray` (the clerk said where the stack
// in the printer starts) every cheque takes the account's next number, and an
// order whose detail carries another number is refused naming both, unless
// `renumber`, which replaces the old number (error log and history say so).
//
// `stacks` holds where each account's stack started, as move_first_cheque
// left it on this thread: a posting from the tray takes the account's next
// number only when it is the form in front of the stack (the stack's first,
// or the one after the run's last cheque of the account), so that another
// run moving the same account's next cheque meanwhile never puts a cheque on
// a form of another number.
struct TrayStack {
  std::string banco, cta_bco;
  std::int32_t first = 0;
};
struct ChequeRun {
  std::string corrida;
  bool from_tray = false;
  bool renumber = false;
  std::vector<TrayStack> stacks;
};
ChequeRun& cheque_run();  // the calling thread's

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
// that pays it and has been through an output step (IMPRESO, EXPORTADO, SIN
// IMPRIMIR), and in the order's history, in a transaction of its own; the
// cheques become the thread's run's (cheque_run().corrida), whose output step
// settles them. An order with no such cheque writes nothing. False
// when the database refused (the reason is in the error log).
bool register_reprint(kdata::Session& s, std::string_view cnsorder, bool global);

// Whether register_reprint() has anything to do for the order: read inside the
// order's own transaction, so that an order paid by no issued cheque (an order
// never posted) takes no transaction of its own after it is printed. True also
// when the register cannot be read, so that register_reprint() says why.
bool reprint_to_register(kdata::Session& s, std::string_view cnsorder, bool global);

// Inside the order's transaction, with the account's row (BCT) locked: the
// number of the form in front of the run's stack of the account (see
// ChequeRun), 0 when the run has no stack there, -1 when the register could
// not be read (the session's last_error says why).
std::int32_t tray_front(kdata::Session& s, std::string_view banco, std::string_view cta_bco);

// The outcome of a command on the register: done, or why not (Spanish).
struct RegisterOutcome {
  bool done = false;
  std::string message;
  // move_first_cheque refused a gap over its limit: the numbers it would
  // have spoiled, for the caller to say how to confirm them.
  std::int32_t gap_over_limit = 0;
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

// How many numbers move_first_cheque spoils without being told the count: a
// typed digit too many (70010 for 7010) would otherwise spoil tens of
// thousands of forms that are still in the drawer.
inline constexpr std::int32_t kFirstChequeGapLimit = 50;

struct FirstChequeGap {
  std::int32_t limit = kFirstChequeGapLimit;
  // The count the clerk confirmed: a gap over `limit` is taken only when it
  // is exactly this.
  std::optional<std::int32_t> confirmed;
};

// Moves the bank account's next cheque to `number`, recording each number
// skipped as spoiled with the reason kUnusedReason, in a transaction of its
// own, and notes the stack's first number in cheque_run().stacks (replacing
// the account's earlier one). Refused below the account's next number; at
// it, nothing changes but the note; a
// gap over `gap.limit` is refused (with gap_over_limit set) unless it is
// `gap.confirmed`. The gap is measured under the account's lock, from the
// next number as the register holds it then. The account is named by bank
// and account; `cta_bco` empty: the one account of that bank.
RegisterOutcome move_first_cheque(kdata::Session& s, std::string_view banco,
                                  std::string_view cta_bco, std::int32_t number,
                                  const FirstChequeGap& gap = {});

// The one bank account (bank, account) the detail rows of the orders pay
// from; nullopt with `error` when there are none or several.
std::optional<std::pair<std::string, std::string>> selection_account(
    kdata::Session& s, const std::vector<std::pair<std::string, std::string>>& orders,
    std::string& error);

// Which cheques to list: every part left empty takes all.
struct ChequeFilter {
  std::string banco, cta_bco;
  std::optional<std::int32_t> from_number, to_number;
  // Day numbers of the day the cheque was issued (CHQ.FECHA_REG), or with
  // `order_date` of the cheque's own date (its order's, CHQ.FECHA).
  std::optional<std::int32_t> from_day, to_day;
  bool order_date = false;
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
// within the filter's bank, account and number range. Each number's reason
// comes from what holds it: a bank movement with no register row; an order
// posted (ESTADO C) with no register row; an order still pending whose
// posting was refused and undone (the error log names the order); an order
// still pending, never drawn; nothing at all, never drawn. Consecutive
// numbers with the same reason are one gap.
struct ChequeGap {
  std::string banco, cta_bco;
  std::int32_t from = 0, to = 0;
  std::string why;  // what is known of the numbers, Spanish
};
std::optional<std::vector<ChequeGap>> cheque_gaps(kdata::Session& s, const ChequeFilter& filter,
                                                  std::string& error);

// The cheques one run put on paper or tried to: those it issued and those it
// printed again. A run is named by its token (CHQ.CORRIDA): the host, the
// process and its start time (text::process_token()), so that a later
// command can tell a run that is over from one still going.
struct RunPaper {
  std::string estado;  // kChequePrinted, kChequeExported or kChequeUnprinted
  std::string reason;  // for kChequeUnprinted: why (Spanish, Windows-1252)
  std::string job;     // for a print job: "QUEUE-ID"
};

// An account by bank and account number, as the register files cheques.
struct ChequeAccount {
  std::string banco, cta_bco;
};

// One cheque of the register as a run or a command reports it.
struct ChequeState {
  std::string banco, cta_bco, cheque, cnsorder;
  bool global = false;
  std::string estado, reason;
  bool confirmed = false;
  double valor = 0;
  std::string payee;
};

// After the output step of run `corrida`: every cheque of the run (of
// `accounts` only, when it names any: one print job's) that is
// GIRADO, EXPORTADO or SIN IMPRIMIR becomes what `paper` says, where
// kTransitions allows it, with one history record each, in one transaction
// of its own. A cheque IMPRESO already stays so (a failed reprint does not
// take its paper away). `cheques` receives every cheque of the run with its
// final state, by bank, account and number, one at a time through `each`. False with `error` when
// the register refused; the cheques then stay as they were (GIRADO cheques are settled as
// interrupted by a later command).
bool settle_run(kdata::Session& s, std::string_view corrida, const RunPaper& paper,
                const std::function<void(const ChequeState&)>& each, std::string& error,
                const std::vector<ChequeAccount>& accounts = {});

// The GIRADO cheques whose run is over (its process on this host is gone)
// become SIN IMPRIMIR, kReasonInterrupted. Cheques of a run on another host,
// or still going, stay GIRADO. Returns how many were settled; -1 with `error`
// when the register could not be read or written.
int settle_interrupted_runs(kdata::Session& s, std::string& error);

// The clerk's word on printed cheques: the numbers `from` to `to` of one
// account (bank and account; `cta_bco` empty: the bank's one account with
// cheques in that range) came out well, except `damaged`. Each damaged form
// becomes DAÑADO and its voucher is given the account's next free number, in
// one transaction with the voucher's bank movement, entries and detail rows,
// the new cheque entered SIN IMPRIMIR ("reemplaza al cheque N") for the caller
// to print; the others are confirmed. Refused with nothing written: a number
// of the range not in the register, one that did not print (SIN IMPRIMIR,
// GIRADO: print it first), a damaged number outside the range.
struct ConfirmRequest {
  std::string banco, cta_bco;
  std::int32_t from = 0, to = 0;
  std::vector<std::int32_t> damaged;
};
struct Replacement {
  std::string old_cheque, new_cheque, cnsorder;
  bool global = false;
};
struct ConfirmOutcome {
  bool done = false;
  std::string message;  // what was done, or why not (Spanish)
  std::vector<Replacement> replaced;
  int confirmed = 0;
};
ConfirmOutcome confirm_cheques(kdata::Session& s, const ConfirmRequest& request);

// The cheques still to confirm (IMPRESO or EXPORTADO, not confirmed) and
// those not on paper (GIRADO, SIN IMPRIMIR), by bank, account and number;
// nullopt with `error` when the register cannot be read.
std::optional<std::vector<ChequeState>> unconfirmed_cheques(kdata::Session& s, std::string& error);
std::optional<std::vector<ChequeState>> unprinted_cheques(kdata::Session& s,
                                                          const ChequeFilter& filter,
                                                          std::string& error);

// A register record as a ChequeState.
ChequeState state_of(const kdata::CHQRecord& c);

// A ChequeState in a spill file (text/spill.h), for lists of any length.
void spill_encode(const ChequeState& c, text::SpillWriter& out);
void spill_decode(text::SpillReader& in, ChequeState& c);

}  // namespace kutil
