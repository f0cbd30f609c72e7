// The session's moves of error-log records: from memory into the journal
// (rru_journal.h) and from the journal into RRU, with the order each record
// is stamped with.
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

}  // namespace kdata
