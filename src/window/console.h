// The console form of the window layer, for terminals and batch runs.
//
// Everything is written to one output (the error output unless told
// otherwise), in UTF-8. What it does depends on whether a terminal is there:
//
//   progress window  when the host counts the run's progress (see
//                    ConsoleSettings::progress_count), a window with a bar is
//                    drawn as a run's progress bar: its title, the bar of the
//                    orders done of the orders selected, the count and share,
//                    the time since the window opened and an estimate of the
//                    time left ("Generando Reporte [##########..........]
//                    6/12 órdenes 50 % 0:03, faltan 0:03");
//                    on a terminal one line redrawn in place, without one a
//                    plain line at the first order, at every tenth of the
//                    orders and at the last. The window's own texts and bar
//                    are its model and are not drawn: the bar's scale is the
//                    window's (a fixed number of steps), not the run's.
//                    Without a count, the window as it is: on a terminal one
//                    line redrawn in place, title, texts and bars of the
//                    controls in reading order; without one, a plain line each
//                    time the window's texts have changed at a redisplay.
//   message box      icon, caption and text; on a terminal it waits for Enter
//                    (or for the choice of a button when there are several);
//                    without one it answers its default button.
//   previewer        says how many pages there are and where; writes them as
//                    a PDF when the settings name a preview file; answers the
//                    settings' print choice or, on a terminal without one,
//                    asks "¿Imprimir? [s/N]"; without either it does not print.
//   device dialog    confirms the values the host gave, asking nothing, or
//                    cancels when the host asked for that.
//
// "On a terminal" means both the output and the input are terminals: the
// console never waits for an answer that nobody can see the question of.
// Without a terminal nothing ever waits for input.
//
// A ConsoleUi and what it makes belong to one thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "window/window.h"

namespace window {

// Writes page files as one PDF: nullopt when written, else a message in
// Spanish (Windows-1252). The report engine provides it; the host fills it in.
using PdfWriter = std::function<std::optional<std::string>(const text::PageFiles& page_files,
                                                           const std::string& pdf_path)>;

// How far a run has come: orders done of the orders selected.
struct ProgressCount {
  int done = 0;
  int total = 0;
};

// The line of a run's progress bar, in UTF-8: the title, a bar of `done` of
// `total`, the count and share (none while the total is not known, 0), the
// time elapsed and, once an order is done, an estimate of the time left at the
// pace so far.
std::string progress_line(std::string_view title_utf8, ProgressCount count,
                          std::chrono::milliseconds elapsed);

struct ConsoleSettings {
  // The previewer's answer; unset: ask on a terminal, otherwise do not print.
  std::optional<bool> print{};
  // When not empty, the previewer writes the pages to this PDF (a path in the
  // file system's own encoding) through pdf_writer.
  std::string preview_pdf{};
  PdfWriter pdf_writer{};
  // Where the print answer comes from, as the previewer's line names it
  // ("Impresión: sí, según ...").
  std::string print_source = "la configuración";
  // The run's progress, read at every redisplay of a window with a bar (and
  // only then: until the first one the bar shows no count); unset: windows are
  // drawn as they are.
  std::function<ProgressCount()> progress_count{};
};

class ConsoleUi : public Ui {
 public:
  // out_fd and in_fd are borrowed, not closed. `terminal` overrides the
  // detection (isatty on both) when given.
  explicit ConsoleUi(ConsoleSettings settings, int out_fd = 2, int in_fd = 0,
                     std::optional<bool> terminal = std::nullopt);
  ~ConsoleUi() override;

  std::unique_ptr<Window> make_window(const WindowLayout& layout) override;
  std::unique_ptr<Previewer> make_previewer() override;
  Button message(const Message& message) override;
  std::optional<DeviceChoice> device_dialog(const DeviceChoice& proposed,
                                            bool host_cancels) override;

  bool terminal() const { return terminal_; }
  ConsoleSettings& settings() { return settings_; }

  // The machinery the forms share: writing UTF-8 out, reading a line in.
  // write() first ends a line being redrawn in place, so that what it writes
  // starts on a line of its own.
  void write(std::string_view utf8);
  // Redraws `owner`'s line in place (a terminal only); end_line() moves below
  // it when it is still the line being drawn.
  void draw_in_place(const void* owner, std::string_view utf8);
  void end_line(const void* owner);
  bool drawing(const void* owner) const { return in_place_ == owner; }
  std::optional<std::string> read_line() const;  // nullopt at end of input
  int columns() const;                           // width of the terminal

 private:
  void put(std::string_view utf8) const;

  const void* in_place_ = nullptr;  // whose line the cursor is at the end of
  ConsoleSettings settings_;
  int out_fd_;
  int in_fd_;
  bool terminal_;
};

}  // namespace window
