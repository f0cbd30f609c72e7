// What a supplier receives: whole "Email" runs against a real SMTP server,
// each mail's MIME tree, its body against its voucher page, and its PDF
// payment advice read back with pdftotext; and the pages printed on blank
// paper over the voucher form.
#include <gtest/gtest.h>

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

std::string pdf_text(const fs::path& pdf) {
  std::string out;
  FILE* p = ::popen(("pdftotext -layout '" + pdf.string() + "' - 2>&1").c_str(), "r");
  if (!p) return out;
  char buffer[4096];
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
  EXPECT_TRUE(report::parse_page(bytes, &page).ok());
  std::map<std::pair<int, int>, std::string> at;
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
    ASSERT_EQ(epr.add(), kdata::kOk);
  }
};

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

TEST_F(Voq73Advice, EachSupplierGetsItsOwnAdviceAndABodyThatSaysWhatItsVoucherSays) {
  SmtpServer server(dir() / "smtp");
  ASSERT_NE(server.port(), 0);
  kserv::MailConfig mail = kserv::mail_config();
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
    const std::string pdf_name =
        "Comprobante-CE-" + std::string(i == 0 ? "CE-101" : "_-7") + ".pdf";
    const fs::path attachments = m / "attachments";
    EXPECT_FALSE(fs::exists(attachments / page_name));
    EXPECT_EQ(read_bytes(attachments / (pdf_name + ".type")), "application/pdf");
    const std::string page = read_bytes(voucher_page_name(base(), i + 1));

    // Accents right in the subject and the sender's name.
    EXPECT_EQ(read_bytes(m / "subject"),
              "Pago de Facturas con Comprobante No. " + text::to_utf8(own.voucher));
    const std::string from = read_bytes(m / "from");
    EXPECT_TRUE(has(from, kCompanyNameUtf8)) << from;
    EXPECT_TRUE(has(from, "<pagos@montana.com.co>")) << from;

    // The body's figures are the page's.
    auto texts = texts_at(page);
    auto at = [&texts](int x, int y) { return texts[{x, y}]; };
    std::string figures;
    for (const auto& [where, shown] : texts)
      if (where.second == 594 && has(shown, "*"))  // the amount box of the cheque
        for (char c : shown)
          if (c != '*' && c != ' ') figures += c;
    ASSERT_FALSE(figures.empty());
    // The page groups with commas ("1,730,000"); people read pesos with dots.
    std::string pesos = "$ " + figures;
    for (char& c : pesos)
      if (c == ',') c = '.';
    const std::string own_pesos = i == 0 ? "$ 1.250.000" : "$ 480.000";
    const std::string words = at(723, 1260) + (at(608, 1510).empty() ? "" : " " + at(608, 1510));
    const std::string date = at(2667, 3240) + "/" + at(2354, 3240) + "/" + at(1813, 3240);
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
    EXPECT_EQ(at(5958, 3396), text::to_utf8(own.voucher));
    EXPECT_EQ(at(1366, 3760), "BANCOLOMBIA");
    EXPECT_TRUE(has(at(417, 4094), "FV-" + own.cnscig)) << "the invoice is the voucher's";
    const std::string body = read_bytes(m / "body");
    const std::string html = read_bytes(m / "html");
    for (const std::string& line : lines) EXPECT_TRUE(has(body, line)) << line << "\n" << body;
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
    EXPECT_FALSE(has(advice, "COPIA NO NEGOCIABLE"));
    EXPECT_FALSE(has(advice, other_name));
    EXPECT_FALSE(has(advice, "No. " + text::to_utf8(other.voucher)));
    // It lies beside the page file, as the kept mail's does.
    EXPECT_TRUE(fs::exists(fs::path(base()).parent_path() / pdf_name));
  }
}

TEST_F(Voq73Advice, ThePageFileGoesBesideTheAdviceOnlyWhenTheSettingAsksForIt) {
  struct Case {
    const char* why;
    const char* setting;  // nullptr: no row, the default
    bool page;
  };
  for (const Case& c :
       {Case{"default", nullptr, false}, Case{"0", "0", false}, Case{"1", "1", true}}) {
    SCOPED_TRACE(c.why);
    SmtpServer server(dir() / (std::string("smtp-") + c.why));
    ASSERT_NE(server.port(), 0);
    kserv::MailConfig mail = kserv::mail_config();
    mail.smtp_url = server.url();
    mail.outbox = "";
    kserv::set_mail_config(mail);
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
    EXPECT_EQ(has(structure, "image/x-wmf\n"), c.page) << structure;
    EXPECT_TRUE(has(structure, "application/pdf\n")) << structure;
    const fs::path page =
        arrived[0] / "attachments" / fs::path(voucher_page_name(base(), 1)).filename();
    if (c.page) {
      EXPECT_EQ(read_bytes(page), read_bytes(voucher_page_name(base(), 1)));
    }
  }
}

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
    report::printer_settings() = report::PrinterSettings{};
    report::printer_settings().set_blank_paper(c.blank);
    const fs::path print_file = dir() / (std::string(c.blank ? "blanco" : "preimpreso") + ".pdf");
    device().tmp_base = print_file.string();
    run("Disco", {.print = true});
    ASSERT_EQ(db().GlobalResponse, 1);
    const std::string printed = pdf_text(print_file);
    EXPECT_TRUE(has(printed, "ALFA LTDA")) << printed;
    for (const char* form_text :
         {"COMPROBANTE DE EGRESO", "No. CE-101", "No. Ñ-7", "Elaboró", "Revisó", "Aprobó",
          "Contabilizó", "Firma y sello del beneficiario", "C.C. / NIT", "COPIA NO NEGOCIABLE",
          "NIT 900.123.456-8", kCompanyNameUtf8})
      EXPECT_EQ(has(printed, form_text), c.blank) << form_text;
  }
}

}  // namespace
}  // namespace voq73
