// Layouts of the voucher page as data: a bank's cheque form described in a
// TOML file, checked against the built-in layout's controls.
//
// A layout file moves, resizes and restyles the built-in page's controls; it
// never invents one, because every field shows a variable the procedure
// fills. The format, every key optional unless said:
//
//   [page]                     # thousandths of an inch
//   width = 8500               # required
//   height = 14000             # required
//   body_height = 14000        # 0 or absent: the page's height
//   font = { face = "Tahoma", points = 9, weight = 400 }   # the default font
//   [detail]
//   height = 6927              # required: the cheque-and-voucher band
//   [footer]
//   height = 52
//   [[control]]                # one per control printed; those left out are not
//   name = "?VLRNET"           # required: a control of the built-in page
//   x = 5438                   # required, from the band's top left corner
//   y = 594                    # required
//   width = 0                  # 0 or absent: what the picture needs
//   height = 0
//   font = { face = "Times New Roman", points = 12, weight = 700, italic = false }
//   align = "right"            # "left", "right" or "center"
//   offset = 4                 # right (k) / left (k) of the alignment
//   picture = "s18"            # absent: the built-in control's picture
//   text = "Banco:"            # captions only: absent, the built-in caption
//
// A face is one the report engine maps (Tahoma, Garamond, Times New Roman,
// Arial). check_layout_file() reports every error with its line: a file that
// is no TOML, an unknown key, control or font, a control outside the page's
// width or its band's height, a missing required key; overlapping controls
// are warnings. load_layout_file() takes a file with no errors only.
#pragma once

#include <string>
#include <vector>

#include "report/layout.h"

namespace voq73 {

struct LayoutProblem {
  int line = 0;          // 1-based; 0 when the file as a whole is meant
  bool warning = false;  // overlapping controls: printed all the same
  std::string message;   // Spanish, UTF-8
};

// Every problem of the layout file at `path`; `layout` gets the layout when
// there is no error (warnings allowed).
std::vector<LayoutProblem> check_layout_file(const std::string& path, report::Layout* layout);

// The layout named `name`: empty, the built-in one; otherwise the layout file
// at that path. False with `why` (Spanish, UTF-8: the file and its first
// error with its line) when it cannot be used.
bool layout_named(const std::string& name, report::Layout* layout, std::string* why);

}  // namespace voq73
