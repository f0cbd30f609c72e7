// What the render targets agree to draw: a page read back from fuzzed bytes
// can ask for an image of 20000 x 20000 pixels or thousands of runs, which
// tells nothing about our code and only slows the search. Such pages are
// parsed and then passed over.
#pragma once

#include <cstddef>

#include "report/page.h"

namespace fuzz {

inline constexpr std::size_t kMostRuns = 64;
inline constexpr std::size_t kLongestText = 256;

// The page at `dpi`, and every character on it, stay within `pixels` a side.
inline bool small_page(const report::Page& page, int dpi, int pixels) {
  if (page.runs.size() > kMostRuns) return false;
  const double scale = static_cast<double>(dpi) / page.inch;
  if (page.width * scale > pixels || page.height * scale > pixels) return false;
  for (const report::TextRun& run : page.runs) {
    if (run.text.size() > kLongestText) return false;
    if (run.font.height * scale > pixels) return false;
  }
  return true;
}

}  // namespace fuzz
