// The access check: granted rows only, everything else denied.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "kdata/kdata.h"
#include "kserv/verifi.h"

namespace {

class KservVerifi : public ::testing::Test {
 protected:
  KservVerifi() {
    char folder[] = "/tmp/kserv_verifi_XXXXXX";
    EXPECT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    std::string location = "sqlite:" + folder_ + "/cxp.db";
    EXPECT_FALSE(kdata::create_database(location).has_value());
    EXPECT_FALSE(kdata::open_session(location).has_value());
    grant("cajero", "CXP", "VOQ73");
    grant("tesorero", "CXP", "VOQ70");
    grant(std::string(30, 'u'), "CXP", "VOQ73");
  }
  ~KservVerifi() override {
    kdata::close_session();
    std::filesystem::remove_all(folder_);
  }

  static void grant(std::string_view user, std::string_view app, std::string_view process) {
    auto& prm = kdata::session().PRM;
    prm.clear();
    prm.USUARIO = user;
    prm.APLICACION = app;
    prm.PROCESO = process;
    ASSERT_EQ(prm.add(), kdata::kOk) << prm.error_text();
  }

  std::string folder_;
};

TEST_F(KservVerifi, AllowsExactlyTheGrantedProcesses) {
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(kserv::O_VERIFI(c.user, c.app, c.process), c.allowed);
  }
}

TEST_F(KservVerifi, DeniesWhenThePermissionsCannotBeRead) {
  ASSERT_EQ(kdata::session().execute("DROP TABLE PRM"), kdata::kOk);
  testing::internal::CaptureStderr();
  EXPECT_EQ(kserv::O_VERIFI("cajero", "CXP", "VOQ73"), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("acceso negado"), std::string::npos);

  kdata::close_session();
  testing::internal::CaptureStderr();
  EXPECT_EQ(kserv::O_VERIFI("cajero", "CXP", "VOQ73"), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("acceso negado"), std::string::npos);
}

}  // namespace
