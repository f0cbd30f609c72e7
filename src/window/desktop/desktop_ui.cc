/*
 * Carries the window layer's calls from the run's thread to the GUI thread through `context_`, a
 * QObject whose thread marks where widgets may be touched. A window keeps its model on the calling
 * thread and queues copies of texts and values to its widget, so those calls return at once. The
 * previewer, message box and device dialog block the caller instead, which lets their lambdas
 * write the answer straight into the caller's locals. The same two helpers, on_gui() and
 * on_gui_and_wait(), serve both paths.
 */
#include "window/desktop/desktop_ui.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <algorithm>
#include <optional>

#include "window/desktop/device_dialog.h"
#include "window/desktop/layout_window.h"
#include "window/desktop/message_box.h"
#include "window/desktop/preview_dialog.h"

namespace window {

namespace {

bool has_bar(const WindowLayout& layout) {
  return std::any_of(layout.controls.begin(), layout.controls.end(),
                     [](const ControlLayout& c) { return c.kind == ControlKind::kProgress; });
}

// A window of the run: the model on the calling thread, the widget on the
// GUI thread. Every change goes over as a queued call, in order.
class DesktopWindow : public Window {
 public:
  // Waits for the GUI thread because the lambda borrows `layout` and the local `run`, and because
  // `widget_` must be set before a later call copies it. `count_` is made first since `run.count`
  // is derived from it.
  DesktopWindow(DesktopUi& ui, const WindowLayout& layout) : Window(layout), ui_(ui) {
    const DesktopSettings& settings = ui_.settings();
    // The count is the run's, made and read here, on the run's thread.
    if (settings.progress_counter && has_bar(layout)) count_ = settings.progress_counter();
    RunControls run{.count = static_cast<bool>(count_), .cancel = settings.on_cancel};
    ui_.on_gui_and_wait([this, &layout, &run] {
      widget_ = new LayoutWindow(layout, ui_.parent(), std::move(run));
      widget_->setWindowModality(Qt::ApplicationModal);
    });
  }
  // close() runs here, while on_close() still resolves to this class; in the base destructor the
  // override would be gone. The deletion is queued behind calls posted earlier, so they still find
  // the widget.
  ~DesktopWindow() override {
    close();
    QPointer<LayoutWindow> w = widget_;
    ui_.on_gui([w] {
      if (w) w->deleteLater();
    });
  }

 protected:
  // Texts are copied because the model may change before the GUI thread runs the lambda. Control
  // numbers start at 1 and the vector at 0, so control 3 is `texts[2]`. Contents and title go in
  // before place() and show().
  void on_open() override {
    QPointer<LayoutWindow> w = widget_;
    std::vector<std::string> texts;
    for (int n = 1; n <= control_count(); ++n) texts.emplace_back(text(n));
    std::string t(title());
    ui_.on_gui([w, texts, t] {
      if (!w) return;
      for (int n = 1; n <= static_cast<int>(texts.size()); ++n)
        if (!texts[n - 1].empty()) w->show_text(n, texts[n - 1]);
      w->show_title(t);
      w->place();
      w->show();
      w->raise();
    });
  }
  void on_text(int control) override {
    QPointer<LayoutWindow> w = widget_;
    std::string t(text(control));
    ui_.on_gui([w, control, t] {
      if (w) w->show_text(control, t);
    });
  }
  void on_title() override {
    QPointer<LayoutWindow> w = widget_;
    std::string t(title());
    ui_.on_gui([w, t] {
      if (w) w->show_title(t);
    });
  }
  void on_display() override {
    QPointer<LayoutWindow> w = widget_;
    std::vector<int> values;
    for (int n = 1; n <= control_count(); ++n) values.push_back(value(n));
    std::optional<RunProgress> progress;
    // Stays empty without a count, and the lambda then leaves the progress part alone.
    if (count_) progress = count_();
    ui_.on_gui([w, values, progress] {
      if (!w) return;
      for (int n = 1; n <= static_cast<int>(values.size()); ++n) w->show_value(n, values[n - 1]);
      if (progress) w->show_progress(*progress);
    });
  }
  // Only hides the widget; deleting it is left to the destructor.
  void on_close() override {
    QPointer<LayoutWindow> w = widget_;
    ui_.on_gui([w] {
      if (w) w->hide();
    });
  }

 private:
  DesktopUi& ui_;
  std::function<RunProgress()> count_;  // the run's count; called on this thread
  LayoutWindow* widget_ = nullptr;      // owned by the GUI thread; deleted there
};

class DesktopPreviewer : public Previewer {
 public:
  explicit DesktopPreviewer(DesktopUi& ui) : ui_(ui) {}

  void init(text::PageFiles page_files) override { pages_ = std::move(page_files); }
  void set_option(PreviewOption option, bool on) override {
    if (option == PreviewOption::kFitPage) fit_page_ = on;
    if (option == PreviewOption::kPageNumbers) page_numbers_ = on;
  }
  // Shows the pages stored by init() and returns true only when the dialog is accepted. Zoom 100
  // gives actual size, and another nonzero value such as 75 falls back to the page's width. The
  // last two arguments are ignored.
  bool display(int zoom, int first_page, int, int) override {
    bool print = false;
    ui_.on_gui_and_wait([&] {
      PreviewDialog dialog(pages_, ui_.parent());
      dialog.show_page_numbers(page_numbers_);
      // Zoom 0 is the form's choice: the whole page when asked to fit it,
      // else the page's width.
      Zoom z = zoom == 0 ? (fit_page_ ? Zoom::kWholePage : Zoom::kPageWidth)
                         : (zoom == 100 ? Zoom::kActualSize : Zoom::kPageWidth);
      dialog.set_zoom(z);
      dialog.go_to(first_page);
      print = dialog.exec() == QDialog::Accepted;
    });
    return print;
  }
  void shut_down() override { pages_.clear(); }

 private:
  DesktopUi& ui_;
  text::PageFiles pages_;
  bool fit_page_ = false;
  bool page_numbers_ = false;
};

}  // namespace

// A QObject belongs to the thread that creates it, so constructing this object elsewhere would
// send the widget work to the wrong thread.
DesktopUi::DesktopUi(DesktopSettings settings)
    : settings_(std::move(settings)), context_(std::make_unique<QObject>()) {}

DesktopUi::~DesktopUi() = default;

// The direct call is required on the GUI thread: a blocking queued call to one's own thread would
// deadlock.
void DesktopUi::on_gui_and_wait(const std::function<void()>& f) {
  if (QThread::currentThread() == context_->thread()) {
    f();
    return;
  }
  QMetaObject::invokeMethod(context_.get(), f, Qt::BlockingQueuedConnection);
}

// Takes `f` by value because the caller may return before it runs; lambdas passed here must own
// what they use.
void DesktopUi::on_gui(std::function<void()> f) {
  if (QThread::currentThread() == context_->thread()) {
    f();
    return;
  }
  QMetaObject::invokeMethod(context_.get(), std::move(f), Qt::QueuedConnection);
}

std::unique_ptr<Window> DesktopUi::make_window(const WindowLayout& layout) {
  return std::make_unique<DesktopWindow>(*this, layout);
}

std::unique_ptr<Previewer> DesktopUi::make_previewer() {
  return std::make_unique<DesktopPreviewer>(*this);
}

Button DesktopUi::message(const Message& m) {
  Button answer = m.default_button;
  on_gui_and_wait([&] { answer = show_message_box(m, settings_.parent); });
  return answer;
}

std::optional<DeviceChoice> DesktopUi::device_dialog(const DeviceChoice& proposed,
                                                     bool host_cancels) {
  if (host_cancels) return std::nullopt;
  std::optional<DeviceChoice> answer;
  // The run's own printer settings, read on its thread, for the dialog to
  // check the choice against.
  const report::PrinterSettings run_printer = report::printer_settings();
  // Blocking keeps `run_printer` and `proposed` alive while the dialog uses them. Rejecting the
  // dialog leaves `answer` empty, the same result as a host cancel.
  on_gui_and_wait([&] {
    std::vector<std::string> printers = settings_.printers ? settings_.printers() : cups_printers();
    DeviceDialog dialog(proposed, printers, settings_.parent, &run_printer);
    if (dialog.exec() == QDialog::Accepted) answer = dialog.choice();
  });
  return answer;
}

}  // namespace window
