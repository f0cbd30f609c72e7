// The error log's journal: where RRU records wait when the table cannot take
// them (another connection holds the write lock, the disk is full, the table
// is missing), until a session can move them into RRU.
//
// The journal is one file beside the database, "<database file>.rru-pendiente"
// (for a PostgreSQL database, which is no file, in the user's state folder:
// journal_path_for_url), a sequence of fixed-size entries in the order they were appended:
//
//   offset  size          field
//   0       4             "RRU2"
//   4       16            the entry's id: random bytes, unique to the entry
//   20      sizeof(RRURecord)  the record as in memory (records.h; this
//                         machine's byte order: the journal is read where it
//                         was written)
//   20+R    4             FNV-1a checksum of the bytes before it
//
// A journal written before RRU named its records' orders holds entries of
// the first form, "RRU1" and an RRURecordV1. A file holds entries of one form
// only, the form of its first entry: appends to a file of the first form are
// made in that form (they lose their order's name, never the record), and an
// emptied file takes the current form again.
//
// Every change to the file is made under an exclusive flock() of the file, so
// two processes never interleave an append with a drain. An append writes its
// entries and fsyncs them before it returns. A process killed in the middle of
// an append leaves a partial entry at the end: the next append cuts it off,
// and a reader ignores it; an entry whose checksum does not match is skipped.
//
// A move into RRU is made idempotent by the table RRU_DIARIO: the drain
// inserts the journal's records that RRU does not hold yet and records the
// ids of all the journal's entries there, in one transaction, and only then
// empties the file. A drain that dies between its commit and emptying the
// file is replayed by the next drain, which finds every id done.
//
// Space for the appends is reserved ahead (fallocate, keeping the size), so
// that records can still be kept when the disk has filled up. The room grows
// in steps: 2 MiB when the disk has it, else half of that, and so on down to
// one entry, so that a disk with less free than a step keeps what it has.
// reserve() tells whether the room for a given number of entries is there
// (taking it when the disk still has it), for a caller that must know
// before it does what may need them.
//
// Not thread-safe: each session has its own RruJournal; processes and
// sessions meet only through the file lock.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "kdata/records.h"

namespace kdata::detail {

using JournalId = std::array<unsigned char, 16>;

// The record as journals of the first form hold it: RRURecord without the
// order it was written for, packed as the records are.
#pragma pack(push, 1)
struct RRURecordV1 {
  std::int32_t ID = 0;
  text::Text<1500> MENSAJE;
  text::Date FECHA{};
  text::Time HORA{};
  Z31 USUARIO;
  text::ZText<26> PROCESO;
};
#pragma pack(pop)

struct JournalEntry {
  JournalId id{};
  RRURecord record{};
};

// A fresh, random entry id.
JournalId new_journal_id();

// The journal's file for a database file.
std::string journal_path_for(const std::string& database_file);

// The journal's file for a database that is not a file (a PostgreSQL URI,
// given without its password): "<state folder>/voq73/<hash>.rru-pendiente",
// the state folder being $XDG_STATE_HOME or ~/.local/state, and the hash a
// 64-bit FNV-1a of the URI in hexadecimal, so that each database has its own.
// The folder is made (mode 0700) when missing; "" when there is no home.
std::string journal_path_for_url(const std::string& url);

class RruJournal {
 public:
  explicit RruJournal(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  // Creates the file if it is missing and reserves room for appends. Best
  // effort: a folder that cannot be written is found out by the first append.
  void prepare();

  // Appends the entries, in order, and flushes them to the disk. False (and
  // nothing of them in the file) when they could not be written.
  bool append(const std::vector<JournalEntry>& entries, std::string& error);

  // True when room for `entries` more entries is reserved past the file's
  // end, reserving what is missing; false (why in `error`: "el disco está
  // lleno" for a full disk or quota) when the disk has not got it. A file system that cannot
  // reserve room counts as having it. Creates the file if it is missing.
  bool reserve(std::size_t entries, std::string& error);

  // True when the file holds no complete entry (or does not exist).
  bool empty() const;

  // The valid entries, in order.
  std::vector<JournalEntry> read(std::string& error) const;

  enum class Drain { kNothing, kDrained, kFailed, kBusy };
  // Under the exclusive lock (not waited for: kBusy when another process
  // holds it): reads the entries and hands them to `move`, which puts every
  // one that RRU lacks into it and returns true when its transaction
  // committed; the file is then emptied. kNothing for an empty journal;
  // kFailed (file unchanged) when `move` or the file failed.
  Drain drain(const std::function<bool(const std::vector<JournalEntry>&)>& move,
              std::string& error);

 private:
  std::string path_;
};

}  // namespace kdata::detail
