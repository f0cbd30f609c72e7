// Pieces of the mail routine shared by its source files: settings as they
// apply to one call, the MIME message, the SMTP transport and the folders
// where mail is kept. Not part of the public interface.
#pragma once

#include <string>
#include <string_view>
#include <utility>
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

// What goes into one message. All texts UTF-8. A mail kept without being
// fit to send may lack its sender, its recipients or its attachment.
struct MessageParts {
  std::string from;             // empty: no From header
  std::vector<std::string> to;  // empty: no To header
  std::string from_name;        // the sender's display name; empty: none
  std::string subject;
  std::string body;
  std::string html;             // the body's HTML alternative; empty: plain text only
  std::string attachment_name;  // always named, in X-VOQ73-Adjunto
  std::string attachment_type;  // "image/x-wmf", "application/pdf" or "application/octet-stream"
  bool has_attachment = false;
  std::string attachment_bytes;
  // Attachments after the first, each with its name, type and bytes.
  struct Attachment {
    std::string name, type, bytes;
  };
  std::vector<Attachment> more;
  std::vector<std::pair<std::string, std::string>> marks;  // private headers, values UTF-8
};

// The private headers of a kept mail. A mail carrying kHeldHeader is never
// sent as it is: its value says what stops it.
inline constexpr const char* kHeldHeader = "X-VOQ73-Motivo";
inline constexpr const char* kAttachmentHeader = "X-VOQ73-Adjunto";

// The message with CRLF line ends, as it goes over SMTP and into .eml files,
// into *message. Returns the empty text, else the reason in Spanish that no
// message could be made (the module that makes it could not be loaded).
std::string build_message(const MessageParts& parts, std::string* message);

// Envelope of a stored message: the address of its From header and those of
// its To header. Empty from means the file could not be read as a message.
struct Envelope {
  std::string from;
  std::vector<std::string> to;      // the To and Cc addresses, each once
  std::string held;                 // the value of kHeldHeader, empty when none
  bool attachment_missing = false;  // names an attachment (kAttachmentHeader) it lacks
  std::string subject;              // decoded
  std::string message_id;           // as the header holds it
  std::string mark(std::string_view name) const;  // a private header's value, "" when none
  std::vector<std::pair<std::string, std::string>> marks;
};
// Reads the envelope of message into *envelope. Returns the empty text, also
// for a message that cannot be read as one (its envelope's from is empty
// then), else the reason in Spanish that no message can be read (the module
// that reads them could not be loaded).
std::string read_envelope(std::string_view message, Envelope* envelope);

// What became of one message handed to the server.
struct SmtpResult {
  // Empty when the server took it for every recipient, else the reason in
  // Spanish (also when the module that sends could not be loaded). The
  // password never appears in it.
  std::string reason;
  // The whole message and its final dot went to the server and no answer
  // came back (the connection closed, was reset, or timed out): the server
  // may have taken it. A failure before the whole message was handed over,
  // or a refusal the server answered, is a certain non-delivery.
  bool unsure = false;
  bool sent() const { return reason.empty(); }
};

// Hands message to the server of settings.
SmtpResult smtp_send(const Settings& settings, const std::string& from,
                     const std::vector<std::string>& to, std::string_view message);

// The states of a kept mail, by the ending of its file name.
inline constexpr std::string_view kPendingSuffix = ".pendiente";  // its order not yet committed
inline constexpr std::string_view kWaitingSuffix = ".eml";        // to be sent
inline constexpr std::string_view kSendingSuffix = ".enviando";   // handed to the server
inline constexpr const char* kSentFolder = "enviados";

// Writes message into dir (created when missing) as a new file
// "NNN-<subject><suffix>", flushed with its folder; never replaces a file.
// With lock_fd, the file is held under an exclusive flock() from before it
// gets its name until *lock_fd is closed. On success path is set and the
// result is empty; else the result is the reason in Spanish.
std::string store_message(const std::string& dir, std::string_view subject_cp1252,
                          std::string_view message, std::string* path,
                          std::string_view suffix = kWaitingSuffix, int* lock_fd = nullptr);

// path with its state suffix replaced by suffix.
std::string with_state(const std::string& path, std::string_view suffix);

// Renames from to to and flushes the folder. The empty text on success, else
// the reason in Spanish.
std::string rename_durably(const std::string& from, const std::string& to);

// Moves a sent mail into the folder's kSentFolder (or another folder beside
// it) under its waiting name, flushed; never replaces a file there. The empty
// text on success.
std::string move_to_sent(const std::string& path, const char* folder_name = kSentFolder);

// Removes path and flushes its folder.
void remove_durably(const std::string& path);

// Replaces the content of path with data: written to a new file beside it,
// flushed, renamed over it, the folder flushed. The empty text on success,
// else the reason in Spanish.
std::string replace_file(const std::string& path, std::string_view data);

// Record lines a kept file may carry above its message, never sent: a
// person's decision on it, and each blind copy, whose address every sending
// adds to the envelope and no header of the message ever shows.
inline constexpr std::string_view kReleasedHeader = "X-VOQ73-Liberado";
inline constexpr std::string_view kDiscardedHeader = "X-VOQ73-Descartado";
inline constexpr std::string_view kBlindCopyHeader = "X-VOQ73-Copia-Oculta";
// A mail made again by a person (MailRequest::resent), to the addresses it names.
inline constexpr std::string_view kResentHeader = "X-VOQ73-Reenviado";

// "<record>: <value>" with its line end.
std::string record_line(std::string_view record, std::string_view value);

// A person's record: "<record>: <local time> por <user>[; a <addresses>]",
// with its line end.
std::string decision_record(std::string_view record, std::string_view to = {});

// The message of a kept file: the file without the record lines at its top.
// The blind copies those lines name are appended to *bcc when it is given.
std::string_view stored_message(std::string_view stored, std::vector<std::string>* bcc = nullptr);

// The envelope's recipients of a kept file: its message's To and Cc, then
// its blind copies, each once.
std::vector<std::string> envelope_recipients(const Envelope& envelope,
                                             const std::vector<std::string>& bcc);

// Enters an outcome in the calling thread's log, telling the error output
// about a failure.
void log_outcome(MailOutcome outcome);

// The kept files of this thread's own mails (kept ahead of sending), waiting
// or already sent.
std::vector<std::string> own_kept_paths();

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
