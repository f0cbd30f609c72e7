#include "report/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "report/field_picture.h"
#include "report/file_write.h"
#include "report/files_ahead.h"
#include "report/fonts.h"
#include "report/wmf_writer.h"
#include "text/picture.h"
#include "text/process.h"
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

Status control_width(const Control& c, const Font& default_font, int* width) {
  *width = c.width;
  if (c.width > 0) return Status();
  const Font f = c.font.over(default_font);
  FontFile file;
  const FontMetrics* m = nullptr;
  if (Status s = resolve_font(f.typeface, f.weight, f.italic, &file); !s.ok()) return s;
  if (Status s = font_metrics(file, &m); !s.ok()) return s;
  // Not given: what the caption, or the picture's positions, need.
  if (c.picture.empty()) {
    *width = static_cast<int>(std::lround(text_width(*m, c.caption, f.points)));
  } else {
    auto pic = text::parse_picture(c.picture);
    bool numeric = pic && pic->kind == 'n';
    size_t positions = pic ? pic->width : 0;
    int unit = numeric ? m->advance['0'] : m->average_width;
    *width = static_cast<int>(
        std::lround(font_units_to_mils(*m, static_cast<double>(unit) * positions, f.points)));
  }
  return Status();
}

// A control ready to draw: its font resolved, its size known, its picture
// parsed. Made again whenever a font is replaced (set_font()).
struct Prepared {
  const Control* control = nullptr;
  RunFont run_font;
  uint32_t colour = 0;
  int width = 0;
  const Getter* getter = nullptr;
  FieldPicture picture{""};
  const FontMetrics* metrics = nullptr;
  double points = 0;  // the size of its font
  // Its text is held to its box: it shows text and has a fit of its own.
  // Without one, only the picture's positions cut it; a number is never cut.
  bool boxed = false;
  // Its fit takes the whole text, not what the picture's positions keep.
  bool whole_text = false;
  int room = 0;        // the width the text may take: the box less its offset
  int box_height = 0;  // given, or one line of its font
};

namespace {

// How a control's text is laid in its box: in which font, on which lines
// (views into the text shown), one line below the other.
struct Laid {
  RunFont font;
  std::string_view lines[2];
  int count = 0;
  int line_height = 0;
};

// The character height, in thousandths of an inch, of `points`.
int height_of(double points) { return static_cast<int>(std::lround(points * 1000.0 / 72.0)); }

// Width of `text` in a font `height` high: as the renderers measure a run
// (render.cc), from the height the page file carries.
double run_width(const FontMetrics& m, std::string_view text, int height) {
  long units = 0;
  for (unsigned char ch : text) units += m.advance[ch];
  return static_cast<double>(units) * height / m.units_per_em;
}

// The longest start of `text` that takes no more than `room`.
std::string_view fitting_start(const FontMetrics& m, std::string_view text, int height, int room) {
  long units = 0;
  std::size_t n = 0;
  for (; n < text.size(); ++n) {
    units += m.advance[static_cast<unsigned char>(text[n])];
    if (static_cast<double>(units) * height / m.units_per_em > room) break;
  }
  return text.substr(0, n);
}

// The text control `p` shows for `value` (its current value; unused for a
// caption), before it is fitted: clipped, and without leading blanks where
// they would shift a right-aligned or centred text.
std::string_view shown_text(const Prepared& p, const Value& value, std::string* scratch) {
  const Control& c = *p.control;
  std::string_view shown = c.caption;
  if (p.getter) {
    const std::optional<std::string_view> text = as_text(value);
    shown = p.whole_text && text ? *text : p.picture.show(value, scratch);
  }
  shown = text::clip(shown);
  if (c.align != Align::kLeft)
    while (!shown.empty() && shown.front() == ' ') shown.remove_prefix(1);
  return shown;
}

// `shown` fitted to the box of `p` as its fit says (layout.h).
Laid fit_in_box(const Prepared& p, std::string_view shown) {
  Laid out;
  out.font = p.run_font;
  if (shown.empty()) return out;
  out.lines[0] = shown;
  out.count = 1;
  if (!p.boxed) return out;
  const Control& c = *p.control;
  const FontMetrics& m = *p.metrics;
  const double floor = std::min<double>(std::max(c.min_size, 1), p.points);
  auto line_height = [&m](int height) {
    return static_cast<int>(
        std::lround(static_cast<double>(m.ascent + m.descent) * height / m.units_per_em));
  };
  out.line_height = line_height(out.font.height);
  if (run_width(m, shown, out.font.height) <= p.room) return out;
  double points = p.points;
  switch (c.fit) {
    case Fit::kShrink:
      while (points - 0.5 >= floor && run_width(m, shown, height_of(points)) > p.room)
        points -= 0.5;
      break;
    case Fit::kWrap:
      while (points - 0.5 >= floor && 2 * line_height(height_of(points)) > p.box_height)
        points -= 0.5;
      break;
    case Fit::kCut:
    case Fit::kRefuse:
      break;
  }
  if (points != p.points) {
    out.font.height = height_of(points);
    out.line_height = line_height(out.font.height);
  }
  const int height = out.font.height;
  std::string_view first = fitting_start(m, shown, height, p.room);
  if (c.fit != Fit::kWrap || first.size() == shown.size()) {
    out.lines[0] = first;
    return out;
  }
  // Two lines: the first breaks at its last blank, when it has one and
  // does not end at one already.
  if (shown[first.size()] != ' ') {
    const std::size_t blank = first.find_last_of(' ');
    if (blank != std::string_view::npos && blank > 0) first = first.substr(0, blank);
  }
  out.lines[0] = text::clip(first);
  std::string_view rest = shown.substr(first.size());
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (!rest.empty() && 2 * out.line_height <= p.box_height) {
    out.lines[1] = fitting_start(m, rest, height, p.room);
    out.count = 2;
  }
  return out;
}

}  // namespace

struct Report::Impl {
  Layout layout;
  Binding binding;
  Font band_fonts[3];  // group, detail, footer: kept, never drawn
  std::vector<Prepared> detail;
  std::vector<Prepared> footer;
  bool prepared = false;
  const Getter* break_getter = nullptr;

  std::unique_ptr<WmfWriter> page;
  // The page files after the first, made ahead while the pages are laid.
  std::unique_ptr<FilesAhead> files_ahead;
  int page_width = 0, page_height = 0, body_height = 0;
  int cursor = 0;  // top of the next band, from the body's top
  bool page_has_text = false;
  bool group_open = false;
  std::string break_value;

  Report* owner = nullptr;

  // Ends the page being laid: its bytes go to the writers.
  Status finish_page();
  // Hands the capture sink every page written whole since the last call, in
  // order; gives the writers' first failure.
  Status take_written();
  // Waits for every page handed to the writers to be written (and forced to
  // disk, `on_disk`), then take_written().
  Status settle(bool on_disk);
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
      if (Status s = control_width(c, layout.default_font, &p.width); !s.ok()) return s;
      if (!c.variable.empty()) p.getter = &binding.find(c.variable)->second;
      p.picture = FieldPicture(c.picture);
      FontFile file;
      if (Status s = resolve_font(f.typeface, f.weight, f.italic, &file); !s.ok()) return s;
      if (Status s = font_metrics(file, &p.metrics); !s.ok()) return s;
      p.points = f.points;
      const auto parsed = text::parse_picture(c.picture);
      const bool text_picture = c.picture.empty() || (parsed && parsed->kind == 's');
      p.whole_text = c.fit != Fit::kCut && !c.picture.empty() && text_picture;
      p.boxed = text_picture && c.fit != Fit::kCut;
      p.room = std::max(0, p.width - (c.align == Align::kCenter ? 0 : c.align_offset));
      p.box_height = c.height > 0 ? c.height : p.run_font.height * 5 / 4;
      out->push_back(std::move(p));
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
    Value value;
    std::string scratch;
    for (const Prepared& p : controls) {
      const Control& c = *p.control;
      if (p.getter) value = (*p.getter)();
      const Laid laid = fit_in_box(p, shown_text(p, value, &scratch));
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
          break;
        case Align::kCenter:
          x += p.width / 2;
          align |= kTaCenter;
          break;
      }
      for (int i = 0; i < laid.count; ++i) {
        if (laid.lines[i].empty()) continue;
        w->text(laid.font, x, top + c.y + i * laid.line_height, align, p.colour, laid.lines[i]);
      }
    }
  }
};

namespace {

// The private folder of a report is "voq73-paginas-" and six characters of
// mkdtemp under its parent. It holds the page files "pagina-NNNN.wmf" and
// the owner file, one line: the owner's process id and its start time
// ("4711 123456\n", field 22 of /proc/<pid>/stat, clock ticks since boot),
// so that a process that reuses the id is not taken for the owner.
constexpr std::string_view kFolderPrefix = "voq73-paginas-";
constexpr std::size_t kFolderNameSize = kFolderPrefix.size() + 6;
constexpr const char* kOwnerFile = "propietario";

// A live run writes its owner file the moment after it makes its folder; a
// folder left empty for this long is no live run's, however busy the
// machine. (A run that began a moment ago may find another run's folder made
// just before it, still without its owner file.)
constexpr time_t kEmptyFolderAge = 60;

// Whether the run that wrote `owner` ("pid start") is over: its process is
// gone, is a zombie that never runs again, or is another process that came
// to have the same id. An owner that cannot be read or checked is alive.
bool owner_gone(const std::string& owner) {
  long pid = 0;
  unsigned long long start = 0;
  std::istringstream in(owner);
  if (!(in >> pid >> start) || pid <= 0) return false;
  return text::local_process_gone(pid, start);
}

// A page file's name as the report writes it: "pagina-" four or more digits ".wmf".
bool is_page_file_name(std::string_view name) {
  constexpr std::string_view kHead = "pagina-", kTail = ".wmf";
  if (name.size() < kHead.size() + 4 + kTail.size()) return false;
  if (!name.starts_with(kHead) || !name.ends_with(kTail)) return false;
  for (char c : name.substr(kHead.size(), name.size() - kHead.size() - kTail.size()))
    if (c < '0' || c > '9') return false;
  return true;
}

// The contents of a small regular file, not through a link; nullopt when it
// is not one.
std::optional<std::string> read_owner_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  char buf[128];
  ssize_t n = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n < 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

// Removes the page folders under `parent` that runs killed before their end
// left behind. A folder is taken only when its name is one the report makes,
// it is a folder (not a link) of this user, its owner file is there and its
// owner is gone; within it only page files and the owner file are removed,
// the owner file last, and the folder itself only when that leaves it empty.
// Nothing here fails the report: what cannot be removed stays.
void remove_folders_of_dead_runs(const std::string& parent) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(parent, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != kFolderNameSize || !name.starts_with(kFolderPrefix)) continue;
    const std::string folder = it->path().string();
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
      continue;
    const std::string owner_path = folder + "/" + kOwnerFile;
    std::optional<std::string> owner = read_owner_file(owner_path);
    if (owner && !owner_gone(*owner)) continue;
    // Without its owner file, a folder is a dead run's when the kill caught
    // the owner file half made (its temporary names the writer, who is gone),
    // or when it has been empty for kEmptyFolderAge (the kill came between
    // the owner file's removal and the folder's, or between the folder's
    // making and its owner file's).
    std::error_code empty_ec;
    if (!owner && remove_stale_temporaries(folder) == 0 &&
        !(std::filesystem::is_empty(folder, empty_ec) &&
          st.st_mtim.tv_sec + kEmptyFolderAge < ::time(nullptr)))
      continue;
    std::error_code inner;
    for (std::filesystem::directory_iterator page(folder, inner), last; !inner && page != last;
         page.increment(inner)) {
      if (is_page_file_name(page->path().filename().string())) ::unlink(page->path().c_str());
    }
    remove_stale_temporaries(folder);  // a page or owner file the kill caught half made
    ::unlink(owner_path.c_str());
    ::rmdir(folder.c_str());
  }
}

// Writes the owner file of a new folder: this process and its start time.
// It takes its name whole, so it is never read half written. Without /proc
// there is nothing to write, and nothing to fail.
Status write_owner_file(const std::string& folder) {
  std::optional<unsigned long long> self = text::process_start(::getpid());
  if (!self) return Status();
  return write_whole_file(folder + "/" + kOwnerFile, fmt::format("{} {}\n", ::getpid(), *self),
                          "el archivo de propietario", Durability::kLater);
}

std::string break_text(const Value& v) {
  if (auto s = as_text(v)) return std::string(text::clip(*s));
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
  remove_folders_of_dead_runs(parent);
  std::string templ = parent + "/" + std::string(kFolderPrefix) + "XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data()))  // mkdtemp makes the folder with mode 0700
    return Status::error("No se pudo crear la carpeta de páginas en " + parent);
  if (Status s = write_owner_file(buf.data()); !s.ok()) {
    ::rmdir(buf.data());
    return s;
  }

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
  if (impl_ && impl_->files_ahead) impl_->files_ahead->stop();
  if (folder_.empty()) return;
  const std::string owner = folder_ + "/" + kOwnerFile;
  if (keep_files_) {
    // Kept files are the caller's from now on: without an owner file no later
    // report takes their folder for one a dead run left behind.
    ::unlink(owner.c_str());
    return;
  }
  // The owner file goes last: a kill on the way leaves a folder that the
  // next report still knows for one of a dead run, and empties.
  std::error_code ec;
  // Every page handed to the writers, whether the sink took it or not.
  for (const std::string& p : PageFiles::numbered(folder_, pages_put_))
    std::filesystem::remove(p, ec);
  ::unlink(owner.c_str());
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
    const std::size_t number = ++owner->pages_put_;
    if (!files_ahead) {
      FilesAhead::Options options;
      options.durable = owner->write_back_;
      files_ahead = std::make_unique<FilesAhead>(
          [folder = owner->folder_](std::size_t n) { return PageFiles::page_name(folder, n); },
          "el archivo de página", options);
    }
    Status put = files_ahead->put(number, page->finish());
    page.reset();
    if (!put.ok()) return put;
  }
  page.reset();
  return take_written();
}

Status Report::Impl::take_written() {
  if (!files_ahead) return Status();
  const std::size_t written = files_ahead->written();
  while (owner->page_count_ < written) {
    ++owner->page_count_;
    if (owner->sink_) owner->sink_(PageFiles::page_name(owner->folder_, owner->page_count_));
  }
  return files_ahead->failure();
}

Status Report::Impl::settle(bool on_disk) {
  if (!files_ahead) return Status();
  Status s = on_disk ? files_ahead->finish() : files_ahead->drain();
  Status taken = take_written();
  return s.ok() ? taken : s;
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
  if (Status s = m.finish_page(); !s.ok()) return s;
  return m.settle(false);
}

Status Report::pages_on_disk() { return impl_->settle(true); }

Status Report::close() {
  Status s = end_page();
  closed_ = true;
  if (Status forced = impl_->settle(write_back_); s.ok()) s = forced;
  if (impl_->files_ahead) impl_->files_ahead->stop();
  return s;
}

Status Report::laid_text(std::string_view variable, LaidText* out) {
  Impl& m = *impl_;
  if (Status s = m.prepare(); !s.ok()) return s;
  *out = LaidText{};
  Value value;
  std::string scratch;
  for (const Prepared& p : m.detail) {
    if (!p.getter || p.control->variable != variable) continue;
    value = (*p.getter)();
    const std::optional<std::string_view> text = as_text(value);
    if (!text) continue;
    const std::string_view shown = shown_text(p, value, &scratch);
    // A text shown through its picture is a view of the value's own text:
    // how far into it the last line laid reaches is what was laid.
    if (shown.data() < text->data() || shown.data() > text->data() + text->size()) continue;
    const Laid laid = fit_in_box(p, shown);
    const std::size_t reach =
        laid.count == 0
            ? text::clip(*text).size()
            : static_cast<std::size_t>(laid.lines[laid.count - 1].data() +
                                       laid.lines[laid.count - 1].size() - text->data());
    if (!out->shown || reach < out->laid) {
      out->laid = reach;
      out->fit = p.control->fit;
    }
    out->shown = true;
  }
  return Status();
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
