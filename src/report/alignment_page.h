// The alignment page of a layout: printed on plain paper and laid against a
// pre-printed form against the light, it shows how far the printer is off.
//
// Every control of the detail band (placed as the first band of a page) is
// drawn as its box, its name above the box in small type, and inside it a
// sample of the control's full width in the control's own font ("XXXX" for a
// text of four positions, "999,999,999.99" for an amount, the caption for a
// caption). Along the top and left edges runs a ruler with a tick every half
// inch and its inches written beside it; two cross marks carry their nominal
// coordinates. Given a printer's unprintable margins, it also draws the
// edge of what the printer can print, with its width written beside each
// side. The page is drawn in code (it has lines, which page files do
// not), so it goes straight to PDF, at the offsets it is given.
#pragma once

#include <string>

#include "report/layout.h"
#include "report/page.h"
#include "report/print_job.h"
#include "report/status.h"

namespace report {

// The alignment page of `layout`, unmoved; with `margins`, their edges drawn.
Status alignment_page(const Layout& layout, Page* page, const Margins* margins = nullptr);

}  // namespace report
