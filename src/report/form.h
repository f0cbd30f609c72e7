// Form: what pre-printed stationery carries (boxes, captions, fixed texts),
// as data, for the copies of a page that go on blank paper or by mail.
//
// A page file holds only what the layout prints; on pre-printed stock the
// paper brings the rest. When a page is drawn for blank paper, a renderer
// draws the form first and the page's own texts over it, so the page files
// never change. The form is drawn once under every band of the page: a band
// is found by a caption it prints (the anchor), and the form's positions are
// measured, like the layout's, in thousandths of an inch from the band's top
// left corner.
//
// Texts of the form are Windows-1252 and may name values: "{NAME}" is
// replaced by values[NAME] of the FormFill (the company's name, say), or by
// the text the band itself prints at a position the form names (each band's
// own voucher number). A value that is missing draws as the empty text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "report/layout.h"
#include "report/page.h"

namespace report {

// An outline; a width or a height of 0 makes it a line.
struct FormBox {
  int x = 0, y = 0, width = 0, height = 0;
  int line = 7;  // stroke width
};

// A fixed text or caption. x is its left edge, right edge or centre as
// `align` says; y is its top.
struct FormText {
  std::string text;  // Windows-1252, with "{NAME}" for values
  int x = 0, y = 0;
  Font font;  // the parts left open: Arial, 8 points, regular, black
  Align align = Align::kLeft;
};

// A value that each band gives for itself: the text it prints at (x, y).
struct BandValue {
  std::string name;
  int x = 0, y = 0;
};

struct Form {
  std::string name;
  // The caption by which a band is found on a page, and where the band
  // prints it (left-aligned, from the band's corner).
  std::string anchor_text;
  int anchor_x = 0, anchor_y = 0;
  std::vector<FormBox> boxes;
  std::vector<FormText> texts;
  std::vector<BandValue> band_values;
};

// A form with the values of one run (Windows-1252 texts by name).
struct FormFill {
  Form form;
  std::map<std::string, std::string> values;
};

// The form of `fill` laid on `page`: its boxes in page units and its texts as
// text runs (top-aligned, left, right or centred), once per band found.
struct FormDrawing {
  std::vector<FormBox> boxes;
  std::vector<TextRun> runs;
};
FormDrawing lay_form(const FormFill& fill, const Page& page);

}  // namespace report
