// The remittance advice of every demonstration order, read back with
// pdftotext: its invoice table and totals are the voucher's in the database,
// and its net paid is the cheque's amount.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "company/demo.h"
#include "kdata/kdata.h"
#include "kserv/getdev.h"
#include "kserv/mail.h"
#include "text/money.h"
#include "text/text.h"
#include "voq73/run/voq73.h"
#include "window/scripted.h"

namespace voq73 {
namespace {

namespace fs = std::filesystem;

// Returns what pdftotext prints for the PDF, with its error output folded in, so a failed
// conversion comes back as text and shows up in the expectations that print it. The path stands
// between single quotes in a shell command, so it must contain none itself. The result is empty
// when the pipe cannot be opened.
std::string pdf_text(const fs::path& pdf) {
  std::string out;
  FILE* p = ::popen(("pdftotext -layout '" + pdf.string() + "' - 2>&1").c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  ::pclose(p);
  return out;
}

// The line of `text` that holds `first` and, after it, `second`.
bool line_with(const std::string& text, const std::string& first, const std::string& second) {
  // A last line without a newline ends at the end of the text, and the step past it then ends the
  // loop.
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    std::size_t f = line.find(first);
    // The second search starts after the whole of the first match, so the two can neither overlap
    // nor stand in the other order.
    if (f != std::string::npos && line.find(second, f + first.size()) != std::string::npos)
      return true;
    at = end + 1;
  }
  return false;
}

// Runs the program once over a freshly filled database, then reads the vouchers back from the
// tables and compares each one's PDF with them.
TEST(Voq73AdviceDemo, EveryOrdersAdviceListsItsInvoicesAndAddsUpToItsCheque) {
  std::string pattern = "/tmp/voq73-aviso-XXXXXX";
  // mkdtemp writes the final name over the X's in place, so the pattern is a mutable string and is
  // read only after the call.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const std::string location = "sqlite:" + (dir / "demo.db").string();
  ASSERT_EQ(kdata::create_database(location), std::nullopt);
  ASSERT_EQ(kdata::open_session(location), std::nullopt);
  kdata::Session& db = kdata::session();
  ASSERT_EQ(kdata::fill_demo(db, 1, 8), std::nullopt);
  kserv::MailConfig mail;
  mail.smtp_url = "";
  mail.user = "";
  mail.password_file = "";
  mail.outbox = (dir / "outbox").string();
  mail.failed = (dir / "fallidos").string();
  kserv::set_mail_config(mail);
  // Starting from an empty request keeps settings of an earlier test in the same process out of
  // this run.
  kserv::device_request() = kserv::DeviceRequest{};
  kserv::device_request().tmp_base = (dir / "R").string();
  kserv::device_request().destination = "Email";

  auto& q = db.GLO.QGCIG;
  q.free();
  for (const auto& [cns, clase] : kdata::pending_orders(db)) {
    q.clear();
    q.CNSCIG = cns;
    q.CLASE = std::string(1, clase);
    q.add();
  }
  db.CFG.USUARIO = "cajero";
  db.CFG.APLICACION = "CXP";
  db.GLO.CIAUSR = "01";
  db.GLO.STRING99 = "0";  // a posting run: every voucher numbered and posted
  {
    window::ScriptedUi ui;
    window::ScopedUi scoped(ui);
    VOQ73();
  }

  // Every posted order, ordinary or global, has its advice.
  int checked = 0;
  for (const char* table : {"CIG", "CIGT"}) {
    const bool global = std::string(table) == "CIGT";
    kdata::File<kdata::CIGRecord> cig{db};
    kdata::File<kdata::CIGTRecord> cigt{db};
    // An order that belongs to a global one has its CNSCIGT filled in. The first pass leaves it
    // out, and the second reaches it through its CIGT row, so no voucher is counted twice.
    std::string sql = std::string("SELECT * FROM ") + table + " WHERE ESTADO = 'C'" +
                      (global ? "" : " AND CNSCIGT = ''");
    ASSERT_EQ(global ? cigt.set_sql(sql) : cig.set_sql(sql), kdata::kOk);
    // One of the two files has a query open in each pass; the same flag must pick it here, above
    // and in the fields read below.
    while ((global ? cigt.next() : cig.next()) == kdata::kOk) {
      const std::string cns(global ? cigt.CNSCIGT.clip() : cig.CNSCIG.clip());
      const std::string voucher(global ? cigt.N_CBTE.clip() : cig.N_CBTE.clip());
      const double amount = global ? double(cigt.VALOR) : double(cig.VALOR);
      SCOPED_TRACE(cns + " " + voucher);
      const fs::path pdf = dir / ("Comprobante-CE-" + voucher + ".pdf");
      if (!fs::exists(pdf)) continue;  // posted before the run: not this run's
      const std::string advice = pdf_text(pdf);
      EXPECT_NE(advice.find("Comprobante de egreso No. " + voucher), std::string::npos) << advice;

      kdata::File<kdata::CIGDRecord> cigd{db};
      ASSERT_EQ(cigd.set_sql(std::string("SELECT * FROM CIGD WHERE ") +
                             (global ? "CNSCIGT = '" : "CNSCIG = '") + cns + "'"),
                kdata::kOk);
      std::int64_t covered = 0;
      int rows = 0;
      while (cigd.next() == kdata::kOk) {
        const double paid = cigd.VALOR;
        // Centavos are summed as integers, each amount rounded first: three payments of 0.10 give
        // exactly 30, where adding doubles would drift.
        covered += std::llround(paid * 100);
        ++rows;
        kdata::File<kdata::FCTRecord> fct{db};
        fct.clear();
        fct.CNSFCT = cigd.CNSFCT.clip();
        ASSERT_EQ(fct.try_fetch(fct.FCTLLAVE0), kdata::kOk);
        const double total = fct.VR_TOTAL;
        const text::Date date = fct.FECHA;
        const std::string row = fmt::format("{:02}/{:02}/{:04}", date.day, date.month, date.year);
        // The space after the invoice number keeps FV-1 from matching a line for FV-12. The three
        // checks share their middle values, number to date, date to total and total to paid, which
        // fixes the order of the columns.
        EXPECT_TRUE(line_with(advice, std::string(fct.N_FACTURA.clip()) + " ", row))
            << fct.N_FACTURA.clip() << "\n"
            << advice;
        EXPECT_TRUE(line_with(advice, row, text::pesos(total) + " ")) << advice;
        EXPECT_TRUE(line_with(advice, text::pesos(total), text::pesos(paid))) << advice;
      }
      // Without a row the loop above would have checked nothing.
      ASSERT_GT(rows, 0);
      EXPECT_TRUE(line_with(advice, "Total facturas", text::pesos_of_centavos(covered))) << advice;
      // The cheque is whole pesos; the net paid is it.
      const std::string cheque = text::pesos(std::round(amount));
      EXPECT_TRUE(line_with(advice, "Neto pagado", cheque)) << advice;
      EXPECT_TRUE(line_with(advice, "Valor del cheque:", cheque)) << advice;
      ++checked;
    }
  }
  // Every advice the run wrote was one of them.
  int written = 0;
  // The comparison adds 0 or 1. The iterator does not enter subfolders, so PDFs below the outbox
  // are not counted; one here that matched no voucher makes this exceed the checked ones.
  for (const auto& e : fs::directory_iterator(dir)) written += e.path().extension() == ".pdf";
  EXPECT_GT(checked, 0);
  EXPECT_EQ(checked, written);
  // These settings are global to the process, so they are put back for later tests. The session
  // closes before the folder holding its database is removed, and the error code keeps a failed
  // removal from throwing.
  kserv::set_mail_config({});
  kserv::device_request() = kserv::DeviceRequest{};
  kdata::close_session();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace
}  // namespace voq73
