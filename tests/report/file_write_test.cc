// Output files take their names whole: what was at the name stays as it was
// when the write fails or is refused, and what a killed writer leaves is
// cleaned by the next one.
#include "report/file_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "small_disk.h"
#include "text/process.h"

namespace {

namespace fs = std::filesystem;

// A file that can't be opened reads as an empty string, not as an error, so a lost target shows up
// as a mismatch with the expected text.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A set, because a folder is listed in no fixed order. Names starting with a dot are listed too,
// so a temporary left behind breaks the comparison.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

class ReportFileWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable string and
    // is copied to dir_ only afterwards.
    std::string pattern = (fs::temp_directory_path() / "escritura-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ReportFileWrite, ReplacesAFileWholeAndLeavesNoTemporary) {
  const fs::path target = dir_ / "cheques.pdf";
  // The unnamed stream closes at the end of the statement, so the old text is in the file before
  // the write under test begins.
  std::ofstream(target) << "anterior";
  ::chmod(target.c_str(), 0640);
  ASSERT_TRUE(report::write_whole_file(target, "nuevo", "el PDF").ok());
  EXPECT_EQ(read_bytes(target), "nuevo");
  // This is 0640 spelled out: the mode set above has to carry over to the new contents, though a
  // newly made file would have a mode of its own.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"cheques.pdf"});

  // A link to a regular file: the file it names is replaced, the link stays.
  fs::create_symlink(target, dir_ / "enlace.pdf");
  ASSERT_TRUE(report::write_whole_file(dir_ / "enlace.pdf", "por el enlace", "el PDF").ok());
  // is_symlink looks at the link itself. Had the link been replaced by a file, this would fail and
  // the target would still read "nuevo".
  EXPECT_TRUE(fs::is_symlink(dir_ / "enlace.pdf"));
  EXPECT_EQ(read_bytes(target), "por el enlace");
}

TEST_F(ReportFileWrite, RefusesWhatIsNotARegularFileAndLeavesItAsItWas) {
  const fs::path fifo = dir_ / "tuberia";
  // Nothing reads this FIFO, so an ordinary blocking open for writing would hang the test; the
  // refusal has to come before that.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir_ / "carpeta");
  fs::create_symlink(fifo, dir_ / "enlace-a-tuberia");
  fs::create_symlink(dir_ / "no-esta", dir_ / "enlace-roto");
  std::ofstream(dir_ / "pagina.wmf") << "pagina";
  struct Case {
    const char* why;
    fs::path target;
    const char* says;
  };
  const Case cases[] = {
      {"a character device", "/dev/null", "es un dispositivo"},
      {"a FIFO", fifo, "es una tubería (FIFO)"},
      {"a folder", dir_ / "carpeta", "es una carpeta"},
      {"a link to a FIFO", dir_ / "enlace-a-tuberia", "el destino del enlace es una tubería"},
      {"a link to nothing", dir_ / "enlace-roto", "enlace a un archivo que no existe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    report::Status s = report::write_whole_file(c.target, "bytes", "la vista previa");
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.message().find(c.says), std::string::npos) << s.message();
    EXPECT_NE(s.message().find("la vista previa " + c.target.string()), std::string::npos)
        << s.message();
    // The page export's way in refuses the same.
    EXPECT_FALSE(report::move_into_place(dir_ / "pagina.wmf", c.target, "la página").ok());
  }
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  // lstat, so that a link put in the FIFO's place would not pass for it.
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(fs::is_symlink(dir_ / "enlace-roto"));
  // Writing through the broken link would have created this file.
  EXPECT_FALSE(fs::exists(dir_ / "no-esta"));
  EXPECT_TRUE(fs::is_empty(dir_ / "carpeta"));
  // pagina.wmf is still listed: a refused move leaves its source where it was.
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"tuberia", "carpeta", "enlace-a-tuberia",
                                                   "enlace-roto", "pagina.wmf"}));
}

TEST_F(ReportFileWrite, AFullDiskLeavesTheEarlierFileIntact) {
  kdata::testing::SmallDisk disk(64, 0, dir_.string());
  if (!disk.mounted()) GTEST_SKIP() << "no full disk to write on: " << disk.why();
  const fs::path target = disk.path() / "cheques.pdf";
  const std::string earlier(40 * 1024, 'A');
  std::ofstream(target, std::ios::binary) << earlier;
  // The 30 KB to write exceed the 4096 bytes left but would fit in the 40 KB the earlier file
  // holds. Truncating that file first would therefore succeed; ENOSPC shows that its space is not
  // given up before the new bytes are written.
  disk.fill_leaving(4096);
  report::Status s = report::write_whole_file(target, std::string(30 * 1024, 'B'), "el PDF");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.os_error(), ENOSPC) << s.message();
  EXPECT_NE(s.message().find("No se pudo escribir el PDF " + target.string()), std::string::npos)
      << s.message();
  EXPECT_EQ(read_bytes(target), earlier);
  EXPECT_EQ(names_in(disk.path()), (std::set<std::string>{"cheques.pdf", "relleno"}));
}

// The temporary name a process with this id and start writes for `name`.
std::string temporary_of(const std::string& name, long pid, unsigned long long start) {
  // For "PAGO001.wmf", id 4321 and start 987 this gives ".PAGO001.wmf.voq73-4321-987-aB3xY9". The
  // start tells a writer from a later process that was given the same id.
  return "." + name + ".voq73-" + std::to_string(pid) + "-" + std::to_string(start) + "-aB3xY9";
}

TEST_F(ReportFileWrite, RemovesOnlyTheTemporariesOfWritersThatAreGone) {
  // A writer that is over: a child that has ended and been reaped.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  // Read while the child is paused and alive: once it is killed and reaped, the system has no
  // start to tell.
  const auto child_start = text::process_start(child);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Checked only after the kill, so that a failure here leaves no paused child behind.
  ASSERT_TRUE(child_start.has_value());
  const long self = ::getpid();
  const auto self_start = text::process_start(self).value_or(0);

  const std::string dead = temporary_of("PAGO001.wmf", child, *child_start);
  // Same pattern as the dead name, but its writer is this running test, so only the process id and
  // start can save it.
  const std::string alive = temporary_of("PAGO002.wmf", self, self_start);
  // The last name carries the dead writer's id and start but no file name before ".voq73-", so it
  // does not count as a temporary either.
  const std::set<std::string> kept = {
      alive,
      "PAGO001.wmf",
      ".PAGO001.wmf.voq73-notanumber",  // not of the pattern
      "PAGO001.wmf.2cqm1z",             // another program's, or nobody's
      ".voq73-" + std::to_string(child) + "-" + std::to_string(*child_start) + "-aB3xY9",
  };
  for (const std::string& name : kept) std::ofstream(dir_ / name) << "x";
  std::ofstream(dir_ / dead) << "x";
  // A folder of that name is never taken for a temporary.
  const std::string dead_folder = temporary_of("PAGO003.wmf", child, *child_start);
  fs::create_directory(dir_ / dead_folder);

  // One, for the dead writer's file alone; the folder with a matching name is neither removed nor
  // counted.
  EXPECT_EQ(report::remove_stale_temporaries(dir_.string()), 1);
  std::set<std::string> want = kept;
  want.insert(dead_folder);
  EXPECT_EQ(names_in(dir_), want);
}

}  // namespace
