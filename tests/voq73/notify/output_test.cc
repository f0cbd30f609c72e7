// The output destinations of a run: the printer set-up, the text file, the
// page export with its job list, the previewer's answer and the fonts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "run_fixture.h"
#include "text/text.h"
#include "voq73/data/output_names.h"
#include "voq73/run/run.h"

namespace voq73 {
namespace {

using testing::any_contains;
using testing::page_texts;
using testing::read_bytes;
using testing::write_bytes;
namespace fs = std::filesystem;

const std::string kJobListHeader =
    "#REPORT,AT(271,479,7927,10063),PAPER(PAPER:USER,8500,11000)#DETAIL,AT()";

class Voq73Output : public testing::RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    add_order({.cnscig = "OP-1",
               .supplier = "P1",
               .name = "ALFA LTDA",
               .email = "pagos@alfa.com.co",
               .voucher = "CE-101"});
  }
};

TEST_F(Voq73Output, OnlyDiscoAsWrittenRedirectsThePrinter) {
  // "Disco" in other letters is no destination: the run is refused before
  // anything is made, rather than sending the cheques to a printer.
  struct Case {
    const char* destino;
    bool redirected;
  };
  const Case cases[] = {{"Disco", true}, {"DISCO", false}, {"disco", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destino);
    report::PrinterSettings& printer = report::printer_settings();
    printer = report::PrinterSettings{};
    printer.set_device("Oficina-2");
    db().CFG.SAVPRINTER.clear();
    device().genprint = "PDF-Archivo";
    select({"OP-1"});
    run(c.destino, {.print = false});
    ASSERT_EQ(db().GlobalResponse, c.redirected ? 1 : 2);

    if (c.redirected) {
      EXPECT_EQ(printer.device(), "PDF-Archivo");
      EXPECT_TRUE(printer.print_to_file());
      EXPECT_EQ(printer.file_name(), base());
      EXPECT_EQ(db().CFG.SAVPRINTER.clip(), "Oficina-2");
    } else {
      EXPECT_EQ(printer.device(), "Oficina-2");
      EXPECT_FALSE(printer.print_to_file());
      EXPECT_EQ(printer.file_name(), "");
      EXPECT_TRUE(db().CFG.SAVPRINTER.blank());
    }
    // The previewer was declined: nothing reached the print file.
    EXPECT_FALSE(fs::exists(base()));
  }
}

// Pages of a PDF file, as pdfinfo counts them; -1 when it cannot tell.
int pdf_pages(const fs::path& pdf) {
  std::string command = "pdfinfo '" + pdf.string() + "' 2>/dev/null";
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return -1;
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
  ::pclose(p);
  std::size_t at = out.find("Pages:");
  return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 6);
}

TEST_F(Voq73Output, DiscoPrintsThePreviewedPagesToTheFileWithTheCopies) {
  device().genprint = "PDF-Archivo";
  device().copies = 3;
  select({"OP-1"});
  run("Disco", {.print = true});
  ASSERT_EQ(db().GlobalResponse, 1);

  EXPECT_EQ(report::printer_settings().copies(), 3);
  ASSERT_TRUE(fs::exists(base()));
  EXPECT_EQ(read_bytes(base()).substr(0, 5), "%PDF-");
  EXPECT_TRUE(last_run_report().printed);
  EXPECT_EQ(last_run_report().print_failure, "");
  // The print file holds what the printer would have printed: three copies
  // of the run's one page.
  EXPECT_EQ(pdf_pages(base()), 3);
}

TEST_F(Voq73Output, ABasePathWithAccentsNamesEveryFileOfTheRun) {
  // The host hands over Windows-1252 texts; the files are named in UTF-8.
  const fs::path folder = dir() / "a\xC3\xB1o";  // "año"
  fs::create_directories(folder);
  const std::string base_cp1252 = text::from_utf8((folder / "P").string());
  const fs::path base = folder / "P";
  set_sender("pagos@empresa.com.co");
  select({"OP-1"});
  device().tmp_base = base_cp1252;
  run("Email");
  ASSERT_EQ(db().GlobalResponse, 1);
  EXPECT_TRUE(fs::exists(base.string() + "001.wmf"));
  EXPECT_TRUE(fs::exists(base.string() + ".mjx"));
  EXPECT_TRUE(fs::exists(base.string() + "V001.wmf"));
  ASSERT_EQ(kserv::mail_outcomes().size(), 1u);
  EXPECT_EQ(kserv::mail_outcomes()[0].status, kserv::kMailOk)
      << kserv::mail_outcomes()[0].outcome();

  device().genprint = "PDF-Archivo";
  run("Disco", {.print = true});
  EXPECT_TRUE(last_run_report().printed) << last_run_report().print_failure;
  EXPECT_EQ(read_bytes(base).substr(0, 5), "%PDF-");
}

TEST_F(Voq73Output, AnUnreachableSchedulerIsRefusedBeforeTheFirstOrder) {
  // No scheduler listens on this port: the pages could not reach a spooler,
  // so nothing is made, posted or numbered.
  ::setenv("CUPS_SERVER", "127.0.0.1:1", 1);
  report::printer_settings().set_device("Contabilidad");
  select({"OP-1"});
  run("Impresora", {.print = true});
  ::unsetenv("CUPS_SERVER");
  EXPECT_EQ(db().GlobalResponse, 2);
  EXPECT_FALSE(last_run_report().printed);
  EXPECT_EQ(last_run_report().pages, 0);
  auto shown = messages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].text.find("CUPS"), std::string::npos) << shown[0].text;
  EXPECT_EQ(shown[0].icon, window::Icon::kStop);
}

TEST_F(Voq73Output, ArchivoMetaFileAndEmailAreRecognisedInAnyLetterCase) {
  struct Case {
    const char* destino;
    bool text_file, export_pages, mail;
  };
  // A printer's name that is none of them must name a CUPS queue
  // (Voq73Output.AnUnreachableSchedulerIsRefusedBeforeTheFirstOrder).
  const Case cases[] = {
      {"ARCHIVO", true, false, false},  {"archivo", true, false, false},
      {"metafile", false, true, false}, {"METAFILE", false, true, false},
      {"EMAIL", false, true, true},     {"eMail", false, true, true},
  };
  set_sender("pagos@empresa.com.co");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destino);
    for (const char* suffix : {".kvt", "001.wmf", ".mjx", "V001.wmf"}) fs::remove(file(suffix));
    kserv::clear_mail_outcomes();
    select({"OP-1"});
    run(c.destino);
    ASSERT_EQ(db().GlobalResponse, 1);

    EXPECT_EQ(fs::exists(file(".kvt")), c.text_file);
    if (c.text_file) {
      EXPECT_EQ(fs::file_size(file(".kvt")), 0u);
    }
    EXPECT_EQ(fs::exists(file("001.wmf")), c.export_pages);
    EXPECT_EQ(fs::exists(file(".mjx")), c.export_pages);
    EXPECT_EQ(kserv::mail_outcomes().size(), c.mail ? 1u : 0u);
  }
}

// The report's capture sink is the seam: the test's sink queues each finished
// page as the run's own does, and empties the second page file on its way.
TEST_F(Voq73Output, MetaFileSkipsAnEmptyPageFileAndNumbersTheRestWithoutGaps) {
  // A longer job list of an earlier run with the same base: replaced whole.
  write_bytes(file(".mjx"), kJobListHeader + "\r\n" + base() + "001.wmf\r\n" + base() +
                                "002.wmf\r\n" + base() + "003.wmf\r\n" + base() + "004.wmf\r\n");
  auto& CFG = db().CFG;
  CFG.DESTINO = "MetaFile";
  CFG.TMPFILE = base();
  window::ScopedUi scoped(fresh_ui());
  std::vector<std::string> pages;  // the bytes of each page file as captured
  {
    voq73::Run out;
    out.prepare_report();
    PreviewQueue& PREVIEW = out.w->PREVIEW;
    out.P1_REPORT->set_capture([&](const std::string& path) {
      if (pages.size() == 1) fs::resize_file(path, 0);
      pages.push_back(read_bytes(path));
      PREVIEW.clear();
      PREVIEW.FILENAME = path;
      PREVIEW.add();
    });
    // Two vouchers to a page: five bands make three pages.
    for (int band = 1; band <= 5; ++band) {
      out.w->LOC.DSC_TERCERO = "PROVEEDOR " + std::to_string(band);
      ASSERT_TRUE(out.P1_REPORT->print_detail().ok());
    }
    out.output_step();
    EXPECT_EQ(out.EXP.COPIADOS, 2);
  }
  ASSERT_EQ(pages.size(), 3u);
  ASSERT_TRUE(pages[1].empty());

  EXPECT_EQ(read_bytes(file("001.wmf")), pages[0]);
  EXPECT_EQ(read_bytes(file("002.wmf")), pages[2]);
  EXPECT_TRUE(any_contains(page_texts(read_bytes(file("002.wmf"))), "PROVEEDOR 5"));
  EXPECT_FALSE(fs::exists(file("003.wmf")));
  EXPECT_EQ(read_bytes(file(".mjx")),
            kJobListHeader + "\r\n" + base() + "001.wmf\r\n" + base() + "002.wmf\r\n");
  // The previewer still shows every page the report captured.
  auto init = ui().events_of(window::Event::Kind::kPreviewInit);
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0].pages.size(), 3u);
}

// A job list of more pages than one write of it holds (64 KiB, some 2,000
// lines here) names every page once, in order, and ends with its last.
TEST_F(Voq73Output, AJobListOfThousandsOfPagesNamesEachOnceInOrder) {
  auto& CFG = db().CFG;
  CFG.DESTINO = "MetaFile";
  CFG.TMPFILE = base();
  window::ScopedUi scoped(fresh_ui());
  const int pages = 2500;
  {
    voq73::Run out;
    out.prepare_report();
    for (int band = 1; band <= 2 * pages; ++band) ASSERT_TRUE(out.P1_REPORT->print_detail().ok());
    out.output_step();
    ASSERT_EQ(out.EXP.COPIADOS, pages);
  }
  std::string expected = kJobListHeader + "\r\n";
  for (int k = 1; k <= pages; ++k) expected += voq73::numbered_page_name(base(), k) + "\r\n";
  ASSERT_GT(expected.size(), 65536u);
  EXPECT_EQ(read_bytes(file(".mjx")), expected);
}

// The run's folder and the export share a file system here: every exported
// name is the run's own page file moved there, the same file written once,
// not linked nor written again; no page of the run stays in its folder, the
// preview names the pages where they now are, and the export leaves no
// other name beside them.
TEST_F(Voq73Output, MetaFileMovesThePageFilesThemselvesAndLeavesNothingElse) {
  auto& CFG = db().CFG;
  CFG.DESTINO = "MetaFile";
  CFG.TMPFILE = base();
  window::ScopedUi scoped(fresh_ui());
  auto inode = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return std::make_pair(st.st_ino, st.st_nlink);
  };
  std::vector<std::string> pages;  // the bytes of each page file
  std::vector<ino_t> written;      // and its inode, as the report wrote it
  std::string folder;
  {
    voq73::Run out;
    out.prepare_report();
    for (int band = 1; band <= 3; ++band) {
      out.w->LOC.DSC_TERCERO = "PROVEEDOR " + std::to_string(band);
      ASSERT_TRUE(out.P1_REPORT->print_detail().ok());
    }
    ASSERT_TRUE(out.P1_REPORT->end_page().ok());
    folder = out.P1_REPORT->folder();
    const report::PageFiles own = out.P1_REPORT->pages();
    ASSERT_EQ(own.size(), 2u);
    for (const std::string& page : own) {
      const auto made = inode(page);
      EXPECT_EQ(made.second, 1u) << page;
      written.push_back(made.first);
      pages.push_back(read_bytes(page));
    }
    out.output_step();
    ASSERT_EQ(out.EXP.COPIADOS, 2);
    for (std::size_t n = 0; n < own.size(); ++n) {
      SCOPED_TRACE(own[n]);
      EXPECT_FALSE(fs::exists(own[n]));
      const auto exported = inode(file(fmt::format("{:03}.wmf", n + 1)));
      EXPECT_EQ(exported.first, written[n]);
      EXPECT_EQ(exported.second, 1u);
    }
    auto init = ui().events_of(window::Event::Kind::kPreviewInit);
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0].pages,
              report::PageFiles(std::vector<std::string>{file("001.wmf"), file("002.wmf")}));
  }
  EXPECT_FALSE(fs::exists(folder));
  for (std::size_t n = 0; n < pages.size(); ++n)
    EXPECT_EQ(read_bytes(file(fmt::format("{:03}.wmf", n + 1))), pages[n]);
  // No name of the export's making stays beside the pages.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(fs::path(base()).parent_path()))
    if (e.path().filename().string().find(fs::path(base()).filename().string()) !=
        std::string::npos)
      names.insert(e.path().filename().string());
  const std::string stem = fs::path(base()).filename().string();
  EXPECT_EQ(names, (std::set<std::string>{stem + "001.wmf", stem + "002.wmf", stem + ".mjx"}));
}

TEST_F(Voq73Output, EmailWithEveryOrderFailedPreviewsNothingAndStillDispatches) {
  write_bytes(file(".mjx"), "lista anterior\r\n");
  select({"OP-8", "OP-9"});  // no such orders
  run("Email");
  ASSERT_EQ(db().GlobalResponse, 1);

  auto init = ui().events_of(window::Event::Kind::kPreviewInit);
  ASSERT_EQ(init.size(), 1u);
  EXPECT_TRUE(init[0].pages.empty());
  EXPECT_EQ(ui().events_of(window::Event::Kind::kPreviewDisplay).size(), 1u);
  // The dispatch ran: it read (and so recorded) both of its settings.
  EXPECT_EQ(setting("RPT:AutoEmail"), "1");
  EXPECT_EQ(setting("RPT:DirEnviaPago"), "");
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(kserv::mail_outcomes().empty());
  // Nothing copied: no page file, and the old job list is left as it was.
  EXPECT_FALSE(fs::exists(file("001.wmf")));
  EXPECT_EQ(read_bytes(file(".mjx")), "lista anterior\r\n");
}

TEST_F(Voq73Output, ArchivoReplacesAnExistingTextFileEvenWhenNoPageIsPrinted) {
  write_bytes(file(".kvt"), "contenido de una corrida anterior\r\n");
  select({"OP-9"});  // no such order: no page
  run("Archivo");
  ASSERT_EQ(db().GlobalResponse, 1);

  ASSERT_TRUE(fs::exists(file(".kvt")));
  EXPECT_EQ(fs::file_size(file(".kvt")), 0u);
}

TEST_F(Voq73Output, DeclinedPreviewPrintsNothingButExportsAndMailsAllTheSame) {
  // The host left the printer writing to a file: a print would land there.
  report::printer_settings().set_print_to_file(true);
  const fs::path printed = dir() / "impreso.pdf";
  report::printer_settings().set_file_name(printed.string());
  set_sender("pagos@empresa.com.co");
  select({"OP-1"});
  run("Email", {.print = false});
  ASSERT_EQ(db().GlobalResponse, 1);

  EXPECT_FALSE(fs::exists(printed));
  EXPECT_FALSE(last_run_report().printed);
  EXPECT_TRUE(fs::exists(file("001.wmf")));
  EXPECT_TRUE(fs::exists(file(".mjx")));
  ASSERT_EQ(kserv::mail_outcomes().size(), 1u);
  EXPECT_EQ(kserv::mail_outcomes()[0].status, kserv::kMailOk);
}

TEST_F(Voq73Output, ReportKeepsTheLayoutFontsUnlessTheDialogChoseOne) {
  select({"OP-1"});
  run("MetaFile");
  ASSERT_EQ(db().CFG.SLCFONT, 0);
  report::Page page;
  ASSERT_TRUE(report::read_page(file("001.wmf").string(), &page).ok());
  std::set<std::string> faces;
  for (const auto& r : page.runs) {
    faces.insert(r.font.face);
    if (r.text.find("ALFA LTDA **") != std::string::npos) {  // the payee line
      EXPECT_EQ(r.font.face, "Times New Roman");
      EXPECT_EQ(r.font.weight, 700);
    }
  }
  EXPECT_TRUE(faces.count("Times New Roman") && faces.count("Garamond") && faces.count("Tahoma"))
      << fmt::format("{}", fmt::join(faces, ", "));

  device().typeface = "Arial";
  device().font_size = 10;
  device().font_style = 400;
  device().font_color = 0x0000FF;
  run("MetaFile");
  ASSERT_EQ(db().CFG.SLCFONT, 1);
  ASSERT_TRUE(report::read_page(file("001.wmf").string(), &page).ok());
  ASSERT_FALSE(page.runs.empty());
  for (const auto& r : page.runs) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(r.font.face, "Arial");
    EXPECT_EQ(r.font.height, page.runs[0].font.height);
    EXPECT_EQ(r.font.weight, 400);
    EXPECT_FALSE(r.font.italic);
    EXPECT_EQ(r.colour, 0x0000FFu);
  }

  // The style carries the weight in its low bits and italic in 0x1000.
  device().font_style = 700 | 0x1000;
  run("MetaFile");
  ASSERT_TRUE(report::read_page(file("001.wmf").string(), &page).ok());
  ASSERT_FALSE(page.runs.empty());
  for (const auto& r : page.runs) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(r.font.weight, 700);
    EXPECT_TRUE(r.font.italic);
  }
}

TEST_F(Voq73Output, LandscapeTurnsThePageAndPortraitKeepsTheLayoutsOwn) {
  for (bool landscape : {false, true}) {
    SCOPED_TRACE(landscape ? "apaisado" : "vertical");
    device().landscape = landscape;
    select({"OP-1"});
    run("MetaFile");
    report::Page page;
    ASSERT_TRUE(report::read_page(file("001.wmf").string(), &page).ok());
    // The voucher page is 8.5 by 14 inches.
    EXPECT_EQ(page.width, landscape ? 14000 : 8500);
    EXPECT_EQ(page.height, landscape ? 8500 : 14000);
  }
}

TEST(Voq73OutputNames, NumbersAboveNineHundredNinetyNineTakeMoreDigits) {
  struct Case {
    long n;
    const char* page;
    const char* voucher;
  };
  const Case cases[] = {
      {1, "/t/R001.wmf", "/t/RV001.wmf"},
      {42, "/t/R042.wmf", "/t/RV042.wmf"},
      {999, "/t/R999.wmf", "/t/RV999.wmf"},
      {1000, "/t/R1000.wmf", "/t/RV1000.wmf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    // The base comes as CFG:TMPFILE holds it, blank-padded.
    EXPECT_EQ(numbered_page_name("/t/R   ", c.n), c.page);
    EXPECT_EQ(voucher_page_name("/t/R   ", c.n), c.voucher);
  }
}

}  // namespace
}  // namespace voq73
