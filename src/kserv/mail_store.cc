// The folders of the mail routine: outbox and failed-mail files.
//
// A kept mail is "NNN-<subject>.eml": NNN one more than the highest number in
// the folder, at least three digits; the subject reduced to ASCII letters,
// digits, "-", "_" and ".", at most 60 of them. The file is written under a
// hidden temporary name and then linked to its final name, so a reader never
// sees half a message and an existing file is never replaced. Its reason, for
// a failed mail, is "NNN-<subject>.motivo.txt" beside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "kserv/mail_internal.h"

namespace kserv::mail_detail {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxNameSubject = 60;

// One Windows-1252 letter as plain ASCII where Spanish needs it.
char plain_letter(unsigned char c) {
  static const char* const kFrom = "\xE1\xE9\xED\xF3\xFA\xFC\xF1\xC1\xC9\xCD\xD3\xDA\xDC\xD1";
  static const char* const kTo = "aeiouunAEIOUUN";
  if (const char* at = std::strchr(kFrom, static_cast<char>(c)); at && c != 0) {
    return kTo[at - kFrom];
  }
  return static_cast<char>(c);
}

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
    if (out.size() >= kMaxNameSubject) break;
  }
  while (!out.empty() && (out.back() == '_' || out.back() == '.')) out.pop_back();
  while (!out.empty() && out.front() == '.') out.erase(0, 1);
  return out.empty() ? std::string("correo") : out;
}

// Highest NNN of the "NNN-*.eml" files in dir, 0 when there are none.
long highest_number(const fs::path& dir) {
  long highest = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".eml") != 0) continue;
    char* stop = nullptr;
    long n = std::strtol(name.c_str(), &stop, 10);
    if (stop != name.c_str() && *stop == '-' && n > highest) highest = n;
  }
  return highest;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Writes data to a new hidden file in dir; returns its path, or empty with
// errno set.
std::string write_temporary(const fs::path& dir, std::string_view data) {
  std::string pattern = (dir / ".correo-XXXXXX").string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return {};
  bool ok = write_all(fd, data) && ::fsync(fd) == 0;
  int saved = errno;
  ::close(fd);
  if (!ok) {
    ::unlink(pattern.c_str());
    errno = saved;
    return {};
  }
  return pattern;
}

}  // namespace

std::string store_message(const std::string& dir, std::string_view subject_cp1252,
                          std::string_view message, std::string* path) {
  fs::path folder(dir.empty() ? "." : dir);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return "no se pudo crear la carpeta " + folder.string() + ": " + ec.message();
  std::string temporary = write_temporary(folder, message);
  if (temporary.empty()) {
    return "no se pudo escribir en la carpeta " + folder.string() + ": " + std::strerror(errno);
  }
  std::string subject = name_subject(subject_cp1252);
  std::string failure;
  for (long n = highest_number(folder) + 1;; ++n) {
    char number[24];
    std::snprintf(number, sizeof number, "%03ld", n);
    std::string candidate = (folder / (std::string(number) + "-" + subject + ".eml")).string();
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
  return failure;
}

std::string reason_path(const std::string& eml_path) {
  std::string base = eml_path;
  if (base.size() >= 4 && base.compare(base.size() - 4, 4, ".eml") == 0)
    base.resize(base.size() - 4);
  return base + ".motivo.txt";
}

std::string write_reason(const std::string& eml_path, std::string_view reason) {
  fs::path target(reason_path(eml_path));
  std::string line = std::string(reason) + "\n";
  std::string temporary =
      write_temporary(target.parent_path().empty() ? fs::path(".") : target.parent_path(), line);
  if (temporary.empty() || std::rename(temporary.c_str(), target.c_str()) != 0) {
    std::string failure = "no se pudo escribir " + target.string() + ": " + std::strerror(errno);
    if (!temporary.empty()) ::unlink(temporary.c_str());
    return failure;
  }
  return {};
}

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
