// The desk's table of the cheque register without a screen: what it reads
// from the register, how its filters narrow it, what its totals are, and
// which of the cheques it shows wait for paper or for the clerk.
#include <gtest/gtest.h>

#include "../kdata/temp_db.h"
#include "desk/cheque_model.h"
#include "desk/orders.h"
#include "kutil/cheque_register.h"

namespace {

// Checks the desk's cheque table at two levels. The first tests build cheques in memory, load them
// into a ChequeModel and read rows, order and totals through a ChequeFilter laid over it. The
// DeskRegister tests insert rows into CHQ, load them with read_register, and compare what the
// filter says awaits paper with what the register's own query takes. Filter settings stay in force
// until they are set again, and some tests rely on that.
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

// The numbers and amounts are chosen so that text order and numeric order differ: as text, "99"
// would come after "5001". The last cheque belongs to another bank, has the latest date and
// carries no amount, so each filter has something to leave out.
std::vector<desk::RegisterCheque> register_of_four() {
  return {cheque("07", "123", 99, "2026-12-01", "IMPRESO", 100),
          cheque("07", "123", 100, "2026-12-05", "ANULADO", 250.5),
          cheque("07", "123", 101, "2026-12-05", "IMPRESO", 40),
          cheque("01", "999", 5001, "2026-12-20", "DAÑADO", 0)};
}

// Reads through the filter, not the model, so the result shows both which rows pass and the order
// they are sorted in.
std::vector<std::string> shown(const desk::ChequeFilter& f) {
  std::vector<std::string> out;
  for (int r = 0; r < f.rowCount(); ++r) out.push_back(f.cheque_at(r).number);
  return out;
}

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
  // An empty text or a null date means no limit, and an account is given as the bank, a blank and
  // the account number. Totals come by status with the overall one last: 250.5 + 0 + 140 gives
  // 390.50 over four cheques. When nothing passes, the overall total remains, with zero cheques.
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
    // Every setting is set again for each case, so nothing carries over from the case before.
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
  // Sorted as text, descending order would begin with 99.
  EXPECT_EQ(shown(filter), (std::vector<std::string>{"5001", "101", "100", "99"}));
  filter.sort(desk::ChequeModel::kAmount, Qt::AscendingOrder);
  // The amounts behind this order are 0, 40, 100 and 250.5. Sorting on the displayed text would
  // put 40 last, after 250,50.
  EXPECT_EQ(shown(filter), (std::vector<std::string>{"5001", "101", "99", "100"}));
  EXPECT_EQ(filter.index(3, desk::ChequeModel::kAmount).data().toString(), "$ 250,50");
}

// A cheque not yet on paper shows why it was not printed, and a voided or spoiled one shows why it
// was voided. One on paper shows no reason, but does show whether it was confirmed. The last case
// is confirmed and still shows nothing there, because its state decides and not the flag.
TEST(DeskChequeModel, TheReasonAndTheConfirmationShowWhereTheStateGivesThemMeaning) {
  struct Case {
    const char* status;
    bool confirmed;
    const char* reason;  // the Motivo column
    const char* confirmed_shown;
  };
  const char* kNotPrinted = "la vista previa se cerró sin imprimir";
  const char* kVoided = "atasco";
  const Case cases[] = {
      {"SIN IMPRIMIR", false, kNotPrinted, ""},
      {"GIRADO", false, kNotPrinted, ""},
      {"IMPRESO", false, "", "no"},
      {"IMPRESO", true, "", "sí"},
      {"EXPORTADO", false, "", "no"},
      {"ANULADO", false, kVoided, ""},
      {"DAÑADO", true, kVoided, ""},
  };
  std::vector<desk::RegisterCheque> cheques;
  for (const Case& c : cases) {
    // Both reasons set on every cheque: the column must pick the state's.
    desk::RegisterCheque r = cheque("07", "123", 100, "2026-12-01", c.status, 10);
    r.confirmed = c.confirmed;
    r.reason = kVoided;
    r.print_reason = kNotPrinted;
    cheques.push_back(r);
  }
  desk::ChequeModel model;
  model.set_cheques(cheques);
  for (int row = 0; row < model.rowCount(); ++row) {
    // Pairs rows with cases by position, which holds because the model is read directly, with no
    // sorting filter between.
    const Case& c = cases[row];
    SCOPED_TRACE(std::string(c.status) + (c.confirmed ? " confirmed" : ""));
    EXPECT_EQ(model.index(row, desk::ChequeModel::kReason).data().toString(),
              QString::fromUtf8(c.reason));
    EXPECT_EQ(model.index(row, desk::ChequeModel::kConfirmed).data().toString(),
              QString::fromUtf8(c.confirmed_shown));
  }
}

TEST(DeskChequeFilter, GiradoVigenteLeavesOutTheVoidedAndTheSpoiled) {
  std::vector<desk::RegisterCheque> cheques = register_of_four();  // ANULADO and DAÑADO among them
  // With an amount of zero, a spoiled cheque wrongly added to the outstanding sum would go
  // unnoticed.
  cheques[3].amount = 777;  // a spoiled form that had carried an amount
  cheques.push_back(cheque("07", "123", 102, "2026-12-06", "GIRADO", 1000.25));
  cheques.push_back(cheque("07", "123", 103, "2026-12-06", "SIN IMPRIMIR", 2000000));
  cheques.push_back(cheque("01", "999", 5002, "2026-12-21", "EXPORTADO", 5));
  desk::ChequeModel model;
  model.set_cheques(cheques);
  desk::ChequeFilter filter(&model);

  const desk::ChequeTotals t = filter.register_totals();
  // The five are 99, 101, 102, 103 and 5002: a cheque still without paper counts as outstanding.
  // With one voided and one spoiled they make up the seven.
  EXPECT_EQ(t.outstanding.count, 5);
  EXPECT_DOUBLE_EQ(t.outstanding.amount, 100 + 40 + 1000.25 + 2000000 + 5);
  EXPECT_EQ(t.voided.count, 1);
  EXPECT_DOUBLE_EQ(t.voided.amount, 250.5);
  EXPECT_EQ(t.spoiled.count, 1);
  EXPECT_DOUBLE_EQ(t.spoiled.amount, 777);
  EXPECT_EQ(t.all.count, 7);
  std::vector<std::string> states;
  for (const desk::ChequeTotal& s : t.states)
    states.push_back(s.status.toStdString() + " " + std::to_string(s.count));
  EXPECT_EQ(states, (std::vector<std::string>{"GIRADO 1", "IMPRESO 2", "EXPORTADO 1",
                                              "SIN IMPRIMIR 1", "ANULADO 1", "DAÑADO 1"}))
      << "in the order of a cheque's life";
  EXPECT_EQ(t.line().toStdString(),
            "Girado vigente: 5 cheques, $ 2.001.145,25 (GIRADO 1, IMPRESO 2, EXPORTADO 1, SIN "
            "IMPRIMIR 1) · ANULADO: 1 cheque, $ 250,50 · DAÑADO: 1 cheque, $ 777 · 7 cheques en "
            "total");

  // What the filter shows is what counts.
  filter.set_account("01 999");
  // Only 5001 and 5002 belong to this account. A group with no cheques, here ANULADO, is left out
  // of the line, and whole amounts are written without decimals.
  EXPECT_EQ(filter.register_totals().line().toStdString(),
            "Girado vigente: 1 cheque, $ 5 (EXPORTADO 1) · DAÑADO: 1 cheque, $ 777 · 2 cheques en "
            "total");
  // The account filter is still in force and that account has no voided cheque, so nothing is left
  // to show.
  filter.set_status("ANULADO");
  EXPECT_EQ(filter.register_totals().line().toStdString(), "Ningún cheque");
  // Clearing the account leaves the ANULADO status set, so only cheque 100 shows. The outstanding
  // part stays in the line even at zero, without its list of states.
  filter.set_account("");
  EXPECT_EQ(filter.register_totals().line().toStdString(),
            "Girado vigente: 0 cheques, $ 0 · ANULADO: 1 cheque, $ 250,50 · 1 cheque en total");
}

// Statuses sort alphabetically here, not in the order of a cheque's life, and empty texts come
// first. The two ALFA payees are ordered by their NIT as text, "10" before "9", which puts 101
// ahead of 100 against the register's order.
TEST(DeskChequeFilter, SortsEachColumnOnWhatItShows) {
  std::vector<desk::RegisterCheque> cheques = register_of_four();
  cheques[0].confirmed = true;  // IMPRESO sí; 101 IMPRESO no
  cheques[1].reason = "atasco";
  cheques[3].reason = "borrón";
  cheques[0].payee = "ZETA Y CÍA S.A.";
  cheques[1].payee = "ALFA";
  cheques[1].nit = "9";
  cheques[2].payee = "ALFA";
  cheques[2].nit = "10";
  cheques[3].payee = "MEDIO";
  cheques[1].order = "OP2";
  cheques[2].order = "OP1";
  const struct {
    desk::ChequeModel::Column column;
    std::vector<std::string> ascending;
  } cases[] = {
      {desk::ChequeModel::kAccount, {"5001", "99", "100", "101"}},
      {desk::ChequeModel::kDate, {"99", "100", "101", "5001"}},
      {desk::ChequeModel::kStatus, {"100", "5001", "99", "101"}},
      {desk::ChequeModel::kReason, {"99", "101", "100", "5001"}},
      {desk::ChequeModel::kConfirmed, {"100", "5001", "101", "99"}},
      {desk::ChequeModel::kPayee, {"101", "100", "5001", "99"}},
      {desk::ChequeModel::kOrder, {"99", "5001", "101", "100"}},
  };
  desk::ChequeModel model;
  model.set_cheques(cheques);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    desk::ChequeFilter filter(&model);  // unsorted before: ties in the register's order
    filter.sort(c.column, Qt::AscendingOrder);
    EXPECT_EQ(shown(filter), c.ascending);
  }
  // The row is the model's own, so it is cheque 101 whatever the filters above sorted.
  EXPECT_EQ(model.index(2, desk::ChequeModel::kPayee).data(Qt::ToolTipRole).toString(),
            "ALFA (10)");
  EXPECT_EQ(model.longest_text(desk::ChequeModel::kPayee), "ZETA Y CÍA S.A.");
}

class DeskRegister : public kdata_test::KdataDb {};

TEST_F(DeskRegister, ReadsTheRegisterInUtf8ByAccountAndNumber) {
  // The accented letter is stored as one byte, and the desk must give it back as UTF-8. The
  // literal is split after the escape because a hex escape takes in every hex digit that follows,
  // and the next letter, A, is one.
  sql("INSERT INTO CHQ (BANCO, CTA_BCO, N_CHEQUE, NUMERO, CNSCIG, CLASE, COMPROBANTE, DOCUMENTO, "
      "BENEFICIARIO, NIT, VALOR, FECHA, ESTADO, MOTIVO) VALUES "
      "('07', '123', '100', 100, 'OG1', 'G', 'CE', '101', 'PAPELER\xCD"
      "A ANDES', '800.1', "
      "1500.25, '2026-12-05', 'ANULADO', 'atasco')");
  // Inserted second but expected first: by number 99 precedes 100, while as text it would follow.
  // The columns left out must read back as empty texts.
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
  // The voucher is put together from COMPROBANTE and DOCUMENTO.
  EXPECT_EQ(voided.voucher, "CE 101");
  EXPECT_DOUBLE_EQ(voided.amount, 1500.25);
  EXPECT_EQ(voided.date, "2026-12-05");
  EXPECT_EQ(voided.numero, 100);
}

TEST_F(DeskRegister, WhatAwaitsPaperIsWhatTheRegistersOwnFilterTakes) {
  // Two accounts; cheques not on paper on several dates, on paper confirmed
  // or not, and one voided.
  sql("INSERT INTO CHQ (BANCO, CTA_BCO, N_CHEQUE, NUMERO, FECHA, ESTADO, MOTIVO_IMP, CONFIRMADO, "
      "TRABAJO) VALUES "
      "('07', '123', '10', 10, '2026-12-01', 'SIN IMPRIMIR', 'la vista previa se cerr\xF3 sin "
      "imprimir', 0, ''), "
      "('07', '123', '11', 11, '2026-12-05', 'SIN IMPRIMIR', 'no se pidi\xF3 imprimir', 0, ''), "
      "('07', '123', '12', 12, '2026-12-05', 'IMPRESO', '', 0, 'CHEQUES-7'), "
      "('07', '123', '13', 13, '2026-12-05', 'IMPRESO', '', 1, 'CHEQUES-7'), "
      "('07', '123', '14', 14, '2026-12-05', 'ANULADO', '', 0, 'CHEQUES-7'), "
      "('01', '999', '50', 50, '2026-12-05', 'SIN IMPRIMIR', 'corrida interrumpida', 0, ''), "
      "('01', '999', '51', 51, '2026-12-09', 'EXPORTADO', '', 0, '')");
  std::string error;
  const std::vector<desk::RegisterCheque> read = desk::read_register(error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(read.size(), 7u);
  // Rows come by account, then number: 50, 51, 10, 11, 12, 13, 14. Index 2 is therefore cheque 10,
  // index 4 is 12 and index 5 is 13.
  EXPECT_EQ(read[2].print_reason, "la vista previa se cerró sin imprimir");
  EXPECT_TRUE(read[5].confirmed);
  EXPECT_EQ(read[4].job, "CHEQUES-7");

  struct Case {
    const char* why;
    QString account;
    QDate from, to;
    std::vector<std::string> awaiting_paper, awaiting_confirmation;
  };
  // Cheque 13 is already confirmed and 14 is voided, so neither waits for anything, though 14 has
  // a print job and no confirmation. The range from the 2nd to the 5th drops 10, dated the 1st,
  // and 51, dated the 9th.
  const Case cases[] = {
      {"the whole register", "", {}, {}, {"50", "10", "11"}, {"51", "12"}},
      {"one account", "07 123", {}, {}, {"10", "11"}, {"12"}},
      {"dates", "", QDate(2026, 12, 2), QDate(2026, 12, 5), {"50", "11"}, {"12"}},
      {"account and dates", "01 999", QDate(2026, 12, 5), QDate(2026, 12, 5), {"50"}, {}},
  };
  desk::ChequeModel model;
  model.set_cheques(read);
  // Left unsorted, so the lists keep the register's order and can be compared directly with the
  // query's result below.
  desk::ChequeFilter filter(&model);
  auto numbers = [](const std::vector<desk::RegisterCheque>& cheques) {
    std::vector<std::string> out;
    for (const auto& c : cheques) out.push_back(c.number);
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    filter.set_account(c.account);
    filter.set_dates(c.from, c.to);
    EXPECT_EQ(numbers(filter.shown_awaiting_paper()), c.awaiting_paper);
    EXPECT_EQ(numbers(filter.shown_awaiting_confirmation()), c.awaiting_confirmation);
    // What the register itself prints for the filter the view gives it.
    auto pending = kutil::unprinted_cheques(s(), filter.awaiting_paper_filter(), error);
    ASSERT_TRUE(pending) << error;
    std::vector<std::string> taken;
    for (const auto& p : *pending) taken.push_back(p.cheque);
    EXPECT_EQ(taken, c.awaiting_paper);
  }
}

}  // namespace
