#include "text/spill.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>

namespace text {

namespace {

// A few thousand entries: the summaries of a usual run never reach the file.
std::atomic<std::size_t> bound{2048};

std::mutex folder_lock;
std::string folder_override;  // a test's, when set

// The folder of the spill files.
std::string spill_folder() {
  {
    std::lock_guard<std::mutex> held(folder_lock);
    if (!folder_override.empty()) return folder_override;
  }
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// Writes all of `n` bytes at `offset`, going on after a signal or a short
// write. 0 or the errno.
int write_all(int fd, const char* p, std::size_t n, std::uint64_t offset) {
  while (n > 0) {
    ssize_t done = ::pwrite(fd, p, n, static_cast<off_t>(offset));
    if (done < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (done == 0) return ENOSPC;
    p += done;
    n -= static_cast<std::size_t>(done);
    offset += static_cast<std::uint64_t>(done);
  }
  return 0;
}

void read_all(int fd, char* p, std::size_t n, std::uint64_t offset) {
  while (n > 0) {
    ssize_t done = ::pread(fd, p, n, static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) throw std::system_error(errno, std::generic_category(), "spill file");
    if (done == 0) throw std::system_error(EIO, std::generic_category(), "spill file cut short");
    p += done;
    n -= static_cast<std::size_t>(done);
    offset += static_cast<std::uint64_t>(done);
  }
}

}  // namespace

std::size_t spill_bound() { return bound.load(); }

ScopedSpillBound::ScopedSpillBound(std::size_t in_memory, std::string folder)
    : earlier_(bound.exchange(in_memory)) {
  std::lock_guard<std::mutex> held(folder_lock);
  earlier_folder_ = folder_override;
  if (!folder.empty()) folder_override = std::move(folder);
}

ScopedSpillBound::~ScopedSpillBound() {
  bound.store(earlier_);
  std::lock_guard<std::mutex> held(folder_lock);
  folder_override = earlier_folder_;
}

SpillStore::~SpillStore() { clear(); }

SpillStore::SpillStore(SpillStore&& other) noexcept
    : in_memory_(other.in_memory_),
      memory_(std::move(other.memory_)),
      fd_(std::exchange(other.fd_, -1)),
      end_(std::exchange(other.end_, 0)),
      written_(std::exchange(other.written_, 0)),
      reserved_(std::exchange(other.reserved_, 0)),
      reserves_(std::exchange(other.reserves_, true)),
      buffer_(std::move(other.buffer_)),
      spilled_(std::exchange(other.spilled_, 0)),
      marks_(std::move(other.marks_)),
      next_(std::exchange(other.next_, 0)),
      next_offset_(std::exchange(other.next_offset_, 0)),
      last_offset_(std::exchange(other.last_offset_, 0)),
      window_(std::move(other.window_)),
      window_at_(std::exchange(other.window_at_, 0)) {
  other.memory_.clear();
  other.marks_.clear();
  other.window_.clear();
  other.buffer_.clear();
}

SpillStore& SpillStore::operator=(SpillStore&& other) noexcept {
  if (this != &other) {
    clear();
    in_memory_ = other.in_memory_;
    memory_ = std::move(other.memory_);
    fd_ = std::exchange(other.fd_, -1);
    end_ = std::exchange(other.end_, 0);
    written_ = std::exchange(other.written_, 0);
    reserved_ = std::exchange(other.reserved_, 0);
    reserves_ = std::exchange(other.reserves_, true);
    buffer_ = std::move(other.buffer_);
    spilled_ = std::exchange(other.spilled_, 0);
    marks_ = std::move(other.marks_);
    next_ = std::exchange(other.next_, 0);
    next_offset_ = std::exchange(other.next_offset_, 0);
    last_offset_ = std::exchange(other.last_offset_, 0);
    window_ = std::move(other.window_);
    window_at_ = std::exchange(other.window_at_, 0);
    other.memory_.clear();
    other.marks_.clear();
    other.window_.clear();
    other.buffer_.clear();
  }
  return *this;
}

int SpillStore::open_file() {
  const std::string folder = spill_folder();
#ifdef O_TMPFILE
  fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ >= 0) return 0;
  // A file system without unnamed files gets a named one, unlinked at once.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
#endif
  std::string name = folder + "/voq73-spill-XXXXXX";
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) return errno;
  ::unlink(name.c_str());
  return 0;
}

int SpillStore::reserve(std::size_t n) {
  if (!reserves_ || end_ + n <= reserved_) return 0;
  constexpr std::uint64_t kRoomAhead = 1 << 20;
  const std::uint64_t wanted = std::max<std::uint64_t>(kRoomAhead, end_ + n - reserved_);
  if (::fallocate(fd_, 0, static_cast<off_t>(reserved_), static_cast<off_t>(wanted)) == 0) {
    reserved_ += wanted;
    return 0;
  }
  int e = errno;
  if (e == EOPNOTSUPP || e == ENOSYS) {
    reserves_ = false;
    return flush();
  }
  // A disk nearly full may still have room for this record alone.
  const std::uint64_t exact = end_ + n - reserved_;
  if (e == ENOSPC &&
      ::fallocate(fd_, 0, static_cast<off_t>(reserved_), static_cast<off_t>(exact)) == 0) {
    reserved_ += exact;
    return 0;
  }
  return e;
}

int SpillStore::flush() {
  if (buffer_.empty()) return 0;
  if (int failed = write_all(fd_, buffer_.data(), buffer_.size(), written_); failed != 0)
    return failed;
  written_ += buffer_.size();
  buffer_.clear();
  return 0;
}

int SpillStore::append(std::string_view record) {
  if (spilled_ == 0 && memory_.size() < in_memory_) {
    memory_.emplace_back(record);
    return 0;
  }
  if (fd_ < 0) {
    if (int failed = open_file(); failed != 0) return failed;
  }
  // A record on file: its length in 4 bytes, then its bytes.
  const auto length = static_cast<std::uint32_t>(record.size());
  const std::size_t bytes = sizeof length + record.size();
  if (int failed = reserve(bytes); failed != 0) return failed;
  const std::size_t before = buffer_.size();
  buffer_.append(reinterpret_cast<const char*>(&length), sizeof length);
  buffer_.append(record);
  constexpr std::size_t kBuffer = 16 * 1024;
  if (!reserves_ || buffer_.size() >= kBuffer) {
    if (int failed = flush(); failed != 0) {
      // The records before this one stay in the buffer, kept; this one is
      // refused. What went on the file of a write that failed is no record:
      // the next write goes over it.
      buffer_.resize(before);
      return failed;
    }
  }
  if (spilled_ % kMarkEvery == 0) marks_.push_back(end_);
  end_ += bytes;
  ++spilled_;
  return 0;
}

void SpillStore::read_bytes(std::uint64_t offset, char* to, std::size_t n) const {
  if (offset >= written_) {
    // Records are buffered whole: one that starts past the file is all in
    // the buffer.
    std::memcpy(to, buffer_.data() + (offset - written_), n);
    return;
  }
  constexpr std::size_t kWindow = 64 * 1024;
  const bool inside = offset >= window_at_ && offset + n <= window_at_ + window_.size();
  if (!inside && n <= kWindow) {
    // Only bytes of records on file: past written_ lies the buffer, or a
    // write that failed.
    const auto available =
        static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, written_ - offset));
    window_.resize(available);
    window_at_ = offset;
    try {
      read_all(fd_, window_.data(), available, offset);
    } catch (...) {
      window_.clear();
      throw;
    }
  } else if (!inside) {
    read_all(fd_, to, n, offset);  // a record larger than the window
    return;
  }
  std::memcpy(to, window_.data() + (offset - window_at_), n);
}

std::uint64_t SpillStore::read_at(std::uint64_t offset, std::string& out) const {
  std::uint32_t length = 0;
  read_bytes(offset, reinterpret_cast<char*>(&length), sizeof length);
  out.resize(length);
  read_bytes(offset + sizeof length, out.data(), length);
  return offset + sizeof length + length;
}

void SpillStore::read(std::size_t n, std::string& out) const {
  if (n >= size()) throw std::out_of_range("no such spilled record");
  if (n < memory_.size()) {
    out = memory_[n];
    return;
  }
  const std::size_t k = n - memory_.size();
  if (k + 1 == next_ && next_ > 0) {
    // The record read last, again.
    read_at(last_offset_, out);
    return;
  }
  if (k != next_) {
    // Walk from the nearest mark at or before k.
    next_ = k - k % kMarkEvery;
    next_offset_ = marks_[k / kMarkEvery];
    while (next_ < k) {
      next_offset_ = read_at(next_offset_, out);
      ++next_;
    }
  }
  last_offset_ = next_offset_;
  next_offset_ = read_at(next_offset_, out);
  ++next_;
}

void SpillStore::clear() {
  memory_.clear();
  memory_.shrink_to_fit();
  marks_.clear();
  marks_.shrink_to_fit();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  end_ = 0;
  written_ = 0;
  reserved_ = 0;
  reserves_ = true;
  buffer_.clear();
  buffer_.shrink_to_fit();
  spilled_ = 0;
  next_ = 0;
  next_offset_ = 0;
  last_offset_ = 0;
  window_.clear();
  window_.shrink_to_fit();
  window_at_ = 0;
}

}  // namespace text
