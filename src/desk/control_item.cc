/*
 * Draws one control of the layout as a box on the scene and turns drags and resizes into changes
 * of that control. The layout is the single source: place() sets the box from it, itemChange() and
 * mouseMoveEvent() write back to it and report through control_moved(). placing_ keeps the two
 * directions apart. place() must have run before a drag, since band_ is the origin that the stored
 * x and y are measured from.
 */
#include "desk/control_item.h"

#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "text/text.h"
#include "voq73/data/layout_format.h"

namespace desk {

ControlItem::ControlItem(LayoutDesigner* designer, std::size_t index)
    : designer_(designer), index_(index) {
  setFlags(ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges);
  setPen(QPen(QColor(0, 90, 200), 0));
  setBrush(QColor(0, 120, 255, 40));
  setZValue(1);
}

void ControlItem::place(QPointF band) {
  const voq73::ControlBox b = voq73::control_box(designer_->layout_, control());
  band_ = band;
  // setPos() also reaches itemChange(); without this flag the placed position would be written
  // back and reported as a move by the clerk.
  placing_ = true;
  setRect(0, 0, std::max(b.width, 10), std::max(b.height, 10));
  setPos(band.x() + b.x, band.y() + b.y);
  placing_ = false;
}

void ControlItem::paint(QPainter* p, const QStyleOptionGraphicsItem* o, QWidget* w) {
  QGraphicsRectItem::paint(p, o, w);
  if (isSelected()) {
    p->setPen(QPen(QColor(220, 40, 0), 0));
    p->drawRect(rect());
    p->fillRect(QRectF(rect().bottomRight() - QPointF(kHandle, kHandle), QSizeF(kHandle, kHandle)),
                QColor(220, 40, 0));
  }
  QFont f("DejaVu Sans");
  f.setPixelSize(60);
  p->setFont(f);
  p->setPen(QColor(0, 60, 150));
  p->drawText(rect().adjusted(8, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
              QString::fromStdString(text::to_utf8(control().name)));
}

QVariant ControlItem::itemChange(GraphicsItemChange change, const QVariant& value) {
  // With the band at 250, a drag to 312.7 is 62.7 from it: the box lands on 313 and x becomes 63.
  if (change == ItemPositionChange && !placing_) {
    // Whole thousandths: the file holds integers.
    const QPointF p = value.toPointF();
    return QPointF(std::round(p.x() - band_.x()) + band_.x(),
                   std::round(p.y() - band_.y()) + band_.y());
  }
  if (change == ItemPositionHasChanged && !placing_) {
    control().x = static_cast<int>(std::lround(pos().x() - band_.x()));
    control().y = static_cast<int>(std::lround(pos().y() - band_.y()));
    designer_->control_moved(this);
  }
  return QGraphicsRectItem::itemChange(change, value);
}

void ControlItem::mousePressEvent(QGraphicsSceneMouseEvent* e) {
  const QPointF corner = rect().bottomRight();
  // The local rect starts at 0,0. In a selected box of 400 by 120, a press at 360,80 is 40 from
  // both edges, less than kHandle, and resizes; in an unselected box the same press goes to Qt's
  // selecting and moving.
  resizing_ = isSelected() && corner.x() - e->pos().x() < kHandle &&
              corner.y() - e->pos().y() < kHandle && e->pos().x() <= corner.x() &&
              e->pos().y() <= corner.y();
  if (resizing_) {
    e->accept();
    return;
  }
  QGraphicsRectItem::mousePressEvent(e);
}

void ControlItem::mouseMoveEvent(QGraphicsSceneMouseEvent* e) {
  if (!resizing_) {
    QGraphicsRectItem::mouseMoveEvent(e);
    return;
  }
  control().width = std::max(20, static_cast<int>(std::lround(e->pos().x())));
  control().height = std::max(20, static_cast<int>(std::lround(e->pos().y())));
  place(band_);
  designer_->control_moved(this);
}

void ControlItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* e) {
  resizing_ = false;
  QGraphicsRectItem::mouseReleaseEvent(e);
}

void set_scan_mode(ControlItem* item, bool on) {
  item->setFlag(QGraphicsItem::ItemIsMovable, !on);
  // With no button accepted, Qt offers the press to the item beneath.
  item->setAcceptedMouseButtons(on ? Qt::NoButton : Qt::LeftButton);
}

}  // namespace desk
