// The mail routine's calls into its modules (mail_modules.h), each loaded
// from the folder of this library on its first use.
#include "kserv/mail_modules.h"

#include <algorithm>
#include <cctype>

#include "text/module.h"

namespace kserv::mail_detail {
namespace {

// Forwards calls to make, read and send mail to tables found in separately loaded libraries. Each
// call asks for its table first and, when there is none, returns the loader's reason without
// touching its output. The loader objects are function-local statics, made on the first call and
// kept afterwards. Envelope::mark stands here too and needs no module.
const MimeModule* mime_module(std::string* why) {
  static text::Module module(reinterpret_cast<const void*>(&resolve), VOQ73_MIME_FILE,
                             kMimeModuleSymbol, "biblioteca de mensajes de correo");
  return module.table<MimeModule>(why);
}

const SmtpModule* smtp_module(std::string* why) {
  static text::Module module(reinterpret_cast<const void*>(&resolve), VOQ73_SMTP_FILE,
                             kSmtpModuleSymbol, "biblioteca de envío de correo");
  return module.table<SmtpModule>(why);
}

}  // namespace

std::string build_message(const MessageParts& parts, std::string* message) {
  std::string why;
  const MimeModule* mime = mime_module(&why);
  if (!mime) return why;
  mime->build_message(parts, message);
  return {};
}

std::string read_envelope(std::string_view message, Envelope* envelope) {
  std::string why;
  const MimeModule* mime = mime_module(&why);
  if (!mime) return why;
  mime->read_envelope(message, envelope);
  return {};
}

SmtpResult smtp_send(const Settings& settings, const std::string& from,
                     const std::vector<std::string>& to, std::string_view message) {
  std::string why;
  const SmtpModule* smtp = smtp_module(&why);
  // The flag is false because nothing was handed over: this is a certain non-delivery.
  if (!smtp) return {why, false};
  return smtp->send(settings, from, to, message);
}

// Header names are compared without regard to case and the first match wins. An absent mark and an
// empty one both give the empty text.
std::string Envelope::mark(std::string_view name) const {
  for (const auto& [key, value] : marks) {
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        }))
      return value;
  }
  return {};
}

}  // namespace kserv::mail_detail
