// The payment desk's table of pending orders, apart from any widget.
//
// OrderModel holds the orders read from the database and which of them the
// clerk has ticked. OrderFilter is the view's order of them: filtered by
// supplier text (NIT or name, any letter case), a date range, the paying bank
// and the class, and sorted by any column. The selection that a run prints
// is the ticked orders the filter shows, in the order it shows them; its
// count and total are what the desk keeps on screen. An order the filter
// hides keeps its tick and comes back ticked when the filter lets it through.
//
// Both are QtCore classes: they are tested without a screen. GUI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QDate>
#include <QSortFilterProxyModel>
#include <set>
#include <utility>
#include <vector>

#include "desk/orders.h"

namespace desk {

class OrderModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column {
    kConsecutive,
    kClass,
    kNit,
    kSupplier,
    kAmount,
    kDate,
    kPaymentForm,
    kBank,
    kColumns
  };
  // The role that sorts and filters: the raw value (amount as a number, date
  // as YYYY-MM-DD, bank as its code).
  static constexpr int kValueRole = Qt::UserRole;

  explicit OrderModel(QObject* parent = nullptr);

  // Replaces the orders; ticks are kept for the orders still there.
  void set_orders(std::vector<PendingOrder> orders);
  const PendingOrder& order(int row) const { return orders_[row]; }
  int count() const { return static_cast<int>(orders_.size()); }
  bool ticked(int row) const;
  void set_ticked(int row, bool on);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;

 signals:
  void ticks_changed();

 private:
  using Key = std::pair<char, std::string>;
  static Key key(const PendingOrder& o) { return {o.clase, o.consecutive}; }

  std::vector<PendingOrder> orders_;
  std::set<Key> ticked_;
};

// Amounts as the desk writes them: "$ 1.234.567,89".
QString money(double amount);

class OrderFilter : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  explicit OrderFilter(OrderModel* model, QObject* parent = nullptr);

  void set_supplier_text(const QString& text);
  // An invalid date leaves that end of the range open.
  void set_dates(const QDate& from, const QDate& to);
  void set_bank(const QString& code);  // empty: every bank
  void set_class(char clase);          // 0: both classes

  // The ticked orders shown, in the order shown.
  std::vector<PendingOrder> selection() const;
  int selected_count() const;
  double selected_total() const;
  // Ticks or unticks every order shown.
  void tick_all_shown(bool on);

 signals:
  // The selection may have changed: a tick, a filter, new orders.
  void selection_changed();

 protected:
  bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

 private:
  void refilter();

  OrderModel* model_;
  QString supplier_;
  QDate from_, to_;
  QString bank_;
  char class_ = 0;
};

}  // namespace desk
