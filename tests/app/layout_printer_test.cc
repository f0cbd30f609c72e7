// A layout against a real print queue, with a private cupsd: the controls
// inside a queue's unprintable margins are warned of, the alignment page
// draws those margins, and `align` takes offsets only for a queue CUPS has
// (or one to come, with --force).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "../report/cups/cups_server.h"

namespace {

namespace fs = std::filesystem;
using print_test::CupsServer;

// A queue whose paper has a quarter inch all round it cannot print on, and
// a raw queue that says nothing of margins.
constexpr const char* kMargins = "MARGENES";
constexpr const char* kRaw = "CHEQUES";

// One private scheduler serves the whole suite, while each test gets a folder of its own. Jobs and
// queues therefore carry over from test to test; files do not.
class LayoutPrinter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("LC_ALL", "C", 1);
    server_ = new CupsServer;
    std::string why;
    // The chain stops at the first step that fails, so why holds that step's reason. It is kept in
    // suite_error_, and SetUp then fails each test with it.
    if (!(server_->start(&why) && server_->add_ppd_queue(kMargins, "margenes.ppd", &why) &&
          server_->add_capture_queue(kRaw, &why)))
      suite_error_ = "the private CUPS scheduler did not start: " + why;
    else
      ::setenv("CUPS_SERVER", server_->address().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(suite_error_.empty()) << suite_error_;
    std::string pattern = (fs::temp_directory_path() / "voq73-layout-printer-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable string; afterwards pattern holds
    // the name of the folder made.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // With an error_code, remove_all reports a failure there and does not throw out of TearDown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  int voq73(const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> argv{VOQ73_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    return print_test::run(argv, out);
  }

  static int count(const std::string& text, const std::string& what) {
    int n = 0;
    // The search resumes one character after each match, so overlapping matches would count too;
    // \"aviso\" cannot overlap itself.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  static CupsServer* server_;
  static std::string suite_error_;
  fs::path dir_;
};

CupsServer* LayoutPrinter::server_ = nullptr;
std::string LayoutPrinter::suite_error_;

TEST_F(LayoutPrinter, WarnsOfTheControlsInsideAQueuesMarginsAndOnlyOfThose) {
  const std::string file = (dir_ / "integrado.toml").string();
  std::string out;
  ASSERT_EQ(voq73({"layout", "--export", "-o", file}, &out), 0) << out;

  // The raw queue gives no margins to compare with, so the same file must pass without a warning.
  ASSERT_EQ(voq73({"layout", "--check", file, "--printer", kRaw}, &out), 0) << out;
  EXPECT_EQ(count(out, "aviso"), 0) << out;

  ASSERT_EQ(voq73({"layout", "--check", file, "--printer", kMargins}, &out), 0) << out;
  // "Cuenta Bco. Prov. :" starts 0.083 in from the edge, inside the quarter inch.
  EXPECT_NE(out.find("aviso: el control ?STRING22 entra en el margen izquierdo que la cola "
                     "MARGENES no imprime (0.250 pulgadas; el control llega a 0.083 del borde)"),
            std::string::npos)
      << out;
  // Each warning names its control's line in the file.
  const std::regex line(R"(integrado\.toml:(\d+): aviso: el control \?STRING22 entra)");
  // The match points into out and does not copy it, so out must stay unchanged until m[1] has been
  // read.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, line)) << out;
  const std::string text = print_test::read_all(file);
  int n = 1;
  for (std::size_t i = 0, end = text.find("name = \"?STRING22\""); i < end; ++i)
    n += text[i] == '\n';
  EXPECT_EQ(std::stoi(m[1]) + 1, n) << "the warning points at the control's [[control]] line";
  // Controls well inside the page are not named.
  EXPECT_EQ(out.find("?VLRNET entra"), std::string::npos) << out;
  EXPECT_GE(count(out, "aviso"), 1);
  // Warnings do not make the layout wrong: the command still ends with 0 and calls the format
  // correct.
  EXPECT_NE(out.find("formato correcto, 105 controles"), std::string::npos) << out;
}

TEST_F(LayoutPrinter, TheAlignmentPageDrawsTheQueuesMargins) {
  std::string out;
  ASSERT_EQ(voq73({"test-page", "--printer", kMargins}, &out), 0) << out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(trabajo (\d+))"))) << out;
  // The job number comes from the command's own message, so the capture read is the page this test
  // printed.
  const auto job = server_->captured(kMargins, std::stoi(m[1]));
  ASSERT_TRUE(job) << server_->error_log();
  const fs::path pdf = dir_ / "prueba.pdf";
  // The unnamed stream is closed at the end of this statement, so the file is complete before
  // pdftotext opens it.
  std::ofstream(pdf, std::ios::binary) << job->data;
  std::string words;
  ASSERT_EQ(print_test::run({"pdftotext", pdf.string(), "-"}, &words), 0) << words;
  for (const char* side : {"izquierdo", "derecho", "superior", "inferior"})
    EXPECT_NE(words.find(std::string("margen ") + side + " 0.250 in"), std::string::npos)
        << side << "\n"
        << words;
}

TEST_F(LayoutPrinter, AlignTakesOffsetsOnlyForAQueueCupsHasUnlessForced) {
  const std::string db = (dir_ / "cxp.db").string();
  std::string out;
  ASSERT_EQ(voq73({"init-db", "--db", db, "--demo", "--orders", "1"}, &out), 0) << out;

  // The refusal ends with status 2, lists the queues CUPS does have and mentions --force.
  EXPECT_EQ(voq73({"align", "--db", db, "--printer", "NoExiste", "--x", "30"}, &out), 2) << out;
  EXPECT_NE(out.find("CUPS no tiene la cola \"NoExiste\" (tiene: CHEQUES, MARGENES)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("--force"), std::string::npos) << out;
  // Without --printer, align lists the stored offsets, which shows that the refused one left
  // nothing behind.
  ASSERT_EQ(voq73({"align", "--db", db}, &out), 0) << out;
  EXPECT_EQ(out.find("NoExiste"), std::string::npos) << "nothing was stored:\n" << out;

  EXPECT_EQ(voq73({"align", "--db", db, "--printer", kRaw, "--x", "30"}, &out), 0) << out;
  // NUEVA is unknown to CUPS just as NoExiste was; only --force makes the difference. The offset
  // is negative, so the argument after --x must not be taken for an option.
  EXPECT_EQ(voq73({"align", "--db", db, "--printer", "NUEVA", "--x", "-20", "--force"}, &out), 0)
      << out;
  ASSERT_EQ(voq73({"align", "--db", db}, &out), 0) << out;
  EXPECT_NE(out.find("CHEQUES"), std::string::npos) << out;
  EXPECT_NE(out.find("NUEVA"), std::string::npos) << out;
}

}  // namespace
