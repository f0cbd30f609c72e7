// The payment e-mail dispatch: whole "Email" runs against a real SMTP server,
// and the dispatch on its own over a mail queue the test fills.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "run_fixture.h"
#include "smtp_server.h"
#include "voq73/data/output_names.h"
#include "voq73/notify/dispatch.h"
#include "voq73/run/run.h"

namespace voq73 {
namespace {

using kserv_test::SmtpServer;
using testing::any_contains;
using testing::Order;
using testing::page_texts;
using testing::read_bytes;
using testing::write_bytes;
namespace fs = std::filesystem;

// Whole "Email" runs start from orders in the database, and received() reads each message back
// from the folder the SMTP server saved it in, to be compared with the voucher page on disk. The
// dispatch tests skip the run: queue() adds a mail entry and writes its page, dispatch() sends the
// queue, and the results are read from messages() and kserv::mail_outcomes(). In both, a mail and
// its page meet through the voucher number, which voucher_page_name() turns into a path under
// base(). The sender setting must be stored before the run or dispatch that is to send.
const std::string kSubject = "Pago de Facturas con Comprobante No. ";

// What one received message holds, as the server's harness decoded it.
struct Received {
  std::string subject, from, to;
  std::vector<std::string> rcpt_to;
  // These two describe the .wmf page; the payment advice is counted by received() but not kept.
  std::string attachment_name, attachment;
};

// Reads one message's folder. The attachment count is an EXPECT, so a wrong count fails the test
// but still returns what was read, and the caller's own checks go on.
Received received(const fs::path& message) {
  Received r;
  r.subject = read_bytes(message / "subject");
  r.from = read_bytes(message / "from");
  r.to = read_bytes(message / "to");
  std::string rcpt = read_bytes(message / "rcpt_to");
  // Each address ends in a newline: "a@x\nb@y\n" gives the ranges 0 to 3 and 4 to 7, then the
  // search from 8 finds nothing and ends the loop. Text after the last newline would be dropped.
  for (std::size_t start = 0, end; (end = rcpt.find('\n', start)) != std::string::npos;
       start = end + 1)
    r.rcpt_to.push_back(rcpt.substr(start, end - start));
  // The voucher's page and its payment advice.
  int attachments = 0;
  // The directory order is unspecified, so the page is picked by its extension and not by its
  // position.
  for (const auto& e : fs::directory_iterator(message / "attachments")) {
    // The .type entries are not attachments; counting them would break the total of two below.
    if (e.path().extension() == ".type") continue;
    ++attachments;
    if (e.path().extension() != ".wmf") continue;
    r.attachment_name = e.path().filename().string();
    r.attachment = read_bytes(e.path());
  }
  EXPECT_EQ(attachments, 2) << message;
  return r;
}

// The tests tell the pages apart by supplier name, so no name here may be contained in another.
// The first order lists two addresses, to show that a list is split into separate recipients.
const Order kOrders[] = {
    {.cnscig = "OP-1",
     .supplier = "P1",
     .name = "ALFA LTDA",
     .email = "pagos@alfa.com.co; tesoreria@alfa.com.co",
     .voucher = "CE-101"},
    {.cnscig = "OP-2",
     .supplier = "P2",
     .name = "BETA SAS",
     .email = "cartera@beta.com.co",
     .voucher = "CE-102"},
    {.cnscig = "OP-3",
     .supplier = "P3",
     .name = "GAMA SA",
     .email = "gama@gama.com.co",
     .voucher = "CE-103"},
    {.cnscig = "OP-4",
     .supplier = "P4",
     .name = "DELTA EU",
     .email = "delta@delta.com.co",
     .voucher = "CE-104"},
};

class Voq73Mail : public testing::RunFixture {
 protected:
  // These mails carry the voucher's page beside its advice, so that each
  // can be paired with its own page.
  void SetUp() override {
    RunFixture::SetUp();
    // received() relies on this setting: it expects two attachments and takes the page from them.
    set_setting("RPT:AdjuntarPagina", "1");
  }

  // Mail goes to the test's own server.
  void use_server(const SmtpServer& server) {
    // Starting from the current configuration keeps its other fields as they were.
    kserv::MailConfig mail = kserv::mail_config();
    mail.smtp_url = server.url();
    mail.outbox = "";
    kserv::set_mail_config(mail);
  }
};

TEST_F(Voq73Mail, EmailRunMailsEachSupplierItsOwnVoucherPage) {
  SmtpServer server(dir() / "smtp");
  ASSERT_NE(server.port(), 0);
  use_server(server);
  for (int i = 0; i < 3; ++i) add_order(kOrders[i]);
  // The sender is read for the user: the user's own row wins over the company's.
  set_sender("general@empresa.com.co");
  set_setting("RPT:DirEnviaPago", "pagos@empresa.com.co", kUser);
  select({"OP-1", "OP-2", "OP-3"});
  run("Email");
  ASSERT_EQ(db().GlobalResponse, 1);

  auto arrived = server.messages();
  ASSERT_EQ(arrived.size(), 3u);
  const std::vector<std::vector<std::string>> recipients = {
      {"pagos@alfa.com.co", "tesoreria@alfa.com.co"},
      {"cartera@beta.com.co"},
      {"gama@gama.com.co"}};
  // Mails arrive in the order of the selection, so message i belongs to order i. Voucher pages
  // count from 1: i = 0 is compared with V001.wmf.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(kOrders[i].cnscig);
    Received m = received(arrived[static_cast<std::size_t>(i)]);
    EXPECT_EQ(m.subject, kSubject + kOrders[i].voucher);
    EXPECT_NE(m.from.find("pagos@empresa.com.co"), std::string::npos) << m.from;
    EXPECT_EQ(m.rcpt_to, recipients[static_cast<std::size_t>(i)]);
    std::string own_page = voucher_page_name(base(), i + 1);
    ASSERT_TRUE(fs::exists(own_page));
    EXPECT_EQ(m.attachment, read_bytes(own_page));
    // Equal bytes show only that the mail carries the file on disk; the supplier's name shows that
    // the file holds the right voucher.
    EXPECT_TRUE(any_contains(page_texts(m.attachment), kOrders[i].name));
  }
  EXPECT_TRUE(messages().empty());
}

TEST_F(Voq73Mail, AFailedOrderDoesNotShiftTheLaterSuppliersVouchers) {
  SmtpServer server(dir() / "smtp");
  ASSERT_NE(server.port(), 0);
  use_server(server);
  for (const Order& o : kOrders) {
    Order order = o;
    // kOrders is const and shared by the tests, so the missing supplier is set on a copy.
    order.supplier_exists = o.cnscig != "OP-2";  // the second order fails
    add_order(order);
  }
  set_sender("pagos@empresa.com.co");
  select({"OP-1", "OP-2", "OP-3", "OP-4"});
  run("Email");
  ASSERT_EQ(db().GlobalResponse, 1);

  auto arrived = server.messages();
  ASSERT_EQ(arrived.size(), 3u);
  // The second message must be that of OP-3, index 2. A mail paired by its place in the selection
  // would carry the wrong voucher from here on.
  const int mailed[] = {0, 2, 3};  // indexes into kOrders, in sending order
  for (std::size_t k = 0; k < 3; ++k) {
    const Order& own = kOrders[mailed[k]];
    SCOPED_TRACE(own.cnscig);
    Received m = received(arrived[k]);
    EXPECT_EQ(m.subject, kSubject + own.voucher);
    // The To header must begin with the first address. Without a ';' find() gives npos and
    // substr() takes the whole text, as for the three orders with a single address.
    EXPECT_EQ(m.to.find(own.email.substr(0, own.email.find(';'))), 0u) << m.to;
    std::vector<std::string> texts = page_texts(m.attachment);
    EXPECT_TRUE(any_contains(texts, own.name));
    // The orders are told apart by address, which works because own is a reference into kOrders; a
    // copy would never match. The failed OP-2 is among the names that must be absent.
    for (const Order& other : kOrders)
      if (&other != &own) {
        EXPECT_FALSE(any_contains(texts, other.name)) << other.name;
      }
  }
}

// Addresses as the supplier record holds them: one list too long for its
// field, whose cut would change a domain, and one naming an address twice.
TEST_F(Voq73Mail, ACutAddressListIsHeldAndARepeatedAddressGetsTheMailOnce) {
  SmtpServer server(dir() / "smtp");
  ASSERT_NE(server.port(), 0);
  use_server(server);
  std::string long_list;
  // Each entry takes 17 characters, so the loop stops after 58 of them, at 986. The last address
  // adds 20, for 1006, and the first 999 characters would end at "pagos@empresa".
  for (int i = 0; long_list.size() < 980; ++i) long_list += fmt::format("c{:03}@alfa.com.co;", i);
  long_list += "pagos@empresa.com.co";  // crosses character 999
  ASSERT_GT(long_list.size(), 999u);
  Order cut = kOrders[0];
  cut.email = "";
  // The order goes in first, with no address, so that the supplier's row exists for the UPDATE
  // that follows.
  add_order(cut);
  // The record buffer holds 999 characters: the column is set whole.
  ASSERT_EQ(db().execute("UPDATE PRO SET EMAIL = '" + long_list + "' WHERE IDTERCERO = 'P1'"),
            kdata::kOk);
  Order twice = kOrders[1];
  // The repeats differ in the case of the domain, in the separator and in the blanks around it;
  // the spelling expected on the envelope is the first.
  twice.email = "cartera@beta.com.co; cartera@BETA.com.co , cartera@beta.com.co";
  add_order(twice);
  set_sender("pagos@empresa.com.co");
  select({"OP-1", "OP-2"});
  run("Email");
  ASSERT_EQ(db().GlobalResponse, 1);

  auto arrived = server.messages();
  ASSERT_EQ(arrived.size(), 1u);
  Received m = received(arrived[0]);
  EXPECT_EQ(m.subject, kSubject + twice.voucher);
  EXPECT_EQ(m.rcpt_to, std::vector<std::string>{"cartera@beta.com.co"});

  // The cut list's mail waits, held, with its reason; the error log names the supplier.
  const auto& mails = kserv::mail_outcomes();
  // Both mails have an outcome though one arrived; the held one comes first, as OP-1 was selected
  // first.
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[0].result, kserv::MailResult::kFailed);
  EXPECT_NE(mails[0].reason.find("proveedor P1"), std::string::npos) << mails[0].reason;
  ASSERT_FALSE(mails[0].eml_path.empty());
  // The reason lies beside the kept mail, under the same name with .motivo.txt in place of .eml.
  EXPECT_TRUE(fs::exists(fs::path(mails[0].eml_path).replace_extension(".motivo.txt")));
  EXPECT_EQ(read_bytes(mails[0].eml_path).find("pagos@empresa.com\r\n"), std::string::npos);
  auto& rru = db().RRU;
  ASSERT_EQ(rru.set_sql("SELECT * FROM RRU"), kdata::kOk);
  ASSERT_EQ(rru.next(), kdata::kOk);
  EXPECT_NE(std::string(rru.MENSAJE.clip()).find("ERROR LISTA DE CORREOS DEL TERCERO P1"),
            std::string::npos);
}

TEST_F(Voq73Mail, WithoutASenderTheMessagesStayAndEveryMailIsKeptWithItsReason) {
  SmtpServer server(dir() / "smtp");
  ASSERT_NE(server.port(), 0);
  use_server(server);
  for (int i = 0; i < 2; ++i) add_order(kOrders[i]);
  select({"OP-1", "OP-2"});
  run("Email");
  ASSERT_EQ(db().GlobalResponse, 1);

  ASSERT_EQ(messages().size(), 2u);
  for (const auto& e : messages()) {
    EXPECT_EQ(e.text, "Defina el Email del Remiten del Correo");
    EXPECT_EQ(e.caption, "Revise la Variable RPT:DirEnviaPago");
  }
  EXPECT_TRUE(server.messages().empty());
  fs::path folder = dir() / "fallidos";
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".eml") kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 2u);
  for (const auto& mail : kept) {
    EXPECT_NE(read_bytes(fs::path(mail).replace_extension(".motivo.txt")).find("remitente"),
              std::string::npos);
    EXPECT_TRUE(
        any_contains(page_texts(read_bytes(voucher_page_name(base(), 1))), kOrders[0].name));
  }
  // The retry is given a reachable server but no sender, so both mails must fail again for the
  // reason they were kept.
  kserv::MailConfig retry;
  retry.smtp_url = server.url();
  kserv::RetryReport report = kserv::retry_failed_mail(folder.string(), retry);
  EXPECT_EQ(report.sent, 0);
  ASSERT_EQ(report.errors.size(), 2u);
  EXPECT_NE(report.errors[0].find("falta el remitente"), std::string::npos) << report.errors[0];
}

// The dispatch alone, over a mail queue the test fills; mail is kept in the
// fixture's outbox unless a test points it at a server.
class Voq73MailDispatch : public testing::RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    host_globals();
    // The dispatch derives the attachment paths from this base, so it must be the one queue()
    // writes its pages under.
    db().CFG.TMPFILE = base();
    db().CFG.PROCESO = "VOQ73";
    w = std::make_unique<WorkingData>();
  }
  void TearDown() override {
    // The working data goes before the base fixture is taken down, the reverse of SetUp().
    w.reset();
    RunFixture::TearDown();
  }

  // One QUEEMAIL entry, and the voucher page file its mail attaches.
  void queue(std::int32_t nro, std::string_view email, std::string_view comprobante) {
    auto& Q = w->QUEEMAIL;
    // The record buffer is reused between entries; clearing it keeps values of the previous one
    // out of the next.
    Q.clear();
    Q.EMAIL = email;
    Q.NRO = nro;
    Q.COMPROBANTE = comprobante;
    Q.add();
    // The content is plain text and not a real page: these tests compare attachment paths, not
    // what the files hold.
    write_bytes(voucher_page_name(base(), nro), fmt::format("pagina del comprobante {}", nro));
  }

  // The queue is still full afterwards, so a test can dispatch the same entries again under other
  // settings.
  void dispatch(window::Script script = {}) {
    window::ScopedUi scoped(fresh_ui(std::move(script)));
    payment_mail_dispatch(*w);
  }

  static void expect_message(const window::Event& e, std::string_view text,
                             std::string_view caption) {
    EXPECT_EQ(e.text, text);
    EXPECT_EQ(e.caption, caption);
    EXPECT_EQ(e.icon, window::Icon::kExclamation);
  }

  std::unique_ptr<WorkingData> w;
};

TEST_F(Voq73MailDispatch, EmptyQueueReadsBothSettingsAndSendsNothing) {
  dispatch();
  // Reading a setting that is not stored records its default, which happens here even with no mail
  // to send.
  EXPECT_EQ(setting("RPT:AutoEmail"), "1");
  EXPECT_EQ(setting("RPT:DirEnviaPago"), "");
  EXPECT_EQ(w->EML.AUTO, 1);
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(kserv::mail_outcomes().empty());
}

TEST_F(Voq73MailDispatch, NoSenderWarnsOnceForEveryEntryAndSendsNothing) {
  queue(1, "a@alfa.com.co", "CE-1");
  queue(2, "", "CE-2");  // the sender is checked first: no supplier message
  queue(3, "g@gama.com.co", "CE-3");
  dispatch();
  auto shown = messages();
  ASSERT_EQ(shown.size(), 3u);
  for (const auto& e : shown)
    expect_message(e, "Defina el Email del Remiten del Correo",
                   "Revise la Variable RPT:DirEnviaPago");
  // An entry stopped for want of a sender leaves no outcome at all, not a failed one.
  EXPECT_TRUE(kserv::mail_outcomes().empty());
}

TEST_F(Voq73MailDispatch, SupplierWithoutAddressIsSkippedAndTheOthersGo) {
  set_sender("pagos@empresa.com.co");
  // Trailing blanks are clipped from the address, and an address of blanks alone counts as
  // missing.
  queue(1, "a@alfa.com.co   ", "CE-1");
  queue(2, "   ", "CE-2");
  queue(3, "g@gama.com.co", "CE-3");
  kdata::session().CFG.PROCESO = "VOQ73";
  dispatch();
  auto shown = messages();
  ASSERT_EQ(shown.size(), 1u);
  expect_message(shown[0], "Defina el Email del Proveedor", "Email del Proveedor No Encontrado");

  const auto& mails = kserv::mail_outcomes();
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[0].recipients, "a@alfa.com.co");
  EXPECT_EQ(mails[0].attachment, voucher_page_name(base(), 1));
  EXPECT_EQ(mails[1].recipients, "g@gama.com.co");
  // The page number comes from the entry's NRO: the second mail sent carries page 3, not page 2.
  EXPECT_EQ(mails[1].attachment, voucher_page_name(base(), 3));
  // The process name goes over as the settings hold it, its blanks included.
  EXPECT_EQ(mails[0].process, std::string("VOQ73") + std::string(20, ' '));
  for (const auto& m : mails) EXPECT_EQ(m.status, kserv::kMailOk) << m.outcome();
}

TEST_F(Voq73MailDispatch, SubjectNamesTheVoucherNumberClipped) {
  set_sender("pagos@empresa.com.co");
  queue(1, "a@alfa.com.co", "A-15");
  queue(2, "b@beta.com.co", "A-16    ");
  queue(3, "c@gama.com.co", "");
  dispatch();
  const auto& mails = kserv::mail_outcomes();
  ASSERT_EQ(mails.size(), 3u);
  EXPECT_EQ(mails[0].subject, "Pago de Facturas con Comprobante No. A-15");
  EXPECT_EQ(mails[1].subject, "Pago de Facturas con Comprobante No. A-16");
  // With no voucher number the blank that ends the fixed text is clipped too.
  EXPECT_EQ(mails[2].subject, "Pago de Facturas con Comprobante No.");
}

TEST_F(Voq73MailDispatch, AutoEmailZeroKeepsTheMailsForReviewInsteadOfSending) {
  struct Case {
    const char* auto_email;  // nullptr: the setting is not stored (default 1)
    kserv::MailResult result;
    std::size_t arrived;
  };
  // The order matters: the first case stores "0" and the second deletes that row, so that the
  // default applies.
  const Case cases[] = {
      {"0", kserv::MailResult::kOutbox, 0},
      {nullptr, kserv::MailResult::kSent, 2},
  };
  set_sender("pagos@empresa.com.co");
  queue(1, "a@alfa.com.co", "CE-1");
  queue(2, "b@beta.com.co", "CE-2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.auto_email ? c.auto_email : "sin valor");
    // A folder for each case keeps the messages of one out of the other's count.
    SmtpServer server(dir() / (c.auto_email ? "smtp-0" : "smtp-1"));
    ASSERT_NE(server.port(), 0);
    kserv::MailConfig mail = kserv::mail_config();
    // The server is reachable in the "0" case too, so that no arrival there is the setting's
    // doing.
    mail.smtp_url = server.url();
    mail.outbox = "";
    kserv::set_mail_config(mail);
    // Outcomes add up across dispatches; without this the second case would find four.
    kserv::clear_mail_outcomes();
    if (c.auto_email) {
      set_setting("RPT:AutoEmail", c.auto_email);
    } else {
      ASSERT_EQ(db().execute("DELETE FROM VSV WHERE NOMBRE = 'RPT:AutoEmail'"), kdata::kOk);
    }

    dispatch();
    const auto& mails = kserv::mail_outcomes();
    ASSERT_EQ(mails.size(), 2u);
    for (const auto& m : mails) {
      EXPECT_EQ(m.result, c.result) << m.outcome();
      if (c.result == kserv::MailResult::kOutbox) {
        EXPECT_TRUE(fs::exists(m.eml_path));
      }
    }
    EXPECT_EQ(server.messages().size(), c.arrived);
  }
}

}  // namespace
}  // namespace voq73
