// The session: its connections, the order's transaction with its lock wait,
// the pass-through statements run on it, the objects it keeps, and the
// thread's session.
#include "kdata/session_impl.h"

#include <stdexcept>
#include <system_error>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kdata/driver.h"
#include "kdata/field_codec.h"
#include "kdata/file_state.h"
#include "kdata/rru_journal.h"
#include "kdata/schema_check.h"
#include "kdata/sql_shape.h"

namespace kdata {

// An entry as kept: CLASE's one byte, then the consecutive as its text.
QGCIGQueue::QGCIGQueue(const QGCIGQueue& other) : QGCIGRecord(other.record()) {
  std::string bytes;
  for (std::size_t n = 0; n < other.entries_.size(); ++n) {
    other.entries_.read(n, bytes);
    if (int failed = entries_.append(bytes); failed != 0)
      throw std::system_error(failed, std::generic_category(), "selection");
  }
}

QGCIGQueue& QGCIGQueue::operator=(const QGCIGQueue& other) {
  if (this != &other) {
    QGCIGQueue copy(other);
    *this = std::move(copy);
  }
  return *this;
}

int QGCIGQueue::add() {
  std::string bytes(CLASE.view());
  bytes.append(CNSCIG.view());
  return entries_.append(bytes);
}

int QGCIGQueue::get(std::size_t n) {
  if (n == 0 || n > entries_.size()) return text::kQueueNotFound;
  record() = entry(n);
  return text::kQueueOk;
}

QGCIGRecord QGCIGQueue::entry(std::size_t n) const {
  if (n == 0) throw std::out_of_range("no such selection entry");
  std::string bytes;
  entries_.read(n - 1, bytes);
  QGCIGRecord r;
  r.CLASE = std::string_view(bytes).substr(0, 1);
  r.CNSCIG = std::string_view(bytes).substr(1);
  return r;
}

namespace {

// What a location names: a SQLite file ("sqlite:PATH" or PATH) or a
// PostgreSQL database (its libpq URI).
struct Place {
  driver::Engine engine = driver::Engine::kSqlite;
  std::string target;  // the file, or the URI
};

bool place_of(std::string_view location, Place& place, std::string& error) {
  if (driver::is_postgresql_url(location)) {
    place = {driver::Engine::kPostgresql, std::string(location)};
    return true;
  }
  constexpr std::string_view kSqlite = "sqlite:";
  if (location.starts_with(kSqlite)) location.remove_prefix(kSqlite.size());
  place = {driver::Engine::kSqlite, std::string(location)};
  if (place.target.empty()) {
    error = "No se indicó el archivo de la base de datos";
    return false;
  }
  return true;
}

std::unique_ptr<driver::Connection> connect(const Place& place, bool create, std::string& error,
                                            OpenMode mode = OpenMode::kReadWrite) {
  const bool read_only = mode == OpenMode::kReadOnly;
  if (place.engine == driver::Engine::kPostgresql)
    return read_only ? driver::open_postgresql_read_only(place.target, &error)
                     : driver::open_postgresql(place.target, &error);
  return read_only ? driver::open_sqlite_read_only(place.target, &error)
                   : driver::open_sqlite(place.target, create, &error);
}

}  // namespace

// ---- Session ---------------------------------------------------------------

Session::Session(std::unique_ptr<driver::Connection> connection, std::string location,
                 OpenMode mode)
    : impl_(std::make_unique<Impl>()) {
  impl_->connection = std::move(connection);
  impl_->location = std::move(location);
  impl_->read_only = mode == OpenMode::kReadOnly;
  impl_->files = {&CBT,  &CUI,  &BCO,  &CIG, &IPF,  &GCSP, &TDR,  &WDUM, &WQBS, &CIGT, &RRU, &MBC,
                  &MBCD, &FCTI, &CUE,  &FPF, &CIGD, &CIGH, &PRO,  &FCT,  &EPR,  &BCT,  &BCU, &MCH,
                  &MCP,  &SAC,  &CBTN, &TRC, &CUZ,  &CIGN, &GCSS, &VSV,  &PRM,  &AJI};
  Place place;
  std::string ignored;
  if (!place_of(impl_->location, place, ignored)) return;
  // Every statement of the session waits for another session's lock as a
  // transaction's start does, the reads before any transaction included
  // (SQLite's connection has its busy timeout already).
  if (impl_->connection->engine() == driver::Engine::kPostgresql &&
      impl_->connection->execute_script("SET lock_timeout = '" + std::to_string(kLockWaitMs) +
                                        "ms'") == driver::Step::kLost)
    impl_->connection_lost = true;
  if (place.engine == driver::Engine::kSqlite) {
    impl_->journal = std::make_unique<detail::RruJournal>(detail::journal_path_for(place.target));
    return;
  }
  // PostgreSQL: no file beside the database; what the error log's own
  // connection cannot write waits in this user's state folder. Without that
  // connection the records wait for the transaction's end, as on SQLite.
  if (impl_->connection->engine() == driver::Engine::kPostgresql && !impl_->read_only)
    impl_->log_connection = driver::open_postgresql(place.target, &ignored);
  // Outside a transaction too, a record waits at most a second for RRU's
  // table (another session may hold it) before it goes to the journal.
  if (impl_->log_connection &&
      impl_->log_connection->execute_script("SET lock_timeout = '" + std::to_string(kLockWaitMs) +
                                            "ms'") != driver::Step::kDone)
    impl_->log_connection.reset();
  std::string journal = detail::journal_path_for_url(driver::without_password(place.target));
  if (!journal.empty()) impl_->journal = std::make_unique<detail::RruJournal>(journal);
}

Session::~Session() {
  end_rehearsal();
  if (impl_->in_transaction) {
    rollback();
  } else {
    write_pending_rru();
  }
  if (!impl_->journaled.empty() && !impl_->lock_just_held) drain_journal();
  if (!impl_->pending_rru.empty()) {
    std::fprintf(stderr,
                 "kdata: se perdieron %zu registros del log de errores: ni la tabla RRU ni el "
                 "diario %s los pudieron recibir\n",
                 impl_->pending_rru.size(), journal_path().c_str());
  }
  // Statements go before the connection they belong to; the routines' kept
  // objects hold files of their own.
  impl_->kept.clear();
  impl_->executed.clear();
  for (FileBase* file : impl_->files) file->release_statements();
}

std::unique_ptr<driver::Statement> Session::prepare(driver::Connection& connection,
                                                    std::string_view utf8) {
  const bool own = &connection == impl_->connection.get();
  // Once stopped, nothing more is asked of the engine; the connection's
  // failure stays the one that stopped it.
  if (own && stopped_now() != kOk) return nullptr;
  ++impl_->prepared;
  if (impl_->watcher) impl_->watcher(utf8);
  // Preparing fails on a missing table or column: inside a transaction that
  // must not end the transaction (PostgreSQL).
  const bool guarded = own && open_guard();
  std::unique_ptr<driver::Statement> statement = connection.prepare(utf8);
  // Preparing waits for the tables' locks too: a wait that ran out stops
  // the transaction here, whatever the caller makes of the failure.
  if (!statement && own) {
    const driver::Step failure = connection.last_failure();
    if (failure == driver::Step::kBusy) {
      count_lock_wait();
      note_failure(kLocked);
    } else if (failure == driver::Step::kLost) {
      note_failure(kConnectionLost);
    }
  }
  if (!statement && own && !guarded && impl_->guards > 0) {
    // Under the caller's savepoint: the caller's next statement must not
    // find the transaction ended. The connection's error stays this one.
    undo_to_guard();
  }
  close_guard(guarded, !statement, false);  // leaves the connection's error as it was
  return statement;
}

void Session::note_failure(int code) {
  if (code == kConnectionLost) impl_->connection_lost = true;
  if (code == kLocked && (impl_->in_transaction || impl_->rehearsal)) impl_->lock_stopped = true;
}

int Session::stopped() const {
  if (impl_->connection_lost) return kConnectionLost;
  return impl_->lock_stopped ? kLocked : kOk;
}

int Session::stopped_now() const {
  if (impl_->connection_lost) return kConnectionLost;
  return impl_->lock_stopped && impl_->in_transaction ? kLocked : kOk;
}

bool Session::open_guard() {
  using Guard = Impl::Guard;
  if (impl_->guards > 0 || impl_->connection_lost || !(impl_->in_transaction || impl_->rehearsal) ||
      impl_->connection->engine() != driver::Engine::kPostgresql)
    return false;
  if (impl_->guard != Guard::kFresh) {
    // One round trip: the spent savepoint goes as the new one is set, so
    // they never pile up.
    driver::Step step = impl_->connection->execute_script(
        impl_->guard == Guard::kSpent
            ? "RELEASE SAVEPOINT kdata_sentencia; SAVEPOINT kdata_sentencia"
            : "SAVEPOINT kdata_sentencia");
    if (step == driver::Step::kLost) impl_->connection_lost = true;
    if (step != driver::Step::kDone) return false;
    impl_->guard = Guard::kFresh;
  }
  ++impl_->guards;
  return true;
}

void Session::close_guard(bool opened, bool failed, bool changed) {
  if (!opened) return;
  --impl_->guards;
  if (failed) {
    undo_to_guard();
  } else if (changed) {
    impl_->guard = Impl::Guard::kSpent;
  }
}

void Session::undo_to_guard() {
  // The savepoint stays, as fresh as it was set.
  if (impl_->guard == Impl::Guard::kNone) return;
  driver::Step step = impl_->connection->execute_script("ROLLBACK TO SAVEPOINT kdata_sentencia");
  if (step == driver::Step::kLost) impl_->connection_lost = true;
  if (step != driver::Step::kDone) impl_->guard = Impl::Guard::kNone;
}

void Session::watch_statements(std::function<void(std::string_view)> watcher) {
  impl_->watcher = std::move(watcher);
}

std::int64_t Session::statements_prepared() const { return impl_->prepared; }

Session::Keepsake* Session::find_kept(std::type_index type) {
  for (auto& [kept_type, object] : impl_->kept) {
    if (kept_type == type) return object.get();
  }
  return nullptr;
}

Session::Keepsake& Session::keep(std::type_index type, std::unique_ptr<Keepsake> object) {
  impl_->kept.emplace_back(type, std::move(object));
  return *impl_->kept.back().second;
}

driver::Connection& Session::connection() { return *impl_->connection; }

driver::Connection& Session::log_connection() {
  return impl_->log_connection ? *impl_->log_connection : *impl_->connection;
}

void Session::count_lock_wait() { ++impl_->lock_waits; }

void Session::begin_read() {
  if (impl_->in_transaction || impl_->reading || impl_->rehearsal) return;
  for (FileBase* file : impl_->files) file->state_->end_cursor();
  impl_->reading = impl_->connection->begin_read() == driver::Step::kDone;
}

void Session::end_read() {
  if (!impl_->reading) return;
  impl_->reading = false;
  for (FileBase* file : impl_->files) file->state_->end_cursor();
  impl_->connection->end_read();
}

int Session::begin_transaction(std::initializer_list<FileBase*> files) {
  (void)files;  // SQLite locks the whole database
  if (impl_->read_only) {
    impl_->last_error = "La base de datos se abrió solo para leer";
    return kFileError;
  }
  if (impl_->in_transaction) {
    impl_->last_error = "Ya hay una transacción abierta";
    return kFileError;
  }
  end_read();  // a transaction starts from the database as it is now
  impl_->lock_just_held = false;
  impl_->lock_stopped = false;
  if (impl_->connection_lost) {
    impl_->last_error = "Se perdió la conexión con la base de datos";
    return kConnectionLost;
  }
  // The files' unfinished statements end here: the driver resets them so that
  // the transaction sees the database as it is now.
  for (FileBase* file : impl_->files) file->state_->end_cursor();
  if (impl_->rehearsal) {
    // The statement savepoint set between the rehearsed orders goes, so that
    // none of the order's statements rolls back past the order's start.
    const bool had_guard = impl_->guard != Impl::Guard::kNone;
    impl_->guard = Impl::Guard::kNone;
    if (impl_->connection->execute_script(had_guard ? "RELEASE SAVEPOINT kdata_sentencia; "
                                                      "SAVEPOINT kdata_rehearsal"
                                                    : "SAVEPOINT kdata_rehearsal") !=
        driver::Step::kDone) {
      impl_->last_error = "No se pudo iniciar la transacción: " + impl_->connection->last_error();
      return kFileError;
    }
    impl_->in_transaction = true;
    impl_->last_error.clear();
    return kOk;
  }
  impl_->guard = Impl::Guard::kNone;
  driver::Step step = impl_->connection->begin(kLockWaitMs);
  if (step == driver::Step::kDone) {
    impl_->in_transaction = true;
    impl_->last_error.clear();
    return kOk;
  }
  if (step == driver::Step::kBusy) {
    ++impl_->lock_waits;
    impl_->lock_just_held = true;
    impl_->last_error = "La base de datos sigue bloqueada por otro usuario después de 1 segundo";
    return kLocked;
  }
  impl_->last_error = "No se pudo iniciar la transacción: " + impl_->connection->last_error();
  if (step == driver::Step::kLost) {
    impl_->connection_lost = true;
    return kConnectionLost;
  }
  return kFileError;
}

bool Session::read_only() const { return impl_->read_only; }

int Session::lock_waits() const { return impl_->lock_waits; }

int Session::commit() {
  if (!impl_->in_transaction) {
    impl_->last_error = "No hay una transacción abierta";
    return kFileError;
  }
  impl_->guard = Impl::Guard::kNone;  // the transaction's end takes its savepoints
  if (impl_->rehearsal) {
    for (FileBase* file : impl_->files) file->state_->end_cursor();
    const bool kept = impl_->connection->execute_script("RELEASE SAVEPOINT kdata_rehearsal") ==
                      driver::Step::kDone;
    impl_->in_transaction = false;
    if (kept) return kOk;
    impl_->last_error = "No se pudo confirmar la transacción: " + impl_->connection->last_error();
    return kFileError;
  }
  if (!journal_before_commit()) {
    const std::string why = impl_->last_error;
    impl_->connection->rollback();
    impl_->in_transaction = false;
    write_pending_rru();
    impl_->last_error = why;
    return kFileError;
  }
  driver::Step step = impl_->connection->commit();
  int code = kOk;
  if (step != driver::Step::kDone) {
    impl_->last_error = "No se pudo confirmar la transacción: " + impl_->connection->last_error();
    impl_->connection->rollback();
    code = step == driver::Step::kBusy   ? kLocked
           : step == driver::Step::kLost ? kConnectionLost
                                         : kFileError;
    note_failure(code);
  } else {
    impl_->last_error.clear();
  }
  impl_->in_transaction = false;
  write_pending_rru();
  return code;
}

int Session::rollback() {
  int code = kOk;
  if (impl_->in_transaction) impl_->guard = Impl::Guard::kNone;
  if (impl_->in_transaction && impl_->rehearsal) {
    for (FileBase* file : impl_->files) file->state_->end_cursor();
    if (impl_->connection->execute_script(
            "ROLLBACK TO SAVEPOINT kdata_rehearsal; RELEASE SAVEPOINT kdata_rehearsal") !=
        driver::Step::kDone) {
      impl_->last_error = "No se pudo deshacer la transacción: " + impl_->connection->last_error();
      code = kFileError;
    }
    impl_->in_transaction = false;
    return code;
  }
  if (impl_->in_transaction) {
    driver::Step step = impl_->connection->rollback();
    if (step != driver::Step::kDone) {
      impl_->last_error = "No se pudo deshacer la transacción: " + impl_->connection->last_error();
      code = kFileError;
    }
    impl_->in_transaction = false;
  }
  write_pending_rru();
  return code;
}

int Session::defer_durability() {
  if (impl_->rehearsal) return kOk;
  if (impl_->connection->defer_durability() == driver::Step::kDone) return kOk;
  impl_->last_error = impl_->connection->last_error();
  return kFileError;
}

int Session::make_durable() {
  const driver::Step step = impl_->connection->durable();
  if (step == driver::Step::kDone) return kOk;
  impl_->last_error = "No se pudo llevar al disco lo confirmado en la base de datos: " +
                      impl_->connection->last_error();
  const int code = step == driver::Step::kLost ? kConnectionLost : kFileError;
  note_failure(code);
  return code;
}

bool Session::in_transaction() const { return impl_->in_transaction; }

int Session::begin_rehearsal() {
  if (impl_->rehearsal) return kOk;
  const int started = begin_transaction({});
  if (started != kOk) return started;
  impl_->in_transaction = false;
  impl_->rehearsal = true;
  return kOk;
}

void Session::end_rehearsal() {
  if (!impl_->rehearsal) return;
  impl_->guard = Impl::Guard::kNone;
  for (FileBase* file : impl_->files) file->state_->end_cursor();
  impl_->connection->rollback();
  impl_->rehearsal = false;
  impl_->in_transaction = false;
}

bool Session::rehearsing() const { return impl_->rehearsal; }

int Session::execute(std::string_view one_statement) {
  if (int code = stopped_now()) {
    impl_->last_error = code == kLocked ? "La transacción se detuvo: otro usuario tiene bloqueados "
                                          "los archivos"
                                        : "Se perdió la conexión con la base de datos";
    return code;
  }
  std::string scratch;
  std::string_view utf8 = statement_utf8(one_statement, scratch);
  bool made = false;
  Prepared* kept = impl_->executed.find_or_prepare(*this, *impl_->connection, utf8, &made);
  std::unique_ptr<driver::Statement> as_written;
  if (!kept) as_written = prepare(*impl_->connection, utf8);
  driver::Statement* statement = kept ? kept->statement.get() : as_written.get();
  if (!statement) {
    impl_->last_error = impl_->connection->last_error();
    // A lock or a lost connection the session noted as it prepared.
    const driver::Step failure = impl_->connection->last_failure();
    if (failure == driver::Step::kBusy) return kLocked;
    if (failure == driver::Step::kLost) return kConnectionLost;
    return kFileError;
  }
  // A caller's own savepoint (the posting sets one) is no statement to undo
  // alone: it runs bare, and the statement savepoint is set anew after it,
  // since releasing or rolling back the caller's savepoint ends every later
  // one, and releasing an earlier one of ours would end the caller's.
  const bool marks = controls_transaction(utf8);
  if (marks) impl_->guard = Impl::Guard::kNone;
  const bool guarded = !marks && open_guard();
  driver::Step step;
  do {
    step = statement->step();
  } while (step == driver::Step::kRow);
  impl_->last_error = step == driver::Step::kDone ? "" : impl_->connection->last_error();
  statement->reset();
  close_guard(guarded, step != driver::Step::kDone);
  if (step == driver::Step::kDone) return kOk;
  if (step == driver::Step::kBusy) {
    ++impl_->lock_waits;
    note_failure(kLocked);
    return kLocked;
  }
  if (step == driver::Step::kLost) {
    note_failure(kConnectionLost);
    return kConnectionLost;
  }
  if (step == driver::Step::kConstraint) return kDuplicateKey;
  return kFileError;
}

std::string Session::last_error() const { return text::from_utf8(impl_->last_error); }

std::string Session::location() const { return impl_->location; }

std::span<FileBase* const> Session::files() const { return impl_->files; }

// ---- The thread's session --------------------------------------------------

namespace {

thread_local std::unique_ptr<Session> t_session;

}  // namespace

std::optional<std::string> open_session(std::string_view location, OpenMode mode) {
  t_session.reset();
  Place place;
  std::string error;
  if (!place_of(location, place, error)) return error;
  auto connection = connect(place, false, error, mode);
  if (!connection) return error;
  t_session = std::make_unique<Session>(std::move(connection), std::string(location), mode);
  t_session->prepare_error_log();
  return std::nullopt;
}

Session& session() { return *t_session; }

bool has_session() { return t_session != nullptr; }

void close_session() { t_session.reset(); }

std::optional<std::string> create_database(std::string_view location, bool mix_with_foreign) {
  Place place;
  std::string error;
  if (!place_of(location, place, error)) return error;
  auto connection = connect(place, true, error);
  if (!connection) return error;
  const std::string shown = driver::without_password(place.target);
  if (!mix_with_foreign) {
    auto foreign = foreign_tables(*connection, error);
    if (!foreign) {
      std::string what = "No se pudieron leer las tablas de \"";
      what += shown;
      what += '"';
      return because(what, error);
    }
    if (!foreign->empty()) {
      constexpr std::size_t kNamed = 5;
      std::string named;
      for (std::size_t i = 0; i < foreign->size() && i < kNamed; ++i) {
        if (i) named += ", ";
        named += (*foreign)[i];
      }
      if (foreign->size() > kNamed) {
        named += " y ";
        named += std::to_string(foreign->size() - kNamed);
        named += " más";
      }
      std::string message = "\"";
      message += shown;
      message += "\" tiene tablas de otro programa (";
      message += named;
      message +=
          "): no se le agregan las de voq73. Use una base de datos propia, o --force para "
          "agregarlas de todos modos.";
      return message;
    }
  }
  if (auto newer = refuse_newer_schema(*connection, shown)) return newer;
  if (auto failed = add_missing_columns(*connection, shown)) return failed;
  if (connection->execute_script(schema_sql(place.engine)) != driver::Step::kDone) {
    return because("No se pudieron crear las tablas en \"" + shown + "\"",
                   connection->last_error());
  }
  return mark_schema_version(*connection, shown);
}

}  // namespace kdata
