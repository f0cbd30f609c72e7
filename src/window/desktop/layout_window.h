// A window layout (window.h) as a real top-level Qt window.
//
// Positions and sizes are dialog units, turned into pixels from the window
// font's average character: a horizontal unit is a quarter of its average
// width, a vertical one an eighth of its height. Progress controls are
// QProgressBars over the layout's range, string controls labels with the
// layout's alignment, buttons push buttons. Each control widget is named by
// its layout name ("?PROGRESS:PCTTEXT"), so tests and style sheets find it.
//
// The widget only shows; it keeps no model of its own beyond what it shows.
// Buttons take no action: a run's window is written, never read. GUI thread
// only.
#pragma once

#include <QWidget>
#include <string_view>
#include <vector>

#include "window/window.h"

class QProgressBar;
class QLabel;

namespace window {

class LayoutWindow : public QWidget {
  Q_OBJECT

 public:
  explicit LayoutWindow(const WindowLayout& layout, QWidget* parent = nullptr);

  // Pixels of `units` dialog units across and down, in this window's font.
  int x_pixels(int units) const;
  int y_pixels(int units) const;

  // Control n (1-based) as the layout numbers it; nothing for a control that
  // does not exist. Texts are Windows-1252.
  void show_text(int control, std::string_view text);
  void show_value(int control, int value);
  void show_title(std::string_view title);
  // Centres the window on its screen when the layout asks for it.
  void place();

  QWidget* control(int n) const;

 private:
  WindowLayout layout_;
  std::vector<QWidget*> controls_;
};

}  // namespace window
