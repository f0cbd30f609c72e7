// The form designer's dialog: the account, the page, the panels and the
// buttons assembled, the account's layout opened, checked, saved and printed
// as a test page.
#include "desk/layout_designer.h"

#include <fmt/format.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>
#include <memory>

#include "app/alignment.h"
#include "app/database.h"
#include "desk/control_item.h"
#include "desk/worker.h"
#include "kdata/kdata.h"
#include "kutil/kutil.h"
#include "report/alignment_page.h"
#include "report/print_job.h"
#include "report/render.h"
#include "text/text.h"
#include "voq73/data/layout_format.h"
#include "voq73/run/bank_layouts.h"

namespace desk {

namespace {

namespace fs = std::filesystem;

}  // namespace

// Builds the widgets first and then posts the reading of the accounts, so the dialog can show
// before they arrive. Until then the account box is empty, current_account() returns null and the
// open buttons do nothing.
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
  // Key presses go to the view and mouse events to its viewport, so eventFilter() must be
  // installed on both to see both kinds.
  view_->installEventFilter(this);
  view_->viewport()->installEventFilter(this);
  // True scale: a thousandth of an inch is the screen's thousandth.
  const double per_unit = view_->logicalDpiX() / 1000.0;
  // At 96 logical dots an inch the factor is 0.096, so a page 8500 units wide takes 816 pixels.
  view_->setTransform(QTransform::fromScale(per_unit, per_unit));

  // The selected control's properties.
  QFormLayout* properties = make_properties();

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
  // Set before the signal is connected, as is the range, which alone moves the value from 0 to 10;
  // otherwise scan_edited() would run while the dialog is still being built.
  scan_scale_->setValue(100);
  connect(scan_scale_, &QDoubleSpinBox::valueChanged, this, &LayoutDesigner::scan_edited);
  // The box can be toggled before a scan is loaded, while scan_ is still null; the control items
  // are told of the mode either way.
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
  // Single shot, and restarted by changed(), so a burst of edits ends in one check once 150 ms
  // pass without another.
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
  // The entry's data is an empty string, which test_page() reads as a request for a file instead
  // of a queue.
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

  // The job may finish after the dialog is closed. It therefore works on a copy of db_ and reaches
  // the dialog only through this pointer, which turns null when the dialog is destroyed.
  QPointer<LayoutDesigner> self(this);
  worker_.post([self, db = db_] {
    auto accounts = std::make_shared<std::vector<DesignerAccount>>();
    auto folder = std::make_shared<std::string>();
    auto error = std::make_shared<std::string>();
    if (auto failed = app::open_database(db)) {
      *error = *failed;
    } else {
      // An empty error string is how the callback below recognises success, so a failed reading
      // that gave no reason gets a general one here.
      if (!read_designer_accounts(accounts.get(), folder.get(), error.get()) && error->empty())
        *error = "no se pudieron leer las cuentas";
      kdata::close_session();
    }
    // The result is handed to the application object because the dialog may be gone. The callback
    // runs on the GUI thread, where the dialog is also destroyed, so testing self there holds
    // until the callback ends.
    QMetaObject::invokeMethod(qApp, [self, accounts, folder, error] {
      if (!self) return;
      if (!error->empty()) {
        self->status_->setText("No se pudieron leer las cuentas: " + q(*error));
        return;
      }
      self->accounts_ = std::move(*accounts);
      self->folder_ = *folder;
      // Items are added in the order of accounts_, because current_account() uses the box's row as
      // the index into that vector. Sorting or filtering one without the other would open the
      // wrong account.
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

// Null while the box is empty, when its index is -1. The pointer leads into accounts_, so work
// that outlives the call must copy the account, as save() does.
const DesignerAccount* LayoutDesigner::current_account() const {
  const int i = account_->currentIndex();
  return i >= 0 && i < static_cast<int>(accounts_.size()) ? &accounts_[i] : nullptr;
}

// The account's own file comes first; otherwise a name is made in the layouts folder: folder
// "/srv/formatos", bank "01" and account "12345" give "/srv/formatos/01-12345.toml". A folder that
// is empty or not absolute gives an empty proposal, and the clerk has to name the file.
QString LayoutDesigner::proposed_path(const DesignerAccount& a) const {
  if (!a.path.empty()) return q(a.path);
  if (folder_.empty() || folder_.front() != '/') return {};
  std::string name = folder_;
  if (name.back() != '/') name += '/';
  name += fmt::format("{}-{}.toml", a.bank, a.account);
  return q(name);
}

// Reads into a local layout, so a file that cannot be used leaves the layout already open, with
// its edits, untouched. On success the new layout replaces the old one without asking about
// unsaved changes.
bool LayoutDesigner::open_account(bool built_in) {
  const DesignerAccount* a = current_account();
  if (!a) return false;
  report::Layout layout;
  std::string why;
  // An empty name stands for the built-in layout, whether the caller asked for it or the account
  // names no file.
  const std::string name = built_in ? std::string() : a->path;
  if (!voq73::layout_named(name, &layout, &why)) {
    status_->setText("No se puede abrir el formato de la cuenta: " + q(why) +
                     " Puede empezar del integrado.");
    return false;
  }
  // The built-in page's overlaps are its design, as its export says.
  if (name.empty()) voq73::declare_overlaps(&layout);
  layout_ = std::move(layout);
  // Must be set before run_check(), which returns at once while no layout is open. The check is
  // called directly here, so its text appears without the timer's delay.
  open_ = true;
  file_->setText(proposed_path(*a));
  show_layout();
  status_->setText(
      q(name.empty() ? "Formato integrado, como punto de partida para la " + account_title(*a) + "."
                     : "Formato " + name + " de la " + account_title(*a) + "."));
  run_check();
  return true;
}

void LayoutDesigner::changed() {
  // Starting a running timer begins its interval again: edits at 0, 100 and 200 ms give a single
  // check at 350 ms.
  if (open_) check_timer_->start();
}

void LayoutDesigner::run_check() {
  // A direct call makes a pending timed check needless, so it is cancelled rather than run a
  // second time on the same layout.
  check_timer_->stop();
  if (!open_) return;
  const DesignerAccount* a = current_account();
  const std::vector<std::string> lines =
      designer_check(layout_, a ? account_title(*a) : std::string("el formato"), &errors_);
  QString text;
  for (const std::string& line : lines) text += q(line) + "\n";
  check_->setPlainText(text);
}

QString LayoutDesigner::check_text() const { return check_->toPlainText(); }

// Checks that there is something to save, then does the work on the worker and reports through
// saved(), which is also emitted with false when no layout or account is at hand.
void LayoutDesigner::save() {
  const DesignerAccount* a = current_account();
  if (!open_ || !a) {
    status_->setText("Abra primero el formato de una cuenta.");
    emit saved(false);
    return;
  }
  // Stays off until the worker answers, so a second click cannot queue another save meanwhile.
  save_->setEnabled(false);
  status_->setText("Guardando…");
  QPointer<LayoutDesigner> self(this);
  // The job takes copies of the account, layout and path as they are now. The clerk can go on
  // editing while it runs, and those later edits are not part of this save.
  worker_.post([self, db = db_, account = *a, folder = folder_, layout = layout_,
                path = file_->text().trimmed().toStdString()] {
    auto result = std::make_shared<SaveResult>(save_layout(db, account, folder, layout, path));
    QMetaObject::invokeMethod(qApp, [self, result, account] {
      if (!self) return;
      self->save_->setEnabled(true);
      self->status_->setText(q(result->message));
      // The entry is found by bank, branch and account, since the job holds a copy of the account
      // and the clerk may have picked another one in the box meanwhile.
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

// Prints the layout as it stands on the screen, unsaved edits included. The file dialog has to run
// here on the GUI thread; the database, the rendering and the printing follow on the worker.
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
  // Mutable because the job fills in its own copy of pdf_path when the page goes to a queue.
  worker_.post([self, db = db_, layout = layout_, queue, pdf_path]() mutable {
    // As `voq73 test-page`: the alignment page of the layout, moved by the
    // offsets stored for the queue (or the print file), on plain paper.
    std::string error;
    int x = 0, y = 0;
    // Offsets are stored under the printer's name, or under a fixed key for print files. The
    // queue's name is converted from UTF-8 first, so that it is compared in the form the stored
    // names have.
    const std::string key =
        queue.empty() ? std::string(kdata::kPrintFileAlignment) : text::from_utf8(queue);
    if (auto failed = app::open_database(db)) {
      error = *failed;
    } else {
      // A printer with no stored row keeps offsets of 0, and so does a row's missing x or y. A
      // failed reading leaves its reason in error, which stops the steps below.
      if (auto rows = app::read_alignments(&error))
        for (const app::Alignment& a : *rows)
          if (a.printer == key) {
            x = a.x.value_or(0);
            y = a.y.value_or(0);
          }
      kdata::close_session();
    }
    // Two failure channels run side by side: error holds the database's text and s the report
    // library's status. Each step runs only while both are clear, so the first failure is the one
    // kept, and it is folded into error before the sentence is made. A new step needs the same
    // guard.
    report::Status s;
    report::Margins margins;
    if (error.empty() && !queue.empty()) s = report::printer_margins(queue, &margins);
    report::Page page;
    if (error.empty() && s.ok())
      s = report::alignment_page(layout, &page, queue.empty() ? nullptr : &margins);
    // A queue also needs a file to send, so one is made in the temporary folder. The process id in
    // its name, as in voq73-prueba-4321.pdf, keeps two desks running at once from writing the same
    // file.
    if (!queue.empty())
      pdf_path =
          (fs::temp_directory_path() / fmt::format("voq73-prueba-{}.pdf", ::getpid())).string();
    report::PdfWriter pdf;
    // The shift is applied to the finished page, so everything on it moves together; an x of 50 is
    // a twentieth of an inch.
    if (error.empty() && s.ok()) s = pdf.add_page(report::shifted(page, x, y));
    if (error.empty() && s.ok()) s = pdf.save(pdf_path);
    report::SentJob sent;
    if (error.empty() && s.ok() && !queue.empty()) {
      s = report::send_pdf_to_cups(pdf_path, queue, "VOQ73 prueba de alineación", 1,
                                   report::Paper{page.width, page.height}, &sent);
      // The file is removed whether or not the queue took the job. The error code overload keeps a
      // failed removal from throwing, and its result does not change what the clerk is told.
      std::error_code ignored;
      fs::remove(pdf_path, ignored);
    }
    if (error.empty() && !s.ok()) error = s.message();
    // The queue and job number in sent are read only when a queue was used and no step failed,
    // since nothing else fills them.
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
