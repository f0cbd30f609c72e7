/*
 * Draws a page with Qt, through a caller's painter or into a PNG file. paint_png sizes and clears
 * an image, then hands a painter on it to paint_page, which lays the form down first so that the
 * page's own texts come out over it. Both sets of texts go through paint_runs, which takes fonts
 * and positions from place_runs and leaves Qt no say in the spacing. paint_png calls ensure_gui
 * itself; a caller of paint_page needs a GUI application beforehand.
 */
#include "report/painter.h"

#include <QGlyphRun>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QRawFont>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "report/render.h"

namespace report {

namespace {

QtMessageHandler g_previous_handler = nullptr;

// Qt warns once that XDG_RUNTIME_DIR is unset. A batch run on the offscreen
// platform keeps nothing in a runtime folder, so that warning tells its user
// nothing; every other message goes where it went before.
void drop_runtime_dir_warning(QtMsgType type, const QMessageLogContext& context,
                              const QString& message) {
  if (type == QtWarningMsg && message.startsWith("QStandardPaths: XDG_RUNTIME_DIR not set")) return;
  if (g_previous_handler) {
    g_previous_handler(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
  }
}

}  // namespace

void ensure_gui() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (QCoreApplication::instance()) return;
    // The 0 keeps a platform the user has already chosen, and the test below then reads whichever
    // value is in force.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    if (std::string_view(std::getenv("QT_QPA_PLATFORM")) == "offscreen" &&
        !(runtime_dir && *runtime_dir))
      g_previous_handler = qInstallMessageHandler(drop_runtime_dir_warning);
    // QGuiApplication keeps referring to argc and argv after its constructor returns, so they must
    // be static.
    static int argc = 1;
    static char name[] = "voq73";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);  // lives to the end of the process
  });
}

namespace {

Status paint_runs(const Page& page, QPainter* painter, double scale) {
  std::vector<PlacedRun> placed;
  if (Status s = place_runs(page, &placed); !s.ok()) return s;
  // Raw fonts by file and pixel size, kept for the thread's later pages (a
  // page uses a dozen; the previewer redraws the same ones at a few zooms).
  thread_local std::map<std::pair<std::string, int>, QRawFont> raw;
  // Emptied only between calls, so the references taken in the loop stay good; one page may push
  // the map past 256.
  if (raw.size() > 256) raw.clear();
  for (const PlacedRun& r : placed) {
    double pixel = r.em * scale;
    // Sizes are told apart to 1/64 pixel: 12.5 gives key 800, and 12.505 rounds to 800 too and
    // shares that font.
    int key_size = static_cast<int>(std::lround(pixel * 64));
    auto key = std::make_pair(r.file.path, key_size);
    auto it = raw.find(key);
    if (it == raw.end())
      it = raw.emplace(key,
                       QRawFont(QString::fromStdString(r.file.path), pixel, QFont::PreferNoHinting))
               .first;
    QRawFont& font = it->second;
    if (!font.isValid()) return Status::error("No se pudo cargar la fuente " + r.file.path);
    QString s;
    s.reserve(static_cast<qsizetype>(r.text.size()));
    // Each byte becomes one UTF-16 unit, which lets the loop below pair glyph i with byte i.
    for (unsigned char c : r.text) s.append(QChar(static_cast<char16_t>(cp1252_to_unicode(c))));
    QList<quint32> glyphs = font.glyphIndexesForString(s);
    QList<QPointF> positions;
    positions.reserve(glyphs.size());
    double x = r.left * scale;
    // Pixels per font unit: with an em of 100, a scale of 0.5 and 2048 units per em, an advance of
    // 1024 moves x by 25 pixels.
    double unit = r.em * scale / r.metrics->units_per_em;
    for (qsizetype i = 0; i < glyphs.size() && i < static_cast<qsizetype>(r.text.size()); ++i) {
      positions.append(QPointF(x, r.baseline * scale));
      x += r.metrics->advance[static_cast<unsigned char>(r.text[static_cast<size_t>(i)])] * unit;
    }
    glyphs.resize(positions.size());
    QGlyphRun run;
    run.setRawFont(font);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    painter->setPen(QColor(r.colour & 0xFF, (r.colour >> 8) & 0xFF, (r.colour >> 16) & 0xFF));
    painter->drawGlyphRun(QPointF(0, 0), run);
  }
  // Width 0 is Qt's cosmetic pen, one pixel wide at any scale, whereas form boxes scale their
  // stroke.
  painter->setPen(QPen(Qt::black, 0));
  for (const Line& line : page.lines)
    painter->drawLine(QPointF(line.x1 * scale, line.y1 * scale),
                      QPointF(line.x2 * scale, line.y2 * scale));
  return Status();
}

}  // namespace

Status paint_page(const Page& page, QPainter* painter, double scale, const FormFill* form) {
  if (form) {
    FormDrawing drawing = lay_form(*form, page);
    for (const FormBox& b : drawing.boxes) {
      QPen pen(Qt::black);
      pen.setWidthF(b.line * scale);
      painter->setPen(pen);
      painter->setBrush(Qt::NoBrush);
      painter->drawRect(QRectF(b.x * scale, b.y * scale, b.width * scale, b.height * scale));
    }
    // The copy keeps the page's size and units, so the form's runs are placed by the same measures
    // as the page's.
    Page form_page = page;
    form_page.runs = std::move(drawing.runs);
    if (Status s = paint_runs(form_page, painter, scale); !s.ok()) return s;
  }
  return paint_runs(page, painter, scale);
}

Status paint_png(const Page& page, const std::string& path, int dpi, const FormFill* form) {
  int w = 0, h = 0;
  if (Status s = image_size(page, dpi, &w, &h); !s.ok()) return s;
  ensure_gui();
  // Pixels per logical unit: 200 dpi at 1000 units per inch gives 0.2, so 8500 units span 1700
  // pixels.
  double scale = static_cast<double>(dpi) / page.inch;
  QImage image(w, h, QImage::Format_RGB32);
  if (image.isNull()) return Status::error("No hay memoria para la imagen de la página");
  image.fill(Qt::white);
  {
    // The inner scope ends the painter before the image is saved.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (Status s = paint_page(page, &painter, scale, form); !s.ok()) return s;
  }
  if (!image.save(QString::fromStdString(path), "PNG"))
    return Status::error("No se pudo guardar la imagen " + path);
  return Status();
}

}  // namespace report

// The entry the report library finds with dlsym (render.h's render_png).
extern "C" __attribute__((visibility("default"))) void voq73_painter_render_png(
    const report::Page* page, const char* path, int dpi, const report::FormFill* form,
    report::Status* out) {
  *out = report::paint_png(*page, path, dpi, form);
}
