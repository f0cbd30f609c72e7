#include "report/render.h"

#include <hpdf.h>
#include <hpdf_utils.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "report/file_write.h"
#include "report/pdf_content.h"
#include "text/module.h"

namespace report {

namespace {

// Where `run` stands in `m`: its size, width and left end, and its baseline.
void place(const Page& page, const TextRun& run, const FontMetrics& m, PlacedRun* p) {
  // A text drawn before any font was selected gets the 12 points that
  // readers commonly give the stock font.
  p->em = run.font.height > 0 ? run.font.height : page.inch * 12.0 / 72.0;
  long units = 0;
  for (unsigned char c : run.text) units += m.advance[c];
  double scale = p->em / m.units_per_em;
  p->width = units * scale;
  switch (run.align & kTaHorizontalMask) {
    case kTaRight:
      p->left = run.x - p->width;
      break;
    case kTaCenter:
      p->left = run.x - p->width / 2;
      break;
    default:
      p->left = run.x;
  }
  switch (run.align & kTaVerticalMask) {
    case kTaBaseline:
      p->baseline = run.y;
      break;
    case kTaBottom:
      p->baseline = run.y - m.descent * scale;
      break;
    default:
      p->baseline = run.y + m.ascent * scale;
  }
  p->metrics = &m;
  p->colour = run.colour;
  p->text = run.text;
}

}  // namespace

Status place_runs(const Page& page, std::vector<PlacedRun>* out) {
  out->clear();
  out->reserve(page.runs.size());
  for (const TextRun& run : page.runs) {
    PlacedRun p;
    if (Status s = resolve_font(run.font.face, run.font.weight, run.font.italic, &p.file); !s.ok())
      return s;
    const FontMetrics* metrics = nullptr;
    if (Status s = font_metrics(p.file, &metrics); !s.ok()) return s;
    place(page, run, *metrics, &p);
    out->push_back(std::move(p));
  }
  return Status();
}

namespace {

// The pages under each node of the page tree: a thousand nodes of a thousand
// pages each hold a million pages.
constexpr std::size_t kPagesPerNode = 1000;
// The written bytes held before they go to the file.
constexpr std::size_t kFlushBytes = 256 * 1024;
// The pages drawn and waiting for the writer thread: enough to ride out a
// slow write, few enough that the memory stays that of a handful of pages.
constexpr std::size_t kPagesQueued = 64;
// The pages that wake the writer: handed over a few at a time, the two
// threads do not wake each other for every page.
constexpr std::size_t kPagesHanded = 16;

// Object numbers fixed in every document: the catalog and the page tree's root.
constexpr int kCatalog = 1;
constexpr int kPagesRoot = 2;

void on_hpdf_error(HPDF_STATUS error, HPDF_STATUS detail, void* user) {
  auto* first = static_cast<std::pair<HPDF_STATUS, HPDF_STATUS>*>(user);
  if (first->first == 0) *first = {error, detail};
}

void append_real(std::string& out, double value) {
  char buf[HPDF_REAL_LEN * 2 + 2];
  char* end = HPDF_FToA(buf, static_cast<HPDF_REAL>(value), buf + sizeof buf - 1);
  out.append(buf, static_cast<std::size_t>(end - buf));
}

void append_ref(std::string& out, int object) {
  out += std::to_string(object);
  out += " 0 R";
}

}  // namespace

// The document is written as it is made: each page's contents and page
// object go out when the page is added, and what stays in memory to the end
// is an offset per object, the object numbers of the pages under the open
// node of the page tree, and the fonts. libharu is kept for the fonts only:
// it loads each TrueType file, and at the end writes the subset of the
// glyphs drawn and gives their widths and metrics; its own document is never
// saved.
//
// Opened on a file, the pages are compressed and written by a thread of
// their own while the caller draws the next ones; a bounded queue between
// the two keeps the memory flat. Everything the thread touches (the bytes
// held, the offsets, the page tree, the fonts' object numbers) is touched by
// the caller only after the thread is joined.
struct PdfWriter::Impl {
  std::pair<HPDF_STATUS, HPDF_STATUS> error{0, 0};
  HPDF_Doc doc = nullptr;  // the fonts' home

  // A font file embedded in the document, and the bytes drawn in it so far:
  // only those are written in the subset.
  struct Embedded {
    HPDF_Font font = nullptr;
    std::array<bool, 256> used{};
    int object = 0;         // the font dictionary, numbered on its first page
    std::size_t index = 0;  // in by_number
    std::string name;       // in every page's resources: "F1", "F2", ...
  };
  std::map<std::string, Embedded> embedded;  // by file path
  std::vector<Embedded*> by_number;          // in the order of their names
  // A run's font as resolved once for the document.
  struct Face {
    RunFont font;
    const FontMetrics* metrics = nullptr;
    Embedded* file = nullptr;
    std::string path;
  };
  std::vector<std::unique_ptr<Face>> faces;

  // The file: written through `file` once open() named it, else held in
  // `out` whole until save().
  OutputFile file;
  bool streaming = false;
  std::string path;  // as open() was given it
  std::string out;
  uint64_t offset = 0;            // bytes of the document before `out`
  std::vector<uint64_t> offsets;  // by object number; [0] unused
  Status write_failure;

  // The page tree: the open node, its pages, and the nodes made full.
  int node = 0;
  std::vector<int> node_pages;
  std::vector<std::pair<int, std::size_t>> nodes;  // object, pages under it
  std::size_t pages = 0;

  // Reused from page to page.
  std::vector<PlacedRun> placed;
  std::vector<const Face*> placed_faces;
  std::vector<bool> page_fonts;  // by font number, the fonts the page draws in

  // A page drawn, for the writer.
  struct Drawn {
    std::string content;
    float width = 0, height = 0;
    std::vector<Embedded*> fonts;
  };
  std::thread writer;
  std::mutex lock;
  std::condition_variable writer_waits, caller_waits;
  std::deque<Drawn> queue;   // under `lock`
  std::vector<Drawn> spare;  // under `lock`: emptied pages, their memory kept
  bool ending = false;       // under `lock`
  Status writer_failure;     // under `lock`
  Drawn drawn;               // the caller's, filled for each page
  PdfContent content;
  Deflater deflater;
  std::string compressed;

  Impl() : offsets(kPagesRoot + 1, 0) {}

  Status failed(const char* what) const {
    char buf[96];
    std::snprintf(buf, sizeof buf, " (libharu 0x%04X/%u)", static_cast<unsigned>(error.first),
                  static_cast<unsigned>(error.second));
    return Status::error(std::string(what) + buf);
  }

  int new_object() {
    offsets.push_back(0);
    return static_cast<int>(offsets.size() - 1);
  }
  void begin_object(int object) {
    offsets[static_cast<std::size_t>(object)] = offset + out.size();
    out += std::to_string(object);
    out += " 0 obj\012";
  }
  void end_object() { out += "endobj\012"; }
  // A stream object of `bytes` compressed (`extra` adds entries).
  void stream_object(int object, std::string_view bytes, std::string_view extra = {}) {
    begin_object(object);
    out += "<<\012/Length ";
    out += std::to_string(bytes.size());
    out += "\012";
    out += extra;
    out += "/Filter [ /FlateDecode ]\012>>\012stream\015\012";
    out += bytes;
    out += "\015\012endstream\012";
    end_object();
  }
  // The bytes held go to the file once there are enough of them (or `all`).
  Status flush(bool all) {
    if (!write_failure.ok()) return write_failure;
    if (!streaming || out.empty() || (!all && out.size() < kFlushBytes)) return Status();
    write_failure = file.write(out);
    offset += out.size();
    out.clear();
    return write_failure;
  }

  // The face of `font`, its file loaded on first use.
  Status face(const RunFont& font, const Face** found) {
    for (const auto& f : faces)
      if (f->font == font) {
        *found = f.get();
        return Status();
      }
    auto f = std::make_unique<Face>();
    f->font = font;
    FontFile ff;
    if (Status s = resolve_font(font.face, font.weight, font.italic, &ff); !s.ok()) return s;
    if (Status s = font_metrics(ff, &f->metrics); !s.ok()) return s;
    auto [it, added] = embedded.try_emplace(ff.path);
    if (added) {
      const char* name = ff.path.size() > 4 && ff.path.ends_with(".ttc")
                             ? HPDF_LoadTTFontFromFile2(doc, ff.path.c_str(),
                                                        static_cast<HPDF_UINT>(ff.index), HPDF_TRUE)
                             : HPDF_LoadTTFontFromFile(doc, ff.path.c_str(), HPDF_TRUE);
      it->second.font = name ? HPDF_GetFont(doc, name, "WinAnsiEncoding") : nullptr;
      if (it->second.font) {
        it->second.index = by_number.size();
        by_number.push_back(&it->second);
        it->second.name = "F" + std::to_string(by_number.size());
      }
    }
    if (!it->second.font) return failed(("No se pudo incrustar la fuente " + ff.path).c_str());
    f->file = &it->second;
    f->path = ff.path;
    *found = f.get();
    faces.push_back(std::move(f));
    return Status();
  }

  // Tells libharu of the bytes `text` draws in `file` that it has not seen.
  void mark_used(Embedded& font, std::string_view text) {
    for (char ch : text) {
      const auto c = static_cast<HPDF_BYTE>(ch == '\0' ? ' ' : ch);
      if (font.used[c]) continue;
      font.used[c] = true;
      HPDF_Font_TextWidth(font.font, &c, 1);
    }
  }

  Status write_page(const Drawn& page) {
    if (Status s = deflater.compress(page.content, &compressed); !s.ok()) return s;
    if (node == 0) node = new_object();
    for (Embedded* font : page.fonts)
      if (font->object == 0) font->object = new_object();
    const int contents = new_object(), object = new_object();
    stream_object(contents, compressed);
    begin_object(object);
    out += "<<\012/Type /Page\012/MediaBox [ 0 0 ";
    append_real(out, page.width);
    out += ' ';
    append_real(out, page.height);
    out += " ]\012/Contents ";
    append_ref(out, contents);
    out += "\012/Resources <<\012/ProcSet [ /PDF /Text ]\012/Font <<\012";
    for (const Embedded* font : page.fonts) {
      out += '/';
      out += font->name;
      out += ' ';
      append_ref(out, font->object);
      out += '\012';
    }
    out += ">>\012>>\012/Parent ";
    append_ref(out, node);
    out += "\012>>\012";
    end_object();
    node_pages.push_back(object);
    ++pages;
    if (node_pages.size() == kPagesPerNode) close_node();
    return flush(false);
  }

  // The writer thread: each page queued, in order, until the end is asked.
  void write_queued() {
    std::deque<Drawn> taken;
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
      writer_waits.wait(held, [&] { return ending || queue.size() >= kPagesHanded; });
      if (queue.empty()) return;
      taken.swap(queue);
      caller_waits.notify_one();
      held.unlock();
      Status s;
      for (Drawn& page : taken)
        if (s.ok()) s = write_page(page);
      held.lock();
      if (!s.ok() && writer_failure.ok()) writer_failure = s;
      for (Drawn& page : taken) {
        page.content.clear();
        page.fonts.clear();
        spare.push_back(std::move(page));
      }
      taken.clear();
      if (!writer_failure.ok()) caller_waits.notify_one();
    }
  }

  // The page in `drawn` to the file: through the writer thread when there
  // is one.
  Status put_page() {
    if (!writer.joinable()) return write_page(drawn);
    std::unique_lock<std::mutex> held(lock);
    caller_waits.wait(held, [&] { return queue.size() < kPagesQueued || !writer_failure.ok(); });
    if (!writer_failure.ok()) return writer_failure;
    queue.push_back(std::move(drawn));
    drawn = Drawn();
    if (!spare.empty()) {
      drawn = std::move(spare.back());
      spare.pop_back();
    }
    if (queue.size() == kPagesHanded) writer_waits.notify_one();
    return Status();
  }

  // Ends the writer thread once it has written every page queued.
  Status stop_writer() {
    if (!writer.joinable()) return Status();
    {
      std::lock_guard<std::mutex> held(lock);
      ending = true;
    }
    writer_waits.notify_one();
    writer.join();
    return writer_failure;
  }

  void close_node() {
    if (node == 0) return;
    begin_object(node);
    out += "<<\012/Type /Pages\012/Kids [ ";
    for (int page : node_pages) {
      append_ref(out, page);
      out += ' ';
    }
    out += "]\012/Count ";
    out += std::to_string(node_pages.size());
    out += "\012/Parent ";
    append_ref(out, kPagesRoot);
    out += "\012>>\012";
    end_object();
    nodes.emplace_back(node, node_pages.size());
    node = 0;
    node_pages.clear();
  }

  // A font's dictionary, its descriptor and the subset of its file.
  Status write_font(const Embedded& font) {
    auto* attr = static_cast<HPDF_FontAttr>(font.font->attr);
    HPDF_FontDef def = attr->fontdef;
    HPDF_Stream data = HPDF_MemStream_New(font.font->mmgr, 64 * 1024);
    if (!data || HPDF_TTFontDef_SaveFontData(def, data) != HPDF_OK || error.first != 0) {
      if (data) HPDF_Stream_Free(data);
      return failed(("No se pudo incrustar la fuente " + std::string(def->base_font)).c_str());
    }
    std::string subset(HPDF_Stream_Size(data), '\0');
    HPDF_UINT size = static_cast<HPDF_UINT>(subset.size());
    HPDF_Stream_Seek(data, 0, HPDF_SEEK_SET);
    const HPDF_STATUS read =
        HPDF_Stream_Read(data, reinterpret_cast<HPDF_BYTE*>(subset.data()), &size);
    HPDF_Stream_Free(data);
    if ((read != HPDF_OK && read != HPDF_STREAM_EOF) || size != subset.size())
      return failed(("No se pudo incrustar la fuente " + std::string(def->base_font)).c_str());
    error = {0, 0};  // the end of the stream is no error
    // A subset's name starts with its tag ("HPDFAA+"), as a reader expects.
    const auto* tt = static_cast<HPDF_TTFontDefAttr>(def->attr);
    const std::string name =
        std::string(tt->tag_name, strnlen(tt->tag_name, sizeof tt->tag_name)) + def->base_font;

    const int descriptor = new_object(), file_object = new_object();
    begin_object(font.object);
    out += "<<\012/Type /Font\012/BaseFont /";
    out += name;
    out += "\012/Subtype /TrueType\012/FirstChar 32\012/LastChar 255\012/MissingWidth ";
    out += std::to_string(def->missing_width);
    out += "\012/FontDescriptor ";
    append_ref(out, descriptor);
    out += "\012/Widths [\012";
    for (int c = 32; c <= 255; ++c) {
      out += std::to_string(attr->used[c] ? attr->widths[c] : 0);
      out += (c - 31) % 16 == 0 ? " \012" : " ";
    }
    out += "]\012/Encoding /WinAnsiEncoding\012>>\012";
    end_object();

    begin_object(descriptor);
    out += "<<\012/Type /FontDescriptor\012/Ascent ";
    out += std::to_string(def->ascent);
    out += "\012/Descent ";
    out += std::to_string(def->descent);
    out += "\012/CapHeight ";
    out += std::to_string(def->cap_height);
    out += "\012/Flags ";
    out += std::to_string(def->flags);
    out += "\012/FontBBox [ ";
    for (double v :
         {def->font_bbox.left, def->font_bbox.bottom, def->font_bbox.right, def->font_bbox.top}) {
      append_real(out, v);
      out += ' ';
    }
    out += "]\012/FontName /";
    out += name;
    out += "\012/ItalicAngle ";
    out += std::to_string(def->italic_angle);
    out += "\012/StemV ";
    out += std::to_string(def->stemv);
    out += "\012/XHeight ";
    out += std::to_string(def->x_height);
    out += "\012/FontFile2 ";
    append_ref(out, file_object);
    out += "\012>>\012";
    end_object();

    Deflater whole;
    std::string packed;
    if (Status s = whole.compress(subset, &packed); !s.ok()) return s;
    stream_object(file_object, packed, "/Length1 " + std::to_string(subset.size()) + "\012");
    return flush(false);
  }

  // The page tree's root, the fonts, the catalog, the cross-reference table
  // and the trailer.
  Status finish() {
    close_node();
    begin_object(kPagesRoot);
    out += "<<\012/Type /Pages\012/Kids [ ";
    for (const auto& [object, count] : nodes) {
      append_ref(out, object);
      out += ' ';
    }
    out += "]\012/Count ";
    out += std::to_string(pages);
    out += "\012>>\012";
    end_object();
    for (const Embedded* font : by_number)
      if (font->object != 0)  // a font whose page failed is in no page
        if (Status s = write_font(*font); !s.ok()) return s;
    begin_object(kCatalog);
    out += "<<\012/Type /Catalog\012/Pages ";
    append_ref(out, kPagesRoot);
    out += "\012>>\012";
    end_object();
    const uint64_t xref = offset + out.size();
    out += "xref\0120 ";
    out += std::to_string(offsets.size());
    out += "\0120000000000 65535 f\015\012";
    for (std::size_t i = 1; i < offsets.size(); ++i) {
      char entry[32];
      std::snprintf(entry, sizeof entry, "%010llu 00000 n\015\012",
                    static_cast<unsigned long long>(offsets[i]));
      out += entry;
      if (Status s = flush(false); !s.ok()) return s;
    }
    out += "trailer\012<<\012/Root ";
    append_ref(out, kCatalog);
    out += "\012/Size ";
    out += std::to_string(offsets.size());
    out += "\012>>\012startxref\012";
    out += std::to_string(xref);
    out += "\012%%EOF\012";
    return flush(true);
  }
};

PdfWriter::PdfWriter() : impl_(std::make_unique<Impl>()) {
  impl_->doc = HPDF_New(on_hpdf_error, &impl_->error);
  impl_->out = "%PDF-1.4\012%\267\276\255\252\012";
}

PdfWriter::~PdfWriter() {
  impl_->stop_writer();
  if (impl_->doc) HPDF_Free(impl_->doc);
}

Status PdfWriter::open(const std::string& path) {
  Impl& m = *impl_;
  if (m.streaming || m.pages > 0)
    return Status::error("El PDF ya tiene páginas o ya se abrió su archivo");
  if (Status s = OutputFile::begin(path, "el PDF", &m.file); !s.ok()) return s;
  m.streaming = true;
  m.path = path;
  m.writer = std::thread([&m] { m.write_queued(); });
  return m.flush(false);
}

// Writes the texts of `page` into the page's contents.
Status draw_runs(PdfWriter::Impl& m, const Page& page) {
  m.placed.resize(page.runs.size());
  m.placed_faces.resize(page.runs.size());
  for (std::size_t i = 0; i < page.runs.size(); ++i) {
    const TextRun& run = page.runs[i];
    if (Status s = m.face(run.font, &m.placed_faces[i]); !s.ok()) return s;
    place(page, run, *m.placed_faces[i]->metrics, &m.placed[i]);
  }
  const double to_pt = 72.0 / page.inch;
  for (const PlacedRun& r : m.placed)
    if (r.em * to_pt > HPDF_MAX_FONTSIZE)
      return Status::error(
          fmt::format("Una fuente de {:.0f} puntos excede los {} que admite el PDF", r.em * to_pt,
                      HPDF_MAX_FONTSIZE));
  m.page_fonts.resize(m.by_number.size());
  const double top = page.height * to_pt;
  PdfContent& out = m.content;
  out.begin_text();
  const PdfWriter::Impl::Embedded* current = nullptr;
  double current_size = 0;
  int64_t current_colour = -1;
  for (std::size_t i = 0; i < m.placed.size(); ++i) {
    const PlacedRun& r = m.placed[i];
    PdfWriter::Impl::Embedded& file = *m.placed_faces[i]->file;
    const double size = r.em * to_pt;
    if (&file != current || size != current_size) {
      out.font(file.name, static_cast<HPDF_REAL>(size));
      m.page_fonts[file.index] = true;
      current = &file;
      current_size = size;
    }
    if (static_cast<int64_t>(r.colour) != current_colour) {
      out.fill_rgb((r.colour & 0xFF) / 255.0f, ((r.colour >> 8) & 0xFF) / 255.0f,
                   ((r.colour >> 16) & 0xFF) / 255.0f);
      current_colour = r.colour;
    }
    m.mark_used(file, r.text);
    out.text_at(static_cast<HPDF_REAL>(r.left * to_pt),
                static_cast<HPDF_REAL>(top - r.baseline * to_pt), r.text);
  }
  out.end_text();
  return Status();
}

Status PdfWriter::add_page(const Page& page, const FormFill* form) {
  Impl& m = *impl_;
  if (!m.doc) return Status::error("No se pudo crear el documento PDF");
  const double to_pt = 72.0 / page.inch;
  // A page of 3 to 14,400 points a side and fonts up to 600 points (draw_runs
  // checks those), as PDF readers take them.
  const double width_pt = page.width * to_pt, height_pt = page.height * to_pt;
  if (width_pt < HPDF_MIN_PAGE_SIZE || height_pt < HPDF_MIN_PAGE_SIZE ||
      width_pt > HPDF_MAX_PAGE_SIZE || height_pt > HPDF_MAX_PAGE_SIZE)
    return Status::error(fmt::format(
        "La página mide {:.1f} x {:.1f} puntos; un PDF admite de {} a {} puntos de lado", width_pt,
        height_pt, HPDF_MIN_PAGE_SIZE, HPDF_MAX_PAGE_SIZE));
  // libharu keeps the page size in single precision, as the page box is written.
  const float box_w = static_cast<HPDF_REAL>(width_pt), box_h = static_cast<HPDF_REAL>(height_pt);
  const double top = height_pt;
  PdfContent& out = m.content;
  out.clear();
  m.page_fonts.assign(m.by_number.size(), false);

  if (form) {
    FormDrawing drawing = lay_form(*form, page);
    for (const FormBox& b : drawing.boxes) {
      out.line_width(static_cast<HPDF_REAL>(b.line * to_pt));
      out.rectangle(static_cast<HPDF_REAL>(b.x * to_pt),
                    static_cast<HPDF_REAL>(top - (b.y + b.height) * to_pt),
                    static_cast<HPDF_REAL>(b.width * to_pt),
                    static_cast<HPDF_REAL>(b.height * to_pt));
      out.stroke();
    }
    Page form_page = page;
    form_page.runs = std::move(drawing.runs);
    if (Status s = draw_runs(m, form_page); !s.ok()) return s;
  }
  if (Status s = draw_runs(m, page); !s.ok()) return s;
  if (!page.lines.empty()) {
    out.line_width(0.5f);
    out.stroke_rgb(0, 0, 0);
    for (const Line& line : page.lines) {
      out.move_to(static_cast<HPDF_REAL>(line.x1 * to_pt),
                  static_cast<HPDF_REAL>(top - line.y1 * to_pt));
      out.line_to(static_cast<HPDF_REAL>(line.x2 * to_pt),
                  static_cast<HPDF_REAL>(top - line.y2 * to_pt));
    }
    out.stroke();
  }
  if (m.error.first != 0) return m.failed("No se pudo escribir la página PDF");
  m.drawn.content = out.bytes();
  m.drawn.width = box_w;
  m.drawn.height = box_h;
  m.drawn.fonts.clear();
  for (std::size_t i = 0; i < m.page_fonts.size(); ++i)
    if (m.page_fonts[i]) m.drawn.fonts.push_back(m.by_number[i]);
  return m.put_page();
}

Status PdfWriter::save(const std::string& path) {
  Impl& m = *impl_;
  if (!m.doc) return Status::error("No se pudo crear el documento PDF");
  if (m.streaming && path != m.file.target() && path != m.path)
    return Status::error("El PDF se escribe en " + m.path + ", no en " + path);
  if (Status s = m.stop_writer(); !s.ok()) return s;
  if (Status s = m.finish(); !s.ok()) return s;
  if (!m.streaming) return write_whole_file(path, m.out, "el PDF");
  m.streaming = false;
  return m.file.commit();
}

namespace {

// Moves every run and line of `page`; see shifted().
void shift(Page* page, int dx, int dy) {
  if (dx == 0 && dy == 0) return;
  // Offsets are in thousandths of an inch; a page file counts its own units.
  const int x = static_cast<int>(std::lround(dx * page->inch / 1000.0));
  const int y = static_cast<int>(std::lround(dy * page->inch / 1000.0));
  for (TextRun& run : page->runs) {
    run.x += x;
    run.y += y;
  }
  for (Line& line : page->lines) {
    line.x1 += x;
    line.x2 += x;
    line.y1 += y;
    line.y2 += y;
  }
}

}  // namespace

Page shifted(Page page, int dx, int dy) {
  shift(&page, dx, dy);
  return page;
}

Status render_pdf(const PageFiles& page_files, const std::string& path, const FormFill* form,
                  int offset_x, int offset_y) {
  PdfWriter pdf;
  if (Status s = pdf.open(path); !s.ok()) return s;
  Page page;  // one for every file, its memory kept from page to page
  for (const std::string& file : page_files) {
    if (Status s = read_page(file, &page); !s.ok()) return s;
    shift(&page, offset_x, offset_y);
    if (Status s = pdf.add_page(page, form); !s.ok()) return s;
  }
  return pdf.save(path);
}

Status image_size(const Page& page, int dpi, int* width, int* height) {
  if (page.inch <= 0 || dpi <= 0) return Status::error("Tamaño de imagen inválido para la página");
  double scale = static_cast<double>(dpi) / page.inch;
  double w = std::round(page.width * scale), h = std::round(page.height * scale);
  if (w < 1 || h < 1) return Status::error("Tamaño de imagen inválido para la página");
  if (w > kMaxImageSide || h > kMaxImageSide || w * h > static_cast<double>(kMaxImagePixels))
    return Status::error(fmt::format(
        "La imagen de la página sería de {:.0f} x {:.0f} píxeles a {} ppp; el máximo es {} de "
        "lado y {} millones de píxeles",
        w, h, dpi, kMaxImageSide, kMaxImagePixels / 1'000'000));
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return Status();
}

namespace {

using RenderPng = void (*)(const Page*, const char*, int, const FormFill*, Status*);

// The painter library, from the folder of this one, on the first image.
RenderPng painter_entry(std::string* why) {
  static text::Module painter(reinterpret_cast<const void*>(&place_runs), VOQ73_PAINTER_FILE,
                              "voq73_painter_render_png", "biblioteca de imágenes");
  return reinterpret_cast<RenderPng>(painter.find(why));
}

}  // namespace

Status render_png(const Page& page, const std::string& path, int dpi, const FormFill* form) {
  int w = 0, h = 0;
  if (Status s = image_size(page, dpi, &w, &h); !s.ok()) return s;
  std::string why;
  RenderPng entry = painter_entry(&why);
  if (!entry) return Status::error(why);
  // Painted under a temporary name and put in place whole, as every output file.
  OutputFile image;
  if (Status s = OutputFile::begin(path, "la imagen", &image); !s.ok()) return s;
  Status result;
  entry(&page, image.temporary().c_str(), dpi, form, &result);
  if (!result.ok()) return result;
  return image.commit();
}

}  // namespace report
