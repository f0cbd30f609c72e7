// The host side of one run: the session opened, the globals and the device
// request filled from the options, the procedure called, the outcome gathered.
//
// Shared by `voq73 run` and `voq73 demo`. Texts in the options are UTF-8 (the
// command line); they are converted to Windows-1252 where they enter the
// globals, and the outcome is UTF-8 again.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/config.h"
#include "kdata/kdata.h"
#include "kutil/cheque_register.h"
#include "text/spill.h"
#include "window/window.h"

namespace app {

// The orders of a run, held as the thread's GLO:QGCIG holds them (Windows-1252,
// each as long as its text, the first few thousand in memory): a run copies
// the queue into GLO:QGCIG, and no other copy is made.
class Selection {
 public:
  Selection() = default;
  Selection(std::initializer_list<std::pair<std::string, std::string>> orders);

  // Adds an order, class and consecutive in UTF-8. 0 once it is kept; the
  // errno of the spill file when it could not be, and nothing was added.
  int emplace_back(std::string_view clase, std::string_view consecutive);

  std::size_t size() const { return queue_.count(); }
  bool empty() const { return size() == 0; }
  void clear() { queue_.free(); }
  // Order n (0-based): its class and consecutive, in UTF-8.
  std::pair<std::string, std::string> at(std::size_t n) const;

  const kdata::QGCIGQueue& queue() const { return queue_; }

 private:
  kdata::QGCIGQueue queue_;
};

// Where the voucher loop of the thread's run is in GLO:QGCIG: the position
// of the entry it holds in the queue's buffer. The loop takes the entries in
// order, so that entry is the first one equal to the buffer from the position
// found last on (an order selected twice in a row counts once until the next
// one is found); the entry found last is kept, so that asking again during
// the same order reads no entry and during the next one reads only the
// entries after it. For the progress the console and the desk show; on the
// run's thread.
class SelectionPosition {
 public:
  // 1-based; 0 before the loop holds an entry.
  std::size_t find();
  // The entry at find()'s position.
  const kdata::QGCIGRecord& entry() const { return found_; }

 private:
  static bool same_order(const kdata::QGCIGRecord& a, const kdata::QGCIGRecord& b);
  std::size_t position_ = 0;
  kdata::QGCIGRecord found_{};
};

struct RunOptions {
  std::string db;
  std::string user, application, company;
  Selection select;
  std::string string99;
  std::string dest, tmpfile, printer, genprint, font;
  std::string form;  // "blank": printed over the voucher form; else on pre-printed stock
  int copies = 1;
  bool landscape = false;
  bool cancel = false;
  std::optional<bool> print;  // the previewer's answer; unset: ask on a terminal
  std::string print_source;   // where that answer comes from, as the console names it ("--print")
  bool never_wait = false;    // no question and no pause, even on a terminal
  std::string preview_pdf;
  std::string smtp_url, outbox;
  std::string smtp_user, smtp_password_file;
  // Where the stack of cheque forms in the printer starts, "BANK:ACCOUNT:N"
  // or "N" for the one account the selection pays from. move_first_cheques()
  // moves each account's next cheque there before the run (the numbers
  // skipped become DAÑADO, "no usado"); run_once() then makes every cheque of
  // the run take its account's next number. An order whose detail carries
  // another number is refused, unless `renumber`, which replaces it.
  std::vector<std::string> first_cheques;
  // A move that skips more than `first_cheque_gap_limit` numbers is refused
  // unless it skips exactly `first_cheque_gap` (the count the clerk typed).
  std::int32_t first_cheque_gap_limit = kutil::kFirstChequeGapLimit;
  std::optional<std::int32_t> first_cheque_gap;
  bool renumber = false;
  // Seconds a print job is followed until CUPS says it completed.
  int print_wait = 600;
  // A dry run: every check the run makes before its loop, and the loop
  // itself, in a rehearsal of the session (kdata::Session::begin_rehearsal)
  // that undoes everything; the first cheques are moved inside it too.
  // Nothing is posted, numbered, printed, exported, mailed or logged; the
  // outcome's `rehearsed` says what would be.
  bool dry_run = false;
  // The form the run shows itself on (a desktop's); null: the console form,
  // with the print answer, waiting and preview PDF above.
  window::Ui* ui = nullptr;
};

// Options not given on the command line taken from the configuration file;
// its database password file becomes the process's (set_postgresql_password_file).
void apply_config(const HostConfig& config, RunOptions& o, bool dest_given, bool copies_given,
                  bool landscape_given);

struct ShownMessage {
  std::string caption, text, icon;
};

struct MailSummary {
  long nro = 0;
  std::string email, comprobante, attachment, sent;
  std::string supplier, name;  // the supplier's code and name
};
void spill_encode(const MailSummary& m, text::SpillWriter& out);
void spill_decode(text::SpillReader& in, MailSummary& m);

// A cheque of the register as the run left it (UTF-8).
struct ChequeSummary {
  std::string banco, cuenta, cheque, orden, estado, motivo;
};
void spill_encode(const ChequeSummary& c, text::SpillWriter& out);
void spill_decode(text::SpillReader& in, ChequeSummary& c);

// A voucher a dry run would print (UTF-8).
struct RehearsedVoucher {
  std::string clase, consecutive, comprobante, cheque, supplier, bank, account;
  double amount = 0;
};

struct RunOutcome {
  // A dry run: what it would print, what moving the first cheques would do,
  // and why it stopped before the procedure when it did (then nothing else
  // of the outcome is filled).
  bool dry_run = false;
  std::vector<RehearsedVoucher> rehearsed;
  std::vector<std::string> said;
  std::string refused;
  int global_response = 0, global_request = 0, treg = 0;
  int pages = 0;
  std::vector<ShownMessage> messages;
  std::string progress_title, progress_userstring, progress_pcttext;
  int progress_thermometer = 0;
  bool progress_shown = false;
  // One per voucher printed, in the order of QUEEMAIL. The first few
  // thousand are in memory, the rest in a spill file (text/spill.h): read
  // them by iterating, one at a time.
  text::SpillList<MailSummary> mail;
  std::vector<std::string> rru;  // error log texts this run added, in order
  // How many of them wait in the journal beside the database (rru_journal)
  // because RRU could not take them; the next session moves them there.
  int rru_waiting = 0;
  std::string rru_journal;
  std::string print_failure;
  bool printed = false;
  // The print jobs, one per cheque stock (layout), in the order of their
  // first voucher, with the stock each needs in the printer (UTF-8).
  struct Job {
    std::string stock;                  // the layout's file; empty: the built-in layout
    std::vector<std::string> accounts;  // "BANK:ACCOUNT"
    int pages = 0, cheques = 0;
    std::string job;  // "QUEUE-ID" when it went to a queue
    std::string estado, motivo;
  };
  std::vector<Job> jobs;
  // The issued-cheque files for the bank the run wrote (RPT:DirArchivoBanco),
  // one per account (UTF-8 paths).
  std::vector<std::string> bank_files;
  int mails_failed = 0;  // mails handed over that were neither sent nor kept for review
  // The mails an earlier run left waiting, sent by this "Email" run before
  // its own (UTF-8); `sent` as in MailSummary.
  struct EarlierMail {
    std::string comprobante, supplier, email, sent;
  };
  std::vector<EarlierMail> earlier_mail;
  int earlier_mail_sent() const;
  // Every mail the run's mail folder holds unsent after the run (waiting,
  // held, unsure or pending; its own and earlier ones), and that folder.
  int mail_left = 0;
  std::string mail_folder;
  std::vector<std::string> output_failures;  // files of the output step not written, with why
  std::vector<std::string> warnings;  // cheques printed with their payee or amount in words cut
  // Every cheque the run issued or printed again, with its state after the
  // output step, by bank, account and number; and how many of them did not
  // reach paper (SIN IMPRIMIR, or still GIRADO when the register refused).
  text::SpillList<ChequeSummary> cheques;
  int cheques_unprinted = 0;
  bool posting = false;      // GLO:STRING99 made it a posting run
  bool interrupted = false;  // SIGINT or SIGTERM stopped the loop, or stop_message
  // The loop stopped by itself before an order whose error-log records could
  // not be kept (the disk is full): what it said (UTF-8). Empty otherwise.
  std::string stop_message;
  bool connection_lost = false;  // the database's connection was lost in the loop
  int orders_done = 0;           // orders whose transaction ended before the stop
  int orders_selected = 0;       // the orders of the selection (GLO:QGCIG)

  // Orders the loop went through that gave no voucher: refused with their
  // records, skipped on a held lock, or refused by the posting.
  int orders_refused() const {
    const int vouchers = static_cast<int>(mail.size());
    return orders_done > vouchers ? orders_done - vouchers : 0;
  }
};

// What a run's outcome says to a script, the exit status of `voq73 run` and
// of voq73_exit_status: 0 only when every order of the selection gave its
// voucher and everything asked of the run happened; the worst of the others:
inline constexpr int kRunComplete = 0;
inline constexpr int kRunStopped = 3;        // refused or ended before its loop
inline constexpr int kRunOutputFailed = 4;   // print, mail, files or error log fell short
                                             // (also a loop stopped for its error log)
inline constexpr int kRunOrdersRefused = 5;  // complete, with orders refused or skipped
inline constexpr int kRunInterrupted = 130;  // SIGINT or SIGTERM stopped the loop
int run_exit_status(const RunOutcome& r);

// Runs VOQ73 once on this thread, with its own data library session (opened
// and closed here) and `o.ui`, or a console form, current on it. nullopt and `error` when the host
// itself fails (the database cannot be opened, an option cannot be held).
std::optional<RunOutcome> run_once(const RunOptions& o, std::string& error);

// Prints again, on their own numbers, the cheques of the register that did
// not reach paper (SIN IMPRIMIR) and pass `filter`: one run of the procedure
// that posts nothing, over their orders, on `o.printer` (empty: CUPS's
// default queue), answering the previewer yes and never waiting. Each cheque
// printed becomes IMPRESO with a REIMPRESO record in its history; one that
// fails again stays SIN IMPRIMIR with the new reason. The outcome's `cheques`
// say which is which; none when there was nothing to print. nullopt and
// `error` when the host itself failed.
std::optional<RunOutcome> print_pending(RunOptions o, const kutil::ChequeFilter& filter,
                                        std::string& error);

// Whether `value` is a first cheque as RunOptions::first_cheques takes it.
bool parse_first_cheque(const std::string& value);

// Moves each account of `o.first_cheques` to its first cheque, before the
// run, in a transaction of its own per account, as `o.user`, who needs the
// run's right. nullopt when done (what was done in `said`), else why not
// (UTF-8); nothing is moved for an account after the first refusal.
std::optional<std::string> move_first_cheques(const RunOptions& o, std::vector<std::string>* said);

// Why the run may not start for its company, on the thread's open session
// (UTF-8); nullopt when it may. A posting run needs a company; a company
// given must be in the company table EPR. `note` says what could not be
// checked (EPR holds no company at all).
std::optional<std::string> company_refusal(const RunOptions& o, std::string& note);

// Asks the run in progress on any thread of this process to stop after the
// order it is on (async-signal-safe: a SIGINT or SIGTERM handler calls it).
void request_stop();
// Forgets a stop asked before: the next run goes to its end.
void reset_stop();

// Writes the outcome as the JSON object of `--summary json` to `out`, one
// voucher after the other, never holding the whole text. False when `out`
// refused a write (its error indicator tells why).
bool write_summary(const RunOutcome& r, std::FILE* out);

// The same JSON text, whole, as one string: it costs the memory of every
// voucher's entry at once.
std::string summary_json(const RunOutcome& r);

// Parses "CLASS:CNS" (class as given, possibly blank). False when there is no
// ":", no consecutive after it, or a second ":".
bool parse_selection(const std::string& text, std::pair<std::string, std::string>& out);

// Parses the font of `--font` ("FACE,SIZE,COLOR,STYLE"; the numbers whole,
// COLOR also 0x...; a part left out or empty is 0) into `d`. False with a
// Spanish `error` when a number is no number or there are more than four parts.
bool parse_font(const std::string& spec, window::DeviceChoice& d, std::string& error);

}  // namespace app
