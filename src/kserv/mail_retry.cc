// Sending the mail that waits in a folder, and a person's view of it and
// decisions on it.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

bool ends_with(const std::string& name, std::string_view suffix) {
  return name.size() > suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The files of dir in one state, in name order.
std::vector<fs::path> stored_mail(const fs::path& dir, std::string_view state,
                                  std::error_code& ec) {
  std::vector<fs::path> files;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.front() != '.' && ends_with(name, state) && it->is_regular_file())
      files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The headers that record a person's decision on a kept mail. They are
// written at the top of the stored file and never sent.
constexpr std::string_view kReleasedHeader = "X-VOQ73-Liberado";
constexpr std::string_view kDiscardedHeader = "X-VOQ73-Descartado";

// The message as it goes to the server: the stored file without the
// decision records at its top.
std::string_view without_records(std::string_view stored) {
  for (std::string_view header : {kReleasedHeader, kDiscardedHeader}) {
    while (stored.size() > header.size() && stored.compare(0, header.size(), header) == 0 &&
           stored[header.size()] == ':') {
      std::size_t end = stored.find('\n');
      if (end == std::string_view::npos) return {};
      stored.remove_prefix(end + 1);
    }
  }
  return stored;
}

// "<header>: <local time> por <user>", with its line end.
std::string decision_record(std::string_view header) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  char when[32] = "";
  if (localtime_r(&now, &local)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S %z", &local);
  std::string user;
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) user = pw->pw_name;
  if (user.empty()) user = "uid " + std::to_string(::geteuid());
  return std::string(header) + ": " + when + " por " + printable(user) + "\r\n";
}

// Why a stored message cannot go as it is, or the empty text.
std::string unsendable(const Envelope& envelope) {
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
  return {};
}

constexpr std::string_view kNotAgain = " y no se enviará otra vez por sí solo";

// The reason this stored mail cannot go, or the empty text once it went (and
// was moved to the sent folder). *unknown is set when it was handed over but
// could not be moved, or when the server may have taken it without saying
// so: it stays being sent, never to go twice.
std::string send_stored(const Settings& settings, const std::string& file, bool* unknown) {
  std::string stored;
  int error_number = 0;
  if (!read_file(file, &stored, &error_number)) return "no se pudo leer el archivo";
  std::string_view message = without_records(stored);
  Envelope envelope;
  if (std::string failure = read_envelope(message, &envelope); !failure.empty()) return failure;
  if (std::string why = unsendable(envelope); !why.empty()) return why;
  std::string sending = with_state(file, kSendingSuffix);
  // The reason of an earlier attempt goes: a mail left being sent without a
  // reason file is one whose sender was killed.
  ::unlink(reason_path(file).c_str());
  if (std::string failure = rename_durably(file, sending); !failure.empty()) return failure;
  SmtpResult sent = smtp_send(settings, envelope.from, envelope.to, message);
  std::string& reason = sent.reason;
  if (sent.unsure) {
    *unknown = true;
    if (std::string note = write_reason(sending, reason); !note.empty()) reason += "; " + note;
    return reason + "; queda como " + fs::path(sending).filename().string() +
           std::string(kNotAgain) + " (voq73 mail --list, --release, --discard)";
  }
  if (!reason.empty()) {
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

// What a person does with an unsure mail.
constexpr std::string_view kDecide =
    "Compruebe en el servidor o con el destinatario si llegó (por su Message-ID): si no llegó, "
    "envíelo con voq73 mail --release; si llegó, apártelo con voq73 mail --discard";

std::string read_reason(const std::string& path) {
  std::string reason;
  int error_number = 0;
  if (!read_file(reason_path(path), &reason, &error_number)) return {};
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  return reason;
}

// Why a mail left being sent is unsure: its reason file when the server did
// not answer, else its sender was killed.
std::string unsure_reason(const std::string& path) {
  std::string reason = read_reason(path);
  if (!reason.empty()) return reason;
  return "se estaba entregando al servidor cuando el proceso terminó y no se sabe si llegó";
}

std::string number_of(const std::string& name) {
  std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string::npos || name.find_first_not_of("0123456789") != dash)
    return {};
  return name.substr(0, dash);
}

StoredMail describe(const fs::path& file, StoredMail::State state) {
  StoredMail mail;
  mail.file = file.filename().string();
  mail.id = number_of(mail.file);
  mail.state = state;
  std::string stored;
  int error_number = 0;
  Envelope envelope;
  if (read_file(file.string(), &stored, &error_number)) {
    read_envelope(without_records(stored), &envelope);
  } else {
    mail.reason = "no se pudo leer el archivo";
  }
  mail.supplier = envelope.mark("X-VOQ73-Tercero");
  mail.voucher = envelope.mark(std::string("X-VOQ73-") + kMarkVoucher);
  if (mail.voucher.empty()) {
    std::size_t no = envelope.subject.rfind("No. ");
    if (no != std::string::npos) mail.voucher = envelope.subject.substr(no + 4);
  }
  mail.message_id = envelope.message_id;
  if (state == StoredMail::State::kWaiting && !envelope.held.empty())
    mail.state = state = StoredMail::State::kHeld;
  if (!mail.reason.empty()) return mail;
  switch (state) {
    case StoredMail::State::kPending:
      mail.reason =
          "pendiente de confirmar que su orden se confirmó; se resuelve con voq73 mail --retry "
          "--db";
      break;
    case StoredMail::State::kUnsure:
      mail.reason = unsure_reason(file.string());
      break;
    case StoredMail::State::kHeld:
      mail.reason = envelope.held;
      break;
    case StoredMail::State::kWaiting:
      mail.reason = read_reason(file.string());
      if (mail.reason.empty()) mail.reason = "espera su envío";
      break;
  }
  return mail;
}

// The mail of dir that id names (its number, or its file name), with the
// report's file and message filled; false when there is none.
bool find_mail(const std::string& dir, std::string_view id, StoredMail* found, std::string* path,
               DecisionReport* report) {
  MailList list = list_mail(dir);
  if (!list.folder_error.empty()) {
    report->message = list.folder_error;
    return false;
  }
  const bool number = !id.empty() && id.find_first_not_of("0123456789") == std::string_view::npos;
  std::string name = fs::path(std::string(id)).filename().string();
  for (const StoredMail& mail : list.mails) {
    bool same = number ? !mail.id.empty() && std::strtol(mail.id.c_str(), nullptr, 10) ==
                                                 std::strtol(std::string(id).c_str(), nullptr, 10)
                       : mail.file == name;
    if (!same) continue;
    *found = mail;
    *path = (fs::path(dir) / mail.file).string();
    report->file = mail.file;
    return true;
  }
  report->unknown_id = true;
  report->message = "no hay ningún correo " + printable(std::string(id)) + " en " + dir;
  return false;
}

// Why a decision does not apply to a mail in this state.
std::string not_unsure(const StoredMail& mail) {
  switch (mail.state) {
    case StoredMail::State::kWaiting:
      return "está en espera, no dudoso: se envía con voq73 mail --retry";
    case StoredMail::State::kHeld:
      return "está retenido (" + mail.reason + "): corríjalo y quite la cabecera " + kHeldHeader +
             " para enviarlo, o apártelo con voq73 mail --discard";
    case StoredMail::State::kPending:
      return "está " + mail.reason;
    case StoredMail::State::kUnsure:
      break;
  }
  return {};
}

}  // namespace

std::string state_name(StoredMail::State state) {
  switch (state) {
    case StoredMail::State::kWaiting:
      return "en espera";
    case StoredMail::State::kHeld:
      return "retenido";
    case StoredMail::State::kUnsure:
      return "dudoso";
    case StoredMail::State::kPending:
      return "pendiente";
  }
  return {};
}

MailList list_mail(const std::string& dir) {
  MailList list;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    list.folder_error = "no se pudo leer la carpeta " + dir + ": no es una carpeta";
    return list;
  }
  using State = StoredMail::State;
  for (auto [suffix, state] :
       {std::pair{kWaitingSuffix, State::kWaiting}, std::pair{kSendingSuffix, State::kUnsure},
        std::pair{kPendingSuffix, State::kPending}}) {
    for (const auto& file : stored_mail(dir, suffix, ec)) {
      list.mails.push_back(describe(file, state));
    }
    if (ec) {
      list.folder_error = "no se pudo leer la carpeta " + dir + ": " + ec.message();
      return list;
    }
  }
  std::sort(list.mails.begin(), list.mails.end(),
            [](const StoredMail& a, const StoredMail& b) { return a.file < b.file; });
  return list;
}

DecisionReport release_mail(const std::string& dir, std::string_view id, const MailConfig& config) {
  DecisionReport report;
  FolderLock lock(dir);
  if (!lock.held()) {
    report.message = "otro reenvío de la carpeta " + dir + " está en curso";
    return report;
  }
  StoredMail mail;
  std::string path;
  if (!find_mail(dir, id, &mail, &path, &report)) return report;
  if (std::string why = not_unsure(mail); !why.empty()) {
    report.unknown_id = true;
    report.message = why;
    return report;
  }
  std::string stored;
  int error_number = 0;
  if (!read_file(path, &stored, &error_number)) {
    report.message = "no se pudo leer " + path + ": " + std::strerror(error_number);
    return report;
  }
  const std::string message(without_records(stored));
  Envelope envelope;
  if (std::string failure = read_envelope(message, &envelope); !failure.empty()) {
    report.message = failure;
    return report;
  }
  if (std::string why = unsendable(envelope); !why.empty()) {
    report.message = why;
    return report;
  }
  // The decision is on disk before the mail leaves, so that whatever happens
  // next, the stored mail says who released it and when.
  if (std::string failure = replace_file(path, decision_record(kReleasedHeader) + stored);
      !failure.empty()) {
    report.message = failure;
    return report;
  }
  SmtpResult sent = smtp_send(resolve(config), envelope.from, envelope.to, message);
  if (sent.sent()) {
    report.done = true;
    ::unlink(reason_path(path).c_str());
    if (std::string failure = move_to_sent(path); !failure.empty()) {
      report.message =
          "enviado, pero " + failure + "; queda como " + mail.file + std::string(kNotAgain);
    } else {
      report.message = "enviado; pasa a " + std::string(kSentFolder) + "/";
    }
    return report;
  }
  if (sent.unsure) {
    write_reason(path, sent.reason);
    report.message = sent.reason + "; sigue dudoso";
    return report;
  }
  std::string waiting = with_state(path, kWaitingSuffix);
  if (std::string failure = rename_durably(path, waiting); !failure.empty()) {
    report.message = sent.reason + "; " + failure;
    return report;
  }
  write_reason(waiting, sent.reason);
  report.message = sent.reason + "; no llegó: queda en espera y se envía con voq73 mail --retry";
  return report;
}

DecisionReport discard_mail(const std::string& dir, std::string_view id) {
  DecisionReport report;
  FolderLock lock(dir);
  if (!lock.held()) {
    report.message = "otro reenvío de la carpeta " + dir + " está en curso";
    return report;
  }
  StoredMail mail;
  std::string path;
  if (!find_mail(dir, id, &mail, &path, &report)) return report;
  if (mail.state != StoredMail::State::kUnsure && mail.state != StoredMail::State::kHeld) {
    report.unknown_id = true;
    report.message = not_unsure(mail);
    return report;
  }
  std::string stored;
  int error_number = 0;
  if (!read_file(path, &stored, &error_number)) {
    report.message = "no se pudo leer " + path + ": " + std::strerror(error_number);
    return report;
  }
  if (std::string failure = replace_file(path, decision_record(kDiscardedHeader) + stored);
      !failure.empty()) {
    report.message = failure;
    return report;
  }
  if (std::string failure = move_to_sent(path, kDiscardedFolder); !failure.empty()) {
    report.message = failure;
    return report;
  }
  ::unlink(reason_path(path).c_str());
  report.done = true;
  report.message = "no se envía; pasa a " + std::string(kDiscardedFolder) + "/";
  return report;
}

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
  for (const auto& file : stored_mail(dir, kSendingSuffix, ec)) {
    ++report.unknown;
    ++report.remaining;
    report.errors.push_back(file.filename().string() + ": " + unsure_reason(file.string()) +
                            "; no se envía otra vez. " + std::string(kDecide));
  }
  for (const auto& file : files) {
    bool unknown = false;
    std::string reason = send_stored(settings, file.string(), &unknown);
    if (reason.empty()) {
      ++report.sent;
      std::error_code removed;
      fs::remove(reason_path(file.string()), removed);
      continue;
    }
    ++report.remaining;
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
