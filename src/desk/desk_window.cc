/*
 * Runs the desk's main window: three tabs of orders, cheques and errors, and the jobs the clerk
 * starts from them. A job copies what it needs on the GUI thread, posts a task to worker_, and the
 * task hands its result back with invokeMethod(), so widgets are touched on the GUI thread. Jobs
 * that change the tables end with load(), which reads them again before the window is freed.
 * running_ and voiding_ mark a job under way, loading_ a reading; refresh() waits for all three to
 * be off.
 */
#include "desk/desk_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "app/database.h"
#include "desk/alignment_dialog.h"
#include "desk/bank_file_dialog.h"
#include "desk/cheques_tab.h"
#include "desk/confirm_dialog.h"
#include "desk/errors_tab.h"
#include "desk/layout_designer.h"
#include "desk/pending_dialog.h"
#include "desk/run_ui.h"
#include "desk/tray_dialog.h"
#include "desk/void_cheques.h"
#include "desk/void_dialog.h"
#include "kdata/kdata.h"
#include "kserv/getdev.h"
#include "kserv/verifi.h"
#include "kutil/cheque_register.h"
#include "text/text.h"
#include "window/desktop/desktop_ui.h"
#include "window/desktop/device_dialog.h"

namespace desk {

// One reading of the tables, filled on the worker and then handed whole to show_loaded(), so the
// tabs are renewed together from the same reading.
struct DeskWindow::Loaded {
  std::string error;  // UTF-8; the desk cannot show the database
  std::vector<PendingOrder> orders;
  PayingAccounts accounts;
  std::vector<RegisterCheque> cheques;
  std::vector<ErrorEntry> errors;
  std::map<std::string, NamedOrder> named;  // the orders the error log names
  ChequesToSee to_see;
  DeskRights rights;
};

namespace {

constexpr int kIdleRefreshMs = 60 * 1000;

QString q(const std::string& utf8) { return QString::fromStdString(utf8); }

// Reads what the desk shows, on the calling thread's open session.
void read_all(const app::RunOptions& o, DeskWindow::Loaded& out);

}  // namespace

// With no function for the printers, the menus and dialogs ask CUPS for the list at the moment
// they need it.
DeskWindow::DeskWindow(app::RunOptions base, QWidget* parent)
    : DeskWindow(std::move(base), nullptr, parent) {}

DeskWindow::DeskWindow(app::RunOptions base, std::function<std::vector<std::string>()> printers,
                       QWidget* parent)
    : QMainWindow(parent), base_(std::move(base)), printers_(std::move(printers)) {
  window::DesktopSettings settings;
  settings.parent = this;
  settings.printers = printers_;
  // The run's window: its own count of the orders, and a "Cancelar" that
  // stops the run after the order it is on.
  settings.on_cancel = app::request_stop;
  settings.progress_counter = selection_progress;
  ui_ = std::make_unique<window::DesktopUi>(std::move(settings));
  build();
  // Made last: the actions build() connects use worker_ when they are triggered, not while they
  // are being connected.
  worker_ = std::make_unique<Worker>();
}

DeskWindow::~DeskWindow() = default;

QString DeskWindow::grant(std::string_view process) const {
  return grant_command(base_.db, base_.user, base_.application, process);
}

// Lays out the window and connects the tabs to it. The tabs just ask, through signals; the work
// that follows is done here, because it needs the worker, the rights and the state shared between
// tabs. The idle timer is made but not started: open() starts it once access has been given.
void DeskWindow::build() {
  setObjectName("escritorio");
  setWindowTitle(q(fmt::format("Pago a proveedores — {} ({})", base_.user,
                               base_.company.empty() ? "todas las compañías" : base_.company)));
  orders_tab_ = new OrdersTab(this);
  cheques_tab_ = new ChequesTab(this);
  errors_tab_ = new ErrorsTab(this);
  auto say = [this](const QString& text, int ms) { statusBar()->showMessage(text, ms); };
  connect(orders_tab_, &OrdersTab::said, this, say);
  connect(orders_tab_, &OrdersTab::bring_forward, this,
          [this] { tabs_->setCurrentWidget(orders_tab_); });
  connect(orders_tab_, &OrdersTab::print_requested, this, &DeskWindow::print_cheques);
  connect(cheques_tab_, &ChequesTab::void_requested, this, &DeskWindow::void_selected_cheques);
  connect(cheques_tab_, &ChequesTab::pending_requested, this, &DeskWindow::print_pending);
  connect(cheques_tab_, &ChequesTab::confirm_requested, this, &DeskWindow::confirm_shown);
  connect(cheques_tab_, &ChequesTab::bank_file_requested, this, &DeskWindow::write_bank_file);
  connect(cheques_tab_, &ChequesTab::report_requested, this, &DeskWindow::print_cheque_list);
  connect(errors_tab_, &ErrorsTab::said, this, say);
  connect(errors_tab_, &ErrorsTab::order_wanted, this, &DeskWindow::go_to_order);

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("pestanas");
  tabs_->addTab(orders_tab_, "Órdenes pendientes");
  tabs_->addTab(cheques_tab_, "Cheques");
  tabs_->addTab(errors_tab_, "Registro de errores");

  // The notice of cheques that wait for the clerk: shown, never asked.
  reminder_box_ = new QFrame(this);
  reminder_box_->setObjectName("aviso_cheques");
  reminder_box_->setStyleSheet(
      "#aviso_cheques { background: #fff4ce; border: 1px solid #e0c060; border-radius: 3px; }");
  reminder_ = new QLabel(reminder_box_);
  reminder_->setObjectName("recordatorio");
  reminder_->setWordWrap(true);
  auto* dismiss = new QPushButton("&Entendido", reminder_box_);
  dismiss->setObjectName("cerrar_recordatorio");
  connect(dismiss, &QPushButton::clicked, reminder_box_, &QWidget::hide);
  auto* reminder_layout = new QHBoxLayout(reminder_box_);
  reminder_layout->addWidget(reminder_, 1);
  reminder_layout->addWidget(dismiss);
  reminder_box_->hide();
  auto* central = new QWidget(this);
  auto* central_layout = new QVBoxLayout(central);
  central_layout->setContentsMargins(0, 0, 0, 0);
  central_layout->addWidget(reminder_box_);
  central_layout->addWidget(tabs_, 1);
  setCentralWidget(central);

  QMenu* settings_menu = menuBar()->addMenu("&Configuración");
  QAction* alignment = settings_menu->addAction("&Alineación de impresoras…");
  alignment->setObjectName("alineacion_impresoras");
  connect(alignment, &QAction::triggered, this, &DeskWindow::open_alignment);
  QAction* forms = settings_menu->addAction("&Formatos de cheque…");
  forms->setObjectName("formatos_cheque");
  connect(forms, &QAction::triggered, this, [this] {
    // open() returns at once, so the dialog lives on the heap and deletes itself on closing. It
    // shares this window's worker for its own work.
    auto* designer = new LayoutDesigner(*worker_, base_.db,
                                        printers_ ? printers_() : window::cups_printers(), this);
    designer->setAttribute(Qt::WA_DeleteOnClose);
    designer->open();
  });
  QMenu* view_menu = menuBar()->addMenu("&Ver");
  refresh_action_ = view_menu->addAction("&Actualizar");
  refresh_action_->setObjectName("actualizar");
  refresh_action_->setShortcut(QKeySequence(Qt::Key_F5));
  connect(refresh_action_, &QAction::triggered, this, &DeskWindow::refresh);

  idle_refresh_ = new QTimer(this);
  idle_refresh_->setInterval(kIdleRefreshMs);
  connect(idle_refresh_, &QTimer::timeout, this, [this] {
    // Not under a dialog: the clerk is answering something about these rows.
    if (QApplication::activeModalWidget() == nullptr) refresh();
  });

  resize(1180, 720);
  show_rights();
}

namespace {

// Fills out in an order the readers need: the accounts are read from the orders, and the named
// orders from the error log. A failure does not stop the rest, so whatever could be read is still
// shown. The caller must have opened the session and must close it.
void read_all(const app::RunOptions& o, DeskWindow::Loaded& out) {
  const std::string company = text::from_utf8(o.company);
  out.orders = read_pending_orders(company, out.error);
  // Each reader has its own text so that a later one cannot hide an earlier failure; the loops
  // below keep the first that is not empty. The first loop converts to UTF-8, the second takes
  // texts that already are.
  std::string accounts_error, cheques_error, errors_error, to_see_error, named_error;
  out.accounts = read_paying_accounts(company, out.orders, accounts_error);
  out.cheques = read_register(cheques_error);
  out.errors = read_error_log(errors_error);
  out.named = read_named_orders(named_order_candidates(out.errors), named_error);
  out.to_see = read_cheques_to_see(to_see_error);
  out.rights = read_rights(text::from_utf8(o.user), text::from_utf8(o.application));
  // The readers of orders.h say their errors in Windows-1252, the others in UTF-8.
  out.error = text::to_utf8(out.error);
  for (const std::string* e : {&cheques_error, &errors_error, &to_see_error})
    if (out.error.empty() && !e->empty()) out.error = text::to_utf8(*e);
  for (const std::string* e : {&accounts_error, &named_error})
    if (out.error.empty() && !e->empty()) out.error = *e;
}

}  // namespace

// Reads and checks access before the window is ever shown. Without access it emits
// closed_without_access() and stays hidden; with it, the tabs are filled, the window appears, the
// idle timer starts and opened() follows.
void DeskWindow::open() {
  const app::RunOptions o = base_;
  loading_ = true;
  worker_->post([this, o] {
    auto loaded = std::make_shared<Loaded>();
    bool allowed = false;
    if (auto failed = app::open_database(o.db)) {
      loaded->error = *failed;
    } else {
      // The access check speaks for itself on refusal, on this desk's Ui.
      window::ScopedUi scoped(*ui_);
      allowed = kserv::O_VERIFI(text::from_utf8(o.user), text::from_utf8(o.application),
                                kserv::kDefaultProcess) != 0;
      if (allowed) read_all(o, *loaded);
      kdata::close_session();
    }
    QMetaObject::invokeMethod(this, [this, loaded, allowed] {
      loading_ = false;
      // allowed is also false when the database did not open. Only that case has a text in error;
      // a refusal has already been told by the access check, so it is not said twice. The box has
      // no parent because this window is still hidden.
      if (!allowed) {
        if (!loaded->error.empty())
          QMessageBox::critical(nullptr, "No se pudo abrir la base de datos", q(loaded->error));
        emit closed_without_access();
        return;
      }
      show_loaded(*loaded);
      // A posting run by default for a user who may post.
      orders_tab_->propose_posting(rights_.post);
      show_reminder(loaded->to_see, true);
      show();
      // The account first, unless there is only one to choose.
      orders_tab_->focus_first();
      idle_refresh_->start();
      emit opened();
    });
  });
}

// Does nothing during a job, during another reading or while the window is hidden, so the timer
// and F5 cannot pile up readings or change the rows under a job.
void DeskWindow::refresh() {
  if (busy() || loading_ || !isVisible()) return;
  statusBar()->showMessage("Actualizando…");
  load(false, [this] {
    statusBar()->showMessage("Actualizado a las " + QTime::currentTime().toString("HH:mm"), 5000);
  });
}

void DeskWindow::set_refresh_interval(int ms) { idle_refresh_->setInterval(ms); }

bool DeskWindow::busy() const { return running_ || voiding_; }

// Reads the tables on the worker and renews the tabs, then calls then, which therefore finds the
// new rows in them. With after_run the window is freed after then has returned, so a run's result
// is already shown when run_finished() is emitted. A database that does not open still takes this
// whole path, so the window does not stay locked.
void DeskWindow::load(bool after_run, std::function<void()> then) {
  const app::RunOptions o = base_;
  loading_ = true;
  worker_->post([this, o, after_run, then] {
    auto loaded = std::make_shared<Loaded>();
    if (auto failed = app::open_database(o.db)) {
      loaded->error = *failed;
    } else {
      // The session is opened and closed within the task, so none stays open between readings.
      read_all(o, *loaded);
      kdata::close_session();
    }
    QMetaObject::invokeMethod(this, [this, loaded, after_run, then] {
      loading_ = false;
      show_loaded(*loaded);
      show_reminder(loaded->to_see, false);
      emit reloaded();
      if (then) then();
      if (after_run) {
        set_running(false);
        emit run_finished();
      }
    });
  });
}

void DeskWindow::show_loaded(const Loaded& loaded) {
  if (!loaded.error.empty())
    statusBar()->showMessage("No se pudieron leer las órdenes: " + q(loaded.error));
  // Set before show_rights() below, which passes the new rights to the tabs.
  rights_ = loaded.rights;
  orders_tab_->show_orders(loaded.orders, loaded.accounts);
  cheques_tab_->show_register(loaded.cheques);
  errors_tab_->show_log(loaded.errors, loaded.named);
  show_rights();
}

// Depends on busy() as well as on the rights, so it has to be called after each change of running_
// or voiding_.
void DeskWindow::show_rights() {
  const bool idle = !busy();
  orders_tab_->show_rights(idle, rights_.post, grant(kserv::kPostingProcess));
  cheques_tab_->show_rights(idle, rights_.void_cheques, grant(kutil::kVoidProcess));
}

// Voids the outstanding cheques selected, after the clerk confirms them and gives a reason.
// voiding_ goes on before the task is posted and off after the tables have been read again, so the
// clerk cannot start a second void on rows that are already out of date.
void DeskWindow::void_selected_cheques() {
  if (busy() || !rights_.void_cheques) return;
  std::vector<RegisterCheque> chosen = cheques_tab_->selected_outstanding();
  if (chosen.empty()) return;
  // Sorted by bank, then account, then numero, so the dialog lists the cheques, and the task voids
  // them, grouped by account.
  std::sort(chosen.begin(), chosen.end(), [](const RegisterCheque& a, const RegisterCheque& b) {
    return std::tie(a.bank, a.account, a.numero) < std::tie(b.bank, b.account, b.numero);
  });
  VoidDialog dialog(chosen, this);
  if (dialog.exec() != QDialog::Accepted) return;
  // The task gets copies of the keys, the reason and the options, as the dialog is gone when this
  // method returns.
  std::vector<ChequeToVoid> cheques;
  for (const RegisterCheque& c : chosen) cheques.push_back({c.bank, c.account, c.number});
  const std::string reason = dialog.reason().toStdString();
  const bool spoiled = dialog.spoiled();
  const app::RunOptions o = base_;
  voiding_ = true;
  show_rights();
  cheques_tab_->set_void_text(chosen.size() == 1
                                  ? "Anulando el cheque " + q(chosen.front().number) + "…"
                                  : QString("Anulando %1 cheques…").arg(chosen.size()));
  worker_->post([this, o, cheques, reason, spoiled] {
    VoidResult result;
    {
      // A refusal of the access check speaks for itself, on this desk's Ui.
      window::ScopedUi scoped(*ui_);
      result = void_cheques(o, cheques, reason, spoiled);
    }
    // Queued before load() is called, so the result is on the tab by the time the new rows arrive.
    QMetaObject::invokeMethod(this, [this, lines = void_lines(result)] {
      QStringList said;
      for (const std::string& line : lines) said << q(line);
      cheques_tab_->set_void_text(said.join('\n'));
      if (!said.isEmpty()) statusBar()->showMessage(said.front());
    });
    // The tables again: a voided order is pending again.
    load(false, [this] {
      voiding_ = false;
      show_rights();
      emit void_finished();
    });
  });
}

bool DeskWindow::go_to_order(const OrderKey& order) { return orders_tab_->go_to_order(order); }

OrderModel* DeskWindow::orders() const { return orders_tab_->orders(); }

OrderFilter* DeskWindow::filter() const { return orders_tab_->filter(); }

ChequeModel* DeskWindow::cheques() const { return cheques_tab_->cheques(); }

ChequeFilter* DeskWindow::cheque_filter() const { return cheques_tab_->filter(); }

void DeskWindow::open_alignment() {
  // Like the layout designer, it opens without blocking and deletes itself when closed.
  auto* dialog = new AlignmentDialog(*worker_, base_.db,
                                     printers_ ? printers_() : window::cups_printers(), this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
}

void DeskWindow::closeEvent(QCloseEvent* event) {
  // The run's windows belong to this one, and the worker waits on them.
  if (running_) {
    event->ignore();
    return;
  }
  idle_refresh_->stop();
  QMainWindow::closeEvent(event);
}

// Locks or frees the window for a run. The tabs and F5 are disabled while it is on. Turning it off
// clears the status bar, so a message meant to stay has to be shown afterwards.
void DeskWindow::set_running(bool on, const QString& doing) {
  running_ = on;
  centralWidget()->setEnabled(!on);
  refresh_action_->setEnabled(!on);
  statusBar()->showMessage(on ? (doing.isEmpty() ? "Imprimiendo cheques…" : doing) : QString());
  orders_tab_->set_running(on);
  show_rights();
}

// Prepares a run from the selected orders: the window is locked, the worker reads the accounts
// they pay from, and back on the GUI thread the run starts. A posting run first asks in TrayDialog
// for the first cheques. Each way out that does not reach start_run() must call
// set_running(false), or the window stays locked.
void DeskWindow::print_cheques() {
  if (running_) return;
  const QVariant account = orders_tab_->account();
  const std::vector<PendingOrder> chosen = orders_tab_->filter()->selection();
  if (chosen.empty() || !account.isValid()) return;
  const bool all_accounts = account.toString() == kAllAccounts;
  app::RunOptions o = base_;
  // The run takes exactly the orders chosen here, not a selection that came with the base options.
  o.select.clear();
  std::vector<std::pair<char, std::string>> orders;
  for (const PendingOrder& p : chosen) {
    o.select.emplace_back(std::string(1, p.clase), p.consecutive);
    orders.emplace_back(p.clase, p.consecutive);
  }
  // The tab may still propose posting after the right is gone, so the right last read is checked
  // too.
  const bool posting = orders_tab_->posting() && rights_.post;
  set_running(true);
  // The accounts the orders pay from, read now: a posting run proposes
  // where the stack in the printer starts from them, and no run sends two
  // accounts' cheques to one printer.
  const std::string db = base_.db;
  worker_->post([this, db, orders, o, posting, all_accounts] {
    auto accounts = std::make_shared<std::vector<TrayAccount>>();
    std::string error;
    if (auto failed = app::open_database(db)) {
      error = *failed;
    } else {
      *accounts = read_tray_accounts(orders, error);
      // Closed here because the clerk may take long over the dialog; the run opens its own work
      // later on the worker.
      kdata::close_session();
      error = text::to_utf8(error);
    }
    QMetaObject::invokeMethod(this, [this, accounts, error, o, posting, all_accounts] {
      if (!error.empty()) {
        orders_tab_->show_result({{"No se pudieron leer las cuentas de las órdenes: " + error}});
        set_running(false);
        return;
      }
      // A run that does not post uses up no numbers, so it starts without asking for the tray. The
      // count of accounts goes along for the paper rule in RunUi.
      if (!posting) {
        start_run(o, false, all_accounts, accounts->size());
        return;
      }
      TrayDialog tray(*accounts, this, o.first_cheque_gap_limit);
      if (tray.exec() != QDialog::Accepted) {
        set_running(false);
        return;
      }
      // What the lambda captured is const, so the answers of the dialog go into a copy.
      app::RunOptions numbered = o;
      numbered.first_cheques = tray.first_cheques();
      numbered.renumber = tray.renumber();
      // With no gap given by the dialog, the value from the base options stands.
      if (auto gap = tray.first_cheque_gap()) numbered.first_cheque_gap = *gap;
      start_run(std::move(numbered), true, all_accounts, accounts->size());
    });
  });
}

// Runs the orders on the worker and shows what came of it. The steps must keep their order: the
// first cheques are moved, the run is made, its facts are gathered on the worker, and load(true)
// reads the tables before the result is put together. print_cheques() has already locked the
// window; load(true) frees it on success and on failure.
void DeskWindow::start_run(app::RunOptions o, bool posting, bool all_accounts,
                           std::size_t accounts) {
  // A posting run: GLO:STRING99 begins with 0.
  o.string99.assign(posting ? 1 : 0, '0');
  // o.ui is a bare pointer, so the task captures run_ui too and keeps the object alive until the
  // run has ended.
  auto run_ui = std::make_shared<RunUi>(*ui_, PaperRule{posting, all_accounts, accounts});
  o.ui = run_ui.get();
  // The error log as last read: what the run adds comes after.
  int last_record = 0;
  for (const ErrorEntry& e : errors_tab_->entries()) last_record = std::max(last_record, e.id);
  worker_->post([this, o, posting, run_ui, last_record] {
    auto result = std::make_shared<RunResult>();
    result->posting = posting;
    std::string error;
    // The stack in the printer first: each account's next cheque moves to
    // where it starts (once there, moving it again changes nothing).
    std::vector<std::string> moved;
    // If the first cheques cannot be moved nothing is printed. The reason is queued first, and
    // load(true) then renews the tables and unlocks the window.
    if (auto refused = app::move_first_cheques(o, &moved)) {
      QMetaObject::invokeMethod(this, [this, why = *refused] {
        orders_tab_->show_result({{"No se imprimió nada; el primer cheque de la bandeja: " + why}});
      });
      load(true);
      return;
    }
    std::optional<app::RunOutcome> outcome = app::run_once(o, error);
    auto cheques = std::make_shared<std::vector<app::ChequeSummary>>();
    // Without an outcome the list of cheques stays empty, and ask_confirmation() then asks
    // nothing.
    if (outcome) {
      result->outcome = std::move(*outcome);
      // Read after the run, when the choice of printer or file has been made; files_written()
      // needs it to tell what was written and where.
      if (const auto& c = kserv::device_choice()) {
        result->files = files_written(c->destination, c->tmp_base, result->outcome);
        result->printer = text::to_utf8(text::clip(c->printer));
      }
      *cheques = cheques_of(result->outcome);
    }
    if (run_ui->refused_printer()) result->printer_refused = run_ui->refusal();
    // The table again: a posted order has left the pending list. Then what
    // the run did, its errors with the orders they name as just read, and
    // the question about the cheques on paper.
    load(true, [this, result, error, moved, cheques, last_record, ok = outcome.has_value()] {
      std::vector<ResultLine> lines;
      for (const std::string& line : moved) lines.push_back({line});
      if (!ok) {
        lines.push_back({"No se pudo hacer la corrida: " + error});
      } else {
        // load() has just renewed the error log, and last_record separates the entries that were
        // there before the run.
        result->records = run_records(result->outcome.rru, errors_tab_->entries(), last_record,
                                      errors_tab_->named_orders());
        for (ResultLine& line : result_entries(*result)) lines.push_back(std::move(line));
      }
      orders_tab_->show_result(lines);
      // The summaries are matched with the register as just read. The dialog opens without
      // blocking, so load() goes on to unlock the window behind it.
      ask_confirmation(printed_cheques(*cheques, cheques_tab_->cheques()->cheques()),
                       result->printer);
    });
  });
}

// Asks whether the cheques came out well and acts on the answer when the dialog finishes. The
// confirmations and reprints go through start_paper_task(), which calls this again for what it put
// on paper, so the question repeats for each reprint. An empty list ends that chain.
void DeskWindow::ask_confirmation(std::vector<ConfirmCheque> cheques, const std::string& printer) {
  if (cheques.empty()) return;
  auto* dialog = new ConfirmDialog(std::move(cheques), q(printer), rights_.void_cheques,
                                   grant(kutil::kVoidProcess), this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::finished, this, [this, dialog, printer] {
    const ConfirmDialog::Answer answer = dialog->answer();
    // No answer is not taken as a yes: the cheques stay unconfirmed, and the clerk is told where
    // to confirm them later.
    if (answer == ConfirmDialog::Answer::kNone) {
      show_paper_lines(
          {"Los cheques impresos quedan sin confirmar: confírmelos con «Confirmar "
           "impresos…» en la pestaña Cheques."});
      return;
    }
    // Spoiling a form is a void: only with its right.
    const std::set<int> damaged = answer == ConfirmDialog::Answer::kAllGood || !dialog->may_spoil()
                                      ? std::set<int>()
                                      : dialog->model()->damaged();
    const std::vector<kutil::ConfirmRequest> requests =
        confirm_requests(dialog->model()->cheques(), damaged);
    const app::RunOptions o = base_;
    start_paper_task(damaged.empty() ? "Confirmando los cheques…"
                                     : "Confirmando los cheques y reimprimiendo los dañados…",
                     [this, o, requests, printer] {
                       return confirm_and_reprint(o, requests, printer, ui_.get());
                     });
  });
  dialog->open();
}

// Runs a task that prints or confirms, then reads the tables again. The task runs on the worker,
// so it must work on copies and leave the widgets alone. The window stays locked until the new
// rows are in, and paper_finished() comes last.
void DeskWindow::start_paper_task(const QString& doing, std::function<PaperResult()> task) {
  set_running(true, doing);
  worker_->post([this, task] {
    auto result = std::make_shared<PaperResult>(task());
    QMetaObject::invokeMethod(this, [this, result] { show_paper_lines(result->lines); });
    load(false, [this, result] {
      // Unlocked before the question, because its answer may start another paper task that locks
      // the window again.
      set_running(false);
      // The cheques just put on paper: did they come out well?
      ask_confirmation(printed_cheques(result->cheques, cheques_tab_->cheques()->cheques()),
                       result->printer);
      emit paper_finished();
    });
  });
}

// Line breaks inside a message become spaces, so that each message takes one line. An empty list
// clears the text of the cheques tab but leaves the orders tab and the status bar as they are.
void DeskWindow::show_paper_lines(const std::vector<std::string>& lines) {
  QStringList said;
  for (const std::string& line : lines) said << q(line).replace('\n', ' ');
  const QString text = said.join('\n');
  cheques_tab_->set_paper_text(text);
  if (!said.isEmpty()) {
    orders_tab_->append_result(text);
    statusBar()->showMessage(said.front());
  }
}

void DeskWindow::print_pending() {
  if (busy()) return;
  const std::vector<RegisterCheque> shown = cheques_tab_->filter()->shown_awaiting_paper();
  // The dialog gets two counts: with 12 cheques awaiting paper and a filter that shows 3 of them,
  // it receives 3 and 12.
  int all = 0;
  for (const RegisterCheque& c : cheques_tab_->cheques()->cheques()) all += awaits_paper(c) ? 1 : 0;
  PendingDialog dialog(printers_ ? printers_() : window::cups_printers(),
                       static_cast<int>(shown.size()), all, this);
  if (dialog.exec() != QDialog::Accepted) return;
  // Left as constructed, the filter carries no condition from the tab; the tab's own goes in when
  // the clerk asks for just the cheques shown.
  kutil::ChequeFilter filter;
  if (dialog.only_shown()) filter = cheques_tab_->filter()->awaiting_paper_filter();
  const app::RunOptions o = base_;
  const std::string printer = dialog.printer();
  start_paper_task("Imprimiendo los cheques pendientes…", [this, o, filter, printer] {
    return print_pending_cheques(o, filter, printer, ui_.get());
  });
}

void DeskWindow::confirm_shown() {
  if (busy()) return;
  const std::vector<RegisterCheque> shown = cheques_tab_->filter()->shown_awaiting_confirmation();
  // With nothing awaiting confirmation among the rows shown, the list is empty and no dialog
  // opens.
  ask_confirmation(cheques_to_confirm(shown), printer_of(shown));
}

void DeskWindow::write_bank_file() {
  if (busy()) return;
  // The set drops repeated accounts and sorts them: three cheques of two accounts give two
  // entries. They come from the whole register, not from the rows the filter shows.
  std::set<std::pair<std::string, std::string>> accounts;
  for (const RegisterCheque& c : cheques_tab_->cheques()->cheques())
    accounts.emplace(c.bank, c.account);
  BankFileDialog dialog({accounts.begin(), accounts.end()}, cheques_tab_->account(), this);
  if (dialog.exec() != QDialog::Accepted) return;
  kutil::ChequeFilter filter;
  filter.banco = text::from_utf8(dialog.account().first);
  filter.cta_bco = text::from_utf8(dialog.account().second);
  filter.from_day = day_of(dialog.from());
  filter.to_day = day_of(dialog.to());
  const app::RunOptions o = base_;
  start_file_task("Escribiendo el archivo para el banco…",
                  "No se pudo escribir el archivo para el banco",
                  [o, filter, format = dialog.format(), path = dialog.path()](std::string& error) {
                    // The namespace is needed: inside this class the bare name would find the
                    // method itself, not the function that writes the file.
                    return desk::write_bank_file(o, filter, format, path, error);
                  });
}

// Asks for a file name and writes the cheques that match the tab's filter to a PDF. The filter and
// its text are taken together after the dialog closes, so the text describes the same selection
// the list is made from.
void DeskWindow::print_cheque_list() {
  if (busy()) return;
  QFileDialog ask(this, "Relación de cheques", QString(), "PDF (*.pdf)");
  ask.setObjectName("archivo_relacion");
  ask.setOption(QFileDialog::DontUseNativeDialog);
  ask.setAcceptMode(QFileDialog::AcceptSave);
  // A name typed without an ending gets .pdf.
  ask.setDefaultSuffix("pdf");
  ask.selectFile("relacion-de-cheques-" + QDate::currentDate().toString(Qt::ISODate) + ".pdf");
  if (ask.exec() != QDialog::Accepted || ask.selectedFiles().isEmpty()) return;
  const std::string path = ask.selectedFiles().front().toStdString();
  const kutil::ChequeFilter filter = cheques_tab_->filter()->register_filter();
  const std::string filter_text = cheques_tab_->filter()->filter_text().toStdString();
  const app::RunOptions o = base_;
  start_file_task("Escribiendo la relación de cheques…",
                  "No se pudo escribir la relación de cheques",
                  [o, filter, filter_text, path](std::string& error) {
                    return write_cheque_list(o, filter, filter_text, path, error);
                  });
}

// Runs a task that writes a file. The task returns the text to show, or nothing after putting the
// reason in its argument. Unlike start_paper_task() it does not read the tables again, and the
// window is unlocked as soon as the task is done.
void DeskWindow::start_file_task(const QString& doing, const QString& failed,
                                 std::function<std::optional<std::string>(std::string&)> task) {
  set_running(true, doing);
  worker_->post([this, failed, task] {
    auto error = std::make_shared<std::string>();
    auto said = std::make_shared<std::optional<std::string>>(task(*error));
    QMetaObject::invokeMethod(this, [this, failed, error, said] {
      // Done first, because it clears the status bar and would wipe the message shown below.
      set_running(false);
      if (*said) {
        cheques_tab_->set_paper_text(q(**said));
        statusBar()->showMessage(q(**said), 10000);
      } else {
        cheques_tab_->set_paper_text(failed + ": " + q(*error));
        QMessageBox box(QMessageBox::Critical, failed, failed + ":\n" + q(*error), QMessageBox::Ok,
                        this);
        box.setObjectName("error_archivo");
        // Waits for the clerk, so after a failure file_finished() is emitted once the box has been
        // closed.
        box.exec();
      }
      emit file_finished();
    });
  });
}

// Shows how many cheques wait to be printed or confirmed. Once the clerk has dismissed the notice,
// or both counts have reached zero, later readings do not bring it back; that takes a new opening.
void DeskWindow::show_reminder(const ChequesToSee& to_see, bool at_opening) {
  // Said once, at opening; later reads only keep its numbers true.
  if (!at_opening && reminder_box_->isHidden()) return;
  if (to_see.unconfirmed == 0 && to_see.unprinted == 0) {
    reminder_box_->hide();
    return;
  }
  auto cheques = [](int n) { return QString("%1 cheque%2").arg(n).arg(n == 1 ? "" : "s"); };
  // One part for each count above zero: 1 unprinted and 3 unconfirmed give «1 cheque sin imprimir»
  // and «3 cheques impresos sin confirmar», joined by «y».
  QStringList parts;
  if (to_see.unprinted > 0)
    parts << cheques(to_see.unprinted) + " sin imprimir (se imprimen con «Imprimir pendientes…»)";
  if (to_see.unconfirmed > 0)
    parts << cheques(to_see.unconfirmed) + (to_see.unconfirmed == 1 ? " impreso" : " impresos") +
                 " sin confirmar (revise los formatos y use «Confirmar impresos…»)";
  reminder_->setText("El registro tiene " + parts.join(" y ") + ", en la pestaña Cheques.");
  reminder_box_->show();
}

}  // namespace desk
