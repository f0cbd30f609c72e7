// A file's state: its record buffer's layout, the statements it prepared,
// the rows it keeps, and how its reads and writes fill and take the buffer.
//
// FileBase::State is shared by a file's reads and writes (file.cc) and by the
// session, which ends a file's open statement at each transaction and reads
// the error log's last failure. Every statement a file generates is prepared
// once per session and kept; a key's rows are kept while the connection's
// read version holds. Belongs to the file's session's thread: nothing here
// is locked.
#pragma once

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kdata/driver.h"
#include "kdata/field_codec.h"
#include "kdata/kdata.h"
#include "kdata/rru_journal.h"
#include "kdata/session_impl.h"
#include "kdata/sql_shape.h"
#include "kdata/statement_cache.h"

namespace kdata {

inline bool same_name(std::string_view a, std::string_view b) {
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

// True when the statement would open, end or mark a transaction, which only
// the session's own begin_transaction, commit and rollback may do.
inline bool controls_transaction(std::string_view statement) {
  std::size_t at = statement.find_first_not_of(" \t\r\n\f\v(");
  if (at == std::string_view::npos) return false;
  std::string word;
  for (std::size_t i = at;
       i < statement.size() && std::isalpha(static_cast<unsigned char>(statement[i])); ++i)
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(statement[i])));
  return word == "BEGIN" || word == "COMMIT" || word == "END" || word == "ROLLBACK" ||
         word == "SAVEPOINT" || word == "RELEASE";
}

inline int field_index(const RecordInfo& info, std::string_view column) {
  for (std::size_t i = 0; i < info.fields.size(); ++i) {
    if (same_name(info.fields[i].name, column)) return static_cast<int>(i);
  }
  return -1;
}

inline std::size_t record_size(const RecordInfo& info) {
  const Field& last = info.fields.back();
  return last.offset + last.size;
}

// Local date and time of day now, in the packed forms.
inline void local_now(text::Date& date, text::Time& time) {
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

inline bool is_zero(const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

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

  // A statement of the session's own connection runs under the session's
  // savepoint inside a transaction (Session::open_guard); the error log's
  // connection has no transaction.
  bool open_guard() { return !is_error_log && session->open_guard(); }
  void close_guard(bool opened, driver::Step step, bool changed) {
    session->close_guard(opened, step != driver::Step::kRow && step != driver::Step::kDone,
                         changed);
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
    // A read that holds its row keeps that lock from a later failure's undo.
    const bool guarded = open_guard();
    driver::Step step = statement.step();
    close_guard(guarded, step, lock);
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
    const bool guarded = open_guard();
    driver::Step step = slot->step();
    close_guard(guarded, step, true);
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
    const bool guarded = open_guard();
    driver::Step step = statement.step();
    close_guard(guarded, step, true);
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

}  // namespace kdata
