// A database of its own for one test, on either driver of the data library.
//
// The parameterised suites run every case on "sqlite" (a file in the test's
// temporary folder) and on "postgresql" (a new database, made for the test
// and dropped after it, on the suite's private server that
// scripts/pg-test-server starts as a CTest fixture; the environment variable
// VOQ73_TEST_PG names the file holding the server's socket folder). Without
// that server a PostgreSQL case fails with the reason; it is never skipped.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kdata/driver.h"

namespace voq73_test {

// For INSTANTIATE_TEST_SUITE_P: both drivers.
inline auto drivers() {
  return ::testing::Values(std::string("sqlite"), std::string("postgresql"));
}

// For INSTANTIATE_TEST_SUITE_P: the case names end in the driver's name.
inline std::string driver_name(const ::testing::TestParamInfo<std::string>& info) {
  return info.param;
}

// The socket folder of the suite's PostgreSQL server, or "" with the reason.
inline std::string postgresql_host(std::string& why) {
  const char* state = std::getenv("VOQ73_TEST_PG");
  if (!state || !*state) {
    why =
        "VOQ73_TEST_PG is not set: run the tests through ctest, which starts the PostgreSQL "
        "server (scripts/pg-test-server)";
    return {};
  }
  std::ifstream in(state);
  std::string host;
  std::getline(in, host);
  if (host.empty()) why = std::string("the PostgreSQL test server did not start (") + state + ")";
  return host;
}

// Runs one statement on the server's maintenance database; "" or the error.
inline std::string on_server(const std::string& host, const std::string& sql) {
  std::string url = "postgresql:///postgres?host=" + host + "&user=voq73";
  PGconn* c = PQconnectdb(url.c_str());
  std::string error;
  if (PQstatus(c) != CONNECTION_OK) {
    error = PQerrorMessage(c);
  } else {
    PGresult* r = PQexec(c, sql.c_str());
    if (PQresultStatus(r) != PGRES_COMMAND_OK) error = PQresultErrorMessage(r);
    PQclear(r);
  }
  PQfinish(c);
  return error;
}

class ScratchDatabase {
 public:
  // `folder` holds the SQLite file; it must outlive this object.
  ScratchDatabase(std::string_view driver, const std::string& folder) {
    if (driver == "sqlite") {
      location_ = "sqlite:" + folder + "/cxp.db";
      return;
    }
    host_ = postgresql_host(error_);
    if (host_.empty()) return;
    static std::atomic<int> serial{0};
    std::random_device random;
    name_ = std::string("t").append(std::to_string(::getpid())).append("_");
    name_.append(std::to_string(++serial)).append("_").append(std::to_string(random() % 100000));
    error_ = on_server(host_, "CREATE DATABASE " + name_ + " TEMPLATE template0 ENCODING 'UTF8'");
    if (!error_.empty()) return;
    location_ = "postgresql:///" + name_ + "?host=" + host_ + "&user=voq73";
  }
  ~ScratchDatabase() {
    if (!name_.empty()) on_server(host_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  }
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;

  // "" until made; error() then says why.
  const std::string& location() const { return location_; }
  const std::string& error() const { return error_; }
  bool is_postgresql() const { return location_.starts_with("postgresql:"); }

 private:
  std::string location_;
  std::string host_;
  std::string name_;
  std::string error_;
};

// A connection of its own, apart from the session of the test's thread.
inline std::unique_ptr<kdata::driver::Connection> connect_apart(const std::string& location) {
  std::string error;
  std::unique_ptr<kdata::driver::Connection> c;
  if (location.starts_with("postgresql:")) {
    c = kdata::driver::open_postgresql(location, &error);
  } else {
    c = kdata::driver::open_sqlite(location.substr(location.find(':') + 1), false, &error);
  }
  EXPECT_TRUE(c) << error;
  return c;
}

// Every row of a query on a connection apart, each as "v1|v2|...|" (NULL as
// "NULL"): a text that changes when any of those rows changes.
inline std::vector<std::string> rows_of(const std::string& location, const std::string& sql) {
  std::vector<std::string> rows;
  auto c = connect_apart(location);
  if (!c) return rows;
  auto st = c->prepare(sql);
  EXPECT_TRUE(st) << sql << ": " << c->last_error();
  if (!st) return rows;
  while (st->step() == kdata::driver::Step::kRow) {
    std::string row;
    for (int i = 0; i < st->column_count(); ++i) {
      row += st->column_is_null(i) ? std::string("NULL") : std::string(st->column_text(i));
      row += '|';
    }
    rows.push_back(row);
  }
  return rows;
}

// The first column of the first row, "" when there is none.
inline std::string value_of(const std::string& location, const std::string& sql) {
  auto rows = rows_of(location, sql);
  if (rows.empty()) return {};
  return rows[0].substr(0, rows[0].find('|'));
}

// A value as text the engines agree on: a number with a fraction in its
// shortest form (SQLite writes a whole real as "12.0", PostgreSQL as "12").
inline std::string comparable(std::string_view value) {
  std::string text(value);
  if (text.find_first_of(".eE") == std::string::npos) return text;
  char* end = nullptr;
  double number = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0') return text;
  char shortest[32];
  std::snprintf(shortest, sizeof shortest, "%.15g", number);
  return shortest;
}

// Every row of every table of the library, as texts that compare between the
// engines: table by table in name order, each table's rows sorted, a NULL
// written as the empty text (what SQLite stores for no date).
inline std::string contents_of(const std::string& location) {
  static const char* const kTables[] = {
      "AJI", "BCO", "BCT", "BCU", "CBT",  "CBTN", "CIG",  "CIGD", "CIGH", "CIGN", "CIGT", "CUE",
      "CUI", "CUZ", "EPR", "FCT", "FCTI", "FPF",  "GCSP", "GCSS", "IPF",  "MBC",  "MBCD", "MCH",
      "MCP", "PRM", "PRO", "RRU", "SAC",  "TDR",  "TRC",  "VSV",  "WDUM", "WQBS"};
  std::string out;
  auto c = connect_apart(location);
  if (!c) return out;
  for (const char* table : kTables) {
    auto st = c->prepare(std::string("SELECT * FROM ") + table);
    EXPECT_TRUE(st) << table << ": " << c->last_error();
    if (!st) continue;
    std::vector<std::string> rows;
    while (st->step() == kdata::driver::Step::kRow) {
      std::string row;
      for (int i = 0; i < st->column_count(); ++i) {
        if (!st->column_is_null(i)) row += comparable(st->column_text(i));
        row += '|';
      }
      rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end());
    out += std::string("== ") + table + " " + std::to_string(rows.size()) + "\n";
    for (const std::string& row : rows) out += row + "\n";
  }
  return out;
}

}  // namespace voq73_test
