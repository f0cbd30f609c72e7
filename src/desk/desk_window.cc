#include "desk/desk_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "app/database.h"
#include "desk/alignment_dialog.h"
#include "desk/confirm_dialog.h"
#include "desk/layout_designer.h"
#include "desk/pending_dialog.h"
#include "desk/run_ui.h"
#include "desk/tray_dialog.h"
#include "desk/void_cheques.h"
#include "desk/void_dialog.h"
#include "kdata/kdata.h"
#include "kserv/getdev.h"
#include "kserv/verifi.h"
#include "kutil/cheque_register.h"
#include "text/text.h"
#include "window/desktop/desktop_ui.h"
#include "window/desktop/device_dialog.h"

namespace desk {

struct DeskWindow::Loaded {
  std::string error;  // UTF-8; the desk cannot show the database
  std::vector<PendingOrder> orders;
  PayingAccounts accounts;
  std::vector<RegisterCheque> cheques;
  std::vector<ErrorEntry> errors;
  std::map<std::string, NamedOrder> named;  // the orders the error log names
  ChequesToSee to_see;
  DeskRights rights;
};

namespace {

constexpr int kIdleRefreshMs = 60 * 1000;
// The property of a date edit that says the clerk chose its date.
constexpr const char* kChosen = "fecha_elegida";
// The error log's columns.
enum ErrorColumn {
  kErrorId,
  kErrorDate,
  kErrorTime,
  kErrorOrder,
  kErrorSupplier,
  kErrorUser,
  kErrorMessage,
  kErrorColumns
};

QString q(const std::string& utf8) { return QString::fromStdString(utf8); }

// Reads what the desk shows, on the calling thread's open session.
void read_all(const app::RunOptions& o, DeskWindow::Loaded& out);

QDateEdit* date_edit(QWidget* parent, const char* name) {
  auto* d = new QDateEdit(QDate::currentDate(), parent);
  d->setObjectName(name);
  d->setCalendarPopup(true);
  d->setDisplayFormat("yyyy-MM-dd");
  d->setEnabled(false);
  // The whole date, and the popup's button beside it.
  d->setMinimumWidth(d->fontMetrics().horizontalAdvance("0000-00-00") +
                     d->fontMetrics().averageCharWidth() * 8);
  return d;
}

// A date bound of a list: a box that turns it on and the date. Ticking the
// box proposes `proposal()` and narrows nothing until the clerk chooses a
// date, so the list stays as it is meanwhile; `apply` reads bound().
QCheckBox* date_switch(QWidget* parent, const char* label, const char* name, QDateEdit* edit,
                       std::function<QDate()> proposal, std::function<void()> apply) {
  auto* c = new QCheckBox(label, parent);
  c->setObjectName(name);
  QObject::connect(c, &QCheckBox::toggled, edit, [edit, proposal, apply](bool on) {
    edit->setEnabled(on);
    edit->setProperty(kChosen, false);
    if (on) {
      const QSignalBlocker quiet(edit);
      const QDate proposed = proposal();
      edit->setDate(proposed.isValid() ? proposed : QDate::currentDate());
    }
    apply();
  });
  QObject::connect(edit, &QDateEdit::dateChanged, edit, [edit, apply] {
    edit->setProperty(kChosen, true);
    apply();
  });
  return c;
}

QDate bound(const QCheckBox* on, const QDateEdit* edit) {
  return on->isChecked() && edit->property(kChosen).toBool() ? edit->date() : QDate();
}

// The earliest or the latest date of the orders (YYYY-MM-DD), invalid for none.
QDate date_of(const OrderModel* model, bool earliest) {
  QString found;
  for (int r = 0; r < model->count(); ++r) {
    const QString d = q(model->order(r).date);
    if (d.isEmpty()) continue;
    if (found.isEmpty() || (earliest ? d < found : d > found)) found = d;
  }
  return QDate::fromString(found, Qt::ISODate);
}

QLabel* label_for(QWidget* parent, const QString& text, QWidget* buddy) {
  auto* l = new QLabel(text, parent);
  l->setBuddy(buddy);
  return l;
}

QString account_label(const PayingAccount& a) {
  QString label =
      q(a.bank + (a.bank_name.empty() ? "" : " " + a.bank_name) + " — cuenta " + a.account);
  if (!a.in_bct) label += " (no está en las cuentas bancarias)";
  label += a.pending == 0 ? QString(" — sin órdenes pendientes")
                          : QString(" — %1 orden%2").arg(a.pending).arg(a.pending == 1 ? "" : "es");
  return label;
}

}  // namespace

DeskWindow::DeskWindow(app::RunOptions base, QWidget* parent)
    : DeskWindow(std::move(base), nullptr, parent) {}

DeskWindow::DeskWindow(app::RunOptions base, std::function<std::vector<std::string>()> printers,
                       QWidget* parent)
    : QMainWindow(parent), base_(std::move(base)), printers_(std::move(printers)) {
  window::DesktopSettings settings;
  settings.parent = this;
  settings.printers = printers_;
  // The run's window: its own count of the orders, and a "Cancelar" that
  // stops the run after the order it is on.
  settings.on_cancel = app::request_stop;
  settings.progress_counter = selection_progress;
  ui_ = std::make_unique<window::DesktopUi>(std::move(settings));
  build();
  worker_ = std::make_unique<Worker>();
}

DeskWindow::~DeskWindow() = default;

QString DeskWindow::grant(std::string_view process) const {
  return grant_command(base_.db, base_.user, base_.application, process);
}

void DeskWindow::build() {
  setObjectName("escritorio");
  setWindowTitle(q(fmt::format("Pago a proveedores — {} ({})", base_.user,
                               base_.company.empty() ? "todas las compañías" : base_.company)));
  orders_page_ = new QWidget(this);
  build_orders_tab(orders_page_);
  auto* cheques_page = new QWidget(this);
  build_cheques_tab(cheques_page);
  auto* errors_page = new QWidget(this);
  build_errors_tab(errors_page);

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("pestanas");
  tabs_->addTab(orders_page_, "Órdenes pendientes");
  tabs_->addTab(cheques_page, "Cheques");
  tabs_->addTab(errors_page, "Registro de errores");

  // The notice of cheques that wait for the clerk: shown, never asked.
  reminder_box_ = new QFrame(this);
  reminder_box_->setObjectName("aviso_cheques");
  reminder_box_->setStyleSheet(
      "#aviso_cheques { background: #fff4ce; border: 1px solid #e0c060; border-radius: 3px; }");
  reminder_ = new QLabel(reminder_box_);
  reminder_->setObjectName("recordatorio");
  reminder_->setWordWrap(true);
  auto* dismiss = new QPushButton("&Entendido", reminder_box_);
  dismiss->setObjectName("cerrar_recordatorio");
  connect(dismiss, &QPushButton::clicked, reminder_box_, &QWidget::hide);
  auto* reminder_layout = new QHBoxLayout(reminder_box_);
  reminder_layout->addWidget(reminder_, 1);
  reminder_layout->addWidget(dismiss);
  reminder_box_->hide();
  auto* central = new QWidget(this);
  auto* central_layout = new QVBoxLayout(central);
  central_layout->setContentsMargins(0, 0, 0, 0);
  central_layout->addWidget(reminder_box_);
  central_layout->addWidget(tabs_, 1);
  setCentralWidget(central);

  QMenu* settings_menu = menuBar()->addMenu("&Configuración");
  QAction* alignment = settings_menu->addAction("&Alineación de impresoras…");
  alignment->setObjectName("alineacion_impresoras");
  connect(alignment, &QAction::triggered, this, &DeskWindow::open_alignment);
  QAction* forms = settings_menu->addAction("&Formatos de cheque…");
  forms->setObjectName("formatos_cheque");
  connect(forms, &QAction::triggered, this, [this] {
    auto* designer = new LayoutDesigner(*worker_, base_.db,
                                        printers_ ? printers_() : window::cups_printers(), this);
    designer->setAttribute(Qt::WA_DeleteOnClose);
    designer->open();
  });
  QMenu* view_menu = menuBar()->addMenu("&Ver");
  refresh_action_ = view_menu->addAction("&Actualizar");
  refresh_action_->setObjectName("actualizar");
  refresh_action_->setShortcut(QKeySequence(Qt::Key_F5));
  connect(refresh_action_, &QAction::triggered, this, &DeskWindow::refresh);

  idle_refresh_ = new QTimer(this);
  idle_refresh_->setInterval(kIdleRefreshMs);
  connect(idle_refresh_, &QTimer::timeout, this, [this] {
    // Not under a dialog: the clerk is answering something about these rows.
    if (QApplication::activeModalWidget() == nullptr) refresh();
  });

  resize(1180, 720);
  show_selection();
  show_rights();
}

void DeskWindow::build_orders_tab(QWidget* page) {
  model_ = new OrderModel(this);
  filter_ = new OrderFilter(model_, this);

  // The paying account first: the list holds its orders only.
  account_ = new QComboBox(this);
  account_->setObjectName("cuenta_pagadora");
  account_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  account_->setToolTip(
      "Los cheques de una corrida salen de una sola chequera: elija la cuenta cuyos formatos "
      "están en la impresora. «Todas» lista todas las órdenes, para corridas a archivo.");
  connect(account_, &QComboBox::currentIndexChanged, this, [this] {
    show_account_orders();
    fit_order_columns();
  });

  supplier_ = new QLineEdit(this);
  supplier_->setObjectName("filtro_proveedor");
  supplier_->setPlaceholderText("Nombre o NIT del proveedor");
  supplier_->setClearButtonEnabled(true);
  from_ = date_edit(this, "desde");
  to_ = date_edit(this, "hasta");
  auto apply_dates = [this] { filter_->set_dates(bound(from_on_, from_), bound(to_on_, to_)); };
  from_on_ = date_switch(
      this, "&Desde", "usar_desde", from_, [this] { return date_of(model_, true); }, apply_dates);
  to_on_ = date_switch(
      this, "&Hasta", "usar_hasta", to_, [this] { return date_of(model_, false); }, apply_dates);
  class_ = new QComboBox(this);
  class_->setObjectName("filtro_clase");
  class_->addItem("Todas", 0);
  class_->addItem("Ordinarias", static_cast<int>('N'));
  class_->addItem("Globales", static_cast<int>('G'));
  connect(supplier_, &QLineEdit::textChanged, filter_, &OrderFilter::set_supplier_text);
  connect(class_, &QComboBox::currentIndexChanged, this,
          [this] { filter_->set_class(static_cast<char>(class_->currentData().toInt())); });

  auto* chooser = new QHBoxLayout;
  chooser->addWidget(label_for(this, "Cuenta &que paga:", account_));
  chooser->addWidget(account_, 1);
  auto* filters = new QHBoxLayout;
  filters->addWidget(label_for(this, "P&roveedor:", supplier_));
  filters->addWidget(supplier_, 2);
  filters->addWidget(from_on_);
  filters->addWidget(from_);
  filters->addWidget(to_on_);
  filters->addWidget(to_);
  filters->addWidget(label_for(this, "C&lase:", class_));
  filters->addWidget(class_);

  table_ = new QTableView(this);
  table_->setObjectName("ordenes");
  table_->setModel(filter_);
  table_->setSortingEnabled(true);
  table_->sortByColumn(OrderModel::kConsecutive, Qt::AscendingOrder);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setAlternatingRowColors(true);
  table_->setWordWrap(false);
  table_->setTabKeyNavigation(false);  // Tab leaves the table for its buttons
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 8);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  // The supplier takes the room left; its full name is its tooltip.
  table_->horizontalHeader()->setSectionResizeMode(OrderModel::kSupplier, QHeaderView::Stretch);
  table_->horizontalHeader()->setStretchLastSection(false);
  const int em = table_->fontMetrics().averageCharWidth();
  const int widths[] = {16, 10, 14, 40, 18, 12, 14, 24};
  for (int c = 0; c < OrderModel::kColumns; ++c)
    table_->setColumnWidth(
        c, std::max(widths[c] * em, table_->horizontalHeader()->sectionSizeHint(c)));
  // A double click ticks or unticks the row, as its box does; so does Space
  // on any cell of it (eventFilter).
  connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& at) {
    int row = filter_->mapToSource(at).row();
    model_->set_ticked(row, !model_->ticked(row));
  });
  table_->installEventFilter(this);

  tick_all_ = new QPushButton("Marcar &todas", this);
  tick_all_->setObjectName("marcar_todas");
  untick_all_ = new QPushButton("Des&marcar", this);
  untick_all_->setObjectName("desmarcar");
  connect(tick_all_, &QPushButton::clicked, this, [this] { filter_->tick_all_shown(true); });
  connect(untick_all_, &QPushButton::clicked, this, [this] { filter_->tick_all_shown(false); });
  selection_ = new QLabel(this);
  selection_->setObjectName("seleccion");
  QFont bold = selection_->font();
  bold.setBold(true);
  selection_->setFont(bold);
  post_ = new QCheckBox("Co&ntabilizar", this);
  post_->setObjectName("contabilizar");
  print_ = new QPushButton("&Imprimir cheques", this);
  print_->setObjectName("imprimir_cheques");
  print_->setDefault(true);
  connect(print_, &QPushButton::clicked, this, &DeskWindow::print_cheques);
  connect(filter_, &OrderFilter::selection_changed, this, &DeskWindow::show_selection);

  auto* actions = new QHBoxLayout;
  actions->addWidget(tick_all_);
  actions->addWidget(untick_all_);
  actions->addSpacing(16);
  actions->addWidget(selection_, 1);
  actions->addWidget(post_);
  actions->addWidget(print_);

  // The result of the last run: a panel that folds away, small at first.
  result_toggle_ = new QToolButton(this);
  result_toggle_->setObjectName("mostrar_resultado");
  result_toggle_->setText("Res&ultado de la última corrida");
  result_toggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  result_toggle_->setAutoRaise(true);
  result_toggle_->setCheckable(true);
  result_ = new QPlainTextEdit(this);
  result_->setObjectName("resultado");
  result_->setReadOnly(true);
  result_->setLineWrapMode(QPlainTextEdit::NoWrap);
  result_->setPlaceholderText(
      "Aquí aparece el resultado de cada corrida. Doble clic en un error: su orden en la lista.");
  result_->setMinimumHeight(result_->fontMetrics().lineSpacing() * 3);
  result_->viewport()->installEventFilter(this);
  connect(result_toggle_, &QToolButton::toggled, this, &DeskWindow::set_result_open);
  auto* result_box = new QWidget(this);
  result_box->setObjectName("caja_resultado");
  auto* result_layout = new QVBoxLayout(result_box);
  result_layout->setContentsMargins(0, 0, 0, 0);
  result_layout->setSpacing(2);
  result_layout->addWidget(result_toggle_);
  result_layout->addWidget(result_, 1);

  auto* top = new QWidget(this);
  auto* top_layout = new QVBoxLayout(top);
  top_layout->setContentsMargins(0, 0, 0, 0);
  top_layout->addLayout(chooser);
  top_layout->addLayout(filters);
  top_layout->addWidget(table_, 1);
  top_layout->addLayout(actions);
  split_ = new QSplitter(Qt::Vertical, this);
  split_->setObjectName("division_resultado");
  split_->addWidget(top);
  split_->addWidget(result_box);
  split_->setCollapsible(0, false);
  split_->setStretchFactor(0, 1);
  split_->setStretchFactor(1, 0);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(split_);
  set_result_open(true);
  result_toggle_->setChecked(true);

  // Tab: the table, its buttons, then the choices that fill it.
  QWidget* chain[] = {table_,   tick_all_, untick_all_, post_, print_, account_,       supplier_,
                      from_on_, from_,     to_on_,      to_,   class_, result_toggle_, result_};
  for (std::size_t i = 1; i < std::size(chain); ++i) setTabOrder(chain[i - 1], chain[i]);
}

void DeskWindow::set_result_open(bool open) {
  result_->setVisible(open);
  result_toggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
  result_toggle_->setToolTip(open ? "Ocultar el resultado" : "Mostrar el resultado");
  if (result_toggle_->isChecked() != open) {
    const QSignalBlocker quiet(result_toggle_);
    result_toggle_->setChecked(open);
  }
  // Open, about six lines; the list keeps the rest.
  const int total = std::max(split_->height(), height() / 2);
  const int panel =
      open ? result_->fontMetrics().lineSpacing() * 6 + result_toggle_->sizeHint().height() + 12
           : result_toggle_->sizeHint().height();
  split_->setSizes({std::max(total - panel, 1), panel});
}

void DeskWindow::build_cheques_tab(QWidget* page) {
  cheques_model_ = new ChequeModel(this);
  cheques_filter_ = new ChequeFilter(cheques_model_, this);
  cheque_account_ = new QComboBox(this);
  cheque_account_->setObjectName("cheques_cuenta");
  cheque_status_ = new QComboBox(this);
  cheque_status_->setObjectName("cheques_estado");
  cheque_status_->addItem("Todos", QString());
  for (const QString& name : cheque_states()) cheque_status_->addItem(name, name);
  cheques_from_ = date_edit(this, "cheques_desde");
  cheques_to_ = date_edit(this, "cheques_hasta");
  auto apply_dates = [this] {
    cheques_filter_->set_dates(bound(cheques_from_on_, cheques_from_),
                               bound(cheques_to_on_, cheques_to_));
  };
  auto cheque_date = [this](bool earliest) {
    QString found;
    for (const RegisterCheque& c : cheques_model_->cheques())
      if (!c.date.empty() &&
          (found.isEmpty() || (earliest ? q(c.date) < found : q(c.date) > found)))
        found = q(c.date);
    return QDate::fromString(found, Qt::ISODate);
  };
  cheques_from_on_ = date_switch(
      this, "&Desde", "cheques_usar_desde", cheques_from_,
      [cheque_date] { return cheque_date(true); }, apply_dates);
  cheques_to_on_ = date_switch(
      this, "&Hasta", "cheques_usar_hasta", cheques_to_,
      [cheque_date] { return cheque_date(false); }, apply_dates);
  connect(cheque_account_, &QComboBox::currentIndexChanged, this,
          [this] { cheques_filter_->set_account(cheque_account_->currentData().toString()); });
  connect(cheque_status_, &QComboBox::currentIndexChanged, this,
          [this] { cheques_filter_->set_status(cheque_status_->currentData().toString()); });

  auto* filters = new QHBoxLayout;
  filters->addWidget(label_for(this, "Cuen&ta:", cheque_account_));
  filters->addWidget(cheque_account_, 1);
  filters->addWidget(label_for(this, "E&stado:", cheque_status_));
  filters->addWidget(cheque_status_);
  filters->addWidget(cheques_from_on_);
  filters->addWidget(cheques_from_);
  filters->addWidget(cheques_to_on_);
  filters->addWidget(cheques_to_);
  filters->addStretch(1);

  cheques_table_ = new QTableView(this);
  cheques_table_->setObjectName("cheques");
  cheques_table_->setModel(cheques_filter_);
  cheques_table_->setSortingEnabled(true);
  cheques_table_->sortByColumn(ChequeModel::kNumber, Qt::AscendingOrder);
  cheques_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Several at once (Ctrl, Shift): "Anular cheque…" voids them all.
  cheques_table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  cheques_table_->setAlternatingRowColors(true);
  cheques_table_->setWordWrap(false);
  cheques_table_->setTabKeyNavigation(false);
  cheques_table_->verticalHeader()->hide();
  cheques_table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  cheques_table_->verticalHeader()->setDefaultSectionSize(cheques_table_->fontMetrics().height() +
                                                          8);
  cheques_table_->horizontalHeader()->setStretchLastSection(false);
  cheques_table_->horizontalHeader()->setSectionResizeMode(ChequeModel::kPayee,
                                                           QHeaderView::Stretch);
  cheques_table_->viewport()->installEventFilter(this);  // the payee's tooltip
  {
    const int em = cheques_table_->fontMetrics().averageCharWidth();
    const int widths[] = {20, 10, 12, 13, 30, 6, 18, 40, 14, 14};
    for (int c = 0; c < ChequeModel::kColumns; ++c)
      cheques_table_->setColumnWidth(
          c, std::max(widths[c] * em, cheques_table_->horizontalHeader()->sectionSizeHint(c)));
  }

  cheque_totals_ = new QLabel(this);
  cheque_totals_->setObjectName("cheques_totales");
  cheque_totals_->setWordWrap(true);
  void_ = new QPushButton("&Anular cheque…", this);
  void_->setObjectName("anular_cheque");
  void_->setEnabled(false);
  void_result_ = new QLabel(this);
  void_result_->setObjectName("anulacion");
  void_result_->setWordWrap(true);
  void_result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  connect(void_, &QPushButton::clicked, this, &DeskWindow::void_selected_cheques);
  pending_ = new QPushButton("Imprimir &pendientes…", this);
  pending_->setObjectName("imprimir_pendientes");
  pending_->setToolTip("Imprime los cheques SIN IMPRIMIR con sus propios números");
  pending_->setEnabled(false);
  connect(pending_, &QPushButton::clicked, this, &DeskWindow::print_pending);
  confirm_ = new QPushButton("Con&firmar impresos…", this);
  confirm_->setObjectName("confirmar_impresos");
  confirm_->setToolTip("Pregunta si salieron bien los cheques impresos que la lista muestra");
  confirm_->setEnabled(false);
  connect(confirm_, &QPushButton::clicked, this, &DeskWindow::confirm_shown);
  paper_result_ = new QLabel(this);
  paper_result_->setObjectName("cheques_resultado");
  paper_result_->setWordWrap(true);
  paper_result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  connect(cheques_filter_, &ChequeFilter::shown_changed, this, &DeskWindow::show_cheque_totals);
  connect(cheques_table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &DeskWindow::show_cheque_totals);

  auto* actions = new QHBoxLayout;
  actions->addWidget(cheque_totals_, 1);
  actions->addWidget(confirm_);
  actions->addWidget(pending_);
  actions->addWidget(void_);
  auto* layout = new QVBoxLayout(page);
  layout->addLayout(filters);
  layout->addWidget(cheques_table_, 1);
  layout->addLayout(actions);
  layout->addWidget(void_result_);
  layout->addWidget(paper_result_);

  QWidget* chain[] = {cheques_table_,  confirm_,       pending_,         void_,
                      cheque_account_, cheque_status_, cheques_from_on_, cheques_from_,
                      cheques_to_on_,  cheques_to_};
  for (std::size_t i = 1; i < std::size(chain); ++i) setTabOrder(chain[i - 1], chain[i]);
  show_cheque_totals();
}

void DeskWindow::build_errors_tab(QWidget* page) {
  errors_ = new QTableWidget(0, kErrorColumns, this);
  errors_->setObjectName("errores");
  errors_->setHorizontalHeaderLabels(
      {"Nro.", "Fecha", "Hora", "Orden", "Proveedor", "Usuario", "Mensaje"});
  errors_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  errors_->setSelectionBehavior(QAbstractItemView::SelectRows);
  errors_->verticalHeader()->hide();
  errors_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  errors_->verticalHeader()->setDefaultSectionSize(errors_->fontMetrics().height() + 8);
  errors_->horizontalHeader()->setStretchLastSection(true);
  errors_->setWordWrap(false);
  errors_->setTabKeyNavigation(false);
  errors_->setToolTip("Doble clic en un error que nombra una orden: la orden en la lista");
  const int em = errors_->fontMetrics().averageCharWidth();
  const int widths[] = {8, 12, 8, 14, 32, 12};
  for (int c = 0; c < kErrorMessage; ++c) errors_->setColumnWidth(c, widths[c] * em);
  connect(errors_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
    const QTableWidgetItem* item = errors_->item(row, kErrorOrder);
    if (!item || item->text().isEmpty()) {
      statusBar()->showMessage("Ese error no nombra ninguna orden.", 8000);
      return;
    }
    go_to_order({static_cast<char>(item->data(Qt::UserRole).toInt()), item->text().toStdString()});
  });
  errors_from_ = date_edit(this, "errores_desde");
  errors_to_ = date_edit(this, "errores_hasta");
  auto error_date = [this](bool earliest) {
    QString found;
    for (const ErrorEntry& e : error_entries_)
      if (!e.date.empty() &&
          (found.isEmpty() || (earliest ? q(e.date) < found : q(e.date) > found)))
        found = q(e.date);
    return QDate::fromString(found, Qt::ISODate);
  };
  auto apply = [this] { show_errors(); };
  errors_from_on_ = date_switch(
      this, "&Desde", "errores_usar_desde", errors_from_, [error_date] { return error_date(true); },
      apply);
  errors_to_on_ = date_switch(
      this, "&Hasta", "errores_usar_hasta", errors_to_, [error_date] { return error_date(false); },
      apply);
  auto* filters = new QHBoxLayout;
  filters->addWidget(errors_from_on_);
  filters->addWidget(errors_from_);
  filters->addWidget(errors_to_on_);
  filters->addWidget(errors_to_);
  filters->addStretch(1);
  auto* layout = new QVBoxLayout(page);
  layout->addLayout(filters);
  layout->addWidget(errors_, 1);
}

namespace {

void read_all(const app::RunOptions& o, DeskWindow::Loaded& out) {
  const std::string company = text::from_utf8(o.company);
  out.orders = read_pending_orders(company, out.error);
  std::string accounts_error, cheques_error, errors_error, to_see_error, named_error;
  out.accounts = read_paying_accounts(company, out.orders, accounts_error);
  out.cheques = read_register(cheques_error);
  out.errors = read_error_log(errors_error);
  out.named = read_named_orders(named_order_candidates(out.errors), named_error);
  out.to_see = read_cheques_to_see(to_see_error);
  out.rights = read_rights(text::from_utf8(o.user), text::from_utf8(o.application));
  // The readers of orders.h say their errors in Windows-1252, the others in UTF-8.
  out.error = text::to_utf8(out.error);
  for (const std::string* e : {&cheques_error, &errors_error, &to_see_error})
    if (out.error.empty() && !e->empty()) out.error = text::to_utf8(*e);
  for (const std::string* e : {&accounts_error, &named_error})
    if (out.error.empty() && !e->empty()) out.error = *e;
}

}  // namespace

void DeskWindow::open() {
  const app::RunOptions o = base_;
  loading_ = true;
  worker_->post([this, o] {
    auto loaded = std::make_shared<Loaded>();
    bool allowed = false;
    if (auto failed = app::open_database(o.db)) {
      loaded->error = *failed;
    } else {
      // The access check speaks for itself on refusal, on this desk's Ui.
      window::ScopedUi scoped(*ui_);
      allowed = kserv::O_VERIFI(text::from_utf8(o.user), text::from_utf8(o.application),
                                kserv::kDefaultProcess) != 0;
      if (allowed) read_all(o, *loaded);
      kdata::close_session();
    }
    QMetaObject::invokeMethod(this, [this, loaded, allowed] {
      loading_ = false;
      if (!allowed) {
        if (!loaded->error.empty())
          QMessageBox::critical(nullptr, "No se pudo abrir la base de datos", q(loaded->error));
        emit closed_without_access();
        return;
      }
      show_loaded(*loaded);
      // A posting run by default for a user who may post.
      post_->setChecked(rights_.post);
      show_reminder(loaded->to_see, true);
      show();
      // The account first, unless there is only one to choose.
      if (account_->currentData().isValid())
        table_->setFocus();
      else
        account_->setFocus();
      idle_refresh_->start();
      emit opened();
    });
  });
}

void DeskWindow::refresh() {
  if (busy() || loading_ || !isVisible()) return;
  statusBar()->showMessage("Actualizando…");
  load(false, [this] {
    statusBar()->showMessage("Actualizado a las " + QTime::currentTime().toString("HH:mm"), 5000);
  });
}

void DeskWindow::set_refresh_interval(int ms) { idle_refresh_->setInterval(ms); }

bool DeskWindow::busy() const { return running_ || voiding_; }

void DeskWindow::load(bool after_run, std::function<void()> then) {
  const app::RunOptions o = base_;
  loading_ = true;
  worker_->post([this, o, after_run, then] {
    auto loaded = std::make_shared<Loaded>();
    if (auto failed = app::open_database(o.db)) {
      loaded->error = *failed;
    } else {
      read_all(o, *loaded);
      kdata::close_session();
    }
    QMetaObject::invokeMethod(this, [this, loaded, after_run, then] {
      loading_ = false;
      show_loaded(*loaded);
      show_reminder(loaded->to_see, false);
      emit reloaded();
      if (then) then();
      if (after_run) {
        set_running(false);
        emit run_finished();
      }
    });
  });
}

void DeskWindow::show_loaded(const Loaded& loaded) {
  if (!loaded.error.empty())
    statusBar()->showMessage("No se pudieron leer las órdenes: " + q(loaded.error));
  rights_ = loaded.rights;
  all_orders_ = loaded.orders;
  accounts_ = loaded.accounts;
  show_accounts();
  // The register, and its accounts for the filter.
  const bool first_cheques = cheques_model_->count() == 0;
  std::set<std::tuple<std::string, std::string, std::string>> selected;
  for (const QModelIndex& at : cheques_table_->selectionModel()->selectedRows()) {
    const RegisterCheque& c = cheques_filter_->cheque_at(at.row());
    selected.emplace(c.bank, c.account, c.number);
  }
  const int cheques_scrolled = cheques_table_->verticalScrollBar()->value();
  cheques_model_->set_cheques(loaded.cheques);
  if (first_cheques && !loaded.cheques.empty()) {
    for (int c = 0; c < ChequeModel::kColumns; ++c)
      if (c != ChequeModel::kPayee) cheques_table_->resizeColumnToContents(c);
  }
  const QString account = cheque_account_->currentData().toString();
  std::set<QString> accounts;
  for (const RegisterCheque& c : loaded.cheques) accounts.insert(account_key(c));
  cheque_account_->blockSignals(true);
  cheque_account_->clear();
  cheque_account_->addItem("Todas", QString());
  for (const QString& key : accounts) cheque_account_->addItem(key, key);
  const int at = cheque_account_->findData(account);
  cheque_account_->setCurrentIndex(at < 0 ? 0 : at);
  cheque_account_->blockSignals(false);
  cheques_filter_->set_account(cheque_account_->currentData().toString());
  if (!selected.empty()) {
    QItemSelection again;
    for (int r = 0; r < cheques_filter_->rowCount(); ++r) {
      const RegisterCheque& c = cheques_filter_->cheque_at(r);
      if (selected.count({c.bank, c.account, c.number}))
        again.select(cheques_filter_->index(r, 0),
                     cheques_filter_->index(r, ChequeModel::kColumns - 1));
    }
    cheques_table_->selectionModel()->select(again, QItemSelectionModel::ClearAndSelect);
    cheques_table_->verticalScrollBar()->setValue(cheques_scrolled);
  }
  error_entries_ = loaded.errors;
  named_orders_ = loaded.named;
  show_errors();
  show_rights();
}

void DeskWindow::show_accounts() {
  const QVariant current = account_->currentData();
  const QSignalBlocker quiet(account_);
  account_->clear();
  account_->addItem("Elija la cuenta que paga…", QVariant());
  int with_orders = 0;
  QString only;
  for (const PayingAccount& a : accounts_.accounts) {
    const QString key = q(paying_account_key(a.bank, a.account));
    account_->addItem(account_label(a), key);
    if (a.pending > 0) {
      ++with_orders;
      only = key;
    }
  }
  account_->addItem("Todas las cuentas — solo para corridas a archivo", kAllAccounts);
  int at = current.isValid() ? account_->findData(current) : -1;
  // One account with orders to pay: nothing to choose.
  if (!current.isValid() && with_orders == 1) at = account_->findData(only);
  const bool first = model_->count() == 0;
  account_->setCurrentIndex(at < 0 ? 0 : at);
  show_account_orders();
  if (first) fit_order_columns();
}

void DeskWindow::fit_order_columns() {
  // Each list as wide as what it holds; a reload keeps the clerk's widths.
  if (model_->count() == 0) return;
  for (int c = 0; c < OrderModel::kColumns; ++c)
    if (c != OrderModel::kSupplier) table_->resizeColumnToContents(c);
}

void DeskWindow::show_account_orders() {
  // A reload under the clerk's eyes keeps the row he is on and the part of
  // the list he sees.
  std::optional<OrderKey> current;
  if (const QModelIndex at = table_->currentIndex(); at.isValid()) {
    const PendingOrder& o = model_->order(filter_->mapToSource(at).row());
    current = OrderKey{o.clase, o.consecutive};
  }
  const int column = table_->currentIndex().isValid() ? table_->currentIndex().column() : 0;
  const int scrolled = table_->verticalScrollBar()->value();
  const QVariant chosen = account_->currentData();
  if (!chosen.isValid())
    model_->set_orders({});
  else if (chosen.toString() == kAllAccounts)
    model_->set_orders(all_orders_);
  else
    model_->set_orders(orders_of_account(all_orders_, accounts_, chosen.toString().toStdString()));
  if (current) {
    for (int r = 0; r < model_->count(); ++r) {
      if (model_->order(r).clase != current->first ||
          model_->order(r).consecutive != current->second)
        continue;
      const QModelIndex at = filter_->mapFromSource(model_->index(r, column));
      if (at.isValid())
        table_->selectionModel()->setCurrentIndex(
            at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      break;
    }
    table_->verticalScrollBar()->setValue(scrolled);
  }
  show_selection();
}

void DeskWindow::show_rights() {
  const bool idle = !busy();
  post_->setEnabled(idle && rights_.post);
  if (!rights_.post) post_->setChecked(false);
  post_->setToolTip(rights_.post
                        ? "Contabiliza los egresos y numera los cheques de las órdenes impresas"
                        : "Su usuario no tiene permiso para contabilizar. Pídalo con: " +
                              grant(kserv::kPostingProcess));
  show_cheque_totals();
}

void DeskWindow::show_cheque_totals() {
  // What still pays its orders apart from what was voided or spoiled.
  cheque_totals_->setText(cheques_filter_->register_totals().line());
  const QModelIndexList chosen = cheques_table_->selectionModel()->selectedRows();
  const bool idle = !busy();
  // The cheques selected that still pay their orders, on paper or not.
  int outstanding = 0;
  for (const QModelIndex& at : chosen)
    outstanding +=
        kutil::is_outstanding(text::from_utf8(cheques_filter_->cheque_at(at.row()).status));
  void_->setText(outstanding > 1 ? QString("&Anular %1 cheques…").arg(outstanding)
                                 : QString("&Anular cheque…"));
  void_->setEnabled(idle && rights_.void_cheques && outstanding > 0);
  void_->setToolTip(rights_.void_cheques
                        ? "Anula los cheques seleccionados (Ctrl o Mayús para varios): cada uno "
                          "reversa su comprobante y su orden vuelve a quedar pendiente"
                        : "Su usuario no tiene permiso para anular cheques. Pídalo con: " +
                              grant(kutil::kVoidProcess));
  bool any_to_print = false;
  for (const RegisterCheque& c : cheques_model_->cheques())
    any_to_print = any_to_print || awaits_paper(c);
  pending_->setEnabled(idle && any_to_print);
  confirm_->setEnabled(idle && !cheques_filter_->shown_awaiting_confirmation().empty());
}

void DeskWindow::void_selected_cheques() {
  if (busy() || !rights_.void_cheques) return;
  std::vector<RegisterCheque> chosen;
  for (const QModelIndex& at : cheques_table_->selectionModel()->selectedRows()) {
    const RegisterCheque& c = cheques_filter_->cheque_at(at.row());
    if (kutil::is_outstanding(text::from_utf8(c.status))) chosen.push_back(c);
  }
  if (chosen.empty()) return;
  std::sort(chosen.begin(), chosen.end(), [](const RegisterCheque& a, const RegisterCheque& b) {
    return std::tie(a.bank, a.account, a.numero) < std::tie(b.bank, b.account, b.numero);
  });
  VoidDialog dialog(chosen, this);
  if (dialog.exec() != QDialog::Accepted) return;
  std::vector<ChequeToVoid> cheques;
  for (const RegisterCheque& c : chosen) cheques.push_back({c.bank, c.account, c.number});
  const std::string reason = dialog.reason().toStdString();
  const bool spoiled = dialog.spoiled();
  const app::RunOptions o = base_;
  voiding_ = true;
  show_rights();
  void_result_->setText(chosen.size() == 1 ? "Anulando el cheque " + q(chosen.front().number) + "…"
                                           : QString("Anulando %1 cheques…").arg(chosen.size()));
  worker_->post([this, o, cheques, reason, spoiled] {
    VoidResult result;
    {
      // A refusal of the access check speaks for itself, on this desk's Ui.
      window::ScopedUi scoped(*ui_);
      result = void_cheques(o, cheques, reason, spoiled);
    }
    QMetaObject::invokeMethod(this, [this, lines = void_lines(result)] {
      QStringList said;
      for (const std::string& line : lines) said << q(line);
      void_result_->setText(said.join('\n'));
      if (!said.isEmpty()) statusBar()->showMessage(said.front());
    });
    // The tables again: a voided order is pending again.
    load(false, [this] {
      voiding_ = false;
      show_rights();
      emit void_finished();
    });
  });
}

void DeskWindow::show_selection() {
  const int n = filter_->selected_count();
  if (!account_->currentData().isValid()) {
    selection_->setText("Elija primero, arriba, la cuenta que paga.");
  } else {
    selection_->setText(QString("%1 %2 seleccionada%3 de %4 — total %5")
                            .arg(count_text(n))
                            .arg(n == 1 ? "orden" : "órdenes")
                            .arg(n == 1 ? "" : "s")
                            .arg(count_text(filter_->rowCount()))
                            .arg(money(filter_->selected_total())));
  }
  print_->setEnabled(!running_ && n > 0);
}

void DeskWindow::show_errors() {
  const QDate from_date = bound(errors_from_on_, errors_from_);
  const QDate to_date = bound(errors_to_on_, errors_to_);
  const QString from = from_date.isValid() ? from_date.toString(Qt::ISODate) : QString();
  const QString to = to_date.isValid() ? to_date.toString(Qt::ISODate) : QString();
  errors_->setUpdatesEnabled(false);
  errors_->setRowCount(0);
  int rows = 0;
  for (const ErrorEntry& e : error_entries_) {
    const QString date = q(e.date);
    if ((!from.isEmpty() && date < from) || (!to.isEmpty() && date > to)) continue;
    ++rows;
  }
  errors_->setRowCount(rows);
  int row = 0;
  for (const ErrorEntry& e : error_entries_) {
    const QString date = q(e.date);
    if ((!from.isEmpty() && date < from) || (!to.isEmpty() && date > to)) continue;
    const std::optional<NamedOrder> order = order_of(e, named_orders_);
    const QString cells[kErrorColumns] = {QString::number(e.id),
                                          date,
                                          q(e.time),
                                          order ? q(order->consecutive) : QString(),
                                          order ? q(order->supplier) : QString(),
                                          q(e.user),
                                          q(e.message)};
    for (int c = 0; c < kErrorColumns; ++c) {
      auto* item = new QTableWidgetItem(cells[c]);
      if (c == kErrorMessage || c == kErrorSupplier) item->setToolTip(cells[c]);
      if (c == kErrorOrder && order) item->setData(Qt::UserRole, static_cast<int>(order->clase));
      errors_->setItem(row, c, item);
    }
    ++row;
  }
  // Numbers, dates, times, orders and users whole; the message takes the rest.
  for (int c : {kErrorId, kErrorDate, kErrorTime, kErrorOrder, kErrorUser})
    errors_->resizeColumnToContents(c);
  errors_->setUpdatesEnabled(true);
}

bool DeskWindow::go_to_order(const OrderKey& order) {
  auto pending = std::find_if(all_orders_.begin(), all_orders_.end(), [&](const PendingOrder& o) {
    return o.clase == order.first && o.consecutive == order.second;
  });
  if (pending == all_orders_.end()) {
    statusBar()->showMessage(
        "La orden " + q(order.second) + " ya no está pendiente: búsquela en la pestaña Cheques.",
        10000);
    return false;
  }
  // Its account, unless the list holds every account's orders.
  if (account_->currentData().toString() != kAllAccounts) {
    auto of = accounts_.account_of.find(order);
    const int at =
        account_->findData(of == accounts_.account_of.end() ? kAllAccounts : q(of->second));
    if (at >= 0 && at != account_->currentIndex()) account_->setCurrentIndex(at);
  }
  int row = -1;
  for (int r = 0; r < model_->count() && row < 0; ++r)
    if (model_->order(r).clase == order.first && model_->order(r).consecutive == order.second)
      row = r;
  if (row < 0) return false;
  QModelIndex shown = filter_->mapFromSource(model_->index(row, OrderModel::kConsecutive));
  if (!shown.isValid()) {
    // The filters hide it: opened, they show it.
    supplier_->clear();
    from_on_->setChecked(false);
    to_on_->setChecked(false);
    class_->setCurrentIndex(0);
    shown = filter_->mapFromSource(model_->index(row, OrderModel::kConsecutive));
  }
  tabs_->setCurrentWidget(orders_page_);
  table_->setCurrentIndex(shown);
  table_->selectionModel()->select(shown,
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  table_->scrollTo(shown, QAbstractItemView::PositionAtCenter);
  table_->setFocus();
  statusBar()->showMessage("La orden " + q(order.second) + " de " + q(pending->supplier), 8000);
  return true;
}

bool DeskWindow::eventFilter(QObject* watched, QEvent* event) {
  if (table_ && watched == table_ && event->type() == QEvent::KeyPress) {
    // Space ticks the current row, whatever its column.
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
      const QModelIndex at = table_->currentIndex();
      if (at.isValid()) {
        const int row = filter_->mapToSource(at).row();
        model_->set_ticked(row, !model_->ticked(row));
      }
      return true;
    }
  }
  if (result_ && watched == result_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    // The order an error of the run names, in the list.
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const int line = result_->cursorForPosition(mouse->position().toPoint()).blockNumber();
    if (line >= 0 && line < static_cast<int>(result_orders_.size()) && result_orders_[line]) {
      go_to_order(*result_orders_[line]);
      return true;
    }
  }
  if (cheques_table_ && watched == cheques_table_->viewport() && event->type() == QEvent::ToolTip) {
    // The payee's full name, which its column may cut.
    const auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex at = cheques_table_->indexAt(help->pos());
    if (at.isValid() && at.column() == ChequeModel::kPayee) {
      QToolTip::showText(help->globalPos(), at.data(Qt::DisplayRole).toString(),
                         cheques_table_->viewport());
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void DeskWindow::open_alignment() {
  auto* dialog = new AlignmentDialog(*worker_, base_.db,
                                     printers_ ? printers_() : window::cups_printers(), this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
}

void DeskWindow::closeEvent(QCloseEvent* event) {
  // The run's windows belong to this one, and the worker waits on them.
  if (running_) {
    event->ignore();
    return;
  }
  idle_refresh_->stop();
  QMainWindow::closeEvent(event);
}

void DeskWindow::set_running(bool on, const QString& doing) {
  running_ = on;
  centralWidget()->setEnabled(!on);
  refresh_action_->setEnabled(!on);
  statusBar()->showMessage(on ? (doing.isEmpty() ? "Imprimiendo cheques…" : doing) : QString());
  show_selection();
  show_rights();
}

void DeskWindow::print_cheques() {
  if (running_) return;
  const QVariant account = account_->currentData();
  const std::vector<PendingOrder> chosen = filter_->selection();
  if (chosen.empty() || !account.isValid()) return;
  const bool all_accounts = account.toString() == kAllAccounts;
  app::RunOptions o = base_;
  o.select.clear();
  std::vector<std::pair<char, std::string>> orders;
  for (const PendingOrder& p : chosen) {
    o.select.emplace_back(std::string(1, p.clase), p.consecutive);
    orders.emplace_back(p.clase, p.consecutive);
  }
  const bool posting = post_->isChecked() && rights_.post;
  set_running(true);
  // The accounts the orders pay from, read now: a posting run proposes
  // where the stack in the printer starts from them, and no run sends two
  // accounts' cheques to one printer.
  const std::string db = base_.db;
  worker_->post([this, db, orders, o, posting, all_accounts] {
    auto accounts = std::make_shared<std::vector<TrayAccount>>();
    std::string error;
    if (auto failed = app::open_database(db)) {
      error = *failed;
    } else {
      *accounts = read_tray_accounts(orders, error);
      kdata::close_session();
      error = text::to_utf8(error);
    }
    QMetaObject::invokeMethod(this, [this, accounts, error, o, posting, all_accounts] {
      if (!error.empty()) {
        show_result({{"No se pudieron leer las cuentas de las órdenes: " + error}});
        set_running(false);
        return;
      }
      if (!posting) {
        start_run(o, false, all_accounts, accounts->size());
        return;
      }
      TrayDialog tray(*accounts, this);
      if (tray.exec() != QDialog::Accepted) {
        set_running(false);
        return;
      }
      app::RunOptions numbered = o;
      numbered.first_cheques = tray.first_cheques();
      numbered.renumber = tray.renumber();
      start_run(std::move(numbered), true, all_accounts, accounts->size());
    });
  });
}

void DeskWindow::start_run(app::RunOptions o, bool posting, bool all_accounts,
                           std::size_t accounts) {
  // A posting run: GLO:STRING99 begins with 0.
  o.string99.assign(posting ? 1 : 0, '0');
  auto run_ui = std::make_shared<RunUi>(*ui_, PaperRule{posting, all_accounts, accounts});
  o.ui = run_ui.get();
  // The error log as last read: what the run adds comes after.
  int last_record = 0;
  for (const ErrorEntry& e : error_entries_) last_record = std::max(last_record, e.id);
  worker_->post([this, o, posting, run_ui, last_record] {
    auto result = std::make_shared<RunResult>();
    result->posting = posting;
    std::string error;
    // The stack in the printer first: each account's next cheque moves to
    // where it starts (once there, moving it again changes nothing).
    std::vector<std::string> moved;
    if (auto refused = app::move_first_cheques(o, &moved)) {
      QMetaObject::invokeMethod(this, [this, why = *refused] {
        show_result({{"No se imprimió nada; el primer cheque de la bandeja: " + why}});
      });
      load(true);
      return;
    }
    std::optional<app::RunOutcome> outcome = app::run_once(o, error);
    auto cheques = std::make_shared<std::vector<app::ChequeSummary>>();
    if (outcome) {
      result->outcome = std::move(*outcome);
      if (const auto& c = kserv::device_choice()) {
        result->files = files_written(c->destination, c->tmp_base, result->outcome);
        result->printer = text::to_utf8(text::clip(c->printer));
      }
      *cheques = cheques_of(result->outcome);
    }
    if (run_ui->refused_printer()) result->printer_refused = run_ui->refusal();
    // The table again: a posted order has left the pending list. Then what
    // the run did, its errors with the orders they name as just read, and
    // the question about the cheques on paper.
    load(true, [this, result, error, moved, cheques, last_record, ok = outcome.has_value()] {
      std::vector<ResultLine> lines;
      for (const std::string& line : moved) lines.push_back({line});
      if (!ok) {
        lines.push_back({"No se pudo hacer la corrida: " + error});
      } else {
        result->records =
            run_records(result->outcome.rru, error_entries_, last_record, named_orders_);
        for (ResultLine& line : result_entries(*result)) lines.push_back(std::move(line));
      }
      show_result(lines);
      ask_confirmation(printed_cheques(*cheques, cheques_model_->cheques()), result->printer);
    });
  });
}

void DeskWindow::show_result(const std::vector<ResultLine>& lines) {
  QStringList text;
  result_orders_.clear();
  for (const ResultLine& line : lines) {
    // One line a block, so that a block names its line's order.
    text << q(line.text).replace('\n', ' ');
    if (line.order.empty())
      result_orders_.emplace_back();
    else
      result_orders_.emplace_back(OrderKey{line.clase, line.order});
  }
  result_->setPlainText(text.join('\n'));
  // Open, and tall enough for what it says (up to a dozen lines).
  if (!result_toggle_->isChecked()) set_result_open(true);
  const int wanted =
      result_->fontMetrics().lineSpacing() * std::min<int>(static_cast<int>(lines.size()) + 1, 12) +
      result_toggle_->sizeHint().height() + 16;
  QList<int> sizes = split_->sizes();
  if (sizes.size() == 2 && sizes[1] < wanted) {
    const int total = sizes[0] + sizes[1];
    split_->setSizes({std::max(total - wanted, total / 2), std::min(wanted, total / 2)});
  }
}

void DeskWindow::ask_confirmation(std::vector<ConfirmCheque> cheques, const std::string& printer) {
  if (cheques.empty()) return;
  auto* dialog = new ConfirmDialog(std::move(cheques), q(printer), rights_.void_cheques,
                                   grant(kutil::kVoidProcess), this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::finished, this, [this, dialog, printer] {
    const ConfirmDialog::Answer answer = dialog->answer();
    if (answer == ConfirmDialog::Answer::kNone) {
      show_paper_lines(
          {"Los cheques impresos quedan sin confirmar: confírmelos con «Confirmar "
           "impresos…» en la pestaña Cheques."});
      return;
    }
    // Spoiling a form is a void: only with its right.
    const std::set<int> damaged = answer == ConfirmDialog::Answer::kAllGood || !dialog->may_spoil()
                                      ? std::set<int>()
                                      : dialog->model()->damaged();
    const std::vector<kutil::ConfirmRequest> requests =
        confirm_requests(dialog->model()->cheques(), damaged);
    const app::RunOptions o = base_;
    start_paper_task(damaged.empty() ? "Confirmando los cheques…"
                                     : "Confirmando los cheques y reimprimiendo los dañados…",
                     [o, requests, printer] { return confirm_and_reprint(o, requests, printer); });
  });
  dialog->open();
}

void DeskWindow::start_paper_task(const QString& doing, std::function<PaperResult()> task) {
  set_running(true, doing);
  worker_->post([this, task] {
    auto result = std::make_shared<PaperResult>(task());
    QMetaObject::invokeMethod(this, [this, result] { show_paper_lines(result->lines); });
    load(false, [this, result] {
      set_running(false);
      // The cheques just put on paper: did they come out well?
      ask_confirmation(printed_cheques(result->cheques, cheques_model_->cheques()),
                       result->printer);
      emit paper_finished();
    });
  });
}

void DeskWindow::show_paper_lines(const std::vector<std::string>& lines) {
  QStringList said;
  for (const std::string& line : lines) said << q(line).replace('\n', ' ');
  const QString text = said.join('\n');
  paper_result_->setText(text);
  if (!said.isEmpty()) {
    result_->appendPlainText(text);
    result_orders_.resize(result_->document()->blockCount());
    statusBar()->showMessage(said.front());
  }
}

void DeskWindow::print_pending() {
  if (busy()) return;
  const std::vector<RegisterCheque> shown = cheques_filter_->shown_awaiting_paper();
  int all = 0;
  for (const RegisterCheque& c : cheques_model_->cheques()) all += awaits_paper(c) ? 1 : 0;
  PendingDialog dialog(printers_ ? printers_() : window::cups_printers(),
                       static_cast<int>(shown.size()), all, this);
  if (dialog.exec() != QDialog::Accepted) return;
  kutil::ChequeFilter filter;
  if (dialog.only_shown()) filter = cheques_filter_->awaiting_paper_filter();
  const app::RunOptions o = base_;
  const std::string printer = dialog.printer();
  start_paper_task("Imprimiendo los cheques pendientes…",
                   [o, filter, printer] { return print_pending_cheques(o, filter, printer); });
}

void DeskWindow::confirm_shown() {
  if (busy()) return;
  const std::vector<RegisterCheque> shown = cheques_filter_->shown_awaiting_confirmation();
  ask_confirmation(cheques_to_confirm(shown), printer_of(shown));
}

void DeskWindow::show_reminder(const ChequesToSee& to_see, bool at_opening) {
  // Said once, at opening; later reads only keep its numbers true.
  if (!at_opening && reminder_box_->isHidden()) return;
  if (to_see.unconfirmed == 0 && to_see.unprinted == 0) {
    reminder_box_->hide();
    return;
  }
  auto cheques = [](int n) { return QString("%1 cheque%2").arg(n).arg(n == 1 ? "" : "s"); };
  QStringList parts;
  if (to_see.unprinted > 0)
    parts << cheques(to_see.unprinted) + " sin imprimir (se imprimen con «Imprimir pendientes…»)";
  if (to_see.unconfirmed > 0)
    parts << cheques(to_see.unconfirmed) + (to_see.unconfirmed == 1 ? " impreso" : " impresos") +
                 " sin confirmar (revise los formatos y use «Confirmar impresos…»)";
  reminder_->setText("El registro tiene " + parts.join(" y ") + ", en la pestaña Cheques.");
  reminder_box_->show();
}

}  // namespace desk
