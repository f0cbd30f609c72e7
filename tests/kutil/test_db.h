// A fresh database in a private temporary folder (SQLite) or on the suite's
// PostgreSQL server, with this thread's data library session open on it;
// removed again when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kdata/kdata.h"
#include "test_database.h"

namespace kutil_test {

class TestDatabase {
 public:
  explicit TestDatabase(std::string_view driver = "sqlite") : folder_(made_folder()) {
    path_ = folder_ + "/cxp.db";
    database_ = std::make_unique<voq73_test::ScratchDatabase>(driver, folder_);
    location_ = database_->location();
    if (location_.empty()) {
      // The failure is the test's; a SQLite session keeps the fixture going.
      ADD_FAILURE() << "no " << driver << " database: " << database_->error();
      location_ = "sqlite:" + path_;
    }
    auto error = kdata::create_database(location_);
    EXPECT_FALSE(error.has_value()) << *error;
    error = kdata::open_session(location_);
    EXPECT_FALSE(error.has_value()) << *error;
  }
  ~TestDatabase() {
    kdata::close_session();
    database_.reset();
    std::filesystem::remove_all(folder_);
  }

  // The SQLite file (SQLite only) and the location on either engine.
  const std::string& path() const { return path_; }
  const std::string& location() const { return location_; }

  // Every committed row of the tables, read through a connection of its own,
  // sorted: a text that changes when any of their rows changes.
  std::string snapshot(const std::vector<std::string>& tables) const {
    std::string all;
    for (const std::string& table : tables) {
      all += "[" + table + "]\n";
      auto rows = voq73_test::rows_of(location_, "SELECT * FROM " + table);
      std::sort(rows.begin(), rows.end());
      for (const std::string& row : rows) all += row + '\n';
    }
    return all;
  }

  // The names of the tables, indexes and triggers of the schema.
  std::string schema() const {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::string all;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT type, name, sql FROM sqlite_master ORDER BY name", -1, &stmt,
                       nullptr);
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
      for (int c = 0; c < 3; ++c) {
        auto v = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        all += v ? v : "";
        all += '|';
      }
      all += '\n';
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return all;
  }

 private:
  static std::string made_folder() {
    char folder[] = "/tmp/kutil_test_XXXXXX";
    EXPECT_NE(mkdtemp(folder), nullptr);
    return folder;
  }

  std::string folder_;
  std::string path_;
  std::string location_;
  std::unique_ptr<voq73_test::ScratchDatabase> database_;
};

}  // namespace kutil_test
