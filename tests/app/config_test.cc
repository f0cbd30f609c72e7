// The configuration reader: where it looks for the file and in what order,
// the Spanish message with line and hint for each common mistake, and files
// that toml++ cannot read safely (each a Spanish error naming the file, never
// an abort). Built with assertions on, so that a check toml++ makes of its
// own parser shows.
#include "app/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// Each test gets a folder of its own holding at most one voq73.toml, and hands that path to
// load_config outright, so the search order tested by ConfigSearch plays no part here.
class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char name[] = "/tmp/voq73-config-XXXXXX";
    // dir_ is set after this check. If the folder can't be made, dir_ stays empty and TearDown
    // removes nothing.
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Binary mode lets the \r\n pairs and raw UTF-8 bytes of the tests reach the reader unchanged.
  // The temporary stream closes at the end of its statement, so the text is on disk before the
  // path is returned. A second call in the same test overwrites the first file.
  std::string write(const std::string& body) {
    std::string path = dir_ + "/voq73.toml";
    std::ofstream(path, std::ios::binary) << body;
    return path;
  }

  std::string dir_;
};

// Only the refusal and the start of the message are pinned here, not its wording; the next test
// compares whole messages.
TEST_F(ConfigFile, FilesThatBreakTheTomlReaderAreRefusedWithAMessage) {
  struct Case {
    const char* why;
    std::string body;
  };
  // Some literals are split because a \x escape takes in every hex digit that follows: "\xAD"
  // joined to "a" would be read as one longer escape.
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
    // Declared inside the loop, so a message left by one case can't satisfy the next.
    std::string error;
    EXPECT_FALSE(app::load_config(path, error));
    // With a start position of 0, rfind can match only at the very beginning. A path further on in
    // the message gives npos and fails.
    EXPECT_EQ(error.rfind(path, 0), 0u) << error;  // the message starts with the file
  }
}

TEST_F(ConfigFile, MistakesAreNamedWithTheirLineAndAHint) {
  struct Case {
    const char* why;
    std::string body;
    std::string said;  // after "FILE, "
  };
  // Most hints repeat what was typed: 7 comes back as "7", unpadded and without its trailing
  // comment. Where the value is unusable the hint shows a sample instead, as 2x gives copies = 1.
  // For a repeated key or section the line is that of the second one. A suggestion appears for a
  // near miss such as copais, but not for color.
  const Case cases[] = {
      {"a code with a leading zero, unquoted", "[user]\nname = \"ana\"\ncompany = 01\n",
       "línea 3: los códigos van entre comillas: company = \"01\""},
      {"a code without a leading zero, unquoted", "[user]\ncompany = 7 # la siete\n",
       "línea 2: los códigos van entre comillas: company = \"7\""},
      {"a text without quotes", "[user]\n\nname = cajero\n",
       "línea 3: el texto va entre comillas: name = \"cajero\""},
      {"a text of two words without quotes", "[output]\nprinter = Caja 2\n",
       "línea 2: el texto va entre comillas: printer = \"Caja 2\""},
      {"a text whose quote is not closed", "[user]\nname = \"cajero\n",
       "línea 2: falta la comilla que cierra el texto: name = \"cajero\""},
      {"words after a quoted text", "[user]\nname = \"ana\" perez\n",
       "línea 2: sobra texto después del valor: un texto con espacios va entero entre "
       "comillas, y un comentario empieza con #"},
      {"an unknown key near a known one", "[output]\ncopies = 1\ncopais = 2\n",
       "línea 3: [output] copais no es una opción conocida; ¿quiso decir copies?"},
      {"an unknown key near none", "[output]\ncolor = \"rojo\"\n",
       "línea 2: [output] color no es una opción conocida"},
      {"a key of another section", "[output]\ncompany = \"01\"\n",
       "línea 2: company no es de [output]: va en [user]"},
      {"a key outside any section", "company = \"01\"\n",
       "línea 1: company va dentro de su sección: [user] y debajo company = ..."},
      {"a misspelt section", "[usr]\nname = \"ana\"\n",
       "línea 1: [usr] no es una sección conocida; ¿quiso decir [user]?"},
      {"a number in quotes", "[output]\ncopies = \"3\"\n",
       "línea 2: copies es un número, sin comillas: copies = 3"},
      {"a number that is no number", "[output]\ncopies = 2x\n",
       "línea 2: copies es un número entero, sin comillas ni decimales: copies = 1"},
      {"a yes for a switch", "[output]\nlandscape = si\n",
       "línea 2: landscape es true o false, en minúsculas y sin comillas: landscape = false"},
      {"a key given twice", "[user]\nname = \"a\"\nname = \"b\"\n",
       "línea 3: name está dos veces en [user]; deje una sola"},
      {"a section given twice", "[user]\nname = \"a\"\n[user]\n",
       "línea 3: la sección [user] está dos veces; junte sus opciones bajo una sola"},
      {"a section header not closed", "[user\nname = \"a\"\n",
       "línea 1: falta el ] que cierra la sección: [user]"},
      {"a key without its value", "[output]\ncopies =\n",
       "línea 2: falta el valor de copies después del ="},
      {"a key without =", "[user]\nname \"ana\"\n",
       "línea 2: falta el = entre la opción y su valor: name \"ana\" = valor"},
      {"copies out of range", "[output]\n\ncopies = 0\n",
       "línea 3: [output] copies va de 1 a 32767, no 0"},
      {"a form that is none", "[output]\nform = \"blanco\"\n",
       "línea 2: [output] form es \"blank\" o \"preprinted\", no \"blanco\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::string path = write(c.body);
    std::string error;
    EXPECT_FALSE(app::load_config(path, error));
    EXPECT_EQ(error, path + ", " + c.said);
  }
}

TEST_F(ConfigFile, KeepsTheLineOfEachKey) {
  std::string path = write("# caja\n[user]\nname = \"ana\"\n\n[output]\ncopies = 2\n");
  std::string error;
  auto config = app::load_config(path, error);
  // Fatal on purpose, because the lines below dereference config.
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->source, path);
  // Keys are "section.key". The comment and the blank line are counted, which puts name on 3 and
  // copies on 6. Comparing the whole map also shows that headers and absent keys get no entry.
  EXPECT_EQ(config->lines, (std::map<std::string, int>{{"user.name", 3}, {"output.copies", 6}}));
}

// The places the file is looked for, each a temporary folder: the current
// folder, HOME, XDG_CONFIG_HOME and the system folder.
class ConfigSearch : public ::testing::Test {
 protected:
  // Redirects every place the search looks to a folder under root_. The current folder and the
  // environment belong to the whole process, so TearDown has to put both back.
  void SetUp() override {
    char name[] = "/tmp/voq73-search-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root_ = name;
    for (const char* d : {"option", "cwd", "home/.config/voq73", "xdg/voq73", "etc"})
      std::filesystem::create_directories(root_ + "/" + d);
    previous_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(root_ + "/cwd");
    // Variables that were not set are left out of saved_, so TearDown leaves them unset. The
    // values are copied into strings because a later setenv may invalidate what getenv returned.
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "VOQ73_CONFIG", app::kSystemConfigDirVariable})
      if (const char* value = std::getenv(v)) saved_.emplace_back(v, value);
    setenv("HOME", (root_ + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ + "/xdg").c_str(), 1);
    setenv(app::kSystemConfigDirVariable, (root_ + "/etc").c_str(), 1);
    // A value inherited from the shell would win over the folders under test.
    unsetenv("VOQ73_CONFIG");
  }
  void TearDown() override {
    // Leave the temporary folder before deleting it, or the process would be left standing in a
    // removed directory.
    std::filesystem::current_path(previous_cwd_);
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "VOQ73_CONFIG", app::kSystemConfigDirVariable})
      unsetenv(v);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    std::filesystem::remove_all(root_);
  }

  // A file whose user names the place it is in.
  std::string put(const std::string& where) {
    std::string path = root_ + "/" + where + "/voq73.toml";
    std::ofstream(path) << "[user]\nname = \"" << where << "\"\n";
    return path;
  }

  // Folds three outcomes into one string to compare: the error text, the user read, or "(ninguno)"
  // when loading succeeds without a user. An empty option means that --config was not given.
  std::string user_read(const std::string& config_option = "") {
    std::string error;
    auto config = app::load_config(config_option, error);
    if (!config) return "error: " + error;
    return config->user.value_or("(ninguno)");
  }

  std::string root_;
  std::filesystem::path previous_cwd_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

// The files all exist at first and are removed from the highest place down, so each step shows one
// place winning over those still present. The steps depend on each other and can't be reordered.
TEST_F(ConfigSearch, TheFirstFoundWinsInItsOrder) {
  const std::string option = put("option");
  const std::string cwd = put("cwd");
  const std::string xdg = put("xdg/voq73");
  const std::string home = put("home/.config/voq73");
  const std::string etc = put("etc");
  EXPECT_EQ(user_read(option), "option");
  // The option folder is not a place that is searched, so this answer can only come through the
  // variable.
  setenv("VOQ73_CONFIG", option.c_str(), 1);
  EXPECT_EQ(user_read(), "option");
  EXPECT_EQ(user_read(cwd), "cwd");  // --config before the variable
  unsetenv("VOQ73_CONFIG");
  EXPECT_EQ(user_read(), "cwd");
  std::filesystem::remove(cwd);
  EXPECT_EQ(user_read(), "xdg/voq73");
  std::filesystem::remove(xdg);
  // With XDG_CONFIG_HOME set, ~/.config is not where it looks.
  EXPECT_EQ(user_read(), "etc");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(user_read(), "home/.config/voq73");
  setenv("XDG_CONFIG_HOME", "relativa", 1);  // ignored, as if unset
  EXPECT_EQ(user_read(), "home/.config/voq73");
  std::filesystem::remove(home);
  EXPECT_EQ(user_read(), "etc");
  std::filesystem::remove(etc);
  // Finding no file at all is not an error: loading succeeds with no user set.
  EXPECT_EQ(user_read(), "(ninguno)");

  // XDG_CONFIG_HOME is still "relativa" here, so the list shows HOME in its place and no entry for
  // the relative folder. The current folder's entry stays a bare file name.
  const app::ConfigSearch search = app::find_config("");
  EXPECT_EQ(search.found, "");
  EXPECT_FALSE(search.named);
  std::vector<std::string> looked;
  for (const auto& p : search.looked) looked.push_back(p.path + " (" + p.how + ")");
  EXPECT_EQ(looked, (std::vector<std::string>{
                        "voq73.toml (carpeta actual)",
                        root_ + "/home/.config/voq73/voq73.toml (HOME)",
                        root_ + "/etc/voq73.toml (sistema)",
                    }));
}

// A valid file waits in the current folder throughout the first half, so falling back to it would
// return "cwd" instead of the error.
TEST_F(ConfigSearch, AFileNamedMustExistAndStopsTheSearch) {
  put("cwd");
  const std::string missing = root_ + "/no-existe.toml";
  EXPECT_EQ(user_read(missing),
            "error: no existe el archivo de configuración " + missing + " (dado con --config)");
  setenv("VOQ73_CONFIG", missing.c_str(), 1);
  EXPECT_EQ(user_read(),
            "error: no existe el archivo de configuración " + missing + " (dado con VOQ73_CONFIG)");
  // A broken file found is an error too: it is not passed over for the next one.
  unsetenv("VOQ73_CONFIG");
  // This valid file is next in line; if the broken one were skipped, the result would be "etc".
  put("etc");
  std::ofstream(root_ + "/cwd/voq73.toml") << "[user]\ncompany = 01\n";
  EXPECT_EQ(user_read(),
            "error: voq73.toml, línea 2: los códigos van entre comillas: company = \"01\"");
}

// The counterpart of the refused accents above: inside quotes and comments they are accepted. The
// same text also covers a byte order mark, mixed line endings, a single-quoted path, a comment
// touching its value and an indented key.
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
  // These fields are optionals, and an empty one never equals a value, so a key that was silently
  // dropped fails here.
  EXPECT_EQ(config->user,
            "Jos\xC3\xA9 Pe\xC3\xB1"
            "a");
  EXPECT_EQ(config->tmpfile, "/tmp/pagos a\xC3\xB1o/PAGO");
  EXPECT_EQ(config->copies, 2);
  EXPECT_EQ(config->landscape, true);
}

}  // namespace
