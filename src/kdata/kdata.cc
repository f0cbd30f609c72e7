// Sessions and files over a driver connection.
//
// Every statement a file generates is prepared once per session and kept:
// key reads, key updates and removals per key, the two forms of its insert
// (with and without the numbering column). Statements are reset as soon as
// their row has been read, so that no read stays open between operations; a
// pass-through statement stays open until its last row, the file's next
// statement, or the session's next transaction, which ends it.
//
// Pass-through statements (set_sql, Session::execute) are kept too, by their
// shape (sql_shape.h): texts that differ only in their literal values share
// one prepared statement, bound with each text's values. A text without a
// shape, or whose shape the engine refuses, is prepared as written, so a
// refusal carries the engine's words about the text the caller gave.
#include "kdata/kdata.h"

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

constexpr int kLockWaitMs = 1000;
// A drain of the error log's journal is an errand: it does not keep a
// session waiting for a writer.
constexpr int kDrainWaitMs = 200;

// A Spanish sentence saying what failed, with the engine's own reason after
// it in parentheses.
std::string because(std::string_view sentence, std::string_view reason) {
  std::string out(sentence);
  if (!reason.empty()) out += " (" + std::string(reason) + ")";
  return out;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

int field_index(const RecordInfo& info, std::string_view column) {
  for (std::size_t i = 0; i < info.fields.size(); ++i) {
    if (same_name(info.fields[i].name, column)) return static_cast<int>(i);
  }
  return -1;
}

std::size_t record_size(const RecordInfo& info) {
  const Field& last = info.fields.back();
  return last.offset + last.size;
}

// Local date and time of day now, in the packed forms.
void local_now(text::Date& date, text::Time& time) {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  auto hundredths =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000 /
      10;
  date = text::Date{static_cast<std::uint8_t>(local.tm_mday),
                    static_cast<std::uint8_t>(local.tm_mon + 1),
                    static_cast<std::uint16_t>(local.tm_year + 1900)};
  time =
      text::Time{static_cast<std::uint8_t>(hundredths), static_cast<std::uint8_t>(local.tm_sec),
                 static_cast<std::uint8_t>(local.tm_min), static_cast<std::uint8_t>(local.tm_hour)};
}

// A statement of the procedure's (Windows-1252) as the engine takes it.
std::string_view statement_utf8(std::string_view cp1252, std::string& scratch) {
  for (char c : cp1252) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      scratch = text::to_utf8(cp1252);
      return scratch;
    }
  }
  return cp1252;
}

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

// A prepared statement and where its columns go in the buffer.
struct Prepared {
  std::unique_ptr<driver::Statement> statement;
  std::vector<int> column_fields;  // field index per result column, -1 none
};

// Pass-through statements kept by shape, the least recently used leaving
// first when there are more than a run's few shapes.
class ShapeCache {
 public:
  static constexpr std::size_t kKept = 32;

  // The statement of `utf8`'s shape bound with its values, prepared on first
  // use (*made is then true). nullptr when the text has no shape or the
  // engine refuses its shape.
  Prepared* find_or_prepare(Session& session, driver::Connection& connection, std::string_view utf8,
                            bool* made) {
    *made = false;
    auto shape = detail::shape_of(utf8, connection.engine() == driver::Engine::kSqlite);
    if (!shape) return nullptr;
    Prepared* found = nullptr;
    for (std::size_t i = 0; i < kept_.size(); ++i) {
      if (kept_[i].shape != shape->text) continue;
      // The most recently used goes last.
      std::rotate(kept_.begin() + static_cast<std::ptrdiff_t>(i),
                  kept_.begin() + static_cast<std::ptrdiff_t>(i) + 1, kept_.end());
      found = &kept_.back().prepared;
      break;
    }
    if (!found) {
      auto statement = session.prepare(connection, shape->text);
      if (!statement) return nullptr;
      if (kept_.size() >= kKept) kept_.erase(kept_.begin());
      kept_.push_back({std::move(shape->text), Prepared{std::move(statement), {}}});
      found = &kept_.back().prepared;
      *made = true;
    }
    for (std::size_t i = 0; i < shape->values.size(); ++i) {
      const detail::Literal& value = shape->values[i];
      if (value.is_text) {
        found->statement->bind_text(static_cast<int>(i) + 1, value.text);
      } else {
        found->statement->bind_int(static_cast<int>(i) + 1, value.number);
      }
    }
    return found;
  }

  void clear() { kept_.clear(); }

 private:
  struct Entry {
    std::string shape;
    Prepared prepared;
  };
  std::vector<Entry> kept_;
};

bool is_zero(const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

}  // namespace

// ---- Session ---------------------------------------------------------------

struct Session::Impl {
  std::unique_ptr<driver::Connection> connection;
  // PostgreSQL: the error log's own connection, outside the order's
  // transaction, so that its records survive a rollback and never wait for
  // the order's locks. Null on SQLite, which has one writer at a time.
  std::unique_ptr<driver::Connection> log_connection;
  std::string location;
  bool read_only = false;
  bool in_transaction = false;
  bool reading = false;    // a ReadPass is open
  bool rehearsal = false;  // begin_rehearsal's transaction is open
  // RRU adds not written yet: waiting for the transaction's end, or for room
  // in the journal.
  std::vector<detail::JournalEntry> pending_rru;
  std::unique_ptr<detail::RruJournal> journal;  // null when the location has no file
  std::vector<detail::JournalId> journaled;     // this session's entries put in the journal
  int journaled_count = 0;
  std::vector<std::string> own_rru;  // this session's RRU texts, clipped, in order
  std::string log_order;             // set_log_order's consecutive, "" for none
  char log_clase = 'N';
  int lock_waits = 0;
  bool lock_stopped = false;     // a lock stopped the open (or last) transaction
  bool connection_lost = false;  // for good
  int guards = 0;                // open statement savepoints (open_guard)
  // The last transaction start found the write lock held: the next RRU
  // record goes to the journal without waiting for the same lock again.
  bool lock_just_held = false;
  std::string last_error;  // UTF-8; handed out in Windows-1252
  std::vector<FileBase*> files;
  ShapeCache executed;  // the statements of execute()
  std::function<void(std::string_view)> watcher;
  std::int64_t prepared = 0;
  std::vector<std::pair<std::type_index, std::unique_ptr<Keepsake>>> kept;
};

// ---- FileBase --------------------------------------------------------------

namespace {

// The most rows kept for one key; past it the kept rows start again.
constexpr std::size_t kKeptRows = 256;

struct KeyStatements {
  // The key as it was given; compared by content, as a caller may pass a
  // key of its own making rather than the record's.
  std::string name;
  std::vector<std::string> columns;
  std::vector<int> key_fields;  // field index per key column
  Prepared select;
  Prepared select_locked;  // the same read holding the row (PostgreSQL)
  // Rows found by this key, as the buffer held them once filled, by the
  // bytes of their key fields: good while the connection's read version is
  // `kept_under`. Lookup tables (banks, branches, forms of payment) are read
  // for every row of every order; within one version the engine would hand
  // back the same row each time. A key that seldom finds a row kept (each
  // order's own rows) stops keeping them: the copies would cost more than
  // they save.
  std::unordered_map<std::string, std::string> kept;
  driver::ReadVersion kept_under;
  std::size_t kept_found = 0;  // reads answered from `kept` since it last filled
  bool keeping = true;
  std::unique_ptr<driver::Statement> update;
  std::unique_ptr<driver::Statement> remove;
};

}  // namespace

struct FileBase::State {
  Session* session;
  const RecordInfo* info;
  char* buffer;
  std::vector<char> cleared;  // the buffer's bytes when cleared
  int auto_field = -1;        // index of the numbering field, if the buffer has one
  bool is_error_log = false;
  bool open = false;
  bool used = false;

  int error_code = kOk;
  std::string error_text;  // UTF-8; handed out in Windows-1252

  ShapeCache pass_through;     // set_sql's statements with a shape
  Prepared as_written;         // set_sql's last statement without one
  Prepared* cursor = nullptr;  // the open query of set_sql, if any
  // The step set_sql took already for next() to hand out (PostgreSQL).
  std::optional<driver::Step> first_step;
  std::vector<KeyStatements> keys;
  std::unique_ptr<driver::Statement> insert_all;   // every field
  std::unique_ptr<driver::Statement> insert_auto;  // every field but the numbering one
  std::string scratch;
  std::string key_bytes;  // the key of the last read by key, for its kept row

  // The error log has a connection of its own where the engine needs one.
  driver::Connection& connection() {
    return is_error_log ? session->log_connection() : session->connection();
  }

  std::unique_ptr<driver::Statement> prepare(std::string_view sql) {
    return session->prepare(connection(), sql);
  }

  // The open query ends; its statement is kept for the next use.
  void end_cursor() {
    if (cursor) cursor->statement->reset();
    cursor = nullptr;
    first_step.reset();
  }

  // set_sql's statement for `utf8`, ready to run: kept by shape, or
  // prepared as written. nullptr when the engine refuses the text as written.
  Prepared* pass_through_statement(std::string_view utf8) {
    bool made = false;
    Prepared* p = pass_through.find_or_prepare(*session, connection(), utf8, &made);
    if (!p) {
      as_written.statement = prepare(utf8);
      if (!as_written.statement) return nullptr;
      p = &as_written;
      made = true;
    }
    if (made) p->column_fields = map_columns(*p->statement);
    return p;
  }

  int result(int code, std::string text = {}) {
    error_code = code;
    error_text = std::move(text);
    return code;
  }

  int engine_failure(driver::Step step, std::string_view what) {
    std::string message = because(what, connection().last_error());
    if (step == driver::Step::kBusy) {
      session->count_lock_wait();
      if (!is_error_log) session->note_failure(kLocked);
      return result(kLocked, std::move(message));
    }
    if (step == driver::Step::kLost) {
      if (!is_error_log) session->note_failure(kConnectionLost);
      return result(kConnectionLost, std::move(message));
    }
    if (step == driver::Step::kConstraint) return result(kDuplicateKey, std::move(message));
    return result(kFileError, std::move(message));
  }

  // A statement the engine would not prepare: `what` and its reason (the
  // session has counted and noted a lock or a lost connection already).
  int prepare_failure(std::string_view what) {
    std::string message = because(what, connection().last_error());
    switch (connection().last_failure()) {
      case driver::Step::kBusy:
        return result(kLocked, std::move(message));
      case driver::Step::kLost:
        return result(kConnectionLost, std::move(message));
      default:
        return result(kFileError, std::move(message));
    }
  }

  // kOk, or the code every operation answers once the session's work has
  // stopped (Session::stopped); the error log is never stopped.
  int stopped() {
    if (is_error_log) return kOk;
    const int code = session->stopped_now();
    if (code == kConnectionLost) return result(code, "Se perdió la conexión con la base de datos");
    if (code == kLocked)
      return result(code, std::string("La transacción se detuvo: otro usuario tiene "
                                      "bloqueados los archivos (") +
                              info->table + ")");
    return kOk;
  }

  std::vector<int> map_columns(driver::Statement& statement) const {
    std::vector<int> map(static_cast<std::size_t>(statement.column_count()));
    for (std::size_t c = 0; c < map.size(); ++c) {
      map[c] = field_index(*info, statement.column_name(static_cast<int>(c)));
    }
    return map;
  }

  // The current row of `p` into the buffer, cleared first.
  void fill(Prepared& p) {
    std::memcpy(buffer, cleared.data(), cleared.size());
    for (std::size_t c = 0; c < p.column_fields.size(); ++c) {
      int f = p.column_fields[c];
      if (f >= 0) detail::read_field(*p.statement, static_cast<int>(c), info->fields[f], buffer);
    }
  }

  std::string where_clause(const Key& key) const {
    std::string where = " WHERE ";
    for (std::size_t i = 0; i < key.column_count(); ++i) {
      if (i > 0) where += " AND ";
      where += info->fields[static_cast<std::size_t>(field_index(*info, key.columns[i]))].name;
      where += " = ?";
    }
    return where;
  }

  static bool same_key(const KeyStatements& k, const Key& key) {
    if (k.name != key.name || k.columns.size() != key.column_count()) return false;
    for (std::size_t i = 0; i < k.columns.size(); ++i) {
      if (k.columns[i] != key.columns[i]) return false;
    }
    return true;
  }

  // The statements of a key, made on first use. nullptr (and the error set)
  // when the key is not one of this file's columns or the engine refuses.
  KeyStatements* key_statements(const Key& key) {
    for (KeyStatements& k : keys) {
      if (same_key(k, key)) return &k;
    }
    KeyStatements made;
    made.name = key.name;
    for (std::size_t i = 0; i < key.column_count(); ++i) made.columns.emplace_back(key.columns[i]);
    if (key.column_count() == 0) {
      result(kFileError, std::string("La clave ") + key.name + " no tiene columnas");
      return nullptr;
    }
    for (std::size_t i = 0; i < key.column_count(); ++i) {
      int f = field_index(*info, key.columns[i]);
      if (f < 0) {
        result(kFileError,
               std::string("La clave ") + key.name + " no es del archivo " + info->table);
        return nullptr;
      }
      made.key_fields.push_back(f);
    }
    std::string sql = std::string("SELECT * FROM ") + info->table + where_clause(key) + " LIMIT 1";
    made.select.statement = prepare(sql);
    if (!made.select.statement) {
      prepare_failure("No se pudo preparar la lectura de " + std::string(info->table));
      return nullptr;
    }
    made.select.column_fields = map_columns(*made.select.statement);
    keys.push_back(std::move(made));
    return &keys.back();
  }

  void bind_key(driver::Statement& statement, const KeyStatements& k, int first_index) {
    for (std::size_t i = 0; i < k.key_fields.size(); ++i) {
      detail::bind_field(statement, first_index + static_cast<int>(i),
                         info->fields[k.key_fields[i]], buffer, scratch);
    }
  }

  // The row of the buffer's key values; with `lock`, held until the
  // transaction ends where the engine locks rows (on SQLite the transaction
  // already holds the whole database).
  int read_by_key(const Key& key, bool lock = false) {
    if (int code = stopped()) return code;
    KeyStatements* k = key_statements(key);
    if (!k) return error_code;
    Prepared* read = &k->select;
    if (lock && connection().engine() == driver::Engine::kPostgresql) {
      if (!k->select_locked.statement) {
        k->select_locked.statement = prepare(std::string("SELECT * FROM ") + info->table +
                                             where_clause(key) + " LIMIT 1 FOR UPDATE");
        if (!k->select_locked.statement)
          return prepare_failure("No se pudo preparar la lectura de " + std::string(info->table));
        k->select_locked.column_fields = map_columns(*k->select_locked.statement);
      }
      read = &k->select_locked;
    }
    // A row kept under this very version is the row the engine would read.
    // A locked read always goes to the engine, which is to hold the row.
    std::optional<driver::ReadVersion> version;
    if (!lock && k->keeping) version = connection().read_version();
    if (version) {
      if (!(k->kept_under == *version)) {
        k->kept.clear();
        k->kept_under = *version;
      }
      key_bytes.clear();
      for (int f : k->key_fields)
        key_bytes.append(buffer + info->fields[f].offset, info->fields[f].size);
      if (auto found = k->kept.find(key_bytes); found != k->kept.end()) {
        std::memcpy(buffer, found->second.data(), found->second.size());
        ++k->kept_found;
        return result(kOk);
      }
    }
    driver::Statement& statement = *read->statement;
    bind_key(statement, *k, 1);
    driver::Step step = statement.step();
    if (step == driver::Step::kRow) {
      fill(*read);
      statement.reset();
      if (version) {
        if (k->kept.size() >= kKeptRows) {
          k->keeping = k->kept_found >= kKeptRows / 4;
          k->kept_found = 0;
          k->kept.clear();
        }
        if (k->keeping) k->kept.emplace(key_bytes, std::string(buffer, cleared.size()));
      }
      return result(kOk);
    }
    statement.reset();
    if (step == driver::Step::kDone) {
      return result(kNotFound, std::string("No se encontró el registro en ") + info->table +
                                   " por la clave " + key.name);
    }
    return engine_failure(step, std::string("Error al leer ") + info->table);
  }

  std::unique_ptr<driver::Statement> make_insert(bool with_auto) {
    std::string columns;
    std::string marks;
    for (std::size_t i = 0; i < info->fields.size(); ++i) {
      if (!with_auto && static_cast<int>(i) == auto_field) continue;
      if (!columns.empty()) {
        columns += ", ";
        marks += ", ";
      }
      columns += info->fields[i].name;
      marks += "?";
    }
    std::string sql =
        std::string("INSERT INTO ") + info->table + " (" + columns + ") VALUES (" + marks + ")";
    // PostgreSQL hands back the number it gave with the insert itself: no
    // second round trip to ask for it.
    if (!with_auto && auto_field >= 0 && connection().engine() == driver::Engine::kPostgresql)
      sql += std::string(" RETURNING ") + info->fields[static_cast<std::size_t>(auto_field)].name;
    return prepare(sql);
  }

  int insert(const char* record, bool give_number) {
    if (int code = stopped()) return code;
    bool numbered = auto_field >= 0 && is_zero(record + info->fields[auto_field].offset,
                                               info->fields[auto_field].size);
    auto& slot = numbered ? insert_auto : insert_all;
    if (!slot) {
      slot = make_insert(!numbered);
      if (!slot)
        return prepare_failure("No se pudo preparar el alta en " + std::string(info->table));
    }
    int index = 1;
    for (std::size_t i = 0; i < info->fields.size(); ++i) {
      if (numbered && static_cast<int>(i) == auto_field) continue;
      detail::bind_field(*slot, index++, info->fields[i], record, scratch);
    }
    driver::Step step = slot->step();
    std::optional<std::int64_t> returned;
    if (step == driver::Step::kRow) {
      returned = slot->column_int(0);
      step = driver::Step::kDone;
    }
    slot->reset();
    if (step != driver::Step::kDone) {
      if (step == driver::Step::kConstraint) {
        return result(kDuplicateKey,
                      because(std::string("Ya existe un registro con esa clave en ") + info->table,
                              connection().last_error()));
      }
      return engine_failure(step, std::string("Error al agregar en ") + info->table);
    }
    if (numbered && give_number) {
      auto number = static_cast<std::int32_t>(returned ? *returned : connection().last_insert_id());
      std::memcpy(buffer + info->fields[auto_field].offset, &number, sizeof number);
    }
    return result(kOk);
  }

  bool is_key_field(const KeyStatements& k, int f) const {
    for (int kf : k.key_fields) {
      if (kf == f) return true;
    }
    return false;
  }

  int update(const Key& key) {
    if (int code = stopped()) return code;
    KeyStatements* k = key_statements(key);
    if (!k) return error_code;
    if (!k->update) {
      std::string set;
      for (std::size_t i = 0; i < info->fields.size(); ++i) {
        int f = static_cast<int>(i);
        if (f == auto_field || is_key_field(*k, f)) continue;
        if (!set.empty()) set += ", ";
        set += info->fields[i].name;
        set += " = ?";
      }
      if (set.empty()) return result(kOk);  // nothing but the key to write
      k->update = prepare(std::string("UPDATE ") + info->table + " SET " + set + where_clause(key));
      if (!k->update)
        return prepare_failure("No se pudo preparar el cambio en " + std::string(info->table));
    }
    int index = 1;
    for (std::size_t i = 0; i < info->fields.size(); ++i) {
      int f = static_cast<int>(i);
      if (f == auto_field || is_key_field(*k, f)) continue;
      detail::bind_field(*k->update, index++, info->fields[i], buffer, scratch);
    }
    bind_key(*k->update, *k, index);
    return run_change(*k->update, key, "cambiar");
  }

  int remove(const Key& key) {
    if (int code = stopped()) return code;
    KeyStatements* k = key_statements(key);
    if (!k) return error_code;
    if (!k->remove) {
      k->remove = prepare(std::string("DELETE FROM ") + info->table + where_clause(key));
      if (!k->remove)
        return prepare_failure("No se pudo preparar el borrado en " + std::string(info->table));
    }
    bind_key(*k->remove, *k, 1);
    return run_change(*k->remove, key, "borrar");
  }

  int run_change(driver::Statement& statement, const Key& key, const char* verb) {
    driver::Step step = statement.step();
    statement.reset();
    if (step != driver::Step::kDone) {
      return engine_failure(step, std::string("Error al ") + verb + " en " + info->table);
    }
    if (connection().changes() == 0) {
      return result(kNotFound, std::string("No se encontró el registro en ") + info->table +
                                   " por la clave " + key.name);
    }
    return result(kOk);
  }
};

FileBase::FileBase(Session& session, const RecordInfo& info, void* buffer)
    : state_(std::make_unique<State>()) {
  state_->session = &session;
  state_->info = &info;
  state_->buffer = static_cast<char*>(buffer);
  // The record part is constructed (cleared) before this base: keep its bytes.
  state_->cleared.assign(state_->buffer, state_->buffer + record_size(info));
  if (info.auto_id) state_->auto_field = field_index(info, info.auto_id);
  state_->is_error_log = &info == &record_info<RRURecord>();
}

FileBase::~FileBase() = default;

void FileBase::release_statements() {
  state_->cursor = nullptr;
  state_->pass_through.clear();
  state_->as_written = Prepared{};
  state_->keys.clear();
  state_->insert_all.reset();
  state_->insert_auto.reset();
}

int FileBase::try_fetch(const Key& key) { return state_->read_by_key(key); }

int FileBase::fetch(const Key& key) { return state_->read_by_key(key); }

int FileBase::try_fetch_locked(const Key& key) { return state_->read_by_key(key, true); }

namespace {

// True when the statement would open, end or mark a transaction, which only
// the session's own begin_transaction, commit and rollback may do.
bool controls_transaction(std::string_view statement) {
  std::size_t at = statement.find_first_not_of(" \t\r\n\f\v(");
  if (at == std::string_view::npos) return false;
  std::string word;
  for (std::size_t i = at;
       i < statement.size() && std::isalpha(static_cast<unsigned char>(statement[i])); ++i)
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(statement[i])));
  return word == "BEGIN" || word == "COMMIT" || word == "END" || word == "ROLLBACK" ||
         word == "SAVEPOINT" || word == "RELEASE";
}

}  // namespace

int FileBase::set_sql(std::string_view statement) {
  State& s = *state_;
  s.end_cursor();
  if (controls_transaction(statement)) {
    return s.result(kFileError, "la sentencia no puede abrir ni cerrar transacciones");
  }
  if (int code = s.stopped()) return code;
  // A refused statement fails alone (PostgreSQL); the savepoint is gone
  // before this returns, as the driver holds the query's rows whole.
  const bool guarded = s.session->open_guard();
  Prepared* p = s.pass_through_statement(statement_utf8(statement, s.scratch));
  if (!p) {
    const driver::Step failure = s.connection().last_failure();
    const int code = failure == driver::Step::kBusy || failure == driver::Step::kLost
                         ? s.prepare_failure("Error en la sentencia")
                         : s.result(kFileError, s.connection().last_error());
    s.session->close_guard(guarded, true);
    return code;
  }
  if (p->statement->column_count() == 0) {
    // Not a query: it runs now, and next() has nothing to deliver.
    driver::Step step = p->statement->step();
    const bool ran = step == driver::Step::kDone || step == driver::Step::kRow;
    int code = ran ? s.result(kOk) : s.engine_failure(step, "Error en la sentencia");
    p->statement->reset();
    s.session->close_guard(guarded, !ran);
    return code;
  }
  if (s.connection().engine() == driver::Engine::kPostgresql) {
    // The server runs the query now: what it refuses only when it runs the
    // statement is refused here, as SQLite refuses it when it prepares.
    driver::Step first = p->statement->step();
    if (first != driver::Step::kRow && first != driver::Step::kDone) {
      std::string reason = s.connection().last_error();
      int code = s.engine_failure(first, "Error en la sentencia");
      p->statement->reset();
      s.session->close_guard(guarded, true);
      if (code == kFileError) s.result(code, std::move(reason));
      return code;
    }
    s.first_step = first;
  }
  s.session->close_guard(guarded, false);
  s.cursor = p;
  return s.result(kOk);
}

int FileBase::next() {
  State& s = *state_;
  if (!s.cursor) {
    return s.result(kNotFound, std::string("No hay más registros en ") + s.info->table);
  }
  if (int code = s.stopped()) {
    s.end_cursor();
    return code;
  }
  driver::Step step;
  if (s.first_step) {
    step = *s.first_step;
    s.first_step.reset();
  } else {
    step = s.cursor->statement->step();
  }
  if (step == driver::Step::kRow) {
    s.fill(*s.cursor);
    return s.result(kOk);
  }
  int code = step == driver::Step::kDone
                 ? s.result(kNotFound, std::string("No hay más registros en ") + s.info->table)
                 : s.engine_failure(step, std::string("Error al leer ") + s.info->table);
  s.end_cursor();
  return code;
}

int FileBase::add() {
  State& s = *state_;
  if (s.is_error_log) {
    RRURecord entry;
    std::memcpy(&entry, s.buffer, sizeof entry);
    text::Date date;
    text::Time time;
    local_now(date, time);
    if (is_zero(&entry.FECHA, sizeof entry.FECHA)) entry.FECHA = date;
    if (is_zero(&entry.HORA, sizeof entry.HORA)) entry.HORA = time;
    const Config& cfg = s.session->CFG;
    if (entry.USUARIO.blank()) entry.USUARIO = cfg.USUARIO;
    if (entry.PROCESO.blank()) entry.PROCESO = cfg.PROCESO.clip();
    Session& session = *s.session;
    if (entry.ORDEN.blank() && !session.impl_->log_order.empty()) {
      entry.ORDEN = session.impl_->log_order;
      entry.CLASE = std::string_view(&session.impl_->log_clase, 1);
    }
    session.impl_->own_rru.emplace_back(entry.MENSAJE.clip());
    if (session.impl_->rehearsal) return s.result(kOk);  // said, never written
    if (session.impl_->read_only) {
      std::fprintf(stderr,
                   "kdata: la base de datos se abrió solo para leer; este registro del log de "
                   "errores no se guarda: %s\n",
                   text::to_utf8(entry.MENSAJE.clip()).c_str());
      return s.result(kFileError, "la base de datos se abrió solo para leer");
    }
    session.impl_->pending_rru.push_back({detail::new_journal_id(), entry});
    if (session.in_transaction() && !session.impl_->log_connection) return s.result(kOk);
    // A record is written at once, never held in a pass's read until it ends.
    if (!session.impl_->log_connection) session.end_read();
    // In order after any records that still wait for the lock.
    return session.write_pending_rru();
  }
  return s.insert(s.buffer, true);
}

int FileBase::insert_row(const char* record, bool give_number) {
  return state_->insert(record, give_number);
}

int FileBase::update(const Key& key) { return state_->update(key); }

int FileBase::remove(const Key& key) { return state_->remove(key); }

int FileBase::error_code() const { return state_->error_code; }

std::string FileBase::error_text() const { return text::from_utf8(state_->error_text); }

void FileBase::open() { state_->open = true; }

void FileBase::close() {
  state_->open = false;
  state_->end_cursor();
}

void FileBase::use() { state_->used = true; }

bool FileBase::is_open() const { return state_->open; }

const char* FileBase::name() const { return state_->info->table; }

const RecordInfo& FileBase::info() const { return *state_->info; }

Session& FileBase::owner() const { return *state_->session; }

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
  close_guard(guarded, !statement);  // leaves the connection's error as it was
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
  if (impl_->guards > 0 || impl_->connection_lost || !(impl_->in_transaction || impl_->rehearsal) ||
      impl_->connection->engine() != driver::Engine::kPostgresql)
    return false;
  driver::Step step = impl_->connection->execute_script("SAVEPOINT kdata_sentencia");
  if (step == driver::Step::kLost) impl_->connection_lost = true;
  if (step != driver::Step::kDone) return false;
  ++impl_->guards;
  return true;
}

void Session::close_guard(bool opened, bool failed) {
  if (!opened) return;
  --impl_->guards;
  driver::Step step = impl_->connection->execute_script(
      failed ? "ROLLBACK TO SAVEPOINT kdata_sentencia; RELEASE SAVEPOINT kdata_sentencia"
             : "RELEASE SAVEPOINT kdata_sentencia");
  if (step == driver::Step::kLost) impl_->connection_lost = true;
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
    if (impl_->connection->execute_script("SAVEPOINT kdata_rehearsal") != driver::Step::kDone) {
      impl_->last_error = "No se pudo iniciar la transacción: " + impl_->connection->last_error();
      return kFileError;
    }
    impl_->in_transaction = true;
    impl_->last_error.clear();
    return kOk;
  }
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

namespace {

std::string hex_id(const detail::JournalId& id) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : id) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace

// One transaction: the journal's records that RRU lacks go into it, and the
// ids of every entry of the journal into RRU_DIARIO, which then holds exactly
// the ids of entries already moved. False, with nothing changed, when the
// database refuses any of it.
bool Session::move_journal_entries(const std::vector<detail::JournalEntry>& entries) {
  driver::Connection& c = log_connection();
  driver::Step started = c.begin(kDrainWaitMs);
  if (started != driver::Step::kDone) {
    if (started == driver::Step::kBusy) ++impl_->lock_waits;
    impl_->last_error = "No se pudo pasar el diario a RRU: " + c.last_error();
    return false;
  }
  auto give_up = [&] {
    impl_->last_error = "No se pudo pasar el diario a RRU: " + c.last_error();
    c.rollback();
    return false;
  };
  if (c.execute_script("CREATE TABLE IF NOT EXISTS RRU_DIARIO (ENTRADA TEXT PRIMARY KEY)") !=
      driver::Step::kDone)
    return give_up();
  {
    auto done = prepare(c, "SELECT 1 FROM RRU_DIARIO WHERE ENTRADA = ?");
    auto mark = prepare(c, "INSERT INTO RRU_DIARIO (ENTRADA) VALUES (?)");
    if (!done || !mark) return give_up();
    std::vector<const detail::JournalEntry*> to_insert;
    for (const detail::JournalEntry& e : entries) {
      done->bind_text(1, hex_id(e.id));
      driver::Step seen = done->step();
      done->reset();
      if (seen == driver::Step::kRow) continue;  // moved by a drain that died before emptying
      if (seen != driver::Step::kDone) return give_up();
      to_insert.push_back(&e);
    }
    for (const detail::JournalEntry* e : to_insert) {
      if (RRU.insert_row(reinterpret_cast<const char*>(&e->record), false) != kOk) {
        impl_->last_error = "No se pudo pasar el diario a RRU: " + RRU.state_->error_text;
        c.rollback();
        return false;
      }
    }
    if (c.execute_script("DELETE FROM RRU_DIARIO") != driver::Step::kDone) return give_up();
    for (const detail::JournalEntry& e : entries) {
      mark->bind_text(1, hex_id(e.id));
      driver::Step marked = mark->step();
      mark->reset();
      if (marked != driver::Step::kDone) return give_up();
    }
  }
  if (c.commit() != driver::Step::kDone) return give_up();
  return true;
}

// Moves the journal into RRU when it holds anything. True when the journal
// is empty afterwards (or there is none).
bool Session::drain_journal() {
  if (impl_->read_only) return !impl_->journal;
  if (!impl_->journal || (impl_->in_transaction && !impl_->log_connection)) return !impl_->journal;
  std::string error;
  auto outcome = impl_->journal->drain(
      [this](const std::vector<detail::JournalEntry>& entries) {
        return move_journal_entries(entries);
      },
      error);
  switch (outcome) {
    case detail::RruJournal::Drain::kNothing:
    case detail::RruJournal::Drain::kDrained:
      impl_->journaled.clear();
      return true;
    case detail::RruJournal::Drain::kBusy:
      return false;  // another process is moving it now
    case detail::RruJournal::Drain::kFailed:
      if (!error.empty()) impl_->last_error = error;
      return false;
  }
  return false;
}

// The records waiting in memory go to the journal, in order. Any that the
// journal cannot take stay in memory for the next try.
void Session::journal_pending(std::string_view why) {
  std::vector<detail::JournalEntry>& pending = impl_->pending_rru;
  if (pending.empty()) return;
  std::string error;
  if (!impl_->journal) {
    error = "la base de datos no tiene un archivo junto al cual guardar el diario";
  } else if (impl_->journal->append(pending, error)) {
    for (const auto& e : pending) impl_->journaled.push_back(e.id);
    impl_->journaled_count += static_cast<int>(pending.size());
    std::fprintf(stderr, "kdata: %zu registros del log de errores esperan en el diario %s (%.*s)\n",
                 pending.size(), impl_->journal->path().c_str(), static_cast<int>(why.size()),
                 why.data());
    pending.clear();
    return;
  }
  std::fprintf(stderr, "kdata: %zu registros del log de errores esperan en memoria (%.*s; %s)\n",
               pending.size(), static_cast<int>(why.size()), why.data(), error.c_str());
}

// Writes the RRU records that waited, in order, after the journal's: a record
// goes into RRU only when the journal is empty, so the table keeps the order
// of the adds. Records the database does not take go to the journal at once;
// right after a transaction start found the lock held, they go there without
// waiting for that lock again.
int Session::write_pending_rru() {
  std::vector<detail::JournalEntry>& pending = impl_->pending_rru;
  if (pending.empty()) {
    // The database is free again after this session's records went to the
    // journal: they move now rather than at the close.
    if (!impl_->journaled.empty() && !impl_->lock_just_held) drain_journal();
    return kOk;
  }
  if (impl_->lock_just_held) {
    impl_->lock_just_held = false;
    journal_pending("la base de datos está bloqueada por otro usuario");
    return kLocked;
  }
  if (!drain_journal()) {
    journal_pending(impl_->last_error.empty() ? "el diario anterior aún no se pudo pasar a RRU"
                                              : impl_->last_error);
    return kLocked;
  }
  std::size_t written = 0;
  int code = kOk;
  while (written < pending.size()) {
    code = RRU.insert_row(reinterpret_cast<const char*>(&pending[written].record), false);
    if (code != kOk) break;
    ++written;
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(written));
  if (code == kLocked) ++impl_->lock_waits;
  if (!pending.empty()) journal_pending(RRU.state_->error_text);
  return code;
}

int Session::flush_error_log() {
  if (!impl_->in_transaction) {
    write_pending_rru();
    if (!impl_->journaled.empty()) drain_journal();
  }
  return rru_waiting();
}

int Session::rru_waiting() const {
  int waiting = static_cast<int>(impl_->pending_rru.size());
  if (impl_->journaled.empty() || !impl_->journal) return waiting;
  std::string error;
  for (const auto& e : impl_->journal->read(error)) {
    for (const auto& id : impl_->journaled) {
      if (id == e.id) {
        ++waiting;
        break;
      }
    }
  }
  return waiting;
}

std::vector<RRURecord> Session::journal_records() const {
  std::vector<RRURecord> records;
  if (!impl_->journal) return records;
  std::string error;
  for (const auto& e : impl_->journal->read(error)) records.push_back(e.record);
  return records;
}

bool Session::read_only() const { return impl_->read_only; }

void Session::prepare_error_log() {
  if (!impl_->journal || impl_->read_only) return;
  impl_->journal->prepare();
  drain_journal();
}

bool Session::error_log_room() {
  if (!impl_->journal || impl_->read_only || impl_->rehearsal) return true;
  // Records left in memory by the last piece of work: the journal takes
  // them first, or there is no room at all.
  if (!impl_->pending_rru.empty() && !impl_->in_transaction) write_pending_rru();
  if (!impl_->pending_rru.empty()) {
    impl_->last_error = std::to_string(impl_->pending_rru.size()) +
                        " registros del log de errores esperan en memoria, porque ni la tabla "
                        "RRU ni el diario los pudieron recibir";
    return false;
  }
  std::string error;
  if (impl_->journal->reserve(kOrderRecords, error)) return true;
  impl_->last_error = error;
  return false;
}

// Before a commit: the records the transaction holds go to the journal,
// flushed, so that the commit never stands without them. False (the records
// still in memory, why in last_error) when the journal cannot take them.
// After the commit they move into RRU from there.
bool Session::journal_before_commit() {
  std::vector<detail::JournalEntry>& pending = impl_->pending_rru;
  if (pending.empty() || impl_->log_connection || !impl_->journal) return true;
  std::string error;
  if (!impl_->journal->append(pending, error)) {
    impl_->last_error = "No se pudo guardar el log de errores antes de confirmar: " + error;
    return false;
  }
  for (const auto& e : pending) impl_->journaled.push_back(e.id);
  pending.clear();
  return true;
}

int Session::rru_journaled() const { return impl_->journaled_count; }

const std::vector<std::string>& Session::rru_texts() const { return impl_->own_rru; }

void Session::set_log_order(std::string_view consecutive, char clase) {
  impl_->log_order = text::clip(consecutive);
  impl_->log_clase = clase;
}

void Session::clear_log_order() { impl_->log_order.clear(); }

std::string Session::journal_path() const {
  return impl_->journal ? impl_->journal->path() : std::string();
}

int Session::journal_count() const {
  if (!impl_->journal) return 0;
  std::string error;
  return static_cast<int>(impl_->journal->read(error).size());
}

int Session::lock_waits() const { return impl_->lock_waits; }

int Session::commit() {
  if (!impl_->in_transaction) {
    impl_->last_error = "No hay una transacción abierta";
    return kFileError;
  }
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
  driver::Step step;
  do {
    step = statement->step();
  } while (step == driver::Step::kRow);
  impl_->last_error = step == driver::Step::kDone ? "" : impl_->connection->last_error();
  statement->reset();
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
