/*
 * Shows the pending orders of one paying account in a table where they are ticked for printing,
 * and the result of the last run below it. Rows pass from all_orders_ through show_account_orders
 * into model_, and through filter_ to the table, so a table row has to be mapped back before the
 * model is asked about it. show_selection follows the filter's selection_changed signal and
 * decides whether printing is offered. result_orders_ runs parallel to the text blocks of the
 * result panel; a double click there leads through go_to_order, which may change the account and
 * open the filters to reach the row.
 */
#include "desk/orders_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTableView>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "desk/filter_widgets.h"

namespace desk {

namespace {

QString q(const std::string& utf8) { return QString::fromStdString(utf8); }

// The earliest or the latest date of the orders (YYYY-MM-DD), invalid for none.
QDate date_of(const OrderModel* model, bool earliest) {
  // ISO dates sort as text in calendar order, so comparing strings is enough: "2024-02-09" is
  // below "2024-02-10". Just the winner is parsed; with no dated order the empty text parses to an
  // invalid QDate.
  QString found;
  // Walks the model and not the filter, so orders the filters hide count as well.
  for (int r = 0; r < model->count(); ++r) {
    const QString d = q(model->order(r).date);
    if (d.isEmpty()) continue;
    if (found.isEmpty() || (earliest ? d < found : d > found)) found = d;
  }
  return QDate::fromString(found, Qt::ISODate);
}

QString account_label(const PayingAccount& a) {
  // Bank "01" without a name, account "123", present in the bank accounts and with one order
  // pending, reads "01 — cuenta 123 — 1 orden".
  QString label =
      q(a.bank + (a.bank_name.empty() ? "" : " " + a.bank_name) + " — cuenta " + a.account);
  if (!a.in_bct) label += " (no está en las cuentas bancarias)";
  label += a.pending == 0 ? QString(" — sin órdenes pendientes")
                          : QString(" — %1 orden%2").arg(a.pending).arg(a.pending == 1 ? "" : "es");
  return label;
}

}  // namespace

OrdersTab::OrdersTab(QWidget* parent) : QWidget(parent) {
  model_ = new OrderModel(this);
  filter_ = new OrderFilter(model_, this);

  // The paying account first: the list holds its orders only.
  account_ = new QComboBox(this);
  account_->setObjectName("cuenta_pagadora");
  account_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  account_->setToolTip(
      "Los cheques de una corrida salen de una sola chequera: elija la cuenta cuyos formatos "
      "están en la impresora. «Todas» lista todas las órdenes, para corridas a archivo.");
  // Runs inside setCurrentIndex, so go_to_order finds the model already refilled when that call
  // returns. show_orders blocks this signal, which keeps a reload from refitting the columns.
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
  // Captures `this`, so the switches are read when it runs and not here, where neither is assigned
  // yet. Both ends of the range go to the filter together, whichever one changed.
  auto apply_dates = [this] { filter_->set_dates(bound(from_on_, from_), bound(to_on_, to_)); };
  from_on_ = date_switch(
      this, "&Desde", "usar_desde", from_, [this] { return date_of(model_, true); }, apply_dates);
  to_on_ = date_switch(
      this, "&Hasta", "usar_hasta", to_, [this] { return date_of(model_, false); }, apply_dates);
  class_ = new QComboBox(this);
  class_->setObjectName("filtro_clase");
  // The item data is the class letter as an int, turned back into a char for the filter; "Todas"
  // carries 0. It has to stay the first item, since go_to_order opens this filter by choosing
  // index 0.
  class_->addItem("Todas", 0);
  class_->addItem("Ordinarias", static_cast<int>('N'));
  class_->addItem("Globales", static_cast<int>('G'));
  // Connected after class_ is filled: adding the first item changes the current index, which would
  // otherwise reach the filter during construction.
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
  // Enabling sorting alone would follow whatever column and direction the header starts with, so
  // the first order is set outright.
  table_->sortByColumn(OrderModel::kConsecutive, Qt::AscendingOrder);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setAlternatingRowColors(true);
  table_->setWordWrap(false);
  table_->setTabKeyNavigation(false);  // Tab leaves the table for its buttons
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // With word wrap off each row is one line of text, so a fixed height fits them all without
  // measuring.
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 8);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  // The supplier takes the room left; its full name is its tooltip.
  table_->horizontalHeader()->setSectionResizeMode(OrderModel::kSupplier, QHeaderView::Stretch);
  table_->horizontalHeader()->setStretchLastSection(false);
  const int em = table_->fontMetrics().averageCharWidth();
  // Starting widths in average characters, one per model column and in the model's order; a column
  // added to OrderModel needs its entry here, as the loop below runs to kColumns. At 7 pixels a
  // character the first column starts at 112 pixels, or at its heading's own width if that is
  // larger.
  const int widths[] = {16, 10, 14, 40, 18, 12, 14, 24};
  for (int c = 0; c < OrderModel::kColumns; ++c)
    table_->setColumnWidth(
        c, std::max(widths[c] * em, table_->horizontalHeader()->sectionSizeHint(c)));
  // A double click ticks or unticks the row, as its box does; so does Space
  // on any cell of it (eventFilter).
  connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& at) {
    // The index clicked belongs to the filter: once the list is sorted or narrowed, its row number
    // differs from the model's.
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
  connect(print_, &QPushButton::clicked, this, &OrdersTab::print_requested);
  connect(filter_, &OrderFilter::selection_changed, this, &OrdersTab::show_selection);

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
  // Mouse events of a scrolling widget arrive at its viewport, so that is the object to watch, not
  // result_ itself.
  result_->viewport()->installEventFilter(this);
  connect(result_toggle_, &QToolButton::toggled, this, &OrdersTab::set_result_open);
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
  // The list cannot be dragged shut. Height gained when the window grows goes to it, while the
  // result panel keeps its size.
  split_->setCollapsible(0, false);
  split_->setStretchFactor(0, 1);
  split_->setStretchFactor(1, 0);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(split_);
  // Comes after both panes are in the splitter, since it sets their sizes.
  set_result_open(true);
  result_toggle_->setChecked(true);

  // Tab: the table, its buttons, then the choices that fill it.
  QWidget* chain[] = {table_,   tick_all_, untick_all_, post_, print_, account_,       supplier_,
                      from_on_, from_,     to_on_,      to_,   class_, result_toggle_, result_};
  // Each call places one widget right after the previous one, so the chain is built from its
  // front.
  for (std::size_t i = 1; i < std::size(chain); ++i) setTabOrder(chain[i - 1], chain[i]);
  show_selection();
}

// Reached from the button's toggled signal, from the constructor and from show_result, so it
// brings the button into line as well as the panel.
void OrdersTab::set_result_open(bool open) {
  result_->setVisible(open);
  result_toggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
  result_toggle_->setToolTip(open ? "Ocultar el resultado" : "Mostrar el resultado");
  if (result_toggle_->isChecked() != open) {
    // Without the blocker, setChecked would emit toggled and call this method again. When the
    // button itself was clicked its state already matches and this is skipped.
    const QSignalBlocker quiet(result_toggle_);
    result_toggle_->setChecked(open);
  }
  // Open, about six lines; the list keeps the rest.
  const int total = std::max(split_->height(), window()->height() / 2);
  // With lines of 16 pixels and a button of 24, an open panel gets 96 + 24 + 12 = 132 pixels; of a
  // total of 700 the list keeps 568. Folded, the button's own height is left so that it can still
  // be clicked.
  const int panel =
      open ? result_->fontMetrics().lineSpacing() * 6 + result_toggle_->sizeHint().height() + 12
           : result_toggle_->sizeHint().height();
  split_->setSizes({std::max(total - panel, 1), panel});
}

void OrdersTab::show_orders(std::vector<PendingOrder> orders, PayingAccounts accounts) {
  // Replaced before show_account_orders runs, which reads both. The model still holds the former
  // rows until then, so the current row can be looked up there.
  all_orders_ = std::move(orders);
  accounts_ = std::move(accounts);
  // Taken before clear(), which drops the item data along with the items.
  const QVariant current = account_->currentData();
  // Clearing and refilling the box moves its index several times; quiet, the list is filled once,
  // by the call below.
  const QSignalBlocker quiet(account_);
  account_->clear();
  // Its invalid data is what "no account chosen" means in the other methods. As item 0 it is also
  // the fallback further down.
  account_->addItem("Elija la cuenta que paga…", QVariant());
  int with_orders = 0;
  QString only;
  for (const PayingAccount& a : accounts_.accounts) {
    const QString key = q(paying_account_key(a.bank, a.account));
    account_->addItem(account_label(a), key);
    if (a.pending > 0) {
      ++with_orders;
      // Holds the last account seen with orders; it is read just when with_orders is 1, and then
      // it is the sole one.
      only = key;
    }
  }
  account_->addItem("Todas las cuentas — solo para corridas a archivo", kAllAccounts);
  // An account that has gone from the list gives -1 and ends at the prompt, even if a single other
  // account has orders: the clerk's choice is never swapped for another one silently.
  int at = current.isValid() ? account_->findData(current) : -1;
  // One account with orders to pay: nothing to choose.
  if (!current.isValid() && with_orders == 1) at = account_->findData(only);
  // Asked before the refill. Columns are fitted when the list was empty, so widths set by hand
  // outlive later reloads.
  const bool first = model_->count() == 0;
  account_->setCurrentIndex(at < 0 ? 0 : at);
  show_account_orders();
  if (first) fit_order_columns();
}

void OrdersTab::fit_order_columns() {
  // Each list as wide as what it holds; a reload keeps the clerk's widths.
  if (model_->count() == 0) return;
  // The supplier column is left out because it stretches over the room the others leave.
  for (int c = 0; c < OrderModel::kColumns; ++c)
    if (c != OrderModel::kSupplier) table_->resizeColumnToContents(c);
}

// Refills the model for the account chosen, then looks up the former current row by its key, since
// row numbers mean nothing after a refill. It serves both a reload and a change of account; an
// order that is not in the new list is simply not selected again.
void OrdersTab::show_account_orders() {
  // A reload under the clerk's eyes keeps the row he is on and the part of
  // the list he sees.
  std::optional<OrderKey> current;
  if (const QModelIndex at = table_->currentIndex(); at.isValid()) {
    const PendingOrder& o = model_->order(filter_->mapToSource(at).row());
    // Copied out now, because set_orders replaces the rows.
    current = OrderKey{o.clase, o.consecutive};
  }
  const int column = table_->currentIndex().isValid() ? table_->currentIndex().column() : 0;
  // Column and scroll position are read before the refill too, which resets the view.
  const int scrolled = table_->verticalScrollBar()->value();
  const QVariant chosen = account_->currentData();
  // With no choice made the list is empty, so there is nothing to tick. kAllAccounts is tested
  // before the data is used as an account key.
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
      // Invalid when the filters hide the order; then no row becomes current.
      const QModelIndex at = filter_->mapFromSource(model_->index(r, column));
      if (at.isValid())
        table_->selectionModel()->setCurrentIndex(
            at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      break;
    }
    // Set last, since making a row current may scroll the table. The scroll bar itself limits a
    // value that is too large for a shorter list.
    table_->verticalScrollBar()->setValue(scrolled);
  }
  // Called outright: the text depends on the account chosen too, not just on the ticks.
  show_selection();
}

void OrdersTab::show_selection() {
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
  // Both the ticks and a run in progress count, so set_running comes through here instead of
  // touching the button.
  print_->setEnabled(!running_ && n > 0);
}

// Works from the outside in: the order must be pending, then its account is chosen, then the
// filters are opened, and last its row is selected. Each step changes what the next one can find.
bool OrdersTab::go_to_order(const OrderKey& order) {
  // Searched in all_orders_, so that an order of another account is found too. The iterator is
  // used again at the end for the supplier; changing the account refills the model but leaves this
  // vector alone.
  auto pending = std::find_if(all_orders_.begin(), all_orders_.end(), [&](const PendingOrder& o) {
    return o.clase == order.first && o.consecutive == order.second;
  });
  if (pending == all_orders_.end()) {
    emit said(
        "La orden " + q(order.second) + " ya no está pendiente: búsquela en la pestaña Cheques.",
        10000);
    return false;
  }
  // Its account, unless the list holds every account's orders.
  if (account_->currentData().toString() != kAllAccounts) {
    // An order with no known account is looked for under "Todas".
    auto of = accounts_.account_of.find(order);
    const int at =
        account_->findData(of == accounts_.account_of.end() ? kAllAccounts : q(of->second));
    if (at >= 0 && at != account_->currentIndex()) account_->setCurrentIndex(at);
  }
  int row = -1;
  for (int r = 0; r < model_->count() && row < 0; ++r)
    if (model_->order(r).clase == order.first && model_->order(r).consecutive == order.second)
      row = r;
  // Also false when the order is pending but the list chosen does not hold it.
  if (row < 0) return false;
  QModelIndex shown = filter_->mapFromSource(model_->index(row, OrderModel::kConsecutive));
  if (!shown.isValid()) {
    // The filters hide it: opened, they show it.
    supplier_->clear();
    // Opening the filters changes which rows they let through, so the index is mapped again
    // afterwards; the one from before is invalid.
    from_on_->setChecked(false);
    to_on_->setChecked(false);
    class_->setCurrentIndex(0);
    shown = filter_->mapFromSource(model_->index(row, OrderModel::kConsecutive));
  }
  // Emitted before the selection, so that the tab can be in front when the table scrolls and takes
  // the focus.
  emit bring_forward();
  table_->setCurrentIndex(shown);
  table_->selectionModel()->select(shown,
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  table_->scrollTo(shown, QAbstractItemView::PositionAtCenter);
  table_->setFocus();
  emit said("La orden " + q(order.second) + " de " + q(pending->supplier), 8000);
  return true;
}

// Returning true keeps the event from the watched widget; whatever is not handled here goes on to
// it as usual.
bool OrdersTab::eventFilter(QObject* watched, QEvent* event) {
  if (table_ && watched == table_ && event->type() == QEvent::KeyPress) {
    // Space ticks the current row, whatever its column.
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
      const QModelIndex at = table_->currentIndex();
      if (at.isValid()) {
        const int row = filter_->mapToSource(at).row();
        model_->set_ticked(row, !model_->ticked(row));
      }
      // Consumed even without a current row, so a plain Space does not reach the table's own key
      // handling. With a modifier it does.
      return true;
    }
  }
  if (result_ && watched == result_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    // The order an error of the run names, in the list.
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // The event comes from the viewport, and cursorForPosition expects viewport coordinates, so
    // the position needs no conversion. The block number is the index into result_orders_.
    const int line = result_->cursorForPosition(mouse->position().toPoint()).blockNumber();
    // Lines that name no order fall through, and the double click selects a word there.
    if (line >= 0 && line < static_cast<int>(result_orders_.size()) && result_orders_[line]) {
      go_to_order(*result_orders_[line]);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void OrdersTab::show_result(const std::vector<ResultLine>& lines) {
  QStringList text;
  // Rebuilt with one entry per line, empty where no order is named. With no lines the panel still
  // has one empty block, which the bounds test in eventFilter covers.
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
  // With lines of 16 pixels and a button of 24, three lines ask for 4 × 16 + 24 + 16 = 104 pixels;
  // thirty stop at twelve lines, 232 pixels.
  const int wanted =
      result_->fontMetrics().lineSpacing() * std::min<int>(static_cast<int>(lines.size()) + 1, 12) +
      result_toggle_->sizeHint().height() + 16;
  QList<int> sizes = split_->sizes();
  // The panel is only made taller here, so one the clerk has enlarged stays as it is. It takes at
  // most half: of 600 pixels, a wish for 232 is met and one for 400 gets 300.
  if (sizes.size() == 2 && sizes[1] < wanted) {
    const int total = sizes[0] + sizes[1];
    split_->setSizes({std::max(total - wanted, total / 2), std::min(wanted, total / 2)});
  }
}

QVariant OrdersTab::account() const { return account_->currentData(); }

bool OrdersTab::posting() const { return post_->isChecked(); }

void OrdersTab::set_running(bool on) {
  running_ = on;
  show_selection();
}

void OrdersTab::show_rights(bool idle, bool may_post, const QString& grant) {
  post_->setEnabled(idle && may_post);
  // Only a missing right clears the tick; while the desk is busy the box is disabled but keeps it.
  if (!may_post) post_->setChecked(false);
  post_->setToolTip(may_post
                        ? "Contabiliza los egresos y numera los cheques de las órdenes impresas"
                        : "Su usuario no tiene permiso para contabilizar. Pídalo con: " + grant);
}

void OrdersTab::propose_posting(bool on) { post_->setChecked(on); }

void OrdersTab::focus_first() {
  if (account_->currentData().isValid())
    table_->setFocus();
  else
    account_->setFocus();
}

void OrdersTab::append_result(const QString& text) {
  result_->appendPlainText(text);
  // The text may hold several lines, so the size is taken from the document. The new entries are
  // empty: after five lines, a text of two makes seven, and the last two lead to no order.
  result_orders_.resize(result_->document()->blockCount());
}

}  // namespace desk
