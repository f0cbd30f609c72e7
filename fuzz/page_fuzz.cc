// The page reader on arbitrary bytes: it must answer every input with a page
// or an error, never read past the data, and give the same page for the same
// bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "report/page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  report::Page page;
  const report::Status status = report::parse_page(bytes, &page);
  if (!status.ok()) {
    FUZZ_CHECK(!status.message().empty());
    return 0;
  }
  FUZZ_CHECK(page.width > 0 && page.height > 0 && page.inch > 0);
  std::size_t text_bytes = 0;
  for (const report::TextRun& run : page.runs) {
    FUZZ_CHECK(run.font.height >= 0);
    text_bytes += run.text.size();
  }
  FUZZ_CHECK(text_bytes <= size);

  report::Page again;
  FUZZ_CHECK(report::parse_page(bytes, &again).ok());
  FUZZ_CHECK(again.runs.size() == page.runs.size());
  for (std::size_t i = 0; i < page.runs.size(); ++i) {
    FUZZ_CHECK(again.runs[i].text == page.runs[i].text);
    FUZZ_CHECK(again.runs[i].font == page.runs[i].font);
  }
  return 0;
}
