// The desk's tab of the error log: its records, newest first, filterable by
// date, each with the order it names and that order's supplier. A double
// click on a record that names an order asks the window to show that order
// (order_wanted).
//
// The tab shows what the window hands it; it reads nothing itself. GUI
// thread only.
#pragma once

#include <QWidget>
#include <map>
#include <string>
#include <vector>

#include "desk/accounts.h"
#include "desk/error_orders.h"
#include "desk/orders.h"

class QCheckBox;
class QDateEdit;
class QTableWidget;

namespace desk {

class ErrorsTab : public QWidget {
  Q_OBJECT

 public:
  explicit ErrorsTab(QWidget* parent = nullptr);

  // The log as just read, and the orders its records name.
  void show_log(std::vector<ErrorEntry> entries, std::map<std::string, NamedOrder> named);
  const std::vector<ErrorEntry>& entries() const { return entries_; }
  const std::map<std::string, NamedOrder>& named_orders() const { return named_; }

 signals:
  void order_wanted(const desk::OrderKey& order);
  // A line for the status bar, for `ms` milliseconds.
  void said(const QString& text, int ms);

 private:
  void show_errors();

  QTableWidget* errors_;
  QCheckBox* from_on_;
  QDateEdit* from_;
  QCheckBox* to_on_;
  QDateEdit* to_;
  std::vector<ErrorEntry> entries_;
  std::map<std::string, NamedOrder> named_;
};

}  // namespace desk
