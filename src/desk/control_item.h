// A control of the form designer's page: the box on the scene that stands for
// one control of the layout's detail band, kept in step with the layout the
// designer holds. GUI thread only; the designer owns its items through its
// scene. With them, the two helpers of texts the designer's files share.
#pragma once

#include <QGraphicsRectItem>
#include <QString>
#include <cstddef>
#include <string>

#include "desk/layout_designer.h"

class QGraphicsSceneMouseEvent;
class QPainter;
class QStyleOptionGraphicsItem;

namespace desk {

// One control of the detail band on the page: a box the clerk drags by its
// body and resizes by its bottom right corner. Its scene position is the
// control's place on the page (band left + x, first band's top + y).
class ControlItem : public QGraphicsRectItem {
 public:
  ControlItem(LayoutDesigner* designer, std::size_t index);

  std::size_t index() const { return index_; }
  const report::Control& control() const { return designer_->layout_.detail.controls[index_]; }
  report::Control& control() { return designer_->layout_.detail.controls[index_]; }

  // Places the box as the layout says.
  void place(QPointF band);

  void paint(QPainter* p, const QStyleOptionGraphicsItem* o, QWidget* w) override;

 protected:
  QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
  void mousePressEvent(QGraphicsSceneMouseEvent* e) override;
  void mouseMoveEvent(QGraphicsSceneMouseEvent* e) override;
  void mouseReleaseEvent(QGraphicsSceneMouseEvent* e) override;

 private:
  static constexpr double kHandle = 50;  // the resizing corner, thousandths of an inch
  LayoutDesigner* designer_;
  std::size_t index_;
  QPointF band_;
  bool placing_ = false;
  bool resizing_ = false;
};

// While the scan is being moved the controls let the mouse through to it.
void set_scan_mode(ControlItem* item, bool on);

// The designer's texts are UTF-8; Qt's are QStrings.
inline QString q(const std::string& utf8) { return QString::fromStdString(utf8); }

// How the designer names an account in its messages and in the title of the
// layout file it writes.
std::string account_title(const DesignerAccount& a);

}  // namespace desk
