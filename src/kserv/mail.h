// O_ENVIARMAIL: the mail routine of the shared services, and what the host
// learns of each mail it was handed.
//
// One call composes one MIME message (From, To, Subject, Date, Message-ID, a
// short Spanish body and the voucher page as a base64 attachment) and either
// sends it over SMTP or keeps it as an .eml file in a folder:
//
//   - automatic switch not 0 and no outbox configured: sent to the configured
//     server; a mail the server does not take is kept in the failed-mail folder
//     with its reason in "<name>.motivo.txt", to be sent later by
//     retry_failed_mail();
//   - automatic switch not 0 and an outbox configured: written to the outbox;
//   - automatic switch 0: written to the outbox for a person to review, or,
//     with none configured, to the folder "outbox" beside the attachment.
//     Once reviewed, an outbox goes out through retry_failed_mail() as well.
//
// The failed-mail folder is MailConfig::failed, else VOQ73_FAILED, else
// "fallidos" beside the attachment. The attachment lies in the run's export
// folder, which stays on disk after the run, so both defaults ("outbox" and
// "fallidos") stay with the run's other files.
//
// Nothing is sent and nothing is kept when the input is refused: a sender,
// recipient or subject with a control character (CR and LF above all: no
// header may be smuggled in), an address that fails the strict check of
// is_mail_address(), no recipient at all, or an attachment that cannot be read
// (a payment mail without its voucher is of no use).
//
// Every call appends one MailOutcome to the calling thread's log (kept until
// the host takes or clears it), and every failure is also written in Spanish
// to the error output. The SMTP password is read from a file at the moment of
// sending; it never reaches the log, the error output, a kept file or a
// reason text.
//
// Texts passed in are Windows-1252 bytes, as the records hold them; the
// message and the log are UTF-8. Configuration and log are per thread, like
// the rest of the host's state; calls on different threads share nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kserv {

// Results of O_ENVIARMAIL. 0 means the mail went, or was kept where it was
// asked to be kept; every other value is a failure.
inline constexpr int kMailOk = 0;
inline constexpr int kMailRefused = 1;       // bad address or header value, nothing kept
inline constexpr int kMailNoAttachment = 2;  // attachment missing or unreadable, nothing kept
inline constexpr int kMailNotSent = 3;       // transport failed; kept in the failed-mail folder
inline constexpr int kMailNotKept = 4;  // could not be written to disk (outbox or failed folder)

// Where mail goes. A field the host sets overrides the environment variable
// named beside it; a field left unset falls back to that variable.
struct MailConfig {
  std::optional<std::string> smtp_url;       // VOQ73_SMTP_URL: smtp://host[:port] or smtps://...
  std::optional<std::string> user;           // VOQ73_SMTP_USER
  std::optional<std::string> password_file;  // VOQ73_SMTP_PASSWORD_FILE: first line is the password
  std::optional<std::string> outbox;         // VOQ73_OUTBOX: keep mail here instead of sending
  std::optional<std::string> failed;         // VOQ73_FAILED: where unsent mail waits
};

// The host's mail settings for the calling thread (replaces earlier ones).
void set_mail_config(MailConfig config);
const MailConfig& mail_config();

enum class MailResult {
  kSent,    // the server accepted the mail for every recipient
  kOutbox,  // written to the outbox, nothing sent
  kFailed,  // not sent; see reason, and eml_path when it was kept
};

// What happened to one mail. Texts are UTF-8.
struct MailOutcome {
  std::string recipients;  // the recipient list as handed over
  std::string subject;
  std::string attachment;  // the attachment path as handed over
  std::string process;     // the process name as handed over, trailing blanks included
  MailResult result = MailResult::kFailed;
  int status = kMailOk;  // the value O_ENVIARMAIL returned
  std::string reason;    // Spanish; empty unless result is kFailed
  std::string eml_path;  // the .eml kept (outbox or failed folder), empty when none

  // "sent", "outbox", or the reason of the failure.
  std::string outcome() const;
};

// The calling thread's log, oldest first, and the ways to empty it.
const std::vector<MailOutcome>& mail_outcomes();
std::vector<MailOutcome> take_mail_outcomes();
void clear_mail_outcomes();

// The mail routine. Arguments in the host's order: 1 automatic-mail switch
// (1 send, 0 keep for review); 2 company code; 3 sender address; 4 subject;
// 5 attachment path; 6 body text, the standard Spanish text when left out;
// 7 process name (trailing blanks are of no consequence); 8 reserved, passed
// as 0 and without effect; 9 recipient list, addresses separated by ";" or ",".
// The company code and the process name are accepted for the host's sake and
// do not change the message.
int O_ENVIARMAIL(uint8_t automatic, std::string_view company, std::string_view sender,
                 std::string_view subject, std::string_view attachment,
                 std::optional<std::string_view> body, std::string_view process, uint8_t reserved,
                 std::string_view recipients);

// The strict address check: exactly one "@", a non-empty local part, a domain
// with a dot that neither starts nor ends it, and no blank, control character,
// "<", ">" or byte outside ASCII anywhere.
bool is_mail_address(std::string_view address);

// The recipient list split on ";" and ",", each part trimmed of blanks and
// tabs, empty parts dropped.
std::vector<std::string> split_recipients(std::string_view list);

// Outcome of a retry of one folder.
// The file a retry holds locked in its folder while it runs; a second retry
// of the same folder meanwhile is refused rather than sending the mail twice.
inline constexpr const char* kRetryLockName = ".voq73-reenvio.lock";

struct RetryReport {
  int sent = 0;
  int remaining = 0;                // .eml files still in the folder
  std::vector<std::string> errors;  // Spanish: a mail not sent, or sent but not removed
  std::string folder_error;         // Spanish; set when dir could not be read at all
};

// Sends every .eml in dir as it is stored: the envelope sender from its From
// header, the envelope recipients from its To header, through the server of
// config (over the thread's configuration and the environment). Each mail
// sent is removed with its reason file; one that fails stays, its reason file
// rewritten. Files are taken in name order.
RetryReport retry_failed_mail(const std::string& dir, const MailConfig& config);

}  // namespace kserv
