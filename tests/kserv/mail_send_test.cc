// The mail routine against a real SMTP server on a loopback port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kserv/mail.h"
#include "kserv/mail_internal.h"
#include "smtp_server.h"

namespace {

namespace fs = std::filesystem;
using kserv_test::parse_eml;
using kserv_test::slurp;
using kserv_test::SmtpServer;
using kserv_test::spit;
using kserv_test::TempDir;

// Windows-1252, as the records hold it: "señor Núñez".
const std::string kSubject =
    "Pago de Facturas con Comprobante No. A-15 se\xF1or N\xFA\xF1"
    "ez";
// What kSubject must read as once a mail has been decoded; the records hold one byte for an
// accented letter where UTF-8 has two.
const std::string kSubjectUtf8 = "Pago de Facturas con Comprobante No. A-15 señor Núñez";
const std::string kSender = "pagos@empresa.com.co";
const std::string kProcess = "VOQ73                    ";  // CFG:PROCESO, 25 wide

// Bytes a text transfer would spoil: zeros, bare CR and LF, a line of one dot.
std::string page_bytes() {
  // The result has 4 + 8 + 3000 = 3012 bytes and is the same at each call, so a test can compare a
  // received attachment with a fresh copy.
  std::string bytes = "\xD7\xCD\xC6\x9A";
  // The length is given because the literal begins with a zero byte; without it the string would
  // end there and come out empty.
  bytes += std::string("\0\r\n.\r\n\n\r", 8);
  // 7 and 256 share no factor, so the values run through all 256 bytes before they repeat: 0, 7,
  // 14 and so on, with i = 37 giving 259 - 256 = 3.
  for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<char>(i * 7 % 256));
  return bytes;
}

// Lists the plain files lying directly in a folder, not those in its subfolders. An empty suffix
// takes any name, and a folder that does not exist gives an empty list, because `ec` takes the
// error in place of an exception.
std::vector<fs::path> files_in(const fs::path& dir, const std::string& suffix) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    if (!e.is_regular_file()) continue;
    // The size is checked first, as the subtraction below would wrap round for a name shorter than
    // the suffix.
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      out.push_back(e.path());
    }
  }
  // A directory is read in no set order; sorting puts 001- before 002-, which the tests rely on
  // when they index the result.
  std::sort(out.begin(), out.end());
  return out;
}

// Gives a test a temporary folder with an attachment in run/, an empty outcome log and a
// configuration that has neither server nor outbox. Tests call configure() or set_mail_config() to
// choose where mail goes.
class KservMail : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    attachment_ = (tmp_.path() / "run" / "PAGO003.wmf").string();
    fs::create_directories(tmp_.path() / "run");
    spit(attachment_, page_bytes());
    failed_ = tmp_.path() / "fallidos";
    // The outcome log lives in the library and not in the fixture, so entries of an earlier test
    // would shift the indexes used here.
    kserv::clear_mail_outcomes();
    // Comes after failed_ is set, because configure() copies that path into the settings.
    configure("");
  }
  void TearDown() override { kserv::set_mail_config({}); }

  // Every field set, so that nothing comes from the environment of the run.
  void configure(const std::string& url, const std::string& outbox = "") {
    kserv::MailConfig config;
    // An empty string still counts as a set field. HostSettingsOverrideTheEnvironment shows the
    // other case, where a field left out is taken from the environment.
    config.smtp_url = url;
    config.user = "";
    config.password_file = "";
    config.outbox = outbox;
    config.failed = failed_.string();
    kserv::set_mail_config(config);
  }

  // The defaults make a good mail that is sent at once; a test passes what it wants to be
  // different. An `automatic` of 0 keeps the mail instead of sending it.
  int send(const std::string& recipients, uint8_t automatic = 1,
           const std::string& subject = kSubject, const std::string& sender = kSender) {
    // The nullopt asks for the standard body, whose text expect_payment_mail() looks for.
    return kserv::O_ENVIARMAIL(automatic, "01", sender, subject, attachment_, std::nullopt,
                               kProcess, 0, recipients);
  }

  // Sends to `recipients` through a server that has just stopped, so the mail
  // waits in the failed folder.
  void fail_to_send(const std::string& recipients) {
    std::string dead_url;
    {
      // The server lives for this block alone. Its URL outlasts it and points to a port where
      // nothing answers any more.
      SmtpServer gone(tmp_.path() / "gone");
      dead_url = gone.url();
    }
    // This dead URL stays in the thread's settings afterwards, so the tests that follow up hand
    // retry_failed_mail() a configuration of their own.
    configure(dead_url);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(send(recipients), kserv::kMailNotSent);
    ::testing::internal::GetCapturedStderr();
  }

  // The message a parsed folder shows, checked piece by piece.
  void expect_payment_mail(const fs::path& parsed) {
    EXPECT_EQ(slurp(parsed / "subject"), kSubjectUtf8);
    std::string raw_subject = slurp(parsed / "subject_raw");
    // The mark of an encoded word: a header may hold ASCII alone, so the accents have to travel
    // encoded. The decoded form was checked above.
    EXPECT_NE(raw_subject.find("=?"), std::string::npos) << raw_subject;
    // Taken as unsigned char, since a plain char may be signed and a byte such as 0xF1 would then
    // be negative and pass as less than 0x80.
    EXPECT_TRUE(std::all_of(raw_subject.begin(), raw_subject.end(), [](unsigned char c) {
      return c < 0x80;
    })) << raw_subject;
    EXPECT_EQ(slurp(parsed / "from"), kSender);
    // The addresses were given with a semicolon; the header must join them with a comma.
    EXPECT_EQ(slurp(parsed / "to"), "a@x.com, b@y.com");
    EXPECT_FALSE(slurp(parsed / "date").empty());
    EXPECT_FALSE(slurp(parsed / "message_id").empty());
    EXPECT_NE(slurp(parsed / "body").find("Adjunto encontrará el comprobante de egreso"),
              std::string::npos);
    // A comparison of the whole content, so one changed line end or lost zero byte in the transfer
    // fails it.
    EXPECT_EQ(slurp(parsed / "attachments" / "PAGO003.wmf"), page_bytes());
    EXPECT_EQ(slurp(parsed / "attachments" / "PAGO003.wmf.type"), "image/x-wmf");
  }

  TempDir tmp_;
  std::string attachment_;
  // Where unsent mail waits beside its reason file. Mail that went out is found in its subfolder
  // "enviados".
  fs::path failed_;
};

TEST_F(KservMail, SendsToEveryListedRecipientWithTheVoucherAttached) {
  SmtpServer server(tmp_.path() / "smtp");
  configure(server.url());

  EXPECT_EQ(send("a@x.com; b@y.com"), kserv::kMailOk);

  auto messages = server.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(slurp(messages[0] / "mail_from"), kSender);
  // These are the envelope's recipients, one to a line, which the server acts on; the To header is
  // checked apart from them.
  EXPECT_EQ(slurp(messages[0] / "rcpt_to"), "a@x.com\nb@y.com\n");
  expect_payment_mail(messages[0]);
  ASSERT_EQ(kserv::mail_outcomes().size(), 1u);
  const auto& outcome = kserv::mail_outcomes()[0];
  EXPECT_EQ(outcome.outcome(), kserv::kOutcomeSent);
  EXPECT_EQ(outcome.recipients, "a@x.com; b@y.com");
  EXPECT_EQ(outcome.subject, kSubjectUtf8);
  EXPECT_EQ(outcome.attachment, attachment_);
  EXPECT_TRUE(outcome.eml_path.empty());
  // Written to its folder first, moved to the sent folder once it went.
  EXPECT_TRUE(files_in(failed_, "").empty());
  auto sent = files_in(failed_ / "enviados", ".eml");
  ASSERT_EQ(sent.size(), 1u);
  // The copy kept on disk must be byte for byte what the server received, not a second rendering
  // of the mail.
  EXPECT_EQ(slurp(sent[0]), slurp(messages[0] / "raw.eml"));
}

// Both a working server and an outbox are configured, so an empty server shows that the outbox
// wins. The two sends also cover the semicolon and the comma as separators.
TEST_F(KservMail, OutboxGetsTheSameMessageUnderNewNamesAndNothingIsSent) {
  SmtpServer server(tmp_.path() / "smtp");
  fs::path outbox = tmp_.path() / "bandeja";
  configure(server.url(), outbox.string());

  EXPECT_EQ(send("a@x.com; b@y.com"), kserv::kMailOk);
  EXPECT_EQ(send("a@x.com, b@y.com"), kserv::kMailOk);

  EXPECT_TRUE(server.messages().empty());
  auto kept = files_in(outbox, ".eml");
  ASSERT_EQ(kept.size(), 2u);
  // The name is a running number and the subject, with spaces turned into underscores and accents
  // dropped: "señor Núñez" gives "senor_Nunez". The dot in "No." stays.
  EXPECT_EQ(kept[0].filename(), "001-Pago_de_Facturas_con_Comprobante_No._A-15_senor_Nunez.eml");
  EXPECT_EQ(kept[1].filename().string().substr(0, 4), "002-");
  ASSERT_EQ(kserv::mail_outcomes().size(), 2u);
  EXPECT_EQ(kserv::mail_outcomes()[0].outcome(), kserv::kOutcomeKept);
  EXPECT_EQ(kserv::mail_outcomes()[0].eml_path, kept[0].string());
  expect_payment_mail(parse_eml(kept[0], tmp_.path() / "parsed"));
}

// The configured outbox is empty here, so the mail goes to a folder named outbox next to the
// attachment, even though a server is ready.
TEST_F(KservMail, SwitchZeroKeepsTheMailForReviewBesideTheAttachment) {
  SmtpServer server(tmp_.path() / "smtp");
  configure(server.url());

  EXPECT_EQ(send("a@x.com; b@y.com", 0), kserv::kMailOk);

  EXPECT_TRUE(server.messages().empty());
  auto kept = files_in(tmp_.path() / "run" / "outbox", ".eml");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kserv::mail_outcomes().at(0).outcome(), kserv::kOutcomeKept);
  expect_payment_mail(parse_eml(kept[0], tmp_.path() / "parsed"));
}

TEST_F(KservMail, GivenTextReplacesTheStandardBody) {
  configure("", (tmp_.path() / "bandeja").string());

  EXPECT_EQ(kserv::O_ENVIARMAIL(1, "01", kSender, kSubject, attachment_,
                                std::string_view("Se\xF1ores: va el pago de marzo."), kProcess, 0,
                                "a@x.com"),
            kserv::kMailOk);

  auto kept = files_in(tmp_.path() / "bandeja", ".eml");
  ASSERT_EQ(kept.size(), 1u);
  // Compared as a whole, so the standard text must not be added before or after the given one.
  EXPECT_EQ(slurp(parse_eml(kept[0], tmp_.path() / "parsed") / "body"),
            "Señores: va el pago de marzo.");
}

TEST_F(KservMail, HostSettingsOverrideTheEnvironment) {
  fs::path from_env = tmp_.path() / "env-outbox";
  fs::path from_host = tmp_.path() / "host-outbox";
  ::setenv("VOQ73_OUTBOX", from_env.c_str(), 1);
  // An empty configuration sets no field, and so lets VOQ73_OUTBOX decide for the first mail.
  kserv::set_mail_config({});
  EXPECT_EQ(send("a@x.com"), kserv::kMailOk);
  kserv::MailConfig host;
  host.outbox = from_host.string();
  // The variable is still set at this point; the second mail must go to the host's folder all the
  // same.
  kserv::set_mail_config(host);
  EXPECT_EQ(send("a@x.com"), kserv::kMailOk);
  ::unsetenv("VOQ73_OUTBOX");

  EXPECT_EQ(files_in(from_env, ".eml").size(), 1u);
  EXPECT_EQ(files_in(from_host, ".eml").size(), 1u);
}

TEST_F(KservMail, EachThreadHasItsOwnSettingsAndLog) {
  fs::path mine = tmp_.path() / "mine";
  fs::path theirs = tmp_.path() / "theirs";
  configure("", mine.string());
  // Filled in by the other thread and read after join(), so the two never touch it at once.
  std::size_t their_log = 0;
  std::thread other([&] {
    kserv::MailConfig config;
    config.outbox = theirs.string();
    kserv::set_mail_config(config);
    send("b@y.com");
    send("b@y.com");
    // Has to be read inside the thread: the same call from the test's thread would return that
    // thread's own log.
    their_log = kserv::mail_outcomes().size();
  });
  // The other thread is done before this one sends. If settings were shared, the mail below would
  // land in `theirs`, and the counts of 1 and 2 files would not hold.
  other.join();
  send("a@x.com");

  EXPECT_EQ(their_log, 2u);
  EXPECT_EQ(kserv::mail_outcomes().size(), 1u);
  EXPECT_EQ(files_in(mine, ".eml").size(), 1u);
  EXPECT_EQ(files_in(theirs, ".eml").size(), 2u);
}

// A full set of values for one send. A row spoils one of them and leaves the others good, so the
// refusal can have just one cause.
struct RefusalCase {
  const char* why;
  std::string recipients;
  std::string subject;
  std::string sender;
};

const RefusalCase kRefusals[] = {
    {"header smuggled in a recipient", "x@y.com\r\nBcc: evil@z.com", kSubject, kSender},
    {"bare LF in a recipient", "x@y.com\nBcc: evil@z.com", kSubject, kSender},
    {"header smuggled in the subject", "a@x.com", "Pago\r\nBcc: evil@z.com", kSender},
    {"header smuggled in the sender", "a@x.com", kSubject, "pagos@x.com\r\nBcc: evil@z.com"},
    {"one bad address among good ones", "a@x.com; no es correo", kSubject, kSender},
    {"display-name form", "Proveedor <a@x.com>", kSubject, kSender},
    {"no recipient left after splitting", " ; , ", kSubject, kSender},
    {"sender without domain", "a@x.com", kSubject, "pagos"},
};

// Sends each bad mail with a working server at hand, then retries the folder where they have
// gathered.
TEST_F(KservMail, RefusedMailIsKeptHeldWithItsReasonAndNeverSent) {
  SmtpServer server(tmp_.path() / "smtp");
  configure(server.url());

  for (const auto& c : kRefusals) {
    SCOPED_TRACE(c.why);
    // Cleared for each case so that index 0 is this case's outcome. The failed folder is not
    // cleared, and the retry at the end counts on that.
    kserv::clear_mail_outcomes();
    ::testing::internal::CaptureStderr();
    int status = send(c.recipients, 1, c.subject, c.sender);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, kserv::kMailRefused);
    ASSERT_EQ(kserv::mail_outcomes().size(), 1u);
    const auto& outcome = kserv::mail_outcomes()[0];
    EXPECT_EQ(outcome.result, kserv::MailResult::kFailed);
    EXPECT_FALSE(outcome.reason.empty());
    EXPECT_NE(err.find(outcome.reason), std::string::npos) << err;
    // The error output shows the value on one line, never the raw break.
    EXPECT_EQ(err.find('\r'), std::string::npos);
    // The first line break must be the last character, so the report is a single line even when
    // the refused value had breaks in it.
    EXPECT_EQ(err.find('\n'), err.size() - 1);
    // Kept for a person to see, with its reason, and without what was refused.
    ASSERT_FALSE(outcome.eml_path.empty());
    // The reason lies in a file of its own beside the mail, the same text as in the outcome plus a
    // line end.
    EXPECT_EQ(slurp(kserv::mail_detail::reason_path(outcome.eml_path)), outcome.reason + "\n");
    std::string kept = slurp(outcome.eml_path);
    EXPECT_NE(kept.find("X-VOQ73-Motivo:"), std::string::npos);
    // Looks for Bcc at the start of a header line. The next check makes sure the address was not
    // turned into a recipient in angle brackets either.
    EXPECT_EQ(kept.find("\r\nBcc:"), std::string::npos);
    EXPECT_EQ(kept.find("<evil@z.com>"), std::string::npos);
  }
  // A retry tells what stops each one and sends none.
  kserv::RetryReport report = kserv::retry_failed_mail(failed_.string(), {});
  EXPECT_EQ(report.sent, 0);
  // All 8 rows are still there: a refused mail is held, not merely unsent, so a retry leaves it.
  EXPECT_EQ(report.remaining, static_cast<int>(std::size(kRefusals)));
  for (const auto& error : report.errors) EXPECT_NE(error.find("retenido: "), std::string::npos);
  EXPECT_TRUE(server.messages().empty());
}

TEST_F(KservMail, MissingAttachmentKeepsTheMailHeld) {
  SmtpServer server(tmp_.path() / "smtp");
  configure(server.url());
  // The path stays in attachment_, so the send names a file that is gone.
  fs::remove(attachment_);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(send("a@x.com"), kserv::kMailNoAttachment);
  std::string err = ::testing::internal::GetCapturedStderr();

  const auto& outcome = kserv::mail_outcomes().at(0);
  EXPECT_EQ(outcome.reason, "no se encontró el adjunto " + attachment_);
  EXPECT_NE(err.find("no se encontró el adjunto"), std::string::npos);
  EXPECT_TRUE(server.messages().empty());
  EXPECT_EQ(files_in(failed_, ".eml").size(), 1u);
  // Even with its hold taken off by hand, a mail without its voucher waits.
  std::string kept = slurp(outcome.eml_path);
  auto held = kept.find("X-VOQ73-Motivo:");
  ASSERT_NE(held, std::string::npos);
  // Removes the header line with its line end. With the header at 100 and its CRLF at 140, the
  // length is 140 + 2 - 100 = 42 bytes.
  kept.erase(held, kept.find("\r\n", held) + 2 - held);
  spit(outcome.eml_path, kept);
  SmtpServer back(tmp_.path() / "back");
  kserv::MailConfig retry;
  retry.smtp_url = back.url();
  kserv::RetryReport report = kserv::retry_failed_mail(failed_.string(), retry);
  EXPECT_EQ(report.sent, 0);
  ASSERT_EQ(report.errors.size(), 1u);
  // The reason has changed: no longer the hold, but the attachment that is still absent. Taking
  // the header out is therefore not enough to send the mail.
  EXPECT_NE(report.errors[0].find("falta el adjunto PAGO003.wmf"), std::string::npos)
      << report.errors[0];
  EXPECT_TRUE(back.messages().empty());
}

TEST_F(KservMail, MailThatCanNeitherGoNorBeKeptIsReportedAsLost) {
  // A plain file where a folder should be: nothing can be written there.
  fs::path blocker = tmp_.path() / "bloqueo";
  // Written before the cases run, since both put a folder path below this file.
  spit(blocker, "x");
  // Two ways to lose a mail: with an outbox set, failing to write there is the end of it; without
  // one, the send fails first and then the failed folder does.
  struct Case {
    const char* why;
    std::string outbox;
    std::string failed;
  };
  const Case cases[] = {
      {"outbox unusable", (blocker / "bandeja").string(), failed_.string()},
      {"server down and failed folder unusable", "", (blocker / "fallidos").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    kserv::clear_mail_outcomes();
    kserv::MailConfig config;
    config.smtp_url = "smtp://127.0.0.1:1";
    config.outbox = c.outbox;
    config.failed = c.failed;
    kserv::set_mail_config(config);
    ::testing::internal::CaptureStderr();
    int status = send("a@x.com");
    std::string err = ::testing::internal::GetCapturedStderr();
    // Told apart from kMailNotSent, which means that a copy was kept and can be retried.
    EXPECT_EQ(status, kserv::kMailNotKept);
    const auto& outcome = kserv::mail_outcomes().at(0);
    EXPECT_EQ(outcome.result, kserv::MailResult::kFailed);
    // No file was written, so there is no path to give. The reason must name the blocked place
    // instead.
    EXPECT_TRUE(outcome.eml_path.empty());
    EXPECT_NE(outcome.reason.find(blocker.string()), std::string::npos) << outcome.reason;
    EXPECT_NE(err.find(outcome.reason), std::string::npos);
  }
}

TEST_F(KservMail, UnsentMailWaitsWithItsReasonAndGoesOnRetry) {
  fail_to_send("a@x.com; b@y.com");

  auto kept = files_in(failed_, ".eml");
  ASSERT_EQ(kept.size(), 1u);
  auto reasons = files_in(failed_, ".motivo.txt");
  ASSERT_EQ(reasons.size(), 1u);
  // replace_extension swaps what follows the last dot alone, so the dot of "No." inside the name
  // does no harm and the mail and its reason share a stem.
  EXPECT_EQ(reasons[0], fs::path(kept[0]).replace_extension(".motivo.txt"));
  const auto& outcome = kserv::mail_outcomes().at(0);
  EXPECT_EQ(outcome.eml_path, kept[0].string());
  EXPECT_NE(outcome.reason.find("127.0.0.1"), std::string::npos) << outcome.reason;
  EXPECT_EQ(slurp(reasons[0]), outcome.reason + "\n");

  SmtpServer back(tmp_.path() / "back");
  kserv::MailConfig retry;
  // The failed send left the old URL in the thread's settings, so the retry gets its server from
  // this configuration.
  retry.smtp_url = back.url();
  kserv::RetryReport report = kserv::retry_failed_mail(failed_.string(), retry);

  EXPECT_EQ(report.sent, 1);
  EXPECT_EQ(report.remaining, 0);
  EXPECT_TRUE(report.errors.empty());
  // The empty suffix matches any file: the mail, its reason and the lock file of the retry must
  // all be gone from the folder.
  EXPECT_TRUE(files_in(failed_, "").empty());
  EXPECT_EQ(files_in(failed_ / "enviados", ".eml").size(), 1u);
  auto messages = back.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(slurp(messages[0] / "mail_from"), kSender);
  EXPECT_EQ(slurp(messages[0] / "rcpt_to"), "a@x.com\nb@y.com\n");
  // The mail that waited on disk must arrive with the same headers, body and attachment as one
  // sent directly.
  expect_payment_mail(messages[0]);
}

TEST_F(KservMail, RefusedRecipientKeepsTheMailAndRetryLeavesItThere) {
  kserv_test::ServerOptions options;
  options.refuse = {"b@y.com"};
  SmtpServer server(tmp_.path() / "smtp", options);
  configure(server.url());

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(send("a@x.com; b@y.com"), kserv::kMailNotSent);
  ::testing::internal::GetCapturedStderr();
  // The server's own reply code has to reach the reason, so a person can tell a refusal from a
  // dead connection.
  EXPECT_NE(kserv::mail_outcomes().at(0).reason.find("550"), std::string::npos);

  kserv::RetryReport report = kserv::retry_failed_mail(failed_.string(), {});
  EXPECT_EQ(report.sent, 0);
  EXPECT_EQ(report.remaining, 1);
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_EQ(files_in(failed_, ".eml").size(), 1u);
  EXPECT_EQ(files_in(failed_, ".motivo.txt").size(), 1u);
  EXPECT_TRUE(server.messages().empty());
}

TEST_F(KservMail, ASecondRetryOfTheSameFolderWaitsItsTurn) {
  fail_to_send("a@x.com");

  // Another retry of the folder is running: it holds the folder's lock.
  int held = ::open((failed_ / kserv::kRetryLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  // flock belongs to the opened file, not to the process, so this lock shuts out a second open in
  // the same program as another process would. LOCK_NB makes a taken lock fail at once instead of
  // hanging the test.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  SmtpServer back(tmp_.path() / "back");
  kserv::MailConfig retry;
  retry.smtp_url = back.url();
  kserv::RetryReport report = kserv::retry_failed_mail(failed_.string(), retry);
  // A busy folder is reported for the folder as a whole, before any mail is tried; the mail stays
  // where it was.
  EXPECT_NE(report.folder_error.find("en curso"), std::string::npos) << report.folder_error;
  EXPECT_EQ(report.sent, 0);
  EXPECT_TRUE(back.messages().empty());
  EXPECT_EQ(files_in(failed_, ".eml").size(), 1u);
  ::close(held);

  // Closing the descriptor released the lock, so the same call with the same settings now goes
  // through.
  report = kserv::retry_failed_mail(failed_.string(), retry);
  EXPECT_EQ(report.sent, 1) << report.folder_error
                            << (report.errors.empty() ? "" : report.errors[0]);
  EXPECT_EQ(back.messages().size(), 1u);
}

TEST_F(KservMail, ACopyAReviewerAddedGoesOnRetryToo) {
  fail_to_send("a@x.com");
  auto kept = files_in(failed_, ".eml");
  ASSERT_EQ(kept.size(), 1u);
  // The reviewer adds a copy to the treasurer (and repeats the supplier).
  std::string message = slurp(kept[0]);
  std::size_t to = message.find("\r\nTo:");
  ASSERT_NE(to, std::string::npos);
  // Goes in before the CRLF that leads to To. The new text brings its own CRLF in front and uses
  // the old one as its end, so no blank line cuts the headers short.
  message.insert(to, "\r\nCc: tesoreria@empresa.com, a@x.com");
  // Binary mode keeps the CRLF line ends exactly as they were read.
  std::ofstream(kept[0], std::ios::binary | std::ios::trunc) << message;

  SmtpServer back(tmp_.path() / "back");
  kserv::MailConfig retry;
  retry.smtp_url = back.url();
  kserv::RetryReport report = kserv::retry_failed_mail(failed_.string(), retry);
  EXPECT_EQ(report.sent, 1);
  auto messages = back.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(slurp(messages[0] / "rcpt_to"), "a@x.com\ntesoreria@empresa.com\n");
}

TEST_F(KservMail, RetryOfAMissingFolderSaysSo) {
  kserv::RetryReport report = kserv::retry_failed_mail((tmp_.path() / "no-existe").string(), {});
  EXPECT_FALSE(report.folder_error.empty());
  EXPECT_EQ(report.sent + report.remaining, 0);
}

TEST_F(KservMail, PasswordFromItsFileAuthenticatesAndIsNeverShown) {
  const std::string secret = "s3cr3t-Clave-9x";
  fs::path server_password = tmp_.path() / "server-pw";
  // The server reads its password from a file of its own, so rewriting the client's file below
  // cannot change what it accepts.
  spit(server_password, secret + "\n");
  kserv_test::ServerOptions options;
  options.user = "pagos";
  options.password_file = server_password;
  SmtpServer server(tmp_.path() / "smtp", options);

  // Each call overwrites the same client file and applies the settings again, so the next send
  // uses the new password.
  auto configure_auth = [&](const std::string& password) {
    fs::path file = tmp_.path() / "client-pw";
    spit(file, password + "\n");
    kserv::MailConfig config;
    config.smtp_url = server.url();
    config.user = "pagos";
    config.password_file = file.string();
    config.outbox = "";
    config.failed = failed_.string();
    kserv::set_mail_config(config);
  };

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  configure_auth(secret);
  int good = send("a@x.com");
  configure_auth("otra-Clave-mala");
  int bad = send("a@x.com");
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(good, kserv::kMailOk);
  auto messages = server.messages();
  // Just the mail sent with the right password arrived; the second was turned away at login.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(slurp(messages[0] / "auth_login"), "pagos");
  EXPECT_EQ(bad, kserv::kMailNotSent);

  // Gathers the places where a password could show: both output streams, the outcomes and the
  // files under the failed folder, sent copies included. The delivered message is searched apart.
  std::string seen = out + err;
  for (const auto& o : kserv::mail_outcomes()) seen += o.reason + o.eml_path + o.outcome();
  for (const auto& f : fs::recursive_directory_iterator(failed_)) seen += slurp(f.path());
  for (const char* password : {"s3cr3t-Clave-9x", "otra-Clave-mala"}) {
    SCOPED_TRACE(password);
    EXPECT_EQ(seen.find(password), std::string::npos);
    EXPECT_EQ(slurp(messages[0] / "raw.eml").find(password), std::string::npos);
  }
  // Index 1 is the send with the wrong password. It must still explain itself, though without the
  // password.
  EXPECT_FALSE(kserv::mail_outcomes().at(1).reason.empty());
}

TEST_F(KservMail, UnreadablePasswordFileIsAFailureThatNamesTheFile) {
  SmtpServer server(tmp_.path() / "smtp");
  kserv::MailConfig config;
  config.smtp_url = server.url();
  config.user = "pagos";
  // This file is never created, so reading the password fails before a login can be tried.
  config.password_file = (tmp_.path() / "no-hay-clave").string();
  config.outbox = "";
  config.failed = failed_.string();
  kserv::set_mail_config(config);

  ::testing::internal::CaptureStderr();
  // The mail must not go out without a login instead, although the server is up; the empty message
  // list below confirms it.
  EXPECT_EQ(send("a@x.com"), kserv::kMailNotSent);
  ::testing::internal::GetCapturedStderr();
  // The path may be named, and has to be, so that the setting can be corrected.
  EXPECT_NE(kserv::mail_outcomes().at(0).reason.find(*config.password_file), std::string::npos);
  EXPECT_TRUE(server.messages().empty());
  EXPECT_EQ(files_in(failed_, ".eml").size(), 1u);
}

}  // namespace
