/*
 * Builds the page of filters, table, totals and buttons, and keeps the buttons in step with what
 * the list holds. Rows go from show_register() into the model, through the filter that the combo
 * boxes and date switches set, and on to the table, so a row number taken from the table is a row
 * of the filter. Once the tab is built, show_totals() alone decides which buttons are enabled; it
 * runs when the rows shown, the selection or the rights change. A click only emits a signal, and
 * selected_outstanding() and account() then tell what the user had chosen.
 */
#include "desk/cheques_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <set>
#include <tuple>

#include "desk/filter_widgets.h"
#include "kutil/cheque_register.h"
#include "text/text.h"

namespace desk {

namespace {

QString q(const std::string& utf8) { return QString::fromStdString(utf8); }

}  // namespace

// The widgets made here have the tab as parent, which deletes them, so the raw pointers own
// nothing. The closing show_totals() uses the labels, the buttons and the table's selection, so it
// must stay after all of them are made.
ChequesTab::ChequesTab(QWidget* parent) : QWidget(parent) {
  model_ = new ChequeModel(this);
  filter_ = new ChequeFilter(model_, this);
  account_ = new QComboBox(this);
  account_->setObjectName("cheques_cuenta");
  status_ = new QComboBox(this);
  status_->setObjectName("cheques_estado");
  status_->addItem("Todos", QString());
  for (const QString& name : cheque_states()) status_->addItem(name, name);
  from_ = date_edit(this, "cheques_desde");
  to_ = date_edit(this, "cheques_hasta");
  // Reads the switches and editors when it runs, not here, so from_on_ and to_on_ must both be set
  // by the time it is called. Both bounds are passed together whichever of them changed.
  auto apply_dates = [this] { filter_->set_dates(bound(from_on_, from_), bound(to_on_, to_)); };
  // Finds the earliest or latest cheque date in the whole register, whatever the filter hides.
  // Dates are compared as text, which gives calendar order only because they are ISO, year first
  // and zero-padded. Undated cheques are skipped; if none has a date, the result is an invalid
  // QDate.
  auto cheque_date = [this](bool earliest) {
    QString found;
    for (const RegisterCheque& c : model_->cheques())
      if (!c.date.empty() &&
          (found.isEmpty() || (earliest ? q(c.date) < found : q(c.date) > found)))
        found = q(c.date);
    return QDate::fromString(found, Qt::ISODate);
  };
  from_on_ = date_switch(
      this, "&Desde", "cheques_usar_desde", from_, [cheque_date] { return cheque_date(true); },
      apply_dates);
  to_on_ = date_switch(
      this, "&Hasta", "cheques_usar_hasta", to_, [cheque_date] { return cheque_date(false); },
      apply_dates);
  connect(account_, &QComboBox::currentIndexChanged, this,
          [this] { filter_->set_account(account_->currentData().toString()); });
  connect(status_, &QComboBox::currentIndexChanged, this,
          [this] { filter_->set_status(status_->currentData().toString()); });

  auto* filters = new QHBoxLayout;
  filters->addWidget(label_for(this, "Cuen&ta:", account_));
  filters->addWidget(account_, 1);
  filters->addWidget(label_for(this, "E&stado:", status_));
  filters->addWidget(status_);
  filters->addWidget(from_on_);
  filters->addWidget(from_);
  filters->addWidget(to_on_);
  filters->addWidget(to_);
  filters->addStretch(1);

  table_ = new QTableView(this);
  table_->setObjectName("cheques");
  // The table's model is the filter, so indexes from the table or its selection go to
  // filter_->cheque_at() and must not be used as positions in model_->cheques().
  table_->setModel(filter_);
  table_->setSortingEnabled(true);
  table_->sortByColumn(ChequeModel::kNumber, Qt::AscendingOrder);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Several at once (Ctrl, Shift): "Anular cheque…" voids them all.
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setAlternatingRowColors(true);
  table_->setWordWrap(false);
  // Tab leaves the table instead of moving from cell to cell; otherwise the tab order set below
  // would be stuck here.
  table_->setTabKeyNavigation(false);
  table_->verticalHeader()->hide();
  // Every row gets the same height, the font's plus 8 pixels, so the view need not measure rows
  // one by one.
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 8);
  table_->horizontalHeader()->setStretchLastSection(false);
  table_->horizontalHeader()->setSectionResizeMode(ChequeModel::kPayee, QHeaderView::Stretch);
  table_->viewport()->installEventFilter(this);  // the payee's tooltip
  {
    const int em = table_->fontMetrics().averageCharWidth();
    // Starting widths in average characters, one entry per column in the model's order; a column
    // added to ChequeModel needs an entry here, or the loop reads past the end. With em at 7
    // pixels, an entry of 10 gives 70, or the header's own width if that is larger. The payee's
    // entry has no lasting effect, as that column stretches.
    const int widths[] = {20, 10, 12, 13, 30, 6, 18, 40, 14, 14};
    for (int c = 0; c < ChequeModel::kColumns; ++c)
      table_->setColumnWidth(
          c, std::max(widths[c] * em, table_->horizontalHeader()->sectionSizeHint(c)));
  }

  totals_ = new QLabel(this);
  totals_->setObjectName("cheques_totales");
  totals_->setWordWrap(true);
  void_ = new QPushButton("&Anular cheque…", this);
  void_->setObjectName("anular_cheque");
  void_->setEnabled(false);
  void_result_ = new QLabel(this);
  void_result_->setObjectName("anulacion");
  void_result_->setWordWrap(true);
  void_result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  connect(void_, &QPushButton::clicked, this, &ChequesTab::void_requested);
  pending_ = new QPushButton("Imprimir &pendientes…", this);
  pending_->setObjectName("imprimir_pendientes");
  pending_->setToolTip("Imprime los cheques SIN IMPRIMIR con sus propios números");
  pending_->setEnabled(false);
  connect(pending_, &QPushButton::clicked, this, &ChequesTab::pending_requested);
  confirm_ = new QPushButton("Con&firmar impresos…", this);
  confirm_->setObjectName("confirmar_impresos");
  confirm_->setToolTip("Pregunta si salieron bien los cheques impresos que la lista muestra");
  confirm_->setEnabled(false);
  connect(confirm_, &QPushButton::clicked, this, &ChequesTab::confirm_requested);
  bank_file_ = new QPushButton("Archivo para el &banco…", this);
  bank_file_->setObjectName("archivo_para_el_banco");
  bank_file_->setToolTip("Escribe el archivo de los cheques girados y anulados de una cuenta");
  connect(bank_file_, &QPushButton::clicked, this, &ChequesTab::bank_file_requested);
  report_ = new QPushButton("Imprimir &relación…", this);
  report_->setObjectName("imprimir_relacion");
  report_->setToolTip("Escribe en PDF la relación de los cheques que la lista muestra");
  connect(report_, &QPushButton::clicked, this, &ChequesTab::report_requested);
  paper_result_ = new QLabel(this);
  paper_result_->setObjectName("cheques_resultado");
  paper_result_->setWordWrap(true);
  paper_result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  connect(filter_, &ChequeFilter::shown_changed, this, &ChequesTab::show_totals);
  // setModel() gives the table a new selection model, so this connection has to come after it, and
  // a later setModel() would leave it tied to the old one.
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &ChequesTab::show_totals);

  auto* actions = new QHBoxLayout;
  actions->addWidget(totals_, 1);
  actions->addWidget(report_);
  actions->addWidget(bank_file_);
  actions->addWidget(confirm_);
  actions->addWidget(pending_);
  actions->addWidget(void_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(filters);
  layout->addWidget(table_, 1);
  layout->addLayout(actions);
  layout->addWidget(void_result_);
  layout->addWidget(paper_result_);

  // Keyboard order differs from the order on screen: the table first, then the buttons, then the
  // filters. Each widget is tied to the one before it, so a new control belongs in this array as
  // well as in a layout.
  QWidget* chain[] = {table_,   report_, bank_file_, confirm_, pending_, void_,
                      account_, status_, from_on_,   from_,    to_on_,   to_};
  for (std::size_t i = 1; i < std::size(chain); ++i) setTabOrder(chain[i - 1], chain[i]);
  show_totals();
}

// Replaces the rows while keeping the user's place. Whatever has to survive is copied out before
// set_cheques(), since the old rows and their indexes mean nothing afterwards. The account filter
// is settled before the selection is restored, because the selection is looked up among the
// filtered rows.
void ChequesTab::show_register(std::vector<RegisterCheque> loaded) {
  // The register, and its accounts for the filter.
  const bool first_cheques = model_->count() == 0;
  // Cheques are remembered by bank, account and number, not by row, as the new register may hold
  // them at other positions.
  std::set<std::tuple<std::string, std::string, std::string>> selected;
  for (const QModelIndex& at : table_->selectionModel()->selectedRows()) {
    const RegisterCheque& c = filter_->cheque_at(at.row());
    selected.emplace(c.bank, c.account, c.number);
  }
  const int scrolled = table_->verticalScrollBar()->value();
  model_->set_cheques(std::move(loaded));
  // Columns are fitted to their contents only when the register goes from empty to filled, so
  // later reloads keep widths the user has dragged. The payee column is left out because it
  // stretches.
  if (first_cheques && model_->count() > 0) {
    for (int c = 0; c < ChequeModel::kColumns; ++c)
      if (c != ChequeModel::kPayee) table_->resizeColumnToContents(c);
  }
  const QString account = account_->currentData().toString();
  std::set<QString> accounts;
  for (const RegisterCheque& c : model_->cheques()) accounts.insert(account_key(c));
  // Clearing and refilling the box would fire currentIndexChanged for passing choices and run the
  // filter on each. Signals are held back, and set_account() is called once below with the final
  // choice.
  account_->blockSignals(true);
  account_->clear();
  account_->addItem("Todas", QString());
  for (const QString& key : accounts) account_->addItem(key, key);
  const int at = account_->findData(account);
  // An account that no longer has cheques is not found (-1), and the choice falls back to "Todas"
  // at index 0.
  account_->setCurrentIndex(at < 0 ? 0 : at);
  account_->blockSignals(false);
  filter_->set_account(account_->currentData().toString());
  if (!selected.empty()) {
    // Gathers one range per surviving row and selects them in one go, so there is no selection
    // change per row. Each range covers all the columns because selectedRows() reports only rows
    // selected in full. Cheques gone or filtered out are dropped.
    QItemSelection again;
    for (int r = 0; r < filter_->rowCount(); ++r) {
      const RegisterCheque& c = filter_->cheque_at(r);
      if (selected.count({c.bank, c.account, c.number}))
        again.select(filter_->index(r, 0), filter_->index(r, ChequeModel::kColumns - 1));
    }
    table_->selectionModel()->select(again, QItemSelectionModel::ClearAndSelect);
    table_->verticalScrollBar()->setValue(scrolled);
  }
}

// Works out the totals line and the state of the buttons from the model, the filter, the selection
// and the stored rights. It keeps no state of its own, so calling it again does no harm.
void ChequesTab::show_totals() {
  // What still pays its orders apart from what was voided or spoiled.
  totals_->setText(filter_->register_totals().line());
  const QModelIndexList chosen = table_->selectionModel()->selectedRows();
  const bool idle = idle_;
  // The cheques selected that still pay their orders, on paper or not.
  int outstanding = 0;
  for (const QModelIndex& at : chosen)
    outstanding += kutil::is_outstanding(text::from_utf8(filter_->cheque_at(at.row()).status));
  // Counts only what can be voided: with three rows selected and one of them no longer
  // outstanding, the button reads "Anular 2 cheques…". A count of 0 or 1 gives the plain wording.
  void_->setText(outstanding > 1 ? QString("&Anular %1 cheques…").arg(outstanding)
                                 : QString("&Anular cheque…"));
  void_->setEnabled(idle && may_void_ && outstanding > 0);
  void_->setToolTip(
      may_void_ ? "Anula los cheques seleccionados (Ctrl o Mayús para varios): cada uno "
                  "reversa su comprobante y su orden vuelve a quedar pendiente"
                : "Su usuario no tiene permiso para anular cheques. Pídalo con: " + void_grant_);
  bool any_to_print = false;
  // Looks through the whole register, hidden rows included, whereas the confirm button below
  // depends only on the rows the filter shows.
  for (const RegisterCheque& c : model_->cheques()) any_to_print = any_to_print || awaits_paper(c);
  pending_->setEnabled(idle && any_to_print);
  confirm_->setEnabled(idle && !filter_->shown_awaiting_confirmation().empty());
  bank_file_->setEnabled(idle && model_->count() > 0);
  report_->setEnabled(idle);
}

// Tooltip events reach the viewport, not the table, which is why the filter is installed there.
// Returning true ends the event; other columns and events go on to their usual handling.
bool ChequesTab::eventFilter(QObject* watched, QEvent* event) {
  if (table_ && watched == table_->viewport() && event->type() == QEvent::ToolTip) {
    // The payee's full name, which its column may cut.
    const auto* help = static_cast<QHelpEvent*>(event);
    // The event's position is already in the viewport's coordinates, as indexAt() expects.
    const QModelIndex at = table_->indexAt(help->pos());
    if (at.isValid() && at.column() == ChequeModel::kPayee) {
      QToolTip::showText(help->globalPos(), at.data(Qt::DisplayRole).toString(),
                         table_->viewport());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Stores the rights and refreshes the buttons at once. Until the first call may_void_ is false, so
// voiding stays off.
void ChequesTab::show_rights(bool idle, bool may_void, const QString& void_grant) {
  idle_ = idle;
  may_void_ = may_void;
  void_grant_ = void_grant;
  show_totals();
}

// Applies the same test as show_totals(), so the cheques returned match the number on the void
// button. They are copies, and stay valid when the register is loaded again.
std::vector<RegisterCheque> ChequesTab::selected_outstanding() const {
  std::vector<RegisterCheque> chosen;
  for (const QModelIndex& at : table_->selectionModel()->selectedRows()) {
    const RegisterCheque& c = filter_->cheque_at(at.row());
    if (kutil::is_outstanding(text::from_utf8(c.status))) chosen.push_back(c);
  }
  return chosen;
}

QString ChequesTab::account() const { return account_->currentData().toString(); }

void ChequesTab::set_void_text(const QString& text) { void_result_->setText(text); }

void ChequesTab::set_paper_text(const QString& text) { paper_result_->setText(text); }

}  // namespace desk
