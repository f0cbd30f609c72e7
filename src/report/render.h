// Renderers: a page read back from its metafile, drawn as PDF or as an image.
//
// Both renderers place a text run the same way: its font file is the one
// fontconfig resolves for the run's face (see fonts.h), its width is measured
// on that file, and the run's alignment point (left, right or centre; top,
// baseline or bottom) is honoured from that width. So a right-aligned amount
// ends at the same place in the PDF, in the PNG and in the engine's layout.
//
// With a form (form.h), a page is drawn for blank paper: the form's boxes and
// texts first, the page's own texts over them.
//
// PdfWriter makes one document of many pages; fonts are embedded (TrueType,
// Windows-1252 as it is, the subset of the glyphs drawn) once per document.
// Opened on its file, it writes each page there as it is added, so a
// document of any length takes the same memory; without open(), the
// document is held until save(). Not thread-safe: one writer, one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "report/fonts.h"
#include "report/form.h"
#include "report/page.h"
#include "report/status.h"
#include "text/page_files.h"

namespace report {

using text::PageFiles;

// A run as the renderers draw it, in the page's logical units.
struct PlacedRun {
  FontFile file;
  const FontMetrics* metrics = nullptr;
  double em = 0;  // character height
  double left = 0, baseline = 0, width = 0;
  uint32_t colour = 0;
  std::string_view text;  // into the page's run
};

// Places every run of `page`.
Status place_runs(const Page& page, std::vector<PlacedRun>* out);

class PdfWriter {
 public:
  PdfWriter();
  ~PdfWriter();
  PdfWriter(const PdfWriter&) = delete;
  PdfWriter& operator=(const PdfWriter&) = delete;

  // Writes the document to `path` as it is made (under a temporary name;
  // see file_write.h): before the first page, once.
  Status open(const std::string& path);
  Status add_page(const Page& page, const FormFill* form = nullptr);
  // Ends the document and puts it at `path` (the one open() was given, if
  // it was called). Without a save the target stays as it was.
  Status save(const std::string& path);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// `page` with every run moved `dx` to the right and `dy` down, both in
// thousandths of an inch: a printer's alignment offsets.
Page shifted(Page page, int dx, int dy);

// All `page_files` into one PDF document at `path`, each over `form` when
// one is given, every page moved by the offsets (thousandths of an inch,
// right and down; see shifted()).
Status render_pdf(const PageFiles& page_files, const std::string& path,
                  const FormFill* form = nullptr, int offset_x = 0, int offset_y = 0);

// The largest image render_png makes: 10,000 pixels on a side and 50 million
// pixels in all (200 MB at 32 bits a pixel). The voucher page at 600 dpi,
// 5,100 x 8,400, fits; a page that would need more is refused before any
// memory is taken for it.
inline constexpr int kMaxImageSide = 10000;
inline constexpr int64_t kMaxImagePixels = 50'000'000;

// The size in pixels of `page` at `dpi` dots per inch; an error when the
// image would be empty or larger than the limits above.
Status image_size(const Page& page, int dpi, int* width, int* height);

// `page` painted on a white image of `dpi` dots per inch, saved as PNG, over
// `form` when one is given. The painting is Qt's: the first call loads
// libvoq73-painter (painter.h), and with it Qt, from this library's folder; a
// painter that cannot be loaded is an error like any other.
Status render_png(const Page& page, const std::string& path, int dpi = 150,
                  const FormFill* form = nullptr);

}  // namespace report
