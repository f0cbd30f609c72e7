// The payment advice of one voucher: the body of its supplier's mail, and
// the PDF of its page drawn over the voucher form.
//
// The body says what the voucher page says, from the same fields the page
// prints, so that the two never differ: the paying company, the voucher
// number (LOC:N_CBTE), the date (RPT day, month and year), the amount in
// figures (VLRNET without its fill characters) and in words (LINMNT1 and
// LINMNT2), the paying bank (LOC:BCO_DESCRIPCION), the cheque number
// (LOC:N_CHEQUE), the description (the printed lines of LOC:DESCRIPCION2) and
// each invoice the order pays, with what it pays on it (the order's CIGD rows,
// the invoice number as the description names it). It names the supplier of
// the voucher and no other. Texts are Windows-1252, as every text of the run.
#pragma once

#include <map>
#include <string>

#include "voq73/data/working.h"

namespace voq73 {

struct AdviceBody {
  std::string text;  // plain text, lines ending in "\n"
  std::string html;  // the same, as an HTML document
};

// The body for the current order (LOC, RPT, VLRNET, LINMNT1, LINMNT2 filled,
// the supplier in the PRO buffer, the order in CIG or CIGT). `company` holds
// the company's values (company_values(): "EMPRESA", "NIT", ...); `pdf_name` is the
// advice's file name, which the body names.
AdviceBody advice_body(const WorkingData& w, const std::map<std::string, std::string>& company,
                       const std::string& pdf_name);

}  // namespace voq73
