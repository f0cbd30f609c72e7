/*
 * Writes files so that a reader of the target name finds either the old content or the complete
 * new one. OutputFile::begin() checks the target and opens a temporary beside it, write() fills
 * it, and commit() closes it and renames it over the target; an object dropped before commit()
 * deletes its temporary. Temporaries carry the process that wrote them in their name, which lets
 * remove_stale_temporaries() clear those left by processes that have ended. The remaining
 * functions apply the same care to moves, removals and files the caller has already opened.
 */
#include "report/file_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <set>

#include <fmt/format.h>

#include "text/process.h"

namespace report {

namespace {

// What sits between a temporary's copy of the target's name and its writer.
constexpr std::string_view kMark = ".voq73-";
// How much of the target's name a temporary carries, to stay within the
// system's limit on the length of a name.
constexpr std::size_t kNameKept = 100;
// temporary_name() writes this many and parse_temporary() demands exactly this many, so both
// follow the constant.
constexpr std::size_t kRandomChars = 6;

// When this process began, near enough: the test of a temporary whose
// writer cannot be named.
const std::time_t kProcessBegan = std::time(nullptr);

std::string reason(int e) { return std::strerror(e); }

// "PID-START" of this process; START 0 when /proc cannot say it.
const std::string& writer_part() {
  // Worked out once and kept. The start time tells this process from a later one that gets the
  // same PID.
  static const std::string part =
      fmt::format("{}-{}", ::getpid(), text::process_start(::getpid()).value_or(0));
  return part;
}

std::string random_chars() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // One generator per thread, so threads need no lock to draw from it.
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string out(kRandomChars, 'x');
  // The -1 leaves out the string's closing zero byte, which must not end up in a name.
  for (char& c : out) c = kChars[random() % (sizeof kChars - 1)];
  return out;
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A temporary name for `target`, in its folder.
std::string temporary_name(const std::string& target) {
  // For "/out/a.pdf", PID 123 and start 456 the result looks like
  // "/out/.a.pdf.voq73-123-456-Ab3dE9". It must lie in the target's own folder, because rename()
  // cannot cross file systems.
  std::string name = base_name(target).substr(0, kNameKept);
  std::string folder = folder_of(target);
  std::string out = folder == "/" ? "/" : folder + "/";
  out.append(".").append(name).append(kMark).append(writer_part()).append("-");
  out.append(random_chars());
  return out;
}

// The writer of a temporary of our pattern, from its name; false for a name
// that is not one.
bool parse_temporary(std::string_view name, long* pid, unsigned long long* start) {
  if (!name.starts_with('.')) return false;
  // Searched from the end, since the target's own name may contain the mark too.
  const std::size_t mark = name.rfind(kMark);
  if (mark == std::string_view::npos || mark == 0) return false;
  std::string_view rest = name.substr(mark + kMark.size());  // PID-START-XXXXXX
  // Takes the digits at the front of rest and the dash after them, so two calls in a row read PID
  // and START and leave the random part. No digits, or no dash behind them, is a refusal.
  auto number = [&rest](unsigned long long* value) {
    std::size_t n = 0;
    *value = 0;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9' && n < 20)
      *value = *value * 10 + static_cast<unsigned>(rest[n++] - '0');
    if (n == 0 || n >= rest.size() || rest[n] != '-') return false;
    rest.remove_prefix(n + 1);
    return true;
  };
  unsigned long long p = 0;
  if (!number(&p) || !number(start) || rest.size() != kRandomChars) return false;
  for (char c : rest)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  // Zero is no process of ours, and a larger number would not survive the cast to long.
  if (p == 0 || p > LONG_MAX) return false;
  *pid = static_cast<long>(p);
  return true;
}

// Cleans `folder` the first time this process writes there.
void clean_once(const std::string& folder) {
  static std::mutex mutex;
  static std::set<std::string> cleaned;
  {
    // The lock covers only the note that the folder is taken, not the scan. A second thread may
    // therefore go on while the first is still cleaning.
    std::lock_guard<std::mutex> lock(mutex);
    if (!cleaned.insert(folder).second) return;
  }
  remove_stale_temporaries(folder);
}

// Follows a link to a regular file to the file it names.
std::string resolved(const std::string& path) {
  // The rename in commit() would replace a link itself, so the real file has to be known
  // beforehand. A path that is no link, or whose link cannot be resolved, comes back unchanged.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string out(real);
  std::free(real);
  return out;
}

int fsync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  // errno is saved before close(), which could overwrite it.
  const int e = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return e;
}

// Leaves *e untouched on success, so callers set it to 0 first.
bool write_all(int fd, std::string_view bytes, int* e) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *e = errno;
      return false;
    }
    // write() may take fewer bytes than asked; the loop goes on from where it stopped.
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// "a.pdf" gives ".", "/a.pdf" gives "/" and "/out/a.pdf" gives "/out", so the result can always be
// opened as a folder name.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Accepts a name that does not exist yet, a regular file, or a link to one. Anything else is
// refused, because the rename would put a plain file in its place.
Status check_output_target(const std::string& path, std::string_view what) {
  if (path.empty()) return Status::error(fmt::format("No se indicó el nombre de {}", what));
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0) {
    if (errno == ENOENT) return Status();
    const int e = errno;
    return Status::error(fmt::format("No se puede escribir {} {} ({})", what, path, reason(e)), e);
  }
  struct stat st {};
  std::string_view kind;
  // lstat() found the name but stat() could not follow it.
  if (::stat(path.c_str(), &st) != 0) {
    return Status::error(
        fmt::format("No se escribió {} {}: es un enlace a un archivo que no existe", what, path));
  }
  if (S_ISREG(st.st_mode)) {
    return Status();
  } else if (S_ISDIR(st.st_mode)) {
    kind = "es una carpeta";
  } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    kind = "es un dispositivo";
  } else if (S_ISFIFO(st.st_mode)) {
    kind = "es una tubería (FIFO)";
  } else {
    kind = "es un socket";
  }
  const bool through_link = S_ISLNK(link.st_mode);
  return Status::error(
      fmt::format("No se escribió {} {}: {}{}, no un archivo común; se dejó como "
                  "estaba",
                  what, path, through_link ? "el destino del enlace " : "", kind));
}

OutputFile::~OutputFile() { discard(); }

OutputFile::OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    // Its own unfinished temporary goes first, before its name is overwritten.
    discard();
    fd_ = other.fd_;
    temporary_ = std::move(other.temporary_);
    target_ = std::move(other.target_);
    what_ = std::move(other.what_);
    // The source is emptied so that its destructor neither closes the descriptor nor deletes the
    // temporary that now belong here.
    other.fd_ = -1;
    other.temporary_.clear();
  }
  return *this;
}

Status OutputFile::failed(int e) const {
  return Status::error(fmt::format("No se pudo escribir {} {} ({})", what_, target_, reason(e)), e);
}

Status OutputFile::begin(const std::string& path, std::string_view what, OutputFile* out) {
  // Whatever out was still writing is dropped, even if the new target is then refused.
  out->discard();
  if (Status s = check_output_target(path, what); !s.ok()) return s;
  OutputFile file;
  file.what_ = std::string(what);
  file.target_ = resolved(path);
  clean_once(folder_of(file.target_));
  // The mode a new file gets (0666 less the umask); a file replaced keeps its own.
  struct stat old {};
  const bool replacing = ::stat(file.target_.c_str(), &old) == 0;
  // Starting from EEXIST lets the loop run the first time. O_EXCL refuses a name already in use,
  // and only that error earns another random name, up to 16 tries; any other ends the loop at
  // once.
  int e = EEXIST;
  for (int attempt = 0; attempt < 16 && e == EEXIST; ++attempt) {
    file.temporary_ = temporary_name(file.target_);
    file.fd_ = ::open(file.temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    e = file.fd_ >= 0 ? 0 : errno;
  }
  if (e != 0) {
    // No file was created, so the name is forgotten; otherwise the destructor would delete a file
    // that someone else owns.
    file.temporary_.clear();
    return Status::error(fmt::format("No se puede escribir {} {}: no se puede escribir en la "
                                     "carpeta {} ({})",
                                     what, path, folder_of(file.target_), reason(e)),
                         e);
  }
  // fchmod() is not subject to the umask, unlike the mode given to open(). Its failure is ignored
  // and the file then keeps the default mode.
  if (replacing) (void)::fchmod(file.fd_, old.st_mode & 07777);
  *out = std::move(file);
  return Status();
}

Status OutputFile::write(std::string_view bytes) {
  if (fd_ < 0) return failed(EBADF);
  int e = 0;
  if (!write_all(fd_, bytes, &e)) return failed(e);
  return Status();
}

// The order matters: contents to disk, close, rename, then the folder. Renaming before the
// contents are synced could leave an incomplete file under the target's name after a power cut.
Status OutputFile::commit(Durability durability) {
  if (temporary_.empty()) return failed(EBADF);
  int e = 0;
  // A writer given temporary() may have put a file of its own under that
  // name; then that file is the one to force to disk, not ours.
  struct stat ours {
  }, named{};
  // Inode and device together identify a file, so a difference in either means the name now leads
  // to another one.
  const bool replaced = fd_ >= 0 && ::fstat(fd_, &ours) == 0 &&
                        ::stat(temporary_.c_str(), &named) == 0 &&
                        (ours.st_ino != named.st_ino || ours.st_dev != named.st_dev);
  if (fd_ >= 0) {
    if (!replaced && durability == Durability::kSynced && ::fsync(fd_) != 0) e = errno;
    // A full disk may show only at the close.
    if (::close(fd_) != 0 && e == 0 && errno != EINTR) e = errno;
    fd_ = -1;
  }
  if (e == 0 && replaced && durability == Durability::kSynced) {
    const int fd = ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) e = errno;
    if (fd >= 0) ::close(fd);
  }
  if (e == 0 && ::rename(temporary_.c_str(), target_.c_str()) != 0) e = errno;
  if (e != 0) {
    // The error was already copied to e, so the system calls in discard() cannot change what is
    // reported. what_ and target_ survive it for the message.
    discard();
    return failed(e);
  }
  // The temporary's name no longer exists; clearing it keeps the destructor from trying to unlink
  // it and makes a second commit() fail with EBADF.
  temporary_.clear();
  if (durability == Durability::kSynced) {
    // An error here comes after the rename, so the caller gets a failure although the new file is
    // already in place.
    if (int f = fsync_folder(folder_of(target_)); f != 0)
      return Status::error(fmt::format("{} {} se escribió pero no quedó guardado en el disco ({})",
                                       what_, target_, reason(f)),
                           f);
  }
  return Status();
}

// Can be called repeatedly: both members are reset, and a second call finds nothing to do.
void OutputFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

Status write_whole_file(const std::string& path, std::string_view bytes, std::string_view what,
                        Durability durability) {
  OutputFile file;
  // Each early return destroys file, which removes the temporary.
  if (Status s = OutputFile::begin(path, what, &file); !s.ok()) return s;
  if (Status s = file.write(bytes); !s.ok()) return s;
  return file.commit(durability);
}

// Takes over fd and closes it whether or not the write succeeds.
Status write_new_file(int fd, const std::string& path, std::string_view bytes,
                      std::string_view what) {
  int e = 0;
  // The result is not needed, as e stays 0 unless the write failed.
  write_all(fd, bytes, &e);
  if (::close(fd) != 0 && e == 0 && errno != EINTR) e = errno;
  if (e != 0) {
    ::unlink(path.c_str());  // made by the caller for this write: nothing of anyone else's
    return Status::error(fmt::format("No se pudo escribir {} {} ({})", what, path, reason(e)), e);
  }
  return Status();
}

Status move_into_place(const std::string& source, const std::string& target,
                       std::string_view what) {
  if (Status s = check_output_target(target, what); !s.ok()) return s;
  const std::string real = resolved(target);
  clean_once(folder_of(real));
  auto failed = [&](int e) {
    return Status::error(fmt::format("No se pudo escribir {} {} ({})", what, target, reason(e)), e);
  };
  if (::rename(source.c_str(), real.c_str()) == 0) return Status();
  // Only EXDEV, a target on another file system, leads to the copy below.
  if (errno != EXDEV) return failed(errno);
  // Another file system: a copy takes the name whole, then the source goes.
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return failed(errno);
  OutputFile copy;
  Status s = OutputFile::begin(real, what, &copy);
  char buf[65536];
  while (s.ok()) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) s = failed(errno);
    // Zero is the end of the source; a negative count has already put its error in s.
    if (n <= 0) break;
    s = copy.write(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  ::close(in);
  // The copy is forced to disk before the source is deleted, so a power cut between the two leaves
  // at least one whole file. If any step fails, the source stays.
  if (s.ok()) s = copy.commit(Durability::kSynced);
  if (s.ok()) ::unlink(source.c_str());
  return s;
}

Status remove_durably(const std::string& path, std::string_view what) {
  if (::unlink(path.c_str()) != 0) {
    const int e = errno;
    // A file that is already absent counts as removed, and the folder is not synced in that case.
    if (e == ENOENT) return Status();
    return Status::error(fmt::format("No se pudo borrar {} {} ({})", what, path, reason(e)), e);
  }
  if (int e = fsync_folder(folder_of(path)); e != 0)
    return Status::error(fmt::format("Se borró {} {} pero no quedó guardado en el disco ({})", what,
                                     path, reason(e)),
                         e);
  return Status();
}

// Unlike fsync_folder(), it tells a folder that cannot be opened from one that cannot be synced.
Status sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    return Status::error(fmt::format("No se pudo abrir la carpeta {} ({})", folder, reason(e)), e);
  }
  const int e = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (e != 0)
    return Status::error(
        fmt::format("No se pudo guardar en el disco la carpeta {} ({})", folder, reason(e)), e);
  return Status();
}

// Returns how many files it deleted; a folder that cannot be opened counts as 0, not as an error.
int remove_stale_temporaries(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  // This descriptor belongs to dir and is closed with it.
  const int dir_fd = ::dirfd(dir);
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    long pid = 0;
    unsigned long long start = 0;
    if (!parse_temporary(entry->d_name, &pid, &start)) continue;
    struct stat st {};
    // Only regular files of the current effective user qualify, and a link is judged as a link,
    // not by what it points to.
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid())
      continue;
    // With a start time, PID and start together decide. When it is 0, the file must be older than
    // this process and carry another PID.
    const bool gone = start != 0 ? text::local_process_gone(pid, start)
                                 : st.st_mtime < kProcessBegan && pid != ::getpid();
    if (gone && ::unlinkat(dir_fd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

}  // namespace report
