// The layout of a report: its page, its bands and the controls they hold.
//
// A Layout is plain data, built in code by whoever owns the report (the
// voucher page lives in src/voq73/data/voucher_layout.h). Positions and sizes
// are in thousandths of an inch; a control's position is measured from the top
// left corner of its band. A size of 0 means "not given": the engine then
// gives the control the size its picture or caption needs in its font.
//
// Controls are numbered as the engine numbers them for font replacement:
// 1 the group, 2 the detail band, 3 .. 2 + n the detail band's n controls in
// the order of Band::controls, and 3 + n the group's footer band.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace report {

// A font, or the parts of one that a control sets. An empty typeface, a size
// of 0, a weight of 0 or no colour mean "take the part from the default font".
struct Font {
  std::string typeface;  // face name as the layout gives it ("Times New Roman")
  int points = 0;        // size in points
  int weight = 0;        // 400 regular, 700 bold
  bool italic = false;
  std::optional<uint32_t> colour;  // 0x00BBGGRR

  // This font with every part it leaves open taken from `base`.
  Font over(const Font& base) const;
};

enum class Align { kLeft, kRight, kCenter };

// What a text control does with a text wider than its box. kCut is what a
// control without a fit of its own does, the page as it always was: the
// text picture's positions cut it, and a text that they keep whole may run
// past the box. The others ignore the picture's positions and fit the whole
// text to the box, which it never runs past: kShrink lowers the size in half-point steps down to
// the control's floor, kWrap lays it on two lines within the box's height (the size lowered, down
// to the floor, as far as two lines need), and kRefuse keeps its size, while laid_text() (report.h)
// tells the caller that the text may not go out cut. Whatever the fit, what still does not fit at
// the floor is cut at the box's edge.
enum class Fit { kCut, kShrink, kWrap, kRefuse };

inline constexpr int kDefaultMinSize = 6;  // points

// One text control: a caption (fixed text) or a field showing a variable
// through a picture.
struct Control {
  std::string name;      // the control's name ("?VLRNET", "?STRING21")
  std::string variable;  // the variable it shows ("LOC:CUENTA[12]"); empty for a caption
  std::string caption;   // the text of a caption, Windows-1252
  int x = 0, y = 0;
  int width = 0, height = 0;  // 0: not given
  Font font;                  // its own font; open parts come from the default
  std::string picture;        // "s18", "n2b", "N15.2B"; empty for a caption
  Align align = Align::kLeft;
  int align_offset = 0;  // right (k): k in from the right edge; left (k): k in from the left
  Fit fit = Fit::kCut;
  int min_size = kDefaultMinSize;  // the floor of kShrink and kWrap, in points
  // The controls this one is drawn over by design, by name: read by the
  // layout's checks, never by the engine.
  std::vector<std::string> may_overlap;
};

struct Band {
  int left = 0, top = 0, width = 0;  // 0: not given (the page body's)
  int height = 0;
  std::vector<Control> controls;
};

// A group: a break variable and the band printed after the last detail of
// each run of details whose break value is equal.
struct Group {
  std::string break_variable;  // "CIG:CORTE"
  Band footer;
};

struct Layout {
  int page_width = 8500;
  int page_height = 11000;
  bool landscape = false;
  int body_left = 0, body_top = 0;
  int body_height = 0;  // 0: the page's height
  Font default_font{"Tahoma", 9, 400, false, 0x000000};
  Group group;
  Band detail;
  // The form (form.h) its pages are drawn over on blank paper and in mail,
  // by name; empty: none. The engine itself never draws it.
  std::string form;
};

}  // namespace report
