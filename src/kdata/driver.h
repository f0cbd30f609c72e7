// The SQL engine behind a session, as the data library sees it.
//
// A Connection runs statements on one database; a Statement is one prepared
// statement with "?" placeholders (numbered from 1) and a cursor over its rows
// (columns numbered from 0). Texts cross this interface as UTF-8. Two drivers
// implement it: SQLite's (sqlite_driver.cc) and PostgreSQL's through libpq
// (pg_libpq.cc, which translates "?" into "$n" when it prepares; a module of
// its own, loaded by pg_driver.cc).
//
// A Connection and its Statements belong to one thread. Statements must be
// destroyed before their Connection.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kdata::driver {

// What running a statement one step came to.
// The engine behind a connection, for what differs between them: the schema's
// dialect, row locks, where the error log's journal is kept.
enum class Engine { kSqlite, kPostgresql };

enum class Step {
  kRow,         // a row is ready to read
  kDone,        // the statement has run to its end
  kBusy,        // the database stayed locked past the wait
  kConstraint,  // a unique key would repeat
  kLost,        // the connection to the database is gone; every later call fails
  kError,       // anything else; the connection's last_error() says what
};

class Statement {
 public:
  virtual ~Statement() = default;

  virtual void bind_null(int index) = 0;
  virtual void bind_int(int index, std::int64_t value) = 0;
  virtual void bind_real(int index, double value) = 0;
  virtual void bind_text(int index, std::string_view utf8) = 0;
  // A date or time that is none: '' where dates are texts (SQLite), NULL
  // where the column's type has no empty value (PostgreSQL).
  virtual void bind_no_date(int index) { bind_text(index, ""); }

  virtual Step step() = 0;
  // Ready to run again from the start; the bindings stay.
  virtual void reset() = 0;

  virtual int column_count() const = 0;
  virtual std::string column_name(int column) const = 0;
  virtual bool column_is_null(int column) = 0;
  virtual std::int64_t column_int(int column) = 0;
  virtual double column_real(int column) = 0;
  // Valid until the next step or reset.
  virtual std::string_view column_text(int column) = 0;
};

// What a connection can read, as a value: two equal versions mean that no
// row it can read differs between them. See Connection::read_version().
struct ReadVersion {
  std::int64_t data = 0;  // the engine's count of commits by other connections
  std::uint64_t own = 0;  // this connection's writes and rollbacks
  bool operator==(const ReadVersion&) const = default;
};

class Connection {
 public:
  virtual ~Connection() = default;

  // Prepares exactly one statement. nullptr when the engine refuses it or when
  // anything but blanks and semicolons follows the first statement;
  // last_error() then says why.
  virtual std::unique_ptr<Statement> prepare(std::string_view sql) = 0;

  // Starts a write transaction, waiting at most timeout_ms for the lock.
  virtual Step begin(int timeout_ms) = 0;
  virtual Step commit() = 0;
  virtual Step rollback() = 0;

  // A read of many statements as one: an engine whose every statement
  // outside a transaction starts a read of its own (SQLite takes and releases
  // its locks and looks at the file each time) reads them all from one
  // snapshot. Nothing is written in between. The default does nothing.
  virtual Step begin_read() { return Step::kDone; }
  virtual Step end_read() { return Step::kDone; }

  // Commits that need not reach the disk one by one. While deferred, every
  // commit is still whole and seen by every connection, and survives this
  // process being killed; only a crash of the machine (or of the database
  // server) may take back the last of them, until durable() makes every
  // commit so far survive that too and ends the deferral. The default
  // commits durably always.
  virtual Step defer_durability() { return Step::kDone; }
  virtual Step durable() { return Step::kDone; }

  // The version of what this connection reads now, inside a transaction; a
  // row read under one version may be kept and handed out again under an
  // equal one, without asking the engine. It changes when another connection
  // commits, when this one runs any statement that may write, and when a
  // transaction rolls back or a statement fails. Empty outside a transaction,
  // where every statement may see a newer database, and wherever the engine
  // cannot tell: nothing may be kept then. The default is always empty.
  virtual std::optional<ReadVersion> read_version() { return std::nullopt; }

  // Runs a script of statements in order, as the schema is; not for outside
  // text.
  virtual Step execute_script(std::string_view sql) = 0;

  // The number given to the last row added (for the numbering columns).
  virtual std::int64_t last_insert_id() = 0;
  // Rows changed by the last insert, update or delete.
  virtual std::int64_t changes() = 0;

  virtual std::string last_error() const = 0;
  // What the last call that failed came to, for a failure that returns no
  // step (prepare): kBusy when it waited for a lock past the wait, kLost when
  // the connection is gone, else kError.
  virtual Step last_failure() const { return Step::kError; }

  virtual Engine engine() const = 0;
};

// Opens a SQLite database file. With create false a missing file is an error
// (it is never created), and so is an empty file; the file must be a
// database. With create true a missing or empty file becomes a new database. Sets WAL mode, foreign
// keys on, a page cache of 1 MiB and a busy timeout of one second. On failure returns nullptr and a
// Spanish message naming the file in *error.
std::unique_ptr<Connection> open_sqlite(const std::string& path, bool create, std::string* error);

// Opens an existing SQLite database file for reading only, writing nothing
// in its folder: no log, no log index, no journal, no change of its mode. A
// database in WAL mode needs its -wal and -shm files, which every read-write
// connection of this driver leaves beside it; without them the message says
// who can put them there. Errors as open_sqlite's; a missing folder is named
// as such.
std::unique_ptr<Connection> open_sqlite_read_only(const std::string& path, std::string* error);

// Opens a PostgreSQL database through libpq from a connection URI
// ("postgresql://user@host/db", "postgres:///db?host=/socket/dir"). The
// password comes from the password file set below, else from libpq's own
// password file (PGPASSFILE, ~/.pgpass) or the URI itself, and is never
// repeated in a message. The session runs with
// UTF-8 texts and ISO dates. On failure returns nullptr and a Spanish message
// naming the location without its password in *error. libpq is loaded on
// the first call, with the driver's module (pg_module.h); a module that
// cannot be loaded fails every call with a message naming its file.
std::unique_ptr<Connection> open_postgresql(const std::string& url, std::string* error);

// The same, with every transaction of the session read-only
// (default_transaction_read_only), so that the server refuses any write.
std::unique_ptr<Connection> open_postgresql_read_only(const std::string& url, std::string* error);

// The file whose first line is the password of every PostgreSQL connection
// the process opens from now on ("" for none). The file is read at each
// connection and the password handed to libpq as a connection parameter: it
// never goes into the URI, a message, a log or the environment of a child.
// A file that cannot be read fails the connection with a message naming it.
void set_postgresql_password_file(std::string path);

// True when a location names a PostgreSQL database.
bool is_postgresql_url(std::string_view location);

// The location with the password of a URI replaced by "***", for messages.
std::string without_password(std::string_view location);

}  // namespace kdata::driver
