// A window layout (window.h) as a real top-level Qt window.
//
// Positions and sizes are dialog units, turned into pixels from the window
// font's average character: a horizontal unit is a quarter of its average
// width, a vertical one an eighth of its height. Progress controls are
// QProgressBars over the layout's range, string controls labels with the
// layout's alignment, buttons push buttons. Each control widget is named by
// its layout name ("?PROGRESS:PCTTEXT"), so tests and style sheets find it.
// The controls keep the layout's places in an area of the layout's size,
// centred across the window; the window is wider when its title needs it,
// so that a window manager shows the title whole.
//
// The widget only shows; the procedure writes a run's window and never reads
// it. What the host adds (RunControls) is the window's own: under the
// layout's controls a count of the run, and on the layout's cancel button (a
// button named "...:CANCEL") "Cancelar", which asks and then stops the run.
// Closing such a window asks the same; closing any other run window does
// nothing, since the run goes on and its window with it. The procedure's
// own close hides the window without asking. GUI thread only.
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string_view>
#include <vector>

#include "window/desktop/desktop_ui.h"
#include "window/window.h"

class QLabel;
class QMessageBox;
class QPushButton;
class QTimer;

namespace window {

// What a run's window shows and does beyond its layout.
struct RunControls {
  // A count of the run under the layout's controls (show_progress()).
  bool count = false;
  // Called once the user said yes to stopping; unset: the cancel button
  // stays disabled.
  std::function<void()> cancel{};
};

class LayoutWindow : public QWidget {
  Q_OBJECT

 public:
  explicit LayoutWindow(const WindowLayout& layout, QWidget* parent = nullptr,
                        RunControls run = {});

  // Pixels of `units` dialog units across and down, in this window's font.
  int x_pixels(int units) const;
  int y_pixels(int units) const;

  // Control n (1-based) as the layout numbers it; nothing for a control that
  // does not exist, nor for the cancel button, which keeps "Cancelar".
  // Texts are Windows-1252.
  void show_text(int control, std::string_view text);
  void show_value(int control, int value);
  void show_title(std::string_view title);
  // The run's count, when the window has one; the time is measured from the
  // first time the window was shown.
  void show_progress(const RunProgress& progress);
  // Centres the window on its screen when the layout asks for it.
  void place();

  QWidget* control(int n) const;
  // The layout's cancel button; null when the layout has none.
  QPushButton* cancel_button() const { return cancel_; }
  // The host's count and the state of a stop ("avance"); null without them.
  QLabel* progress_label() const { return progress_; }
  // Asks whether to stop the run, as "Cancelar" does; the question is not
  // modal to the rest of the program, and the run goes on while it is up.
  // Nothing when the run cannot be stopped or a stop was already asked.
  void ask_to_stop();
  bool stopping() const { return stopping_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void fit_size();
  void show_count();
  void stop();

  WindowLayout layout_;
  RunControls run_;
  QWidget* form_;  // the layout's controls, at the layout's size
  std::vector<QWidget*> controls_;
  QPushButton* cancel_ = nullptr;
  QLabel* progress_ = nullptr;
  QTimer* tick_ = nullptr;  // the time on the count, once a second
  QPointer<QMessageBox> question_;
  QElapsedTimer clock_;
  RunProgress count_{};
  bool stopping_ = false;
};

}  // namespace window
