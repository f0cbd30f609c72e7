// What the desk does to the register on its worker thread after a print:
// printing again the cheques that did not reach paper, and writing the
// clerk's word on those that did (confirmed, or damaged and printed again on
// new numbers).
//
// Each function runs on the calling thread (the desk's worker), opens the
// data library session it needs there and closes it; none is called with a
// session open. Texts in and out are UTF-8, ready to be shown.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/host.h"
#include "kutil/cheque_register.h"
#include "window/window.h"

namespace desk {

// What a print of the register's cheques came to.
struct PaperResult {
  std::string printer;                      // the queue they went to ("" CUPS's default)
  std::vector<app::ChequeSummary> cheques;  // each cheque printed or tried, as the register has it
  std::vector<std::string> lines;           // what happened, one line a fact
};

// The prints below go straight to `printer` (no device dialog, no
// previewer). With `ui` (the desk's DesktopUi) the run's progress window and
// its questions are the desk's: between the jobs of two cheque stocks the
// clerk is asked to load the next one, and a job refused there leaves its
// cheques SIN IMPRIMIR with the reason. Without it, the console form, which
// answers every question with its default.

// Prints the SIN IMPRIMIR cheques that pass `filter` (Windows-1252) on
// `printer`, as `base`'s user, through app::print_pending.
PaperResult print_pending_cheques(const app::RunOptions& base, const kutil::ChequeFilter& filter,
                                  const std::string& printer, window::Ui* ui = nullptr);

// Writes the clerk's word to the register (kutil::confirm_cheques, one
// request after the other, as `base`'s user), then prints the vouchers of the
// damaged forms on their new numbers on `printer`. A refused request is said
// and the next one still goes.
PaperResult confirm_and_reprint(const app::RunOptions& base,
                                const std::vector<kutil::ConfirmRequest>& requests,
                                const std::string& printer, window::Ui* ui = nullptr);

// Writes the issued-cheque file of one account for its bank at `path`, in
// `format` (a built-in name or a TOML file), of the cheques `filter`
// (Windows-1252: the account and the issue dates) takes, through the same
// code as voq73 cheques --bank-file. Returns what was written, or nullopt
// with `error`.
std::optional<std::string> write_bank_file(const app::RunOptions& base,
                                           const kutil::ChequeFilter& filter,
                                           const std::string& format, const std::string& path,
                                           std::string& error);

// Writes the day's report of the cheques `filter` lists at `path` (a PDF),
// headed by `filter_text`, through the same code as voq73 cheques --pdf.
// Returns what was written, or nullopt with `error`.
std::optional<std::string> write_cheque_list(const app::RunOptions& base,
                                             const kutil::ChequeFilter& filter,
                                             const std::string& filter_text,
                                             const std::string& path, std::string& error);

}  // namespace desk
