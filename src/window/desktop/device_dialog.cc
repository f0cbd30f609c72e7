/*
 * Builds the form where the user picks the destination, copies, orientation, font and output path,
 * filled in from the host's proposal. The destination list holds the printers first and then the
 * four keywords, so an index below `printer_count_` means a printer. choice() turns the widgets
 * back into a DeviceChoice, check() judges it as fields change, and check_on_confirm() adds a last
 * test when the user accepts. Text is UTF-8 or QString inside the form and Windows-1252 in the
 * choice, converted at that border.
 */
#include "window/desktop/device_dialog.h"

#include <cups/cups.h>

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include "text/text.h"

namespace window {

namespace {

// The order must match `descriptions` in the constructor: the same index picks the label shown and
// the keyword stored as the item's data.
constexpr const char* kKeywords[] = {"Disco", "Archivo", "MetaFile", "Email"};

struct Style {
  const char* label;
  int value;  // weight in the low bits, 0x1000 italic, as CFG:FONTSTYLE holds it
};
constexpr Style kStyles[] = {{"Normal", 400},
                             {"Negrita", 700},
                             {"Cursiva", 400 | 0x1000},
                             {"Negrita cursiva", 700 | 0x1000}};

QString qt_text(std::string_view cp1252) {
  return QString::fromStdString(text::to_utf8(text::clip(cp1252)));
}

// Red sits in the low byte: 0xFF8000 gives red 0, green 128 and blue 255.
QColor qt_colour(int bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

void paint_swatch(QPushButton* button, int bgr) {
  button->setStyleSheet(QString("background-color: %1").arg(qt_colour(bgr).name()));
}

}  // namespace

// Puts the default printer first by inserting it at the front: A, B (default), C becomes B, A, C.
// With no destinations the list is empty. Names are copied into strings, so freeing the CUPS array
// afterwards does not affect them.
std::vector<std::string> cups_printers() {
  std::vector<std::string> out;
  cups_dest_t* dests = nullptr;
  int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  for (int i = 0; i < n; ++i) {
    // Entries with an instance are further option sets of a printer queue, and would list its name
    // again.
    if (dests[i].instance) continue;
    std::string name = dests[i].name;
    if (dests[i].is_default) {
      out.insert(out.begin(), name);
    } else {
      out.push_back(name);
    }
  }
  cupsFreeDests(n, dests);
  return out;
}

// Fills the widgets before connecting their signals, so check() first runs once everything it
// reads exists. `printer` is kept as a pointer and must outlive the dialog.
DeviceDialog::DeviceDialog(const DeviceChoice& proposed, const std::vector<std::string>& printers,
                           QWidget* parent, const report::PrinterSettings* printer)
    : QDialog(parent), proposed_(proposed), printer_(printer) {
  setObjectName("dispositivo");
  setWindowTitle("Salida de los cheques");
  setModal(true);

  destination_ = new QComboBox(this);
  destination_->setObjectName("destino");
  for (const std::string& p : printers)
    destination_->addItem(QString::fromStdString("Impresora " + p), QString::fromStdString(p));
  printer_count_ = static_cast<int>(printers.size());
  const QString descriptions[] = {"Disco (archivo de impresión)", "Archivo (archivo de texto)",
                                  "MetaFile (páginas y lista de trabajo)",
                                  "Email (páginas por correo a cada proveedor)"};
  for (int k = 0; k < 4; ++k) destination_->addItem(descriptions[k], QString(kKeywords[k]));
  // What the host proposed: a keyword, or the printer it named.
  const std::string destination(text::clip(proposed.destination));
  // Keywords are tried first, ignoring case, then the printer name exactly. With two printers,
  // "archivo" matches k = 1 and gives index 3. When nothing matches, the first item is selected: a
  // printer if there are some, otherwise "Disco".
  int at = -1;
  for (int k = 0; k < 4 && at < 0; ++k)
    if (text::upper(destination) == text::upper(kKeywords[k])) at = printer_count_ + k;
  if (at < 0) {
    const std::string printer = text::to_utf8(text::clip(proposed.printer));
    for (int i = 0; i < printer_count_ && at < 0; ++i)
      if (printers[i] == printer) at = i;
  }
  destination_->setCurrentIndex(at < 0 ? 0 : at);

  copies_ = new QSpinBox(this);
  copies_->setObjectName("copias");
  // The range has to come before the value: a spin box starts with a maximum of 99 and would cut
  // 200 copies down to it. A proposal of 0 becomes 1.
  copies_->setRange(1, 32767);
  copies_->setValue(std::clamp(proposed.copies, 1, 32767));

  font_on_ = new QCheckBox("Cambiar la fuente de todo el reporte", this);
  font_on_->setObjectName("cambiar_fuente");
  face_ = new QFontComboBox(this);
  face_->setObjectName("tipo_letra");
  size_ = new QSpinBox(this);
  size_->setObjectName("tamano");
  size_->setRange(4, 72);
  size_->setSuffix(" pt");
  style_ = new QComboBox(this);
  style_->setObjectName("estilo");
  for (const Style& s : kStyles) style_->addItem(s.label, s.value);
  colour_ = new QPushButton(this);
  colour_->setObjectName("color");
  colour_->setToolTip("Color del texto");
  colour_->setFixedWidth(40);
  // A blank typeface means the report keeps its own fonts; choice() writes the same convention
  // back.
  const bool font_given = !text::is_blank(proposed.typeface);
  font_on_->setChecked(font_given);
  if (font_given) face_->setCurrentFont(QFont(qt_text(proposed.typeface)));
  // Zero or a negative size shows as 10; larger proposals are held to the box's range, so 100
  // shows as 72.
  size_->setValue(proposed.font_size > 0 ? proposed.font_size : 10);
  // A style that is not in the table, such as weight 600, leaves the first entry, "Normal",
  // selected.
  for (int i = 0; i < style_->count(); ++i)
    if (style_->itemData(i).toInt() == proposed.font_style) style_->setCurrentIndex(i);
  // Keeps the three colour bytes only; -1 would become 0xFFFFFF, white.
  colour_value_ = proposed.font_color & 0xFFFFFF;
  paint_swatch(colour_, colour_value_);

  landscape_ = new QCheckBox("Horizontal", this);
  landscape_->setObjectName("horizontal");
  landscape_->setChecked(proposed.landscape);

  base_ = new QLineEdit(qt_text(proposed.tmp_base), this);
  base_->setObjectName("base");
  base_->setMinimumWidth(base_->fontMetrics().averageCharWidth() * 48);
  base_->setPlaceholderText("/carpeta/NOMBRE");
  auto* browse = new QToolButton(this);
  browse->setObjectName("elegir_carpeta");
  browse->setText("Carpeta…");

  problem_label_ = new QLabel(this);
  problem_label_->setObjectName("problema");
  problem_label_->setWordWrap(true);
  problem_label_->setStyleSheet("color: #b00020");

  auto* buttons = new QDialogButtonBox(this);
  ok_ = buttons->addButton("Aceptar", QDialogButtonBox::AcceptRole);
  ok_->setObjectName("aceptar");
  ok_->setDefault(true);
  QPushButton* cancel = buttons->addButton("Cancelar", QDialogButtonBox::RejectRole);
  cancel->setObjectName("cancelar");

  auto* font_row = new QHBoxLayout;
  font_row->addWidget(face_, 1);
  font_row->addWidget(size_);
  font_row->addWidget(style_);
  font_row->addWidget(colour_);
  auto* base_row = new QHBoxLayout;
  base_row->addWidget(base_, 1);
  base_row->addWidget(browse);
  auto* form = new QFormLayout;
  form->addRow("Destino:", destination_);
  form->addRow("Copias:", copies_);
  form->addRow("Orientación:", landscape_);
  form->addRow("Archivos de salida:", base_row);
  form->addRow("", font_on_);
  form->addRow("Fuente:", font_row);
  auto* top = new QVBoxLayout(this);
  top->addLayout(form);
  top->addWidget(problem_label_);
  top->addWidget(buttons);

  // check() runs again first, since size, style, colour and orientation have no recheck of their
  // own, and to clear a problem left by an earlier confirmation. The confirmation test is reached
  // only when that passes.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    check();
    if (problem_.isEmpty() && check_on_confirm()) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(browse, &QToolButton::clicked, this, &DeviceDialog::choose_folder);
  connect(colour_, &QPushButton::clicked, this, [this] {
    QColor c = QColorDialog::getColor(qt_colour(colour_value_), this, "Color del texto");
    // Cancelling the colour dialog returns an invalid colour, and the old one stays.
    if (!c.isValid()) return;
    // Packs the bytes the way qt_colour() reads them: red 255, green 128, blue 0 gives 0x0080FF.
    colour_value_ = c.red() | (c.green() << 8) | (c.blue() << 16);
    paint_swatch(colour_, colour_value_);
  });
  auto recheck = [this] { check(); };
  connect(destination_, &QComboBox::currentIndexChanged, this, recheck);
  connect(copies_, &QSpinBox::valueChanged, this, recheck);
  connect(base_, &QLineEdit::textChanged, this, recheck);
  connect(face_, &QFontComboBox::currentFontChanged, this, recheck);
  connect(font_on_, &QCheckBox::toggled, this, [this](bool on) {
    for (QWidget* w : {static_cast<QWidget*>(face_), static_cast<QWidget*>(size_),
                       static_cast<QWidget*>(style_), static_cast<QWidget*>(colour_)})
      w->setEnabled(on);
    check();
  });
  // The box was checked before its signal was connected, so the initial state of the font fields
  // is set here.
  for (QWidget* w : {static_cast<QWidget*>(face_), static_cast<QWidget*>(size_),
                     static_cast<QWidget*>(style_), static_cast<QWidget*>(colour_)})
    w->setEnabled(font_given);
  check();
}

// Starts from the proposal so that fields the form does not show keep the host's values; with a
// keyword destination that includes the printer. Returns nullopt when a printer name, path or
// typeface cannot be held exactly in Windows-1252.
std::optional<DeviceChoice> DeviceDialog::choice() const {
  DeviceChoice c = proposed_;
  const int at = destination_->currentIndex();
  const std::string data = destination_->currentData().toString().toStdString();
  if (at < printer_count_) {
    auto printer = text::exact_cp1252(data);
    if (!printer) return std::nullopt;
    c.destination = std::string(kPrinterDestination);
    c.printer = *printer;
  } else {
    c.destination = data;
  }
  auto base = text::exact_cp1252(base_->text().trimmed().toStdString());
  if (!base) return std::nullopt;
  c.tmp_base = *base;
  c.copies = copies_->value();
  c.landscape = landscape_->isChecked();
  if (font_on_->isChecked()) {
    auto face = text::exact_cp1252(face_->currentFont().family().toStdString());
    if (!face) return std::nullopt;
    c.typeface = *face;
    c.font_size = size_->value();
    c.font_style = style_->currentData().toInt();
    c.font_color = colour_value_;
  } else {
    c.typeface.clear();
    c.font_size = c.font_color = c.font_style = 0;
  }
  return c;
}

// Recomputes the whole choice, shows the first problem found and enables "Aceptar" only when there
// is none.
void DeviceDialog::check() {
  std::optional<DeviceChoice> c = choice();
  if (!c) {
    problem_ = "La ruta de salida o el tipo de letra tiene caracteres que no se pueden guardar.";
  } else if (auto refusal = device_refusal(*c)) {
    problem_ = qt_text(refusal->text);
  } else {
    problem_.clear();
  }
  problem_label_->setText(problem_);
  problem_label_->setVisible(!problem_.isEmpty());
  ok_->setEnabled(problem_.isEmpty());
}

// Applies the checks reserved for confirmation, against the run's printer settings. A refusal is
// shown but leaves "Aceptar" enabled, so the user can try again without editing a field; the next
// check() replaces the message.
bool DeviceDialog::check_on_confirm() {
  std::optional<DeviceChoice> c = choice();
  if (!c) return false;
  auto refusal = device_refusal(*c, DeviceCheck::kOnConfirm, printer_);
  if (!refusal) return true;
  problem_ = qt_text(refusal->text);
  problem_label_->setText(problem_);
  problem_label_->setVisible(true);
  return false;
}

// Changes the folder and keeps the name: "/a/b/X" splits into "/a/b" and "X". A path ending in a
// slash has no name and gets "PAGO". With no slash, or only a leading one, the folder passed to
// the chooser is empty.
void DeviceDialog::choose_folder() {
  QString base = base_->text().trimmed();
  int slash = base.lastIndexOf('/');
  QString folder = slash > 0 ? base.left(slash) : QString();
  QString name = slash >= 0 ? base.mid(slash + 1) : base;
  if (name.isEmpty()) name = "PAGO";
  QString chosen =
      QFileDialog::getExistingDirectory(this, "Carpeta de los archivos de salida", folder);
  if (chosen.isEmpty()) return;
  // Adds a slash only when needed, as the root folder already ends in one. Changing the text
  // triggers check() through its signal.
  base_->setText(chosen + (chosen.endsWith('/') ? "" : "/") + name);
}

}  // namespace window
