// Layouts of the voucher page as data: a bank's cheque form described in a
// TOML file, checked against the built-in layout's controls.
//
// A layout file moves, resizes and restyles the built-in page's controls; it
// never invents one, because every field shows a variable the procedure
// fills. The format, key by key, is the table of layout_format.h (written
// out as docs/formatos.md).
//
// check_layout_file() reports every error with its line: a file that is no
// TOML, an unknown key, control or font, a missing required key, a band
// taller than its page's body, a control outside its band or the page, a
// page larger than any paper the engine knows (report/papers.h), and a
// cheque that lacks one of the fields a bank needs (payee, amount in figures
// and in words, date, cheque number). Overlapping controls are warnings,
// unless one of them names the other in its "overlap" list; so are, when
// the printer's margins are given, the controls that reach into them.
// layout_named() takes a file with no errors only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "report/layout.h"
#include "report/print_job.h"

namespace voq73 {

struct LayoutProblem {
  int line = 0;          // 1-based; 0 when the file as a whole is meant
  bool warning = false;  // overlapping controls: printed all the same
  std::string message;   // Spanish, UTF-8
};

// The margins a print queue cannot print in, for the warnings of a check.
struct PrinterMargins {
  std::string queue;  // UTF-8, as the messages name it
  report::Margins margins;
};

// Every problem of the layout file at `path`; `layout` gets the layout when
// there is no error (warnings allowed). With `printer`, also a warning for
// every control inside its margins.
std::vector<LayoutProblem> check_layout_file(const std::string& path, report::Layout* layout,
                                             const PrinterMargins* printer = nullptr);

// The checks of a file's geometry and fields on a layout in memory (the
// built-in one); every problem has line 0.
std::vector<LayoutProblem> check_layout(const report::Layout& layout,
                                        const PrinterMargins* printer = nullptr);

// Where the detail band stands on a page: its left edge, the top of the
// first band and of the lowest band a page can hold, and the body's height.
struct PagePlaces {
  int left = 0, first_top = 0, lowest_top = 0, body = 0;
};
PagePlaces page_places(const report::Layout& layout);

// The box a control takes in its band, as the engine lays it: its own size,
// or its picture's width and its font's line where it gives none.
struct ControlBox {
  int x = 0, y = 0, width = 0, height = 0;
};
ControlBox control_box(const report::Layout& layout, const report::Control& c);

// Makes every overlap the layout has one that it declares: each control
// lists in `may_overlap` the earlier controls it is drawn over. For the
// built-in page, whose overlaps are part of its design.
void declare_overlaps(report::Layout* layout);

// The first control that pages drawn `dx`, `dy` (thousandths of an inch,
// right and down) off would put off the paper, in a Spanish sentence (UTF-8);
// nothing when every control stays on it, in the first and the last band.
std::optional<std::string> off_paper(const report::Layout& layout, int dx, int dy);

// The layout named `name`: empty, the built-in one; otherwise the layout file
// at that path. False with `why` (Spanish, UTF-8: the file and its first
// error with its line) when it cannot be used.
bool layout_named(const std::string& name, report::Layout* layout, std::string* why);

}  // namespace voq73
