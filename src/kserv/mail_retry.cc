// Sending the mail that waits in a folder, and a person's view of it and
// decisions on it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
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

// Moves kept mails between states, where the ending of a file's name is the state, and lists them
// for a person. A retry passes each waiting file to send_stored, which renames it before the
// server sees it, so that an interrupted delivery is not repeated unasked. Releasing and
// discarding find one mail through list_mail and write the decision into its file before acting on
// it. The functions that change the folder hold a FolderLock throughout; list_mail takes none, so
// they can call it while holding theirs.
bool ends_with(const std::string& name, std::string_view suffix) {
  // The strict comparison refuses a name that is nothing but the suffix, and it guards the
  // subtraction below from wrapping.
  return name.size() > suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The files of dir in one state, in name order.
std::vector<fs::path> stored_mail(const fs::path& dir, std::string_view state,
                                  std::error_code& ec) {
  // A folder that cannot be opened gives an empty list, and an error midway gives a partial one,
  // so only ec tells the caller whether the list is whole.
  std::vector<fs::path> files;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Dot files are left out, and so are folders such as the one for sent mail.
    if (name.front() != '.' && ends_with(name, state) && it->is_regular_file())
      files.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes mails go out by the number at the start of their
  // names.
  std::sort(files.begin(), files.end());
  return files;
}

// The message with its To header replaced by `to` (checked addresses, ASCII)
// and its Cc and held headers (kHeldHeader) gone: a folded header's
// continuation lines go with it.
std::string readdressed(std::string_view message, const std::vector<std::string>& to) {
  // The cut falls after the last header's own CRLF, so each header line ends in one and the
  // remainder starts with the blank line. A message without that blank line comes back unchanged.
  std::size_t end = message.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::string(message);
  std::string_view headers = message.substr(0, end + 2);
  std::string out;
  // Carries the verdict on a header over to its continuation lines.
  bool dropping = false;
  auto starts = [](std::string_view line, std::string_view name) {
    // The colon must follow the name at once, so "To" does not match a header such as "Topic:".
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    for (std::size_t i = 0; i < name.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(line[i])) !=
          std::tolower(static_cast<unsigned char>(name[i])))
        return false;
    return true;
  };
  std::string list;
  for (const auto& address : to) list += (list.empty() ? "" : ", ") + address;
  bool addressed = false;
  while (!headers.empty()) {
    std::size_t stop = headers.find("\r\n");
    std::string_view line = headers.substr(0, stop + 2);
    headers.remove_prefix(line.size());
    // A leading space or tab marks a continuation, which shares the fate of the header it belongs
    // to.
    if (line.front() == ' ' || line.front() == '\t') {
      if (!dropping) out += line;
      continue;
    }
    dropping = starts(line, "To") || starts(line, "Cc") || starts(line, kHeldHeader);
    if (starts(line, "To")) {
      out += "To: " + list + "\r\n";
      addressed = true;
    } else if (!dropping) {
      out += line;
    }
  }
  // A mail held for want of an address has no To at all.
  if (!addressed) out += "To: " + list + "\r\n";
  // Starts with the CRLF of the blank line, which closes the headers just written.
  out += message.substr(end + 2);
  return out;
}

// Why a stored message cannot go as it is, or the empty text.
std::string unsendable(const Envelope& envelope) {
  // A hold comes first, since it needs a person's decision whatever else is wrong. The remaining
  // checks go from the content to the sender to each recipient, and the first failure is the one
  // reported.
  if (!envelope.held.empty()) {
    return "retenido: " + envelope.held +
           "; se envía con voq73 mail --release NÚMERO --to DIRECCIÓN (voq73 mail --list da el "
           "número)";
  }
  if (envelope.attachment_missing) {
    return "le falta el adjunto " + envelope.mark(kAttachmentHeader);
  }
  // An empty from also stands for a message that could not be parsed or that names several
  // senders.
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
std::string send_stored(const Settings& settings, const std::string& file, bool* unknown,
                        Envelope* read = nullptr) {
  std::string stored;
  int error_number = 0;
  if (!read_file(file, &stored, &error_number)) return "no se pudo leer el archivo";
  std::vector<std::string> bcc;
  // The message is a view into stored, which must therefore stay alive and unchanged until the
  // server has it.
  std::string_view message = stored_message(stored, &bcc);
  Envelope local;
  // A caller that passes read gets the subject and recipients for its log even when the mail is
  // then refused.
  Envelope& envelope = read ? *read : local;
  if (std::string failure = read_envelope(message, &envelope); !failure.empty()) return failure;
  // The checks run before any rename, so a refused mail keeps its waiting name and a later retry
  // looks at it again.
  if (std::string why = unsendable(envelope); !why.empty()) return why;
  std::string sending = with_state(file, kSendingSuffix);
  // The reason of an earlier attempt goes: a mail left being sent without a
  // reason file is one whose sender was killed.
  ::unlink(reason_path(file).c_str());
  // The new name must be on disk before the server gets the message. If the process dies in
  // between, the file is found as being sent, and retries pick up only waiting files. If the
  // rename fails, nothing is sent.
  if (std::string failure = rename_durably(file, sending); !failure.empty()) return failure;
  SmtpResult sent = smtp_send(settings, envelope.from, envelope_recipients(envelope, bcc), message);
  std::string& reason = sent.reason;
  if (sent.unsure) {
    *unknown = true;
    // The file stays under its sending name, with the reason beside it. A reason that cannot be
    // written is added to the text returned.
    if (std::string note = write_reason(sending, reason); !note.empty()) reason += "; " + note;
    return reason + "; queda como " + fs::path(sending).filename().string() +
           std::string(kNotAgain) + " (voq73 mail --list, --release, --discard)";
  }
  if (!reason.empty()) {
    // A certain failure gives the mail its waiting name back, for the next retry. If that rename
    // fails, the file still looks as if it were being sent, hence *unknown.
    if (std::string failure = rename_durably(sending, file); !failure.empty()) {
      *unknown = true;
      reason += "; " + failure;
    }
    return reason;
  }
  // The result is not empty here although the mail went out: the file is still in the folder, so
  // callers count it as remaining and unknown.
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
    // LOCK_NB makes a second retry give up at once instead of waiting. The lock belongs to this
    // open file, so a second FolderLock on the same folder fails even within one process: these
    // objects must not be nested.
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~FolderLock() {
    // Only the holder removes the file; a retry that was turned away would otherwise delete the
    // lock file of the one still running.
    if (held_) ::unlink(path_.c_str());  // the folder is left as it was found
    if (fd_ >= 0) ::close(fd_);          // closing releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // Must be checked after construction: a failed open or lock throws nothing.
  bool held() const { return held_; }

 private:
  // Declared before fd_ because members are initialised in this order and the open uses the path.
  fs::path path_;
  int fd_;
  bool held_ = false;
};

// What a person does with an unsure mail.
constexpr std::string_view kDecide =
    "Compruebe en el servidor o con el destinatario si llegó (por su Message-ID): si no llegó, "
    "envíelo con voq73 mail --release; si llegó, apártelo con voq73 mail --discard";

// Gives the empty text when there is no readable reason file. Trailing line ends are stripped so
// that the reason fits inside a sentence.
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
  // This reading depends on send_stored deleting the old reason before the rename; a leftover one
  // would pass for the server's silence.
  std::string reason = read_reason(path);
  if (!reason.empty()) return reason;
  return "se estaba entregando al servidor cuando el proceso terminó y no se sabe si llegó";
}

// "007-pedido.eml" gives "007": its first non-digit and its first dash are both at 3. "a7-x.eml"
// gives nothing, since these are at 0 and 2. Leading zeros are kept.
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
  // A file that cannot be read is still listed, with the failure as its reason and its other
  // details empty.
  if (read_file(file.string(), &stored, &error_number)) {
    read_envelope(stored_message(stored), &envelope);
  } else {
    mail.reason = "no se pudo leer el archivo";
  }
  mail.supplier = envelope.mark(std::string("X-VOQ73-") + kMarkSupplier);
  mail.voucher = envelope.mark(std::string("X-VOQ73-") + kMarkVoucher);
  if (mail.voucher.empty()) {
    // An unmarked mail takes its voucher from the subject: "Orden No. 123" has the last "No. " at
    // 6, so the text from 10 on, "123", is used. It runs to the end of the subject.
    std::size_t no = envelope.subject.rfind("No. ");
    if (no != std::string::npos) mail.voucher = envelope.subject.substr(no + 4);
  }
  mail.message_id = envelope.message_id;
  // A held mail has the same file ending as a waiting one; its header alone tells them apart. Both
  // variables change because the switch below goes by state.
  if (state == StoredMail::State::kWaiting && !envelope.held.empty())
    mail.state = state = StoredMail::State::kHeld;
  // Keeps the read failure from being replaced by the usual reason of the state.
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
      // Without a reason file no failed attempt is on record, so the mail is simply waiting.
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
  // An id made only of digits is a number; anything else, the empty text included, is compared as
  // a file name.
  const bool number = !id.empty() && id.find_first_not_of("0123456789") == std::string_view::npos;
  // Keeps just the last component, so a path typed in full still names a mail of this folder.
  std::string name = fs::path(std::string(id)).filename().string();
  for (const StoredMail& mail : list.mails) {
    // Numbers are compared by value, so 7 finds "007". Mails without a number are passed over, and
    // if two share one the first by name is taken.
    bool same = number ? !mail.id.empty() && std::strtol(mail.id.c_str(), nullptr, 10) ==
                                                 std::strtol(std::string(id).c_str(), nullptr, 10)
                       : mail.file == name;
    if (!same) continue;
    *found = mail;
    *path = (fs::path(dir) / mail.file).string();
    report->file = mail.file;
    return true;
  }
  // Tells a bad id apart from a folder that could not be read, which leaves this flag unset.
  report->unknown_id = true;
  report->message = "no hay ningún correo " + printable(std::string(id)) + " en " + dir;
  return false;
}

// Why a decision does not apply to a mail in this state.
std::string not_unsure(const StoredMail& mail) {
  // Empty for an unsure mail, so callers use it once they know that a decision was refused.
  switch (mail.state) {
    case StoredMail::State::kWaiting:
      return "está en espera, no dudoso: se envía con voq73 mail --retry";
    case StoredMail::State::kHeld:
      return "está retenido (" + mail.reason + "): envíelo a otra dirección con voq73 mail " +
             "--release " + mail.id + " --to DIRECCIÓN, o apártelo con voq73 mail --discard";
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
  // Checked apart from the scan, so a missing folder gets a plain message.
  if (!fs::is_directory(dir, ec)) {
    list.folder_error = "no se pudo leer la carpeta " + dir + ": no es una carpeta";
    return list;
  }
  using State = StoredMail::State;
  // Held mails need no suffix of their own: describe picks them out of the waiting ones.
  for (auto [suffix, state] :
       {std::pair{kWaitingSuffix, State::kWaiting}, std::pair{kSendingSuffix, State::kUnsure},
        std::pair{kPendingSuffix, State::kPending}}) {
    for (const auto& file : stored_mail(dir, suffix, ec)) {
      list.mails.push_back(describe(file, state));
    }
    // The mails gathered before the error stay in the list, so callers must look at folder_error
    // first.
    if (ec) {
      list.folder_error = "no se pudo leer la carpeta " + dir + ": " + ec.message();
      return list;
    }
  }
  // The list was built state by state; this puts it in file name order, whatever the state.
  std::sort(list.mails.begin(), list.mails.end(),
            [](const StoredMail& a, const StoredMail& b) { return a.file < b.file; });
  return list;
}

DecisionReport release_mail(const std::string& dir, std::string_view id, const MailConfig& config,
                            std::string_view to) {
  DecisionReport report;
  // Addresses are checked before the lock is taken and the folder is searched, so a typing error
  // changes nothing on disk.
  std::vector<std::string> addresses = distinct_recipients(split_recipients(to));
  for (const auto& address : addresses) {
    if (!is_mail_address(address)) {
      report.unknown_id = true;
      report.message = "la dirección \"" + printable(address) +
                       "\" no es válida: escriba una dirección como nombre@dominio.com";
      return report;
    }
  }
  // Separators alone are refused. Otherwise the empty list would read as no --to at all, and the
  // mail would go to its old recipients.
  if (!to.empty() && addresses.empty()) {
    report.unknown_id = true;
    report.message = "--to no trae ninguna dirección";
    return report;
  }
  FolderLock lock(dir);
  if (!lock.held()) {
    report.message = "otro reenvío de la carpeta " + dir + " está en curso";
    return report;
  }
  StoredMail mail;
  std::string path;
  if (!find_mail(dir, id, &mail, &path, &report)) return report;
  // A held or waiting mail goes only to the address the person gives.
  const bool readdress = !addresses.empty();
  // An unsure mail may go again with or without new addresses, a held or waiting one only with
  // them, and a pending one not at all.
  const bool applies = mail.state == StoredMail::State::kUnsure ||
                       (readdress && (mail.state == StoredMail::State::kHeld ||
                                      mail.state == StoredMail::State::kWaiting));
  if (!applies) {
    report.unknown_id = true;
    report.message = mail.state == StoredMail::State::kHeld
                         ? "está retenido (" + mail.reason + "): envíelo con --release " + mail.id +
                               " --to DIRECCIÓN, o apártelo con voq73 mail --discard"
                         : not_unsure(mail);
    return report;
  }
  std::string stored;
  int error_number = 0;
  if (!read_file(path, &stored, &error_number)) {
    report.message = "no se pudo leer " + path + ": " + std::strerror(error_number);
    return report;
  }
  std::vector<std::string> bcc;
  const std::string_view kept = stored_message(stored, &bcc);
  // The record lines are what stored_message skipped: with 500 bytes stored and 420 kept, the
  // first 80. They are saved apart because readdressing works on the message alone.
  const std::string records(std::string_view(stored).substr(0, stored.size() - kept.size()));
  const std::string message = readdress ? readdressed(kept, addresses) : std::string(kept);
  Envelope envelope;
  // The envelope is read from the rewritten message, so the new addresses count and a dropped hold
  // no longer stops it. A refusal from here leaves the stored file as it was.
  if (std::string failure = read_envelope(message, &envelope); !failure.empty()) {
    report.message = failure;
    return report;
  }
  if (std::string why = unsendable(envelope); !why.empty()) {
    report.message = why;
    return report;
  }
  // The decision is on disk before the mail leaves, so that whatever happens
  // next, the stored mail says who released it, when, and to whom.
  std::string list;
  for (const auto& address : addresses) list += (list.empty() ? "" : ", ") + address;
  // The new record goes on top of the older ones, so a mail released several times shows each
  // decision, the latest first.
  if (std::string failure =
          replace_file(path, decision_record(kReleasedHeader, list) + records + message);
      !failure.empty()) {
    report.message = failure;
    return report;
  }
  // The message goes without its records. The blind copies they name stay in the envelope even
  // when the mail is readdressed.
  SmtpResult sent =
      smtp_send(resolve(config), envelope.from, envelope_recipients(envelope, bcc), message);
  if (sent.sent()) {
    // Set before the move, since the mail has gone whether or not its file can follow.
    report.done = true;
    ::unlink(reason_path(path).c_str());
    if (std::string failure = move_to_sent(path); !failure.empty()) {
      report.message =
          "enviado, pero " + failure + "; queda como " + mail.file + std::string(kNotAgain);
    } else {
      report.message = (list.empty() ? std::string("enviado") : "enviado a " + list) + "; pasa a " +
                       std::string(kSentFolder) + "/";
    }
    return report;
  }
  if (sent.unsure) {
    // A mail that was already unsure has this name; a held or waiting one gets it now, which takes
    // it out of reach of the retries.
    std::string unsure = with_state(path, kSendingSuffix);
    if (unsure != path) rename_durably(path, unsure);
    write_reason(unsure, sent.reason);
    report.message = sent.reason + "; queda dudoso";
    return report;
  }
  // The server certainly does not have it, so even a mail that was unsure goes back to waiting and
  // the next retry may send it.
  std::string waiting = with_state(path, kWaitingSuffix);
  if (waiting != path) {
    if (std::string failure = rename_durably(path, waiting); !failure.empty()) {
      report.message = sent.reason + "; " + failure;
      return report;
    }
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
  // A waiting or pending mail cannot be discarded; the answer tells the person what applies to it
  // instead.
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
  // The record is put above the whole file, earlier records included, and the message stays
  // untouched. It is written before the move, so the file carries its decision into the other
  // folder. If the move then fails, the mail keeps its state and can be discarded again.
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
  // Listed before anything is sent, so a mail stored while this run is under way waits for the
  // next one.
  std::vector<fs::path> files = stored_mail(dir, kWaitingSuffix, ec);
  if (ec) {
    report.folder_error = "no se pudo leer la carpeta " + dir + ": " + ec.message();
    return report;
  }
  Settings settings = resolve(config);
  // Pending mails are reported and counted but not sent: whether their order was committed is not
  // known here.
  for (const auto& file : stored_mail(dir, kPendingSuffix, ec)) {
    ++report.pending;
    ++report.remaining;
    report.errors.push_back(file.filename().string() +
                            ": pendiente de confirmar que su orden se confirmó; reintente con "
                            "--db para resolverlo con la base de datos");
  }
  // Counted before the sending loop: a mail that turns unsure in that loop takes the same ending
  // and would otherwise be counted twice. Example: of five waiting, three go, one is refused and
  // one turns unsure, with one pending beside them; that gives sent 3, remaining 3, unknown 1,
  // pending 1.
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
      // The error code form ignores a reason file that is no longer there, the usual case after
      // send_stored.
      fs::remove(reason_path(file.string()), removed);
      continue;
    }
    ++report.remaining;
    // When the outcome is unknown the file no longer has its waiting name, so no reason is written
    // under that one.
    if (unknown) {
      ++report.unknown;
    } else if (std::string note = write_reason(file.string(), reason); !note.empty()) {
      reason += "; " + note;
    }
    report.errors.push_back(file.filename().string() + ": " + reason);
  }
  return report;
}

// Sends what earlier runs left waiting and logs each mail as an outcome. Unlike retry_failed_mail
// it takes a missing folder as nothing to do, and leaves held, unsure and pending mails out of its
// report.
RetryReport send_earlier_mail(const std::string& dir) {
  RetryReport report;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return report;
  FolderLock lock(dir);
  if (!lock.held()) {
    report.folder_error = "otro reenvío de la carpeta " + dir +
                          " está en curso: sus correos en espera no se enviaron ahora";
    return report;
  }
  MailList listed = list_mail(dir);
  if (!listed.folder_error.empty()) {
    report.folder_error = listed.folder_error;
    return report;
  }
  const std::vector<std::string> own = own_kept_paths();
  // The empty override leaves the thread's configuration and the environment to decide.
  Settings settings = resolve(MailConfig{});
  for (const StoredMail& mail : listed.mails) {
    if (mail.state != StoredMail::State::kWaiting) continue;
    const std::string file = (fs::path(dir) / mail.file).string();
    // Mails kept by this thread are left to their own sending. The paths are compared as text, so
    // they must be spelled the same way on both sides.
    if (std::find(own.begin(), own.end(), file) != own.end()) continue;
    bool unknown = false;
    Envelope envelope;
    std::string reason = send_stored(settings, file, &unknown, &envelope);
    MailOutcome outcome;
    outcome.earlier = true;
    outcome.subject = envelope.subject;
    for (const auto& address : envelope.to)
      outcome.recipients += (outcome.recipients.empty() ? "" : "; ") + address;
    // Supplier and voucher come from the listing, which also knows how to take a voucher from the
    // subject.
    outcome.supplier = mail.supplier;
    outcome.voucher = mail.voucher;
    if (reason.empty()) {
      ++report.sent;
      ::unlink(reason_path(file).c_str());
      outcome.result = MailResult::kSent;
    } else {
      ++report.remaining;
      if (unknown) {
        ++report.unknown;
        outcome.status = kMailUnsure;
        // The log must point to where the file is now: under its sending name when the outcome is
        // unknown, under its waiting name when it was refused.
        outcome.eml_path = with_state(file, kSendingSuffix);
      } else {
        if (std::string note = write_reason(file, reason); !note.empty()) reason += "; " + note;
        outcome.status = kMailNotSent;
        outcome.eml_path = file;
      }
      outcome.result = MailResult::kFailed;
      outcome.reason = reason;
      report.errors.push_back(mail.file + ": " + reason);
    }
    // Runs for successes and failures alike, so each mail tried here leaves one entry.
    log_outcome(std::move(outcome));
  }
  return report;
}

}  // namespace kserv
