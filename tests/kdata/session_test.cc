// Sessions: opening, per-thread state, the schema and the demonstration data.
#include <gtest/gtest.h>

#include <barrier>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "drivers_db.h"
#include "company/demo.h"
#include "kdata/kdata.h"
#include "temp_db.h"

namespace {

using kdata::kOk;
using kdata_test::RawDb;
using kdata_test::TempDir;

// SQLite files as such: a missing file and one that is not a database.
TEST(KdataOpen, AMissingFileIsNamedAndNotCreated) {
  TempDir dir;
  std::string path = dir.file("none.db");
  // The bare path and the "sqlite:" form must fail alike. The message is searched for the path
  // without its prefix, which both forms contain.
  for (const std::string& location : {path, "sqlite:" + path}) {
    SCOPED_TRACE(location);
    auto error = kdata::open_session(location);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find(path), std::string::npos) << *error;
    EXPECT_FALSE(kdata::has_session());
    // SQLite itself creates a missing file when opened with its default flags, so the absence of
    // the file is checked as well as the error.
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST(KdataOpen, AFileThatIsNotADatabaseIsNamed) {
  TempDir dir;
  std::string path = dir.file("garbage.db");
  {
    // The inner block closes the stream, so the text is on disk before the open. An empty file
    // would not do here, since SQLite takes one for a new, empty database.
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 512; ++i) out << "esto no es una base de datos ";
  }
  auto error = kdata::open_session(path);
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find(path), std::string::npos) << *error;
  EXPECT_NE(error->find("no es una base de datos"), std::string::npos) << *error;
  EXPECT_FALSE(kdata::has_session());

  // An existing file is no reason in itself to refuse: KdataSchema below creates over a real
  // database and gets no error. Here it is the content that must be refused.
  auto created = kdata::create_database(path);
  ASSERT_TRUE(created.has_value()) << "creating must not overwrite it";
  EXPECT_NE(created->find(path), std::string::npos) << *created;
}

using KdataThreads = kdata_test::KdataOnDrivers;
INSTANTIATE_TEST_SUITE_P(Drivers, KdataThreads, voq73_test::drivers(), voq73_test::driver_name);

TEST_P(KdataThreads, EachThreadHasItsOwnSessionGlobalsAndBuffers) {
  const std::string path = location();
  // The fixture's session belongs to this thread. It is closed first, so that the last check of
  // the test can find none.
  kdata::close_session();

  std::barrier both_set(2);
  std::string seen[2];
  kdata::Session* sessions[2] = {};
  auto work = [&](int n) {
    if (kdata::open_session(path)) return;
    kdata::Session& s = kdata::session();
    sessions[n] = &s;
    // Thread 0 writes "01" and thread 1 writes "02", so a value that leaked from one to the other
    // shows in what is read back.
    std::string mine = "0" + std::to_string(n + 1);
    s.GLO.CIAUSR = mine;
    s.GLO.QGCIG.CNSCIG = "OP" + mine;
    // Each thread adds one row to its own QGCIG. Were the table shared, the count read after the
    // barrier would be 2 instead of 1.
    s.GLO.QGCIG.add();
    s.CIG.CNSCIG = "CIG" + mine;
    both_set.arrive_and_wait();  // both have written before either reads
    seen[n] =
        s.GLO.CIAUSR.str() + " " + std::to_string(s.GLO.QGCIG.count()) + " " + s.CIG.CNSCIG.str();
    // The thread ends with its session open: it closes by itself.
  };
  std::thread a(work, 0);
  std::thread b(work, 1);
  a.join();
  b.join();
  // Both sessions were alive at the barrier, so equal addresses would mean one shared session, not
  // memory used again. The pointers are only compared, as the threads that owned the sessions have
  // ended.
  EXPECT_NE(sessions[0], sessions[1]);
  EXPECT_EQ(seen[0], "01 1 CIG01");
  EXPECT_EQ(seen[1], "02 1 CIG02");
  EXPECT_FALSE(kdata::has_session()) << "this thread opened none";
}

using KdataSchema = kdata_test::KdataOnDrivers;
INSTANTIATE_TEST_SUITE_P(Drivers, KdataSchema, voq73_test::drivers(), voq73_test::driver_name);

// The tables, columns and indexes the engine holds, as one text.
std::string schema_of(const std::string& location, bool postgresql) {
  std::string out;
  // Both queries sort their rows, because the text is compared as a whole and a change of order
  // alone would look like a change of schema.
  const char* query =
      postgresql
          ? "SELECT table_name || '.' || column_name || ' ' || data_type || ' ' || "
            "coalesce(column_default, '') FROM information_schema.columns WHERE table_schema = "
            "'public' UNION ALL SELECT indexdef FROM pg_indexes WHERE schemaname = 'public' "
            "ORDER BY 1"
          : "SELECT sql FROM sqlite_master ORDER BY name";
  for (const std::string& row : voq73_test::rows_of(location, query)) out += row + "\n";
  return out;
}

TEST_P(KdataSchema, CreatingItAgainChangesNothing) {
  std::string before = schema_of(location(), on_postgresql());
  // Guards the comparison below: two empty texts would also be equal.
  EXPECT_GT(before.size(), 1000u);
  // Dropping and rebuilding the tables would leave the same schema text, so a row is added that
  // only survives if they are left in place.
  sql("INSERT INTO CIG (CNSCIG) VALUES ('OP1')");
  kdata::close_session();

  ASSERT_EQ(kdata::create_database(location()), std::nullopt);
  EXPECT_EQ(schema_of(location(), on_postgresql()), before);
  EXPECT_EQ(value("SELECT CNSCIG FROM CIG"), "OP1");
}

TEST_P(KdataSchema, EveryFieldHasItsColumnAndEveryKeyItsIndex) {
  std::set<std::string> tables;
  // A name as the engine's catalogue spells it: PostgreSQL folds unquoted
  // names to lower case.
  auto named = [&](std::string name) {
    if (on_postgresql())
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
  };
  for (const kdata::FileBase* file : kdata::session().files()) {
    const kdata::RecordInfo& info = file->info();
    SCOPED_TRACE(info.table);
    tables.insert(info.table);
    std::set<std::string> columns;
    std::string q =
        on_postgresql()
            ? "SELECT column_name FROM information_schema.columns WHERE table_name = '" +
                  named(info.table) + "'"
            : std::string("SELECT name FROM pragma_table_info('") + info.table + "')";
    for (std::string row : voq73_test::rows_of(location(), q)) {
      // A row of one column arrives as "CODIGO|" and must become "CODIGO" to match a field name.
      row.pop_back();  // the row's closing "|"
      columns.insert(row);
    }
    // The check goes one way: a field without a column fails, a column without a field does not.
    for (const kdata::Field& f : info.fields) EXPECT_TRUE(columns.count(named(f.name))) << f.name;
    ASSERT_FALSE(info.keys.empty());
    for (const kdata::Key* key : info.keys) {
      // The columns are joined in the key's own order, as in "A,B", because an index on B,A would
      // not serve the same searches.
      std::string key_columns;
      for (std::size_t i = 0; i < key->column_count(); ++i) {
        if (i > 0) key_columns += ',';
        key_columns += named(key->columns[i]);
      }
      if (on_postgresql()) {
        // indkey holds the column numbers in index order, and ORDINALITY keeps that order for
        // string_agg. bool_and folds the uniqueness flag, the same on every joined row, into one
        // value. A unique index on a and b gives "a,b|t|".
        q = "SELECT string_agg(a.attname, ',' ORDER BY k.n), bool_and(i.indisunique) FROM "
            "pg_index i JOIN pg_class c ON c.oid = i.indexrelid CROSS JOIN LATERAL "
            "unnest(i.indkey::smallint[]) WITH ORDINALITY AS k(attnum, n) JOIN pg_attribute a ON "
            "a.attrelid = i.indrelid AND a.attnum = k.attnum WHERE c.relname = '" +
            named(key->name) + "'";
        EXPECT_EQ(voq73_test::rows_of(location(), q),
                  std::vector<std::string>{key_columns + "|" + (key->unique ? "t" : "f") + "|"})
            << key->name;
      } else {
        q = std::string(
                "SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_index_info('") +
            key->name + "') ORDER BY seqno)";
        EXPECT_EQ(value(q), key_columns) << key->name;
        // The column name is quoted because UNIQUE is an SQL keyword.
        q = std::string("SELECT \"unique\" FROM pragma_index_list('") + info.table +
            "') WHERE name = '" + key->name + "'";
        EXPECT_EQ(value(q), key->unique ? "1" : "0") << key->name;
      }
    }
  }
  EXPECT_EQ(tables.size(), 34u) << "31 files of the procedure, VSV, PRM and AJI";
}

using KdataDemo = kdata_test::KdataOnDrivers;
INSTANTIATE_TEST_SUITE_P(Drivers, KdataDemo, voq73_test::drivers(), voq73_test::driver_name);

// The demo database of a seed and size on a driver, dumped.
std::string demo_dump(const std::string& driver, std::uint32_t seed, int orders) {
  TempDir dir;
  // Declared after the folder, so it is destroyed before the folder is removed.
  voq73_test::ScratchDatabase db(driver, dir.file(""));
  EXPECT_FALSE(db.location().empty()) << db.error();
  // The empty text returned here cannot pass for a match, as the callers also ask for more than
  // 10000 bytes.
  if (db.location().empty()) return {};
  EXPECT_EQ(kdata::create_database(db.location()), std::nullopt);
  EXPECT_EQ(kdata::open_session(db.location()), std::nullopt);
  auto error = kdata::fill_demo(kdata::session(), seed, orders);
  EXPECT_EQ(error, std::nullopt) << *error;
  kdata::close_session();
  return voq73_test::contents_of(db.location());
}

TEST_P(KdataDemo, TheSameSeedAndSizeGiveTheSameDatabase) {
  // demo_dump opens and closes a session on this same thread, so the fixture's goes first.
  kdata::close_session();
  std::string first = demo_dump(GetParam(), 7, 40);
  std::string again = demo_dump(GetParam(), 7, 40);
  std::string other = demo_dump(GetParam(), 8, 40);
  EXPECT_GT(first.size(), 10000u);
  // Compared inside EXPECT_TRUE, so a failure does not print both dumps in full.
  EXPECT_TRUE(first == again) << "same seed, different content";
  EXPECT_FALSE(first == other) << "the seed changes nothing";
}

// Every table's rows, as texts, are the same on SQLite and on PostgreSQL.
TEST(KdataDemoEngines, TheSameSeedGivesTheSameRowsOnBothEngines) {
  std::string on_sqlite = demo_dump("sqlite", 11, 30);
  std::string on_postgresql = demo_dump("postgresql", 11, 30);
  EXPECT_GT(on_sqlite.size(), 10000u);
  if (on_sqlite == on_postgresql) return;
  // The first line that differs, with its table.
  std::size_t at = 0;
  // Stops at the first differing byte, or at the end of the shorter dump when one is the beginning
  // of the other.
  while (at < on_sqlite.size() && at < on_postgresql.size() && on_sqlite[at] == on_postgresql[at])
    ++at;
  // With no line break before the difference, rfind gives npos, and adding 1 wraps to 0, the start
  // of the dump.
  std::size_t line = on_sqlite.rfind('\n', at) + 1;
  std::size_t table = on_sqlite.rfind("== ", at);
  ADD_FAILURE() << "the engines differ in "
                << on_sqlite.substr(table, on_sqlite.find('\n', table) - table)
                << ":\n  sqlite     " << on_sqlite.substr(line, on_sqlite.find('\n', line) - line)
                << "\n  postgresql "
                << on_postgresql.substr(line, on_postgresql.find('\n', line) - line);
}

TEST_P(KdataDemo, PostedOrdersHaveBalancedEntriesAndPendingOnesNone) {
  auto& s = kdata::session();
  ASSERT_EQ(kdata::fill_demo(s, 3, 25), std::nullopt);

  auto pending = kdata::pending_orders(s);
  std::map<char, int> classes;
  // A kind that never appears reads as 0 from the map and fails its minimum below.
  for (const auto& [cns, kind] : pending) ++classes[kind];
  EXPECT_GE(classes['N'], 18);  // 25 less every fourth, plus the failing ones
  EXPECT_GE(classes['G'], 1);

  // The ledger holds the entries of the posted orders only, each voucher
  // balanced and under its header; a pending order has none, or posting it
  // would enter the payment twice.
  std::map<std::string, double> balance;
  auto& mch = s.MCH;
  ASSERT_EQ(mch.set_sql("SELECT * FROM MCH"), kOk);
  while (mch.next() == kOk) {
    // Debits add and everything else subtracts: a "D" of 100 against another entry of 100 leaves
    // 0. Each voucher with an entry gets a key, even at zero, so the map also serves as the list
    // of posted vouchers.
    balance[mch.MCPCNS.str()] += (mch.TIPO == "D" ? 1 : -1) * mch.VALOR;
  }
  for (const auto& [cns, kind] : pending) {
    SCOPED_TRACE(cns);
    EXPECT_FALSE(balance.count(cns));
  }
  // Every fourth of 25 orders makes 6.
  EXPECT_GE(std::stoi(value("SELECT count(*) FROM CIG WHERE ESTADO = 'C'")), 6);
  // A posted order whose header has no entries would make the second count larger than the first.
  EXPECT_EQ(std::to_string(balance.size()),
            value("SELECT count(*) FROM MCP WHERE MCPCNS IN (SELECT CNSCIG FROM CIG WHERE "
                  "ESTADO = 'C')"));
  for (const auto& [cns, sum] : balance) {
    SCOPED_TRACE(cns);
    // Sums of decimal amounts in doubles are rarely exactly zero. The margin is half of 0.01, so a
    // difference of one hundredth still fails.
    EXPECT_LT(std::fabs(sum), 0.005);
    EXPECT_EQ(value("SELECT ESTADO FROM CIG WHERE CNSCIG = '" + cns + "'"), "C");
  }

  // A global order's detail spans ordinary orders that name it.
  EXPECT_GE(std::stoi(value("SELECT count(DISTINCT CNSCIG) FROM CIGD WHERE CNSCIGT = "
                            "'OG0000001'")),
            2);
  // The orders that carry the global number and those in its detail must be equally many, so an
  // order marked but left out of the detail shows up.
  EXPECT_EQ(value("SELECT count(*) FROM CIG WHERE CNSCIGT = 'OG0000001'"),
            value("SELECT count(DISTINCT CNSCIG) FROM CIGD WHERE CNSCIGT = 'OG0000001'"));

  // A second fill refuses a database that has orders, and leaves it as it was.
  std::string count = value("SELECT count(*) FROM CIG");
  // Even the same seed and size are refused. The count taken before shows that no orders were
  // added ahead of the refusal.
  EXPECT_TRUE(kdata::fill_demo(s, 3, 25).has_value());
  EXPECT_EQ(value("SELECT count(*) FROM CIG"), count);
}

}  // namespace
