// The QPainter renderer on pages read back from arbitrary bytes, on Qt's
// offscreen platform: every small page that parses is painted and saved as a
// PNG, or refused with a message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "report/page.h"
#include "report/render.h"
#include "small_page.h"

namespace {
constexpr int kDpi = 20;  // the voucher page is 170 x 280 pixels
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  report::Page page;
  if (!report::parse_page(std::string_view(reinterpret_cast<const char*>(data), size), &page).ok())
    return 0;
  if (!fuzz::small_page(page, kDpi, 400)) return 0;
  static const std::string path = fuzz::scratch_dir() + "/page.png";
  const report::Status status = report::render_png(page, path, kDpi);
  FUZZ_CHECK(status.ok() || !status.message().empty());
  return 0;
}
