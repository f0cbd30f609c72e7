/*
 * Holds the register's cheques in a table model and shows them through a proxy that filters, sorts
 * and totals them. Cheques come in by set_cheques, which resets the model; the proxy then maps the
 * rows that pass its account, status and dates, and emits shown_changed so that listeners read the
 * totals again. Sorting compares integer ranks that the model works out once per column and keeps
 * until the next reset. Cheques hold UTF-8 while the register's states and filters are
 * Windows-1252, so texts are converted wherever the two meet.
 */
#include "desk/cheque_model.h"

#include <QStringList>
#include <algorithm>
#include <map>
#include <string_view>

#include "desk/order_model.h"
#include "text/date.h"
#include "text/text.h"

namespace desk {

namespace {

QString q(const std::string& utf8) { return QString::fromStdString(utf8); }

// The cheque's status is UTF-8 and the register's constant is Windows-1252, so the constant is
// converted before comparing. The Ñ of DAÑADO is one byte in one and two in the other, and a
// direct comparison would never match it.
bool is(const RegisterCheque& c, std::string_view state_cp1252) {
  return c.status == text::to_utf8(state_cp1252);
}

// The two states in which a confirmation means something; the Confirmado column and
// awaits_confirmation both rest on this test.
bool on_paper(const RegisterCheque& c) {
  return is(c, kutil::kChequePrinted) || is(c, kutil::kChequeExported);
}

// The Motivo column's text: the reason that goes with the cheque's state.
const std::string& reason_of(const RegisterCheque& c) {
  // Static because a reference is returned: a local empty string would be gone by the time the
  // caller read it. The other returns refer into the cheque itself and last as long as it does.
  static const std::string kNone;
  if (is(c, kutil::kChequeUnprinted) || is(c, kutil::kChequeIssued)) return c.print_reason;
  if (is(c, kutil::kChequeVoided) || is(c, kutil::kChequeSpoiled)) return c.reason;
  return kNone;
}

// The Confirmado column as it sorts: blank, "no", "sí".
int confirmation_of(const RegisterCheque& c) {
  if (!on_paper(c)) return 0;
  return c.confirmed ? 2 : 1;
}

// Leaves the status alone; register_totals fills it in when it gathers the states.
void add(ChequeTotal& t, const RegisterCheque& c) {
  t.count += 1;
  t.amount += c.amount;
}

// "1 cheque", "80.007 cheques".
QString cheques(int n) { return count_text(n) + (n == 1 ? " cheque" : " cheques"); }

// For example "ANULADO: 1 cheque, $ 250,50".
QString part(const QString& what, const ChequeTotal& t) {
  return QString("%1: %2, %3").arg(what, cheques(t.count), money(t.amount));
}

}  // namespace

// Bank and account joined by one space. filterAcceptsRow tests the same form piece by piece, so a
// change here has to be made there too.
QString account_key(const RegisterCheque& c) { return q(c.bank + " " + c.account); }

// register_totals takes its order from this list, and a state missing here would be counted there
// as unknown.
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

// The ranks are dropped before endResetModel, because the proxy answers the reset by sorting again
// through sort_ranks. Old ranks would describe the former rows and could be shorter than the new
// table.
void ChequeModel::set_cheques(std::vector<RegisterCheque> cheques) {
  beginResetModel();
  cheques_ = std::move(cheques);
  for (auto& ranks : ranks_) ranks.clear();
  endResetModel();
}

// Fills the column's ranks on the first call and returns the kept vector afterwards, which is why
// ranks_ is mutable. The reference holds good until set_cheques clears it.
const std::vector<std::uint32_t>& ChequeModel::sort_ranks(int column) const {
  std::vector<std::uint32_t>& ranks = ranks_[std::clamp(column, 0, kColumns - 1)];
  // Empty ranks mean "not worked out yet", except in a table without cheques, where there is
  // nothing to work out.
  if (!ranks.empty() || cheques_.empty()) return ranks;
  // The key of each row, in the rows' order.
  auto keys = [&](auto key_of_row) {
    std::vector<decltype(key_of_row(0))> out;
    out.reserve(cheques_.size());
    for (std::size_t r = 0; r < cheques_.size(); ++r) out.push_back(key_of_row(r));
    return out;
  };
  // The keys are views into cheques_, not copies, so `text_of` must return a reference. That is
  // why the lambdas below spell out const std::string&: without it they would return a copy, and
  // the view would outlive it.
  auto text = [&](auto text_of) {
    return text_ranks(keys([&](std::size_t r) { return std::string_view(text_of(cheques_[r])); }));
  };
  // Two texts, the second where the first ties: compared where they tie,
  // or (when the second has few values, as accounts) ranked apart first.
  auto texts = [&](std::string RegisterCheque::*first, std::string RegisterCheque::*second,
                   bool few_seconds) {
    // Rows with the same first text need the same rank here, so that the second text decides
    // between them. Rows (B2, 7), (B1, 9) and (B1, 3) come out as B1 3, B1 9, B2 7.
    const auto a = text([&](const RegisterCheque& c) -> const std::string& { return c.*first; });
    if (few_seconds) {
      const auto b = text([&](const RegisterCheque& c) -> const std::string& { return c.*second; });
      return desk::sort_ranks(keys([&](std::size_t r) { return std::pair(a[r], b[r]); }));
    }
    return desk::sort_ranks(keys(
        [&](std::size_t r) { return std::pair(a[r], std::string_view(cheques_[r].*second)); }));
  };
  using C = const RegisterCheque&;
  switch (column) {
    case kAccount:
      ranks = texts(&RegisterCheque::bank, &RegisterCheque::account, true);
      break;
    case kNumber:
      // Sorted by the numeric field, so 9 comes before 10, which the text in `number` would not
      // give. The desk:: is needed because the plain name finds this member function, which takes
      // a column.
      ranks = desk::sort_ranks(keys([&](std::size_t r) { return cheques_[r].numero; }));
      break;
    case kDate:
      ranks = text([](C c) -> const std::string& { return c.date; });
      break;
    case kStatus:
      ranks = text([](C c) -> const std::string& { return c.status; });
      break;
    case kReason:
      // Ranks the reason shown, so cheques whose state shows none sort together as empty text.
      ranks = text([](C c) -> const std::string& { return reason_of(c); });
      break;
    case kConfirmed:
      ranks = desk::sort_ranks(keys([&](std::size_t r) { return confirmation_of(cheques_[r]); }));
      break;
    case kAmount:
      ranks = desk::sort_ranks(keys([&](std::size_t r) { return cheques_[r].amount; }));
      break;
    case kPayee:
      ranks = texts(&RegisterCheque::payee, &RegisterCheque::nit, false);
      break;
    case kOrder:
      ranks = text([](C c) -> const std::string& { return c.order; });
      break;
    case kVoucher:
      ranks = text([](C c) -> const std::string& { return c.voucher; });
      break;
  }
  return ranks;
}

// Measures what data() displays, so additions such as the NIT in brackets count. Among equal
// lengths the first row wins; an empty table gives an empty text.
QString ChequeModel::longest_text(int column) const {
  QString longest;
  for (int r = 0; r < count(); ++r) {
    const QString text = data(index(r, column), Qt::DisplayRole).toString();
    if (text.size() > longest.size()) longest = text;
  }
  return longest;
}

// An index out of bounds, or under a valid parent, comes back invalid. The row alone identifies
// the cheque, so no pointer is stored in the index.
QModelIndex ChequeModel::index(int row, int column, const QModelIndex& parent) const {
  if (parent.isValid() || row < 0 || column < 0 || row >= count() || column >= kColumns) return {};
  return createIndex(row, column);
}

// A table has no tree below it: Qt asks for the children of a cell too, and the answer must be
// zero.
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
  // The reason is fetched through the display role of its own column, so the tooltip and the cell
  // cannot differ. `this->` is needed because the parameter `index` hides the method.
  if (role == Qt::ToolTipRole && (column == kStatus || column == kReason))
    return data(this->index(index.row(), kReason), Qt::DisplayRole);
  if (role == Qt::ToolTipRole && column == kPayee) return data(index, Qt::DisplayRole);
  if (role != Qt::DisplayRole && role != kValueRole) return {};
  switch (column) {
    case kAccount:
      return account_key(c);
    case kNumber:
      // The value role gives the number itself, the display role the text as the register has it.
      if (role == kValueRole) return c.numero;
      return q(c.number);
    case kDate:
      return q(c.date);
    case kStatus:
      return q(c.status);
    case kReason:
      return q(reason_of(c));
    case kConfirmed:
      if (!on_paper(c)) return QString();
      return c.confirmed ? QString("sí") : QString("no");
    case kAmount:
      if (role == kValueRole) return c.amount;
      return money(c.amount);
    case kPayee:
      // The brackets appear only when there is a NIT. Both roles give this same text.
      return c.nit.empty() ? q(c.payee) : q(c.payee + " (" + c.nit + ")");
    case kOrder:
      // The "(global)" mark is for display only and never stands alone: an empty order stays
      // empty, and the value role gives the bare order.
      if (c.order.empty() || role == kValueRole) return q(c.order);
      return q(c.order + (c.clase == 'G' ? " (global)" : ""));
    case kVoucher:
      return q(c.voucher);
  }
  return {};
}

// The titles follow the order of the Column enum; a column added or moved there needs the same
// change here.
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
  // Connected after setSourceModel, so the proxy's own handling of the reset runs first: Qt calls
  // slots in the order they were connected. A listener of shown_changed therefore finds the new
  // rows.
  connect(model, &QAbstractItemModel::modelReset, this, &ChequeFilter::shown_changed);
}

// The last step of each setter, after its fields are stored, since filterAcceptsRow reads them.
// The signal comes after the invalidation, so listeners count the rows of the new filter.
void ChequeFilter::refilter() {
  // The whole mapping again, in one pass and one sort: the proxy's own way
  // after a new filter costs a pass over the rows for each run of rows it
  // removes or inserts.
  invalidate();
  emit shown_changed();
}

// Kept in two forms: the QString for register_filter and filter_text, the UTF-8 one so that
// testing a row converts nothing.
void ChequeFilter::set_account(const QString& key) {
  account_ = key;
  account_utf8_ = key.toStdString();
  refilter();
}

void ChequeFilter::set_status(const QString& status) {
  status_ = status.toStdString();
  refilter();
}

// The dates are kept for the register's day numbers and the wording, the ISO texts for comparing
// with the cheques. An invalid date becomes an empty text, which filterAcceptsRow takes as no
// limit.
void ChequeFilter::set_dates(const QDate& from, const QDate& to) {
  from_ = from;
  to_ = to;
  from_iso_ = from.isValid() ? from.toString(Qt::ISODate).toStdString() : std::string();
  to_iso_ = to.isValid() ? to.toString(Qt::ISODate).toStdString() : std::string();
  refilter();
}

bool ChequeFilter::filterAcceptsRow(int row, const QModelIndex&) const {
  const RegisterCheque& c = model_->cheque(row);
  if (!account_utf8_.empty()) {
    // account_key(c), without writing it.
    const std::string_view key = account_utf8_;
    // With bank "BANCO" and account "123" the key must have 5 + 1 + 3 = 9 characters, start with
    // the bank, have the space at position 5 and end with the account. The length goes first: it
    // keeps the position of the space inside the key, and bank and account from overlapping.
    if (key.size() != c.bank.size() + 1 + c.account.size() || !key.starts_with(c.bank) ||
        key[c.bank.size()] != ' ' || !key.ends_with(c.account))
      return false;
  }
  if (!status_.empty() && c.status != status_) return false;
  // YYYY-MM-DD texts sort as their dates do, and both ends are included. A cheque with an empty
  // date fails any lower limit but passes when only the upper one is set.
  if (!from_iso_.empty() && c.date < from_iso_) return false;
  if (!to_iso_.empty() && c.date > to_iso_) return false;
  return true;
}

// Both indexes belong to the source model, as do the ranks, so their rows are used unmapped. Equal
// ranks put neither row before the other.
bool ChequeFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const std::vector<std::uint32_t>& ranks = model_->sort_ranks(left.column());
  return ranks[left.row()] < ranks[right.row()];
}

// The row is one of the view, from 0 to rowCount() - 1, and is mapped to the model's. The
// reference points into the model and ends with the next set_cheques.
const RegisterCheque& ChequeFilter::cheque_at(int row) const {
  return model_->cheque(mapToSource(index(row, 0)).row());
}

// Returns copies, in the view's order, so the list stays usable after the model is filled again.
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

// The casts narrow to the field types of text::Date. The date has to be valid; register_filter
// checks that before calling.
std::int32_t day_of(const QDate& d) {
  return text::day_number(text::Date{static_cast<std::uint8_t>(d.day()),
                                     static_cast<std::uint8_t>(d.month()),
                                     static_cast<std::uint16_t>(d.year())});
}

// Replaces the view's own status: a view of all states still yields a filter for the unprinted
// ones only.
kutil::ChequeFilter ChequeFilter::awaiting_paper_filter() const {
  kutil::ChequeFilter f = register_filter();
  f.estado = kutil::kChequeUnprinted;
  return f;
}

kutil::ChequeFilter ChequeFilter::register_filter() const {
  kutil::ChequeFilter f;
  f.estado = text::from_utf8(status_);
  if (!account_.isEmpty()) {
    // The key cannot be split at its space with certainty, as a bank's name may hold one too. The
    // loop instead finds a cheque with the same key and takes its two fields. It searches the
    // whole model, so the other filters do not matter, and stops at the first match.
    for (int r = 0; r < model_->count(); ++r) {
      const RegisterCheque& c = model_->cheque(r);
      if (account_key(c) != account_) continue;
      f.banco = text::from_utf8(c.bank);
      f.cta_bco = text::from_utf8(c.account);
      break;
    }
  }
  // The view's dates are the cheques' own (the column "Fecha").
  f.order_date = true;
  // An open end leaves the register filter's field at its default.
  if (from_.isValid()) f.from_day = day_of(from_);
  if (to_.isValid()) f.to_day = day_of(to_);
  return f;
}

// For example "cuenta BANCO 123, fecha desde 2024-03-01"; conditions that are not set are left
// out.
QString ChequeFilter::filter_text() const {
  QStringList parts;
  if (!account_.isEmpty()) parts << "cuenta " + account_;
  if (!status_.empty()) parts << "estado " + q(status_);
  if (from_.isValid()) parts << "fecha desde " + from_.toString(Qt::ISODate);
  if (to_.isValid()) parts << "fecha hasta " + to_.toString(Qt::ISODate);
  return parts.isEmpty() ? QString("todos los cheques del registro") : parts.join(", ");
}

// The map sorts by status name, and the grand total goes last with an empty status. With no rows
// shown the result is that one entry, at zero.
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

ChequeTotals ChequeFilter::register_totals() const {
  // The states as the cheques hold them (UTF-8), in the order of a life.
  static const std::vector<std::string> kLife = [] {
    std::vector<std::string> out;
    for (const QString& state : cheque_states()) out.push_back(state.toStdString());
    return out;
  }();
  // Runs parallel to kLife: position i holds the total of state i. A status not found there is
  // gathered by its text in `unknown`, so no cheque shown is lost from the count.
  std::vector<ChequeTotal> of_state(kLife.size());
  std::map<std::string, ChequeTotal> unknown;
  for (int r = 0; r < rowCount(); ++r) {
    const RegisterCheque& c = cheque_at(r);
    const auto known = std::find(kLife.begin(), kLife.end(), c.status);
    add(known != kLife.end() ? of_state[known - kLife.begin()] : unknown[c.status], c);
  }
  ChequeTotals out;
  for (std::size_t i = 0; i < kLife.size(); ++i) {
    ChequeTotal& t = of_state[i];
    t.status = q(kLife[i]);
    // Back to Windows-1252, the form in which kutil holds its states and is_outstanding is asked.
    const std::string estado = text::from_utf8(kLife[i]);
    // Each state goes to `all` and to the groups whose test it passes; a null pointer stands for a
    // group it does not belong to. Two ANULADO cheques of 100 add 2 and 200 to `voided` and to
    // `all`, and leave `outstanding` as it was.
    for (ChequeTotal* group : {kutil::is_outstanding(estado) ? &out.outstanding : nullptr,
                               estado == kutil::kChequeVoided ? &out.voided : nullptr,
                               estado == kutil::kChequeSpoiled ? &out.spoiled : nullptr, &out.all})
      if (group) {
        group->count += t.count;
        group->amount += t.amount;
      }
    if (t.count > 0) out.states.push_back(t);
  }
  // Unknown states count in `all` alone, so `all` can exceed outstanding, voided and spoiled
  // together.
  for (auto& [status, t] : unknown) {
    t.status = q(status);
    out.all.count += t.count;
    out.all.amount += t.amount;
    out.states.push_back(t);
  }
  // Named even when they hold no cheques; `outstanding` and `all` keep an empty status.
  out.voided.status = q(text::to_utf8(kutil::kChequeVoided));
  out.spoiled.status = q(text::to_utf8(kutil::kChequeSpoiled));
  return out;
}

QString ChequeTotals::line() const {
  if (all.count == 0) return "Ningún cheque";
  QStringList of_outstanding;
  // Lists only the states that make up the outstanding figure, each with its count. Those without
  // cheques were already left out of `states`.
  for (const ChequeTotal& t : states)
    if (kutil::is_outstanding(text::from_utf8(t.status.toStdString())))
      of_outstanding << t.status + " " + count_text(t.count);
  // Written even at zero: a view with nothing but voided cheques starts "Girado vigente: 0
  // cheques, $ 0". The closing total gives a count without an amount.
  QString out = part("Girado vigente", outstanding);
  if (!of_outstanding.isEmpty()) out += " (" + of_outstanding.join(", ") + ")";
  if (voided.count > 0) out += " · " + part(q(text::to_utf8(kutil::kChequeVoided)), voided);
  if (spoiled.count > 0) out += " · " + part(q(text::to_utf8(kutil::kChequeSpoiled)), spoiled);
  return out + " · " + cheques(all.count) + " en total";
}

}  // namespace desk
