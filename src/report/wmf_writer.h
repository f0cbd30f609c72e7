// WmfWriter: builds one page as a placeable Windows Metafile in memory.
//
// The logical unit is the caller's (the engine uses a thousandth of an inch):
// the placeable header's box and the window extent both say the page is
// width x height units, `inch` units to the inch. Texts go out as ExtTextOut
// with the font created (once per page and face) by CreateFontIndirect,
// alignment by SetTextAlign, colour by SetTextColor, on a transparent
// background. Fonts are deleted before the end record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "report/file_write.h"
#include "report/page.h"
#include "report/status.h"

namespace report {

class WmfWriter {
 public:
  WmfWriter(int width, int height, int inch = 1000);

  // Draws `text` (Windows-1252) at x, y with the run's font, alignment, colour.
  void text(const RunFont& font, int x, int y, uint16_t align, uint32_t colour,
            std::string_view text);

  // The whole file. The writer can go on afterwards; finish() does not change it.
  std::string finish() const;
  // finish() written to `path`, replacing a file there in one step when it
  // is whole and leaving it as it was otherwise (write_whole_file()), forced
  // to disk or not as `durability` says. `fd`, when given, is `path` already
  // open for writing and empty, made new by the caller: it is written and
  // closed, and removed if it could not be written whole.
  Status write(const std::string& path, int fd = -1,
               Durability durability = Durability::kSynced) const;

 private:
  // The object table slot of `font` on this page; -1 when not yet created.
  int font_index(const RunFont& font) const;

  int width_, height_, inch_;
  std::string body_;            // records after the setup ones, as in the file
  uint32_t max_record_ = 0;     // words
  std::vector<RunFont> fonts_;  // index == object table slot
  int current_font_ = -1;
  int current_align_ = -1;
  int64_t current_colour_ = -1;
};

}  // namespace report
