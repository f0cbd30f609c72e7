// The C API's answers to values it must refuse, and to a run the host side
// cannot make. Runs that succeed are shown by examples/pagar.c
// (c_example_test.py).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../kdata/temp_db.h"
#include "kdata/kdata.h"
#include "voq73/run/voq73.h"

namespace {

class EmbedApi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kdata::create_database(db_), std::nullopt);
    ASSERT_EQ(voq73_open(db_.c_str(), &s_), VOQ73_OK) << voq73_errmsg(s_);
  }
  void TearDown() override { voq73_close(s_); }

  kdata_test::TempDir dir_;
  std::string db_ = dir_.file("cxp.db");
  voq73_session* s_ = nullptr;
};

struct SetCase {
  const char* why;
  int name;
  const char* value;
  int result;
};

TEST_F(EmbedApi, SetRefusesWhatARunCouldNotUse) {
  const SetCase cases[] = {
      {"copies not a number", VOQ73_COPIES, "dos", VOQ73_INVALID},
      {"copies out of range", VOQ73_COPIES, "0", VOQ73_INVALID},
      {"copies with a tail", VOQ73_COPIES, "2x", VOQ73_INVALID},
      {"copies in range", VOQ73_COPIES, "32767", VOQ73_OK},
      {"a switch is 0 or 1", VOQ73_PRINT, "si", VOQ73_INVALID},
      {"a user the database cannot hold", VOQ73_USER, "\xE6\x97\xA5\xE6\x9C\xAC", VOQ73_INVALID},
      {"an accented user it can", VOQ73_USER,
       "mar\xC3\xAD"
       "a",
       VOQ73_OK},
      {"a name that does not exist", 999, "x", VOQ73_MISUSE},
      {"NULL puts a value back to its start", VOQ73_COMPANY, nullptr, VOQ73_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(voq73_set(s_, c.name, c.value), c.result);
    if (c.result != VOQ73_OK) {
      EXPECT_STRNE(voq73_errmsg(s_), "");
    }
  }
  EXPECT_EQ(voq73_set(nullptr, VOQ73_USER, "ana"), VOQ73_MISUSE);
}

TEST_F(EmbedApi, ARunTheHostCannotMakeIsAnErrorWithNoOutcome) {
  ASSERT_EQ(voq73_set(s_, VOQ73_USER, "cajero"), VOQ73_OK);
  ASSERT_EQ(voq73_select(s_, "N", "OP0000001"), VOQ73_OK);
  ASSERT_EQ(voq73_run(s_), VOQ73_OK);  // refused by the access check, but run
  EXPECT_EQ(voq73_global_response(s_), 2);
  ASSERT_NE(voq73_summary_json(s_), nullptr);
  EXPECT_NE(std::string(voq73_summary_json(s_)).find("\"GlobalResponse\": 2"), std::string::npos);

  ASSERT_TRUE(std::filesystem::remove(db_));  // the database is gone
  EXPECT_EQ(voq73_run(s_), VOQ73_ERROR);
  EXPECT_NE(std::string(voq73_errmsg(s_)).find("cxp.db"), std::string::npos) << voq73_errmsg(s_);
  EXPECT_EQ(voq73_global_response(s_), 0);
  EXPECT_EQ(voq73_summary_json(s_), nullptr);
  EXPECT_EQ(voq73_error_count(s_), 0);
  EXPECT_EQ(voq73_error_text(s_, 0), nullptr);
}

}  // namespace
