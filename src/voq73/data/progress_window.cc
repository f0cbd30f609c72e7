/*
 * Holds the progress window as constant data, built on the first call and shared by reference with
 * later callers. The order of the control list ties it to the PROGRESS_ numbers in the header,
 * from 1 for the bar to 4 for the button.
 */
#include "voq73/data/progress_window.h"

namespace voq73 {

const window::WindowLayout& progress_window_layout() {
  using window::Align;
  using window::ControlKind;
  // A function-local static is initialised once, even when several threads call, and lives until
  // program exit, so the returned reference stays valid.
  static const window::WindowLayout layout{
      .name = "P1$PROGRESSWINDOW",
      .title = "Report Progress...",
      .width = 142,
      .height = 59,
      .centered = true,
      .controls =
          {
              // Control 1: the bar, shows PRG:TERMOMETRO once bound.
              {.name = "?PROGRESS:THERMOMETER",
               .kind = ControlKind::kProgress,
               .at = {15, 15, 111, 12},
               .low = 0,
               .high = 100},
              // Control 2: written by the voucher loop.
              {.name = "?PROGRESS:USERSTRING",
               .kind = ControlKind::kString,
               .at = {0, 3, 141, 10},
               .align = Align::kCenter},
              // Control 3: the percentage.
              {.name = "?PROGRESS:PCTTEXT",
               .kind = ControlKind::kString,
               .at = {0, 30, 141, 10},
               .align = Align::kCenter},
              // Control 4.
              {.name = "?PROGRESS:CANCEL",
               .kind = ControlKind::kButton,
               .at = {45, 42, 50, 15},
               .text = "Cancel"},
          },
  };
  return layout;
}

}  // namespace voq73
