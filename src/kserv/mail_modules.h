// The mail routine's two modules, each the one part of the services that
// needs an outside library, in a library of its own: libvoq73-mime
// (mail_message.cc, GMime) makes and reads messages, libvoq73-smtp
// (mail_smtp.cc, libcurl) hands them to the server. build_message,
// read_envelope and smtp_send (mail_internal.h, mail_modules.cc) load each
// from the services' folder when it is first needed and reach it through its
// table, so that a run that mails nothing loads neither, and one that keeps
// its mail in an outbox never loads libcurl. The modules take the rest of
// the services from libvoq73-kserv, which must already be loaded. Not part of
// the public interface.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kserv/mail_internal.h"

namespace kserv::mail_detail {

struct MimeModule {
  void (*build_message)(const MessageParts& parts, std::string* message);
  void (*read_envelope)(std::string_view message, Envelope* envelope);
};
inline constexpr const char* kMimeModuleSymbol = "voq73_mime_module";

struct SmtpModule {
  SmtpResult (*send)(const Settings& settings, const std::string& from,
                     const std::vector<std::string>& to, std::string_view message);
};
inline constexpr const char* kSmtpModuleSymbol = "voq73_smtp_module";

}  // namespace kserv::mail_detail

extern "C" const kserv::mail_detail::MimeModule voq73_mime_module;
extern "C" const kserv::mail_detail::SmtpModule voq73_smtp_module;
