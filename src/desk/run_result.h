// What the desk says after a run: the vouchers printed and posted, what
// became of the cheques, each error-log text the run added, each mail and
// what became of it, the files written, and anything the run could not
// finish. Plain Spanish lines.
#pragma once

#include <string>
#include <vector>

#include "app/host.h"

namespace desk {

struct RunResult {
  app::RunOutcome outcome;
  bool posting = false;
  std::vector<std::string> files;  // output files on disk after the run (UTF-8 paths)
  std::string printer;             // the queue the device dialog chose, "" for none (UTF-8)
};

// The output files the run left, by the destination and base path chosen in
// the device dialog (Windows-1252, as DeviceChoice holds them) and the number
// of pages: those that exist.
std::vector<std::string> files_written(const std::string& destination_cp1252,
                                       const std::string& base_cp1252,
                                       const app::RunOutcome& outcome);

// The result panel's text, one line a fact.
std::vector<std::string> result_lines(const RunResult& result);

// What became of the cheques of a print, by state and reason, with their
// numbers (the first few of each), and what to do with those not on paper.
std::vector<std::string> paper_lines(const std::vector<app::ChequeSummary>& cheques);

// The outcome's cheques, read back from its list.
std::vector<app::ChequeSummary> cheques_of(const app::RunOutcome& outcome);

}  // namespace desk
