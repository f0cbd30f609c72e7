// What the desk does to the register on its worker thread after a print:
// printing again the cheques that did not reach paper, and writing the
// clerk's word on those that did (confirmed, or damaged and printed again on
// new numbers).
//
// Each function runs on the calling thread (the desk's worker), opens the
// data library session it needs there and closes it; none is called with a
// session open. Texts in and out are UTF-8, ready to be shown.
#pragma once

#include <string>
#include <vector>

#include "app/host.h"
#include "kutil/cheque_register.h"

namespace desk {

// What a print of the register's cheques came to.
struct PaperResult {
  std::string printer;                      // the queue they went to ("" CUPS's default)
  std::vector<app::ChequeSummary> cheques;  // each cheque printed or tried, as the register has it
  std::vector<std::string> lines;           // what happened, one line a fact
};

// Prints the SIN IMPRIMIR cheques that pass `filter` (Windows-1252) on
// `printer`, as `base`'s user, through app::print_pending.
PaperResult print_pending_cheques(const app::RunOptions& base, const kutil::ChequeFilter& filter,
                                  const std::string& printer);

// Writes the clerk's word to the register (kutil::confirm_cheques, one
// request after the other, as `base`'s user), then prints the vouchers of the
// damaged forms on their new numbers on `printer`. A refused request is said
// and the next one still goes.
PaperResult confirm_and_reprint(const app::RunOptions& base,
                                const std::vector<kutil::ConfirmRequest>& requests,
                                const std::string& printer);

}  // namespace desk
