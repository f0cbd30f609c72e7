// Transactions, their lock wait, and the error log kept apart from them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "drivers_db.h"
#include "kdata/kdata.h"
#include "temp_db.h"

namespace {

using kdata::kLocked;
using kdata::kNotFound;
using kdata::kOk;
using kdata_test::KdataOnDrivers;
using kdata_test::RawDb;

using KdataTransaction = KdataOnDrivers;
INSTANTIATE_TEST_SUITE_P(Drivers, KdataTransaction, voq73_test::drivers(), voq73_test::driver_name);

TEST_P(KdataTransaction, CommitKeepsAndRollbackUndoesTheWrites) {
  auto& cig = s().CIG;
  ASSERT_EQ(s().begin_transaction({&s().CIG, &s().CIGD}), kOk);
  EXPECT_TRUE(s().in_transaction());
  cig.clear();
  cig.CNSCIG = "KEPT";
  ASSERT_EQ(cig.add(), kOk);
  ASSERT_EQ(s().commit(), kOk);
  EXPECT_FALSE(s().in_transaction());

  ASSERT_EQ(s().begin_transaction({&s().CIG}), kOk);
  cig.CNSCIG = "UNDONE";
  ASSERT_EQ(cig.add(), kOk);
  EXPECT_EQ(cig.try_fetch(cig.CIGLLAVE0), kOk) << "the transaction reads its own writes";
  ASSERT_EQ(s().rollback(), kOk);

  EXPECT_EQ(cig.try_fetch(cig.CIGLLAVE0), kNotFound);
  cig.CNSCIG = "KEPT";
  EXPECT_EQ(cig.try_fetch(cig.CIGLLAVE0), kOk);
  EXPECT_NE(s().begin_transaction({}), kLocked);
  EXPECT_NE(s().begin_transaction({}), kOk) << "a second start while one is open";
  s().rollback();
}

// Another session holds what the transaction needs: on SQLite the write lock
// of the whole database, which the start waits for; on PostgreSQL the order's
// row, which the locked read waits for. Either wait ends after about a second
// with kLocked, and once the other lets go the same steps succeed.
TEST_P(KdataTransaction, AWaitForALockAnotherSessionHoldsEndsAfterAboutASecond) {
  sql("INSERT INTO CIG (CNSCIG) VALUES ('OP1')");
  auto other = voq73_test::connect_apart(location());
  ASSERT_TRUE(other);
  ASSERT_EQ(other->begin(1000), kdata::driver::Step::kDone) << other->last_error();
  if (on_postgresql())
    kdata_test::run_apart(*other, "SELECT * FROM CIG WHERE CNSCIG = 'OP1' FOR UPDATE");

  auto& cig = s().CIG;
  cig.clear();
  cig.CNSCIG = "OP1";
  auto started = std::chrono::steady_clock::now();
  int rc = s().begin_transaction({&s().CIG});
  if (rc == kOk) rc = cig.try_fetch_locked(cig.CIGLLAVE0);
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(rc, kLocked) << s().last_error() << " / " << cig.error_text();
  EXPECT_GE(waited, std::chrono::milliseconds(500)) << "it waited for the lock";
  EXPECT_LT(waited, std::chrono::seconds(10)) << "it did not hang";
  EXPECT_EQ(s().lock_waits(), 1);
  s().rollback();
  EXPECT_FALSE(s().in_transaction());

  // Reads without a lock go on meanwhile.
  EXPECT_EQ(cig.try_fetch(cig.CIGLLAVE0), kOk);
  ASSERT_EQ(other->rollback(), kdata::driver::Step::kDone);
  ASSERT_EQ(s().begin_transaction({&s().CIG}), kOk);
  EXPECT_EQ(cig.try_fetch_locked(cig.CIGLLAVE0), kOk) << cig.error_text();
  s().rollback();
}

using KdataErrorLog = KdataOnDrivers;
INSTANTIATE_TEST_SUITE_P(Drivers, KdataErrorLog, voq73_test::drivers(), voq73_test::driver_name);

// The messages of RRU, in the order of its numbering.
std::string log_of(kdata::Session& s) {
  std::string out;
  auto& rru = s.RRU;
  EXPECT_EQ(rru.set_sql("SELECT * FROM RRU ORDER BY ID"), kOk) << rru.error_text();
  while (rru.next() == kOk) out += std::string(rru.MENSAJE.clip()) + ";";
  return out;
}

TEST_P(KdataErrorLog, RecordsAddedDuringATransactionSurviveItsRollbackInOrder) {
  auto& rru = s().RRU;
  auto log = [&](const char* message) {
    rru.clear();
    rru.MENSAJE = message;
    EXPECT_EQ(rru.add(), kOk) << rru.error_text();
  };
  s().CFG.USUARIO = "cajero";
  s().CFG.PROCESO = "VOQ73";
  log("ANTES");

  ASSERT_EQ(s().begin_transaction({&s().CIG}), kOk);
  s().CIG.clear();
  s().CIG.CNSCIG = "OP1";
  ASSERT_EQ(s().CIG.add(), kOk);
  log("ERROR UNO");
  log("ERROR DOS");
  log("ERROR TRES");
  ASSERT_EQ(s().rollback(), kOk);
  log("DESPUES");

  ASSERT_EQ(s().begin_transaction({&s().CIG}), kOk);
  log("EN COMMIT");
  ASSERT_EQ(s().commit(), kOk);

  EXPECT_EQ(log_of(s()), "ANTES;ERROR UNO;ERROR DOS;ERROR TRES;DESPUES;EN COMMIT;");
  EXPECT_EQ(s().CIG.try_fetch(s().CIG.CIGLLAVE0), kNotFound) << "the order was rolled back";

  // The adds were stamped with the day, the user and the process.
  ASSERT_EQ(rru.set_sql("SELECT * FROM RRU WHERE MENSAJE = 'ERROR DOS'"), kOk);
  ASSERT_EQ(rru.next(), kOk);
  EXPECT_GE(rru.FECHA.year, 2024);
  EXPECT_EQ(rru.USUARIO.view(), "cajero");
  EXPECT_EQ(rru.PROCESO.view(), "VOQ73");
}

// SQLite only: an add outside a transaction waits for the whole database's
// write lock. On PostgreSQL the error log has its own connection and no
// database-wide lock to wait for (error_log_journal_test has its counterpart).
TEST(KdataErrorLogSqlite, ARecordTheLockKeepsOutWaitsAndKeepsItsPlace) {
  kdata_test::TempDir dir;
  const std::string path = dir.file("cxp.db");
  ASSERT_EQ(kdata::create_database(path), std::nullopt);
  ASSERT_EQ(kdata::open_session(path), std::nullopt);
  auto& rru = kdata::session().RRU;
  {
    RawDb other(path);
    ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), SQLITE_OK);
    rru.clear();
    rru.MENSAJE = "PRIMERO";
    EXPECT_EQ(rru.add(), kLocked);
    ASSERT_EQ(other.exec("COMMIT"), SQLITE_OK);
  }
  rru.clear();
  rru.MENSAJE = "SEGUNDO";
  EXPECT_EQ(rru.add(), kOk) << rru.error_text();
  EXPECT_EQ(log_of(kdata::session()), "PRIMERO;SEGUNDO;");
  kdata::close_session();
}

TEST_P(KdataErrorLog, ASessionClosedInsideATransactionStillWritesItsRecords) {
  ASSERT_EQ(s().begin_transaction({&s().CIG}), kOk);
  s().CIG.CNSCIG = "OP1";
  ASSERT_EQ(s().CIG.add(), kOk);
  s().RRU.MENSAJE = "ERROR AL CERRAR";
  ASSERT_EQ(s().RRU.add(), kOk);
  kdata::close_session();

  EXPECT_EQ(value("SELECT MENSAJE FROM RRU"), "ERROR AL CERRAR");
  EXPECT_EQ(value("SELECT count(*) FROM CIG"), "0");
}

}  // namespace

namespace {

TEST_P(KdataTransaction, AnUnfinishedReadDoesNotKeepTheNextTransactionInThePast) {
  auto& cig = s().CIG;
  for (const char* cns : {"OP1", "OP2"}) {
    cig.clear();
    cig.CNSCIG = cns;
    ASSERT_EQ(cig.add(), kOk);
  }
  // One row read of two: the statement is still open, holding its view.
  ASSERT_EQ(cig.set_sql("SELECT * FROM CIG ORDER BY CNSCIG"), kOk);
  ASSERT_EQ(cig.next(), kOk);

  auto other = voq73_test::connect_apart(location());
  ASSERT_TRUE(other);
  kdata_test::run_apart(*other, "INSERT INTO CIG (CNSCIG) VALUES ('OTRO')");

  ASSERT_EQ(s().begin_transaction({&cig}), kOk) << s().last_error();
  cig.clear();
  cig.CNSCIG = "OTRO";
  EXPECT_EQ(cig.try_fetch(cig.CIGLLAVE0), kOk) << "the other user's row is seen";
  ASSERT_EQ(s().commit(), kOk);

  // An error-log record added outside a transaction is written at once too.
  s().RRU.clear();
  s().RRU.MENSAJE = "DESPUES";
  EXPECT_EQ(s().RRU.add(), kOk);
}

TEST_P(KdataTransaction, PassThroughCannotOpenOrEndATransaction) {
  const char* statements[] = {"BEGIN",    "begin immediate", "COMMIT",   " END",
                              "ROLLBACK", "SAVEPOINT x",     "RELEASE x"};
  ASSERT_EQ(s().begin_transaction({&s().CIG}), kOk);
  for (const char* statement : statements) {
    SCOPED_TRACE(statement);
    EXPECT_EQ(s().CIG.set_sql(statement), kdata::kFileError);
    EXPECT_TRUE(s().in_transaction());
  }
  auto& cig = s().CIG;
  cig.clear();
  cig.CNSCIG = "DESHECHO";
  ASSERT_EQ(cig.add(), kOk);
  ASSERT_EQ(s().rollback(), kOk);
  EXPECT_EQ(cig.try_fetch(cig.CIGLLAVE0), kNotFound) << "the rollback still undid the add";
}

}  // namespace

namespace {

// A pass over many rows reads them as one read of the database, yet holds
// back nothing: an error record added during it is in RRU at once, and a
// transaction started during it sees the database as it is now.
TEST_P(KdataTransaction, AReadPassHoldsBackNeitherRecordsNorTheNextTransaction) {
  sql("INSERT INTO CIG (CNSCIG) VALUES ('OP1')");
  auto& cig = s().CIG;
  auto other = voq73_test::connect_apart(location());
  ASSERT_TRUE(other);
  {
    kdata::ReadPass pass{s()};
    cig.clear();
    cig.CNSCIG = "OP1";
    ASSERT_EQ(cig.try_fetch(cig.CIGLLAVE0), kOk) << cig.error_text();
    kdata_test::run_apart(*other, "INSERT INTO CIG (CNSCIG) VALUES ('OTRO')");
    cig.CNSCIG = "OTRO";
    if (!on_postgresql()) {
      EXPECT_EQ(cig.try_fetch(cig.CIGLLAVE0), kNotFound) << "the pass reads one snapshot";
    }

    s().RRU.clear();
    s().RRU.MENSAJE = "DURANTE LA LECTURA";
    ASSERT_EQ(s().RRU.add(), kOk);
    EXPECT_EQ(value("SELECT count(*) FROM RRU"), "1") << "written at once, not at the pass's end";

    ASSERT_EQ(s().begin_transaction({&cig}), kOk) << s().last_error();
    cig.CNSCIG = "OTRO";
    EXPECT_EQ(cig.try_fetch(cig.CIGLLAVE0), kOk) << "the transaction reads the database as it is";
    ASSERT_EQ(s().commit(), kOk);
  }
  cig.CNSCIG = "OTRO";
  EXPECT_EQ(cig.try_fetch(cig.CIGLLAVE0), kOk);
  // Nothing of the pass is left open to keep a writer waiting.
  ASSERT_EQ(other->begin(1000), kdata::driver::Step::kDone) << other->last_error();
  other->rollback();
}

}  // namespace
