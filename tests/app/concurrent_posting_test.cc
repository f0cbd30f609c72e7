// Four clerks at once: four `voq73 run --post` processes over overlapping
// selections of 200 orders each, on one demo database, on each driver.
// Whatever the interleaving, every order is posted exactly once or skipped
// with its error-log record, no cheque or voucher number repeats (and the
// cheque register holds each cheque once), every
// voucher's ledger entries balance, and each invoice's paid amount grew by
// exactly what the run's postings paid on it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "test_database.h"

// The test fills a scratch database through the command itself, starts all the posting processes
// before it waits for any of them, then judges the outcome from the tables. start and finish are a
// pair: the pid from the first goes to the second to be reaped, and the checks follow the last
// reap so that no run is still writing. column and amounts cut the '|'-separated rows of rows_of
// into keys and figures. Invoice totals are read before the runs, as the baseline of the last
// comparison.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using voq73_test::rows_of;

class AppConcurrentPosting : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "voq73-clerks-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so it needs a string of our own that
    // can be changed.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    db_ = std::make_unique<voq73_test::ScratchDatabase>(GetParam(), dir_.string());
    ASSERT_FALSE(db_->location().empty()) << db_->error();
  }
  void TearDown() override {
    // The database goes before the directory it was given; the error_code overload keeps a failed
    // removal from throwing out of the teardown.
    db_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  pid_t start(const std::vector<std::string>& args, const std::string& out) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(VOQ73_CLI));
    // The array borrows the strings of args, which outlive the call, and must end with a null
    // pointer.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries out these actions in order: descriptor 1 is opened on the file, then
    // copied to 2, so both streams share one file. The other way round, errors would go to the
    // test's own output.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, VOQ73_CLI, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  int finish(pid_t pid) {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "a run died by a signal";
    // An exit code exists only after a normal exit and lies in 0..255, so -1 cannot be mistaken
    // for one.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Keeps the text before the first bar: "A|B" gives "A", and a row of one column comes back
  // whole.
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> values;
    for (const std::string& row : rows_of(db_->location(), sql))
      values.push_back(row.substr(0, row.find('|')));
    return values;
  }

  // Needs a query of a key and a number, in that order: "F1|250.5" becomes out["F1"] = 250.5. A
  // key that comes twice keeps its last figure.
  std::map<std::string, double> amounts(const std::string& sql) {
    std::map<std::string, double> out;
    for (const std::string& row : rows_of(db_->location(), sql)) {
      std::size_t bar = row.find('|');
      out[row.substr(0, bar)] = std::stod(row.substr(bar + 1));
    }
    return out;
  }

  fs::path dir_;
  std::unique_ptr<voq73_test::ScratchDatabase> db_;
};

INSTANTIATE_TEST_SUITE_P(Drivers, AppConcurrentPosting, voq73_test::drivers(),
                         voq73_test::driver_name);

TEST_P(AppConcurrentPosting, FourRunsPostEveryOrderOnceOrSkipItWithItsRecord) {
  const std::string& db = db_->location();
  ASSERT_EQ(finish(start({"init-db", "--db", db, "--demo", "--orders", "340", "--seed", "19"},
                         (dir_ / "init.txt").string())),
            0);
  // The sound pending orders: the demo numbers its 340 sound orders first and
  // the orders that fail a check on purpose after them.
  const std::vector<std::string> pending = column(
      "SELECT CNSCIG FROM CIG WHERE ESTADO = 'P' AND CNSCIGT = '' AND CNSCIG <= "
      "'OP0000340' ORDER BY CNSCIG");
  // The windows below subtract 200 from this unsigned size, which would wrap round if there were
  // fewer.
  ASSERT_GE(pending.size(), 250u);
  const std::map<std::string, double> paid_before = amounts("SELECT CNSFCT, ACUM_PAG FROM FCT");

  // Four windows of 200 over the pending orders, each overlapping the next.
  const std::size_t step = (pending.size() - 200) / 3;
  // A set, because an order in several windows must be checked and counted once.
  std::set<std::string> selected;
  std::vector<pid_t> runs;
  for (int clerk = 0; clerk < 4; ++clerk) {
    std::vector<std::string> args = {
        "run",       "--db",      db,
        "--user",    "cajero",    "--company",
        "01",        "--post",    "--dest",
        "MetaFile",  "--tmpfile", (dir_ / ("c" + std::to_string(clerk))).string() + "/PAGO",
        "--no-print"};
    // One folder per clerk keeps the runs from writing over each other's PAGO files.
    fs::create_directories(dir_ / ("c" + std::to_string(clerk)));
    // Three steps never exceed size - 200, so the last window stays in range. With 250 pending the
    // step is 16 and the windows start at 0, 16, 32 and 48, the last ending before 248.
    for (std::size_t i = clerk * step; i < clerk * step + 200; ++i) {
      args.push_back("--select");
      args.push_back("N:" + pending[i]);
      selected.insert(pending[i]);
    }
    runs.push_back(start(args, (dir_ / ("run" + std::to_string(clerk) + ".txt")).string()));
  }
  std::vector<int> statuses;
  // Waiting in a loop of its own lets the four runs overlap; waiting inside the loop above would
  // run them one after another.
  for (pid_t pid : runs) statuses.push_back(finish(pid));

  const std::vector<std::string> log = column("SELECT MENSAJE FROM RRU");
  int posted = 0, skipped = 0;
  for (const std::string& cns : selected) {
    SCOPED_TRACE(cns);
    std::vector<std::string> vouchers =
        column("SELECT MCPCNS FROM MCP WHERE MCPCNS = '" + cns + "'");
    std::vector<std::string> state = column("SELECT ESTADO FROM CIG WHERE CNSCIG = '" + cns + "'");
    ASSERT_EQ(state.size(), 1u);
    // ESTADO decides which rule applies: 'C' needs exactly one MCP row under the order's number,
    // and any other state needs none plus a message that contains the number.
    if (state[0] == "C") {
      EXPECT_EQ(vouchers.size(), 1u) << "posted more than once";
      ++posted;
    } else {
      EXPECT_TRUE(vouchers.empty());
      bool recorded = false;
      for (const std::string& m : log) recorded = recorded || m.find(cns) != std::string::npos;
      EXPECT_TRUE(recorded) << "skipped without its record";
      ++skipped;
    }
  }
  EXPECT_TRUE(column("SELECT BANCO || SUCURSAL || CTA_BCO || N_CHEQUE FROM MBC GROUP BY BANCO, "
                     "SUCURSAL, CTA_BCO, N_CHEQUE HAVING count(*) > 1")
                  .empty())
      << "a cheque number was drawn twice";
  // The register holds each cheque drawn once, beside its bank movement.
  EXPECT_EQ(rows_of(db, "SELECT BANCO, CTA_BCO, N_CHEQUE, CNSCIG FROM CHQ ORDER BY 1, 2, 3"),
            rows_of(db,
                    "SELECT BANCO, CTA_BCO, N_CHEQUE, MBCCNS FROM MBC WHERE MBCCNS IN "
                    "(SELECT CNSCIG FROM CIG WHERE ESTADO = 'C' AND CNSCIGT = '') AND "
                    "MBCCNS IN (SELECT MCPCNS FROM MCP WHERE PROGRAMA = 'VOQ73') "
                    "ORDER BY 1, 2, 3"));
  // This counts the whole table, so a cheque beyond those of the selected orders would also break
  // the equality.
  EXPECT_EQ(column("SELECT count(*) FROM CHQ"), std::vector<std::string>{std::to_string(posted)});
  // Numbers are compared within a COMPANIA and COMPROBANTE; the same DOCUMENTO under another pair
  // is no repeat.
  EXPECT_TRUE(column("SELECT COMPROBANTE || DOCUMENTO FROM MCP GROUP BY COMPANIA, COMPROBANTE, "
                     "DOCUMENTO HAVING count(*) > 1")
                  .empty())
      << "a voucher number was given twice";
  // Debits count as plus and the rest as minus: a 'D' of 100 against 60 and 40 sums to 0. The
  // 0.005 absorbs floating-point residue.
  EXPECT_TRUE(column("SELECT MCPCNS FROM MCH GROUP BY MCPCNS HAVING abs(sum(CASE WHEN TIPO = 'D' "
                     "THEN VALOR ELSE -VALOR END)) > 0.005")
                  .empty())
      << "a voucher whose entries do not balance";

  // Each invoice grew by what the detail rows of the orders posted now pay on it.
  std::map<std::string, double> expected = paid_before;
  for (const std::string& row :
       rows_of(db, "SELECT CIGD.CNSCIG, CIGD.CNSFCT, CIGD.VALOR FROM CIGD")) {
    // Each size + 1 steps over a bar: "OP1|F1|50" gives cns "OP1", rest "F1|50", fct "F1" and
    // valor 50.
    std::string cns = row.substr(0, row.find('|'));
    std::string rest = row.substr(cns.size() + 1);
    std::string fct = rest.substr(0, rest.find('|'));
    double valor = std::stod(rest.substr(fct.size() + 1));
    if (selected.contains(cns) && column("SELECT ESTADO FROM CIG WHERE CNSCIG = '" + cns + "'") ==
                                      std::vector<std::string>{"C"})
      expected[fct] += valor;
  }
  // Goes over every invoice, so one that no posted order paid must still show its old amount.
  for (const auto& [fct, acum] : amounts("SELECT CNSFCT, ACUM_PAG FROM FCT"))
    EXPECT_NEAR(acum, expected[fct], 0.005) << "invoice " << fct;

  // If all the orders had been skipped, the checks for repeats could pass without testing
  // anything.
  EXPECT_GT(posted, 0);
  std::printf(
      "%s: %zu orders selected by four runs (exits %d %d %d %d): %d posted once, %d "
      "skipped with their record\n",
      GetParam().c_str(), selected.size(), statuses[0], statuses[1], statuses[2], statuses[3],
      posted, skipped);
}

}  // namespace
