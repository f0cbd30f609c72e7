#include "kdata/rru_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

namespace kdata::detail {
namespace {

// The two forms of entry (rru_journal.h): the current one, and the first,
// whose record names no order. A file's first entry gives its form.
constexpr std::size_t kIdOffset = 4;
constexpr std::size_t kRecordOffset = kIdOffset + sizeof(JournalId);

struct Form {
  char magic[4];
  std::size_t record_size;
  constexpr std::size_t entry_size() const { return kRecordOffset + record_size + 4; }
};
constexpr Form kCurrent{{'R', 'R', 'U', '2'}, sizeof(RRURecord)};
constexpr Form kFirst{{'R', 'R', 'U', '1'}, sizeof(RRURecordV1)};
constexpr std::size_t kSmallestEntry = kFirst.entry_size();
// The step of room kept ahead of the journal's end for appends on a full
// disk (about 1,300 records), when the disk has that much.
constexpr off_t kReserveAhead = 2 << 20;

// A record of the first form is the current one's first fields, at the same
// places: it is copied as they are, and the order left blank.
constexpr std::size_t kSharedBytes = offsetof(RRURecord, ORDEN);
static_assert(offsetof(RRURecordV1, PROCESO) == offsetof(RRURecord, PROCESO) &&
              offsetof(RRURecordV1, PROCESO) + sizeof(RRURecordV1::PROCESO) == kSharedBytes &&
              kSharedBytes == sizeof(RRURecordV1));

// Unsigned arithmetic wraps modulo 2^32, which the hash relies on. Changing either constant would
// make the entries already in a journal fail their check.
std::uint32_t fnv1a(const unsigned char* p, std::size_t n) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 16777619u;
  }
  return h;
}

void encode(const JournalEntry& e, const Form& form, unsigned char* out) {
  std::memcpy(out, form.magic, sizeof form.magic);
  std::memcpy(out + kIdOffset, e.id.data(), e.id.size());
  if (&form == &kCurrent) {
    std::memcpy(out + kRecordOffset, &e.record, sizeof e.record);
  } else {
    RRURecordV1 first;
    std::memcpy(static_cast<void*>(&first), &e.record, kSharedBytes);
    std::memcpy(out + kRecordOffset, &first, sizeof first);
  }
  const std::size_t sum_at = kRecordOffset + form.record_size;
  std::uint32_t sum = fnv1a(out, sum_at);
  std::memcpy(out + sum_at, &sum, sizeof sum);
}

bool decode(const unsigned char* in, const Form& form, JournalEntry& e) {
  if (std::memcmp(in, form.magic, sizeof form.magic) != 0) return false;
  const std::size_t sum_at = kRecordOffset + form.record_size;
  std::uint32_t sum;
  std::memcpy(&sum, in + sum_at, sizeof sum);
  if (sum != fnv1a(in, sum_at)) return false;
  std::memcpy(e.id.data(), in + kIdOffset, e.id.size());
  e.record = RRURecord{};
  std::memcpy(&e.record, in + kRecordOffset, &form == &kCurrent ? sizeof e.record : kSharedBytes);
  return true;
}

// Reads errno, so it has to run before another system call can change it.
std::string errno_text(const char* what, const std::string& path) {
  return std::string(what) + " \"" + path + "\": " + std::strerror(errno);
}

// An open descriptor that closes itself (which also drops its flock).
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// A pwrite may take fewer bytes than asked: if 60 of 100 go out, the next turn writes the
// remaining 40 at at + 60. On false, part of the data may already be in the file, and the caller
// has to cut it off.
bool write_all(int fd, const unsigned char* p, std::size_t n, off_t at) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, at);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
    at += w;
  }
  return true;
}

// The form of the file's entries: that of its first entry, the current one
// for a file with none.
const Form& form_of(int fd) {
  char magic[4];
  if (::pread(fd, magic, sizeof magic, 0) == static_cast<ssize_t>(sizeof magic) &&
      std::memcmp(magic, kFirst.magic, sizeof magic) == 0)
    return kFirst;
  return kCurrent;
}

// The file's size without a partial entry at its end.
off_t whole_entries(int fd, const Form& form) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  return st.st_size - st.st_size % static_cast<off_t>(form.entry_size());
}

// Reserves room past `end` for appends: the whole step when the disk has
// it, else half of it, and so on down to one entry, so that a disk with less
// free than a step still keeps what it has for the journal. Failing (a file
// system without fallocate, a disk already full) only leaves the appends to
// find room as they go.
void reserve_from(int fd, off_t end) {
  const off_t smallest = static_cast<off_t>(form_of(fd).entry_size());
  for (off_t want = kReserveAhead;; want = std::max(want / 2, smallest)) {
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, end, want) == 0) return;
    // Only a full disk is worth a smaller try.
    if (errno != ENOSPC || want == smallest) return;
  }
}

// A newly created file's name survives a crash only once its folder is synced too. A path without
// a folder part means the current directory.
void sync_folder(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.ok()) ::fsync(dir.get());
}

}  // namespace

JournalId new_journal_id() {
  JournalId id{};
  std::size_t got = 0;
  while (got < id.size()) {
    ssize_t n = ::getrandom(id.data() + got, id.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  if (got < id.size()) {
    // No entropy from the kernel: the process's own generator still makes
    // ids that differ between entries.
    thread_local std::mt19937_64 fallback{std::random_device{}()};
    // Overwrites the whole id, including bytes the kernel did deliver, with the low byte of one
    // generator output per place.
    for (auto& b : id) b = static_cast<unsigned char>(fallback());
  }
  return id;
}

std::string journal_path_for(const std::string& database_file) {
  return database_file + ".rru-pendiente";
}

std::string journal_path_for_url(const std::string& url) {
  std::string folder;
  // A relative XDG_STATE_HOME is passed over in favour of HOME, so the journal's place does not
  // depend on the working directory.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
    folder = state;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    folder = std::string(home) + "/.local/state";
  } else {
    return {};
  }
  folder += "/voq73";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // The empty path also stands for a folder that could not be made.
  if (ec) return {};
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  // The bytes are taken as unsigned: sign-extending those above 127 would change the hash, and
  // with it the name under which earlier entries are found.
  for (unsigned char c : url) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  // The name takes 32 bytes: the slash, 16 digits, the 14 characters of the suffix and the final
  // zero.
  char name[40];
  std::snprintf(name, sizeof name, "/%016llx.rru-pendiente", static_cast<unsigned long long>(hash));
  return folder + name;
}

void RruJournal::prepare() {
  bool existed = ::access(path_.c_str(), F_OK) == 0;
  Fd fd(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.ok()) return;
  if (::flock(fd.get(), LOCK_EX) != 0) return;
  off_t end = whole_entries(fd.get(), form_of(fd.get()));
  if (end >= 0) reserve_from(fd.get(), end);
  if (!existed) sync_folder(path_);
}

bool RruJournal::append(const std::vector<JournalEntry>& entries, std::string& error) {
  if (entries.empty()) return true;
  bool existed = ::access(path_.c_str(), F_OK) == 0;
  Fd fd(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.ok()) {
    error = errno_text("no se pudo abrir el diario", path_);
    return false;
  }
  if (::flock(fd.get(), LOCK_EX) != 0) {
    error = errno_text("no se pudo bloquear el diario", path_);
    return false;
  }
  // An empty file, or one that holds only a partial entry, takes the
  // current form.
  const Form& held = form_of(fd.get());
  off_t end = whole_entries(fd.get(), held);
  if (end < 0) {
    error = errno_text("no se pudo leer el diario", path_);
    return false;
  }
  const Form& form = end == 0 ? kCurrent : held;
  const std::size_t entry_size = form.entry_size();
  std::vector<unsigned char> bytes(entries.size() * entry_size);
  for (std::size_t i = 0; i < entries.size(); ++i) encode(entries[i], form, &bytes[i * entry_size]);
  // A partial entry left by a process that died while appending is written
  // over: it is shorter than one entry. The file is not cut first, since a
  // cut also frees the room reserved past its end, which a full disk may not
  // give back.
  if (!write_all(fd.get(), bytes.data(), bytes.size(), end) || ::fsync(fd.get()) != 0) {
    error = errno_text("no se pudo escribir en el diario", path_);
    (void)::ftruncate(fd.get(), end);
    reserve_from(fd.get(), end);
    return false;
  }
  if (!existed) sync_folder(path_);
  reserve_from(fd.get(), end + static_cast<off_t>(bytes.size()));
  return true;
}

bool RruJournal::reserve(std::size_t entries, std::string& error) {
  bool existed = ::access(path_.c_str(), F_OK) == 0;
  Fd fd(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.ok()) {
    error = errno_text("no se pudo abrir el diario", path_);
    return false;
  }
  // Shared: reservations do not disturb one another, and no append or
  // drain moves the end meanwhile.
  if (::flock(fd.get(), LOCK_SH) != 0) {
    error = errno_text("no se pudo bloquear el diario", path_);
    return false;
  }
  if (!existed) sync_folder(path_);
  const Form& held = form_of(fd.get());
  const off_t end = whole_entries(fd.get(), held);
  if (end < 0) {
    error = errno_text("no se pudo leer el diario", path_);
    return false;
  }
  // The form the next append writes (append): a partial entry at the end is
  // written over, so the room is counted from the last whole entry.
  const Form& form = end == 0 ? kCurrent : held;
  const off_t need = static_cast<off_t>(entries * form.entry_size());
  if (::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, end, need) == 0) return true;
  // A file system that cannot reserve leaves the appends to find room as
  // they go, as they always did there: that is no full disk.
  if (errno == EOPNOTSUPP || errno == ENOSYS) return true;
  error = errno == ENOSPC || errno == EDQUOT
              ? "el disco está lleno"
              : errno_text("no se pudo reservar lugar en el diario", path_);
  return false;
}

bool RruJournal::empty() const {
  struct stat st {};
  return ::stat(path_.c_str(), &st) != 0 || st.st_size < static_cast<off_t>(kSmallestEntry);
}

namespace {

std::vector<JournalEntry> read_entries(int fd, const std::string& path, std::string& error,
                                       bool& ok) {
  std::vector<JournalEntry> out;
  ok = false;
  const Form& form = form_of(fd);
  off_t end = whole_entries(fd, form);
  if (end < 0) {
    error = errno_text("no se pudo leer el diario", path);
    return out;
  }
  std::vector<unsigned char> bytes(static_cast<std::size_t>(end));
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = errno_text("no se pudo leer el diario", path);
      return out;
    }
    got += static_cast<std::size_t>(n);
  }
  const std::size_t entry_size = form.entry_size();
  for (std::size_t at = 0; at + entry_size <= bytes.size(); at += entry_size) {
    JournalEntry e;
    if (decode(&bytes[at], form, e)) out.push_back(e);
  }
  ok = true;
  return out;
}

}  // namespace

std::vector<JournalEntry> RruJournal::read(std::string& error) const {
  Fd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) {
    // A missing file is an empty journal: the list is empty and error stays as it was.
    if (errno != ENOENT) error = errno_text("no se pudo abrir el diario", path_);
    return {};
  }
  if (::flock(fd.get(), LOCK_SH) != 0) {
    error = errno_text("no se pudo bloquear el diario", path_);
    return {};
  }
  bool ok = false;
  return read_entries(fd.get(), path_, error, ok);
}

RruJournal::Drain RruJournal::drain(
    const std::function<bool(const std::vector<JournalEntry>&)>& move, std::string& error) {
  if (empty()) return Drain::kNothing;
  Fd fd(::open(path_.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.ok()) {
    if (errno == ENOENT) return Drain::kNothing;
    error = errno_text("no se pudo abrir el diario", path_);
    return Drain::kFailed;
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Drain::kBusy;
    error = errno_text("no se pudo bloquear el diario", path_);
    return Drain::kFailed;
  }
  bool ok = false;
  std::vector<JournalEntry> entries = read_entries(fd.get(), path_, error, ok);
  if (!ok) return Drain::kFailed;
  // The lock is held while move runs, so move must not append to or read this journal: those calls
  // open their own descriptor and would wait for this lock forever. When no entry is valid, move
  // is not called and the file is still emptied.
  if (!entries.empty() && !move(entries)) return Drain::kFailed;
  // Every entry is in RRU now; a replay of them would find their ids done.
  if (::ftruncate(fd.get(), 0) != 0 || ::fsync(fd.get()) != 0) {
    error = errno_text("no se pudo vaciar el diario", path_);
    return Drain::kFailed;
  }
  reserve_from(fd.get(), 0);
  return entries.empty() ? Drain::kNothing : Drain::kDrained;
}

}  // namespace kdata::detail
