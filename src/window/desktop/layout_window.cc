/*
 * Builds a window from a layout and shows the state of a run in it. The constructor makes one
 * widget per layout control and stores them in layout order, so callers can write to them by
 * number; fit_size() then sizes the window around them, and show_count() fills the label below
 * from count_, the clock and stopping_. The cancel button and the close event both lead to
 * ask_to_stop(), whose question may call stop() and through it the host's callback.
 * show_progress() and the timer refresh the same label, so state has to be set before show_count()
 * runs.
 */
#include "window/desktop/layout_window.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>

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

// Compares the end of the name, in capitals: a button "?PROGRESS:CANCEL" matches, "?CANCEL" does
// not.
bool is_cancel(const ControlLayout& c) {
  return c.kind == ControlKind::kButton && QString::fromStdString(c.name).endsWith(":CANCEL");
}

// "0:07", "12:34", "1:02:03".
QString clock_text(qint64 ms) {
  // Fractions of a second are dropped and a negative time counts as zero; 3599 s still reads
  // "59:59", and the hours appear from 3600 s on.
  const qint64 s = std::max<qint64>(ms, 0) / 1000;
  if (s >= 3600)
    return QString("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QChar('0'))
        .arg(s % 60, 2, 10, QChar('0'));
  return QString("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
}

// Both shown by show_count() and measured by fit_size(), so a change of wording keeps its room.
const char* const kStopping = "Deteniendo al terminar la orden en curso…";

// The widest lines the count can have, for the room it takes.
const char* const kWidestCount[] = {
    "Órdenes terminadas: 100000 de 100000",
    "Tiempo: 10:00:00, faltan unos 10:00:00",
    kStopping,
};

// Has to match the lines show_count() makes with a count: the orders done, the order in progress,
// and the time or the stop message.
constexpr int kCountLines = 3;
constexpr int kMargin = 8;

}  // namespace

// The base class reads run.cancel before the member list moves run into run_, so the body must use
// run_. CustomizeWindowHint turns off the default title bar buttons, so a close button is there
// just when the run can be cancelled.
LayoutWindow::LayoutWindow(const WindowLayout& layout, QWidget* parent, RunControls run)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          (run.cancel ? Qt::WindowCloseButtonHint : Qt::WindowType(0))),
      layout_(layout),
      run_(std::move(run)),
      form_(new QWidget(this)) {
  setObjectName(QString::fromStdString(layout.name));
  setWindowTitle(qt_text(layout.title));
  form_->setObjectName("formulario");
  form_->setFixedSize(x_pixels(layout.width), y_pixels(layout.height));
  for (const ControlLayout& c : layout.controls) {
    QWidget* w = nullptr;
    switch (c.kind) {
      case ControlKind::kProgress: {
        auto* bar = new QProgressBar(form_);
        bar->setRange(c.low, c.high);
        bar->setValue(c.low);
        // The layout's own text control says the percentage.
        bar->setTextVisible(false);
        w = bar;
        break;
      }
      case ControlKind::kString: {
        auto* label = new QLabel(qt_text(c.text), form_);
        label->setAlignment(qt_align(c.align));
        w = label;
        break;
      }
      case ControlKind::kButton: {
        auto* button = new QPushButton(qt_text(c.text), form_);
        // Buttons start disabled because nothing here handles their clicks. The first cancel
        // button is the exception; a second one would stay disabled with the layout's text.
        button->setEnabled(false);
        if (is_cancel(c) && !cancel_) {
          cancel_ = button;
          button->setText("Cancelar");
          button->setEnabled(static_cast<bool>(run_.cancel));
          connect(button, &QPushButton::clicked, this, &LayoutWindow::ask_to_stop);
        }
        w = button;
        break;
      }
    }
    w->setObjectName(QString::fromStdString(c.name));
    w->setGeometry(x_pixels(c.at.x), y_pixels(c.at.y), x_pixels(c.at.width), y_pixels(c.at.height));
    // One entry per control, in layout order: control() relies on it to find control n at n - 1.
    controls_.push_back(w);
  }
  // A window that can be cancelled but has no count still gets the label, blank until the stop
  // message.
  if (run_.count || run_.cancel) {
    progress_ = new QLabel(this);
    progress_->setObjectName("avance");
    progress_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The order's text is data, so it is shown as it stands and not read as rich text.
    progress_->setTextFormat(Qt::PlainText);
  }
  if (run_.count) {
    tick_ = new QTimer(this);
    tick_->setInterval(1000);
    connect(tick_, &QTimer::timeout, this, &LayoutWindow::show_count);
  }
  // fit_size() comes first: it gives the label the width to which show_count() shortens the order
  // line.
  fit_size();
  show_count();
}

// Adding 2 before dividing by 4 rounds to the nearest pixel: 10 units at an average width of 7
// give 72 / 4 = 18.
int LayoutWindow::x_pixels(int units) const {
  return (units * QFontMetrics(font()).averageCharWidth() + 2) / 4;
}

int LayoutWindow::y_pixels(int units) const {
  return (units * QFontMetrics(font()).height() + 4) / 8;
}

// Null for a number outside the layout; the casts in show_text() and show_value() then yield null
// too, and the call does nothing.
QWidget* LayoutWindow::control(int n) const {
  if (n < 1 || n > static_cast<int>(controls_.size())) return nullptr;
  return controls_[n - 1];
}

void LayoutWindow::show_text(int n, std::string_view text) {
  QWidget* w = control(n);
  // The cancel button is the window's own: it says what it does.
  if (w && w == cancel_) return;
  if (auto* label = qobject_cast<QLabel*>(w)) {
    label->setText(qt_text(text));
  } else if (auto* button = qobject_cast<QPushButton*>(w)) {
    button->setText(qt_text(text));
  }
}

// QProgressBar ignores a value outside its range and would keep the old position, so the value is
// first brought to the nearest end.
void LayoutWindow::show_value(int n, int value) {
  if (auto* bar = qobject_cast<QProgressBar*>(control(n)))
    bar->setValue(std::clamp(value, bar->minimum(), bar->maximum()));
}

// A new title can change the width, which would leave a visible window off centre.
void LayoutWindow::show_title(std::string_view title) {
  setWindowTitle(qt_text(title));
  const int before = width();
  fit_size();
  if (isVisible() && width() != before) place();
}

void LayoutWindow::show_progress(const RunProgress& progress) {
  if (!run_.count) return;
  count_ = progress;
  // The total is fixed first because it is the upper limit for done, and std::clamp needs its
  // limits in order: 7 of 5 becomes 5 of 5, and a total of -1 becomes 0 of 0.
  count_.total = std::max(count_.total, 0);
  count_.done = std::clamp(count_.done, 0, count_.total);
  show_count();
}

void LayoutWindow::show_count() {
  if (!progress_) return;
  QStringList lines;
  if (run_.count) {
    const QFontMetrics fm(progress_->font());
    const int room = progress_->width();
    lines << (count_.total > 0
                  ? QString("Órdenes terminadas: %1 de %2").arg(count_.done).arg(count_.total)
                  : QString("Preparando las órdenes…"));
    // With no order in progress a blank line is added, so the time keeps its place on the third
    // line.
    lines << (count_.order.empty()
                  ? QString()
                  : fm.elidedText("En curso: " + qt_text(count_.order), Qt::ElideRight, room));
  }
  if (stopping_) {
    lines << kStopping;
  } else if (run_.count) {
    // The clock is not running before the first show, so the time is 0 until then. The estimate
    // needs orders both done and left: 20 of 50 after 60 s gives 60 * 30 / 20 = 90 s, shown as
    // "1:30".
    const qint64 gone = clock_.isValid() ? clock_.elapsed() : 0;
    QString time = "Tiempo: " + clock_text(gone);
    // At the pace so far: the orders left take what the ones done took.
    if (count_.done > 0 && count_.done < count_.total)
      time += ", faltan unos " +
              clock_text(gone * (count_.total - count_.done) / std::max(count_.done, 1));
    lines << time;
  }
  progress_->setText(lines.join('\n'));
}

void LayoutWindow::fit_size() {
  const int form_width = form_->width(), form_height = form_->height();
  // A window manager draws the title in its own, often bold, font between
  // an icon and its buttons: the room of those is a guess of ten lines'
  // height, enough for the usual themes.
  QFont title_font = font();
  title_font.setBold(true);
  const QFontMetrics title_metrics(title_font);
  int w = std::max(form_width,
                   title_metrics.horizontalAdvance(windowTitle()) + 10 * title_metrics.height());
  int h = form_height;
  if (progress_) {
    const QFontMetrics fm(progress_->font());
    int widest = 0;
    for (const char* line : kWidestCount)
      widest = std::max(widest, fm.horizontalAdvance(QString::fromUtf8(line)));
    w = std::max(w, widest + 2 * kMargin);
    const int lines = run_.count ? kCountLines : 1;
    progress_->setGeometry(kMargin, form_height, w - 2 * kMargin, lines * fm.lineSpacing());
    h += progress_->height() + kMargin;
  }
  // The title or the count may need more width than the form: a form of 300 pixels in a window of
  // 370 starts at x = 35.
  form_->move((w - form_width) / 2, 0);
  setFixedSize(w, h);
}

void LayoutWindow::place() {
  if (!layout_.centered) return;
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect area = screen->availableGeometry();
  move(area.center() - QPoint(width() / 2, height() / 2));
}

void LayoutWindow::ask_to_stop() {
  if (!run_.cancel || stopping_) return;
  // Pressing or closing again while the question is up brings it forward instead of opening
  // another.
  if (question_) {
    question_->raise();
    question_->activateWindow();
    return;
  }
  auto* box = new QMessageBox(QMessageBox::Question, "Cancelar la corrida",
                              "¿Detener la corrida al terminar la orden en curso?",
                              QMessageBox::NoButton, this);
  box->setObjectName("detener_corrida");
  box->setInformativeText(
      "Las órdenes terminadas quedan hechas y sus páginas salen como en cualquier corrida; las "
      "que faltan quedan como estaban.");
  QPushButton* stop_button = box->addButton("Detener la corrida", QMessageBox::AcceptRole);
  stop_button->setObjectName("detener");
  QPushButton* go_on = box->addButton("Seguir", QMessageBox::RejectRole);
  go_on->setObjectName("seguir");
  // Enter and Escape both mean going on, so stopping takes a deliberate choice.
  box->setDefaultButton(go_on);
  box->setEscapeButton(go_on);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Having `this` as receiver is what lets hideEvent() cut the connection with disconnect(this).
  connect(box, &QMessageBox::finished, this, [this, box, stop_button] {
    // Answered: the next close asks again (the box goes later).
    question_ = nullptr;
    if (box->clickedButton() == stop_button) stop();
  });
  question_ = box;
  // Not exec(): the GUI thread keeps its own event loop, and the run goes on
  // showing itself while the user decides.
  box->open();
}

// stopping_ is set first and never cleared, so the callback runs at most once. It is called last,
// when the window already shows the stop.
void LayoutWindow::stop() {
  if (stopping_ || !run_.cancel) return;
  stopping_ = true;
  if (cancel_) cancel_->setEnabled(false);
  show_count();
  run_.cancel();
}

void LayoutWindow::closeEvent(QCloseEvent* event) {
  // The run goes on whatever its window does: closing it is asking to stop.
  event->ignore();
  ask_to_stop();
}

// The clock starts at the first show and is left alone later, so a window minimised and restored
// keeps its elapsed time; the timer, stopped by hideEvent(), restarts at each show.
void LayoutWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!clock_.isValid()) clock_.start();
  if (tick_) tick_->start();
  show_count();
}

void LayoutWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (tick_) tick_->stop();
  // The run closed its window: there is nothing left to stop.
  if (question_ && !event->spontaneous()) {
    // The connection is cut before closing, so that this close is not taken as an answer;
    // question_ turns null by itself once the box is deleted. A hide by the window system, such as
    // minimising, leaves the question open.
    question_->disconnect(this);
    question_->close();
  }
}

}  // namespace window
