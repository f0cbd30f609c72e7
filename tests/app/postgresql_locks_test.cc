// Another session's locks on a PostgreSQL database during `voq73 run --post`:
// a table held in ACCESS EXCLUSIVE mode (as ALTER TABLE or VACUUM FULL hold
// it) or one order's row held by an open transaction ends each order it
// stops with the one record "ERROR ARCHIVOS BLOQUEADOS PARA CONSECUTIVO " and
// the order, never with a not-found text, and the run ends.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../report/cups/cups_server.h"
#include "test_database.h"

namespace {

namespace fs = std::filesystem;
using voq73_test::rows_of;

constexpr std::string_view kLocked = "ERROR ARCHIVOS BLOQUEADOS PARA CONSECUTIVO ";

// A session of its own on the database, as another clerk's or a tool's.
class OtherSession {
 public:
  explicit OtherSession(const std::string& location) : conn_(PQconnectdb(location.c_str())) {}
  ~OtherSession() { PQfinish(conn_); }
  OtherSession(const OtherSession&) = delete;
  OtherSession& operator=(const OtherSession&) = delete;

  bool ok() const { return PQstatus(conn_) == CONNECTION_OK; }
  // Runs the statements or says why they failed ("" when they ran).
  std::string run(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    const ExecStatusType status = PQresultStatus(r);
    std::string why = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK
                          ? ""
                          : std::string(PQresultErrorMessage(r)) + " (" + sql + ")";
    PQclear(r);
    return why;
  }

 private:
  PGconn* conn_;
};

class AppPostgresqlLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "voq73-pg-locks-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    db_ = std::make_unique<voq73_test::ScratchDatabase>("postgresql", dir_.string());
    ASSERT_FALSE(db_->location().empty()) << db_->error();
    std::string out;
    ASSERT_EQ(print_test::run({VOQ73_CLI, "init-db", "--db", db_->location(), "--demo", "--orders",
                               "8", "--seed", "3"},
                              &out),
              0)
        << out;
    for (const std::string& row :
         rows_of(db_->location(),
                 "SELECT CNSCIG FROM CIG WHERE ESTADO = 'P' AND CNSCIGT = '' "
                 "ORDER BY CNSCIG LIMIT 3"))
      orders_.push_back(row.substr(0, row.find('|')));
    ASSERT_EQ(orders_.size(), 3u);
    posted_before_ = posted();
  }
  void TearDown() override {
    db_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // A posting run of the three orders; its exit status.
  int post(std::string* out) {
    std::vector<std::string> argv = {VOQ73_CLI,
                                     "run",
                                     "--db",
                                     db_->location(),
                                     "--user",
                                     "cajero",
                                     "--company",
                                     "01",
                                     "--post",
                                     "--dest",
                                     "MetaFile",
                                     "--tmpfile",
                                     (dir_ / "PAGO").string(),
                                     "--no-print"};
    for (const std::string& cns : orders_) {
      argv.push_back("--select");
      argv.push_back("N:" + cns);
    }
    return print_test::run(argv, out);
  }
  std::vector<std::string> log() {
    std::vector<std::string> texts;
    for (const std::string& row : rows_of(db_->location(), "SELECT MENSAJE FROM RRU ORDER BY 1"))
      texts.push_back(row.substr(0, row.find('|')));
    return texts;
  }
  std::vector<std::string> posted() {
    return rows_of(db_->location(), "SELECT CNSCIG FROM CIG WHERE ESTADO = 'C' ORDER BY 1");
  }
  std::vector<std::string> locked_records(const std::vector<std::string>& orders) {
    std::vector<std::string> texts;
    for (const std::string& cns : orders) texts.push_back(std::string(kLocked) + cns);
    return texts;
  }

  fs::path dir_;
  std::unique_ptr<voq73_test::ScratchDatabase> db_;
  std::vector<std::string> orders_;
  std::vector<std::string> posted_before_;  // rows_of texts: "CNSCIG|"
};

// Each table the loop reads or writes for an order, held whole during the
// run: every order ends with the lock's record and nothing else, nothing is
// posted, and the run ends on its own with orders refused.
TEST_F(AppPostgresqlLocks, ATableHeldWholeSkipsEveryOrderWithTheLockRecordAlone) {
  for (const char* table : {"CIG", "PRO", "BCO", "BCU", "FPF", "FCT", "CUE", "MCH", "MCP", "CBTN",
                            "SAC", "MBC", "CIGH"}) {
    SCOPED_TRACE(table);
    OtherSession other(db_->location());
    ASSERT_TRUE(other.ok());
    ASSERT_EQ(other.run("DELETE FROM RRU"), "");
    ASSERT_EQ(other.run(std::string("BEGIN; LOCK TABLE ") + table + " IN ACCESS EXCLUSIVE MODE"),
              "");
    std::string out;
    EXPECT_EQ(post(&out), 5) << out;
    ASSERT_EQ(other.run("ROLLBACK"), "");
    EXPECT_EQ(log(), locked_records(orders_)) << out;
    EXPECT_EQ(posted(), posted_before_);
  }
  // Free again, the same orders post.
  std::string out;
  EXPECT_EQ(post(&out), 0) << out;
}

// The tables read before the first order held whole: the run waits no
// longer than the lock's one second for each read, and posts nothing. BCT
// (also each order's account) ends every order with the lock's record; VSV
// (the settings) stops the run before its first order with the one record
// of the setting it could not read.
TEST_F(AppPostgresqlLocks, ATableReadBeforeTheLoopHeldWholeEndsTheRunWithinTheWait) {
  struct Case {
    const char* table;
    int status;
    std::vector<std::string> records;  // empty: the one record of the setting
  };
  const Case cases[] = {{"BCT", 5, locked_records(orders_)}, {"VSV", 3, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    OtherSession other(db_->location());
    ASSERT_TRUE(other.ok());
    ASSERT_EQ(other.run("DELETE FROM RRU"), "");
    ASSERT_EQ(other.run(std::string("BEGIN; LOCK TABLE ") + c.table + " IN ACCESS EXCLUSIVE MODE"),
              "");
    std::string out;
    const auto started = std::chrono::steady_clock::now();
    const int status = post(&out);
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(other.run("ROLLBACK"), "");
    EXPECT_EQ(status, c.status) << out;
    EXPECT_LT(waited, std::chrono::seconds(15)) << "a read waited past the lock's wait";
    const std::vector<std::string> records = log();
    if (c.records.empty()) {
      ASSERT_EQ(records.size(), 1u) << out;
      EXPECT_EQ(records[0].rfind("ERROR AL LEER LA VARIABLE ", 0), 0u) << records[0];
    } else {
      EXPECT_EQ(records, c.records) << out;
    }
    EXPECT_EQ(posted(), posted_before_);
  }
}

// One order's row held by another clerk's open posting: that order alone is
// skipped, with one record; the others post.
TEST_F(AppPostgresqlLocks, ARowHeldByAnotherTransactionSkipsItsOrderWithOneRecord) {
  OtherSession other(db_->location());
  ASSERT_TRUE(other.ok());
  ASSERT_EQ(other.run("DELETE FROM RRU"), "");
  ASSERT_EQ(other.run("BEGIN; SELECT * FROM CIG WHERE CNSCIG = '" + orders_[1] + "' FOR UPDATE"),
            "");
  std::string out;
  EXPECT_EQ(post(&out), 5) << out;
  ASSERT_EQ(other.run("ROLLBACK"), "");
  EXPECT_EQ(log(), locked_records({orders_[1]})) << out;
  std::vector<std::string> expected = posted_before_;
  expected.push_back(orders_[0] + "|");
  expected.push_back(orders_[2] + "|");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(posted(), expected);
}

}  // namespace
