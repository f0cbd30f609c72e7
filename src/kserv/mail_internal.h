// Pieces of the mail routine shared by its source files: settings as they
// apply to one call, the MIME message, the SMTP transport and the folders
// where mail is kept. Not part of the public interface.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kserv/mail.h"

namespace kserv::mail_detail {

// The settings that apply: each field from the override, else from the
// thread's MailConfig, else from its environment variable, else empty.
struct Settings {
  std::string smtp_url;
  std::string user;
  std::string password_file;
  std::string outbox;
  std::string failed;
};
Settings resolve(const MailConfig& over);

// What goes into one message. All texts UTF-8.
struct MessageParts {
  std::string from;
  std::vector<std::string> to;
  std::string subject;
  std::string body;
  std::string attachment_name;
  std::string attachment_type;  // "image/x-wmf" or "application/octet-stream"
  std::string attachment_bytes;
};

// The message with CRLF line ends, as it goes over SMTP and into .eml files.
std::string build_message(const MessageParts& parts);

// Envelope of a stored message: the address of its From header and those of
// its To header. Empty from means the file could not be read as a message.
struct Envelope {
  std::string from;
  std::vector<std::string> to;  // the To and Cc addresses, each once
};
Envelope read_envelope(std::string_view message);

// Hands message to the server of settings. Returns the empty text when the
// server took it for every recipient, else the reason in Spanish. The
// password never appears in the reason.
std::string smtp_send(const Settings& settings, const std::string& from,
                      const std::vector<std::string>& to, std::string_view message);

// Writes message into dir (created when missing) as a new file
// "NNN-<subject>.eml"; never replaces a file. On success path is set and the
// result is empty; else the result is the reason in Spanish.
std::string store_message(const std::string& dir, std::string_view subject_cp1252,
                          std::string_view message, std::string* path);

// "<dir>/<name>.motivo.txt" for "<dir>/<name>.eml".
std::string reason_path(const std::string& eml_path);

// Writes (or replaces) the reason file of eml_path. Returns the empty text on
// success, else the reason in Spanish.
std::string write_reason(const std::string& eml_path, std::string_view reason);

// Whole content of a file; false when it cannot be read as a regular file.
bool read_file(const std::string& path, std::string* content, int* error_number);

// A text fit for one line of the error output: control characters shown as
// \r, \n, \t or \xNN.
std::string printable(std::string_view s);

// True when the server of an smtp:// or smtps:// URL is this machine
// (localhost, 127.x.x.x, [::1]): the one case where a login may go without TLS.
bool is_loopback_url(std::string_view url);

}  // namespace kserv::mail_detail
