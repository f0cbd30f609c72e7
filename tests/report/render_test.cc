// Page files drawn as PDF (libharu) and PNG (QPainter): the same texts, the
// fonts embedded, and a right-aligned amount ending where the layout says.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "report/painter.h"
#include "report/render.h"
#include "voucher_fixture.h"

namespace {

using report_test::run;
using report_test::TempDir;
using report_test::Voucher;

// Line 1's amount: right (60) of 15 Arial digits at 9 points from 3104.
constexpr double kAmountRight = 3104 + 1043 - 60;  // thousandths of an inch
// Measured down from the top of the page in the same thousandths. It becomes 341.28 points in the
// PDF test (times 0.072) and pixel row 711 in the PNG test (times 0.15).
constexpr double kAmountTop = 4740;

// Prints n vouchers and closes the report, which the callers do before they use its pages. The
// amount has to be set after fill(), because fill() writes 12,500,000 into the same variable each
// time. The function returns void since ASSERT_TRUE needs that, and a failure there leaves only
// this helper, not the calling test.
void print_vouchers(Voucher* v, int n) {
  v->open();
  for (int i = 1; i <= n; ++i) {
    v->fill(i);
    v->values["LOC:VR_CUENTA[1]"] = 1234567.5;
    ASSERT_TRUE(v->report->print_detail().ok());
  }
  ASSERT_TRUE(v->report->close().ok());
}

TEST(ReportRender, PdfHoldsEveryPageWithItsFontsEmbedded) {
  TempDir dir;
  Voucher v;
  print_vouchers(&v, 3);
  std::string pdf = dir.path + "/cheques.pdf";
  report::Status s = report::render_pdf(v.report->pages(), pdf);
  ASSERT_TRUE(s.ok()) << s.message();

  std::string info = run("pdfinfo '" + pdf + "'");
  // A voucher band is 6,927 high, so two take 13,854 of the 14,000 units on a page and the third
  // voucher starts page 2.
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Pages:\s+2\n)"))) << info;
  // 8.5 by 14 inches at 72 points an inch.
  EXPECT_NE(info.find("612 x 1008 pts"), std::string::npos) << info;
  std::string fonts = run("pdffonts '" + pdf + "'");
  for (const char* face : {"Tahoma", "LiberationSerif-Bold", "LiberationSans", "Voq73ChequeSerif"})
    EXPECT_NE(fonts.find(face), std::string::npos) << face << "\n" << fonts;
  // pdffonts prints type, encoding and then the embedded column, so this matches a TrueType row
  // whose third value is "no".
  std::regex not_embedded(R"(TrueType\s+\S+\s+no\s)");
  EXPECT_FALSE(std::regex_search(fonts, not_embedded)) << fonts;

  std::string words = run("pdftotext -bbox -f 1 -l 1 '" + pdf + "' -");
  EXPECT_NE(words.find(">Descripci\xC3\xB3n<"), std::string::npos) << "Windows-1252 ó read back";
  std::smatch m;
  // The groups are xMin, yMin and xMax of the word box. The match holds iterators into words, so
  // that string must stay alive and unchanged until the last use of m.
  ASSERT_TRUE(std::regex_search(
      words, m,
      std::regex(R"re(xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)"[^>]*>1,234,567.50<)re")));
  // A point is 1/72 inch, so a thousandth is 0.072 points and the right edge of 4087 lands at
  // about 294.3.
  EXPECT_NEAR(std::stod(m[3]), kAmountRight * 0.072, 0.5) << "right edge, points";
  EXPECT_NEAR(std::stod(m[2]), kAmountTop * 0.072, 3) << "top, points";
  std::string page2 = run("pdftotext -f 2 -l 2 '" + pdf + "' -");
  EXPECT_NE(page2.find("CE-003"), std::string::npos);
  EXPECT_EQ(page2.find("CE-001"), std::string::npos);
}

TEST(ReportRender, PngPaintsTheFieldsWhereTheLayoutPutsThem) {
  TempDir dir;
  Voucher v;
  print_vouchers(&v, 2);
  report::Page page = v.page(0);
  std::string png = dir.path + "/pagina.png";
  report::Status s = report::render_png(page, png, 150);
  ASSERT_TRUE(s.ok()) << s.message();
  // The folder is deleted when the test ends. Setting this environment variable to a path keeps a
  // copy of the picture to look at.
  if (const char* keep = std::getenv("VOQ73_KEEP_PNG"))
    std::filesystem::copy_file(png, keep, std::filesystem::copy_options::overwrite_existing);

  QImage image(QString::fromStdString(png));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.width(), 1275);
  EXPECT_EQ(image.height(), 2100);
  // Antialiased edge pixels lighter than mid grey do not count as ink, which keeps the measured
  // edges close to the solid part of the glyphs.
  auto dark = [&](int x, int y) { return qGray(image.pixel(x, y)) < 128; };
  // The rightmost ink of line 1's amount, between the name and type columns.
  const double px = 0.15;  // pixels per thousandth at 150 dpi
  // -1 means that no ink was found. The window below spans roughly columns 555 to 629, which
  // leaves room on both sides of the expected edge at 613.
  int right = -1, top = 2100;
  for (int y = static_cast<int>(kAmountTop * px); y < static_cast<int>((kAmountTop + 150) * px);
       ++y)
    for (int x = static_cast<int>(3700 * px); x < static_cast<int>(4200 * px); ++x)
      if (dark(x, y)) {
        right = std::max(right, x);
        top = std::min(top, y);
      }
  // Without this stop an empty window would leave right at -1 and satisfy the upper bound that
  // follows.
  ASSERT_GE(right, 0) << "the amount is painted";
  // Ink stops short of the advance by the last digit's side bearing (under a pixel).
  EXPECT_LE(right, kAmountRight * px);
  // The edge is at 4087 * 0.15 = 613.05, so together the two bounds accept columns 611 to 613.
  EXPECT_GE(right, kAmountRight * px - 3);
  // The left edge of "Banco Gira:" at 604.
  int left = 1275;
  // left starts at the image width, so if nothing is painted here it stays at 1275 and the
  // comparison with 90.6 fails.
  for (int y = static_cast<int>(3750 * px); y < static_cast<int>(3880 * px); ++y)
    for (int x = static_cast<int>(500 * px); x < static_cast<int>(1200 * px); ++x)
      if (dark(x, y)) left = std::min(left, x);
  EXPECT_NEAR(left, 604 * px, 2);
  // The second voucher's band: ink below 6,927 too, and none past the page's
  // used area at the bottom.
  bool second = false, bottom = false;
  // The first strip begins at 6927 + 3396 = 10323, about row 1548, and belongs to the second
  // voucher. The last strip, from row 2085 down, must stay white across the whole width.
  for (int x = 0; x < 1275; ++x) {
    for (int y = static_cast<int>((6927 + 3396) * px); y < static_cast<int>((6927 + 3600) * px);
         ++y)
      second |= dark(x, y);
    for (int y = static_cast<int>(13900 * px); y < 2100; ++y) bottom |= dark(x, y);
  }
  EXPECT_TRUE(second);
  EXPECT_FALSE(bottom);
}

// Builds the page directly instead of through a file, so that sizes the reader would refuse still
// reach the rendering code.
report::Page blank_page(int width, int height, int inch) {
  report::Page page;
  page.width = width;
  page.height = height;
  page.inch = inch;
  return page;
}

// The image is sized from the page and the resolution, and refused before
// any memory is taken for it when it would pass the cap.
TEST(ReportRender, PngSizeComesFromThePageAndIsCapped) {
  struct Case {
    const char* why;
    int width, height, inch, dpi;
    int pixels_wide, pixels_high;  // 0: refused
  };
  // Each side is units / inch * dpi: 8500 / 1000 * 600 gives 5100. The 600 dpi page comes to about
  // 43 million pixels and passes, while 9000 x 9000 is 81 million and does not. A single unit at
  // 150 dpi is 0.15 of a pixel, which leaves no image to make.
  const Case cases[] = {
      {"the voucher page", 8500, 14000, 1000, 150, 1275, 2100},
      {"the voucher page at 600 dpi", 8500, 14000, 1000, 600, 5100, 8400},
      {"landscape", 14000, 8500, 1000, 150, 2100, 1275},
      {"100 inches a side: 15,000 pixels", 10000, 10000, 100, 150, 0, 0},
      {"60 inches a side: 81 million pixels", 6000, 6000, 100, 150, 0, 0},
      {"less than a pixel", 1, 1, 1000, 150, 0, 0},
      {"no resolution", 8500, 14000, 1000, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    report::Page page = blank_page(c.width, c.height, c.inch);
    int w = 0, h = 0;
    report::Status s = report::image_size(page, c.dpi, &w, &h);
    if (c.pixels_wide == 0) {
      EXPECT_FALSE(s.ok());
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(w, c.pixels_wide);
    EXPECT_EQ(h, c.pixels_high);
  }

  TempDir dir;
  report::Page big = blank_page(10000, 10000, 100);
  std::string png = dir.path + "/grande.png";
  report::Status s = report::render_png(big, png, 150);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("15000 x 15000"), std::string::npos) << s.message();
  EXPECT_FALSE(std::filesystem::exists(png));
}

TEST(ReportRender, PdfRefusesPagesAndFontsLibharuCannotHold) {
  struct Case {
    const char* why;
    int width, height, inch, font_height;
    const char* refusal;
  };
  // 40 thousandths are 2.88 points, and a font height of 14000 is 1,008 points. The first row uses
  // an ordinary font of about 10 points, so its refusal can only come from the page.
  const Case cases[] = {
      {"a page of under 3 points", 40, 14000, 1000, 139, "puntos de lado"},
      {"a font of 1,008 points", 8500, 14000, 1000, 14000, "1008 puntos"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    report::Page page = blank_page(c.width, c.height, c.inch);
    page.runs.push_back({{"Arial", c.font_height, 400}, 10, 10, 0, 0, "W"});
    // A new writer for each row keeps one refusal from affecting the next.
    report::PdfWriter pdf;
    report::Status s = pdf.add_page(page);
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.message().find(c.refusal), std::string::npos) << s.message();
  }
}

TEST(ReportRender, UnreadablePageIsAnError) {
  TempDir dir;
  std::string bad = dir.path + "/bad.wmf";
  // The temporary stream is closed at the end of this statement, so the bytes are on disk before
  // the page is read.
  std::ofstream(bad) << "not a page";
  EXPECT_FALSE(report::render_pdf({bad}, dir.path + "/out.pdf").ok());
  EXPECT_FALSE(report::render_pdf({dir.path + "/missing.wmf"}, dir.path + "/out.pdf").ok());
}

}  // namespace
