// The payment desk: the window a clerk opens to pay the week's orders.
//
// The window assembles three tabs, each a widget of its own that shows what
// the window hands it (orders_tab.h, cheques_tab.h, errors_tab.h), and owns
// everything that reads or writes: the loads, the runs, the voids and the
// dialogs they ask. One tab lists the pending orders of one paying account (OrderModel through
// OrderFilter): the clerk first chooses the account above the list, since
// the forms in the printer are that account's chequebook, or "Todas" for a
// run that only writes files. Below the list are the filters, the ticks, the
// selection's count and total, "Contabilizar" and "Imprimir cheques", and the
// result of the last run in a panel that folds away. A second tab lists the
// cheque register (ChequeModel through ChequeFilter) with its filters and
// totals, "Anular cheque…", which voids the cheques selected (one or
// several, one reason, each in its own transaction: void_cheques.h),
// "Imprimir pendientes…", which prints the cheques that did not reach paper
// (PendingDialog), and "Confirmar impresos…"; a third tab lists the error
// log, newest first, filterable by date, each record with the order its
// text names and that order's supplier. Double-clicking a record there, or
// an error of the run in the result panel, selects its order in the list.
// The menu Configuración opens the printer alignment (AlignmentDialog); Ver
// → Actualizar (F5) reads everything again, as the desk does by itself after
// every run and every minute while idle.
//
// A cheque counts as issued once it is on paper, and the desk follows it
// there: a posting run first asks where the stack of forms in the printer
// starts (TrayDialog); after any print that put cheques on paper the desk
// asks whether they came out well (ConfirmDialog), confirms them or spoils
// the damaged ones and prints their vouchers again on new numbers, and asks
// again about those. A run goes to a printer only with the cheques of one
// account (RunUi). At opening, when the register holds cheques not
// confirmed or not on paper, a notice at the top of the window says how
// many and what to do; it asks nothing.
//
// The rights are read with everything else (rights.h): without the right to
// post the "Contabilizar" box is off and cannot be ticked, without the right
// to void "Anular cheque…" and the damaged forms of the confirmation are not
// offered; each says in its tooltip which grant gives it.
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
#include <optional>

#include "app/host.h"
#include "desk/cheque_actions.h"
#include "desk/cheque_model.h"
#include "desk/confirm.h"
#include "desk/orders_tab.h"
#include "desk/rights.h"
#include "desk/worker.h"

class QAction;
class QLabel;
class QTabWidget;
class QTimer;

namespace window {
class DesktopUi;
struct DesktopSettings;
}  // namespace window

namespace desk {

class ChequesTab;
class ErrorsTab;

class DeskWindow : public QMainWindow {
  Q_OBJECT

 public:
  // The paying-account choice that lists every order ("Todas").
  static inline const QString kAllAccounts = OrdersTab::kAllAccounts;

  // `base`: the run options of voq73 run (database, user, application,
  // company, and the output proposal the device dialog starts from).
  explicit DeskWindow(app::RunOptions base, QWidget* parent = nullptr);
  // The printers the device dialog offers (tests give none); unset: CUPS's.
  DeskWindow(app::RunOptions base, std::function<std::vector<std::string>()> printers,
             QWidget* parent = nullptr);
  ~DeskWindow() override;

  // Checks access on the worker, then loads and shows the desk.
  void open();
  // Reads everything again (F5); does nothing while the desk is busy.
  void refresh();
  // While idle the desk refreshes itself this often (a minute unless told).
  void set_refresh_interval(int ms);
  // Prints the current selection; does nothing while a run goes on.
  void print_cheques();
  bool running() const { return running_; }
  // Asks the reason of the void of the cheques selected in the register's
  // table, then voids them on the worker; does nothing without a selection.
  void void_selected_cheques();
  // Settings menu: the printer alignment dialog, shown at once.
  void open_alignment();
  // Asks which cheques not on paper to print (those shown, or all) and on
  // which printer, then prints them on the worker.
  void print_pending();
  // Asks whether the cheques on paper the register's table shows and the
  // clerk has not confirmed came out well.
  void confirm_shown();
  // Asks the account, format, period and file of the issued-cheque file for
  // the bank, then writes it on the worker; a failure is said in a dialog.
  void write_bank_file();
  // Asks where, then writes the day's report (PDF) of the cheques the
  // register's tab lists, with its filter; a failure is said in a dialog.
  void print_cheque_list();
  // Shows the order in the list: its account chosen, the filters opened if
  // they hide it, its row selected. False when it is not pending.
  bool go_to_order(const OrderKey& order);

  OrderModel* orders() const;
  // What the worker read, handed to the GUI thread.
  struct Loaded;
  OrderFilter* filter() const;
  ChequeModel* cheques() const;
  ChequeFilter* cheque_filter() const;
  const DeskRights& rights() const { return rights_; }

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
  // A bank file or a report was written, or its failure said.
  void file_finished();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void build();
  // `then` runs on the GUI thread once the tables show what was read.
  void load(bool after_run, std::function<void()> then = {});
  void show_loaded(const Loaded& loaded);
  void show_rights();
  void set_running(bool on, const QString& doing = QString());
  bool busy() const;
  void start_run(app::RunOptions o, bool posting, bool all_accounts, std::size_t accounts);
  // Asks whether `cheques` came out well; nothing when there are none.
  void ask_confirmation(std::vector<ConfirmCheque> cheques, const std::string& printer);
  // Runs `task` on the worker with the desk busy, shows its lines, reads
  // the tables again and asks about the cheques it put on paper.
  void start_paper_task(const QString& doing, std::function<PaperResult()> task);
  void show_paper_lines(const std::vector<std::string>& lines);
  // Runs `task` on the worker with the desk busy; says what it wrote, or
  // its error under `failed` in a dialog.
  void start_file_task(const QString& doing, const QString& failed,
                       std::function<std::optional<std::string>(std::string&)> task);
  void show_reminder(const ChequesToSee& to_see, bool at_opening);
  QString grant(std::string_view process) const;

  app::RunOptions base_;
  std::function<std::vector<std::string>()> printers_;
  std::unique_ptr<window::DesktopUi> ui_;
  bool running_ = false;
  bool voiding_ = false;
  bool loading_ = false;
  DeskRights rights_;

  QTabWidget* tabs_;
  OrdersTab* orders_tab_;
  ChequesTab* cheques_tab_;
  ErrorsTab* errors_tab_;
  QWidget* reminder_box_;
  QLabel* reminder_;

  QAction* refresh_action_;
  QTimer* idle_refresh_;

  // Last member: destroyed first, so that its tasks finish while the rest of
  // the window is still there.
  std::unique_ptr<Worker> worker_;
};

}  // namespace desk
