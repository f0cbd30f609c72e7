// VOQ73 from the host's side: the access check, the device dialog, the empty
// selection, a complete run, and the posting switch in GLO:STRING99.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kdata/names.h"
#include "run_db.h"
#include "text/date.h"

namespace voq73::testing {
namespace {

// The eleven files the set-up opens with their relations.
std::vector<kdata::FileBase*> relations() {
  auto& R = kdata::session().Relate;
  return {&R.CBT, &R.CUI,  &R.BCO,  &R.CIG,  &R.IPF, &R.GCSP,
          &R.TDR, &R.WDUM, &R.WQBS, &R.CIGT, &R.RRU};
}

// A scripted window layer that also notes, when the device dialog runs, what
// the set-up has done by then.
class ProbingUi : public window::ScriptedUi {
 public:
  std::optional<window::DeviceChoice> device_dialog(const window::DeviceChoice& proposed,
                                                    bool host_cancels) override {
    relations_open_at_dialog = true;
    for (const kdata::FileBase* file : relations())
      relations_open_at_dialog = relations_open_at_dialog && file->is_open();
    response_at_dialog = kdata::session().GlobalResponse;
    return ScriptedUi::device_dialog(proposed, host_cancels);
  }

  bool relations_open_at_dialog = false;
  int response_at_dialog = -1;
};

bool any_relation_open() {
  for (const kdata::FileBase* file : relations())
    if (file->is_open()) return true;
  return false;
}

class Voq73RunEntryBase : public RunDb {};
class Voq73RunEntry : public OnDrivers<Voq73RunEntryBase> {};
INSTANTIATE_TEST_SUITE_P(Drivers, Voq73RunEntry, voq73_test::drivers(), voq73_test::driver_name);

struct EarlyEnd {
  const char* why;
  // The window layer's events; "{base}" stands for the output base.
  std::vector<std::string> events;
  bool granted = true;
  bool user_cancels = false;
  bool host_cancels = false;
  bool order_selected = true;
  std::string destination = "MetaFile";
  bool stamped = true;            // GLO:FECHA and GLO:HORA set
  bool printer_set_up = false;    // the print file and the copies applied
  const char* proceso = "VOQ73";  // CFG:PROCESO afterwards
};

const std::string kMade = "make P1$PROGRESSWINDOW";
const std::string kDialog = "device dialog \"MetaFile\" \"{base}\"";

// The refusal comes last: it takes the user's grant away. Its only message is
// the access check's own (the host routine's), matched by its beginning.
const EarlyEnd kEarlyEnds[] = {
    {.why = "the user cancels the dialog",
     .events = {kMade, kDialog},
     .user_cancels = true,
     .proceso = ""},
    {.why = "the host cancels the dialog",
     .events = {kMade, kDialog + " host cancels"},
     .host_cancels = true,
     .proceso = ""},
    {.why = "empty selection: the message after the dialog",
     .events = {kMade, "device dialog \"Disco\" \"{base}\"",
                "message \"No existen Comprobantes para Generar\" caption \"Revise\" icon stop "
                "buttons 1"},
     .order_selected = false,
     .destination = "Disco",
     .printer_set_up = true},
    {.why = "access refused",
     .events = {kMade, "message \"El usuario \"cajero\" no tiene permiso"},
     .granted = false,
     .stamped = false},
};

std::string with_base(std::string line, const std::string& base) {
  std::size_t at = line.find("{base}");
  if (at != std::string::npos) line.replace(at, 6, base);
  return line;
}

TEST_P(Voq73RunEntry, EarlyEndsAnswerTwoAndShowNoWindowOfTheirOwn) {
  order("O1", 250000);
  constexpr std::int32_t kOldDay = 4, kOldTime = 1;
  for (const EarlyEnd& c : kEarlyEnds) {
    SCOPED_TRACE(c.why);
    if (!c.granted) sql("DELETE FROM PRM");
    set_up_host(tmp_base(), c.destination);
    kserv::device_request().cancel = c.host_cancels;
    kserv::device_request().copies = 2;
    report::printer_settings() = report::PrinterSettings{};
    db().GLO.QGCIG.free();
    if (c.order_selected) select("O1");
    db().GLO.FECHA = kOldDay;
    db().GLO.HORA = kOldTime;
    db().GlobalResponse = 9;
    ProbingUi probe;
    probe.script().cancel_device = c.user_cancels;

    run(probe);

    EXPECT_EQ(db().GlobalResponse, 2);
    std::vector<std::string> expected;
    for (const std::string& line : c.events) expected.push_back(with_base(line, tmp_base()));
    std::vector<std::string> lines = probe.lines();
    if (!c.granted && lines.size() == expected.size())
      lines.back() = lines.back().substr(0, expected.back().size());
    EXPECT_EQ(lines, expected);
    EXPECT_FALSE(any_relation_open());
    EXPECT_EQ(db().CFG.PROCESO.clip(), c.proceso);
    if (c.granted) {
      EXPECT_TRUE(probe.relations_open_at_dialog) << "relations opened before the dialog";
      EXPECT_EQ(probe.response_at_dialog, 0);
    }
    if (c.stamped) {
      EXPECT_EQ(db().GLO.FECHA, text::today());
      EXPECT_NE(db().GLO.HORA, kOldTime);
    } else {
      EXPECT_EQ(db().GLO.FECHA, kOldDay);
      EXPECT_EQ(db().GLO.HORA, kOldTime);
    }
    EXPECT_EQ(last_run_report().pages, 0);
    EXPECT_TRUE(last_run_report().mail.empty());
    EXPECT_EQ(rows("CIG", "ESTADO = 'P'"), 1);
    // The printer set-up, once made, stays after the early end.
    const report::PrinterSettings& printer = report::printer_settings();
    EXPECT_EQ(printer.print_to_file(), c.printer_set_up);
    EXPECT_EQ(printer.file_name(), c.printer_set_up ? tmp_base() : "");
    EXPECT_EQ(printer.copies(), c.printer_set_up ? 2 : 1);
  }
  EXPECT_EQ(logged(), std::vector<std::string>{
                          "ACCESO NEGADO AL USUARIO cajero PARA EL PROCESO VOQ73 DE LA APLICACION "
                          "CXP"});
}

TEST_P(Voq73RunEntry, CompleteRunPrintsTheVoucherAndAnswersOne) {
  order("O1", 250000);
  select("O1");
  db().GlobalRequest = 5;

  run();

  EXPECT_EQ(db().GlobalResponse, 1);
  EXPECT_EQ(db().GlobalRequest, 0);
  EXPECT_EQ(db().GLO.TREG, 100);
  EXPECT_EQ(db().CFG.PROCESO.clip(), "VOQ73");
  EXPECT_EQ(db().GLO.FECHA, text::today());
  EXPECT_EQ(ui.lines(), (std::vector<std::string>{
                            "make P1$PROGRESSWINDOW",
                            "device dialog \"MetaFile\" \"" + tmp_base() + "\"",
                            "open P1$PROGRESSWINDOW",
                            "text P1$PROGRESSWINDOW 3 \"0% Proceso\"",
                            "title P1$PROGRESSWINDOW \"Generando   Reporte\"",
                            "text P1$PROGRESSWINDOW 2 \"\"",
                            "text P1$PROGRESSWINDOW 2 \"Generando Cheques 100\"",
                            "display P1$PROGRESSWINDOW 0,0,0,0",
                            "preview init 1 pages",
                            "preview option 0 on",
                            "preview option 1 on",
                            "preview display 0,1,1,1 -> no print",
                            "preview shut down",
                            "close P1$PROGRESSWINDOW",
                        }));

  ASSERT_EQ(last_run_report().pages, 1);
  const std::vector<std::string> texts = page_texts(page(1));
  const std::pair<const char*, int> kPrinted[] = {
      {"*** PAPELERIA LA ESTRELLA **********", 1},  // payee line
      {"***** 250,000*****", 1},                    // amount box
      {"DOSCIENTOS CINCUENTA MIL PESOS M/CTE", 1},  // amount in words
      {"OP-O1", 1},                                 // the order's own voucher number
      {"PAPELERIA LA ESTRELLA", 1},                 // supplier
      {"900123456", 1},                             // its NIT
      {"001-22 - BANCO DE BOGOTA - CUENTA CORRIENTE", 1},
      {"Banco de Bogota", 1},  // paying bank
      {"123", 1},              // paying account
      {"2021", 2},             // the date on the cheque and on the voucher
      {"5", 1},
      {"3", 1},
      {" 5", 1},
      {" 3", 1},
  };
  for (const auto& [printed, times] : kPrinted)
    EXPECT_EQ(count_of(texts, printed), times) << printed;
  EXPECT_EQ(count_of(band_texts(page(1), 2), "Beneficiario:"), 0) << "one band only";

  ASSERT_EQ(last_run_report().mail.size(), 1u);
  EXPECT_EQ(last_run_report().mail[0].nro, 1);
  EXPECT_EQ(last_run_report().mail[0].email, "ventas@estrella.co");
  EXPECT_EQ(last_run_report().mail[0].comprobante, "OP-O1");
  EXPECT_TRUE(logged().empty());
  EXPECT_TRUE(std::filesystem::exists(tmp_base() + ".mjx"));
  EXPECT_EQ(rows("MCP", "1 = 1"), 0) << "not a posting run";

  // The company stays bound by name to the variable itself, after the run.
  EXPECT_EQ(kdata::bound_value("GLO:CIAUSR"), "01");
  db().GLO.CIAUSR = "02";
  EXPECT_EQ(kdata::bound_value("GLO:CIAUSR"), "02");
}

// The name stays bound after the run; when the host has since opened another
// session on this thread, it reads that session's company, never the one
// closed with the old session.
TEST_P(Voq73RunEntry, CompanyNameReadsTheSessionOpenNow) {
  order("O1", 250000);
  select("O1");
  run();
  kdata::close_session();
  ASSERT_EQ(kdata::open_session(location()), std::nullopt);
  db().GLO.CIAUSR = "03";

  EXPECT_EQ(kdata::bound_value("GLO:CIAUSR"), "03");
}

// The report's page folder cannot be made: the run ends early, says why in
// the error log, and still closes its window and its relations.
TEST_P(Voq73RunEntry, ReportThatCannotOpenEndsTheRunEarlyAndClosesWhatItOpened) {
  order("O1", 250000);
  select("O1");
  const char* old_tmpdir = std::getenv("TMPDIR");
  const std::string saved = old_tmpdir ? old_tmpdir : "";
  setenv("TMPDIR", (dir() / "no-such-folder").c_str(), 1);

  run();

  if (old_tmpdir)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  EXPECT_EQ(db().GlobalResponse, 2);
  EXPECT_TRUE(ui.events_of(Event::Kind::kPreviewInit).empty());
  const std::vector<std::string> log = logged();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("ERROR INTERNO EN VOQ73: ", 0), 0u) << log[0];
  EXPECT_FALSE(any_relation_open());
  EXPECT_EQ(estado_of("O1"), "P");
}

struct PostingSwitch {
  const char* string99;
  bool posts;
};

const PostingSwitch kPostingSwitches[] = {
    {"", false}, {"0", true}, {"0 contabilizar", true}, {"10", false}, {" 0", false},
};

// Each case pays its own order, so that the postings of earlier cases stand
// apart.
TEST_P(Voq73RunEntry, FirstCharacterZeroOfString99MakesAPostingRun) {
  int posted = 0;
  for (std::size_t i = 0; i < std::size(kPostingSwitches); ++i) {
    const PostingSwitch& c = kPostingSwitches[i];
    SCOPED_TRACE(std::string("GLO:STRING99 \"") + c.string99 + "\"");
    const std::string cns = "P" + std::to_string(i + 1);
    order(cns, 250000);
    db().GLO.QGCIG.free();
    select(cns);
    db().GLO.STRING99 = c.string99;
    ui.clear_events();

    run();

    EXPECT_EQ(db().GlobalResponse, 1);
    ASSERT_EQ(last_run_report().pages, 1);
    const std::vector<std::string> texts = page_texts(page(1));
    if (c.posts) {
      ++posted;
      const std::string number = "E-" + std::to_string(100 + posted);
      const std::string cheque = std::to_string(5000 + posted);
      EXPECT_EQ(count_of(texts, number), 1) << "the posting's voucher number is printed";
      EXPECT_EQ(count_of(texts, cheque), 1) << "and its cheque number";
      EXPECT_EQ(count_of(texts, "OP-" + cns), 0);
      EXPECT_EQ(count_of(texts, "220501"), 1) << "the posted entries are the voucher's lines";
      EXPECT_EQ(rows("MCP", "MCPCNS = '" + cns + "'"), 1);
      EXPECT_EQ(rows("MCH", "MCPCNS = '" + cns + "'"), 2);
      EXPECT_EQ(estado_of(cns), "C");
      EXPECT_EQ(last_run_report().mail.at(0).comprobante, number);
    } else {
      EXPECT_EQ(count_of(texts, "OP-" + cns), 1);
      EXPECT_EQ(rows("MCP", "MCPCNS = '" + cns + "'"), 0);
      EXPECT_EQ(estado_of(cns), "P");
    }
  }
  EXPECT_TRUE(logged().empty());
}

}  // namespace
}  // namespace voq73::testing
