// Key reads, statement reads and adds through the data library, each beside
// the same statement run straight through sqlite3 on the same database in the
// same run. The pairs are named Library/... and Sqlite/...; their ratio is the
// library's cost (buffer mapping, Windows-1252 conversion, ISO dates).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kdata/kdata.h"

namespace {

constexpr int kOrders = 20000;

// Zero padding to seven digits makes text order agree with numeric order: 42 gives OP0000042,
// which sorts before OP0000100.
std::string order_key(int i) { return fmt::format("OP{:07}", i); }

// One database for the whole run, filled through the library.
class BenchDb {
 public:
  BenchDb() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kdata-bench-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so it needs the writable buffer of pattern rather
    // than a literal.
    dir_ = mkdtemp(pattern.data());
    path_ = dir_ + "/bench.db";
    if (auto e = kdata::create_database(path_)) throw std::runtime_error(*e);
    if (auto e = kdata::open_session(path_)) throw std::runtime_error(*e);
    kdata::Session& s = kdata::session();
    // One transaction covers all 20,000 orders and their 60,000 detail rows, so filling pays for a
    // single commit instead of one per row.
    s.begin_transaction({&s.CIG, &s.CIGD});
    for (int i = 0; i < kOrders; ++i) {
      s.CIG.clear();
      s.CIG.CNSCIG = order_key(i);
      s.CIG.N_CBTE = std::to_string(i);
      s.CIG.IDTERCERO = "800123456";
      s.CIG.FECHA = text::Date{12, 12, 2026};
      s.CIG.USUARIO = "cajero";
      s.CIG.VALOR = 1000.0 * i;
      s.CIG.CORTE = order_key(i);
      // The literal is split because a hex escape swallows every hex digit after it: unsplit, \xCD
      // followed by A would be read as \xCDA. The two bytes are the Windows-1252 codes of Í and Ñ.
      s.CIG.BENEFICIARIO =
          "FERRETER\xCD"
          "A LA PE\xD1"
          "A S.A.S.";
      s.CIG.COMPANIA = "01";
      s.CIG.ESTADO = "P";
      s.CIG.add();
      for (int k = 0; k < 3; ++k) {
        s.CIGD.clear();
        s.CIGD.CNSCIG = order_key(i);
        // i * 3 + k gives each detail row its own number across the table: order 5 gets 15, 16 and
        // 17, and the last order ends at 59999.
        s.CIGD.CNSFCT = fmt::format("FCT{:07}", i * 3 + k);
        s.CIGD.N_FACTURA = fmt::format("FV-{}", i * 3 + k);
        s.CIGD.FORMAPAGO = "CH";
        s.CIGD.BANCO = "0007";
        s.CIGD.SUCURSAL = "001";
        s.CIGD.CTA_BCO = "03112345678";
        s.CIGD.TABLACNS = s.CIGD.CNSFCT;
        s.CIGD.VALOR = 250000.0 + k;
        s.CIGD.add();
      }
    }
    s.commit();
    // A second connection to the same file, opened after the commit so that it finds the rows in
    // place. The two connections compete for SQLite's single write lock; the busy timeout lets
    // this one wait up to a second for it.
    sqlite3_open_v2(path_.c_str(), &raw_, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(raw_, 1000);
  }
  ~BenchDb() {
    // Both connections are closed before their folder is removed. The error_code overload keeps a
    // failed removal from throwing out of the destructor.
    sqlite3_close(raw_);
    kdata::close_session();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  sqlite3* raw() { return raw_; }

 private:
  std::string dir_;
  std::string path_;
  sqlite3* raw_ = nullptr;
};

// Made on first use and closed by main(): a static database would close its
// session at exit, after the thread's session is already gone.
std::unique_ptr<BenchDb>& db_holder() {
  static std::unique_ptr<BenchDb> instance;
  return instance;
}

// The first call builds and fills the database, so each benchmark calls this before its timed
// loop. The Library_ functions ignore the result and need only the session that the constructor
// opens.
BenchDb& db() {
  if (!db_holder()) db_holder() = std::make_unique<BenchDb>();
  return *db_holder();
}

// What a caller of sqlite3 does with a row at the least: every column's value
// copied out of the statement.
struct RawRow {
  // One slot per column, in one array or the other by the value's type. Text is cut at 255 bytes
  // to leave room for the terminator, and columns past the sixteenth are not copied.
  char texts[16][256];
  double numbers[16];
};

void read_row(sqlite3_stmt* st, RawRow& row) {
  int n = sqlite3_column_count(st);
  for (int c = 0; c < n && c < 16; ++c) {
    if (sqlite3_column_type(st, c) == SQLITE_FLOAT ||
        sqlite3_column_type(st, c) == SQLITE_INTEGER) {
      row.numbers[c] = sqlite3_column_double(st, c);
    } else {
      // The text is asked for before its length, because sqlite3_column_text may convert the value
      // and the byte count must describe the converted form.
      const unsigned char* t = sqlite3_column_text(st, c);
      int len = std::min(sqlite3_column_bytes(st, c), 255);
      std::memcpy(row.texts[c], t, static_cast<std::size_t>(len));
      row.texts[c][len] = 0;
    }
  }
}

void Library_KeyRead(benchmark::State& state) {
  db();
  kdata::Session& s = kdata::session();
  std::vector<std::string> keys;
  // 7919 shares no factor with 20,000, so the 1024 keys are distinct and scattered: orders 0,
  // 7919, 15838, 3757 and so on. They are made ahead of the loop to keep formatting out of the
  // timing.
  for (int i = 0; i < 1024; ++i) keys.push_back(order_key((i * 7919) % kOrders));
  std::size_t i = 0;
  for (auto _ : state) {
    s.CIG.clear();
    // The mask wraps the index at 1024, which works because that is a power of two and the size of
    // keys.
    s.CIG.CNSCIG = keys[i++ & 1023];
    benchmark::DoNotOptimize(s.CIG.try_fetch(s.CIG.CIGLLAVE0));
  }
}
BENCHMARK(Library_KeyRead);

void Sqlite_KeyRead(benchmark::State& state) {
  sqlite3* raw = db().raw();
  std::vector<std::string> keys;
  for (int i = 0; i < 1024; ++i) keys.push_back(order_key((i * 7919) % kOrders));
  sqlite3_stmt* st = nullptr;
  // Compiled once outside the loop, so an iteration costs only bind, step, copy and reset.
  sqlite3_prepare_v3(raw, "SELECT * FROM CIG WHERE CNSCIG = ? LIMIT 1", -1,
                     SQLITE_PREPARE_PERSISTENT, &st, nullptr);
  RawRow row;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& k = keys[i++ & 1023];
    sqlite3_bind_text(st, 1, k.data(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) read_row(st, row);
    // A statement that has returned a row must be reset before it can be bound again; without this
    // the next bind fails and the old key stays in place.
    sqlite3_reset(st);
    benchmark::DoNotOptimize(row);
  }
  sqlite3_finalize(st);
}
BENCHMARK(Sqlite_KeyRead);

// The key is part of the text, so the statement changes from one iteration to the next. Both
// pass-through benchmarks build it inside the timed loop and therefore carry the same formatting
// cost.
std::string detail_statement(int i) {
  return "SELECT * FROM CIGD  WHERE CIGD.CNSCIG = '" + order_key((i * 7919) % kOrders) +
         "' ORDER BY CIGD.CNSCIG,CIGD.CNSFCT";
}

void Library_PassThrough(benchmark::State& state) {
  db();
  kdata::Session& s = kdata::session();
  int i = 0;
  for (auto _ : state) {
    // Rows are read until next() returns something other than kOk; an order filled by BenchDb has
    // three.
    s.CIGD.set_sql(detail_statement(i++));
    int rows = 0;
    while (s.Access.CIGD.next() == kdata::kOk) ++rows;
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(Library_PassThrough);

void Sqlite_PassThrough(benchmark::State& state) {
  sqlite3* raw = db().raw();
  RawRow row;
  int i = 0;
  for (auto _ : state) {
    std::string sql = detail_statement(i++);
    // Prepared and finalized in each iteration, since the new text has to be compiled each time;
    // that cost belongs to the measurement.
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr);
    int rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      read_row(st, row);
      ++rows;
    }
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(Sqlite_PassThrough);

// Adds of order detail rows, inside one transaction per benchmark run.
void Library_Add(benchmark::State& state) {
  db();
  kdata::Session& s = kdata::session();
  // Static, because the framework may call this function several times with different iteration
  // counts and the numbering should carry on.
  static int serial = 0;
  s.begin_transaction({&s.CIGD});
  for (auto _ : state) {
    s.CIGD.clear();
    s.CIGD.CNSCIG = "OPBENCH";
    s.CIGD.CNSFCT = std::to_string(++serial);
    s.CIGD.N_FACTURA = "FV-1";
    s.CIGD.FORMAPAGO = "CH";
    s.CIGD.BANCO = "0007";
    s.CIGD.SUCURSAL = "001";
    s.CIGD.CTA_BCO = "03112345678";
    s.CIGD.TABLACNS = "FCT0000001";
    s.CIGD.VALOR = 250000.0;
    benchmark::DoNotOptimize(s.CIGD.add());
  }
  // Discards the added rows, so later benchmarks find the table as BenchDb left it, and ends the
  // transaction before Sqlite_Add asks for the write lock.
  s.rollback();
}
BENCHMARK(Library_Add);

void Sqlite_Add(benchmark::State& state) {
  sqlite3* raw = db().raw();
  static int serial = 0;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v3(raw,
                     "INSERT INTO CIGD (CNSCIG, CNSCIGT, CNSFCT, N_FACTURA, FORMAPAGO, BANCO, "
                     "SUCURSAL, CTA_BCO, N_CHEQUE, TABLACNS, VALOR) VALUES (?, ?, ?, ?, ?, ?, ?, "
                     "?, ?, ?, ?)",
                     -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
  // IMMEDIATE takes the write lock here, before timing starts, rather than at the first insert.
  sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  for (auto _ : state) {
    const std::string cnsfct = fmt::format("R{}", ++serial);
    // Ten texts in the column order of the INSERT, with CNSCIGT and N_CHEQUE empty; VALOR is the
    // eleventh parameter and is bound apart as a double.
    const char* values[] = {"OPBENCH", "",    cnsfct.c_str(), "FV-1", "CH",
                            "0007",    "001", "03112345678",  "",     "FCT0000001"};
    for (int c = 0; c < 10; ++c) sqlite3_bind_text(st, c + 1, values[c], -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(st, 11, 250000.0);
    benchmark::DoNotOptimize(sqlite3_step(st));
    sqlite3_reset(st);
  }
  sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_finalize(st);
}
BENCHMARK(Sqlite_Add);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Does nothing when no benchmark ran, for instance when the command line only lists them.
  db_holder().reset();
  return 0;
}
