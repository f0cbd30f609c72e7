// The desk and the desktop form on a real X server that this program starts
// (Xvfb on a display of its own), and a CUPS scheduler of its own: the
// progress window of real runs, the GUI thread answering while a long run
// goes on, the clerk's whole way from the table to the pages, the desk
// refused to a user without the right, a cheque voided from the register's
// tab, and the cheques followed to paper: confirmed or spoiled and printed
// again after a print, left unprinted by a closed preview and printed later.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <future>

#include "../kdata/temp_db.h"
#include "../report/cups/cups_server.h"
#include "../window/desktop/modal.h"
#include "../window/desktop/xvfb_server.h"
#include "app/host.h"
#include "desk/alignment_dialog.h"
#include "desk/confirm_dialog.h"
#include "desk/desk_window.h"
#include "desk/pending_dialog.h"
#include "desk/tray_dialog.h"
#include "desk/void_dialog.h"
#include "kdata/demo.h"
#include "window/desktop/desktop_ui.h"
#include "window/desktop/device_dialog.h"
#include "window/desktop/layout_window.h"
#include "window/desktop/preview_dialog.h"

namespace {

using desktop_test::top_level;
using desktop_test::wait_ready;
using desktop_test::when_modal;

std::string g_no_display;  // why there is no X server, when there is none
// The program's own CUPS scheduler, and why it did not start.
print_test::CupsServer* g_cups = nullptr;
std::string g_no_cups;

// A demo company of `orders` sound ordinary orders (and the demo's globals
// and failing ones); the pending orders, as the demo lists them.
std::vector<std::pair<std::string, char>> make_company(const std::string& path, int orders,
                                                       bool may_post = false) {
  EXPECT_EQ(kdata::create_database(path), std::nullopt);
  EXPECT_EQ(kdata::open_session(path), std::nullopt);
  EXPECT_EQ(kdata::fill_demo(kdata::session(), 1, orders), std::nullopt);
  // The demo's clerk may post; a clerk who may not loses that right.
  if (!may_post) {
    EXPECT_EQ(kdata::session().execute("DELETE FROM PRM WHERE USUARIO = 'cajero' AND "
                                       "PROCESO = 'CONT_CIG'"),
              kdata::kOk);
  }
  auto pending = kdata::pending_orders(kdata::session());
  kdata::close_session();
  return pending;
}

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

class DeskOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_no_display.empty()) GTEST_SKIP() << g_no_display;
  }
  void accept_device_dialog() {
    when_modal<window::DeviceDialog>("dispositivo", [](window::DeviceDialog* d) {
      QTest::mouseClick(d->findChild<QPushButton*>("aceptar"), Qt::LeftButton);
    });
  }
  kdata_test::TempDir dir_;
  std::string db_ = dir_.file("cxp.db");
};

struct Shown {
  bool visible = false;
  QString title, userstring, pcttext;
  int bar = -1;
  QSize size, expected_size;
};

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

TEST_F(DeskOnX, TheProgressWindowShowsTheRunAfterOneAndAfterFiveOrders) {
  auto pending = make_company(db_, 4);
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
    auto run = std::async(std::launch::async, [&] { return app::run_once(o, error); });
    ASSERT_TRUE(wait_ready(run));
    auto outcome = run.get();
    ASSERT_TRUE(outcome) << error;
    EXPECT_EQ(outcome->global_response, 1);
    EXPECT_TRUE(seen.visible);
    EXPECT_EQ(seen.size, seen.expected_size) << "the layout's 142 x 59 dialog units";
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
  qint64 last = -1, longest = 0, first_seen = -1, span = 0;
  int ticks = 0, other_modal = 0;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    QWidget* progress = top_level("P1$PROGRESSWINDOW");
    if (!progress || !progress->isVisible() || QApplication::activeModalWidget() != progress) {
      if (progress && progress->isVisible() && QApplication::activeModalWidget() == nullptr)
        ++other_modal;
      last = -1;
      return;
    }
    const qint64 now = clock.elapsed();
    if (first_seen < 0) first_seen = now;
    if (last >= 0) longest = std::max(longest, now - last);
    span = now - first_seen;
    last = now;
    ++ticks;
  });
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
  EXPECT_LT(longest, std::max<qint64>(span / 4, 100))
      << "the GUI thread stood still for " << longest << " ms of a loop of " << span << " ms";
  EXPECT_EQ(other_modal, 0) << "while the progress window was up, it alone took input";
}

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST_F(DeskOnX, AClerkFiltersSelectsTwoOrdersAndPrintsThemToMetaFile) {
  make_company(db_, 4, /*may_post=*/true);
  const std::string base = dir_.file("PAGO");
  desk::DeskWindow desk(options(db_, base), [] { return std::vector<std::string>{}; });
  QSignalSpy opened(&desk, &desk::DeskWindow::opened);
  desk.open();
  ASSERT_TRUE(opened.wait(20000));
  ASSERT_TRUE(desk.isVisible());
  auto* post = desk.findChild<QCheckBox*>("contabilizar");
  EXPECT_TRUE(post->isChecked()) << "the user may post: a posting run by default";

  // The dates of the two orders to pay, as the table shows them.
  desk::OrderModel* model = desk.orders();
  auto row_of = [&](const std::string& cns) {
    for (int r = 0; r < model->count(); ++r)
      if (model->order(r).consecutive == cns) return r;
    return -1;
  };
  ASSERT_GE(row_of("OP0000002"), 0);
  ASSERT_GE(row_of("OP0000003"), 0);
  QDate d2 = QDate::fromString(QString::fromStdString(model->order(row_of("OP0000002")).date),
                               Qt::ISODate);
  QDate d3 = QDate::fromString(QString::fromStdString(model->order(row_of("OP0000003")).date),
                               Qt::ISODate);
  QDate from = std::min(d2, d3), to = std::max(d2, d3);
  desk.findChild<QCheckBox*>("usar_desde")->setChecked(true);
  desk.findChild<QDateEdit*>("desde")->setDate(from);
  desk.findChild<QCheckBox*>("usar_hasta")->setChecked(true);
  desk.findChild<QDateEdit*>("hasta")->setDate(to);
  auto* clase = desk.findChild<QComboBox*>("filtro_clase");
  clase->setCurrentIndex(clase->findText("Ordinarias"));
  desk::OrderFilter* filter = desk.filter();
  ASSERT_LT(filter->rowCount(), model->count());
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
  for (int r : shown_rows_of_pay)
    filter->setData(filter->index(r, 0), Qt::Checked, Qt::CheckStateRole);
  EXPECT_TRUE(desk.findChild<QLabel*>("seleccion")->text().startsWith("2 órdenes seleccionadas"))
      << desk.findChild<QLabel*>("seleccion")->text().toStdString();

  when_modal<window::DeviceDialog>("dispositivo", [](window::DeviceDialog* d) {
    EXPECT_EQ(d->findChild<QComboBox*>("destino")->currentData().toString(), "MetaFile");
    QTest::mouseClick(d->findChild<QPushButton*>("aceptar"), Qt::LeftButton);
  });
  // Left empty, each order keeps the cheque number its detail carries.
  when_modal<desk::TrayDialog>("bandeja", [](desk::TrayDialog* d) {
    d->findChild<QLineEdit*>("primer_cheque")->clear();
    QTest::mouseClick(d->findChild<QPushButton*>("aceptar"), Qt::LeftButton);
  });
  int pages_shown = 0;
  when_modal<window::PreviewDialog>("vista_previa", [&](window::PreviewDialog* p) {
    pages_shown = p->page_count();
    QTest::mouseClick(p->findChild<QPushButton*>("cerrar"), Qt::LeftButton);
  });
  QSignalSpy finished(&desk, &desk::DeskWindow::run_finished);
  QTest::mouseClick(desk.findChild<QPushButton*>("imprimir_cheques"), Qt::LeftButton);
  EXPECT_TRUE(desk.running());
  ASSERT_TRUE(finished.wait(60000));

  // Two orders, two vouchers on one page (two to a page), exported.
  EXPECT_EQ(pages_shown, 1);
  EXPECT_TRUE(std::filesystem::is_regular_file(base + "001.wmf"));
  const auto job_list = lines_of(base + ".mjx");
  ASSERT_EQ(job_list.size(), 2u);
  EXPECT_EQ(job_list[1].substr(0, base.size() + 7), base + "001.wmf");
  kdata_test::RawDb raw(db_);
  EXPECT_EQ(raw.text("SELECT ESTADO FROM CIG WHERE CNSCIG = 'OP0000002'"), "C");
  EXPECT_EQ(raw.text("SELECT ESTADO FROM CIG WHERE CNSCIG = 'OP0000003'"), "C");
  EXPECT_EQ(row_of("OP0000002"), -1) << "a posted order leaves the pending list";
  EXPECT_EQ(row_of("OP0000003"), -1);
  EXPECT_GE(row_of("OP0000001"), 0);
  const QString result = desk.findChild<QPlainTextEdit*>("resultado")->toPlainText();
  EXPECT_TRUE(result.contains("Comprobantes impresos: 2; contabilizados: 2"))
      << result.toStdString();
  EXPECT_TRUE(result.contains(QString::fromStdString(base + ".mjx"))) << result.toStdString();
  EXPECT_TRUE(result.contains("Ninguna orden falló")) << result.toStdString();
}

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
    box->buttons().front()->click();
  });
  QSignalSpy refused(&desk, &desk::DeskWindow::closed_without_access);
  desk.open();
  ASSERT_TRUE(refused.wait(20000));
  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_TRUE(said.contains("visitante") && said.contains("voq73 grant")) << said.toStdString();
  EXPECT_FALSE(desk.isVisible());
}

TEST_F(DeskOnX, AChequeVoidedThroughTheDialogIsAnuladoAndItsOrderPendingAgain) {
  make_company(db_, 4, /*may_post=*/true);
  // A posting run pays OP0000001 on the account's next cheque.
  app::RunOptions posting = options(db_, dir_.file("PAGO"));
  posting.select = {{"N", "OP0000001"}};
  posting.string99 = "0";
  posting.print = false;
  posting.never_wait = true;
  std::string error;
  ASSERT_TRUE(app::run_once(posting, error)) << error;
  kdata_test::RawDb raw(db_);
  const std::string number = raw.text("SELECT N_CHEQUE FROM CHQ WHERE CNSCIG = 'OP0000001'");
  ASSERT_FALSE(number.empty()) << "the posting recorded no cheque";
  auto count = [&](const char* sql) { return raw.text(sql); };
  const std::string history = count("SELECT count(*) FROM CHQH");
  const std::string vouchers = count("SELECT count(*) FROM MCP");

  // Voids the one cheque from the desk, with the reason given; what the desk said.
  auto void_from_desk = [&](bool expect_refusal) {
    desk::DeskWindow desk(options(db_, dir_.file("PAGO")),
                          [] { return std::vector<std::string>{}; });
    QSignalSpy opened(&desk, &desk::DeskWindow::opened);
    desk.open();
    EXPECT_TRUE(opened.wait(20000));
    auto* table = desk.findChild<QTableView*>("cheques");
    auto* filter = desk.cheque_filter();
    EXPECT_EQ(filter->rowCount(), 1);
    EXPECT_EQ(filter->cheque_at(0).number, number);
    // Exported, not printed: a cheque that still pays its order may be voided.
    EXPECT_EQ(filter->cheque_at(0).status, "EXPORTADO");
    auto* button = desk.findChild<QPushButton*>("anular_cheque");
    EXPECT_FALSE(button->isEnabled()) << "nothing selected";
    table->selectionModel()->select(
        filter->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_TRUE(button->isEnabled());
    bool accept_waited_for_reason = false;
    when_modal<desk::VoidDialog>("anular", [&](desk::VoidDialog* d) {
      auto* accept = d->findChild<QPushButton*>("aceptar");
      d->findChild<QLineEdit*>("motivo")->setText("   ");
      accept_waited_for_reason = !accept->isEnabled();
      QTest::keyClicks(d->findChild<QLineEdit*>("motivo"), "atasco de la impresora");
      QTest::mouseClick(accept, Qt::LeftButton);
    });
    QString stop;
    if (expect_refusal) {
      when_modal<QMessageBox>("mensaje", [&](QMessageBox* box) {
        stop = box->text();
        box->buttons().front()->click();
      });
    }
    QSignalSpy finished(&desk, &desk::DeskWindow::void_finished);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(finished.wait(30000));
    EXPECT_TRUE(accept_waited_for_reason) << "a blank reason was accepted";
    auto pending = [&] {
      for (int r = 0; r < desk.orders()->count(); ++r)
        if (desk.orders()->order(r).consecutive == "OP0000001") return true;
      return false;
    };
    EXPECT_EQ(pending(), !expect_refusal);
    EXPECT_EQ(filter->cheque_at(0).status, expect_refusal ? "EXPORTADO" : "ANULADO")
        << "the tab shows the register as it is now";
    if (expect_refusal) {
      EXPECT_TRUE(stop.contains("cajero") && stop.contains("ANULAR")) << stop.toStdString();
    }
    return desk.findChild<QLabel*>("anulacion")->text();
  };

  // Without the right to void: the access check's message, nothing written.
  const QString refused = void_from_desk(true);
  EXPECT_TRUE(refused.contains("no tiene permiso")) << refused.toStdString();
  EXPECT_EQ(raw.text("SELECT ESTADO FROM CHQ"), "EXPORTADO");
  EXPECT_EQ(raw.text("SELECT ESTADO FROM CIG WHERE CNSCIG = 'OP0000001'"), "C");
  EXPECT_EQ(count("SELECT count(*) FROM CHQH"), history);
  EXPECT_EQ(count("SELECT count(*) FROM MCP"), vouchers);

  // With it: voided, its voucher reversed, the order pending again.
  raw.exec("INSERT INTO PRM (USUARIO, APLICACION, PROCESO) VALUES ('cajero', 'CXP', 'ANULAR')");
  const QString done = void_from_desk(false);
  EXPECT_TRUE(done.contains(QString::fromStdString(number))) << done.toStdString();
  EXPECT_EQ(raw.text("SELECT ESTADO FROM CHQ"), "ANULADO");
  EXPECT_EQ(raw.text("SELECT MOTIVO FROM CHQ"), "atasco de la impresora");
  EXPECT_EQ(raw.text("SELECT ESTADO FROM CIG WHERE CNSCIG = 'OP0000001'"), "P");
  EXPECT_EQ(count("SELECT count(*) FROM MCP WHERE MCPCNS = 'OP0000001-R1'"), "1");
}

TEST_F(DeskOnX, AtOpeningTheDeskRemindsOfChequesToConfirmAndTheTabConfirmsThem) {
  make_company(db_, 4, /*may_post=*/true);
  // A posting run leaves OP0000001's cheque exported, not confirmed.
  app::RunOptions posting = options(db_, dir_.file("PAGO"));
  posting.select = {{"N", "OP0000001"}};
  posting.string99 = "0";
  posting.print = false;
  posting.never_wait = true;
  std::string error;
  ASSERT_TRUE(app::run_once(posting, error)) << error;
  kdata_test::RawDb raw(db_);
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

TEST_F(DeskOnX, TheSettingsMenuSetsAQueuesOffsetsThatAlignThenLists) {
  make_company(db_, 1);
  {
    kdata_test::RawDb raw(db_);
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
  EXPECT_EQ(action->text(), "Alineación de impresoras…");
  action->trigger();
  auto* dialog = desk.findChild<desk::AlignmentDialog*>("alineacion");
  ASSERT_NE(dialog, nullptr);
  QSignalSpy loaded(dialog, &desk::AlignmentDialog::loaded);
  ASSERT_TRUE(loaded.wait(20000));
  EXPECT_EQ(dialog->model()->rowCount(), 3);
  auto* x = dialog->findChild<QLineEdit*>("horizontal");
  auto* y = dialog->findChild<QLineEdit*>("vertical");
  auto* accept = dialog->findChild<QPushButton*>("aceptar");
  auto* reason = dialog->findChild<QLabel*>("motivo");
  EXPECT_EQ(x->text(), "12") << "the first queue's stored offsets";
  EXPECT_EQ(y->text(), "-4");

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
  EXPECT_EQ(raw.text("SELECT DESPLAZA_X || ' ' || DESPLAZA_Y FROM AJI "
                     "WHERE IMPRESORA = 'CHEQUES_BANCO'"),
            "31 -15");
  EXPECT_EQ(raw.text("SELECT COUNT(*) FROM AJI"), "1") << "only the row edited is stored";
  std::string listed;
  if (FILE* p = popen((std::string(VOQ73_CLI) + " align --db " + db_).c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p)) listed += buffer;
    EXPECT_EQ(pclose(p), 0);
  }
  EXPECT_NE(listed.find("CHEQUES_BANCO                        31    -15"), std::string::npos)
      << listed;
}

// The tests that print, on capture queues of the program's private scheduler
// (started in main(), before anything asks CUPS: libcups keeps the server a
// thread first spoke to, and the GUI thread lists the queues for every desk).
// Its default queue is OTRA; each test prints on a queue of its own.
class DeskPrinting : public DeskOnX {
 protected:
  void SetUp() override {
    DeskOnX::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(g_no_cups.empty()) << g_no_cups;
    queue_ = "CHEQUES_" + std::to_string(++queues_);
    std::string why;
    ASSERT_TRUE(g_cups->add_capture_queue(queue_, &why)) << why;
  }

  // The jobs the capture backend finished on a queue.
  static int jobs_on(const std::string& queue) {
    int n = 0;
    for (const std::string& f : g_cups->captured_files(queue)) n += f.ends_with(".meta") ? 1 : 0;
    return n;
  }
  // The device dialog of the next run chooses this test's queue.
  void print_on_queue() {
    const QString queue = QString::fromStdString(queue_);
    when_modal<window::DeviceDialog>("dispositivo", [queue](window::DeviceDialog* d) {
      auto* destination = d->findChild<QComboBox*>("destino");
      const int at = destination->findData(queue);
      EXPECT_GE(at, 0) << "the device dialog does not offer the queue";
      destination->setCurrentIndex(at);
      QTest::mouseClick(d->findChild<QPushButton*>(at < 0 ? "cancelar" : "aceptar"),
                        Qt::LeftButton);
    });
  }
  void open_desk(desk::DeskWindow& desk) {
    QSignalSpy opened(&desk, &desk::DeskWindow::opened);
    desk.open();
    ASSERT_TRUE(opened.wait(20000));
  }
  static void tick(desk::DeskWindow& desk, std::initializer_list<const char*> consecutives) {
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
    std::vector<std::string> out;
    for (const desk::ConfirmCheque& c : d->model()->cheques()) out.push_back(c.number);
    return out;
  }

  static inline int queues_ = 0;
  std::string queue_;
};

TEST_F(DeskPrinting, TheRunStartsWhereTheTrayDoesAndAFormSpoiledIsPrintedAgainAndConfirmed) {
  make_company(db_, 8, /*may_post=*/true);
  kdata_test::RawDb raw(db_);
  // Two orders paid from one account; the stack in the printer starts two
  // numbers after its next cheque, and the orders' own numbers give way.
  const std::string account =
      raw.text("SELECT BANCO || ' ' || CTA_BCO FROM CIGD WHERE CNSCIG = 'OP0000002'");
  ASSERT_EQ(raw.text("SELECT BANCO || ' ' || CTA_BCO FROM CIGD WHERE CNSCIG = 'OP0000003'"),
            account);
  const std::string of_account = " BANCO || ' ' || CTA_BCO = '" + account + "'";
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
  ASSERT_TRUE(QTest::qWaitFor([&] { return settled.count() >= 2; }, 90000))
      << desk.findChild<QPlainTextEdit*>("resultado")->toPlainText().toStdString();

  EXPECT_EQ(proposed, QString::number(next)) << "the account's next cheque is proposed";
  EXPECT_EQ(asked, (std::vector<std::string>{first, second}));
  EXPECT_TRUE(payees_shown);
  EXPECT_TRUE(reprint_waited_for_a_tick);
  EXPECT_EQ(asked_again, (std::vector<std::string>{third}));
  auto cheque = [&](const std::string& n) {
    return raw.text(
        ("SELECT ESTADO || ' ' || CNSCIG FROM CHQ WHERE N_CHEQUE = '" + n + "' AND" + of_account)
            .c_str());
  };
  auto confirmed = [&](const std::string& n) {
    return raw.text(
        ("SELECT CONFIRMADO FROM CHQ WHERE N_CHEQUE = '" + n + "' AND" + of_account).c_str());
  };
  const std::string spoiled_order = raw.text(
      ("SELECT CNSCIG FROM CHQ WHERE N_CHEQUE = '" + first + "' AND" + of_account).c_str());
  ASSERT_FALSE(spoiled_order.empty());
  EXPECT_EQ(cheque(first), "DAÑADO " + spoiled_order);
  for (int skipped : {next, next + 1}) {
    EXPECT_EQ(raw.text(("SELECT ESTADO || ' ' || MOTIVO FROM CHQ WHERE N_CHEQUE = '" +
                        std::to_string(skipped) + "' AND" + of_account)
                           .c_str()),
              "DAÑADO no usado")
        << "a form before the stack";
  }
  EXPECT_EQ(cheque(third), "IMPRESO " + spoiled_order)
      << "the damaged form's voucher, printed again on the next number";
  EXPECT_EQ(confirmed(third), "1");
  EXPECT_EQ(cheque(second).substr(0, 8), "IMPRESO ");
  EXPECT_EQ(confirmed(second), "1");
  EXPECT_EQ(jobs_on(queue_), 2) << "the run, then the reprint, on the run's queue";
  EXPECT_EQ(jobs_on("OTRA"), 0);
  const QString said = desk.findChild<QLabel*>("cheques_resultado")->text() + "\n" +
                       desk.findChild<QPlainTextEdit*>("resultado")->toPlainText();
  EXPECT_TRUE(said.contains(QString::fromStdString(third))) << said.toStdString();
}

TEST_F(DeskPrinting, ClosingThePreviewLeavesTheChequesSinImprimirUntilPrintPendingPrintsThem) {
  make_company(db_, 8, /*may_post=*/true);
  kdata_test::RawDb raw(db_);
  const std::string first = raw.text("SELECT N_CHEQUE FROM CIGD WHERE CNSCIG = 'OP0000002'");
  const std::string second = raw.text("SELECT N_CHEQUE FROM CIGD WHERE CNSCIG = 'OP0000003'");
  ASSERT_FALSE(first.empty() || second.empty());
  const char* kClosed = "la vista previa se cerró sin imprimir";
  {
    desk::DeskWindow desk(options(db_, dir_.file("PAGO")));
    open_desk(desk);
    tick(desk, {"OP0000002", "OP0000003"});
    when_modal<desk::TrayDialog>("bandeja", [](desk::TrayDialog* d) {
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
  auto* button = desk.findChild<QPushButton*>("imprimir_pendientes");
  ASSERT_TRUE(button->isEnabled());
  QTest::mouseClick(button, Qt::LeftButton);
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
    EXPECT_EQ(
        raw.text(("SELECT count(*) FROM CHQH WHERE EVENTO = 'REIMPRESO' AND N_CHEQUE = '" + n + "'")
                     .c_str()),
        "1")
        << n;
  }
  EXPECT_EQ(jobs_on(queue_), 1);
  EXPECT_EQ(jobs_on("OTRA"), 0);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  desktop_test::XvfbServer server;
  if (!::testing::GTEST_FLAG(list_tests)) {
    if (server.start(g_no_display)) {
      setenv("DISPLAY", server.display().c_str(), 1);
      setenv("QT_QPA_PLATFORM", "xcb", 1);
      unsetenv("WAYLAND_DISPLAY");
    }
  }
  if (!g_no_display.empty() || ::testing::GTEST_FLAG(list_tests)) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (g_no_display.empty()) g_no_display = "solo se listan las pruebas";
  }
  // Every desk of the program asks this scheduler, never the machine's.
  print_test::CupsServer cups;
  if (!::testing::GTEST_FLAG(list_tests)) {
    setenv("LC_ALL", "C", 1);
    unsetenv("LPDEST");
    unsetenv("PRINTER");
    if (cups.start(&g_no_cups) && cups.add_capture_queue("OTRA", &g_no_cups) &&
        cups.set_default("OTRA", &g_no_cups)) {
      g_no_cups.clear();
      g_cups = &cups;
    } else if (g_no_cups.empty()) {
      g_no_cups = "no se pudo preparar el servidor CUPS de la prueba";
    }
    // Started or not, the machine's scheduler is not to be asked.
    setenv("CUPS_SERVER", cups.address().c_str(), 1);
  }
  int status = 0;
  {
    QApplication app(argc, argv);
    status = RUN_ALL_TESTS();
  }
  cups.stop();
  server.stop();
  return status;
}
