// What a run asks of the database for each order: no statement prepared again
// for another order, and no full scan of a table that grows with use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "kdata/driver.h"
#include "run_db.h"

namespace voq73::testing {
namespace {

class Voq73RunStatements : public OnDrivers<RunDb> {
 protected:
  // Ordinary orders P<first>..P<last>, and a global order of two more.
  void orders(int first, int last, const std::string& global) {
    for (int n = first; n <= last; ++n) order("P" + std::to_string(n), 1000 + n);
    global_order(global, 5000);
    order(global + "A", 2000, "900", true, global);
    order(global + "B", 3000, "900", true, global);
  }
  void select_all(int first, int last, const std::string& global) {
    db().GLO.QGCIG.free();
    for (int n = first; n <= last; ++n) {
      db().GLO.QGCIG.CNSCIG = "P" + std::to_string(n);
      db().GLO.QGCIG.CLASE = "N";
      db().GLO.QGCIG.add();
    }
    db().GLO.QGCIG.CNSCIG = global;
    db().GLO.QGCIG.CLASE = "G";
    db().GLO.QGCIG.add();
  }
  // One run in a session of its own: every statement it had prepared.
  std::vector<std::string> run_watched(bool post, int first, int last, const std::string& global) {
    kdata::close_session();
    EXPECT_EQ(kdata::open_session(location()), std::nullopt);
    set_up_host(tmp_base());
    select_all(first, last, global);
    db().GLO.STRING99 = post ? "0" : "";
    std::vector<std::string> prepared;
    db().watch_statements([&](std::string_view sql) { prepared.emplace_back(sql); });
    window::ScriptedUi run_ui;
    run(run_ui);
    db().watch_statements(nullptr);
    return prepared;
  }
  int posted(const std::string& cns) {
    return rows("CIG", "CNSCIG = '" + cns + "' AND ESTADO = 'C'");
  }
  int rows(const std::string& table, const std::string& where) {
    return std::stoi(
        voq73_test::value_of(location(), "SELECT count(*) FROM " + table + " WHERE " + where));
  }
};

INSTANTIATE_TEST_SUITE_P(Drivers, Voq73RunStatements, voq73_test::drivers(),
                         voq73_test::driver_name);

TEST_P(Voq73RunStatements, APostingRunOfSixOrdersPreparesNoMoreStatementsThanOneOfOne) {
  orders(1, 1, "G1");
  orders(2, 7, "G2");
  std::vector<std::string> one = run_watched(true, 1, 1, "G1");
  std::vector<std::string> six = run_watched(true, 2, 7, "G2");
  ASSERT_EQ(posted("P1") + posted("G1A"), 2) << "the first run posted";
  ASSERT_EQ(rows("CIG", "ESTADO = 'C'"), 1 + 2 + 6 + 2) << "the second run posted";
  // The one-order run also adds the month's balances, which the later run
  // only updates: that run may prepare fewer, never more.
  EXPECT_LE(six.size(), one.size());
}

// The tables whose rows grow with the orders, the payments and the errors.
bool grows(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* table :
       {"CIG", "CIGT", "CIGD", "FCT", "MCH", "MCP", "MBC", "MBCD", "SAC", "CIGH", "RRU"})
    if (name == table) return true;
  return false;
}

// "?" as "$1", "$2", ... outside quoted texts, for PREPARE.
std::string numbered(const std::string& sql) {
  std::string out;
  int n = 0;
  bool quoted = false;
  for (char c : sql) {
    if (c == '\'') quoted = !quoted;
    if (c == '?' && !quoted) {
      out += "$" + std::to_string(++n);
    } else {
      out += c;
    }
  }
  return out;
}

// The full scans of growing tables in the plan of `sql`: SQLite's own query
// plan; on PostgreSQL the generic plan (no values) with sequential scans
// taken only where no index serves.
std::vector<std::string> full_scans(kdata::driver::Connection& c, const std::string& sql) {
  std::vector<std::string> lines;
  auto plan_lines = [&](const std::string& explain, int column) {
    auto statement = c.prepare(explain);
    EXPECT_TRUE(statement) << explain << ": " << c.last_error();
    if (!statement) return;
    while (statement->step() == kdata::driver::Step::kRow)
      lines.emplace_back(statement->column_text(column));
  };
  std::vector<std::string> scans;
  if (c.engine() == kdata::driver::Engine::kSqlite) {
    plan_lines("EXPLAIN QUERY PLAN " + sql, 3);
    for (const std::string& line : lines) {
      // "SCAN CIGD", "SCAN MBC USING INDEX ..." read every row.
      if (!line.starts_with("SCAN ")) continue;
      std::string table = line.substr(5, line.find(' ', 5) - 5);
      if (grows(table)) scans.push_back(line);
    }
    return scans;
  }
  std::string text = numbered(sql);
  int params = static_cast<int>(std::count(text.begin(), text.end(), '$'));
  EXPECT_EQ(c.execute_script("SET enable_seqscan = off; SET plan_cache_mode = force_generic_plan; "
                             "PREPARE plan_probe AS " +
                             text),
            kdata::driver::Step::kDone)
      << text << ": " << c.last_error();
  std::string args;
  for (int i = 0; i < params; ++i) args += i ? ", NULL" : "(NULL";
  if (params) args += ")";
  plan_lines("EXPLAIN EXECUTE plan_probe" + args, 0);
  c.execute_script("DEALLOCATE plan_probe");
  // A sequential scan, or an index scan with no condition on the index: each
  // reads every row. A node's details follow it up to the next node ("->").
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    std::size_t on = line.find(" on ");
    bool seq = line.find("Seq Scan on ") != std::string::npos;
    bool index = line.find("Index Scan using ") != std::string::npos ||
                 line.find("Index Only Scan using ") != std::string::npos;
    if ((!seq && !index) || on == std::string::npos) continue;
    std::string table = line.substr(on + 4, line.find(' ', on + 4) - on - 4);
    if (!grows(table)) continue;
    bool bounded = false;
    for (std::size_t d = n + 1; d < lines.size() && lines[d].find("->") == std::string::npos; ++d)
      bounded = bounded || lines[d].find("Index Cond:") != std::string::npos;
    if (seq || !bounded) scans.push_back(line);
  }
  return scans;
}

TEST_P(Voq73RunStatements, NoStatementOfARunScansATableThatGrows) {
  orders(1, 2, "G1");
  // A posting run, then a run that reprints the posted orders from the ledger.
  std::vector<std::string> statements = run_watched(true, 1, 2, "G1");
  ASSERT_EQ(rows("CIG", "ESTADO = 'C'"), 4);
  for (const std::string& sql : run_watched(false, 1, 2, "G1")) statements.push_back(sql);
  auto c = voq73_test::connect_apart(location());
  ASSERT_TRUE(c);
  std::set<std::string> seen;
  int checked = 0;
  for (const std::string& sql : statements) {
    if (!seen.insert(sql).second) continue;
    std::string verb = sql.substr(0, sql.find(' '));
    if (verb != "SELECT" && verb != "UPDATE" && verb != "DELETE") continue;
    SCOPED_TRACE(sql);
    EXPECT_EQ(full_scans(*c, sql), std::vector<std::string>{});
    ++checked;
  }
  EXPECT_GT(checked, 0) << "the runs read nothing";
}

}  // namespace
}  // namespace voq73::testing
