/*
 * Exercises a text file class against a real temporary folder: creating, appending, copying,
 * linking, renaming, locking and deleting. Calls return a code, and the object keeps the last
 * error as code, text and system error number, so many tests reuse one object and check that each
 * call replaces what the previous one left. The name is set first and an open file must be closed
 * before create() or remove(). After failures the tests also look at the disk itself, because a
 * refused operation must leave existing files intact and no partial ones behind.
 */
#include "kdata/ascii_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "small_disk.h"

namespace {

namespace fs = std::filesystem;
using kdata::AsciiFile;

// Gives each test a new, empty folder. Tests that count directory entries depend on that, since a
// leftover file would change the count.
class TextAsciiFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "ascii_file_XXXXXX").string();
    // mkdtemp edits the template in place, hence the writable data(). A failed assertion in
    // SetUp() keeps the test body from running, so dir_ holds a real folder whenever a test
    // starts.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& leaf) const { return (dir_ / leaf).string(); }

  // Binary mode keeps CR and LF as they are on disk. A file that cannot be opened gives an empty
  // string, just as an empty file does.
  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Replaces any earlier content. The temporary stream closes at the end of the statement, so the
  // bytes can be read back at once.
  static void write(const std::string& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }

  fs::path dir_;
};

TEST_F(TextAsciiFile, CreateOpenAppendWritesClippedLinesWithCrLf) {
  AsciiFile f;
  f.name() = path("job.mjx");
  write(f.name().str(), "old content that must go");
  // create() empties an existing file and leaves it closed, so open() is still needed before the
  // first append().
  ASSERT_EQ(f.create(), AsciiFile::kOk);
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(read(f.name().str()), "");
  ASSERT_EQ(f.open(AsciiFile::kReadWriteDenyWrite), AsciiFile::kOk);
  // The second line is empty and must still produce its line end. The third has three trailing
  // spaces that must be dropped, while the text before them stays whole.
  for (const char* line : {"#REPORT,AT(271,479)", "", "C:\\TMP\\R1001.wmf   "}) {
    f.STRING = line;
    ASSERT_EQ(f.append(), AsciiFile::kOk);
  }
  std::int64_t bytes = -1;
  // Asked while the file is still open, so appended lines must already count: 19 + 2, then 2, then
  // 16 + 2, which makes 41 bytes.
  ASSERT_EQ(f.size(&bytes), AsciiFile::kOk);
  EXPECT_EQ(f.close(), AsciiFile::kOk);
  const std::string expected = "#REPORT,AT(271,479)\r\n\r\nC:\\TMP\\R1001.wmf\r\n";
  EXPECT_EQ(read(f.name().str()), expected);
  EXPECT_EQ(bytes, static_cast<std::int64_t>(expected.size()));
}

TEST_F(TextAsciiFile, ErrorsComeBackAsCodesWithSpanishText) {
  AsciiFile f;
  struct Case {
    const char* why;
    std::string name;
    int code;
    const char* text_start;
  };
  // The system reports ENOENT for both the missing file and the missing folder, so the error
  // number alone cannot separate the first two rows. The codes differ because the caller has to be
  // told which of the two is absent.
  const Case kCases[] = {
      {"a missing file", path("none.txt"), AsciiFile::kFileNotFound, "No se encontró el archivo"},
      {"a missing folder", path("no/such/file.txt"), AsciiFile::kPathNotFound,
       "No existe la carpeta"},
      {"an empty name", "", AsciiFile::kInvalidName, "Nombre de archivo no válido"},
      {"a folder", dir_.string(), AsciiFile::kAccessDenied, "Acceso denegado"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    f.name() = c.name;
    EXPECT_EQ(f.open(AsciiFile::kReadOnlyDenyAll), c.code);
    EXPECT_EQ(f.error(), c.code);
    // rfind with position 0 can only match at the very start, so this tests for a prefix and
    // leaves the rest of the message free.
    EXPECT_EQ(f.error_text().rfind(c.text_start, 0), 0u) << f.error_text();
    EXPECT_FALSE(f.is_open());
  }
  f.name() = path("x.txt");
  EXPECT_EQ(f.create(), AsciiFile::kOk);
  // Success must clear the text left by the failed opens above.
  EXPECT_EQ(f.error_text(), "");
  EXPECT_EQ(f.append(), AsciiFile::kFileNotOpen);
  std::int64_t bytes = 0;
  EXPECT_EQ(f.size(&bytes), AsciiFile::kFileNotOpen);
  // The file exists and is closed at this point, so the mode is the only thing left to refuse.
  EXPECT_EQ(f.open(0x53), AsciiFile::kInvalidMode);
  ASSERT_EQ(f.open(AsciiFile::kReadOnlyDenyAll), AsciiFile::kOk);
  EXPECT_EQ(f.append(), AsciiFile::kAccessDenied);  // opened read only
  // The remaining calls are refused because this object already has its file open. They must also
  // leave it open, or the next one would give another code.
  EXPECT_EQ(f.open(AsciiFile::kReadOnlyDenyAll), AsciiFile::kFileAlreadyOpen);
  EXPECT_EQ(f.create(), AsciiFile::kFileAlreadyOpen);
  EXPECT_EQ(f.remove(), AsciiFile::kFileAlreadyOpen);
  f.close();
  EXPECT_EQ(f.create(), AsciiFile::kOk);
  f.name() = path("no/x.txt");
  EXPECT_EQ(f.create(), AsciiFile::kPathNotFound);
}

TEST_F(TextAsciiFile, RemoveDeletesTheFile) {
  AsciiFile f;
  f.name() = path("a.kvt");
  // Removing a file that was never created is reported as an error, not taken as success.
  EXPECT_EQ(f.remove(), AsciiFile::kFileNotFound);
  ASSERT_EQ(f.create(), AsciiFile::kOk);
  EXPECT_EQ(f.remove(), AsciiFile::kOk);
  EXPECT_FALSE(fs::exists(path("a.kvt")));
}

TEST_F(TextAsciiFile, CopyReplacesTheDestinationByteForByte) {
  std::string page(70000, '\0');  // more than one read's worth, with zeros in it
  // Because 7 is odd, i * 7 runs through all 256 byte values before it repeats. CR, LF and zero
  // bytes all occur, so any text conversion or early stop would show in the comparison.
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<char>(i * 7);
  write(path("page.wmf"), page);
  write(path("R1001.wmf"), "an older export");
  AsciiFile f;
  f.name() = path("page.wmf");
  // The destination already holds a shorter file, which must be replaced completely.
  ASSERT_EQ(f.copy(path("R1001.wmf")), AsciiFile::kOk);
  EXPECT_EQ(read(path("R1001.wmf")), page);
  ASSERT_EQ(f.copy(path("R1002.wmf")), AsciiFile::kOk);
  EXPECT_EQ(read(path("R1002.wmf")), page);

  // A failed copy reports its cause and leaves nothing behind.
  EXPECT_EQ(f.copy(path("gone/R1003.wmf")), AsciiFile::kPathNotFound);
  // The destination is a folder here, and it must not be replaced by the copy.
  EXPECT_EQ(f.copy(dir_.string()), AsciiFile::kAccessDenied);
  f.name() = path("missing.wmf");
  // The missing source has to be noticed before the destination is touched. The next check
  // confirms that the earlier copy is still whole.
  EXPECT_EQ(f.copy(path("R1001.wmf")), AsciiFile::kFileNotFound);
  EXPECT_EQ(read(path("R1001.wmf")), page);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++files;
  // page.wmf, R1001.wmf and R1002.wmf. A temporary file left by one of the failed copies would be
  // a fourth.
  EXPECT_EQ(files, 3u);
}

// Two names on one file system with the same inode number are the same file, which tells a link
// from a copy with equal bytes.
ino_t inode_of(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_ino;
}

// On one file system the exported name is the page file itself: written once.
TEST_F(TextAsciiFile, LinkOrCopyGivesThePageASecondNameOnTheSameFileSystem) {
  write(path("pagina.wmf"), "pagina de la corrida");
  write(path("R001.wmf"), "an older export");
  AsciiFile f;
  f.name() = path("pagina.wmf");
  // The name is already taken, and the system's link call refuses an existing name, so this covers
  // replacement as well as linking.
  ASSERT_EQ(f.link_or_copy(path("R001.wmf")), AsciiFile::kOk) << f.error_text();
  EXPECT_EQ(inode_of(path("R001.wmf")), inode_of(path("pagina.wmf")));
  // A free name takes the link as well, and nothing else is left beside it.
  ASSERT_EQ(f.link_or_copy(path("R002.wmf")), AsciiFile::kOk) << f.error_text();
  EXPECT_EQ(inode_of(path("R002.wmf")), inode_of(path("pagina.wmf")));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
  // Removed so that the final count can expect a single file.
  fs::remove(path("R002.wmf"));
  // The run's own name goes at its end; the exported one stays.
  fs::remove(path("pagina.wmf"));
  // The data lives until its last name is gone, so deleting the run's own name does not affect the
  // exported one.
  EXPECT_EQ(read(path("R001.wmf")), "pagina de la corrida");

  // Failures are those of copy(), and leave nothing behind.
  f.name() = path("missing.wmf");
  EXPECT_EQ(f.link_or_copy(path("R001.wmf")), AsciiFile::kFileNotFound);
  // The exported file becomes the source here, so the check below shows that a failed link leaves
  // its source unchanged.
  f.name() = path("R001.wmf");
  EXPECT_EQ(f.link_or_copy(path("gone/R002.wmf")), AsciiFile::kPathNotFound);
  EXPECT_EQ(read(path("R001.wmf")), "pagina de la corrida");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(TextAsciiFile, SyncFolderOfAFolderThatIsNotThereFails) {
  AsciiFile f;
  EXPECT_EQ(f.sync_folder(dir_.string()), AsciiFile::kOk) << f.error_text();
  // A missing folder gives the file-not-found code here, and an ordinary file in place of a folder
  // gives path-not-found. os_error() keeps the system number behind each: ENOENT and ENOTDIR.
  EXPECT_EQ(f.sync_folder(path("gone")), AsciiFile::kFileNotFound);
  EXPECT_EQ(f.os_error(), ENOENT);
  write(path("pagina.wmf"), "x");
  EXPECT_EQ(f.sync_folder(path("pagina.wmf")), AsciiFile::kPathNotFound);
  EXPECT_EQ(f.os_error(), ENOTDIR);
}

TEST_F(TextAsciiFile, NamesAreWindows1252OnTheWayToTheDisk) {
  AsciiFile f;
  // The letter ñ is the single byte F1 in the name but C3 B1 in UTF-8. If create() passed the name
  // on unconverted, the UTF-8 path checked below would not exist.
  f.name() = text::from_utf8(path("Año.kvt"));
  ASSERT_EQ(f.create(), AsciiFile::kOk);
  EXPECT_TRUE(fs::exists(path("Año.kvt")));  // UTF-8 on disk
}

// A file that one thread holds open with 0x22 is refused to a second thread:
// exclusively (0x10), for writing (0x22), to create and to delete. Once closed,
// the second thread gets it.
TEST_F(TextAsciiFile, SharingIsKeptBetweenThreads) {
  AsciiFile holder;
  holder.name() = path("shared.kvt");
  ASSERT_EQ(holder.create(), AsciiFile::kOk);
  ASSERT_EQ(holder.open(AsciiFile::kReadWriteDenyWrite), AsciiFile::kOk);
  holder.STRING = "first";
  ASSERT_EQ(holder.append(), AsciiFile::kOk);

  // The other thread's file object is gone once its task ends, so the code and the text are
  // carried back by value.
  struct Outcome {
    int code;
    std::string text;
  };
  using Op = int (*)(AsciiFile&);
  // Runs one operation on a separate AsciiFile in a new thread. Capturing by reference works
  // because get() waits for the task before the lambda returns. Op is a plain function pointer, so
  // the operations passed in cannot capture anything.
  auto on_other_thread = [&](Op op) {
    return std::async(std::launch::async,
                      [&] {
                        AsciiFile f;
                        f.name() = holder.name();
                        int rc = op(f);
                        return Outcome{rc, f.error_text()};
                      })
        .get();
  };
  struct Case {
    const char* why;
    Op op;
    int code;
  };
  // The holder is writing, so even a reader is refused with 0x20, because that mode asks for
  // nobody to be writing. 0x40 denies nothing and therefore has no conflict with the holder.
  const Case kCases[] = {
      {"read only, all denied", [](AsciiFile& f) { return f.open(0x10); },
       AsciiFile::kAccessDenied},
      {"read and write, writing denied", [](AsciiFile& f) { return f.open(0x22); },
       AsciiFile::kAccessDenied},
      {"read only, writing denied", [](AsciiFile& f) { return f.open(0x20); },
       AsciiFile::kAccessDenied},
      {"create", [](AsciiFile& f) { return f.create(); }, AsciiFile::kAccessDenied},
      {"remove", [](AsciiFile& f) { return f.remove(); }, AsciiFile::kAccessDenied},
      {"read only, nothing denied: takes no lock", [](AsciiFile& f) { return f.open(0x40); },
       AsciiFile::kOk},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    Outcome got = on_other_thread(c.op);
    EXPECT_EQ(got.code, c.code);
    if (c.code == AsciiFile::kAccessDenied) {
      EXPECT_NE(got.text.find("está en uso"), std::string::npos) << got.text;
    }
  }
  // Neither the refused create nor the refused remove touched the file.
  holder.STRING = "second";
  EXPECT_EQ(holder.append(), AsciiFile::kOk);
  // A create that had gone through would have emptied the file and lost "first", and a remove
  // would have left nothing to read under this name.
  EXPECT_EQ(read(holder.name().str()), "first\r\nsecond\r\n");
  holder.close();
  // The same exclusive open that was refused above succeeds now, so the refusal came from the
  // holder and not from the mode.
  EXPECT_EQ(on_other_thread([](AsciiFile& f) { return f.open(0x10); }).code, AsciiFile::kOk);
}

TEST_F(TextAsciiFile, ReadersThatDenyWritingShareTheFile) {
  // Both objects live in one thread, so the sharing rules apply between open files and not just
  // between threads.
  AsciiFile a, b;
  a.name() = path("r.txt");
  b.name() = path("r.txt");
  ASSERT_EQ(a.create(), AsciiFile::kOk);
  ASSERT_EQ(a.open(0x20), AsciiFile::kOk);
  EXPECT_EQ(b.open(0x20), AsciiFile::kOk);
  b.close();
  // b has let go but a still denies writing, so a single remaining reader is enough to refuse a
  // writer.
  EXPECT_EQ(b.open(AsciiFile::kReadWriteDenyWrite), AsciiFile::kAccessDenied);
}

// A full disk: the copy (also the one link_or_copy makes across file
// systems) fails with the system's reason and leaves the older copy as it
// was, with no partial copy beside it; a line that no longer fits
// is refused; renaming a file that is no longer there says so.
TEST_F(TextAsciiFile, OnAFullDiskCopiesAndLinesFailWithTheSystemsReason) {
  kdata::testing::SmallDisk disk(64);
  // Where the small disk cannot be mounted the test is skipped with the reason, since the
  // full-disk error could not be produced.
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const std::string target = (disk.path() / "R001.wmf").string();
  write(target, "copia anterior");
  AsciiFile f;
  f.name() = path("pagina.wmf");
  // The source is in the ordinary temporary folder, so its 64 KiB exist in full and only the copy
  // runs out of room.
  write(f.name().str(), std::string(64 * 1024, 'p'));
  EXPECT_EQ(f.copy(target), AsciiFile::kSystemError);
  EXPECT_EQ(f.os_error(), ENOSPC);
  EXPECT_EQ(read(target), "copia anterior");
  // Only the older R001.wmf may be there. A partial copy would be a second entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(disk.path()), fs::directory_iterator()), 1);
  // Onto another file system link_or_copy() copies, and fails as copy() does.
  EXPECT_EQ(f.link_or_copy(target), AsciiFile::kSystemError);
  EXPECT_EQ(f.os_error(), ENOSPC);
  EXPECT_EQ(read(target), "copia anterior");
  EXPECT_EQ(std::distance(fs::directory_iterator(disk.path()), fs::directory_iterator()), 1);
  // The source is now only 21 bytes long, so the same call on the same target can succeed and
  // replace the older copy.
  write(f.name().str(), "pagina de la corrida");
  ASSERT_EQ(f.link_or_copy(target), AsciiFile::kOk) << f.error_text();
  EXPECT_EQ(read(target), "pagina de la corrida");
  EXPECT_NE(inode_of(target), inode_of(f.name().str()));
  EXPECT_EQ(f.sync_folder(disk.path().string()), AsciiFile::kOk) << f.error_text();

  AsciiFile list;
  list.name() = (disk.path() / "R.mjx").string();
  ASSERT_EQ(list.create(), AsciiFile::kOk);
  ASSERT_EQ(list.open(AsciiFile::kReadWriteDenyWrite), AsciiFile::kOk);
  // The disk is filled only after the file has been created and opened, so append() is the first
  // call to meet the lack of space.
  disk.fill_leaving(0);
  list.STRING = "#REPORT";
  EXPECT_EQ(list.append(), AsciiFile::kSystemError);
  EXPECT_EQ(list.os_error(), ENOSPC);
  // The failed append() does not carry over: closing still succeeds, and so does the rename that
  // follows on the full disk.
  EXPECT_EQ(list.close(), AsciiFile::kOk);
  EXPECT_EQ(list.rename((disk.path() / "otro.mjx").string()), AsciiFile::kOk);
  // The first rename took R.mjx away and the object still goes by that name, so repeating the call
  // finds no source.
  EXPECT_EQ(list.rename((disk.path() / "otro.mjx").string()), AsciiFile::kFileNotFound);
  EXPECT_EQ(list.os_error(), ENOENT);
}

}  // namespace
