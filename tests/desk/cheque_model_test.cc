// The desk's table of the cheque register without a screen: what it reads
// from the register, how its filters narrow it and what its totals are.
#include <gtest/gtest.h>

#include "../kdata/temp_db.h"
#include "desk/cheque_model.h"
#include "desk/orders.h"

namespace {

// Sets the number twice, as the text the table shows and as the integer in numero. Fields not
// named here keep their defaults.
desk::RegisterCheque cheque(const char* bank, const char* account, int number, const char* date,
                            const char* status, double amount) {
  desk::RegisterCheque c;
  c.bank = bank;
  c.account = account;
  c.number = std::to_string(number);
  c.numero = number;
  c.date = date;
  c.status = status;
  c.amount = amount;
  return c;
}

// 99 beside 100 tells numeric order from text order, two cheques share a date for the inclusive
// range, and the last has another account and a zero amount.
std::vector<desk::RegisterCheque> register_of_four() {
  return {cheque("07", "123", 99, "2026-12-01", "IMPRESO", 100),
          cheque("07", "123", 100, "2026-12-05", "ANULADO", 250.5),
          cheque("07", "123", 101, "2026-12-05", "IMPRESO", 40),
          cheque("01", "999", 5001, "2026-12-20", "DAÑADO", 0)};
}

// Reads through the filter, so the numbers come in its current sort order and without the rows it
// hides.
std::vector<std::string> shown(const desk::ChequeFilter& f) {
  std::vector<std::string> out;
  for (int r = 0; r < f.rowCount(); ++r) out.push_back(f.cheque_at(r).number);
  return out;
}

// Writes each total as "status count amount", with "*" for the grand total, whose status is empty.
// Cutting to six characters makes the number of decimals vary: 250.5 becomes "250.50", 40 becomes
// "40.000" and 0 becomes "0.0000".
std::vector<std::string> totals(const desk::ChequeFilter& f) {
  std::vector<std::string> out;
  for (const desk::ChequeTotal& t : f.totals())
    out.push_back((t.status.isEmpty() ? "*" : t.status.toStdString()) + " " +
                  std::to_string(t.count) + " " + std::to_string(t.amount).substr(0, 6));
  return out;
}

TEST(DeskChequeFilter, NarrowsByAccountStatusAndDatesAndTotalsWhatItShows) {
  struct Case {
    const char* why;
    QString account, status;
    QDate from, to;
    std::vector<std::string> rows, totals;
  };
  // A status with no row shown has no total of its own, but the grand total stays even at zero. In
  // the first case 100 + 40 = 140 for IMPRESO, and with 250.5 the whole is 390.5. A default QDate
  // leaves that end of the range open.
  const Case cases[] = {
      {"no filter: the whole register",
       "",
       "",
       {},
       {},
       {"99", "100", "101", "5001"},
       {"ANULADO 1 250.50", "DAÑADO 1 0.0000", "IMPRESO 2 140.00", "* 4 390.50"}},
      {"one account",
       "07 123",
       "",
       {},
       {},
       {"99", "100", "101"},
       {"ANULADO 1 250.50", "IMPRESO 2 140.00", "* 3 390.50"}},
      {"one status", "", "IMPRESO", {}, {}, {"99", "101"}, {"IMPRESO 2 140.00", "* 2 140.00"}},
      {"dates inclusive at both ends",
       "",
       "",
       QDate(2026, 12, 5),
       QDate(2026, 12, 5),
       {"100", "101"},
       {"ANULADO 1 250.50", "IMPRESO 1 40.000", "* 2 290.50"}},
      {"filters combine, nothing passes", "01 999", "IMPRESO", {}, {}, {}, {"* 0 0.0000"}},
  };
  desk::ChequeModel model;
  model.set_cheques(register_of_four());
  desk::ChequeFilter filter(&model);
  filter.sort(desk::ChequeModel::kNumber, Qt::AscendingOrder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // One filter serves all the cases, so each sets every criterion; an empty value must clear
    // what the case before left.
    filter.set_account(c.account);
    filter.set_status(c.status);
    filter.set_dates(c.from, c.to);
    EXPECT_EQ(shown(filter), c.rows);
    EXPECT_EQ(totals(filter), c.totals);
  }
}

TEST(DeskChequeFilter, NumbersAndAmountsSortAsNumbers) {
  desk::ChequeModel model;
  model.set_cheques(register_of_four());
  desk::ChequeFilter filter(&model);
  filter.sort(desk::ChequeModel::kNumber, Qt::DescendingOrder);
  // Sorted as text, descending, "99" would come first and 5001 second.
  EXPECT_EQ(shown(filter), (std::vector<std::string>{"5001", "101", "100", "99"}));
  filter.sort(desk::ChequeModel::kAmount, Qt::AscendingOrder);
  // The amounts behind these are 0, 40, 100 and 250.5. By their shown text, 40 would come after
  // 100 and 250,50.
  EXPECT_EQ(shown(filter), (std::vector<std::string>{"5001", "101", "99", "100"}));
  EXPECT_EQ(filter.index(3, desk::ChequeModel::kAmount).data().toString(), "$ 250,50");
}

class DeskRegister : public kdata_test::KdataDb {};

TEST_F(DeskRegister, ReadsTheRegisterInUtf8ByAccountAndNumber) {
  // The bytes CD and D1 are Í and Ñ in the single-byte Western encoding the table holds; the model
  // must give them back as UTF-8. The literals are broken after each escape because the letters
  // that follow, such as A and D, are hexadecimal digits and would be read as part of it.
  sql("INSERT INTO CHQ (BANCO, CTA_BCO, N_CHEQUE, NUMERO, CNSCIG, CLASE, COMPROBANTE, DOCUMENTO, "
      "BENEFICIARIO, NIT, VALOR, FECHA, ESTADO, MOTIVO) VALUES "
      "('07', '123', '100', 100, 'OG1', 'G', 'CE', '101', 'PAPELER\xCD"
      "A ANDES', '800.1', "
      "1500.25, '2026-12-05', 'ANULADO', 'atasco')");
  // Inserted second but expected first. The columns left out, among them the order and the
  // voucher, must read as empty text.
  sql("INSERT INTO CHQ (BANCO, CTA_BCO, N_CHEQUE, NUMERO, ESTADO, MOTIVO) VALUES "
      "('07', '123', '99', 99, 'DA\xD1"
      "ADO', 'no usado')");
  std::string error;
  const std::vector<desk::RegisterCheque> read = desk::read_register(error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].number, "99") << "by number, not by text";
  EXPECT_EQ(read[0].status, "DAÑADO");
  EXPECT_EQ(read[0].order, "");
  EXPECT_EQ(read[0].voucher, "") << "a blank form carries no voucher";
  EXPECT_EQ(read[0].reason, "no usado");
  const desk::RegisterCheque& voided = read[1];
  EXPECT_EQ(voided.payee, "PAPELERÍA ANDES");
  EXPECT_EQ(voided.order, "OG1");
  EXPECT_EQ(voided.clase, 'G');
  // The voucher joins COMPROBANTE and DOCUMENTO with a space.
  EXPECT_EQ(voided.voucher, "CE 101");
  EXPECT_DOUBLE_EQ(voided.amount, 1500.25);
  EXPECT_EQ(voided.date, "2026-12-05");
  EXPECT_EQ(voided.numero, 100);
}

}  // namespace
