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

#include "kdata/demo.h"
#include "kdata/kdata.h"
#include "temp_db.h"

namespace {

using kdata::kOk;
using kdata_test::RawDb;
using kdata_test::TempDir;

TEST(KdataOpen, AMissingFileIsNamedAndNotCreated) {
  TempDir dir;
  std::string path = dir.file("none.db");
  for (const std::string& location : {path, "sqlite:" + path}) {
    SCOPED_TRACE(location);
    auto error = kdata::open_session(location);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find(path), std::string::npos) << *error;
    EXPECT_FALSE(kdata::has_session());
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST(KdataOpen, AFileThatIsNotADatabaseIsNamed) {
  TempDir dir;
  std::string path = dir.file("garbage.db");
  {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 512; ++i) out << "esto no es una base de datos ";
  }
  auto error = kdata::open_session(path);
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find(path), std::string::npos) << *error;
  EXPECT_NE(error->find("no es una base de datos"), std::string::npos) << *error;
  EXPECT_FALSE(kdata::has_session());

  auto created = kdata::create_database(path);
  ASSERT_TRUE(created.has_value()) << "creating must not overwrite it";
  EXPECT_NE(created->find(path), std::string::npos) << *created;
}

TEST(KdataThreads, EachThreadHasItsOwnSessionGlobalsAndBuffers) {
  TempDir dir;
  std::string path = dir.file("threads.db");
  ASSERT_EQ(kdata::create_database(path), std::nullopt);

  std::barrier both_set(2);
  std::string seen[2];
  kdata::Session* sessions[2] = {};
  auto work = [&](int n) {
    if (kdata::open_session(path)) return;
    kdata::Session& s = kdata::session();
    sessions[n] = &s;
    std::string mine = "0" + std::to_string(n + 1);
    s.GLO.CIAUSR = mine;
    s.GLO.QGCIG.CNSCIG = "OP" + mine;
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
  EXPECT_NE(sessions[0], sessions[1]);
  EXPECT_EQ(seen[0], "01 1 CIG01");
  EXPECT_EQ(seen[1], "02 1 CIG02");
  EXPECT_FALSE(kdata::has_session()) << "this thread opened none";
}

TEST(KdataSchema, CreatingItAgainChangesNothing) {
  TempDir dir;
  std::string path = dir.file("schema.db");
  ASSERT_EQ(kdata::create_database(path), std::nullopt);
  RawDb raw(path);
  std::string before = raw.text("SELECT group_concat(sql, ';') FROM sqlite_master");
  ASSERT_EQ(raw.exec("INSERT INTO CIG (CNSCIG) VALUES ('OP1')"), SQLITE_OK);

  ASSERT_EQ(kdata::create_database("sqlite:" + path), std::nullopt);
  EXPECT_EQ(raw.text("SELECT group_concat(sql, ';') FROM sqlite_master"), before);
  EXPECT_EQ(raw.text("SELECT CNSCIG FROM CIG"), "OP1");
}

TEST(KdataSchema, EveryFieldHasItsColumnAndEveryKeyItsIndex) {
  TempDir dir;
  std::string path = dir.file("keys.db");
  ASSERT_EQ(kdata::create_database(path), std::nullopt);
  ASSERT_EQ(kdata::open_session(path), std::nullopt);
  RawDb raw(path);
  std::set<std::string> tables;
  for (const kdata::FileBase* file : kdata::session().files()) {
    const kdata::RecordInfo& info = file->info();
    SCOPED_TRACE(info.table);
    tables.insert(info.table);
    std::set<std::string> columns;
    std::string q = std::string("SELECT name FROM pragma_table_info('") + info.table + "')";
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw.handle(), q.c_str(), -1, &st, nullptr), SQLITE_OK);
    while (sqlite3_step(st) == SQLITE_ROW) {
      columns.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    sqlite3_finalize(st);
    for (const kdata::Field& f : info.fields) EXPECT_TRUE(columns.count(f.name)) << f.name;
    ASSERT_FALSE(info.keys.empty());
    for (const kdata::Key* key : info.keys) {
      std::string index_columns;
      q = std::string("SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_index_info('") +
          key->name + "') ORDER BY seqno)";
      index_columns = raw.text(q.c_str());
      std::string key_columns;
      for (std::size_t i = 0; i < key->column_count(); ++i) {
        if (i) key_columns += ',';
        key_columns += key->columns[i];
      }
      EXPECT_EQ(index_columns, key_columns) << key->name;
      q = std::string("SELECT \"unique\" FROM pragma_index_list('") + info.table +
          "') WHERE name = '" + key->name + "'";
      EXPECT_EQ(raw.text(q.c_str()), key->unique ? "1" : "0") << key->name;
    }
  }
  EXPECT_EQ(tables.size(), 34u) << "31 files of the procedure, VSV, PRM and AJI";
  kdata::close_session();
}

// The demo database of a seed and size, dumped.
std::string demo_dump(const TempDir& dir, const std::string& name, std::uint32_t seed, int orders) {
  std::string path = dir.file(name);
  EXPECT_EQ(kdata::create_database(path), std::nullopt);
  EXPECT_EQ(kdata::open_session(path), std::nullopt);
  auto error = kdata::fill_demo(kdata::session(), seed, orders);
  EXPECT_EQ(error, std::nullopt) << *error;
  kdata::close_session();
  return RawDb(path).dump();
}

TEST(KdataDemo, TheSameSeedAndSizeGiveTheSameDatabase) {
  TempDir dir;
  std::string first = demo_dump(dir, "a.db", 7, 40);
  std::string again = demo_dump(dir, "b.db", 7, 40);
  std::string other = demo_dump(dir, "c.db", 8, 40);
  EXPECT_GT(first.size(), 10000u);
  EXPECT_TRUE(first == again) << "same seed, different content";
  EXPECT_FALSE(first == other) << "the seed changes nothing";
}

TEST(KdataDemo, PostedOrdersHaveBalancedEntriesAndPendingOnesNone) {
  TempDir dir;
  std::string path = dir.file("demo.db");
  ASSERT_EQ(kdata::create_database(path), std::nullopt);
  ASSERT_EQ(kdata::open_session(path), std::nullopt);
  auto& s = kdata::session();
  ASSERT_EQ(kdata::fill_demo(s, 3, 25), std::nullopt);

  auto pending = kdata::pending_orders(s);
  std::map<char, int> classes;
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
    balance[mch.MCPCNS.str()] += (mch.TIPO == "D" ? 1 : -1) * mch.VALOR;
  }
  for (const auto& [cns, kind] : pending) {
    SCOPED_TRACE(cns);
    EXPECT_FALSE(balance.count(cns));
  }
  RawDb raw(path);
  EXPECT_GE(std::stoi(raw.text("SELECT count(*) FROM CIG WHERE ESTADO = 'C'")), 6);
  EXPECT_EQ(std::to_string(balance.size()),
            raw.text("SELECT count(*) FROM MCP WHERE MCPCNS IN (SELECT CNSCIG FROM CIG WHERE "
                     "ESTADO = 'C')"));
  for (const auto& [cns, sum] : balance) {
    SCOPED_TRACE(cns);
    EXPECT_LT(std::fabs(sum), 0.005);
    EXPECT_EQ(raw.text(("SELECT ESTADO FROM CIG WHERE CNSCIG = '" + cns + "'").c_str()), "C");
  }

  // A global order's detail spans ordinary orders that name it.
  EXPECT_GE(std::stoi(raw.text("SELECT count(DISTINCT CNSCIG) FROM CIGD WHERE CNSCIGT = "
                               "'OG0000001'")),
            2);
  EXPECT_EQ(raw.text("SELECT count(*) FROM CIG WHERE CNSCIGT = 'OG0000001'"),
            raw.text("SELECT count(DISTINCT CNSCIG) FROM CIGD WHERE CNSCIGT = 'OG0000001'"));

  // A second fill refuses a database that has orders, and leaves it as it was.
  std::string count = raw.text("SELECT count(*) FROM CIG");
  EXPECT_TRUE(kdata::fill_demo(s, 3, 25).has_value());
  EXPECT_EQ(raw.text("SELECT count(*) FROM CIG"), count);
  kdata::close_session();
}

}  // namespace
