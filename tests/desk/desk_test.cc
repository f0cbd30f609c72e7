// The desk and the desktop form on a real X server that this program starts
// (Xvfb on a display of its own), and a CUPS scheduler of its own: the
// progress window of real runs, the GUI thread answering while a long run
// goes on, the clerk's whole way from the table to the pages, the desk
// refused to a user without the right, a cheque voided from the register's
// tab, and the cheques followed to paper: confirmed or spoiled and printed
// again after a print, left unprinted by a closed preview and printed later,
// and two cheque stocks printed as two jobs with the clerk asked between them.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>

#include "../kdata/temp_db.h"
#include "../report/cups/cups_server.h"
#include "../window/desktop/modal.h"
#include "../window/desktop/xvfb_server.h"
#include "app/host.h"
#include "company/demo.h"
#include "desk/alignment_dialog.h"
#include "desk/confirm_dialog.h"
#include "desk/desk_window.h"
#include "desk/pending_dialog.h"
#include "desk/tray_dialog.h"
#include "desk/void_dialog.h"
#include "window/desktop/desktop_ui.h"
#include "window/desktop/device_dialog.h"
#include "window/desktop/layout_window.h"
#include "window/desktop/preview_dialog.h"

namespace {

using desktop_test::top_level;
using desktop_test::wait_ready;
using desktop_test::when_modal;

// Filled in by main() before the first test runs and read by DeskOnX::SetUp: empty means a display
// is there, any text makes every test of both fixtures skip with that text as the reason. Nothing
// writes to it after main() has passed it to choose_display().
std::string g_no_display;  // why there is no X server, when there is none
// The program's own CUPS scheduler, and why it did not start.
print_test::CupsServer* g_cups = nullptr;
// Empty only when the scheduler started, has its OTRA queue and has it as default, and then g_cups
// points to it. DeskPrinting::SetUp asserts this before it touches g_cups, so a scheduler that did
// not start fails the printing tests instead of skipping them.
std::string g_no_cups;

// A demo company of `orders` sound ordinary orders (and the demo's globals
// and failing ones), whose clerk cajero may run and post, as the demo grants;
// the pending orders, as the demo lists them.
std::vector<std::pair<std::string, char>> make_company(const std::string& path, int orders) {
  // EXPECT and not ASSERT: gtest's ASSERT returns without a value, which a function that returns
  // the list cannot do. After a failure the steps below still run, and the test goes on with
  // whatever list they give.
  EXPECT_EQ(kdata::create_database(path), std::nullopt);
  EXPECT_EQ(kdata::open_session(path), std::nullopt);
  EXPECT_EQ(kdata::fill_demo(kdata::session(), 1, orders), std::nullopt);
  // Read through the session opened above, so it has to come before close_session(). Each pair is
  // the consecutive first and the class letter second, the reverse of what RunOptions::select
  // takes.
  auto pending = kdata::pending_orders(kdata::session());
  kdata::close_session();
  return pending;
}

// Gives cajero the right to `process`, or takes it away.
void set_right(const std::string& db, const std::string& process, bool on) {
  kdata_test::RawDb raw(db);
  // The process name goes into the text as it stands, so it must hold no apostrophe; the callers
  // pass CONT_CIG and ANULAR. The right is inserted for the application CXP, the one that
  // options() opens the desk with, while the deletion looks only at user and process.
  const std::string sql =
      on ? "INSERT INTO PRM (USUARIO, APLICACION, PROCESO) VALUES ('cajero', 'CXP', '" + process +
               "')"
         : "DELETE FROM PRM WHERE USUARIO = 'cajero' AND PROCESO = '" + process + "'";
  // A failed ASSERT leaves only this function. The failure is recorded, but the calling test goes
  // on with the right unchanged; the same holds for every void helper here that asserts.
  ASSERT_EQ(raw.exec(sql.c_str()), 0) << sql;
}

// The account an ordinary order pays from, as the desk names it: "BANK ACCOUNT".
std::string account_of(const std::string& db, const std::string& order) {
  kdata_test::RawDb raw(db);
  // An order may have several detail rows that pay from different accounts. The row with the
  // lowest CNSFCT decides, so the answer is one account, such as "0001 21055544433", with a blank
  // between bank and account just as the chooser's keys have it.
  return raw.text(("SELECT BANCO || ' ' || CTA_BCO FROM CIGD WHERE CNSCIG = '" + order +
                   "' ORDER BY CNSFCT LIMIT 1")
                      .c_str());
}

// Chooses the paying account above the order list (its key, or kAllAccounts).
void choose_account(desk::DeskWindow& desk, const QString& key) {
  auto* account = desk.findChild<QComboBox*>("cuenta_pagadora");
  // findData() gives -1 for a key the chooser does not hold, and setCurrentIndex(-1) would quietly
  // leave no account chosen; the ASSERT stops before that. Callers read desk.orders() straight
  // after this function, without waiting for a signal.
  const int at = account->findData(key);
  ASSERT_GE(at, 0) << key.toStdString() << " is not offered";
  account->setCurrentIndex(at);
}

// The row of the desk's order list that holds an order; -1 when none does.
int row_of(desk::DeskWindow& desk, const std::string& consecutive) {
  // The row counts in the model behind the table, not in the filtered and sorted view. A row of
  // desk.filter() has to go through mapToSource() before it can be compared with this one.
  for (int r = 0; r < desk.orders()->count(); ++r)
    if (desk.orders()->order(r).consecutive == consecutive) return r;
  return -1;
}

// Opens the desk and turns the event loop until it has read its data. The spy is made before
// open() because it records only from its construction on, and wait() counts only emissions after
// its own call: the signal has to come from the event loop, not from inside open().
void open_desk(desk::DeskWindow& desk) {
  QSignalSpy opened(&desk, &desk::DeskWindow::opened);
  desk.open();
  ASSERT_TRUE(opened.wait(20000));
}

// Reads the desk again with F5, as the clerk does.
void press_f5(desk::DeskWindow& desk) {
  // A key shortcut reaches only the active window, so the desk is made active, and is seen to be,
  // before F5 is sent. Without this the key could be lost when another window or dialog had the
  // focus last.
  desk.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&desk));
  QSignalSpy reloaded(&desk, &desk::DeskWindow::reloaded);
  QTest::keyClick(&desk, Qt::Key_F5);
  ASSERT_TRUE(reloaded.wait(20000));
}

// A posting run of `orders` through the host, as another clerk's would be:
// to page files, previewed and not printed.
void post_elsewhere(const std::string& db, const std::string& base,
                    std::initializer_list<const char*> orders) {
  // Runs to its end in the caller's thread with no ui set, so no dialog comes up. The orders end
  // posted and their cheques stay EXPORTADO and unconfirmed, the state from which the void, bank
  // file and confirmation tests start.
  app::RunOptions posting;
  posting.db = db;
  posting.user = "cajero";
  posting.application = "CXP";
  posting.company = "01";
  posting.dest = "MetaFile";
  posting.tmpfile = base;
  // The pair is class first, then consecutive. The class is fixed to "N", so only ordinary orders
  // can be named here.
  for (const char* o : orders) posting.select.emplace_back("N", o);
  posting.string99 = "0";
  posting.print = false;
  posting.never_wait = true;
  std::string error;
  ASSERT_TRUE(app::run_once(posting, error)) << error;
}

// What every desk and run here starts from: cajero, application CXP, company 01, output to page
// files. `base` is the path without an ending, and the run adds its own: base + "001.wmf" for the
// first page and base + ".mjx" for the job list. Tests change single fields of the copy they get.
app::RunOptions options(const std::string& db, const std::string& base) {
  app::RunOptions o;
  o.db = db;
  o.user = "cajero";
  o.application = "CXP";
  o.company = "01";
  o.dest = "MetaFile";
  o.tmpfile = base;
  return o;
}

// The fixture of every test on the X server. gtest builds a new object for each test, so each has
// a folder and a database path of its own and nothing is carried from one to the next. The path is
// only a name at first: a test calls make_company(db_, ...) before it opens a desk or starts a
// run.
class DeskOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from this function only, and gtest then leaves out the test's body. A
    // SetUp that calls this one has to ask IsSkipped() itself before it goes on.
    if (!g_no_display.empty()) GTEST_SKIP() << g_no_display;
  }
  // To be called before the click or run that brings the dialog up: it only leaves a callback,
  // which runs once the event loop finds a modal dialog of this type and object name. It accepts
  // the destination that the dialog already shows.
  void accept_device_dialog() {
    when_modal<window::DeviceDialog>("dispositivo", [](window::DeviceDialog* d) {
      QTest::mouseClick(d->findChild<QPushButton*>("aceptar"), Qt::LeftButton);
    });
  }
  kdata_test::TempDir dir_;
  // Has to stay below dir_: members are initialised in the order they are declared, and this
  // initialiser asks dir_ for the path.
  std::string db_ = dir_.file("cxp.db");
};

// A copy of what the progress window showed at one moment, since the window is gone by the time
// the test checks it. The defaults cannot pass for a real reading: a bar of -1 and visible ==
// false mean that no window was found.
struct Shown {
  bool visible = false;
  QString title, userstring, pcttext;
  int bar = -1;
  QSize size, expected_size;
};

// Reads widgets, so it belongs on the GUI thread; the test calls it from a dialog callback, which
// runs there. With no such window the defaults of Shown come back. The expected size is worked out
// by the window itself, from 142 x 59 dialog units to pixels, so it follows the font in use.
Shown progress_window() {
  Shown s;
  auto* w = qobject_cast<window::LayoutWindow*>(top_level("P1$PROGRESSWINDOW"));
  if (!w) return s;
  s.visible = w->isVisible();
  s.title = w->windowTitle();
  s.userstring = w->findChild<QLabel*>("?PROGRESS:USERSTRING")->text();
  s.pcttext = w->findChild<QLabel*>("?PROGRESS:PCTTEXT")->text();
  s.bar = w->findChild<QProgressBar*>("?PROGRESS:THERMOMETER")->value();
  s.size = w->size();
  s.expected_size = QSize(w->x_pixels(142), w->y_pixels(59));
  return s;
}

// Each round runs on a worker thread while wait_ready() turns the GUI thread's event loop, because
// the run's dialogs and their callbacks live there. The progress window is read from inside the
// preview's callback, the one moment when all orders are done and the window is still up.
TEST_F(DeskOnX, TheProgressWindowShowsTheRunAfterOneAndAfterFiveOrders) {
  auto pending = make_company(db_, 4);
  // One order moves the bar by a fifth of a per cent, so the whole per cent is still 0 and the bar
  // reads 0; five orders make 5 x 0.2 = 1. The texts are compared whole, with the two leading
  // blanks of "  1% Procesado".
  struct Case {
    int orders;
    const char* pcttext;
    int bar;
  };
  // A step is a fifth of a per cent of the window's 500: 5 orders make 1 %.
  for (const Case& c : {Case{1, "0% Proceso", 0}, Case{5, "  1% Procesado", 1}}) {
    SCOPED_TRACE(c.orders);
    window::DesktopUi ui;
    app::RunOptions o = options(db_, dir_.file("R" + std::to_string(c.orders)));
    // The pairs of make_company are consecutive and class, and select wants class and consecutive,
    // hence second before first. The class is a single char and becomes a string of length one.
    for (int n = 0; n < c.orders; ++n)
      o.select.emplace_back(std::string(1, pending[n].second), pending[n].first);
    o.ui = &ui;
    Shown seen;
    accept_device_dialog();
    // The previewer comes while the progress window is still up.
    when_modal<window::PreviewDialog>("vista_previa", [&](window::PreviewDialog* p) {
      seen = progress_window();
      QTest::mouseClick(p->findChild<QPushButton*>("cerrar"), Qt::LeftButton);
    });
    std::string error;
    // The lambda holds o, error and ui by reference, so all of them must live until the run is
    // over. `error` may be read only after run.get(), which is what makes the worker's writes
    // visible to this thread.
    auto run = std::async(std::launch::async, [&] { return app::run_once(o, error); });
    ASSERT_TRUE(wait_ready(run));
    auto outcome = run.get();
    ASSERT_TRUE(outcome) << error;
    EXPECT_EQ(outcome->global_response, 1);
    EXPECT_TRUE(seen.visible);
    // The layout's 142 x 59 dialog units, wider when the title needs it.
    EXPECT_EQ(seen.size.height(), seen.expected_size.height());
    EXPECT_GE(seen.size.width(), seen.expected_size.width());
    EXPECT_EQ(seen.title, "Generando   Reporte");
    EXPECT_EQ(seen.userstring, "Generando Cheques 100");
    EXPECT_EQ(seen.pcttext, c.pcttext);
    EXPECT_EQ(seen.bar, c.bar);
    QTest::qWait(50);  // the window's queued close and deletion
    EXPECT_EQ(top_level("P1$PROGRESSWINDOW"), nullptr);
  }
}

TEST_F(DeskOnX, TheGuiThreadKeepsAnsweringThroughARunOfSixThousandOrders) {
  // Long enough for the timer to tell: a run of two thousand orders is over
  // in a few tenths of a second.
  auto pending = make_company(db_, 8100);  // one in four is posted already
  // 8100 orders with one in four posted leave 6075 ordinary ones pending, enough for the 6000
  // selected below. If the demo's proportion changed, this stops the test before the loop reads
  // past the end of the list.
  ASSERT_GE(pending.size(), 6000u);
  window::DesktopUi ui;
  app::RunOptions o = options(db_, dir_.file("PAGO"));
  for (int n = 0; n < 6000; ++n)
    o.select.emplace_back(std::string(1, pending[n].second), pending[n].first);
  o.ui = &ui;

  // A timer of the GUI thread, every 10 ms: the longest wait between two of
  // its ticks while the progress window is up, and whether anything but that
  // window could take input then.
  QElapsedTimer clock;
  // `last` is the time of the previous tick that counted, and -1 when there was none, so that
  // `longest` never includes a gap in which another dialog was in front. `span` runs from the
  // first tick that counted to the latest one.
  qint64 last = -1, longest = 0, first_seen = -1, span = 0;
  int ticks = 0, other_modal = 0;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    QWidget* progress = top_level("P1$PROGRESSWINDOW");
    // Only ticks with the progress window visible and itself the active modal widget are measured.
    // The device dialog before the loop and the preview after it are waits for the clerk and say
    // nothing about the run.
    if (!progress || !progress->isVisible() || QApplication::activeModalWidget() != progress) {
      // Counts the ticks at which the progress window shows but nothing at all is modal, when the
      // clerk could have typed into another window. A dialog in front of the progress window is
      // not counted, whatever the variable's name suggests.
      if (progress && progress->isVisible() && QApplication::activeModalWidget() == nullptr)
        ++other_modal;
      last = -1;
      return;
    }
    // With ticks at 100, 110 and 150 ms, `longest` becomes 40 and `span` 50. A GUI thread blocked
    // for the whole loop would deliver no ticks meanwhile, and the gap would come close to the
    // span.
    const qint64 now = clock.elapsed();
    if (first_seen < 0) first_seen = now;
    if (last >= 0) longest = std::max(longest, now - last);
    span = now - first_seen;
    last = now;
    ++ticks;
  });
  // The clock starts before the timer, since elapsed() means nothing on a clock that has not been
  // started.
  clock.start();
  timer.start();
  accept_device_dialog();
  when_modal<window::PreviewDialog>("vista_previa", [](window::PreviewDialog* p) {
    QTest::mouseClick(p->findChild<QPushButton*>("cerrar"), Qt::LeftButton);
  });
  std::string error;
  auto run = std::async(std::launch::async, [&] { return app::run_once(o, error); });
  ASSERT_TRUE(wait_ready(run, 120000));
  timer.stop();
  auto outcome = run.get();
  ASSERT_TRUE(outcome) << error;
  EXPECT_EQ(outcome->progress_thermometer, 100);
  // The loop lasts many ticks, and no tick waits for it.
  EXPECT_GT(span, 300) << "the loop was too short to tell";
  EXPECT_GT(ticks, 10);
  // The longest gap may be a quarter of the loop, but never has to be under 100 ms: a loop of 2000
  // ms allows 500, and one of 340 ms allows 100 and not 85. The floor keeps a busy machine from
  // failing a short loop.
  EXPECT_LT(longest, std::max<qint64>(span / 4, 100))
      << "the GUI thread stood still for " << longest << " ms of a loop of " << span << " ms";
  EXPECT_EQ(other_modal, 0) << "while the progress window was up, it alone took input";
}

std::vector<std::string> lines_of(const std::string& path) {
  // A file that cannot be opened gives an empty list and no error, so callers check the number of
  // lines or look for a text in them. The line breaks are dropped, and a last line without one
  // still counts.
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The whole way of a clerk, with the database asked at each end: first for what the desk ought to
// offer, last for what the run did. The callbacks for the three dialogs are left before the click
// on print; each is tied to its dialog by type and object name, so the order they are left in does
// not matter.
TEST_F(DeskOnX, AClerkChoosesTheAccountFiltersSelectsTwoOrdersAndPrintsThemToMetaFile) {
  const auto pending = make_company(db_, 4);
  // OP0000002 and OP0000003 pay from one account, OP0000001 from another.
  const std::string account = account_of(db_, "OP0000002");
  // The scenario rests on the demo's data: two orders that can share one cheque stock and a third
  // that cannot. If the demo changed, the test would stop here rather than fail later for an
  // unclear reason.
  ASSERT_EQ(account_of(db_, "OP0000003"), account);
  ASSERT_NE(account_of(db_, "OP0000001"), account);
  std::string next;
  int pending_of_account = 0;
  {
    kdata_test::RawDb raw(db_);
    // Read before the run, which may move the account's next cheque on. It is compared later with
    // the number the tray dialog proposed.
    next = raw.text(
        ("SELECT SIG_CHEQUE FROM BCT WHERE BANCO || ' ' || CTA_BCO = '" + account + "'").c_str());
    // The expected count comes from the database and not from the desk's model. A comparison adds
    // 0 or 1, and the && asks for the account only for orders of class 'N'.
    for (const auto& [cns, clase] : pending)
      pending_of_account += clase == 'N' && account_of(db_, cns) == account;
  }
  const std::string base = dir_.file("PAGO");
  // The second argument gives the desk its list of printer queues. Here it is empty, so the test
  // needs no scheduler; a desk made without it lists CUPS's own queues, as in the printing tests.
  desk::DeskWindow desk(options(db_, base), [] { return std::vector<std::string>{}; });
  open_desk(desk);
  ASSERT_TRUE(desk.isVisible());
  auto* post = desk.findChild<QCheckBox*>("contabilizar");
  EXPECT_TRUE(post->isChecked()) << "the user may post: a posting run by default";

  // The demo pays from several accounts: the desk asks which first, and
  // lists nothing to print until then.
  auto* chooser = desk.findChild<QComboBox*>("cuenta_pagadora");
  EXPECT_FALSE(chooser->currentData().isValid());
  // The chooser has the focus as soon as the desk opens, so the clerk can pick the account from
  // the keyboard.
  EXPECT_EQ(desk.focusWidget(), chooser);
  EXPECT_EQ(desk.orders()->count(), 0);
  EXPECT_FALSE(desk.findChild<QPushButton*>("imprimir_cheques")->isEnabled());
  choose_account(desk, QString::fromStdString(account));
  desk::OrderModel* model = desk.orders();
  EXPECT_EQ(model->count(), pending_of_account) << "every order of the account, and no other";
  for (int r = 0; r < model->count(); ++r)
    EXPECT_EQ(account_of(db_, model->order(r).consecutive), account) << model->order(r).consecutive;
  // The leading :: is needed. Inside its own initialiser the lambda's name already hides the
  // function of the same name, and a plain row_of would mean the lambda itself.
  auto row_of = [&](const std::string& cns) { return ::row_of(desk, cns); };

  // The dates of the two orders to pay, as the table shows them.
  ASSERT_GE(row_of("OP0000002"), 0);
  ASSERT_GE(row_of("OP0000003"), 0);
  QDate d2 = QDate::fromString(QString::fromStdString(model->order(row_of("OP0000002")).date),
                               Qt::ISODate);
  QDate d3 = QDate::fromString(QString::fromStdString(model->order(row_of("OP0000003")).date),
                               Qt::ISODate);
  // The narrowest range that holds both orders, so each of them lies on a bound (or on both, when
  // the dates are equal). The test thus needs the filter to include both of its ends.
  QDate from = std::min(d2, d3), to = std::max(d2, d3);
  desk.findChild<QCheckBox*>("usar_desde")->setChecked(true);
  desk.findChild<QDateEdit*>("desde")->setDate(from);
  desk.findChild<QCheckBox*>("usar_hasta")->setChecked(true);
  desk.findChild<QDateEdit*>("hasta")->setDate(to);
  auto* clase = desk.findChild<QComboBox*>("filtro_clase");
  clase->setCurrentIndex(clase->findText("Ordinarias"));
  desk::OrderFilter* filter = desk.filter();
  ASSERT_LT(filter->rowCount(), model->count());
  // Rows of the filtered view, gathered first and ticked afterwards. They are used again with
  // filter->index() and are not valid as rows of the model; the model's row comes from
  // mapToSource() on the line that reads the order.
  std::vector<int> shown_rows_of_pay;
  for (int r = 0; r < filter->rowCount(); ++r) {
    const desk::PendingOrder& o = model->order(filter->mapToSource(filter->index(r, 0)).row());
    EXPECT_EQ(o.clase, 'N');
    QDate d = QDate::fromString(QString::fromStdString(o.date), Qt::ISODate);
    EXPECT_TRUE(d >= from && d <= to) << o.consecutive;
    if (o.consecutive == "OP0000002" || o.consecutive == "OP0000003")
      shown_rows_of_pay.push_back(r);
  }
  ASSERT_EQ(shown_rows_of_pay.size(), 2u);
  // Ticks through the filter, as the table does, and not through the model. That way the line
  // under the list, read just below, has to follow a change made from the view.
  for (int r : shown_rows_of_pay)
    filter->setData(filter->index(r, 0), Qt::Checked, Qt::CheckStateRole);
  EXPECT_TRUE(desk.findChild<QLabel*>("seleccion")->text().startsWith("2 órdenes seleccionadas"))
      << desk.findChild<QLabel*>("seleccion")->text().toStdString();

  when_modal<window::DeviceDialog>("dispositivo", [](window::DeviceDialog* d) {
    EXPECT_EQ(d->findChild<QComboBox*>("destino")->currentData().toString(), "MetaFile");
    QTest::mouseClick(d->findChild<QPushButton*>("aceptar"), Qt::LeftButton);
  });
  // The chosen account's next cheque is proposed; left empty, each order
  // keeps the cheque number its detail carries.
  QString proposed;
  when_modal<desk::TrayDialog>("bandeja", [&](desk::TrayDialog* d) {
    proposed = d->findChild<QLineEdit*>("primer_cheque")->text();
    d->findChild<QLineEdit*>("primer_cheque")->clear();
    QTest::mouseClick(d->findChild<QPushButton*>("aceptar"), Qt::LeftButton);
  });
  int pages_shown = 0;
  bool cancel_offered = false;
  when_modal<window::PreviewDialog>("vista_previa", [&](window::PreviewDialog* p) {
    pages_shown = p->page_count();
    // The progress window, still up, offers its "Cancelar".
    auto* progress = qobject_cast<window::LayoutWindow*>(top_level("P1$PROGRESSWINDOW"));
    // Taken while the preview is open, because the progress window goes away when the run ends.
    // The && order matters: there may be no such window, or a window without a cancel button.
    cancel_offered =
        progress && progress->cancel_button() && progress->cancel_button()->isEnabled();
    QTest::mouseClick(p->findChild<QPushButton*>("cerrar"), Qt::LeftButton);
  });
  QSignalSpy finished(&desk, &desk::DeskWindow::run_finished);
  QTest::mouseClick(desk.findChild<QPushButton*>("imprimir_cheques"), Qt::LeftButton);
  // The click returns while the run is still going on, and the desk already says it is running.
  // The spy had to exist before the click, so that a quick end could not slip past it.
  EXPECT_TRUE(desk.running());
  ASSERT_TRUE(finished.wait(60000));

  EXPECT_EQ(proposed.toStdString(), next);
  EXPECT_TRUE(cancel_offered);
  // Two orders, two vouchers on one page (two to a page), exported.
  EXPECT_EQ(pages_shown, 1);
  EXPECT_TRUE(std::filesystem::is_regular_file(base + "001.wmf"));
  // Two lines for one page: the page's own entry is the second. That entry begins with the path of
  // the page file, and the 7 added to base.size() is the length of "001.wmf"; the rest of the line
  // is not looked at.
  const auto job_list = lines_of(base + ".mjx");
  ASSERT_EQ(job_list.size(), 2u);
  EXPECT_EQ(job_list[1].substr(0, base.size() + 7), base + "001.wmf");
  kdata_test::RawDb raw(db_);
  EXPECT_EQ(raw.text("SELECT ESTADO FROM CIG WHERE CNSCIG = 'OP0000002'"), "C");
  EXPECT_EQ(raw.text("SELECT ESTADO FROM CIG WHERE CNSCIG = 'OP0000003'"), "C");
  EXPECT_EQ(row_of("OP0000002"), -1) << "a posted order leaves the pending list";
  EXPECT_EQ(row_of("OP0000003"), -1);
  EXPECT_GE(row_of("OP0000015"), 0) << "the account's other order stays";
  const QString result = desk.findChild<QPlainTextEdit*>("resultado")->toPlainText();
  EXPECT_TRUE(result.contains("Comprobantes impresos: 2; contabilizados: 2"))
      << result.toStdString();
  EXPECT_TRUE(result.contains(QString::fromStdString(base + ".mjx"))) << result.toStdString();
  EXPECT_TRUE(result.contains("Ninguna orden falló")) << result.toStdString();
}

// The user visitante has no right from make_company(), so the desk answers open() with a message
// and the signal closed_without_access in place of opened. The window must never have shown.
TEST_F(DeskOnX, AUserWithoutTheRightGetsTheStopMessageAndNoDesk) {
  make_company(db_, 4);
  app::RunOptions o = options(db_, dir_.file("PAGO"));
  o.user = "visitante";
  desk::DeskWindow desk(o, [] { return std::vector<std::string>{}; });
  QString said;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  when_modal<QMessageBox>("mensaje", [&](QMessageBox* box) {
    said = box->text();
    icon = box->icon();
    // The message is modal, and the desk goes on to closed_without_access once it is answered.
    // Text and icon are copied first because the box does not outlive the click.
    box->buttons().front()->click();
  });
  QSignalSpy refused(&desk, &desk::DeskWindow::closed_without_access);
  desk.open();
  ASSERT_TRUE(refused.wait(20000));
  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_TRUE(said.contains("visitante") && said.contains("voq73 grant")) << said.toStdString();
  EXPECT_FALSE(desk.isVisible());
}

TEST_F(DeskOnX, RightsMissingAreRefusedBeforeTheClickAndComeBackOnRefresh) {
  make_company(db_, 4);
  // OP0000001 posted and exported: a cheque to void and one to confirm.
  post_elsewhere(db_, dir_.file("OTRO"), {"OP0000001"});
  // Taken away only after the posting run above, which posts as cajero and needs the right itself.
  set_right(db_, "CONT_CIG", false);  // and the demo's clerk never had ANULAR
  kdata_test::RawDb raw(db_);
  // The number of log records before the desk opens. It is compared after the desk, the tab and
  // the confirmation have all looked at the rights, to show that looking them up logs nothing.
  const std::string records = raw.text("SELECT count(*) FROM RRU");
  desk::DeskWindow desk(options(db_, dir_.file("PAGO")), [] { return std::vector<std::string>{}; });
  open_desk(desk);
  // The command that a tooltip has to quote word for word, with this test's database path, so that
  // a clerk can hand it on as it is.
  auto grant = [&](const char* process) {
    return QString::fromStdString("voq73 grant --db " + db_ + " --user cajero --process " +
                                  process);
  };

  // No posting run: the box is off, a click does not tick it, and its
  // tooltip gives the grant.
  auto* post = desk.findChild<QCheckBox*>("contabilizar");
  EXPECT_FALSE(post->isEnabled());
  EXPECT_FALSE(post->isChecked());
  QTest::mouseClick(post, Qt::LeftButton);
  EXPECT_FALSE(post->isChecked());
  EXPECT_TRUE(post->toolTip().contains(grant("CONT_CIG"))) << post->toolTip().toStdString();

  // No void: the cheque selected, "Anular cheque…" stays off.
  desk.findChild<QTabWidget*>("pestanas")->setCurrentIndex(1);
  auto* table = desk.findChild<QTableView*>("cheques");
  // Expects one cheque in the register and selects its whole row. It is called again after F5, so
  // the test does not count on a selection living through the reload.
  auto select_the_cheque = [&] {
    ASSERT_EQ(desk.cheque_filter()->rowCount(), 1);
    table->selectionModel()->select(
        desk.cheque_filter()->index(0, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  };
  select_the_cheque();
  auto* void_button = desk.findChild<QPushButton*>("anular_cheque");
  EXPECT_FALSE(void_button->isEnabled());
  EXPECT_TRUE(void_button->toolTip().contains(grant("ANULAR")))
      << void_button->toolTip().toStdString();

  // The confirmation: the damaged tick does not take, by key or by the
  // model the table shows, and "Reimprimir dañados" is off.
  struct Asked {
    bool tick_took = false, reprint_enabled = false, done = false;
    QString reprint_tip;
  };
  // Opens the confirmation, tries to tick the first form as damaged, notes what the dialog allowed
  // and leaves. `seen` is held by reference and filled in later from the event loop, so the
  // caller's object has to live until `done` is set; the wait at the end sees to that.
  auto ask = [&](Asked& seen) {
    when_modal<desk::ConfirmDialog>("confirmar", [&seen](desk::ConfirmDialog* d) {
      auto* view = d->findChild<QTableView*>("cheques_impresos");
      const QModelIndex tick = view->model()->index(0, desk::ConfirmModel::kDamaged);
      view->setFocus();
      view->setCurrentIndex(tick);
      QTest::keyClick(view, Qt::Key_Space);
      // Two ways to the same tick. If the space key did nothing, the tick is set through the
      // table's model, so tick_took stays false only when both ways are refused. With the right,
      // the key alone does it and this step is skipped.
      if (d->model()->damaged().empty())
        view->model()->setData(tick, Qt::Checked, Qt::CheckStateRole);
      seen.tick_took = !d->model()->damaged().empty();
      auto* reprint = d->findChild<QPushButton*>("reimprimir_danados");
      seen.reprint_enabled = reprint->isEnabled();
      seen.reprint_tip = reprint->toolTip();
      seen.done = true;
      // "mas_tarde" leaves the cheque unconfirmed, so the second call of ask() finds the same form
      // waiting once the right is there.
      QTest::mouseClick(d->findChild<QPushButton*>("mas_tarde"), Qt::LeftButton);
    });
    QTest::mouseClick(desk.findChild<QPushButton*>("confirmar_impresos"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.done; }, 20000));
  };
  Asked refused;
  ask(refused);
  EXPECT_FALSE(refused.tick_took);
  EXPECT_FALSE(refused.reprint_enabled);
  EXPECT_TRUE(refused.reprint_tip.contains(grant("ANULAR"))) << refused.reprint_tip.toStdString();
  EXPECT_EQ(raw.text("SELECT count(*) FROM RRU"), records)
      << "rights read quietly: no refusal was asked for";
  EXPECT_EQ(raw.text("SELECT ESTADO FROM CHQ"), "EXPORTADO");

  // Granted meanwhile: F5 reads the rights again and offers all three.
  set_right(db_, "CONT_CIG", true);
  set_right(db_, "ANULAR", true);
  press_f5(desk);
  // The same widget pointers as before the reload: F5 changes their state and tooltips and does
  // not build them anew.
  EXPECT_TRUE(post->isEnabled());
  EXPECT_FALSE(post->toolTip().contains("voq73 grant"));
  select_the_cheque();
  EXPECT_TRUE(void_button->isEnabled());
  Asked allowed;
  ask(allowed);
  EXPECT_TRUE(allowed.tick_took) << "the same keys tick a damaged form with the right";
  EXPECT_TRUE(allowed.reprint_enabled);
}

// One confirmation covers the whole selection, but each cheque is voided on its own: a refusal of
// one must neither stop the others nor undo them. To get a refusal, one cheque is changed in the
// database after the desk has read the four.
TEST_F(DeskOnX, ThreeChequesSelectedAreVoidedInOneConfirmationEachOnItsOwn) {
  make_company(db_, 8);
  set_right(db_, "ANULAR", true);
  post_elsewhere(db_, dir_.file("OTRO"), {"OP0000001", "OP0000002", "OP0000003", "OP0000005"});
  kdata_test::RawDb raw(db_);
  ASSERT_EQ(raw.text("SELECT count(*) FROM CHQ WHERE ESTADO = 'EXPORTADO'"), "4");
  desk::DeskWindow desk(options(db_, dir_.file("PAGO")), [] { return std::vector<std::string>{}; });
  open_desk(desk);
  desk.findChild<QTabWidget*>("pestanas")->setCurrentIndex(1);
  auto* table = desk.findChild<QTableView*>("cheques");
  ASSERT_EQ(desk.cheque_filter()->rowCount(), 4);
  table->selectAll();
  auto* void_button = desk.findChild<QPushButton*>("anular_cheque");
  EXPECT_TRUE(void_button->isEnabled());
  EXPECT_EQ(void_button->text(), "&Anular 4 cheques…");
  // Meanwhile another clerk voids OP0000005's cheque: the register refuses
  // it again, and the other three go on.
  const std::string taken = raw.text("SELECT N_CHEQUE FROM CHQ WHERE CNSCIG = 'OP0000005'");
  // Written past the desk, which still shows four cheques and offers to void four. Only the
  // cheque's own state changes: its order stays posted and gets no reversal, and the checks near
  // the end rely on that.
  ASSERT_EQ(raw.exec("UPDATE CHQ SET ESTADO = 'ANULADO' WHERE CNSCIG = 'OP0000005'"), 0);

  QString listed;
  when_modal<desk::VoidDialog>("anular", [&](desk::VoidDialog* d) {
    listed = d->findChild<QLabel*>("cheques_a_anular")->text();
    QTest::keyClicks(d->findChild<QLineEdit*>("motivo"), "formatos del lote equivocado");
    QTest::mouseClick(d->findChild<QPushButton*>("aceptar"), Qt::LeftButton);
  });
  // One void_finished closes the whole batch, not one per cheque, so a single wait is enough.
  QSignalSpy finished(&desk, &desk::DeskWindow::void_finished);
  QTest::mouseClick(void_button, Qt::LeftButton);
  ASSERT_TRUE(finished.wait(30000));

  std::vector<std::string> numbers;
  for (const char* order : {"OP0000001", "OP0000002", "OP0000003", "OP0000005"})
    numbers.push_back(
        raw.text(("SELECT N_CHEQUE FROM CHQ WHERE CNSCIG = '" + std::string(order) + "'").c_str()));
  for (const std::string& n : numbers)
    EXPECT_TRUE(listed.contains(QString::fromStdString(n))) << "the dialog names " << n;
  const QStringList said = desk.findChild<QLabel*>("anulacion")->text().split('\n');
  ASSERT_EQ(said.size(), 4) << said.join('\n').toStdString();
  // The order list holds only the chosen account's orders. With every account chosen, row_of() can
  // find all three orders whatever each pays from.
  choose_account(desk, desk::DeskWindow::kAllAccounts);
  for (const char* order : {"OP0000001", "OP0000002", "OP0000003"}) {
    SCOPED_TRACE(order);
    const std::string o(order);
    EXPECT_EQ(
        raw.text(("SELECT ESTADO || ' ' || MOTIVO FROM CHQ WHERE CNSCIG = '" + o + "'").c_str()),
        "ANULADO formatos del lote equivocado");
    EXPECT_EQ(raw.text(("SELECT ESTADO FROM CIG WHERE CNSCIG = '" + o + "'").c_str()), "P");
    // A voided cheque leaves one entry under the order's consecutive with "-R1" after it, here
    // "OP0000001-R1". Exactly one is expected, so a void carried out twice would show up.
    EXPECT_EQ(raw.text(("SELECT count(*) FROM MCP WHERE MCPCNS = '" + o + "-R1'").c_str()), "1");
    EXPECT_GE(row_of(desk, o), 0) << "pending again, in the list";
  }
  // Still "C", and without an "-R1" entry below: the refused void left the order and its posting
  // as they were.
  EXPECT_EQ(raw.text("SELECT ESTADO FROM CIG WHERE CNSCIG = 'OP0000005'"), "C");
  EXPECT_EQ(raw.text("SELECT count(*) FROM MCP WHERE MCPCNS = 'OP0000005-R1'"), "0");
  // One line a cheque, in the register's order: three done, one refused.
  int done = 0, refused = 0;
  for (const QString& line : said) {
    done += line.contains("queda ANULADO");
    // The refusal counts only on the line that names the cheque voided elsewhere, so the right
    // cheque has to be the one refused. A comparison adds 0 or 1.
    if (line.contains(QString::fromStdString(taken))) refused += line.contains("ya está anulado");
  }
  EXPECT_EQ(done, 3) << said.join('\n').toStdString();
  EXPECT_EQ(refused, 1) << said.join('\n').toStdString();
}

// Three files from one tab: the bank file in a built-in format, the bank file with a format file
// that is not there, and the list as a PDF. The desk reports the end of each with file_finished,
// after a failure as well as after a success.
TEST_F(DeskOnX, TheChequesTabWritesTheBankFileAndTheListAndSaysAFailureInADialog) {
  make_company(db_, 4);
  post_elsewhere(db_, dir_.file("OTRO"), {"OP0000002", "OP0000003"});
  kdata_test::RawDb raw(db_);
  const std::string account =
      raw.text("SELECT BANCO || ' ' || CTA_BCO FROM CHQ WHERE CNSCIG = 'OP0000002'");
  ASSERT_EQ(raw.text("SELECT BANCO || ' ' || CTA_BCO FROM CHQ WHERE CNSCIG = 'OP0000003'"),
            account);
  const std::string first = raw.text("SELECT N_CHEQUE FROM CHQ WHERE CNSCIG = 'OP0000002'");
  const std::string second = raw.text("SELECT N_CHEQUE FROM CHQ WHERE CNSCIG = 'OP0000003'");
  desk::DeskWindow desk(options(db_, dir_.file("PAGO")), [] { return std::vector<std::string>{}; });
  open_desk(desk);
  desk.findChild<QTabWidget*>("pestanas")->setCurrentIndex(1);
  // One spy serves all three files. wait() returns on the next emission after its call, not on
  // those already recorded, so each wait below belongs to the click just before it.
  QSignalSpy done(&desk, &desk::DeskWindow::file_finished);
  // The file for the bank, of today's cheques of the account, in a format
  // chosen in the dialog.
  auto write_bank_file = [&](const QString& format, const std::string& path) {
    when_modal<QDialog>("archivo_banco", [&](QDialog* d) {
      auto* accounts = d->findChild<QComboBox*>("cuenta_banco");
      accounts->setCurrentIndex(accounts->findText(QString::fromStdString(account)));
      auto* formats = d->findChild<QComboBox*>("formato_banco");
      // "csv" is found as the data of an entry and chosen. A path such as ".../no-existe.toml"
      // gives -1, and then the last entry is chosen and the path typed into the field for a format
      // file.
      const int builtin = formats->findData(format);
      formats->setCurrentIndex(builtin >= 0 ? builtin : formats->count() - 1);
      if (builtin < 0) d->findChild<QLineEdit*>("formato_archivo")->setText(format);
      d->findChild<QLineEdit*>("archivo_destino")->setText(QString::fromStdString(path));
      QTest::mouseClick(d->findChild<QPushButton*>("aceptar"), Qt::LeftButton);
    });
    QTest::mouseClick(desk.findChild<QPushButton*>("archivo_para_el_banco"), Qt::LeftButton);
  };
  const std::string csv = dir_.file("banco.csv");
  write_bank_file("csv", csv);
  ASSERT_TRUE(done.wait(30000));
  const std::vector<std::string> records = lines_of(csv);
  // Joined into one text because only the presence of the two numbers matters here, not the line
  // or column they stand in. The same text is printed when a check fails.
  std::string all;
  for (const std::string& r : records) all += r + "\n";
  EXPECT_NE(all.find(first), std::string::npos) << all;
  EXPECT_NE(all.find(second), std::string::npos) << all;
  const QString said = desk.findChild<QLabel*>("cheques_resultado")->text();
  EXPECT_TRUE(said.contains("2 cheques")) << said.toStdString();

  // A format file that is not there: a dialog says so, and nothing is written.
  QString refused;
  when_modal<QMessageBox>("error_archivo", [&](QMessageBox* box) {
    refused = box->text();
    box->buttons().front()->click();
  });
  const std::string unwritten = dir_.file("banco.txt");
  write_bank_file(QString::fromStdString(dir_.file("no-existe.toml")), unwritten);
  ASSERT_TRUE(done.wait(30000));
  EXPECT_TRUE(refused.startsWith("No se pudo escribir el archivo para el banco"))
      << refused.toStdString();
  EXPECT_TRUE(refused.contains("no-existe.toml")) << refused.toStdString();
  // A stream on a path that does not exist is not good(), so this checks that not even an empty
  // file was left behind.
  EXPECT_FALSE(std::ifstream(unwritten).good());

  // The list of the cheques shown, with the tab's filter: one account's.
  auto* accounts = desk.findChild<QComboBox*>("cheques_cuenta");
  accounts->setCurrentIndex(accounts->findData(QString::fromStdString(account)));
  const std::string pdf = dir_.file("relacion.pdf");
  when_modal<QFileDialog>("archivo_relacion", [&](QFileDialog* d) {
    // The name typed where a clerk types it: the dialog proposes one of its
    // own, which selectFile() does not always replace.
    d->setDirectory(QString::fromStdString(std::filesystem::path(pdf).parent_path().string()));
    // "fileNameEdit" is the name field of Qt's own file dialog. The system's native dialog has no
    // such child, so the desk has to use Qt's for this to work.
    d->findChild<QLineEdit*>("fileNameEdit")->setText("relacion.pdf");
    // Called by name through the meta-object, because accept() is protected in QFileDialog and
    // cannot be called from here.
    QMetaObject::invokeMethod(d, "accept");
  });
  QTest::mouseClick(desk.findChild<QPushButton*>("imprimir_relacion"), Qt::LeftButton);
  ASSERT_TRUE(done.wait(30000));
  const std::string text_path = dir_.file("relacion.txt");
  // Needs the pdftotext program on the machine. With -layout, the words of a row stay together on
  // a line, which the check for "cuenta " followed by the account depends on. A result other than
  // 0 stops the test.
  ASSERT_EQ(std::system(("pdftotext -layout '" + pdf + "' '" + text_path + "'").c_str()), 0);
  std::string report;
  for (const std::string& line : lines_of(text_path)) report += line + "\n";
  EXPECT_NE(report.find(first), std::string::npos) << report;
  EXPECT_NE(report.find(second), std::string::npos) << report;
  EXPECT_NE(report.find("cuenta " + account), std::string::npos) << "the filter it was made with";
  EXPECT_NE(report.find("Página 1 de 1"), std::string::npos) << report;
}

// The reminder has to be a label in the window and not a dialog: activeModalWidget() is checked to
// be null after the opening. Confirming the one cheque must clear both the label and the button,
// so the desk has to count again what still waits.
TEST_F(DeskOnX, AtOpeningTheDeskRemindsOfChequesToConfirmAndTheTabConfirmsThem) {
  make_company(db_, 4);
  // A posting run leaves OP0000001's cheque exported, not confirmed.
  app::RunOptions posting = options(db_, dir_.file("PAGO"));
  posting.select = {{"N", "OP0000001"}};
  posting.string99 = "0";
  posting.print = false;
  posting.never_wait = true;
  std::string error;
  ASSERT_TRUE(app::run_once(posting, error)) << error;
  kdata_test::RawDb raw(db_);
  // The company has just this one cheque, so the query needs no WHERE. The second part is
  // CONFIRMADO, which goes from 0 to 1 below while the state stays EXPORTADO.
  ASSERT_EQ(raw.text("SELECT ESTADO || ' ' || CONFIRMADO FROM CHQ"), "EXPORTADO 0");

  desk::DeskWindow desk(options(db_, dir_.file("PAGO")), [] { return std::vector<std::string>{}; });
  QSignalSpy opened(&desk, &desk::DeskWindow::opened);
  desk.open();
  ASSERT_TRUE(opened.wait(20000));
  auto* notice = desk.findChild<QLabel*>("recordatorio");
  EXPECT_TRUE(notice->isVisible());
  EXPECT_TRUE(notice->text().contains("1 cheque impreso sin confirmar"))
      << notice->text().toStdString();
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "a notice, not a question";
  desk.findChild<QTabWidget*>("pestanas")->setCurrentIndex(1);
  std::vector<std::string> asked;
  when_modal<desk::ConfirmDialog>("confirmar", [&](desk::ConfirmDialog* d) {
    for (const desk::ConfirmCheque& c : d->model()->cheques()) asked.push_back(c.order);
    QTest::mouseClick(d->findChild<QPushButton*>("todos_bien"), Qt::LeftButton);
  });
  QSignalSpy settled(&desk, &desk::DeskWindow::paper_finished);
  auto* button = desk.findChild<QPushButton*>("confirmar_impresos");
  ASSERT_TRUE(button->isEnabled());
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(settled.wait(30000));
  EXPECT_EQ(asked, (std::vector<std::string>{"OP0000001"}));
  EXPECT_EQ(raw.text("SELECT ESTADO || ' ' || CONFIRMADO FROM CHQ"), "EXPORTADO 1");
  EXPECT_FALSE(notice->isVisible()) << "nothing waits any more";
  EXPECT_FALSE(button->isEnabled());
}

// A stored offset is loaded, a wrong text is refused with its reason, and good values are saved.
// The result is then read twice: from the table itself, and from the command line program, which
// has to list the same numbers.
TEST_F(DeskOnX, TheSettingsMenuSetsAQueuesOffsetsThatAlignThenLists) {
  make_company(db_, 1);
  {
    kdata_test::RawDb raw(db_);
    // Stored before the desk is made, so that the dialog has something to load. Only CHEQUES_BANCO
    // gets a row; the final count of 1 shows that saving adds none for the queues left alone.
    ASSERT_EQ(raw.exec("INSERT INTO AJI (IMPRESORA, DESPLAZA_X, DESPLAZA_Y) "
                       "VALUES ('CHEQUES_BANCO', 12, -4)"),
              0);
  }
  desk::DeskWindow desk(options(db_, dir_.file("PAGO")), [] {
    return std::vector<std::string>{"CHEQUES_BANCO", "OFICINA"};
  });
  QSignalSpy opened(&desk, &desk::DeskWindow::opened);
  desk.open();
  ASSERT_TRUE(opened.wait(20000));
  auto* action = desk.findChild<QAction*>("alineacion_impresoras");
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->text(), "&Alineación de impresoras…");
  action->trigger();
  auto* dialog = desk.findChild<desk::AlignmentDialog*>("alineacion");
  ASSERT_NE(dialog, nullptr);
  // The spy can be made only once the dialog exists, which is right after trigger(). This works
  // because the dialog reads the offsets in the background and emits loaded from the event loop
  // later.
  QSignalSpy loaded(dialog, &desk::AlignmentDialog::loaded);
  ASSERT_TRUE(loaded.wait(20000));
  // One row more than the two queues the desk was given.
  EXPECT_EQ(dialog->model()->rowCount(), 3);
  auto* x = dialog->findChild<QLineEdit*>("horizontal");
  auto* y = dialog->findChild<QLineEdit*>("vertical");
  auto* accept = dialog->findChild<QPushButton*>("aceptar");
  auto* reason = dialog->findChild<QLabel*>("motivo");
  EXPECT_EQ(x->text(), "12") << "the first queue's stored offsets";
  EXPECT_EQ(y->text(), "-4");

  // Cleared first because keyClicks() types into the text that is there: without it, "abc" would
  // join the stored 12.
  x->clear();
  QTest::keyClicks(x, "abc");
  EXPECT_FALSE(accept->isEnabled());
  EXPECT_TRUE(reason->text().contains("no es un número")) << reason->text().toStdString();
  x->clear();
  QTest::keyClicks(x, "0.8mm");
  y->clear();
  QTest::keyClicks(y, "-15");
  EXPECT_TRUE(accept->isEnabled()) << reason->text().toStdString();
  EXPECT_TRUE(reason->text().isEmpty());
  QSignalSpy saved(dialog, &desk::AlignmentDialog::saved);
  QTest::mouseClick(accept, Qt::LeftButton);
  ASSERT_TRUE(saved.wait(20000)) << reason->text().toStdString();

  kdata_test::RawDb raw(db_);
  // A value with a unit is converted and a plain number is kept as typed. 0.8 mm is 0.0315 inch,
  // stored as 31, and -15 stays -15.
  EXPECT_EQ(raw.text("SELECT DESPLAZA_X || ' ' || DESPLAZA_Y FROM AJI "
                     "WHERE IMPRESORA = 'CHEQUES_BANCO'"),
            "31 -15");
  EXPECT_EQ(raw.text("SELECT COUNT(*) FROM AJI"), "1") << "only the row edited is stored";
  std::string listed;
  // The output is read in pieces of up to 511 characters and joined, so a long line is not cut. If
  // the command cannot be started, `listed` stays empty and the search below fails with that empty
  // text.
  if (FILE* p = popen((std::string(VOQ73_CLI) + " align --db " + db_).c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p)) listed += buffer;
    EXPECT_EQ(pclose(p), 0);
  }
  EXPECT_NE(listed.find("CHEQUES_BANCO                        31    -15"), std::string::npos)
      << listed;
}

// The mnemonic letter of a text ("Marcar &todas": 't'); null without one.
QChar mnemonic(const QString& text) {
  // Two ampersands together stand for a printed one, so the search jumps over both. In "A && &B"
  // it finds the pair at 2, goes on from 4, finds the ampersand at 5 and returns 'b'. An ampersand
  // at the very end gives null. Lower case makes "&T" and "&t" the same key.
  for (int at = text.indexOf('&'); at >= 0 && at + 1 < text.size(); at = text.indexOf('&', at + 2))
    if (text[at + 1] != '&') return text[at + 1].toLower();
  return {};
}

// "Marcar todas" and "Desmarcar" on a list of a hundred thousand orders, on
// the window as the clerk has it: each click ends, the line under the list
// counts them all, and the window paints between the clicks.
TEST_F(DeskOnX, MarcarTodasOnAHundredThousandOrdersEndsAndCountsThemAll) {
  make_company(db_, 4);
  desk::DeskWindow desk(options(db_, dir_.file("PAGO")), [] { return std::vector<std::string>{}; });
  open_desk(desk);
  constexpr int kOrders = 100000;
  // Made up in memory and put straight into the model, as a database of this size is not what is
  // being timed. Every order has the same amount, so the expected total is easy to work out.
  std::vector<desk::PendingOrder> orders(kOrders);
  for (int i = 0; i < kOrders; ++i) {
    desk::PendingOrder& o = orders[static_cast<std::size_t>(i)];
    o.consecutive = "OP" + std::to_string(1000000 + i);
    o.nit = "800.048.929-1";
    o.supplier = "TRANSPORTES DEL PACÍFICO";
    o.amount = 1000;
    o.date = "2026-12-01";
    o.bank = "0007";
  }
  // Chosen before the made-up orders go in, because choosing an account fills the model from what
  // the desk has read and would replace them.
  choose_account(desk, desk::DeskWindow::kAllAccounts);
  desk.orders()->set_orders(orders);
  ASSERT_EQ(desk.filter()->rowCount(), kOrders);
  auto* selection = desk.findChild<QLabel*>("seleccion");
  QTest::mouseClick(desk.findChild<QPushButton*>("marcar_todas"), Qt::LeftButton);
  QTest::qWait(20);  // a turn of the event loop: the window repaints
  EXPECT_EQ(desk.filter()->selected_count(), kOrders);
  // 100,000 orders of 1000 each make 100,000,000, with dots between the thousands. The label has
  // to be right after one turn of the event loop, so the count may not lag behind the click.
  EXPECT_EQ(selection->text(), "100.000 órdenes seleccionadas de 100.000 — total $ 100.000.000");
  QTest::mouseClick(desk.findChild<QPushButton*>("desmarcar"), Qt::LeftButton);
  QTest::qWait(20);
  EXPECT_EQ(desk.filter()->selected_count(), 0);
  EXPECT_TRUE(selection->text().startsWith("0 órdenes seleccionadas de 100.000"))
      << selection->text().toStdString();
}

// The desk worked without a mouse, in one sitting: letters, space, Tab, then F5 and the reading it
// does by itself. The parts build on one another: the order left ticked keeps the print button in
// the Tab walk, and the posted orders are those the list held before.
TEST_F(DeskOnX, TheKeyboardTicksWalksTheTableButtonsAndFiltersAndRefreshesWithF5) {
  make_company(db_, 8);
  desk::DeskWindow desk(options(db_, dir_.file("PAGO")), [] { return std::vector<std::string>{}; });
  open_desk(desk);
  choose_account(desk, desk::DeskWindow::kAllAccounts);
  desk.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&desk));

  // Every button has a letter, and no two that show together share one.
  auto* tabs = desk.findChild<QTabWidget*>("pestanas");
  std::vector<QString> always;  // the menus and the notice's button
  for (QAction* menu : desk.menuBar()->actions()) always.push_back(menu->text());
  always.push_back(desk.findChild<QPushButton*>("cerrar_recordatorio")->text());
  // Letters are compared page by page, since only one page shows at a time. `taken` is new for
  // each page and first gets the letters of the menus and the notice, which show together with
  // every page.
  for (int page = 0; page < tabs->count(); ++page) {
    SCOPED_TRACE(tabs->tabText(page).toStdString());
    std::map<QChar, QString> taken;
    auto take = [&](const QString& text) {
      const QChar letter = mnemonic(text);
      EXPECT_FALSE(letter.isNull()) << text.toStdString() << " has no letter";
      if (letter.isNull()) return;
      // When the letter is already taken, emplace() changes nothing and returns the entry that is
      // there. That is why the message can name the control that had the letter first.
      auto [at, fresh] = taken.emplace(letter, text);
      EXPECT_TRUE(fresh) << text.toStdString() << " takes the letter of "
                         << at->second.toStdString();
    };
    for (const QString& text : always) take(text);
    // findChildren() also returns buttons without a text, such as those that Qt puts inside its
    // own widgets. They have no letter to check.
    for (QAbstractButton* b : tabs->widget(page)->findChildren<QAbstractButton*>())
      if (!b->text().isEmpty()) take(b->text());
    // A label's letter moves the focus to its buddy, so it competes with the buttons' letters. In
    // a label without a buddy it does nothing.
    for (QLabel* l : tabs->widget(page)->findChildren<QLabel*>())
      if (l->buddy()) take(l->text());
  }

  // Space ticks the current row whatever its column, and unticks it.
  auto* table = desk.findChild<QTableView*>("ordenes");
  desk::OrderFilter* filter = desk.filter();
  ASSERT_GT(filter->rowCount(), 3);
  table->setFocus();
  // A column other than the one with the tick box, to show that the space key works on the row and
  // not on the cell. The model's row is kept as well, because ticked() does not take rows of the
  // view.
  const QModelIndex supplier = filter->index(2, desk::OrderModel::kSupplier);
  table->setCurrentIndex(supplier);
  const int row = filter->mapToSource(supplier).row();
  QTest::keyClick(table, Qt::Key_Space);
  EXPECT_TRUE(desk.orders()->ticked(row));
  QTest::keyClick(table, Qt::Key_Space);
  EXPECT_FALSE(desk.orders()->ticked(row));
  QTest::keyClick(table, Qt::Key_Space);  // ticked: "Imprimir cheques" takes focus

  // Tab: from the table to its buttons, then to what fills it.
  std::vector<std::string> walked;
  // The date fields "desde" and "hasta" are not among the nine stops: the boxes beside them are
  // not ticked yet, and the walk goes from one box straight to the next.
  for (int i = 0; i < 9; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    walked.push_back(QApplication::focusWidget()->objectName().toStdString());
  }
  EXPECT_EQ(walked,
            (std::vector<std::string>{"marcar_todas", "desmarcar", "contabilizar",
                                      "imprimir_cheques", "cuenta_pagadora", "filtro_proveedor",
                                      "usar_desde", "usar_hasta", "filtro_clase"}));

  // "Desde" ticked keeps the list until a date is chosen.
  const int all = filter->rowCount();
  auto* from_on = desk.findChild<QCheckBox*>("usar_desde");
  auto* from = desk.findChild<QDateEdit*>("desde");
  from_on->setChecked(true);
  EXPECT_EQ(filter->rowCount(), all);
  // A QDate without a value sorts before every valid date, so the first order's date replaces it
  // and no special case is needed for the start.
  QDate latest;
  for (int r = 0; r < desk.orders()->count(); ++r)
    latest = std::max(
        latest,
        QDate::fromString(QString::fromStdString(desk.orders()->order(r).date), Qt::ISODate));
  // With the latest date of all as the lower bound, only the orders of that day stay. The list
  // gets shorter as long as at least one order is older.
  from->setDate(latest);
  EXPECT_LT(filter->rowCount(), all) << "the date chosen narrows the list";
  from_on->setChecked(false);
  EXPECT_EQ(filter->rowCount(), all);

  // Another process posts OP0000001: F5 shows it gone.
  ASSERT_GE(row_of(desk, "OP0000001"), 0);
  const std::string command = std::string(VOQ73_CLI) + " run --db " + db_ +
                              " --user cajero --company 01 --select N:OP0000001 --post "
                              "--dest MetaFile --no-print --tmpfile " +
                              dir_.file("OTRO") + " >/dev/null 2>&1";
  // std::system() holds the GUI thread until the other process is done. The desk cannot read
  // anything in that time, so OP0000001 is still listed right after it.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_GE(row_of(desk, "OP0000001"), 0) << "nothing read yet";
  // Gives the order and not the row number: when OP0000001 goes, the rows below it move up, and
  // the same number would mean another order. Empty when the table has no current row.
  auto current_order = [&] {
    const QModelIndex at = table->currentIndex();
    return at.isValid() ? desk.orders()->order(filter->mapToSource(at).row()).consecutive
                        : std::string();
  };
  table->setCurrentIndex(filter->index(3, desk::OrderModel::kAmount));
  const std::string was_on = current_order();
  ASSERT_FALSE(was_on.empty());
  ASSERT_NE(was_on, "OP0000001");
  press_f5(desk);
  EXPECT_EQ(row_of(desk, "OP0000001"), -1);
  EXPECT_EQ(current_order(), was_on) << "the reload keeps the clerk's row";

  // While idle it reads again by itself (here every 200 ms, not every minute).
  desk.set_refresh_interval(200);
  ASSERT_GE(row_of(desk, "OP0000002"), 0);
  // Posted from another thread while wait_ready() turns the event loop, so that the desk's own
  // timer goes on firing during the run, as it would at a clerk's desk. The lambda's references
  // stay valid because the wait ends before the test does.
  auto posted = std::async(std::launch::async,
                           [&] { post_elsewhere(db_, dir_.file("TERCERO"), {"OP0000002"}); });
  ASSERT_TRUE(wait_ready(posted));
  EXPECT_TRUE(QTest::qWaitFor([&] { return row_of(desk, "OP0000002") == -1; }, 10000));
}

// The labels of `w` that do not show their whole text at its size.
std::vector<std::string> cut_labels(QWidget* w) {
  // Empty when every label fits, and otherwise the first 40 characters of each that does not,
  // enough to recognise it in a failure. Labels that are not visible are passed over, so of a
  // window with tabs only the page in front is judged.
  std::vector<std::string> out;
  for (QLabel* l : w->findChildren<QLabel*>()) {
    if (!l->isVisible() || l->text().isEmpty()) continue;
    // A label that wraps can always take the width it is given, so its height is what may fall
    // short. One that does not wrap is cut at the side when it is narrower than its size hint.
    const bool cut = l->wordWrap() ? l->height() < l->heightForWidth(l->width())
                                   : l->width() < l->sizeHint().width();
    if (cut) out.push_back(l->text().left(40).toStdString());
  }
  return out;
}

// Needs real fonts and sizes, so each window is waited for until the X server shows it; before
// that, the layout's sizes mean nothing. The long supplier name given to the dialogs is there to
// push their labels as far as a real one would.
TEST_F(DeskOnX, ColumnsFitTheirContentAndEveryLabelIsWholeAtTheDefaultSize) {
  make_company(db_, 8);
  post_elsewhere(db_, dir_.file("OTRO"), {"OP0000001", "OP0000002"});
  {
    kdata_test::RawDb raw(db_);
    // One record in the error log, written before the desk opens, so that the table of errors has
    // exactly one row whose column widths can be judged.
    ASSERT_EQ(raw.exec("INSERT INTO RRU (MENSAJE, FECHA, HORA, USUARIO, PROCESO) VALUES "
                       "('ERROR AL CONTABILIZAR LA ORDEN OP0000003: SIN SALDO', '2027-01-01', "
                       "'10:04:00', 'cajero', 'VOQ73')"),
              0);
  }
  desk::DeskWindow desk(options(db_, dir_.file("PAGO")), [] { return std::vector<std::string>{}; });
  open_desk(desk);
  choose_account(desk, desk::DeskWindow::kAllAccounts);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&desk));
  EXPECT_EQ(cut_labels(&desk), std::vector<std::string>{});

  // Dates, classes, amounts and states whole; one line a row; the name
  // takes the room left, and shows whole in its tooltip.
  auto whole = [](QTableView* t, int column) {
    // Wide enough for the widest cell and for the header as well. The cast is needed because
    // sizeHintForColumn() is protected in QTableView and public in QAbstractItemView; the call
    // still reaches the table's own one.
    return t->columnWidth(column) >=
           std::max(static_cast<QAbstractItemView*>(t)->sizeHintForColumn(column),
                    t->horizontalHeader()->sectionSizeHint(column));
  };
  auto* orders = desk.findChild<QTableView*>("ordenes");
  for (int c : {desk::OrderModel::kConsecutive, desk::OrderModel::kClass, desk::OrderModel::kAmount,
                desk::OrderModel::kDate, desk::OrderModel::kPaymentForm})
    EXPECT_TRUE(whole(orders, c)) << "order column " << c;
  EXPECT_EQ(orders->horizontalHeader()->sectionResizeMode(desk::OrderModel::kSupplier),
            QHeaderView::Stretch);
  EXPECT_FALSE(orders->wordWrap());
  const QModelIndex name = desk.filter()->index(0, desk::OrderModel::kSupplier);
  EXPECT_EQ(name.data(Qt::ToolTipRole).toString(),
            QString::fromStdString(
                desk.orders()->order(desk.filter()->mapToSource(name).row()).supplier));
  auto* cheques = desk.findChild<QTableView*>("cheques");
  for (int c : {desk::ChequeModel::kAccount, desk::ChequeModel::kNumber, desk::ChequeModel::kDate,
                desk::ChequeModel::kStatus, desk::ChequeModel::kAmount})
    EXPECT_TRUE(whole(cheques, c)) << "cheque column " << c;
  EXPECT_EQ(cheques->horizontalHeader()->sectionResizeMode(desk::ChequeModel::kPayee),
            QHeaderView::Stretch);
  auto* errors = desk.findChild<QTableWidget*>("errores");
  ASSERT_EQ(errors->rowCount(), 1);
  for (int c : {0, 1, 2, 3}) EXPECT_TRUE(whole(errors, c)) << "error column " << c;

  // The result panel starts small and folds away.
  auto* panel = desk.findChild<QWidget*>("caja_resultado");
  EXPECT_LT(panel->height(), orders->height() / 2);
  auto* result = desk.findChild<QPlainTextEdit*>("resultado");
  EXPECT_TRUE(result->isVisible());
  // Measured before the panel is folded, to be compared with the height after it.
  const int table_height = orders->height();
  QTest::mouseClick(desk.findChild<QToolButton*>("mostrar_resultado"), Qt::LeftButton);
  QTest::qWait(50);
  EXPECT_FALSE(result->isVisible());
  EXPECT_GT(orders->height(), table_height) << "the list takes the room";

  // Each dialog as it opens.
  desk::RegisterCheque c1, c2, c3;
  // Loops over pointers so that the three cheques themselves are filled in; a loop over values
  // would fill copies.
  for (auto* c : {&c1, &c2, &c3}) {
    c->bank = "0007";
    c->account = "03112345678";
    c->payee = "DISTRIBUIDORA DE PAPELES Y SUMINISTROS DE OFICINA DEL ORIENTE S.A.S.";
    c->amount = 49251725;
    c->order = "OP0000042";
  }
  c1.number = "100017", c2.number = "100018", c3.number = "100019";
  // The dialogs are local objects with the desk as parent. Being declared after it, they are
  // destroyed before it and leave its list of children by themselves; declared before the desk,
  // they would be deleted by it and then destroyed a second time.
  desk::VoidDialog voiding({c1, c2, c3}, &desk);
  desk::TrayDialog tray({{"0007", "03112345678", 100017}, {"0051", "45600098765", 200018}}, &desk);
  desk::ConfirmDialog confirm(
      {{"0007", "03112345678", "100017", 100017, "OP0000042", c1.payee, 49251725}}, "CHEQUES_BANCO",
      false, "voq73 grant --db " + QString::fromStdString(db_) + " --user cajero --process ANULAR",
      &desk);
  desk::PendingDialog pending({"CHEQUES_BANCO", "OFICINA"}, 2, 5, &desk);
  for (QDialog* d : std::initializer_list<QDialog*>{&voiding, &tray, &confirm, &pending}) {
    SCOPED_TRACE(d->objectName().toStdString());
    // show() and not exec(): the dialog comes up as it would for the clerk, but the loop goes on
    // and can measure it. hide() at the end keeps it from covering the next one.
    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
    EXPECT_EQ(cut_labels(d), std::vector<std::string>{});
    // The pending cheques' dialog is not this desk's to letter.
    for (QAbstractButton* b : d->findChildren<QAbstractButton*>()) {
      if (d != &pending && !b->text().isEmpty()) {
        EXPECT_FALSE(mnemonic(b->text()).isNull()) << b->text().toStdString();
      }
    }
    d->hide();
  }
}

// A failed order can be named in two ways: by the message's own text, or only by the record
// written for it. The run is given one of each, and the same facts are then looked for in the
// result panel and in the error log, and used to find the order again by double click.
TEST_F(DeskOnX, AnErrorNamesItsOrderSupplierAndTimeAndADoubleClickFindsTheOrder) {
  make_company(db_, 4);
  kdata_test::RawDb raw(db_);
  // The expected name comes from the supplier table through the order's own row, so the check does
  // not rest on a name written here.
  const std::string supplier = raw.text(
      "SELECT RAZONSOCIAL FROM PRO WHERE IDTERCERO = "
      "(SELECT IDTERCERO FROM CIGT WHERE CNSCIGT = 'OG0000002')");
  ASSERT_FALSE(supplier.empty());
  desk::DeskWindow desk(options(db_, dir_.file("PAGO")), [] { return std::vector<std::string>{}; });
  open_desk(desk);
  // Every account, to page files: OG0000002 pays from two accounts and is
  // refused with a text that names it; OP0000015's supplier is unknown, a
  // text that names no order but a record written for it.
  choose_account(desk, desk::DeskWindow::kAllAccounts);
  for (int r = 0; r < desk.orders()->count(); ++r) {
    // Ticked by their consecutive, since the position in the list is not fixed. OP0000001 is the
    // one of the three with no error looked for.
    const desk::PendingOrder& o = desk.orders()->order(r);
    if (o.consecutive == "OG0000002" || o.consecutive == "OP0000015" ||
        o.consecutive == "OP0000001")
      desk.orders()->set_ticked(r, true);
  }
  ASSERT_EQ(desk.filter()->selected_count(), 3);
  when_modal<desk::TrayDialog>("bandeja", [](desk::TrayDialog* d) {
    QTest::mouseClick(d->findChild<QPushButton*>("aceptar"), Qt::LeftButton);
  });
  accept_device_dialog();
  when_modal<window::PreviewDialog>("vista_previa", [](window::PreviewDialog* p) {
    QTest::mouseClick(p->findChild<QPushButton*>("cerrar"), Qt::LeftButton);
  });
  QSignalSpy finished(&desk, &desk::DeskWindow::run_finished);
  QTest::mouseClick(desk.findChild<QPushButton*>("imprimir_cheques"), Qt::LeftButton);
  ASSERT_TRUE(finished.wait(60000));
  // The first five characters of a time such as 10:04:00 are "10:04", the form the desk shows. The
  // blank after the number in the pattern keeps a longer number that starts the same from
  // matching.
  const std::string time =
      raw.text("SELECT substr(HORA, 1, 5) FROM RRU WHERE MENSAJE LIKE '%ORDEN OG0000002 %'");
  ASSERT_EQ(time.size(), 5u) << "the run logged OG0000002's refusal";

  // The result panel: the error with its time, order and supplier.
  auto* result = desk.findChild<QPlainTextEdit*>("resultado");
  const QString said = result->toPlainText();
  // Also used further down to find the line in the panel, so it holds everything up to the dash,
  // with the two leading blanks.
  const QString line = QString::fromStdString("  " + time + " · OG0000002 · " + supplier + " — ");
  EXPECT_TRUE(said.contains(line)) << said.toStdString();
  EXPECT_FALSE(said.contains("--:--")) << "every record of the run has its time";
  EXPECT_TRUE(said.contains(" · OP0000015 — TERCERO 999999999 NO ENCONTRADO"))
      << said.toStdString();

  // The error log: the same, in its own columns.
  auto* tabs = desk.findChild<QTabWidget*>("pestanas");
  auto* errors = desk.findChild<QTableWidget*>("errores");
  // -1 means not found and stops the test below, before item() is asked for a row that is not
  // there. The rows are found by the text in column 6; time, order and supplier are then read from
  // columns 2, 3 and 4.
  int named_row = -1, unnamed_row = -1;
  for (int r = 0; r < errors->rowCount(); ++r) {
    const QString message = errors->item(r, 6)->text();
    if (message.contains("OG0000002")) named_row = r;
    if (message.contains("TERCERO 999999999")) unnamed_row = r;
  }
  ASSERT_GE(named_row, 0);
  ASSERT_GE(unnamed_row, 0);
  EXPECT_EQ(errors->item(named_row, 2)->text().toStdString(), time);
  EXPECT_EQ(errors->item(named_row, 3)->text(), "OG0000002");
  EXPECT_EQ(errors->item(named_row, 4)->text().toStdString(), supplier);
  EXPECT_EQ(errors->item(unnamed_row, 3)->text(), "OP0000015");
  EXPECT_TRUE(errors->item(unnamed_row, 4)->text().isEmpty()) << "its supplier is unknown";

  // A double click on the record finds its order, through a filter that hid it.
  auto* table = desk.findChild<QTableView*>("ordenes");
  auto current_order = [&] {
    const QModelIndex at = table->currentIndex();
    if (!at.isValid()) return std::string();
    return desk.orders()->order(desk.filter()->mapToSource(at).row()).consecutive;
  };
  desk.findChild<QLineEdit*>("filtro_proveedor")->setText("nadie se llama así");
  tabs->setCurrentIndex(2);
  // Gives the page that has just come to the front a turn of the event loop to lay itself out. The
  // cell's rectangle taken next would otherwise be that of a table not yet in its final size.
  QTest::qWait(50);
  const QRect cell = errors->visualItemRect(errors->item(named_row, 6));
  // A view takes a double click only on the cell that was pressed before it, so a single click
  // goes first. Both are sent to the viewport, because visualItemRect() measures from the
  // viewport's corner and not from that of the table with its headers.
  QTest::mouseClick(errors->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(errors->viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_EQ(tabs->currentIndex(), 0);
  EXPECT_EQ(current_order(), "OG0000002");
  EXPECT_TRUE(desk.findChild<QLineEdit*>("filtro_proveedor")->text().isEmpty());

  // And from the result panel, through another account chosen.
  choose_account(desk, QString::fromStdString(account_of(db_, "OP0000015")));
  // The account now chosen is the one OP0000015 pays from, and the current row is on another order
  // or on none. The double click below thus has to change the account to reach OG0000002.
  ASSERT_NE(current_order(), "OG0000002");
  // A position in the plain text is also a position in the document, as a line break counts as one
  // character in both. The block found is the line of the error.
  QTextBlock block = result->document()->findBlock(result->toPlainText().indexOf(line));
  ASSERT_TRUE(block.isValid());
  QTextCursor on_line(block);
  // Two blanks, five characters of time and the three of " · " make ten, so the cursor stands
  // right before "OG0000002" and the double click falls on the order's number.
  on_line.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 10);
  QTest::mouseDClick(result->viewport(), Qt::LeftButton, {}, result->cursorRect(on_line).center());
  EXPECT_EQ(current_order(), "OG0000002");
  EXPECT_EQ(desk.findChild<QComboBox*>("cuenta_pagadora")->currentData().toString(),
            "0007 03112345678")
      << "the account its first detail row pays from";
}

// The tests that print, on capture queues of the program's private scheduler
// (started in main(), before anything asks CUPS: libcups keeps the server a
// thread first spoke to, and the GUI thread lists the queues for every desk).
// Its default queue is OTRA; each test prints on a queue of its own.
class DeskPrinting : public DeskOnX {
 protected:
  // Adds a queue of the test's own to what DeskOnX prepares. The base comes first, because without
  // a display there is no test to prepare a queue for.
  void SetUp() override {
    DeskOnX::SetUp();
    // A skip in the base's SetUp only ends that function. Without this line the code below would
    // go on in a test that is already given up, and could fail it.
    if (IsSkipped()) return;
    ASSERT_TRUE(g_no_cups.empty()) << g_no_cups;
    // The counter belongs to the class, so the names run CHEQUES_1, CHEQUES_2 and so on through
    // the whole program. The scheduler outlives the single test, and a name used twice would mix
    // the jobs of two tests.
    queue_ = "CHEQUES_" + std::to_string(++queues_);
    std::string why;
    ASSERT_TRUE(g_cups->add_capture_queue(queue_, &why)) << why;
  }

  // The jobs the capture backend finished on a queue.
  static int jobs_on(const std::string& queue) {
    int n = 0;
    // Each captured job leaves its data and a file ending in ".meta" beside it. Counting only the
    // latter gives one for each job.
    for (const std::string& f : g_cups->captured_files(queue)) n += f.ends_with(".meta") ? 1 : 0;
    return n;
  }
  // The device dialog of the next run chooses this test's queue.
  void print_on_queue() {
    // Copied into the callback by value: the callback runs after this function has returned, when
    // a reference to this local would no longer be valid.
    const QString queue = QString::fromStdString(queue_);
    when_modal<window::DeviceDialog>("dispositivo", [queue](window::DeviceDialog* d) {
      auto* destination = d->findChild<QComboBox*>("destino");
      const int at = destination->findData(queue);
      EXPECT_GE(at, 0) << "the device dialog does not offer the queue";
      destination->setCurrentIndex(at);
      // If the queue is not offered, the dialog is cancelled. The run then comes to an end with
      // the failure already recorded, and nothing goes to another destination.
      QTest::mouseClick(d->findChild<QPushButton*>(at < 0 ? "cancelar" : "aceptar"),
                        Qt::LeftButton);
    });
  }
  // Chooses the account the first order pays from, then ticks the orders.
  void tick(desk::DeskWindow& desk, std::initializer_list<const char*> consecutives) {
    // The list must not be empty, as its first order decides the account. An order that pays from
    // another account is not in the list after this, and the search below fails it as not pending.
    choose_account(desk, QString::fromStdString(account_of(db_, *consecutives.begin())));
    desk::OrderModel* model = desk.orders();
    for (const char* cns : consecutives) {
      int row = -1;
      for (int r = 0; r < model->count(); ++r)
        if (model->order(r).consecutive == cns) row = r;
      ASSERT_GE(row, 0) << cns << " is not pending";
      model->set_ticked(row, true);
    }
  }
  static std::vector<std::string> numbers_asked(desk::ConfirmDialog* d) {
    // The numbers in the order in which the dialog lists the forms; the tests compare that order
    // too.
    std::vector<std::string> out;
    for (const desk::ConfirmCheque& c : d->model()->cheques()) out.push_back(c.number);
    return out;
  }

  static inline int queues_ = 0;
  std::string queue_;
};

// Follows the paper from the tray to the register. The stack starts two numbers late, the first
// form comes out damaged, and its voucher is printed again on the next free number. The database
// then has to account for every number: two not used, one damaged, two printed and confirmed.
TEST_F(DeskPrinting, TheRunStartsWhereTheTrayDoesAndAFormSpoiledIsPrintedAgainAndConfirmed) {
  make_company(db_, 8);
  set_right(db_, "ANULAR", true);  // a damaged form is spoiled
  kdata_test::RawDb raw(db_);
  // Two orders paid from one account; the stack in the printer starts two
  // numbers after its next cheque, and the orders' own numbers give way.
  const std::string account =
      raw.text("SELECT BANCO || ' ' || CTA_BCO FROM CIGD WHERE CNSCIG = 'OP0000002'");
  ASSERT_EQ(raw.text("SELECT BANCO || ' ' || CTA_BCO FROM CIGD WHERE CNSCIG = 'OP0000003'"),
            account);
  const std::string of_account = " BANCO || ' ' || CTA_BCO = '" + account + "'";
  // With N the account's next cheque, N and N+1 are not in the stack, the run prints on N+2 and
  // N+3, and the reprint takes N+4. These are `first`, `second` and `third` below.
  const int next = std::stoi(raw.text(("SELECT SIG_CHEQUE FROM BCT WHERE" + of_account).c_str()));
  const std::string first = std::to_string(next + 2), second = std::to_string(next + 3),
                    third = std::to_string(next + 4);

  desk::DeskWindow desk(options(db_, dir_.file("PAGO")));  // CUPS's queues
  open_desk(desk);
  tick(desk, {"OP0000002", "OP0000003"});
  QString proposed;
  when_modal<desk::TrayDialog>("bandeja", [&](desk::TrayDialog* d) {
    auto* number = d->findChild<QLineEdit*>("primer_cheque");
    proposed = number->text();
    number->setText(QString::fromStdString(first));
    d->findChild<QCheckBox*>("renumerar")->setChecked(true);
    QTest::mouseClick(d->findChild<QPushButton*>("aceptar"), Qt::LeftButton);
  });
  print_on_queue();
  when_modal<window::PreviewDialog>("vista_previa", [](window::PreviewDialog* p) {
    QTest::mouseClick(p->findChild<QPushButton*>("imprimir"), Qt::LeftButton);
  });
  // Asked about the run's two forms, the clerk marks the first damaged; then
  // asked about its voucher printed again, says it came out well.
  std::vector<std::string> asked, asked_again;
  bool payees_shown = false, reprint_waited_for_a_tick = false;
  when_modal<desk::ConfirmDialog>("confirmar", [&](desk::ConfirmDialog* d) {
    asked = numbers_asked(d);
    payees_shown = !d->model()->cheques().empty() && !d->model()->cheques()[0].payee.empty();
    auto* reprint = d->findChild<QPushButton*>("reimprimir_danados");
    reprint_waited_for_a_tick = !reprint->isEnabled();
    d->model()->setData(d->model()->index(0, desk::ConfirmModel::kDamaged), Qt::Checked,
                        Qt::CheckStateRole);
    EXPECT_TRUE(reprint->isEnabled());
    // Left from inside the first dialog's callback, just before the click that leads to the
    // second. Both have the same type and name, so a callback left earlier could have been taken
    // by the first dialog.
    when_modal<desk::ConfirmDialog>("confirmar", [&](desk::ConfirmDialog* again) {
      asked_again = numbers_asked(again);
      QTest::mouseClick(again->findChild<QPushButton*>("todos_bien"), Qt::LeftButton);
    });
    QTest::mouseClick(reprint, Qt::LeftButton);
  });
  QSignalSpy finished(&desk, &desk::DeskWindow::run_finished);
  QSignalSpy settled(&desk, &desk::DeskWindow::paper_finished);
  QTest::mouseClick(desk.findChild<QPushButton*>("imprimir_cheques"), Qt::LeftButton);
  ASSERT_TRUE(finished.wait(90000));
  // Counts what the spy has recorded instead of calling wait(): the signals may have come while
  // the test still waited for run_finished, and wait() would not see those.
  ASSERT_TRUE(QTest::qWaitFor([&] { return settled.count() >= 2; }, 90000))
      << desk.findChild<QPlainTextEdit*>("resultado")->toPlainText().toStdString();

  EXPECT_EQ(proposed, QString::number(next)) << "the account's next cheque is proposed";
  EXPECT_EQ(asked, (std::vector<std::string>{first, second}));
  EXPECT_TRUE(payees_shown);
  EXPECT_TRUE(reprint_waited_for_a_tick);
  EXPECT_EQ(asked_again, (std::vector<std::string>{third}));
  // The account is part of the question, since a cheque number alone says nothing: another account
  // may use the same one.
  auto cheque = [&](const std::string& n) {
    return raw.text(
        ("SELECT ESTADO || ' ' || CNSCIG FROM CHQ WHERE N_CHEQUE = '" + n + "' AND" + of_account)
            .c_str());
  };
  auto confirmed = [&](const std::string& n) {
    return raw.text(
        ("SELECT CONFIRMADO FROM CHQ WHERE N_CHEQUE = '" + n + "' AND" + of_account).c_str());
  };
  // Which of the two orders was printed first is not taken for granted. The register is asked who
  // had the damaged number, and the reprint must then belong to the same order.
  const std::string spoiled_order = raw.text(
      ("SELECT CNSCIG FROM CHQ WHERE N_CHEQUE = '" + first + "' AND" + of_account).c_str());
  ASSERT_FALSE(spoiled_order.empty());
  EXPECT_EQ(cheque(first), "DAÑADO " + spoiled_order);
  // The forms before the stack: one run of spoiled numbers.
  EXPECT_EQ(
      raw.text(
          ("SELECT DESDE || '-' || HASTA || ' ' || MOTIVO FROM CHQR WHERE" + of_account).c_str()),
      std::to_string(next) + "-" + std::to_string(next + 1) + " no usado")
      << "the forms before the stack";
  EXPECT_EQ(cheque(third), "IMPRESO " + spoiled_order)
      << "the damaged form's voucher, printed again on the next number";
  EXPECT_EQ(confirmed(third), "1");
  // The first eight characters are the state and its blank, "IMPRESO ". The order after them is
  // left out here.
  EXPECT_EQ(cheque(second).substr(0, 8), "IMPRESO ");
  EXPECT_EQ(confirmed(second), "1");
  EXPECT_EQ(jobs_on(queue_), 2) << "the run, then the reprint, on the run's queue";
  EXPECT_EQ(jobs_on("OTRA"), 0);
  const QString said = desk.findChild<QLabel*>("cheques_resultado")->text() + "\n" +
                       desk.findChild<QPlainTextEdit*>("resultado")->toPlainText();
  EXPECT_TRUE(said.contains(QString::fromStdString(third))) << said.toStdString();
}

// The dialog checks the number again at every change of its fields, so the callback can go through
// all the states in one visit and copy what it sees. The checks come after the run, when the
// dialog no longer exists.
TEST_F(DeskOnX, TheTrayDialogShowsTheGapAndTakesOneOverTheLimitWithItsExactCount) {
  make_company(db_, 4);
  kdata_test::RawDb raw(db_);
  const std::string of_account =
      " BANCO || ' ' || CTA_BCO = (SELECT BANCO || ' ' || CTA_BCO FROM CIGD WHERE CNSCIG = "
      "'OP0000002')";
  const int next = std::stoi(raw.text(("SELECT SIG_CHEQUE FROM BCT WHERE" + of_account).c_str()));
  app::RunOptions o = options(db_, dir_.file("PAGO"));
  o.first_cheque_gap_limit = 3;
  desk::DeskWindow desk(o);
  open_desk(desk);
  choose_account(desk, QString::fromStdString(account_of(db_, "OP0000002")));
  desk.orders()->set_ticked(row_of(desk, "OP0000002"), true);
  // Seven numbers skipped, over the limit of three: refused until the clerk
  // types seven, refused again with six.
  QString gap_said, unconfirmed, miscounted;
  // Each flag starts as the opposite of what is expected. If the callback never ran, the checks
  // below would fail and not pass by chance.
  bool accept_unconfirmed = true, accept_miscounted = true, accept_counted = false;
  when_modal<desk::TrayDialog>("bandeja", [&](desk::TrayDialog* d) {
    // Starting at N+7 skips the seven numbers from N to N+6, and both ends have to be named in the
    // dialog. With the limit at three, a typed count is asked for, and only the exact one, 7,
    // opens the way.
    d->findChild<QLineEdit*>("primer_cheque")->setText(QString::number(next + 7));
    auto* accept = d->findChild<QPushButton*>("aceptar");
    auto* count = d->findChild<QLineEdit*>("salto_confirmado");
    gap_said = d->findChild<QLabel*>("salto")->text();
    unconfirmed = d->findChild<QLabel*>("problema")->text();
    accept_unconfirmed = accept->isEnabled();
    count->setText("6");
    miscounted = d->findChild<QLabel*>("problema")->text();
    accept_miscounted = accept->isEnabled();
    count->setText("7");
    accept_counted = accept->isEnabled();
    QTest::mouseClick(accept, Qt::LeftButton);
  });
  // Nothing printed: the move of the stack is what is looked at.
  when_modal<window::DeviceDialog>("dispositivo", [](window::DeviceDialog* d) {
    // Cancelled on purpose. The stack's move is recorded when the tray dialog is accepted, and it
    // has to stay even though the run goes no further.
    QTest::mouseClick(d->findChild<QPushButton*>("cancelar"), Qt::LeftButton);
  });
  QSignalSpy finished(&desk, &desk::DeskWindow::run_finished);
  QTest::mouseClick(desk.findChild<QPushButton*>("imprimir_cheques"), Qt::LeftButton);
  ASSERT_TRUE(finished.wait(60000));

  EXPECT_TRUE(gap_said.contains("7 números") && gap_said.contains(QString::number(next)) &&
              gap_said.contains(QString::number(next + 6)))
      << gap_said.toStdString();
  EXPECT_FALSE(accept_unconfirmed);
  EXPECT_TRUE(unconfirmed.contains("más de los 3")) << unconfirmed.toStdString();
  EXPECT_FALSE(accept_miscounted);
  EXPECT_TRUE(miscounted.contains("Escribió 6")) << miscounted.toStdString();
  EXPECT_TRUE(accept_counted);
  EXPECT_EQ(raw.text(("SELECT SIG_CHEQUE FROM BCT WHERE" + of_account).c_str()),
            std::to_string(next + 7));
  // The seven forms left behind: one run of spoiled numbers.
  EXPECT_EQ(
      raw.text(
          ("SELECT DESDE || '-' || HASTA || ' ' || MOTIVO FROM CHQR WHERE" + of_account).c_str()),
      std::to_string(next) + "-" + std::to_string(next + 6) + " no usado")
      << desk.findChild<QPlainTextEdit*>("resultado")->toPlainText().toStdString();
}

// A printer holds one stock of cheques, so a posting run over two accounts may not go to it. The
// refusal has to come before anything is posted, which the empty register and the two orders still
// in "P" show.
TEST_F(DeskPrinting, APostingRunOfEveryAccountIsRefusedThePrinterAndPostsNothing) {
  make_company(db_, 8);
  ASSERT_NE(account_of(db_, "OP0000001"), account_of(db_, "OP0000002"));
  kdata_test::RawDb raw(db_);
  desk::DeskWindow desk(options(db_, dir_.file("PAGO")));
  open_desk(desk);
  choose_account(desk, desk::DeskWindow::kAllAccounts);
  for (const char* cns : {"OP0000001", "OP0000002"})
    desk.orders()->set_ticked(row_of(desk, cns), true);
  ASSERT_TRUE(desk.findChild<QCheckBox*>("contabilizar")->isChecked());
  // A mark that is not empty: the expected answer is an empty field, and it must be possible to
  // tell that from a dialog that never came.
  QString proposed = "?";
  when_modal<desk::TrayDialog>("bandeja", [&](desk::TrayDialog* d) {
    proposed = d->findChild<QLineEdit*>("primer_cheque")->text();
    QTest::mouseClick(d->findChild<QPushButton*>("aceptar"), Qt::LeftButton);
  });
  // The printer chosen: refused with a message, then the dialog again with
  // the same choice, which the clerk cancels.
  const QString queue = QString::fromStdString(queue_);
  QString said, offered_again;
  when_modal<window::DeviceDialog>("dispositivo", [&](window::DeviceDialog* d) {
    auto* destination = d->findChild<QComboBox*>("destino");
    destination->setCurrentIndex(destination->findData(queue));
    // Each callback leaves the next one before it answers its own dialog: the message before the
    // click that causes it, and the second device dialog before the message is closed. Left all at
    // once, the two for "dispositivo" could not be told apart.
    when_modal<QMessageBox>("mensaje", [&](QMessageBox* box) {
      said = box->text();
      when_modal<window::DeviceDialog>("dispositivo", [&](window::DeviceDialog* again) {
        offered_again = again->findChild<QComboBox*>("destino")->currentData().toString();
        QTest::mouseClick(again->findChild<QPushButton*>("cancelar"), Qt::LeftButton);
      });
      box->buttons().front()->click();
    });
    QTest::mouseClick(d->findChild<QPushButton*>("aceptar"), Qt::LeftButton);
  });
  QSignalSpy finished(&desk, &desk::DeskWindow::run_finished);
  QTest::mouseClick(desk.findChild<QPushButton*>("imprimir_cheques"), Qt::LeftButton);
  ASSERT_TRUE(finished.wait(60000));
  EXPECT_TRUE(proposed.isEmpty()) << "two accounts: no first cheque to propose";
  EXPECT_TRUE(said.contains("una sola chequera")) << said.toStdString();
  EXPECT_EQ(offered_again, queue);
  EXPECT_EQ(raw.text("SELECT count(*) FROM CHQ"), "0");
  EXPECT_EQ(raw.text("SELECT group_concat(ESTADO, ' ') FROM CIG WHERE CNSCIG IN "
                     "('OP0000001', 'OP0000002')"),
            "P P");
  EXPECT_EQ(jobs_on(queue_), 0);
  const QString result = desk.findChild<QPlainTextEdit*>("resultado")->toPlainText();
  EXPECT_TRUE(result.contains("La impresora no se aceptó")) << result.toStdString();
}

// Two desks on one database. The first leaves two posted cheques without paper; the second has to
// know of them from the register alone, print them on the numbers they already have and ask about
// them afterwards.
TEST_F(DeskPrinting, ClosingThePreviewLeavesTheChequesSinImprimirUntilPrintPendingPrintsThem) {
  make_company(db_, 8);
  kdata_test::RawDb raw(db_);
  const std::string first = raw.text("SELECT N_CHEQUE FROM CIGD WHERE CNSCIG = 'OP0000002'");
  const std::string second = raw.text("SELECT N_CHEQUE FROM CIGD WHERE CNSCIG = 'OP0000003'");
  ASSERT_FALSE(first.empty() || second.empty());
  const char* kClosed = "la vista previa se cerró sin imprimir";
  {
    // In a block of its own, so that this desk is gone before the second one opens and nothing can
    // pass from one to the other except through the database.
    desk::DeskWindow desk(options(db_, dir_.file("PAGO")));
    open_desk(desk);
    tick(desk, {"OP0000002", "OP0000003"});
    when_modal<desk::TrayDialog>("bandeja", [](desk::TrayDialog* d) {
      // With no first number given, each order keeps the cheque number of its detail, the two that
      // were read above.
      d->findChild<QLineEdit*>("primer_cheque")->clear();
      QTest::mouseClick(d->findChild<QPushButton*>("aceptar"), Qt::LeftButton);
    });
    print_on_queue();
    when_modal<window::PreviewDialog>("vista_previa", [](window::PreviewDialog* p) {
      QTest::mouseClick(p->findChild<QPushButton*>("cerrar"), Qt::LeftButton);
    });
    QSignalSpy finished(&desk, &desk::DeskWindow::run_finished);
    QTest::mouseClick(desk.findChild<QPushButton*>("imprimir_cheques"), Qt::LeftButton);
    ASSERT_TRUE(finished.wait(90000));
    EXPECT_EQ(desk.findChild<desk::ConfirmDialog*>(), nullptr) << "nothing reached paper";
    const QString result = desk.findChild<QPlainTextEdit*>("resultado")->toPlainText();
    EXPECT_TRUE(result.contains(QString("Cheques SIN IMPRIMIR — %1 (2)").arg(kClosed)))
        << result.toStdString();
  }
  // The inner query puts the cheques in the order of their numbers before they are joined into one
  // text. CONFIRMADO comes last, so each part ends in 0 as long as nobody has confirmed the form.
  const std::string sql =
      "SELECT group_concat(N_CHEQUE || ' ' || ESTADO || ' ' || MOTIVO_IMP || "
      "' ' || CONFIRMADO, '; ') FROM (SELECT * FROM CHQ ORDER BY NUMERO)";
  EXPECT_EQ(raw.text(sql.c_str()), first + " SIN IMPRIMIR " + kClosed + " 0; " + second +
                                       " SIN IMPRIMIR " + kClosed + " 0");
  EXPECT_EQ(jobs_on(queue_), 0);

  // Opened again, the desk says what waits, and prints the two on their numbers.
  desk::DeskWindow desk(options(db_, dir_.file("PAGO")));
  open_desk(desk);
  auto* notice = desk.findChild<QLabel*>("recordatorio");
  EXPECT_TRUE(notice->isVisible());
  EXPECT_TRUE(notice->text().contains("2 cheques sin imprimir")) << notice->text().toStdString();
  desk.findChild<QTabWidget*>("pestanas")->setCurrentIndex(1);
  desk::ChequeFilter* shown = desk.cheque_filter();
  ASSERT_EQ(shown->rowCount(), 2);
  EXPECT_EQ(shown->index(0, desk::ChequeModel::kReason).data().toString(), kClosed);
  std::vector<std::string> offered;
  bool shown_ones_proposed = false;
  const QString queue = QString::fromStdString(queue_);
  when_modal<desk::PendingDialog>("imprimir_pendientes", [&](desk::PendingDialog* d) {
    auto* printers = d->findChild<QComboBox*>("impresora");
    for (int i = 0; i < printers->count(); ++i)
      offered.push_back(printers->itemData(i).toString().toStdString());
    shown_ones_proposed = d->findChild<QRadioButton*>("mostrados")->isChecked();
    printers->setCurrentIndex(printers->findData(queue));
    QTest::mouseClick(d->findChild<QPushButton*>("imprimir"), Qt::LeftButton);
  });
  std::vector<std::string> asked;
  when_modal<desk::ConfirmDialog>("confirmar", [&](desk::ConfirmDialog* d) {
    asked = numbers_asked(d);
    QTest::mouseClick(d->findChild<QPushButton*>("todos_bien"), Qt::LeftButton);
  });
  QSignalSpy settled(&desk, &desk::DeskWindow::paper_finished);
  // The button has the same object name as the dialog it opens. The type given to findChild()
  // tells them apart.
  auto* button = desk.findChild<QPushButton*>("imprimir_pendientes");
  ASSERT_TRUE(button->isEnabled());
  QTest::mouseClick(button, Qt::LeftButton);
  // The desk reports twice, once for the printing and once for the confirmation. The count is
  // polled because one of the two may come before the test gets to wait for it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return settled.count() >= 2; }, 90000))
      << desk.findChild<QLabel*>("cheques_resultado")->text().toStdString();

  ASSERT_FALSE(offered.empty());
  EXPECT_EQ(offered.front(), "OTRA") << "CUPS's default first, as the device dialog lists them";
  EXPECT_NE(std::find(offered.begin(), offered.end(), queue_), offered.end());
  EXPECT_TRUE(shown_ones_proposed);
  EXPECT_EQ(asked, (std::vector<std::string>{first, second})) << "asked once they are on paper";
  const QString said = desk.findChild<QLabel*>("cheques_resultado")->text();
  EXPECT_TRUE(said.contains("confirmados")) << said.toStdString();
  EXPECT_TRUE(
      desk.findChild<QPlainTextEdit*>("resultado")->toPlainText().contains("Cheques IMPRESO (2)"));
  EXPECT_FALSE(notice->isVisible()) << "nothing waits any more";
  EXPECT_EQ(raw.text("SELECT group_concat(N_CHEQUE || ' ' || ESTADO || ' ' || CONFIRMADO, '; ') "
                     "FROM (SELECT * FROM CHQ ORDER BY NUMERO)"),
            first + " IMPRESO 1; " + second + " IMPRESO 1")
      << "on their own numbers";
  for (const std::string& n : {first, second}) {
    // One event for each cheque in its history, though both went out in the same job: the queue
    // captured a single one.
    EXPECT_EQ(
        raw.text(("SELECT count(*) FROM CHQH WHERE EVENTO = 'REIMPRESO' AND N_CHEQUE = '" + n + "'")
                     .c_str()),
        "1")
        << n;
  }
  EXPECT_EQ(jobs_on(queue_), 1);
  EXPECT_EQ(jobs_on("OTRA"), 0);
}

// Cheques of two accounts on two stocks left SIN IMPRIMIR, then "Imprimir
// pendientes…": the demo pays OP0000002 from 0001 21055544433, whose bank
// names a layout file, and OP0000001 from 0007 03112345678 (the built-in
// layout). The register lists 0001 first, so its stock is the first job and
// the clerk is asked for the built-in stock before the second. Answered
// Aceptar, both jobs print; answered Cancelar, the second job's cheque stays
// SIN IMPRIMIR saying why. With DESK_TWO_JOBS_PICTURES naming a folder, the
// result panel and the captured jobs are left there.
TEST_F(DeskPrinting, PrintPendingAsksForTheNextStockBetweenJobsAndListsEachJob) {
  struct Case {
    const char* name;
    bool load;  // the clerk loads the second stock
  };
  const Case cases[] = {{"carga", true}, {"no_carga", false}};
  const char* pictures = std::getenv("DESK_TWO_JOBS_PICTURES");
  const std::string layout = dir_.file("banco.toml");
  // The file is the program's own layout, written out. What makes two stocks of it is that one
  // bank names this file and the other names none.
  ASSERT_EQ(std::system((std::string(VOQ73_CLI) + " layout --export -o '" + layout + "'").c_str()),
            0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round has its own database and its own queue, so the number of jobs starts at zero and
    // the cheques of the first round are not pending in the second.
    const std::string db = dir_.file(std::string("cxp-") + c.name + ".db");
    const std::string queue = queue_ + "_" + c.name;
    std::string why;
    ASSERT_TRUE(g_cups->add_capture_queue(queue, &why)) << why;
    make_company(db, 6);
    kdata_test::RawDb raw(db);
    ASSERT_EQ(raw.exec(("UPDATE BCT SET FORMATO = '" + layout + "' WHERE BANCO = '0001'").c_str()),
              0);
    {
      // Posted and sent to the queue, the preview closed: nothing on paper.
      app::RunOptions posting = options(db, dir_.file("PAGO"));
      // Sent to the printer with print off and no ui: the cheques are posted, and they wait as SIN
      // IMPRIMIR, not as EXPORTADO as they would with page files. The orders are not selected in
      // the order of their numbers.
      posting.dest = std::string(window::kPrinterDestination);
      posting.printer = queue;
      posting.select.emplace_back("N", "OP0000002");
      posting.select.emplace_back("N", "OP0000001");
      posting.string99 = "0";
      posting.print = false;
      posting.never_wait = true;
      std::string error;
      ASSERT_TRUE(app::run_once(posting, error)) << error;
    }
    // State and reason with a slash between them. A printed cheque has no reason, so its text is
    // "IMPRESO / " with the blank at the end.
    auto state_of = [&raw](const char* order) {
      return raw.text(("SELECT ESTADO || ' / ' || MOTIVO_IMP FROM CHQ WHERE CNSCIG = '" +
                       std::string(order) + "'")
                          .c_str());
    };
    for (const char* order : {"OP0000001", "OP0000002"})
      ASSERT_EQ(state_of(order), "SIN IMPRIMIR / la vista previa se cerró sin imprimir") << order;

    desk::DeskWindow desk(options(db, dir_.file("PAGO")));
    open_desk(desk);
    desk.findChild<QTabWidget*>("pestanas")->setCurrentIndex(1);
    const QString q = QString::fromStdString(queue);
    when_modal<desk::PendingDialog>("imprimir_pendientes", [q](desk::PendingDialog* d) {
      auto* printers = d->findChild<QComboBox*>("impresora");
      printers->setCurrentIndex(printers->findData(q));
      QTest::mouseClick(d->findChild<QPushButton*>("imprimir"), Qt::LeftButton);
    });
    // The question between the jobs, and how many jobs had reached the
    // backend when it was asked.
    QString asked_title, asked_text;
    int jobs_when_asked = -1;
    // The case is copied into the callback, everything else is held by reference. The number of
    // jobs is read before the answer is given, as the answer may start the second job.
    when_modal<QMessageBox>("mensaje", [&, c](QMessageBox* box) {
      asked_title = box->windowTitle();
      asked_text = box->text();
      jobs_when_asked = jobs_on(queue);
      // The buttons are found by the text the clerk sees. Only the one for this round's answer is
      // clicked.
      for (QAbstractButton* b : box->buttons())
        if (b->text() == (c.load ? "Aceptar" : "Cancelar")) QTest::mouseClick(b, Qt::LeftButton);
    });
    // Answered "Más tarde" so that the confirmation changes nothing in the register: the states
    // checked at the end come from the printing alone.
    when_modal<desk::ConfirmDialog>("confirmar", [](desk::ConfirmDialog* d) {
      QTest::mouseClick(d->findChild<QPushButton*>("mas_tarde"), Qt::LeftButton);
    });
    QSignalSpy settled(&desk, &desk::DeskWindow::paper_finished);
    QTest::mouseClick(desk.findChild<QPushButton*>("imprimir_pendientes"), Qt::LeftButton);
    ASSERT_TRUE(settled.wait(90000));
    // "Más tarde" was pressed on the question about the forms on paper.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !desk.findChild<desk::ConfirmDialog*>(); }, 20000));

    EXPECT_EQ(asked_title, "Cambie el papel de cheques");
    EXPECT_TRUE(
        asked_text.contains("papel de cheques del formato integrado (cuenta 03112345678)") &&
        asked_text.contains("trabajo 2 de 2"))
        << asked_text.toStdString();
    EXPECT_EQ(jobs_when_asked, 1) << "asked once the first job was done, before the second";
    EXPECT_EQ(jobs_on(queue), c.load ? 2 : 1);

    const QString result = desk.findChild<QPlainTextEdit*>("resultado")->toPlainText();
    // Ends before the job's number, which the scheduler gives out and which cannot be known here.
    // Only the place where this text begins is looked for; the end of the same line is checked
    // further down.
    const QString first =
        QString(
            "Trabajo 1 de 2: papel del formato %1 (cuenta 0001:21055544433), 1 página, "
            "1 cheque; cola %2, trabajo ")
            .arg(QString::fromStdString(layout), q);
    const QString second = QString(
        "Trabajo 2 de 2: papel del formato integrado (cuenta 0007:03112345678), 1 página, "
        "1 cheque");
    const int at_first = result.indexOf(first);
    const int at_second = result.indexOf(second);
    EXPECT_GE(at_first, 0) << result.toStdString();
    EXPECT_GT(at_second, at_first) << result.toStdString();
    // From the place found up to the next line break, so that the endings compared below belong to
    // this job's line and not to a later one.
    const QString first_line = result.mid(at_first).section('\n', 0, 0);
    const QString second_line = result.mid(at_second).section('\n', 0, 0);
    EXPECT_TRUE(first_line.endsWith(": IMPRESO.")) << first_line.toStdString();
    const char* kNotLoaded = "no se cargó el papel de cheques del formato integrado";
    if (c.load) {
      EXPECT_TRUE(second_line.contains(QString("; cola %1, trabajo ").arg(q)) &&
                  second_line.endsWith(": IMPRESO."))
          << second_line.toStdString();
    } else {
      EXPECT_TRUE(second_line.endsWith(QString(": SIN IMPRIMIR — %1.").arg(kNotLoaded)))
          << second_line.toStdString();
      EXPECT_FALSE(second_line.contains("cola")) << "the job never went to the queue";
      EXPECT_TRUE(result.contains(QString("Cheques SIN IMPRIMIR — %1 (1)").arg(kNotLoaded)))
          << result.toStdString();
    }
    EXPECT_EQ(state_of("OP0000002"), "IMPRESO / ");
    EXPECT_EQ(state_of("OP0000001"),
              c.load ? "IMPRESO / " : std::string("SIN IMPRIMIR / ") + kNotLoaded);

    // Only when the variable is set, and only for the round in which both jobs reached the queue.
    // It checks nothing about the printing beyond that each job can be read back.
    if (pictures && c.load) {
      desk.findChild<QTabWidget*>("pestanas")->setCurrentIndex(0);
      QTest::qWait(200);
      desk.grab().save(QString("%1/desk-two-jobs.png").arg(pictures));
      int n = 0;
      for (const std::string& f : g_cups->captured_files(queue)) {
        // The ending of a data file is the job's number, which the next line reads: a name ending
        // in ".7" gives 7. A ".meta" file has no number there, and std::stoi would throw.
        if (f.ends_with(".meta")) continue;
        auto job = g_cups->captured(queue, std::stoi(f.substr(f.rfind('.') + 1)));
        ASSERT_TRUE(job);
        std::ofstream(std::string(pictures) + "/two-jobs-" + std::to_string(++n) + ".pdf",
                      std::ios::binary)
            << job->data;
      }
    }
  }
}

}  // namespace

// Prepares everything the program's environment needs before QApplication exists, runs the tests,
// and takes it down in the reverse order. The reasons for not being able to run go into the two
// globals, so main() itself goes on and the tests report them.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The display has to be chosen before QApplication is made, as its constructor connects to the X
  // server.
  desktop_test::XvfbServer server;
  desktop_test::choose_display(server, ::testing::GTEST_FLAG(list_tests), g_no_display);
  // Every desk of the program asks this scheduler, never the machine's.
  print_test::CupsServer cups;
  // Listing the tests runs none of them, so no scheduler is started for it. IDEs and CTest call
  // the program this way and expect only names.
  if (!::testing::GTEST_FLAG(list_tests)) {
    setenv("LC_ALL", "C", 1);
    // LPDEST and PRINTER name a default printer and go before the scheduler's own default. Left
    // set by the user's shell, they could put another queue before OTRA, which the desk is
    // expected to list first.
    unsetenv("LPDEST");
    unsetenv("PRINTER");
    // The chain stops at the first step that fails, with its reason in g_no_cups. g_cups is set
    // only when all three have worked, so a half prepared scheduler is never used by a test.
    if (cups.start(&g_no_cups) && cups.add_capture_queue("OTRA", &g_no_cups) &&
        cups.set_default("OTRA", &g_no_cups)) {
      g_no_cups.clear();
      g_cups = &cups;
    } else if (g_no_cups.empty()) {
      // A step may fail without a reason. The text must not stay empty then, because an empty one
      // tells DeskPrinting that the scheduler is ready.
      g_no_cups = "no se pudo preparar el servidor CUPS de la prueba";
    }
    // Started or not, the machine's scheduler is not to be asked.
    setenv("CUPS_SERVER", cups.address().c_str(), 1);
  }
  int status = 0;
  {
    // In a block of its own so that it is destroyed before the servers stop. It holds the
    // connection to the X server, and an Xlib program that loses its server is ended on the spot,
    // before it could return its status.
    QApplication app(argc, argv);
    status = RUN_ALL_TESTS();
  }
  cups.stop();
  server.stop();
  return status;
}
