/*
 * Turns a TOML description of a cheque page into a report::Layout and lists what is wrong with it.
 * check_layout_file() works in two stages: Checker collects mistakes in keys, types and ranges
 * while a copy of the built-in layout is changed, and check_placed() then judges the geometry, but
 * only of a layout read without errors. page_places() and control_box() compute the positions that
 * those checks and off_paper() work on, so they agree on where a control lands. layout_named()
 * lets warnings pass and turns the first error into a sentence.
 */
#include "voq73/data/layout_file.h"

#include "text/toml.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <set>

#include "report/papers.h"
#include "report/report.h"
#include "text/picture.h"
#include "text/text.h"
#include "voq73/data/layout_format.h"
#include "voq73/data/voucher_layout.h"

namespace voq73 {

namespace {

// The message in Checker::font() and the reference text in layout_format.cc spell out the same
// names, so a face added here has to be added there too.
const std::set<std::string> kFaces = {"Tahoma", "Garamond", "Times New Roman", "Arial"};

int line_of(const toml::node& n) { return static_cast<int>(n.source().begin.line); }

// Collects problems instead of stopping at the first. After an error the readers below hand back a
// usable value, so that one pass can report the mistakes of the whole file; such a value never
// reaches the caller, because check_layout_file() drops the layout once there is an error.
struct Checker {
  std::vector<LayoutProblem> problems;

  void error(const toml::node& at, std::string message) {
    problems.push_back({line_of(at), false, std::move(message)});
  }
  void error(int line, std::string message) {
    problems.push_back({line, false, std::move(message)});
  }

  // Every key of `t` must be one of `section` in the table of keys.
  void keys(const toml::table& t, const char* section, std::string_view where) {
    // The error carries the line of the value, not of the table, so a long section still points at
    // the wrong entry.
    for (const auto& [key, value] : t)
      if (!layout_key(section, key.str()))
        error(value, fmt::format("clave desconocida \"{}\" en {}", key.str(), where));
  }

  // The integer at t[key] within the table's range for `section`; `fallback`
  // when absent and not required.
  int integer(const toml::table& t, int table_line, const char* section, const char* key,
              std::string_view where, int fallback) {
    // `section` and `key` must be a pair in the table of layout_format.cc: the result of
    // layout_key() is dereferenced without a test. The range comes from that same table, so the
    // limits in the printed reference are the ones applied here.
    const LayoutKey& k = *layout_key(section, key);
    const int low = k.low, high = k.high;
    const toml::node* n = t.get(key);
    if (!n) {
      if (k.required) error(table_line, fmt::format("falta \"{}\" en {}", key, where));
      return fallback;
    }
    auto v = n->value<int64_t>();
    // value<int64_t>() also converts a float that is a whole number, such as 3.0; the is_integer()
    // test is what keeps the key to TOML integers.
    if (!n->is_integer() || !v) {
      error(*n, fmt::format("\"{}\" en {} debe ser un número entero", key, where));
      return fallback;
    }
    if (*v < low || *v > high) {
      error(*n, fmt::format("\"{}\" = {} en {} está fuera de {} a {}", key, *v, where, low, high));
      return fallback;
    }
    // The cast loses nothing: *v lies between two ints by now.
    return static_cast<int>(*v);
  }

  // The text at t[key], as the file has it (UTF-8).
  std::string string(const toml::table& t, const char* key, std::string_view where,
                     std::string fallback) {
    const toml::node* n = t.get(key);
    if (!n) return fallback;
    if (!n->is_string()) {
      error(*n, fmt::format("\"{}\" en {} debe ser un texto", key, where));
      return fallback;
    }
    return std::string(*n->value<std::string_view>());
  }

  // The text at t[key] in the page's Windows-1252; `fallback` is already so.
  std::string text_1252(const toml::table& t, const char* key, std::string_view where,
                        std::string fallback) {
    const toml::node* n = t.get(key);
    if (!n) return fallback;
    // A value that is no text gives an empty string here, not `fallback`; string() has already
    // recorded the error.
    return text::from_utf8(string(t, key, where, ""));
  }

  // Merges the "font" table at t into *out: a part the table leaves out keeps the value *out came
  // with. With *out at Tahoma 9, `font = { points = 12 }` gives Tahoma 12. The parts are gathered
  // in a local Font and stored together at the end, so *out can serve as the fallback throughout.
  // Without a "font" key, or with one that is no table, *out stays as it was.
  void font(const toml::table& t, std::string_view where, report::Font* out) {
    const toml::node* n = t.get("font");
    if (!n) return;
    const toml::table* f = n->as_table();
    if (!f) {
      error(*n, fmt::format("\"font\" en {} debe ser una tabla", where));
      return;
    }
    keys(*f, "font", where);
    const int line = line_of(*n);
    report::Font font;
    font.typeface = text_1252(*f, "face", where, out->typeface);
    // An empty face is allowed and leaves the choice to the default font. It is also what
    // text_1252() returns for a value of the wrong type, so that mistake gets one message and not
    // two.
    if (!font.typeface.empty() && !kFaces.count(font.typeface))
      error(f->get("face") ? line_of(*f->get("face")) : line,
            fmt::format("fuente desconocida \"{}\" en {} (se conocen Tahoma, Garamond, Times New "
                        "Roman y Arial)",
                        font.typeface, where));
    font.points = integer(*f, line, "font", "points", where, out->points);
    font.weight = integer(*f, line, "font", "weight", where, out->weight);
    font.italic = out->italic;
    if (const toml::node* i = f->get("italic")) {
      if (auto b = i->value<bool>())
        font.italic = *b;
      else
        error(*i, fmt::format("\"italic\" en {} debe ser true o false", where));
    }
    font.colour = out->colour;
    *out = font;
  }
};

// The fields a cheque cannot go to the bank without, by the variable that
// fills them, with the control of the built-in page that shows it.
struct Negotiable {
  // Compared with Control::variable in check_placed(); `what` and `control` only go into the
  // message.
  const char* variable;
  const char* what;
  const char* control;
};
const Negotiable kNegotiable[] = {
    {"LOC:RAZONSOCIAL", "el beneficiario", "?LOC:RAZONSOCIAL"},
    {"VLRNET", "el valor en números", "?VLRNET"},
    {"LINMNT1", "el valor en letras (primera línea)", "?LINMNT1"},
    {"LINMNT2", "el valor en letras (segunda línea)", "?LINMNT2"},
    {"RPT:ANOPAG", "el año de la fecha", "?RPT:ANOPAG"},
    {"RPT:MESPAG", "el mes de la fecha", "?RPT:MESPAG"},
    {"RPT:DIAPAG", "el día de la fecha", "?RPT:DIAPAG"},
    {"LOC:N_CHEQUE", "el número del cheque", "?LOC:N_CHEQUE:2"},
};

// Where each value of a layout file stands in it, for the messages.
struct Lines {
  // A line of 0 means unknown. check_layout() passes a Lines with nothing set, so the code that
  // uses it must cope with zeros and with an empty `controls`.
  int page = 0, page_width = 0, detail_height = 0, footer_height = 0;
  std::vector<int> controls;  // one per control of the detail band
};

double inches(int thousandths) { return thousandths / 1000.0; }

// Every check of a layout's geometry and contents, on a layout already read.
void check_placed(const report::Layout& l, const Lines& lines, const PrinterMargins* printer,
                  std::vector<LayoutProblem>* problems) {
  // The bounds test is needed for check_layout(), which has controls but no lines for them.
  auto line_of_control = [&lines](std::size_t i) {
    return i < lines.controls.size() ? lines.controls[i] : 0;
  };
  auto error = [problems](int line, std::string message) {
    problems->push_back({line, false, std::move(message)});
  };
  auto warn = [problems](int line, std::string message) {
    problems->push_back({line, true, std::move(message)});
  };
  if (!report::paper_for(l.page_width, l.page_height)) {
    const report::NamedPaper& largest = report::largest_paper();
    error(lines.page_width ? lines.page_width : lines.page,
          fmt::format("la página de {:.2f} × {:.2f} pulgadas no cabe en ningún papel que "
                      "conozca la impresión (el mayor es {}, {:.2f} × {:.2f} pulgadas)",
                      inches(l.page_width), inches(l.page_height), largest.name,
                      inches(largest.width), inches(largest.height)));
  }
  // A band exactly as tall as the body still fits; only a taller one is an error.
  const PagePlaces at = page_places(l);
  if (l.detail.height > at.body)
    error(lines.detail_height,
          fmt::format("la banda de detalle mide {} de alto y el cuerpo de la página {}: no cabe "
                      "en la página, que saldría en blanco",
                      l.detail.height, at.body));
  if (l.group.footer.height > at.body)
    error(lines.footer_height,
          fmt::format("el pie de grupo mide {} de alto y el cuerpo de la página {}: no cabe en "
                      "la página",
                      l.group.footer.height, at.body));
  // The band runs from its left edge to the right edge of the paper: a page 8500 wide with the
  // band at 250 leaves 8250 for controls.
  const int band_width = l.page_width - at.left;

  std::vector<ControlBox> boxes;
  for (std::size_t i = 0; i < l.detail.controls.size(); ++i) {
    const report::Control& c = l.detail.controls[i];
    const ControlBox b = control_box(l, c);
    boxes.push_back(b);
    const int line = line_of_control(i);
    // A control gets one of these two errors at most. The second can strike a control that is
    // inside its band: with a page 11000 high, body_top 500, body_height 0 and a band of 5500,
    // page_places() counts two bands and puts the last at 6000, so it ends at 11500. A control at
    // y 5200 and 200 high then reaches 11400, past the paper.
    if (b.x < 0 || b.y < 0 || b.x + b.width > band_width || b.y + b.height > l.detail.height)
      error(line, fmt::format("el control {} queda fuera de su banda (x {} a {}, y {} a {}; la "
                              "banda mide {} de ancho y {} de alto)",
                              c.name, b.x, b.x + b.width, b.y, b.y + b.height, band_width,
                              l.detail.height));
    else if (at.lowest_top + b.y + b.height > l.page_height)
      error(line, fmt::format("el control {} queda fuera de la página en la última banda "
                              "(llega a {} y la página mide {} de alto)",
                              c.name, at.lowest_top + b.y + b.height, l.page_height));
  }

  for (const Negotiable& n : kNegotiable) {
    bool shown = false;
    for (const report::Control& c : l.detail.controls) shown |= c.variable == n.variable;
    if (!shown)
      error(0, fmt::format("al cheque le falta {} (el control {}): sin él el banco no lo paga",
                           n.what, n.control));
  }

  // One of the two naming the other is enough, whichever comes first in the file.
  auto declared = [](const report::Control& a, const report::Control& b) {
    for (const std::string& name : a.may_overlap)
      if (name == b.name) return true;
    for (const std::string& name : b.may_overlap)
      if (name == a.name) return true;
    return false;
  };
  for (std::size_t i = 0; i < boxes.size(); ++i)
    for (std::size_t j = i + 1; j < boxes.size(); ++j) {
      const ControlBox &a = boxes[i], &b = boxes[j];
      const report::Control &ca = l.detail.controls[i], &cb = l.detail.controls[j];
      // The comparisons are strict, so boxes that only touch do not overlap: one from x 0 to 100
      // and one starting at x 100 pass. Each pair is looked at once and the warning goes to the
      // later control, with the earlier one's line in the text when it is known.
      if (a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
          b.y < a.y + a.height && !declared(ca, cb))
        warn(line_of_control(j),
             fmt::format("el control {} se superpone con {}{}", cb.name, ca.name,
                         line_of_control(i) ? fmt::format(" (línea {})", line_of_control(i))
                                            : std::string()));
    }

  if (!printer) return;
  const report::Margins& m = printer->margins;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const ControlBox& b = boxes[i];
    const std::string& name = l.detail.controls[i].name;
    // Positions from here on are measured from the paper's corner, not from the band's. The top is
    // taken in the first band and the bottom in the lowest one, the two places where a control
    // comes nearest to those edges.
    const int left = at.left + b.x, right = at.left + b.x + b.width;
    const int top = at.first_top + b.y, bottom = at.lowest_top + b.y + b.height;
    // `reach` is the distance left between the control and that edge of the paper. On a page 8500
    // wide with a right margin of 250, a control ending at 8400 is past 8250 and is reported as
    // reaching 0.100 inches from the edge. A control can get a warning for each side.
    auto margin = [&](const char* side, int width, int reach) {
      warn(line_of_control(i),
           fmt::format("el control {} entra en el margen {} que la cola {} no imprime ({:.3f} "
                       "pulgadas; el control llega a {:.3f} del borde)",
                       name, side, printer->queue, inches(width), inches(reach)));
    };
    if (left < m.left) margin("izquierdo", m.left, left);
    if (right > l.page_width - m.right) margin("derecho", m.right, l.page_width - right);
    if (top < m.top) margin("superior", m.top, top);
    if (bottom > l.page_height - m.bottom) margin("inferior", m.bottom, l.page_height - bottom);
  }
}

}  // namespace

PagePlaces page_places(const report::Layout& l) {
  PagePlaces at;
  // For a landscape layout the sheet is turned, so the stored width is the height the bands run
  // down.
  const int page_height = l.landscape ? l.page_width : l.page_height;
  // As the engine sizes the body (report.cc).
  at.body = l.body_height > 0 ? std::min(l.body_height, page_height - l.body_top) : page_height;
  at.left = l.body_left + l.detail.left;
  at.first_top = l.body_top;
  const int h = l.detail.height;
  // Bands are counted by their own height, without footers. A height of 0 gives no bands, which
  // avoids the division and leaves lowest_top at the body's top. With a body of 10000, bands of
  // 3000 and footers of 200 there are three bands, and the last stands min(7000, 2 * 3200) = 6400
  // below the top; footers of 600 would make that 7200, and the body's end holds it at 7000.
  const int bands = h > 0 ? at.body / h : 0;
  // Group footers between the bands push the last one down, never below
  // the body's end.
  at.lowest_top =
      l.body_top +
      (bands > 1 ? std::min(at.body - h, (bands - 1) * (h + l.group.footer.height)) : 0);
  return at;
}

// The height of a control that gives none comes from its font after the default font has filled
// the gaps: 1.25 times the type size, in thousandths of an inch. Nine points give 9 * 1000 * 5 /
// 288 = 156, the fraction being cut off.
ControlBox control_box(const report::Layout& l, const report::Control& c) {
  ControlBox b{c.x, c.y, c.width, c.height};
  // When the width cannot be worked out, the control's own width is put back, whatever the call
  // left in b.width.
  if (!report::control_width(c, l.default_font, &b.width).ok()) b.width = c.width;
  // A control without a height takes its font's line.
  if (b.height <= 0) b.height = c.font.over(l.default_font).points * 1000 * 5 / (72 * 4);
  return b;
}

std::vector<LayoutProblem> check_layout(const report::Layout& layout,
                                        const PrinterMargins* printer) {
  std::vector<LayoutProblem> problems;
  // The same function checks the layouts read from files, so the built-in page is held to the same
  // rules.
  check_placed(layout, Lines{}, printer, &problems);
  return problems;
}

// The overlap test must stay the same as the one in check_placed(): that is what makes
// check_layout() silent about overlaps after this call. Names are appended without looking for
// earlier ones, so a second call lists them again.
void declare_overlaps(report::Layout* layout) {
  std::vector<ControlBox> boxes;
  auto& controls = layout->detail.controls;
  for (const report::Control& c : controls) boxes.push_back(control_box(*layout, c));
  for (std::size_t i = 0; i < boxes.size(); ++i)
    for (std::size_t j = i + 1; j < boxes.size(); ++j) {
      const ControlBox &a = boxes[i], &b = boxes[j];
      if (a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
          b.y < a.y + a.height)
        controls[j].may_overlap.push_back(controls[i].name);
    }
}

std::optional<std::string> off_paper(const report::Layout& l, int dx, int dy) {
  const PagePlaces at = page_places(l);
  for (const report::Control& c : l.detail.controls) {
    const ControlBox b = control_box(l, c);
    // The offsets move the page as a whole, so they are added to both edges; negative ones move it
    // left or up. A control ending at 8400 on a page 8500 wide stays on it with dx 100, since
    // touching the edge is allowed, and leaves it with dx 101.
    const int left = at.left + b.x + dx, right = left + b.width;
    const int top = at.first_top + b.y + dy, bottom = at.lowest_top + b.y + b.height + dy;
    if (left < 0 || right > l.page_width || top < 0 || bottom > l.page_height)
      return fmt::format(
          "el control {} saldría del papel (x {} a {}, y {} a {}; el papel mide "
          "{} × {})",
          c.name, left, right, top, bottom, l.page_width, l.page_height);
  }
  return std::nullopt;
}

std::vector<LayoutProblem> check_layout_file(const std::string& path, report::Layout* layout,
                                             const PrinterMargins* printer) {
  Checker ck;
  // A file that cannot be read is said with the system's reason, not as bad TOML.
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    // This opening only tests that the file can be read; parse_file() opens it again by its path.
    std::fclose(f);
  } else {
    ck.error(0, fmt::format("no se puede abrir: {}", std::strerror(errno)));
    return ck.problems;
  }
  toml::table root;
  try {
    root = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    ck.error(static_cast<int>(e.source().begin.line),
             fmt::format("no es un archivo TOML válido: {}", e.description()));
    return ck.problems;
  }
  for (const auto& [key, value] : root)
    if (key != "page" && key != "detail" && key != "footer" && key != "control")
      ck.error(value, fmt::format("clave desconocida \"{}\" en el archivo", key.str()));

  // `known` points into this layout's controls, so it has to stay alive and unchanged until the
  // controls have been read. The layout being built is a separate copy, and clearing its controls
  // does not disturb these.
  const report::Layout builtin = voucher_layout();
  std::map<std::string, const report::Control*> known;
  for (const auto& c : builtin.detail.controls) known[c.name] = &c;

  report::Layout l = builtin;
  l.detail.controls.clear();
  Lines lines;
  // Null both for a section that is absent and for one that is no table; the second has its own
  // error by then.
  auto section = [&](const char* name) -> const toml::table* {
    const toml::node* n = root.get(name);
    if (!n) return nullptr;
    if (!n->is_table()) ck.error(*n, fmt::format("[{}] debe ser una tabla", name));
    return n->as_table();
  };
  // The line of the key when the file has it, otherwise that of its table, so a later geometry
  // error still points near the cause.
  auto key_line = [](const toml::table& t, const char* key) {
    const toml::node* n = t.get(key);
    return n ? line_of(*n) : line_of(t);
  };
  if (const toml::table* page = section("page")) {
    ck.keys(*page, "page", "[page]");
    const int line = line_of(*page);
    lines.page = line;
    lines.page_width = key_line(*page, "width");
    l.page_width = ck.integer(*page, line, "page", "width", "[page]", l.page_width);
    l.page_height = ck.integer(*page, line, "page", "height", "[page]", l.page_height);
    // The body's keys fall back to 0, as the table of keys says, and not to the built-in page's
    // values.
    l.body_left = ck.integer(*page, line, "page", "body_left", "[page]", 0);
    l.body_top = ck.integer(*page, line, "page", "body_top", "[page]", 0);
    l.body_height = ck.integer(*page, line, "page", "body_height", "[page]", 0);
    ck.font(*page, "[page]", &l.default_font);
  } else {
    ck.error(0, "falta la sección [page]");
  }
  if (const toml::table* detail = section("detail")) {
    ck.keys(*detail, "detail", "[detail]");
    lines.detail_height = key_line(*detail, "height");
    l.detail.left = ck.integer(*detail, line_of(*detail), "detail", "left", "[detail]", 0);
    l.detail.height = ck.integer(*detail, line_of(*detail), "detail", "height", "[detail]", 0);
  } else {
    ck.error(0, "falta la sección [detail]");
  }
  if (const toml::table* footer = section("footer")) {
    ck.keys(*footer, "footer", "[footer]");
    lines.footer_height = key_line(*footer, "height");
    l.group.footer.height =
        ck.integer(*footer, line_of(*footer), "footer", "height", "[footer]", 0);
  }

  std::set<std::string> seen;
  if (const toml::node* controls = root.get("control")) {
    const toml::array* list = controls->as_array();
    if (!list) ck.error(*controls, "\"control\" debe ser una lista [[control]]");
    // `list` is null when "control" is no array; the loop then does not run.
    for (std::size_t i = 0; list && i < list->size(); ++i) {
      const toml::table* t = (*list)[i].as_table();
      if (!t) {
        ck.error((*list)[i], "cada [[control]] debe ser una tabla");
        continue;
      }
      const int line = line_of(*t);
      std::string name = ck.string(*t, "name", "[[control]]", "");
      const std::string where = name.empty() ? "[[control]]" : "el control " + name;
      // Done before the name is looked up, so that misspelled keys are reported even for a control
      // that is skipped below.
      ck.keys(*t, "control", where);
      auto it = known.find(name);
      if (name.empty()) {
        ck.error(line, "falta \"name\" en [[control]]");
        continue;
      }
      if (it == known.end()) {
        ck.error(key_line(*t, "name"),
                 fmt::format("control desconocido \"{}\": no es un control de la página", name));
        continue;
      }
      // The first entry with a name stays and a repeated one is skipped whole, so its values are
      // not checked.
      if (!seen.insert(name).second) {
        ck.error(line, fmt::format("el control {} está dos veces", name));
        continue;
      }
      // Starting from the built-in control keeps its name and variable, which the file cannot
      // change. They decide further down whether "picture" or "text" is allowed.
      report::Control c = *it->second;
      c.x = ck.integer(*t, line, "control", "x", where, 0);
      c.y = ck.integer(*t, line, "control", "y", where, 0);
      c.width = ck.integer(*t, line, "control", "width", where, c.width);
      c.height = ck.integer(*t, line, "control", "height", where, c.height);
      c.align_offset = ck.integer(*t, line, "control", "offset", where, c.align_offset);
      ck.font(*t, where, &c.font);
      const std::string align = ck.string(*t, "align", where, "");
      // An empty text, which is also what a missing or mistyped "align" gives, keeps the built-in
      // alignment.
      if (align == "left")
        c.align = report::Align::kLeft;
      else if (align == "right")
        c.align = report::Align::kRight;
      else if (align == "center")
        c.align = report::Align::kCenter;
      else if (!align.empty())
        ck.error(*t->get("align"),
                 fmt::format("alineación desconocida \"{}\" en {} (left, right o center)", align,
                             where));
      if (const toml::node* fit = t->get("fit")) {
        const std::string name = ck.string(*t, "fit", where, "");
        bool known_fit = false;
        // kCut is not tried, since fit_name() gives it an empty name: `fit = ""` is therefore an
        // unknown fit and not a way to ask for cutting.
        for (report::Fit f : {report::Fit::kShrink, report::Fit::kWrap, report::Fit::kRefuse})
          if (name == fit_name(f)) c.fit = f, known_fit = true;
        // A value that is no text was reported by string() already; the is_string() test avoids a
        // second message.
        if (!known_fit && fit->is_string())
          ck.error(*fit, fmt::format("ajuste desconocido \"{}\" en {} (shrink, wrap o refuse)",
                                     name, where));
      }
      c.min_size = ck.integer(*t, line, "control", "min_size", where, c.min_size);
      // A control with a variable is a field and takes "picture"; one without is a label and takes
      // "text".
      if (t->get("picture")) {
        if (c.variable.empty())
          ck.error(*t->get("picture"), fmt::format("{} es un rótulo: no lleva \"picture\"", where));
        c.picture = ck.string(*t, "picture", where, c.picture);
      }
      if (c.fit != report::Fit::kCut) {
        const auto picture = text::parse_picture(c.picture);
        if (!c.picture.empty() && picture && picture->kind != 's')
          ck.error(*t->get("fit"),
                   fmt::format("{} muestra un número (máscara \"{}\"): un número no se ajusta "
                               "ni se corta, no lleva \"fit\"",
                               where, c.picture));
      }
      if (t->get("text")) {
        if (!c.variable.empty())
          ck.error(*t->get("text"), fmt::format("{} muestra un campo: no lleva \"text\"", where));
        c.caption = ck.text_1252(*t, "text", where, c.caption);
      }
      if (const toml::node* o = t->get("overlap")) {
        const toml::array* names = o->as_array();
        if (!names)
          ck.error(*o, fmt::format("\"overlap\" en {} debe ser una lista de nombres", where));
        for (std::size_t k = 0; names && k < names->size(); ++k) {
          // Names are looked up among the built-in controls and not among those the file places,
          // so a list may name a control that comes later or not at all. Accepted names are added
          // to the ones the built-in control brought along.
          auto other = (*names)[k].value<std::string>();
          if (!other || !known.count(*other))
            ck.error(*o, fmt::format("\"overlap\" en {} nombra un control desconocido", where));
          else
            c.may_overlap.push_back(*other);
        }
      }
      // Both lists grow together, and only for controls that were accepted: check_placed() finds a
      // control's line by its index.
      lines.controls.push_back(line);
      l.detail.controls.push_back(std::move(c));
    }
  }
  // The geometry is checked on values that were read; a value in error
  // has already said so.
  bool errors = false;
  for (const auto& p : ck.problems) errors |= !p.warning;
  if (!errors) check_placed(l, lines, printer, &ck.problems);
  // Counted afresh, because check_placed() may have added errors; its warnings do not hold the
  // layout back.
  errors = false;
  for (const auto& p : ck.problems) errors |= !p.warning;
  // On any error *layout is left untouched. A null `layout` asks for the problems only.
  if (!errors && layout) *layout = std::move(l);
  return ck.problems;
}

// `layout` and `why` must both point to something; *why is written only when the result is false.
bool layout_named(const std::string& name, report::Layout* layout, std::string* why) {
  if (name.empty()) {
    *layout = voucher_layout();
    return true;
  }
  for (const auto& p : check_layout_file(name, layout)) {
    // Warnings are passed over in silence here; a caller that wants to show them has to use
    // check_layout_file().
    if (p.warning) continue;
    *why = p.line > 0 ? fmt::format("el formato {}, línea {}: {}", name, p.line, p.message)
                      : fmt::format("el formato {}: {}", name, p.message);
    return false;
  }
  return true;
}

}  // namespace voq73
