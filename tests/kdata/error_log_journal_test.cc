// The error log's journal: records RRU cannot take wait beside the database
// and reach RRU later, once each and in order, whatever happened meanwhile
// (a held lock, a missing table, a full disk, a process killed midway).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kdata/kdata.h"
#include "temp_db.h"

namespace {

using kdata::kOk;
using kdata_test::RawDb;
using kdata_test::TempDir;

void add_record(const std::string& message) {
  auto& rru = kdata::session().RRU;
  rru.clear();
  rru.MENSAJE = message;
  rru.add();
}

// Every RRU message of the file, in the order of its numbering.
std::vector<std::string> rru_of(const std::string& path) {
  RawDb raw(path);
  std::vector<std::string> out;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(raw.handle(), "SELECT MENSAJE FROM RRU ORDER BY ID", -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW)
    out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  return out;
}

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class KdataJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("cxp.db");
    ASSERT_EQ(kdata::create_database(path_), std::nullopt);
    ASSERT_EQ(kdata::open_session(path_), std::nullopt);
  }
  void TearDown() override { kdata::close_session(); }
  std::string journal() const { return path_ + ".rru-pendiente"; }

  TempDir dir_;
  std::string path_;
};

TEST_F(KdataJournal, HeldLockSendsRecordsToTheJournalWithoutASecondWaitAndTheNextSessionMovesThem) {
  auto& s = kdata::session();
  add_record("ANTES");
  {
    RawDb other(path_);
    ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), SQLITE_OK);
    ASSERT_EQ(s.begin_transaction({&s.CIG}), kdata::kLocked);
    EXPECT_EQ(s.lock_waits(), 1);
    auto started = std::chrono::steady_clock::now();
    add_record("ARCHIVOS BLOQUEADOS");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500))
        << "the record waited for the lock again";
    EXPECT_EQ(s.lock_waits(), 1);
    add_record("OTRO");  // tries the database again, briefly, and follows into the journal
    EXPECT_EQ(s.rru_journaled(), 2);
    EXPECT_EQ(s.rru_waiting(), 2);
    EXPECT_EQ(s.journal_count(), 2);
    kdata::close_session();  // the lock is still held: the records stay in the journal
    EXPECT_EQ(rru_of(path_), std::vector<std::string>{"ANTES"});
    ASSERT_EQ(other.exec("ROLLBACK"), SQLITE_OK);
  }
  ASSERT_EQ(kdata::open_session(path_), std::nullopt);
  EXPECT_EQ(kdata::session().journal_count(), 0);
  EXPECT_EQ(rru_of(path_), (std::vector<std::string>{"ANTES", "ARCHIVOS BLOQUEADOS", "OTRO"}));
  EXPECT_EQ(std::filesystem::file_size(journal()), 0u);
}

TEST_F(KdataJournal, MissingTableKeepsRecordsUntilItIsCreatedAgainAndMovesThemOnce) {
  auto& s = kdata::session();
  ASSERT_EQ(s.execute("DROP TABLE RRU"), kOk);
  add_record("UNO");
  add_record("DOS");
  EXPECT_EQ(s.rru_texts(), (std::vector<std::string>{"UNO", "DOS"}));
  EXPECT_EQ(s.flush_error_log(), 2) << "no table to take them";
  kdata::close_session();

  ASSERT_EQ(kdata::open_session(path_), std::nullopt) << "opening without RRU still works";
  EXPECT_EQ(kdata::session().journal_count(), 2);
  kdata::close_session();
  ASSERT_EQ(kdata::create_database(path_), std::nullopt);
  ASSERT_EQ(kdata::open_session(path_), std::nullopt);
  kdata::close_session();
  ASSERT_EQ(kdata::open_session(path_), std::nullopt);
  EXPECT_EQ(rru_of(path_), (std::vector<std::string>{"UNO", "DOS"}));
}

// A move that committed and died before emptying the file: the next one finds
// the journal as it was and inserts nothing twice.
TEST_F(KdataJournal, AMoveCutShortAfterItsCommitIsNotRepeated) {
  auto& s = kdata::session();
  ASSERT_EQ(s.execute("DROP TABLE RRU"), kOk);
  add_record("UNO");
  add_record("DOS");
  kdata::close_session();
  const std::string before_move = bytes_of(journal());
  ASSERT_EQ(kdata::create_database(path_), std::nullopt);
  ASSERT_EQ(kdata::open_session(path_), std::nullopt);
  kdata::close_session();
  ASSERT_EQ(rru_of(path_), (std::vector<std::string>{"UNO", "DOS"}));

  std::ofstream(journal(), std::ios::binary | std::ios::trunc) << before_move;
  ASSERT_EQ(kdata::open_session(path_), std::nullopt);
  add_record("TRES");
  EXPECT_EQ(kdata::session().journal_count(), 0);
  EXPECT_EQ(rru_of(path_), (std::vector<std::string>{"UNO", "DOS", "TRES"}));
}

TEST_F(KdataJournal, SessionsThatOpenTogetherMoveTheJournalOnce) {
  {
    RawDb other(path_);
    ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), SQLITE_OK);
    auto& s = kdata::session();
    ASSERT_EQ(s.begin_transaction({&s.CIG}), kdata::kLocked);
    for (int i = 0; i < 40; ++i) add_record(std::string("R").append(std::to_string(i)));
    kdata::close_session();
    ASSERT_EQ(other.exec("ROLLBACK"), SQLITE_OK);
  }
  constexpr int kSessions = 4;
  std::latch start(kSessions);
  std::vector<std::thread> threads;
  for (int t = 0; t < kSessions; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      EXPECT_EQ(kdata::open_session(path_), std::nullopt);
      kdata::close_session();
    });
  }
  for (auto& t : threads) t.join();
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) expected.push_back(std::string("R").append(std::to_string(i)));
  EXPECT_EQ(rru_of(path_), expected);
}

TEST_F(KdataJournal, EachSessionReportsOnlyTheRecordsItAdded) {
  std::latch start(2);
  std::vector<std::string> seen[2];
  auto clerk = [&](int n) {
    EXPECT_EQ(kdata::open_session(path_), std::nullopt);
    start.arrive_and_wait();
    for (int i = 0; i < 30; ++i) add_record("CAJERO" + std::to_string(n) + " " + std::to_string(i));
    seen[n] = kdata::session().rru_texts();
    kdata::close_session();
  };
  std::thread a(clerk, 0), b(clerk, 1);
  a.join();
  b.join();
  for (int n = 0; n < 2; ++n) {
    std::vector<std::string> expected;
    for (int i = 0; i < 30; ++i)
      expected.push_back("CAJERO" + std::to_string(n) + " " + std::to_string(i));
    EXPECT_EQ(seen[n], expected);
  }
  EXPECT_EQ(rru_of(path_).size(), 60u);
}

// A child adds numbered records, sending each number once its add returned,
// while its table goes away and comes back and its session is reopened; it is
// killed at a random moment, round after round. Every number a child
// confirmed is in RRU once, and RRU holds them in the order they were added.
TEST_F(KdataJournal, ProcessesKilledWhileJournalingOrMovingLoseAndRepeatNothing) {
  kdata::close_session();
  std::mt19937 random(std::random_device{}());
  constexpr int kRounds = 6;
  std::vector<int> confirmed(kRounds, 0);
  for (int round = 0; round < kRounds; ++round) {
    int acks[2];
    ASSERT_EQ(pipe(acks), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(acks[0]);
      if (kdata::open_session(path_)) _exit(2);
      RawDb raw(path_);
      for (int n = 0, batch = 0;; ++batch) {
        if (batch % 2 == 1) raw.exec("ALTER TABLE RRU RENAME TO RRU_APARTE");
        for (int j = 0; j < 10; ++j, ++n) {
          char text[32];
          std::snprintf(text, sizeof text, "R%d %06d", round, n);
          add_record(text);
          if (write(acks[1], &n, sizeof n) != sizeof n) _exit(3);
        }
        if (batch % 2 == 1) raw.exec("ALTER TABLE RRU_APARTE RENAME TO RRU");
        if (batch % 3 == 2 && kdata::open_session(path_)) _exit(2);
      }
    }
    close(acks[1]);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 400)(random)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;
    int n = 0;
    while (read(acks[0], &n, sizeof n) == sizeof n) confirmed[round] = n + 1;
    close(acks[0]);
    RawDb(path_).exec("ALTER TABLE RRU_APARTE RENAME TO RRU");  // killed while it was away
  }
  ASSERT_EQ(kdata::open_session(path_), std::nullopt);
  EXPECT_EQ(kdata::session().journal_count(), 0);
  kdata::close_session();

  std::vector<std::string> log = rru_of(path_);
  for (std::size_t i = 1; i < log.size(); ++i)
    ASSERT_LT(log[i - 1], log[i]) << "out of order or repeated at " << i;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_GT(confirmed[round], 0) << "the child added nothing before it was killed";
    int in_log = 0;
    const std::string prefix = std::string("R").append(std::to_string(round)).append(" ");
    for (const std::string& m : log) in_log += m.rfind(prefix, 0) == 0;
    // Every confirmed record, and perhaps the one being added when it died.
    EXPECT_GE(in_log, confirmed[round]);
    EXPECT_LE(in_log, confirmed[round] + 1);
  }
}

// The database on a small file system that fills up: the records wait in the
// journal's reserved room and reach RRU once there is space again.
TEST(KdataJournalDiskFull, RecordsAddedOnAFullDiskReachTheTableOnceThereIsRoom) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  TempDir dir;
  const std::string mountpoint = dir.file("disco");
  std::filesystem::create_directory(mountpoint);
  if (mount("tmpfs", mountpoint.c_str(), "tmpfs", 0, "size=6m") != 0)
    GTEST_SKIP() << "could not mount a tmpfs: " << std::strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{mountpoint};

  const std::string path = mountpoint + "/cxp.db";
  ASSERT_EQ(kdata::create_database(path), std::nullopt);
  ASSERT_EQ(kdata::open_session(path), std::nullopt);
  const std::string filler = mountpoint + "/relleno";
  {
    std::FILE* f = std::fopen(filler.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::vector<char> block(64 * 1024, 'x');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
    }
    std::fclose(f);
  }
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    expected.push_back("DISCO LLENO " + std::to_string(i));
    add_record(expected.back());
  }
  EXPECT_GT(kdata::session().rru_journaled(), 0) << "the full disk refused nothing";
  kdata::close_session();

  std::filesystem::remove(filler);
  ASSERT_EQ(kdata::open_session(path), std::nullopt);
  EXPECT_EQ(kdata::session().journal_count(), 0);
  kdata::close_session();
  EXPECT_EQ(rru_of(path), expected);
}

TEST(KdataOpen, AnEmptyFileIsNoDatabaseButCanBeMadeOne) {
  TempDir dir;
  const std::string path = dir.file("vacio.db");
  std::ofstream(path).close();
  auto refused = kdata::open_session(path);
  ASSERT_TRUE(refused.has_value());
  EXPECT_NE(refused->find("vacio.db"), std::string::npos) << *refused;
  EXPECT_NE(refused->find("no es una base de datos de voq73"), std::string::npos) << *refused;
  EXPECT_FALSE(kdata::has_session());

  ASSERT_EQ(kdata::create_database(path), std::nullopt);
  ASSERT_EQ(kdata::open_session(path), std::nullopt);
  add_record("YA ES UNA BASE");
  kdata::close_session();
  EXPECT_EQ(rru_of(path), std::vector<std::string>{"YA ES UNA BASE"});
}

}  // namespace
