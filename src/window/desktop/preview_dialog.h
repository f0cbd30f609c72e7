// The print previewer of the desktop: a run's pages on screen, and the
// user's decision whether they go to the printer.
//
// The pages are drawn from their page files by the report engine's QPainter
// renderer (report::paint_page), the same drawing as the PNG and the print. A
// page is read and drawn only when it is shown, so a run of a thousand pages
// opens at once. There is a page list, page up and down (buttons, and the
// PgUp/PgDn keys with Home and End for the first and last page, wherever the
// focus is in the dialog), three zooms (the whole page, the page's width,
// 100 %), fitted to the room the dialog gives the page as soon as it is laid
// out and whenever it is resized, and two buttons: "Imprimir" (Ctrl+P)
// accepts the dialog, "Cerrar" rejects it. With no pages there is nothing
// to print, and "Imprimir" is disabled. GUI thread only.
#pragma once

#include <QDialog>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "text/page_files.h"

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QScrollArea;

namespace report {
struct Page;
}

namespace window {

enum class Zoom { kWholePage, kPageWidth, kActualSize };

// One page, painted at the scale its owner sets.
class PageView : public QWidget {
  Q_OBJECT

 public:
  explicit PageView(QWidget* parent = nullptr);
  ~PageView() override;

  // Shows the page of `file` (UTF-8 path); read now, drawn at the next paint.
  void show_file(const std::string& file);
  // Size of the page in pixels at `scale` pixels per logical unit; the
  // logical size of a letter page when the file could not be read.
  QSize page_size(double scale) const;
  double inch() const;  // logical units per inch of the page shown
  void set_scale(double scale);
  double scale() const { return scale_; }
  // The reason the page could not be read (UTF-8), or empty.
  QString error() const { return error_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::unique_ptr<report::Page> page_;
  QString error_;
  double scale_ = 0.1;
};

class PreviewDialog : public QDialog {
  Q_OBJECT

 public:
  PreviewDialog(text::PageFiles page_files, QWidget* parent = nullptr);

  // 1-based; clamped to the pages there are.
  void go_to(int page);
  int page() const { return page_; }
  int page_count() const { return static_cast<int>(files_.size()); }
  void set_zoom(Zoom zoom);
  Zoom zoom() const { return zoom_; }
  void show_page_numbers(bool on);
  PageView* view() const { return view_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fit();

  text::PageFiles files_;
  int page_ = 0;
  Zoom zoom_ = Zoom::kWholePage;
  bool page_numbers_ = true;
  QListWidget* list_;
  QScrollArea* scroll_;
  PageView* view_;
  QComboBox* zoom_box_;
  QLabel* where_;
  QPushButton* previous_;
  QPushButton* next_;
  QPushButton* print_;
};

}  // namespace window
