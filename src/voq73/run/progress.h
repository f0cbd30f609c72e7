// The progress display of a run: its values and the two routines that move it.
//
// The run owns a PRG group and the progress window made from
// P1$PROGRESSWINDOW. The window opening shows the window with its starting
// texts; the progress routine, called once per order found, takes one step of
// the fixed 500 that make 100 per cent and rewrites the percentage and the bar
// only when the whole percentage has changed. Nothing here reads user input:
// the Cancel button has no effect.
#pragma once

#include <cstdint>
#include <memory>

#include "window/window.h"

namespace voq73 {

// The progress values (PRG:*), procedure locals of one run.
struct PRG {
  std::uint8_t TERMOMETRO = 0;  // value of the bar, 0..100; the percentage last shown
  std::int32_t A_PROCESAR = 0;  // steps that make 100 per cent (500 in a run)
  std::int32_t PROCESADOS = 0;  // steps taken
  std::int32_t PORCENTAJE = 0;  // percentage of the last step, 0..100
  std::int32_t ORDENES = 0;     // orders queued; the voucher loop's share of them
};

// The number of steps that make 100 per cent in a run.
inline constexpr std::int32_t kProgressSteps = 500;

// The progress window prepared from its layout on `ui`, not shown, with the
// thermometer bound to PRG:TERMOMETRO (prg must outlive the window).
std::unique_ptr<window::Window> prepare_progress_window(window::Ui& ui, const PRG& prg);

// Window opening: open and show, bar 0, "0% Proceso", the run's title, an
// empty user string.
void open_progress_window(window::Window& window, PRG& prg);

// The progress routine: one step; percentage and redisplay when it changes.
void advance_progress(window::Window& window, PRG& prg);

}  // namespace voq73
