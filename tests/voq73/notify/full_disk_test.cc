// The output step on a full disk: every file it cannot write is shown,
// logged and kept for the host, and what it leaves on disk is whole and
// consistent. The output folder is a small tmpfs of the test's own.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "run_fixture.h"
#include "small_disk.h"
#include "text/spill.h"
#include "voq73/run/run.h"

namespace voq73 {
namespace {

using kdata::testing::SmallDisk;
using testing::read_bytes;
using testing::write_bytes;
namespace fs = std::filesystem;

const std::string kJobListHeader =
    "#REPORT,AT(271,479,7927,10063),PAPER(PAPER:USER,8500,11000)#DETAIL,AT()";
const std::string kFull = std::strerror(ENOSPC);
constexpr const char* kCaption = "Error al escribir la salida";
constexpr std::size_t kBlock = 4096;

std::size_t blocks(const fs::path& file) { return (fs::file_size(file) + kBlock - 1) / kBlock; }

// The names in a folder.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

class Voq73OutputFullDisk : public testing::RunFixture {
 protected:
  // Ten orders, two vouchers to a page: five pages.
  void SetUp() override {
    RunFixture::SetUp();
    for (int n = 1; n <= 10; ++n) {
      const std::string k = std::to_string(n);
      add_order({.cnscig = "OP-" + k,
                 .supplier = "P" + k,
                 .name = "PROVEEDOR " + k,
                 .email = "pagos" + k + "@proveedor.com.co",
                 .voucher = "CE-" + k});
      consecutives_.push_back("OP-" + k);
    }
  }

  // The stop messages of a file that could not be written.
  std::vector<window::Event> write_failures() const {
    std::vector<window::Event> shown;
    for (const auto& m : messages())
      if (m.caption == kCaption) shown.push_back(m);
    return shown;
  }

  std::vector<std::string> write_errors_logged() {
    std::vector<std::string> logged;
    for (const auto& t : error_log())
      if (t.rfind("ERROR AL ESCRIBIR EL ARCHIVO ", 0) == 0) logged.push_back(t);
    return logged;
  }

  std::vector<std::string> consecutives_;
};

// Through the report's capture sink, as the run's own: the vouchers carry
// every description and accounting line, so that a page needs two blocks of
// the disk and the job list one; the disk is filled once the first pages
// are known, to leave room for two pages and the job list.
TEST_F(Voq73OutputFullDisk, AnExportCutShortNamesExactlyTheCopiedPagesAndTheRunStillPrints) {
  SmallDisk disk(1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const std::string base = (disk.path() / "R").string();
  // A page of an earlier run under the third name: a failed copy leaves it.
  write_bytes(base + "003.wmf", "pagina anterior");
  report::printer_settings().set_print_to_file(true);
  const fs::path printed = dir() / "impreso.pdf";
  report::printer_settings().set_file_name(printed.string());
  auto& CFG = db().CFG;
  CFG.DESTINO = "MetaFile";
  CFG.TMPFILE = base;
  mutable_last_run_report() = RunReport{};
  window::ScopedUi scoped(fresh_ui({.print = true}));
  std::vector<std::string> pages;  // the bytes of each page file as captured
  {
    voq73::Run out;
    out.prepare_report();
    PreviewQueue& PREVIEW = out.w->PREVIEW;
    out.P1_REPORT->set_capture([&](const std::string& path) {
      pages.push_back(read_bytes(path));
      PREVIEW.clear();
      PREVIEW.FILENAME = path;
      PREVIEW.add();
    });
    LOCGroup& LOC = out.w->LOC;
    for (auto& line : LOC.DESCRIPCION2) line = std::string(90, 'D');
    for (int i = 0; i < 20; ++i) {
      LOC.CUENTA[i] = "2205050000000" + std::to_string(i);
      LOC.DCS_CUE[i] = std::string(29, 'C');
      LOC.VR_CUENTA[i] = 1234567.89;
    }
    for (int band = 1; band <= 10; ++band) {
      LOC.DSC_TERCERO = "PROVEEDOR " + std::to_string(band);
      ASSERT_TRUE(out.P1_REPORT->print_detail().ok());
    }
    ASSERT_TRUE(out.P1_REPORT->pages_on_disk().ok());
    ASSERT_EQ(pages.size(), 4u);  // the fifth is ended by the output step
    ASSERT_GT(pages[2].size(), kBlock) << "a page must need two blocks";
    disk.fill_leaving(
        ((pages[0].size() + kBlock - 1) / kBlock + (pages[1].size() + kBlock - 1) / kBlock + 1) *
        kBlock);
    out.output_step();
    EXPECT_EQ(out.EXP.COPIADOS, 2);
  }

  EXPECT_EQ(read_bytes(base + "001.wmf"), pages[0]);
  EXPECT_EQ(read_bytes(base + "002.wmf"), pages[1]);
  EXPECT_EQ(read_bytes(base + "003.wmf"), "pagina anterior");
  EXPECT_EQ(read_bytes(base + ".mjx"),
            kJobListHeader + "\r\n" + base + "001.wmf\r\n" + base + "002.wmf\r\n");
  // No partial copy and no temporary file stayed behind.
  EXPECT_EQ(names_in(disk.path()),
            (std::set<std::string>{"R001.wmf", "R002.wmf", "R003.wmf", "R.mjx", "relleno"}));

  const std::string said = "No se pudo escribir el archivo " + base + "003.wmf (" + kFull + ").";
  auto shown = write_failures();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, said);
  EXPECT_EQ(shown[0].icon, window::Icon::kStop);
  EXPECT_EQ(write_errors_logged(), std::vector<std::string>{"ERROR AL ESCRIBIR EL ARCHIVO " + base +
                                                            "003.wmf (" + kFull + ")"});
  EXPECT_EQ(last_run_report().output_failures, std::vector<std::string>{said});

  // The pages were still in the run's own folder: previewed and printed.
  auto init = ui().events_of(window::Event::Kind::kPreviewInit);
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0].pages.size(), 5u);
  EXPECT_TRUE(last_run_report().printed) << last_run_report().print_failure;
  EXPECT_EQ(read_bytes(printed).substr(0, 5), "%PDF-");
}

TEST_F(Voq73OutputFullDisk, AJobListThatCannotBeWrittenLeavesNoneBehind) {
  select(consecutives_);
  run("MetaFile", {.print = false});
  ASSERT_EQ(last_run_report().pages, 5);

  SmallDisk disk(1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const std::string base = (disk.path() / "R").string();
  // An earlier run's job list: its pages are about to be replaced.
  write_bytes(base + ".mjx", kJobListHeader + "\r\n" + base + "001.wmf\r\n");
  std::size_t room = 0;
  for (const char* page : {"001.wmf", "002.wmf", "003.wmf", "004.wmf", "005.wmf"})
    room += blocks(file(page));
  // The earlier job list is removed before the first page is replaced: its
  // room goes to the pages, and none is left for the new job list.
  disk.fill_leaving((room - blocks(base + ".mjx")) * kBlock);

  device().tmp_base = base;
  select(consecutives_);
  run("MetaFile", {.print = false});

  ASSERT_EQ(db().GlobalResponse, 1);
  for (const char* page : {"001.wmf", "002.wmf", "003.wmf", "004.wmf", "005.wmf"})
    EXPECT_EQ(read_bytes(base + page), read_bytes(file(page))) << page;
  EXPECT_EQ(names_in(disk.path()), (std::set<std::string>{"R001.wmf", "R002.wmf", "R003.wmf",
                                                          "R004.wmf", "R005.wmf", "relleno"}));
  const std::string said = "No se pudo escribir el archivo " + base + ".mjx (" + kFull + ").";
  ASSERT_EQ(write_failures().size(), 1u);
  EXPECT_EQ(write_failures()[0].text, said);
  EXPECT_EQ(write_errors_logged().size(), 1u);
  EXPECT_EQ(last_run_report().output_failures, std::vector<std::string>{said});
}

TEST_F(Voq73OutputFullDisk, EmailReportsEveryVoucherPageButStopsForTheFirstOnly) {
  SmallDisk disk(64);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  disk.fill_leaving(0);
  const std::string base = (disk.path() / "R").string();
  set_sender("pagos@empresa.com.co");
  device().tmp_base = base;
  select({"OP-1", "OP-2", "OP-3", "OP-4"});
  run("Email", {.print = false});

  ASSERT_EQ(db().GlobalResponse, 1);
  EXPECT_EQ(names_in(disk.path()), std::set<std::string>{"relleno"});
  // One message for the voucher pages, one for the export.
  auto shown = write_failures();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NE(shown[0].text.find(base + "V001.wmf"), std::string::npos) << shown[0].text;
  EXPECT_NE(shown[1].text.find(base + "001.wmf"), std::string::npos) << shown[1].text;
  auto logged = write_errors_logged();
  ASSERT_EQ(logged.size(), 5u);
  for (int n = 1; n <= 4; ++n)
    EXPECT_EQ(logged[n - 1],
              fmt::format("ERROR AL ESCRIBIR EL ARCHIVO {}V{:03d}.wmf ({})", base, n, kFull));
  EXPECT_EQ(last_run_report().output_failures.size(), 5u);
}

// The device dialog refuses a folder that takes no new file, so the disk
// runs out of files after it: the run is taken up at the report preparation.
TEST_F(Voq73OutputFullDisk, ATextFileThatCannotBeCreatedIsReported) {
  SmallDisk disk(64, 8);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  disk.fill_inodes();
  const std::string base = (disk.path() / "R").string();
  auto& CFG = db().CFG;
  CFG.DESTINO = "Archivo";
  CFG.TMPFILE = base;
  mutable_last_run_report() = RunReport{};
  window::ScopedUi scoped(fresh_ui({.print = false}));
  {
    voq73::Run out;
    out.prepare_report();
    out.output_step();
  }

  const std::string said = "No se pudo escribir el archivo " + base + ".kvt (" + kFull + ").";
  EXPECT_EQ(last_run_report().output_failures, std::vector<std::string>{said});
  ASSERT_EQ(write_failures().size(), 1u);
  EXPECT_EQ(write_failures()[0].text, said);
  EXPECT_EQ(write_errors_logged(), std::vector<std::string>{"ERROR AL ESCRIBIR EL ARCHIVO " + base +
                                                            ".kvt (" + kFull + ")"});
  // The previewer ran all the same.
  EXPECT_EQ(ui().events_of(window::Event::Kind::kPreviewDisplay).size(), 1u);
}

TEST_F(Voq73OutputFullDisk, APrintFileOnAFullDiskIsReportedAndLeavesNothing) {
  SmallDisk disk(64);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  disk.fill_leaving(0);
  const std::string base = (disk.path() / "R").string();
  device().tmp_base = base;
  device().genprint = "PDF-Archivo";
  select({"OP-1", "OP-2"});
  run("Disco", {.print = true});

  ASSERT_EQ(db().GlobalResponse, 1);
  EXPECT_EQ(names_in(disk.path()), std::set<std::string>{"relleno"});
  const std::string said = "No se pudo escribir el archivo " + base + " (" + kFull + ").";
  EXPECT_FALSE(last_run_report().printed);
  EXPECT_EQ(last_run_report().print_failure, said);
  EXPECT_EQ(last_run_report().output_failures, std::vector<std::string>{said});
  auto shown = messages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, said);
  EXPECT_EQ(shown[0].caption, "Error al imprimir");
  EXPECT_EQ(shown[0].icon, window::Icon::kStop);
  EXPECT_EQ(write_errors_logged(),
            std::vector<std::string>{"ERROR AL ESCRIBIR EL ARCHIVO " + base + " (" + kFull + ")"});
}

// The mail entries past the queue's memory bound go to a spill file on a
// full disk: the vouchers are posted and printed, and each entry that could
// not be kept is logged, counted among the output failures and said once.
TEST_F(Voq73OutputFullDisk, MailEntriesThatCannotSpillAreReportedEachAndShownOnce) {
  SmallDisk disk(64);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  disk.fill_leaving(0);
  select(consecutives_);  // the selection itself stays in memory
  text::ScopedSpillBound bound(2, disk.path().string());
  run("MetaFile", {.print = false});

  ASSERT_EQ(db().GlobalResponse, 1);
  EXPECT_EQ(last_run_report().pages, 5) << "every voucher printed";
  ASSERT_EQ(last_run_report().mail.size(), 2u);
  EXPECT_EQ(last_run_report().mail[1].comprobante, "CE-2");

  std::vector<std::string> logged, said;
  for (int n = 3; n <= 10; ++n) {
    const std::string k = std::to_string(n);
    logged.push_back("ERROR AL GUARDAR EL CORREO DEL CONSECUTIVO OP-" + k + " (" + kFull + ")");
    said.push_back("No se pudo guardar el correo del comprobante CE-" + k + " (" + kFull + ").");
  }
  EXPECT_EQ(error_log(), logged);
  EXPECT_EQ(last_run_report().output_failures, said);
  auto shown = write_failures();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, said[0]);
  EXPECT_EQ(shown[0].icon, window::Icon::kStop);
}

}  // namespace
}  // namespace voq73
