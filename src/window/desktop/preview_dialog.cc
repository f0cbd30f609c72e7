/*
 * Shows page files one at a time and returns the user's decision as the dialog's result; the
 * printing itself is left to the caller. Buttons, shortcuts and list rows all lead to go_to(),
 * which has the PageView read the file and then calls fit(). fit() turns the zoom and the room in
 * the scroll area into a scale, and set_scale() resizes the view and has it repainted. page_ and
 * zoom_ hold the state; the list and the zoom box mirror them, and their signals call back into
 * the same methods, which stop once nothing differs.
 */
#include "window/desktop/preview_dialog.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QVBoxLayout>
#include <cmath>
#include <functional>

#include "report/page.h"
#include "report/painter.h"
#include "text/text.h"

namespace window {

PageView::PageView(QWidget* parent) : QWidget(parent) {
  setObjectName("pagina");
  // Qt no longer clears the background, so paintEvent() has to fill the whole widget itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// Defined here because the header just declares report::Page, and unique_ptr needs the complete
// type to delete it.
PageView::~PageView() = default;

// Reads into a new page, so a failed read never leaves a half-filled one on view. Afterwards
// either page_ is set and error_ empty, or page_ is null, which makes paintEvent() write the error
// instead.
void PageView::show_file(const std::string& file) {
  auto page = std::make_unique<report::Page>();
  report::Status s = report::read_page(file, page.get());
  if (s.ok()) {
    page_ = std::move(page);
    error_.clear();
  } else {
    page_.reset();
    error_ = QString::fromStdString(text::to_utf8(s.message()));
  }
  resize(page_size(scale_));
  update();
}

double PageView::inch() const { return page_ && page_->inch > 0 ? page_->inch : 1000; }

// Without a page the size is 8500 by 11000 units, which at 0.1 gives 850 by 1100 pixels. The
// minimum of 1 also keeps fit() from dividing by zero.
QSize PageView::page_size(double scale) const {
  const double w = page_ ? page_->width : 8500, h = page_ ? page_->height : 11000;
  return QSize(std::max(1, static_cast<int>(std::lround(w * scale))),
               std::max(1, static_cast<int>(std::lround(h * scale))));
}

void PageView::set_scale(double scale) {
  scale_ = scale;
  resize(page_size(scale_));
  update();
}

void PageView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  if (!page_) {
    painter.drawText(rect().adjusted(12, 12, -12, -12), Qt::AlignTop | Qt::TextWordWrap,
                     "No se pudo mostrar la página: " + error_);
    return;
  }
  painter.setRenderHint(QPainter::TextAntialiasing);
  report::Status s = report::paint_page(*page_, &painter, scale_);
  // The reason is written over whatever was drawn before the failure.
  if (!s.ok()) {
    painter.setPen(Qt::red);
    painter.drawText(rect().adjusted(12, 12, -12, -12), Qt::AlignTop | Qt::TextWordWrap,
                     QString::fromStdString(text::to_utf8(s.message())));
  }
}

PreviewDialog::PreviewDialog(text::PageFiles page_files, QWidget* parent)
    : QDialog(parent), files_(std::move(page_files)) {
  setObjectName("vista_previa");
  setWindowTitle("Vista previa de los cheques");
  setModal(true);

  list_ = new QListWidget(this);
  list_->setObjectName("paginas");
  list_->setUniformItemSizes(true);  // a thousand rows lay out at once
  for (int n = 1; n <= page_count(); ++n) list_->addItem(QString("Página %1").arg(n));
  list_->setMaximumWidth(list_->fontMetrics().horizontalAdvance("Página 00000") + 40);

  view_ = new PageView;
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("hoja");
  // The scroll area takes ownership of the view, and leaves its size to set_scale().
  scroll_->setWidget(view_);
  scroll_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  scroll_->setBackgroundRole(QPalette::Dark);

  previous_ = new QPushButton("◀ &Anterior", this);
  previous_->setObjectName("anterior");
  next_ = new QPushButton("&Siguiente ▶", this);
  next_->setObjectName("siguiente");
  zoom_box_ = new QComboBox(this);
  zoom_box_->setObjectName("zoom");
  // The order must be that of the Zoom enum, since the index is cast to Zoom and back.
  zoom_box_->addItems({"Página completa", "Ancho de página", "100 %"});
  where_ = new QLabel(this);
  where_->setObjectName("numero_pagina");
  print_ = new QPushButton("&Imprimir", this);
  print_->setObjectName("imprimir");
  print_->setToolTip("Imprimir las páginas (Ctrl+P)");
  auto* close = new QPushButton("&Cerrar", this);
  close->setObjectName("cerrar");
  // Enter closes the preview rather than printing, unless the focus is on another button.
  close->setDefault(true);

  auto* bar = new QHBoxLayout;
  bar->addWidget(previous_);
  bar->addWidget(next_);
  bar->addWidget(where_);
  bar->addStretch(1);
  bar->addWidget(new QLabel("Zoom:", this));
  bar->addWidget(zoom_box_);
  bar->addSpacing(24);
  bar->addWidget(print_);
  bar->addWidget(close);
  auto* body = new QHBoxLayout;
  body->addWidget(list_);
  body->addWidget(scroll_, 1);
  auto* top = new QVBoxLayout(this);
  top->addLayout(bar);
  top->addLayout(body, 1);

  connect(print_, &QPushButton::clicked, this, &QDialog::accept);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  connect(previous_, &QPushButton::clicked, this, [this] { go_to(page_ - 1); });
  connect(next_, &QPushButton::clicked, this, [this] { go_to(page_ + 1); });
  // The row is -1 when the list has no current row.
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row >= 0) go_to(row + 1);
  });
  connect(zoom_box_, &QComboBox::currentIndexChanged, this,
          [this](int index) { set_zoom(static_cast<Zoom>(index)); });

  // The keys move the pages wherever the focus is: a shortcut of the
  // dialog comes before the list, the page's scroll area and the zoom box,
  // which would take them for themselves.
  const struct {
    QKeySequence keys;
    std::function<void()> act;
  } keys[] = {
      {QKeySequence(Qt::Key_PageDown), [this] { go_to(page_ + 1); }},
      {QKeySequence(Qt::Key_PageUp), [this] { go_to(page_ - 1); }},
      {QKeySequence(Qt::Key_Home), [this] { go_to(1); }},
      {QKeySequence(Qt::Key_End), [this] { go_to(page_count()); }},
      {QKeySequence(Qt::CTRL | Qt::Key_P), [this] { print_->click(); }},
  };
  // Ctrl+P clicks the button instead of accepting directly, so it does nothing while the button is
  // disabled.
  for (const auto& k : keys) {
    auto* shortcut = new QShortcut(k.keys, this);
    connect(shortcut, &QShortcut::activated, this, k.act);
  }
  // The room for the page is known only once the dialog is laid out, and
  // changes with it: the page is fitted again each time the area is resized.
  scroll_->installEventFilter(this);

  print_->setEnabled(!files_.empty());
  resize(1000, 760);
  // page_ is still 0, so this counts as a change and loads the first page.
  go_to(1);
}

// The empty case has to come before the clamp, whose upper limit would be 0. The file is read
// again just when the page number changes, so calling this for the current page merely refreshes
// the label and buttons.
void PreviewDialog::go_to(int page) {
  if (files_.empty()) {
    page_ = 0;
    where_->setText("No hay páginas");
    previous_->setEnabled(false);
    next_->setEnabled(false);
    return;
  }
  page = std::clamp(page, 1, page_count());
  if (page != page_) {
    page_ = page;
    view_->show_file(files_[page - 1]);
    // Pages may differ in size, so each new one is fitted afresh.
    fit();
    scroll_->verticalScrollBar()->setValue(0);
  }
  // Selecting the row calls go_to() again through the list's signal. By then page_ and the row
  // both match, so the inner call loads nothing and goes no deeper.
  if (list_->currentRow() != page - 1) list_->setCurrentRow(page - 1);
  where_->setText(page_numbers_ ? QString("Página %1 de %2").arg(page_).arg(page_count())
                                : QString());
  previous_->setEnabled(page_ > 1);
  next_->setEnabled(page_ < page_count());
}

// Changing the box calls this again through its signal; the index then matches and the inner call
// just fits the page.
void PreviewDialog::set_zoom(Zoom zoom) {
  zoom_ = zoom;
  if (zoom_box_->currentIndex() != static_cast<int>(zoom))
    zoom_box_->setCurrentIndex(static_cast<int>(zoom));
  fit();
}

// go_to() with the current page rewrites the label without reading the file.
void PreviewDialog::show_page_numbers(bool on) {
  page_numbers_ = on;
  go_to(page_);
}

void PreviewDialog::fit() {
  // The viewport's size without scroll bars: what the page has when it
  // fits, whatever bars the page shown before needed.
  const QSize room = scroll_->maximumViewportSize() - QSize(8, 8);
  // At scale 1 the size in pixels equals the page's logical units, so room divided by it is the
  // scale. For 8500 by 11000 units in 850 by 880 pixels, the whole page takes the smaller of 0.1
  // and 0.08; at 96 dpi and 1000 units per inch, actual size is 0.096.
  const QSize unit = view_->page_size(1.0);
  double scale = 1.0;
  switch (zoom_) {
    case Zoom::kWholePage:
      scale = std::min(static_cast<double>(room.width()) / unit.width(),
                       static_cast<double>(room.height()) / unit.height());
      break;
    case Zoom::kPageWidth:
      // Leave room for the vertical scroll bar the page will need.
      scale = static_cast<double>(room.width() - scroll_->verticalScrollBar()->sizeHint().width()) /
              unit.width();
      break;
    case Zoom::kActualSize:
      scale = logicalDpiX() / view_->inch();
      break;
  }
  // The room can be tiny or even negative after the margins are taken off; the lower limit keeps
  // the scale positive.
  view_->set_scale(std::max(scale, 0.01));
}

// Watches the resize without consuming it: the event goes on to the base class and the scroll
// area.
bool PreviewDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroll_ && event->type() == QEvent::Resize) fit();
  return QDialog::eventFilter(watched, event);
}

}  // namespace window
