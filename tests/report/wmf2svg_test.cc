// Our page files in an independent reader: libwmf's wmf2svg. Its canvas is
// scaled and shifted from ours, so only relative positions are compared.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>

#include "report/page.h"
#include "report/report.h"
#include "voucher_fixture.h"

namespace {

using report_test::TempDir;
using report_test::Voucher;

struct SvgText {
  double x = 0, y = 0;
  bool bold = false;
  std::string text;  // bytes as in the file (Windows-1252)
};

std::string unescape(std::string s) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (auto [from, to] : entities)
    for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, std::strlen(from), to);
  return s;
}

// Runs wmf2svg on `wmf` and returns its texts; fails the test when it fails.
std::vector<SvgText> svg_texts(const std::string& wmf, const std::string& dir) {
  std::string svg = dir + "/page.svg";
  std::string cmd = "wmf2svg -o '" + svg + "' '" + wmf + "' 2>&1";
  int rc = std::system(cmd.c_str());
  EXPECT_EQ(rc, 0) << cmd;
  std::ifstream in(svg, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  static const std::regex text_re(
      R"re(<text[^>]*font-weight:(\w+)[^>]*matrix\(\s*[-0-9.]+\s+[-0-9.]+\s+[-0-9.]+\s+[-0-9.]+\s+([-0-9.]+)\s+([-0-9.]+)\)"\s*>([^<]*)</text>)re");
  std::vector<SvgText> out;
  for (std::sregex_iterator it(body.begin(), body.end(), text_re), end; it != end; ++it) {
    SvgText t;
    t.bold = (*it)[1] == "bold";
    t.x = std::stod((*it)[2]);
    t.y = std::stod((*it)[3]);
    t.text = unescape((*it)[4]);
    out.push_back(t);
  }
  return out;
}

const SvgText& get(const std::vector<SvgText>& texts, const std::string& text, int nth = 0) {
  for (const auto& t : texts)
    if (t.text == text && nth-- == 0) return t;
  ADD_FAILURE() << "wmf2svg did not show " << text;
  static SvgText none;
  return none;
}

TEST(ReportWmf2svg, VoucherPageReadsWithItsTextsInPlace) {
  TempDir dir;
  Voucher v;
  v.open();
  v.fill(1);
  ASSERT_TRUE(v.report->print_detail().ok());
  v.fill(2);
  ASSERT_TRUE(v.report->print_detail().ok());
  ASSERT_TRUE(v.report->close().ok());
  report::Page ours = v.page(0);
  std::vector<SvgText> texts = svg_texts(v.report->pages()[0], dir.path);
  ASSERT_EQ(texts.size(), ours.runs.size()) << "every text of the page, none invented";

  // Scale of its canvas (not quite the same across and down) from texts of one
  // font on one line and in one column.
  const SvgText& cuenta = get(texts, "Cuenta");
  const SvgText& descripcion = get(texts, "Descripci\xF3n");
  const SvgText& usuario = get(texts, "MGARCIA");
  EXPECT_NEAR(cuenta.y, descripcion.y, 0.01);
  double sx = (descripcion.x - cuenta.x) / (1385 - 417);
  double sy = (usuario.y - cuenta.y) / (6469 - 4563);
  ASSERT_GT(sx, 0);
  ASSERT_GT(sy, 0);

  // Left-aligned texts of that font stand where the layout puts them.
  EXPECT_NEAR((get(texts, "Valor").x - cuenta.x) / sx, 3760 - 417, 5);
  EXPECT_NEAR((get(texts, "Tipo").x - cuenta.x) / sx, 4156 - 417, 5);
  // The second voucher is one band (6,927) under the first.
  EXPECT_NEAR((get(texts, "CE-002").y - get(texts, "CE-001").y) / sy, 6927, 5);
  EXPECT_NEAR(get(texts, "CE-002").x, get(texts, "CE-001").x, 0.01);
  // Captions beside their fields, on their lines.
  const SvgText& banco = get(texts, "Banco Gira:");
  const SvgText& bank = get(texts, "BANCO DE BOGOTA");
  EXPECT_LT(banco.x, bank.x);
  EXPECT_NEAR(banco.y, bank.y, 15 * sy) << "3750 and 3760 in the layout";
  EXPECT_TRUE(banco.bold);
  EXPECT_FALSE(bank.bold);
  // The cheque: amount to the right of the date, payee below both.
  const SvgText& amount = get(texts, "****12,345,678****");
  const SvgText& day = get(texts, "7");
  const SvgText& payee = get(texts, "***DISTRIBUIDORA DE PAPELES DEL VALLE S.A.S.***");
  EXPECT_GT(amount.x, day.x);
  EXPECT_NEAR(amount.y, day.y, 25 * sy);
  EXPECT_GT(payee.y, amount.y);
  // Accounting line 1: account, name, amount and type from left to right,
  // on one line; the amount ends before the type column.
  const SvgText& account = get(texts, "22050501");
  const SvgText& name = get(texts, "PROVEEDORES NACIONALES");
  const SvgText& value = get(texts, "12,500,000.00");
  const SvgText& type = get(texts, "D");
  EXPECT_LT(account.x, name.x);
  EXPECT_LT(name.x, value.x);
  EXPECT_LT(value.x, type.x);
  EXPECT_GT(account.y, cuenta.y);
  // Lines 1 and 3 carry amounts of the same digits: right-aligned, one edge.
  EXPECT_NEAR(get(texts, "12,345,678.00").x, value.x, 2 * sx);
}

TEST(ReportWmf2svg, EveryKindOfPageWeWriteOpens) {
  TempDir dir;
  std::vector<std::string> files;
  Voucher landscape;
  landscape.open(/*landscape=*/true);
  landscape.fill(1);
  ASSERT_TRUE(landscape.report->print_detail().ok());
  ASSERT_TRUE(landscape.report->close().ok());
  files.push_back(landscape.report->pages()[0]);

  Voucher replaced;
  replaced.open();
  replaced.report->set_all_fonts(report::Font{"Arial", 10, 700, false, 0x0000FF});
  replaced.fill(1);
  ASSERT_TRUE(replaced.report->print_detail().ok());
  ASSERT_TRUE(replaced.report->close().ok());
  files.push_back(replaced.report->pages()[0]);

  Voucher single;
  single.open();
  single.fill(3);
  files.push_back(dir.path + "/single.wmf");
  ASSERT_TRUE(single.report->write_single_band_page(files.back()).ok());

  for (const auto& f : files) {
    SCOPED_TRACE(f);
    report::Page ours;
    ASSERT_TRUE(report::read_page(f, &ours).ok());
    std::vector<SvgText> texts = svg_texts(f, dir.path);
    EXPECT_EQ(texts.size(), ours.runs.size());
    if (f == files[1]) {
      for (const auto& t : texts) EXPECT_TRUE(t.bold) << t.text;
    }
  }
}

}  // namespace
