// O_ENVIARMAIL: checks, composes, then sends or keeps one mail.
#include "kserv/mail.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "kserv/mail_internal.h"
#include "text/text.h"

namespace kserv {
namespace {

namespace fs = std::filesystem;
using namespace mail_detail;

constexpr std::string_view kStandardBody =
    "Adjunto encontrar\xE1 el comprobante de egreso correspondiente al pago de sus facturas.\n";

thread_local MailConfig thread_config;
thread_local std::vector<MailOutcome> thread_outcomes;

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
  for (unsigned char c : s) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  }
  return false;
}

std::string folder_of(std::string_view path) {
  fs::path parent = fs::path(std::string(path)).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

std::string content_type_for(const std::string& path) {
  std::string extension = fs::path(path).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".wmf" ? "image/x-wmf" : "application/octet-stream";
}

// Records the outcome, tells the error output about a failure, and returns
// the status.
int finish(MailOutcome outcome) {
  if (outcome.result == MailResult::kFailed) {
    std::string line = "correo \"" + printable(outcome.subject) + "\" a " +
                       printable(outcome.recipients) + ": " + printable(outcome.reason);
    if (!outcome.eml_path.empty()) line += " (guardado en " + outcome.eml_path + ")";
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  int status = outcome.status;
  thread_outcomes.push_back(std::move(outcome));
  return status;
}

int fail(MailOutcome outcome, int status, std::string reason) {
  outcome.result = MailResult::kFailed;
  outcome.status = status;
  outcome.reason = std::move(reason);
  return finish(std::move(outcome));
}

}  // namespace

namespace mail_detail {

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

}  // namespace mail_detail

void set_mail_config(MailConfig config) { thread_config = std::move(config); }
const MailConfig& mail_config() { return thread_config; }

std::string MailOutcome::outcome() const {
  switch (result) {
    case MailResult::kSent:
      return "sent";
    case MailResult::kOutbox:
      return "outbox";
    case MailResult::kFailed:
      break;
  }
  return reason;
}

const std::vector<MailOutcome>& mail_outcomes() { return thread_outcomes; }

std::vector<MailOutcome> take_mail_outcomes() { return std::exchange(thread_outcomes, {}); }

void clear_mail_outcomes() { thread_outcomes.clear(); }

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
    if (stop == std::string_view::npos) break;
    list.remove_prefix(stop + 1);
  }
  return out;
}

int O_ENVIARMAIL(uint8_t automatic, std::string_view company, std::string_view sender,
                 std::string_view subject, std::string_view attachment,
                 std::optional<std::string_view> body, std::string_view process, uint8_t reserved,
                 std::string_view recipients) {
  (void)company;
  (void)reserved;
  MailOutcome outcome;
  outcome.recipients = text::to_utf8(recipients);
  outcome.subject = text::to_utf8(subject);
  outcome.attachment = text::to_utf8(attachment);
  outcome.process = text::to_utf8(process);

  // Refusals: nothing leaves and nothing is kept.
  if (has_control(recipients)) {
    return fail(std::move(outcome), kMailRefused,
                "la lista de destinatarios tiene saltos de línea o caracteres de control; "
                "correo rechazado");
  }
  if (has_control(sender)) {
    return fail(std::move(outcome), kMailRefused,
                "el remitente tiene saltos de línea o caracteres de control; correo rechazado");
  }
  if (has_control(subject)) {
    return fail(std::move(outcome), kMailRefused,
                "el asunto tiene saltos de línea o caracteres de control; correo rechazado");
  }
  if (has_control(attachment)) {
    return fail(std::move(outcome), kMailRefused,
                "la ruta del adjunto tiene saltos de línea o caracteres de control; "
                "correo rechazado");
  }
  std::string from(sender);
  from.erase(0, from.find_first_not_of(" \t"));
  from.erase(from.find_last_not_of(" \t") + 1);
  if (!is_mail_address(from)) {
    return fail(std::move(outcome), kMailRefused,
                "la dirección del remitente no es válida: \"" + text::to_utf8(from) + "\"");
  }
  std::vector<std::string> to = split_recipients(recipients);
  if (to.empty()) {
    return fail(std::move(outcome), kMailRefused, "el correo no tiene destinatarios");
  }
  for (const auto& address : to) {
    if (!is_mail_address(address)) {
      return fail(std::move(outcome), kMailRefused,
                  "la dirección del destinatario no es válida: \"" + text::to_utf8(address) + "\"");
    }
  }

  // The voucher: without it the mail is of no use.
  // The attachment's name is a Windows-1252 text; the file system's is UTF-8.
  std::string path = text::to_utf8(text::clip(attachment));
  MessageParts parts;
  int error_number = 0;
  if (path.empty() || !read_file(path, &parts.attachment_bytes, &error_number)) {
    std::string reason =
        (path.empty() || error_number == ENOENT || error_number == EISDIR ||
         error_number == ENOTDIR)
            ? "no se encontró el adjunto " + path
            : "no se pudo leer el adjunto " + path + ": " + std::strerror(error_number);
    return fail(std::move(outcome), kMailNoAttachment, reason);
  }

  parts.from = from;
  parts.to = to;
  parts.subject = text::to_utf8(subject);
  parts.body = text::to_utf8(body ? *body : kStandardBody);
  parts.attachment_name = fs::path(path).filename().string();
  parts.attachment_type = content_type_for(path);
  std::string message = build_message(parts);

  Settings settings = resolve(MailConfig{});
  if (automatic == 0 || !settings.outbox.empty()) {
    std::string outbox = !settings.outbox.empty() ? settings.outbox
                                                  : (fs::path(folder_of(path)) / "outbox").string();
    std::string failure = store_message(outbox, subject, message, &outcome.eml_path);
    if (!failure.empty()) return fail(std::move(outcome), kMailNotKept, failure);
    outcome.result = MailResult::kOutbox;
    outcome.status = kMailOk;
    return finish(std::move(outcome));
  }

  std::string reason = smtp_send(settings, from, to, message);
  if (reason.empty()) {
    outcome.result = MailResult::kSent;
    outcome.status = kMailOk;
    return finish(std::move(outcome));
  }

  // Not sent: keep it, with its reason, for a later retry.
  std::string failed = settings.failed;
  if (failed.empty()) failed = (fs::path(folder_of(path)) / "fallidos").string();
  std::string failure = store_message(failed, subject, message, &outcome.eml_path);
  if (!failure.empty()) return fail(std::move(outcome), kMailNotKept, reason + "; " + failure);
  if (std::string note = write_reason(outcome.eml_path, reason); !note.empty()) {
    reason += "; " + note;
  }
  return fail(std::move(outcome), kMailNotSent, reason);
}

}  // namespace kserv
