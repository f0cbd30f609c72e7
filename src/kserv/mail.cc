// O_ENVIARMAIL: checks, composes, then sends or keeps one mail.
#include "kserv/mail.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "kserv/mail_internal.h"
#include "text/text.h"

namespace kserv {
namespace {

namespace fs = std::filesystem;
using namespace mail_detail;

// Windows-1252 like the callers' texts, so \xE1 is the single byte for á, and compose() turns it
// into UTF-8 together with any body the request brings. The space after \xE1 also ends the hex
// escape; a hex digit put there would be read as part of it.
constexpr std::string_view kStandardBody =
    "Adjunto encontrar\xE1 el comprobante de egreso correspondiente al pago de sus facturas.\n";

thread_local MailConfig thread_config;
// Entries are only appended until the whole log is emptied. KeptMail::outcome holds an index into
// it, so removing or reordering single entries would make send_kept() update the wrong mail.
thread_local std::vector<MailOutcome> thread_outcomes;

// The call's own value wins, then the thread's configuration, then the environment. A field that
// is set but empty counts as set: an outbox of "" from the host hides VOQ73_OUTBOX instead of
// falling back to it.
std::string pick(const std::optional<std::string>& over, const std::optional<std::string>& host,
                 const char* variable) {
  if (over) return *over;
  if (host) return *host;
  const char* value = std::getenv(variable);
  return value ? std::string(value) : std::string();
}

// True when s holds a character no header may carry: CR, LF and the other
// controls (a tab is allowed).
bool has_control(std::string_view s) {
  // Read as unsigned: with a signed char, accented Windows-1252 bytes such as 0xE1 would be
  // negative, fall below 0x20 and be taken for controls.
  for (unsigned char c : s) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  }
  return false;
}

// "run/1.pdf" gives "run". A bare "1.pdf" has no parent, so "." keeps the default folders relative
// to the current directory.
std::string folder_of(std::string_view path) {
  fs::path parent = fs::path(std::string(path)).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

std::string content_type_for(const std::string& path) {
  std::string extension = fs::path(path).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".wmf") return "image/x-wmf";
  if (extension == ".pdf") return "application/pdf";
  return "application/octet-stream";
}

// Records the outcome, tells the error output about a failure, and returns
// the status.
void report_failure(const MailOutcome& outcome) {
  std::string line = "correo \"" + printable(outcome.subject) + "\"";
  if (!outcome.supplier.empty()) line += " del proveedor " + printable(outcome.supplier);
  line += text::is_blank(outcome.recipients) ? std::string(" (sin dirección)")
                                             : " a " + printable(outcome.recipients);
  line += ": " + printable(outcome.reason);
  if (!outcome.eml_path.empty()) line += " (guardado en " + outcome.eml_path + ")";
  std::fprintf(stderr, "%s\n", line.c_str());
}

// The only place that appends to the log. The status is copied first because the outcome is moved
// away. The new entry's index is the log's size before this call, which callers read beforehand
// when they need it.
int finish(MailOutcome outcome) {
  if (outcome.result == MailResult::kFailed) report_failure(outcome);
  int status = outcome.status;
  thread_outcomes.push_back(std::move(outcome));
  return status;
}

// For a mail that has no log entry yet. send_kept() must not use it, since its mail is already
// logged and would appear twice.
int fail(MailOutcome outcome, int status, std::string reason) {
  outcome.result = MailResult::kFailed;
  outcome.status = status;
  outcome.reason = std::move(reason);
  return finish(std::move(outcome));
}

}  // namespace

namespace mail_detail {

// Nothing is cached: each call reads the thread's configuration and the environment again, so a
// change takes effect from the next mail on.
Settings resolve(const MailConfig& over) {
  Settings s;
  s.smtp_url = pick(over.smtp_url, thread_config.smtp_url, "VOQ73_SMTP_URL");
  s.user = pick(over.user, thread_config.user, "VOQ73_SMTP_USER");
  s.password_file =
      pick(over.password_file, thread_config.password_file, "VOQ73_SMTP_PASSWORD_FILE");
  s.outbox = pick(over.outbox, thread_config.outbox, "VOQ73_OUTBOX");
  s.failed = pick(over.failed, thread_config.failed, "VOQ73_FAILED");
  return s;
}

bool is_loopback_url(std::string_view url) {
  std::size_t start = url.find("://");
  if (start == std::string_view::npos) return false;
  std::string_view rest = url.substr(start + 3);
  std::size_t at = rest.find('@');  // user info, if any
  // An "@" after the first "/" belongs to the path and is left alone. Without a "/" the search
  // gives npos, which is larger than any position, so the "@" still counts.
  if (at != std::string_view::npos && at < rest.find('/')) rest = rest.substr(at + 1);
  std::string_view host = rest.substr(0, rest.find_first_of("/"));
  // Tested before the cut at ":", which would reduce "[::1]:25" to "[".
  if (host.rfind("[::1]", 0) == 0) return true;
  host = host.substr(0, host.find(':'));
  // 127.x.x.x as an address, not a name that merely begins so.
  bool dotted = !host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos;
  return host == "localhost" || (dotted && host.rfind("127.", 0) == 0);
}

}  // namespace mail_detail

namespace {

// What O_ENVIARMAIL made of one request: the message to keep, and whether it
// may go. A refused mail is still a whole message, kept so that a person sees
// it: without the sender or recipients that were refused, marked held
// (kHeldHeader) with the reason.
struct Composed {
  int status = kMailOk;
  std::string reason;  // Spanish, UTF-8; empty when the mail may go
  bool send = false;   // to be sent now, rather than kept for review
  std::string message;
  std::string not_made;  // why no message could be made; empty when it was
};

// A refusal does not stop the work: each check either fills its part or leaves it out, and the
// message is built in any case, so a held mail shows all that was acceptable. The outcome gets the
// texts as they were handed over, including those that were refused. The caller stores the result;
// nothing is written or sent here.
Composed compose(const MailRequest& request, MailOutcome* outcome) {
  outcome->recipients = text::to_utf8(request.recipients);
  outcome->subject = text::to_utf8(request.subject);
  // Also the key under which the mail is registered in kept_mail. O_ENVIARMAIL clips and converts
  // the path the same way to find it, so the two must change together.
  outcome->attachment = text::to_utf8(text::clip(request.attachment));
  outcome->process = text::to_utf8(request.process);
  for (const auto& [name, value] : request.marks) {
    if (name == kMarkSupplier) outcome->supplier = text::to_utf8(value);
    if (name == kMarkVoucher) outcome->voucher = text::to_utf8(value);
  }
  Composed out;
  // The first refusal is the one that stays, so the order of the checks decides what a person is
  // told. With both a missing sender and a missing voucher, the status is kMailRefused and the
  // reason speaks of the sender.
  auto refuse = [&](int status, std::string reason) {
    if (out.status == kMailOk) {
      out.status = status;
      out.reason = std::move(reason);
    }
  };
  // Comes before the other checks so that the caller's own reason is the one recorded.
  if (!request.withheld.empty()) refuse(kMailRefused, text::to_utf8(request.withheld));

  MessageParts parts;
  std::string subject = request.subject;
  if (has_control(subject)) {
    refuse(kMailRefused,
           "el asunto tiene saltos de línea o caracteres de control; correo rechazado");
    // Unlike a refused address, a refused subject stays in the message in its printable form, so
    // that a person can tell which mail it is.
    subject = printable(subject);
  }
  parts.subject = text::to_utf8(subject);

  std::string from = request.sender;
  from.erase(0, from.find_first_not_of(" \t"));
  // For a sender of blanks only, the line above has already emptied the text; the search then
  // gives npos, npos + 1 wraps to 0, and erasing from 0 leaves it empty.
  from.erase(from.find_last_not_of(" \t") + 1);
  // Tests the sender as it was handed over, not the trimmed copy.
  if (has_control(request.sender)) {
    refuse(kMailRefused,
           "el remitente tiene saltos de línea o caracteres de control; correo rechazado");
  } else if (from.empty()) {
    refuse(kMailRefused, "no enviado: falta el remitente (RPT:DirEnviaPago)");
  } else if (!is_mail_address(from)) {
    refuse(kMailRefused,
           "la dirección del remitente no es válida: \"" + text::to_utf8(from) + "\"");
  } else {
    parts.from = from;
  }

  if (has_control(request.recipients)) {
    refuse(kMailRefused,
           "la lista de destinatarios tiene saltos de línea o caracteres de control; "
           "correo rechazado");
  } else {
    std::vector<std::string> to = distinct_recipients(split_recipients(request.recipients));
    std::string bad;
    for (const auto& address : to)
      if (bad.empty() && !is_mail_address(address)) bad = address;
    if (text::is_blank(request.recipients)) {
      refuse(kMailRefused,
             outcome->supplier.empty()
                 ? std::string("no enviado: el proveedor no tiene correo")
                 : "no enviado: el proveedor " + outcome->supplier + " no tiene correo");
    } else if (to.empty()) {
      // Reached by a list that is not blank but holds only separators, such as ";": splitting it
      // yields no address.
      refuse(kMailRefused, "el correo no tiene destinatarios");
    } else if (!bad.empty()) {
      refuse(kMailRefused,
             "la dirección del destinatario no es válida: \"" + text::to_utf8(bad) + "\"");
    } else {
      parts.to = std::move(to);
    }
  }

  // The voucher: without it the mail is of no use.
  // The attachment's name is a Windows-1252 text; the file system's is UTF-8.
  const std::string& path = outcome->attachment;
  int error_number = 0;
  if (has_control(request.attachment)) {
    refuse(kMailRefused,
           "la ruta del adjunto tiene saltos de línea o caracteres de control; correo rechazado");
  } else if (path.empty() || !read_file(path, &parts.attachment_bytes, &error_number)) {
    // An empty path never reaches read_file(), so error_number means nothing in that case and the
    // path is tested first. A directory, or a path that runs through a plain file, is reported as
    // not found; other errors carry the system's text.
    refuse(kMailNoAttachment,
           (path.empty() || error_number == ENOENT || error_number == EISDIR ||
            error_number == ENOTDIR)
               ? "no se encontró el adjunto " + path
               : "no se pudo leer el adjunto " + path + ": " + std::strerror(error_number));
  } else {
    // Set only once the file has been read. With send_attachment false the voucher must still be
    // readable, although it does not travel.
    parts.has_attachment = request.send_attachment;
  }
  parts.attachment_name = printable(fs::path(path).filename().string());
  parts.attachment_type = content_type_for(path);
  for (const std::string& more : request.more_attachments) {
    const std::string more_path = text::to_utf8(more);
    MessageParts::Attachment a{
        printable(fs::path(more_path).filename().string()), content_type_for(more_path), {}};
    if (has_control(more)) {
      refuse(kMailRefused,
             "la ruta del adjunto tiene saltos de línea o caracteres de control; correo rechazado");
    } else if (!read_file(more_path, &a.bytes, &error_number)) {
      refuse(kMailNoAttachment, error_number == ENOENT ? "no se encontró el adjunto " + more_path
                                                       : "no se pudo leer el adjunto " + more_path +
                                                             ": " + std::strerror(error_number));
      // The file that could not be read is left out of the held message; the following ones are
      // still tried.
      continue;
    }
    parts.more.push_back(std::move(a));
  }
  parts.body = text::to_utf8(request.body ? std::string_view(*request.body) : kStandardBody);
  parts.html = text::to_utf8(request.html_body);
  // The display name is a header's text like the subject: no line may be smuggled in.
  if (!has_control(request.sender_name)) parts.from_name = text::to_utf8(request.sender_name);
  for (const auto& [name, value] : request.marks)
    parts.marks.emplace_back("X-VOQ73-" + name, printable(text::to_utf8(value)));
  std::vector<std::string> bcc;
  if (has_control(request.bcc)) {
    refuse(kMailRefused,
           "la copia oculta (RPT:CopiaPagos) tiene saltos de línea o caracteres de control; "
           "correo rechazado");
  } else {
    // An empty list is fine here, unlike the main recipients: it gives no blind copies and no
    // refusal.
    bcc = distinct_recipients(split_recipients(request.bcc));
    for (const auto& address : bcc) {
      if (!is_mail_address(address)) {
        refuse(kMailRefused, "la dirección de la copia oculta (RPT:CopiaPagos) no es válida: \"" +
                                 text::to_utf8(address) + "\"");
        // One bad address drops all blind copies. The reason is built first because it uses the
        // address, and the loop must end here because clearing the list invalidates its iterators.
        bcc.clear();
        break;
      }
    }
  }
  // Has to come after the last check and before build_message(): earlier it could miss a refusal,
  // later it would not be in the message.
  if (out.status != kMailOk) parts.marks.emplace_back(kHeldHeader, out.reason);
  out.not_made = build_message(parts, &out.message);
  // The blind copies stay out of the message: a record line above it says
  // who gets one, and every sending reads it into the envelope.
  std::string records;
  for (const auto& address : bcc) records += record_line(kBlindCopyHeader, address);
  if (request.resent) {
    std::string list;
    for (const auto& address : parts.to) list += (list.empty() ? "" : ", ") + address;
    // Inserted at the front, so the resent record stands first, then the blind copy records, then
    // the message itself.
    records.insert(0, decision_record(kResentHeader, list));
  }
  out.message.insert(0, records);

  Settings settings = resolve(MailConfig{});
  // Three things must hold: nothing was refused, the switch is not 0, and no outbox is configured.
  // sends_mail() repeats the last two and must agree with this.
  out.send = out.status == kMailOk && request.automatic != 0 && settings.outbox.empty();
  outcome->status = out.status;
  outcome->reason = out.reason;
  // Provisional for a mail that will be sent: it counts as kept until send_kept() changes its
  // entry to sent or failed.
  outcome->result = out.status == kMailOk ? MailResult::kOutbox : MailResult::kFailed;
  return out;
}

// The mails of this thread kept ahead of sending, by attachment path.
struct KeptMail {
  std::string path;  // the waiting mail, empty when it could not be kept
  int status = kMailOk;
  bool send = false;
  // An index rather than a pointer, because appending to the log may move its entries.
  std::size_t outcome = 0;  // its entry in the thread's log
};
// Keyed by the clipped UTF-8 path. Keeping a second mail for the same attachment replaces the
// first one's entry here, but not its file or its log entry.
thread_local std::map<std::string, KeptMail> kept_mail;

// Sends a kept mail: marked as being sent, handed to the server, then moved
// to the sent folder, or back to waiting with its reason. Its log entry is
// brought up to date.
int send_kept(const KeptMail& mail) {
  // A held mail gives back the status of its refusal and a mail for review gives 0; in both cases
  // the file is left where it is.
  if (mail.status != kMailOk || !mail.send) return mail.status;
  MailOutcome& outcome = thread_outcomes.at(mail.outcome);
  // Changes the existing log entry and reports it directly. Going through finish() would log the
  // same mail a second time.
  auto failed = [&](int status, std::string reason) {
    outcome.result = MailResult::kFailed;
    outcome.status = status;
    outcome.reason = std::move(reason);
    report_failure(outcome);
    return status;
  };
  std::string sending = with_state(mail.path, kSendingSuffix);
  // Done before the file is read: whoever succeeds in the rename owns the mail, and a second
  // sender fails here without having sent anything.
  if (std::string failure = rename_durably(mail.path, sending); !failure.empty())
    return failed(kMailNotSent, failure + " (otro envío lo tomó o ya no está)");
  std::string stored;
  int error_number = 0;
  if (!read_file(sending, &stored, &error_number)) {
    // Nothing has gone to the server yet, so the mail goes back to waiting and a retry may take
    // it.
    rename_durably(sending, mail.path);
    return failed(kMailNotSent, "no se pudo leer " + sending + ": " + std::strerror(error_number));
  }
  std::vector<std::string> bcc;
  // Separates the record lines from the message: the blind copy addresses go into bcc for the
  // envelope, and only what remains is handed to the server.
  const std::string_view message = stored_message(stored, &bcc);
  Envelope envelope;
  // The result starts as read_envelope()'s answer, so an envelope that cannot be read skips
  // smtp_send() and takes the same way back to waiting as a refusal by the server.
  SmtpResult sent{read_envelope(message, &envelope)};
  if (sent.sent())
    sent = smtp_send(resolve(MailConfig{}), envelope.from, envelope_recipients(envelope, bcc),
                     message);
  std::string& reason = sent.reason;
  // Must be tested before the way back to waiting below, or a retry could deliver the mail twice.
  if (sent.unsure) {
    // The server may have it: it stays being sent, never to go again by
    // itself, and its reason says why.
    outcome.eml_path = sending;
    if (std::string note = write_reason(sending, reason); !note.empty()) reason += "; " + note;
    return failed(kMailUnsure, reason);
  }
  if (reason.empty()) {
    outcome.result = MailResult::kSent;
    outcome.status = kMailOk;
    // A failed move does not turn the result into a failure, since the server has the mail. Only
    // eml_path shows that the file is still in the folder.
    if (std::string failure = move_to_sent(sending); !failure.empty()) {
      // Sent: left as "being sent", a retry will not send it again.
      std::fprintf(stderr, "correo %s enviado; %s\n", sending.c_str(), failure.c_str());
      outcome.eml_path = sending;
    } else {
      outcome.eml_path.clear();
    }
    return kMailOk;
  }
  // The rename comes first because the reason is written beside the mail's waiting name. If it
  // fails, no reason file is written and its error joins the reason.
  if (std::string failure = rename_durably(sending, mail.path); !failure.empty()) {
    reason += "; " + failure;
  } else if (std::string note = write_reason(mail.path, reason); !note.empty()) {
    reason += "; " + note;
  }
  outcome.eml_path = mail.path;
  return failed(kMailNotSent, reason);
}

}  // namespace

namespace mail_detail {

void log_outcome(MailOutcome outcome) { finish(std::move(outcome)); }

// A mail can be listed twice, once from kept_mail and once from its log entry, so use the result
// for membership tests and not for counting. Entries marked earlier are left out because another
// run wrote those mails.
std::vector<std::string> own_kept_paths() {
  std::vector<std::string> paths;
  for (const auto& [attachment, mail] : kept_mail)
    if (!mail.path.empty()) paths.push_back(mail.path);
  for (const MailOutcome& outcome : thread_outcomes)
    if (!outcome.earlier && !outcome.eml_path.empty()) paths.push_back(outcome.eml_path);
  return paths;
}

}  // namespace mail_detail

bool sends_mail(uint8_t automatic) {
  return automatic != 0 && resolve(MailConfig{}).outbox.empty();
}

// Replaces the whole configuration: a field left unset in the new one goes back to its environment
// variable, whatever was set before.
void set_mail_config(MailConfig config) { thread_config = std::move(config); }
const MailConfig& mail_config() { return thread_config; }

std::string MailOutcome::outcome() const {
  switch (result) {
    case MailResult::kSent:
      return kOutcomeSent;
    case MailResult::kOutbox:
      return kOutcomeKept;
    case MailResult::kFailed:
      break;
  }
  return reason;
}

// Refers to the live log, so its contents change with the next mail, and taking or clearing the
// log empties it. Copy what has to last.
const std::vector<MailOutcome>& mail_outcomes() { return thread_outcomes; }

std::vector<MailOutcome> take_mail_outcomes() {
  // The entries hold indexes into the log that is about to be emptied; left in place, they would
  // point past its end or at another mail. The kept files stay on disk, but a later O_ENVIARMAIL
  // for their attachments composes a new mail.
  kept_mail.clear();
  return std::exchange(thread_outcomes, {});
}

void clear_mail_outcomes() {
  kept_mail.clear();
  thread_outcomes.clear();
}

bool is_mail_address(std::string_view address) {
  auto at = address.find('@');
  if (at == std::string_view::npos || address.find('@', at + 1) != std::string_view::npos) {
    return false;
  }
  for (unsigned char c : address) {
    if (c <= 0x20 || c >= 0x7F || c == '<' || c == '>') return false;
  }
  std::string_view local = address.substr(0, at);
  std::string_view domain = address.substr(at + 1);
  auto dot = domain.find('.');
  return !local.empty() && dot != std::string_view::npos && domain.front() != '.' &&
         domain.back() != '.';
}

std::vector<std::string> split_recipients(std::string_view list) {
  std::vector<std::string> out;
  while (true) {
    auto stop = list.find_first_of(";,");
    std::string_view part = list.substr(0, stop);
    auto first = part.find_first_not_of(" \t");
    if (first != std::string_view::npos) {
      auto last = part.find_last_not_of(" \t");
      out.emplace_back(part.substr(first, last - first + 1));
    }
    // Has to come before the prefix is removed: after the last part stop is npos, npos + 1 wraps
    // to 0, and the loop would never end.
    if (stop == std::string_view::npos) break;
    list.remove_prefix(stop + 1);
  }
  return out;
}

std::vector<std::string> distinct_recipients(const std::vector<std::string>& addresses) {
  std::vector<std::string> out;
  auto same = [](const std::string& a, const std::string& b) {
    auto at_a = a.rfind('@'), at_b = b.rfind('@');
    if (at_a != at_b || a.size() != b.size() || a.compare(0, at_a, b, 0, at_b) != 0) return false;
    return text::upper(std::string_view(a).substr(at_a)) ==
           text::upper(std::string_view(b).substr(at_b));
  };
  for (const auto& address : addresses) {
    bool seen = false;
    for (const auto& kept : out) seen = seen || same(kept, address);
    if (!seen) out.push_back(address);
  }
  return out;
}

// The order of the tests is the rule: a configured outbox wins over the switch, and the failed
// folder matters only for mail that is to be sent. With nothing configured, "run/1.pdf" gives
// "run/outbox" for switch 0 and "run/fallidos" otherwise.
std::string mail_folder(uint8_t automatic, std::string_view attachment) {
  Settings settings = resolve(MailConfig{});
  std::string beside = folder_of(text::to_utf8(text::clip(attachment)));
  if (!settings.outbox.empty()) return settings.outbox;
  if (automatic == 0) return (fs::path(beside) / "outbox").string();
  if (!settings.failed.empty()) return settings.failed;
  return (fs::path(beside) / "fallidos").string();
}

// The members start with their defaults, an empty path and no lock, so the discard() inside the
// assignment finds nothing to remove.
PendingMail::PendingMail(PendingMail&& other) noexcept { *this = std::move(other); }

PendingMail& PendingMail::operator=(PendingMail&& other) noexcept {
  if (this != &other) {
    // A mail this object still holds pending is removed from disk before the other one is taken
    // over.
    discard();
    // Emptying the other's path and lock hands over ownership; otherwise its destructor would
    // remove the file and close the lock now held here.
    path_ = std::exchange(other.path_, {});
    lock_fd_ = std::exchange(other.lock_fd_, -1);
    status_ = other.status_;
    send_ = other.send_;
    outcome_ = std::move(other.outcome_);
  }
  return *this;
}

PendingMail::~PendingMail() { discard(); }

PendingMail keep_pending_mail(const MailRequest& request) {
  PendingMail pending;
  Composed mail = compose(request, &pending.outcome_);
  pending.status_ = mail.status;
  pending.send_ = mail.send;
  std::string folder = mail_folder(request.automatic, request.attachment);
  std::string failure = !mail.not_made.empty()
                            ? mail.not_made
                            : store_message(folder, request.subject, mail.message, &pending.path_,
                                            kPendingSuffix, &pending.lock_fd_);
  if (!failure.empty()) {
    pending.status_ = kMailNotKept;
    // When the mail had also been refused, that reason comes first and the storing error follows,
    // so neither is lost.
    pending.outcome_.reason = mail.status == kMailOk ? failure : mail.reason + "; " + failure;
    pending.outcome_.status = kMailNotKept;
    pending.outcome_.result = MailResult::kFailed;
  }
  return pending;
}

std::string PendingMail::confirm() {
  // There is no pending file to rename. The outcome is still logged and registered under its
  // attachment, so a later O_ENVIARMAIL returns its status instead of composing another mail.
  if (path_.empty()) return finish_outcome(), std::string();
  std::string waiting = with_state(path_, kWaitingSuffix);
  std::string failure = rename_durably(path_, waiting);
  if (failure.empty()) {
    // Cleared as soon as the rename succeeds, so that the destructor does not try to remove a mail
    // whose order is committed.
    path_.clear();
    // The commit went through, so from here the mail belongs to its folder:
    // its lock goes, and a retry may take it.
    close_lock();
    outcome_.eml_path = waiting;
    if (status_ != kMailOk) {
      if (std::string note = write_reason(waiting, outcome_.reason); !note.empty())
        outcome_.reason += "; " + note;
    }
    finish_outcome();
    return {};
  }
  // Left pending on disk: the next settling finds its order committed and
  // makes it a waiting mail then.
  outcome_.eml_path = std::exchange(path_, {});
  close_lock();
  outcome_.status = kMailNotKept;
  outcome_.result = MailResult::kFailed;
  outcome_.reason = "queda pendiente de confirmar: " + failure;
  finish_outcome();
  return failure;
}

void PendingMail::discard() {
  // The file is removed while its lock is still held, so no settling can take it up in between.
  // The path is emptied as well, which makes a second call do nothing.
  if (!path_.empty()) remove_durably(std::exchange(path_, {}));
  close_lock();
}

void PendingMail::leave() {
  path_.clear();
  close_lock();
}

void PendingMail::close_lock() {
  // Closing the descriptor gives up the flock(). Setting it to -1 keeps a later call from closing
  // a descriptor number that has been reused.
  if (lock_fd_ >= 0) ::close(std::exchange(lock_fd_, -1));
}

void PendingMail::finish_outcome() {
  if (outcome_.status == kMailOk && outcome_.result != MailResult::kFailed)
    outcome_.result = MailResult::kOutbox;
  // Registered before finish(), which moves outcome_ away. The size read here is the index the
  // entry is about to get: with two mails logged it is 2.
  kept_mail[outcome_.attachment] =
      KeptMail{outcome_.eml_path, outcome_.status, send_, thread_outcomes.size()};
  finish(std::move(outcome_));
}

int O_ENVIARMAIL(uint8_t automatic, std::string_view company, std::string_view sender,
                 std::string_view subject, std::string_view attachment,
                 std::optional<std::string_view> body, std::string_view process, uint8_t reserved,
                 std::string_view recipients) {
  (void)company;
  (void)reserved;
  // A mail kept ahead for this attachment is the mail of record: it goes as
  // it was kept.
  if (auto kept = kept_mail.find(text::to_utf8(text::clip(attachment))); kept != kept_mail.end()) {
    // Copied because erasing the entry destroys it. With the entry gone, another call for the same
    // attachment composes a new mail.
    KeptMail mail = kept->second;
    kept_mail.erase(kept);  // used once
    return send_kept(mail);
  }
  MailRequest request;
  request.automatic = automatic;
  request.sender = std::string(sender);
  request.subject = std::string(subject);
  request.attachment = std::string(attachment);
  if (body) request.body = std::string(*body);
  request.process = std::string(process);
  request.recipients = std::string(recipients);
  MailOutcome outcome;
  Composed mail = compose(request, &outcome);
  std::string folder = mail_folder(automatic, attachment);
  // The mail is on disk before anything is sent. If it cannot be made or stored, the call ends
  // with kMailNotKept and the server is never contacted.
  std::string failure = !mail.not_made.empty()
                            ? mail.not_made
                            : store_message(folder, subject, mail.message, &outcome.eml_path);
  if (!failure.empty()) {
    return fail(std::move(outcome), kMailNotKept,
                mail.status == kMailOk ? failure : mail.reason + "; " + failure);
  }
  if (mail.status != kMailOk) {
    // The reason file needs the stored mail's path, so it is written after storing. The outcome is
    // logged last, so that it includes any error in writing that file.
    if (std::string note = write_reason(outcome.eml_path, outcome.reason); !note.empty())
      outcome.reason += "; " + note;
    return finish(std::move(outcome));
  }
  outcome.result = MailResult::kOutbox;
  // Built before finish() moves the outcome away, for both the path and the log index. This mail
  // goes straight to send_kept() and is never entered in kept_mail.
  KeptMail kept{outcome.eml_path, kMailOk, mail.send, thread_outcomes.size()};
  finish(std::move(outcome));
  return send_kept(kept);
}

}  // namespace kserv
