// The console form of the window layer, for terminals and batch runs.
//
// Everything is written to one output (the error output unless told
// otherwise), in UTF-8. What it does depends on whether a terminal is there:
//
//   progress window  on a terminal, one line redrawn in place: title, texts
//                    and bars of the controls in reading order; without one,
//                    a plain line each time the window's texts have changed
//                    at a redisplay (and none when they have not).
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

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "window/window.h"

namespace window {

// Writes page files as one PDF: nullopt when written, else a message in
// Spanish (Windows-1252). The report engine provides it; the host fills it in.
using PdfWriter = std::function<std::optional<std::string>(
    const std::vector<std::string>& page_files, const std::string& pdf_path)>;

struct ConsoleSettings {
  // The previewer's answer; unset: ask on a terminal, otherwise do not print.
  std::optional<bool> print{};
  // When not empty, the previewer writes the pages to this PDF (a path in the
  // file system's own encoding) through pdf_writer.
  std::string preview_pdf{};
  PdfWriter pdf_writer{};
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
