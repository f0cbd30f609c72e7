// A voucher page bound to values the test sets: every variable of the layout
// reads from `values` when a band is printed (an absent one is blank).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "report/page.h"
#include "report/report.h"

namespace report_test {

struct Voucher {
  std::map<std::string, report::Value> values;
  std::unique_ptr<report::Report> report;
  std::vector<std::string> captured;

  // Every page the report wrote must open in libwmf's reader too.
  ~Voucher();
  // Opens the voucher report over `values`, its page folder under
  // `folder_parent` (TMPDIR when empty); fails the test on error.
  void open(bool landscape = false, const std::string& folder_parent = "");
  // Believable values for one voucher, `n` making it distinct.
  void fill(int n);
  report::Page page(size_t i) const;
};

// A temporary folder removed at the end of the test.
struct TempDir {
  TempDir();
  ~TempDir();
  std::string path;
};

// libwmf's wmf2svg reads the page file at `path` without an error.
void expect_wmf2svg_reads(const std::string& path);

// The first run whose text is `text`, or nullptr.
const report::TextRun* find_run(const report::Page& page, const std::string& text);

// The standard output of a shell command; a nonzero exit fails the test.
std::string run(const std::string& cmd);

}  // namespace report_test
