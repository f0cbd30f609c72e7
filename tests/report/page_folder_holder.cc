// A run that opens a report and never ends: it writes one page into its
// private folder under argv[1], prints the folder's path on a line and waits
// to be killed. The page folder tests kill it with SIGKILL.
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "caption_layout.h"
#include "report/report.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::unique_ptr<report::Report> r;
  report::Status opened = report::Report::open(report_test::caption_layout(), {}, &r, argv[1]);
  if (!opened.ok()) {
    std::fprintf(stderr, "%s\n", opened.message().c_str());
    return 1;
  }
  if (!r->print_detail().ok() || !r->end_page().ok()) return 1;
  std::printf("%s\n", r->folder().c_str());
  std::fflush(stdout);
  for (;;) ::pause();
}
