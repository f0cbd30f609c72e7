// The payment desk: the window a clerk opens to pay the week's orders.
//
// One tab lists the pending orders (OrderModel through OrderFilter) with the
// filters, the ticks, the selection's count and total, "Contabilizar" and
// "Imprimir cheques", and the result of the last run below them; a second
// tab lists the cheque register (ChequeModel through ChequeFilter) with its
// filters and totals, "Anular cheque…", which asks the reason in a
// VoidDialog and voids the cheque as app::void_cheque does for `voq73 void`,
// "Imprimir pendientes…", which prints the cheques that did not reach paper
// (PendingDialog), and "Confirmar impresos…"; a third tab lists the error
// log, newest first, filterable by date. The menu Configuración opens the
// printer alignment (AlignmentDialog).
//
// A cheque counts as issued once it is on paper, and the desk follows it
// there: a posting run first asks where the stack of forms in the printer
// starts (TrayDialog); after any print that put cheques on paper the desk
// asks whether they came out well (ConfirmDialog), confirms them or spoils
// the damaged ones and prints their vouchers again on new numbers, and asks
// again about those. At opening, when the register holds cheques not
// confirmed or not on paper, a notice at the top of the window says how
// many and what to do; it asks nothing.
//
// Everything that touches the database runs on the desk's worker thread: the
// opening (with the access check), the reloads, a void, the accounts of a
// selection, the confirmations, the reprints, and the run itself, which is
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
#include "desk/cheque_actions.h"
#include "desk/cheque_model.h"
#include "desk/confirm.h"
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
  // Asks which cheques not on paper to print (those shown, or all) and on
  // which printer, then prints them on the worker.
  void print_pending();
  // Asks whether the cheques on paper the register's table shows and the
  // clerk has not confirmed came out well.
  void confirm_shown();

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
  // A print of pending cheques, or the clerk's word on printed ones, was
  // written and said; the tables read again, and any further question
  // (about the cheques just printed again) is up.
  void paper_finished();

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
  void set_running(bool on, const QString& doing = QString());
  void start_run(app::RunOptions o, bool posting);
  // Asks whether `cheques` came out well; nothing when there are none.
  void ask_confirmation(std::vector<ConfirmCheque> cheques, const std::string& printer);
  // Runs `task` on the worker with the desk busy, shows its lines, reads
  // the tables again and asks about the cheques it put on paper.
  void start_paper_task(const QString& doing, std::function<PaperResult()> task);
  void show_paper_lines(const std::vector<std::string>& lines);
  void show_reminder(const ChequesToSee& to_see, bool at_opening);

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
  QPushButton* pending_;
  QPushButton* confirm_;
  QLabel* paper_result_;
  QWidget* reminder_box_;
  QLabel* reminder_;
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
