// The same posting run on SQLite and on PostgreSQL, and the bare cost of that
// run's own statements sent straight through libpq.
//
// A demo company is made once per engine with `voq73 init-db --demo` (one
// ordinary order in four of it comes already posted), and
// `voq73 run --post --dest MetaFile` posts its first BENCH_ORDERS pending
// ordinary orders (10,000 unless the variable says otherwise).
// PostgreSQL is a private server of this program's own (scripts/pg-test-server,
// a Unix socket in a temporary folder). A first PostgreSQL run, not timed,
// has the server log every statement it executes with its parameters
// (log_statement = all on that database only); the statements are then read
// back from the server's log. The timed run posts the same orders on a
// second copy of the company with nothing logged, and the statements are
// replayed on a third, each distinct text prepared once, in the order the run
// sent them: neither side pays for the server writing its log. The ratios
// say what the run costs per order above the engine's own work.
#include <fcntl.h>
#include <libpq-fe.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "company/demo.h"
#include "kdata/kdata.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs a program (no shell), its output into `log`; its exit status.
int run(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void must(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// One statement on the server's maintenance database.
void on_server(const std::string& host, const std::string& sql) {
  PGconn* c = PQconnectdb(("postgresql:///postgres?host=" + host + "&user=voq73").c_str());
  PGresult* r = PQexec(c, sql.c_str());
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  std::string error = PQerrorMessage(c);
  PQclear(r);
  PQfinish(c);
  must(ok, sql + ": " + error);
}

std::string url_of(const std::string& host, const std::string& db) {
  return "postgresql:///" + db + "?host=" + host + "&user=voq73";
}

// The first `count` pending ordinary orders of a demo database, as --select
// arguments.
std::vector<std::string> selection_of(const std::string& location, std::size_t count) {
  if (auto e = kdata::open_session(location)) throw std::runtime_error(*e);
  std::vector<std::string> out;
  for (const auto& [cns, clase] : kdata::pending_orders(kdata::session()))
    if (clase == 'N' && out.size() < count) out.push_back("N:" + cns);
  kdata::close_session();
  return out;
}

struct RunResult {
  double seconds = 0;
  std::size_t orders = 0;
};

// init-db --demo into `location`, with room for `orders` pending ones.
std::string make_demo(const std::string& location, int orders, const fs::path& dir) {
  const int sound = orders * 4 / 3 + 10;
  must(run({VOQ73_CLI, "init-db", "--db", location, "--demo", "--orders", std::to_string(sound),
            "--seed", "1"},
           (dir / "init.txt").string()) == 0,
       "init-db --demo on " + location + " failed; see " + (dir / "init.txt").string());
  return location;
}

RunResult posting_run(const std::string& location, int orders, const fs::path& dir) {
  std::vector<std::string> selection = selection_of(location, static_cast<std::size_t>(orders));
  fs::create_directories(dir / "salida");
  std::vector<std::string> argv = {VOQ73_CLI,
                                   "run",
                                   "--db",
                                   location,
                                   "--user",
                                   "cajero",
                                   "--company",
                                   "01",
                                   "--post",
                                   "--dest",
                                   "MetaFile",
                                   "--tmpfile",
                                   (dir / "salida" / "PAGO").string(),
                                   "--no-print"};
  for (const std::string& s : selection) {
    argv.push_back("--select");
    argv.push_back(s);
  }
  auto started = Clock::now();
  int status = run(argv, (dir / "run.txt").string());
  RunResult r;
  r.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  r.orders = selection.size();
  must(status == 0, "the run on " + location + " ended with " + std::to_string(status) + "; see " +
                        (dir / "run.txt").string());
  return r;
}

// A statement as the server logged it: a simple one ("statement: ..."), or an
// execution of a prepared one with its parameters.
struct Logged {
  bool prepared = false;
  std::string sql;
  std::vector<std::optional<std::string>> params;
};

// The parameters of a "DETAIL:  parameters: $1 = 'a', $2 = NULL" line.
std::vector<std::optional<std::string>> parameters_of(const std::string& text) {
  std::vector<std::optional<std::string>> out;
  std::size_t i = 0;
  while ((i = text.find('$', i)) != std::string::npos) {
    std::size_t eq = text.find(" = ", i);
    if (eq == std::string::npos) break;
    i = eq + 3;
    if (text.compare(i, 4, "NULL") == 0) {
      out.emplace_back(std::nullopt);
      i += 4;
      continue;
    }
    std::string value;
    for (++i; i < text.size(); ++i) {
      if (text[i] == '\'') {
        if (i + 1 < text.size() && text[i + 1] == '\'') {
          value += '\'';
          ++i;
        } else {
          break;
        }
      } else {
        value += text[i];
      }
    }
    out.emplace_back(std::move(value));
    ++i;
  }
  return out;
}

// The statements logged after `from` bytes of the server's log, in order.
// A message's continuation lines start with a tab; the backend's pid pairs an
// execution with its parameters.
std::vector<Logged> logged_statements(const std::string& log_file, std::streamoff from) {
  std::ifstream in(log_file);
  in.seekg(from);
  std::vector<Logged> out;
  std::map<std::string, std::size_t> last_of_pid;
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '\t' && !lines.empty()) {
      lines.back() += "\n" + line.substr(1);
    } else {
      lines.push_back(line);
    }
  }
  for (const std::string& l : lines) {
    std::size_t open = l.find(" ["), close = l.find("] ");
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string pid = l.substr(open + 2, close - open - 2);
    std::string rest = l.substr(close + 2);
    if (rest.rfind("LOG:  statement: ", 0) == 0) {
      out.push_back({false, rest.substr(17), {}});
      last_of_pid.erase(pid);
    } else if (rest.rfind("LOG:  execute ", 0) == 0) {
      std::size_t colon = rest.find(": ", 14);
      out.push_back({true, rest.substr(colon + 2), {}});
      last_of_pid[pid] = out.size() - 1;
    } else if (rest.rfind("DETAIL:  parameters: ", 0) == 0) {
      auto it = last_of_pid.find(pid);
      if (it != last_of_pid.end()) out[it->second].params = parameters_of(rest.substr(21));
    }
  }
  return out;
}

struct Replay {
  double seconds = 0;
  std::size_t statements = 0, distinct = 0;
  std::size_t refused = 0;  // as in the run: a lock not had, a check that failed
};

bool refused(PGresult* r) {
  ExecStatusType status = PQresultStatus(r);
  PQclear(r);
  return status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK;
}

// Sends the statements on one connection: simple ones as they were, prepared
// ones through a statement prepared once per distinct text. Freeing the run's
// own prepared statements is no part of the work.
Replay replay(const std::string& url, const std::vector<Logged>& statements) {
  PGconn* c = PQconnectdb(url.c_str());
  must(PQstatus(c) == CONNECTION_OK, PQerrorMessage(c));
  PQclear(PQexec(c, "SET DateStyle = ISO, YMD"));
  std::map<std::string, std::string> names;
  Replay r;
  auto started = Clock::now();
  for (const Logged& s : statements) {
    if (!s.prepared) {
      if (s.sql.rfind("DEALLOCATE", 0) == 0) continue;
      r.refused += refused(PQexec(c, s.sql.c_str()));
      ++r.statements;
      continue;
    }
    // Appended, not inserted before: GCC 12 sees a false overlap in "r" +
    // std::to_string() at -O3.
    auto [it, added] =
        names.try_emplace(s.sql, std::string("r").append(std::to_string(names.size() + 1)));
    if (added) PQclear(PQprepare(c, it->second.c_str(), s.sql.c_str(), 0, nullptr));
    std::vector<const char*> values;
    for (const auto& p : s.params) values.push_back(p ? p->c_str() : nullptr);
    r.refused += refused(PQexecPrepared(c, it->second.c_str(), static_cast<int>(values.size()),
                                        values.data(), nullptr, nullptr, 0));
    ++r.statements;
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  r.distinct = names.size();
  PQfinish(c);
  return r;
}

}  // namespace

int main() {
  int orders = 10000;
  if (const char* n = std::getenv("BENCH_ORDERS"); n && *n) orders = std::atoi(n);
  std::string pattern = (fs::temp_directory_path() / "voq73-bench-posting-XXXXXX").string();
  must(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  const fs::path dir = pattern;
  const std::string state = (dir / "servidor").string();
  int status = 1;
  try {
    must(run({VOQ73_PG_SERVER, "start", state}, (dir / "server.txt").string()) == 0,
         "the PostgreSQL server did not start; see " + (dir / "server.txt").string());
    std::string host;
    std::getline(std::ifstream(state), host);
    const std::string server_log = host + "/server.log";

    fs::create_directories(dir / "sqlite");
    const std::string sqlite =
        make_demo("sqlite:" + (dir / "sqlite" / "cxp.db").string(), orders, dir / "sqlite");
    RunResult on_sqlite = posting_run(sqlite, orders, dir / "sqlite");

    fs::create_directories(dir / "pg");
    on_server(host, "CREATE DATABASE empresa TEMPLATE template0 ENCODING 'UTF8'");
    make_demo(url_of(host, "empresa"), orders, dir / "pg");
    on_server(host, "CREATE DATABASE registrada TEMPLATE empresa");
    on_server(host, "CREATE DATABASE corrida TEMPLATE empresa");
    on_server(host, "CREATE DATABASE repeticion TEMPLATE empresa");
    on_server(host, "ALTER DATABASE registrada SET log_statement = 'all'");
    std::streamoff log_from = static_cast<std::streamoff>(fs::file_size(server_log));
    fs::create_directories(dir / "pg" / "registrada");
    posting_run(url_of(host, "registrada"), orders, dir / "pg" / "registrada");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the log's last lines
    std::vector<Logged> sent = logged_statements(server_log, log_from);
    RunResult on_pg = posting_run(url_of(host, "corrida"), orders, dir / "pg");
    Replay bare = replay(url_of(host, "repeticion"), sent);

    auto per_order_ms = [](double seconds, std::size_t n) { return n ? 1000.0 * seconds / n : 0; };
    const double sqlite_ms = per_order_ms(on_sqlite.seconds, on_sqlite.orders);
    const double pg_ms = per_order_ms(on_pg.seconds, on_pg.orders);
    const double bare_ms = per_order_ms(bare.seconds, on_pg.orders);
    std::printf("posting run of %zu orders on SQLite, %zu on PostgreSQL, %u processors\n",
                on_sqlite.orders, on_pg.orders, std::thread::hardware_concurrency());
    std::printf("  SQLite      run %8.2f s   %7.3f ms per order\n", on_sqlite.seconds, sqlite_ms);
    std::printf("  PostgreSQL  run %8.2f s   %7.3f ms per order\n", on_pg.seconds, pg_ms);
    std::printf(
        "  libpq bare  %zu statements of the run (%zu texts, each prepared once, %zu refused) "
        "%8.2f s   %7.3f ms per order\n",
        bare.statements, bare.distinct, bare.refused, bare.seconds, bare_ms);
    std::printf("  ratio PostgreSQL run / SQLite run        %6.2f\n", pg_ms / sqlite_ms);
    std::printf("  ratio PostgreSQL run / its bare statements %6.2f\n", pg_ms / bare_ms);
    status = 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_posting: %s\n", e.what());
  }
  run({VOQ73_PG_SERVER, "stop", state}, (dir / "server-stop.txt").string());
  std::error_code ignored;
  if (status == 0) fs::remove_all(dir, ignored);
  return status;
}
