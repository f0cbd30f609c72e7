// The configuration reader against files that toml++ cannot read safely:
// each is a Spanish error naming the file, never an abort. Built with
// assertions on, so that a check toml++ makes of its own parser shows.
#include "app/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/voq73-config-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& body) {
    std::string path = dir_ + "/voq73.toml";
    std::ofstream(path, std::ios::binary) << body;
    return path;
  }

  std::string dir_;
};

TEST_F(ConfigFile, FilesThatBreakTheTomlReaderAreRefusedWithAMessage) {
  struct Case {
    const char* why;
    std::string body;
  };
  const Case cases[] = {
      // Each of these broke a check toml++ makes of its own parser.
      {"a table header that no key can start", "[&"},
      {"a date whose time starts with no digit", "q = 1979-05-27T:2\n"},
      {"an array that closes with a brace", "a = [}\n"},
      {"a date, a blank, a digit and the line end", "b = 1979-05-27 0\n"},
      // Each of these made toml++ ask whether an accented letter is a blank.
      {"an accented letter as a bare value", "[user]\nname = \xC3\xB3\n"},
      {"an accented letter in a key",
       "[user]\ncompa\xC3\xB1\xC3\xAD"
       "a = \"01\"\n"},
      {"a quote inside a number", "a = 00008405\"86\xCE\x82x\"\n"},
      {"a quote after an opening bracket inside a value", "a =+['u0\xD0\x8A"},
      {"a letter after a line-ending backslash", "a = \"\"\"x\\\n \xC3\xB3\"\"\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::string path = write(c.body);
    std::string error;
    EXPECT_FALSE(app::load_config(path, error));
    EXPECT_NE(error.find("archivo de configuración " + path + " mal formado"), std::string::npos)
        << error;
  }
}

TEST_F(ConfigFile, AccentsInStringsAndCommentsStillRead) {
  std::string path = write(
      "\xEF\xBB\xBF# configuraci\xC3\xB3n de la caja\r\n"
      "[user]\r\n"
      "name = \"Jos\xC3\xA9 Pe\xC3\xB1"
      "a\" # el cajero\r\n"
      "[output]\n"
      "tmpfile = '/tmp/pagos a\xC3\xB1o/PAGO'\n"
      "copies = 2# dos\n"
      "  landscape = true\n");
  std::string error;
  auto config = app::load_config(path, error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->user,
            "Jos\xC3\xA9 Pe\xC3\xB1"
            "a");
  EXPECT_EQ(config->tmpfile, "/tmp/pagos a\xC3\xB1o/PAGO");
  EXPECT_EQ(config->copies, 2);
  EXPECT_EQ(config->landscape, true);
}

}  // namespace
