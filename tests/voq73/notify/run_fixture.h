// A run of the procedure as the host makes it, on a database of the test's
// own: a temporary folder holding a SQLite file with only the rows the test
// adds, the user granted the process, the selection in GLO.QGCIG, the device
// request pointing the output files into the folder, and a scripted window
// layer that records what the run showed.
//
// Every test starts from the thread's printer settings, device request and
// mail log as a fresh thread has them, because all three are per thread and
// would otherwise carry over from the test before.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kdata/kdata.h"
#include "kserv/getdev.h"
#include "kserv/mail.h"
#include "report/page.h"
#include "report/printer.h"
#include "voq73/run/voq73.h"
#include "window/scripted.h"

namespace voq73::testing {

namespace fs = std::filesystem;

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_bytes(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// The texts drawn on a page file.
inline std::vector<std::string> page_texts(const std::string& bytes) {
  report::Page page;
  report::Status parsed = report::parse_page(bytes, &page);
  EXPECT_TRUE(parsed.ok()) << parsed.message();
  std::vector<std::string> texts;
  for (const auto& run : page.runs) texts.push_back(run.text);
  return texts;
}

inline bool any_contains(const std::vector<std::string>& texts, const std::string& needle) {
  for (const auto& t : texts)
    if (t.find(needle) != std::string::npos) return true;
  return false;
}

// One payment order the voucher loop can print: the order, its supplier and
// one cheque-paid invoice.
struct Order {
  std::string cnscig;
  std::string supplier;  // PRO.IDTERCERO
  std::string name;      // PRO.RAZONSOCIAL
  std::string email;     // PRO.EMAIL
  std::string voucher;   // CIG.N_CBTE
  double amount = 1000;
  bool supplier_exists = true;
};

class RunFixture : public ::testing::Test {
 protected:
  static constexpr const char* kCompany = "01";
  static constexpr const char* kUser = "ana";
  static constexpr const char* kApplication = "CXP";

  void SetUp() override {
    // A short folder: CFG.TMPFILE holds 60 characters.
    std::string pattern = "/tmp/voq73-out-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    base_ = (dir_ / "R").string();
    std::string location = "sqlite:" + (dir_ / "run.db").string();
    ASSERT_EQ(kdata::create_database(location), std::nullopt);
    ASSERT_EQ(kdata::open_session(location), std::nullopt);

    report::printer_settings() = report::PrinterSettings{};
    kserv::device_request() = kserv::DeviceRequest{};
    kserv::clear_mail_outcomes();
    kserv::MailConfig mail;  // every field set: nothing from the environment
    mail.smtp_url = "";
    mail.user = "";
    mail.password_file = "";
    mail.outbox = (dir_ / "outbox").string();
    mail.failed = (dir_ / "fallidos").string();
    kserv::set_mail_config(mail);

    auto& prm = db().PRM;
    prm.clear();
    prm.USUARIO = kUser;
    prm.APLICACION = kApplication;
    prm.PROCESO = "VOQ73";
    ASSERT_EQ(prm.add(), kdata::kOk);

    auto& fpf = db().FPF;
    fpf.clear();
    fpf.CODIGO = "CH";
    fpf.TIPO = "C";
    ASSERT_EQ(fpf.add(), kdata::kOk);
    auto& bco = db().BCO;
    bco.clear();
    bco.CODIGO = "07";
    bco.DESCRIPCION = "BANCOLOMBIA";
    ASSERT_EQ(bco.add(), kdata::kOk);
    auto& bcu = db().BCU;
    bcu.clear();
    bcu.BANCO = "07";
    bcu.SUCURSAL = "CENTRO";
    ASSERT_EQ(bcu.add(), kdata::kOk);
  }

  void TearDown() override {
    ui_.reset();
    kserv::set_mail_config({});
    kserv::clear_mail_outcomes();
    report::printer_settings() = report::PrinterSettings{};
    kserv::device_request() = kserv::DeviceRequest{};
    kdata::close_session();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  kdata::Session& db() { return kdata::session(); }

  void add_order(const Order& o) {
    auto& cig = db().CIG;
    cig.clear();
    cig.CNSCIG = o.cnscig;
    cig.N_CBTE = o.voucher;
    cig.IDTERCERO = o.supplier;
    cig.VALOR = o.amount;
    cig.FECHA = text::Date{18, 12, 2026};
    cig.COMPANIA = kCompany;
    ASSERT_EQ(cig.add(), kdata::kOk);
    if (o.supplier_exists) {
      auto& pro = db().PRO;
      pro.clear();
      pro.IDTERCERO = o.supplier;
      pro.RAZONSOCIAL = o.name;
      pro.NIT = "900" + o.supplier;
      pro.EMAIL = o.email;
      pro.BANCO = "07";
      ASSERT_EQ(pro.add(), kdata::kOk);
    }
    auto& fct = db().FCT;
    fct.clear();
    fct.CNSFCT = "F-" + o.cnscig;
    fct.N_FACTURA = "FV-" + o.cnscig;
    fct.IDTERCERO = o.supplier;
    fct.VR_TOTAL = o.amount;
    fct.ACUM_PAG = o.amount;
    ASSERT_EQ(fct.add(), kdata::kOk);
    auto& cigd = db().CIGD;
    cigd.clear();
    cigd.CNSCIG = o.cnscig;
    cigd.CNSFCT = "F-" + o.cnscig;
    cigd.N_FACTURA = "FV-" + o.cnscig;
    cigd.FORMAPAGO = "CH";
    cigd.BANCO = "07";
    cigd.SUCURSAL = "CENTRO";
    cigd.N_CHEQUE = "CH-" + o.cnscig;
    cigd.VALOR = o.amount;
    ASSERT_EQ(cigd.add(), kdata::kOk);
  }

  // Puts the order consecutives into the selection, as ordinary orders.
  void select(const std::vector<std::string>& consecutives) {
    auto& q = db().GLO.QGCIG;
    q.free();
    for (const auto& c : consecutives) {
      q.clear();
      q.CNSCIG = c;
      q.CLASE = "N";
      q.add();
    }
  }

  // A named setting as an administrator stores it for the company.
  void set_setting(std::string_view name, std::string_view value, std::string_view user = "") {
    auto& vsv = db().VSV;
    vsv.clear();
    vsv.NOMBRE = name;
    vsv.COMPANIA = kCompany;
    vsv.USUARIO = user;
    vsv.VALOR = value;
    ASSERT_EQ(vsv.add(), kdata::kOk);
  }
  void set_sender(std::string_view sender) { set_setting("RPT:DirEnviaPago", sender); }

  // The stored value of a setting of the company, or nullopt without a row.
  std::optional<std::string> setting(std::string_view name) {
    auto& vsv = db().VSV;
    std::string statement = "SELECT * FROM VSV WHERE NOMBRE = '" + std::string(name) +
                            "' AND COMPANIA = '" + kCompany + "'";
    EXPECT_EQ(vsv.set_sql(statement), kdata::kOk) << vsv.error_text();
    if (vsv.next() != kdata::kOk) return std::nullopt;
    return std::string(vsv.VALOR.view());
  }

  // Every error-log text, clipped, in the order added.
  std::vector<std::string> error_log() {
    std::vector<std::string> texts;
    auto& RRU = db().RRU;
    EXPECT_EQ(RRU.set_sql("SELECT * FROM RRU ORDER BY ID"), kdata::kOk) << RRU.error_text();
    while (RRU.next() == kdata::kOk) texts.emplace_back(RRU.MENSAJE.clip());
    return texts;
  }

  // What the device dialog offers and the user confirms unchanged.
  kserv::DeviceRequest& device() {
    kserv::DeviceRequest& r = kserv::device_request();
    if (r.tmp_base.empty()) r.tmp_base = base_;
    return r;
  }

  // The globals the host fills before it calls the procedure.
  void host_globals() {
    kdata::Session& s = db();
    s.CFG.USUARIO = kUser;
    s.CFG.APLICACION = kApplication;
    s.GLO.CIAUSR = kCompany;
  }

  // Runs VOQ73 as the host does, with a fresh scripted window layer.
  void run(std::string_view destination, window::Script script = {}) {
    device().destination = std::string(destination);
    host_globals();
    window::ScopedUi scoped(fresh_ui(std::move(script)));
    VOQ73();
  }

  // A new scripted window layer; the one before is dropped with its events.
  window::ScriptedUi& fresh_ui(window::Script script = {}) {
    ui_ = std::make_unique<window::ScriptedUi>(std::move(script));
    return *ui_;
  }
  window::ScriptedUi& ui() { return *ui_; }

  std::vector<window::Event> messages() const {
    return ui_->events_of(window::Event::Kind::kMessage);
  }

  // The output files the run writes beside its base path.
  fs::path file(std::string_view suffix) const { return base_ + std::string(suffix); }

  const fs::path& dir() const { return dir_; }
  const std::string& base() const { return base_; }

 private:
  fs::path dir_;
  std::string base_;
  std::unique_ptr<window::ScriptedUi> ui_;
};

}  // namespace voq73::testing
