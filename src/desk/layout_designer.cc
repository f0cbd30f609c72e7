#include "desk/layout_designer.h"

#include <fmt/format.h>
#include <poppler-qt6.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <memory>

#include "app/alignment.h"
#include "app/database.h"
#include "desk/worker.h"
#include "kdata/kdata.h"
#include "kdata/records.h"
#include "kutil/kutil.h"
#include "report/alignment_page.h"
#include "report/file_write.h"
#include "report/print_job.h"
#include "report/render.h"
#include "text/text.h"
#include "voq73/data/layout_format.h"
#include "voq73/run/bank_layouts.h"

namespace desk {

namespace {

namespace fs = std::filesystem;

QString q(const std::string& utf8) { return QString::fromStdString(utf8); }

std::string account_title(const DesignerAccount& a) {
  return fmt::format("cuenta {} del banco {}, sucursal {}", a.account, a.bank, a.branch);
}

// Room BCT.FORMATO has: a ZText<65>.
constexpr std::size_t kFormatoRoom = 64;

// The name the next backup of `path` takes: FILE.AAAAMMDD-HHMMSS.bak, never
// one that is there already.
std::string backup_name(const std::string& path) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string base = path;
  base += '.';
  base += stamp;
  std::string name = base + ".bak";
  for (int n = 2; fs::exists(name); ++n) name = fmt::format("{}-{}.bak", base, n);
  return name;
}

// What BCT.FORMATO names `path` by: its name alone inside `folder`, else the
// path itself.
std::string formato_for(const std::string& path, const std::string& folder) {
  if (!folder.empty()) {
    fs::path dir = fs::path(folder).lexically_normal();
    if (!dir.has_filename()) dir = dir.parent_path();
    const fs::path file = fs::path(path).lexically_normal();
    if (file.parent_path() == dir) return file.filename().string();
  }
  return path;
}

}  // namespace

// One control of the detail band on the page: a box the clerk drags by its
// body and resizes by its bottom right corner. Its scene position is the
// control's place on the page (band left + x, first band's top + y).
class ControlItem : public QGraphicsRectItem {
 public:
  ControlItem(LayoutDesigner* designer, std::size_t index) : designer_(designer), index_(index) {
    setFlags(ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges);
    setPen(QPen(QColor(0, 90, 200), 0));
    setBrush(QColor(0, 120, 255, 40));
    setZValue(1);
  }

  std::size_t index() const { return index_; }
  const report::Control& control() const { return designer_->layout_.detail.controls[index_]; }
  report::Control& control() { return designer_->layout_.detail.controls[index_]; }

  // Places the box as the layout says.
  void place(QPointF band) {
    const voq73::ControlBox b = voq73::control_box(designer_->layout_, control());
    band_ = band;
    placing_ = true;
    setRect(0, 0, std::max(b.width, 10), std::max(b.height, 10));
    setPos(band.x() + b.x, band.y() + b.y);
    placing_ = false;
  }

  void paint(QPainter* p, const QStyleOptionGraphicsItem* o, QWidget* w) override {
    QGraphicsRectItem::paint(p, o, w);
    if (isSelected()) {
      p->setPen(QPen(QColor(220, 40, 0), 0));
      p->drawRect(rect());
      p->fillRect(
          QRectF(rect().bottomRight() - QPointF(kHandle, kHandle), QSizeF(kHandle, kHandle)),
          QColor(220, 40, 0));
    }
    QFont f("DejaVu Sans");
    f.setPixelSize(60);
    p->setFont(f);
    p->setPen(QColor(0, 60, 150));
    p->drawText(rect().adjusted(8, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                QString::fromStdString(text::to_utf8(control().name)));
  }

 protected:
  QVariant itemChange(GraphicsItemChange change, const QVariant& value) override {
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

  void mousePressEvent(QGraphicsSceneMouseEvent* e) override {
    const QPointF corner = rect().bottomRight();
    resizing_ = isSelected() && corner.x() - e->pos().x() < kHandle &&
                corner.y() - e->pos().y() < kHandle && e->pos().x() <= corner.x() &&
                e->pos().y() <= corner.y();
    if (resizing_) {
      e->accept();
      return;
    }
    QGraphicsRectItem::mousePressEvent(e);
  }
  void mouseMoveEvent(QGraphicsSceneMouseEvent* e) override {
    if (!resizing_) {
      QGraphicsRectItem::mouseMoveEvent(e);
      return;
    }
    control().width = std::max(20, static_cast<int>(std::lround(e->pos().x())));
    control().height = std::max(20, static_cast<int>(std::lround(e->pos().y())));
    place(band_);
    designer_->control_moved(this);
  }
  void mouseReleaseEvent(QGraphicsSceneMouseEvent* e) override {
    resizing_ = false;
    QGraphicsRectItem::mouseReleaseEvent(e);
  }

 private:
  static constexpr double kHandle = 50;  // the resizing corner, thousandths of an inch
  LayoutDesigner* designer_;
  std::size_t index_;
  QPointF band_;
  bool placing_ = false;
  bool resizing_ = false;
};

namespace {

// While the scan is being moved the controls let the mouse through to it.
void set_scan_mode(ControlItem* item, bool on) {
  item->setFlag(QGraphicsItem::ItemIsMovable, !on);
  item->setAcceptedMouseButtons(on ? Qt::NoButton : Qt::LeftButton);
}

}  // namespace

bool read_designer_accounts(std::vector<DesignerAccount>* accounts, std::string* folder,
                            std::string* why) {
  std::vector<voq73::AccountLayout> named;
  if (!voq73::accounts_with_layouts(&named, why)) return false;
  kutil::SettingRead read = kutil::read_setting(*kutil::find_setting(kutil::kDirFormatos));
  if (read.failure) {
    *why = fmt::format("no se pudo leer la variable {}: {}", kutil::kDirFormatos,
                       text::to_utf8(*read.failure));
    return false;
  }
  *folder = text::to_utf8(text::clip(read.value));
  kdata::File<kdata::BCTRecord> BCT{kdata::session()};
  if (BCT.set_sql("SELECT * FROM BCT ORDER BY BCT.BANCO,BCT.SUCURSAL,BCT.CTA_BCO") != kdata::kOk) {
    *why = text::to_utf8(BCT.error_text());
    return false;
  }
  accounts->clear();
  while (BCT.next() == kdata::kOk) {
    DesignerAccount a{text::to_utf8(BCT.BANCO.clip()), text::to_utf8(BCT.SUCURSAL.clip()),
                      text::to_utf8(BCT.CTA_BCO.clip()), text::to_utf8(BCT.FORMATO.clip()), ""};
    for (const auto& n : named)
      if (n.bank == a.bank && n.branch == a.branch && n.account == a.account) a.path = n.path;
    accounts->push_back(std::move(a));
  }
  return true;
}

bool read_form_scan(const std::string& path, QImage* image, std::string* why) {
  const QString name = q(path);
  if (name.endsWith(".pdf", Qt::CaseInsensitive)) {
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(name);
    if (!doc || doc->isLocked() || doc->numPages() < 1) {
      *why = fmt::format("no se pudo leer el PDF {}", path);
      return false;
    }
    std::unique_ptr<Poppler::Page> page = doc->page(0);
    *image = page ? page->renderToImage(150, 150) : QImage();
    if (!image->isNull()) image->setDotsPerMeterX(static_cast<int>(std::lround(150 / 0.0254)));
  } else if (!image->load(name)) {
    *why = fmt::format("no se pudo leer la imagen {} (se leen PNG, JPEG y PDF)", path);
    return false;
  }
  if (image->isNull()) {
    *why = fmt::format("el archivo {} no tiene imagen", path);
    return false;
  }
  return true;
}

std::vector<std::string> designer_check(const report::Layout& layout, const std::string& title,
                                        int* errors) {
  std::vector<std::string> out;
  *errors = 0;
  QTemporaryDir dir;
  const std::string path = dir.filePath("formato.toml").toStdString();
  report::Status s = report::write_whole_file(path, voq73::layout_file_text(layout, title),
                                              "el formato", report::Durability::kLater);
  if (!dir.isValid() || !s.ok()) {
    *errors = 1;
    out.push_back("No se pudo revisar el formato: " +
                  (s.ok() ? std::string("sin carpeta temporal") : s.message()));
    return out;
  }
  report::Layout read;
  for (const auto& p : voq73::check_layout_file(path, &read)) {
    *errors += p.warning ? 0 : 1;
    const char* kind = p.warning ? "aviso" : "error";
    out.push_back(p.line > 0 ? fmt::format("línea {}: {}: {}", p.line, kind, p.message)
                             : fmt::format("{}: {}", kind, p.message));
  }
  if (*errors == 0)
    out.push_back(fmt::format("formato correcto, {} controles.", layout.detail.controls.size()));
  else
    out.push_back(
        fmt::format("{} error{}: el formato no se puede usar.", *errors, *errors == 1 ? "" : "es"));
  return out;
}

SaveResult save_layout(const std::string& db, const DesignerAccount& account,
                       const std::string& folder, const report::Layout& layout,
                       const std::string& path) {
  SaveResult r;
  if (path.empty() || path.front() != '/') {
    r.message = "Indique el archivo del formato con su ruta completa (/…/formato.toml).";
    return r;
  }
  r.formato = formato_for(path, folder);
  if (r.formato.size() > kFormatoRoom || text::to_utf8(text::from_utf8(r.formato)) != r.formato) {
    r.message = fmt::format(
        "La cuenta no puede nombrar el archivo {}: BCT.FORMATO guarda {} caracteres como máximo, "
        "sin caracteres fuera de Windows-1252. Guárdelo con un nombre más corto.",
        r.formato, kFormatoRoom);
    return r;
  }
  const std::string title = account_title(account);
  int errors = 0;
  const std::vector<std::string> check = designer_check(layout, title, &errors);
  if (errors > 0) {
    r.message = "No se guardó: el formato tiene errores. " + check.front();
    return r;
  }
  std::error_code ec;
  if (fs::exists(path, ec)) {
    r.backup = backup_name(path);
    if (!fs::copy_file(path, r.backup, ec)) {
      r.message = fmt::format("No se guardó: no se pudo copiar el formato anterior a {}: {}",
                              r.backup, ec.message());
      r.backup.clear();
      return r;
    }
  }
  report::Status s =
      report::write_whole_file(path, voq73::layout_file_text(layout, title), "el formato");
  if (!s.ok()) {
    r.message = "No se guardó el formato: " + s.message();
    return r;
  }
  // The file is read back as a run will read it.
  report::Layout again;
  std::string why;
  if (!voq73::layout_named(path, &again, &why)) {
    r.message = "El formato guardado no se puede leer: " + why;
    return r;
  }
  if (auto failed = app::open_database(db)) {
    r.message = fmt::format("Se guardó {}, pero la cuenta no lo nombra: {}", path, *failed);
    return r;
  }
  kdata::File<kdata::BCTRecord> BCT{kdata::session()};
  BCT.BANCO = text::from_utf8(account.bank);
  BCT.SUCURSAL = text::from_utf8(account.branch);
  BCT.CTA_BCO = text::from_utf8(account.account);
  int code = BCT.try_fetch(BCT.BCTLLAVE);
  if (code == kdata::kOk) {
    BCT.FORMATO = text::from_utf8(r.formato);
    code = BCT.update(BCT.BCTLLAVE);
  }
  const std::string error = text::to_utf8(BCT.error_text());
  kdata::close_session();
  if (code != kdata::kOk) {
    r.message = fmt::format("Se guardó {}, pero no se pudo nombrar en la cuenta: {}", path, error);
    return r;
  }
  r.ok = true;
  r.message =
      fmt::format("Guardado {}{}; la {} imprime con él.", path,
                  r.backup.empty() ? std::string() : ", copia del anterior en " + r.backup, title);
  return r;
}

LayoutDesigner::LayoutDesigner(Worker& worker, std::string db, std::vector<std::string> queues,
                               QWidget* parent)
    : QDialog(parent), worker_(worker), db_(std::move(db)), queues_(std::move(queues)) {
  setObjectName("formatos_cheque");
  setWindowTitle("Formatos de cheque");

  account_ = new QComboBox(this);
  account_->setObjectName("cuenta");
  auto* open = new QPushButton("&Abrir su formato", this);
  open->setObjectName("abrir");
  auto* built_in = new QPushButton("Empezar del &integrado", this);
  built_in->setObjectName("integrado");
  connect(open, &QPushButton::clicked, this, [this] { open_account(false); });
  connect(built_in, &QPushButton::clicked, this, [this] { open_account(true); });
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel("Cuenta:", this));
  top->addWidget(account_, 1);
  top->addWidget(open);
  top->addWidget(built_in);

  scene_ = new QGraphicsScene(this);
  scene_->setBackgroundBrush(QColor(120, 120, 120));
  connect(scene_, &QGraphicsScene::selectionChanged, this, &LayoutDesigner::selection_changed);
  view_ = new QGraphicsView(scene_, this);
  view_->setObjectName("pagina");
  view_->setDragMode(QGraphicsView::RubberBandDrag);
  view_->installEventFilter(this);
  view_->viewport()->installEventFilter(this);
  // True scale: a thousandth of an inch is the screen's thousandth.
  const double per_unit = view_->logicalDpiX() / 1000.0;
  view_->setTransform(QTransform::fromScale(per_unit, per_unit));

  // The selected control's properties.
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

  // The scan under the page.
  auto* scan_file = new QPushButton("Formulario &escaneado…", this);
  scan_file->setObjectName("escaneado");
  connect(scan_file, &QPushButton::clicked, this, [this] {
    const QString path =
        QFileDialog::getOpenFileName(this, "Formulario escaneado del banco", QString(),
                                     "Imágenes y PDF (*.png *.jpg *.jpeg *.pdf)");
    if (!path.isEmpty()) load_scan(path);
  });
  move_scan_ = new QCheckBox("&Mover el formulario con el ratón", this);
  move_scan_->setObjectName("mover_formulario");
  scan_x_ = new QSpinBox(this);
  scan_x_->setObjectName("formulario_x");
  scan_y_ = new QSpinBox(this);
  scan_y_->setObjectName("formulario_y");
  for (QSpinBox* s : {scan_x_, scan_y_}) {
    s->setRange(-20000, 20000);
    connect(s, &QSpinBox::valueChanged, this, &LayoutDesigner::scan_edited);
  }
  scan_scale_ = new QDoubleSpinBox(this);
  scan_scale_->setObjectName("formulario_escala");
  scan_scale_->setRange(10, 400);
  scan_scale_->setDecimals(2);
  scan_scale_->setSingleStep(0.1);
  scan_scale_->setSuffix(" %");
  scan_scale_->setValue(100);
  connect(scan_scale_, &QDoubleSpinBox::valueChanged, this, &LayoutDesigner::scan_edited);
  connect(move_scan_, &QCheckBox::toggled, this, [this](bool on) {
    if (scan_) scan_->setFlag(QGraphicsItem::ItemIsMovable, on);
    for (ControlItem* item : items_) set_scan_mode(item, on);
  });
  auto* scan = new QFormLayout;
  scan->addRow(scan_file);
  scan->addRow(move_scan_);
  scan->addRow("Formulario, horizontal:", scan_x_);
  scan->addRow("Formulario, vertical:", scan_y_);
  scan->addRow("Formulario, escala:", scan_scale_);

  check_ = new QPlainTextEdit(this);
  check_->setObjectName("revision");
  check_->setReadOnly(true);
  check_timer_ = new QTimer(this);
  check_timer_->setSingleShot(true);
  check_timer_->setInterval(150);
  connect(check_timer_, &QTimer::timeout, this, &LayoutDesigner::run_check);

  file_ = new QLineEdit(this);
  file_->setObjectName("archivo");
  file_->setPlaceholderText("/ruta/del/formato.toml");
  auto* choose = new QPushButton("…", this);
  connect(choose, &QPushButton::clicked, this, [this] {
    const QString path = QFileDialog::getSaveFileName(this, "Archivo del formato", file_->text(),
                                                      "Formatos (*.toml)");
    if (!path.isEmpty()) file_->setText(path);
  });
  test_queue_ = new QComboBox(this);
  test_queue_->setObjectName("cola_prueba");
  test_queue_->addItem("Archivo PDF…", QString());
  for (const std::string& queue : queues_) test_queue_->addItem(q(queue), q(queue));
  auto* test = new QPushButton("&Página de prueba", this);
  test->setObjectName("pagina_prueba");
  connect(test, &QPushButton::clicked, this, &LayoutDesigner::test_page);
  save_ = new QPushButton("&Guardar", this);
  save_->setObjectName("guardar");
  connect(save_, &QPushButton::clicked, this, &LayoutDesigner::save);
  auto* close = new QPushButton("&Cerrar", this);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  status_ = new QLabel("Leyendo las cuentas…", this);
  status_->setObjectName("estado");
  status_->setWordWrap(true);

  auto* file_row = new QHBoxLayout;
  file_row->addWidget(new QLabel("Archivo:", this));
  file_row->addWidget(file_, 1);
  file_row->addWidget(choose);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(test_queue_);
  buttons->addWidget(test);
  buttons->addStretch(1);
  buttons->addWidget(save_);
  buttons->addWidget(close);

  auto* side = new QWidget(this);
  auto* side_layout = new QVBoxLayout(side);
  side_layout->addLayout(properties);
  side_layout->addLayout(scan);
  side_layout->addWidget(new QLabel("Revisión (voq73 layout --check):", this));
  side_layout->addWidget(check_, 1);
  auto* split = new QSplitter(this);
  split->addWidget(view_);
  split->addWidget(side);
  side->setMaximumWidth(460);
  split->setStretchFactor(0, 1);
  split->setStretchFactor(1, 0);
  split->setSizes({940, 460});

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(split, 1);
  layout->addLayout(file_row);
  layout->addWidget(status_);
  layout->addLayout(buttons);
  resize(1400, 900);
  show_properties();

  QPointer<LayoutDesigner> self(this);
  worker_.post([self, db = db_] {
    auto accounts = std::make_shared<std::vector<DesignerAccount>>();
    auto folder = std::make_shared<std::string>();
    auto error = std::make_shared<std::string>();
    if (auto failed = app::open_database(db)) {
      *error = *failed;
    } else {
      if (!read_designer_accounts(accounts.get(), folder.get(), error.get()) && error->empty())
        *error = "no se pudieron leer las cuentas";
      kdata::close_session();
    }
    QMetaObject::invokeMethod(qApp, [self, accounts, folder, error] {
      if (!self) return;
      if (!error->empty()) {
        self->status_->setText("No se pudieron leer las cuentas: " + q(*error));
        return;
      }
      self->accounts_ = std::move(*accounts);
      self->folder_ = *folder;
      for (const DesignerAccount& a : self->accounts_)
        self->account_->addItem(
            q(fmt::format("{} {} (sucursal {}) — {}", a.bank, a.account, a.branch,
                          a.formato.empty() ? std::string("formato integrado") : a.formato)));
      self->status_->setText(self->accounts_.empty()
                                 ? "No hay cuentas en BCT."
                                 : "Elija la cuenta y abra su formato, o empiece del integrado.");
      emit self->accounts_read();
    });
  });
}

LayoutDesigner::~LayoutDesigner() {
  // The scene goes with the dialog's children, once this object is gone:
  // the selection it changes as it removes its items must not reach the
  // designer's slots then.
  scene_->disconnect(this);
}

const DesignerAccount* LayoutDesigner::current_account() const {
  const int i = account_->currentIndex();
  return i >= 0 && i < static_cast<int>(accounts_.size()) ? &accounts_[i] : nullptr;
}

QString LayoutDesigner::proposed_path(const DesignerAccount& a) const {
  if (!a.path.empty()) return q(a.path);
  if (folder_.empty() || folder_.front() != '/') return {};
  std::string name = folder_;
  if (name.back() != '/') name += '/';
  name += fmt::format("{}-{}.toml", a.bank, a.account);
  return q(name);
}

bool LayoutDesigner::open_account(bool built_in) {
  const DesignerAccount* a = current_account();
  if (!a) return false;
  report::Layout layout;
  std::string why;
  const std::string name = built_in ? std::string() : a->path;
  if (!voq73::layout_named(name, &layout, &why)) {
    status_->setText("No se puede abrir el formato de la cuenta: " + q(why) +
                     " Puede empezar del integrado.");
    return false;
  }
  // The built-in page's overlaps are its design, as its export says.
  if (name.empty()) voq73::declare_overlaps(&layout);
  layout_ = std::move(layout);
  open_ = true;
  file_->setText(proposed_path(*a));
  show_layout();
  status_->setText(
      q(name.empty() ? "Formato integrado, como punto de partida para la " + account_title(*a) + "."
                     : "Formato " + name + " de la " + account_title(*a) + "."));
  run_check();
  return true;
}

void LayoutDesigner::show_layout() {
  showing_ = true;
  const bool had_scan = scan_ != nullptr;
  QImage scan_image;
  QPointF scan_pos;
  if (had_scan) {
    scan_image = scan_->pixmap().toImage();
    scan_pos = scan_->pos();
  }
  scene_->clear();
  items_.clear();
  scan_ = nullptr;
  const int width = layout_.landscape ? layout_.page_height : layout_.page_width;
  const int height = layout_.landscape ? layout_.page_width : layout_.page_height;
  page_ = scene_->addRect(0, 0, width, height, QPen(Qt::black, 0), QBrush(Qt::white));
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
  scan_base_ = dpi > 20 ? 1000.0 / dpi : double(layout_.page_width) / image.width();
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
  scan_->setScale(scan_base_ * scan_scale_->value() / 100.0);
  scan_->setPos(scan_x_->value(), scan_y_->value());
}

void LayoutDesigner::scan_moved() {
  if (!scan_) return;
  showing_ = true;
  const QPointF p(std::round(scan_->pos().x()), std::round(scan_->pos().y()));
  scan_->setPos(p);
  scan_x_->setValue(static_cast<int>(p.x()));
  scan_y_->setValue(static_cast<int>(p.y()));
  showing_ = false;
}

ControlItem* LayoutDesigner::find_item(const std::string& name) const {
  for (ControlItem* item : items_)
    if (item->control().name == name) return item;
  return nullptr;
}

QGraphicsItem* LayoutDesigner::control_item(const std::string& name) const {
  return find_item(name);
}

QString LayoutDesigner::check_text() const { return check_->toPlainText(); }

void LayoutDesigner::select_control(const std::string& name) {
  scene_->clearSelection();
  if (ControlItem* item = find_item(name)) {
    item->setSelected(true);
    view_->ensureVisible(item);
  }
}

void LayoutDesigner::nudge(int dx, int dy) {
  for (QGraphicsItem* g : scene_->selectedItems())
    if (auto* item = dynamic_cast<ControlItem*>(g)) item->moveBy(dx, dy);
}

void LayoutDesigner::control_moved(ControlItem*) {
  if (showing_) return;
  show_properties();
  changed();
}

void LayoutDesigner::selection_changed() { show_properties(); }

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
  picture_->setEnabled(!c.variable.empty());
  fit_->setCurrentIndex(fit_->findData(int(c.fit)));
  showing_ = was;
}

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
  if (!c.variable.empty()) c.picture = picture_->text().trimmed().toStdString();
  c.fit = static_cast<report::Fit>(fit_->currentData().toInt());
  const voq73::PagePlaces at = voq73::page_places(layout_);
  showing_ = true;
  item->place(QPointF(at.left, at.first_top));
  showing_ = false;
  changed();
}

void LayoutDesigner::changed() {
  if (open_) check_timer_->start();
}

void LayoutDesigner::run_check() {
  check_timer_->stop();
  if (!open_) return;
  const DesignerAccount* a = current_account();
  const std::vector<std::string> lines =
      designer_check(layout_, a ? account_title(*a) : std::string("el formato"), &errors_);
  QString text;
  for (const std::string& line : lines) text += q(line) + "\n";
  check_->setPlainText(text);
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
    return true;
  }
  if (event->type() == QEvent::MouseButtonRelease && watched == view_->viewport() && scan_ &&
      move_scan_->isChecked())
    QTimer::singleShot(0, this, &LayoutDesigner::scan_moved);
  return QDialog::eventFilter(watched, event);
}

void LayoutDesigner::save() {
  const DesignerAccount* a = current_account();
  if (!open_ || !a) {
    status_->setText("Abra primero el formato de una cuenta.");
    emit saved(false);
    return;
  }
  save_->setEnabled(false);
  status_->setText("Guardando…");
  QPointer<LayoutDesigner> self(this);
  worker_.post([self, db = db_, account = *a, folder = folder_, layout = layout_,
                path = file_->text().trimmed().toStdString()] {
    auto result = std::make_shared<SaveResult>(save_layout(db, account, folder, layout, path));
    QMetaObject::invokeMethod(qApp, [self, result, account] {
      if (!self) return;
      self->save_->setEnabled(true);
      self->status_->setText(q(result->message));
      if (result->ok)
        for (DesignerAccount& mine : self->accounts_)
          if (mine.bank == account.bank && mine.branch == account.branch &&
              mine.account == account.account) {
            mine.formato = result->formato;
            mine.path = self->file_->text().trimmed().toStdString();
          }
      emit self->saved(result->ok);
    });
  });
}

void LayoutDesigner::test_page() {
  if (!open_) {
    status_->setText("Abra primero el formato de una cuenta.");
    emit test_page_done(false);
    return;
  }
  const std::string queue = test_queue_->currentData().toString().toStdString();
  std::string pdf_path;
  if (queue.empty()) {
    pdf_path = QFileDialog::getSaveFileName(this, "Página de prueba", QString(), "PDF (*.pdf)")
                   .toStdString();
    if (pdf_path.empty()) return;
  }
  status_->setText("Preparando la página de prueba…");
  QPointer<LayoutDesigner> self(this);
  worker_.post([self, db = db_, layout = layout_, queue, pdf_path]() mutable {
    // As `voq73 test-page`: the alignment page of the layout, moved by the
    // offsets stored for the queue (or the print file), on plain paper.
    std::string error;
    int x = 0, y = 0;
    const std::string key =
        queue.empty() ? std::string(kdata::kPrintFileAlignment) : text::from_utf8(queue);
    if (auto failed = app::open_database(db)) {
      error = *failed;
    } else {
      if (auto rows = app::read_alignments(&error))
        for (const app::Alignment& a : *rows)
          if (a.printer == key) {
            x = a.x.value_or(0);
            y = a.y.value_or(0);
          }
      kdata::close_session();
    }
    report::Status s;
    report::Margins margins;
    if (error.empty() && !queue.empty()) s = report::printer_margins(queue, &margins);
    report::Page page;
    if (error.empty() && s.ok())
      s = report::alignment_page(layout, &page, queue.empty() ? nullptr : &margins);
    if (!queue.empty())
      pdf_path =
          (fs::temp_directory_path() / fmt::format("voq73-prueba-{}.pdf", ::getpid())).string();
    report::PdfWriter pdf;
    if (error.empty() && s.ok()) s = pdf.add_page(report::shifted(page, x, y));
    if (error.empty() && s.ok()) s = pdf.save(pdf_path);
    report::SentJob sent;
    if (error.empty() && s.ok() && !queue.empty()) {
      s = report::send_pdf_to_cups(pdf_path, queue, "VOQ73 prueba de alineación", 1,
                                   report::Paper{page.width, page.height}, &sent);
      std::error_code ignored;
      fs::remove(pdf_path, ignored);
    }
    if (error.empty() && !s.ok()) error = s.message();
    const std::string said =
        !error.empty()
            ? "No se hizo la página de prueba: " + error
            : fmt::format("Página de prueba en {}, desplazada x {} y {} milésimas de pulgada.",
                          queue.empty()
                              ? pdf_path
                              : fmt::format("la cola {} (trabajo {})", sent.queue, sent.job_id),
                          x, y);
    QMetaObject::invokeMethod(qApp, [self, said, ok = error.empty()] {
      if (!self) return;
      self->status_->setText(q(said));
      emit self->test_page_done(ok);
    });
  });
}

}  // namespace desk
