// What the desk says after a run: the vouchers printed and posted, what
// became of the cheques, each error-log text the run added, each mail and
// what became of it, the files written, and anything the run could not
// finish. Plain Spanish lines.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/host.h"
#include "desk/error_orders.h"
#include "desk/orders.h"

namespace desk {

// An error-log record the run added, as the log holds it (UTF-8).
struct RunRecord {
  std::string time;  // HH:MM; "" when the log was not read back
  char clase = 'N';
  std::string order, supplier;  // "" when the text names no order
  std::string message;
};

struct RunResult {
  app::RunOutcome outcome;
  bool posting = false;
  std::vector<std::string> files;  // output files on disk after the run (UTF-8 paths)
  std::string printer;             // the queue the device dialog chose, "" for none (UTF-8)
  // The run's error-log records with their time and order; empty: the
  // outcome's texts are listed as they are.
  std::vector<RunRecord> records;
  std::string printer_refused;  // why the desk would not let the run go to a printer
};

// The records of `log` (newest first, as read_error_log() gives it) newer
// than `after_id` whose texts are the run's `rru`, one for each text in the
// run's order, with the order each names (of `named`). A text the log does
// not hold (it waits in the journal) keeps no time.
std::vector<RunRecord> run_records(const std::vector<std::string>& rru,
                                   const std::vector<ErrorEntry>& log, int after_id,
                                   const std::map<std::string, NamedOrder>& named);

// A line of the result panel, and the order it is about ("" none).
struct ResultLine {
  ResultLine(std::string t) : text(std::move(t)) {}  // NOLINT: a line about no order
  ResultLine(std::string t, char c, std::string o)
      : text(std::move(t)), clase(c), order(std::move(o)) {}
  std::string text;
  char clase = 'N';
  std::string order;
};

// The output files the run left, by the destination and base path chosen in
// the device dialog (Windows-1252, as DeviceChoice holds them) and the number
// of pages: those that exist.
std::vector<std::string> files_written(const std::string& destination_cp1252,
                                       const std::string& base_cp1252,
                                       const app::RunOutcome& outcome);

// The result panel's text, one line a fact; the records of errors name
// their time, order and supplier.
std::vector<ResultLine> result_entries(const RunResult& result);
std::vector<std::string> result_lines(const RunResult& result);

// What became of the cheques of a print, by state and reason, with their
// numbers (the first few of each), and what to do with those not on paper.
std::vector<std::string> paper_lines(const std::vector<app::ChequeSummary>& cheques);

// One line a print job of a run that went to print (one job per cheque
// stock): the stock, its accounts, its queue and job number, its cheques
// and what became of them. None for a run whose pages were not sent.
std::vector<std::string> job_lines(const app::RunOutcome& outcome);

// Some job of the run went to a queue, or a run of several stocks printed
// or failed to: its jobs are worth a line each.
bool sent_to_print(const app::RunOutcome& outcome);

// The outcome's cheques, read back from its list.
std::vector<app::ChequeSummary> cheques_of(const app::RunOutcome& outcome);

}  // namespace desk
