// The PDF writer draws exactly what libharu's own page operators draw for the
// same placed runs: the same words in the same boxes, the same fonts (the
// same subsets), the same pixels. The reference is built here with
// HPDF_Page_TextOut and its kin; poppler reads both.
#include <gtest/gtest.h>
#include <hpdf.h>
#include <sys/resource.h>

#include <csignal>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>

#include "report/render.h"
#include "voucher_fixture.h"

namespace {

// A run made field by field: GCC 12 at -O3 warns of strings it takes for
// uninitialised in a braced list of runs.
report::TextRun text_run(const report::RunFont& font, int x, int y, uint16_t align, uint32_t colour,
                         std::string text) {
  report::TextRun r;
  r.font = font;
  r.x = x;
  r.y = y;
  r.align = align;
  r.colour = colour;
  r.text = std::move(text);
  return r;
}

using report_test::run;
using report_test::TempDir;
using report_test::Voucher;

// Draws the same three pages twice, once with report::PdfWriter and once with libharu's page
// operators, and requires poppler to find no difference between the two PDFs. Two pages come from
// a filled voucher report and the third is built by hand from edge cases. write_reference() must
// get the very pages the writer got, because words, font tables and pixels are compared for
// equality. slurp() loads the rasters as raw bytes and gives an empty string for a file it cannot
// open.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// `pages` drawn through libharu's page operators, every run where
// place_runs() puts it, in its font, size and colour.
void write_reference(const std::vector<report::Page>& pages, const std::string& path) {
  // Without an error handler libharu reports failures only through return values and the
  // document's error state, so a failed call does not stop the ones after it.
  HPDF_Doc doc = HPDF_New(nullptr, nullptr);
  ASSERT_NE(doc, nullptr);
  HPDF_SetCompressionMode(doc, HPDF_COMP_ALL);
  std::map<std::string, HPDF_Font> fonts;
  for (const report::Page& page : pages) {
    // Page units become points: at 1000 units to the inch the factor is 0.072, so a height of
    // 14000 gives a top of 1008 points.
    const double to_pt = 72.0 / page.inch, top = page.height * to_pt;
    HPDF_Page p = HPDF_AddPage(doc);
    HPDF_Page_SetWidth(p, static_cast<HPDF_REAL>(page.width * to_pt));
    HPDF_Page_SetHeight(p, static_cast<HPDF_REAL>(top));
    std::vector<report::PlacedRun> placed;
    ASSERT_TRUE(report::place_runs(page, &placed).ok());
    HPDF_Page_BeginText(p);
    for (const report::PlacedRun& r : placed) {
      // A path seen for the first time inserts a null handle, and the reference lets the load
      // below fill it in, so later runs with that path reuse the font.
      HPDF_Font& font = fonts[r.file.path];
      if (!font) {
        const char* name =
            r.file.path.ends_with(".ttc")
                ? HPDF_LoadTTFontFromFile2(doc, r.file.path.c_str(),
                                           static_cast<HPDF_UINT>(r.file.index), HPDF_TRUE)
                : HPDF_LoadTTFontFromFile(doc, r.file.path.c_str(), HPDF_TRUE);
        // The texts hold one byte per character in Windows-1252, so this encoding lets a byte such
        // as E9 draw as é without conversion.
        font = HPDF_GetFont(doc, name, "WinAnsiEncoding");
      }
      HPDF_Page_SetFontAndSize(p, font, static_cast<HPDF_REAL>(r.em * to_pt));
      // Red is in the lowest byte and blue in the third: 0x000000FF is pure red and 0x00FF0000
      // pure blue.
      HPDF_Page_SetRGBFill(p, (r.colour & 0xFF) / 255.0f, ((r.colour >> 8) & 0xFF) / 255.0f,
                           ((r.colour >> 16) & 0xFF) / 255.0f);
      std::string text(r.text);
      // HPDF_Page_TextOut takes a C string and would stop at a zero byte, so "A\0B" is drawn as "A
      // B".
      for (char& c : text)
        if (c == '\0') c = ' ';
      // PDF measures y upwards from the bottom edge, so a baseline 900 units down a 14000-unit
      // page lands at 1008 - 64.8 = 943.2 points.
      HPDF_Page_TextOut(p, static_cast<HPDF_REAL>(r.left * to_pt),
                        static_cast<HPDF_REAL>(top - r.baseline * to_pt), text.c_str());
    }
    // Path operators are not allowed inside a text object, so it must end before the lines are
    // drawn.
    HPDF_Page_EndText(p);
    // Stroking needs a current path, so a page without lines must skip the whole block.
    if (!page.lines.empty()) {
      HPDF_Page_SetLineWidth(p, 0.5f);
      HPDF_Page_SetRGBStroke(p, 0, 0, 0);
      for (const report::Line& line : page.lines) {
        HPDF_Page_MoveTo(p, static_cast<HPDF_REAL>(line.x1 * to_pt),
                         static_cast<HPDF_REAL>(top - line.y1 * to_pt));
        HPDF_Page_LineTo(p, static_cast<HPDF_REAL>(line.x2 * to_pt),
                         static_cast<HPDF_REAL>(top - line.y2 * to_pt));
      }
      HPDF_Page_Stroke(p);
    }
  }
  EXPECT_EQ(HPDF_SaveToFile(doc, path.c_str()), HPDF_OK);
  HPDF_Free(doc);
}

// Texts that exercise the writer's strings, moves and state: escapes, a zero
// byte, an empty text, every alignment, several faces and colours, lines.
report::Page tricky_page() {
  constexpr uint16_t kRightBaseline = report::kTaRight | report::kTaBaseline;
  constexpr uint16_t kCentreBottom = report::kTaCenter | report::kTaBottom;
  report::Page page;
  page.width = 8500;
  page.height = 14000;
  page.inch = 1000;
  const report::RunFont arial{"Arial", 139, 400}, bold{"Arial", 167, 700},
      times{"Times New Roman", 125, 400, true}, tahoma{"Tahoma", 111, 400};
  page.runs.clear();
  page.runs.push_back(
      text_run(arial, 500, 500, report::kTaLeft, 0, "(par\xE9ntesis) \\ 100% #/<>[]{}"));
  page.runs.push_back(text_run(bold, 8000, 900, kRightBaseline, 0x000000FF, "$ 1,234,567.50"));
  page.runs.push_back(text_run(times, 4250, 1300, kCentreBottom, 0x00FF0000, "centrado \xAB\xBB"));
  page.runs.push_back(text_run(tahoma, 500, 1700, report::kTaLeft, 0, std::string("A\0B", 3)));
  page.runs.push_back(text_run(tahoma, 500, 2100, report::kTaLeft, 0, ""));
  page.runs.push_back(
      text_run(arial, 8400, 2500, report::kTaRight, 0x00008000, "\x80 \x96 \xD1\xF1 \xFF"));
  page.runs.push_back(text_run({}, 500, 2900, report::kTaLeft, 0, "sin fuente"));
  page.runs.push_back(text_run(arial, 500, 13500, report::kTaLeft, 0, "al pie"));
  page.lines = {{250, 250, 8250, 250}, {250, 250, 250, 13750}};
  return page;
}

TEST(ReportPdfWriter, DrawsWhatLibharusOwnOperatorsDraw) {
  TempDir dir;
  Voucher v;
  v.open();
  for (int i = 1; i <= 3; ++i) {
    v.fill(i);
    v.values["LOC:VR_CUENTA[1]"] = 1234567.5;
    ASSERT_TRUE(v.report->print_detail().ok());
  }
  ASSERT_TRUE(v.report->close().ok());
  std::vector<report::Page> pages = {v.page(0), v.page(1), tricky_page()};

  const std::string ours = dir.path + "/ours.pdf", theirs = dir.path + "/theirs.pdf";
  {
    report::PdfWriter pdf;
    for (const report::Page& page : pages) ASSERT_TRUE(pdf.add_page(page).ok());
    report::Status s = pdf.save(ours);
    ASSERT_TRUE(s.ok()) << s.message();
  }
  write_reference(pages, theirs);

  // The words and their boxes (not the document's information, which names
  // its producer), and the fonts but for their object numbers.
  const auto words_of = [](const std::string& pdf) {
    const std::string all = run("pdftotext -bbox '" + pdf + "' -");
    return all.substr(std::min(all.find("<doc>"), all.size()));
  };
  const auto fonts_of = [](const std::string& pdf) {
    return std::regex_replace(run("pdffonts '" + pdf + "'"), std::regex(R"((yes|no) +[0-9]+ +0\n)"),
                              "$1\n");
  };
  const std::string words = words_of(ours);
  EXPECT_NE(words.find("centrado"), std::string::npos) << words;
  EXPECT_EQ(words, words_of(theirs));
  const std::string fonts = fonts_of(ours);
  EXPECT_NE(fonts.find("HPDFAH+LiberationSans-Bold,Bold"), std::string::npos) << fonts;
  EXPECT_EQ(fonts, fonts_of(theirs));

  run("pdftoppm -r 100 '" + ours + "' '" + dir.path + "/ours'");
  run("pdftoppm -r 100 '" + theirs + "' '" + dir.path + "/theirs'");
  for (int n = 1; n <= static_cast<int>(pages.size()); ++n) {
    SCOPED_TRACE("page " + std::to_string(n));
    const std::string image = slurp(dir.path + "/ours-" + std::to_string(n) + ".ppm");
    ASSERT_GT(image.size(), 850u * 1400u * 3u);
    EXPECT_TRUE(image == slurp(dir.path + "/theirs-" + std::to_string(n) + ".ppm"))
        << "the pixels differ";
  }
}

// A print file has a page a voucher, far past the 32,767 entries one page
// array holds. Each page is a single run, so the file stays small and quick.
TEST(ReportPdfWriter, PrintFileOfTwoHundredThousandPagesOpens) {
  constexpr int kPages = 200'000;
  TempDir dir;
  report::Page page;
  page.width = 8500;
  page.height = 3500;
  page.inch = 1000;
  page.runs.push_back(text_run({"Arial", 139, 400}, 500, 500, report::kTaLeft, 0, ""));
  const std::string path = dir.path + "/cheques.pdf";
  report::PdfWriter pdf;
  ASSERT_TRUE(pdf.open(path).ok());
  for (int n = 1; n <= kPages; ++n) {
    page.runs[0].text = std::to_string(n);
    report::Status s = pdf.add_page(page);
    ASSERT_TRUE(s.ok()) << "page " << n << ": " << s.message();
  }
  report::Status s = pdf.save(path);
  ASSERT_TRUE(s.ok()) << s.message();

  const std::string info = run("pdfinfo '" + path + "'");
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Pages:\s+200000\n)"))) << info;
  for (int n : {1, 32768, kPages}) {
    const std::string at = std::to_string(n);
    EXPECT_EQ(run("pdftotext -f " + at + " -l " + at + " '" + path + "' -"), at + "\n\n\f")
        << "page " << n;
  }
}

// A write the file system refuses half-way (here a file-size limit, as a
// full disk would) fails the document, from the writer thread to the caller,
// and leaves the earlier file at the path as it was, with no temporary beside it.
TEST(ReportPdfWriter, WriteRefusedHalfWayLeavesTheEarlierFileAsItWas) {
  TempDir dir;
  const std::string path = dir.path + "/cheques.pdf";
  { std::ofstream(path) << "impresion anterior"; }
  report::Page page;
  page.width = 8500;
  page.height = 3500;
  page.inch = 1000;
  page.runs.push_back(text_run({"Arial", 139, 400}, 500, 500, report::kTaLeft, 0, ""));

  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit limited = before;
  limited.rlim_cur = 512 * 1024;  // a few thousand pages
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  report::Status s;
  {
    report::PdfWriter pdf;
    s = pdf.open(path);
    for (int n = 1; s.ok() && n <= 20'000; ++n) {
      page.runs[0].text = "pagina " + std::to_string(n);
      s = pdf.add_page(page);
    }
    if (s.ok()) s = pdf.save(path);
  }
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("No se pudo escribir el PDF"), std::string::npos) << s.message();
  EXPECT_EQ(slurp(path), "impresion anterior");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"cheques.pdf"});
}

}  // namespace
