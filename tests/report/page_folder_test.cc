// The page folders that runs killed before their end leave behind are
// removed by the next report that opens under the same parent; nothing that
// is not such a folder is touched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "caption_layout.h"
#include "report/report.h"
#include "voucher_fixture.h"

namespace {

namespace fs = std::filesystem;

// A file that can't be opened reads as an empty string, which the assertion on the dead run's
// owner text turns into a failure.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A run of the holder program under `parent`, killed with SIGKILL once it
// has written its page; its folder.
fs::path folder_of_a_killed_run(const std::string& parent) {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(REPORT_PAGE_FOLDER_HOLDER, REPORT_PAGE_FOLDER_HOLDER, parent.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  // The holder prints its line only after end_page() has succeeded, so a full line means the page
  // is written. The parent has closed its own write end, so a holder that exits early ends the
  // read loop and the line stays empty, which the caller checks.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // The child has been waited for as well as killed, so its id is not even held by a zombie when a
  // later report looks at the folder.
  return line;
}

// Opening is itself the act under test: it clears dead runs' folders under `parent`. EXPECT is
// used because ASSERT can't return from a function with a result.
std::unique_ptr<report::Report> open_report(const std::string& parent) {
  std::unique_ptr<report::Report> r;
  report::Status opened = report::Report::open(report_test::caption_layout(), {}, &r, parent);
  EXPECT_TRUE(opened.ok()) << opened.message();
  return r;
}

TEST(ReportFiles, ANewReportRemovesThePageFoldersOfRunsThatDiedAndNothingElse) {
  report_test::TempDir parent;
  const fs::path killed = folder_of_a_killed_run(parent.path);
  ASSERT_FALSE(killed.empty()) << "the holder did not start";
  ASSERT_TRUE(fs::exists(killed / "pagina-0001.wmf"));
  // Read before the next report opens, since that opening already clears this parent and takes the
  // killed run's folder with it. The text then serves as a dead owner for the folders made by
  // hand.
  const std::string dead_owner = read_text(killed / "propietario");
  ASSERT_FALSE(dead_owner.empty());

  // A report of this process, alive.
  std::unique_ptr<report::Report> alive = open_report(parent.path);
  // Laying and ending a page gives the live folder the pagina-0001.wmf that a kKept outcome looks
  // for.
  ASSERT_TRUE(alive->print_detail().ok());
  ASSERT_TRUE(alive->end_page().ok());

  // Folders made by hand: `owner` is the owner file's line, empty for none.
  auto folder = [&](const std::string& name, const std::string& owner) {
    const fs::path f = fs::path(parent.path) / name;
    fs::create_directory(f);
    std::ofstream(f / "pagina-0001.wmf") << "pagina";
    if (!owner.empty()) std::ofstream(f / "propietario") << owner;
    return f;
  };
  enum Outcome { kRemoved, kKept, kOnlyOurFilesRemoved };
  struct Case {
    const char* why;
    std::function<fs::path()> make;
    Outcome outcome;
  };
  const Case cases[] = {
      {"a run killed with SIGKILL", [&] { return killed; }, kRemoved},
      {"an owner whose id another process has now",
       [&] { return folder("voq73-paginas-REUSED", std::to_string(::getpid()) + " 1\n"); },
       kRemoved},
      {"a run of this process", [&] { return fs::path(alive->folder()); }, kKept},
      {"no owner file", [&] { return folder("voq73-paginas-SINDUE", ""); }, kKept},
      {"a name one character longer than the report makes",
       [&] { return folder("voq73-paginas-LARGO77", dead_owner); }, kKept},
      {"another name", [&] { return folder("otra-carpeta", dead_owner); }, kKept},
      {"a dead run's folder holding a file the report did not write",
       [&] {
         const fs::path f = folder("voq73-paginas-NOTA01", dead_owner);
         std::ofstream(f / "nota.txt") << "del usuario";
         return f;
       },
       kOnlyOurFilesRemoved},
      {"a link to a dead run's folder elsewhere",
       [&] {
         // The target's own name does not match, so only the link could lead to it. The case
         // returns the target, whose page must survive.
         const fs::path target = folder("destino", "");
         std::ofstream(target / "propietario") << dead_owner;
         const fs::path link = fs::path(parent.path) / "voq73-paginas-ENLACE";
         fs::create_directory_symlink(target, link);
         return target;
       },
       kKept},
      {"another user's folder",
       [&] {
         const fs::path f = folder("voq73-paginas-AJENO1", dead_owner);
         // Only root can give the folder away. For other users it stays their own, an ordinary
         // dead run's folder, and the expected outcome becomes kRemoved.
         if (::geteuid() == 0) {
           EXPECT_EQ(::chown(f.c_str(), 65534, 65534), 0);
         }
         return f;
       },
       ::geteuid() == 0 ? kKept : kRemoved},
  };
  std::vector<fs::path> made;
  // Every folder must exist before `next` opens, and `made` keeps the order of `cases` so that one
  // index serves both.
  for (const Case& c : cases) made.push_back(c.make());

  std::unique_ptr<report::Report> next = open_report(parent.path);

  for (std::size_t i = 0; i < made.size(); ++i) {
    SCOPED_TRACE(cases[i].why);
    // kOnlyOurFilesRemoved is the mixed outcome: the folder exists, its page does not.
    EXPECT_EQ(fs::exists(made[i]), cases[i].outcome != kRemoved);
    EXPECT_EQ(fs::exists(made[i] / "pagina-0001.wmf"), cases[i].outcome == kKept);
  }
  // The user's own file stays, and with it its folder; the link stays a link.
  EXPECT_TRUE(fs::exists(fs::path(parent.path) / "voq73-paginas-NOTA01" / "nota.txt"));
  EXPECT_TRUE(fs::is_symlink(fs::path(parent.path) / "voq73-paginas-ENLACE"));
}

TEST(ReportFiles, KeptPageFilesAreNeverTakenForADeadRunsFolder) {
  report_test::TempDir parent;
  std::string folder;
  {
    std::unique_ptr<report::Report> r = open_report(parent.path);
    r->keep_files(true);
    ASSERT_TRUE(r->print_detail().ok());
    ASSERT_TRUE(r->end_page().ok());
    // The path is copied out because the report ends with this block, and the checks need it gone.
    folder = r->folder();
  }
  EXPECT_FALSE(fs::exists(fs::path(folder) / "propietario"));
  std::unique_ptr<report::Report> next = open_report(parent.path);
  EXPECT_TRUE(fs::exists(fs::path(folder) / "pagina-0001.wmf"));
}

}  // namespace
