/*
 * Turns each call on the window layer into an Event appended to one list in the ScriptedUi, and
 * answers from its Script without drawing anything. The windows and previewers keep a reference to
 * the Ui that made them and record through it, so their events interleave in call order. The
 * Window base holds the model and decides when a hook runs; the hooks here copy the state of that
 * moment into an event. describe() turns an event into one line of text, and lines() does so for
 * the whole list.
 */
#include "window/scripted.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <utility>

namespace window {

namespace {

const char* icon_name(Icon icon) {
  switch (icon) {
    case Icon::kStop:
      return "stop";
    case Icon::kExclamation:
      return "exclamation";
    case Icon::kQuestion:
      return "question";
    case Icon::kInformation:
      return "information";
    case Icon::kNone:
      break;
  }
  return "none";
}

class ScriptedWindow : public Window {
 public:
  ScriptedWindow(ScriptedUi& ui, const WindowLayout& layout) : Window(layout), ui_(ui) {}
  // A window destroyed while open still leaves a close event. One closed earlier, or never opened,
  // adds none, because close() then returns at once.
  ~ScriptedWindow() override { close(); }

 protected:
  void on_open() override { ui_.record(event(Event::Kind::kOpen)); }
  // Runs after the model has changed, so text(control) is already the new text. Texts set before
  // open() leave no event.
  void on_text(int control) override {
    Event e = event(Event::Kind::kText);
    e.control = control;
    e.text = std::string(text(control));
    ui_.record(std::move(e));
  }
  void on_title() override {
    Event e = event(Event::Kind::kTitle);
    e.text = std::string(title());
    ui_.record(std::move(e));
  }
  void on_display() override {
    Event e = event(Event::Kind::kDisplay);
    // values[n - 1] belongs to control n, bound or not, so positions stay aligned: of three
    // controls with the second alone bound, to 40, the event holds 0,40,0.
    for (int n = 1; n <= control_count(); ++n) e.values.push_back(value(n));
    ui_.record(std::move(e));
  }
  void on_close() override { ui_.record(event(Event::Kind::kClose)); }

 private:
  Event event(Event::Kind kind) const {
    Event e{kind};
    e.target = layout().name;
    return e;
  }
  ScriptedUi& ui_;
};

class ScriptedPreviewer : public Previewer {
 public:
  explicit ScriptedPreviewer(ScriptedUi& ui) : ui_(ui) {}

  void init(text::PageFiles page_files) override {
    Event e{Event::Kind::kPreviewInit};
    e.pages = std::move(page_files);
    ui_.record(std::move(e));
  }
  void set_option(PreviewOption option, bool on) override {
    Event e{Event::Kind::kPreviewOption};
    e.option = option;
    e.on = on;
    ui_.record(std::move(e));
  }
  bool display(int zoom, int first_page, int pages_across, int pages_down) override {
    Event e{Event::Kind::kPreviewDisplay};
    e.values = {zoom, first_page, pages_across, pages_down};
    // The answer is read from the script during the call, so a test may change it through script()
    // between two displays.
    e.on = ui_.script().print;
    ui_.record(std::move(e));
    return ui_.script().print;
  }
  void shut_down() override { ui_.record(Event{Event::Kind::kPreviewShutDown}); }

 private:
  ScriptedUi& ui_;
};

}  // namespace

std::string describe(const Event& e) {
  using K = Event::Kind;
  switch (e.kind) {
    case K::kMakeWindow:
      return "make " + e.target;
    case K::kOpen:
      return "open " + e.target;
    case K::kText:
      return fmt::format("text {} {} \"{}\"", e.target, e.control, e.text);
    case K::kTitle:
      return fmt::format("title {} \"{}\"", e.target, e.text);
    case K::kDisplay:
      return fmt::format("display {} {}", e.target, fmt::join(e.values, ","));
    case K::kClose:
      return "close " + e.target;
    case K::kMessage:
      // The buttons print as the number of their set: kYes | kNo is 4 + 8, so the line ends in
      // "buttons 12".
      return fmt::format("message \"{}\" caption \"{}\" icon {} buttons {}", e.text, e.caption,
                         icon_name(e.icon), e.buttons);
    case K::kPreviewInit:
      return fmt::format("preview init {} pages", e.pages.size());
    case K::kPreviewOption:
      // The option prints as its enumerator's number: turning page numbers on reads "preview
      // option 1 on".
      return fmt::format("preview option {} {}", static_cast<int>(e.option), e.on ? "on" : "off");
    case K::kPreviewDisplay:
      return fmt::format("preview display {} -> {}", fmt::join(e.values, ","),
                         e.on ? "print" : "no print");
    case K::kPreviewShutDown:
      return "preview shut down";
    case K::kDeviceDialog:
      return fmt::format("device dialog \"{}\" \"{}\"{}", e.device.destination, e.device.tmp_base,
                         e.on ? " host cancels" : "");
  }
  return "?";
}

ScriptedUi::ScriptedUi(Script script) : script_(std::move(script)) {}
ScriptedUi::~ScriptedUi() = default;

std::unique_ptr<Window> ScriptedUi::make_window(const WindowLayout& layout) {
  Event e{Event::Kind::kMakeWindow};
  e.target = layout.name;
  record(std::move(e));
  return std::make_unique<ScriptedWindow>(*this, layout);
}

std::unique_ptr<Previewer> ScriptedUi::make_previewer() {
  return std::make_unique<ScriptedPreviewer>(*this);
}

// With results {kYes, kNo} the first box returns kYes, the second kNo and the third its own
// default button. The event is recorded before the answer is picked and does not hold it.
Button ScriptedUi::message(const Message& m) {
  Event e{Event::Kind::kMessage};
  e.text = m.text;
  e.caption = m.caption;
  e.icon = m.icon;
  e.buttons = m.buttons;
  record(std::move(e));
  if (script_.message_results.empty()) return m.default_button;
  Button b = script_.message_results.front();
  script_.message_results.pop_front();
  return b;
}

std::optional<DeviceChoice> ScriptedUi::device_dialog(const DeviceChoice& proposed,
                                                      bool host_cancels) {
  Event e{Event::Kind::kDeviceDialog};
  e.device = proposed;
  e.on = host_cancels;
  record(std::move(e));
  // A cancel from either side wins over a scripted device. Unlike the message results, these
  // answers are not used up, so later dialogs get the same one until the script changes.
  if (host_cancels || script_.cancel_device) return std::nullopt;
  return script_.device ? *script_.device : proposed;
}

std::vector<std::string> ScriptedUi::lines() const {
  std::vector<std::string> out;
  for (const auto& e : events_) out.push_back(describe(e));
  return out;
}

std::vector<Event> ScriptedUi::events_of(Event::Kind kind) const {
  // The result holds copies, so later records or clear_events() do not affect it.
  std::vector<Event> out;
  for (const auto& e : events_)
    if (e.kind == kind) out.push_back(e);
  return out;
}

}  // namespace window
