// The cheque register on a small company, on each driver: what the posting
// records, reprints, voids and their reversing vouchers, the first cheque of
// the stack, and the gaps left.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <unistd.h>

#include <cmath>
#include <functional>

#include "kdata/kdata.h"
#include "kutil/cheque_register.h"
#include "kutil/kutil.h"
#include "test_db.h"
#include "text/process.h"

namespace {

using kutil_test::TestDatabase;

const std::vector<std::string> kTouched = {"MCP", "MCH",  "SAC", "CBTN", "CIG", "CIGH", "CIGT",
                                           "MBC", "MBCD", "BCT", "FCT",  "CHQ", "CHQH", "CHQR"};

// Company 01, supplier 900 (NIT 800.1-1), account 07/001/123 (ledger 111005,
// next cheque 5001), voucher type CE (last 100), payable 220501:
//   O1 pays F1 (100) and F2 (200): 300.
//   G1, a global order over O2, pays F3 (50).
class KutilChequeRegister : public ::testing::TestWithParam<std::string> {
 protected:
  // The body adds its rows through the shared session, so the database has to exist first; db_ is
  // built in the initializer list for that reason.
  KutilChequeRegister() : db_(GetParam()) {
    s_.GLO.CIAUSR = "01";
    s_.CFG.USUARIO = "cajero";
    for (const char* account : {"220501", "111005"}) {
      s_.CUE.clear();
      s_.CUE.COMPANIA = "01";
      s_.CUE.CUENTA = account;
      add(s_.CUE);
    }
    s_.CBT.clear();
    s_.CBT.COMPANIA = "01";
    s_.CBT.CODIGO = "CE";
    add(s_.CBT);
    s_.CBTN.clear();
    s_.CBTN.COMPANIA = "01";
    s_.CBTN.COMPROBANTE = "CE";
    // The last number used, not the next one: the first voucher posted in a test is 101.
    s_.CBTN.ULTIMO = 100;
    add(s_.CBTN);
    s_.BCT.clear();
    s_.BCT.BANCO = "07";
    s_.BCT.SUCURSAL = "001";
    s_.BCT.CTA_BCO = "123";
    s_.BCT.COMPANIA = "01";
    s_.BCT.CUENTA = "111005";
    s_.BCT.COMPROBANTE = "CE";
    // Unlike the voucher counter, this holds the next number to draw. The first posting takes 5001
    // and leaves 5002 here.
    s_.BCT.SIG_CHEQUE = 5001;
    add(s_.BCT);
    s_.PRO.clear();
    s_.PRO.IDTERCERO = "900";
    s_.PRO.RAZONSOCIAL = "PAPELERIA LA ESTRELLA";
    s_.PRO.NIT = "800.1-1";
    add(s_.PRO);
    for (auto [cns, total] : {std::pair{"F1", 100.0}, {"F2", 200.0}, {"F3", 50.0}}) {
      s_.FCT.clear();
      s_.FCT.CNSFCT = cns;
      s_.FCT.N_FACTURA = cns;
      s_.FCT.VR_TOTAL = total;
      s_.FCT.ACUM_PAG = 10;  // an earlier part payment, which a void must keep
      s_.FCT.CUENTA = "220501";
      add(s_.FCT);
    }
    // An order's value has to equal the sum of its detail rows, here 100 + 200 = 300, or the
    // posting is refused as unbalanced.
    order("O1", 300, "");
    detail("O1", "", "F1", 100);
    detail("O1", "", "F2", 200);
    order("O2", 50, "G1");
    detail("O2", "G1", "F3", 50);
    s_.CIGT.clear();
    s_.CIGT.CNSCIGT = "G1";
    s_.CIGT.IDTERCERO = "900";
    s_.CIGT.FECHA = {5, 3, 2021};
    s_.CIGT.VALOR = 50;
    s_.CIGT.COMPANIA = "01";
    s_.CIGT.ESTADO = "P";
    add(s_.CIGT);
  }

  // ASSERT_EQ needs a function that returns void, which a constructor is not. A failure leaves
  // this helper alone and the fixture goes on, so the message names the table that refused the
  // row.
  static void add(kdata::FileBase& file) {
    ASSERT_EQ(file.add(), kdata::kOk) << file.name() << ": " << file.error_text();
  }
  void order(const char* cns, double value, const char* global) {
    s_.CIG.clear();
    s_.CIG.CNSCIG = cns;
    s_.CIG.IDTERCERO = "900";
    s_.CIG.FECHA = {5, 3, 2021};
    s_.CIG.VALOR = value;
    s_.CIG.COMPANIA = "01";
    s_.CIG.ESTADO = "P";
    s_.CIG.CNSCIGT = global;
    add(s_.CIG);
  }
  // The cheque number stays blank after clear(), so the posting draws it from the bank account's
  // counter unless a test fills it in.
  void detail(const char* cns, const char* global, const char* cnsfct, double value) {
    s_.CIGD.clear();
    s_.CIGD.CNSCIG = cns;
    s_.CIGD.CNSCIGT = global;
    s_.CIGD.CNSFCT = cnsfct;
    s_.CIGD.N_FACTURA = cnsfct;
    s_.CIGD.BANCO = "07";
    s_.CIGD.SUCURSAL = "001";
    s_.CIGD.CTA_BCO = "123";
    s_.CIGD.VALOR = value;
    add(s_.CIGD);
  }

  // Settles the cheques of the run `corrida` ("" : the fixture's run) as
  // `paper` says; the states they end in, "NUMBER|STATE|REASON".
  std::vector<std::string> settle(std::string corrida, const kutil::RunPaper& paper) {
    std::vector<std::string> states;
    std::string error;
    EXPECT_TRUE(kutil::settle_run(
        s_, corrida.empty() ? kRun : corrida, paper,
        [&](const kutil::ChequeState& c) {
          states.push_back(c.cheque + "|" + c.estado + "|" + c.reason);
        },
        error))
        << error;
    return states;
  }
  static constexpr const char* kRun = "host 1 1 1";
  std::string run_ = kRun;  // the run the fixture's postings belong to

  // Posts the order in a transaction of its own, committed or rolled back.
  std::uint8_t post(const char* cns, bool global = false, bool commit = true) {
    kutil::cheque_run().corrida = run_;
    EXPECT_EQ(s_.begin_transaction({&s_.MCP}), kdata::kOk);
    s_.GLO.QGCIG.CNSCIG = cns;
    s_.GLO.QGCIG.CLASE = global ? "G" : "N";
    s_.CIG.clear();
    s_.CIGT.clear();
    (global ? s_.CIGT.CNSCIGT : s_.CIG.CNSCIG) = cns;
    text::Queue<kutil::QCIGRecord> QCIG;
    QCIG.CNSCIG = global ? "O2" : cns;
    QCIG.add();
    text::Queue<kdata::MCHRecord> QMCH;
    kutil::DTOGroup DTO{};
    DTO.GEN_EGRESO = 1;
    DTO.BANCO = "07";
    DTO.SUCURSAL = "001";
    DTO.CTA_BCO = "123";
    std::uint8_t result = kutil::CONT_CIG(QCIG, QMCH, DTO);
    EXPECT_EQ(commit ? s_.commit() : s_.rollback(), kdata::kOk);
    return result;
  }

  // Each row comes back as one string with a bar after every column, for example
  // "5001|O1|IMPRESO|".
  std::vector<std::string> rows(const std::string& sql) {
    return voq73_test::rows_of(db_.location(), sql);
  }
  // Gives the first column of the first row without a bar, so a query ending in ORDER BY ID DESC
  // reads the latest entry.
  std::string value(const std::string& sql) { return voq73_test::value_of(db_.location(), sql); }

  // Each account's balance that is not nil (debits less credits, all months) and each
  // invoice's paid amount, to the cent.
  std::vector<std::string> books() {
    std::vector<std::string> all;
    // The half-cent limit drops accounts whose postings cancel out. Without it an account that a
    // void brought back to nil would still be listed, while before the payment it had no row at
    // all.
    for (const auto& r : rows("SELECT CUENTA, sum(DEBITOS - CREDITOS) FROM SAC GROUP BY CUENTA "
                              "HAVING abs(sum(DEBITOS - CREDITOS)) > 0.005 ORDER BY CUENTA"))
      all.push_back(cents(r));
    for (const auto& r : rows("SELECT CNSFCT, ACUM_PAG FROM FCT ORDER BY CNSFCT"))
      all.push_back(cents(r));
    return all;
  }
  static std::string cents(const std::string& row) {
    // stod stops at the closing bar, so "F1|110.0|" becomes "F1=11000". Whole cents make the
    // comparison independent of how a driver prints a double.
    std::size_t bar = row.find('|');
    return row.substr(0, bar) + "=" +
           std::to_string(std::llround(std::stod(row.substr(bar + 1)) * 100));
  }

  // The register's cheques as list_cheques reads them, "NUMBER|STATE|REASON".
  std::vector<std::string> listed(const kutil::ChequeFilter& filter) {
    std::string error;
    auto cheques = kutil::list_cheques(s_, filter, error);
    EXPECT_TRUE(cheques) << error;
    std::vector<std::string> all;
    for (const auto& c : cheques ? *cheques : std::vector<kdata::CHQRecord>{})
      all.push_back(fmt::format("{}|{}|{}", c.N_CHEQUE.clip(), c.ESTADO.clip(), c.MOTIVO.clip()));
    return all;
  }

  // The cheque is looked up by bank, account number and cheque number; the branch is not passed.
  // `spoiled` marks a damaged form rather than a plain void.
  kutil::RegisterOutcome void_it(const char* cheque, const char* reason = "atasco",
                                 bool spoiled = false) {
    return kutil::void_cheque(s_, {"07", "123", cheque, reason, spoiled});
  }

  TestDatabase db_;
  kdata::Session& s_ = kdata::session();
};

INSTANTIATE_TEST_SUITE_P(Drivers, KutilChequeRegister, voq73_test::drivers(),
                         voq73_test::driver_name);

TEST_P(KutilChequeRegister, APostingRecordsTheChequeAsIssuedNotYetOnPaper) {
  ASSERT_EQ(post("O1"), kutil::kPosted);
  EXPECT_EQ(
      rows("SELECT BANCO, SUCURSAL, CTA_BCO, N_CHEQUE, NUMERO, CNSCIG, CLASE, COMPROBANTE, "
           "DOCUMENTO, BENEFICIARIO, NIT, CAST(round(VALOR) AS INTEGER), USUARIO, ESTADO FROM CHQ"),
      std::vector<std::string>{"07|001|123|5001|5001|O1|N|CE|101|PAPELERIA LA "
                               "ESTRELLA|800.1-1|300|cajero|GIRADO|"});
  EXPECT_EQ(value("SELECT FECHA FROM CHQ"), "2021-03-05");
  EXPECT_EQ(rows("SELECT N_CHEQUE, CNSCIG, EVENTO FROM CHQH"),
            std::vector<std::string>{"5001|O1|GIRADO|"});
}

TEST_P(KutilChequeRegister, ARolledBackOrderLeavesNoRowAndItsNumberIsDrawnAgain) {
  // The posting itself succeeds and draws 5001; the rollback then takes back the rows and the
  // account's counter together, so the second posting starts from 5001 again.
  ASSERT_EQ(post("O1", false, /*commit=*/false), kutil::kPosted);
  EXPECT_EQ(value("SELECT count(*) FROM CHQ"), "0");
  EXPECT_EQ(value("SELECT count(*) FROM CHQH"), "0");
  ASSERT_EQ(post("O1"), kutil::kPosted);
  EXPECT_EQ(value("SELECT N_CHEQUE FROM CHQ"), "5001");
}

TEST_P(KutilChequeRegister, ANumberInTheRegisterIsNeverIssuedAgain) {
  // The account's counter set back over a number the register holds.
  ASSERT_EQ(post("O1"), kutil::kPosted);
  ASSERT_EQ(s_.execute("UPDATE BCT SET SIG_CHEQUE = 5001"), kdata::kOk);
  // A bank movement with the same cheque number would also give kPostNumberTaken, and the test
  // would then pass without the register being asked.
  ASSERT_EQ(s_.execute("DELETE FROM MBC"), kdata::kOk);  // nothing else remembers 5001
  const std::string before = db_.snapshot(kTouched);
  // G1 is posted here because O1 would be refused earlier, as already posted.
  EXPECT_EQ(post("G1", true), kutil::kPostNumberTaken);
  EXPECT_EQ(db_.snapshot(kTouched), before);
}

TEST_P(KutilChequeRegister, AReprintAddsToTheHistoryAndTakesNoNumber) {
  ASSERT_EQ(post("O1"), kutil::kPosted);
  settle("", {"IMPRESO", "", "Q-1"});
  ASSERT_TRUE(kutil::register_reprint(s_, "O1", false));
  EXPECT_EQ(rows("SELECT N_CHEQUE, EVENTO, USUARIO FROM CHQH ORDER BY ID"),
            (std::vector<std::string>{"5001|GIRADO|cajero|", "5001|IMPRESO|cajero|",
                                      "5001|REIMPRESO|cajero|"}));
  EXPECT_EQ(value("SELECT count(*) FROM CHQ"), "1");
  EXPECT_EQ(value("SELECT SIG_CHEQUE FROM BCT"), "5002");
  EXPECT_EQ(value("SELECT DETALLE FROM CIGH ORDER BY ID DESC"), "REIMPRESION DEL CHEQUE No. 5001");
  // An order without a cheque in the register writes nothing.
  const std::string before = db_.snapshot(kTouched);
  ASSERT_TRUE(kutil::register_reprint(s_, "O2", false));
  EXPECT_EQ(db_.snapshot(kTouched), before);
}

TEST_P(KutilChequeRegister, AVoidReversesThePostingAndTheOrderIsPaidAgainOnANewNumber) {
  struct Case {
    const char* order;
    bool global;
    std::vector<const char*> orders;  // the ordinary orders it pays
  } cases[] = {{"O1", false, {"O1"}}, {"G1", true, {"O2"}}};
  // O1's detail carries its cheque, as orders prepared ahead do; the
  // account's next one follows it.
  ASSERT_EQ(s_.execute("UPDATE CIGD SET N_CHEQUE = '5001' WHERE CNSCIG = 'O1'"), kdata::kOk);
  ASSERT_EQ(s_.execute("UPDATE BCT SET SIG_CHEQUE = 5002"), kdata::kOk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    const auto before = books();
    ASSERT_EQ(post(c.order, c.global), kutil::kPosted);
    const std::string cheque =
        value("SELECT max(N_CHEQUE) FROM CHQ WHERE CNSCIG = '" + std::string(c.order) + "'");
    ASSERT_NE(books(), before);

    auto voided = void_it(cheque.c_str(), "atasco de la impresora");
    ASSERT_TRUE(voided.done) << voided.message;
    EXPECT_EQ(books(), before) << "balances and paid amounts back to before the payment";
    for (const char* o : c.orders) {
      EXPECT_EQ(value(std::string("SELECT ESTADO FROM CIG WHERE CNSCIG = '") + o + "'"), "P");
      EXPECT_EQ(
          value(std::string("SELECT ESTADO FROM CIGH WHERE CNSCIG = '") + o + "' ORDER BY ID DESC"),
          "P");
    }
    if (c.global) {
      EXPECT_EQ(value("SELECT ESTADO FROM CIGT"), "P");
    }
    EXPECT_EQ(
        rows("SELECT ESTADO, MOTIVO, USUARIO_ANULA FROM CHQ WHERE N_CHEQUE = '" + cheque + "'"),
        std::vector<std::string>{"ANULADO|atasco de la impresora|cajero|"});
    // The reversing voucher: same type, its own number, each entry the
    // original's mirror, the reason in the description.
    const std::string filed = std::string(c.order) + "-A1", reversal = std::string(c.order) + "-R1";
    EXPECT_EQ(value("SELECT COMPROBANTE FROM MCP WHERE MCPCNS = '" + reversal + "'"), "CE");
    EXPECT_NE(value("SELECT DETALLE FROM MCP WHERE MCPCNS = '" + reversal + "'")
                  .find("ATASCO DE LA IMPRESORA"),
              std::string::npos);
    const std::string mirror =
        "SELECT CUENTA, IDTERCERO, VALOR, CASE WHEN TIPO = 'D' THEN '{}' ELSE '{}' END FROM MCH "
        "WHERE MCPCNS = '{}' ORDER BY ID";
    EXPECT_EQ(rows(fmt::format(fmt::runtime(mirror), "D", "C", filed)),
              rows(fmt::format(fmt::runtime(mirror), "C", "D", reversal)));
    EXPECT_EQ(value("SELECT count(*) FROM MCH WHERE MCPCNS = '" + std::string(c.order) + "'"), "0");

    ASSERT_EQ(post(c.order, c.global), kutil::kPosted) << "paid again in a later run";
    EXPECT_EQ(value("SELECT ESTADO FROM CHQ WHERE CNSCIG = '" + std::string(c.order) +
                    "' AND N_CHEQUE <> '" + cheque + "'"),
              "GIRADO");
  }
  EXPECT_EQ(rows("SELECT N_CHEQUE, CNSCIG, ESTADO FROM CHQ ORDER BY NUMERO"),
            (std::vector<std::string>{"5001|O1|ANULADO|", "5002|O1|GIRADO|", "5003|G1|ANULADO|",
                                      "5004|G1|GIRADO|"}));
  // Vouchers 101 and 102 paid O1, 103 reversed 101, and so on: no number twice.
  EXPECT_EQ(value("SELECT count(DISTINCT DOCUMENTO) FROM MCP"), "6");
  std::string error;
  auto gaps = kutil::cheque_gaps(s_, {}, error);
  ASSERT_TRUE(gaps) << error;
  EXPECT_TRUE(gaps->empty());
}

TEST_P(KutilChequeRegister, VoidsThatCannotBeDoneWriteNothing) {
  ASSERT_EQ(post("O1"), kutil::kPosted);
  ASSERT_TRUE(void_it("5001").done);
  struct Case {
    const char* why;
    const char* cheque;
    bool spoiled;
    // Part of the expected message, in Windows-1252 bytes. The last literal is split after \xED
    // because the "a" that follows would be read as another hex digit.
    const char* says;
  } cases[] = {
      {"unknown cheque", "4711", false, "no est\xE1 en el registro"},
      {"already voided", "5001", false, "ya est\xE1 anulado"},
      {"already voided, then called spoiled", "5001", true, "ya est\xE1 anulado"},
      {"a spoiled form the account has not reached", "5002", true,
       "todav\xED"
       "a no se ha girado"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Taken anew for each case, after the setup has already voided 5001, so the comparison covers
    // that one refusal alone.
    const std::string before = db_.snapshot(kTouched);
    auto outcome = void_it(c.cheque, "otra vez", c.spoiled);
    EXPECT_FALSE(outcome.done);
    EXPECT_NE(outcome.message.find(c.says), std::string::npos) << outcome.message;
    EXPECT_EQ(db_.snapshot(kTouched), before);
  }
}

TEST_P(KutilChequeRegister, TheFirstChequeOfTheStackRecordsTheNumbersSkippedAsOneRun) {
  ASSERT_EQ(post("O1"), kutil::kPosted);  // 5001; the next is 5002
  const std::string before = db_.snapshot(kTouched);
  auto below = kutil::move_first_cheque(s_, "07", "123", 5001);
  EXPECT_FALSE(below.done);
  EXPECT_EQ(db_.snapshot(kTouched), before);

  ASSERT_TRUE(kutil::move_first_cheque(s_, "07", "", 5005).done);
  // One row and one history record for the run; every reader sees its numbers.
  EXPECT_EQ(rows("SELECT BANCO, SUCURSAL, CTA_BCO, DESDE, HASTA, USUARIO, MOTIVO FROM CHQR"),
            std::vector<std::string>{"07|001|123|5002|5004|cajero|no usado|"});
  EXPECT_EQ(value("SELECT count(*) FROM CHQ"), "1");
  EXPECT_EQ(
      rows("SELECT N_CHEQUE, EVENTO, DETALLE FROM CHQH WHERE EVENTO <> 'GIRADO'"),
      std::vector<std::string>{"5002|DA\xC3\x91"
                               "ADO|NO USADO: EL TALONARIO EMPIEZA EN 5005; DEL 5002 AL 5004|"});
  EXPECT_EQ(listed({}), (std::vector<std::string>{"5001|GIRADO|",
                                                  "5002|DA\xD1"
                                                  "ADO|no usado",
                                                  "5003|DA\xD1"
                                                  "ADO|no usado",
                                                  "5004|DA\xD1"
                                                  "ADO|no usado"}));
  ASSERT_EQ(post("G1", true), kutil::kPosted);
  EXPECT_EQ(value("SELECT N_CHEQUE FROM CHQ WHERE CNSCIG = 'G1'"), "5005");
  // A spoiled form behind a posted voucher voids it too.
  auto spoiled = void_it("5005", "se rompi\xF3", true);
  ASSERT_TRUE(spoiled.done) << spoiled.message;
  EXPECT_EQ(value("SELECT ESTADO FROM CIGT"), "P");
  std::string error;
  auto gaps = kutil::cheque_gaps(s_, {}, error);
  ASSERT_TRUE(gaps) << error;
  EXPECT_TRUE(gaps->empty());
  // A number the register lacks is a gap, with what is known of it.
  ASSERT_EQ(s_.execute("DELETE FROM CHQ WHERE N_CHEQUE = '5001'"), kdata::kOk);
  gaps = kutil::cheque_gaps(s_, {}, error);
  ASSERT_TRUE(gaps && gaps->empty()) << "5001 lies before the register's first number";
  ASSERT_EQ(s_.execute("UPDATE CHQR SET HASTA = 5003"), kdata::kOk);
  gaps = kutil::cheque_gaps(s_, {}, error);
  ASSERT_TRUE(gaps);
  ASSERT_EQ(gaps->size(), 1u);
  EXPECT_EQ(gaps->front().from, 5004);
  EXPECT_EQ(gaps->front().to, 5004);
}

// A spoiled run's numbers are the register's as a row of their own would be:
// never issued, voided or spoiled again, counted by a confirmation, and a run
// never spoils over a number the register holds.
TEST_P(KutilChequeRegister, ASpoiledRunsNumbersAreHeldLikeTheRegistersRows) {
  ASSERT_TRUE(kutil::move_first_cheque(s_, "07", "123", 5004).done);  // 5001-5003 spoiled
  ASSERT_EQ(post("G1", true), kutil::kPosted);                        // 5004
  settle("", {"IMPRESO", "", "Q-1"});
  // O1 brings a spoiled number on its detail.
  ASSERT_EQ(s_.execute("UPDATE CIGD SET N_CHEQUE = '5003' WHERE CNSCIG = 'O1'"), kdata::kOk);
  struct Refused {
    const char* why;
    std::function<std::string()> attempt;  // what the refusal said
    const char* says;
  } refused[] = {
      {"a posting that brings a spoiled number", [&] { return std::to_string(post("O1")); }, ""},
      {"a void of a spoiled number", [&] { return void_it("5003").message; },
       "ya est\xE1 da\xF1"
       "ado"},
      {"a spoiled number spoiled again", [&] { return void_it("5002", "roto", true).message; },
       "ya est\xE1 da\xF1"
       "ado"},
      {"a damaged form that was never used",
       [&] {
         return kutil::confirm_cheques(s_, {"07", "123", 5001, 5004, {5002}}).message;
       },
       "ya est\xE1 DA\xD1"
       "ADO"},
      {"the account's next moved back over the register's numbers",
       [&] {
         EXPECT_EQ(s_.execute("UPDATE BCT SET SIG_CHEQUE = 5003"), kdata::kOk);
         auto moved = kutil::move_first_cheque(s_, "07", "123", 5006).message;
         EXPECT_EQ(s_.execute("UPDATE BCT SET SIG_CHEQUE = 5005"), kdata::kOk);
         return moved;
       },
       "El cheque 5003 de la cuenta 07 123 ya est\xE1 en el registro"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.why);
    const std::string before = db_.snapshot(kTouched);
    const std::string said = r.attempt();
    if (*r.says == 0)
      EXPECT_EQ(said, std::to_string(kutil::kPostNumberTaken));
    else
      EXPECT_NE(said.find(r.says), std::string::npos) << said;
    EXPECT_EQ(db_.snapshot(kTouched), before);
  }
  auto confirmed = kutil::confirm_cheques(s_, {"07", "", 5001, 5004, {}});
  ASSERT_TRUE(confirmed.done) << confirmed.message;
  EXPECT_EQ(confirmed.confirmed, 1);
}

// A run printing from a stack takes the account's next number only while it
// is the form in front of its stack: another run's first cheque that moved
// the account meanwhile refuses the order, writing nothing, instead of
// printing its cheque on a form of another number.
TEST_P(KutilChequeRegister, ARunFromTheTrayPostsOnlyOnTheFormInFrontOfItsStack) {
  kutil::cheque_run().from_tray = true;
  kutil::cheque_run().renumber = true;
  ASSERT_TRUE(kutil::move_first_cheque(s_, "07", "123", 5003).done);
  ASSERT_EQ(kutil::cheque_run().stacks.size(), 1u);
  ASSERT_EQ(post("O1"), kutil::kPosted);
  EXPECT_EQ(value("SELECT N_CHEQUE FROM CHQ WHERE CNSCIG = 'O1'"), "5003");
  // Another clerk's stack now starts at 5006 (the account's next as that
  // run's first cheque leaves it): the form in front of this run's is 5004.
  ASSERT_EQ(s_.execute("UPDATE BCT SET SIG_CHEQUE = 5006"), kdata::kOk);
  const std::string before = db_.snapshot(kTouched);
  EXPECT_EQ(post("G1", true), kutil::kPostNumberTaken);
  EXPECT_EQ(db_.snapshot(kTouched), before);
  // Back where this run's stack is, the order takes its form.
  ASSERT_EQ(s_.execute("UPDATE BCT SET SIG_CHEQUE = 5004"), kdata::kOk);
  ASSERT_EQ(post("G1", true), kutil::kPosted);
  EXPECT_EQ(value("SELECT N_CHEQUE FROM CHQ WHERE CNSCIG = 'G1'"), "5004");
  kutil::cheque_run() = {};
}

// A confirmed gap of many forms is one row however long, and a listing of a
// few of its numbers reads only those.
TEST_P(KutilChequeRegister, ALongSpoiledRunIsOneRow) {
  const std::int32_t skipped = 200000;
  ASSERT_TRUE(kutil::move_first_cheque(s_, "07", "123", 5001 + skipped, {10, skipped}).done);
  EXPECT_EQ(value("SELECT count(*) FROM CHQR"), "1");
  EXPECT_EQ(value("SELECT count(*) FROM CHQH"), "1");
  kutil::ChequeFilter some;
  some.from_number = 105000;
  some.to_number = 105002;
  EXPECT_EQ(listed(some), (std::vector<std::string>{"105000|DA\xD1"
                                                    "ADO|no usado",
                                                    "105001|DA\xD1"
                                                    "ADO|no usado",
                                                    "105002|DA\xD1"
                                                    "ADO|no usado"}));
  some.from_number = 5001 + skipped;
  some.to_number.reset();
  EXPECT_EQ(listed(some), std::vector<std::string>{});
  EXPECT_EQ(value("SELECT SIG_CHEQUE FROM BCT"), std::to_string(5001 + skipped));
}

TEST_P(KutilChequeRegister, ARunsChequesTakeWhatTheirPaperSays) {
  struct Case {
    const char* why;
    kutil::RunPaper first, second;  // the run's output, then a reprint's
    const char* after_first;
    const char* after_second;
  } cases[] = {
      {"a completed job, then a failed reprint keeps the paper",
       {"IMPRESO", "", "Q-7"},
       {"SIN IMPRIMIR", "job aborted", ""},
       "5001|IMPRESO|",
       "5001|IMPRESO|"},
      {"preview closed, then printed on the same number",
       {"SIN IMPRIMIR", "la vista previa se cerr\xF3 sin imprimir", ""},
       {"IMPRESO", "", "Q-8"},
       "5001|SIN IMPRIMIR|la vista previa se cerr\xF3 sin imprimir",
       "5001|IMPRESO|"},
      {"exported, then a failed print leaves it exported",
       {"EXPORTADO", "", ""},
       {"SIN IMPRIMIR", "job aborted", ""},
       "5001|EXPORTADO|",
       "5001|EXPORTADO|"},
      {"failed twice: the latest reason",
       {"SIN IMPRIMIR", "cups down", ""},
       {"SIN IMPRIMIR", "job aborted", ""},
       "5001|SIN IMPRIMIR|cups down",
       "5001|SIN IMPRIMIR|job aborted"},
  };
  ASSERT_EQ(post("O1"), kutil::kPosted);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The cheque as the posting left it.
    ASSERT_EQ(s_.execute(fmt::format("UPDATE CHQ SET ESTADO = 'GIRADO', MOTIVO_IMP = '', "
                                     "CORRIDA = '{}'",
                                     kRun)),
              kdata::kOk);
    EXPECT_EQ(settle("", c.first), std::vector<std::string>{c.after_first});
    // Another run prints the order again without posting.
    kutil::cheque_run().corrida = "host 1 1 2";
    ASSERT_TRUE(kutil::register_reprint(s_, "O1", false));
    EXPECT_EQ(settle("host 1 1 2", c.second), std::vector<std::string>{c.after_second});
  }
  // The job that put it on paper and one history record per state.
  EXPECT_EQ(rows("SELECT EVENTO, DETALLE FROM CHQH WHERE N_CHEQUE = '5001' AND EVENTO <> "
                 "'REIMPRESO' ORDER BY ID DESC LIMIT 2"),
            (std::vector<std::string>{"SIN IMPRIMIR|NO IMPRESO: JOB ABORTED|",
                                      "SIN IMPRIMIR|NO IMPRESO: CUPS DOWN|"}));
}

TEST_P(KutilChequeRegister, ARunThatIsOverLeavesItsIssuedChequesUnprinted) {
  // One run whose process is gone (this host, a pid no process has), and
  // one still going: this process.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  run_ = std::string(host) + " 999999999 12345 1";
  ASSERT_EQ(post("O1"), kutil::kPosted);
  run_ = text::process_token() + " 2";
  ASSERT_EQ(post("G1", true), kutil::kPosted);
  kutil::cheque_run().corrida.clear();
  std::string error;
  EXPECT_EQ(kutil::settle_interrupted_runs(s_, error), 1) << error;
  EXPECT_EQ(rows("SELECT CNSCIG, ESTADO, MOTIVO_IMP FROM CHQ ORDER BY NUMERO"),
            (std::vector<std::string>{"O1|SIN IMPRIMIR|corrida interrumpida|", "G1|GIRADO||"}));
  EXPECT_EQ(kutil::settle_interrupted_runs(s_, error), 0) << "settled once";
}

TEST_P(KutilChequeRegister, ConfirmingPutsADamagedFormsVoucherOnTheNextNumber) {
  // O1's detail carries its cheque, and the account's next lags behind it:
  // the replacement skips the number G1 took.
  ASSERT_EQ(s_.execute("UPDATE CIGD SET N_CHEQUE = '5002' WHERE CNSCIG = 'O1'"), kdata::kOk);
  ASSERT_EQ(post("O1"), kutil::kPosted);
  ASSERT_EQ(post("G1", true), kutil::kPosted);
  settle("", {"IMPRESO", "", "Q-1"});
  const std::string entries =
      "SELECT MCPCNS, CUENTA, IDTERCERO, VALOR, TIPO, COMPROBANTE, DOCUMENTO FROM MCH ORDER BY ID";
  const auto ledger = rows(entries);
  const auto balances = books();

  EXPECT_EQ(rows("SELECT CNSCIG, N_CHEQUE FROM CHQ ORDER BY NUMERO"),
            (std::vector<std::string>{"G1|5001|", "O1|5002|"}));
  auto outcome = kutil::confirm_cheques(s_, {"07", "", 5001, 5002, {5002}});
  ASSERT_TRUE(outcome.done) << outcome.message;
  EXPECT_EQ(outcome.confirmed, 1);
  ASSERT_EQ(outcome.replaced.size(), 1u);
  EXPECT_EQ(outcome.replaced[0].old_cheque, "5002");
  EXPECT_EQ(outcome.replaced[0].new_cheque, "5003");
  EXPECT_EQ(rows("SELECT N_CHEQUE, CNSCIG, ESTADO, CONFIRMADO FROM CHQ ORDER BY NUMERO"),
            (std::vector<std::string>{"5001|G1|IMPRESO|1|",
                                      "5002|O1|DA\xC3\x91"
                                      "ADO|0|",
                                      "5003|O1|SIN IMPRIMIR|0|"}));
  // The same payment on a new form: the voucher, its bank movement, its
  // entries and the detail carry the new number; nothing else moves.
  EXPECT_EQ(rows(entries), ledger);
  EXPECT_EQ(books(), balances);
  EXPECT_EQ(value("SELECT N_CHEQUE FROM MBC WHERE MBCCNS = 'O1'"), "5003");
  EXPECT_EQ(value("SELECT count(*) FROM MCH WHERE MCPCNS = 'O1' AND N_CHEQUE <> '5003'"), "0");
  EXPECT_EQ(value("SELECT count(*) FROM MCH WHERE MCPCNS = 'O1' AND DETALLE LIKE '%5002%'"), "0");
  EXPECT_EQ(value("SELECT DISTINCT N_CHEQUE FROM CIGD WHERE CNSCIG = 'O1'"), "5003");
  EXPECT_NE(value("SELECT DETALLE FROM MCP WHERE MCPCNS = 'O1'").find("CHEQUE No. 5003"),
            std::string::npos);
  EXPECT_EQ(value("SELECT SIG_CHEQUE FROM BCT"), "5004");
  EXPECT_EQ(value("SELECT count(*) FROM MCP"), "2") << "no reversing voucher";
}

TEST_P(KutilChequeRegister, ConfirmationsThatCannotBeDoneWriteNothing) {
  ASSERT_EQ(post("O1"), kutil::kPosted);
  settle("", {"IMPRESO", "", "Q-1"});
  ASSERT_EQ(post("G1", true), kutil::kPosted);  // 5002, still GIRADO
  struct Case {
    const char* why;
    kutil::ConfirmRequest request;
    const char* says;
  } cases[] = {
      {"a number not in the register", {"07", "", 5001, 5009, {}}, "5003"},
      {"a cheque not on paper", {"07", "123", 5001, 5002, {}}, "no est\xE1 impreso"},
      {"a damaged number outside the range", {"07", "123", 5001, 5001, {5002}}, "rango"},
      {"an unknown account", {"09", "", 5001, 5001, {}}, "no existe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string before = db_.snapshot(kTouched);
    auto outcome = kutil::confirm_cheques(s_, c.request);
    EXPECT_FALSE(outcome.done);
    EXPECT_NE(outcome.message.find(c.says), std::string::npos) << outcome.message;
    EXPECT_EQ(db_.snapshot(kTouched), before);
  }
}

}  // namespace
