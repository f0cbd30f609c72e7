// The voq73 command on a PostgreSQL database: the demonstration filled and
// run there, and the database's password kept out of every message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../report/cups/cups_server.h"
#include "test_database.h"

namespace {

namespace fs = std::filesystem;

class AppOnPostgresql : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "voq73-pg-host-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    db_ = std::make_unique<voq73_test::ScratchDatabase>("postgresql", dir_.string());
    ASSERT_FALSE(db_->location().empty()) << db_->error();
  }
  void TearDown() override {
    db_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path) << text;
    return path;
  }

  fs::path dir_;
  std::unique_ptr<voq73_test::ScratchDatabase> db_;
};

TEST_F(AppOnPostgresql, TheDemoFillsAndRunsOnTheGivenDatabase) {
  std::string out;
  const std::string demo = (dir_ / "demo").string();
  ASSERT_EQ(print_test::run({VOQ73_CLI, "demo", "--dir", demo, "--db", db_->location(), "--orders",
                             "5", "--seed", "3"},
                            &out),
            0)
      << out;
  EXPECT_FALSE(fs::exists(dir_ / "demo" / "demo.db")) << "it wrote a SQLite file of its own";
  EXPECT_NE(out.find("Comprobantes impresos y contabilizados: 5"), std::string::npos) << out;
  // Posted on the server: the vouchers' entries are there.
  EXPECT_NE(voq73_test::value_of(db_->location(), "SELECT count(*) FROM CIG WHERE ESTADO = 'C'"),
            "0");
  EXPECT_NE(voq73_test::value_of(db_->location(), "SELECT count(*) FROM MCH"), "0");

  // A second demo on the same database refuses it: it has orders.
  EXPECT_NE(print_test::run({VOQ73_CLI, "demo", "--dir", demo, "--db", db_->location()}, &out), 0);
}

// The same seed through init-db --demo on both engines: every table's rows,
// as texts, are the same.
TEST_F(AppOnPostgresql, InitDbDemoWithOneSeedGivesTheSameRowsOnBothEngines) {
  voq73_test::ScratchDatabase sqlite("sqlite", dir_.string());
  std::string out;
  for (const std::string& db : {sqlite.location(), db_->location()}) {
    ASSERT_EQ(
        print_test::run(
            {VOQ73_CLI, "init-db", "--db", db, "--demo", "--orders", "25", "--seed", "5"}, &out),
        0)
        << out;
  }
  const std::string on_sqlite = voq73_test::contents_of(sqlite.location());
  EXPECT_GT(on_sqlite.size(), 10000u);
  EXPECT_TRUE(on_sqlite == voq73_test::contents_of(db_->location()));
}

// A password in the URL or in the configuration's password file never shows
// in what the command says when the connection fails.
TEST_F(AppOnPostgresql, TheDatabasePasswordNeverShowsInAConnectionError) {
  std::string host = db_->location().substr(db_->location().find("?host=") + 6);
  host = host.substr(0, host.find('&'));
  const std::string wrong_db =
      "postgresql://voq73:Secreto%2Fdel%2FURL@/no_existe?host=" + host + "&password=OtroSecreto";
  const std::string password_file = write("db.pass", "ClaveDelArchivo\n");
  struct Case {
    const char* why;
    std::vector<std::string> argv;
    std::string says;  // a piece the message must hold
  };
  const Case cases[] = {
      {"errors with a password in the URL", {VOQ73_CLI, "errors", "--db", wrong_db}, "no_existe"},
      {"init-db with a password in the URL", {VOQ73_CLI, "init-db", "--db", wrong_db}, "***"},
      {"run with the configuration's password file",
       {VOQ73_CLI, "run", "--config",
        write("clave.toml", "[database]\nlocation = \"" + wrong_db + "\"\npassword_file = \"" +
                                password_file + "\"\n"),
        "--user", "cajero", "--select", "N:OP1"},
       "no_existe"},
      {"run with a password file that is missing",
       {VOQ73_CLI, "run", "--config",
        write("sin_clave.toml", "[database]\nlocation = \"" + db_->location() +
                                    "\"\npassword_file = \"" + (dir_ / "no.pass").string() +
                                    "\"\n"),
        "--user", "cajero", "--select", "N:OP1"},
       (dir_ / "no.pass").string()},
  };
  auto shows_no_secret = [](const std::string& out) {
    for (const char* secret : {"Secreto", "OtroSecreto", "ClaveDelArchivo"})
      EXPECT_EQ(out.find(secret), std::string::npos) << secret << " shown in: " << out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string out;
    EXPECT_NE(print_test::run(c.argv, &out), 0) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    shows_no_secret(out);
  }
  // Nor when it works: the trusting test server takes any password.
  std::string out;
  const std::string good = "postgresql://voq73:Secreto@" + db_->location().substr(13);
  EXPECT_EQ(print_test::run({VOQ73_CLI, "init-db", "--db", good}, &out), 0) << out;
  EXPECT_NE(out.find("Base de datos lista"), std::string::npos) << out;
  shows_no_secret(out);
}

}  // namespace
