// The day's cheques report: the register's cheques as listed, on Letter
// paper, for the treasurer to sign.
//
// The cheques are grouped by bank account, in the order given: number, issue
// date, payee (wrapped, never cut), NIT, voucher, amount and state; after each
// account its totals per state and its total; at the end the totals of all
// accounts per state, the grand total, and the lines for "Elaboró", "Revisó"
// and "Aprobó". Every page carries the title, the filter the report was made
// with and "Página N de M". Amounts are written as the listing writes them
// (text::pesos), so the report's totals read as the listing's.
#pragma once

#include <string>
#include <vector>

#include "kdata/records.h"
#include "report/page.h"
#include "report/status.h"

namespace app {

// The report's pages; `filter` and `made` (when and by whom) are Windows-1252.
std::vector<report::Page> cheque_report_pages(const std::vector<kdata::CHQRecord>& cheques,
                                              const std::string& filter, const std::string& made);

// The pages as a PDF at `path`, written whole (report::write_whole_file).
report::Status write_cheque_report(const std::vector<kdata::CHQRecord>& cheques,
                                   const std::string& filter, const std::string& made,
                                   const std::string& path);

}  // namespace app
