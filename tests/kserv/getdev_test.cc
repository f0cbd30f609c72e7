/*
 * Runs O_GETDEV and device_refusal under a scripted window layer and checks what they leave in the
 * session's CFG settings, in the messages shown and in the RRU error log. The first fixture opens
 * a session on the test's own thread, puts an offer in device_request() and calls O_GETDEV there.
 * The second runs its calls on new threads, since they must find a chosen CUPS scheduler, and
 * copies the results out before such a thread ends. The refusal tables work alike: a case alters a
 * good choice, an empty caption means it must be taken, and a filled one means a stop message, a
 * blank PROCESO and one more log record.
 */
#include "kserv/getdev.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cups/cups_server.h"
#include "kdata/kdata.h"
#include "report/printer.h"
#include "text/text.h"
#include "window/scripted.h"

namespace kserv {
namespace {

using window::Event;

// Gives a test its own folder, database and open session, plus a request that O_GETDEV would
// accept as it stands. A test therefore changes just the fields it is about.
class KservGetdev : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/kserv-getdev-XXXXXX";
    // mkdtemp writes the final name over the X's, so dir has to be a writable array and not a
    // pointer to a literal.
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    std::string db = dir_ + "/datos.db";
    ASSERT_EQ(kdata::create_database(db), std::nullopt);
    ASSERT_EQ(kdata::open_session(db), std::nullopt);
    // What the procedure has set before the dialog, and an earlier run's output.
    cfg().PROCESO = "VOQ73";
    // These two differ from the offer below on purpose. A cancelled or refused dialog must leave
    // them alone, and expect_cancelled() looks for exactly these values.
    cfg().DESTINO = "Impresora";
    cfg().TMPFILE = "/anterior/R0";
    kdata::session().GlobalResponse = 0;

    // The request is reached through a function and outlives the fixture, so it is emptied first.
    // Otherwise a field set by an earlier test, such as the cancel flag, would carry over into
    // this one.
    DeviceRequest& r = device_request();
    r = DeviceRequest{};
    r.destination = "Disco";
    r.tmp_base = dir_ + "/R1";
    r.printer = "Contabilidad";
    r.genprint = "PDF";
    r.copies = 2;
    r.typeface = "Arial";
    r.font_size = 10;
    r.font_color = 255;
    r.font_style = 700;
    r.landscape = true;
  }
  // The session is closed before the folder goes, because its database file lies in that folder.
  void TearDown() override {
    kdata::close_session();
    std::filesystem::remove_all(dir_);
  }
  static kdata::Config& cfg() { return kdata::session().CFG; }

  // The error log's texts, oldest first.
  static std::vector<std::string> logged() {
    std::vector<std::string> texts;
    auto& RRU = kdata::session().RRU;
    // EXPECT is used because a fatal ASSERT needs a function that returns void. The ID order is
    // what lets the refusal test take back() as the newest record.
    EXPECT_EQ(RRU.set_sql("SELECT * FROM RRU ORDER BY ID"), kdata::kOk) << RRU.error_text();
    while (RRU.next() == kdata::kOk) texts.emplace_back(RRU.MENSAJE.clip());
    return texts;
  }

  // Holds for a user's cancel, a host's cancel and a refusal alike. The caller must have put
  // PROCESO, DESTINO and TMPFILE at their starting values before the call, or the checks say
  // nothing.
  void expect_cancelled() {
    EXPECT_TRUE(cfg().PROCESO.blank());
    // Just "not confirmed" is asked here; the CUPS tests below pin a refusal to the value 2.
    EXPECT_NE(kdata::session().GlobalResponse, 1);
    EXPECT_EQ(cfg().DESTINO, "Impresora");  // nothing else changed
    EXPECT_EQ(cfg().TMPFILE, "/anterior/R0");
    // A choice left from an earlier confirmed call must be gone too. In the refusal table the
    // 61-character case comes right after one that was taken, so a stale choice would show here.
    EXPECT_EQ(device_choice(), std::nullopt);
  }

  std::string dir_;
};

// The scripted window has no answer of its own, so the offer comes back as it was made and each
// setting can be compared with the value SetUp gave.
TEST_F(KservGetdev, ConfirmedFillsTheOutputSettings) {
  window::ScriptedUi ui;
  window::ScopedUi scoped(ui);
  O_GETDEV();

  EXPECT_EQ(kdata::session().GlobalResponse, 1);
  EXPECT_EQ(cfg().PROCESO, "VOQ73");
  EXPECT_EQ(cfg().DESTINO, "Disco");
  EXPECT_EQ(cfg().TMPFILE, dir_ + "/R1");
  EXPECT_EQ(cfg().GENPRINT, "PDF");
  EXPECT_EQ(cfg().NCOPIAS, 2);
  // A typeface was chosen, so the font switch is on. The next test clears the typeface and expects
  // 0.
  EXPECT_EQ(cfg().SLCFONT, 1);
  EXPECT_EQ(cfg().TYPEFACE, "Arial");
  EXPECT_EQ(cfg().FONTSIZE, 10);
  EXPECT_EQ(cfg().FONTCOLOR, 255);
  EXPECT_EQ(cfg().FONTSTYLE, 700);
  EXPECT_EQ(cfg().LANDSCAPE, 1);
  // The printer is looked for in the stored device choice and not in CFG.
  ASSERT_TRUE(device_choice().has_value());
  EXPECT_EQ(device_choice()->printer, "Contabilidad");
  auto shown = ui.events_of(Event::Kind::kDeviceDialog);
  ASSERT_EQ(shown.size(), 1u);
  // The cast compares the DeviceChoice part of the request, which is what the dialog's event
  // carries.
  EXPECT_EQ(shown[0].device, static_cast<window::DeviceChoice&>(device_request()));
  EXPECT_TRUE(ui.events_of(Event::Kind::kMessage).empty());
}

// Starts from a copy of the offer and changes four fields, so a setting that still shows the
// offered value proves the answer was ignored.
TEST_F(KservGetdev, TheUsersAnswersWinOverWhatWasOffered) {
  window::DeviceChoice answer = device_request();
  answer.destination = "Email";
  answer.tmp_base = dir_ + "/PAGO";
  answer.typeface = "";
  answer.landscape = false;
  // The script's device is what the dialog returns in place of the offer.
  window::ScriptedUi ui(window::Script{.device = answer});
  window::ScopedUi scoped(ui);
  O_GETDEV();

  EXPECT_EQ(kdata::session().GlobalResponse, 1);
  EXPECT_EQ(cfg().DESTINO, "Email");
  EXPECT_EQ(cfg().TMPFILE, dir_ + "/PAGO");
  EXPECT_EQ(cfg().SLCFONT, 0);  // no typeface: the report keeps its fonts
  EXPECT_EQ(cfg().LANDSCAPE, 0);
}

// Two ways to the same end: the user cancels in the dialog, or the host sets the request's cancel
// flag beforehand. Neither shows a message, which is what sets a cancel apart from a refusal,
// though just the first block checks it.
TEST_F(KservGetdev, CancelledLeavesTheProcessBlank) {
  {
    SCOPED_TRACE("the user cancels");
    window::ScriptedUi ui(window::Script{.cancel_device = true});
    window::ScopedUi scoped(ui);
    O_GETDEV();
    expect_cancelled();
    EXPECT_TRUE(ui.events_of(Event::Kind::kMessage).empty());
  }
  {
    SCOPED_TRACE("the host asks for a cancel");
    // The first cancel blanked PROCESO. Without setting it again, the blank found after the second
    // call would prove nothing. DESTINO and TMPFILE need no reset, as a cancel leaves them.
    cfg().PROCESO = "VOQ73";
    device_request().cancel = true;
    window::ScriptedUi ui;
    window::ScopedUi scoped(ui);
    O_GETDEV();
    expect_cancelled();
    // The dialog's event is recorded even when the host asks for the cancel, and its flag carries
    // that wish. at() makes a missing event fail the test by an exception instead of reading past
    // the end.
    EXPECT_TRUE(ui.events_of(Event::Kind::kDeviceDialog).at(0).on);
  }
}

// One change to the good offer and the caption expected for it. The folder is passed in because
// paths, and above all their lengths, depend on the temporary name.
struct RefusalCase {
  const char* why;
  std::function<void(window::DeviceChoice&, const std::string& dir)> change;
  const char* caption;  // "" when the choice is taken
};

const RefusalCase kRefusalCases[] = {
    {"a base path of exactly 60 characters fits",
     [](auto& c, const std::string& dir) {
       // The folder's name has 24 characters, so 60 - 24 - 1 = 35 letters follow the slash: 24 + 1
       // + 35 = 60, the longest path that is taken.
       c.tmp_base = dir + "/" + std::string(60 - dir.size() - 1, 'R');
     },
     ""},
    {"61 characters would be cut",
     [](auto& c, const std::string& dir) {
       // Without the - 1 there are 36 letters, and 24 + 1 + 36 = 61, the shortest path that is
       // refused.
       c.tmp_base = dir + "/" + std::string(60 - dir.size(), 'R');
     },
     "Ruta de Salida Demasiado Larga"},
    {"a missing folder",
     [](auto& c, const std::string& dir) { c.tmp_base = dir + "/no-existe/R1"; },
     "Carpeta de Salida No Encontrada"},
    {"a file where the folder should be",
     [](auto& c, const std::string& dir) {
       // The temporary stream is closed at the end of this statement, so the plain file is on disk
       // before O_GETDEV looks at the path below it.
       std::ofstream(dir + "/archivo") << "x";
       c.tmp_base = dir + "/archivo/R1";
     },
     "Carpeta de Salida No Encontrada"},
    {"a folder that takes no files", [](auto& c, const std::string&) { c.tmp_base = "/proc/R1"; },
     "Carpeta de Salida Sin Permiso"},
    {"a line break in the base path would split a line of the job list",
     [](auto& c, const std::string& dir) { c.tmp_base = dir + "/R1\nR2"; },
     "Ruta de Salida No Válida"},
    {"a tab", [](auto& c, const std::string& dir) { c.tmp_base = dir + "/R\t1"; },
     "Ruta de Salida No Válida"},
    {"DEL", [](auto& c, const std::string& dir) { c.tmp_base = dir + "/R\x7F"; },
     "Ruta de Salida No Válida"},
    {"a zero byte",
     [](auto& c, const std::string& dir) { c.tmp_base = dir + std::string("/R\0", 3); },
     "Ruta de Salida No Válida"},
    {"an accented letter is no control character",
     [](auto& c, const std::string& dir) { c.tmp_base = dir + "/Se\xF1or"; }, ""},
    {"a blank base path is not checked, but for Disco",
     [](auto& c, const std::string&) {
       // Being taken also means that TMPFILE comes out blank, since the test compares it with this
       // base path. Disco with a blank path is refused, as the CUPS cases show.
       c.destination = "MetaFile";
       c.tmp_base = "";
     },
     ""},
    {"a destination longer than its field",
     [](auto& c, const std::string&) { c.destination = "Impresoras"; },
     "Valor de Salida Demasiado Largo"},
    {"a print-file device longer than its field",
     [](auto& c, const std::string&) { c.genprint = std::string(31, 'P'); },
     "Valor de Salida Demasiado Largo"},
    {"no copies", [](auto& c, const std::string&) { c.copies = 0; }, "Número de Copias No Válido"},
    {"more copies than the setting holds", [](auto& c, const std::string&) { c.copies = 40000; },
     "Número de Copias No Válido"},
};

// Runs the table in one session, so everything a call may change is put back before the next case.
TEST_F(KservGetdev, RefusesWhatTheSettingsCannotHoldAndNeverCutsIt) {
  // A copy, because the cases change device_request() in place and each one must start from the
  // same good offer.
  const DeviceRequest offered = device_request();
  for (const auto& c : kRefusalCases) {
    SCOPED_TRACE(c.why);
    cfg().PROCESO = "VOQ73";
    cfg().DESTINO = "Impresora";
    cfg().TMPFILE = "/anterior/R0";
    kdata::session().GlobalResponse = 0;
    device_request() = offered;
    c.change(device_request(), dir_);
    window::ScriptedUi ui;
    window::ScopedUi scoped(ui);
    // The cases share one error log, so a case is judged by how much the log grew and not by its
    // total.
    const std::size_t logged_before = logged().size();

    O_GETDEV();

    auto messages = ui.events_of(Event::Kind::kMessage);
    // The string_view compares the text; comparing the two pointers would not tell whether the
    // caption is empty.
    if (std::string_view(c.caption).empty()) {
      EXPECT_TRUE(messages.empty());
      EXPECT_EQ(kdata::session().GlobalResponse, 1);
      // The whole path must arrive. This is where a silent cut of the 60-character path would be
      // noticed.
      EXPECT_EQ(cfg().TMPFILE, device_request().tmp_base);
      EXPECT_EQ(logged().size(), logged_before);
      continue;
    }
    // Fatal, since the lines below read messages[0].
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(text::to_utf8(messages[0].caption), c.caption);
    EXPECT_EQ(messages[0].icon, window::Icon::kStop);
    EXPECT_FALSE(messages[0].text.empty());
    expect_cancelled();
    const auto records = logged();
    ASSERT_EQ(records.size(), logged_before + 1);
    // rfind with position 0 can match at the start alone, so this tests a prefix. Here upper()
    // works on the caption as the message holds it, not on its UTF-8 form, because the record is
    // compared without conversion.
    EXPECT_EQ(records.back().rfind("SALIDA RECHAZADA: " + text::upper(messages[0].caption), 0), 0u)
        << records.back();
  }
  // The probe file of the writable folder was removed again.
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    EXPECT_NE(entry.path().filename().string().rfind(".voq73-", 0), 0u) << entry.path();
}

// The checks that ask CUPS, against a private scheduler with two queues and
// no default destination.
class KservGetdevCups : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("LC_ALL", "C", 1);
    ::unsetenv("LPDEST");
    ::unsetenv("PRINTER");
    // One scheduler serves the whole suite. LPDEST and PRINTER are removed first because libcups
    // takes a default printer from them, which would spoil the case that has no printer anywhere.
    server_ = new print_test::CupsServer;
    std::string why;
    // The steps stop at the first failure and `why` keeps its reason. It is stored and not
    // asserted here, so that SetUp can report it in each test.
    if (!server_->start(&why) || !server_->add_capture_queue("Cheques", &why) ||
        !server_->add_capture_queue("Tesoreria", &why))
      setup_error_ = why;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // The database is created but not opened: getdev() opens a session on its own thread. That is
  // why TearDown has none to close.
  void SetUp() override {
    ASSERT_TRUE(setup_error_.empty()) << setup_error_;
    char dir[] = "/tmp/kserv-getdev-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    db_ = dir_ + "/datos.db";
    ASSERT_EQ(kdata::create_database(db_), std::nullopt);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // What the dialog offers and the user confirms, unless a case changes it.
  window::DeviceChoice offered() const {
    window::DeviceChoice c;
    // Cheques is one of the two queues made for the suite, and R1 does not exist yet in the new
    // folder, so this choice passes as it stands.
    c.destination = "Impresora";
    c.printer = "Cheques";
    c.tmp_base = dir_ + "/R1";
    c.genprint = "PDF";
    return c;
  }

  // A copy of what the run left behind. Its session is closed and its thread has ended by the time
  // the test looks.
  struct Outcome {
    int response = 0;
    std::string proceso;
    std::vector<window::Event> messages;
    std::vector<std::string> logged;  // the error log's texts
  };

  // `call` on a new thread that finds `server` in CUPS_SERVER: libcups
  // settles on its scheduler once per thread.
  template <class Call>
  static void on_thread(const std::string& server, Call call) {
    ::setenv("CUPS_SERVER", server.c_str(), 1);
    // Joined at once, so the callable may refer to the caller's locals, and CUPS_SERVER, which
    // belongs to the whole process, does not change while it runs.
    std::thread(call).join();
  }

  // O_GETDEV as a run calls it, on a thread of its own with its own session
  // on the test's database and `printer` as its printer settings.
  Outcome getdev(const std::string& server, const window::DeviceChoice& choice,
                 const report::PrinterSettings& printer) const {
    Outcome out;
    on_thread(server, [&] {
      // A failure here leaves just the lambda. The outcome then keeps response 0, which matches
      // neither a confirmed 1 nor a refused 2, so the caller fails as well.
      ASSERT_EQ(kdata::open_session(db_), std::nullopt);
      kdata::Session& s = kdata::session();
      s.CFG.PROCESO = "VOQ73";
      s.GlobalResponse = 0;
      // Assigns the DeviceChoice part alone and leaves the rest of this thread's request as it is.
      static_cast<window::DeviceChoice&>(device_request()) = choice;
      report::printer_settings() = printer;
      window::ScriptedUi ui;
      {
        window::ScopedUi scoped(ui);
        O_GETDEV();
      }
      out.response = s.GlobalResponse;
      out.proceso = std::string(s.CFG.PROCESO.clip());
      out.messages = ui.events_of(Event::Kind::kMessage);
      auto& RRU = s.RRU;
      // Reads the whole log of the shared database, with the records of earlier cases, so callers
      // compare its size with the one before. It must happen before close_session().
      EXPECT_EQ(RRU.set_sql("SELECT * FROM RRU ORDER BY ID"), kdata::kOk) << RRU.error_text();
      while (RRU.next() == kdata::kOk) out.logged.emplace_back(RRU.MENSAJE.clip());
      kdata::close_session();
    });
    return out;
  }

  static print_test::CupsServer* server_;
  static std::string setup_error_;
  std::string dir_, db_;
};

print_test::CupsServer* KservGetdevCups::server_ = nullptr;
std::string KservGetdevCups::setup_error_;

// The trailing fields have defaults, so a row names them just when it needs them. A row that sets
// `device` has to spell out the ones before it.
struct SlipCase {
  const char* why;
  std::function<void(window::DeviceChoice&, const std::string& dir)> change;
  const char* caption;                 // "" when the choice is taken
  std::vector<std::string> said = {};  // pieces of the message's text (UTF-8)
  const char* unsaid = nullptr;        // not in it
  bool blank_paper = false;
  const char* device = "";  // the printer settings' device
};

const SlipCase kSlipCases[] = {
    {"the printer keyword in capitals, on a queue CUPS has",
     [](auto& c, auto&) { c.destination = "IMPRESORA"; }, ""},
    {"a blank destination is the printer", [](auto& c, auto&) { c.destination = ""; }, ""},
    {"a queue's name as the destination",
     [](auto& c, auto&) {
       // The printer is cleared so that the destination alone can name the queue.
       c.destination = "Tesoreria";
       c.printer = "";
     },
     ""},
    {"no printer chosen: the settings' device",
     [](auto& c, auto&) { c.printer = ""; },
     "",
     {},
     nullptr,
     false,
     "Tesoreria"},
    {"several copies on blank paper", [](auto& c, auto&) { c.copies = 3; }, "", {}, nullptr, true},
    {"MetaFile in other letters asks nothing of the printer",
     [](auto& c, auto&) {
       // The missing printer and the three copies would each be refused for a printer destination,
       // so being taken shows that neither is checked here.
       c.destination = "METAFILE";
       c.printer = "NoExiste";
       c.copies = 3;
     },
     ""},
    {"Disco to a new print file, with copies: no printer, no form spent",
     [](auto& c, auto&) {
       c.destination = "Disco";
       c.printer = "NoExiste";
       c.copies = 2;
     },
     ""},
    {"a misspelt keyword",
     [](auto& c, auto&) { c.destination = "Metafle"; },
     "Destino Desconocido",
     {"\"Metafle\"", "¿Quiso decir MetaFile?", "Disco", "Archivo", "Email", "Impresora",
      "Cheques, Tesoreria."}},
    {"two letters swapped",
     [](auto& c, auto&) { c.destination = "Emial"; },
     "Destino Desconocido",
     {"¿Quiso decir Email?"}},
    {"a name that is no queue and near no keyword",
     [](auto& c, auto&) { c.destination = "Bodega"; },
     "Destino Desconocido",
     {"\"Bodega\"", "Cheques, Tesoreria."},
     "Quiso"},
    {"Disco in capitals would print the cheques",
     [](auto& c, auto&) { c.destination = "DISCO"; },
     "Destino Desconocido",
     {"¿Quiso decir Disco?"}},
    {"disco in small letters",
     [](auto& c, auto&) { c.destination = "disco"; },
     "Destino Desconocido",
     {"¿Quiso decir Disco?"}},
    {"a printer CUPS does not have",
     [](auto& c, auto&) { c.printer = "NoExiste"; },
     "Impresora No Disponible",
     {"\"NoExiste\"", "CUPS no la tiene"}},
    {"the settings' device CUPS does not have",
     [](auto& c, auto&) { c.printer = ""; },
     "Impresora No Disponible",
     {"\"Vieja\"", "CUPS no la tiene"},
     nullptr,
     false,
     "Vieja"},
    {"no printer anywhere and no default in CUPS",
     [](auto& c, auto&) { c.printer = ""; },
     "Impresora No Disponible",
     {"predeterminada"}},
    {"two copies on pre-printed stock",
     [](auto& c, auto&) { c.copies = 2; },
     "Copias Sobre Cheques Numerados",
     {"2 copias", "cheque numerado", "--form blank"}},
    {"Disco with no file name",
     [](auto& c, auto&) {
       c.destination = "Disco";
       c.tmp_base = "";
     },
     "Archivo de Impresión Sin Nombre",
     {"no tiene nombre"}},
    {"Disco onto a folder",
     [](auto& c, const std::string& dir) {
       // The path itself is the folder here; in the other table it was the parent that was wrong.
       std::filesystem::create_directory(dir + "/carpeta");
       c.destination = "Disco";
       c.tmp_base = dir + "/carpeta";
     },
     "Archivo de Impresión No Válido",
     {"es una carpeta"}},
    {"Email with its outbox under a file",
     [](auto& c, const std::string& dir) {
       // A plain file stands where the outbox's parent should be. The variable set next stays in
       // the process after this row, until the last row overwrites it and the test removes it.
       std::ofstream(dir + "/archivo") << "x";
       ::setenv("VOQ73_OUTBOX", (dir + "/archivo/correo").c_str(), 1);  // the run's thread reads it
       c.destination = "Email";
     },
     "Carpeta de Correo No Válida",
     {"/archivo/correo", "es un archivo, no una carpeta"}},
    {"Email with its outbox still to be made in a folder that takes it",
     [](auto& c, const std::string& dir) {
       ::setenv("VOQ73_OUTBOX", (dir + "/nueva/correo").c_str(), 1);
       c.destination = "Email";
     },
     ""},
};

// Runs each row on its own thread against the live scheduler, with the printer settings the row
// asks for.
TEST_F(KservGetdevCups, RefusesEverySlipOfTheOutputWithAStopMessageAndALogRecord) {
  std::size_t logged_before = 0;  // the cases share the error log
  for (const auto& c : kSlipCases) {
    SCOPED_TRACE(c.why);
    window::DeviceChoice choice = offered();
    c.change(choice, dir_);
    report::PrinterSettings printer;
    printer.set_device(c.device);
    printer.set_blank_paper(c.blank_paper);

    const Outcome out = getdev(server_->address(), choice, printer);
    // Keeps the old count for this case and stores the new one for the next. With 3 records before
    // and one refusal, `logged` is 3 and `logged_before` becomes 4. It stands before the
    // `continue`, so accepted cases take part too.
    const std::size_t logged = std::exchange(logged_before, out.logged.size());

    if (std::string_view(c.caption).empty()) {
      EXPECT_EQ(out.response, 1);
      EXPECT_TRUE(out.messages.empty())
          << (out.messages.empty() ? "" : text::to_utf8(out.messages[0].text));
      EXPECT_EQ(out.logged.size(), logged);
      continue;
    }
    EXPECT_EQ(out.response, 2);
    EXPECT_EQ(out.proceso, "");
    ASSERT_EQ(out.messages.size(), 1u);
    EXPECT_EQ(text::to_utf8(out.messages[0].caption), c.caption);
    EXPECT_EQ(out.messages[0].icon, window::Icon::kStop);
    const std::string said = text::to_utf8(out.messages[0].text);
    for (const std::string& piece : c.said)
      EXPECT_NE(said.find(piece), std::string::npos) << piece << " in: " << said;
    // Most rows leave this null, and find() must not be given a null pointer.
    if (c.unsaid) {
      EXPECT_EQ(said.find(c.unsaid), std::string::npos) << said;
    }
    // One record of the refusal, in capitals, naming what was refused.
    ASSERT_EQ(out.logged.size(), logged + 1);
    const std::string& record = out.logged.back();
    EXPECT_EQ(record.rfind("SALIDA RECHAZADA: ", 0), 0u) << record;
    // A record equal to its own upper-case form has no small letters left.
    EXPECT_EQ(record, text::upper(record));
    EXPECT_NE(record.find(text::upper(out.messages[0].caption)), std::string::npos) << record;
  }
  ::unsetenv("VOQ73_OUTBOX");
}

TEST_F(KservGetdevCups, ASchedulerThatDoesNotAnswerStopsOnlyAPrinterDestination) {
  // The port is free, so connecting fails. The address is kept in a variable because the message
  // must name it.
  const std::string nobody = "127.0.0.1:" + std::to_string(print_test::free_port());
  struct Case {
    const char* destination;
    bool refused;
  };
  // A name CUPS cannot be asked about may be a queue: the fault named is the
  // scheduler, not the name.
  std::size_t logged = 0;
  for (const Case& c : {Case{"Impresora", true}, Case{"Bodega", true}, Case{"MetaFile", false},
                        Case{"Disco", false}}) {
    SCOPED_TRACE(c.destination);
    window::DeviceChoice choice = offered();
    choice.destination = c.destination;
    const Outcome out = getdev(nobody, choice, {});
    EXPECT_EQ(out.response, c.refused ? 2 : 1);
    if (!c.refused) continue;
    ASSERT_EQ(out.messages.size(), 1u);
    EXPECT_EQ(text::to_utf8(out.messages[0].caption), "Impresora No Disponible");
    EXPECT_EQ(text::to_utf8(out.messages[0].text)
                  .rfind("No se pudo conectar con el servidor de impresión CUPS " + nobody, 0),
              0u)
        << text::to_utf8(out.messages[0].text);
    // The two refused cases come first, so the log must hold 1 and then 2 records. Accepted cases
    // have left the loop body by now and are not counted.
    EXPECT_EQ(out.logged.size(), ++logged);
  }
  // A misspelt keyword is still said to be one, with the scheduler's fault.
  window::DeviceChoice misspelt = offered();
  misspelt.destination = "Metafle";
  const Outcome out = getdev(nobody, misspelt, {});
  EXPECT_EQ(out.response, 2);
  ASSERT_EQ(out.messages.size(), 1u);
  const std::string said = text::to_utf8(out.messages[0].text);
  EXPECT_NE(said.find("¿Quiso decir MetaFile?"), std::string::npos) << said;
  EXPECT_NE(said.find("No se pudo conectar con el servidor de impresión CUPS " + nobody),
            std::string::npos)
      << said;
}

// The desk asks while the user types, and again on confirm.
TEST_F(KservGetdevCups, WhileTypingOnlyWhatTheChoiceShowsOnConfirmEverything) {
  // The same choices are asked about twice, first with no scheduler and then with a live one, so a
  // change in the answer shows which checks need CUPS or the confirm.
  const std::string nobody = "127.0.0.1:" + std::to_string(print_test::free_port());
  window::DeviceChoice two_copies = offered();
  two_copies.copies = 2;
  window::DeviceChoice unknown = offered();
  unknown.destination = "Bodega";
  window::DeviceChoice capitals = offered();
  capitals.destination = "DISCO";
  window::DeviceChoice unnamed = offered();
  unnamed.destination = "Disco";
  unnamed.tmp_base = "";
  report::PrinterSettings blank;
  blank.set_blank_paper(true);

  // Turns "no refusal" into an empty string, so that both outcomes compare as plain text.
  auto caption = [](const std::optional<window::Message>& m) {
    return m ? text::to_utf8(m->caption) : std::string();
  };
  on_thread(nobody, [&] {
    // No scheduler, so anything that asked it would be refused.
    EXPECT_EQ(caption(device_refusal(two_copies)), "");
    // An unknown name may be a queue, so it passes while typing, when CUPS is not asked.
    EXPECT_EQ(caption(device_refusal(unknown)), "");
    // This needs no scheduler: the word is a keyword in the wrong letters.
    EXPECT_EQ(caption(device_refusal(capitals)), "Destino Desconocido");
    EXPECT_EQ(caption(device_refusal(unnamed)), "Archivo de Impresión Sin Nombre");
    // The same name as above, now on confirm: CUPS is asked, cannot be reached, and that becomes
    // the refusal.
    EXPECT_EQ(caption(device_refusal(unknown, DeviceCheck::kOnConfirm)), "Impresora No Disponible");
  });
  on_thread(server_->address(), [&] {
    // This thread's own printer settings are untouched and do not say blank paper, so two copies
    // are refused. The call after it passes `blank` and is taken.
    EXPECT_EQ(caption(device_refusal(two_copies, DeviceCheck::kOnConfirm)),
              "Copias Sobre Cheques Numerados");
    // The settings of the thread that will print, handed over by a dialog
    // that runs on another.
    EXPECT_EQ(caption(device_refusal(two_copies, DeviceCheck::kOnConfirm, &blank)), "");
    // With a scheduler that answers, the name is known not to be a queue, so the fault is now the
    // destination.
    EXPECT_EQ(caption(device_refusal(unknown, DeviceCheck::kOnConfirm)), "Destino Desconocido");
  });
}

}  // namespace
}  // namespace kserv
