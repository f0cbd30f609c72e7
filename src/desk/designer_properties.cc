// The form designer's panel of the selected control: its place, size, font,
// alignment, picture and fit, shown from the layout and written back to it.
#include "desk/layout_designer.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGraphicsScene>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include "desk/control_item.h"
#include "text/text.h"
#include "voq73/data/layout_format.h"

namespace desk {

// Makes the panel's editors and returns their form, which the caller must install; the editors
// themselves belong to the designer. Each one leads to property_edited(), which writes the whole
// panel, so show_properties() has to fill it before an edit. The combo boxes carry the value to
// store as item data, apart from the text the clerk reads.
QFormLayout* LayoutDesigner::make_properties() {
  control_ = new QLabel("Ningún control elegido.", this);
  control_->setObjectName("control");
  control_->setWordWrap(true);
  auto spin = [this](const char* name, int low, int high) {
    auto* s = new QSpinBox(this);
    s->setObjectName(name);
    s->setRange(low, high);
    connect(s, &QSpinBox::valueChanged, this, &LayoutDesigner::property_edited);
    return s;
  };
  x_ = spin("x", -20000, 20000);
  y_ = spin("y", -20000, 20000);
  width_ = spin("ancho", 0, 20000);
  height_ = spin("alto", 0, 20000);
  points_ = spin("tamano", 0, 72);
  // Shown in place of the minimum, here 0, which leaves the size to the layout.
  points_->setSpecialValueText("el del formato");
  typeface_ = new QComboBox(this);
  typeface_->setObjectName("fuente");
  typeface_->addItem("(la del formato)", QString());
  for (const char* face : {"Tahoma", "Arial", "Times New Roman", "Garamond"})
    typeface_->addItem(face, QString(face));
  align_ = new QComboBox(this);
  align_->setObjectName("alineacion");
  align_->addItem("Izquierda", int(report::Align::kLeft));
  align_->addItem("Derecha", int(report::Align::kRight));
  align_->addItem("Centro", int(report::Align::kCenter));
  picture_ = new QLineEdit(this);
  picture_->setObjectName("imagen");
  fit_ = new QComboBox(this);
  fit_->setObjectName("ajuste");
  fit_->addItem("Cortar (como siempre)", int(report::Fit::kCut));
  fit_->addItem("Reducir la letra", int(report::Fit::kShrink));
  fit_->addItem("Dos líneas", int(report::Fit::kWrap));
  fit_->addItem("Rechazar la orden", int(report::Fit::kRefuse));
  for (QComboBox* c : {typeface_, align_, fit_})
    connect(c, &QComboBox::currentIndexChanged, this, &LayoutDesigner::property_edited);
  // textEdited comes from typing and not from setText(). The signals of the spin and combo boxes
  // come from both, which is why filling them needs showing_.
  connect(picture_, &QLineEdit::textEdited, this, &LayoutDesigner::property_edited);
  auto* properties = new QFormLayout;
  properties->addRow(control_);
  properties->addRow("Horizontal (milésimas):", x_);
  properties->addRow("Vertical (milésimas):", y_);
  properties->addRow("Ancho (0: el que pide):", width_);
  properties->addRow("Alto (0: el de la letra):", height_);
  properties->addRow("Fuente:", typeface_);
  properties->addRow("Tamaño (puntos):", points_);
  properties->addRow("Alineación:", align_);
  properties->addRow("Imagen:", picture_);
  properties->addRow("Si no cabe:", fit_);
  return properties;
}

void LayoutDesigner::selection_changed() { show_properties(); }

// Fills the panel from the selected control when exactly one is selected; with none or several it
// disables the editors and leaves their last values in them.
void LayoutDesigner::show_properties() {
  ControlItem* item = nullptr;
  const QList<QGraphicsItem*> selected = scene_->selectedItems();
  if (selected.size() == 1) item = dynamic_cast<ControlItem*>(selected.front());
  for (QWidget* w : std::initializer_list<QWidget*>{x_, y_, width_, height_, typeface_, points_,
                                                    align_, picture_, fit_})
    w->setEnabled(item != nullptr);
  if (!item) {
    control_->setText(selected.empty() ? "Ningún control elegido."
                                       : QString("%1 controles elegidos: las flechas los mueven "
                                                 "juntos.")
                                             .arg(selected.size()));
    return;
  }
  // The former value is put back at the end, not false, so that a call made during another showing
  // does not end the muting early.
  const bool was = showing_;
  showing_ = true;
  const report::Control& c = item->control();
  control_->setText(q(text::to_utf8(c.name) + ": " + voq73::control_meaning(c)));
  x_->setValue(c.x);
  y_->setValue(c.y);
  width_->setValue(c.width);
  height_->setValue(c.height);
  const int face = typeface_->findData(q(text::to_utf8(c.font.typeface)));
  typeface_->setCurrentIndex(face < 0 ? 0 : face);
  points_->setValue(c.font.points);
  align_->setCurrentIndex(align_->findData(int(c.align)));
  picture_->setText(q(c.picture));
  // This has to follow the loop that enabled the editors: a control without a variable takes no
  // picture, and property_edited() leaves its picture alone as well.
  picture_->setEnabled(!c.variable.empty());
  fit_->setCurrentIndex(fit_->findData(int(c.fit)));
  showing_ = was;
}

// Writes the whole panel to the control, whichever editor changed. The showing_ guard matters
// because show_properties() fills the editors one at a time: after the new x is set, the others
// still hold the values of the control selected before, and would be written to this one.
void LayoutDesigner::property_edited() {
  if (showing_) return;
  const QList<QGraphicsItem*> selected = scene_->selectedItems();
  if (selected.size() != 1) return;
  auto* item = dynamic_cast<ControlItem*>(selected.front());
  if (!item) return;
  report::Control& c = item->control();
  c.x = x_->value();
  c.y = y_->value();
  c.width = width_->value();
  c.height = height_->value();
  c.font.typeface = text::from_utf8(typeface_->currentData().toString().toStdString());
  c.font.points = points_->value();
  c.align = static_cast<report::Align>(align_->currentData().toInt());
  // Only the layout gets the trimmed text. The editor is not refilled, so the clerk's typing is
  // not disturbed.
  if (!c.variable.empty()) c.picture = picture_->text().trimmed().toStdString();
  c.fit = static_cast<report::Fit>(fit_->currentData().toInt());
  // The box is placed again from the layout, since its drawn size comes from control_box() and not
  // straight from the numbers typed.
  const voq73::PagePlaces at = voq73::page_places(layout_);
  showing_ = true;
  item->place(QPointF(at.left, at.first_top));
  showing_ = false;
  changed();
}

}  // namespace desk
