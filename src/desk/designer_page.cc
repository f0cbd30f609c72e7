// The form designer's page: the layout drawn at true scale with its boxes,
// the scan under it, and what the mouse and the arrow keys do to them.
#include "desk/layout_designer.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QLabel>
#include <QSpinBox>
#include <QTimer>
#include <cmath>

#include "desk/control_item.h"
#include "voq73/data/layout_format.h"

namespace desk {

// Draws the scene again from layout_. showing_ stays on meanwhile and mutes scan_edited() and
// control_moved(), so that drawing does not count as an edit. The selection goes with the old
// items, and show_properties() at the end brings the panel in line with that.
void LayoutDesigner::show_layout() {
  showing_ = true;
  const bool had_scan = scan_ != nullptr;
  QImage scan_image;
  QPointF scan_pos;
  if (had_scan) {
    // clear() deletes the scan's item with the others, so its pixels and place are copied first.
    // items_ and scan_ are reset right after it, or they would point at deleted items.
    scan_image = scan_->pixmap().toImage();
    scan_pos = scan_->pos();
  }
  scene_->clear();
  items_.clear();
  scan_ = nullptr;
  // The sizes are stored for the upright page: 8500 by 11000 in landscape is drawn 11000 wide and
  // 8500 high.
  const int width = layout_.landscape ? layout_.page_height : layout_.page_width;
  const int height = layout_.landscape ? layout_.page_width : layout_.page_height;
  page_ = scene_->addRect(0, 0, width, height, QPen(Qt::black, 0), QBrush(Qt::white));
  // The depths from the bottom up are page -2, scan -1, band 0 and controls 1.
  page_->setZValue(-2);
  scene_->setSceneRect(-500, -500, width + 1000, height + 1000);
  if (had_scan) {
    scan_ = scene_->addPixmap(QPixmap::fromImage(scan_image));
    scan_->setPos(scan_pos);
    scan_->setZValue(-1);
    scan_->setOpacity(0.6);
    scan_->setFlag(QGraphicsItem::ItemIsMovable, move_scan_->isChecked());
    scan_edited();
  }
  const voq73::PagePlaces at = voq73::page_places(layout_);
  auto* band = scene_->addRect(at.left, at.first_top, width - at.left, layout_.detail.height,
                               QPen(QColor(0, 150, 0), 0, Qt::DashLine));
  band->setZValue(0);
  for (std::size_t i = 0; i < layout_.detail.controls.size(); ++i) {
    auto* item = new ControlItem(this, i);
    scene_->addItem(item);
    item->place(QPointF(at.left, at.first_top));
    set_scan_mode(item, move_scan_->isChecked());
    items_.push_back(item);
  }
  showing_ = false;
  show_properties();
}

bool LayoutDesigner::load_scan(const QString& path) {
  QImage image;
  std::string why;
  if (!read_form_scan(path.toStdString(), &image, &why)) {
    status_->setText("No se pudo poner el formulario bajo la página: " + q(why));
    return false;
  }
  if (scan_) {
    // removeItem() hands the item to the caller, who must delete it. A file that could not be read
    // has returned before this, so the former scan stays.
    scene_->removeItem(scan_);
    delete scan_;
  }
  scan_ = scene_->addPixmap(QPixmap::fromImage(image));
  scan_->setZValue(-1);
  scan_->setOpacity(0.6);
  scan_->setFlag(QGraphicsItem::ItemIsMovable, move_scan_->isChecked());
  scan_->setFlag(QGraphicsItem::ItemSendsGeometryChanges);
  scan_->setTransformationMode(Qt::SmoothTransformation);
  // At 100 % the scan has the resolution its file gives, or the page's width.
  const double dpi = image.dotsPerMeterX() * 0.0254;
  // Scene units for one pixel: a scan at 200 dpi gets 5. When the file gives 20 dpi or less, the
  // scan is fitted to the page instead: 1700 pixels on a width of 8500 also give 5.
  scan_base_ = dpi > 20 ? 1000.0 / dpi : double(layout_.page_width) / image.width();
  // The three fields are set with scan_edited() muted and then applied together, once.
  showing_ = true;
  scan_x_->setValue(0);
  scan_y_->setValue(0);
  scan_scale_->setValue(100);
  showing_ = false;
  scan_edited();
  status_->setText("Formulario " + path +
                   " bajo la página: muévalo y escálelo hasta que sus "
                   "reglas coincidan con las de la página.");
  return true;
}

QPointF LayoutDesigner::scan_offset() const { return scan_ ? scan_->pos() : QPointF(); }
double LayoutDesigner::scan_units_per_pixel() const { return scan_ ? scan_->scale() : 0; }

void LayoutDesigner::scan_edited() {
  if (!scan_ || showing_) return;
  // With a base of 5 units per pixel, 98 % gives a scale of 4.9.
  scan_->setScale(scan_base_ * scan_scale_->value() / 100.0);
  scan_->setPos(scan_x_->value(), scan_y_->value());
}

// Carries the scan's place from the scene to the fields, the opposite way of scan_edited().
// showing_ mutes that method, which would otherwise move the scan halfway, with the new x and the
// old y.
void LayoutDesigner::scan_moved() {
  if (!scan_) return;
  showing_ = true;
  const QPointF p(std::round(scan_->pos().x()), std::round(scan_->pos().y()));
  scan_->setPos(p);
  scan_x_->setValue(static_cast<int>(p.x()));
  scan_y_->setValue(static_cast<int>(p.y()));
  showing_ = false;
}

// The name is compared as the layout stores it, without conversion to UTF-8. The first match wins;
// null means there is none.
ControlItem* LayoutDesigner::find_item(const std::string& name) const {
  for (ControlItem* item : items_)
    if (item->control().name == name) return item;
  return nullptr;
}

QGraphicsItem* LayoutDesigner::control_item(const std::string& name) const {
  return find_item(name);
}

void LayoutDesigner::select_control(const std::string& name) {
  scene_->clearSelection();
  if (ControlItem* item = find_item(name)) {
    item->setSelected(true);
    view_->ensureVisible(item);
  }
}

// moveBy() goes through ControlItem::itemChange(), which writes the layout and calls
// control_moved(), so nothing is written here.
void LayoutDesigner::nudge(int dx, int dy) {
  for (QGraphicsItem* g : scene_->selectedItems())
    if (auto* item = dynamic_cast<ControlItem*>(g)) item->moveBy(dx, dy);
}

void LayoutDesigner::control_moved(ControlItem*) {
  if (showing_) return;
  show_properties();
  changed();
}

bool LayoutDesigner::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && (watched == view_ || watched == view_->viewport())) {
    auto* key = static_cast<QKeyEvent*>(event);
    // A thousandth of an inch a press; a hundredth with Shift.
    const int step = key->modifiers() & Qt::ShiftModifier ? 10 : 1;
    int dx = 0, dy = 0;
    switch (key->key()) {
      case Qt::Key_Left:
        dx = -step;
        break;
      case Qt::Key_Right:
        dx = step;
        break;
      case Qt::Key_Up:
        dy = -step;
        break;
      case Qt::Key_Down:
        dy = step;
        break;
      default:
        return QDialog::eventFilter(watched, event);
    }
    if (move_scan_->isChecked() && scan_) {
      scan_->moveBy(dx, dy);
      scan_moved();
    } else {
      nudge(dx, dy);
    }
    // The key ends here; passed on, it would scroll the view too.
    return true;
  }
  // The filter sees the release before the view does. Waiting for the next turn of the event loop
  // lets the drag finish, so scan_moved() reads the final place.
  if (event->type() == QEvent::MouseButtonRelease && watched == view_->viewport() && scan_ &&
      move_scan_->isChecked())
    QTimer::singleShot(0, this, &LayoutDesigner::scan_moved);
  return QDialog::eventFilter(watched, event);
}

}  // namespace desk
