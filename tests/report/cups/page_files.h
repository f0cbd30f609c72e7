// Page files for the printing tests: small metafiles written with the
// engine's own writer, each line of text at its own height.
#pragma once

#include <string>
#include <vector>

#include "report/wmf_writer.h"

namespace print_test {

// Writes a page of `width` by `height` (thousandths of an inch; letter size
// unless given) holding `lines` (Windows-1252) in Arial 12 pt, the first one
// with its baseline at one inch from the top and from the left.
inline bool write_page(const std::string& path, const std::vector<std::string>& lines,
                       int width = 8500, int height = 11000) {
  report::WmfWriter page(width, height);
  const report::RunFont arial{"Arial", 167, 400, false};
  int y = 1000;
  for (const auto& line : lines) {
    page.text(arial, 1000, y, report::kTaLeft | report::kTaBaseline, 0, line);
    y += 400;
  }
  return page.write(path).ok();
}

}  // namespace print_test
