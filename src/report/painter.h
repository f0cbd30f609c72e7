// Painting a page with QPainter: the screen previewer and the PNG renderer
// share it. Runs are placed as render.h says, glyph by glyph from the same
// font file and advances the engine measured, so the painted page matches the
// PDF.
//
// ensure_gui() creates the process's QGuiApplication when there is none,
// on Qt's "offscreen" platform unless QT_QPA_PLATFORM says otherwise; batch
// runs and tests rely on it. Painting happens on the thread that owns it.
#pragma once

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

}  // namespace report
