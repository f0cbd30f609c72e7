/*
 * Keeps the pending orders and their ticks in a Qt table model, under a proxy that filters, sorts
 * and totals the ticked orders shown. The model's vectors run parallel, one entry per order, and
 * sorts compare integer ranks worked out from them on first use. A tick goes through apply_ticks,
 * whose dataChanged makes OrderFilter recount the rows concerned; the ticks_changed after it makes
 * the filter emit selection_changed. That order of signals must stay, so that whoever hears
 * selection_changed finds the count and total up to date.
 */
#include "desk/order_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "kutil/pending_orders.h"
#include "text/money.h"

namespace desk {

namespace {

// Identifies an order across reloads, when its row may change. The class comes first as one
// character, so an ordinary and a global order with the same consecutive stay apart: 'G' and
// "0012" give "G0012".
std::string tick_key(const PendingOrder& o) { return o.clase + o.consecutive; }

QString q(const std::string& utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace

// Up to 16 ascending runs are merged; more are ranked through a table of distinct values. Both
// ways give equal keys one rank and leave no gaps: B, A, B gives 1, 0, 1. The views must stay
// valid during the call.
std::vector<std::uint32_t> text_ranks(const std::vector<std::string_view>& keys) {
  const std::size_t n = keys.size();
  std::vector<std::uint32_t> rank(n);
  // Where the keys stop ascending. The database gives ordinary orders, then
  // global ones, each by consecutive: a few runs, merged in a pass each.
  std::vector<std::size_t> runs{0};
  for (std::size_t i = 1; i < n && runs.size() <= 16; ++i)
    if (keys[i] < keys[i - 1]) runs.push_back(i);
  if (runs.size() <= 16) {
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    auto less = [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; };
    runs.push_back(n);
    while (runs.size() > 2) {
      std::vector<std::size_t> merged{0};
      // Merges neighbouring runs in pairs until one is left. Bounds 0, 4, 7, 9 hold three runs:
      // the first two become 0 to 7, the odd one is carried over by adding n, and the next round
      // merges 0, 7, 9 into 0, 9.
      for (std::size_t k = 2; k < runs.size(); k += 2) {
        std::inplace_merge(order.begin() + runs[k - 2], order.begin() + runs[k - 1],
                           order.begin() + runs[k], less);
        merged.push_back(runs[k]);
      }
      if (merged.back() != n) merged.push_back(n);
      runs = std::move(merged);
    }
    // The first row in sorted order keeps rank 0, and the rank steps up only where the key grows.
    // Keys A, C, B, B sort as rows 0, 2, 3, 1 and get ranks 0, 2, 1, 1.
    for (std::size_t i = 1; i < n; ++i)
      rank[order[i]] = rank[order[i - 1]] + (keys[order[i - 1]] < keys[order[i]] ? 1 : 0);
    return rank;
  }
  // Rows repeat their values (a supplier, a date, a bank): each distinct one
  // is sorted once.
  std::unordered_map<std::string_view, std::uint32_t> id_of;
  id_of.reserve(n);
  std::vector<std::string_view> distinct;
  for (std::size_t i = 0; i < n; ++i) {
    const auto [at, fresh] =
        id_of.try_emplace(keys[i], static_cast<std::uint32_t>(distinct.size()));
    if (fresh) distinct.push_back(keys[i]);
    rank[i] = at->second;
  }
  std::vector<std::uint32_t> order(distinct.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return distinct[a] < distinct[b]; });
  std::vector<std::uint32_t> place(distinct.size());
  // Inverts the sorted list, so that an id leads to its place. With distinct values C, A, B, order
  // is 1, 2, 0 and place is 2, 0, 1: rows holding C carry id 0 and get rank 2.
  for (std::uint32_t k = 0; k < order.size(); ++k) place[order[k]] = k;
  for (std::uint32_t& r : rank) r = place[r];
  return rank;
}

QString money(double amount) { return q(text::pesos(amount)); }

QString count_text(long long n) { return q(text::count_text(n)); }

OrderModel::OrderModel(QObject* parent) : QAbstractTableModel(parent) {}

void OrderModel::set_orders(std::vector<PendingOrder> orders) {
  std::unordered_set<std::string> was_ticked;
  for (std::size_t r = 0; r < orders_.size(); ++r)
    if (ticked_[r]) was_ticked.insert(tick_key(orders_[r]));
  beginResetModel();
  orders_ = std::move(orders);
  keys_.clear();
  keys_.reserve(orders_.size());
  ticked_.assign(orders_.size(), 0);
  // The old ranks must go before endResetModel: the proxy may sort in answer to the reset, and
  // only an empty vector makes sort_ranks work them out again.
  for (auto& ranks : ranks_) ranks.clear();
  for (std::size_t r = 0; r < orders_.size(); ++r) {
    const PendingOrder& o = orders_[r];
    keys_.push_back(kutil::search_keys(o));
    if (!was_ticked.empty()) ticked_[r] = was_ticked.count(tick_key(o)) > 0;
  }
  endResetModel();
  emit ticks_changed();
}

void OrderModel::set_ticked(int row, bool on) {
  if (row < 0 || row >= count() || ticked(row) == on) return;
  apply_ticks({row}, on);
}

void OrderModel::set_ticked(const std::vector<int>& rows, bool on) {
  std::vector<int> changing;
  changing.reserve(rows.size());
  for (int row : rows)
    if (row >= 0 && row < count() && ticked(row) != on) changing.push_back(row);
  apply_ticks(changing, on);
}

void OrderModel::clear_ticks() {
  std::vector<int> rows;
  for (int r = 0; r < count(); ++r)
    if (ticked_[r]) rows.push_back(r);
  apply_ticks(rows, false);
}

// Expects rows in range whose tick differs from `on`; the callers filter them, since nothing is
// checked here.
void OrderModel::apply_ticks(const std::vector<int>& rows, bool on) {
  if (rows.empty()) return;
  int first = rows.front(), last = rows.front();
  for (int row : rows) {
    ticked_[row] = on;
    first = std::min(first, row);
    last = std::max(last, row);
  }
  // The span may include rows that did not change: 7, 2 and 5 give 2 to 7, and OrderFilter's
  // recount skips the others. ticked_ is written before this because receivers read it during the
  // signal.
  emit dataChanged(index(first, kConsecutive), index(last, kConsecutive), {Qt::CheckStateRole});
  emit ticks_changed();
}

const std::vector<std::uint32_t>& OrderModel::sort_ranks(int column) const {
  std::vector<std::uint32_t>& ranks = ranks_[std::clamp(column, 0, kColumns - 1)];
  if (!ranks.empty() || orders_.empty()) return ranks;
  // The key of each row, in the rows' order.
  auto keys = [&](auto key_of_row) {
    std::vector<decltype(key_of_row(0))> out;
    out.reserve(orders_.size());
    for (std::size_t r = 0; r < orders_.size(); ++r) out.push_back(key_of_row(r));
    return out;
  };
  auto text = [&](std::string PendingOrder::*field) {
    return text_ranks(keys([&](std::size_t r) { return std::string_view(orders_[r].*field); }));
  };
  switch (column) {
    case kConsecutive:
      ranks = text(&PendingOrder::consecutive);
      break;
    case kClass:
      // The namespace is needed, as the bare name would find this member function. Classes compare
      // as characters, so 'G' comes before 'N'.
      ranks = desk::sort_ranks(keys([&](std::size_t r) { return orders_[r].clase; }));
      break;
    case kNit:
      // By the digits as a number, then as written.
      ranks = desk::sort_ranks(keys([&](std::size_t r) {
        std::uint64_t number = 0;  // too many digits for one: after all the rest
        // The test keeps number * 10 + 9 within 64 bits. Once it fails, the value stays at
        // UINT64_MAX through the remaining digits, and such NITs are told apart by their text
        // alone.
        for (char d : keys_[r].nit)
          number = number > (UINT64_MAX - 9) / 10 ? UINT64_MAX : number * 10 + (d - '0');
        return std::pair(number, std::string_view(orders_[r].nit));
      }));
      break;
    case kSupplier: {
      // By the name as the filter folds it, then as written.
      const auto folded =
          text_ranks(keys([&](std::size_t r) { return std::string_view(keys_[r].supplier); }));
      // Names that fold alike share the first number, and the written form decides: PEREZ goes
      // before Pérez, because E is a lower byte than the first one of é.
      ranks = desk::sort_ranks(keys([&](std::size_t r) {
        return std::pair(folded[r], std::string_view(orders_[r].supplier));
      }));
      break;
    }
    case kAmount:
      ranks = desk::sort_ranks(keys([&](std::size_t r) { return orders_[r].amount; }));
      break;
    case kDate:
      ranks = text(&PendingOrder::date);
      break;
    case kPaymentForm:
      ranks = text(&PendingOrder::payment_form);
      break;
    case kBank:
      ranks = text(&PendingOrder::bank);
      break;
  }
  return ranks;
}

QString OrderModel::longest_text(int column) const {
  QString longest;
  for (int r = 0; r < count(); ++r) {
    // Going through data() measures the peso format and the bank's name as shown, not the raw
    // values. Among equal lengths the first stays.
    const QString text = data(index(r, column), Qt::DisplayRole).toString();
    if (text.size() > longest.size()) longest = text;
  }
  return longest;
}

QModelIndex OrderModel::index(int row, int column, const QModelIndex& parent) const {
  if (parent.isValid() || row < 0 || column < 0 || row >= count() || column >= kColumns) return {};
  return createIndex(row, column);
}

int OrderModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

int OrderModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant OrderModel::data(const QModelIndex& index, int role) const {
  // An index kept from before a reload can point past the end of a shorter list, hence the second
  // test.
  if (!index.isValid() || index.row() >= count()) return {};
  const PendingOrder& o = orders_[index.row()];
  const int column = index.column();
  if (role == Qt::CheckStateRole && column == kConsecutive)
    return ticked(index.row()) ? Qt::Checked : Qt::Unchecked;
  if (role == Qt::TextAlignmentRole && column == kAmount)
    return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  if (role != Qt::DisplayRole && role != kValueRole && role != Qt::ToolTipRole) return {};
  switch (column) {
    case kConsecutive:
      return q(o.consecutive);
    case kClass:
      if (role == kValueRole) return QString(QChar(o.clase));
      return o.clase == 'G' ? QString("Global") : QString("Ordinaria");
    case kNit:
      return q(o.nit);
    case kSupplier:
      return q(o.supplier);
    case kAmount:
      if (role == kValueRole) return o.amount;
      return money(o.amount);
    case kDate:
      return q(o.date);
    case kPaymentForm:
      return q(o.payment_form);
    case kBank:
      if (role == kValueRole) return q(o.bank);
      return o.bank_name.empty() ? q(o.bank) : q(o.bank + " " + o.bank_name);
  }
  return {};
}

bool OrderModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::CheckStateRole || index.column() != kConsecutive)
    return false;
  // Only Qt::Checked ticks; a partial state unticks. The answer is true even when the tick was
  // already so, and then no signal goes out.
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
  static const char* const kTitles[kColumns] = {
      "Consecutivo", "Clase", "NIT", "Proveedor", "Valor", "Fecha", "Forma de pago", "Banco"};
  return QString::fromUtf8(kTitles[section]);
}

OrderFilter::OrderFilter(OrderModel* model, QObject* parent)
    : QSortFilterProxyModel(parent), model_(model) {
  setSourceModel(model);
  setSortRole(OrderModel::kValueRole);
  // The selection is counted from the model's rows and shows(), never from
  // the proxy's rows: what the proxy does first with the same signals does
  // not matter.
  connect(model, &QAbstractItemModel::modelReset, this, [this] { recount(); });
  connect(model, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
            if (roles.isEmpty() || roles.contains(Qt::CheckStateRole))
              recount(from.row(), to.row());
          });
  // The model emits this after dataChanged or modelReset, which the connections above have by then
  // answered with a recount.
  connect(model, &OrderModel::ticks_changed, this, &OrderFilter::selection_changed);
  recount();
}

void OrderFilter::refilter() {
  // The whole mapping again, in one pass and one sort. The proxy's own way
  // after a new filter, rows removed and inserted a run at a time, costs a
  // pass over the rows for each run: with a filter that takes every other
  // row, quadratic.
  invalidate();
  recount();
  emit selection_changed();
}

void OrderFilter::set_supplier_text(const QString& text) {
  criteria_.set_supplier(text.toStdString());
  refilter();
}

void OrderFilter::set_dates(const QDate& from, const QDate& to) {
  criteria_.set_dates(from.isValid() ? from.toString(Qt::ISODate).toStdString() : std::string(),
                      to.isValid() ? to.toString(Qt::ISODate).toStdString() : std::string());
  refilter();
}

void OrderFilter::set_bank(const QString& code) {
  criteria_.set_bank(code.toStdString());
  refilter();
}

void OrderFilter::set_class(char clase) {
  criteria_.set_class(clase);
  refilter();
}

bool OrderFilter::shows(int row) const {
  return criteria_.matches(model_->order(row), model_->search_keys(row));
}

bool OrderFilter::filterAcceptsRow(int row, const QModelIndex&) const { return shows(row); }

bool OrderFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  // The first comparison on a column works out its ranks and the rest are look-ups. Both indexes
  // belong to the model, so their rows address the ranks directly.
  const std::vector<std::uint32_t>& ranks = model_->sort_ranks(left.column());
  return ranks[left.row()] < ranks[right.row()];
}

void OrderFilter::sort(int column, Qt::SortOrder order) {
  QSortFilterProxyModel::sort(column, order);
  // Sorting leaves the count and total alone, but selection() now returns the orders in another
  // sequence.
  emit selection_changed();
}

void OrderFilter::recount() {
  // Sized before the ranged recount below, whose size test would otherwise lead back here without
  // end.
  counted_.assign(model_->count(), 0);
  selected_count_ = 0;
  selected_total_ = 0;
  recount(0, model_->count() - 1);
}

void OrderFilter::recount(int first, int last) {
  if (counted_.size() != static_cast<std::size_t>(model_->count())) return recount();
  for (int r = std::max(first, 0); r <= last && r < model_->count(); ++r) {
    const bool counts = model_->ticked(r) && shows(r);
    // counted_ remembers whether each row is in the sums, so only a difference moves them and a
    // range can be recounted repeatedly. Unticking a shown order of 500 with three selected leaves
    // a count of 2 and a total lower by 500.
    if (counts == static_cast<bool>(counted_[r])) continue;
    counted_[r] = counts;
    const double amount = model_->order(r).amount;
    selected_count_ += counts ? 1 : -1;
    selected_total_ += counts ? amount : -amount;
  }
  // A total added to and taken from drifts; nothing selected is exactly 0.
  if (selected_count_ == 0) selected_total_ = 0;
}

std::vector<PendingOrder> OrderFilter::selection() const {
  std::vector<PendingOrder> out;
  out.reserve(selected_count_);
  for (int r = 0; r < rowCount(); ++r) {
    // Proxy rows run in the order shown, while ticks and orders are kept by model row.
    const int source = mapToSource(index(r, 0)).row();
    if (model_->ticked(source)) out.push_back(model_->order(source));
  }
  return out;
}

void OrderFilter::tick_all_shown(bool on) {
  std::vector<int> rows;
  for (int r = 0; r < model_->count(); ++r)
    if (shows(r)) rows.push_back(r);
  model_->set_ticked(rows, on);
}

}  // namespace desk
