/*
 * Keeps pending orders as table rows and the ticks as a separate set of class-and-number keys, so
 * a tick follows its order through reloads and sorting. A view's click enters by setData and ends
 * in set_ticked, whose ticks_changed signal the filter passes on as selection_changed. The
 * filter's setters store one criterion and refilter. Its selection methods walk the rows shown and
 * map each back to a source row before asking the model.
 */
#include "desk/order_model.h"

#include <QLocale>

namespace desk {

// Uses a fixed Colombian locale, built once, so the system's own locale does not change the text:
// 1234.5 gives "$ 1.234,50".
QString money(double amount) {
  static const QLocale colombia(QLocale::Spanish, QLocale::Colombia);
  return "$ " + colombia.toString(amount, 'f', 2);
}

OrderModel::OrderModel(QObject* parent) : QAbstractTableModel(parent) {}

void OrderModel::set_orders(std::vector<PendingOrder> orders) {
  beginResetModel();
  orders_ = std::move(orders);
  // Keeps only the keys still present: with N 10 and N 11 ticked, a reload holding 11 and 12
  // leaves N 11. It runs inside the reset, so views do not read new rows with old ticks.
  std::set<Key> still;
  for (const PendingOrder& o : orders_)
    if (ticked_.count(key(o))) still.insert(key(o));
  ticked_ = std::move(still);
  endResetModel();
  emit ticks_changed();
}

// The row is not checked here; it must be within 0..count()-1.
bool OrderModel::ticked(int row) const { return ticked_.count(key(orders_[row])) > 0; }

void OrderModel::set_ticked(int row, bool on) {
  // The range test must come before ticked(), which indexes orders_ directly. A tick that already
  // has the wanted state emits no signal.
  if (row < 0 || row >= count() || ticked(row) == on) return;
  if (on) {
    ticked_.insert(key(orders_[row]));
  } else {
    ticked_.erase(key(orders_[row]));
  }
  QModelIndex at = index(row, kConsecutive);
  emit dataChanged(at, at, {Qt::CheckStateRole});
  emit ticks_changed();
}

int OrderModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

int OrderModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant OrderModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= count()) return {};
  const PendingOrder& o = orders_[index.row()];
  const int column = index.column();
  if (role == Qt::CheckStateRole && column == kConsecutive)
    return ticked(index.row()) ? Qt::Checked : Qt::Unchecked;
  if (role == Qt::TextAlignmentRole && column == kAmount)
    return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  // Display and tool tip share one text; kValueRole differs from it only for class, amount and
  // bank.
  if (role != Qt::DisplayRole && role != kValueRole && role != Qt::ToolTipRole) return {};
  auto s = [](const std::string& t) { return QString::fromStdString(t); };
  switch (column) {
    case kConsecutive:
      return s(o.consecutive);
    case kClass:
      if (role == kValueRole) return QString(QChar(o.clase));
      return o.clase == 'G' ? QString("Global") : QString("Ordinaria");
    case kNit:
      return s(o.nit);
    case kSupplier:
      return s(o.supplier);
    case kAmount:
      // A number, so that 9 sorts before 10; as text "$ 9,00" would come after "$ 10,00".
      if (role == kValueRole) return o.amount;
      return money(o.amount);
    case kDate:
      return s(o.date);
    case kPaymentForm:
      return s(o.payment_form);
    case kBank:
      if (role == kValueRole) return s(o.bank);
      return o.bank_name.empty() ? s(o.bank) : s(o.bank + " " + o.bank_name);
  }
  return {};
}

bool OrderModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::CheckStateRole || index.column() != kConsecutive)
    return false;
  // A partially checked value counts as unticked.
  set_ticked(index.row(), value.toInt() == Qt::Checked);
  return true;
}

Qt::ItemFlags OrderModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  if (index.column() == kConsecutive) f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant OrderModel::headerData(int section, Qt::Orientation o, int role) const {
  if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // The titles stand in the order of Column; a change to one needs the same change in the other.
  static const char* const kTitles[kColumns] = {
      "Consecutivo", "Clase", "NIT", "Proveedor", "Valor", "Fecha", "Forma de pago", "Banco"};
  return QString::fromUtf8(kTitles[section]);
}

OrderFilter::OrderFilter(OrderModel* model, QObject* parent)
    : QSortFilterProxyModel(parent), model_(model) {
  setSourceModel(model);
  setSortRole(OrderModel::kValueRole);
  connect(model, &OrderModel::ticks_changed, this, &OrderFilter::selection_changed);
  // Sorting changes no tick but changes the order of the selection, so listeners must hear of it
  // too.
  connect(this, &QSortFilterProxyModel::layoutChanged, this, &OrderFilter::selection_changed);
}

void OrderFilter::refilter() {
  // The rows are filtered again before the signal, so a listener that reads the selection gets the
  // new one.
  invalidateFilter();
  emit selection_changed();
}

void OrderFilter::set_supplier_text(const QString& text) {
  supplier_ = text.trimmed();
  refilter();
}

void OrderFilter::set_dates(const QDate& from, const QDate& to) {
  from_ = from;
  to_ = to;
  refilter();
}

void OrderFilter::set_bank(const QString& code) {
  bank_ = code;
  refilter();
}

void OrderFilter::set_class(char clase) {
  class_ = clase;
  refilter();
}

bool OrderFilter::filterAcceptsRow(int row, const QModelIndex&) const {
  const PendingOrder& o = model_->order(row);
  if (class_ && o.clase != class_) return false;
  if (!bank_.isEmpty() && QString::fromStdString(o.bank) != bank_) return false;
  // ISO texts compare in date order, both ends included. An order without a date ("") falls below
  // any start date, yet passes when only the end is set.
  const QString date = QString::fromStdString(o.date);
  if (from_.isValid() && date < from_.toString(Qt::ISODate)) return false;
  if (to_.isValid() && date > to_.toString(Qt::ISODate)) return false;
  if (!supplier_.isEmpty() &&
      !QString::fromStdString(o.supplier).contains(supplier_, Qt::CaseInsensitive) &&
      !QString::fromStdString(o.nit).contains(supplier_, Qt::CaseInsensitive))
    return false;
  return true;
}

std::vector<PendingOrder> OrderFilter::selection() const {
  std::vector<PendingOrder> out;
  for (int r = 0; r < rowCount(); ++r) {
    int source = mapToSource(index(r, 0)).row();
    if (model_->ticked(source)) out.push_back(model_->order(source));
  }
  return out;
}

int OrderFilter::selected_count() const {
  int n = 0;
  for (int r = 0; r < rowCount(); ++r) n += model_->ticked(mapToSource(index(r, 0)).row());
  return n;
}

double OrderFilter::selected_total() const {
  double total = 0;
  for (int r = 0; r < rowCount(); ++r) {
    int source = mapToSource(index(r, 0)).row();
    if (model_->ticked(source)) total += model_->order(source).amount;
  }
  return total;
}

void OrderFilter::tick_all_shown(bool on) {
  // Neither the filter nor the sort value reads ticks, so rows keep their places while the loop
  // runs.
  for (int r = 0; r < rowCount(); ++r) model_->set_ticked(mapToSource(index(r, 0)).row(), on);
}

}  // namespace desk
