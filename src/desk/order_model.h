// The payment desk's table of pending orders, apart from any widget.
//
// OrderModel holds the orders read from the database and which of them the
// clerk has ticked. OrderFilter is the view's order of them: filtered by
// supplier text, a date range, the paying bank and the class, and sorted by
// any column. The supplier text finds a NIT written with or without its dots
// and with or without its check digit, and a name in any letter case with or
// without its accents. The selection that a run prints is the ticked orders
// the filter shows, in the order it shows them; its count and total are what
// the desk keeps on screen. An order the filter hides keeps its tick and
// comes back ticked when the filter lets it through.
//
// Any size of list stays quick: every operation of the clerk (a tick, "tick
// all", a filter, a sort, new orders) costs at most one pass over the orders
// (a sort, n log n), keeps the selection's count and total up to date in that
// pass, and says so with one signal. Nothing here cuts a text: the model
// gives the longest text of a column for a view to size it to.
//
// Both are QtCore classes: they are tested without a screen. GUI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QDate>
#include <QSortFilterProxyModel>
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desk/orders.h"
#include "kutil/pending_orders.h"

namespace desk {

// Amounts as the desk writes them (text::pesos): "$ 49.251.725",
// "$ 1.234,50", "-$ 80".
QString money(double amount);

// Counts as the desk writes them (text::count_text): "80.007".
QString count_text(long long n);

// The place of each row's key among all the keys, equal keys sharing one.
// The desk's filters sort by these: two integers side by side compare many
// times faster than two values spread over the rows' records, and a sort of
// 100,000 rows makes some two million comparisons. For numbers, and pairs
// of a number and a text that breaks its ties; texts go through text_ranks.
template <class Key>
std::vector<std::uint32_t> sort_ranks(const std::vector<Key>& keys) {
  std::vector<std::pair<Key, std::uint32_t>> sorted(keys.size());
  for (std::uint32_t r = 0; r < keys.size(); ++r) sorted[r] = {keys[r], r};
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::uint32_t> rank(keys.size());
  std::uint32_t place = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0 && sorted[i - 1].first < sorted[i].first) ++place;
    rank[sorted[i].second] = place;
  }
  return rank;
}
// The same for texts, in byte order (UTF-8: the order of the characters'
// code points). The texts stay where they are.
std::vector<std::uint32_t> text_ranks(const std::vector<std::string_view>& keys);

class OrderModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column {
    kConsecutive,  // also holds the tick (Qt::CheckStateRole)
    kClass,
    kNit,
    kSupplier,
    kAmount,
    kDate,
    kPaymentForm,
    kBank,
    kColumns
  };
  // The raw value (amount as a number, date as YYYY-MM-DD, bank as its
  // code). OrderFilter sorts by sort_ranks, which order the rows by these
  // values (names and NITs as said there).
  static constexpr int kValueRole = Qt::UserRole;

  // What the supplier filter compares, worked out once per order.
  using SearchKeys = kutil::OrderSearchKeys;

  explicit OrderModel(QObject* parent = nullptr);

  // Replaces the orders; ticks are kept for the orders still there.
  void set_orders(std::vector<PendingOrder> orders);
  const PendingOrder& order(int row) const { return orders_[row]; }
  const SearchKeys& search_keys(int row) const { return keys_[row]; }
  int count() const { return static_cast<int>(orders_.size()); }
  bool ticked(int row) const { return ticked_[row] != 0; }
  // The rows' places in the column's order (sort_ranks): names without
  // regard to accents or letter case, NITs by their digits as a number, the
  // rest by their raw value. Worked out on first use after set_orders.
  const std::vector<std::uint32_t>& sort_ranks(int column) const;

  // Ticks or unticks one row: dataChanged of its tick and ticks_changed,
  // only when the tick changes.
  void set_ticked(int row, bool on);
  // Ticks or unticks the rows given (any order; rows out of range are
  // ignored) as one change: one dataChanged over the tick column, from the
  // first to the last row whose tick changed, and one ticks_changed; nothing
  // when no tick changes.
  void set_ticked(const std::vector<int>& rows, bool on);
  // Unticks every order, shown or not, as one change.
  void clear_ticks();

  // The longest text (in characters) the column shows, for a view to size
  // the column to its content: a view measures only a sample of the rows.
  QString longest_text(int column) const;

  // A sort asks for two indexes a comparison: bounds checked here, without
  // the virtual calls of QAbstractItemModel::hasIndex.
  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  // Qt::DisplayRole and Qt::ToolTipRole give the whole text, never cut (the
  // supplier's full name); kValueRole the raw value.
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;

 signals:
  // Once per change of the ticks, after its dataChanged or modelReset.
  void ticks_changed();

 private:
  // Sets the ticks of `rows` to `on` and says so in one dataChanged.
  void apply_ticks(const std::vector<int>& rows, bool on);

  std::vector<PendingOrder> orders_;
  std::vector<SearchKeys> keys_;
  std::vector<char> ticked_;                            // one per order
  mutable std::vector<std::uint32_t> ranks_[kColumns];  // empty until asked for
};

class OrderFilter : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  explicit OrderFilter(OrderModel* model, QObject* parent = nullptr);

  // A NIT ("800048929", "800.048.929", "800.048.929-1"), a part of one, or
  // a part of the supplier's name in any letter case, accents or not.
  void set_supplier_text(const QString& text);
  // An invalid date leaves that end of the range open.
  void set_dates(const QDate& from, const QDate& to);
  void set_bank(const QString& code);  // empty: every bank
  void set_class(char clase);          // 0: both classes

  // The ticked orders shown, in the order shown.
  std::vector<PendingOrder> selection() const;
  // Kept as the ticks and the filter change: no pass over the orders.
  int selected_count() const { return selected_count_; }
  double selected_total() const { return selected_total_; }
  // Ticks or unticks every order shown, as one change of the model.
  void tick_all_shown(bool on);

  // Sorts by the model's sort_ranks, then says selection_changed.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

 signals:
  // The selection may have changed: a tick, a filter, a sort, new orders.
  // Once per operation.
  void selection_changed();

 protected:
  bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  // Whether the filter lets the order of a row of the model through.
  bool shows(int source_row) const;
  void refilter();
  // The selection's count and total from scratch, or for the rows of the
  // model from `first` to `last` only.
  void recount();
  void recount(int first, int last);

  OrderModel* model_;
  kutil::OrderCriteria criteria_;  // the matching `voq73 orders` shares
  // Which orders of the model count in the selection (ticked and shown),
  // and their count and total.
  std::vector<char> counted_;
  int selected_count_ = 0;
  double selected_total_ = 0;
};

}  // namespace desk
