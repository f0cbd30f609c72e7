// Printing to a file, the thread's printer settings and the job title.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cups/cups_server.h"
#include "cups/page_files.h"
#include "report/printer.h"

namespace {

namespace fs = std::filesystem;
using print_test::read_all;

// Prints page files into a PDF through report::print_pages() and checks the file, the result and
// the message, for good and for failing targets. The fixture gives each test its own folders, one
// for the input pages and one for the output, so a listing of the output folder shows whatever
// printing left behind. Settings are passed in directly or, in one test, installed as those of a
// new thread. The last tests need no folders: they check the settings a thread starts with and the
// text of a job title.
report::PrinterSettings file_settings(const std::string& path) {
  report::PrinterSettings settings;
  settings.set_print_to_file(true);
  settings.set_file_name(path);
  return settings;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  // The order of a directory listing is unspecified, so whole-list comparisons suit only folders
  // expected to hold a single name.
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

class ReportPrintFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the final name over the X's, so this must be a modifiable array and not a
    // pointer to a literal.
    char name[] = "/tmp/voq73-print-file-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    root_ = name;
    pages_ = root_ / "paginas";
    out_ = root_ / "salida";
    fs::create_directory(pages_);
    fs::create_directory(out_);
  }
  void TearDown() override {
    // A renderer set by a test outlives it. Clearing it here, even after a failed assertion, keeps
    // it from reaching the next test.
    report::set_pdf_renderer(nullptr);
    fs::remove_all(root_);
  }
  std::string page(const std::string& name, const std::vector<std::string>& lines) {
    const std::string file = (pages_ / name).string();
    // ASSERT_TRUE would not compile here, because it returns without a value.
    EXPECT_TRUE(print_test::write_page(file, lines));
    return file;
  }
  std::string pdf_text(const std::string& pdf) {
    std::string text;
    // The final "-" sends the text to standard output, which pdftotext writes in UTF-8, so callers
    // can search it for accented literals.
    EXPECT_EQ(print_test::run({"pdftotext", "-layout", pdf, "-"}, &text), 0) << text;
    return text;
  }

  fs::path root_, pages_, out_;
};

TEST_F(ReportPrintFile, WritesOnePdfAtTheExactPathThatReadsBackWithItsTexts) {
  // The names are given as Windows-1252 bytes and looked for below as UTF-8, so the text must
  // survive the conversion.
  const std::vector<std::string> pages = {
      page("p1.wmf", {"*** JOS\xC9 MU\xD1OZ E HIJOS S.A. ***", "*****1,234,567.89*****"}),
      page("p2.wmf", {"SEGUNDA HOJA"})};
  // A blank inside and one at the end: the name is used as given, never clipped.
  const std::string path = (out_ / "cheques de hoy.pdf ").string();
  report::PrinterSettings settings = file_settings(path);
  settings.set_copies(3);  // a print file holds every copy, as the printer would print them
  report::PrintResult result;
  report::Status s = report::print_pages(pages, "t", settings, &result);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(result.where, report::PrintResult::Where::kFile);
  EXPECT_EQ(result.destination, path);
  EXPECT_EQ(result.pages, 2);

  // Comparing the whole listing proves both the exact name, with its final blank, and that no
  // other file was left.
  EXPECT_EQ(names_in(out_), std::vector<std::string>{"cheques de hoy.pdf "});
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(read_all(path).rfind("%PDF", 0), 0u);
  const std::string text = pdf_text(path);
  EXPECT_NE(text.find("JOSÉ MUÑOZ E HIJOS S.A."), std::string::npos) << text;
  EXPECT_NE(text.find("1,234,567.89"), std::string::npos) << text;
  EXPECT_NE(text.find("SEGUNDA HOJA"), std::string::npos) << text;
  std::string info;
  ASSERT_EQ(print_test::run({"pdfinfo", path}, &info), 0) << info;
  // Two pages in three copies make six PDF pages, while result.pages still counts the two pages
  // given.
  EXPECT_NE(info.find("Pages:           6"), std::string::npos) << info;
  EXPECT_EQ(result.copies, 3);
}

TEST_F(ReportPrintFile, UsesTheThreadsSettingsAndReplacesAnEarlierFile) {
  const std::string path = (out_ / "impresion.pdf").string();
  // The unnamed stream closes at the end of the statement, so the old text is on disk before
  // printing starts.
  std::ofstream(path) << "impresion anterior";
  const std::vector<std::string> pages = {page("p1.wmf", {"HOJA NUEVA"})};
  report::Status s;
  // This overload takes the calling thread's settings, so a new thread leaves those of the test's
  // own thread alone. The join makes it correct to read s afterwards.
  std::thread([&] {
    report::printer_settings() = file_settings(path);
    s = report::print_pages(pages, "t");
  }).join();
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(read_all(path).rfind("%PDF", 0), 0u);
  EXPECT_NE(pdf_text(path).find("HOJA NUEVA"), std::string::npos);
  EXPECT_EQ(names_in(out_), std::vector<std::string>{"impresion.pdf"}) << "no temporary left";
}

TEST_F(ReportPrintFile, NoPagesWritesNothingAndSaysSo) {
  const std::string path = (out_ / "impresion.pdf").string();
  std::ofstream(path) << "impresion anterior";
  report::PrintResult result;
  report::Status s = report::print_pages({}, "t", file_settings(path), &result);
  // Having no pages counts as success, yet the earlier file must stay and the summary must say
  // that nothing was printed.
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(result.where, report::PrintResult::Where::kNothing);
  EXPECT_NE(result.summary.find("No hay páginas"), std::string::npos) << result.summary;
  EXPECT_EQ(read_all(path), "impresion anterior");
}

struct BadPathCase {
  const char* why;
  // The path is made by a function because the output folder exists only once the test runs, and
  // some cases must first put an obstacle there.
  std::string (*path)(const fs::path& out);
  const char* says;
};

const BadPathCase kBadPathCases[] = {
    {"folder that does not exist",
     [](const fs::path& out) { return (out / "falta/x.pdf").string(); }, "no existe"},
    {"folder that is a file",
     [](const fs::path& out) {
       // An ordinary file takes the name that the returned path then uses as a folder.
       std::ofstream(out / "archivo") << "x";
       return (out / "archivo/x.pdf").string();
     },
     "no es una carpeta"},
    {"name of a folder",
     [](const fs::path& out) {
       fs::create_directory(out / "carpeta");
       return (out / "carpeta").string();
     },
     "es una carpeta"},
    // Not writable even for root.
    {"folder that cannot be written", [](const fs::path&) { return std::string("/proc/x.pdf"); },
     "No se puede escribir"},
    {"no name", [](const fs::path&) { return std::string(); }, "No se indicó"},
};

TEST_F(ReportPrintFile, BadPathIsAnErrorAndWritesNothing) {
  const std::vector<std::string> pages = {page("p1.wmf", {"HOJA"})};
  for (const auto& c : kBadPathCases) {
    SCOPED_TRACE(c.why);
    const std::string path = c.path(out_);
    report::PrintResult result;
    report::Status s = report::print_pages(pages, "t", file_settings(path), &result);
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.message().find(c.says), std::string::npos) << s.message();
    EXPECT_EQ(result.where, report::PrintResult::Where::kNothing);
  }
  EXPECT_FALSE(fs::exists("/proc/x.pdf"));
  // The cases leave "archivo" and "carpeta" behind, so the folder is not empty and only temporary
  // names are looked for.
  for (const auto& name : names_in(out_)) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST_F(ReportPrintFile, FailedRenderingLeavesTheEarlierFileAsItWas) {
  const std::string path = (out_ / "impresion.pdf").string();
  const std::vector<std::string> good = {page("p1.wmf", {"HOJA"})};
  struct Case {
    const char* why;
    std::vector<std::string> pages;
    report::PdfRenderer renderer;
  };
  // The first case puts a good page before the missing one, so a valid start must not be enough to
  // replace the file.
  const Case cases[] = {
      {"a page file that is missing", {good[0], (pages_ / "falta.wmf").string()}, nullptr},
      {"a renderer that stops half-way", good,
       [](const report::PageFiles&, const std::string& pdf) {
         // The partial output goes to the path the renderer is handed. The checks below hold only
         // if that path is not the destination and is removed after the error.
         std::ofstream(pdf) << "%PDF-1.4 cortado";
         return report::Status::error("disco lleno");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Written anew for each case, so one case cannot hide damage done by another.
    std::ofstream(path) << "impresion anterior";
    report::set_pdf_renderer(c.renderer);
    report::Status s = report::print_pages(c.pages, "t", file_settings(path));
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.message().find("No se pudo preparar el PDF"), std::string::npos) << s.message();
    EXPECT_EQ(read_all(path), "impresion anterior");
    EXPECT_EQ(names_in(out_), std::vector<std::string>{"impresion.pdf"});
  }
}

TEST(ReportPrintSettings, EachThreadStartsAtOneCopyOfTheDefaultPrinter) {
  // These changes stay on this thread after the test ends. The other tests here pass their
  // settings or print from a new thread, so they do not depend on them.
  report::printer_settings().set_device("OTRA");
  report::printer_settings().set_print_to_file(true);
  report::printer_settings().set_file_name("/tmp/x.pdf");
  report::printer_settings().set_copies(4);
  report::PrinterSettings seen;
  // The new thread must see its own defaults, not the values just set on this one.
  std::thread([&] { seen = report::printer_settings(); }).join();
  EXPECT_EQ(seen.device(), "");
  EXPECT_FALSE(seen.print_to_file());
  EXPECT_EQ(seen.file_name(), "");
  EXPECT_EQ(seen.copies(), 1);
  EXPECT_EQ(report::printer_settings().device(), "OTRA");

  // Counts below one are read back as one, so neither zero nor a negative number is kept.
  for (int asked : {0, -2}) {
    report::printer_settings().set_copies(asked);
    EXPECT_EQ(report::printer_settings().copies(), 1) << asked;
  }
}

// In a POSIX TZ value a positive offset lies west of Greenwich, so "<-05>5" means UTC minus five.
// The zone is set for the whole process and is not restored.
TEST(ReportPrintJobTitle, NamesTheRunWithItsLocalDateAndTime) {
  ::setenv("TZ", "<-05>5", 1);  // five hours behind UTC, no summer time
  ::tzset();
  // tm_year counts from 1900 and tm_mon from zero, so 11 is December.
  std::tm when{};
  when.tm_year = 2026 - 1900;
  when.tm_mon = 11;
  when.tm_mday = 22;
  when.tm_hour = 20;
  when.tm_min = 30;
  when.tm_sec = 59;
  // timegm() reads the fields as UTC, so 20:30:59 becomes 15:30:59 local time. The title drops the
  // seconds and does not round up to 15:31.
  EXPECT_EQ(report::run_job_title("VOQ73 cheques", ::timegm(&when)),
            "VOQ73 cheques 2026-12-22 15:30");
}

}  // namespace
