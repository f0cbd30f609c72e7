// The scripted form of the window layer, for tests.
//
// It shows nothing. It records every call made on it, on its windows and on
// its previewers, in order, as a list of events that tests compare, and it
// answers as its script says: the previewer's print choice, the device
// dialog's answer or its cancel, the results of message boxes in turn.
//
// A ScriptedUi and what it makes belong to one thread; windows and previewers
// must not outlive their Ui.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "window/window.h"

namespace window {

struct Event {
  enum class Kind {
    kMakeWindow,  // target: window name
    kOpen,
    kText,     // control, text
    kTitle,    // text
    kDisplay,  // values: the bound values read, one per control (0 when unbound)
    kClose,
    kMessage,         // text, caption, icon, buttons
    kPreviewInit,     // pages
    kPreviewOption,   // option, on
    kPreviewDisplay,  // values: the four arguments; on: the answer
    kPreviewShutDown,
    kDeviceDialog,  // device: the proposal; on: host_cancels
  };
  explicit Event(Kind k) : kind(k) {}

  Kind kind;
  std::string target;  // the window's layout name, or "" for the Ui
  int control = 0;
  std::string text;
  std::string caption;
  Icon icon = Icon::kNone;
  Buttons buttons = 0;
  std::vector<int> values;
  text::PageFiles pages;
  PreviewOption option = PreviewOption::kFitPage;
  bool on = false;
  DeviceChoice device;
};

// An event in one line, for reading failures: `text P1$PROGRESSWINDOW 3 "0% Proceso"`.
std::string describe(const Event& event);

struct Script {
  bool print = false;  // the previewer's answer
  // The device dialog's answer: nullopt confirms the proposal unchanged.
  std::optional<DeviceChoice> device{};
  bool cancel_device = false;  // the user cancels the device dialog
  // Results of message boxes, in turn; when none is left, the default button.
  std::deque<Button> message_results{};
};

class ScriptedUi : public Ui {
 public:
  explicit ScriptedUi(Script script = {});
  ~ScriptedUi() override;

  std::unique_ptr<Window> make_window(const WindowLayout& layout) override;
  std::unique_ptr<Previewer> make_previewer() override;
  Button message(const Message& message) override;
  std::optional<DeviceChoice> device_dialog(const DeviceChoice& proposed,
                                            bool host_cancels) override;

  Script& script() { return script_; }
  const std::vector<Event>& events() const { return events_; }
  std::vector<std::string> lines() const;  // describe() of every event
  // The events of one kind, in order.
  std::vector<Event> events_of(Event::Kind kind) const;
  void clear_events() { events_.clear(); }

  void record(Event event) { events_.push_back(std::move(event)); }

 private:
  Script script_;
  std::vector<Event> events_;
};

}  // namespace window
