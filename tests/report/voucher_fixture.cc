/*
 * Runs a voucher report against an in-memory map and gives tests the means to inspect what was
 * printed. A test calls open(), then changes the map and prints as often as it needs, and reads
 * pages back through page(). Values are looked up at print time, so each band shows the map as it
 * stood then. When the fixture goes away, each page the report lists is also put through an
 * outside reader.
 */
#include "voucher_fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "voq73/data/voucher_layout.h"

namespace report_test {

// The body runs before the members are destroyed, so the report still exists and can list its
// pages. The pointer is null when open() was not called.
Voucher::~Voucher() {
  if (report)
    for (const std::string& page : report->pages()) expect_wmf2svg_reads(page);
}

// The path goes to the shell inside single quotes, so it must not contain one itself.
void expect_wmf2svg_reads(const std::string& path) {
  std::string cmd = "wmf2svg -o /dev/null '" + path + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

void Voucher::open(bool landscape, const std::string& folder_parent) {
  report::Binding binding;
  for (const std::string& name : voq73::voucher_variables())
    binding[name] = [this, name]() -> report::Value {
      auto it = values.find(name);
      return it == values.end() ? report::Value(std::string()) : it->second;
    };
  report::Status s = report::Report::open(voq73::voucher_layout(), binding, &report, folder_parent);
  ASSERT_TRUE(s.ok()) << s.message();
  if (landscape) report->set_landscape();
  report->set_capture([this](const std::string& path) { captured.push_back(path); });
}

// Overwrites every key it names, so a test that wants a special value must set it after this call.
// Only the two document numbers depend on n: fill(2) gives CE-002 and 000452.
void Voucher::fill(int n) {
  std::string k = std::to_string(n);
  values["CIG:CORTE"] = std::string("");
  values["VLRNET"] = std::string("****12,345,678****");
  values["RPT:ANOPAG"] = std::string("2026");
  values["RPT:MESPAG"] = std::string("12");
  values["RPT:DIAPAG"] = std::string("07");
  values["LOC:RAZONSOCIAL"] = std::string("***DISTRIBUIDORA DE PAPELES DEL VALLE S.A.S.***");
  values["LINMNT1"] = std::string("DOCE MILLONES TRESCIENTOS CUARENTA Y CINCO MIL SEISCIENTOS");
  values["LINMNT2"] = std::string("SETENTA Y OCHO PESOS M/CTE");
  values["LOC:N_CBTE"] = "CE-00" + k;
  values["LOC:BCO_DESCRIPCION"] = std::string("BANCO DE BOGOTA");
  values["CIGD:CTA_BCO"] = std::string("123-45678-9");
  values["LOC:N_CHEQUE"] = "00045" + k;
  values["LOC:CBTE_CNT"] = std::string("CE 2026-0042");
  values["LOC:CUENTA_PRO"] = std::string("BANCOLOMBIA CUENTA CORRIENTE 987654321");
  values["LOC:BENEFICIARIO"] = std::string("");
  values["LOC:DSC_TERCERO"] = std::string("DISTRIBUIDORA DE PAPELES DEL VALLE S.A.S.");
  values["PRO:NIT"] = std::string("900123456-7");
  values["LOC:DESCRIPCION2[1]"] =
      std::string("CANCELA FACTURA No. FV-1021, FV-1022, ABONO A FACTURA FV-1030");
  values["LOC:DESCRIPCION2[2]"] = std::string("SUMINISTRO DE PAPELERIA NOVIEMBRE");
  values["CIG:USUARIO"] = std::string("MGARCIA");
  const char* accounts[] = {"22050501", "23652501", "11100501"};
  const char* names[] = {"PROVEEDORES NACIONALES", "RETENCION EN LA FUENTE", "BANCO DE BOGOTA"};
  // The entry balances: the debit of 12,500,000 equals the credits 154,322 + 12,345,678.
  const double amounts[] = {12500000, 154322, 12345678};
  const char* types[] = {"D", "C", "C"};
  for (int i = 1; i <= 20; ++i) {
    std::string at = "[" + std::to_string(i) + "]";
    // Rows 4 to 20 are written as well, blank and zero, so nothing a test put there earlier
    // survives a new fill().
    bool filled = i <= 3;
    values["LOC:CUENTA" + at] = std::string(filled ? accounts[i - 1] : "");
    values["LOC:DCS_CUE" + at] = std::string(filled ? names[i - 1] : "");
    values["LOC:VR_CUENTA" + at] = filled ? amounts[i - 1] : 0.0;
    values["LOC:TIPO" + at] = std::string(filled ? types[i - 1] : "");
  }
}

report::Page Voucher::page(size_t i) const {
  report::Page p;
  EXPECT_LT(i, report->pages().size());
  // The expectation above records the failure but does not return, so this check keeps the index
  // below within range. The caller then receives an empty page.
  if (i >= report->pages().size()) return p;
  report::Status s = report::read_page(report->pages()[i], &p);
  EXPECT_TRUE(s.ok()) << s.message();
  return p;
}

TempDir::TempDir() {
  // mkdtemp replaces the X characters in place, so it needs a writable array and not a string
  // literal.
  char templ[] = "/tmp/voq73-report-test-XXXXXX";
  path = mkdtemp(templ);
}
TempDir::~TempDir() {
  std::error_code ec;
  // The overload with an error code reports failure without throwing, as a destructor should.
  std::filesystem::remove_all(path, ec);
}

const report::TextRun* find_run(const report::Page& page, const std::string& text) {
  // The result points into page.runs and is valid only as long as that page lives unchanged.
  for (const auto& r : page.runs)
    if (r.text == text) return &r;
  return nullptr;
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  // pclose waits for the command to end and returns its exit status, which is why it comes after
  // all the output has been read.
  EXPECT_EQ(pclose(p), 0) << cmd;
  return out;
}

}  // namespace report_test
