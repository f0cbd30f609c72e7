// A session opened for reading only: it reads what is there, and neither
// the database nor its folder changes through it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <string>

#include "drivers_db.h"
#include "kdata/kdata.h"
#include "temp_db.h"

namespace {

using kdata::kOk;

// Every file of a folder with its size and modification time.
std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> folder_state(
    const std::filesystem::path& folder) {
  std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> files;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    files[e.path().filename().string()] = {e.file_size(), e.last_write_time()};
  return files;
}

using KdataReadOnly = kdata_test::KdataOnDrivers;
INSTANTIATE_TEST_SUITE_P(Drivers, KdataReadOnly, voq73_test::drivers(), voq73_test::driver_name);

TEST_P(KdataReadOnly, ReadsWhatIsThereAndWritesNothing) {
  s().BCO.clear();
  s().BCO.CODIGO = "0007";
  s().BCO.DESCRIPCION = "BANCOLOMBIA";
  ASSERT_EQ(s().BCO.add(), kOk) << s().BCO.error_text();
  kdata::close_session();
  const auto before = folder_state(dir_.file(""));

  ASSERT_EQ(kdata::open_session(location(), kdata::OpenMode::kReadOnly), std::nullopt);
  EXPECT_TRUE(s().read_only());
  s().BCO.CODIGO = "0007";
  ASSERT_EQ(s().BCO.try_fetch(s().BCO.BCOLLAVE), kOk);
  EXPECT_EQ(s().BCO.DESCRIPCION.clip(), "BANCOLOMBIA");

  // A transaction, a write of its own and an error-log record all stay out.
  EXPECT_NE(s().begin_transaction({&s().BCO}), kOk);
  EXPECT_NE(s().last_error().find("solo para leer"), std::string::npos) << s().last_error();
  s().BCO.CODIGO = "0051";
  EXPECT_NE(s().BCO.add(), kOk);
  s().RRU.clear();
  s().RRU.MENSAJE = "NO SE GUARDA";
  EXPECT_NE(s().RRU.add(), kOk);
  EXPECT_EQ(s().journal_count(), 0);
  kdata::close_session();

  if (!on_postgresql()) {
    EXPECT_EQ(folder_state(dir_.file("")), before);
  }
  EXPECT_EQ(value("SELECT COUNT(*) FROM BCO"), "1");
  EXPECT_EQ(value("SELECT COUNT(*) FROM RRU"), "0");
}

// A SQLite database without its -wal and -shm is read without locks; a
// writer that changes the file during a read makes the read fail rather than
// hand out what may mix two states.
TEST(KdataReadOnlySqlite, AReadDuringWhichTheFileChangedFails) {
  kdata_test::TempDir dir;
  const std::string path = dir.file("cxp.db");
  ASSERT_EQ(kdata::create_database(path), std::nullopt);
  ASSERT_EQ(kdata::open_session(path), std::nullopt);
  for (int i = 0; i < 50; ++i) {
    kdata::session().BCO.clear();
    kdata::session().BCO.CODIGO = std::to_string(1000 + i);
    ASSERT_EQ(kdata::session().BCO.add(), kOk);
  }
  kdata::close_session();
  // As another program leaves it after closing it last.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  sqlite3_close(other);
  std::filesystem::remove(path + "-wal");
  std::filesystem::remove(path + "-shm");

  auto count_banks = [] {
    kdata::Session& s = kdata::session();
    if (s.BCO.set_sql("SELECT * FROM BCO") != kOk) return -1;
    int n = 0;
    while (s.BCO.next() == kOk) ++n;
    return s.BCO.error_code() == kdata::kNotFound ? n : -1;
  };
  ASSERT_EQ(kdata::open_session(path, kdata::OpenMode::kReadOnly), std::nullopt);
  EXPECT_EQ(count_banks(), 50);
  EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(path + "-shm"));

  // A writer adds a bank and puts it in the database file.
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other,
                         "INSERT INTO BCO (CODIGO) VALUES ('9999'); "
                         "PRAGMA wal_checkpoint(TRUNCATE)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(other);
  EXPECT_EQ(count_banks(), -1);
  EXPECT_NE(kdata::session().BCO.error_text().find("cambi"), std::string::npos)
      << kdata::session().BCO.error_text();
  kdata::close_session();

  // Opened again, it reads the file as it now is.
  std::filesystem::remove(path + "-wal");
  std::filesystem::remove(path + "-shm");
  ASSERT_EQ(kdata::open_session(path, kdata::OpenMode::kReadOnly), std::nullopt);
  EXPECT_EQ(count_banks(), 51);
  kdata::close_session();
}

}  // namespace
