#include "voq73/run/progress.h"

#include <fmt/format.h>

#include "voq73/data/progress_window.h"

namespace voq73 {

namespace {

// PRG:PROCESADOS / PRG:A_PROCESAR x 100 with the fraction dropped, at most
// 100. Worked in integers, which is exact for these whole numbers; with no
// steps to make (A_PROCESAR not above 0) there is nothing to show.
std::int32_t percentage(const PRG& prg) {
  if (prg.A_PROCESAR <= 0 || prg.PROCESADOS <= 0) return 0;
  std::int64_t p = static_cast<std::int64_t>(prg.PROCESADOS) * 100 / prg.A_PROCESAR;
  return static_cast<std::int32_t>(p > 100 ? 100 : p);
}

}  // namespace

std::unique_ptr<window::Window> prepare_progress_window(window::Ui& ui, const PRG& prg) {
  auto w = ui.make_window(progress_window_layout());
  w->bind(PROGRESS_THERMOMETER, prg.TERMOMETRO);
  return w;
}

void open_progress_window(window::Window& window, PRG& prg) {
  window.open();
  prg.TERMOMETRO = 0;
  window.set_text(PROGRESS_PCTTEXT, "0% Proceso");
  window.set_title("Generando   Reporte");
  window.set_text(PROGRESS_USERSTRING, "");
}

void advance_progress(window::Window& window, PRG& prg) {
  prg.PROCESADOS += 1;
  if (prg.PORCENTAJE >= 100) return;
  prg.PORCENTAJE = percentage(prg);
  if (prg.PORCENTAJE == prg.TERMOMETRO) return;
  prg.TERMOMETRO = static_cast<std::uint8_t>(prg.PORCENTAJE);
  window.set_text(PROGRESS_PCTTEXT, fmt::format("{:>3}% Procesado", prg.PORCENTAJE));
  window.display();
}

}  // namespace voq73
