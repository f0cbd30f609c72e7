// The engine laying out the voucher page: pagination, breaks, pictures as
// printed, font replacement, landscape, binding errors and page files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "report/fonts.h"
#include "report/page.h"
#include "report/report.h"
#include "small_disk.h"
#include "voq73/data/voucher_layout.h"
#include "voucher_fixture.h"

namespace {

using report::Page;
using report_test::find_run;
using report_test::Voucher;

constexpr int kBand = 6927;
constexpr int kFooter = 52;
constexpr int kCbteY = 3396;  // ?LOC:N_CBTE in its band

// The tops of the bands on a page, found by their voucher numbers.
std::vector<int> voucher_tops(const Page& page) {
  std::vector<int> tops;
  for (const auto& r : page.runs)
    if (r.text.rfind("CE-00", 0) == 0) tops.push_back(r.y - kCbteY);
  return tops;
}

TEST(ReportPagination, OneVoucherIsOnePageWithTheBandAtTheTop) {
  Voucher v;
  v.open();
  v.fill(1);
  ASSERT_TRUE(v.report->print_detail().ok());
  ASSERT_TRUE(v.report->close().ok());
  ASSERT_EQ(v.report->pages().size(), 1u);
  EXPECT_EQ(v.captured, v.report->pages());
  Page p = v.page(0);
  EXPECT_EQ(p.width, 8500);
  EXPECT_EQ(p.height, 14000);
  EXPECT_EQ(voucher_tops(p), std::vector<int>{0});
  for (const auto& r : p.runs) EXPECT_LT(r.y, kBand) << r.text;
}

TEST(ReportPagination, ThreeVouchersOfOneBreakGoTwoAndOne) {
  Voucher v;
  v.open();
  for (int i = 1; i <= 3; ++i) {
    v.fill(i);
    v.values["CIG:CORTE"] = std::string("A");
    ASSERT_TRUE(v.report->print_detail().ok());
  }
  ASSERT_TRUE(v.report->close().ok());
  ASSERT_EQ(v.report->pages().size(), 2u);
  EXPECT_EQ(voucher_tops(v.page(0)), (std::vector<int>{0, kBand}));
  EXPECT_EQ(voucher_tops(v.page(1)), std::vector<int>{0});
  EXPECT_TRUE(find_run(v.page(1), "CE-003"));
}

TEST(ReportPagination, AChangeOfBreakPutsTheFooterBetweenTheBands) {
  struct Case {
    const char* why;
    std::vector<std::string> breaks;
    std::vector<int> tops_page1;
  };
  const Case cases[] = {
      {"equal breaks: bands one under the other", {"A", "A  "}, {0, kBand}},
      {"a new break: the footer's 52 in between", {"A", "B"}, {0, kBand + kFooter}},
      {"an empty break (global orders) is a value too", {"", "B"}, {0, kBand + kFooter}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Voucher v;
    v.open();
    for (size_t i = 0; i < c.breaks.size(); ++i) {
      v.fill(static_cast<int>(i + 1));
      v.values["CIG:CORTE"] = c.breaks[i];
      ASSERT_TRUE(v.report->print_detail().ok());
    }
    ASSERT_TRUE(v.report->close().ok());
    ASSERT_EQ(v.report->pages().size(), 1u);
    EXPECT_EQ(voucher_tops(v.page(0)), c.tops_page1);
  }
}

// A binding may hand its texts over as views; the break value of a band is
// kept as it was then, not as the binding's text reads later.
TEST(ReportPagination, ABreakGivenAsAViewIsKeptAsItWasAtItsBand) {
  Voucher v;
  v.open();
  std::string corte = "A";
  v.fill(1);
  v.values["CIG:CORTE"] = std::string_view(corte);
  ASSERT_TRUE(v.report->print_detail().ok());
  corte = "B";  // the same text, changed where it lies
  v.fill(2);
  v.values["CIG:CORTE"] = std::string_view(corte);
  ASSERT_TRUE(v.report->print_detail().ok());
  ASSERT_TRUE(v.report->close().ok());
  ASSERT_EQ(v.report->pages().size(), 1u);
  EXPECT_EQ(voucher_tops(v.page(0)), (std::vector<int>{0, kBand + kFooter}));
}

TEST(ReportPagination, NothingPrintedWritesNoPage) {
  Voucher v;
  v.open();
  ASSERT_TRUE(v.report->end_page().ok());
  ASSERT_TRUE(v.report->close().ok());
  EXPECT_TRUE(v.report->pages().empty());
  EXPECT_TRUE(v.captured.empty());
}

TEST(ReportPagination, EndPageStartsTheNextDetailOnANewPage) {
  Voucher v;
  v.open();
  v.fill(1);
  ASSERT_TRUE(v.report->print_detail().ok());
  ASSERT_TRUE(v.report->end_page().ok());
  v.fill(2);
  ASSERT_TRUE(v.report->print_detail().ok());
  ASSERT_TRUE(v.report->close().ok());
  ASSERT_EQ(v.report->pages().size(), 2u);
  EXPECT_EQ(voucher_tops(v.page(1)), std::vector<int>{0});
  EXPECT_FALSE(v.report->print_detail().ok()) << "closed reports print nothing";
}

TEST(ReportBinding, UnboundVariablesAreNamedAtOpen) {
  report::Binding binding;
  for (const std::string& name : voq73::voucher_variables())
    if (name != "LOC:CUENTA[12]" && name != "CIG:CORTE")
      binding[name] = [] { return report::Value(std::string()); };
  std::unique_ptr<report::Report> r;
  report::Status s = report::Report::open(voq73::voucher_layout(), binding, &r);
  ASSERT_FALSE(s.ok());
  EXPECT_FALSE(r);
  EXPECT_NE(s.message().find("CIG:CORTE"), std::string::npos) << s.message();
  EXPECT_NE(s.message().find("LOC:CUENTA[12]"), std::string::npos) << s.message();
}

TEST(ReportLayout, VoucherHasItsControlsInOrderAndNinetyFourVariables) {
  report::Layout l = voq73::voucher_layout();
  ASSERT_EQ(l.detail.controls.size(), 105u);
  EXPECT_EQ(l.detail.controls.front().name, "?VLRNET");           // control 3
  EXPECT_EQ(l.detail.controls[4].name, "?LOC:RAZONSOCIAL");       // control 7
  EXPECT_EQ(l.detail.controls[33].name, "?STRING142");            // control 36
  EXPECT_EQ(l.detail.controls[64].name, "?LOC:TIPO_1");           // control 67
  EXPECT_EQ(l.detail.controls[90].name, "?CIG:USUARIO");          // control 93
  EXPECT_EQ(l.detail.controls.back().name, "?LOC:VR_CUENTA_12");  // control 107
  int fields = 0;
  for (const auto& c : l.detail.controls) fields += !c.variable.empty();
  EXPECT_EQ(fields + 1, 94) << "the group's break and one address per field control";
  EXPECT_EQ(l.detail.height, kBand);
  EXPECT_EQ(l.group.footer.height, kFooter);
  EXPECT_EQ(l.group.break_variable, "CIG:CORTE");
}

// What the page shows for the pictures of the layout.
TEST(ReportPrinted, DayAndMonthAreRightAlignedInTwoPositions) {
  Voucher v;
  v.open();
  v.fill(1);
  ASSERT_TRUE(v.report->print_detail().ok());
  v.fill(2);
  v.values["RPT:DIAPAG"] = std::string("00");
  v.values["RPT:MESPAG"] = std::string("  ");
  ASSERT_TRUE(v.report->print_detail().ok());
  ASSERT_TRUE(v.report->close().ok());
  Page p = v.page(0);
  int day_runs = 0, month_runs = 0;
  for (const auto& r : p.runs) {
    if (r.text.find('7') != std::string::npos && r.text.size() <= 2) {
      ++day_runs;
      EXPECT_LT(r.y, kBand) << "only the first voucher shows a day";
      if (r.x == 2667) {
        EXPECT_EQ(r.text, " 7") << "left-aligned n2b keeps the position of the tens";
      } else {
        EXPECT_EQ(r.text, "7");
        EXPECT_EQ(r.align & report::kTaHorizontalMask, report::kTaRight);
        EXPECT_EQ(r.x, 4604 + 229 - 20) << "right (20) of a control 229 wide";
      }
    }
    if (r.text == "12") ++month_runs;
  }
  EXPECT_EQ(day_runs, 2) << "cheque and voucher head of voucher one; voucher two shows none";
  EXPECT_EQ(month_runs, 2);
}

TEST(ReportPrinted, AmountsHaveTwoSeparatorsAndEndSixtyInFromTheirWidth) {
  Voucher v;
  v.open();
  v.fill(1);
  v.values["LOC:VR_CUENTA[1]"] = 1234567.5;
  v.values["LOC:VR_CUENTA[11]"] = 1234567.5;
  v.values["LOC:VR_CUENTA[2]"] = 0.0;
  ASSERT_TRUE(v.report->print_detail().ok());
  ASSERT_TRUE(v.report->close().ok());
  Page p = v.page(0);
  std::vector<const report::TextRun*> amounts;
  for (const auto& r : p.runs)
    if (r.text == "1,234,567.50") amounts.push_back(&r);
  ASSERT_EQ(amounts.size(), 2u);
  // Arial is Liberation Sans here; its digits are 1139 of 2048 units wide, so
  // 15 positions at 9 points are 15 * 1139 / 2048 * 125 = 1042.8 thousandths.
  EXPECT_EQ(amounts[0]->x, 3104 + 1043 - 60);
  EXPECT_EQ(amounts[1]->x, 6479 + 1043 - 60);
  for (const auto* a : amounts) {
    EXPECT_EQ(a->align & report::kTaHorizontalMask, report::kTaRight);
    EXPECT_EQ(a->font.face, "Arial");
  }
  for (const auto& r : p.runs) {
    if (r.y == 4896) {
      EXPECT_NE(r.align & report::kTaHorizontalMask, report::kTaRight)
          << "line 2's amount is 0: " << r.text;
    }
    EXPECT_EQ(r.text.find('#'), std::string::npos);
  }
}

TEST(ReportPrinted, LongTextsAreCutAtTheirPictureWidth) {
  Voucher v;
  v.open();
  v.fill(1);
  std::string payee(70, 'P');
  v.values["LOC:RAZONSOCIAL"] = payee;
  v.values["CIG:USUARIO"] = std::string("ADMINISTRADOR_DEL_SISTEMA");
  v.values["LOC:DESCRIPCION2[4]"] = std::string("LINEA CUATRO");  // not on the page
  ASSERT_TRUE(v.report->print_detail().ok());
  ASSERT_TRUE(v.report->close().ok());
  Page p = v.page(0);
  EXPECT_TRUE(find_run(p, std::string(65, 'P')));
  EXPECT_FALSE(find_run(p, payee));
  EXPECT_TRUE(find_run(p, "ADMINISTRADO"));
  EXPECT_FALSE(find_run(p, "LINEA CUATRO"));
  const report::TextRun* heading = find_run(p, "Descripci\xF3n");
  ASSERT_TRUE(heading) << "the caption keeps its Windows-1252 byte";
  EXPECT_EQ(heading->font.face, "Tahoma");
  EXPECT_EQ(heading->font.height, 125);
}

TEST(ReportFonts, ControlsKeepTheirOwnFontsOrTakeTheDefaultParts) {
  Voucher v;
  v.open();
  v.fill(1);
  ASSERT_TRUE(v.report->print_detail().ok());
  ASSERT_TRUE(v.report->close().ok());
  Page p = v.page(0);
  struct Case {
    const char* text;
    report::RunFont font;
  };
  const Case cases[] = {
      {"****12,345,678****", {"Times New Roman", 167, 700}},
      {"2026", {"Garamond", 153, 700}},
      {"Otro Beneficiario:", {"Tahoma", 125, 700}},  // Tahoma, default size, bold
      {"Cbte Contable :", {"Tahoma", 125, 700}},     // default typeface and size, bold
      {"CE 2026-0042", {"Tahoma", 111, 400}},        // default typeface, 8
      {"PROVEEDORES NACIONALES", {"Garamond", 125, 400}},
      {"MGARCIA", {"Tahoma", 125, 400}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const report::TextRun* r = find_run(p, c.text);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->font, c.font);
  }
}

TEST(ReportFonts, ReplacingEveryControlsFontChangesEveryText) {
  Voucher v;
  v.open();
  EXPECT_EQ(v.report->last_control(), 108);
  v.report->set_all_fonts(report::Font{"Arial", 10, 700, false, 0x0000FF});
  v.fill(1);
  ASSERT_TRUE(v.report->print_detail().ok());
  ASSERT_TRUE(v.report->close().ok());
  Page p = v.page(0);
  ASSERT_GT(p.runs.size(), 40u);
  for (const auto& r : p.runs) {
    EXPECT_EQ(r.font, (report::RunFont{"Arial", 139, 700})) << r.text;
    EXPECT_EQ(r.colour, 0x0000FFu) << r.text;
  }
}

TEST(ReportFonts, ReplacingOneControlByNumber) {
  Voucher v;
  v.open();
  ASSERT_TRUE(v.report->set_font(7, report::Font{"Arial", 14, 0, false, {}}).ok());
  EXPECT_FALSE(v.report->set_font(0, report::Font{}).ok());
  EXPECT_FALSE(v.report->set_font(109, report::Font{}).ok());
  v.fill(1);
  ASSERT_TRUE(v.report->print_detail().ok());
  ASSERT_TRUE(v.report->close().ok());
  Page p = v.page(0);
  const auto* payee = find_run(p, "***DISTRIBUIDORA DE PAPELES DEL VALLE S.A.S.***");
  ASSERT_TRUE(payee);
  EXPECT_EQ(payee->font, (report::RunFont{"Arial", 194, 700}))
      << "the weight it leaves open stays bold";
  EXPECT_EQ(find_run(p, "****12,345,678****")->font.face, "Times New Roman");
}

// The engine prepares each control once (font, width, picture) and lays
// every band from that: a font replaced after a band was laid must reach the
// next band, with the width that the new font gives a control sized by its
// picture and aligned on its right edge.
TEST(ReportFonts, AFontReplacedBetweenBandsReachesTheNextBand) {
  const report::Layout layout = voq73::voucher_layout();
  const auto& controls = layout.detail.controls;
  const auto at = std::find_if(controls.begin(), controls.end(), [](const report::Control& c) {
    return c.name == "?LOC:VR_CUENTA_1";
  });
  ASSERT_NE(at, controls.end());
  const int number = 3 + static_cast<int>(at - controls.begin());
  const report::Font replacement{"Times New Roman", 14, 700, false, {}};
  report::Control replaced = *at;
  replaced.font = replacement.over(at->font);
  int old_width = 0, new_width = 0;
  ASSERT_TRUE(report::control_width(*at, layout.default_font, &old_width).ok());
  ASSERT_TRUE(report::control_width(replaced, layout.default_font, &new_width).ok());
  ASSERT_NE(new_width, old_width);

  Voucher v;
  v.open();
  v.fill(1);
  ASSERT_TRUE(v.report->print_detail().ok());
  ASSERT_TRUE(v.report->set_font(number, replacement).ok());
  v.fill(2);
  ASSERT_TRUE(v.report->print_detail().ok());
  ASSERT_TRUE(v.report->close().ok());
  ASSERT_EQ(v.report->pages().size(), 1u);
  std::vector<report::TextRun> amounts;
  for (const auto& r : v.page(0).runs)
    if (r.text == "12,500,000.00") amounts.push_back(r);
  ASSERT_EQ(amounts.size(), 2u);
  EXPECT_EQ(amounts[0].font, (report::RunFont{"Arial", 125, 400}));
  EXPECT_EQ(amounts[1].font, (report::RunFont{"Times New Roman", 194, 700}));
  EXPECT_EQ(amounts[1].y - amounts[0].y, kBand);
  EXPECT_EQ(amounts[1].x - amounts[0].x, new_width - old_width)
      << "the right edge follows the width in the new font";
}

TEST(ReportLandscape, PageTurnsAndHoldsOneVoucher) {
  Voucher v;
  v.open(/*landscape=*/true);
  for (int i = 1; i <= 2; ++i) {
    v.fill(i);
    ASSERT_TRUE(v.report->print_detail().ok());
  }
  ASSERT_TRUE(v.report->close().ok());
  ASSERT_EQ(v.report->pages().size(), 2u);
  Page p = v.page(0);
  EXPECT_EQ(p.width, 14000);
  EXPECT_EQ(p.height, 8500);
  EXPECT_EQ(voucher_tops(p), std::vector<int>{0});
}

TEST(ReportFiles, PageFilesArePrivateAndRemovedWithTheReport) {
  std::string folder, page;
  {
    Voucher v;
    v.open();
    v.fill(1);
    ASSERT_TRUE(v.report->print_detail().ok());
    ASSERT_TRUE(v.report->close().ok());
    folder = v.report->folder();
    page = v.report->pages().at(0);
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(std::filesystem::path(page).parent_path(), folder);
  }
  EXPECT_FALSE(std::filesystem::exists(page));
  EXPECT_FALSE(std::filesystem::exists(folder));

  {
    Voucher v;
    v.open();
    v.report->keep_files(true);
    v.fill(1);
    ASSERT_TRUE(v.report->print_detail().ok());
    ASSERT_TRUE(v.report->close().ok());
    page = v.report->pages().at(0);
    folder = v.report->folder();
  }
  EXPECT_TRUE(std::filesystem::exists(page));
  std::filesystem::remove_all(folder);
}

TEST(ReportFiles, SingleBandPageIsWrittenApartFromThePreview) {
  report_test::TempDir dir;
  Voucher v;
  v.open();
  v.fill(1);
  ASSERT_TRUE(v.report->print_detail().ok());
  v.fill(2);
  std::string path = dir.path + "/CE-002.wmf";
  ASSERT_TRUE(v.report->write_single_band_page(path).ok());
  EXPECT_TRUE(v.captured.empty());
  report_test::expect_wmf2svg_reads(path);
  Page alone;
  ASSERT_TRUE(report::read_page(path, &alone).ok());
  EXPECT_EQ(voucher_tops(alone), std::vector<int>{0});
  EXPECT_TRUE(find_run(alone, "CE-002"));
  // The running page goes on where it was: voucher two still goes under one.
  ASSERT_TRUE(v.report->print_detail().ok());
  ASSERT_TRUE(v.report->close().ok());
  EXPECT_EQ(voucher_tops(v.page(0)), (std::vector<int>{0, kBand}));
  EXPECT_FALSE(v.report->write_single_band_page(dir.path + "/no/such/dir.wmf").ok());
}

// The names in a page folder.
std::set<std::string> files_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// What a closed report leaves in its folder: its owner file and pages 1..n.
std::set<std::string> owner_and_pages(std::size_t n) {
  std::set<std::string> names{"propietario"};
  for (std::size_t k = 1; k <= n; ++k) names.insert(fmt::format("pagina-{:04}.wmf", k));
  return names;
}

// The pages are written by writer threads while the next ones are laid, and
// with write-back forced to disk by them: every page still holds its own two
// vouchers, in its place, the sink has every page in order once the report
// is closed, and nothing stays once it is gone.
TEST(ReportFiles, ALongReportLeavesItsPagesWholeAndInOrder) {
  for (bool write_back : {false, true}) {
    SCOPED_TRACE(write_back ? "with write-back" : "without write-back");
    std::string folder;
    {
      Voucher v;
      v.open();
      v.report->write_back_pages(write_back);
      for (int n = 1; n <= 41; ++n) {
        v.fill(n);
        ASSERT_TRUE(v.report->print_detail().ok()) << n;
      }
      ASSERT_TRUE(v.report->close().ok());
      folder = v.report->folder();
      ASSERT_EQ(v.report->pages().size(), 21u);
      EXPECT_EQ(v.captured, v.report->pages());
      EXPECT_EQ(files_in(folder), owner_and_pages(21));
      for (std::size_t k = 0; k < 21; ++k) {
        const Page page = v.page(k);
        EXPECT_TRUE(find_run(page, "CE-00" + std::to_string(2 * k + 1))) << "page " << k + 1;
        if (k < 20) {
          EXPECT_TRUE(find_run(page, "CE-00" + std::to_string(2 * k + 2))) << "page " << k + 1;
        }
      }
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
  }
}

// A disk that has room for no further file fails the page that does not fit
// with the system's reason, as it would with every file made at its turn:
// the pages before it are whole, and no file made ahead stays behind.
TEST(ReportFiles, ADiskWithNoRoomForAnotherFileFailsThePageThatDoesNotFit) {
  // 20 files: the disk's root, the report's folder, its owner file and 17 pages.
  kdata::testing::SmallDisk disk(1024, 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  Voucher v;
  v.open(false, disk.path().string());
  report::Status failed;
  for (int n = 1; n <= 60 && failed.ok(); ++n) {
    v.fill(n);
    failed = v.report->print_detail();
  }
  // The pages are written while the report goes on: the failure is told by
  // a later detail or, when the writers lag behind, by the close; the pages
  // before it are all in the report once it is closed.
  const report::Status closed = v.report->close();
  if (failed.ok()) failed = closed;
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.message().find("pagina-0018.wmf"), std::string::npos) << failed.message();
  EXPECT_EQ(failed.os_error(), ENOSPC) << failed.message();
  EXPECT_EQ(v.report->pages().size(), 17u);
  EXPECT_EQ(files_in(v.report->folder()), owner_and_pages(17));
}

}  // namespace
