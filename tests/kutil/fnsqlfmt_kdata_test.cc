// SQL literals through the data library: hostile values in real statements.
#include <gtest/gtest.h>

#include "kdata/kdata.h"
#include "kutil/kutil.h"
#include "test_db.h"
#include "text/text.h"

namespace {

using kutil_test::TestDatabase;

// The consecutives the statement selects from CIG, or nothing and `rc`.
std::vector<std::string> select_orders(const std::string& where, int* rc) {
  kdata::File<kdata::CIGRecord> cig{kdata::session()};
  std::vector<std::string> found;
  *rc = cig.set_sql("SELECT * FROM CIG WHERE CIG.CNSCIG = " + where);
  if (*rc != kdata::kOk) return found;
  while (cig.next() == kdata::kOk) found.emplace_back(cig.CNSCIG.view());
  return found;
}

TEST(KutilFnsqlfmtKdata, HostileAndAccentedValuesMatchOnlyThemselves) {
  TestDatabase db;
  const std::string values[] = {
      "O'Brien",
      "' OR '1'='1",
      "'; DROP TABLE CIG; --",
      "C:\\pagos\\'",
      "\\",
      "PE\xD1"
      "A \xC1"
      "LVAREZ",  // PEÑA ÁLVAREZ in Windows-1252
      "pe\xF1"
      "a \xE1"
      "lvarez",  // its lower case: another value
      "PLAIN",
  };
  // Stored as another program stores them: UTF-8, through a connection of
  // its own.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db.path().c_str(), &raw), SQLITE_OK);
  for (const std::string& v : values) {
    std::string utf8 = text::to_utf8(v);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "INSERT INTO CIG (CNSCIG) VALUES (?)", -1, &stmt, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(stmt, 1, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(raw);
    sqlite3_finalize(stmt);
  }
  sqlite3_close(raw);
  const std::string schema = db.schema();
  for (const std::string& v : values) {
    SCOPED_TRACE(v);
    int rc = 0;
    EXPECT_EQ(select_orders(kutil::FNSQLFMT(v), &rc), std::vector<std::string>{v});
    EXPECT_EQ(rc, kdata::kOk);
  }
  EXPECT_EQ(db.schema(), schema);
}

TEST(KutilFnsqlfmtKdata, ANulValueMakesTheStatementFail) {
  TestDatabase db;
  auto& cig = kdata::session().CIG;
  cig.clear();
  cig.CNSCIG = "abc";
  ASSERT_EQ(cig.add(), kdata::kOk);
  int rc = 0;
  auto found = select_orders(kutil::FNSQLFMT(std::string("abc\0' OR ''='", 12)), &rc);
  EXPECT_EQ(rc, kdata::kFileError);
  EXPECT_TRUE(found.empty());
}

}  // namespace
