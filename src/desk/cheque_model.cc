/*
 * Shows the cheque register as a table and narrows it by account, status and dates. The model
 * holds the cheques and gives each cell as display text and, under kValueRole, as a value to sort
 * by. The filter sits between model and view, tests the cheques themselves rather than the cell
 * texts, and emits shown_changed whenever its rows may differ. totals() counts just the rows the
 * filter lets through, so it belongs after that signal.
 */
#include "desk/cheque_model.h"

#include <map>

#include "desk/order_model.h"

namespace desk {

namespace {

QString q(const std::string& utf8) { return QString::fromStdString(utf8); }

}  // namespace

// Both the account column and the account filter use this text, so a key given to set_account()
// must be built the same way.
QString account_key(const RegisterCheque& c) { return q(c.bank + " " + c.account); }

ChequeModel::ChequeModel(QObject* parent) : QAbstractTableModel(parent) {}

void ChequeModel::set_cheques(std::vector<RegisterCheque> cheques) {
  beginResetModel();
  cheques_ = std::move(cheques);
  endResetModel();
}

int ChequeModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count();
}

int ChequeModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant ChequeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= count()) return {};
  const RegisterCheque& c = cheques_[index.row()];
  const int column = index.column();
  if (role == Qt::TextAlignmentRole && (column == kAmount || column == kNumber))
    return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  if (role == Qt::ToolTipRole && column == kStatus && !c.reason.empty()) return q(c.reason);
  // Display and sorting share the switch below; a column without a value of its own sorts by its
  // text.
  if (role != Qt::DisplayRole && role != kValueRole) return {};
  switch (column) {
    case kAccount:
      return account_key(c);
    case kNumber:
      // Sorting by the number puts 9 before 10, where the text would put "10" first.
      if (role == kValueRole) return c.numero;
      return q(c.number);
    case kDate:
      return q(c.date);
    case kStatus:
      return q(c.status);
    case kAmount:
      if (role == kValueRole) return c.amount;
      return money(c.amount);
    case kPayee:
      return c.nit.empty() ? q(c.payee) : q(c.payee + " (" + c.nit + ")");
    case kOrder:
      // The "(global)" mark is for display only. An empty order gets none, whatever its class.
      if (c.order.empty() || role == kValueRole) return q(c.order);
      return q(c.order + (c.clase == 'G' ? " (global)" : ""));
    case kVoucher:
      return q(c.voucher);
  }
  return {};
}

QVariant ChequeModel::headerData(int section, Qt::Orientation o, int role) const {
  if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const kTitles[kColumns] = {"Cuenta", "Cheque",       "Fecha", "Estado",
                                                "Valor",  "Beneficiario", "Orden", "Comprobante"};
  return QString::fromUtf8(kTitles[section]);
}

ChequeFilter::ChequeFilter(ChequeModel* model, QObject* parent)
    : QSortFilterProxyModel(parent), model_(model) {
  setSourceModel(model);
  setSortRole(ChequeModel::kValueRole);
  // Connected after setSourceModel(), so the proxy has handled the reset by the time shown_changed
  // goes out, and a listener that calls totals() sees the new cheques.
  connect(model, &QAbstractItemModel::modelReset, this, &ChequeFilter::shown_changed);
}

void ChequeFilter::refilter() {
  invalidateFilter();
  emit shown_changed();
}

void ChequeFilter::set_account(const QString& key) {
  account_ = key;
  refilter();
}

void ChequeFilter::set_status(const QString& status) {
  status_ = status;
  refilter();
}

void ChequeFilter::set_dates(const QDate& from, const QDate& to) {
  from_ = from;
  to_ = to;
  refilter();
}

// An empty account or status and an invalid date each switch their own test off; the others must
// all hold.
bool ChequeFilter::filterAcceptsRow(int row, const QModelIndex&) const {
  const RegisterCheque& c = model_->cheque(row);
  if (!account_.isEmpty() && account_key(c) != account_) return false;
  if (!status_.isEmpty() && q(c.status) != status_) return false;
  // The dates are compared as text, which follows the calendar only while c.date is written
  // year-month-day like Qt::ISODate. Both ends are included. A cheque with an empty date drops out
  // as soon as a first date is set, but passes a last date alone.
  const QString date = q(c.date);
  if (from_.isValid() && date < from_.toString(Qt::ISODate)) return false;
  if (to_.isValid() && date > to_.toString(Qt::ISODate)) return false;
  return true;
}

// `row` counts the rows as filtered and sorted, and is mapped back to the model's own row.
const RegisterCheque& ChequeFilter::cheque_at(int row) const {
  return model_->cheque(mapToSource(index(row, 0)).row());
}

// Adds up the visible cheques by status, in the order of the status texts, and puts the sum of all
// last. Amounts of 100 and 50 in one status and 30 in another give 2 and 150, 1 and 30, then 3 and
// 180. With no visible rows only the sum is returned.
std::vector<ChequeTotal> ChequeFilter::totals() const {
  std::map<QString, ChequeTotal> of_status;
  ChequeTotal all;
  for (int r = 0; r < rowCount(); ++r) {
    const RegisterCheque& c = cheque_at(r);
    ChequeTotal& t = of_status[q(c.status)];
    t.status = q(c.status);
    t.count += 1;
    t.amount += c.amount;
    all.count += 1;
    all.amount += c.amount;
  }
  std::vector<ChequeTotal> out;
  for (const auto& [status, t] : of_status) out.push_back(t);
  out.push_back(all);
  return out;
}

}  // namespace desk
