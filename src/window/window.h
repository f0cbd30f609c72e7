// The window layer: what a run shows to the user and asks of the user.
//
// A Ui makes windows from their layouts, shows modal message boxes, makes
// print previewers and runs the output-device dialog. It is an interface with
// three forms: the console form (console.h) for terminals and batch runs, the
// scripted form (scripted.h) for tests, and a desktop form. Nothing in this
// header knows which form is in use; code written against it runs unchanged
// on all of them.
//
// Texts crossing this interface are Windows-1252 bytes, as everywhere in
// memory; a form converts them where it writes them out.
//
// Threads: a Ui, its windows and its previewers belong to one thread. Each
// thread has its own current Ui (set_current/current); the host sets it before
// it calls the procedure. Nothing here is locked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/page_files.h"

namespace report {
class PrinterSettings;
}

namespace window {

// Positions and sizes of a window layout are in dialog units.
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

enum class ControlKind {
  kProgress,  // a bar showing a bound value within [low, high]
  kString,    // a line of text
  kButton,    // a push button
};

enum class Align { kLeft, kCenter, kRight };

// One control of a window layout. Controls are numbered from 1 in the order
// of the layout; `name` is the layout's own ("?PROGRESS:PCTTEXT").
struct ControlLayout {
  std::string name{};
  ControlKind kind = ControlKind::kString;
  Rect at{};
  std::string text{};  // initial text (for a progress bar: none)
  Align align = Align::kLeft;
  int low = 0;  // range of a progress bar
  int high = 100;
};

// A window as a layout resource describes it.
struct WindowLayout {
  std::string name{};   // "P1$PROGRESSWINDOW"
  std::string title{};  // initial title
  int width = 0;        // dialog units
  int height = 0;
  bool centered = true;
  std::vector<ControlLayout> controls{};  // control n is controls[n - 1]
};

// A window made from its layout by a Ui: prepared (not shown) when made,
// then opened, written, redisplayed and closed. The window keeps its model
// (title, texts, bindings, the values last shown); a form draws it through the
// protected hooks. A form's destructor must call close() itself, because the
// hooks cannot be reached from this class's destructor.
class Window {
 public:
  explicit Window(WindowLayout layout);
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Opens and shows the window. Opening an open window does nothing.
  void open();
  // Closes the window; closing a closed window does nothing.
  void close();
  bool is_open() const { return open_; }

  // Sets the text of control n (1-based). False, and nothing changes, when
  // the window has no control n. Shown at once when the window is open.
  bool set_text(int control, std::string_view text);
  void set_title(std::string_view title);

  // Binds control n to a value that is read each time the window is
  // redisplayed, and only then. The bound variable must outlive the window.
  bool bind(int control, std::function<int()> read);
  bool bind(int control, const std::uint8_t& variable);

  // Redisplays every control: bound values are read and shown.
  void display();

  const WindowLayout& layout() const { return layout_; }
  std::string_view title() const { return title_; }
  // Text of control n; empty for a control that does not exist.
  std::string_view text(int control) const;
  // Value of a bound control as read at the last redisplay (0 before any).
  int value(int control) const;
  int control_count() const { return static_cast<int>(layout_.controls.size()); }
  // Number of the control with this layout name; 0 when there is none.
  int control_number(std::string_view name) const;

 protected:
  // Called after the model has changed; the window is open for all but
  // on_close, which is called while it is still marked open.
  virtual void on_open() {}
  virtual void on_text(int /*control*/) {}
  virtual void on_title() {}
  virtual void on_display() {}
  virtual void on_close() {}

 private:
  struct Control {
    std::string text;
    std::function<int()> read;
    int value = 0;
  };
  bool valid(int control) const { return control >= 1 && control <= control_count(); }

  WindowLayout layout_;
  std::string title_;
  std::vector<Control> controls_;
  bool open_ = false;
};

// Message boxes.
enum class Icon { kNone, kStop, kExclamation, kQuestion, kInformation };

enum class Button : unsigned {
  kOk = 1,
  kCancel = 2,
  kYes = 4,
  kNo = 8,
  kRetry = 16,
  kAbort = 32,
  kIgnore = 64,
};
using Buttons = unsigned;  // a set of Button values
constexpr Buttons operator|(Button a, Button b) {
  return static_cast<Buttons>(a) | static_cast<Buttons>(b);
}
constexpr Buttons operator|(Buttons a, Button b) { return a | static_cast<Buttons>(b); }
constexpr bool has(Buttons set, Button b) { return (set & static_cast<Buttons>(b)) != 0; }

struct Message {
  std::string text{};
  std::string caption{};
  Icon icon = Icon::kNone;
  Buttons buttons = static_cast<Buttons>(Button::kOk);
  Button default_button = Button::kOk;
};

// Options of the print previewer's display.
enum class PreviewOption {
  kFitPage,      // show a whole page at once
  kPageNumbers,  // show the page number and the page count
};

// The print previewer: shows the pages of a run and answers whether the user
// chose to print them. Used as init, options, display, shut_down.
class Previewer {
 public:
  virtual ~Previewer();
  // The pages to show: the names of their page files, in print order, as the
  // file system names them (UTF-8), not texts of the run.
  virtual void init(text::PageFiles page_files) = 0;
  virtual void set_option(PreviewOption option, bool on) = 0;
  // Shows the pages: zoom 0 is the form's own choice; first_page is 1-based;
  // pages_across and pages_down give how many pages are seen at once.
  // True when the user chose to print.
  virtual bool display(int zoom, int first_page, int pages_across, int pages_down) = 0;
  virtual void shut_down() = 0;
};

// What the output-device dialog proposes and what the user chose.
struct DeviceChoice {
  std::string destination{};  // "Disco", "Archivo", "MetaFile", "Email", or a printer's
  std::string tmp_base{};     // path and base name of the run's output files
  std::string printer{};      // printer to print on
  std::string genprint{};     // printer device that writes print files ("Disco")
  int copies = 1;
  std::string typeface{};  // not blank: every control of the report takes this font
  int font_size = 0;
  int font_color = 0;
  int font_style = 0;
  bool landscape = false;

  bool operator==(const DeviceChoice&) const = default;
};

// The destination of the printer, as the dialog writes it.
inline constexpr std::string_view kPrinterDestination = "Impresora";

// What the host asks of the output-device dialog: the choice it proposes,
// and whether a batch run cancels the dialog. The answer is the user's
// DeviceChoice, or none when cancelled.
struct DeviceRequest : DeviceChoice {
  bool cancel = false;  // the dialog is to be cancelled (batch runs)
};

// How much of the output-device routine's rules device_refusal() applies.
enum class DeviceCheck {
  // What the choice and the file system show, cheap enough for every
  // keystroke: lengths, the base path and its folder, the print file of
  // "Disco", "Disco" misspelt in its letter case, the copies' range. No
  // question to CUPS, nothing of the printer settings.
  kWhileTyping,
  // Every rule the routine applies to a confirmed choice: also the
  // destination against CUPS's queues, the printer and the copies on
  // pre-printed stock. Asks the scheduler.
  kOnConfirm,
};

// Why the output-device routine would refuse `choice`, as the caption and
// text of its stop message (Windows-1252); nullopt when it would take it.
// `printer`: the printer settings of the thread that will print (kOnConfirm
// only); null: the calling thread's. A form asks kWhileTyping as the user
// types, and kOnConfirm when the user confirms, so that a choice the routine
// would refuse is refused before it ends the run.
//
// Declared here, beside the types the dialog shows, so that a form checks a
// choice without reaching up to the routine; the routine that owns the
// dialog defines it (O_GETDEV, kserv/getdev.cc), and a form that calls it
// links that library.
std::optional<Message> device_refusal(const DeviceChoice& choice,
                                      DeviceCheck check = DeviceCheck::kWhileTyping,
                                      const report::PrinterSettings* printer = nullptr);

class Ui {
 public:
  virtual ~Ui();

  // A window prepared from its layout, not shown.
  virtual std::unique_ptr<Window> make_window(const WindowLayout& layout) = 0;
  virtual std::unique_ptr<Previewer> make_previewer() = 0;
  // A modal message box; the button the user pressed.
  virtual Button message(const Message& message) = 0;
  // The output-device dialog, offering `proposed`. The user's choice, or
  // nullopt when the dialog was cancelled. `host_cancels`: the host asked, for
  // a batch run, that the dialog be cancelled.
  virtual std::optional<DeviceChoice> device_dialog(const DeviceChoice& proposed,
                                                    bool host_cancels) = 0;
};

// The calling thread's Ui. Until the host sets one, a console form with its
// default settings (never waits unless on a terminal, never chooses to print
// without being asked).
Ui& current();
// Sets the calling thread's Ui (nullptr: back to the default); the Ui must
// outlive its use as current. Returns the one set before.
Ui* set_current(Ui* ui);

// Sets a thread's Ui for a scope and puts the previous one back.
class ScopedUi {
 public:
  explicit ScopedUi(Ui& ui) : previous_(set_current(&ui)) {}
  ~ScopedUi() { set_current(previous_); }
  ScopedUi(const ScopedUi&) = delete;
  ScopedUi& operator=(const ScopedUi&) = delete;

 private:
  Ui* previous_;
};

// A message box on the current Ui.
Button message(std::string_view text, std::string_view caption, Icon icon,
               Buttons buttons = static_cast<Buttons>(Button::kOk),
               Button default_button = Button::kOk);

}  // namespace window
