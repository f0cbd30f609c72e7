// The access check: granted rows only, everything else denied.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kdata/kdata.h"
#include "kserv/verifi.h"
#include "window/scripted.h"

namespace {

// Runs the access check against a permissions table in a fresh SQLite database. The fixture opens
// the session first, because its grants are added through the session's shared record, and closes
// it before removing the folder. Each test asks for access and compares the answer with the
// messages a scripted user interface collects and, where it matters, with the error log read back
// from the same database.
class KservVerifi : public ::testing::Test {
 protected:
  KservVerifi() {
    char folder[] = "/tmp/kserv_verifi_XXXXXX";
    // mkdtemp() writes the final name over the X's, so the array must be writable. EXPECT is used
    // because GoogleTest's ASSERT macros cannot be used in a constructor.
    EXPECT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    std::string location = "sqlite:" + folder_ + "/cxp.db";
    // Both calls return an optional error, so having no value means success.
    EXPECT_FALSE(kdata::create_database(location).has_value());
    EXPECT_FALSE(kdata::open_session(location).has_value());
    // The two named users hold different processes, which lets a test ask for one that exists but
    // belongs to someone else. The 30-character name is there for the length cases.
    grant("cajero", "CXP", "VOQ73");
    grant("tesorero", "CXP", "VOQ70");
    grant(std::string(30, 'u'), "CXP", "VOQ73");
  }
  ~KservVerifi() override {
    kdata::close_session();
    std::filesystem::remove_all(folder_);
  }

  // Runs the query anew on each call, so records added since the last call are included, oldest
  // first by ID.
  static std::vector<std::string> logged() {
    std::vector<std::string> texts;
    auto& RRU = kdata::session().RRU;
    EXPECT_EQ(RRU.set_sql("SELECT * FROM RRU ORDER BY ID"), kdata::kOk);
    while (RRU.next() == kdata::kOk) texts.emplace_back(RRU.MENSAJE.clip());
    return texts;
  }

  static void grant(std::string_view user, std::string_view app, std::string_view process) {
    auto& prm = kdata::session().PRM;
    // The record is shared by the whole session and still holds the values of the previous grant.
    prm.clear();
    prm.USUARIO = user;
    prm.APLICACION = app;
    prm.PROCESO = process;
    ASSERT_EQ(prm.add(), kdata::kOk) << prm.error_text();
  }

  std::string folder_;
};

TEST_F(KservVerifi, AllowsExactlyTheGrantedProcesses) {
  // The last two rows must not match by being cut. 31 letters shortened to 30 would equal a
  // granted user. In the process, the X is the 27th character, after 21 blanks, so cutting it off
  // would leave "VOQ73" and trailing blanks, which do count as granted.
  struct Case {
    const char* why;
    std::string user, app, process;
    std::uint8_t allowed;
  } cases[] = {
      {"granted", "cajero", "CXP", "VOQ73", 1},
      {"trailing blanks aside", "cajero   ", "CXP ", "VOQ73  ", 1},
      {"a user of exactly 30 characters", std::string(30, 'u'), "CXP", "VOQ73", 1},
      {"unknown user", "intruso", "CXP", "VOQ73", 0},
      {"a process granted to someone else", "cajero", "CXP", "VOQ70", 0},
      {"unknown process", "cajero", "CXP", "VOQ99", 0},
      {"another application", "cajero", "NOM", "VOQ73", 0},
      {"names are exact", "CAJERO", "CXP", "VOQ73", 0},
      {"a prefix of a granted user", "caje", "CXP", "VOQ73", 0},
      {"empty user", "", "CXP", "VOQ73", 0},
      {"blank user", "   ", "CXP", "VOQ73", 0},
      {"empty application", "cajero", "", "VOQ73", 0},
      {"empty process", "cajero", "CXP", "", 0},
      {"a longer name the key would cut into a granted one", std::string(31, 'u'), "CXP", "VOQ73",
       0},
      {"a process the key would cut into a granted one", "cajero", "CXP",
       "VOQ73" + std::string(21, ' ') + "X", 0},
  };
  window::ScriptedUi ui;
  window::ScopedUi scoped(ui);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Emptied for each case, so the count below covers this one call.
    ui.clear_events();
    EXPECT_EQ(kserv::O_VERIFI(c.user, c.app, c.process), c.allowed);
    // Every denial is said, once.
    EXPECT_EQ(ui.events_of(window::Event::Kind::kMessage).size(), c.allowed ? 0u : 1u);
  }
}

// The user is told who was refused what and how to grant it; the error log
// keeps one record of it.
TEST_F(KservVerifi, ADenialNamesUserApplicationProcessAndTheGrantCommand) {
  // The message is checked in pieces because the command in it contains the database path, whose
  // folder name changes with every run.
  struct Case {
    const char* why;
    std::string user, app;
    std::vector<std::string> said;  // pieces of the message
    std::string record;
  } cases[] = {
      {"a user without the grant",
       "intruso",
       "CXP",
       {"\"intruso\"", "VOQ73", "CXP", "voq73 grant --db sqlite:", "--user intruso"},
       "ACCESO NEGADO AL USUARIO intruso PARA EL PROCESO VOQ73 DE LA APLICACION CXP"},
      {"a granted user in another application",
       "cajero",
       "NOM",
       {"\"cajero\"", "VOQ73", "NOM", "--user cajero --app NOM"},
       "ACCESO NEGADO AL USUARIO cajero PARA EL PROCESO VOQ73 DE LA APLICACION NOM"},
      {"no application at all",
       "cajero",
       "",
       {"No se indic\xF3 la aplicaci\xF3n", "--user cajero --app APLICACION"},
       "ACCESO NEGADO AL USUARIO cajero PARA EL PROCESO VOQ73 DE LA APLICACION (VACIA)"},
  };
  window::ScriptedUi ui;
  window::ScopedUi scoped(ui);
  std::vector<std::string> records;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ui.clear_events();
    EXPECT_EQ(kserv::O_VERIFI(c.user, c.app, "VOQ73"), 0);
    const auto shown = ui.events_of(window::Event::Kind::kMessage);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, window::Icon::kStop);
    EXPECT_EQ(shown[0].caption, "Acceso Negado");
    for (const auto& piece : c.said)
      EXPECT_NE(shown[0].text.find(piece), std::string::npos) << piece << "\n" << shown[0].text;
    // The log is not emptied between cases, so the expected list grows with it: after the second
    // case it must hold exactly two records, in order.
    records.push_back(c.record);
    EXPECT_EQ(logged(), records);
  }
}

TEST_F(KservVerifi, DeniesWhenThePermissionsCannotBeRead) {
  // Removes only the permissions table. The session stays open and the error log can still be
  // written, so the failure has to be both shown and recorded.
  ASSERT_EQ(kdata::session().execute("DROP TABLE PRM"), kdata::kOk);
  {
    // The block takes the scripted interface away at its end, before the last check.
    window::ScriptedUi ui;
    window::ScopedUi scoped(ui);
    EXPECT_EQ(kserv::O_VERIFI("cajero", "CXP", "VOQ73"), 0);
    const auto shown = ui.events_of(window::Event::Kind::kMessage);
    ASSERT_EQ(shown.size(), 1u);
    // The engine's own reason, in parentheses after what failed.
    EXPECT_NE(shown[0].text.find("No se pudieron leer los permisos"), std::string::npos);
    EXPECT_NE(shown[0].text.find("no such table: PRM)"), std::string::npos) << shown[0].text;
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_NE(logged()[0].find("no such table: PRM)"), std::string::npos);
  }

  // With neither a session nor the scripted interface, the answer must still be a denial, now told
  // on the error output. The fixture's destructor closes the session a second time.
  kdata::close_session();
  testing::internal::CaptureStderr();
  EXPECT_EQ(kserv::O_VERIFI("cajero", "CXP", "VOQ73"), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("acceso negado"), std::string::npos);
}

}  // namespace
