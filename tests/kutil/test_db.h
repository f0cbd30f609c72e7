// A fresh SQLite database in a private temporary folder, with this thread's
// data library session open on it; removed again when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kdata/kdata.h"

namespace kutil_test {

class TestDatabase {
 public:
  TestDatabase() {
    char folder[] = "/tmp/kutil_test_XXXXXX";
    EXPECT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    path_ = folder_ + "/cxp.db";
    auto error = kdata::create_database("sqlite:" + path_);
    EXPECT_FALSE(error.has_value()) << *error;
    error = kdata::open_session("sqlite:" + path_);
    EXPECT_FALSE(error.has_value()) << *error;
  }
  ~TestDatabase() {
    kdata::close_session();
    std::filesystem::remove_all(folder_);
  }

  const std::string& path() const { return path_; }

  // Every committed row of the tables, read through a connection of its own:
  // a text that changes when any of their rows changes.
  std::string snapshot(const std::vector<std::string>& tables) const {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::string all;
    for (const std::string& table : tables) {
      all += "[" + table + "]\n";
      sqlite3_stmt* stmt = nullptr;
      std::string sql = "SELECT * FROM " + table + " ORDER BY rowid";
      EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
      while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
          auto v = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
          all += v ? v : "NULL";
          all += '|';
        }
        all += '\n';
      }
      sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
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
  std::string folder_;
  std::string path_;
};

}  // namespace kutil_test
