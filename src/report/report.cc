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
  // The page files after the first, made ahead while the pages are laid.
  std::unique_ptr<FilesAhead> files_ahead;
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
      if (Status s = control_width(c, layout.default_font, &p.width); !s.ok()) return s;
      if (!c.variable.empty()) p.getter = &binding.find(c.variable)->second;
      p.picture = FieldPicture(c.picture);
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
      std::string_view shown = c.caption;
      if (p.getter) {
        value = (*p.getter)();
        shown = p.picture.show(value, &scratch);
      }
      shown = text::clip(shown);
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

// The private folder of a report is "voq73-paginas-" and six characters of
// mkdtemp under its parent. It holds the page files "pagina-NNNN.wmf" and
// the owner file, one line: the owner's process id and its start time
// ("4711 123456\n", field 22 of /proc/<pid>/stat, clock ticks since boot),
// so that a process that reuses the id is not taken for the owner.
constexpr std::string_view kFolderPrefix = "voq73-paginas-";
// How many page files are made ahead of the page being laid.
constexpr std::size_t kFilesAhead = 16;
constexpr std::size_t kFolderNameSize = kFolderPrefix.size() + 6;
constexpr const char* kOwnerFile = "propietario";

// When this process began, near enough: an empty folder older than that is
// no live run's.
const struct timespec kProcessBegan = [] {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}();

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
    // or when it is empty since before this process began (the kill came
    // between the owner file's removal and the folder's). A live run's folder
    // has its owner file from the moment after it is made.
    std::error_code empty_ec;
    if (!owner && remove_stale_temporaries(folder) == 0 &&
        !(std::filesystem::is_empty(folder, empty_ec) &&
          (st.st_mtim.tv_sec < kProcessBegan.tv_sec ||
           (st.st_mtim.tv_sec == kProcessBegan.tv_sec &&
            st.st_mtim.tv_nsec < kProcessBegan.tv_nsec))))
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
  for (const std::string& p : pages()) std::filesystem::remove(p, ec);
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
    const std::size_t number = owner->page_count_ + 1;
    std::string path = PageFiles::page_name(owner->folder_, number);
    const int fd = files_ahead ? files_ahead->take(number) : -1;
    // A page of the private folder: forced to disk, when it is to be, with
    // the rest of the export.
    if (Status s = page->write(path, fd, Durability::kLater); !s.ok()) return s;
    if (files_ahead) {
      files_ahead->written(number);
    } else if (number == 1) {
      // From the second page on, the files are made ahead on a thread. One
      // that cannot be started leaves the report making its files itself.
      try {
        files_ahead = std::make_unique<FilesAhead>(
            [folder = owner->folder_](std::size_t n) { return PageFiles::page_name(folder, n); }, 2,
            kFilesAhead, owner->write_back_);
      } catch (const std::system_error&) {
      }
    }
    ++owner->page_count_;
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
  if (impl_->files_ahead) impl_->files_ahead->stop();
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
