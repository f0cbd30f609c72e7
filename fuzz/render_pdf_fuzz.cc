// The PDF renderer (libharu) on pages read back from arbitrary bytes: every
// small page that parses becomes a one-page document saved to a file, or a
// refusal with a message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "report/page.h"
#include "report/render.h"
#include "small_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  report::Page page;
  if (!report::parse_page(std::string_view(reinterpret_cast<const char*>(data), size), &page).ok())
    return 0;
  // At 72 dpi the size in points: libharu's own limit is 14400 a side.
  if (!fuzz::small_page(page, 72, 14400)) return 0;
  static const std::string path = fuzz::scratch_dir() + "/page.pdf";
  report::PdfWriter pdf;
  report::Status status = pdf.add_page(page);
  if (status.ok()) status = pdf.save(path);
  FUZZ_CHECK(status.ok() || !status.message().empty());
  return 0;
}
