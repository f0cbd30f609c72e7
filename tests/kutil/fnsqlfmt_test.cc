// SQL literals: hostile values run through real statements on SQLite.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "kutil/kutil.h"

namespace {

// A private in-memory database with one table of values.
class SqliteValues {
 public:
  // Each object opens its own in-memory database, so nothing one test inserts or drops can reach
  // another.
  SqliteValues() {
    EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    exec("CREATE TABLE CIG (CNSCIG TEXT)");
  }
  ~SqliteValues() { sqlite3_close(db_); }

  // Unlike a prepared statement, sqlite3_exec runs every statement in the text, so a literal that
  // let "'; DROP TABLE CIG; --" out of its quotes would really drop the table here.
  int exec(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  }
  void insert(std::string_view value) {
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, "INSERT INTO CIG VALUES (?)", -1, &stmt, nullptr), SQLITE_OK);
    // Binding stores the value without passing through the literal code under test, which makes
    // this row an independent reference. The explicit length keeps trailing blanks.
    sqlite3_bind_text(stmt, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
  }
  // The values the statement selects; nothing and a nonzero `rc` when refused.
  std::vector<std::string> select(const std::string& sql, int* rc) {
    std::vector<std::string> rows;
    // Only the first statement of the text is compiled; anything after its semicolon is ignored.
    sqlite3_stmt* stmt = nullptr;
    *rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (*rc != SQLITE_OK) return rows;
    while ((*rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      rows.emplace_back(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
    }
    // SQLITE_DONE is the normal end of the loop and becomes SQLITE_OK, so callers test one code
    // for success. An error in mid-scan keeps its own code.
    if (*rc == SQLITE_DONE) *rc = SQLITE_OK;
    sqlite3_finalize(stmt);
    return rows;
  }
  std::string schema() {
    int rc = 0;
    std::string all;
    for (auto& s : select("SELECT sql FROM sqlite_master ORDER BY name", &rc)) all += s + ";";
    return all;
  }

 private:
  sqlite3* db_ = nullptr;
};

const char* const kHostile[] = {
    "O'Brien",
    "''",
    "'",
    "' OR '1'='1",
    "'; DROP TABLE CIG; --",
    "x' UNION SELECT sql FROM sqlite_master --",
    "C:\\pagos\\",
    "\\'; DROP TABLE CIG; --",
    "a\\",
    "trailing blanks  ",
    "\"quoted\"",
    "100%_",
    "line\nbreak",
};

TEST(KutilFnsqlfmt, EachHostileValueMatchesOnlyItselfAndLeavesTheSchema) {
  SqliteValues db;
  // All values go in before the first query, so a literal that widens the condition shows up as
  // extra rows: "' OR '1'='1" pasted between bare quotes would match the whole table.
  for (const char* v : kHostile) db.insert(v);
  db.insert("plain");
  const std::string schema = db.schema();

  for (const char* v : kHostile) {
    SCOPED_TRACE(v);
    int rc = 0;
    auto rows = db.select("SELECT CNSCIG FROM CIG WHERE CIG.CNSCIG = " + kutil::FNSQLFMT(v), &rc);
    EXPECT_EQ(rc, SQLITE_OK);
    EXPECT_EQ(rows, std::vector<std::string>{v});
    // The same literal as the value of an insert stores the value unchanged.
    ASSERT_EQ(db.exec("INSERT INTO CIG VALUES (" + kutil::FNSQLFMT(v) + ")"), SQLITE_OK);
    rows = db.select("SELECT CNSCIG FROM CIG WHERE CNSCIG = " + kutil::FNSQLFMT(v), &rc);
    // One copy came from the bound insert and the other from the literal, so two equal rows mean
    // both paths stored the same bytes.
    EXPECT_EQ(rows, (std::vector<std::string>{v, v}));
  }
  EXPECT_EQ(db.schema(), schema);
}

TEST(KutilFnsqlfmt, DoublesQuotesAndChangesNothingElse) {
  EXPECT_EQ(kutil::FNSQLFMT(""), "''");
  EXPECT_EQ(kutil::FNSQLFMT("CIG-0001"), "'CIG-0001'");
  EXPECT_EQ(kutil::FNSQLFMT("O'Brien"), "'O''Brien'");
  EXPECT_EQ(kutil::FNSQLFMT("a\\b"), "'a\\b'");
  // The string is split after \xD1 because the A that follows is a hex digit and would be read as
  // part of the escape.
  EXPECT_EQ(kutil::FNSQLFMT("PE\xD1"
                            "A "),
            "'PE\xD1"
            "A '");
}

TEST(KutilFnsqlfmt, AValueWithANulMakesTheStatementFail) {
  SqliteValues db;
  db.insert("abc");
  db.insert("");
  // The length of 15 is explicit (3 letters, the NUL and 11 more characters); without it the
  // string would end at "abc".
  const std::string with_nul("abc\0' OR '1'='1", 15);
  EXPECT_FALSE(kutil::sql_literal(with_nul).has_value());

  const std::string schema = db.schema();
  // The literal is tried at the end of a statement, before more text, inside parentheses and in a
  // DELETE. The DELETE would remove rows if it were accepted, so the count of 2 further down
  // matters as much as the error code.
  for (const std::string& sql :
       {"SELECT CNSCIG FROM CIG WHERE CIG.CNSCIG = " + kutil::FNSQLFMT(with_nul),
        "SELECT CNSCIG FROM CIG WHERE CIG.CNSCIG = " + kutil::FNSQLFMT(with_nul) + " ORDER BY 1",
        "SELECT CNSCIG FROM CIG WHERE CIG.CNSCIG IN (" + kutil::FNSQLFMT(with_nul) + ")",
        "DELETE FROM CIG WHERE CNSCIG <> " + kutil::FNSQLFMT(with_nul)}) {
    SCOPED_TRACE(sql);
    int rc = 0;
    auto rows = db.select(sql, &rc);
    EXPECT_NE(rc, SQLITE_OK);
    EXPECT_TRUE(rows.empty());
  }
  int rc = 0;
  EXPECT_EQ(db.select("SELECT CNSCIG FROM CIG", &rc).size(), 2u);
  EXPECT_EQ(db.schema(), schema);
}

}  // namespace
