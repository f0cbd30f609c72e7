// Posting runs, the order's transaction and the mail subject: a refused
// posting, a posting undone with its order, files locked by another
// connection, and the voucher number the supplier's mail carries.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <libpq-fe.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "run_db.h"

namespace voq73::testing {
namespace {

class Voq73RunPostingBase : public RunDb {
 protected:
  void SetUp() override {
    RunDb::SetUp();
    db().GLO.STRING99 = "0";
  }
};

class Voq73RunPosting : public OnDrivers<Voq73RunPostingBase> {};
INSTANTIATE_TEST_SUITE_P(Drivers, Voq73RunPosting, voq73_test::drivers(), voq73_test::driver_name);

// Row locks are PostgreSQL's: another session holds one order's row.
class Voq73RunPostingPostgresql : public Voq73RunPostingBase {
 protected:
  std::string driver() const override { return "postgresql"; }
};

// The lock of a whole database is SQLite's, taken here through its own C API.
class Voq73RunPostingSqlite : public Voq73RunPostingBase {};

// The texts the voucher loop itself writes to the error log.
bool is_loop_text(const std::string& message) {
  for (const char* start :
       {"ERROR ORDEN", "TERCERO ", "BANCO ", "ERROR ARCHIVOS BLOQUEADOS", "ERROR AL CONFIRMAR"})
    if (message.rfind(start, 0) == 0) return true;
  return false;
}

TEST_P(Voq73RunPosting, RefusedPostingPrintsNothingAndTheNextOrderGoesOn) {
  order("O1", 5000);
  sql("UPDATE CIG SET ESTADO = 'C' WHERE CNSCIG = 'O1'");  // already posted
  order("O2", 6000);
  select("O1");
  select("O2");

  run();

  EXPECT_EQ(db().GlobalResponse, 1);
  EXPECT_EQ(db().GLO.TREG, 100);
  ASSERT_EQ(last_run_report().pages, 1);
  EXPECT_EQ(count_of(band_texts(page(1), 1), "E-101"), 1) << "O2 takes the first number";
  EXPECT_TRUE(band_texts(page(1), 2).empty()) << "O1 was printed";
  EXPECT_EQ(mail_numbers(), std::vector<long>{2});
  const std::vector<std::string> log = logged();
  EXPECT_EQ(log.size(), 1u) << "the posting's own reason only";
  for (const std::string& message : log) EXPECT_FALSE(is_loop_text(message)) << message;
  EXPECT_EQ(rows("MCP", "MCPCNS = 'O1'"), 0);
  EXPECT_EQ(rows("MCP", "MCPCNS = 'O2'"), 1);
  EXPECT_EQ(estado_of("O2"), "C");
}

// The paying bank disappears inside the order's transaction, after the
// posting (a trigger on the voucher header removes it): the rollback takes
// the posting with it.
TEST_P(Voq73RunPosting, PayingBankMissingAfterThePostingUndoesThePosting) {
  order("O1", 5000);
  if (driver() == "postgresql") {
    sql("CREATE FUNCTION BANCO_RETIRADO() RETURNS trigger LANGUAGE plpgsql AS "
        "$$ BEGIN DELETE FROM BCO WHERE CODIGO = '07'; RETURN NULL; END $$");
    sql("CREATE TRIGGER BANCO_RETIRADO AFTER INSERT ON MCP FOR EACH ROW EXECUTE FUNCTION "
        "BANCO_RETIRADO()");
  } else {
    sql("CREATE TRIGGER BANCO_RETIRADO AFTER INSERT ON MCP BEGIN DELETE FROM BCO WHERE CODIGO = "
        "'07'; END");
  }
  select("O1");

  run();

  EXPECT_EQ(db().GlobalResponse, 1);
  EXPECT_EQ(logged(), std::vector<std::string>{"BANCO 07 NO ENCONTRADO"});
  EXPECT_EQ(last_run_report().pages, 0);
  EXPECT_TRUE(last_run_report().mail.empty());
  EXPECT_EQ(rows("MCP", "MCPCNS = 'O1'"), 0);
  EXPECT_EQ(rows("MCH", "MCPCNS = 'O1'"), 0);
  EXPECT_EQ(rows("MBC", "1 = 1"), 0);
  EXPECT_EQ(rows("CBTN", "COMPROBANTE = 'CE' AND ULTIMO = 100"), 1) << "the number was given back";
  EXPECT_EQ(rows("BCO", "CODIGO = '07'"), 1);
  EXPECT_EQ(estado_of("O1"), "P");
}

// A global order whose two ordinary orders are paid from two accounts of the
// company would print one account and post against the other: it is refused
// before the posting, with nothing written, and the next order is paid.
TEST_P(Voq73RunPosting, GlobalOrderOnTwoPayingAccountsIsRefusedWithNothingPosted) {
  sql("INSERT INTO BCT (BANCO, SUCURSAL, CTA_BCO, COMPANIA, CUENTA, COMPROBANTE, SIG_CHEQUE) "
      "VALUES ('07', '001', '456', '01', '111005', 'CE', 6001)");
  global_order("G1", 7000);
  order("O1", 3000, "900", true, "G1");
  order("O2", 4000, "900", true, "G1");
  sql("UPDATE CIGD SET CTA_BCO = '456' WHERE CNSCIG = 'O2'");
  order("O3", 5000);
  select("G1", "G");
  select("O3");

  run();

  EXPECT_EQ(db().GlobalResponse, 1);
  EXPECT_EQ(logged(), std::vector<std::string>{
                          "ERROR ORDEN G1 CON DOS CUENTAS PAGADORAS BANCO 07 SUCURSAL 001 CUENTA "
                          "123 Y BANCO 07 SUCURSAL 001 CUENTA 456"});
  EXPECT_EQ(rows("MCP", "1 = 1"), 1) << "O3's voucher only";
  EXPECT_EQ(rows("MCH", "MCPCNS <> 'O3'"), 0);
  EXPECT_EQ(rows("MBC", "MBCCNS <> 'O3'"), 0);
  EXPECT_EQ(rows("CIGH", "CNSCIG IN ('O1', 'O2')"), 0);
  EXPECT_EQ(rows("BCT", "CTA_BCO = '123' AND SIG_CHEQUE = 5002"), 1) << "O3 took cheque 5001";
  EXPECT_EQ(rows("BCT", "CTA_BCO = '456' AND SIG_CHEQUE = 6001"), 1);
  EXPECT_EQ(rows("CBTN", "COMPROBANTE = 'CE' AND ULTIMO = 101"), 1) << "O3 took E-101";
  EXPECT_EQ(estado_of("O1"), "P");
  EXPECT_EQ(estado_of("O2"), "P");
  EXPECT_EQ(estado_of("O3"), "C");
  ASSERT_EQ(last_run_report().pages, 1);
  EXPECT_EQ(count_of(band_texts(page(1), 1), "E-101"), 1);
  EXPECT_TRUE(band_texts(page(1), 2).empty()) << "G1 was printed";
  EXPECT_EQ(mail_numbers(), std::vector<long>{2});
}

// A second connection holds the database's write lock while the run tries the
// order; released, the next run prints it.
TEST_F(Voq73RunPostingSqlite, OrderWhoseFilesStayLockedIsSkippedWithItsRecord) {
  order("O1", 5000);
  select("O1");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir() / "cxp.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  run();

  EXPECT_EQ(db().GlobalResponse, 1);
  EXPECT_EQ(last_run_report().pages, 0);
  EXPECT_TRUE(last_run_report().mail.empty());
  EXPECT_EQ(progress_texts(ui, 2), std::vector<std::string>{""}) << "the order was not read";
  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);

  window::ScriptedUi again;
  run(again);

  EXPECT_EQ(last_run_report().pages, 1);
  EXPECT_EQ(count_of(page_texts(page(1)), "E-101"), 1);
  EXPECT_EQ(logged(), std::vector<std::string>{"ERROR ARCHIVOS BLOQUEADOS PARA CONSECUTIVO O1"});
}

// The lock is held for the whole run: every order is skipped with its record,
// the records wait in the journal rather than for the lock a second time, and
// the next session moves every one into RRU.
TEST_F(Voq73RunPostingSqlite, EveryOrderSkippedForALockHeldAllRunKeepsItsRecordAtOneWaitEach) {
  const std::vector<std::string> orders = {"O1", "O2", "O3"};
  std::vector<std::string> expected;
  for (const std::string& cns : orders) {
    order(cns, 5000);
    select(cns);
    expected.push_back("ERROR ARCHIVOS BLOQUEADOS PARA CONSECUTIVO " + cns);
  }
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir() / "cxp.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  auto started = std::chrono::steady_clock::now();
  run();
  auto took = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(db().GlobalResponse, 1);
  EXPECT_EQ(last_run_report().pages, 0);
  EXPECT_EQ(db().lock_waits(), 3) << "one wait per order, none for its record";
  EXPECT_LT(took, std::chrono::milliseconds(1600 * 3));
  EXPECT_EQ(db().rru_texts(), expected);
  EXPECT_EQ(db().rru_journaled(), 3);
  EXPECT_EQ(db().rru_waiting(), 3);
  kdata::close_session();
  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);

  ASSERT_EQ(kdata::open_session(location()), std::nullopt);
  EXPECT_EQ(logged(), expected);
}

// The settings table cannot be read: the run stops before its first order
// instead of posting with defaults it was not given.
TEST_P(Voq73RunPosting, UnreadableSettingsStopTheRunBeforeTheFirstOrder) {
  order("O1", 5000);
  select("O1");
  sql("DROP TABLE VSV");

  run();

  EXPECT_EQ(db().GlobalResponse, 2);
  EXPECT_EQ(last_run_report().pages, 0);
  EXPECT_EQ(estado_of("O1"), "P");
  EXPECT_EQ(rows("MCP", "1 = 1"), 0);
  const auto shown = ui.events_of(Event::Kind::kMessage);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].icon, window::Icon::kStop);
  EXPECT_NE(shown[0].text.find("CIG:NRO_EGRESO"), std::string::npos) << shown[0].text;
  EXPECT_NE(shown[0].text.find("VSV"), std::string::npos)
      << "the engine's reason: " << shown[0].text;
  const std::vector<std::string> log = logged();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("ERROR AL LEER LA VARIABLE CIG:NRO_EGRESO: ", 0), 0u) << log[0];
}

// The subject of the supplier's mail carries the voucher number printed on
// the page: a global order's own, and the posting's in a posting run.
TEST_P(Voq73RunPosting, MailSubjectCarriesThePrintedVoucherNumber) {
  const std::string outbox = (dir() / "outbox").string();
  kserv::MailConfig config;
  config.outbox = outbox;
  kserv::set_mail_config(config);
  set_up_host(tmp_base(), "Email");
  auto& VSV = db().VSV;
  VSV.clear();
  VSV.NOMBRE = "RPT:DirEnviaPago";
  VSV.COMPANIA = "01";
  VSV.VALOR = "pagos@empresa.co";
  VSV.TIPO = "Alfanumerica";
  add_row(VSV);
  global_order("G1", 7000);
  invoice("G1A", "G1", 7000);
  order("O1", 5000);
  order("O2", 6000);

  struct SubjectCase {
    const char* why;
    const char* string99;
    const char* cns;
    const char* clase;
    const char* number;
  };
  const SubjectCase kCases[] = {
      {"ordinary order", "", "O1", "N", "OP-O1"},
      {"global order", "", "G1", "G", "OG-G1"},
      {"posting run", "0", "O2", "N", "E-101"},
  };
  for (const SubjectCase& c : kCases) {
    SCOPED_TRACE(c.why);
    kserv::clear_mail_outcomes();
    db().GLO.STRING99 = c.string99;
    db().GLO.QGCIG.free();
    select(c.cns, c.clase);

    run();

    ASSERT_EQ(last_run_report().mail.size(), 1u);
    EXPECT_EQ(last_run_report().mail[0].comprobante, c.number);
    ASSERT_EQ(kserv::mail_outcomes().size(), 1u);
    EXPECT_EQ(kserv::mail_outcomes()[0].subject,
              std::string("Pago de Facturas con Comprobante No. ") + c.number);
    EXPECT_EQ(kserv::mail_outcomes()[0].result, kserv::MailResult::kOutbox)
        << kserv::mail_outcomes()[0].outcome();
  }
  EXPECT_TRUE(logged().empty());
}

// Another session holds O2's row (SELECT ... FOR UPDATE) for five seconds:
// the run skips O2 within about a second with its record, prints O1 and O3,
// and never waits for the lock's end.
TEST_F(Voq73RunPostingPostgresql, OrderRowHeldByAnotherSessionIsSkippedWithinASecond) {
  for (const char* cns : {"O1", "O2", "O3"}) {
    order(cns, 5000);
    select(cns);
  }
  PGconn* other = PQconnectdb(location().c_str());
  ASSERT_EQ(PQstatus(other), CONNECTION_OK) << PQerrorMessage(other);
  PQclear(PQexec(other, "BEGIN"));
  PGresult* held = PQexec(other, "SELECT * FROM CIG WHERE CNSCIG = 'O2' FOR UPDATE");
  ASSERT_EQ(PQresultStatus(held), PGRES_TUPLES_OK) << PQerrorMessage(other);
  PQclear(held);
  std::thread holder([other] {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    PQclear(PQexec(other, "ROLLBACK"));
  });

  auto started = std::chrono::steady_clock::now();
  run();
  auto took = std::chrono::steady_clock::now() - started;
  holder.join();
  PQfinish(other);

  EXPECT_LT(took, std::chrono::milliseconds(3500)) << "the run waited for the held row";
  EXPECT_EQ(db().GlobalResponse, 1);
  EXPECT_EQ(last_run_report().pages, 1) << "O1 and O3 share the one page";
  EXPECT_EQ(estado_of("O1"), "C");
  EXPECT_EQ(estado_of("O2"), "P");
  EXPECT_EQ(estado_of("O3"), "C");
  std::vector<std::string> loop;
  for (const std::string& m : logged())
    if (is_loop_text(m)) loop.push_back(m);
  EXPECT_EQ(loop, std::vector<std::string>{"ERROR ARCHIVOS BLOQUEADOS PARA CONSECUTIVO O2"});
}

}  // namespace
}  // namespace voq73::testing
