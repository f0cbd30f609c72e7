// The smallest layout that writes a page: a detail band with one caption.
#pragma once

#include "report/layout.h"

namespace report_test {

inline report::Layout caption_layout() {
  report::Layout layout;
  report::Control caption;
  caption.caption = "PAGINA";
  layout.detail.height = 500;
  layout.detail.controls.push_back(caption);
  return layout;
}

}  // namespace report_test
