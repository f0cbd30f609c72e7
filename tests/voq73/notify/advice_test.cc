// What a supplier receives: whole "Email" runs against a real SMTP server,
// each mail's MIME tree, its body against its voucher page, and its PDF
// payment advice read back with pdftotext; and the pages printed on blank
// paper over the voucher form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "report/page.h"
#include "run_fixture.h"
#include "smtp_server.h"
#include "text/text.h"
#include "voq73/data/output_names.h"

namespace voq73 {
namespace {

using kserv_test::SmtpServer;
using testing::Order;
using testing::read_bytes;
namespace fs = std::filesystem;

// The company as its record holds it (Windows-1252), and as a reader sees it.
const char* kCompanyName =
    "INDUSTRIAS LA MONTA\xD1"
    "A S.A.S.";
const char* kCompanyNameUtf8 = "INDUSTRIAS LA MONTAÑA S.A.S.";
const char* kCompanyNit = "900.123.456-8";

// Gives the PDF's text in its printed layout. Error output is joined to it, so a conversion that
// fails explains itself in the messages of the checks below. The quoted path must hold no single
// quote.
std::string pdf_text(const fs::path& pdf) {
  std::string out;
  FILE* p = ::popen(("pdftotext -layout '" + pdf.string() + "' - 2>&1").c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  // Bytes are appended by the count read, since the buffer has no terminator; a read of zero ends
  // the loop.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  ::pclose(p);
  return out;
}

bool has(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

// The texts of a page file by where the layout puts them, in UTF-8.
std::map<std::pair<int, int>, std::string> texts_at(const std::string& bytes) {
  report::Page page;
  // A page that does not parse is recorded as a failure, but the function goes on and returns the
  // runs it has.
  EXPECT_TRUE(report::parse_page(bytes, &page).ok());
  std::map<std::pair<int, int>, std::string> at;
  // Two runs at one position leave the later one in the map.
  for (const auto& run : page.runs) at[{run.x, run.y}] = text::to_utf8(run.text);
  return at;
}

class Voq73Advice : public testing::RunFixture {
 protected:
  void add_company() {
    auto& epr = db().EPR;
    epr.clear();
    epr.CODIGO = kCompany;
    epr.DESCRIPCION = kCompanyName;
    epr.NIT = kCompanyNit;
    epr.DIRECCION = "Calle 72 # 10-34, Bogot\xE1";
    epr.TELEFONO = "(601) 345 6789";
    // A fatal assertion in a helper leaves the helper, not the test that called it; the test is
    // still marked as failed.
    ASSERT_EQ(epr.add(), kdata::kOk);
  }
};

// The tests spell this amount out as "$ 1.250.000" and the voucher as CE-101, so a change here has
// to be made there too.
const Order kAlfa{.cnscig = "OP-1",
                  .supplier = "P1",
                  .name = "ALFA LTDA",
                  .email = "pagos@alfa.com.co",
                  .voucher = "CE-101",
                  .amount = 1250000};
// A voucher number with an accent: the subject carries it as it is.
const Order kBeta{.cnscig = "OP-2",
                  .supplier = "P2",
                  .name =
                      "BETA Y C\xCD"
                      "A SAS",
                  .email = "cartera@beta.com.co",
                  .voucher = "\xD1-7",
                  .amount = 480000};

// Two suppliers go through one run, so that each mail can be searched for the other's name and
// voucher. The checks rely on the mails arriving in the order of selection: message i belongs to
// orders[i] and to page i + 1.
TEST_F(Voq73Advice, EachSupplierGetsItsOwnAdviceAndABodyThatSaysWhatItsVoucherSays) {
  SmtpServer server(dir() / "smtp");
  ASSERT_NE(server.port(), 0);
  kserv::MailConfig mail = kserv::mail_config();
  // The current settings are copied and changed, so that whatever the fixture set in the other
  // fields stays.
  mail.smtp_url = server.url();
  mail.outbox = "";
  kserv::set_mail_config(mail);
  add_company();
  add_order(kAlfa);
  add_order(kBeta);
  set_sender("pagos@montana.com.co");
  select({"OP-1", "OP-2"});
  run("Email");
  ASSERT_EQ(db().GlobalResponse, 1);

  auto arrived = server.messages();
  ASSERT_EQ(arrived.size(), 2u);
  const Order* orders[] = {&kAlfa, &kBeta};
  for (int i = 0; i < 2; ++i) {
    const Order& own = *orders[i];
    const Order& other = *orders[1 - i];
    const std::string name = text::to_utf8(own.name), other_name = text::to_utf8(other.name);
    SCOPED_TRACE(name);
    const fs::path m = arrived[static_cast<std::size_t>(i)];

    // The tree: plain text and HTML as alternatives, then the advice alone
    // (the page file goes only when RPT:AdjuntarPagina asks for it).
    EXPECT_EQ(read_bytes(m / "structure"),
              "multipart/mixed\nmultipart/alternative\ntext/plain\ntext/html\n"
              "application/pdf\n");
    const std::string page_name = fs::path(voucher_page_name(base(), i + 1)).filename();
    // The file name takes "CE-" before the voucher number, hence CE-CE-101. The accented letter of
    // the second voucher becomes an underscore here, while the subject and the texts keep it.
    const std::string pdf_name =
        "Comprobante-CE-" + std::string(i == 0 ? "CE-101" : "_-7") + ".pdf";
    const fs::path attachments = m / "attachments";
    EXPECT_FALSE(fs::exists(attachments / page_name));
    EXPECT_EQ(read_bytes(attachments / (pdf_name + ".type")), "application/pdf");
    // The page is not attached, so it is read from where the run wrote it; the body is then
    // compared with it.
    const std::string page = read_bytes(voucher_page_name(base(), i + 1));

    // Accents right in the subject and the sender's name.
    EXPECT_EQ(read_bytes(m / "subject"),
              "Pago de Facturas con Comprobante No. " + text::to_utf8(own.voucher));
    const std::string from = read_bytes(m / "from");
    EXPECT_TRUE(has(from, kCompanyNameUtf8)) << from;
    EXPECT_TRUE(has(from, "<pagos@montana.com.co>")) << from;

    // The body's figures are the page's.
    auto texts = texts_at(page);
    // A position with no text gives an empty string, because the map inserts one. A moved field
    // therefore shows up as empty and not as an error, which is why some positions are also
    // checked against known values below.
    auto at = [&texts](int x, int y) { return texts[{x, y}]; };
    // The amount box is padded with asterisks. A run such as "**1,250,000" leaves "1,250,000",
    // which becomes "$ 1.250.000" once the commas are turned into dots.
    std::string figures;
    for (const auto& [where, shown] : texts)
      if (where.second == 594 && has(shown, "*"))  // the amount box of the cheque
        for (char c : shown)
          if (c != '*' && c != ' ') figures += c;
    // With no figures the expected text would be a bare "$ ", which a body with some other amount
    // could satisfy.
    ASSERT_FALSE(figures.empty());
    // The page groups with commas ("1,730,000"); people read pesos with dots.
    std::string pesos = "$ " + figures;
    for (char& c : pesos)
      if (c == ',') c = '.';
    const std::string own_pesos = i == 0 ? "$ 1.250.000" : "$ 480.000";
    // The amount in words may take a second line on the page; the joining space is added only when
    // that line has text.
    const std::string words = at(723, 1260) + (at(608, 1510).empty() ? "" : " " + at(608, 1510));
    // The three parts of the date stand on one row of the page and are read from right to left, at
    // x 2667, 2354 and 1813, to be joined with slashes.
    const std::string date = at(2667, 3240) + "/" + at(2354, 3240) + "/" + at(1813, 3240);
    // What the plain body must say, mostly taken from the page itself. The invoice lines use the
    // order's amount instead: nothing is deducted here, so total, paid and net are the same
    // figure. The invoice has no date, which the text spells out as "(sin fecha)" and the HTML
    // table shows as an empty cell.
    const std::vector<std::string> lines = {
        "Comprobante de egreso No.: " + at(5958, 3396),
        "Fecha: " + date,
        "Valor: " + pesos,
        "Valor en letras: " + words,
        "Banco: " + at(1366, 3760),
        "Cheque No.: " + at(6271, 3760),
        "Factura FV-" + own.cnscig + " del (sin fecha): valor " + own_pesos + ", pagado " +
            own_pesos,
        "Total facturas: " + own_pesos,
        "Neto pagado: " + own_pesos,
    };
    // Pins the positions used above to values known from the order. If the layout moved, the
    // lookups would be empty and a line such as "Banco: " would match on its label alone.
    EXPECT_EQ(at(5958, 3396), text::to_utf8(own.voucher));
    EXPECT_EQ(at(1366, 3760), "BANCOLOMBIA");
    EXPECT_TRUE(has(at(417, 4094), "FV-" + own.cnscig)) << "the invoice is the voucher's";
    const std::string body = read_bytes(m / "body");
    const std::string html = read_bytes(m / "html");
    for (const std::string& line : lines) EXPECT_TRUE(has(body, line)) << line << "\n" << body;
    // The HTML is searched for the bare values, without the labels that the plain text has on the
    // same line.
    for (const std::string& part : {words, pesos, date, name, std::string(kCompanyNameUtf8)})
      EXPECT_TRUE(has(html, part)) << part << "\n" << html;
    EXPECT_TRUE(has(body, name));
    EXPECT_TRUE(has(body, kCompanyNameUtf8));
    EXPECT_FALSE(has(body, other_name));
    EXPECT_FALSE(has(html, other_name));

    // The HTML's invoice table: the invoice, its total and what was paid, the net.
    EXPECT_TRUE(has(html, "<tr><td>FV-" + own.cnscig + "</td><td></td><td align=\"right\">" +
                              own_pesos + "</td><td align=\"right\">" + own_pesos + "</td></tr>"))
        << html;
    EXPECT_TRUE(has(html, "Neto pagado</th><th align=\"right\">" + own_pesos + "</th>")) << html;

    // The advice: the letterhead, this voucher and supplier only, not the cheque page.
    const std::string advice = pdf_text(attachments / pdf_name);
    EXPECT_TRUE(has(advice, kCompanyNameUtf8)) << advice;
    EXPECT_TRUE(has(advice, std::string("NIT ") + kCompanyNit));
    EXPECT_TRUE(has(advice, "Calle 72 # 10-34, Bogotá"));
    EXPECT_TRUE(has(advice, "AVISO DE PAGO"));
    EXPECT_TRUE(has(advice, "Comprobante de egreso No. " + text::to_utf8(own.voucher)));
    EXPECT_TRUE(has(advice, "Cheque No. CH-" + own.cnscig));
    EXPECT_TRUE(has(advice, name));
    // This phrase is part of the printed form that the blank-paper test looks for, so finding it
    // here would mean the cheque page had been sent as the advice.
    EXPECT_FALSE(has(advice, "COPIA NO NEGOCIABLE"));
    EXPECT_FALSE(has(advice, other_name));
    EXPECT_FALSE(has(advice, "No. " + text::to_utf8(other.voucher)));
    // It lies beside the page file, as the kept mail's does.
    EXPECT_TRUE(fs::exists(fs::path(base()).parent_path() / pdf_name));
  }
}

// A voucher that pays its invoice less a withholding and a discount taken at
// payment, as the ledger keeps it: the supplier's payable debited with the
// invoice, the bank credited with the cheque, and the two other credits. The
// withholding has its own detail; the discount only its account's name.
class Voq73AdviceDeductions : public Voq73Advice {
 protected:
  static constexpr const char* kPayable = "22050501";
  static constexpr const char* kBankLedger = "11100501";
  // These fix the expected texts: 1,000,000 less 25,000 and 20,000 leaves a cheque of 955,000. The
  // SQL below repeats the invoice amount as a literal, so both must change together.
  static constexpr double kInvoice = 1000000, kWithholding = 25000, kDiscount = 20000;

  // `o.amount` is the order's, hence the cheque's; the invoice is kInvoice.
  void add_deducted_order(const Order& o) {
    // The order comes first, because the two updates below rewrite the invoice and detail rows
    // that it adds.
    add_order(o);
    const std::string cns = o.cnscig;
    // The invoice's account is the one debited in the first entry below, which marks that entry as
    // the supplier's payable.
    ASSERT_EQ(db().execute("UPDATE FCT SET VR_TOTAL = 1000000, ACUM_PAG = 1000000, CUENTA = '" +
                           std::string(kPayable) + "' WHERE CNSFCT = 'F-" + cns + "'"),
              kdata::kOk);
    // The bank account number is that of the BCT row added in SetUp, whose CUENTA is the ledger
    // account credited with the cheque.
    ASSERT_EQ(db().execute("UPDATE CIGD SET VALOR = 1000000, CTA_BCO = '0123456789' "
                           "WHERE CNSCIG = '" +
                           cns + "'"),
              kdata::kOk);
    struct Entry {
      const char* account;
      const char* type;
      double amount;
      const char* detail;
    };
    // For a cheque of 955,000 the entries balance: 1,000,000 debited against 955,000 + 25,000 +
    // 20,000 credited. With any other amount they do not, and the second test uses that. The hex
    // escape needs no split string here, since the N after it is not a hex digit.
    for (const Entry& e :
         {Entry{kPayable, "D", kInvoice, "ABONO A FACTURA"},
          Entry{kBankLedger, "C", o.amount, "GIRO CHEQUE BANCOLOMBIA"},
          Entry{"23654001", "C", kWithholding, "RETENCI\xD3N EN LA FUENTE 2,5% SERVICIOS"},
          Entry{"42100501", "C", kDiscount, ""}}) {
      auto& mch = db().MCH;
      mch.clear();
      mch.COMPANIA = kCompany;
      mch.MCPCNS = cns;
      mch.COMPROBANTE = "CE";
      mch.DOCUMENTO = "101";
      mch.CUENTA = e.account;
      mch.TIPO = e.type;
      mch.VALOR = e.amount;
      mch.DETALLE = e.detail;
      mch.IDTERCERO = o.supplier;
      ASSERT_EQ(mch.add(), kdata::kOk);
    }
  }

  // The base goes first, as the rows below need its database. Company and sender are set here, so
  // tests of this class add only their order.
  void SetUp() override {
    Voq73Advice::SetUp();
    auto& bct = db().BCT;
    bct.clear();
    bct.BANCO = "07";
    bct.SUCURSAL = "CENTRO";
    bct.CTA_BCO = "0123456789";
    bct.COMPANIA = kCompany;
    bct.CUENTA = kBankLedger;
    ASSERT_EQ(bct.add(), kdata::kOk);
    auto& cue = db().CUE;
    cue.clear();
    cue.COMPANIA = kCompany;
    // The same account as the discount's entry, whose detail is empty; this description is the
    // name the advice is expected to show.
    cue.CUENTA = "42100501";
    cue.DESCRIPCION = "DESCUENTO POR PRONTO PAGO";
    ASSERT_EQ(cue.add(), kdata::kOk);
    add_company();
    set_sender("pagos@montana.com.co");
  }

  // Mail straight to a server of the test's own.
  void use(const SmtpServer& server) {
    // The settings are global and hold just the server's address, so the server must stay alive
    // until the run is over.
    kserv::MailConfig mail = kserv::mail_config();
    mail.smtp_url = server.url();
    mail.outbox = "";
    kserv::set_mail_config(mail);
  }
};

// The line of `text` holding `first` and, after it, `second`; npos when none.
std::size_t line_with(const std::string& text, const std::string& first,
                      const std::string& second) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    const std::size_t f = line.find(first);
    // Returns where the line starts, not merely whether it exists, so that callers can compare the
    // order of lines. The second text is sought only after the end of the first.
    if (f != std::string::npos && line.find(second, f + first.size()) != std::string::npos)
      return at;
    at = end + 1;
  }
  return std::string::npos;
}

TEST_F(Voq73AdviceDeductions, TheWithholdingAndTheDiscountAreListedAndTheNetIsTheCheque) {
  SmtpServer server(dir() / "smtp");
  ASSERT_NE(server.port(), 0);
  use(server);
  Order o = kAlfa;
  o.amount = kInvoice - kWithholding - kDiscount;  // the cheque: $ 955.000
  add_deducted_order(o);
  select({o.cnscig});
  run("Email");
  ASSERT_EQ(db().GlobalResponse, 1);
  auto arrived = server.messages();
  ASSERT_EQ(arrived.size(), 1u) << ::testing::PrintToString(error_log());

  // The ledger holds this detail in Windows-1252; the advice and the HTML must show it in UTF-8.
  const std::string withholding = "RETENCIÓN EN LA FUENTE 2,5% SERVICIOS";
  const std::string discount = "DESCUENTO POR PRONTO PAGO";
  const std::string advice = pdf_text(arrived[0] / "attachments" / "Comprobante-CE-CE-101.pdf");
  const std::size_t heading = advice.find("Descuentos y retenciones");
  ASSERT_NE(heading, std::string::npos) << advice;
  const std::size_t invoices = line_with(advice, "Total facturas", "$ 1.000.000");
  const std::size_t withheld = line_with(advice, withholding, "-$ 25.000");
  const std::size_t discounted = line_with(advice, discount, "-$ 20.000");
  const std::size_t net = line_with(advice, "Neto pagado", "$ 955.000");
  // Each line has to be found before the order is compared: npos is the largest value there is, so
  // a missing deduction would still count as coming after the heading.
  for (std::size_t at : {invoices, withheld, discounted, net})
    EXPECT_NE(at, std::string::npos) << advice;
  EXPECT_LT(invoices, heading);
  EXPECT_LT(heading, withheld);
  EXPECT_LT(heading, discounted);
  // Taking the later of the two leaves their order between themselves open and asks only that the
  // net come after both.
  EXPECT_LT(std::max(withheld, discounted), net);
  EXPECT_NE(line_with(advice, "Valor del cheque:", "$ 955.000"), std::string::npos) << advice;
  // The supplier's payable and the bank's credit are the invoice and the cheque, not lines.
  EXPECT_FALSE(has(advice, "GIRO CHEQUE")) << advice;
  EXPECT_FALSE(has(advice, "ABONO A FACTURA")) << advice;
  // The figures add up to the peso, 1,000,000 - 45,000 = 955,000, so no rounding line may appear.
  EXPECT_FALSE(has(advice, "Ajuste al peso")) << advice;

  const std::string html = read_bytes(arrived[0] / "html");
  for (const std::string& row :
       {"<tr><td colspan=\"3\">" + withholding + "</td><td align=\"right\">-$ 25.000</td></tr>",
        "<tr><td colspan=\"3\">" + discount + "</td><td align=\"right\">-$ 20.000</td></tr>",
        std::string("Neto pagado</th><th align=\"right\">$ 955.000</th>")})
    EXPECT_TRUE(has(html, row)) << row << "\n" << html;
  EXPECT_FALSE(has(html, "GIRO CHEQUE")) << html;
}

// The ledger still has both deductions, so the lines give 955,000 while the cheque is for 980,000.
// The mail must be kept back and the reason left where someone will find it.
TEST_F(Voq73AdviceDeductions, LinesThatDoNotAddUpToTheChequeHoldTheMailWithItsReason) {
  SmtpServer server(dir() / "smtp");
  ASSERT_NE(server.port(), 0);
  use(server);
  Order o = kAlfa;
  o.amount = kInvoice - kDiscount;  // the withholding was never taken off the cheque
  add_deducted_order(o);
  select({o.cnscig});
  run("Email");
  // A held mail does not fail the run: the response is the same as when the mail goes out.
  ASSERT_EQ(db().GlobalResponse, 1);

  EXPECT_TRUE(server.messages().empty());
  const auto& mails = kserv::mail_outcomes();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].result, kserv::MailResult::kFailed);
  const std::string why =
      "el aviso de pago del comprobante CE-101 no cuadra: las facturas ($ 1.000.000) y los "
      "descuentos y retenciones dan un neto de $ 955.000, y el cheque es de $ 980.000";
  // The full reason is expected twice, in the outcome and in a text file beside the kept mail; the
  // error log gets a shorter line of its own.
  EXPECT_NE(mails[0].reason.find(why), std::string::npos) << mails[0].reason;
  // The path of the reason file is derived from this one by swapping the extension, so that x.eml
  // leads to x.motivo.txt; an empty path would lead nowhere.
  ASSERT_FALSE(mails[0].eml_path.empty());
  EXPECT_NE(read_bytes(fs::path(mails[0].eml_path).replace_extension(".motivo.txt")).find(why),
            std::string::npos);
  const std::vector<std::string> log = error_log();
  // This compares whole log entries, so the line must match exactly and not just contain the text.
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "ERROR AVISO DE PAGO DEL COMPROBANTE CE-101 NO CUADRA CON EL CHEQUE: "
                      "CORREO RETENIDO"),
            log.end())
      << ::testing::PrintToString(log);
}

TEST_F(Voq73Advice, ThePageFileGoesBesideTheAdviceOnlyWhenTheSettingAsksForIt) {
  struct Case {
    const char* why;
    const char* setting;  // nullptr: no row, the default
    bool page;
  };
  // The three rounds share one database, and the default must stay first: its null setting also
  // tells the code below to add the company and the order, which the later rounds reuse.
  for (const Case& c :
       {Case{"default", nullptr, false}, Case{"0", "0", false}, Case{"1", "1", true}}) {
    SCOPED_TRACE(c.why);
    // A folder for each round keeps the mails apart, so every round expects exactly one message.
    SmtpServer server(dir() / (std::string("smtp-") + c.why));
    ASSERT_NE(server.port(), 0);
    kserv::MailConfig mail = kserv::mail_config();
    mail.smtp_url = server.url();
    mail.outbox = "";
    kserv::set_mail_config(mail);
    // Removing the row first makes the default round run without any setting and keeps a value
    // from the round before out of the next.
    ASSERT_EQ(db().execute("DELETE FROM VSV WHERE NOMBRE = 'RPT:AdjuntarPagina'"), kdata::kOk);
    if (c.setting) set_setting("RPT:AdjuntarPagina", c.setting);
    if (c.setting == nullptr) {
      add_company();
      add_order(kAlfa);
      set_sender("pagos@montana.com.co");
    }
    select({"OP-1"});
    run("Email");
    ASSERT_EQ(db().GlobalResponse, 1);
    auto arrived = server.messages();
    ASSERT_EQ(arrived.size(), 1u);
    const std::string structure = read_bytes(arrived[0] / "structure");
    // The server's list has one type a line, and the newline in the search makes the match run to
    // the end of that line.
    EXPECT_EQ(has(structure, "image/x-wmf\n"), c.page) << structure;
    EXPECT_TRUE(has(structure, "application/pdf\n")) << structure;
    const fs::path page =
        arrived[0] / "attachments" / fs::path(voucher_page_name(base(), 1)).filename();
    if (c.page) {
      EXPECT_EQ(read_bytes(page), read_bytes(voucher_page_name(base(), 1)));
    }
  }
}

// One selection is printed twice, and the same list of form texts must be wholly present the
// second time and wholly absent the first.
TEST_F(Voq73Advice, BlankPaperPrintsTheFormUnderEachVoucherAndPrePrintedStockDoesNot) {
  add_company();
  add_order(kAlfa);
  add_order(kBeta);
  select({"OP-1", "OP-2"});
  struct Case {
    const char* why;
    bool blank;
  };
  for (const Case& c : {Case{"pre-printed stock", false}, Case{"blank paper", true}}) {
    SCOPED_TRACE(c.why);
    // The printer settings are global, so each round starts from the defaults before choosing its
    // paper.
    report::printer_settings() = report::PrinterSettings{};
    report::printer_settings().set_blank_paper(c.blank);
    const fs::path print_file = dir() / (std::string(c.blank ? "blanco" : "preimpreso") + ".pdf");
    // For this destination the field is given the path of the PDF to print to, and the same path
    // is read back after the run.
    device().tmp_base = print_file.string();
    run("Disco", {.print = true});
    ASSERT_EQ(db().GlobalResponse, 1);
    const std::string printed = pdf_text(print_file);
    // The supplier's name is printed on either paper. Checking it in both rounds shows that the
    // PDF was written and read, so the absence of the form's texts on pre-printed stock means
    // something.
    EXPECT_TRUE(has(printed, "ALFA LTDA")) << printed;
    // Both voucher numbers are in the list, so the form must appear under the second page as well
    // as the first.
    for (const char* form_text :
         {"COMPROBANTE DE EGRESO", "No. CE-101", "No. Ñ-7", "Elaboró", "Revisó", "Aprobó",
          "Contabilizó", "Firma y sello del beneficiario", "C.C. / NIT", "COPIA NO NEGOCIABLE",
          "NIT 900.123.456-8", kCompanyNameUtf8})
      EXPECT_EQ(has(printed, form_text), c.blank) << form_text;
  }
}

}  // namespace
}  // namespace voq73
