// Painting a page with QPainter: the screen previewer and the PNG renderer
// share it. This is the one part of the engine that needs Qt, and it is a
// library of its own, libvoq73-painter: programs that draw on screen link
// it; render_png (render.h) loads it on its first call, so that a run that
// only writes page files or PDF never loads Qt. It takes the rest of the
// engine from libvoq73-report, which must already be loaded. Runs are placed as render.h says,
// glyph by glyph from the same font file and advances the engine measured, so the painted page
// matches the PDF.
//
// ensure_gui() creates the process's QGuiApplication when there is none,
// on Qt's "offscreen" platform unless QT_QPA_PLATFORM says otherwise; batch
// runs and tests rely on it. Painting happens on the thread that owns it.
#pragma once

#include <string>

#include "report/form.h"
#include "report/page.h"
#include "report/status.h"

class QPainter;

namespace report {

void ensure_gui();

// Paints `page` with the painter's current transform mapped so that one
// logical unit of the page is `scale` device pixels; over `form` when one is
// given (render.h).
Status paint_page(const Page& page, QPainter* painter, double scale,
                  const FormFill* form = nullptr);

// What render_png does, without loading anything.
Status paint_png(const Page& page, const std::string& path, int dpi,
                 const FormFill* form = nullptr);

}  // namespace report
