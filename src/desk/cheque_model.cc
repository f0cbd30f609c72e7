#include "desk/cheque_model.h"

#include <map>

#include "desk/order_model.h"
#include "text/date.h"
#include "text/text.h"

namespace desk {

namespace {

QString q(const std::string& utf8) { return QString::fromStdString(utf8); }

bool is(const RegisterCheque& c, std::string_view state_cp1252) {
  return c.status == text::to_utf8(state_cp1252);
}

bool on_paper(const RegisterCheque& c) {
  return is(c, kutil::kChequePrinted) || is(c, kutil::kChequeExported);
}

// The day number of an ISO date.
std::int32_t day_of(const QDate& d) {
  return text::day_number(text::Date{static_cast<std::uint8_t>(d.day()),
                                     static_cast<std::uint8_t>(d.month()),
                                     static_cast<std::uint16_t>(d.year())});
}

}  // namespace

QString account_key(const RegisterCheque& c) { return q(c.bank + " " + c.account); }

std::vector<QString> cheque_states() {
  std::vector<QString> out;
  for (std::string_view s : {kutil::kChequeIssued, kutil::kChequePrinted, kutil::kChequeExported,
                             kutil::kChequeUnprinted, kutil::kChequeVoided, kutil::kChequeSpoiled})
    out.push_back(q(text::to_utf8(s)));
  return out;
}

bool awaits_paper(const RegisterCheque& c) { return is(c, kutil::kChequeUnprinted); }

bool awaits_confirmation(const RegisterCheque& c) { return on_paper(c) && !c.confirmed; }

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
  if (role == Qt::ToolTipRole && (column == kStatus || column == kReason))
    return data(this->index(index.row(), kReason), Qt::DisplayRole);
  if (role != Qt::DisplayRole && role != kValueRole) return {};
  switch (column) {
    case kAccount:
      return account_key(c);
    case kNumber:
      if (role == kValueRole) return c.numero;
      return q(c.number);
    case kDate:
      return q(c.date);
    case kStatus:
      return q(c.status);
    case kReason:
      if (is(c, kutil::kChequeUnprinted) || is(c, kutil::kChequeIssued)) return q(c.print_reason);
      if (is(c, kutil::kChequeVoided) || is(c, kutil::kChequeSpoiled)) return q(c.reason);
      return QString();
    case kConfirmed:
      if (!on_paper(c)) return QString();
      return c.confirmed ? QString("sí") : QString("no");
    case kAmount:
      if (role == kValueRole) return c.amount;
      return money(c.amount);
    case kPayee:
      return c.nit.empty() ? q(c.payee) : q(c.payee + " (" + c.nit + ")");
    case kOrder:
      if (c.order.empty() || role == kValueRole) return q(c.order);
      return q(c.order + (c.clase == 'G' ? " (global)" : ""));
    case kVoucher:
      return q(c.voucher);
  }
  return {};
}

QVariant ChequeModel::headerData(int section, Qt::Orientation o, int role) const {
  if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const kTitles[kColumns] = {"Cuenta", "Cheque",     "Fecha", "Estado",
                                                "Motivo", "Confirmado", "Valor", "Beneficiario",
                                                "Orden",  "Comprobante"};
  return QString::fromUtf8(kTitles[section]);
}

ChequeFilter::ChequeFilter(ChequeModel* model, QObject* parent)
    : QSortFilterProxyModel(parent), model_(model) {
  setSourceModel(model);
  setSortRole(ChequeModel::kValueRole);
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

bool ChequeFilter::filterAcceptsRow(int row, const QModelIndex&) const {
  const RegisterCheque& c = model_->cheque(row);
  if (!account_.isEmpty() && account_key(c) != account_) return false;
  if (!status_.isEmpty() && q(c.status) != status_) return false;
  const QString date = q(c.date);
  if (from_.isValid() && date < from_.toString(Qt::ISODate)) return false;
  if (to_.isValid() && date > to_.toString(Qt::ISODate)) return false;
  return true;
}

const RegisterCheque& ChequeFilter::cheque_at(int row) const {
  return model_->cheque(mapToSource(index(row, 0)).row());
}

std::vector<RegisterCheque> ChequeFilter::shown_awaiting_paper() const {
  std::vector<RegisterCheque> out;
  for (int r = 0; r < rowCount(); ++r)
    if (awaits_paper(cheque_at(r))) out.push_back(cheque_at(r));
  return out;
}

std::vector<RegisterCheque> ChequeFilter::shown_awaiting_confirmation() const {
  std::vector<RegisterCheque> out;
  for (int r = 0; r < rowCount(); ++r)
    if (awaits_confirmation(cheque_at(r))) out.push_back(cheque_at(r));
  return out;
}

kutil::ChequeFilter ChequeFilter::awaiting_paper_filter() const {
  kutil::ChequeFilter f;
  f.estado = kutil::kChequeUnprinted;
  if (!account_.isEmpty()) {
    for (int r = 0; r < model_->count(); ++r) {
      const RegisterCheque& c = model_->cheque(r);
      if (account_key(c) != account_) continue;
      f.banco = text::from_utf8(c.bank);
      f.cta_bco = text::from_utf8(c.account);
      break;
    }
  }
  if (from_.isValid()) f.from_day = day_of(from_);
  if (to_.isValid()) f.to_day = day_of(to_);
  return f;
}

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
