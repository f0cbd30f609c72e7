// The desk's tab of pending orders: the orders of one paying account, their
// filters and ticks, "Contabilizar" and "Imprimir cheques", and the result
// of the last run in a panel that folds away.
//
// The clerk chooses the account above the list first, since the forms in
// the printer are that account's chequebook, or "Todas" for a run that only
// writes files. A double click on an error of the run in the result panel
// selects its order in the list. The tab shows what the window hands it and
// asks the window for the print (print_requested); it reads nothing itself.
// GUI thread only.
#pragma once

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "desk/accounts.h"
#include "desk/order_model.h"
#include "desk/run_result.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTableView;
class QToolButton;

namespace desk {

class OrdersTab : public QWidget {
  Q_OBJECT

 public:
  // The paying-account choice that lists every order ("Todas").
  static inline const QString kAllAccounts = "*";

  explicit OrdersTab(QWidget* parent = nullptr);

  OrderModel* orders() const { return model_; }
  OrderFilter* filter() const { return filter_; }

  // The pending orders as just read: the account chosen is kept, or the
  // only account with orders chosen when none was.
  void show_orders(std::vector<PendingOrder> orders, PayingAccounts accounts);
  // The account chosen: its key, kAllAccounts, or invalid before a choice.
  QVariant account() const;
  bool all_accounts() const { return account().toString() == kAllAccounts; }
  bool posting() const;
  // While a run goes on "Imprimir cheques" is off.
  void set_running(bool on);
  // "Contabilizar": on only when idle with the right; `grant` says how to get it.
  void show_rights(bool idle, bool may_post, const QString& grant);
  // A posting run by default for a user who may post.
  void propose_posting(bool on);
  // The table when an account is chosen, else the account.
  void focus_first();

  // Shows the order in the list: its account chosen, the filters opened if
  // they hide it, its row selected. False when it is not pending.
  bool go_to_order(const OrderKey& order);

  // The result panel: `lines` replace what it said; append() adds below.
  void show_result(const std::vector<ResultLine>& lines);
  void append_result(const QString& text);

 signals:
  void print_requested();
  // A line for the status bar, for `ms` milliseconds (0: until the next).
  void said(const QString& text, int ms);
  // The tab should be in front: go_to_order is about to select a row.
  void bring_forward();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void show_account_orders();
  void fit_order_columns();
  void show_selection();
  void set_result_open(bool open);

  bool running_ = false;
  std::vector<PendingOrder> all_orders_;
  PayingAccounts accounts_;
  QComboBox* account_;
  OrderModel* model_;
  OrderFilter* filter_;
  QLineEdit* supplier_;
  QCheckBox* from_on_;
  QDateEdit* from_;
  QCheckBox* to_on_;
  QDateEdit* to_;
  QComboBox* class_;
  QTableView* table_ = nullptr;
  QPushButton* tick_all_;
  QPushButton* untick_all_;
  QLabel* selection_;
  QCheckBox* post_;
  QPushButton* print_;
  QSplitter* split_;
  QToolButton* result_toggle_;
  QPlainTextEdit* result_ = nullptr;
  // The order each line of the result panel names, by line.
  std::vector<std::optional<OrderKey>> result_orders_;
};

}  // namespace desk
