// In-memory queues of records whose record buffer is the queue itself.
//
// Queue<Record> derives from Record, so the queue's own fields are its buffer:
//
//   QMCH1.CUENTA = "110505";
//   QMCH1.add();              // appends a copy of the buffer
//   QMCH1.get(1);             // copies entry 1 back into the buffer
//
// Entries are copies; changing the buffer never changes an entry. Positions are
// 1-based. Not thread-safe: a queue belongs to the run that made it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

#include "text/text.h"

namespace text {

namespace queue_detail {

// A key field as the queue holds it while comparing: a number by value, since
// a number inside a packed record may be unaligned and must not be bound to a
// reference; anything else (texts, dates: byte arrays) by reference.
template <class F>
using Key = std::conditional_t<std::is_arithmetic_v<F>, F, const F&>;

// The key field of `r`. A number is copied out of the record's bytes: read
// through the member pointer it would be loaded as an aligned F.
template <class F, class Record>
Key<F> key_of(const Record& r, F Record::*key) {
  if constexpr (std::is_arithmetic_v<F>) {
    F value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&(r.*key)), sizeof value);
    return value;
  } else {
    return r.*key;
  }
}

template <class F>
int compare_key(Key<F> a, Key<F> b) {
  if constexpr (HasView<F>) {
    return text::compare(a, b);
  } else {
    return a < b ? -1 : (b < a ? 1 : 0);
  }
}

}  // namespace queue_detail

// Result codes of the queue operations.
inline constexpr int kQueueOk = 0;
inline constexpr int kQueueNotFound = 30;  // no entry at that position or with that value

template <class Record>
class Queue : public Record {
  static_assert(std::is_trivially_copyable_v<Record>, "queue records are copied byte for byte");

 public:
  // The buffer starts cleared, also where a record has members without an
  // initializer (a Date): the base is value-initialized.
  Queue() : Record() {}
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  Record& record() { return *this; }
  const Record& record() const { return *this; }

  // The buffer cleared: texts blank, zero-terminated texts empty, numbers 0.
  void clear() { record() = Record{}; }

  // Appends a copy of the buffer.
  void add() { entries_.push_back(record()); }

  // Inserts a copy of the buffer in ascending order of `key`, after any entries
  // with an equal key. Entries that already come in order go to the end in
  // constant time.
  template <class F>
  void add_by(F Record::*key) {
    queue_detail::Key<F> value = queue_detail::key_of(record(), key);
    if (entries_.empty() ||
        queue_detail::compare_key<F>(queue_detail::key_of(entries_.back(), key), value) <= 0) {
      entries_.push_back(record());
      return;
    }
    auto at = std::upper_bound(
        entries_.begin(), entries_.end(), value, [key](queue_detail::Key<F> v, const Record& e) {
          return queue_detail::compare_key<F>(v, queue_detail::key_of(e, key)) < 0;
        });
    entries_.insert(at, record());
  }

  // Copies entry n (1-based) into the buffer. kQueueNotFound, buffer unchanged,
  // when there is no such entry.
  int get(std::size_t n) {
    if (n == 0 || n > entries_.size()) return kQueueNotFound;
    record() = entries_[n - 1];
    return kQueueOk;
  }

  // Copies the first entry whose `key` equals the buffer's into the buffer.
  template <class F>
  int get_by(F Record::*key) {
    queue_detail::Key<F> value = queue_detail::key_of(record(), key);
    for (const Record& e : entries_) {
      if (queue_detail::compare_key<F>(queue_detail::key_of(e, key), value) == 0) {
        record() = e;
        return kQueueOk;
      }
    }
    return kQueueNotFound;
  }

  std::size_t count() const { return entries_.size(); }

  // Stable sort, ascending on `first`, then on `second`.
  template <class F1, class F2>
  void sort(F1 Record::*first, F2 Record::*second) {
    std::stable_sort(entries_.begin(), entries_.end(), [&](const Record& a, const Record& b) {
      using queue_detail::key_of;
      int c = queue_detail::compare_key<F1>(key_of(a, first), key_of(b, first));
      if (c != 0) return c < 0;
      return queue_detail::compare_key<F2>(key_of(a, second), key_of(b, second)) < 0;
    });
  }

  // Removes every entry; the buffer keeps its content.
  void free() {
    entries_.clear();
    entries_.shrink_to_fit();
  }

  // Read access to entry n (1-based) without touching the buffer.
  const Record& entry(std::size_t n) const { return entries_.at(n - 1); }

 private:
  std::vector<Record> entries_;
};

}  // namespace text
