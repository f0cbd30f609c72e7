/*
 * Keeps the model of a window, tells a form about changes through its hooks, and holds each
 * thread's current Ui. Setters write the model first and call the hook only while the window is
 * open, so earlier texts are already in place when open() runs. The free message() goes through
 * current().
 */
#include "window/window.h"

#include <utility>

#include "window/console.h"

namespace window {

// The title is copied from layout_, not from the parameter, which has been moved from by then;
// this relies on layout_ being declared before title_.
Window::Window(WindowLayout layout) : layout_(std::move(layout)), title_(layout_.title) {
  controls_.resize(layout_.controls.size());
  for (std::size_t i = 0; i < controls_.size(); ++i) controls_[i].text = layout_.controls[i].text;
}

Window::~Window() = default;

void Window::open() {
  if (open_) return;
  open_ = true;
  on_open();
}

void Window::close() {
  if (!open_) return;
  on_close();
  open_ = false;
}

bool Window::set_text(int control, std::string_view text) {
  if (!valid(control)) return false;
  controls_[control - 1].text.assign(text);
  if (open_) on_text(control);
  return true;
}

void Window::set_title(std::string_view title) {
  title_.assign(title);
  if (open_) on_title();
}

bool Window::bind(int control, std::function<int()> read) {
  if (!valid(control)) return false;
  controls_[control - 1].read = std::move(read);
  return true;
}

bool Window::bind(int control, const std::uint8_t& variable) {
  // The lambda keeps the address, so each display() sees the variable as it is then.
  const std::uint8_t* p = &variable;
  return bind(control, [p] { return static_cast<int>(*p); });
}

void Window::display() {
  // Values are refreshed even while the window is closed; controls without a reader keep theirs.
  for (auto& c : controls_)
    if (c.read) c.value = c.read();
  if (open_) on_display();
}

std::string_view Window::text(int control) const {
  return valid(control) ? std::string_view(controls_[control - 1].text) : std::string_view();
}

int Window::value(int control) const { return valid(control) ? controls_[control - 1].value : 0; }

int Window::control_number(std::string_view name) const {
  for (int i = 0; i < control_count(); ++i)
    if (layout_.controls[i].name == name) return i + 1;
  return 0;
}

Previewer::~Previewer() = default;
Ui::~Ui() = default;

namespace {
thread_local Ui* current_ui = nullptr;
}  // namespace

Ui& current() {
  if (current_ui) return *current_ui;
  // Built at the thread's first call with no Ui set, then reused.
  thread_local ConsoleUi fallback{ConsoleSettings{}};
  return fallback;
}

Ui* set_current(Ui* ui) { return std::exchange(current_ui, ui); }

Button message(std::string_view text, std::string_view caption, Icon icon, Buttons buttons,
               Button default_button) {
  return current().message(
      Message{std::string(text), std::string(caption), icon, buttons, default_button});
}

}  // namespace window
