// Page files for the printing tests: small metafiles written with the
// engine's own writer, each line of text at its own height.
#pragma once

#include <string>
#include <vector>

#include "report/wmf_writer.h"

namespace print_test {

// Writes a letter-size page holding `lines` (Windows-1252) in Arial 12 pt.
inline bool write_page(const std::string& path, const std::vector<std::string>& lines) {
  report::WmfWriter page(8500, 11000);
  const report::RunFont arial{"Arial", 167, 400, false};
  int y = 1000;
  for (const auto& line : lines) {
    page.text(arial, 1000, y, report::kTaLeft | report::kTaBaseline, 0, line);
    y += 400;
  }
  return page.write(path).ok();
}

}  // namespace print_test
