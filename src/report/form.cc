/*
 * Works out what a form adds to a finished page, which it only reads. Each left-aligned run equal
 * to the anchor text marks one copy of the form: its position gives the band's corner, and the
 * boxes and texts are shifted by that corner. Texts are filled from the caller's values and from
 * runs found on the page itself.
 */
#include "report/form.h"

#include <cmath>

namespace report {

namespace {

const Font kFormFont{"Arial", 8, 400, false, 0x000000};

// The text of `page` whose run starts at (x, y) from a band's corner
// (left, top), trailing blanks and all as the page holds it.
std::string band_text(const Page& page, int left, int top, const BandValue& v) {
  // Positions must match exactly, and the first run found there wins. With none there the value is
  // empty.
  for (const TextRun& run : page.runs)
    if (run.x == left + v.x && run.y == top + v.y) return run.text;
  return {};
}

// `text` with every "{NAME}" replaced; an unknown name gives the empty text.
std::string fill_in(const std::string& text, const std::map<std::string, std::string>& values) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t open = text.find('{', at);
    std::size_t close = open == std::string::npos ? open : text.find('}', open);
    // Without a closing brace the rest is copied as it stands: "A {X} {Y" with X as 5 gives "A 5
    // {Y".
    if (close == std::string::npos) {
      out += text.substr(at);
      break;
    }
    out += text.substr(at, open - at);
    auto it = values.find(text.substr(open + 1, close - open - 1));
    if (it != values.end()) out += it->second;
    at = close + 1;
  }
  return out;
}

}  // namespace

FormDrawing lay_form(const FormFill& fill, const Page& page) {
  const Form& form = fill.form;
  FormDrawing out;
  if (form.anchor_text.empty()) return out;
  for (const TextRun& anchor : page.runs) {
    if (anchor.text != form.anchor_text || (anchor.align & kTaHorizontalMask) != kTaLeft) continue;
    // An anchor found at x 700 whose place in the form is 200 puts the band's left side at 500.
    const int left = anchor.x - form.anchor_x;
    const int top = anchor.y - form.anchor_y;
    // A fresh copy for each anchor keeps one band's values out of the next. A value read from the
    // band replaces the caller's of the same name, even when it is empty.
    std::map<std::string, std::string> values = fill.values;
    for (const BandValue& v : form.band_values) values[v.name] = band_text(page, left, top, v);
    // The box is taken by value, so the shift does not alter the form for the next anchor.
    for (FormBox box : form.boxes) {
      box.x += left;
      box.y += top;
      out.boxes.push_back(box);
    }
    for (const FormText& t : form.texts) {
      std::string shown = fill_in(t.text, values);
      while (!shown.empty() && shown.back() == ' ') shown.pop_back();
      // A text left with nothing but blanks adds no run.
      if (shown.empty()) continue;
      const Font f = t.font.over(kFormFont);
      TextRun run;
      run.font.face = f.typeface;
      // Heights follow the page's own units per inch: 8 points at 1000 per inch gives 111.
      run.font.height = static_cast<int>(std::lround(f.points * page.inch / 72.0));
      run.font.weight = f.weight;
      run.font.italic = f.italic;
      run.colour = f.colour.value_or(0);
      run.x = left + t.x;
      run.y = top + t.y;
      run.align = kTaTop | (t.align == Align::kRight    ? kTaRight
                            : t.align == Align::kCenter ? kTaCenter
                                                        : kTaLeft);
      run.text = std::move(shown);
      out.runs.push_back(std::move(run));
    }
  }
  return out;
}

}  // namespace report
