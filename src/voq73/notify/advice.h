// The remittance advice of one voucher: what the supplier is paid and for
// what, as a PDF of its own (Letter or A4, portrait) and as the mail's body.
//
// The advice is gathered once per order (gather_advice), just before its
// commit, from what the voucher loop filled and the order's rows: the paying
// company (EPR), the voucher number (LOC:N_CBTE) and date (RPT), the bank
// (LOC:BCO_DESCRIPCION), the account and cheque number (DTO), the cheque's
// amount (LOC:VALOR) and its words (LINMNT1 and LINMNT2, the amount-in-words
// routine's lines), every invoice the order pays (its CIGD rows: the invoice's
// number, date and total from FCT, and what this payment covers of it), and
// every accounting line of the voucher (QMCH) that is neither the supplier's
// payable nor the bank's credit: a withholding or a discount taken at payment,
// with what it takes from (a credit) or adds to (a debit) the net paid.
//
// Amounts are summed in centavos. The invoices' coverage plus the other lines
// is the net paid, and the net paid must be the cheque's amount; a difference
// under one peso is the cheque's rounding to whole pesos and is shown as its
// own line, so that the advice always adds up; any larger one is a
// disagreement (disagreement()), for which the mail must not go. Texts are
// Windows-1252, as every text of the run.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "report/page.h"
#include "report/status.h"
#include "voq73/data/working.h"

namespace voq73 {

struct AdviceInvoice {
  std::string number;      // as the description names it
  std::string date;        // dd/mm/aaaa, empty when the invoice has none
  std::int64_t total = 0;  // the invoice's total, centavos
  std::int64_t paid = 0;   // what this payment covers of it, centavos
};

struct AdviceLine {
  std::string description;  // the entry's detail, else its account's name
  std::string account;
  std::int64_t amount = 0;  // what it adds to the net paid, centavos (a withholding is negative)
};

struct Advice {
  std::string company, company_nit, company_address, company_phone;
  std::string supplier, supplier_nit;
  std::string voucher, date, bank, account, cheque;
  std::int64_t amount = 0;  // the cheque's, centavos
  std::string words;        // the amount in words
  std::string description;  // the voucher's description, its printed lines joined
  std::vector<AdviceInvoice> invoices;
  std::vector<AdviceLine> others;  // the rounding to the peso last, when there is one

  std::int64_t covered() const;  // the invoices' coverage
  std::int64_t net() const;      // covered() and the other lines
  // Empty when the net paid is the cheque's amount; otherwise why not (Spanish).
  std::string disagreement() const;
};

// The current order's advice (LOC, RPT, DTO, LINMNT1, LINMNT2 and QMCH filled,
// the supplier in the PRO buffer, the order in CIG or CIGT, on the run's open
// session). `company` holds company_values() ("EMPRESA", "NIT", ...).
Advice gather_advice(const WorkingData& w, const std::map<std::string, std::string>& company);

struct AdviceBody {
  std::string text;  // plain text, lines ending in "\n"
  std::string html;  // the same, as an HTML document; every text from the data escaped
};

// The mail's body; `pdf_name` is the advice's file name, which it names.
AdviceBody advice_body(const Advice& advice, const std::string& pdf_name);

// A posted voucher's advice made again from what the database keeps of it,
// for sending it once more: nothing is posted, numbered or written.
struct PostedAdvice {
  Advice advice;
  std::string pdf_name;    // advice_name() of the voucher
  std::string recipients;  // the supplier's addresses as stored
  std::string supplier;    // its IDTERCERO
  std::string order;       // the order's consecutive (CIG, or CIGT when clase is 'G')
  char clase = 'N';
  std::string refusal;  // Spanish: why this voucher has no advice to send; empty otherwise
};

// The advice of voucher `voucher` ("CE-22": its type, "-" and its number;
// or the number alone when one type holds it), of company `company` (empty:
// any company, when only one has that voucher), on the calling thread's open
// session. The voucher is found by its cheque in the register (CHQ); its
// order (CIG or CIGT) must be posted with that number, and its cheque not
// voided (a form spoiled and reprinted counts by its new cheque). The advice
// is gathered as the run gathers it (gather_advice): the amount and date by
// the voucher's own routine from the order, the invoices from its CIGD rows,
// the other lines from the voucher's MCH rows, the bank, account and cheque
// from the register's row; its concept is the voucher header's (MCP) detail.
// Sets GLO.QGCIG and GLO.CIAUSR to the order and its company, and reads the
// PRO, BCO and EPR buffers.
PostedAdvice posted_advice(std::string_view voucher, std::string_view company);

enum class AdvicePaper { kLetter, kA4 };

// The advice's pages, portrait, in thousandths of an inch.
std::vector<report::Page> advice_pages(const Advice& advice, AdvicePaper paper);

// The pages as a PDF at `path` (UTF-8).
report::Status write_advice_pdf(const Advice& advice, AdvicePaper paper, const std::string& path);

// The settings of the advice: "RPT:PapelAviso" ("Carta" or "A4") and
// "RPT:AdjuntarPagina" (1 attaches the voucher's page file beside the advice).
AdvicePaper advice_paper_setting();
bool attach_page_setting();

}  // namespace voq73
