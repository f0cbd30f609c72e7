/*
 * Runs O_GETDEV against a scripted user interface and checks what it leaves in the session. The
 * offer goes in through device_request(); the outcome is read from CFG, GlobalResponse,
 * device_choice() and the events the interface recorded. A confirmed choice is copied into CFG and
 * sets GlobalResponse to 1, while a cancelled or refused one blanks PROCESO and leaves the output
 * settings as they were. The request must be filled and a ScopedUi be in place before each call.
 */
#include "kserv/getdev.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "kdata/kdata.h"
#include "window/scripted.h"

namespace kserv {
namespace {

using window::Event;

class KservGetdev : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array. The name is 24
    // characters long, which leaves room for the cases that build paths of 60.
    char dir[] = "/tmp/kserv-getdev-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    std::string db = dir_ + "/datos.db";
    ASSERT_EQ(kdata::create_database(db), std::nullopt);
    ASSERT_EQ(kdata::open_session(db), std::nullopt);
    // What the procedure has set before the dialog, and an earlier run's output.
    cfg().PROCESO = "VOQ73";
    // Both values differ from the request below ("Impresora" against "Disco"), so a setting
    // written in spite of a cancel is noticed.
    cfg().DESTINO = "Impresora";
    cfg().TMPFILE = "/anterior/R0";
    kdata::session().GlobalResponse = 0;

    DeviceRequest& r = device_request();
    // The request lives outside the fixture. Without this reset a change made by an earlier test,
    // such as cancel = true, would carry over into the next one.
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
  void TearDown() override {
    kdata::close_session();
    std::filesystem::remove_all(dir_);
  }
  static kdata::Config& cfg() { return kdata::session().CFG; }

  // Relies on the values SetUp gave to DESTINO and TMPFILE, so a test that calls O_GETDEV more
  // than once has to put them back if a call was confirmed. The last check also shows that a
  // choice confirmed earlier does not survive a later refusal.
  void expect_cancelled() {
    EXPECT_TRUE(cfg().PROCESO.blank());
    EXPECT_NE(kdata::session().GlobalResponse, 1);
    EXPECT_EQ(cfg().DESTINO, "Impresora");  // nothing else changed
    EXPECT_EQ(cfg().TMPFILE, "/anterior/R0");
    EXPECT_EQ(device_choice(), std::nullopt);
  }

  std::string dir_;
};

TEST_F(KservGetdev, ConfirmedFillsTheOutputSettings) {
  // Without a script the interface confirms the offer unchanged, so each setting expected below is
  // the value SetUp put in the request.
  window::ScriptedUi ui;
  window::ScopedUi scoped(ui);
  O_GETDEV();

  EXPECT_EQ(kdata::session().GlobalResponse, 1);
  EXPECT_EQ(cfg().PROCESO, "VOQ73");
  EXPECT_EQ(cfg().DESTINO, "Disco");
  EXPECT_EQ(cfg().TMPFILE, dir_ + "/R1");
  EXPECT_EQ(cfg().GENPRINT, "PDF");
  EXPECT_EQ(cfg().NCOPIAS, 2);
  // Set because a typeface was chosen; the next test empties the typeface and expects 0.
  EXPECT_EQ(cfg().SLCFONT, 1);
  EXPECT_EQ(cfg().TYPEFACE, "Arial");
  EXPECT_EQ(cfg().FONTSIZE, 10);
  EXPECT_EQ(cfg().FONTCOLOR, 255);
  EXPECT_EQ(cfg().FONTSTYLE, 700);
  EXPECT_EQ(cfg().LANDSCAPE, 1);
  ASSERT_TRUE(device_choice().has_value());
  EXPECT_EQ(device_choice()->printer, "Contabilidad");
  auto shown = ui.events_of(Event::Kind::kDeviceDialog);
  ASSERT_EQ(shown.size(), 1u);
  // Compares only the DeviceChoice part of the request, which is what the dialog is given to show.
  EXPECT_EQ(shown[0].device, static_cast<window::DeviceChoice&>(device_request()));
  EXPECT_TRUE(ui.events_of(Event::Kind::kMessage).empty());
}

TEST_F(KservGetdev, TheUsersAnswersWinOverWhatWasOffered) {
  // Starts as a copy of the offer, so only the fields changed below can tell the answer from the
  // request.
  window::DeviceChoice answer = device_request();
  answer.destination = "Email";
  answer.tmp_base = dir_ + "/PAGO";
  answer.typeface = "";
  answer.landscape = false;
  window::ScriptedUi ui(window::Script{.device = answer});
  window::ScopedUi scoped(ui);
  O_GETDEV();

  EXPECT_EQ(kdata::session().GlobalResponse, 1);
  EXPECT_EQ(cfg().DESTINO, "Email");
  EXPECT_EQ(cfg().TMPFILE, dir_ + "/PAGO");
  EXPECT_EQ(cfg().SLCFONT, 0);  // no typeface: the report keeps its fonts
  EXPECT_EQ(cfg().LANDSCAPE, 0);
}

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
    // The first cancel left PROCESO blank. Unless it is filled again, the check below would pass
    // even if this call did nothing.
    cfg().PROCESO = "VOQ73";
    device_request().cancel = true;
    window::ScriptedUi ui;
    window::ScopedUi scoped(ui);
    O_GETDEV();
    expect_cancelled();
    // The dialog is still recorded when the host asks for the cancel, and the event carries that
    // wish in its flag.
    EXPECT_TRUE(ui.events_of(Event::Kind::kDeviceDialog).at(0).on);
  }
}

struct RefusalCase {
  const char* why;
  std::function<void(window::DeviceChoice&, const std::string& dir)> change;
  const char* caption;  // "" when the choice is taken
};

// The zero byte row gives its length of 3 because a string built from the bare literal would stop
// before the zero. Bytes are judged one by one: \x7F is refused, \xF1 is taken. /proc accepts no
// new files even from root, so that row does not depend on who runs the tests.
const RefusalCase kRefusalCases[] = {
    {"a base path of exactly 60 characters fits",
     [](auto& c, const std::string& dir) {
       // Folder, slash and filler add up to 60: with a folder of 24 characters, 24 + 1 + 35. The
       // next row has one R more and reaches 61.
       c.tmp_base = dir + "/" + std::string(60 - dir.size() - 1, 'R');
     },
     ""},
    {"61 characters would be cut",
     [](auto& c, const std::string& dir) {
       c.tmp_base = dir + "/" + std::string(60 - dir.size(), 'R');
     },
     "Ruta de Salida Demasiado Larga"},
    {"a missing folder",
     [](auto& c, const std::string& dir) { c.tmp_base = dir + "/no-existe/R1"; },
     "Carpeta de Salida No Encontrada"},
    {"a file where the folder should be",
     [](auto& c, const std::string& dir) {
       // The temporary stream is closed at the end of this statement, so the file is on disk
       // before O_GETDEV looks at the path.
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
    {"a blank base path is not checked", [](auto& c, const std::string&) { c.tmp_base = ""; }, ""},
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

TEST_F(KservGetdev, RefusesWhatTheSettingsCannotHoldAndNeverCutsIt) {
  // A copy, because each row changes the shared request itself. Putting it back before every row
  // keeps one row's fault from causing the refusal of the next.
  const DeviceRequest offered = device_request();
  for (const auto& c : kRefusalCases) {
    SCOPED_TRACE(c.why);
    // A taken row overwrites these settings and a refused one blanks PROCESO, so they are set
    // afresh for expect_cancelled to mean anything.
    cfg().PROCESO = "VOQ73";
    cfg().DESTINO = "Impresora";
    cfg().TMPFILE = "/anterior/R0";
    kdata::session().GlobalResponse = 0;
    device_request() = offered;
    c.change(device_request(), dir_);
    window::ScriptedUi ui;
    window::ScopedUi scoped(ui);

    O_GETDEV();

    auto messages = ui.events_of(Event::Kind::kMessage);
    if (std::string_view(c.caption).empty()) {
      EXPECT_TRUE(messages.empty());
      EXPECT_EQ(kdata::session().GlobalResponse, 1);
      EXPECT_EQ(cfg().TMPFILE, device_request().tmp_base);
      continue;
    }
    // One refusal gives exactly one message; the ASSERT also guards the indexing below.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(text::to_utf8(messages[0].caption), c.caption);
    EXPECT_EQ(messages[0].icon, window::Icon::kStop);
    EXPECT_FALSE(messages[0].text.empty());
    expect_cancelled();
  }
  // The probe file of the writable folder was removed again.
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    EXPECT_NE(entry.path().filename().string().rfind(".voq73-", 0), 0u) << entry.path();
}

}  // namespace
}  // namespace kserv
