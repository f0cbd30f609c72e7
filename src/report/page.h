// Page: what a page metafile draws, as text runs; and the reader that parses
// a page file back into one.
//
// The reader understands the placeable Windows Metafile records the engine
// writes (and the common ones around them). It is bounds-checked throughout:
// a truncated or malformed file is an error, never a read past the data.
// Records it does not know are skipped.
//
// Page files also come from outside (mailed, copied), so the reader refuses
// what no real page asks for and what would make a renderer take gigabytes:
// a page larger than kMaxPageInches on a side, a text whose font is taller
// than the page, and a text placed more than one page's width or height
// outside the page. The voucher page is 8.5 x 14 inches (14 x 8.5 in
// landscape); 100 inches is more than the widest roll paper and half of what
// a PDF page may measure, so no real page is refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "report/status.h"

namespace report {

// Text alignment, the metafile's SetTextAlign values.
enum : uint16_t {
  kTaLeft = 0,
  kTaRight = 2,
  kTaCenter = 6,
  kTaTop = 0,
  kTaBottom = 8,
  kTaBaseline = 24,
  kTaHorizontalMask = 6,
  kTaVerticalMask = 24,
};

struct RunFont {
  std::string face;  // Windows-1252
  int height = 0;    // character height in logical units (positive)
  int weight = 400;
  bool italic = false;
  bool operator==(const RunFont&) const = default;
};

struct TextRun {
  RunFont font;
  int x = 0, y = 0;  // logical units, from the window origin
  uint16_t align = 0;
  uint32_t colour = 0;  // 0x00BBGGRR
  std::string text;     // Windows-1252
};

inline constexpr int kMaxPageInches = 100;

// A straight black line of the page, in logical units. Page files hold none;
// pages drawn in code (the alignment page) do.
struct Line {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct Page {
  int width = 0, height = 0;  // logical units
  int inch = 1000;            // logical units per inch
  std::vector<TextRun> runs;
  std::vector<Line> lines;
};

// Parses a page file's bytes.
Status parse_page(std::string_view bytes, Page* page);
// Reads and parses the page file at `path`.
Status read_page(const std::string& path, Page* page);

}  // namespace report
