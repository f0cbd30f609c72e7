// Sequences that keep a bounded number of entries in memory and the rest in
// an unnamed temporary file.
//
// SpillStore holds byte records. Its first `in_memory` records stay in memory;
// every later one is appended to a file that has no name (O_TMPFILE, or a file
// unlinked as soon as it is made) in $TMPDIR, or /tmp when that is not set, so
// that a run's per-voucher data costs a bounded amount of memory whatever the
// number of orders, and the file goes with the store, on every path. Records
// come back by position; reading them in order costs a read of the file every
// few dozen records, reading at random a few more.
//
// Records on file are written a buffer at a time, into room the store has
// already taken on the disk (fallocate, a megabyte at a time): a record the
// store took is one the disk has room for, as when each was written at once.
// Appending reports a failure of the file (it cannot be made, the disk is
// full) as the errno, and leaves the store as it was: a record is either kept
// whole or not at all, never lost unseen. Reading back a record the store
// wrote and cannot read again throws std::system_error.
//
// SpillList<T> is the same store for values of T, which spill_encode(const T&,
// SpillWriter&) and spill_decode(SpillReader&, T&) (found by
// argument-dependent lookup) turn into bytes and back.
//
// Move-only. Not thread-safe: a store belongs to the run, or the host, that
// made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// How many records a store made without a bound keeps in memory.
std::size_t spill_bound();

// Sets that bound for the stores made while it lives, and, when `folder` is
// given, the folder of the spill files they open in place of $TMPDIR; puts
// the earlier ones back at its end. For tests: a store that spills after a
// handful of entries, onto a disk of the test's own.
class ScopedSpillBound {
 public:
  explicit ScopedSpillBound(std::size_t in_memory, std::string folder = {});
  ~ScopedSpillBound();
  ScopedSpillBound(const ScopedSpillBound&) = delete;
  ScopedSpillBound& operator=(const ScopedSpillBound&) = delete;

 private:
  std::size_t earlier_;
  std::string earlier_folder_;
};

class SpillStore {
 public:
  SpillStore() : SpillStore(spill_bound()) {}
  explicit SpillStore(std::size_t in_memory) : in_memory_(in_memory) {}
  ~SpillStore();
  SpillStore(SpillStore&& other) noexcept;
  SpillStore& operator=(SpillStore&& other) noexcept;
  SpillStore(const SpillStore&) = delete;
  SpillStore& operator=(const SpillStore&) = delete;

  // Appends a record. 0 once it is kept; otherwise the errno of the spill
  // file, and nothing was added.
  int append(std::string_view record);

  // Record n (0-based) into `out`. Throws std::out_of_range when there is no
  // such record, std::system_error when the spill file cannot be read.
  void read(std::size_t n, std::string& out) const;

  std::size_t size() const { return memory_.size() + spilled_; }
  bool empty() const { return size() == 0; }
  // How many of the records are in the file.
  std::size_t spilled() const { return spilled_; }

  // Removes every record, closes the file and gives its memory back.
  void clear();

 private:
  // Every kMarkEvery-th spilled record has its offset kept, so that a read
  // at random walks past fewer than kMarkEvery records.
  static constexpr std::size_t kMarkEvery = 256;

  int open_file();
  // Makes sure the file has room taken for `n` more bytes past end_; 0 or the
  // errno. A file system that cannot take room ahead writes every record
  // at once instead.
  int reserve(std::size_t n);
  // Writes the buffer to the file; 0 or the errno, the buffer kept then.
  int flush();
  // The record at `offset` of the file into `out`; returns the next offset.
  std::uint64_t read_at(std::uint64_t offset, std::string& out) const;
  // n bytes of the file at `offset`, from the window of the file last read
  // when they are in it; a walk past a few hundred records reads the file
  // once rather than twice a record.
  void read_bytes(std::uint64_t offset, char* to, std::size_t n) const;

  std::size_t in_memory_;
  std::vector<std::string> memory_;
  int fd_ = -1;
  std::uint64_t end_ = 0;       // bytes of the records kept on file, buffer included
  std::uint64_t written_ = 0;   // of those, the bytes on the file; the buffer holds the rest
  std::uint64_t reserved_ = 0;  // bytes of the file whose room is taken
  bool reserves_ = true;        // false where the file system takes no room ahead
  std::string buffer_;
  std::size_t spilled_ = 0;
  std::vector<std::uint64_t> marks_;
  // Where the record after the last one read begins: reading in order never
  // walks.
  mutable std::size_t next_ = 0;
  mutable std::uint64_t next_offset_ = 0;
  mutable std::uint64_t last_offset_ = 0;  // where the record before next_ begins
  mutable std::string window_;             // bytes of the file from window_at_
  mutable std::uint64_t window_at_ = 0;
};

// Writes the fields of one record: numbers as 8 bytes, texts as their length
// (4 bytes) and their bytes.
class SpillWriter {
 public:
  void number(std::int64_t n) { raw(&n, sizeof n); }
  void text(std::string_view s) {
    const auto length = static_cast<std::uint32_t>(s.size());
    raw(&length, sizeof length);
    bytes_.append(s);
  }
  void raw(const void* p, std::size_t n) { bytes_.append(static_cast<const char*>(p), n); }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Reads back what a SpillWriter wrote, field by field in the same order.
class SpillReader {
 public:
  explicit SpillReader(std::string_view bytes) : rest_(bytes) {}
  std::int64_t number() {
    std::int64_t n = 0;
    raw(&n, sizeof n);
    return n;
  }
  std::string text() {
    std::uint32_t length = 0;
    raw(&length, sizeof length);
    if (length > rest_.size()) throw std::length_error("spilled record cut short");
    std::string s(rest_.substr(0, length));
    rest_.remove_prefix(length);
    return s;
  }
  void raw(void* p, std::size_t n) {
    if (n > rest_.size()) throw std::length_error("spilled record cut short");
    std::memcpy(p, rest_.data(), n);
    rest_.remove_prefix(n);
  }

 private:
  std::string_view rest_;
};

template <class T>
class SpillList {
 public:
  SpillList() = default;
  explicit SpillList(std::size_t in_memory) : store_(in_memory) {}

  // 0 once kept; otherwise the errno of the spill file, nothing added.
  int push_back(const T& value) {
    SpillWriter w;
    spill_encode(value, w);
    return store_.append(w.bytes());
  }

  T operator[](std::size_t n) const {
    std::string bytes;
    store_.read(n, bytes);
    SpillReader r(bytes);
    T value;
    spill_decode(r, value);
    return value;
  }
  T at(std::size_t n) const { return (*this)[n]; }

  std::size_t size() const { return store_.size(); }
  bool empty() const { return store_.empty(); }
  void clear() { store_.clear(); }

  // The values in order, each read back as it is reached.
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = T;

    const_iterator() = default;
    const_iterator(const SpillList* list, std::size_t n) : list_(list), n_(n) {}
    T operator*() const { return (*list_)[n_]; }
    const_iterator& operator++() {
      ++n_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++n_;
      return was;
    }
    bool operator==(const const_iterator& o) const { return n_ == o.n_; }

   private:
    const SpillList* list_ = nullptr;
    std::size_t n_ = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

 private:
  SpillStore store_;
};

}  // namespace text
