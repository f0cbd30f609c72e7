// The data library's fixture on either driver: a created database, made for
// the test on the suite's parameter ("sqlite" or "postgresql"), with this
// thread's session open on it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kdata/driver.h"
#include "kdata/kdata.h"
#include "temp_db.h"
#include "test_database.h"

namespace kdata_test {

class KdataOnDrivers : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<voq73_test::ScratchDatabase>(GetParam(), dir_.file(""));
    ASSERT_FALSE(db_->location().empty()) << db_->error();
    ASSERT_EQ(kdata::create_database(location()), std::nullopt);
    ASSERT_EQ(kdata::open_session(location()), std::nullopt);
  }
  void TearDown() override {
    kdata::close_session();
    db_.reset();
  }

  kdata::Session& s() { return kdata::session(); }
  const std::string& location() const { return db_->location(); }
  bool on_postgresql() const { return db_->is_postgresql(); }

  // Runs one statement through the session or fails the test.
  void sql(const std::string& statement) {
    ASSERT_EQ(s().execute(statement), kdata::kOk) << statement << ": " << s().last_error();
  }
  // The first column of the first row, read on a connection apart.
  std::string value(const std::string& query) const {
    return voq73_test::value_of(location(), query);
  }

  TempDir dir_;
  std::unique_ptr<voq73_test::ScratchDatabase> db_;
};

// Runs one statement on a connection of its own or fails the test.
inline void run_apart(kdata::driver::Connection& c, const std::string& statement) {
  auto st = c.prepare(statement);
  ASSERT_TRUE(st) << statement << ": " << c.last_error();
  kdata::driver::Step step = st->step();
  EXPECT_TRUE(step == kdata::driver::Step::kDone || step == kdata::driver::Step::kRow)
      << statement << ": " << c.last_error();
}

}  // namespace kdata_test
