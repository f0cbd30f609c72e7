/*
 * Builds one page of lines and text runs, in thousandths of an inch, from the detail band of a
 * layout. alignment_page() first places a box, a name and a sample for each control, then adds the
 * rulers, the optional margin frame and two crosses. The helpers append to the page they are given
 * and keep no state. The page is assembled in a local variable and handed over at the end, so a
 * failure leaves the caller's page as it was.
 */
#include "report/alignment_page.h"

#include <fmt/format.h>

#include <cmath>
#include <string>

#include "report/report.h"
#include "text/picture.h"

namespace report {

namespace {

constexpr int kHalfInch = 500;
// The height is in thousandths of an inch as well: 6 * 1000 / 72 is 83.3, cut to 83.
const RunFont kLabelFont{"Tahoma", 83, 400, false};  // 6 points

// The sample a field shows at its full width: every position filled.
std::string sample(const Control& c) {
  if (c.variable.empty()) return c.caption;
  auto pic = text::parse_picture(c.picture);
  if (!pic) return std::string(8, 'X');
  // A picture with a decimal point is sampled as an amount even when its parsed kind is not 'n'.
  if (pic->kind == 'n' || c.picture.find('.') != std::string::npos) {
    std::string nines = format_value(c.picture, 999999999999.99);
    if (nines.find('#') == std::string::npos) return nines;
    // A '#' in the result is taken as a number too wide for the picture. Each pass drops one nine,
    // 99999999999 then 9999999999 and so on down to 9, so the first value that fits is the widest
    // whole number of nines. If even 9 does not fit, the plain row of nines below is used.
    for (double v = 99999999999.0; v >= 9; v = std::floor(v / 10)) {
      nines = format_value(c.picture, v);
      if (nines.find('#') == std::string::npos) return nines;
    }
    return std::string(pic->width, '9');
  }
  return std::string(pic->width, 'X');
}

void box(Page* p, int x, int y, int w, int h) {
  p->lines.push_back({x, y, x + w, y});
  p->lines.push_back({x + w, y, x + w, y + h});
  p->lines.push_back({x + w, y + h, x, y + h});
  p->lines.push_back({x, y + h, x, y});
}

void label(Page* p, int x, int y, uint16_t align, std::string text) {
  p->runs.push_back({kLabelFont, x, y, align, 0, std::move(text)});
}

// A cross of half an inch at (x, y) with its coordinates in inches beside it.
void cross(Page* p, int x, int y) {
  p->lines.push_back({x - 250, y, x + 250, y});
  p->lines.push_back({x, y - 250, x, y + 250});
  label(p, x + 40, y - 40, kTaLeft | kTaBottom,
        fmt::format("x {:.3f} in, y {:.3f} in", x / 1000.0, y / 1000.0));
}

}  // namespace

Status alignment_page(const Layout& layout, Page* page, const Margins* margins) {
  Page p;
  // A landscape layout keeps its paper measures as portrait, so the two are swapped here.
  p.width = layout.landscape ? layout.page_height : layout.page_width;
  p.height = layout.landscape ? layout.page_width : layout.page_height;
  p.inch = 1000;
  const int left = layout.body_left + layout.detail.left;
  const int top = layout.body_top;
  for (const Control& c : layout.detail.controls) {
    int width = 0;
    if (Status s = control_width(c, layout.default_font, &width); !s.ok()) return s;
    const Font f = c.font.over(layout.default_font);
    // Points become thousandths of an inch, rounded: 10 points give 138.9, so 139.
    RunFont font{f.typeface, static_cast<int>(std::lround(f.points * 1000.0 / 72.0)), f.weight,
                 f.italic};
    // A control without a height gets five quarters of its font's height; with 139 that is 173 in
    // whole-number arithmetic.
    const int height = c.height > 0 ? c.height : font.height * 5 / 4;
    const int x = left + c.x, y = top + c.y;
    box(&p, x, y, width, height);
    label(&p, x, y - 8, kTaLeft | kTaBottom, c.name);
    int at = x + (c.align == Align::kLeft ? c.align_offset : 0);
    uint16_t align = kTaTop | kTaLeft;
    if (c.align == Align::kRight) {
      // The offset counts inwards from the right edge, where the text ends: a box at 1000, 800
      // wide, with offset 20, anchors it at 1780. A centred control ignores its offset.
      at = x + width - c.align_offset;
      align = kTaTop | kTaRight;
    } else if (c.align == Align::kCenter) {
      at = x + width / 2;
      align = kTaTop | kTaCenter;
    }
    p.runs.push_back({font, at, y, align, 0x808080, sample(c)});
  }
  // The rulers: a tick every half inch, a longer one and its number every inch.
  for (int x = 0; x <= p.width; x += kHalfInch) {
    const int tick = x % 1000 == 0 ? 200 : 100;
    p.lines.push_back({x, 0, x, tick});
    // The ticks at both ends of the edge carry no number. Half inches in between do, as 0.5 or
    // 1.5.
    if (x > 0 && x < p.width)
      label(&p, x + 20, tick, kTaLeft | kTaTop, fmt::format("{:g}", x / 1000.0));
  }
  for (int y = 0; y <= p.height; y += kHalfInch) {
    const int tick = y % 1000 == 0 ? 200 : 100;
    p.lines.push_back({0, y, tick, y});
    if (y > 0 && y < p.height)
      label(&p, tick + 20, y, kTaLeft | kTaBaseline, fmt::format("{:g}", y / 1000.0));
  }
  if (margins) {
    // The printable area's edge, and each margin's width inside it.
    const Margins& m = *margins;
    // The margins are taken off both sides, since box() wants a width and a height and not the
    // opposite corner.
    box(&p, m.left, m.top, p.width - m.left - m.right, p.height - m.top - m.bottom);
    const int mid_x = p.width / 2, mid_y = p.height / 2;
    label(&p, mid_x, m.top + 20, kTaCenter | kTaTop,
          fmt::format("margen superior {:.3f} in", m.top / 1000.0));
    label(&p, mid_x, p.height - m.bottom - 20, kTaCenter | kTaBottom,
          fmt::format("margen inferior {:.3f} in", m.bottom / 1000.0));
    label(&p, m.left + 20, mid_y, kTaLeft | kTaBaseline,
          fmt::format("margen izquierdo {:.3f} in", m.left / 1000.0));
    label(&p, p.width - m.right - 20, mid_y, kTaRight | kTaBaseline,
          fmt::format("margen derecho {:.3f} in", m.right / 1000.0));
  }
  cross(&p, 1000, 1000);
  // The second cross sits at the band's lower edge but never less than an inch above the foot of
  // the page. With top 500, a band 3000 high and a page of 11000, it falls at 3500.
  cross(&p, p.width - 1000, std::min(p.height - 1000, top + layout.detail.height));
  *page = std::move(p);
  return Status();
}

}  // namespace report
