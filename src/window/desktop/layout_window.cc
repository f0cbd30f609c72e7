/*
 * Turns a layout into fixed-size child widgets once, in the constructor, and afterwards only
 * changes what they show. The widgets are stored in layout order, so control n is controls_[n -
 * 1], and the show functions find their target through control() and act according to its actual
 * widget type.
 */
#include "window/desktop/layout_window.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include "text/text.h"

namespace window {

namespace {

QString qt_text(std::string_view cp1252) {
  return QString::fromStdString(text::to_utf8(text::clip(cp1252)));
}

Qt::Alignment qt_align(Align a) {
  switch (a) {
    case Align::kCenter:
      return Qt::AlignHCenter | Qt::AlignVCenter;
    case Align::kRight:
      return Qt::AlignRight | Qt::AlignVCenter;
    case Align::kLeft:
      break;
  }
  return Qt::AlignLeft | Qt::AlignVCenter;
}

}  // namespace

LayoutWindow::LayoutWindow(const WindowLayout& layout, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), layout_(layout) {
  setObjectName(QString::fromStdString(layout.name));
  setWindowTitle(qt_text(layout.title));
  setFixedSize(x_pixels(layout.width), y_pixels(layout.height));
  for (const ControlLayout& c : layout.controls) {
    QWidget* w = nullptr;
    switch (c.kind) {
      case ControlKind::kProgress: {
        auto* bar = new QProgressBar(this);
        bar->setRange(c.low, c.high);
        bar->setValue(c.low);
        // The layout's own text control says the percentage.
        bar->setTextVisible(false);
        w = bar;
        break;
      }
      case ControlKind::kString: {
        auto* label = new QLabel(qt_text(c.text), this);
        label->setAlignment(qt_align(c.align));
        w = label;
        break;
      }
      case ControlKind::kButton: {
        auto* button = new QPushButton(qt_text(c.text), this);
        // Disabled because no click handler is connected.
        button->setEnabled(false);
        w = button;
        break;
      }
    }
    w->setObjectName(QString::fromStdString(c.name));
    w->setGeometry(x_pixels(c.at.x), y_pixels(c.at.y), x_pixels(c.at.width), y_pixels(c.at.height));
    controls_.push_back(w);
  }
}

// Adding 2 before dividing by 4 rounds to the nearest pixel: 5 units at an average width of 7 give
// (35 + 2) / 4 = 9.
int LayoutWindow::x_pixels(int units) const {
  return (units * QFontMetrics(font()).averageCharWidth() + 2) / 4;
}

// Adding 4 rounds the eighths: 14 units at a height of 17 give (238 + 4) / 8 = 30.
int LayoutWindow::y_pixels(int units) const {
  return (units * QFontMetrics(font()).height() + 4) / 8;
}

QWidget* LayoutWindow::control(int n) const {
  if (n < 1 || n > static_cast<int>(controls_.size())) return nullptr;
  return controls_[n - 1];
}

// qobject_cast of null is null, so an unknown number or a progress bar is ignored.
void LayoutWindow::show_text(int n, std::string_view text) {
  QWidget* w = control(n);
  if (auto* label = qobject_cast<QLabel*>(w)) {
    label->setText(qt_text(text));
  } else if (auto* button = qobject_cast<QPushButton*>(w)) {
    button->setText(qt_text(text));
  }
}

void LayoutWindow::show_value(int n, int value) {
  if (auto* bar = qobject_cast<QProgressBar*>(control(n)))
    bar->setValue(std::clamp(value, bar->minimum(), bar->maximum()));
}

void LayoutWindow::show_title(std::string_view title) { setWindowTitle(qt_text(title)); }

void LayoutWindow::place() {
  if (!layout_.centered) return;
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  // The available area leaves out panels and task bars. For 1920 by 1040 at the origin, a 400 by
  // 200 window moves to (759, 419).
  QRect area = screen->availableGeometry();
  move(area.center() - QPoint(width() / 2, height() / 2));
}

}  // namespace window
