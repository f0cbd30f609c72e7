// Sending again the mail kept in a failed-mail folder.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "kserv/mail.h"
#include "kserv/mail_internal.h"

namespace kserv {
namespace {

namespace fs = std::filesystem;
using namespace mail_detail;

std::vector<fs::path> stored_mail(const fs::path& dir, std::error_code& ec) {
  std::vector<fs::path> files;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    bool eml =
        name.size() > 4 && name.front() != '.' && name.compare(name.size() - 4, 4, ".eml") == 0;
    if (eml && it->is_regular_file()) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The reason this stored mail cannot go, or the empty text once it went.
std::string send_stored(const Settings& settings, const std::string& file) {
  std::string message;
  int error_number = 0;
  if (!read_file(file, &message, &error_number)) return "no se pudo leer el archivo";
  Envelope envelope = read_envelope(message);
  if (envelope.from.empty() || !is_mail_address(envelope.from)) {
    return "el remitente (From) falta o no es una dirección válida";
  }
  if (envelope.to.empty()) return "el correo no tiene destinatarios (To)";
  for (const auto& address : envelope.to) {
    if (!is_mail_address(address)) {
      return "la dirección del destinatario no es válida: \"" + printable(address) + "\"";
    }
  }
  return smtp_send(settings, envelope.from, envelope.to, message);
}

// Holds the folder's lock file for the length of a retry, so that two retries
// of one folder cannot both send the same mail.
class FolderLock {
 public:
  explicit FolderLock(const std::string& dir)
      : path_(fs::path(dir) / kRetryLockName),
        fd_(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~FolderLock() {
    if (held_) ::unlink(path_.c_str());  // the folder is left as it was found
    if (fd_ >= 0) ::close(fd_);          // closing releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool held() const { return held_; }

 private:
  fs::path path_;
  int fd_;
  bool held_ = false;
};

}  // namespace

RetryReport retry_failed_mail(const std::string& dir, const MailConfig& config) {
  RetryReport report;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    report.folder_error = "no se pudo leer la carpeta " + dir + ": no es una carpeta";
    return report;
  }
  FolderLock lock(dir);
  if (!lock.held()) {
    report.folder_error = "otro reenvío de la carpeta " + dir + " está en curso";
    return report;
  }
  std::vector<fs::path> files = stored_mail(dir, ec);
  if (ec) {
    report.folder_error = "no se pudo leer la carpeta " + dir + ": " + ec.message();
    return report;
  }
  Settings settings = resolve(config);
  for (const auto& file : files) {
    std::string reason = send_stored(settings, file.string());
    if (reason.empty()) {
      ++report.sent;
      std::error_code removed;
      fs::remove(file, removed);
      if (removed) {
        // Left in place it would go out a second time on the next retry.
        report.errors.push_back(file.filename().string() +
                                ": enviado, pero no se pudo quitar de la carpeta (" +
                                removed.message() + "); bórrelo antes de reintentar");
        continue;
      }
      fs::remove(reason_path(file.string()), removed);
      continue;
    }
    ++report.remaining;
    if (std::string note = write_reason(file.string(), reason); !note.empty())
      reason += "; " + note;
    report.errors.push_back(file.filename().string() + ": " + reason);
  }
  return report;
}

}  // namespace kserv
