// Report engine throughput: voucher pages laid out and written as metafiles;
// page files turned into one PDF, against a bare libharu loop that writes the
// same texts at the same places with the same embedded fonts; and the same
// pages painted through QPdfWriter, for reference.
#include <benchmark/benchmark.h>
#include <hpdf.h>
#include <stdlib.h>

#include <QFontDatabase>
#include <QPainter>
#include <QPdfWriter>

#include <filesystem>
#include <map>

#include "report/painter.h"
#include "report/render.h"
#include "report/report.h"
#include "voq73/data/voucher_layout.h"

namespace {

// Two vouchers go on a page, so a document takes 40 print_detail() calls.
constexpr int kPagesPerDocument = 20;

// Every variable of the voucher bound to a plausible value.
report::Binding voucher_binding() {
  // Values are bound as functions that the report calls later. The general case captures name by
  // copy, because the loop's reference no longer exists by then.
  report::Binding b;
  for (const std::string& name : voq73::voucher_variables()) {
    if (name.rfind("LOC:VR_CUENTA", 0) == 0)
      b[name] = [] { return report::Value(12345678.5); };
    else if (name.rfind("RPT:", 0) == 0)
      b[name] = [] { return report::Value(std::string("07")); };
    else if (name == "CIG:CORTE")
      b[name] = [] { return report::Value(std::string("")); };
    else
      b[name] = [name] { return report::Value("VALOR DE " + name); };
  }
  return b;
}

// Input shared by the three PDF benchmarks, prepared once outside their timing. pages and placed
// run in step: placed[i] holds the runs of pages[i].
struct Fixture {
  std::string dir;
  report::PageFiles files;  // kPagesPerDocument page files of two vouchers
  std::vector<report::Page> pages;
  std::vector<std::vector<report::PlacedRun>> placed;

  Fixture() {
    char templ[] = "/tmp/voq73-bench-XXXXXX";
    dir = mkdtemp(templ);
    std::unique_ptr<report::Report> r;
    if (!report::Report::open(voq73::voucher_layout(), voucher_binding(), &r, dir).ok())
      std::abort();
    // The page files have to outlive r, which is destroyed when this constructor ends, because
    // BM_PdfFromPageFiles reads them from disk afterwards.
    r->keep_files(true);
    for (int i = 0; i < 2 * kPagesPerDocument; ++i) (void)r->print_detail();
    (void)r->close();
    files = r->pages();
    for (const auto& f : files) {
      report::Page p;
      if (!report::read_page(f, &p).ok()) std::abort();
      pages.push_back(p);
    }
    for (const auto& p : pages) {
      // The entry is added before the runs are placed, so each page has one whatever place_runs
      // returns and the indexes stay aligned.
      placed.emplace_back();
      (void)report::place_runs(p, &placed.back());
    }
  }
  // Also removes the PDFs, which the benchmarks write into this same folder.
  ~Fixture() { std::filesystem::remove_all(dir); }
};

// Built on first use, so a run limited to BM_WriteMetafilePages never pays for it.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_WriteMetafilePages(benchmark::State& state) {
  char templ[] = "/tmp/voq73-bench-pages-XXXXXX";
  std::string dir = mkdtemp(templ);
  std::unique_ptr<report::Report> r;
  if (!report::Report::open(voq73::voucher_layout(), voucher_binding(), &r, dir).ok()) std::abort();
  int64_t pages = 0;
  for (auto _ : state) {
    (void)r->print_detail();
    (void)r->print_detail();
    (void)r->end_page();
    // One iteration is one page: two vouchers and an explicit page end.
    ++pages;
  }
  state.counters["pages/s"] =
      benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
  // The report is released before the folder it was opened on is deleted.
  r.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WriteMetafilePages)->Unit(benchmark::kMicrosecond);

void BM_PdfFromPageFiles(benchmark::State& state) {
  Fixture& f = fixture();
  std::string out = f.dir + "/engine.pdf";
  for (auto _ : state)
    if (!report::render_pdf(f.files, out).ok()) state.SkipWithError("render_pdf");
  // Each iteration writes the whole document, so the page total is iterations times the number of
  // files; kIsRate divides it by the measured time.
  state.counters["pages/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * f.files.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PdfFromPageFiles)->Unit(benchmark::kMillisecond);

// The floor: libharu alone, the runs already placed, the same fonts embedded.
void BM_BareLibharu(benchmark::State& state) {
  Fixture& f = fixture();
  std::string out = f.dir + "/bare.pdf";
  for (auto _ : state) {
    HPDF_Doc doc = HPDF_New(nullptr, nullptr);
    HPDF_SetCompressionMode(doc, HPDF_COMP_ALL);
    // Font handles belong to their document and die with HPDF_Free, so the map starts empty for
    // each one. Loading and embedding the fonts is thus part of every iteration.
    std::map<std::string, HPDF_Font> fonts;
    for (size_t i = 0; i < f.pages.size(); ++i) {
      const report::Page& page = f.pages[i];
      HPDF_Page p = HPDF_AddPage(doc);
      // 0.072 converts thousandths of an inch to points: a width of 8500 becomes 612.
      HPDF_Page_SetWidth(p, page.width * 0.072f);
      HPDF_Page_SetHeight(p, page.height * 0.072f);
      HPDF_Page_BeginText(p);
      for (const report::PlacedRun& r : f.placed[i]) {
        // A path not seen before yields a null handle. Since font is a reference, the assignment
        // below stores the loaded font in the map for later runs.
        HPDF_Font& font = fonts[r.file.path];
        if (!font)
          font = HPDF_GetFont(doc, HPDF_LoadTTFontFromFile(doc, r.file.path.c_str(), HPDF_TRUE),
                              "WinAnsiEncoding");
        HPDF_Page_SetFontAndSize(p, font, static_cast<HPDF_REAL>(r.em * 0.072));
        std::string text(r.text);
        // PDF measures y upwards from the bottom edge, while the baseline is measured from the
        // top. With height 14000 and baseline 1000, y is 13000 * 0.072 = 936 points.
        HPDF_Page_TextOut(p, static_cast<HPDF_REAL>(r.left * 0.072),
                          static_cast<HPDF_REAL>((page.height - r.baseline) * 0.072), text.c_str());
      }
      HPDF_Page_EndText(p);
    }
    HPDF_SaveToFile(doc, out.c_str());
    HPDF_Free(doc);
  }
  state.counters["pages/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * f.pages.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareLibharu)->Unit(benchmark::kMillisecond);

// The font file as a QFont: Qt's own way of drawing text into a PDF.
QFont qt_font(const report::FontFile& file, double pixels) {
  // Kept for the life of the process, so a file is registered with Qt once and not again per
  // document, unlike the libharu loop. A file that yields no family is remembered as Sans.
  static std::map<std::string, QString> families;
  auto it = families.find(file.path);
  if (it == families.end()) {
    int id = QFontDatabase::addApplicationFont(QString::fromStdString(file.path));
    QStringList names = QFontDatabase::applicationFontFamilies(id);
    it = families.emplace(file.path, names.isEmpty() ? QString("Sans") : names.front()).first;
  }
  QFont font(it->second);
  // Pixel sizes are whole numbers above zero, so the fraction is dropped: 166.8 becomes 166, and
  // anything under 1 becomes 1.
  font.setPixelSize(std::max(1, static_cast<int>(pixels)));
  font.setKerning(false);
  return font;
}

void BM_QPdfWriter(benchmark::State& state) {
  // Must come before the first font or painter call, as Qt's font database needs a GUI application
  // object.
  report::ensure_gui();
  Fixture& f = fixture();
  QString out = QString::fromStdString(f.dir + "/qt.pdf");
  for (auto _ : state) {
    QPdfWriter writer(out);
    writer.setResolution(1200);
    writer.setPageSize(QPageSize(QSizeF(8.5, 14), QPageSize::Inch));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    for (size_t i = 0; i < f.pages.size(); ++i) {
      // The writer starts with its first page open, so a new one is requested only from the second
      // page on.
      if (i > 0) writer.newPage();
      // Converts page units to the writer's 1200 dots per inch: with 1000 units to the inch the
      // scale is 1.2. Qt's y axis runs downwards, so baselines need no flip here.
      const double scale = 1200.0 / f.pages[i].inch;
      for (const report::PlacedRun& r : f.placed[i]) {
        painter.setFont(qt_font(r.file, r.em * scale));
        // Bytes are taken as unsigned so that codes above 127 do not turn negative before
        // conversion: 0xD1 becomes Ñ.
        QString s;
        for (unsigned char c : r.text)
          s.append(QChar(static_cast<char16_t>(report::cp1252_to_unicode(c))));
        painter.drawText(QPointF(r.left * scale, r.baseline * scale), s);
      }
    }
    painter.end();
  }
  state.counters["pages/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * f.pages.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_QPdfWriter)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
