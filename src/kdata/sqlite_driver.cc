// The SQLite driver: one sqlite3 connection per session.
//
// The database runs in WAL mode, so readers never wait for the writer; a
// writer waits for another writer through SQLite's busy timeout, one second
// unless a transaction start asks for another wait.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kdata/driver.h"

namespace kdata::driver {
namespace {

constexpr int kDefaultBusyMs = 1000;

Step step_of(sqlite3* db, int rc) {
  // Extended codes (SQLITE_BUSY_SNAPSHOT, SQLITE_BUSY_TIMEOUT, ...) count as
  // their primary code.
  switch (rc & 0xff) {
    case SQLITE_ROW:
      return Step::kRow;
    case SQLITE_DONE:
    case SQLITE_OK:
      return Step::kDone;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Step::kBusy;
    default:
      break;
  }
  int extended = sqlite3_extended_errcode(db);
  if (extended == SQLITE_CONSTRAINT_UNIQUE || extended == SQLITE_CONSTRAINT_PRIMARYKEY) {
    return Step::kConstraint;
  }
  return Step::kError;
}

// True when nothing but blanks and semicolons is left of a statement text.
bool only_separators(const char* from, const char* to) {
  for (const char* p = from; p < to; ++p) {
    char c = *p;
    if (c != ';' && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') {
      return false;
    }
  }
  return true;
}

class SqliteStatement final : public Statement {
 public:
  // `changes` is the connection's count of what may have changed what it
  // reads; a statement that may write, or one that fails (a failure may roll
  // the transaction back), adds to it.
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt, std::string* connection_error,
                  std::uint64_t* changes)
      : db_(db),
        stmt_(stmt),
        connection_error_(connection_error),
        changes_(changes),
        writes_(sqlite3_stmt_readonly(stmt) == 0) {}
  ~SqliteStatement() override { sqlite3_finalize(stmt_); }

  void bind_null(int index) override { sqlite3_bind_null(stmt_, index); }
  void bind_int(int index, std::int64_t value) override { sqlite3_bind_int64(stmt_, index, value); }
  void bind_real(int index, double value) override { sqlite3_bind_double(stmt_, index, value); }
  void bind_text(int index, std::string_view utf8) override {
    sqlite3_bind_text(stmt_, index, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
  }

  Step step() override {
    if (writes_) ++*changes_;
    Step result = step_of(db_, sqlite3_step(stmt_));
    // The engine's message is the one to report now.
    if (result != Step::kRow && result != Step::kDone) {
      connection_error_->clear();
      ++*changes_;
    }
    return result;
  }
  void reset() override { sqlite3_reset(stmt_); }

  int column_count() const override { return sqlite3_column_count(stmt_); }
  std::string column_name(int column) const override {
    const char* name = sqlite3_column_name(stmt_, column);
    return name ? name : "";
  }
  bool column_is_null(int column) override {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
  }
  std::int64_t column_int(int column) override { return sqlite3_column_int64(stmt_, column); }
  double column_real(int column) override { return sqlite3_column_double(stmt_, column); }
  std::string_view column_text(int column) override {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    if (!text) return {};
    return {reinterpret_cast<const char*>(text),
            static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  std::string* connection_error_;
  std::uint64_t* changes_;
  bool writes_;
};

class SqliteConnection final : public Connection {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  ~SqliteConnection() override {
    for (sqlite3_stmt* s : control_) sqlite3_finalize(s);
    sqlite3_finalize(data_version_statement_);
    sqlite3_close_v2(db_);
  }

  std::unique_ptr<Statement> prepare(std::string_view sql) override {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
    if (rc != SQLITE_OK) {
      error_ = sqlite3_errmsg(db_);
      return nullptr;
    }
    if (stmt == nullptr) {
      error_ = "la sentencia está vacía";
      return nullptr;
    }
    if (!only_separators(tail, sql.data() + sql.size())) {
      sqlite3_finalize(stmt);
      error_ = "solo se admite una sentencia; sobra: " +
               std::string(tail, sql.data() + sql.size() - tail);
      return nullptr;
    }
    error_.clear();
    return std::make_unique<SqliteStatement>(db_, stmt, &error_, &changes_);
  }

  Step begin(int timeout_ms) override {
    // A statement left unfinished holds a read of the database as it was when
    // it started; the write lock could not be taken over it. A transaction
    // starts from the database as it is now.
    for (sqlite3_stmt* p = sqlite3_next_stmt(db_, nullptr); p; p = sqlite3_next_stmt(db_, p)) {
      if (sqlite3_stmt_busy(p)) sqlite3_reset(p);
    }
    sqlite3_busy_timeout(db_, timeout_ms);
    Step result = control(kBeginImmediate);
    sqlite3_busy_timeout(db_, kDefaultBusyMs);
    return result;
  }
  Step commit() override { return control(kCommit); }
  Step begin_read() override {
    return sqlite3_get_autocommit(db_) ? control(kBeginDeferred) : Step::kDone;
  }
  Step end_read() override { return sqlite3_get_autocommit(db_) ? Step::kDone : control(kCommit); }
  Step rollback() override {
    if (sqlite3_get_autocommit(db_)) return Step::kDone;
    return control(kRollback);
  }

  // PRAGMA data_version counts the commits of other connections the
  // transaction's snapshot has seen; it is asked once a transaction, as the
  // snapshot holds till its end, and this connection's own changes are
  // counted apart. Outside a transaction each statement reads anew.
  std::optional<ReadVersion> read_version() override {
    if (sqlite3_get_autocommit(db_)) return std::nullopt;
    if (!data_version_) {
      if (data_version_statement_ == nullptr &&
          sqlite3_prepare_v3(db_, "PRAGMA data_version", -1, SQLITE_PREPARE_PERSISTENT,
                             &data_version_statement_, nullptr) != SQLITE_OK)
        return std::nullopt;
      const int rc = sqlite3_step(data_version_statement_);
      if (rc == SQLITE_ROW) data_version_ = sqlite3_column_int64(data_version_statement_, 0);
      sqlite3_reset(data_version_statement_);
      if (!data_version_) return std::nullopt;
    }
    return ReadVersion{*data_version_, changes_};
  }

  Step execute_script(std::string_view sql) override {
    ++changes_;
    data_version_.reset();
    std::string text(sql);
    char* message = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
      error_ = message ? message : sqlite3_errmsg(db_);
      sqlite3_free(message);
    }
    return step_of(db_, rc);
  }

  std::int64_t last_insert_id() override { return sqlite3_last_insert_rowid(db_); }
  std::int64_t changes() override { return sqlite3_changes64(db_); }
  std::string last_error() const override { return error_.empty() ? sqlite3_errmsg(db_) : error_; }
  Engine engine() const override { return Engine::kSqlite; }

  // The transaction statements, run once an order at least: each is
  // prepared the first time and kept, where sqlite3_exec would parse it
  // anew every time. Stepped to its end and reset at once, it never holds a
  // read.
  enum Control { kBeginImmediate, kBeginDeferred, kCommit, kRollback, kControls };
  Step control(Control which) {
    static constexpr const char* kText[kControls] = {"BEGIN IMMEDIATE", "BEGIN", "COMMIT",
                                                     "ROLLBACK"};
    // Every transaction reads its own snapshot; a rollback takes back writes.
    data_version_.reset();
    if (which == kRollback) ++changes_;
    sqlite3_stmt*& stmt = control_[which];
    if (stmt == nullptr && sqlite3_prepare_v3(db_, kText[which], -1, SQLITE_PREPARE_PERSISTENT,
                                              &stmt, nullptr) != SQLITE_OK) {
      error_ = sqlite3_errmsg(db_);
      return step_of(db_, sqlite3_errcode(db_));
    }
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) {
      sqlite3_reset(stmt);
      error_.clear();
      return Step::kDone;
    }
    // The message and the extended code are the step's; they are read
    // before the reset.
    error_ = sqlite3_errmsg(db_);
    const Step result = step_of(db_, rc);
    sqlite3_reset(stmt);
    ++changes_;
    return result;
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* control_[kControls] = {};
  sqlite3_stmt* data_version_statement_ = nullptr;
  std::optional<std::int64_t> data_version_;  // this transaction's, once asked
  std::uint64_t changes_ = 0;
  // The library's own message for the last failure, when it is not the
  // engine's (sqlite3_errmsg then has stale text).
  std::string error_;
};

}  // namespace

std::unique_ptr<Connection> open_sqlite(const std::string& path, bool create, std::string* error) {
  if (path.empty()) {
    *error = "No se indicó el archivo de la base de datos";
    return nullptr;
  }
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (!exists && !create) {
    *error = "No existe la base de datos \"" + path + "\"";
    return nullptr;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    *error = "\"" + path + "\" no es un archivo de base de datos";
    return nullptr;
  }
  // SQLite takes an empty file for an empty database; only creating one may
  // start from it.
  if (exists && st.st_size == 0 && !create) {
    *error = "El archivo \"" + path + "\" está vacío: no es una base de datos de voq73";
    return nullptr;
  }

  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    *error = "No se pudo abrir la base de datos \"" + path +
             "\": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return nullptr;
  }
  auto connection = std::make_unique<SqliteConnection>(db);
  sqlite3_busy_timeout(db, kDefaultBusyMs);
  sqlite3_extended_result_codes(db, 1);

  // The first statements read the file's header: a file that is not a
  // database, or a damaged one, shows here. The page cache is held at 1 MiB
  // (SQLite's default is 2): the upper pages of the indexes an order's reads
  // go through fit in it, the rest comes from the system's cache, and a run
  // takes the same memory whatever the size of the database.
  for (const char* setup : {"PRAGMA journal_mode=WAL", "PRAGMA foreign_keys=ON",
                            "PRAGMA cache_size=-1024", "SELECT count(*) FROM sqlite_master"}) {
    rc = sqlite3_exec(db, setup, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) continue;
    int primary = rc & 0xff;
    if (primary == SQLITE_NOTADB) {
      *error = "El archivo \"" + path + "\" no es una base de datos";
    } else if (primary == SQLITE_CORRUPT) {
      *error = "La base de datos \"" + path + "\" está dañada";
    } else if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
      *error = "La base de datos \"" + path + "\" está bloqueada por otro proceso";
    } else {
      *error = "No se pudo abrir la base de datos \"" + path + "\": " + sqlite3_errmsg(db);
    }
    return nullptr;
  }
  return connection;
}

}  // namespace kdata::driver
