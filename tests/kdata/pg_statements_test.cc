// The PostgreSQL driver's kept statements and the savepoints it sends with
// the next statement, on a connection of the driver itself.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kdata/driver.h"
#include "temp_db.h"
#include "test_database.h"

namespace {

using kdata::driver::Connection;
using kdata::driver::Step;

class PgStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<voq73_test::ScratchDatabase>("postgresql", dir_.file(""));
    ASSERT_FALSE(db_->location().empty()) << db_->error();
    std::string error;
    c_ = kdata::driver::open_postgresql(db_->location(), &error);
    ASSERT_TRUE(c_) << error;
    ASSERT_EQ(c_->execute_script("CREATE TABLE T (A integer PRIMARY KEY)"), Step::kDone)
        << c_->last_error();
  }
  void TearDown() override {
    c_.reset();
    db_.reset();
  }
  // Runs a statement to its end; what it came to.
  Step run(const std::string& sql) {
    auto st = c_->prepare(sql);
    if (!st) return c_->last_failure();
    Step step;
    while ((step = st->step()) == Step::kRow) {
    }
    return step;
  }
  std::string rows() {
    auto st = c_->prepare("SELECT string_agg(A::text, ',' ORDER BY A) FROM T");
    EXPECT_TRUE(st) << c_->last_error();
    if (!st || st->step() != Step::kRow) return "?";
    return std::string(st->column_text(0));
  }

  kdata_test::TempDir dir_;
  std::unique_ptr<voq73_test::ScratchDatabase> db_;
  std::unique_ptr<Connection> c_;
};

// Each statement under a savepoint of its own, as the session guards them:
// a refused one is undone alone with its own reason, the others commit.
TEST_F(PgStatements, ARefusedStatementUnderItsSavepointFailsAloneWithItsOwnReason) {
  ASSERT_EQ(c_->begin(1000), Step::kDone);
  const struct {
    const char* sql;
    Step step;
  } cases[] = {
      {"INSERT INTO T VALUES (1)", Step::kDone}, {"INSERT INTO T VALUES (1)", Step::kConstraint},
      {"INSERT INTO T VALUES (2)", Step::kDone}, {"SELECT * FROM NINGUNA", Step::kError},
      {"INSERT INTO T VALUES (3)", Step::kDone},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c_->execute_script("SAVEPOINT kdata_sentencia"), Step::kDone);
    Step step = run(c.sql);
    EXPECT_EQ(step, c.step) << c.sql << ": " << c_->last_error();
    if (step == Step::kConstraint) {
      EXPECT_NE(c_->last_error().find("t_pkey"), std::string::npos);
    }
    if (c.step == Step::kError) {
      EXPECT_NE(c_->last_error().find("ninguna"), std::string::npos);
    }
    const std::string reason = c_->last_error();
    ASSERT_EQ(c_->execute_script(step == Step::kDone ? "RELEASE SAVEPOINT kdata_sentencia"
                                                     : "ROLLBACK TO SAVEPOINT kdata_sentencia; "
                                                       "RELEASE SAVEPOINT kdata_sentencia"),
              Step::kDone)
        << c_->last_error();
    EXPECT_EQ(c_->last_error(), reason) << c.sql;
  }
  ASSERT_EQ(c_->commit(), Step::kDone) << c_->last_error();
  EXPECT_EQ(rows(), "1,2,3");
}

// A savepoint waiting to be sent goes with the transaction it was set in.
TEST_F(PgStatements, ASavepointNotYetSentGoesWithItsRollback) {
  ASSERT_EQ(c_->begin(1000), Step::kDone);
  ASSERT_EQ(run("INSERT INTO T VALUES (1)"), Step::kDone);
  ASSERT_EQ(c_->execute_script("SAVEPOINT kdata_sentencia"), Step::kDone);
  ASSERT_EQ(c_->rollback(), Step::kDone);
  ASSERT_EQ(c_->begin(1000), Step::kDone) << c_->last_error();
  ASSERT_EQ(run("INSERT INTO T VALUES (2)"), Step::kDone) << c_->last_error();
  ASSERT_EQ(c_->commit(), Step::kDone) << c_->last_error();
  EXPECT_EQ(rows(), "2");
}

// A text kept prepared is prepared again once the table it reads changes.
TEST_F(PgStatements, AKeptStatementFollowsAChangeOfItsTable) {
  ASSERT_EQ(run("INSERT INTO T VALUES (1)"), Step::kDone);
  {
    auto st = c_->prepare("SELECT * FROM T");
    ASSERT_TRUE(st);
    EXPECT_EQ(st->column_count(), 1);
  }
  ASSERT_EQ(c_->execute_script("ALTER TABLE T ADD COLUMN B text DEFAULT 'x'"), Step::kDone);
  auto st = c_->prepare("SELECT * FROM T");
  ASSERT_TRUE(st) << c_->last_error();
  ASSERT_EQ(st->column_count(), 2);
  ASSERT_EQ(st->step(), Step::kRow) << c_->last_error();
  EXPECT_EQ(st->column_text(1), "x");
}

}  // namespace
