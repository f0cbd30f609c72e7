// Sending the mail that waits in a folder.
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

// The comparison is strict, so a name made of nothing but the suffix does not count: ".eml" is no
// mail, "007-Pago.eml" is.
bool ends_with(const std::string& name, std::string_view suffix) {
  return name.size() > suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The files of dir in one state, in name order.
std::vector<fs::path> stored_mail(const fs::path& dir, std::string_view state,
                                  std::error_code& ec) {
  std::vector<fs::path> files;
  // Opening and advancing report through ec. An error ends the loop and the files found so far are
  // still returned, so the caller must look at ec to tell a cut list from a full one.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.front() != '.' && ends_with(name, state) && it->is_regular_file())
      files.push_back(it->path());
  }
  // A directory is walked in no set order; sorting sends "007-Pago.eml" before "012-Pago.eml".
  std::sort(files.begin(), files.end());
  return files;
}

// The reason this stored mail cannot go, or the empty text once it went (and
// was moved to the sent folder). *unknown is set when it was handed over but
// could not be moved: it stays being sent, never to go twice.
std::string send_stored(const Settings& settings, const std::string& file, bool* unknown) {
  std::string message;
  int error_number = 0;
  // Every check down to the recipients comes before the first rename, so a refused mail keeps its
  // waiting name and can be retried once corrected.
  if (!read_file(file, &message, &error_number)) return "no se pudo leer el archivo";
  Envelope envelope;
  if (std::string failure = read_envelope(message, &envelope); !failure.empty()) return failure;
  if (!envelope.held.empty()) {
    return "retenido: " + envelope.held + "; corríjalo y quite la cabecera " + kHeldHeader +
           " para enviarlo";
  }
  if (envelope.attachment_missing) {
    return "le falta el adjunto " + envelope.mark(kAttachmentHeader);
  }
  if (envelope.from.empty() || !is_mail_address(envelope.from)) {
    return "el remitente (From) falta o no es una dirección válida";
  }
  if (envelope.to.empty()) return "el correo no tiene destinatarios (To)";
  for (const auto& address : envelope.to) {
    if (!is_mail_address(address)) {
      return "la dirección del destinatario no es válida: \"" + printable(address) + "\"";
    }
  }
  // For example "007-Pago.eml" becomes "007-Pago.enviando".
  std::string sending = with_state(file, kSendingSuffix);
  // The new name must be on disk before the server hears anything: if the process dies during
  // delivery, the next retry finds the mail being sent and reports it instead of sending it again.
  if (std::string failure = rename_durably(file, sending); !failure.empty()) return failure;
  std::string reason = smtp_send(settings, envelope.from, envelope.to, message);
  if (!reason.empty()) {
    // The server did not take the mail, so it goes back to its waiting name. If that fails it
    // stays being sent, and later retries will not pick it up.
    if (std::string failure = rename_durably(sending, file); !failure.empty()) {
      *unknown = true;
      reason += "; " + failure;
    }
    return reason;
  }
  if (std::string failure = move_to_sent(sending); !failure.empty()) {
    *unknown = true;
    return "enviado, pero " + failure + "; queda como " + fs::path(sending).filename().string() +
           " y no se enviará otra vez";
  }
  return {};
}

// Holds the folder's lock file for the length of a retry, so that two retries
// of one folder cannot both send the same mail.
class FolderLock {
 public:
  explicit FolderLock(const std::string& dir)
      : path_(fs::path(dir) / kRetryLockName),
        fd_(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    // LOCK_NB makes a second retry fail at once instead of waiting for the first to end.
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~FolderLock() {
    if (held_) ::unlink(path_.c_str());  // the folder is left as it was found
    if (fd_ >= 0) ::close(fd_);          // closing releases the lock
  }
  // A copy would close the same descriptor twice.
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool held() const { return held_; }

 private:
  // Declared before fd_, whose initializer opens this path.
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
  // The list is complete before the first send, so the renames made by send_stored do not disturb
  // a directory walk.
  std::vector<fs::path> files = stored_mail(dir, kWaitingSuffix, ec);
  if (ec) {
    report.folder_error = "no se pudo leer la carpeta " + dir + ": " + ec.message();
    return report;
  }
  Settings settings = resolve(config);
  for (const auto& file : stored_mail(dir, kPendingSuffix, ec)) {
    ++report.pending;
    ++report.remaining;
    report.errors.push_back(file.filename().string() +
                            ": pendiente de confirmar que su orden se confirmó; reintente con "
                            "--db para resolverlo con la base de datos");
  }
  // Taken before the sending loop, so a mail that this run leaves being sent is counted once, by
  // that loop.
  for (const auto& file : stored_mail(dir, kSendingSuffix, ec)) {
    ++report.unknown;
    ++report.remaining;
    report.errors.push_back(
        file.filename().string() +
        ": se estaba entregando al servidor cuando el proceso terminó y no se sabe si llegó; no "
        "se envía otra vez. Compruebe en el servidor o con el destinatario si llegó (por su "
        "Message-ID): si no llegó, cámbiele la terminación a .eml y reintente; si llegó, "
        "muévalo a " +
        kSentFolder + "/");
  }
  for (const auto& file : files) {
    bool unknown = false;
    std::string reason = send_stored(settings, file.string(), &unknown);
    if (reason.empty()) {
      ++report.sent;
      std::error_code removed;
      // The mail went, so an earlier reason file is stale. Its own error_code keeps a failed
      // removal from turning a sent mail into an error.
      fs::remove(reason_path(file.string()), removed);
      continue;
    }
    ++report.remaining;
    // An unknown mail no longer has its waiting name, so no reason file is written for it; the
    // report carries the reason.
    if (unknown) {
      ++report.unknown;
    } else if (std::string note = write_reason(file.string(), reason); !note.empty()) {
      reason += "; " + note;
    }
    report.errors.push_back(file.filename().string() + ": " + reason);
  }
  return report;
}

}  // namespace kserv
