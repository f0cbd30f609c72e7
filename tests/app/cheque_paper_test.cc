// A cheque counts as issued only once it is on paper: voq73 run, voq73
// cheques --print-pending and voq73 cheques --confirm against a private CUPS
// scheduler: a queue whose jobs complete, one whose backend aborts them when
// told, and one without the cheque page's paper.
//
// Every test starts from one demonstration company (SQLite) whose four sound
// pending orders OP0000002, OP0000003, OP0000005 and OP0000006 are paid from
// account 0001 21055544433, with the cheque numbers of their details blank so
// that each posting draws the account's next cheque.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../report/cups/cups_server.h"
#include "test_database.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using print_test::CupsServer;

constexpr const char* kBank = "0001";
constexpr const char* kAccount = "21055544433";
// A queue whose jobs complete, one whose backend the tests make fail, and a
// printer that takes letter paper only (the cheque page is legal).
constexpr const char* kQueue = "CHEQUES";
constexpr const char* kJammed = "ATASCO";
constexpr const char* kLetterOnly = "SOLOCARTA";

struct Ran {
  int status = -1;  // the exit status; -1 when a signal ended it
  int signal = 0;   // the signal that ended it
  std::string out, err;
};

class ChequePaper : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("LC_ALL", "C", 1);
    ::unsetenv("LPDEST");
    ::unsetenv("PRINTER");
    server_ = new CupsServer;
    std::string why;
    if (!(server_->start(&why) && server_->add_capture_queue(kQueue, &why) &&
          server_->add_capture_queue(kJammed, &why) &&
          server_->add_ppd_queue(kLetterOnly, "solocart.ppd", &why))) {
      suite_error_ = "the private CUPS scheduler did not start: " + why;
      return;
    }
    ::setenv("CUPS_SERVER", server_->address().c_str(), 1);

    std::string pattern = (fs::temp_directory_path() / "voq73-paper-demo-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      suite_error_ = "mkdtemp failed";
      return;
    }
    demo_dir_ = new fs::path(pattern);
    const std::string demo = (*demo_dir_ / "demo.db").string();
    std::string out;
    if (print_test::run({VOQ73_CLI, "init-db", "--db", demo, "--demo", "--orders", "6"}, &out) !=
        0) {
      suite_error_ = "init-db --demo failed: " + out;
      return;
    }
    auto c = voq73_test::connect_apart("sqlite:" + demo);
    if (!c || c->execute_script("UPDATE CIGD SET N_CHEQUE = ''") != kdata::driver::Step::kDone)
      suite_error_ = "could not blank the demo's cheque numbers";
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    if (demo_dir_) {
      std::error_code ignored;
      fs::remove_all(*demo_dir_, ignored);
      delete demo_dir_;
      demo_dir_ = nullptr;
    }
  }

  void SetUp() override {
    ASSERT_TRUE(suite_error_.empty()) << suite_error_;
    std::string pattern = (fs::temp_directory_path() / "voq73-paper-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    db_ = dir_ / "cxp.db";
    fresh_database();
    for (const char* order : {"OP0000002", "OP0000003", "OP0000005", "OP0000006"})
      ASSERT_EQ(value("SELECT DISTINCT BANCO || ' ' || CTA_BCO FROM CIGD WHERE CNSCIG = '" +
                      std::string(order) + "'"),
                std::string(kBank) + " " + kAccount)
          << "the demo no longer pays " << order << " from the account these tests use";
  }
  void TearDown() override {
    if (server_) server_->fail_jobs(kJammed, false);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // The demonstration company again, as SetUpTestSuite left it.
  void fresh_database() {
    fs::copy_file(*demo_dir_ / "demo.db", db_, fs::copy_options::overwrite_existing);
  }

  // The command with its stdout and stderr apart; `env` replaces variables of
  // this process's environment for it.
  Ran voq73(const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env = {}) {
    return finish(start(args, env));
  }

  // The command started and not waited for, its stdout and stderr going to
  // files of the test's folder; finish() waits for it and reads them.
  pid_t start(const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env = {}) {
    const std::string out = (dir_ / "stdout").string();
    const std::string err = (dir_ / "stderr").string();
    std::vector<char*> argv{const_cast<char*>(VOQ73_CLI)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
      const std::string var = *e;
      if (!env.contains(var.substr(0, var.find('=')))) vars.push_back(var);
    }
    for (const auto& [name, text] : env) vars.push_back(name + "=" + text);
    std::vector<char*> envp;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, VOQ73_CLI, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  Ran finish(pid_t pid) {
    Ran ran;
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status)) ran.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) ran.signal = WTERMSIG(status);
    ran.out = print_test::read_all(dir_ / "stdout");
    ran.err = print_test::read_all(dir_ / "stderr");
    return ran;
  }

  // A posting run of the demo's cashier over `orders`, with the output
  // options `output`. A job is followed for 30 seconds at most.
  Ran post(const std::vector<std::string>& orders, const std::vector<std::string>& output,
           const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> args = {"run",       "--db",      db_.string(),   "--user",
                                     "cajero",    "--company", "01",           "--post",
                                     "--summary", "json",      "--print-wait", "30"};
    for (const std::string& order : orders) {
      args.push_back("--select");
      args.push_back("N:" + order);
    }
    args.insert(args.end(), output.begin(), output.end());
    return voq73(args, env);
  }

  std::string location() const { return "sqlite:" + db_.string(); }
  std::vector<std::string> rows(const std::string& sql) {
    return voq73_test::rows_of(location(), sql);
  }
  std::string value(const std::string& sql) { return voq73_test::value_of(location(), sql); }
  void execute(const std::string& sql) {
    auto c = voq73_test::connect_apart(location());
    ASSERT_TRUE(c);
    ASSERT_EQ(c->execute_script(sql), kdata::driver::Step::kDone) << sql;
  }

  int next_cheque() {
    return std::stoi(value(std::string("SELECT SIG_CHEQUE FROM BCT WHERE BANCO = '") + kBank +
                           "' AND CTA_BCO = '" + kAccount + "'"));
  }
  // The register's row of `cheque`: "ORDER|VOUCHER|ESTADO|MOTIVO_IMP|CONFIRMADO|TRABAJO|".
  std::string cheque_row(int cheque) {
    const auto found = rows(
        "SELECT CNSCIG, MCPCNS, ESTADO, MOTIVO_IMP, CONFIRMADO, TRABAJO FROM CHQ WHERE "
        "BANCO = '" +
        std::string(kBank) + "' AND CTA_BCO = '" + kAccount + "' AND N_CHEQUE = '" +
        std::to_string(cheque) + "'");
    return found.empty() ? "(not in the register)" : found[0];
  }
  // The events of `cheque`'s history, oldest first.
  std::vector<std::string> history(int cheque) {
    std::vector<std::string> events;
    for (const std::string& row : rows("SELECT EVENTO FROM CHQH WHERE N_CHEQUE = '" +
                                       std::to_string(cheque) + "' ORDER BY ID"))
      events.push_back(row.substr(0, row.size() - 1));
    return events;
  }
  std::vector<std::string> error_log() {
    std::vector<std::string> texts;
    for (const std::string& row : rows("SELECT MENSAJE FROM RRU ORDER BY ID"))
      texts.push_back(row.substr(0, row.size() - 1));
    return texts;
  }

  // Whatever a posting writes: the register, the ledger, the bank movements,
  // the balances, the orders' states and details, the accounts' numbering.
  std::vector<std::string> books() {
    std::vector<std::string> all;
    for (const char* sql :
         {"SELECT * FROM CHQ ORDER BY BANCO, CTA_BCO, N_CHEQUE",
          "SELECT * FROM MCP ORDER BY MCPCNS", "SELECT * FROM MCH ORDER BY ID",
          "SELECT * FROM MBC ORDER BY MBCCNS",
          "SELECT * FROM SAC ORDER BY COMPANIA, ANO, MES, CUENTA",
          "SELECT CNSCIG, ESTADO FROM CIG ORDER BY CNSCIG", "SELECT * FROM CIGD ORDER BY rowid",
          "SELECT BANCO, CTA_BCO, SIG_CHEQUE FROM BCT ORDER BY BANCO, CTA_BCO"})
      for (const std::string& row : rows(sql)) all.push_back(sql + std::string(": ") + row);
    return all;
  }

  // `cheque` pays `order` and is on paper: IMPRESO, with the job of `queue`
  // that put it there (TRABAJO "QUEUE-ID"), which the backend kept whole.
  void expect_printed(int cheque, const std::string& order, const std::string& queue) {
    const std::string row = cheque_row(cheque);
    ASSERT_EQ(row.rfind(order + "|" + order + "|IMPRESO|", 0), 0u) << cheque << ": " << row;
    const std::string fields = row.substr(0, row.size() - 1);
    const std::string trabajo = fields.substr(fields.rfind('|') + 1);
    ASSERT_EQ(trabajo.rfind(queue + "-", 0), 0u) << cheque << ": " << row;
    // CUPS said the job completed, so the backend has finished with it.
    auto job = server_->captured(queue, std::stoi(trabajo.substr(queue.size() + 1)),
                                 std::chrono::seconds(2));
    ASSERT_TRUE(job.has_value()) << "job " << trabajo << " never reached the backend";
    EXPECT_EQ(job->data.rfind("%PDF", 0), 0u) << trabajo;
  }

  static json summary(const Ran& ran) {
    json parsed = json::parse(ran.out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << "the summary is not JSON:\n" << ran.out;
    return parsed;
  }
  // The summary's cheques as "cheque|orden|estado|motivo".
  static std::vector<std::string> summary_cheques(const json& s) {
    std::vector<std::string> listed;
    if (!s.is_object() || !s.contains("cheques")) {
      ADD_FAILURE() << "the JSON summary lists no cheques";
      return listed;
    }
    for (const json& c : s["cheques"]) {
      EXPECT_EQ(c.value("banco", ""), kBank);
      EXPECT_EQ(c.value("cuenta", ""), kAccount);
      listed.push_back(c.value("cheque", "") + "|" + c.value("orden", "") + "|" +
                       c.value("estado", "") + "|" + c.value("motivo", ""));
    }
    return listed;
  }

  static CupsServer* server_;
  static fs::path* demo_dir_;
  static std::string suite_error_;
  fs::path dir_;
  fs::path db_;
};

CupsServer* ChequePaper::server_ = nullptr;
fs::path* ChequePaper::demo_dir_ = nullptr;
std::string ChequePaper::suite_error_;

// Each slip of the output options, with the words its stop message must
// carry. None of them may post an order or spend a number.
struct Slip {
  const char* why;
  std::vector<std::string> output;
  bool cups_down;       // the run's CUPS_SERVER is a port nothing listens on
  const char* message;  // in the run's stop message
};

const Slip kSlips[] = {
    {"a misspelt keyword, with the nearest one suggested",
     {"--dest", "Metafle", "--print"},
     false,
     "El destino \"Metafle\" no es uno de los que se conocen. ¿Quiso decir MetaFile?"},
    {"a printer CUPS does not have",
     {"--dest", "Impresora", "--printer", "NOEXISTE", "--print"},
     false,
     "\"NOEXISTE\": CUPS no la tiene"},
    {"a CUPS server that does not answer",
     {"--dest", "Impresora", "--printer", kQueue, "--print"},
     true,
     "No se pudo conectar con el servidor de impresión CUPS"},
    {"a queue without the page's legal paper",
     {"--dest", "Impresora", "--printer", kLetterOnly, "--print"},
     false,
     "no admite el papel de la página, 8.50 × 14.00 pulgadas"},
    {"Disco without a print file",
     {"--dest", "Disco", "--print"},
     false,
     "El archivo de impresión no tiene nombre"},
    {"copies on numbered forms",
     {"--dest", "Impresora", "--printer", kQueue, "--copies", "2", "--print"},
     false,
     "--form blank"},
};

TEST_F(ChequePaper, AnOutputSlipIsRefusedBeforeTheFirstOrderAndSpendsNoNumber) {
  for (const Slip& c : kSlips) {
    SCOPED_TRACE(c.why);
    fresh_database();
    const std::vector<std::string> before = books();
    const int next = next_cheque();
    const size_t jobs =
        server_->captured_files(kQueue).size() + server_->captured_files(kLetterOnly).size();
    std::map<std::string, std::string> env;
    if (c.cups_down) env["CUPS_SERVER"] = "127.0.0.1:" + std::to_string(print_test::free_port());

    Ran ran = post({"OP0000002", "OP0000003"}, c.output, env);
    EXPECT_EQ(ran.status, 3) << ran.err;
    const json s = summary(ran);
    EXPECT_EQ(s.value("GlobalResponse", -1), 2) << ran.out;
    bool stopped = false;
    for (const json& m : s.value("messages", json::array()))
      stopped |=
          m.value("icon", "") == "stop" && m.value("text", "").find(c.message) != std::string::npos;
    EXPECT_TRUE(stopped) << "no stop message with: " << c.message << "\n" << ran.out;
    const std::vector<std::string> log = error_log();
    ASSERT_EQ(log.size(), 1u) << ran.out;
    EXPECT_EQ(log[0].rfind("SALIDA RECHAZADA", 0), 0u) << log[0];

    EXPECT_EQ(books(), before) << "a refused run posted or numbered";
    EXPECT_EQ(next_cheque(), next);
    EXPECT_EQ(value("SELECT count(*) FROM CHQ"), "0");
    EXPECT_EQ(server_->captured_files(kQueue).size() + server_->captured_files(kLetterOnly).size(),
              jobs)
        << "a refused run printed";
  }
}

TEST_F(ChequePaper, ACompletedJobLeavesItsChequesPrintedWithTheJob) {
  const int next = next_cheque();
  Ran ran =
      post({"OP0000002", "OP0000003"}, {"--dest", "Impresora", "--printer", kQueue, "--print"});
  EXPECT_EQ(ran.status, 0) << ran.err;

  const std::string trabajo = value("SELECT DISTINCT TRABAJO FROM CHQ");
  EXPECT_EQ(value("SELECT count(DISTINCT TRABAJO) FROM CHQ"), "1") << "one job, one TRABAJO";
  expect_printed(next, "OP0000002", kQueue);
  expect_printed(next + 1, "OP0000003", kQueue);
  EXPECT_EQ(cheque_row(next), "OP0000002|OP0000002|IMPRESO||0|" + trabajo + "|");
  EXPECT_EQ(cheque_row(next + 1), "OP0000003|OP0000003|IMPRESO||0|" + trabajo + "|");
  EXPECT_EQ(history(next), (std::vector<std::string>{"GIRADO", "IMPRESO"}));
  EXPECT_EQ(history(next + 1), (std::vector<std::string>{"GIRADO", "IMPRESO"}));
  EXPECT_EQ(next_cheque(), next + 2);
  EXPECT_EQ(summary_cheques(summary(ran)),
            (std::vector<std::string>{std::to_string(next) + "|OP0000002|IMPRESO|",
                                      std::to_string(next + 1) + "|OP0000003|IMPRESO|"}));
}

TEST_F(ChequePaper, AnAbortedJobLeavesThemUnprintedUntilPrintPendingPrintsThemOnTheirNumbers) {
  const int next = next_cheque();
  server_->fail_jobs(kJammed, true);
  Ran ran =
      post({"OP0000002", "OP0000003"}, {"--dest", "Impresora", "--printer", kJammed, "--print"});
  EXPECT_EQ(ran.status, 4) << ran.err;

  // CUPS's own reason, the backend's words, is the cheques' reason.
  const std::string motivo = value("SELECT DISTINCT MOTIVO_IMP FROM CHQ");
  EXPECT_NE(motivo.find("fallo de la impresora de pruebas"), std::string::npos) << motivo;
  EXPECT_NE(motivo.find(kJammed), std::string::npos) << motivo;
  for (int cheque : {next, next + 1}) {
    SCOPED_TRACE(cheque);
    const std::string row = cheque_row(cheque);
    EXPECT_NE(row.find("|SIN IMPRIMIR|" + motivo + "|0|"), std::string::npos) << row;
    EXPECT_EQ(history(cheque), (std::vector<std::string>{"GIRADO", "SIN IMPRIMIR"}))
        << "each change of state is one event of the history";
    EXPECT_NE(ran.err.find(std::to_string(cheque)), std::string::npos) << ran.err;
  }
  EXPECT_EQ(
      summary_cheques(summary(ran)),
      (std::vector<std::string>{std::to_string(next) + "|OP0000002|SIN IMPRIMIR|" + motivo,
                                std::to_string(next + 1) + "|OP0000003|SIN IMPRIMIR|" + motivo}));

  // The run names the command that prints them; mended, the printer takes it.
  const std::string command =
      "voq73 cheques --db " + db_.string() + " --user cajero --print-pending --printer " + kJammed;
  const size_t at = ran.err.find(command);
  ASSERT_NE(at, std::string::npos) << ran.err;
  std::vector<std::string> args;
  {
    std::istringstream words(ran.err.substr(at, ran.err.find('\n', at) - at));
    for (std::string word; words >> word;) args.push_back(word);
  }
  args.erase(args.begin());  // "voq73"
  server_->fail_jobs(kJammed, false);
  const auto vouchers = rows("SELECT * FROM MCP ORDER BY MCPCNS");
  const auto entries = rows("SELECT * FROM MCH ORDER BY ID");
  const auto movements = rows("SELECT * FROM MBC ORDER BY MBCCNS");
  const auto orders = rows("SELECT CNSCIG, ESTADO FROM CIG ORDER BY CNSCIG");

  Ran reprint = voq73(args);
  EXPECT_EQ(reprint.status, 0) << reprint.out << reprint.err;
  EXPECT_NE(reprint.out.find("Reimpresos: 2 de 2 cheques"), std::string::npos)
      << reprint.out << reprint.err;
  for (auto [cheque, order] : {std::pair{next, "OP0000002"}, {next + 1, "OP0000003"}}) {
    SCOPED_TRACE(cheque);
    expect_printed(cheque, order, kJammed);
    const std::vector<std::string> events = history(cheque);
    EXPECT_NE(std::find(events.begin(), events.end(), "REIMPRESO"), events.end());
    EXPECT_EQ(events.back(), "IMPRESO");
  }
  EXPECT_EQ(value("SELECT count(*) FROM CHQ"), "2") << "the reprint made new cheques";
  EXPECT_EQ(next_cheque(), next + 2) << "the reprint took a number";
  EXPECT_EQ(rows("SELECT * FROM MCP ORDER BY MCPCNS"), vouchers);
  EXPECT_EQ(rows("SELECT * FROM MCH ORDER BY ID"), entries);
  EXPECT_EQ(rows("SELECT * FROM MBC ORDER BY MBCCNS"), movements);
  EXPECT_EQ(rows("SELECT CNSCIG, ESTADO FROM CIG ORDER BY CNSCIG"), orders);
}

TEST_F(ChequePaper, APreviewClosedWithoutPrintingLeavesThemUnprinted) {
  const int next = next_cheque();
  const size_t jobs = server_->captured_files(kQueue).size();
  Ran ran = post({"OP0000002"}, {"--dest", "Impresora", "--printer", kQueue, "--no-print"});
  EXPECT_EQ(ran.status, 4) << ran.err;
  EXPECT_EQ(cheque_row(next),
            "OP0000002|OP0000002|SIN IMPRIMIR|la vista previa se cerró sin "
            "imprimir|0||");
  EXPECT_NE(ran.err.find("--print-pending --printer " + std::string(kQueue)), std::string::npos)
      << ran.err;
  EXPECT_EQ(server_->captured_files(kQueue).size(), jobs) << "--no-print printed";
}

TEST_F(ChequePaper, ConfirmSpoilsTheDamagedFormsAndPrintsTheirVouchersOnTheNextNumbers) {
  // The details carry the cheques the run prints, so the damaged ones' new
  // numbers must reach the details too.
  const int next = next_cheque();
  const char* const orders[] = {"OP0000002", "OP0000003", "OP0000005", "OP0000006"};
  for (int i = 0; i < 4; ++i)
    execute("UPDATE CIGD SET N_CHEQUE = '" + std::to_string(next + i) + "' WHERE CNSCIG = '" +
            orders[i] + "'");
  Ran ran = post({orders[0], orders[1], orders[2], orders[3]},
                 {"--dest", "Impresora", "--printer", kQueue, "--print"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  for (int i = 0; i < 4; ++i) ASSERT_NE(cheque_row(next + i).find("|IMPRESO|"), std::string::npos);

  // The entries split into what the new number may change and the rest.
  std::string rest;
  for (const std::string& column : rows("SELECT name FROM pragma_table_info('MCH')")) {
    const std::string name = column.substr(0, column.size() - 1);
    if (name != "N_CHEQUE" && name != "DETALLE") rest += (rest.empty() ? "" : ", ") + name;
  }
  const std::string entries_rest = "SELECT " + rest + " FROM MCH ORDER BY ID";
  const std::string entries_cheque = "SELECT ID, MCPCNS, N_CHEQUE, DETALLE FROM MCH ORDER BY ID";
  const std::string movements = "SELECT * FROM MBC ORDER BY MBCCNS";
  const std::string vouchers = "SELECT * FROM MCP ORDER BY MCPCNS";
  const std::string details = "SELECT * FROM CIGD ORDER BY rowid";
  const std::string balances = "SELECT * FROM SAC ORDER BY COMPANIA, ANO, MES, CUENTA";
  std::map<std::string, std::vector<std::string>> before;
  for (const std::string& sql :
       {entries_rest, entries_cheque, movements, vouchers, details, balances})
    before[sql] = rows(sql);

  // next + 1 and next + 2 jammed; their vouchers go to the first numbers
  // above every one in the register.
  const int first_new = next + 4;
  const std::vector<std::string> confirm_args = {
      "cheques",
      "--db",
      db_.string(),
      "--user",
      "cajero",
      "--bank",
      kBank,
      "--account",
      kAccount,
      "--confirm",
      std::to_string(next) + "-" + std::to_string(next + 3),
      "--damaged",
      std::to_string(next + 1) + "," + std::to_string(next + 2),
      "--printer",
      kQueue};
  // Spoiling a form is the right to void's: without it nothing is written.
  const std::vector<std::string> register_before = rows("SELECT * FROM CHQ ORDER BY NUMERO");
  Ran refused = voq73(confirm_args);
  EXPECT_EQ(refused.status, 3) << refused.out << refused.err;
  EXPECT_NE(refused.err.find("ANULAR"), std::string::npos) << refused.err;
  EXPECT_EQ(rows("SELECT * FROM CHQ ORDER BY NUMERO"), register_before);
  ASSERT_EQ(
      voq73({"grant", "--db", db_.string(), "--user", "cajero", "--process", "ANULAR"}).status, 0);
  Ran confirm = voq73(confirm_args);
  EXPECT_EQ(confirm.status, 0) << confirm.out << confirm.err;
  EXPECT_NE(confirm.out.find("Reimpresos: 2 de 2 cheques"), std::string::npos)
      << confirm.out << confirm.err;

  EXPECT_EQ(cheque_row(next).rfind("OP0000002|OP0000002|IMPRESO||1|", 0), 0u) << cheque_row(next);
  EXPECT_EQ(cheque_row(next + 3).rfind("OP0000006|OP0000006|IMPRESO||1|", 0), 0u)
      << cheque_row(next + 3);
  const std::map<int, int> replaced = {{next + 1, first_new}, {next + 2, first_new + 1}};
  for (auto [old_number, new_number] : replaced) {
    SCOPED_TRACE(old_number);
    const std::string order = orders[old_number - next];
    EXPECT_EQ(cheque_row(old_number).rfind(order + "|" + order + "|DAÑADO|", 0), 0u)
        << cheque_row(old_number);
    EXPECT_EQ(history(old_number).back(), "DAÑADO");
    expect_printed(new_number, order, kQueue);
    const std::vector<std::string> events = history(new_number);
    EXPECT_NE(std::find(events.begin(), events.end(), "REIMPRESO"), events.end());
  }
  EXPECT_EQ(value("SELECT count(*) FROM CHQ WHERE ESTADO = 'DAÑADO'"), "2");
  EXPECT_EQ(value("SELECT count(*) FROM CHQ"), "6");

  // The same payment on other forms: of the ledger only the cheque number
  // changes, in the rows of the two vouchers; no reversal, no new balance.
  auto renumbered = [&](std::vector<std::string> rows_before) {
    for (std::string& row : rows_before)
      for (auto [old_number, new_number] : replaced) {
        const std::string order = orders[old_number - next];
        if (row.find("|" + order + "|") == std::string::npos && row.rfind(order + "|", 0) != 0)
          continue;
        const std::string from = std::to_string(old_number), to = std::to_string(new_number);
        for (size_t at = row.find(from); at != std::string::npos; at = row.find(from, at))
          row.replace(at, from.size(), to);
      }
    return rows_before;
  };
  EXPECT_EQ(rows(entries_rest), before[entries_rest]) << "an entry changed beyond its cheque";
  EXPECT_EQ(rows(entries_cheque), renumbered(before[entries_cheque]));
  EXPECT_EQ(rows(movements), renumbered(before[movements]));
  EXPECT_EQ(rows(vouchers), renumbered(before[vouchers]));
  EXPECT_EQ(rows(details), renumbered(before[details]));
  EXPECT_EQ(rows(balances), before[balances]);
  EXPECT_EQ(next_cheque(), first_new + 2);
}

// --first-cheque against a detail that already carries another number.
class FirstCheque : public ChequePaper {
 protected:
  void SetUp() override {
    ChequePaper::SetUp();
    if (HasFatalFailure()) return;
    next_ = next_cheque();
    stale_ = next_ + 40;
    execute("UPDATE CIGD SET N_CHEQUE = '" + std::to_string(stale_) +
            "' WHERE CNSCIG = 'OP0000002'");
  }
  Ran run(std::vector<std::string> more = {}) {
    std::vector<std::string> output = {
        "--dest",
        "Impresora",
        "--printer",
        kQueue,
        "--print",
        "--first-cheque",
        std::string(kBank) + ":" + kAccount + ":" + std::to_string(next_)};
    output.insert(output.end(), more.begin(), more.end());
    return post({"OP0000002", "OP0000003"}, output);
  }
  int next_ = 0, stale_ = 0;
};

TEST_F(FirstCheque, AnOrderCarryingAnotherNumberIsRefusedNamingBoth) {
  Ran ran = run();
  bool named = false;
  for (const std::string& text : error_log())
    named |= text.find("OP0000002") != std::string::npos &&
             text.find(std::to_string(stale_)) != std::string::npos &&
             text.find(std::to_string(next_)) != std::string::npos;
  EXPECT_TRUE(named) << "no error-log record names the order and both numbers\n" << ran.out;

  // Nothing of it is posted, and its number stays on its detail.
  EXPECT_EQ(value("SELECT ESTADO FROM CIG WHERE CNSCIG = 'OP0000002'"), "P");
  for (const char* table : {"CHQ", "MCP", "MCH", "MBC"})
    EXPECT_EQ(value(std::string("SELECT count(*) FROM ") + table +
                    (std::string(table) == "CHQ"   ? " WHERE CNSCIG"
                     : std::string(table) == "MBC" ? " WHERE MBCCNS"
                                                   : " WHERE MCPCNS") +
                    " = 'OP0000002'"),
              "0")
        << table;
  EXPECT_EQ(rows("SELECT DISTINCT N_CHEQUE FROM CIGD WHERE CNSCIG = 'OP0000002'"),
            std::vector<std::string>{std::to_string(stale_) + "|"});
  // The next order takes the form the refused one did not.
  EXPECT_EQ(cheque_row(next_).rfind("OP0000003|OP0000003|IMPRESO|", 0), 0u) << cheque_row(next_);
}

TEST_F(FirstCheque, RenumberPostsItOnTheTraysNumberAndSaysSo) {
  Ran ran = run({"--renumber"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  const std::string said = "CHEQUE " + std::to_string(stale_) + " DE LA ORDEN OP0000002 " +
                           "RENUMERADO COMO " + std::to_string(next_);
  const std::vector<std::string> log = error_log();
  EXPECT_NE(std::find(log.begin(), log.end(), said), log.end()) << ran.out;

  EXPECT_EQ(cheque_row(next_).rfind("OP0000002|OP0000002|IMPRESO|", 0), 0u) << cheque_row(next_);
  EXPECT_EQ(cheque_row(next_ + 1).rfind("OP0000003|OP0000003|IMPRESO|", 0), 0u);
  const std::string tray = std::to_string(next_) + "|";
  EXPECT_EQ(rows("SELECT DISTINCT N_CHEQUE FROM CIGD WHERE CNSCIG = 'OP0000002'"),
            std::vector<std::string>{tray});
  EXPECT_EQ(rows("SELECT N_CHEQUE FROM MBC WHERE MBCCNS = 'OP0000002'"),
            std::vector<std::string>{tray});
  EXPECT_EQ(rows("SELECT DISTINCT N_CHEQUE FROM MCH WHERE MCPCNS = 'OP0000002'"),
            std::vector<std::string>{tray});
  EXPECT_EQ(value("SELECT count(*) FROM CHQ WHERE N_CHEQUE = '" + std::to_string(stale_) + "'"),
            "0");
  EXPECT_EQ(next_cheque(), next_ + 2);
}

// Posting runs of a whole book of pending orders printing to a queue of their
// own, each killed with SIGKILL at a random moment: in the loop, while the
// pages are made, while the run follows its job (the backend held), or after
// it ended. Then voq73 cheques, as the clerk would run it, settles what the
// kill left.
//
// The rounds are VOQ73_KILL_ROUNDS (3 unless told); the delays come from
// VOQ73_KILL_SEED, or from a seed printed at the start.
class KilledPrintingRun : public ChequePaper {
 protected:
  // How long the backend holds the jobs of every other round.
  static constexpr int kHoldSeconds = 2;

  void SetUp() override {
    ChequePaper::SetUp();
    if (HasFatalFailure()) return;
    book_ = dir_ / "libro.db";
    std::string out;
    ASSERT_EQ(
        print_test::run({VOQ73_CLI, "init-db", "--db", book_.string(), "--demo", "--orders", "300"},
                        &out),
        0)
        << out;
    db_ = book_;
    execute("UPDATE CIGD SET N_CHEQUE = ''");
    pending_ = orders_in_state("P");
    ASSERT_GT(pending_.size(), 200u) << "the demo's book is smaller than these runs need";
    // Every pending order, ordinary and global, those with a deliberate error too.
    select_.assign(pending_.begin(), pending_.end());
  }

  // The orders in `estado`, as --select names them ("N:CNSCIG", "G:CNSCIGT").
  std::set<std::string> orders_in_state(const std::string& estado) {
    std::set<std::string> found;
    for (const std::string& row :
         rows("SELECT 'N:' || CNSCIG FROM CIG WHERE CNSCIGT = '' AND ESTADO = '" + estado +
              "' UNION SELECT 'G:' || CNSCIGT FROM CIGT WHERE ESTADO = '" + estado + "'"))
      found.insert(row.substr(0, row.size() - 1));
    return found;
  }

  // Round `queue`: a copy of the book and a capture queue of its own, so that
  // a job a killed run left behind holds up no other round.
  void new_round(const std::string& queue, int hold_seconds) {
    db_ = dir_ / (queue + ".db");
    fs::copy_file(book_, db_);
    std::string why;
    ASSERT_TRUE(server_->add_capture_queue(queue, &why)) << why;
    server_->hold_jobs(queue, hold_seconds);
  }
  pid_t start_run(const std::string& queue) {
    std::vector<std::string> args = {"run",       "--db", db_.string(), "--user",       "cajero",
                                     "--company", "01",   "--post",     "--dest",       "Impresora",
                                     "--printer", queue,  "--print",    "--print-wait", "30"};
    for (const std::string& order : select_) {
      args.push_back("--select");
      args.push_back(order);
    }
    return start(args);
  }

  // The register's cheques by "BANCO CTA_BCO N_CHEQUE", each as
  // {ESTADO, MOTIVO_IMP, TRABAJO, "CLASE:CNSCIG"}.
  std::map<std::string, std::vector<std::string>> register_now() {
    std::map<std::string, std::vector<std::string>> cheques;
    for (const std::string& row :
         rows("SELECT BANCO || ' ' || CTA_BCO || ' ' || N_CHEQUE, ESTADO, MOTIVO_IMP, TRABAJO, "
              "CLASE || ':' || CNSCIG FROM CHQ")) {
      std::vector<std::string> fields;
      std::istringstream in(row);
      for (std::string field; std::getline(in, field, '|');) fields.push_back(field);
      const std::string key = fields.front();
      fields.erase(fields.begin());
      cheques[key] = fields;
    }
    return cheques;
  }

  // What the clerk's next command that writes (voq73 grant --list) must leave
  // after a run on `queue` whose register was `left` when its process ended;
  // voq73 cheques, which only reads, then lists it.
  void expect_every_cheque_accounted_for(
      const std::string& queue, const std::map<std::string, std::vector<std::string>>& left) {
    std::set<std::string> states_left;
    int girado = 0;
    for (const auto& [cheque, c] : left) {
      states_left.insert(c[0]);
      girado += c[0] == "GIRADO";
    }
    // The run settles its cheques in one transaction: all or none.
    EXPECT_LE(states_left.size(), 1u) << "a run's cheques are in different states";

    Ran clerk = voq73({"grant", "--list", "--db", db_.string()});
    EXPECT_EQ(clerk.status, 0) << clerk.out << clerk.err;
    if (girado > 0) {
      EXPECT_NE(clerk.err.find("voq73: " + std::to_string(girado) +
                               " cheques de una corrida interrumpida quedan SIN IMPRIMIR"),
                std::string::npos)
          << clerk.err;
    }

    Ran listing = voq73({"cheques", "--db", db_.string(), "--user", "cajero"});
    EXPECT_EQ(listing.status, 0) << listing.out << listing.err;
    EXPECT_EQ(listing.out.find("GIRADO "), std::string::npos) << listing.out;

    const auto now = register_now();
    EXPECT_EQ(now.size(), left.size()) << "opening the database added or removed cheques";
    std::map<std::string, int> outstanding;
    std::string trabajo;
    for (const auto& [cheque, c] : now) {
      SCOPED_TRACE(cheque);
      const auto was = left.find(cheque);
      ASSERT_NE(was, left.end());
      if (was->second[0] == "GIRADO")
        EXPECT_EQ(c, (std::vector<std::string>{"SIN IMPRIMIR", "corrida interrumpida", "",
                                               was->second[3]}));
      else
        EXPECT_EQ(c, was->second) << "opening the database changed a settled cheque";
      if (c[0] == "IMPRESO") {
        // CUPS said the job completed: the backend has written all of it.
        ASSERT_EQ(c[2].rfind(queue + "-", 0), 0u) << c[2];
        if (trabajo.empty()) trabajo = c[2];
        EXPECT_EQ(c[2], trabajo) << "one run, one job";
        const auto job = server_->captured(queue, std::stoi(c[2].substr(queue.size() + 1)),
                                           std::chrono::seconds(0));
        ASSERT_TRUE(job.has_value()) << "IMPRESO on job " << c[2] << ", which did not complete";
        EXPECT_EQ(job->data.rfind("%PDF", 0), 0u) << c[2];
      }
      if (c[0] != "ANULADO" && c[0] != "DAÑADO") ++outstanding[c[3]];
    }

    // Each order the run posted has one cheque, and each cheque one posted order.
    std::set<std::string> posted;
    for (const std::string& order : orders_in_state("C"))
      if (pending_.contains(order)) posted.insert(order);
    for (const std::string& order : posted)
      EXPECT_EQ(outstanding[order], 1) << order << " was posted";
    for (const auto& [order, count] : outstanding)
      EXPECT_TRUE(posted.contains(order)) << order << " has a cheque and is not posted";

    // The bank movements carry the register's numbers, none twice, and each
    // account's next cheque is above every one it issued.
    EXPECT_EQ(rows("SELECT BANCO, CTA_BCO, N_CHEQUE, count(*) FROM MBC WHERE TIPO = 'CH' "
                   "GROUP BY BANCO, CTA_BCO, N_CHEQUE HAVING count(*) > 1"),
              std::vector<std::string>{})
        << "a cheque number on two bank movements";
    EXPECT_EQ(rows("SELECT N_CHEQUE FROM CHQ c WHERE NOT EXISTS (SELECT 1 FROM MBC m WHERE "
                   "m.MBCCNS = c.MCPCNS AND m.BANCO = c.BANCO AND m.CTA_BCO = c.CTA_BCO AND "
                   "m.N_CHEQUE = c.N_CHEQUE)"),
              std::vector<std::string>{})
        << "cheques whose voucher's bank movement carries another number";
    EXPECT_EQ(rows("SELECT b.BANCO, b.CTA_BCO, b.SIG_CHEQUE FROM BCT b WHERE b.SIG_CHEQUE <= "
                   "(SELECT max(NUMERO) FROM CHQ c WHERE c.BANCO = b.BANCO AND "
                   "c.CTA_BCO = b.CTA_BCO)"),
              std::vector<std::string>{})
        << "an account's next cheque is one it issued already";
    // Each cheque's history ends in its state.
    EXPECT_EQ(rows("SELECT N_CHEQUE, ESTADO FROM CHQ c WHERE ESTADO IS NOT (SELECT EVENTO FROM "
                   "CHQH h WHERE h.BANCO = c.BANCO AND h.CTA_BCO = c.CTA_BCO AND h.N_CHEQUE = "
                   "c.N_CHEQUE ORDER BY ID DESC LIMIT 1)"),
              std::vector<std::string>{})
        << "cheques whose last event is not their state";
  }

  fs::path book_;
  std::set<std::string> pending_;
  std::vector<std::string> select_;
};

TEST_F(KilledPrintingRun, LeavesNoChequePrintedWithoutItsCompletedJobAndNoneGirado) {
  const char* rounds_text = std::getenv("VOQ73_KILL_ROUNDS");
  const int rounds = rounds_text ? std::atoi(rounds_text) : 3;
  const char* seed_text = std::getenv("VOQ73_KILL_SEED");
  const unsigned seed = seed_text ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10))
                                  : std::random_device{}();
  std::cerr << "kill rounds: " << rounds << ", VOQ73_KILL_SEED=" << seed << "\n";
  std::mt19937 random(seed);
  using Clock = std::chrono::steady_clock;
  using Seconds = std::chrono::duration<double>;

  // A run to its end, with the backend quick and held, is the measure of the
  // rounds of its kind, and holds to the same.
  std::map<int, double> length;  // by the seconds the backend holds a job
  for (const int hold : {0, kHoldSeconds}) {
    const std::string queue = hold ? "ENTERA_LENTA" : "ENTERA";
    new_round(queue, hold);
    if (HasFatalFailure()) return;
    const auto began = Clock::now();
    Ran whole = finish(start_run(queue));
    length[hold] = Seconds(Clock::now() - began).count();
    ASSERT_EQ(whole.status, 5) << "complete, the demo's failing orders refused: " << whole.err;
    const auto printed = register_now();
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed.begin()->second[0], "IMPRESO");
    expect_every_cheque_accounted_for(queue, printed);
    if (HasFailure()) return;
    std::cerr << "uninterrupted" << (hold ? " (held)" : "") << ": " << printed.size()
              << " cheques in " << length[hold] << " s\n";
  }

  for (int round = 1; round <= rounds; ++round) {
    const std::string queue = "CORTE" + std::to_string(round);
    const int hold = round % 2 == 0 ? kHoldSeconds : 0;
    const double delay = std::uniform_real_distribution<double>(0, length[hold])(random);
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed) +
                 ", killed at " + std::to_string(delay) + " s");
    new_round(queue, hold);
    if (HasFatalFailure()) return;
    const pid_t pid = start_run(queue);
    std::this_thread::sleep_for(Seconds(delay));
    ::kill(pid, SIGKILL);
    Ran killed = finish(pid);
    const auto left = register_now();
    std::map<std::string, int> by_state;
    for (const auto& [cheque, c] : left) ++by_state[c[0]];
    std::cerr << "round " << round << (hold ? " (held)" : "") << ": killed at " << delay << " s"
              << (killed.signal == SIGKILL ? "" : ", after it ended") << ";";
    for (const auto& [estado, count] : by_state) std::cerr << " " << estado << " " << count;
    if (left.empty()) std::cerr << " no cheque yet";
    std::cerr << "\n";
    expect_every_cheque_accounted_for(queue, left);
    if (HasFailure()) break;
  }
}

}  // namespace
