// One run of the procedure: its working data, its locals, its window, report
// and previewer, the exit routine and the teardown.
//
// A Run is made at the start of VOQ73 and destroyed at its end; its
// destructor is the teardown, so it runs on every path. The exit routine ends
// the run by throwing ExitRun, which only VOQ73 catches: no step after it
// runs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "text/spill.h"
#include "voq73/data/working.h"
#include "voq73/outside/kutil.h"
#include "voq73/outside/report.h"
#include "voq73/outside/window.h"
#include "voq73/run/bank_layouts.h"
#include "voq73/run/progress.h"

namespace voq73 {

struct LoopContext;

// Thrown by the exit routine; caught by VOQ73 alone.
struct ExitRun {};

// The run's own response and whether its relations are open.
struct PRCLocals {
  std::int32_t RESPUESTA = 0;
  std::int32_t ABIERTOS = 0;
};

// The previewer's answer: not 0 when the user chose to print.
struct PRVLocals {
  std::uint8_t IMPRIMIR = 1;
};

// The page export's counters.
struct EXPLocals {
  std::int32_t PAGINA = 0;
  std::int32_t COPIADOS = 0;
};

class Run {
 public:
  // What one print job's paper is, over the job's accounts (none: every
  // cheque of the run).
  struct JobPaper {
    kutil::RunPaper paper;
    std::vector<kutil::ChequeAccount> accounts;
  };
  Run();
  ~Run();  // the teardown
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Steps 4 to 25 of a run; ends through the exit routine.
  [[noreturn]] void body();

  // Closes the relations when they are open, sets GlobalResponse and ends
  // the run. Never returns.
  [[noreturn]] void exit_routine();

  // An unexpected failure: the order in progress is undone, the failure is
  // left in the error log, and the run ends early through the exit routine.
  void end_on_internal_error(std::string_view what);

  // The rest of a rehearsed run, after every check before the loop: the
  // report prepared, the loop gone through, each voucher printed into the
  // run's own pages and listed in the run's report; no progress window, no
  // output step, no mail. Ends through the exit routine.
  [[noreturn]] void rehearse();

  // The output pieces (output.cc).
  void printer_setup();
  // Whether the printer the pages may go to can take them (it exists, its
  // scheduler answers, it takes every layout's paper); false after a stop
  // message and its error-log record. A destination that is no printer
  // needs nothing of one.
  bool printer_takes_the_pages();
  void prepare_report();
  // A report over `layout` with the device dialog's fonts and orientation.
  std::unique_ptr<report::Report> open_report(const report::Layout& layout);
  void output_step();
  // Prints the run's jobs, one per cheque stock, when the previewer's answer
  // was to print, asking the clerk to load each stock after the first; what
  // each job's cheques' paper is, over the job's accounts (one paper over
  // every cheque of the run when there is one job).
  std::vector<JobPaper> print_jobs(const report::PageFiles& page_files);
  // Prints the voucher band of the order just committed, on its account's
  // layout: a page file holds bands of one layout, so a band of another
  // layout ends the page before it. The band also goes to its cheque stock
  // (Stock), whose pages are the print job of that stock.
  void print_band();
  // Gives the loop how the order's cheque lays its texts, and where it
  // tells of one cut (the run's summary).
  void follow_cheque_texts(LoopContext& loop);
  // The report of the current order's layout, and that layout's name.
  report::Report* order_report() const;
  const std::string& order_layout() const;
  // Writes the current voucher band alone to path (UTF-8): the page of the
  // supplier's mail, on its account's layout. False when it could not be
  // written.
  bool write_voucher_page(const std::string& path);
  // The order just printed could not queue its mail entry: logged, kept for
  // the host and shown once.
  void mail_not_queued(int os_error);
  // The run's commits could not be made durable: nothing is put out, and
  // its cheques are not printed, with the reason.
  void not_durable(const std::string& why);

  PRCLocals PRC;
  voq73::PRG PRG;
  std::unique_ptr<WorkingData> w;
  std::unique_ptr<window::Window> progress_window;
  // The cheque forms of the selection, and a report for each: P1_REPORT is
  // the one the last band went to (the built-in layout's before the first).
  BankLayouts bank_layouts;
  std::map<std::string, std::unique_ptr<report::Report>> reports;
  report::Report* P1_REPORT = nullptr;
  std::unique_ptr<window::Previewer> previewer;
  // The cheque stocks the run printed on, in the order of their first
  // voucher: one print job each. The page files keep the selection's order
  // and end a page at each change of layout; when the run prints on more
  // than one stock, each stock also lays its own vouchers, in the
  // selection's order, on pages of its own that hold as many as the layout
  // takes: those pages are its job.
  struct Stock {
    std::string layout;                          // its name in bank_layouts
    std::vector<kutil::ChequeAccount> accounts;  // in the order first printed
    int cheques = 0;                             // vouchers printed on it
    std::unique_ptr<report::Report> report;      // null while the run has one stock
  };
  std::vector<Stock> stocks;
  PRVLocals PRV;
  EXPLocals EXP;

  // A print that failed, for the host to report; empty when none.
  std::string print_failure;
  // A voucher page for the mail failed already: later ones are not shown.
  bool voucher_page_failed = false;
  // A per-voucher entry could not be kept already: later ones are not shown.
  bool entry_failure_shown = false;

  // This run's name in the cheque register (CHQ.CORRIDA): the process's
  // token and the run's own number in the process.
  std::string corrida;
  // The register's cheques of this run become what their paper says; the
  // run's report lists them. Called once, after the output step or when the
  // run ends early with cheques issued.
  void settle_cheques(const kutil::RunPaper& paper);
  // The same for several print jobs, each paper over its job's accounts.
  void settle_cheques(const std::vector<JobPaper>& papers);
  bool cheques_settled = false;
  // An order of the run posted a cheque or printed one again.
  bool cheques_touched = false;
};

// The destination tests of the output step.
bool is_destination(std::string_view destino, std::string_view name);  // any letter case
bool is_disco(std::string_view destino);                               // exactly "Disco"

// What the last run on this thread left for its host: the page files' count,
// the print failure if any, the files of the output step that could not be
// written. Read by the voq73 command's summary.
struct RunReport {
  struct Mail {
    long nro = 0;
    std::string email, comprobante, attachment;  // Windows-1252
    std::string supplier, name;                  // the supplier's code and name
  };
  int pages = 0;               // page files captured
  text::SpillList<Mail> mail;  // the QUEEMAIL entries, in their order
  std::string print_failure;
  bool printed = false;
  // The print jobs the run's pages make, one per cheque stock (layout), in
  // the order of their first voucher; empty when nothing was printed. Texts
  // of the run (Windows-1252).
  struct Job {
    std::string stock;                  // the layout's file; empty: the built-in layout
    std::vector<std::string> accounts;  // "BANK:ACCOUNT"
    int pages = 0, cheques = 0;
    std::string job;     // "QUEUE-ID" when it went to a queue
    std::string estado;  // what its cheques' paper is: IMPRESO, SIN IMPRIMIR ...
    std::string reason;  // why not IMPRESO
  };
  std::vector<Job> jobs;
  // The issued-cheque files for the bank the run wrote into the folder of
  // RPT:DirArchivoBanco, one per account (paths, Windows-1252).
  std::vector<std::string> bank_files;
  // One sentence per file of the output step that could not be written (a
  // page copy, the job list, the text file, the print file, a voucher page),
  // naming the file and the reason; Windows-1252. A complete run with any
  // is complete, but its outputs are not.
  std::vector<std::string> output_failures;
  // An "Email" run's mail folder (UTF-8), the mails left in it unsent after
  // the dispatch (its own and earlier runs'; 0 when it keeps them for
  // review), and why it could not be read or was in use (UTF-8).
  std::string mail_folder;
  int mail_left = 0;
  std::string mail_folder_error;
  // One sentence per cheque printed with its payee or its amount in words
  // cut (Windows-1252), each also an error-log record.
  std::vector<std::string> warnings;

  // Every cheque the run issued or printed again, with its state after the
  // output step (Windows-1252), by bank, account and number.
  text::SpillList<kutil::ChequeState> cheques;
  bool posting = false;
  // The loop was asked to stop, after `orders_done` orders.
  bool interrupted = false;
  int orders_done = 0;
  // The loop stopped by itself, the error log having no room for the next
  // order's records: its stop message (Windows-1252; LoopContext).
  std::string stop_message;
  // The connection to the database was lost in order `orders_done`: the loop
  // ended there, and the run ends early.
  bool connection_lost = false;
  // The register could not take the cheques' states: they stay GIRADO.
  std::string register_failure;

  // A rehearsal (the session rehearses, kdata::Session::begin_rehearsal):
  // every check before the loop was made and the loop went through, but
  // nothing was put out and the session undoes what it wrote. One entry per
  // voucher the run would print, in its order (Windows-1252).
  struct Rehearsed {
    std::string clase, consecutive, comprobante, cheque, supplier, bank, account;
    double amount = 0;
  };
  bool rehearsal = false;
  std::vector<Rehearsed> rehearsed;
};
void spill_encode(const RunReport::Mail& m, text::SpillWriter& out);
void spill_decode(text::SpillReader& in, RunReport::Mail& m);

const RunReport& last_run_report();
RunReport& mutable_last_run_report();

}  // namespace voq73
