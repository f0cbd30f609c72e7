// A run's own world for the procedure's tests: a database of its own (a
// temporary SQLite file, or on PostgreSQL for the suites made OnDrivers)
// with the schema and a small company ("01"), the host's globals of the
// calling thread set as the host sets them, a scripted window layer, and the
// output base in the same temporary folder.
//
// The company: user "cajero" may run VOQ73 of application "CXP"; bank "07"
// ("Banco de Bogota", branch "001"); payment form "CH" (a cheque); supplier
// "900" PAPELERIA LA ESTRELLA with current account "001-22" at bank 07; the
// company's account 07/001/123 on ledger account 111005 with next cheque
// 5001; voucher type "CE" numbered "E-" from 101; payables on 220501; the
// four settings of the voucher loop stored company-wide with their defaults.
// Orders are added by the tests: order("O1", 250000) is an ordinary order of
// supplier 900 dated 5 March 2021, voucher "OP-O1", paying one invoice of the
// same amount by cheque from 07/001/123.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kdata/kdata.h"
#include "kserv/getdev.h"
#include "kserv/mail.h"
#include "report/page.h"
#include "report/printer.h"
#include "test_database.h"
#include "voq73/run/run.h"
#include "voq73/run/voq73.h"
#include "window/scripted.h"

namespace voq73::testing {

using window::Event;

inline constexpr const char* kProgressWindow = "P1$PROGRESSWINDOW";

// Adds the file's buffer as a row.
inline void add_row(kdata::FileBase& file) {
  ASSERT_EQ(file.add(), kdata::kOk) << file.name() << ": " << file.error_text();
}

// The host's side of a call on the calling thread: user, application and
// company in the session, and the device dialog's proposal.
inline void set_up_host(const std::string& tmp_base, const std::string& destination = "MetaFile") {
  auto& s = kdata::session();
  s.CFG.USUARIO = "cajero";
  s.CFG.APLICACION = "CXP";
  s.GLO.CIAUSR = "01";
  kserv::DeviceRequest& request = kserv::device_request();
  request = kserv::DeviceRequest{};
  request.destination = destination;
  request.tmp_base = tmp_base;
  request.printer = "Cheques";
}

// Puts an order into the selection queue.
inline void select(std::string_view cnscig, std::string_view clase = "N") {
  auto& Q = kdata::session().GLO.QGCIG;
  Q.clear();
  Q.CLASE = clase;
  Q.CNSCIG = cnscig;
  Q.add();
}

// Every text of a page file, in drawing order.
inline std::vector<std::string> page_texts(const std::string& path) {
  report::Page page;
  report::Status read = report::read_page(path, &page);
  EXPECT_TRUE(read.ok()) << path << ": " << read.message();
  std::vector<std::string> texts;
  for (const auto& run : page.runs) texts.push_back(run.text);
  return texts;
}

inline int count_of(const std::vector<std::string>& texts, std::string_view text) {
  int n = 0;
  for (const auto& t : texts) n += t == text ? 1 : 0;
  return n;
}

// The band a text run belongs to: a page holds two voucher bands, one below
// the other, each 6,927 thousandths of an inch high.
inline constexpr int kBandHeight = 6927;

inline std::vector<std::string> band_texts(const std::string& path, int band) {
  report::Page page;
  EXPECT_TRUE(report::read_page(path, &page).ok()) << path;
  std::vector<std::string> texts;
  for (const auto& run : page.runs)
    if (run.y / kBandHeight == band - 1) texts.push_back(run.text);
  return texts;
}

// What a run must leave behind whichever way it ended: the progress window,
// if it was opened, closed after the previewer; the report's page folder gone.
inline void expect_torn_down(const window::ScriptedUi& ui) {
  bool open = false;
  bool previewer_done = false;
  for (const Event& e : ui.events()) {
    if (e.kind == Event::Kind::kPreviewShutDown) previewer_done = true;
    if (e.target != kProgressWindow) continue;
    if (e.kind == Event::Kind::kOpen) open = true;
    if (e.kind == Event::Kind::kClose) {
      open = false;
      EXPECT_TRUE(previewer_done || ui.events_of(Event::Kind::kPreviewShutDown).empty())
          << "the progress window closed before the previewer";
    }
  }
  EXPECT_FALSE(open) << "the progress window is still open";
  // An exported page is previewed where the export put it, and stays.
  for (const Event& init : ui.events_of(Event::Kind::kPreviewInit))
    for (const std::string& page : init.pages) {
      if (!std::filesystem::path(page).parent_path().filename().string().starts_with(
              "voq73-paginas-"))
        continue;
      EXPECT_FALSE(std::filesystem::exists(page)) << page;
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(page).parent_path())) << page;
    }
}

// The texts written into one control of the progress window, in order.
inline std::vector<std::string> progress_texts(const window::ScriptedUi& ui, int control) {
  std::vector<std::string> texts;
  for (const Event& e : ui.events_of(Event::Kind::kText))
    if (e.target == kProgressWindow && e.control == control) texts.push_back(e.text);
  return texts;
}

class RunDb : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "voq73-run-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    database_ = std::make_unique<voq73_test::ScratchDatabase>(driver(), dir_.string());
    location_ = database_->location();
    ASSERT_FALSE(location_.empty()) << "no " << driver() << " database: " << database_->error();
    ASSERT_EQ(kdata::create_database(location_), std::nullopt);
    ASSERT_EQ(kdata::open_session(location_), std::nullopt);
    set_up_host(tmp_base());
    kserv::clear_mail_outcomes();
    add_company();
  }

  void TearDown() override {
    kdata::close_session();
    database_.reset();
    report::printer_settings() = report::PrinterSettings{};
    kserv::set_mail_config({});
    kserv::clear_mail_outcomes();
    kserv::device_request() = kserv::DeviceRequest{};
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // The driver the database is on; OnDrivers makes it the test's parameter.
  virtual std::string driver() const { return "sqlite"; }

  kdata::Session& db() { return kdata::session(); }
  const std::filesystem::path& dir() const { return dir_; }
  const std::string& location() const { return location_; }
  std::string tmp_base() const { return (dir_ / "pago").string(); }
  // The n-th page the run exported ("MetaFile" and "Email").
  std::string page(int n) const {
    char name[16];
    std::snprintf(name, sizeof name, "%03d.wmf", n);
    return tmp_base() + name;
  }

  // Calls the procedure as the host does, on the scripted window layer, and
  // checks the teardown.
  void run(window::ScriptedUi& ui) {
    {
      window::ScopedUi scoped(ui);
      VOQ73();
    }
    expect_torn_down(ui);
  }
  void run() { run(ui); }

  void sql(std::string_view statement) {
    ASSERT_EQ(db().execute(statement), kdata::kOk) << statement << ": " << db().last_error();
  }

  void supplier(std::string_view id, std::string_view name, std::string_view cuenta = "001-22",
                std::string_view banco = "07", std::string_view tipo_cta = "D",
                std::string_view email = "ventas@estrella.co") {
    auto& PRO = db().PRO;
    PRO.clear();
    PRO.IDTERCERO = id;
    PRO.RAZONSOCIAL = name;
    PRO.NIT = "900123456";
    PRO.CUENTA = cuenta;
    PRO.BANCO = banco;
    PRO.TIPO_CTA = tipo_cta;
    PRO.EMAIL = email;
    add_row(PRO);
  }

  // An ordinary order with one invoice paid in full by cheque ("F" & cns,
  // number "A-" & cns), unless with_detail is false.
  void order(std::string_view cns, double value, std::string_view supplier_id = "900",
             bool with_detail = true, std::string_view global = "") {
    auto& CIG = db().CIG;
    CIG.clear();
    CIG.CNSCIG = cns;
    CIG.N_CBTE = "OP-" + std::string(cns);
    CIG.IDTERCERO = supplier_id;
    CIG.FECHA = {5, 3, 2021};
    CIG.USUARIO = "cajero";
    CIG.VALOR = value;
    CIG.COMPANIA = "01";
    CIG.ESTADO = "P";
    CIG.CNSCIGT = global;
    add_row(CIG);
    if (with_detail) invoice(cns, global, value, supplier_id);
  }

  // A global order over the ordinary orders that name it.
  void global_order(std::string_view cnst, double value, std::string_view supplier_id = "900") {
    auto& CIGT = db().CIGT;
    CIGT.clear();
    CIGT.CNSCIGT = cnst;
    CIGT.N_CBTE = "OG-" + std::string(cnst);
    CIGT.IDTERCERO = supplier_id;
    CIGT.FECHA = {6, 4, 2021};
    CIGT.VALOR = value;
    CIGT.COMPANIA = "01";
    CIGT.ESTADO = "P";
    add_row(CIGT);
  }

  // The invoice "F" & cns and the detail row of order cns that pays it.
  void invoice(std::string_view cns, std::string_view global, double value,
               std::string_view supplier_id = "900") {
    auto& FCT = db().FCT;
    FCT.clear();
    FCT.CNSFCT = "F" + std::string(cns);
    FCT.N_FACTURA = "A-" + std::string(cns);
    FCT.IDTERCERO = supplier_id;
    FCT.VR_TOTAL = value;
    FCT.CUENTA = "220501";
    FCT.COMPANIA = "01";
    add_row(FCT);
    auto& CIGD = db().CIGD;
    CIGD.clear();
    CIGD.CNSCIG = cns;
    CIGD.CNSCIGT = global;
    CIGD.CNSFCT = "F" + std::string(cns);
    CIGD.N_FACTURA = "A-" + std::string(cns);
    CIGD.FORMAPAGO = "CH";
    CIGD.BANCO = "07";
    CIGD.SUCURSAL = "001";
    CIGD.CTA_BCO = "123";
    CIGD.VALOR = value;
    add_row(CIGD);
  }

  // Every RRU message, clipped, in the order added.
  std::vector<std::string> logged() {
    std::vector<std::string> messages;
    auto& RRU = db().RRU;
    EXPECT_EQ(RRU.set_sql("SELECT * FROM RRU ORDER BY ID"), kdata::kOk);
    while (RRU.next() == kdata::kOk) messages.emplace_back(RRU.MENSAJE.clip());
    return messages;
  }

  // The order each record of the log was written for, "CLASE:ORDEN" ("" for
  // a record of none), in the order of the log.
  std::vector<std::string> logged_orders() {
    std::vector<std::string> orders;
    auto& RRU = db().RRU;
    EXPECT_EQ(RRU.set_sql("SELECT * FROM RRU ORDER BY ID"), kdata::kOk);
    while (RRU.next() == kdata::kOk)
      orders.push_back(RRU.ORDEN.blank() ? std::string()
                                         : std::string(RRU.CLASE.clip()) + ":" +
                                               std::string(RRU.ORDEN.clip()));
    return orders;
  }

  // Rows of a table that satisfy `where` (SQL), counted through the file.
  int rows(std::string_view table, std::string_view where) {
    for (kdata::FileBase* file : db().files()) {
      if (std::string_view(file->name()) != table) continue;
      EXPECT_EQ(
          file->set_sql("SELECT * FROM " + std::string(table) + " WHERE " + std::string(where)),
          kdata::kOk)
          << file->error_text();
      int n = 0;
      while (file->next() == kdata::kOk) ++n;
      return n;
    }
    ADD_FAILURE() << "no file " << table;
    return -1;
  }

  std::string estado_of(std::string_view cns) {
    auto& CIG = db().CIG;
    CIG.clear();
    CIG.CNSCIG = cns;
    EXPECT_EQ(CIG.try_fetch(CIG.CIGLLAVE0), kdata::kOk) << cns;
    return std::string(CIG.ESTADO.clip());
  }

  std::vector<long> mail_numbers() const {
    std::vector<long> numbers;
    for (const auto& m : last_run_report().mail) numbers.push_back(m.nro);
    return numbers;
  }

  window::ScriptedUi ui;

 private:
  void add_company() {
    auto& s = db();
    s.PRM.clear();
    s.PRM.USUARIO = "cajero";
    s.PRM.APLICACION = "CXP";
    s.PRM.PROCESO = "VOQ73";
    add_row(s.PRM);
    const char* settings[][2] = {{"CIG:NRO_EGRESO", "1"},
                                 {"MCH:Cbte_Bco", "0"},
                                 {"Mch:Detalle", "0"},
                                 {"CIG:Rpt_Liquidacion", "0"}};
    for (const auto& setting : settings) {
      s.VSV.clear();
      s.VSV.NOMBRE = setting[0];
      s.VSV.COMPANIA = "01";
      s.VSV.VALOR = setting[1];
      s.VSV.TIPO = "Numerica";
      add_row(s.VSV);
    }
    s.BCO.clear();
    s.BCO.CODIGO = "07";
    s.BCO.DESCRIPCION = "Banco de Bogota";
    add_row(s.BCO);
    s.BCU.clear();
    s.BCU.BANCO = "07";
    s.BCU.SUCURSAL = "001";
    s.BCU.DESCRIPCION = "CENTRO";
    add_row(s.BCU);
    s.FPF.clear();
    s.FPF.CODIGO = "CH";
    s.FPF.DESCRIPCION = "CHEQUE";
    s.FPF.TIPO = "C";
    add_row(s.FPF);
    for (const char* account : {"220501", "111005"}) {
      s.CUE.clear();
      s.CUE.COMPANIA = "01";
      s.CUE.CUENTA = account;
      s.CUE.DESCRIPCION = account[0] == '2' ? "PROVEEDORES NACIONALES" : "BANCO DE BOGOTA 123";
      add_row(s.CUE);
    }
    s.CBT.clear();
    s.CBT.COMPANIA = "01";
    s.CBT.CODIGO = "CE";
    s.CBT.DESCRIPCION = "COMPROBANTE DE EGRESO";
    add_row(s.CBT);
    s.CBTN.clear();
    s.CBTN.COMPANIA = "01";
    s.CBTN.COMPROBANTE = "CE";
    s.CBTN.PREFIJO = "E-";
    s.CBTN.ULTIMO = 100;
    add_row(s.CBTN);
    s.BCT.clear();
    s.BCT.BANCO = "07";
    s.BCT.SUCURSAL = "001";
    s.BCT.CTA_BCO = "123";
    s.BCT.COMPANIA = "01";
    s.BCT.CUENTA = "111005";
    s.BCT.COMPROBANTE = "CE";
    s.BCT.SIG_CHEQUE = 5001;
    s.BCT.TIPO_CTA = "D";
    add_row(s.BCT);
    supplier("900", "PAPELERIA LA ESTRELLA");
  }

  std::filesystem::path dir_;
  std::string location_;
  std::unique_ptr<voq73_test::ScratchDatabase> database_;
};

// A RunDb suite run on each driver: TEST_P over
// INSTANTIATE_TEST_SUITE_P(Drivers, Suite, voq73_test::drivers(), voq73_test::driver_name).
template <class Fixture>
class OnDrivers : public Fixture, public ::testing::WithParamInterface<std::string> {
 protected:
  std::string driver() const override { return this->GetParam(); }
};

}  // namespace voq73::testing
