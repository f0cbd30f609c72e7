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
#include "kdata/file_state.h"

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

int FileBase::set_sql(std::string_view statement) {
  State& s = *state_;
  s.end_cursor();
  if (controls_transaction(statement)) {
    return s.result(kFileError, "la sentencia no puede abrir ni cerrar transacciones");
  }
  if (int code = s.stopped()) return code;
  // A refused statement fails alone (PostgreSQL); the query is done with
  // the savepoint before this returns, as the driver holds its rows whole.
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
  // The engine runs the query now: what it refuses only when it runs the
  // statement (a table gone since the statement was kept, a value the
  // server will not convert) is refused here, as what it refuses when it
  // prepares, never taken by next() for the end of the rows.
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

}  // namespace kdata
