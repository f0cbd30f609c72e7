// The folders of the mail routine: where each mail waits, and its sent folder.
//
// A kept mail is "NNN-<subject><state>": NNN one more than the highest number
// in the folder and in its sent and discarded folders, at least three digits, so a name is
// never used twice; the subject reduced to ASCII letters, digits, "-", "_"
// and ".", at most 60 of them; the state ".pendiente", ".eml" or ".enviando"
// (mail.h). The file is written under a hidden temporary name, flushed, and
// then linked to its final name, and the folder is flushed after it, so a
// reader never sees half a message, an existing file is never replaced and a
// name that was given survives a crash. Its reason, for a mail that did not
// go, is "NNN-<subject>.motivo.txt" beside it.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "kserv/mail_internal.h"

namespace kserv::mail_detail {
namespace {

namespace fs = std::filesystem;

// A subject can end up shorter than this, since separators and dots at its ends are trimmed after
// the cut.
constexpr std::size_t kMaxNameSubject = 60;

// One Windows-1252 letter as plain ASCII where Spanish needs it.
char plain_letter(unsigned char c) {
  static const char* const kFrom = "\xE1\xE9\xED\xF3\xFA\xFC\xF1\xC1\xC9\xCD\xD3\xDA\xDC\xD1";
  static const char* const kTo = "aeiouunAEIOUUN";
  // strchr also matches the terminating zero, so c != 0 keeps a zero byte from counting as a table
  // letter. The two strings run in parallel: the position found in kFrom picks the replacement in
  // kTo, so both must keep the same length and order.
  if (const char* at = std::strchr(kFrom, static_cast<char>(c)); at && c != 0) {
    return kTo[at - kFrom];
  }
  return static_cast<char>(c);
}

// A run of unwanted characters becomes a single "_", and none is written at the start: "Re:
// Factura 12/3" gives "Re_Factura_12_3". No "/" gets through, so the result cannot lead out of the
// folder.
std::string name_subject(std::string_view subject) {
  std::string out;
  for (unsigned char raw : subject) {
    char c = plain_letter(raw);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.';
    if (keep) {
      out.push_back(c);
    } else if (!out.empty() && out.back() != '_') {
      out.push_back('_');
    }
    // Each pass adds at most one character, so the length stops exactly at the limit.
    if (out.size() >= kMaxNameSubject) break;
  }
  while (!out.empty() && (out.back() == '_' || out.back() == '.')) out.pop_back();
  while (!out.empty() && out.front() == '.') out.erase(0, 1);
  return out.empty() ? std::string("correo") : out;
}

// Highest NNN of the "NNN-*" files in dir, 0 when there are none.
long highest_in(const fs::path& dir) {
  long highest = 0;
  std::error_code ec;
  // A folder that does not exist sets ec, the loop is not entered and the result is 0. That is the
  // normal case before the first mail is sent or discarded.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    char* stop = nullptr;
    long n = std::strtol(name.c_str(), &stop, 10);
    // The number counts only if digits were read and a "-" follows at once: "012-aviso.eml" gives
    // 12, while "12.txt" and the hidden ".correo-" temporaries are passed over.
    if (stop != name.c_str() && *stop == '-' && n > highest) highest = n;
  }
  return highest;
}

long highest_number(const fs::path& dir) {
  return std::max(
      {highest_in(dir), highest_in(dir / kSentFolder), highest_in(dir / kDiscardedFolder)});
}

// Flushes the entries of a folder (names made, renamed or removed in it).
bool sync_folder(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// A bare file name has an empty parent, which stands for the current folder.
fs::path folder_of_file(const std::string& path) {
  fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only part of the data; the rest goes out on the next round.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Writes data to a new hidden file in dir, flushed; returns its path, or
// empty with errno set. With lock_fd the file is locked and left open there.
std::string write_temporary(const fs::path& dir, std::string_view data, int* lock_fd = nullptr) {
  // The temporary lives in the target folder because link and rename work only within one file
  // system. mkstemp fills in the X's in place, so pattern then holds the real path.
  std::string pattern = (dir / ".correo-XXXXXX").string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return {};
  // The lock is taken before the file gets its final name, so whoever finds that name finds it
  // already locked. The lock lasts only while the descriptor stays open, which is why it is handed
  // to the caller instead of closed.
  bool ok = (!lock_fd || ::flock(fd, LOCK_EX) == 0) && write_all(fd, data) && ::fsync(fd) == 0;
  // close and unlink may overwrite errno, and callers build their message from it.
  int saved = errno;
  if (!ok || !lock_fd) ::close(fd);
  if (!ok) {
    ::unlink(pattern.c_str());
    errno = saved;
    return {};
  }
  if (lock_fd) *lock_fd = fd;
  return pattern;
}

}  // namespace

// Returns an empty string on success, otherwise the reason in words. With lock_fd, success hands
// the caller the open, locked descriptor, and the caller must close it; on failure it is closed
// here and *lock_fd is left alone.
std::string store_message(const std::string& dir, std::string_view subject_cp1252,
                          std::string_view message, std::string* path, std::string_view suffix,
                          int* lock_fd) {
  fs::path folder(dir.empty() ? "." : dir);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return "no se pudo crear la carpeta " + folder.string() + ": " + ec.message();
  int fd = -1;
  std::string temporary = write_temporary(folder, message, lock_fd ? &fd : nullptr);
  if (temporary.empty()) {
    return "no se pudo escribir en la carpeta " + folder.string() + ": " + std::strerror(errno);
  }
  std::string subject = name_subject(subject_cp1252);
  std::string failure;
  // With 041 as the highest number the first try is 042; if that very name has been taken
  // meanwhile, 043 follows, and so on.
  for (long n = highest_number(folder) + 1;; ++n) {
    char number[24];
    // Three digits is a minimum: 7 gives "007" and 1000 stays "1000".
    std::snprintf(number, sizeof number, "%03ld", n);
    std::string candidate =
        (folder / (std::string(number) + "-" + subject + std::string(suffix))).string();
    // link fails with EEXIST where rename would overwrite, so two processes that reach the same
    // name cannot both get it.
    if (::link(temporary.c_str(), candidate.c_str()) == 0) {
      *path = candidate;
      break;
    }
    if (errno != EEXIST) {
      failure = "no se pudo guardar el correo en " + folder.string() + ": " + std::strerror(errno);
      break;
    }
  }
  ::unlink(temporary.c_str());
  // A name that could not be flushed is withdrawn, so the caller is not given a path that a crash
  // might undo.
  if (failure.empty() && !sync_folder(folder)) {
    failure = "no se pudo asegurar el correo en " + folder.string() + ": " + std::strerror(errno);
    ::unlink(path->c_str());
    path->clear();
  }
  if (lock_fd && failure.empty()) {
    *lock_fd = fd;
  } else if (fd >= 0) {
    ::close(fd);
  }
  return failure;
}

// Swaps the state at the end of the path: "007-aviso.pendiente" with ".eml" gives "007-aviso.eml".
// A path without a known state just gets the suffix added, and an empty suffix strips the state.
std::string with_state(const std::string& path, std::string_view suffix) {
  for (std::string_view state : {kPendingSuffix, kWaitingSuffix, kSendingSuffix}) {
    if (path.size() >= state.size() &&
        path.compare(path.size() - state.size(), state.size(), state) == 0)
      return path.substr(0, path.size() - state.size()) + std::string(suffix);
  }
  return path + std::string(suffix);
}

// Unlike the link in store_message, rename replaces an existing target. Only the folder of the new
// name is flushed, which covers both names when they share it.
std::string rename_durably(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0 || !sync_folder(folder_of_file(to))) {
    return "no se pudo renombrar " + from + ": " + std::strerror(errno);
  }
  return {};
}

// Links the mail into the new folder, flushes that, and only then removes the old name. A crash in
// between leaves the mail in both folders, never in neither.
std::string move_to_sent(const std::string& path, const char* folder_name) {
  fs::path folder = folder_of_file(path) / folder_name;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return "no se pudo crear la carpeta " + folder.string() + ": " + ec.message();
  std::string name = fs::path(with_state(path, kWaitingSuffix)).filename().string();
  std::string target = (folder / name).string();
  for (int n = 2; ::link(path.c_str(), target.c_str()) != 0; ++n) {
    if (errno != EEXIST)
      return "no se pudo pasar a " + folder.string() + ": " + std::strerror(errno);
    // Built from the original name each time: "007-aviso.eml", then "007-aviso-2.eml", then
    // "007-aviso-3.eml".
    target =
        (folder / (fs::path(name).stem().string() + "-" + std::to_string(n) + ".eml")).string();
  }
  if (!sync_folder(folder)) return "no se pudo asegurar " + target + ": " + std::strerror(errno);
  remove_durably(path);
  return {};
}

// Neither step reports failure, so a file that is already gone is no error.
void remove_durably(const std::string& path) {
  ::unlink(path.c_str());
  sync_folder(folder_of_file(path));
}

std::string replace_file(const std::string& path, std::string_view data) {
  fs::path folder = folder_of_file(path);
  std::string temporary = write_temporary(folder, data);
  // rename swaps the content in one step: a reader sees the whole old file or the whole new one.
  if (temporary.empty() || std::rename(temporary.c_str(), path.c_str()) != 0 ||
      !sync_folder(folder)) {
    std::string failure = "no se pudo escribir " + path + ": " + std::strerror(errno);
    if (!temporary.empty()) ::unlink(temporary.c_str());
    return failure;
  }
  return {};
}

std::string record_line(std::string_view record, std::string_view value) {
  std::string line(record);
  line += ": ";
  line += value;
  line += "\r\n";
  return line;
}

// Both the user and the recipients pass through printable, so a line break in them cannot start
// another header line.
std::string decision_record(std::string_view header, std::string_view to) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  char when[32] = "";
  // The text takes 25 characters, within the 32 of the buffer; if the time cannot be converted, it
  // stays empty.
  if (localtime_r(&now, &local)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S %z", &local);
  std::string user;
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) user = pw->pw_name;
  if (user.empty()) user = "uid " + std::to_string(::geteuid());
  std::string value = std::string(when) + " por " + printable(user);
  if (!to.empty()) value += "; a " + printable(to);
  return record_line(header, value);
}

// Takes off the program's own records from the top, in any order and number, until a full pass
// finds none; the same header lower down stays. The result is a view into stored, which must
// outlive it.
std::string_view stored_message(std::string_view stored, std::vector<std::string>* bcc) {
  for (bool found = true; found;) {
    found = false;
    for (std::string_view record :
         {kReleasedHeader, kDiscardedHeader, kBlindCopyHeader, kResentHeader}) {
      // The size test comes first because stored[record.size()] is read afterwards. The colon
      // rules out a longer header name that merely begins the same way.
      if (stored.size() <= record.size() || stored.compare(0, record.size(), record) != 0 ||
          stored[record.size()] != ':')
        continue;
      std::size_t end = stored.find('\n');
      if (end == std::string_view::npos) return {};
      if (record == kBlindCopyHeader && bcc) {
        // For "Abc: x" the name has 3 characters and the line break is at 6, so the value starts
        // at 4 and has 6 - 3 - 1 = 2 characters, " x".
        std::string_view value = stored.substr(record.size() + 1, end - record.size() - 1);
        for (const std::string& address : split_recipients(value)) {
          // The value was cut before the "\n", so the "\r" written by record_line still hangs on
          // the last address.
          std::string clean = address;
          while (!clean.empty() && clean.back() == '\r') clean.pop_back();
          if (!clean.empty()) bcc->push_back(clean);
        }
      }
      stored.remove_prefix(end + 1);
      found = true;
    }
  }
  return stored;
}

std::vector<std::string> envelope_recipients(const Envelope& envelope,
                                             const std::vector<std::string>& bcc) {
  std::vector<std::string> all = envelope.to;
  all.insert(all.end(), bcc.begin(), bcc.end());
  return distinct_recipients(all);
}

// The state is stripped first, so "007-aviso.eml" and "007-aviso.enviando" share
// "007-aviso.motivo.txt" and the reason is still found after a change of state.
std::string reason_path(const std::string& eml_path) {
  std::string base = with_state(eml_path, "");
  return base + ".motivo.txt";
}

std::string write_reason(const std::string& eml_path, std::string_view reason) {
  fs::path target(reason_path(eml_path));
  std::string line = std::string(reason) + "\n";
  std::string temporary =
      write_temporary(target.parent_path().empty() ? fs::path(".") : target.parent_path(), line);
  if (temporary.empty() || std::rename(temporary.c_str(), target.c_str()) != 0 ||
      !sync_folder(target.parent_path().empty() ? fs::path(".") : target.parent_path())) {
    // The message is built before unlink, which could change errno.
    std::string failure = "no se pudo escribir " + target.string() + ": " + std::strerror(errno);
    if (!temporary.empty()) ::unlink(temporary.c_str());
    return failure;
  }
  return {};
}

// Fills error_number only on failure. content is untouched if the file cannot be opened or is not
// a regular file, but a failed read leaves what had arrived so far.
bool read_file(const std::string& path, std::string* content, int* error_number) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error_number = errno;
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error_number = S_ISDIR(info.st_mode) ? EISDIR : errno;
    ::close(fd);
    return false;
  }
  content->clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error_number = errno;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    content->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

// Bytes from 0x80 up pass unchanged, so accented letters survive in whatever encoding they came.
// The loop variable must be unsigned: as negative values they would fall under the < 0x20 test. A
// backslash is not doubled, so the text cannot be turned back exactly.
std::string printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace kserv::mail_detail
