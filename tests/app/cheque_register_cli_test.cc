// The cheque register through the voq73 command, on each driver: voq73 void
// refused (no right, an unknown cheque, one voided already) with nothing
// written, voq73 run --first-cheque below and above the account's next
// number, a reprint by a run that does not post, and voq73 cheques --csv and
// --gaps after a void and a second run; the register's dates and --since
// across two days of a fixed clock, --gaps' reason for each of the demo's
// cases, the files for the bank and the day's report read back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_database.h"

// Drives the voq73 command as a child process against a scratch database and checks what it leaves
// there, in its output and in its files. The fixture builds a new directory and demo database for
// each test and driver, and its helpers either launch a command and return its exit status and
// text, or query the tables directly. Tests that void a cheque or look up the next number call
// read_account first, since it fills the bank and account those helpers use. Refusals are checked
// by comparing a snapshot of the tables taken before the command with one taken after.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The CSV trailer for a total in centavos.
std::string fmt_total(long long cents) {
  // The remainder is padded to two digits so small centavos keep their place: 123405 gives
  // "TOTAL,2,,1234.05". The record count is fixed at 2, so the text suits only a file of two
  // cheques.
  char text[64];
  std::snprintf(text, sizeof text, "TOTAL,2,,%lld.%02lld", cents / 100, cents % 100);
  return text;
}
using voq73_test::rows_of;
using voq73_test::value_of;

// The result of one child process. The status stays -1 when a signal ended the child, because only
// a normal exit replaces it, so such a death can't match an expected exit code.
struct Ran {
  int status = -1;
  std::string output;  // stdout and stderr
};

// The parameter is the driver's name, handed to ScratchDatabase in SetUp. GoogleTest makes a new
// fixture object per test, so grants, cheques and the cached account don't carry over from one
// test to the next.
class AppChequeRegister : public ::testing::TestWithParam<std::string> {
 protected:
  // The steps depend on each other: the directory must exist before the database that is given it,
  // and the demo must be loaded before its numbers can be saved and blanked. A failed ASSERT here
  // keeps the test body from running.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "voq73-register-XXXXXX").string();
    // mkdtemp replaces the X characters in the string itself, so the pattern holds the real
    // directory name only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    db_ = std::make_unique<voq73_test::ScratchDatabase>(GetParam(), dir_.string());
    ASSERT_FALSE(db_->location().empty()) << db_->error();
    Ran init = voq73({"init-db", "--db", db(), "--demo", "--orders", "4"});
    ASSERT_EQ(init.status, 0) << init.output;
    // The demo writes some cheque numbers on its orders' details; blank, every
    // posting draws the account's next cheque and the register's ranges start
    // at the first one drawn.
    demo_numbers_ = rows_of(db(), "SELECT CNSCIG, CNSFCT, N_CHEQUE FROM CIGD");
    // The update goes over a connection of the test's own, apart from those the command opens in
    // its child processes.
    auto c = voq73_test::connect_apart(db());
    ASSERT_TRUE(c);
    ASSERT_EQ(c->execute_script("UPDATE CIGD SET N_CHEQUE = ''"), kdata::driver::Step::kDone);
  }
  void TearDown() override {
    // The fixed clock lives in this process's environment, which children inherit, so it would
    // otherwise reach the tests that run later in the same process.
    unsetenv("VOQ73_RELOJ");
    // The database object goes before the directory it was given, so it is already destroyed when
    // the files are deleted. The error_code overload keeps a failed delete from throwing out of
    // TearDown.
    db_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  const std::string& db() const { return db_->location(); }

  // Runs the command to its end and returns its status and text. Arguments go to the child as
  // separate strings with no shell between, so spaces, as in the reason for a void, need no
  // quoting. The child gets this process's environment, which is how VOQ73_RELOJ reaches it.
  Ran voq73(const std::vector<std::string>& args) {
    const std::string out = (dir_ / "out.txt").string();
    std::vector<char*> argv{const_cast<char*>(VOQ73_CLI)};
    // The pointers refer to the caller's strings, which outlive the spawn; the null pointer pushed
    // after them is the end mark posix_spawn requires.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is empty, so a command that tried to read an answer would meet end of file
    // instead of hanging the test.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added, so stdout is already the file when stderr is
    // duplicated from it. Both then share one file offset and neither overwrites the other's text.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    Ran ran;
    EXPECT_EQ(posix_spawn(&pid, VOQ73_CLI, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The output is read only after the child has ended, when the file is complete. The next call
    // truncates the same file, so the text is copied into the result.
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status)) ran.status = WEXITSTATUS(status);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    ran.output = text.str();
    return ran;
  }

  // A run of the demo's cashier over one ordinary order, posting or not.
  Ran run(const std::string& order, bool post, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"run",
                                     "--db",
                                     db(),
                                     "--user",
                                     "cajero",
                                     "--company",
                                     "01",
                                     "--select",
                                     "N:" + order,
                                     "--dest",
                                     "MetaFile",
                                     "--tmpfile",
                                     (dir_ / "PAGO").string(),
                                     "--no-print"};
    if (post) args.push_back("--post");
    args.insert(args.end(), more.begin(), more.end());
    return voq73(args);
  }
  // Needs bank_ and account_, so read_account must have run. The user is the same cashier who
  // makes the payments, and the void is refused until grant_void has given that user the right.
  Ran void_cheque(const std::string& cheque, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"void",
                                     "--db",
                                     db(),
                                     "--user",
                                     "cajero",
                                     "--bank",
                                     bank_,
                                     "--account",
                                     account_,
                                     "--cheque",
                                     cheque,
                                     "--reason",
                                     "atasco de la impresora"};
    args.insert(args.end(), more.begin(), more.end());
    return voq73(args);
  }
  // Gives the cashier the ANULAR process through the command itself. Tests that check a refusal
  // for lack of the right must call it after that check.
  void grant_void() {
    Ran g = voq73({"grant", "--db", db(), "--user", "cajero", "--process", "ANULAR"});
    ASSERT_EQ(g.status, 0) << g.output;
  }
  // The paying account of `order` and its next cheque number.
  void read_account(const std::string& order = "OP0000001") {
    const std::vector<std::string> row =
        rows_of(db(), "SELECT BANCO, CTA_BCO FROM CIGD WHERE CNSCIG = '" + order + "'");
    ASSERT_FALSE(row.empty());
    // rows_of ends each field with a bar, so a row reads "0007|03112345678|". The bank is the 4
    // characters before the first bar; the account starts at 5 and has 17 - 4 - 2 = 11 characters,
    // the 2 being both bars.
    bank_ = row[0].substr(0, row[0].find('|'));
    account_ = row[0].substr(bank_.size() + 1, row[0].size() - bank_.size() - 2);
  }
  // Reads the number the account would give next, not the last one used. It is read from the table
  // on each call, so a test must keep the value itself to compare before and after a run.
  int next_cheque() {
    return std::stoi(value_of(db(), "SELECT SIG_CHEQUE FROM BCT WHERE BANCO = '" + bank_ +
                                        "' AND CTA_BCO = '" + account_ + "'"));
  }
  // The state is part of the search because an order can own several cheques: one voided and then
  // paid again has an ANULADO row and an EXPORTADO row.
  std::string cheque_of(const std::string& order, const std::string& estado) {
    return value_of(db(), "SELECT N_CHEQUE FROM CHQ WHERE CNSCIG = '" + order + "' AND ESTADO = '" +
                              estado + "'");
  }

  // What a refused command must leave as it was: the register, the ledger,
  // the orders, the invoices and the accounts' numbering.
  std::vector<std::string> books() {
    std::vector<std::string> all;
    // The row queries are ordered so that two snapshots of the same data compare equal whatever
    // order the engine would return. For MCH and CIGH counts or sums stand in for the rows.
    for (const char* sql :
         {"SELECT * FROM CHQ ORDER BY BANCO, CTA_BCO, N_CHEQUE", "SELECT * FROM CHQH ORDER BY ID",
          "SELECT * FROM MCP ORDER BY MCPCNS", "SELECT count(*), sum(VALOR) FROM MCH",
          "SELECT * FROM MBC ORDER BY MBCCNS", "SELECT CNSCIG, ESTADO FROM CIG ORDER BY CNSCIG",
          "SELECT count(*) FROM CIGH", "SELECT CNSFCT, ACUM_PAG FROM FCT ORDER BY CNSFCT",
          "SELECT BANCO, CTA_BCO, SIG_CHEQUE FROM BCT ORDER BY BANCO, CTA_BCO"})
      for (const std::string& row : rows_of(db(), sql)) all.push_back(row);
    return all;
  }

  // The numbers the demo wrote on its orders' details, back in place.
  void restore_demo_numbers() {
    auto c = voq73_test::connect_apart(db());
    ASSERT_TRUE(c);
    for (const std::string& row : demo_numbers_) {
      std::vector<std::string> v;
      std::istringstream in(row);
      for (std::string part; std::getline(in, part, '|');) v.push_back(part);
      // Splitting at the bars gives order, invoice and number. The resize guarantees that v[2]
      // exists, as an empty string, should a row split into fewer parts.
      v.resize(3);
      ASSERT_EQ(c->execute_script("UPDATE CIGD SET N_CHEQUE = '" + v[2] + "' WHERE CNSCIG = '" +
                                  v[0] + "' AND CNSFCT = '" + v[1] + "'"),
                kdata::driver::Step::kDone);
    }
  }
  std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      // Drops the carriage return of a CRLF ending, so files and output compare the same with
      // either ending. A final newline adds no empty line, which the tests that count lines rely
      // on.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

  fs::path dir_;
  // Rows of order, invoice and cheque number, each field ended by a bar, as they stood before
  // SetUp blanked the numbers.
  std::vector<std::string> demo_numbers_;
  std::unique_ptr<voq73_test::ScratchDatabase> db_;
  // The paying account the helpers work on, empty until read_account fills it. A test that pays
  // orders from this account can go on using it for each of them.
  std::string bank_, account_;
};

// Each TEST_P below is run once for each driver that voq73_test::drivers() yields, so the SQL
// written in the tests must be valid on each of those engines.
INSTANTIATE_TEST_SUITE_P(Drivers, AppChequeRegister, voq73_test::drivers(),
                         voq73_test::driver_name);

TEST_P(AppChequeRegister, VoidIsRefusedWithoutTheRightForAnUnknownAndForAVoidedCheque) {
  read_account();
  // A posted run is what creates the cheque; its row then stands as EXPORTADO, the state the
  // lookup asks for.
  ASSERT_EQ(run("OP0000001", true).status, 0);
  const std::string cheque = cheque_of("OP0000001", "EXPORTADO");
  ASSERT_FALSE(cheque.empty());

  // Taken after the posting, so the comparisons measure the refused voids alone.
  std::vector<std::string> before = books();
  Ran refused = void_cheque(cheque);
  EXPECT_EQ(refused.status, 3) << refused.output;
  EXPECT_NE(refused.output.find("ANULAR"), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("no tiene permiso"), std::string::npos) << refused.output;
  EXPECT_EQ(books(), before) << "a void without the right wrote";

  // Granted before the unknown cheque is tried, so that refusal comes from the number and not from
  // the missing right. The old snapshot still applies, as the grant changes none of the tables it
  // covers.
  grant_void();
  Ran unknown = void_cheque("999999");
  EXPECT_EQ(unknown.status, 3) << unknown.output;
  EXPECT_EQ(books(), before) << "the void of an unknown cheque wrote";

  Ran voided = void_cheque(cheque);
  ASSERT_EQ(voided.status, 0) << voided.output;
  EXPECT_EQ(cheque_of("OP0000001", "ANULADO"), cheque);
  // The successful void changed the books, so the snapshot is taken again; the earlier one would
  // differ even if the second void wrote nothing.
  before = books();
  // The second attempt adds --spoiled, showing that this option does not open a way around the
  // refusal for a cheque already voided.
  Ran again = void_cheque(cheque, {"--spoiled"});
  EXPECT_EQ(again.status, 3) << again.output;
  EXPECT_EQ(books(), before) << "a second void of the cheque wrote";
}

TEST_P(AppChequeRegister, FirstChequeBelowTheNextIsRefusedAboveItRecordsTheSkippedNumbers) {
  read_account();
  const int next = next_cheque();
  const std::vector<std::string> before = books();
  // One below the next number is the closest wrong value, so this pins the boundary. Status 2
  // marks a rejected option here, while the refused voids end with 3.
  Ran below = run("OP0000001", true, {"--first-cheque", std::to_string(next - 1)});
  EXPECT_EQ(below.status, 2) << below.output;
  EXPECT_EQ(books(), before) << "a refused first cheque wrote or ran";

  // With a next number of 100 the run starts at 102: the cheque takes 102, one CHQR row covers 100
  // to 101 as "no usado", and the next number becomes 103.
  Ran above = run("OP0000001", true, {"--first-cheque", std::to_string(next + 2)});
  ASSERT_EQ(above.status, 0) << above.output;
  EXPECT_EQ(rows_of(db(), "SELECT NUMERO, ESTADO, MOTIVO, CNSCIG FROM CHQ ORDER BY NUMERO"),
            (std::vector<std::string>{std::to_string(next + 2) + "|EXPORTADO||OP0000001|"}));
  EXPECT_EQ(rows_of(db(), "SELECT DESDE, HASTA, MOTIVO FROM CHQR"),
            (std::vector<std::string>{std::to_string(next) + "|" + std::to_string(next + 1) +
                                      "|no usado|"}));
  // The listing shows each spoiled number as a cheque of its own, and no gap.
  Ran csv = voq73({"cheques", "--db", db(), "--user", "cajero", "--csv"});
  ASSERT_EQ(csv.status, 0) << csv.output;
  std::vector<std::string> listed;
  for (const std::string& line : lines_of(csv.output)) {
    std::vector<std::string> v;
    std::istringstream in(line);
    for (std::string part; std::getline(in, part, ',');) v.push_back(part);
    // Columns 2, 4 and 11 are the number, state and reason. The size check guards those indexes
    // and drops shorter lines, while the header is long enough to pass and so becomes the first
    // expected entry.
    if (v.size() > 11) listed.push_back(v[2] + "|" + v[4] + "|" + v[11]);
  }
  // The literals are split after \x91 because a hex escape takes in as many hex digits as follow,
  // and the A and D of "ADO" are hex digits.
  EXPECT_EQ(listed, (std::vector<std::string>{"cheque|estado|motivo",
                                              std::to_string(next) + "|DA\xC3\x91"
                                                                     "ADO|no usado",
                                              std::to_string(next + 1) + "|DA\xC3\x91"
                                                                         "ADO|no usado",
                                              std::to_string(next + 2) + "|EXPORTADO|"}))
      << csv.output;
  Ran gaps = voq73({"cheques", "--db", db(), "--user", "cajero", "--gaps"});
  EXPECT_EQ(gaps.output, "No falta ningún número en el registro.\n");
  EXPECT_EQ(next_cheque(), next + 3);
}

// A typed digit too many must not spoil a drawer of forms: a gap over the
// limit is refused before the first order, naming the count and the flag,
// and taken only with that exact count.
TEST_P(AppChequeRegister, AFirstChequeGapOverTheLimitIsTakenOnlyWithItsExactCount) {
  read_account();
  const int next = next_cheque();
  const std::vector<std::string> before = books();
  // Starting at next + 51 leaves next to next + 50 unused, which is 51 numbers: from 100 the first
  // cheque is 151 and 100 to 150 are skipped.
  const std::string first = std::to_string(next + 51);
  struct Refused {
    const char* why;
    std::vector<std::string> options;
    std::string said;
  };
  // The cases give no count, a count one short, and a lower limit with no count. The first shows
  // that the limit used when none is given lies below 51, while the test above has a gap of 2
  // accepted without a count.
  const Refused refused[] = {
      {"51 numbers and no count", {}, "repita con --first-cheque-gap 51"},
      {"a count that is not the gap",
       {"--first-cheque-gap", "50"},
       "Se confirmaron 50 n\xC3\xBAmeros da\xC3\xB1"
       "ados, pero el primer cheque " +
           first + " deja 51 sin usar"},
      {"the limit lowered below a small gap",
       {"--first-cheque-gap-limit", "0"},
       "repita con --first-cheque-gap 51"},
  };
  // The snapshot from before the loop serves each case, because a refusal must leave the books and
  // the next number untouched; the same first cheque then leaves the same gap of 51 each time.
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.why);
    std::vector<std::string> options = {"--first-cheque", first};
    options.insert(options.end(), r.options.begin(), r.options.end());
    Ran ran = run("OP0000001", true, options);
    EXPECT_EQ(ran.status, 2) << ran.output;
    EXPECT_NE(ran.output.find("deja 51 "), std::string::npos) << ran.output;
    EXPECT_NE(ran.output.find(r.said), std::string::npos) << ran.output;
    EXPECT_EQ(books(), before) << "a refused gap wrote or ran";
  }
  // Within the limit no count is asked; the limit is the one given.
  Ran small = run("OP0000001", true,
                  {"--first-cheque", first, "--first-cheque-gap-limit", "51", "--dry-run"});
  EXPECT_EQ(small.status, 0) << small.output;
  EXPECT_EQ(books(), before) << "a dry run wrote";

  Ran confirmed = run("OP0000001", true, {"--first-cheque", first, "--first-cheque-gap", "51"});
  ASSERT_EQ(confirmed.status, 0) << confirmed.output;
  // The skipped range is stored with both ends included, hence the + 1: 150 - 100 + 1 = 51. The
  // cheque then takes 151, and the next number is 152, or next + 52.
  EXPECT_EQ(rows_of(db(), "SELECT HASTA - DESDE + 1, MOTIVO FROM CHQR"),
            std::vector<std::string>{"51|no usado|"});
  EXPECT_EQ(cheque_of("OP0000001", "EXPORTADO"), first);
  EXPECT_EQ(next_cheque(), next + 52);
}

TEST_P(AppChequeRegister, AReprintByARunThatDoesNotPostAddsHistoryAndTakesNoNumber) {
  read_account();
  ASSERT_EQ(run("OP0000001", true).status, 0);
  // Read after the posting, which itself moved the number; from here on it must stay put.
  const int next = next_cheque();
  // The register as the posting left it; a reprint makes the cheque its
  // run's (CORRIDA), and changes nothing else of it.
  const std::string cheque_row =
      "SELECT BANCO, CTA_BCO, N_CHEQUE, NUMERO, CNSCIG, MCPCNS, VALOR, ESTADO, MOTIVO_IMP, "
      "CONFIRMADO FROM CHQ ORDER BY N_CHEQUE";
  const std::vector<std::string> register_before = rows_of(db(), cheque_row);
  const std::vector<std::string> movements = rows_of(db(), "SELECT * FROM MBC ORDER BY MBCCNS");
  Ran reprint = run("OP0000001", false);
  ASSERT_EQ(reprint.status, 0) << reprint.output;
  EXPECT_EQ(rows_of(db(), cheque_row), register_before);
  EXPECT_EQ(rows_of(db(), "SELECT * FROM MBC ORDER BY MBCCNS"), movements);
  EXPECT_EQ(next_cheque(), next) << "a reprint took a number";
  // The newest history row must be the reprint and must carry the number the posting gave, which
  // shows the same cheque was used again.
  EXPECT_EQ(
      rows_of(db(),
              "SELECT EVENTO, USUARIO, N_CHEQUE FROM CHQH ORDER BY ID DESC"
              " LIMIT 1"),
      std::vector<std::string>{"REIMPRESO|cajero|" + cheque_of("OP0000001", "EXPORTADO") + "|"});
}

TEST_P(AppChequeRegister, ChequesListsAVoidAndTheSecondRunAndFindsNoGap) {
  // Two of the demo's sound orders paid from one account.
  read_account("OP0000002");
  grant_void();
  // The test rests on both orders drawing from one sequence. If the demo paid them from different
  // accounts, comparing their numbers would mean nothing, so this stops it early.
  ASSERT_EQ(value_of(db(), "SELECT CTA_BCO FROM CIGD WHERE CNSCIG = 'OP0000003'"), account_);
  ASSERT_EQ(run("OP0000002", true).status, 0);
  ASSERT_EQ(run("OP0000003", true).status, 0);
  const std::string first = cheque_of("OP0000002", "EXPORTADO");
  ASSERT_EQ(void_cheque(first).status, 0);
  // Paying the voided order again draws a new number instead of reusing the old one. Starting from
  // 100, the cheques are 100 for the first order, 101 for the second, and 102 for the first order
  // again.
  ASSERT_EQ(run("OP0000002", true).status, 0);
  const std::string second = cheque_of("OP0000003", "EXPORTADO");
  const std::string again = cheque_of("OP0000002", "EXPORTADO");
  ASSERT_FALSE(again.empty()) << "the voided order was not paid again";
  EXPECT_GT(std::stoi(again), std::stoi(second));

  Ran csv = voq73({"cheques", "--db", db(), "--user", "cajero", "--csv"});
  ASSERT_EQ(csv.status, 0) << csv.output;
  std::vector<std::string> lines;
  std::istringstream in(csv.output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The header and three cheques: the voided one keeps its row beside the one that replaced it.
  ASSERT_EQ(lines.size(), 4u) << csv.output;
  EXPECT_EQ(lines[0],
            "banco,cuenta,cheque,fecha,estado,valor,beneficiario,nit,orden,comprobante,usuario,"
            "motivo,confirmado,motivo_impresion,emitido,hora_emitido,anulado");
  const std::string account = bank_ + "," + account_ + ",";
  // The search from position 0 makes this a prefix test, and the comma after the number keeps 100
  // from matching 1000. The state is looked for between commas, so it must fill a whole field.
  auto starts = [&](int n, const std::string& cheque, const char* estado) {
    return lines[n].rfind(account + cheque + ",", 0) == 0 &&
           lines[n].find(std::string(",") + estado + ",") != std::string::npos;
  };
  EXPECT_TRUE(starts(1, first, "ANULADO")) << lines[1];
  EXPECT_NE(lines[1].find(",OP0000002,"), std::string::npos) << lines[1];
  // The neighbouring fields are checked as one piece: user, reason for the void, "no" for
  // confirmed, and an empty print reason.
  EXPECT_NE(lines[1].find(",cajero,atasco de la impresora,no,,"), std::string::npos) << lines[1];
  EXPECT_TRUE(starts(2, second, "EXPORTADO")) << lines[2];
  EXPECT_TRUE(starts(3, again, "EXPORTADO")) << lines[3];
  EXPECT_NE(lines[3].find(",OP0000002,"), std::string::npos) << lines[3];

  Ran gaps = voq73({"cheques", "--db", db(), "--user", "cajero", "--gaps"});
  EXPECT_EQ(gaps.status, 0) << gaps.output;
  EXPECT_EQ(gaps.output, "No falta ningún número en el registro.\n");
  Ran gaps_csv = voq73({"cheques", "--db", db(), "--user", "cajero", "--gaps", "--csv"});
  // With nothing missing the CSV form still gives its header, and leaves out the sentence the
  // plain form prints.
  EXPECT_EQ(gaps_csv.output, "banco,cuenta,desde,hasta,motivo\n");
}

}  // namespace

namespace {

// Two cheques issued on two days of a fixed clock, the first voided on the
// second day: each row dates its issue and its void, the history dates each
// event, and --since filters on the issue, --order-date on the order's date.
TEST_P(AppChequeRegister, TheRegisterDatesWhatHappenedAndSinceFiltersOnTheIssue) {
  read_account("OP0000002");
  grant_void();
  // Set in this process, the clock is inherited by each command started afterwards and stays fixed
  // until it is set again or TearDown removes it.
  setenv("VOQ73_RELOJ", "2026-12-30 09:15:00", 1);
  ASSERT_EQ(run("OP0000002", true).status, 0);
  const std::string first = cheque_of("OP0000002", "EXPORTADO");
  setenv("VOQ73_RELOJ", "2026-12-31 16:40:05", 1);
  ASSERT_EQ(run("OP0000003", true).status, 0);
  const std::string second = cheque_of("OP0000003", "EXPORTADO");
  // The first cheque is voided under the second day's clock, so its issue and its void fall on
  // different dates and can't be mistaken for each other.
  ASSERT_EQ(void_cheque(first).status, 0);

  // The engines differ in how they show an empty date and hundredths.
  std::vector<std::string> dated =
      rows_of(db(), "SELECT N_CHEQUE, FECHA_REG, HORA_REG, FECHA_ANULA FROM CHQ ORDER BY NUMERO");
  // Removes the first match of each text from a row, so "09:15:00.00" becomes "09:15:00" and a
  // date shown as NULL becomes an empty field. The expected rows can then be the same for each
  // driver.
  for (std::string& row : dated)
    for (std::string_view noise : {".00", "NULL"})
      if (auto at = row.find(noise); at != std::string::npos) row.erase(at, noise.size());
  EXPECT_EQ(dated, (std::vector<std::string>{first + "|2026-12-30|09:15:00|2026-12-31|",
                                             second + "|2026-12-31|16:40:05||"}));
  EXPECT_EQ(
      rows_of(db(), "SELECT EVENTO, FECHA FROM CHQH WHERE N_CHEQUE = '" + first + "' ORDER BY ID"),
      (std::vector<std::string>{"GIRADO|2026-12-30|", "EXPORTADO|2026-12-30|",
                                "ANULADO|2026-12-31|"}));
  struct Case {
    std::vector<std::string> filter;
    std::vector<std::string> cheques;
  };
  // Both ends of the range are inclusive: --since the 31st keeps the cheque issued that day, and
  // --until the 30th keeps the first. The first cheque's void on the 31st does not bring it into
  // --since the 31st.
  const Case cases[] = {
      {{"--since", "2026-12-31"}, {second}},
      {{"--until", "2026-12-30"}, {first}},
      {{"--since", "2026-12-30", "--until", "2026-12-31"}, {first, second}},
      {{"--since", "2027-01-01"}, {}},
      // The demo's orders are dated in December before the 29th.
      {{"--order-date", "--since", "2026-12-29"}, {}},
      {{"--order-date", "--until", "2026-12-28"}, {first, second}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"cheques", "--db", db(), "--user", "cajero", "--csv"};
    args.insert(args.end(), c.filter.begin(), c.filter.end());
    Ran listed = voq73(args);
    ASSERT_EQ(listed.status, 0) << listed.output;
    std::vector<std::string> lines = lines_of(listed.output), got;
    // Starts at 1 to pass over the header. The at(2) call throws on a line with fewer than three
    // fields, so stray text fails the test instead of being read as a cheque.
    for (std::size_t i = 1; i < lines.size(); ++i) {
      std::vector<std::string> v;
      std::istringstream in(lines[i]);
      for (std::string part; std::getline(in, part, ',');) v.push_back(part);
      got.push_back(v.at(2));
    }
    EXPECT_EQ(got, c.cheques) << c.filter.back() << "\n" << listed.output;
  }
  // The table shows both dates: the issue and the order's.
  Ran table = voq73({"cheques", "--db", db(), "--user", "cajero", "--since", "2026-12-31"});
  ASSERT_EQ(table.status, 0) << table.output;
  EXPECT_NE(table.output.find("Emitido    Fecha"), std::string::npos) << table.output;
  // The row holds the number, the issue date and then the order's date, of which only the year and
  // month are fixed here. The total below is 1 because the filter leaves out the cheque of the
  // 30th.
  EXPECT_NE(table.output.find(second + " 2026-12-31 2026-12-"), std::string::npos) << table.output;
  EXPECT_NE(table.output.find("Total                1 cheques"), std::string::npos) << table.output;
}

// The demo's numbers back on its orders. After one order is posted, the
// numbers of the orders still pending were never drawn; after a run over
// every pending order, the refused orders' numbers were drawn and undone,
// the posted order OP0000004 has no register row, an order refused for an
// unknown bank holds its number under another account, and a number the
// account passed that nothing holds was never drawn.
TEST_P(AppChequeRegister, GapsGiveEachMissingNumberItsReason) {
  // SetUp blanked the numbers on the details, but this test needs them: several of the reasons
  // name the order that carries the missing number.
  restore_demo_numbers();
  // Checks that the demo already has this order posted, which the reason expected for cheque
  // 300003 depends on.
  ASSERT_EQ(value_of(db(), "SELECT ESTADO FROM CIG WHERE CNSCIG = 'OP0000004'"), "C");
  // Uses EXPECT because a fatal ASSERT can't be used in a function that returns a value. Finding
  // gaps is not an error, so the status must be 0 even when the list is long.
  auto gaps = [&] {
    Ran listed = voq73({"cheques", "--db", db(), "--user", "cajero", "--gaps"});
    EXPECT_EQ(listed.status, 0) << listed.output;
    return lines_of(listed.output);
  };
  ASSERT_EQ(run("OP0000001", true).status, 0);
  EXPECT_EQ(gaps(), (std::vector<std::string>{
                        "Falta el cheque 100002 de la cuenta 0007 03112345678: nunca girado: "
                        "asignado a la orden global OG0000001, pendiente de pago",
                        "Falta el cheque 100003 de la cuenta 0007 03112345678: nunca girado: "
                        "asignado a la orden global OG0000002, pendiente de pago"}));

  Ran ran =
      voq73({"run", "--db", db(), "--user", "cajero", "--company", "01", "--pending", "--dest",
             "MetaFile", "--tmpfile", (dir_ / "PAGO").string(), "--no-print", "--post"});
  // Status 5 is what this run gives when some of the pending orders were refused; a plain 0 would
  // mean the refusals checked below had not happened.
  ASSERT_EQ(ran.status, 5) << ran.output;
  auto c = voq73_test::connect_apart(db());
  ASSERT_TRUE(c);
  // Moves bank 0001's numbering on by one without issuing a cheque. That makes 300007 a number the
  // account has passed with no order or bank movement holding it.
  ASSERT_EQ(c->execute_script("UPDATE BCT SET SIG_CHEQUE = SIG_CHEQUE + 1 WHERE BANCO = '0001'"),
            kdata::driver::Step::kDone);
  // The list goes by account and then by number. Cheque 100002 is gone since the first listing,
  // and 100003 has changed from never drawn to drawn and undone, with the error that undid it in
  // brackets.
  EXPECT_EQ(
      gaps(),
      (std::vector<std::string>{
          "Falta el cheque 300003 de la cuenta 0001 21055544433: la orden OP0000004 est\xC3\xA1"
          " contabilizada (ESTADO C) sin fila en el registro",
          "Falta el cheque 300004 de la cuenta 0001 21055544433: nunca girado: la orden "
          "OP0000008 lo trae con la cuenta 0007 03112345678",
          "Falta el cheque 300005 de la cuenta 0001 21055544433: nunca girado: la orden "
          "OP0000010 lo trae con la cuenta 0099 03112345678",
          "Falta el cheque 300006 de la cuenta 0001 21055544433: girado y deshecho: la "
          "contabilizaci\xC3\xB3n de la orden OP0000015 se deshizo (TERCERO 999999999 NO "
          "ENCONTRADO)",
          "Falta el cheque 300007 de la cuenta 0001 21055544433: nunca girado: ninguna "
          "orden ni movimiento bancario lo tiene",
          "Falta el cheque 100003 de la cuenta 0007 03112345678: girado y deshecho: la "
          "contabilizaci\xC3\xB3n de la orden global OG0000002 se deshizo (ERROR ORDEN "
          "OG0000002 CON DOS CUENTAS PAGADORAS BANCO 0007 SUCURSAL 001 CUENTA 03112345678 "
          "Y BANCO 0051 SUCURSAL 002 CUENTA 45600098765)"}));
}

}  // namespace

namespace {

// The files for the bank in each built-in format, read back: one record per
// cheque of the account, the trailer's count and total those of the
// records; a format too narrow for a payee refused naming record and field;
// the day's report whose totals are the listing's, read back with pdftotext.
TEST_P(AppChequeRegister, BankFilesAndTheDaysReportAddUpToTheListing) {
  read_account("OP0000002");
  grant_void();
  ASSERT_EQ(run("OP0000002", true).status, 0);
  ASSERT_EQ(run("OP0000003", true).status, 0);
  // One cheque ends up voided and the other stays current, so each file and the report must handle
  // both states.
  ASSERT_EQ(void_cheque(cheque_of("OP0000002", "EXPORTADO")).status, 0);
  const std::vector<std::string> listed =
      rows_of(db(), "SELECT N_CHEQUE, VALOR, ESTADO FROM CHQ WHERE BANCO = '" + bank_ +
                        "' AND CTA_BCO = '" + account_ + "' ORDER BY NUMERO");
  ASSERT_EQ(listed.size(), 2u);
  long long cents = 0;
  std::vector<std::string> numbers;
  for (const std::string& row : listed) {
    numbers.push_back(row.substr(0, row.find('|')));
    // stod stops at the bar after the amount. Rounding matters because 0.29 * 100 is slightly
    // under 29 in a double and plain truncation would give 28 centavos. The voided cheque's amount
    // is part of this sum too.
    cents += std::llround(std::stod(row.substr(row.find('|') + 1)) * 100);
  }
  const std::string account = bank_ + ":" + account_;
  const std::string csv_path = (dir_ / "banco.csv").string(),
                    fixed_path = (dir_ / "banco.txt").string();
  Ran csv = voq73({"cheques", "--db", db(), "--user", "cajero", "--bank-file", "csv", "--account",
                   account, "-o", csv_path});
  ASSERT_EQ(csv.status, 0) << csv.output;
  std::vector<std::string> lines = lines_of(read_file(csv_path));
  // The header, two cheques and the trailer. The trailer's amount must equal the sum above, so it
  // includes the voided cheque.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "cuenta,cheque,fecha_emision,valor,beneficiario,nit,estado,fecha_anulacion");
  EXPECT_TRUE(lines[1].starts_with(account_ + "," + numbers[0] + ",")) << lines[1];
  // The state is followed by the date of the void; matching its first digits shows the field is
  // filled without depending on the day the test runs.
  EXPECT_NE(lines[1].find(",ANULADO,20"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[3], fmt_total(cents));

  Ran fixed = voq73({"cheques", "--db", db(), "--user", "cajero", "--bank-file", "ancho-fijo",
                     "--account", account, "-o", fixed_path});
  ASSERT_EQ(fixed.status, 0) << fixed.output;
  lines = lines_of(read_file(fixed_path));
  ASSERT_EQ(lines.size(), 4u);
  long long summed = 0;
  std::size_t record = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The length is counted in bytes, and the header and trailer must be as wide as the cheque
    // records.
    EXPECT_EQ(lines[i].size(), 120u) << i;
    if (lines[i][0] != '2') continue;
    // Stops before numbers is indexed past its end if the file holds more type 2 records than
    // there are cheques.
    ASSERT_LT(record, numbers.size());
    // Reading the columns as integers ignores the padding, so "0000100002" equals 100002. The
    // number sits at 1 to 10 and the amount, in centavos, at 19 to 33.
    EXPECT_EQ(std::stoll(lines[i].substr(1, 10)), std::stoll(numbers[record++])) << lines[i];
    summed += std::stoll(lines[i].substr(19, 15));
  }
  EXPECT_EQ(record, numbers.size());
  EXPECT_EQ(summed, cents);
  EXPECT_EQ(lines[3].substr(0, 1), "9");
  // The trailer's fields follow its type mark without a gap: 8 characters of count, 18 of total in
  // centavos, then 8 for the number of voided cheques.
  EXPECT_EQ(std::stoll(lines[3].substr(1, 8)), 2);
  EXPECT_EQ(std::stoll(lines[3].substr(9, 18)), cents);
  EXPECT_EQ(std::stoll(lines[3].substr(27, 8)), 1) << "the voided cheque";

  // A payee wider than its field refuses the file, which is not written.
  const std::string narrow = (dir_ / "estrecho.toml").string();
  {
    // The inner block closes the stream, so the format is fully on disk before the child process
    // reads it.
    std::ofstream out(narrow);
    out << "tipo = \"ancho-fijo\"\ndetalle = [ { campo = \"cheque\", ancho = 10 },\n"
           "  { campo = \"beneficiario\", ancho = 5 } ]\n";
  }
  const std::string refused_path = (dir_ / "no.txt").string();
  Ran refused = voq73({"cheques", "--db", db(), "--user", "cajero", "--bank-file", narrow,
                       "--account", account, "-o", refused_path});
  EXPECT_EQ(refused.status, 2) << refused.output;
  // The message must name the record by position and by cheque number, and the field as the format
  // calls it, so the user can find what to widen.
  EXPECT_NE(
      refused.output.find("el registro 1 (cheque " + numbers[0] + "), campo \"beneficiario\""),
      std::string::npos)
      << refused.output;
  EXPECT_FALSE(fs::exists(refused_path));

  // The report's totals are the listing's.
  const std::string pdf = (dir_ / "relacion.pdf").string();
  Ran report = voq73({"cheques", "--db", db(), "--user", "cajero", "--pdf", pdf});
  ASSERT_EQ(report.status, 0) << report.output;
  Ran table = voq73({"cheques", "--db", db(), "--user", "cajero"});
  const std::string text_path = (dir_ / "relacion.txt").string();
  // Needs pdftotext on the path. The -layout option keeps text that shares a line in the report on
  // one line of output, which the checks of count and amount rely on.
  ASSERT_EQ(std::system(("pdftotext -layout '" + pdf + "' '" + text_path + "'").c_str()), 0);
  const std::string text = read_file(text_path);
  for (const std::string& line : lines_of(table.output)) {
    // Takes the state totals from the table. For a line starting "Total ANULADO ", the state runs
    // from 6 up to the space at 13, so 7 characters; the amount runs from the peso sign to the
    // end.
    if (!line.starts_with("Total ") || line.find('$') == std::string::npos) continue;
    const std::string estado = line.substr(6, line.find(' ', 6) - 6);
    const std::string pesos = line.substr(line.find('$'));
    // The count is cut from a fixed column and passed through an integer to lose its padding,
    // since the report writes it straight after a colon.
    const std::string count = std::to_string(std::stoi(line.substr(18, 6)));
    const std::string wanted = "Total " + estado + ": " + count + " cheques";
    const std::size_t at = text.find(wanted);
    ASSERT_NE(at, std::string::npos) << wanted << "\n" << text;
    // The amount is sought only from the match to the end of that line, so an equal amount under
    // another state can't satisfy the check.
    EXPECT_NE(text.substr(at, text.find('\n', at) - at).find(pesos), std::string::npos)
        << wanted << " " << pesos;
  }
  // The total that pays, voided and spoiled cheques left out: the listing's.
  for (const std::string& line : lines_of(table.output)) {
    if (!line.starts_with("Girado vigente")) continue;
    // This line has its count at a different column, 17 to 21, so it can't share the cut used for
    // the state totals.
    const std::string count = std::to_string(std::stoi(line.substr(17, 5)));
    const std::string wanted = "Girado vigente de todas las cuentas: " + count + " cheques";
    const std::size_t at = text.find(wanted);
    ASSERT_NE(at, std::string::npos) << wanted << "\n" << text;
    EXPECT_NE(text.substr(at, text.find('\n', at) - at).find(line.substr(line.find('$'))),
              std::string::npos)
        << line;
    EXPECT_NE(text.find("ANULADO"), std::string::npos) << "the test lists a voided cheque";
  }
  // Fixed wording of the report: the three signature labels, the page count for a listing this
  // short, and the filter line as it reads when no filter option is given.
  for (const char* said : {"Elabor\xC3\xB3", "Revis\xC3\xB3", "Aprob\xC3\xB3",
                           "P\xC3\xA1gina 1 de 1", "Filtro: todos los cheques del registro"})
    EXPECT_NE(text.find(said), std::string::npos) << said;
}

}  // namespace
