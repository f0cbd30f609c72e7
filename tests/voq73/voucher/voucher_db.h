// A test's own database: a temporary SQLite file with the schema of the data
// library and only the rows the test adds, open as this thread's session for
// the life of the fixture, with fresh working data beside it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kdata/kdata.h"
#include "voq73/data/working.h"

namespace voq73::testing {

class VoucherDb : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "voucher-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::string location = (dir_ / "voucher.db").string();
    ASSERT_EQ(kdata::create_database(location), std::nullopt);
    ASSERT_EQ(kdata::open_session(location), std::nullopt);
    w = std::make_unique<WorkingData>();
  }

  void TearDown() override {
    w.reset();
    kdata::close_session();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  kdata::Session& db() { return kdata::session(); }

  // The order being printed: an ordinary order in the CIG buffer, or a global
  // one in the CIGT buffer.
  void ordinary_order(std::string_view consecutive) {
    db().GLO.QGCIG.CLASE = "N";
    db().CIG.clear();
    db().CIG.CNSCIG = consecutive;
  }
  void global_order(std::string_view consecutive, std::string_view clase = "G") {
    db().GLO.QGCIG.CLASE = clase;
    db().CIG.clear();
    db().CIGT.clear();
    db().CIGT.CNSCIGT = consecutive;
  }

  // Every RRU message, clipped, in the order added.
  std::vector<std::string> logged() {
    std::vector<std::string> messages;
    auto& rru = db().RRU;
    EXPECT_EQ(rru.set_sql("SELECT * FROM RRU ORDER BY ID"), kdata::kOk);
    while (rru.next() == kdata::kOk) messages.emplace_back(rru.MENSAJE.clip());
    return messages;
  }

  void run_sql(std::string_view statement) {
    ASSERT_EQ(db().execute(statement), kdata::kOk) << db().last_error();
  }

  std::unique_ptr<WorkingData> w;

 private:
  std::filesystem::path dir_;
};

}  // namespace voq73::testing
