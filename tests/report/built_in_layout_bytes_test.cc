// The built-in voucher layout writes the same page files, byte for byte, as
// it always has: hosts and archives compare them, and a change of the engine,
// the fonts or the layout data must not move a single text.
//
// The digests were taken from a run of the fixed vouchers below with the
// engine and fonts before layouts became data and the lining figures came.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "voucher_fixture.h"

namespace {

std::string sha256(const std::string& path) {
  std::string cmd = "sha256sum '" + path + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "";
  char buf[65] = {};
  size_t n = std::fread(buf, 1, 64, p);
  ::pclose(p);
  return std::string(buf, n);
}

struct BytesCase {
  const char* why;
  bool landscape;
  int vouchers;
  std::vector<std::string> digests;  // one per page, in order
};

const BytesCase kCases[] = {
    {"portrait, three vouchers on two pages",
     false,
     3,
     {"baa1e59ed9522875442bd1799956954b22aaf68b15462d948dbdf44b6243902a",
      "85fc6f11efa72f878c6b3ecb6df7e1b1e82c441d837cb7458fdda597e6d07e58"}},
    {"landscape, one voucher a page",
     true,
     2,
     {"5b061c123316d0f6fb8542438f2ed3d806938a62fdb662cd06af81b1478e3150",
      "ba2496aead8f028b8476a8c97e27f2487504393f4f0b26220a7718ffef0d991e"}},
};

TEST(ReportBuiltInLayout, PageFilesKeepTheirBytes) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    report_test::Voucher v;
    v.open(c.landscape);
    for (int n = 1; n <= c.vouchers; ++n) {
      v.fill(n);
      ASSERT_TRUE(v.report->print_detail().ok());
    }
    ASSERT_TRUE(v.report->end_page().ok());
    ASSERT_EQ(v.report->pages().size(), c.digests.size());
    for (size_t i = 0; i < c.digests.size(); ++i)
      EXPECT_EQ(sha256(v.report->pages()[i]), c.digests[i]) << "page " << i + 1;
  }
}

}  // namespace
