#include "report/report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "report/fonts.h"
#include "report/wmf_writer.h"
#include "text/picture.h"
#include "text/text.h"

namespace report {

Font Font::over(const Font& base) const {
  Font f = *this;
  if (text::is_blank(f.typeface)) f.typeface = base.typeface;
  if (f.points <= 0) f.points = base.points;
  if (f.weight <= 0) f.weight = base.weight;
  if (!f.italic) f.italic = base.italic;
  if (!f.colour) f.colour = base.colour;
  return f;
}

// A control ready to draw: its font resolved, its size known.
struct Prepared {
  const Control* control = nullptr;
  RunFont run_font;
  uint32_t colour = 0;
  int width = 0;
  const Getter* getter = nullptr;
};

struct Report::Impl {
  Layout layout;
  Binding binding;
  Font band_fonts[3];  // group, detail, footer: kept, never drawn
  std::vector<Prepared> detail;
  std::vector<Prepared> footer;
  bool prepared = false;
  const Getter* break_getter = nullptr;

  std::unique_ptr<WmfWriter> page;
  int page_width = 0, page_height = 0, body_height = 0;
  int cursor = 0;  // top of the next band, from the body's top
  bool page_has_text = false;
  bool group_open = false;
  std::string break_value;

  Report* owner = nullptr;

  Status finish_page();
  Status place(const Band& band, const std::vector<Prepared>& controls);

  void page_size(int* w, int* h, int* body) const {
    *w = layout.landscape ? layout.page_height : layout.page_width;
    *h = layout.landscape ? layout.page_width : layout.page_height;
    *body = layout.body_height > 0 ? std::min(layout.body_height, *h - layout.body_top) : *h;
  }

  Status prepare_band(const Band& band, std::vector<Prepared>* out) {
    out->clear();
    for (const Control& c : band.controls) {
      Prepared p;
      p.control = &c;
      Font f = c.font.over(layout.default_font);
      p.run_font.face = f.typeface;
      p.run_font.height = static_cast<int>(std::lround(f.points * 1000.0 / 72.0));
      p.run_font.weight = f.weight;
      p.run_font.italic = f.italic;
      p.colour = f.colour.value_or(0);
      FontFile file;
      const FontMetrics* m = nullptr;
      if (Status s = resolve_font(f.typeface, f.weight, f.italic, &file); !s.ok()) return s;
      if (Status s = font_metrics(file, &m); !s.ok()) return s;
      p.width = c.width;
      if (p.width <= 0) {
        // Not given: what the caption, or the picture's positions, need.
        if (c.picture.empty()) {
          p.width = static_cast<int>(std::lround(text_width(*m, c.caption, f.points)));
        } else {
          auto pic = text::parse_picture(c.picture);
          bool numeric = pic && pic->kind == 'n';
          size_t positions = pic ? pic->width : 0;
          int unit = numeric ? m->advance['0'] : m->average_width;
          p.width = static_cast<int>(
              std::lround(font_units_to_mils(*m, static_cast<double>(unit) * positions, f.points)));
        }
      }
      if (!c.variable.empty()) p.getter = &binding.find(c.variable)->second;
      out->push_back(p);
    }
    return Status();
  }

  Status prepare() {
    if (prepared) return Status();
    if (Status s = prepare_band(layout.detail, &detail); !s.ok()) return s;
    if (Status s = prepare_band(layout.group.footer, &footer); !s.ok()) return s;
    prepared = true;
    return Status();
  }

  // Draws a band's controls with their top at `top` (page units).
  static void lay(WmfWriter* w, const std::vector<Prepared>& controls, int left, int top) {
    for (const Prepared& p : controls) {
      const Control& c = *p.control;
      std::string t = p.getter ? format_value(c.picture, (*p.getter)()) : c.caption;
      std::string_view shown = text::clip(t);
      int x = left + c.x;
      uint16_t align = kTaTop;
      switch (c.align) {
        case Align::kLeft:
          x += c.align_offset;
          align |= kTaLeft;
          break;
        case Align::kRight:
          x += p.width - c.align_offset;
          align |= kTaRight;
          while (!shown.empty() && shown.front() == ' ') shown.remove_prefix(1);
          break;
        case Align::kCenter:
          x += p.width / 2;
          align |= kTaCenter;
          while (!shown.empty() && shown.front() == ' ') shown.remove_prefix(1);
          break;
      }
      if (shown.empty()) continue;
      w->text(p.run_font, x, top + c.y, align, p.colour, shown);
    }
  }
};

namespace {

std::string break_text(const Value& v) {
  if (auto* s = std::get_if<std::string>(&v)) return std::string(text::clip(*s));
  return fmt::format("{}", std::get<double>(v));
}

}  // namespace

Status Report::open(Layout layout, Binding binding, std::unique_ptr<Report>* out,
                    const std::string& folder_parent) {
  std::set<std::string> missing;
  auto check = [&](const std::string& name) {
    if (!name.empty() && !binding.count(name)) missing.insert(name);
  };
  check(layout.group.break_variable);
  for (const Control& c : layout.detail.controls) check(c.variable);
  for (const Control& c : layout.group.footer.controls) check(c.variable);
  if (!missing.empty()) {
    std::string names;
    for (const auto& n : missing) names += (names.empty() ? "" : ", ") + n;
    return Status::error("Variables sin enlazar en el informe: " + names);
  }

  std::string parent = folder_parent;
  if (parent.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    parent = tmp && *tmp ? tmp : "/tmp";
  }
  std::string templ = parent + "/voq73-paginas-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data()))  // mkdtemp makes the folder with mode 0700
    return Status::error("No se pudo crear la carpeta de páginas en " + parent);

  std::unique_ptr<Report> r(new Report());
  r->impl_ = std::make_unique<Impl>();
  r->impl_->owner = r.get();
  r->impl_->layout = std::move(layout);
  r->impl_->binding = std::move(binding);
  if (!r->impl_->layout.group.break_variable.empty())
    r->impl_->break_getter = &r->impl_->binding.find(r->impl_->layout.group.break_variable)->second;
  r->folder_ = buf.data();
  if (Status s = r->impl_->prepare(); !s.ok()) return s;
  *out = std::move(r);
  return Status();
}

Report::~Report() {
  if (keep_files_ || folder_.empty()) return;
  std::error_code ec;
  for (const auto& p : pages_) std::filesystem::remove(p, ec);
  ::rmdir(folder_.c_str());  // only when empty: never removes what is not ours
}

int Report::last_control() const {
  return 3 + static_cast<int>(impl_->layout.detail.controls.size());
}

Status Report::set_font(int number, const Font& font) {
  Layout& l = impl_->layout;
  int n = static_cast<int>(l.detail.controls.size());
  if (number < 1 || number > last_control())
    return Status::error(fmt::format("El informe no tiene el control número {}", number));
  if (number == 1) {
    impl_->band_fonts[0] = font.over(impl_->band_fonts[0]);
  } else if (number == 2) {
    impl_->band_fonts[1] = font.over(impl_->band_fonts[1]);
  } else if (number <= 2 + n) {
    Control& c = l.detail.controls[static_cast<size_t>(number - 3)];
    c.font = font.over(c.font);
  } else {
    impl_->band_fonts[2] = font.over(impl_->band_fonts[2]);
  }
  impl_->prepared = false;
  return Status();
}

void Report::set_all_fonts(const Font& font) {
  for (int i = 1; i <= last_control(); ++i) (void)set_font(i, font);
}

void Report::set_landscape() { impl_->layout.landscape = true; }

Status Report::Impl::finish_page() {
  if (page && page_has_text) {
    std::string path = fmt::format("{}/pagina-{:04}.wmf", owner->folder_, owner->pages_.size() + 1);
    if (Status s = page->write(path); !s.ok()) return s;
    owner->pages_.push_back(path);
    if (owner->sink_) owner->sink_(path);
  }
  page.reset();
  return Status();
}

Status Report::Impl::place(const Band& band, const std::vector<Prepared>& controls) {
  // A band that does not fit goes to the next page; one taller than the
  // whole body is laid at the top of a page of its own and runs off it.
  if (page && cursor > 0 && cursor + band.height > body_height) {
    if (Status s = finish_page(); !s.ok()) return s;
  }
  if (!page) {
    page_size(&page_width, &page_height, &body_height);
    page = std::make_unique<WmfWriter>(page_width, page_height);
    cursor = 0;
    page_has_text = false;
  }
  lay(page.get(), controls, layout.body_left + band.left, layout.body_top + cursor);
  cursor += band.height;
  if (!controls.empty()) page_has_text = true;
  return Status();
}

Status Report::print_detail() {
  if (closed_) return Status::error("El informe ya está cerrado");
  Impl& m = *impl_;
  if (Status s = m.prepare(); !s.ok()) return s;
  if (m.break_getter) {
    std::string value = break_text((*m.break_getter)());
    if (m.group_open && !text::same(value, m.break_value)) {
      if (Status s = m.place(m.layout.group.footer, m.footer); !s.ok()) return s;
    }
    m.break_value = value;
    m.group_open = true;
  }
  return m.place(m.layout.detail, m.detail);
}

Status Report::end_page() {
  if (closed_) return Status();
  Impl& m = *impl_;
  if (m.group_open) {
    m.group_open = false;
    if (Status s = m.place(m.layout.group.footer, m.footer); !s.ok()) return s;
  }
  return m.finish_page();
}

Status Report::close() {
  Status s = end_page();
  closed_ = true;
  return s;
}

Status Report::write_single_band_page(const std::string& path) {
  Impl& m = *impl_;
  if (Status s = m.prepare(); !s.ok()) return s;
  int w, h, body;
  m.page_size(&w, &h, &body);
  WmfWriter page(w, h);
  Impl::lay(&page, m.detail, m.layout.body_left + m.layout.detail.left, m.layout.body_top);
  return page.write(path);
}

}  // namespace report
