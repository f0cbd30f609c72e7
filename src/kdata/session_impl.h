// What a session holds: its connections, its transaction's state, the error
// log's records waiting for their table, its files and kept objects.
//
// Session::Impl is the session's private state, shared by the session
// (session.cc), its files' reads and writes (file.cc) and the error log's
// journal moves (rru_journal_moves.cc); nothing outside the data library
// sees it. One session belongs to one thread: nothing here is locked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "kdata/driver.h"
#include "kdata/kdata.h"
#include "kdata/rru_journal.h"
#include "kdata/statement_cache.h"

namespace kdata {

constexpr int kLockWaitMs = 1000;
// A drain of the error log's journal is an errand: it does not keep a
// session waiting for a writer.
constexpr int kDrainWaitMs = 200;

// A Spanish sentence saying what failed, with the engine's own reason after
// it in parentheses.
inline std::string because(std::string_view sentence, std::string_view reason) {
  std::string out(sentence);
  if (!reason.empty()) out += " (" + std::string(reason) + ")";
  return out;
}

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
  int guards = 0;                // statements now under the savepoint (open_guard)
  // The statement savepoint of the open transaction (PostgreSQL). Fresh: set
  // with nothing kept since, so rolling back to it undoes the failed
  // statement alone, and the next statement runs under it as it is. Spent:
  // a statement since changed rows or took locks that a later failure must
  // not undo, so it is set again before the next statement.
  enum class Guard { kNone, kFresh, kSpent } guard = Guard::kNone;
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

}  // namespace kdata
