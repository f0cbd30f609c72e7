// The SQLite driver: one sqlite3 connection per session.
//
// The database runs in WAL mode, so readers never wait for the writer; a
// writer waits for another writer through SQLite's busy timeout, one second
// unless a transaction start asks for another wait.
#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

// A database read without locks (opened immutable: see
// open_sqlite_read_only) is consistent only while its file does not change.
// The file's identity and times when it was opened; changed() when a writer
// has written to it since.
struct UnlockedRead {
  std::string path;
  struct stat at_open {};
  bool changed() const {
    struct stat now {};
    return ::stat(path.c_str(), &now) != 0 || now.st_ino != at_open.st_ino ||
           now.st_size != at_open.st_size || now.st_mtim.tv_sec != at_open.st_mtim.tv_sec ||
           now.st_mtim.tv_nsec != at_open.st_mtim.tv_nsec;
  }
};

class SqliteStatement final : public Statement {
 public:
  // `changes` is the connection's count of what may have changed what it
  // reads; a statement that may write, or one that fails (a failure may roll
  // the transaction back), adds to it.
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt, std::string* connection_error,
                  std::uint64_t* changes, const UnlockedRead* unlocked)
      : db_(db),
        stmt_(stmt),
        connection_error_(connection_error),
        changes_(changes),
        unlocked_(unlocked),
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
    // What an unlocked read gave is good only if the file stayed as it was
    // through the statement's end.
    if (result == Step::kDone && unlocked_ && unlocked_->changed()) {
      *connection_error_ = fmt::format(
          "la base de datos \"{}\" cambió mientras se leía sin bloquearla (solo lectura, sin "
          "sus archivos -wal y -shm): lo leído puede no ser fiel; repita la consulta",
          unlocked_->path);
      ++*changes_;
      return Step::kError;
    }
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
  const UnlockedRead* unlocked_;  // null for a locked read
  bool writes_;
};

class SqliteConnection final : public Connection {
 public:
  explicit SqliteConnection(sqlite3* db, std::unique_ptr<UnlockedRead> unlocked = nullptr)
      : db_(db), unlocked_(std::move(unlocked)) {}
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
    return std::make_unique<SqliteStatement>(db_, stmt, &error_, &changes_, unlocked_.get());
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

  // In WAL mode a commit at synchronous=NORMAL is whole in the log but not
  // synced; one sync of the log file makes every such commit durable. A
  // checkpoint at NORMAL syncs the log before it copies pages back, so no
  // unsynced commit ever reaches the database file. In another journal mode
  // every commit stays synced.
  Step defer_durability() override {
    if (deferred_ || !in_wal_mode()) return Step::kDone;
    if (Step s = pragma("PRAGMA synchronous=NORMAL"); s != Step::kDone) return s;
    deferred_ = true;
    return Step::kDone;
  }
  Step durable() override {
    if (!deferred_) return Step::kDone;
    const char* log = sqlite3_filename_wal(sqlite3_db_filename(db_, "main"));
    const int fd = ::open(log, O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT) return sync_failure("abrir", log);
    if (fd >= 0) {
      const int synced = ::fdatasync(fd);
      const int error = errno;
      ::close(fd);
      errno = error;
      if (synced != 0) return sync_failure("llevar al disco", log);
    }
    deferred_ = false;
    return pragma("PRAGMA synchronous=FULL");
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
  bool in_wal_mode() {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA journal_mode", -1, &stmt, nullptr) != SQLITE_OK)
      return false;
    const bool wal =
        sqlite3_step(stmt) == SQLITE_ROW &&
        std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) == "wal";
    sqlite3_finalize(stmt);
    return wal;
  }
  Step pragma(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return Step::kDone;
    error_ = sqlite3_errmsg(db_);
    return step_of(db_, rc);
  }
  Step sync_failure(const char* what, const char* path) {
    error_ = fmt::format("no se pudo {} el registro de la base de datos \"{}\": {}", what, path,
                         std::strerror(errno));
    return Step::kError;
  }

  sqlite3* db_;
  bool deferred_ = false;
  sqlite3_stmt* control_[kControls] = {};
  sqlite3_stmt* data_version_statement_ = nullptr;
  std::optional<std::int64_t> data_version_;  // this transaction's, once asked
  std::uint64_t changes_ = 0;
  std::unique_ptr<UnlockedRead> unlocked_;
  // The library's own message for the last failure, when it is not the
  // engine's (sqlite3_errmsg then has stale text).
  std::string error_;
};

}  // namespace

namespace {

// The folder of a database file ("." for a bare name).
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A missing database file whose folder is missing too is said as such:
// SQLite's own "unable to open database file" names neither.
std::string missing_file_message(const std::string& path) {
  struct stat st {};
  const std::string folder = folder_of(path);
  if (::stat(folder.c_str(), &st) != 0) return fmt::format("No existe la carpeta \"{}\"", folder);
  if (!S_ISDIR(st.st_mode)) return fmt::format("\"{}\" no es una carpeta", folder);
  return fmt::format("No existe la base de datos \"{}\"", path);
}

// What the first statements of a connection found wrong with the file.
std::string setup_failure(sqlite3* db, int rc, const std::string& path) {
  const int primary = rc & 0xff;
  if (primary == SQLITE_NOTADB)
    return fmt::format("El archivo \"{}\" no es una base de datos", path);
  if (primary == SQLITE_CORRUPT) return fmt::format("La base de datos \"{}\" está dañada", path);
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
    return fmt::format("La base de datos \"{}\" está bloqueada por otro proceso", path);
  return fmt::format("No se pudo abrir la base de datos \"{}\": {}", path, sqlite3_errmsg(db));
}

// A file name as a URI path: the characters a URI gives a meaning to are
// written as %XX.
std::string uri_path(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    if (c == '%' || c == '?' || c == '#' || c <= ' ' || c >= 0x7f) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Whether `path` may be opened (created, with create): the file, when there,
// is a database file, and one that is not empty unless it is to be created;
// a missing one with create lies in a folder that exists. `st` is the file's.
bool openable(const std::string& path, bool create, struct stat& st, std::string* error) {
  if (path.empty()) {
    *error = "No se indicó el archivo de la base de datos";
    return false;
  }
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (!exists) {
    struct stat folder {};
    const bool folder_there =
        ::stat(folder_of(path).c_str(), &folder) == 0 && S_ISDIR(folder.st_mode);
    if (!create || !folder_there) {
      *error = missing_file_message(path);
      return false;
    }
    return true;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = fmt::format("\"{}\" no es un archivo de base de datos", path);
    return false;
  }
  // SQLite takes an empty file for an empty database; only creating one may
  // start from it.
  if (st.st_size == 0 && !create) {
    *error = fmt::format("El archivo \"{}\" está vacío: no es una base de datos de voq73", path);
    return false;
  }
  return true;
}

// sqlite3_open_v2 of `name` (the path or a URI), saying why it failed.
bool opened(const std::string& name, const std::string& path, int flags, sqlite3*& db,
            std::string* error) {
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc == SQLITE_OK) return true;
  *error = fmt::format("No se pudo abrir la base de datos \"{}\": {}", path,
                       db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  sqlite3_close_v2(db);
  db = nullptr;
  return false;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::unique_ptr<Connection> open_sqlite(const std::string& path, bool create, std::string* error) {
  struct stat st {};
  if (!openable(path, create, st, error)) return nullptr;
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  if (!opened(path, path, flags, db, error)) return nullptr;
  int rc = SQLITE_OK;
  auto connection = std::make_unique<SqliteConnection>(db);
  sqlite3_busy_timeout(db, kDefaultBusyMs);
  sqlite3_extended_result_codes(db, 1);
  // The write-ahead log and its index stay beside the database when the last
  // connection closes (emptied, everything in the database file): a user who
  // may only read the database and its folder can open it only when they are
  // there, as such a user cannot create them (open_sqlite_read_only).
  int persist = 1;
  sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);

  // The first statements read the file's header: a file that is not a
  // database, or a damaged one, shows here. The page cache is held at 1 MiB
  // (SQLite's default is 2): the upper pages of the indexes an order's reads
  // go through fit in it, the rest comes from the system's cache, and a run
  // takes the same memory whatever the size of the database. The kept log is
  // cut to nothing when the last connection closes (journal_size_limit).
  for (const char* setup :
       {"PRAGMA journal_mode=WAL", "PRAGMA journal_size_limit=67108864", "PRAGMA foreign_keys=ON",
        "PRAGMA cache_size=-1024", "SELECT count(*) FROM sqlite_master"}) {
    rc = sqlite3_exec(db, setup, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) continue;
    *error = setup_failure(db, rc, path);
    return nullptr;
  }
  return connection;
}

std::unique_ptr<Connection> open_sqlite_read_only(const std::string& path, std::string* error) {
  struct stat st {};
  if (!openable(path, false, st, error)) return nullptr;
  // A database in WAL mode is read through its log's index (-shm): a
  // read-only connection reads an index that is there (readonly_shm: opened
  // for reading even where it could be written, as SQLite then checks what it
  // reads of it against the log), but cannot make one in a folder it may not
  // write, and must not where it may (the file would be this user's, beside
  // a database of others). The header's bytes 18 and
  // 19 are 2 in WAL mode. Without a log (-wal) no connection has the
  // database open and the file holds every commit: it is read without locks
  // (immutable), and a statement that ends after a writer wrote to the file
  // fails (UnlockedRead) rather than give what may be a mix of two states.
  unsigned char header[20] = {};
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    const std::size_t got = std::fread(header, 1, sizeof header, f);
    std::fclose(f);
    if (got != sizeof header) std::memset(header, 0, sizeof header);
  } else {
    *error = fmt::format("No se pudo leer la base de datos \"{}\": {}", path, std::strerror(errno));
    return nullptr;
  }
  const bool wal = header[18] == 2 || header[19] == 2;
  std::unique_ptr<UnlockedRead> unlocked;
  if (wal && !exists(path + "-wal")) {
    unlocked = std::make_unique<UnlockedRead>();
    unlocked->path = path;
    unlocked->at_open = st;
  } else if (wal && !exists(path + "-shm")) {
    *error = fmt::format(
        "La base de datos \"{0}\" tiene su archivo \"{0}-wal\" sin \"{0}-shm\", que solo "
        "crea quien puede escribir en su carpeta: ábrala una vez con un comando que escriba "
        "(por ejemplo voq73 init-db --db {0})",
        path);
    return nullptr;
  }

  sqlite3* db = nullptr;
  const std::string uri = fmt::format("file:{}?mode=ro{}", uri_path(path),
                                      unlocked ? "&immutable=1" : "&readonly_shm=1");
  if (!opened(uri, path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, db, error))
    return nullptr;
  int rc = SQLITE_OK;
  auto connection = std::make_unique<SqliteConnection>(db, std::move(unlocked));
  sqlite3_busy_timeout(db, kDefaultBusyMs);
  sqlite3_extended_result_codes(db, 1);
  for (const char* setup : {"PRAGMA cache_size=-1024", "SELECT count(*) FROM sqlite_master"}) {
    rc = sqlite3_exec(db, setup, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) continue;
    *error = setup_failure(db, rc, path);
    return nullptr;
  }
  return connection;
}

}  // namespace kdata::driver
