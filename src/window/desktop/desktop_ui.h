// The desktop form of the window layer, on Qt 6 Widgets.
//
// A DesktopUi is made on the GUI thread, the one that runs the QApplication,
// and its Ui calls may come from any thread: the host runs the procedure on a
// worker thread of its own, with this Ui current there. Every call is handed
// to the GUI thread. The modal ones (the device dialog, a message box, the
// previewer) wait there for the user's answer while the worker waits for
// them; the windows' texts, titles and redisplays are queued, so the worker
// never waits on a repaint and the GUI thread never waits on the worker.
// Called on the GUI thread itself, everything runs at once.
//
// Values bound to a window are read on the calling thread, at the redisplay,
// as the interface says; only the values read cross to the GUI thread.
//
// While a window of a run is open it is application-modal: the progress
// window repaints and can be moved, and nothing else of the program takes
// input until the run is over. The host may add to a run's window its own
// count of the run (DesktopSettings::progress_counter) and a "Cancelar"
// that stops the run (DesktopSettings::on_cancel); closing the window then
// asks the same as that button, and without it closing does nothing, so a
// run never goes on unseen.
//
// The DesktopUi must outlive every call made on it and every window and
// previewer it made; it is destroyed on the GUI thread.
#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "window/window.h"

class QObject;
class QWidget;

namespace window {

// How far a run has come, as the host counts it.
struct RunProgress {
  int done = 0;         // orders whose turn is over
  int total = 0;        // orders selected; 0 while not known
  std::string order{};  // the order the run is on (Windows-1252); empty: none yet
};

struct DesktopSettings {
  // Where the dialogs are centred; may be null.
  QWidget* parent = nullptr;
  // The printers the device dialog offers, default first (UTF-8); unset:
  // those CUPS lists.
  std::function<std::vector<std::string>()> printers{};
  // What the cancel button of a run's window does once the user has said
  // yes to stopping (the desk: ask the run to stop after the order it is
  // on). Called on the GUI thread, so it must return at once; the run ends
  // as it does. Unset: the button stays disabled.
  std::function<void()> on_cancel{};
  // Makes the count of one run. Called on the run's thread when a window
  // with a bar is made; the count it returns is read there, like a bound
  // value, at each redisplay of that window, and shown under the window's
  // own controls with the time gone and an estimate of the time left.
  // Unset: the window shows its layout only.
  std::function<std::function<RunProgress()>()> progress_counter{};
};

class DesktopUi : public Ui {
 public:
  explicit DesktopUi(DesktopSettings settings = {});
  ~DesktopUi() override;

  std::unique_ptr<Window> make_window(const WindowLayout& layout) override;
  std::unique_ptr<Previewer> make_previewer() override;
  Button message(const Message& message) override;
  std::optional<DeviceChoice> device_dialog(const DeviceChoice& proposed,
                                            bool host_cancels) override;

  // Runs `f` on the GUI thread and waits for it; at once when called there.
  void on_gui_and_wait(const std::function<void()>& f);
  // Queues `f` for the GUI thread; at once when called there.
  void on_gui(std::function<void()> f);

  QWidget* parent() const { return settings_.parent; }
  const DesktopSettings& settings() const { return settings_; }

 private:
  DesktopSettings settings_;
  std::unique_ptr<QObject> context_;  // lives on the GUI thread
};

}  // namespace window
