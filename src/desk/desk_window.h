// The payment desk: the window a clerk opens to pay the week's orders.
//
// One tab lists the pending orders (OrderModel through OrderFilter) with the
// filters, the ticks, the selection's count and total, "Contabilizar" and
// "Imprimir cheques", and the result of the last run below them; a second
// tab lists the cheque register (ChequeModel through ChequeFilter) with its
// filters and totals and "Anular cheque…", which asks the reason in a
// VoidDialog and voids the cheque as app::void_cheque does for `voq73 void`;
// a third tab lists the error log, newest first, filterable by date.
// The menu Configuración opens the printer alignment (AlignmentDialog).
//
// Everything that touches the database runs on the desk's worker thread: the
// opening (with the access check), the reloads, a void, and the run itself, which is
// app::run_once with the desk's DesktopUi current on the worker. The GUI
// thread only shows what the worker sends back.
//
// open() checks access first: a user without the right to run VOQ73 gets the
// access check's own stop message and nothing else; the desk then emits
// closed_without_access() and never shows itself.
#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>

#include "app/host.h"
#include "desk/cheque_model.h"
#include "desk/order_model.h"
#include "desk/run_result.h"
#include "desk/worker.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QTableWidget;

namespace window {
class DesktopUi;
struct DesktopSettings;
}  // namespace window

namespace desk {

class DeskWindow : public QMainWindow {
  Q_OBJECT

 public:
  // `base`: the run options of voq73 run (database, user, application,
  // company, and the output proposal the device dialog starts from).
  explicit DeskWindow(app::RunOptions base, QWidget* parent = nullptr);
  // The printers the device dialog offers (tests give none); unset: CUPS's.
  DeskWindow(app::RunOptions base, std::function<std::vector<std::string>()> printers,
             QWidget* parent = nullptr);
  ~DeskWindow() override;

  // Checks access on the worker, then loads and shows the desk.
  void open();
  // Prints the current selection; does nothing while a run goes on.
  void print_cheques();
  bool running() const { return running_; }
  // Asks the reason of the void of the cheque selected in the register's
  // table, then voids it on the worker; does nothing without a selection.
  void void_selected_cheque();
  // Settings menu: the printer alignment dialog, shown at once.
  void open_alignment();

  OrderModel* orders() const { return model_; }
  // What the worker read, handed to the GUI thread.
  struct Loaded;
  OrderFilter* filter() const { return filter_; }
  ChequeModel* cheques() const { return cheques_model_; }
  ChequeFilter* cheque_filter() const { return cheques_filter_; }

 signals:
  void opened();
  void closed_without_access();
  void reloaded();
  void run_finished();
  // A void was done or refused, its message shown, the tables read again.
  void void_finished();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void build();
  // `then` runs on the GUI thread once the tables show what was read.
  void load(bool after_run, std::function<void()> then = {});
  void build_cheques_tab(QWidget* page);
  void show_cheque_totals();
  void show_loaded(const Loaded& loaded);
  void show_selection();
  void show_errors();
  void set_running(bool on);

  app::RunOptions base_;
  std::function<std::vector<std::string>()> printers_;
  std::unique_ptr<window::DesktopUi> ui_;
  bool running_ = false;
  bool may_post_ = false;
  bool columns_fitted_ = false;

  OrderModel* model_;
  OrderFilter* filter_;
  QLineEdit* supplier_;
  QCheckBox* from_on_;
  QDateEdit* from_;
  QCheckBox* to_on_;
  QDateEdit* to_;
  QComboBox* bank_;
  QComboBox* class_;
  QTableView* table_;
  QLabel* selection_;
  QCheckBox* post_;
  QPushButton* print_;
  QPlainTextEdit* result_;
  ChequeModel* cheques_model_;
  ChequeFilter* cheques_filter_;
  QComboBox* cheque_account_;
  QComboBox* cheque_status_;
  QCheckBox* cheques_from_on_;
  QDateEdit* cheques_from_;
  QCheckBox* cheques_to_on_;
  QDateEdit* cheques_to_;
  QTableView* cheques_table_;
  QLabel* cheque_totals_;
  QPushButton* void_;
  QLabel* void_result_;
  bool voiding_ = false;
  QTableWidget* errors_;
  QCheckBox* errors_from_on_;
  QDateEdit* errors_from_;
  QCheckBox* errors_to_on_;
  QDateEdit* errors_to_;
  std::vector<ErrorEntry> error_entries_;

  // Last member: destroyed first, so that its tasks finish while the rest of
  // the window is still there.
  std::unique_ptr<Worker> worker_;
};

}  // namespace desk
