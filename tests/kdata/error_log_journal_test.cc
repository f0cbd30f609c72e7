// The error log's journal: records RRU cannot take wait beside the database
// and reach RRU later, once each and in order, whatever happened meanwhile
// (a held lock, a missing table, a full disk, a process killed midway).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <latch>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "drivers_db.h"
#include "kdata/kdata.h"
#include "kdata/rru_journal.h"
#include "small_disk.h"
#include "temp_db.h"
#include "test_database.h"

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

// Every RRU message of the database, in the order of its numbering.
std::vector<std::string> rru_of(const std::string& location) {
  std::vector<std::string> out;
  for (std::string row : voq73_test::rows_of(location, "SELECT MENSAJE FROM RRU ORDER BY ID")) {
    row.pop_back();  // the row's closing "|"
    out.push_back(row);
  }
  return out;
}

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs one statement on a connection of its own; a refusal is not examined.
void run_apart_anyway(const std::string& location, const std::string& statement) {
  auto c = voq73_test::connect_apart(location);
  if (!c) return;
  if (auto st = c->prepare(statement)) st->step();
}

// The journal on each driver: beside the SQLite file, in the user's state
// folder (here one of the test's own) for a PostgreSQL database.
class KdataJournal : public kdata_test::KdataOnDrivers {
 protected:
  void SetUp() override {
    state_ = dir_.file("estado");
    const char* was = std::getenv("XDG_STATE_HOME");
    if (was) state_was_ = was;
    ::setenv("XDG_STATE_HOME", state_.c_str(), 1);
    KdataOnDrivers::SetUp();
  }
  void TearDown() override {
    KdataOnDrivers::TearDown();
    if (state_was_) {
      ::setenv("XDG_STATE_HOME", state_was_->c_str(), 1);
    } else {
      ::unsetenv("XDG_STATE_HOME");
    }
  }
  // Where this database's journal is; a session must be open.
  std::string journal() const { return kdata::session().journal_path(); }

  std::string state_;
  std::optional<std::string> state_was_;
};
INSTANTIATE_TEST_SUITE_P(Drivers, KdataJournal, voq73_test::drivers(), voq73_test::driver_name);

// SQLite only: the database file as such (its write lock over the whole
// file, the journal beside it, the file system under it).
class KdataJournalSqlite : public ::testing::Test {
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

TEST_F(KdataJournalSqlite,
       HeldLockSendsRecordsToTheJournalWithoutASecondWaitAndTheNextSessionMovesThem) {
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

// While a run works on an order, every record names it, whether it reaches
// the table at once or through the journal; a record that names its own
// order keeps it.
TEST_P(KdataJournal, RecordsNameTheOrderTheyWereWrittenForOnTheWayThroughTheJournalToo) {
  auto& s = kdata::session();
  add_record("ANTES");
  s.set_log_order("OP0000007", 'N');
  add_record("ERROR BANCO 0099 NO ENCONTRADO");
  s.RRU.clear();
  s.RRU.MENSAJE = "PROPIA";
  s.RRU.ORDEN = "OG0000002";
  s.RRU.CLASE = "G";
  s.RRU.add();
  s.clear_log_order();
  EXPECT_EQ(voq73_test::rows_of(location(), "SELECT MENSAJE, ORDEN, CLASE FROM RRU ORDER BY ID"),
            (std::vector<std::string>{"ANTES|||", "ERROR BANCO 0099 NO ENCONTRADO|OP0000007|N|",
                                      "PROPIA|OG0000002|G|"}));
  ASSERT_EQ(s.execute("DROP TABLE RRU"), kOk);
  s.set_log_order("OG0000003", 'G');
  add_record("AL DIARIO");
  s.clear_log_order();
  add_record("DESPUES");
  EXPECT_EQ(s.flush_error_log(), 2);
  kdata::close_session();
  ASSERT_EQ(kdata::create_database(location()), std::nullopt);
  ASSERT_EQ(kdata::open_session(location()), std::nullopt);
  EXPECT_EQ(kdata::session().journal_count(), 0);
  EXPECT_EQ(voq73_test::rows_of(location(), "SELECT MENSAJE, ORDEN, CLASE FROM RRU ORDER BY ID"),
            (std::vector<std::string>{"AL DIARIO|OG0000003|G|", "DESPUES|||"}));
}

// A journal left by a program whose records named no order: its records are
// moved as they are, an append keeps the file's form, and the emptied file
// takes the current form.
TEST_F(KdataJournalSqlite, AJournalOfTheFirstFormIsMovedWhole) {
  kdata::close_session();
  auto fnv1a = [](const std::string& bytes) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : bytes) {
      h ^= c;
      h *= 16777619u;
    }
    return h;
  };
  auto first_form_entry = [&](const std::string& message, unsigned char id) {
    kdata::detail::RRURecordV1 record;
    record.MENSAJE = message;
    record.FECHA = text::Date{31, 12, 2026};
    std::string entry = "RRU1" + std::string(16, static_cast<char>(id));
    entry.append(reinterpret_cast<const char*>(&record), sizeof record);
    const std::uint32_t sum = fnv1a(entry);
    entry.append(reinterpret_cast<const char*>(&sum), sizeof sum);
    return entry;
  };
  const std::string entry_one = first_form_entry("VIEJO UNO", 1);
  std::ofstream(journal(), std::ios::binary | std::ios::trunc)
      << entry_one << first_form_entry("VIEJO DOS", 2) << entry_one.substr(0, 100);

  kdata::detail::RruJournal file(journal());
  kdata::detail::JournalEntry appended;
  appended.id = kdata::detail::new_journal_id();
  appended.record.MENSAJE = "NUEVO";
  appended.record.ORDEN = "OP0000001";
  std::string error;
  ASSERT_TRUE(file.append({appended}, error)) << error;
  EXPECT_EQ(std::filesystem::file_size(journal()), 3 * entry_one.size())
      << "the partial entry cut off, the new one in the file's form";
  const auto held = file.read(error);
  ASSERT_EQ(held.size(), 3u) << error;
  EXPECT_EQ(held[1].record.MENSAJE.clip(), "VIEJO DOS");
  EXPECT_EQ(held[1].record.FECHA.year, 2026);
  EXPECT_TRUE(held[2].record.ORDEN.blank()) << "the first form has no place for it";

  ASSERT_EQ(kdata::open_session(path_), std::nullopt);
  EXPECT_EQ(rru_of(path_), (std::vector<std::string>{"VIEJO UNO", "VIEJO DOS", "NUEVO"}));
  EXPECT_EQ(std::filesystem::file_size(journal()), 0u);
  appended.id = kdata::detail::new_journal_id();
  ASSERT_TRUE(file.append({appended}, error)) << error;
  EXPECT_EQ(bytes_of(journal()).substr(0, 4), "RRU2");
  EXPECT_EQ(file.read(error).at(0).record.ORDEN.clip(), "OP0000001");
}

TEST_P(KdataJournal, MissingTableKeepsRecordsUntilItIsCreatedAgainAndMovesThemOnce) {
  auto& s = kdata::session();
  ASSERT_EQ(s.execute("DROP TABLE RRU"), kOk);
  add_record("UNO");
  add_record("DOS");
  EXPECT_EQ(s.rru_texts(), (std::vector<std::string>{"UNO", "DOS"}));
  EXPECT_EQ(s.flush_error_log(), 2) << "no table to take them";
  kdata::close_session();

  ASSERT_EQ(kdata::open_session(location()), std::nullopt) << "opening without RRU still works";
  EXPECT_EQ(kdata::session().journal_count(), 2);
  kdata::close_session();
  ASSERT_EQ(kdata::create_database(location()), std::nullopt);
  ASSERT_EQ(kdata::open_session(location()), std::nullopt);
  kdata::close_session();
  ASSERT_EQ(kdata::open_session(location()), std::nullopt);
  EXPECT_EQ(rru_of(location()), (std::vector<std::string>{"UNO", "DOS"}));
}

// A move that committed and died before emptying the file: the next one finds
// the journal as it was and inserts nothing twice.
TEST_P(KdataJournal, AMoveCutShortAfterItsCommitIsNotRepeated) {
  auto& s = kdata::session();
  ASSERT_EQ(s.execute("DROP TABLE RRU"), kOk);
  add_record("UNO");
  add_record("DOS");
  kdata::close_session();
  ASSERT_EQ(kdata::open_session(location()), std::nullopt);
  const std::string journal_file = journal();
  kdata::close_session();
  const std::string before_move = bytes_of(journal_file);
  ASSERT_EQ(kdata::create_database(location()), std::nullopt);
  ASSERT_EQ(kdata::open_session(location()), std::nullopt);
  kdata::close_session();
  ASSERT_EQ(rru_of(location()), (std::vector<std::string>{"UNO", "DOS"}));

  std::ofstream(journal_file, std::ios::binary | std::ios::trunc) << before_move;
  ASSERT_EQ(kdata::open_session(location()), std::nullopt);
  add_record("TRES");
  EXPECT_EQ(kdata::session().journal_count(), 0);
  EXPECT_EQ(rru_of(location()), (std::vector<std::string>{"UNO", "DOS", "TRES"}));
}

TEST_P(KdataJournal, SessionsThatOpenTogetherMoveTheJournalOnce) {
  // Appended, not inserted before: GCC 12 sees a false overlap in
  // "R" + std::to_string(i) at -O3.
  auto record = [](int i) { return std::string("R").append(std::to_string(i)); };
  auto& s = kdata::session();
  ASSERT_EQ(s.execute("DROP TABLE RRU"), kOk);
  for (int i = 0; i < 40; ++i) add_record(record(i));
  kdata::close_session();
  ASSERT_EQ(kdata::create_database(location()), std::nullopt);
  constexpr int kSessions = 4;
  std::latch start(kSessions);
  std::vector<std::thread> threads;
  for (int t = 0; t < kSessions; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      EXPECT_EQ(kdata::open_session(location()), std::nullopt);
      kdata::close_session();
    });
  }
  for (auto& t : threads) t.join();
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) expected.push_back(record(i));
  EXPECT_EQ(rru_of(location()), expected);
}

TEST_P(KdataJournal, EachSessionReportsOnlyTheRecordsItAdded) {
  std::latch start(2);
  std::vector<std::string> seen[2];
  auto clerk = [&](int n) {
    EXPECT_EQ(kdata::open_session(location()), std::nullopt);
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
  EXPECT_EQ(rru_of(location()).size(), 60u);
}

// A child adds numbered records, sending each number once its add returned,
// while its table goes away and comes back and its session is reopened; it is
// killed at a random moment, round after round. Every number a child
// confirmed is in RRU once, and RRU holds them in the order they were added.
TEST_P(KdataJournal, ProcessesKilledWhileJournalingOrMovingLoseAndRepeatNothing) {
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
      if (kdata::open_session(location())) _exit(2);
      auto raw = voq73_test::connect_apart(location());
      auto exec = [&](const char* statement) {
        if (auto st = raw->prepare(statement)) st->step();
      };
      for (int n = 0, batch = 0;; ++batch) {
        if (batch % 2 == 1) exec("ALTER TABLE RRU RENAME TO RRU_APARTE");
        for (int j = 0; j < 10; ++j, ++n) {
          char text[32];
          std::snprintf(text, sizeof text, "R%d %06d", round, n);
          add_record(text);
          if (write(acks[1], &n, sizeof n) != sizeof n) _exit(3);
        }
        if (batch % 2 == 1) exec("ALTER TABLE RRU_APARTE RENAME TO RRU");
        if (batch % 3 == 2 && kdata::open_session(location())) _exit(2);
      }
    }
    close(acks[1]);
    // The kill's moment is counted from the child's first record, not from
    // its start: a slow machine takes long to open a session.
    int n = 0;
    if (read(acks[0], &n, sizeof n) == sizeof n) confirmed[round] = n + 1;
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 350)(random)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;
    while (read(acks[0], &n, sizeof n) == sizeof n) confirmed[round] = n + 1;
    close(acks[0]);
    run_apart_anyway(location(),
                     "ALTER TABLE RRU_APARTE RENAME TO RRU");  // killed while it was away
  }
  ASSERT_EQ(kdata::open_session(location()), std::nullopt);
  EXPECT_EQ(kdata::session().journal_count(), 0);
  kdata::close_session();

  std::vector<std::string> log = rru_of(location());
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
// PostgreSQL only: the error log's own connection cannot write RRU, because
// another session holds the table or a trigger refuses the rows. The records
// wait in the journal of the user's state folder and reach RRU, in order,
// once the table takes them.
using KdataJournalOnServer = KdataJournal;
INSTANTIATE_TEST_SUITE_P(Drivers, KdataJournalOnServer,
                         ::testing::Values(std::string("postgresql")), voq73_test::driver_name);

TEST_P(KdataJournalOnServer, ATableAnotherSessionHoldsSendsRecordsToTheStateFolderInAboutASecond) {
  auto other = voq73_test::connect_apart(location());
  ASSERT_TRUE(other);
  ASSERT_EQ(other->begin(1000), kdata::driver::Step::kDone) << other->last_error();
  kdata_test::run_apart(*other, "LOCK TABLE RRU IN ACCESS EXCLUSIVE MODE");
  auto started = std::chrono::steady_clock::now();
  add_record("TABLA BLOQUEADA");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "it hung";
  add_record("OTRO");
  EXPECT_EQ(kdata::session().rru_journaled(), 2);
  EXPECT_EQ(journal().rfind(state_ + "/voq73/", 0), 0u) << journal();
  EXPECT_EQ(kdata::session().journal_count(), 2);
  kdata::close_session();  // the table is still held: the records stay in the journal
  ASSERT_EQ(other->rollback(), kdata::driver::Step::kDone);
  EXPECT_TRUE(rru_of(location()).empty());

  ASSERT_EQ(kdata::open_session(location()), std::nullopt);
  EXPECT_EQ(kdata::session().journal_count(), 0);
  EXPECT_EQ(rru_of(location()), (std::vector<std::string>{"TABLA BLOQUEADA", "OTRO"}));
}

TEST_P(KdataJournalOnServer, RowsATriggerRefusesWaitUntilTheTableTakesThem) {
  auto other = voq73_test::connect_apart(location());
  ASSERT_TRUE(other);
  kdata_test::run_apart(*other,
                        "CREATE FUNCTION refuse_rru() RETURNS trigger LANGUAGE plpgsql AS "
                        "$$ BEGIN RAISE EXCEPTION 'RRU cerrada'; END $$");
  kdata_test::run_apart(*other,
                        "CREATE TRIGGER no_rru BEFORE INSERT ON RRU FOR EACH ROW EXECUTE "
                        "FUNCTION refuse_rru()");
  add_record("UNO");
  add_record("DOS");
  EXPECT_EQ(kdata::session().flush_error_log(), 2) << "the trigger took nothing";
  EXPECT_EQ(journal().rfind(state_ + "/voq73/", 0), 0u) << journal();
  EXPECT_TRUE(rru_of(location()).empty());

  kdata_test::run_apart(*other, "DROP TRIGGER no_rru ON RRU");
  add_record("TRES");  // finds the table free: the journal moves first
  EXPECT_EQ(kdata::session().journal_count(), 0);
  EXPECT_EQ(rru_of(location()), (std::vector<std::string>{"UNO", "DOS", "TRES"}));
}

// SQLite only: the file system under the database file fills up.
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

// The journal's room on a disk with less free than its step: it takes what
// the disk has, and while it says it holds an order's records, they are
// written there however full the disk is.
TEST(KdataJournalDiskFull, TheRoomGrowsInStepsOfWhatIsFreeAndHoldsWhatItPromised) {
  kdata::testing::SmallDisk disk(1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const std::string path = (disk.path() / "cxp.db.rru-pendiente").string();
  kdata::detail::RruJournal journal(path);
  journal.prepare();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_GE(st.st_blocks * 512, 512 * 1024) << "a 1 MiB disk reserved less than half of itself";

  disk.fill_leaving(0);
  kdata::detail::JournalEntry entry;
  std::vector<std::string> written;
  std::string error;
  int rounds = 0;
  while (journal.reserve(kdata::Session::kOrderRecords, error)) {
    for (int i = 0; i < kdata::Session::kOrderRecords; ++i) {
      entry.id = kdata::detail::new_journal_id();
      written.push_back("DISCO LLENO " + std::to_string(written.size()));
      entry.record.MENSAJE = written.back();
      ASSERT_TRUE(journal.append({entry}, error)) << "record " << written.size() << ": " << error;
    }
    ASSERT_LT(++rounds, 1000) << "the room never ran out";
  }
  EXPECT_EQ(error, "el disco está lleno");
  EXPECT_GE(rounds, 10);
  std::vector<std::string> read;
  for (const auto& e : journal.read(error)) read.emplace_back(e.record.MENSAJE.clip());
  EXPECT_EQ(read, written);
}

// SQLite only: the records a transaction holds when it commits go to the
// journal first; a commit whose records the journal cannot take is refused
// and rolled back, and its records wait until the journal takes them again.
TEST_F(KdataJournalSqlite, ACommitWhoseRecordsTheJournalCannotTakeIsRolledBack) {
  auto& s = kdata::session();
  ASSERT_EQ(s.begin_transaction({&s.CIG}), kOk);
  add_record("CONFIRMADA");
  ASSERT_EQ(s.execute("INSERT INTO WDUM (CODIGO) VALUES ('UNO')"), kOk);
  ASSERT_EQ(s.commit(), kOk);
  EXPECT_EQ(s.journal_count(), 0);
  EXPECT_EQ(rru_of(path_), std::vector<std::string>{"CONFIRMADA"});

  // A folder where the journal's file should be: it takes nothing.
  std::filesystem::remove(journal());
  std::filesystem::create_directory(journal());
  EXPECT_FALSE(s.error_log_room());
  ASSERT_EQ(s.begin_transaction({&s.CIG}), kOk);
  add_record("NO CONFIRMADA");
  ASSERT_EQ(s.execute("INSERT INTO WDUM (CODIGO) VALUES ('DOS')"), kOk);
  EXPECT_EQ(s.commit(), kdata::kFileError);
  EXPECT_NE(s.last_error().find("antes de confirmar"), std::string::npos) << s.last_error();
  EXPECT_FALSE(s.in_transaction());
  EXPECT_EQ(voq73_test::rows_of(path_, "SELECT CODIGO FROM WDUM ORDER BY CODIGO"),
            std::vector<std::string>{"UNO|"});
  EXPECT_EQ(s.rru_waiting(), 1);

  std::filesystem::remove(journal());
  EXPECT_EQ(s.flush_error_log(), 0);
  EXPECT_TRUE(s.error_log_room());
  EXPECT_EQ(rru_of(path_), (std::vector<std::string>{"CONFIRMADA", "NO CONFIRMADA"}));
}

// SQLite only: an empty file where the database should be.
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
