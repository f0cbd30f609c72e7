// O_ENVIARMAIL: the mail routine of the shared services, and what the host
// learns of each mail it was handed.
//
// One mail is one MIME message (From, To, Subject, Date, Message-ID, private
// X-VOQ73-* headers, a Spanish body, plain text or plain text with its HTML
// alternative, and the voucher page, with the attachments a kept mail adds,
// as base64 attachments). Its folder is the one way out: every mail is written there,
// flushed (the file and the folder fsync'ed), before it is handed to a server,
// and it leaves the folder only into the folder's "enviados" once the server
// took it. The folder of a mail (mail_folder()):
//
//   - an outbox configured (MailConfig::outbox, VOQ73_OUTBOX): the mail stays
//     there for a person to review; nothing is sent;
//   - automatic switch 0, no outbox configured: "outbox" beside the attachment,
//     likewise for review;
//   - otherwise MailConfig::failed, else VOQ73_FAILED, else "fallidos" beside
//     the attachment: the mail is written there, sent, and moved to
//     "enviados"; what stays is what did not go. The attachment lies in the
//     run's export folder, which stays on disk after the run, so both defaults
//     stay with the run's other files.
//
// A kept mail is a file "NNN-<subject><state>", its state in its ending:
//
//   .pendiente  written before its order's commit (keep_pending_mail()), held
//               under an flock() by the process that wrote it. confirm() after
//               the commit makes it waiting; discard() after a rollback removes
//               it. One left by a process that died (its lock is gone) is
//               settled by settle_pending_mail(), which looks its order up in
//               the database: waiting when the order was committed, removed
//               when it was not. So a committed voucher's mail is on disk
//               whatever moment the process is killed at.
//   .eml        waiting to be sent, or held: a mail refused (bad or missing
//               sender or recipients, an address list that did not fit, no
//               attachment) is kept all the same, without what was refused,
//               with an X-VOQ73-Motivo header and "<name>.motivo.txt" beside it
//               saying why. A held mail is never sent as it is; a person
//               sends it to an address of their own (release_mail() with
//               `to`) or puts it aside (discard_mail()).
//   .enviando   handed to the server: renamed so before the SMTP transaction,
//               moved to "enviados" after it, back to .eml with its reason when
//               the server did not take it. Taking a mail is that rename, so
//               two senders never both send one mail. A mail left in this state
//               by a process that died may or may not have reached the server:
//               a retry never sends it again, it says so. So is one whose
//               whole message and final dot went to the server and no answer
//               came back (the connection closed, was reset, or timed out):
//               it stays .enviando, unsure, with its reason file. A person
//               checks (by its Message-ID) and decides: release_mail() sends
//               it, discard_mail() puts it aside in "descartados".
//
// A mail kept ahead with keep_pending_mail() is the mail of record for its
// attachment: a later O_ENVIARMAIL on this thread for the same attachment
// sends that mail as it was kept (or returns why it cannot go) instead of
// composing another.
//
// Nothing a caller hands over reaches a header unchecked: a sender, recipient
// or subject with a control character (CR and LF above all: no header may be
// smuggled in), an address that fails the strict check of is_mail_address(),
// no recipient at all, or an attachment that cannot be read (a payment mail
// without its voucher is of no use) makes the mail held. An address given
// twice (the domain compared without regard to case) gets the mail once.
//
// Every mail appends one MailOutcome to the calling thread's log (kept until
// the host takes or clears it) and brings it up to date when the mail is
// sent; every failure is also written in Spanish to the error output. The
// SMTP password is read from a file at the moment of sending; it never
// reaches the log, the error output, a kept file or a reason text.
//
// Texts passed in are Windows-1252 bytes, as the records hold them; the
// message and the log are UTF-8. Configuration and log are per thread, like
// the rest of the host's state; calls on different threads share nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kserv {

// Results of O_ENVIARMAIL. 0 means the mail went, or was kept where it was
// asked to be kept; every other value is a failure.
inline constexpr int kMailOk = 0;
inline constexpr int kMailRefused = 1;       // bad address or header value; kept, held
inline constexpr int kMailNoAttachment = 2;  // attachment missing or unreadable; kept, held
inline constexpr int kMailNotSent = 3;       // transport failed; kept, waiting
inline constexpr int kMailNotKept = 4;       // could not be made, or written to its folder
inline constexpr int kMailUnsure = 5;        // handed over whole, no answer came: kept, unsure

// Where mail goes. A field the host sets overrides the environment variable
// named beside it; a field left unset falls back to that variable.
struct MailConfig {
  std::optional<std::string> smtp_url;       // VOQ73_SMTP_URL: smtp://host[:port] or smtps://...
  std::optional<std::string> user;           // VOQ73_SMTP_USER
  std::optional<std::string> password_file;  // VOQ73_SMTP_PASSWORD_FILE: first line is the password
  std::optional<std::string> outbox;         // VOQ73_OUTBOX: keep mail here instead of sending
  std::optional<std::string> failed;         // VOQ73_FAILED: where mail waits until it is sent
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
  std::string eml_path;  // the mail kept in its folder; empty once sent, or when none
  std::string supplier;  // the supplier it goes to (its X-VOQ73-Tercero), empty when unknown
  std::string voucher;   // the voucher it carries (X-VOQ73-Comprobante), empty when unknown
  // A mail an earlier run left waiting, sent by send_earlier_mail() before
  // this run's own.
  bool earlier = false;

  // kOutcomeSent, kOutcomeKept, or the reason of the failure.
  std::string outcome() const;
};
inline constexpr const char* kOutcomeSent = "enviado";
inline constexpr const char* kOutcomeKept = "guardado para revisión";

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

// addresses in their order, each once: two are one when their local parts
// are equal and their domains equal without regard to case.
std::vector<std::string> distinct_recipients(const std::vector<std::string>& addresses);

// The folder a mail of this switch and attachment is kept in (see above).
std::string mail_folder(uint8_t automatic, std::string_view attachment);

// One mail as O_ENVIARMAIL takes it (texts Windows-1252), for keeping it
// ahead of its sending.
struct MailRequest {
  uint8_t automatic = 1;
  std::string sender, subject, attachment, process, recipients;
  std::optional<std::string> body;
  std::string sender_name;  // the From header's display name; empty: the address alone
  std::string html_body;    // the body's HTML alternative (Windows-1252); empty: none
  // Files attached after `attachment`, in order; each must be readable, as
  // the first must.
  std::vector<std::string> more_attachments;
  // false: `attachment` names the mail (its folder, the O_ENVIARMAIL that
  // sends it) and must be readable, but only more_attachments go with it.
  bool send_attachment = true;
  // Addresses that get a blind copy (";" or "," between them): they go in the
  // envelope of every sending and in no header of the message. The kept file
  // names them in record lines above its message (X-VOQ73-Copia-Oculta),
  // which are never sent. An address that fails is_mail_address() makes the
  // mail held.
  std::string bcc;
  // A mail a person asks to be made again (a voucher's advice resent): the
  // kept file names it in a record line above its message, never sent,
  // X-VOQ73-Reenviado with the time, the user and the recipients.
  bool resent = false;
  // The caller's own reason not to send it (Spanish); the mail is kept held.
  std::string withheld;
  // Private headers "X-VOQ73-<name>: <value>", for settling and for people.
  std::vector<std::pair<std::string, std::string>> marks;
};

// A mail written to its folder ahead of its order's commit. Movable, not
// copyable; destroying one neither confirmed nor discarded discards it.
class PendingMail {
 public:
  PendingMail() = default;
  PendingMail(PendingMail&& other) noexcept;
  PendingMail& operator=(PendingMail&& other) noexcept;
  ~PendingMail();

  // kMailNotKept when it could not be made or written: the caller must not commit
  // an order whose mail is not on disk. Otherwise kMailOk, or the status of
  // a held mail (kept all the same).
  int status() const { return status_; }
  bool kept() const { return status_ != kMailNotKept; }
  const std::string& reason() const { return outcome_.reason; }  // Spanish, UTF-8

  // After the commit: the mail becomes waiting (or held, with its reason
  // file) and its outcome enters the thread's log. The empty text, or why it
  // stays pending (settle_pending_mail() makes it waiting later).
  std::string confirm();
  // After a rollback: the mail is removed. Nothing enters the log.
  void discard();
  // When it is not known whether the commit will last: the mail stays
  // pending on disk, unlocked, and the next settling decides it from the
  // database. Nothing enters the log.
  void leave();

 private:
  friend PendingMail keep_pending_mail(const MailRequest& request);
  void close_lock();
  void finish_outcome();

  std::string path_;  // while pending
  int lock_fd_ = -1;
  int status_ = kMailOk;
  bool send_ = false;
  MailOutcome outcome_;
};

// Composes the mail and writes it, flushed, as pending into its folder.
PendingMail keep_pending_mail(const MailRequest& request);

// The marks a pending mail carries for settle_pending_mail().
inline constexpr const char* kMarkClass = "Clase";          // "N" ordinary order, else global
inline constexpr const char* kMarkOrder = "Orden";          // the order's consecutive
inline constexpr const char* kMarkVoucher = "Comprobante";  // the voucher number it carries
inline constexpr const char* kMarkPosting = "Contabiliza";  // "1" in a posting run
inline constexpr const char* kMarkSupplier = "Tercero";     // the supplier's code

struct SettleReport {
  int confirmed = 0;                // made waiting: their order was committed
  int discarded = 0;                // removed: their order was not
  int left = 0;                     // still pending: their writer lives, or no answer
  std::vector<std::string> errors;  // Spanish
};

// Settles the pending mails in dir whose writer has died, on the calling
// thread's open database session. A mail of a posting run was committed when
// its order (CIG, or CIGT for a global order) is posted (state "C") with the
// mail's voucher number. A mail of a run that posts nothing was committed
// whenever it was written, since that run's commit changes no row: it is made
// waiting. Run it outside any transaction of the same orders, before a run
// that may commit them again.
SettleReport settle_pending_mail(const std::string& dir);

// Outcome of a retry of one folder.
// The file a retry holds locked in its folder while it runs; a second retry
// of the same folder meanwhile is refused rather than sending the mail twice.
inline constexpr const char* kRetryLockName = ".voq73-reenvio.lock";

struct RetryReport {
  int sent = 0;
  int remaining = 0;                // mails still in the folder, in any state
  int unknown = 0;                  // of them, left being sent by a process that died
  int pending = 0;                  // of them, pending, their order not yet settled
  std::vector<std::string> errors;  // Spanish: each mail not sent, and why
  std::string folder_error;         // Spanish; set when dir could not be read at all
};

// Sends every waiting mail in dir as it is stored: the envelope sender from
// its From header, the envelope recipients from its To and Cc headers,
// through the server of config (over the thread's configuration and the
// environment), each marked as being sent first. Each mail sent is moved to
// "enviados" and its reason file removed; one that fails stays, its reason
// file rewritten; a held one is not sent and its reason is told. Mails left
// being sent or pending are not sent and are told with what to do. Files are
// taken in name order.
RetryReport retry_failed_mail(const std::string& dir, const MailConfig& config);

// Whether a mail of this switch is sent when it is made (else it is kept for
// review): the switch is not 0 and no outbox is configured.
bool sends_mail(uint8_t automatic);

// Sends, as retry_failed_mail() does, the mails waiting in dir that an
// earlier run left, before this thread's own: every waiting mail that is not
// one this thread kept, and not held. Each one tried enters the thread's log
// as earlier (MailOutcome::earlier), sent or with its reason. Held, unsure
// and pending mails are left as they are. A folder that does not exist has
// none; one a retry holds is left alone, and folder_error says so.
RetryReport send_earlier_mail(const std::string& dir);

// The folder a person puts aside in the mails they decided not to send.
inline constexpr const char* kDiscardedFolder = "descartados";

// One mail kept in a folder, as a person reviewing it sees it. Texts UTF-8.
struct StoredMail {
  enum class State { kWaiting, kHeld, kUnsure, kPending };
  std::string id;    // its number in the folder ("003"), the NNN of its name
  std::string file;  // its file name
  State state = State::kWaiting;
  std::string supplier;    // X-VOQ73-Tercero, empty for a mail that does not carry it
  std::string voucher;     // X-VOQ73-Comprobante, else the subject's text after "No. "
  std::string message_id;  // as its header holds it
  std::string reason;      // Spanish: why it waits, is held or is unsure
};
// "en espera", "retenido", "dudoso", "pendiente".
std::string state_name(StoredMail::State state);

struct MailList {
  std::vector<StoredMail> mails;  // in name order
  std::string folder_error;       // Spanish; set when dir could not be read
};

// Every mail in dir that waits, is held, is unsure or is pending.
MailList list_mail(const std::string& dir);

struct DecisionReport {
  bool done = false;        // released: the server took it; discarded: put aside
  std::string file;         // the mail's file name, once the id named one
  std::string message;      // Spanish: what happened, or why nothing did
  bool unknown_id = false;  // the id named no mail it applies to
};

// A person's decision on an unsure or held mail of dir, named by its number
// or its file name, under the folder's retry lock. release_mail() sends an
// unsure mail as it is stored and, once the server took it, moves it to
// "enviados" with a record X-VOQ73-Liberado naming the user and the time
// (written before it is sent, and never sent); a certain refusal makes it
// waiting, with its reason, and a missing answer again leaves it unsure.
// With `to` (addresses checked by is_mail_address(), Windows-1252 never:
// ASCII), the mail goes to those addresses instead of its own: its To header
// is replaced, and a held mail loses its X-VOQ73-Motivo, so that a held mail
// is released without editing its file; the record names the addresses. A
// held mail needs `to`. discard_mail() moves an unsure or held mail, unsent,
// to "descartados" with a record X-VOQ73-Descartado.
DecisionReport release_mail(const std::string& dir, std::string_view id, const MailConfig& config,
                            std::string_view to = {});
DecisionReport discard_mail(const std::string& dir, std::string_view id);

}  // namespace kserv
