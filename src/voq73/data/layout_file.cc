/*
 * Reads a TOML page description and turns it into a report layout, starting from a copy of the
 * built-in one. Checker gathers problems instead of stopping at the first: its readers record an
 * error and return a fallback, so the remaining keys still get checked. The page and its default
 * font are read first, then the bands, then the controls, because the controls are measured
 * against both. Overlaps are looked for last, among the controls accepted. The caller's layout is
 * written only when no error was recorded, so fallback values used after an error never reach it.
 */
#include "voq73/data/layout_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "report/report.h"
#include "voq73/data/voucher_layout.h"

#include <toml++/toml.h>

namespace voq73 {

namespace {

const std::set<std::string> kFaces = {"Tahoma", "Garamond", "Times New Roman", "Arial"};

int line_of(const toml::node& n) { return static_cast<int>(n.source().begin.line); }

struct Checker {
  std::vector<LayoutProblem> problems;

  void error(const toml::node& at, std::string message) {
    problems.push_back({line_of(at), false, std::move(message)});
  }
  void error(int line, std::string message) {
    problems.push_back({line, false, std::move(message)});
  }

  // Reports each key of t outside the allowed set, at the line of its value. The values themselves
  // are left to the readers below.
  void keys(const toml::table& t, const std::set<std::string>& allowed, std::string_view where) {
    for (const auto& [key, value] : t)
      if (!allowed.count(std::string(key.str())))
        error(value, fmt::format("clave desconocida \"{}\" en {}", key.str(), where));
  }

  // An integer at t[key] within [low, high]; `fallback` when absent and not required.
  int integer(const toml::table& t, int table_line, const char* key, std::string_view where,
              bool required, int fallback, int low, int high) {
    const toml::node* n = t.get(key);
    if (!n) {
      if (required) error(table_line, fmt::format("falta \"{}\" en {}", key, where));
      return fallback;
    }
    // value() can also convert other kinds of number, such as 8500.0, so is_integer() is what
    // insists on a real TOML integer.
    auto v = n->value<int64_t>();
    if (!n->is_integer() || !v) {
      error(*n, fmt::format("\"{}\" en {} debe ser un número entero", key, where));
      return fallback;
    }
    if (*v < low || *v > high) {
      error(*n, fmt::format("\"{}\" = {} en {} está fuera de {} a {}", key, *v, where, low, high));
      return fallback;
    }
    return static_cast<int>(*v);
  }

  // An absent key gives the fallback silently; a value of another type gives it too, but with an
  // error.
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

  // On entry *out holds the font to start from: face, points and weight fall back to it when the
  // file leaves them out. Without a "font" key, or when it is no table, *out stays as it was.
  void font(const toml::table& t, std::string_view where, report::Font* out) {
    const toml::node* n = t.get("font");
    if (!n) return;
    const toml::table* f = n->as_table();
    if (!f) {
      error(*n, fmt::format("\"font\" en {} debe ser una tabla", where));
      return;
    }
    keys(*f, {"face", "points", "weight", "italic"}, where);
    const int line = line_of(*n);
    report::Font font;
    font.typeface = string(*f, "face", where, out->typeface);
    // An empty face can come from the fallback and is let through; the set is only for faces that
    // are named.
    if (!font.typeface.empty() && !kFaces.count(font.typeface))
      error(f->get("face") ? line_of(*f->get("face")) : line,
            fmt::format("fuente desconocida \"{}\" en {} (se conocen Tahoma, Garamond, Times New "
                        "Roman y Arial)",
                        font.typeface, where));
    font.points = integer(*f, line, "points", where, false, out->points, 0, 72);
    font.weight = integer(*f, line, "weight", where, false, out->weight, 0, 1000);
    if (const toml::node* i = f->get("italic")) {
      if (auto b = i->value<bool>())
        font.italic = *b;
      else
        error(*i, fmt::format("\"italic\" en {} debe ser true o false", where));
    }
    // The file has no key for colour, so it is carried over from the font being replaced.
    font.colour = out->colour;
    *out = font;
  }
};

}  // namespace

std::vector<LayoutProblem> check_layout_file(const std::string& path, report::Layout* layout) {
  Checker ck;
  // A file that cannot be read is said with the system's reason, not as bad TOML.
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    // The file was opened only to get errno on failure; the parser opens it again by its path.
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
  ck.keys(root, {"page", "detail", "footer", "control"}, "el archivo");

  const report::Layout builtin = voucher_layout();
  // The pointers lead into builtin, which is const and lives until the function returns. Clearing
  // the controls of l, a separate copy, does not touch them.
  std::map<std::string, const report::Control*> known;
  for (const auto& c : builtin.detail.controls) known[c.name] = &c;

  report::Layout l = builtin;
  l.detail.controls.clear();
  // Gives nullptr both for an absent section and for one that is not a table; the second is also
  // recorded as an error.
  auto section = [&](const char* name) -> const toml::table* {
    const toml::node* n = root.get(name);
    if (!n) return nullptr;
    if (!n->is_table()) ck.error(*n, fmt::format("[{}] debe ser una tabla", name));
    return n->as_table();
  };
  if (const toml::table* page = section("page")) {
    ck.keys(*page, {"width", "height", "body_height", "font"}, "[page]");
    const int line = line_of(*page);
    l.page_width = ck.integer(*page, line, "width", "[page]", true, l.page_width, 1000, 30000);
    l.page_height = ck.integer(*page, line, "height", "[page]", true, l.page_height, 1000, 30000);
    l.body_height = ck.integer(*page, line, "body_height", "[page]", false, 0, 0, 30000);
    ck.font(*page, "[page]", &l.default_font);
  } else {
    ck.error(0, "falta la sección [page]");
  }
  if (const toml::table* detail = section("detail")) {
    // When the height is missing or wrong it becomes 0, and the check of the controls' lower edge
    // is then skipped rather than reporting every control against a band of unknown height.
    ck.keys(*detail, {"height"}, "[detail]");
    l.detail.height =
        ck.integer(*detail, line_of(*detail), "height", "[detail]", true, 0, 1, 30000);
  } else {
    ck.error(0, "falta la sección [detail]");
  }
  if (const toml::table* footer = section("footer")) {
    ck.keys(*footer, {"height"}, "[footer]");
    l.group.footer.height =
        ck.integer(*footer, line_of(*footer), "height", "[footer]", false, 0, 0, 30000);
  }

  struct Placed {
    std::string name;
    int line, x, y, w, h;
  };
  std::vector<Placed> placed;
  std::set<std::string> seen;
  if (const toml::node* controls = root.get("control")) {
    const toml::array* list = controls->as_array();
    if (!list) ck.error(*controls, "\"control\" debe ser una lista [[control]]");
    // Controls enter the layout in the order of the file. An entry that is no table, or whose name
    // is missing, unknown or repeated, is dropped with an error and takes no part in the overlap
    // check.
    for (std::size_t i = 0; list && i < list->size(); ++i) {
      const toml::table* t = (*list)[i].as_table();
      if (!t) {
        ck.error((*list)[i], "cada [[control]] debe ser una tabla");
        continue;
      }
      const int line = line_of(*t);
      std::string name = ck.string(*t, "name", "[[control]]", "");
      const std::string where = name.empty() ? "[[control]]" : "el control " + name;
      ck.keys(*t,
              {"name", "x", "y", "width", "height", "font", "align", "offset", "picture", "text"},
              where);
      auto it = known.find(name);
      if (name.empty()) {
        ck.error(line, "falta \"name\" en [[control]]");
        continue;
      }
      if (it == known.end()) {
        ck.error(t->get("name") ? line_of(*t->get("name")) : line,
                 fmt::format("control desconocido \"{}\": no es un control de la página", name));
        continue;
      }
      // Only known names get here, so a name repeated in the file is reported at its second entry
      // and the first one stands.
      if (!seen.insert(name).second) {
        ck.error(line, fmt::format("el control {} está dos veces", name));
        continue;
      }
      // Starts from the built-in control, so whatever the file cannot set, such as the variable
      // shown, stays as it is there.
      report::Control c = *it->second;
      // Negative positions pass the range check on purpose of the band check below, which reports
      // them together with the control's edges and the band's size.
      c.x = ck.integer(*t, line, "x", where, true, 0, -30000, 30000);
      c.y = ck.integer(*t, line, "y", where, true, 0, -30000, 30000);
      c.width = ck.integer(*t, line, "width", where, false, c.width, 0, 30000);
      c.height = ck.integer(*t, line, "height", where, false, c.height, 0, 30000);
      c.align_offset = ck.integer(*t, line, "offset", where, false, c.align_offset, 0, 30000);
      ck.font(*t, where, &c.font);
      const std::string align = ck.string(*t, "align", where, "");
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
      // A control with a variable takes a picture and one without takes a text. The wrong key is
      // an error, so the value stored afterwards does not get out.
      if (t->get("picture")) {
        if (c.variable.empty())
          ck.error(*t->get("picture"), fmt::format("{} es un rótulo: no lleva \"picture\"", where));
        c.picture = ck.string(*t, "picture", where, c.picture);
      }
      if (t->get("text")) {
        if (!c.variable.empty())
          ck.error(*t->get("text"), fmt::format("{} muestra un campo: no lleva \"text\"", where));
        c.caption = ck.string(*t, "text", where, c.caption);
      }
      // control_width() is given the default font as well, so [page] must have been read by now.
      // If it fails, the right edge is not checked; the other edges still are.
      int width = c.width;
      bool measured = report::control_width(c, l.default_font, &width).ok();
      const int height = c.height > 0 ? c.height : 0;
      if (c.x < 0 || c.y < 0 || (measured && c.x + width > l.page_width) ||
          (l.detail.height > 0 && c.y + height > l.detail.height))
        ck.error(line, fmt::format("{} queda fuera de su banda (x {} a {}, y {} a {}; la banda "
                                   "mide {} de ancho y {} de alto)",
                                   where, c.x, c.x + width, c.y, c.y + height, l.page_width,
                                   l.detail.height));
      // A control without a height takes its font's line.
      const int points = c.font.over(l.default_font).points;
      // The estimate is in thousandths of an inch: points / 72 inches, plus a quarter for line
      // spacing. At 12 points it is 12 * 1000 * 5 / 288 = 208. It serves the overlap check only;
      // the control keeps its own height.
      placed.push_back(
          {name, line, c.x, c.y, width, height > 0 ? height : points * 1000 * 5 / (72 * 4)});
      l.detail.controls.push_back(std::move(c));
    }
  }
  for (std::size_t i = 0; i < placed.size(); ++i)
    for (std::size_t j = i + 1; j < placed.size(); ++j) {
      const Placed &a = placed[i], &b = placed[j];
      // The comparisons are strict, so boxes that only touch do not overlap: one from x 0 to 100
      // and another starting at 100 give no warning. The warning carries the line of the later
      // control and names the earlier one.
      if (a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h)
        ck.problems.push_back(
            {b.line, true,
             fmt::format("el control {} se superpone con {} (línea {})", b.name, a.name, a.line)});
    }
  bool errors = false;
  for (const auto& p : ck.problems) errors |= !p.warning;
  if (!errors && layout) *layout = std::move(l);
  return ck.problems;
}

bool layout_named(const std::string& name, report::Layout* layout, std::string* why) {
  if (name.empty()) {
    *layout = voucher_layout();
    return true;
  }
  // The first error is the first one found in the order of the checks, which need not be the
  // topmost in the file. With an error *layout is left untouched; warnings are passed over and do
  // not reach the caller.
  for (const auto& p : check_layout_file(name, layout)) {
    if (p.warning) continue;
    *why = p.line > 0 ? fmt::format("el formato {}, línea {}: {}", name, p.line, p.message)
                      : fmt::format("el formato {}: {}", name, p.message);
    return false;
  }
  return true;
}

}  // namespace voq73
