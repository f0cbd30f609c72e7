// The four routines that fill the fields of one cheque-and-voucher page.
//
// The voucher loop calls them once per order, in this order: invoice_detail,
// (the posting), amount_and_date, description_lines, accounting_lines. Each
// works only on the run's working data and on the calling thread's data
// library session (kdata::session(), which must be open), and returns
// nothing: what it finds wrong it writes to the error log RRU (log_error) and
// marks in LOC.ERROR where the routine says so. None of them throws for bad
// data, and none keeps anything between calls.
//
// What each routine reads and writes:
//
//   invoice_detail     reads the current GLO.QGCIG entry, the order in the CIG
//                      (or CIGT) buffer and RUN.RPT_LIQ; runs the order's CIGD
//                      statement into LOC.FILTRADO and checks every row against
//                      FPF, BCO, BCU and FCT. Fills LOC.DESCRIPCION, QCIG (the
//                      distinct order consecutives, first met first),
//                      LOC.N_CHEQUE and the DTO bank fields from the first
//                      non-blank values of the accepted rows. Each bad row gets
//                      its own RRU record and sets LOC.ERROR to 1; the rows
//                      after it are still read. A refused statement is logged,
//                      sets LOC.ERROR and reads no row. The CIGD buffer is left
//                      holding the last row delivered (the loop reads the
//                      paying bank from it).
//                      Whether an invoice is settled is decided on the REAL
//                      difference FCT.VR_TOTAL - FCT.ACUM_PAG compared with 0.0
//                      for equality, exactly; amounts stored with binary noise
//                      (1000.0 against 999.9999999) read as a part payment.
//
//   amount_and_date    reads QGCIG.CLASE, CIG.FECHA or CIGT.FECHA and LOC.NETO;
//                      fills RPT (day, month and year without leading zeros),
//                      LOC.VALOR (NETO rounded to units in decimal arithmetic),
//                      VLRNET (see amount_box) and LINMNT1/LINMNT2 (see
//                      split_amount_words), calling MONTOESC once. An order
//                      without a valid date leaves the three RPT fields blank.
//
//   description_lines  lays LOC.DESCRIPCION out on the ten LOC.DESCRIPCION2
//                      lines: up to 90 characters on line 1 whole; longer text
//                      broken after commas on an absolute grid of 90 columns
//                      (line k takes the pieces whose comma stands at 90 * k or
//                      before), each line cut at 100. Lines 4 to 10 stay blank.
//
//   accounting_lines   uses the entries in QMCH when there are any (a posting
//                      put them there), else the order's MCH rows (statement in
//                      LOC.FILTRADO; a refused statement is logged and does not
//                      fail the order). Sorts QMCH on TIPO, then CUENTA (byte
//                      order of the clipped texts; equal entries keep their
//                      order), fills QMCH1 with every entry and the account
//                      names from CUE (blank when missing), and lines 1 to 20 of
//                      LOC.CUENTA, LOC.DCS_CUE, LOC.VR_CUENTA (without sign) and
//                      LOC.TIPO; lines 21 to 30 are left as they are.
//                      LOC.CBTE_CNT is the first entry's COMPROBANTE " - "
//                      DOCUMENTO.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "voq73/data/working.h"

namespace voq73 {

void invoice_detail(WorkingData& w);
void amount_and_date(WorkingData& w);
void description_lines(WorkingData& w);
void accounting_lines(WorkingData& w);

// ---------------------------------------------------------------------------
// The pieces of amount_and_date, apart so that each can be checked alone.

// The amount box of the cheque, 18 characters: the amount in whole units with
// "," between groups of three, centred, the spare positions filled with "*"
// and one blank where the floating "$" stood: 250000 gives
// "***** 250,000*****". When the spare positions are odd the extra asterisk
// goes to the right ("***** 25,000******").
//
// `units` is already rounded to whole units. A cheque cannot carry a negative
// amount, and a figure must never lose digits, so a negative amount, one whose
// figure does not fit 16 characters (1,000,000,000,000 and above) and a value
// that is not a number all give 18 "#": the box cannot be read as an amount.
std::string amount_box(double units);

// The amount in words W laid on the cheque's two lines of 80 characters.
struct AmountWordsLines {
  std::int32_t corte = 0;  // RUN.CORTE: where line 1 ends in W
  std::string first;       // LINMNT1, at most 80 characters
  std::string second;      // LINMNT2, at most 80 characters
};

// W of 80 characters or fewer goes on the first line whole (corte 80).
// Longer W is split at the last blank among its first 80 characters (leading
// blanks removed): the first line is W up to and including that blank, the
// second the 80 characters after it; anything beyond is not printed. W longer
// than 80 with no blank in its first 80 characters (corte stays 0) is cut hard
// at 80: characters 1 to 80 on the first line, 81 to 160 on the second, so
// that nothing the two lines can hold is lost.
AmountWordsLines split_amount_words(std::string_view W);

}  // namespace voq73
