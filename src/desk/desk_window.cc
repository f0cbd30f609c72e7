#include "desk/desk_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>
#include <map>
#include <set>

#include <fmt/format.h>

#include "app/cheque_void.h"
#include "app/database.h"
#include "desk/alignment_dialog.h"
#include "desk/confirm_dialog.h"
#include "desk/pending_dialog.h"
#include "desk/tray_dialog.h"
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
  std::vector<RegisterCheque> cheques;
  std::vector<ErrorEntry> errors;
  ChequesToSee to_see;
  bool may_post = false;
};

namespace {

QString q(const std::string& utf8) { return QString::fromStdString(utf8); }

// Reads what the desk shows, on the calling thread's open session.
void read_all(const app::RunOptions& o, DeskWindow::Loaded& out);

QDateEdit* date_edit(QWidget* parent, const char* name) {
  auto* d = new QDateEdit(QDate::currentDate(), parent);
  d->setObjectName(name);
  d->setCalendarPopup(true);
  d->setDisplayFormat("yyyy-MM-dd");
  d->setEnabled(false);
  return d;
}

QCheckBox* date_switch(QWidget* parent, const char* label, const char* name, QDateEdit* edit) {
  auto* c = new QCheckBox(label, parent);
  c->setObjectName(name);
  QObject::connect(c, &QCheckBox::toggled, edit, &QDateEdit::setEnabled);
  return c;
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
  ui_ = std::make_unique<window::DesktopUi>(std::move(settings));
  build();
  worker_ = std::make_unique<Worker>();
}

DeskWindow::~DeskWindow() = default;

void DeskWindow::build() {
  setObjectName("escritorio");
  setWindowTitle(q(fmt::format("Pago a proveedores — {} ({})", base_.user,
                               base_.company.empty() ? "todas las compañías" : base_.company)));
  model_ = new OrderModel(this);
  filter_ = new OrderFilter(model_, this);

  // The pending orders.
  supplier_ = new QLineEdit(this);
  supplier_->setObjectName("filtro_proveedor");
  supplier_->setPlaceholderText("Nombre o NIT del proveedor");
  supplier_->setClearButtonEnabled(true);
  from_ = date_edit(this, "desde");
  to_ = date_edit(this, "hasta");
  from_on_ = date_switch(this, "Desde", "usar_desde", from_);
  to_on_ = date_switch(this, "Hasta", "usar_hasta", to_);
  bank_ = new QComboBox(this);
  bank_->setObjectName("filtro_banco");
  class_ = new QComboBox(this);
  class_->setObjectName("filtro_clase");
  class_->addItem("Todas", 0);
  class_->addItem("Ordinarias", static_cast<int>('N'));
  class_->addItem("Globales", static_cast<int>('G'));

  auto apply_dates = [this] {
    filter_->set_dates(from_on_->isChecked() ? from_->date() : QDate(),
                       to_on_->isChecked() ? to_->date() : QDate());
  };
  connect(supplier_, &QLineEdit::textChanged, filter_, &OrderFilter::set_supplier_text);
  for (QCheckBox* c : {from_on_, to_on_}) connect(c, &QCheckBox::toggled, this, apply_dates);
  for (QDateEdit* d : {from_, to_}) connect(d, &QDateEdit::dateChanged, this, apply_dates);
  connect(bank_, &QComboBox::currentIndexChanged, this,
          [this] { filter_->set_bank(bank_->currentData().toString()); });
  connect(class_, &QComboBox::currentIndexChanged, this,
          [this] { filter_->set_class(static_cast<char>(class_->currentData().toInt())); });

  auto* filters = new QHBoxLayout;
  filters->addWidget(new QLabel("Proveedor:", this));
  filters->addWidget(supplier_, 2);
  filters->addWidget(from_on_);
  filters->addWidget(from_);
  filters->addWidget(to_on_);
  filters->addWidget(to_);
  filters->addWidget(new QLabel("Banco:", this));
  filters->addWidget(bank_, 1);
  filters->addWidget(new QLabel("Clase:", this));
  filters->addWidget(class_);

  table_ = new QTableView(this);
  table_->setObjectName("ordenes");
  table_->setModel(filter_);
  table_->setSortingEnabled(true);
  table_->sortByColumn(OrderModel::kConsecutive, Qt::AscendingOrder);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setAlternatingRowColors(true);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 8);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  table_->horizontalHeader()->setStretchLastSection(true);
  const int em = table_->fontMetrics().averageCharWidth();
  const int widths[] = {16, 10, 14, 40, 18, 12, 14, 24};
  for (int c = 0; c < OrderModel::kColumns; ++c) table_->setColumnWidth(c, widths[c] * em);
  // A double click ticks or unticks the row, as its box does.
  connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& at) {
    int row = filter_->mapToSource(at).row();
    model_->set_ticked(row, !model_->ticked(row));
  });

  auto* tick_all = new QPushButton("Marcar todas", this);
  tick_all->setObjectName("marcar_todas");
  auto* untick_all = new QPushButton("Desmarcar", this);
  untick_all->setObjectName("desmarcar");
  connect(tick_all, &QPushButton::clicked, this, [this] { filter_->tick_all_shown(true); });
  connect(untick_all, &QPushButton::clicked, this, [this] { filter_->tick_all_shown(false); });
  selection_ = new QLabel(this);
  selection_->setObjectName("seleccion");
  QFont bold = selection_->font();
  bold.setBold(true);
  selection_->setFont(bold);
  post_ = new QCheckBox("Contabilizar", this);
  post_->setObjectName("contabilizar");
  print_ = new QPushButton("Imprimir cheques", this);
  print_->setObjectName("imprimir_cheques");
  print_->setDefault(true);
  connect(print_, &QPushButton::clicked, this, &DeskWindow::print_cheques);
  connect(filter_, &OrderFilter::selection_changed, this, &DeskWindow::show_selection);

  auto* actions = new QHBoxLayout;
  actions->addWidget(tick_all);
  actions->addWidget(untick_all);
  actions->addSpacing(16);
  actions->addWidget(selection_, 1);
  actions->addWidget(post_);
  actions->addWidget(print_);

  result_ = new QPlainTextEdit(this);
  result_->setObjectName("resultado");
  result_->setReadOnly(true);
  result_->setPlaceholderText("Aquí aparece el resultado de cada corrida.");
  auto* result_box = new QGroupBox("Resultado de la última corrida", this);
  auto* result_layout = new QVBoxLayout(result_box);
  result_layout->addWidget(result_);

  auto* orders_page = new QWidget(this);
  auto* top = new QWidget(this);
  auto* top_layout = new QVBoxLayout(top);
  top_layout->setContentsMargins(0, 0, 0, 0);
  top_layout->addLayout(filters);
  top_layout->addWidget(table_, 1);
  top_layout->addLayout(actions);
  auto* split = new QSplitter(Qt::Vertical, this);
  split->addWidget(top);
  split->addWidget(result_box);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);
  result_->setMinimumHeight(result_->fontMetrics().lineSpacing() * 8);
  auto* orders_layout = new QVBoxLayout(orders_page);
  orders_layout->addWidget(split);

  // The error log.
  errors_ = new QTableWidget(0, 5, this);
  errors_->setObjectName("errores");
  errors_->setHorizontalHeaderLabels({"Nro.", "Fecha", "Hora", "Usuario", "Mensaje"});
  errors_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  errors_->verticalHeader()->hide();
  errors_->horizontalHeader()->setStretchLastSection(true);
  errors_->setWordWrap(false);
  errors_->setColumnWidth(0, 8 * em);
  errors_->setColumnWidth(1, 12 * em);
  errors_->setColumnWidth(2, 8 * em);
  errors_->setColumnWidth(3, 12 * em);
  errors_from_ = date_edit(this, "errores_desde");
  errors_to_ = date_edit(this, "errores_hasta");
  errors_from_on_ = date_switch(this, "Desde", "errores_usar_desde", errors_from_);
  errors_to_on_ = date_switch(this, "Hasta", "errores_usar_hasta", errors_to_);
  for (QCheckBox* c : {errors_from_on_, errors_to_on_})
    connect(c, &QCheckBox::toggled, this, &DeskWindow::show_errors);
  for (QDateEdit* d : {errors_from_, errors_to_})
    connect(d, &QDateEdit::dateChanged, this, &DeskWindow::show_errors);
  auto* errors_page = new QWidget(this);
  auto* errors_filters = new QHBoxLayout;
  errors_filters->addWidget(errors_from_on_);
  errors_filters->addWidget(errors_from_);
  errors_filters->addWidget(errors_to_on_);
  errors_filters->addWidget(errors_to_);
  errors_filters->addStretch(1);
  auto* errors_layout = new QVBoxLayout(errors_page);
  errors_layout->addLayout(errors_filters);
  errors_layout->addWidget(errors_, 1);

  auto* cheques_page = new QWidget(this);
  build_cheques_tab(cheques_page);

  auto* tabs = new QTabWidget(this);
  tabs->setObjectName("pestanas");
  tabs->addTab(orders_page, "Órdenes pendientes");
  tabs->addTab(cheques_page, "Cheques");
  tabs->addTab(errors_page, "Registro de errores");

  // The notice of cheques that wait for the clerk: shown, never asked.
  reminder_box_ = new QFrame(this);
  reminder_box_->setObjectName("aviso_cheques");
  reminder_box_->setStyleSheet(
      "#aviso_cheques { background: #fff4ce; border: 1px solid #e0c060; border-radius: 3px; }");
  reminder_ = new QLabel(reminder_box_);
  reminder_->setObjectName("recordatorio");
  reminder_->setWordWrap(true);
  auto* dismiss = new QPushButton("Entendido", reminder_box_);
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
  central_layout->addWidget(tabs, 1);
  setCentralWidget(central);

  QMenu* settings_menu = menuBar()->addMenu("&Configuración");
  QAction* alignment = settings_menu->addAction("Alineación de impresoras…");
  alignment->setObjectName("alineacion_impresoras");
  connect(alignment, &QAction::triggered, this, &DeskWindow::open_alignment);
  resize(1180, 720);
  show_selection();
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
  cheques_from_on_ = date_switch(this, "Desde", "cheques_usar_desde", cheques_from_);
  cheques_to_on_ = date_switch(this, "Hasta", "cheques_usar_hasta", cheques_to_);
  auto apply_dates = [this] {
    cheques_filter_->set_dates(cheques_from_on_->isChecked() ? cheques_from_->date() : QDate(),
                               cheques_to_on_->isChecked() ? cheques_to_->date() : QDate());
  };
  for (QCheckBox* c : {cheques_from_on_, cheques_to_on_})
    connect(c, &QCheckBox::toggled, this, apply_dates);
  for (QDateEdit* d : {cheques_from_, cheques_to_})
    connect(d, &QDateEdit::dateChanged, this, apply_dates);
  connect(cheque_account_, &QComboBox::currentIndexChanged, this,
          [this] { cheques_filter_->set_account(cheque_account_->currentData().toString()); });
  connect(cheque_status_, &QComboBox::currentIndexChanged, this,
          [this] { cheques_filter_->set_status(cheque_status_->currentData().toString()); });

  auto* filters = new QHBoxLayout;
  filters->addWidget(new QLabel("Cuenta:", this));
  filters->addWidget(cheque_account_, 1);
  filters->addWidget(new QLabel("Estado:", this));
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
  cheques_table_->setSelectionMode(QAbstractItemView::SingleSelection);
  cheques_table_->setAlternatingRowColors(true);
  cheques_table_->verticalHeader()->hide();
  cheques_table_->horizontalHeader()->setStretchLastSection(true);
  const int em = cheques_table_->fontMetrics().averageCharWidth();
  const int widths[] = {20, 10, 12, 13, 30, 11, 18, 40, 14, 14};
  for (int c = 0; c < ChequeModel::kColumns; ++c) cheques_table_->setColumnWidth(c, widths[c] * em);

  cheque_totals_ = new QLabel(this);
  cheque_totals_->setObjectName("cheques_totales");
  void_ = new QPushButton("Anular cheque…", this);
  void_->setObjectName("anular_cheque");
  void_->setEnabled(false);
  void_result_ = new QLabel(this);
  void_result_->setObjectName("anulacion");
  void_result_->setWordWrap(true);
  void_result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  connect(void_, &QPushButton::clicked, this, &DeskWindow::void_selected_cheque);
  pending_ = new QPushButton("Imprimir pendientes…", this);
  pending_->setObjectName("imprimir_pendientes");
  pending_->setToolTip("Imprime los cheques SIN IMPRIMIR con sus propios números");
  pending_->setEnabled(false);
  connect(pending_, &QPushButton::clicked, this, &DeskWindow::print_pending);
  confirm_ = new QPushButton("Confirmar impresos…", this);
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
  show_cheque_totals();
}

namespace {

void read_all(const app::RunOptions& o, DeskWindow::Loaded& out) {
  out.orders = read_pending_orders(text::from_utf8(o.company), out.error);
  std::string cheques_error, errors_error;
  out.cheques = read_register(cheques_error);
  out.errors = read_error_log(errors_error);
  if (out.error.empty()) out.error = cheques_error;
  if (out.error.empty()) out.error = errors_error;
  std::string to_see_error;
  out.to_see = read_cheques_to_see(to_see_error);
  if (out.error.empty()) out.error = to_see_error;
  out.may_post = may_post(text::from_utf8(o.user), text::from_utf8(o.application));
  out.error = text::to_utf8(out.error);
}

}  // namespace

void DeskWindow::open() {
  const app::RunOptions o = base_;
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
      if (!allowed) {
        if (!loaded->error.empty())
          QMessageBox::critical(nullptr, "No se pudo abrir la base de datos", q(loaded->error));
        emit closed_without_access();
        return;
      }
      post_->setChecked(loaded->may_post);
      show_loaded(*loaded);
      show_reminder(loaded->to_see, true);
      show();
      emit opened();
    });
  });
}

void DeskWindow::load(bool after_run, std::function<void()> then) {
  const app::RunOptions o = base_;
  worker_->post([this, o, after_run, then] {
    auto loaded = std::make_shared<Loaded>();
    if (auto failed = app::open_database(o.db)) {
      loaded->error = *failed;
    } else {
      read_all(o, *loaded);
      kdata::close_session();
    }
    QMetaObject::invokeMethod(this, [this, loaded, after_run, then] {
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
  may_post_ = loaded.may_post;
  model_->set_orders(loaded.orders);
  // Columns as wide as what they hold, once: later loads keep the clerk's.
  if (!columns_fitted_ && !loaded.orders.empty()) {
    columns_fitted_ = true;
    table_->resizeColumnsToContents();
    const int most = table_->fontMetrics().averageCharWidth() * 45;
    if (table_->columnWidth(OrderModel::kSupplier) > most)
      table_->setColumnWidth(OrderModel::kSupplier, most);
  }
  // The banks the orders are paid from, for the filter.
  const QString current = bank_->currentData().toString();
  std::map<std::string, std::string> banks;
  for (const PendingOrder& o : loaded.orders)
    if (!o.bank.empty()) banks[o.bank] = o.bank_name;
  bank_->blockSignals(true);
  bank_->clear();
  bank_->addItem("Todos", QString());
  for (const auto& [code, name] : banks) bank_->addItem(q(code + " " + name), q(code));
  int at = bank_->findData(current);
  bank_->setCurrentIndex(at < 0 ? 0 : at);
  bank_->blockSignals(false);
  filter_->set_bank(bank_->currentData().toString());
  // The register, and its accounts for the filter.
  cheques_model_->set_cheques(loaded.cheques);
  const QString account = cheque_account_->currentData().toString();
  std::set<QString> accounts;
  for (const RegisterCheque& c : loaded.cheques) accounts.insert(account_key(c));
  cheque_account_->blockSignals(true);
  cheque_account_->clear();
  cheque_account_->addItem("Todas", QString());
  for (const QString& key : accounts) cheque_account_->addItem(key, key);
  at = cheque_account_->findData(account);
  cheque_account_->setCurrentIndex(at < 0 ? 0 : at);
  cheque_account_->blockSignals(false);
  cheques_filter_->set_account(cheque_account_->currentData().toString());
  error_entries_ = loaded.errors;
  show_errors();
}

void DeskWindow::show_cheque_totals() {
  QStringList parts;
  for (const ChequeTotal& t : cheques_filter_->totals()) {
    const QString n = QString("%1 cheque%2").arg(t.count).arg(t.count == 1 ? "" : "s");
    if (t.status.isEmpty())
      parts << QString("total %1, %2").arg(n, money(t.amount));
    else
      parts << QString("%1: %2, %3").arg(t.status, n, money(t.amount));
  }
  cheque_totals_->setText(parts.join(" · "));
  const QModelIndexList chosen = cheques_table_->selectionModel()->selectedRows();
  const bool idle = !voiding_ && !running_;
  // A cheque that still pays its order, on paper or not, may be voided.
  void_->setEnabled(idle && !chosen.isEmpty() &&
                    kutil::is_outstanding(
                        text::from_utf8(cheques_filter_->cheque_at(chosen.front().row()).status)));
  bool any_to_print = false;
  for (const RegisterCheque& c : cheques_model_->cheques())
    any_to_print = any_to_print || awaits_paper(c);
  pending_->setEnabled(idle && any_to_print);
  confirm_->setEnabled(idle && !cheques_filter_->shown_awaiting_confirmation().empty());
}

void DeskWindow::void_selected_cheque() {
  const QModelIndexList chosen = cheques_table_->selectionModel()->selectedRows();
  if (voiding_ || running_ || chosen.isEmpty()) return;
  const RegisterCheque cheque = cheques_filter_->cheque_at(chosen.front().row());
  VoidDialog dialog(cheque, this);
  if (dialog.exec() != QDialog::Accepted) return;
  app::VoidOptions v;
  v.user = base_.user;
  v.application = base_.application;
  v.bank = cheque.bank;
  v.account = cheque.account;
  v.cheque = cheque.number;
  v.reason = dialog.reason().toStdString();
  v.spoiled = dialog.spoiled();
  const std::string db = base_.db;
  voiding_ = true;
  show_cheque_totals();
  void_result_->setText("Anulando el cheque " + q(cheque.number) + "…");
  worker_->post([this, v, db] {
    kutil::RegisterOutcome outcome;
    if (auto failed = app::open_database(db)) {
      outcome.message = *failed;
    } else {
      // A refusal of the access check speaks for itself, on this desk's Ui.
      window::ScopedUi scoped(*ui_);
      outcome = app::void_cheque(v);
      kdata::close_session();
    }
    QMetaObject::invokeMethod(this, [this, outcome] {
      void_result_->setText(q(outcome.message));
      statusBar()->showMessage(q(outcome.message));
    });
    // The tables again: a voided order is pending again.
    load(false, [this] {
      voiding_ = false;
      show_cheque_totals();
      emit void_finished();
    });
  });
}

void DeskWindow::show_selection() {
  const int n = filter_->selected_count();
  selection_->setText(QString("%1 %2 seleccionada%3 de %4 — total %5")
                          .arg(n)
                          .arg(n == 1 ? "orden" : "órdenes")
                          .arg(n == 1 ? "" : "s")
                          .arg(filter_->rowCount())
                          .arg(money(filter_->selected_total())));
  print_->setEnabled(!running_ && n > 0);
}

void DeskWindow::show_errors() {
  const QString from =
      errors_from_on_->isChecked() ? errors_from_->date().toString(Qt::ISODate) : QString();
  const QString to =
      errors_to_on_->isChecked() ? errors_to_->date().toString(Qt::ISODate) : QString();
  errors_->setRowCount(0);
  for (const ErrorEntry& e : error_entries_) {
    const QString date = q(e.date);
    if ((!from.isEmpty() && date < from) || (!to.isEmpty() && date > to)) continue;
    const int row = errors_->rowCount();
    errors_->insertRow(row);
    const QString cells[] = {QString::number(e.id), date, q(e.time), q(e.user), q(e.message)};
    for (int c = 0; c < 5; ++c) {
      auto* item = new QTableWidgetItem(cells[c]);
      if (c == 4) item->setToolTip(cells[c]);
      errors_->setItem(row, c, item);
    }
  }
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
  QMainWindow::closeEvent(event);
}

void DeskWindow::set_running(bool on, const QString& doing) {
  running_ = on;
  centralWidget()->setEnabled(!on);
  statusBar()->showMessage(on ? (doing.isEmpty() ? "Imprimiendo cheques…" : doing) : QString());
  show_selection();
  show_cheque_totals();
}

void DeskWindow::print_cheques() {
  if (running_) return;
  const std::vector<PendingOrder> chosen = filter_->selection();
  if (chosen.empty()) return;
  app::RunOptions o = base_;
  o.select.clear();
  std::vector<std::pair<char, std::string>> orders;
  for (const PendingOrder& p : chosen) {
    o.select.emplace_back(std::string(1, p.clase), p.consecutive);
    orders.emplace_back(p.clase, p.consecutive);
  }
  const bool posting = post_->isChecked();
  set_running(true);
  if (!posting) {
    start_run(std::move(o), false);
    return;
  }
  // A posting run numbers cheques: first where the stack in the printer
  // starts, proposed from the accounts the orders pay from, read now.
  const std::string db = base_.db;
  worker_->post([this, db, orders, o] {
    auto accounts = std::make_shared<std::vector<TrayAccount>>();
    std::string error;
    if (auto failed = app::open_database(db)) {
      error = *failed;
    } else {
      *accounts = read_tray_accounts(orders, error);
      kdata::close_session();
      error = text::to_utf8(error);
    }
    QMetaObject::invokeMethod(this, [this, accounts, error, o] {
      if (!error.empty()) {
        result_->setPlainText("No se pudieron leer las cuentas de las órdenes: " + q(error));
        set_running(false);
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
      start_run(std::move(numbered), true);
    });
  });
}

void DeskWindow::start_run(app::RunOptions o, bool posting) {
  // A posting run: GLO:STRING99 begins with 0.
  o.string99.assign(posting ? 1 : 0, '0');
  o.ui = ui_.get();
  worker_->post([this, o, posting] {
    auto result = std::make_shared<RunResult>();
    result->posting = posting;
    std::string error;
    // The stack in the printer first: each account's next cheque moves to
    // where it starts (once there, moving it again changes nothing).
    std::vector<std::string> moved;
    if (auto refused = app::move_first_cheques(o, &moved)) {
      QMetaObject::invokeMethod(this, [this, why = *refused] {
        result_->setPlainText("No se imprimió nada; el primer cheque de la bandeja: " + q(why));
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
    QMetaObject::invokeMethod(this, [this, result, error, moved, ok = outcome.has_value()] {
      QStringList lines;
      for (const std::string& line : moved) lines << q(line);
      if (!ok) {
        lines << "No se pudo hacer la corrida: " + q(error);
      } else {
        for (const std::string& line : result_lines(*result)) lines << q(line);
      }
      result_->setPlainText(lines.join('\n'));
    });
    // The table again: a posted order has left the pending list. Then the
    // question about the cheques on paper, with their payees as just read.
    load(true, [this, cheques, printer = result->printer] {
      ask_confirmation(printed_cheques(*cheques, cheques_model_->cheques()), printer);
    });
  });
}

void DeskWindow::ask_confirmation(std::vector<ConfirmCheque> cheques, const std::string& printer) {
  if (cheques.empty()) return;
  auto* dialog = new ConfirmDialog(std::move(cheques), q(printer), this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::finished, this, [this, dialog, printer] {
    const ConfirmDialog::Answer answer = dialog->answer();
    if (answer == ConfirmDialog::Answer::kNone) {
      show_paper_lines(
          {"Los cheques impresos quedan sin confirmar: confírmelos con «Confirmar "
           "impresos…» en la pestaña Cheques."});
      return;
    }
    const std::set<int> damaged =
        answer == ConfirmDialog::Answer::kAllGood ? std::set<int>() : dialog->model()->damaged();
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
  for (const std::string& line : lines) said << q(line);
  const QString text = said.join('\n');
  paper_result_->setText(text);
  result_->appendPlainText(text);
  if (!said.isEmpty()) statusBar()->showMessage(said.front());
}

void DeskWindow::print_pending() {
  if (running_ || voiding_) return;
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
  if (running_ || voiding_) return;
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
