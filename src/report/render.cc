#include "report/render.h"

#include <hpdf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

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
// pages each hold a million pages, well inside libharu's array limit.
constexpr HPDF_UINT kPagesPerNode = 1000;

void on_hpdf_error(HPDF_STATUS error, HPDF_STATUS detail, void* user) {
  auto* first = static_cast<std::pair<HPDF_STATUS, HPDF_STATUS>*>(user);
  if (first->first == 0) *first = {error, detail};
}

// The "/Filter" entry of a page's contents, which hold their operators
// already compressed (see attach_content()).
HPDF_STATUS write_flate_filter(HPDF_Dict, HPDF_Stream stream) {
  return HPDF_Stream_WriteStr(stream, "/Filter [ /FlateDecode ]\012");
}

}  // namespace

struct PdfWriter::Impl {
  std::pair<HPDF_STATUS, HPDF_STATUS> error{0, 0};
  HPDF_Doc doc = nullptr;

  // A font file embedded in the document, and the bytes drawn in it so far:
  // libharu writes the widths and outlines of those only.
  struct Embedded {
    HPDF_Font font = nullptr;
    std::array<bool, 256> used{};
  };
  std::map<std::string, Embedded> embedded;  // by file path
  // A run's font as resolved once for the document.
  struct Face {
    RunFont font;
    const FontMetrics* metrics = nullptr;
    Embedded* file = nullptr;
    std::string path;
  };
  std::vector<std::unique_ptr<Face>> faces;

  // Reused from page to page.
  std::vector<PlacedRun> placed;
  std::vector<const Face*> placed_faces;
  PdfContent content;
  Deflater deflater;
  std::string compressed;

  Status failed(const char* what) const {
    char buf[96];
    std::snprintf(buf, sizeof buf, " (libharu 0x%04X/%u)", static_cast<unsigned>(error.first),
                  static_cast<unsigned>(error.second));
    return Status::error(std::string(what) + buf);
  }

  // The face of `font`, its file embedded on first use.
  Status face(const RunFont& font, const Face** out) {
    for (const auto& f : faces)
      if (f->font == font) {
        *out = f.get();
        return Status();
      }
    auto f = std::make_unique<Face>();
    f->font = font;
    FontFile file;
    if (Status s = resolve_font(font.face, font.weight, font.italic, &file); !s.ok()) return s;
    if (Status s = font_metrics(file, &f->metrics); !s.ok()) return s;
    auto [it, added] = embedded.try_emplace(file.path);
    if (added) {
      const char* name =
          file.path.size() > 4 && file.path.ends_with(".ttc")
              ? HPDF_LoadTTFontFromFile2(doc, file.path.c_str(), static_cast<HPDF_UINT>(file.index),
                                         HPDF_TRUE)
              : HPDF_LoadTTFontFromFile(doc, file.path.c_str(), HPDF_TRUE);
      it->second.font = name ? HPDF_GetFont(doc, name, "WinAnsiEncoding") : nullptr;
    }
    if (!it->second.font) return failed(("No se pudo incrustar la fuente " + file.path).c_str());
    f->file = &it->second;
    f->path = file.path;
    *out = f.get();
    faces.push_back(std::move(f));
    return Status();
  }

  // Tells libharu of the bytes `text` draws in `file` that it has not seen.
  void mark_used(Embedded& file, std::string_view text) {
    for (char ch : text) {
      const auto c = static_cast<HPDF_BYTE>(ch == '\0' ? ' ' : ch);
      if (file.used[c]) continue;
      file.used[c] = true;
      HPDF_Font_TextWidth(file.font, &c, 1);
    }
  }

  // The page's contents: the operators written so far, compressed, with the
  // filter that says so. libharu compresses nothing more on saving them.
  Status attach_content(HPDF_Page p) {
    if (Status s = deflater.compress(content.bytes(), &compressed); !s.ok()) return s;
    auto* attr = static_cast<HPDF_PageAttr>(p->attr);
    attr->contents->filter = HPDF_STREAM_FILTER_NONE;
    attr->contents->write_fn = write_flate_filter;
    // A stream of the contents' own size in place of libharu's, which takes
    // 4 KB a page for a kilobyte or so of compressed operators.
    HPDF_Stream fitted = HPDF_MemStream_New(
        p->mmgr, static_cast<HPDF_UINT>(std::max<std::size_t>(compressed.size(), 1)));
    if (!fitted) return failed("No se pudo escribir la página PDF");
    HPDF_Stream_Free(attr->contents->stream);
    attr->contents->stream = attr->stream = fitted;
    if (HPDF_Stream_Write(attr->stream, reinterpret_cast<const HPDF_BYTE*>(compressed.data()),
                          static_cast<HPDF_UINT>(compressed.size())) != HPDF_OK)
      return failed("No se pudo escribir la página PDF");
    return Status();
  }
};

PdfWriter::PdfWriter() : impl_(std::make_unique<Impl>()) {
  impl_->doc = HPDF_New(on_hpdf_error, &impl_->error);
  if (!impl_->doc) return;
  HPDF_SetCompressionMode(impl_->doc, HPDF_COMP_ALL);
  // A tree of pages: one flat page array holds at most HPDF_LIMIT_MAX_ARRAY
  // (32,767) pages, and a print file has one page a voucher.
  HPDF_SetPagesConfiguration(impl_->doc, kPagesPerNode);
}

PdfWriter::~PdfWriter() {
  if (impl_->doc) HPDF_Free(impl_->doc);
}

// Writes the texts of `page` into the contents of the PDF page p.
Status draw_runs(PdfWriter::Impl& m, HPDF_Page p, const Page& page) {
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
  const double top = page.height * to_pt;
  PdfContent& out = m.content;
  out.begin_text();
  HPDF_Font current = nullptr;
  double current_size = 0;
  int64_t current_colour = -1;
  for (std::size_t i = 0; i < m.placed.size(); ++i) {
    const PlacedRun& r = m.placed[i];
    PdfWriter::Impl::Embedded& file = *m.placed_faces[i]->file;
    const double size = r.em * to_pt;
    if (file.font != current || size != current_size) {
      const char* name = HPDF_Page_GetLocalFontName(p, file.font);
      if (!name) return m.failed("No se pudo agregar la fuente a la página PDF");
      out.font(name, static_cast<HPDF_REAL>(size));
      current = file.font;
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
  // libharu takes pages of 3 to 14,400 points a side and fonts up to 600
  // points (draw_runs checks those); it would only report a bare error code
  // for anything else.
  const double width_pt = page.width * to_pt, height_pt = page.height * to_pt;
  if (width_pt < HPDF_MIN_PAGE_SIZE || height_pt < HPDF_MIN_PAGE_SIZE ||
      width_pt > HPDF_MAX_PAGE_SIZE || height_pt > HPDF_MAX_PAGE_SIZE)
    return Status::error(fmt::format(
        "La página mide {:.1f} x {:.1f} puntos; un PDF admite de {} a {} puntos de lado", width_pt,
        height_pt, HPDF_MIN_PAGE_SIZE, HPDF_MAX_PAGE_SIZE));
  HPDF_Page p = HPDF_AddPage(m.doc);
  if (!p) return m.failed("No se pudo agregar la página al PDF");
  HPDF_Page_SetWidth(p, static_cast<HPDF_REAL>(width_pt));
  HPDF_Page_SetHeight(p, static_cast<HPDF_REAL>(height_pt));
  const double top = height_pt;
  PdfContent& out = m.content;
  out.clear();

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
    if (Status s = draw_runs(m, p, form_page); !s.ok()) return s;
  }
  if (Status s = draw_runs(m, p, page); !s.ok()) return s;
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
  if (Status s = m.attach_content(p); !s.ok()) return s;
  if (m.error.first != 0) return m.failed("No se pudo escribir la página PDF");
  return Status();
}

Status PdfWriter::save(const std::string& path) {
  Impl& m = *impl_;
  if (!m.doc) return Status::error("No se pudo crear el documento PDF");
  // Built in memory and written here: libharu's own file writing does not
  // check the close, where a full disk may show only then.
  if (HPDF_SaveToStream(m.doc) != HPDF_OK || m.error.first != 0)
    return m.failed(("No se pudo guardar el PDF " + path).c_str());
  std::string bytes(HPDF_GetStreamSize(m.doc), '\0');
  HPDF_UINT32 size = static_cast<HPDF_UINT32>(bytes.size());
  HPDF_STATUS read = HPDF_ReadFromStream(m.doc, reinterpret_cast<HPDF_BYTE*>(bytes.data()), &size);
  if ((read != HPDF_OK && read != HPDF_STREAM_EOF) || size != bytes.size())
    return m.failed(("No se pudo guardar el PDF " + path).c_str());
  m.error = {0, 0};  // the end of the stream is no error
  return write_whole_file(path, bytes, "el PDF");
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
