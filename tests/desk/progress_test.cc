// The progress window of a desk's run on a real X server that this program
// starts (Xvfb on a display of its own): the run on the desk's worker, the
// window with the desk's count and a "Cancelar" that stops the run after the
// order it is on, asked again when the window is closed, and what an
// interrupted run leaves in the database and the error log.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "../kdata/temp_db.h"
#include "../window/desktop/modal.h"
#include "../window/desktop/xvfb_server.h"
#include "app/host.h"
#include "company/demo.h"
#include "desk/worker.h"
#include "window/desktop/desktop_ui.h"
#include "window/desktop/device_dialog.h"
#include "window/desktop/layout_window.h"
#include "window/desktop/preview_dialog.h"

namespace {

using desktop_test::wait_ready;
using desktop_test::when_modal;

std::string g_no_display;  // why there is no X server, when there is none

constexpr int kOrders = 2000;

std::set<std::string> rows(kdata_test::RawDb& raw, const char* sql) {
  std::set<std::string> out;
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(raw.handle(), sql, -1, &st, nullptr), SQLITE_OK) << sql;
  while (sqlite3_step(st) == SQLITE_ROW)
    out.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  return out;
}

// Every order paid, ordinary or global, as "CLASS:CONSECUTIVE".
const char* const kPosted =
    "SELECT 'N:' || CNSCIG FROM CIG WHERE ESTADO = 'C' "
    "UNION SELECT 'G:' || CNSCIGT FROM CIGT WHERE ESTADO = 'C'";

// The progress window shown (one of a run before may wait for deletion).
window::LayoutWindow* progress_window() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "P1$PROGRESSWINDOW" && w->isVisible())
      return qobject_cast<window::LayoutWindow*>(w);
  return nullptr;
}

// The orders done the desk's count shows, of how many; -1 before it shows one.
std::pair<int, int> shown_count(const window::LayoutWindow* w) {
  if (!w || !w->progress_label()) return {-1, -1};
  static const QRegularExpression count("Órdenes terminadas: (\\d+) de (\\d+)");
  QRegularExpressionMatch m = count.match(w->progress_label()->text());
  if (!m.hasMatch()) return {-1, -1};
  return {m.captured(1).toInt(), m.captured(2).toInt()};
}

// A demo company with `kOrders` of its pending orders selected, and a run's
// window made by a DesktopUi with the desk's stop and count, the run on the
// desk's worker, as the desk runs it.
class DeskProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_no_display.empty()) GTEST_SKIP() << g_no_display;
    ASSERT_EQ(kdata::create_database(db_), std::nullopt);
    ASSERT_EQ(kdata::open_session(db_), std::nullopt);
    ASSERT_EQ(kdata::fill_demo(kdata::session(), 1, 2700), std::nullopt);
    ASSERT_EQ(kdata::session().execute(
                  "INSERT INTO PRM (USUARIO, APLICACION, PROCESO) SELECT 'cajero', 'CXP', "
                  "'CONT_CIG' WHERE NOT EXISTS (SELECT 1 FROM PRM WHERE USUARIO = 'cajero' AND "
                  "PROCESO = 'CONT_CIG')"),
              kdata::kOk);
    auto pending = kdata::pending_orders(kdata::session());
    kdata::close_session();
    ASSERT_GE(pending.size(), static_cast<std::size_t>(kOrders));
    for (int n = 0; n < kOrders; ++n) {
      const auto& [cns, clase] = pending[n];
      o_.select.emplace_back(std::string(1, clase), cns);
      selected_[std::string(1, clase) + ":" + cns] = n;
    }
    o_.db = db_;
    o_.user = "cajero";
    o_.application = "CXP";
    o_.company = "01";
    o_.dest = "MetaFile";
    o_.tmpfile = dir_.file("PAGO");
    o_.ui = &ui_;
    when_modal<window::DeviceDialog>("dispositivo", [](window::DeviceDialog* d) {
      QTest::mouseClick(d->findChild<QPushButton*>("aceptar"), Qt::LeftButton);
    });
    when_modal<window::PreviewDialog>("vista_previa", [this](window::PreviewDialog* p) {
      pages_previewed_ = p->page_count();
      QTest::mouseClick(p->findChild<QPushButton*>("cerrar"), Qt::LeftButton);
    });
  }

  // The run on the worker, once it is over; what the host said when it failed.
  std::optional<app::RunOutcome> run() {
    auto done = std::make_shared<std::promise<std::optional<app::RunOutcome>>>();
    std::future<std::optional<app::RunOutcome>> outcome = done->get_future();
    worker_.post([this, done] { done->set_value(app::run_once(o_, error_)); });
    EXPECT_TRUE(wait_ready(outcome, 120000)) << "the run did not end";
    return outcome.valid() ? outcome.get() : std::nullopt;
  }

  static void click(QMessageBox* box, const char* button) {
    auto* b = box->findChild<QPushButton*>(button);
    ASSERT_NE(b, nullptr) << button;
    QTest::mouseClick(b, Qt::LeftButton);
  }

  kdata_test::TempDir dir_;
  std::string db_ = dir_.file("cxp.db");
  // The desk's count, read a millisecond late at each redisplay: the run
  // lasts some seconds, long enough to be acted on while it goes.
  window::DesktopUi ui_{[] {
    window::DesktopSettings s;
    s.printers = [] { return std::vector<std::string>{}; };
    s.on_cancel = app::request_stop;
    s.progress_counter = [] {
      return [count = desk::selection_progress()] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return count();
      };
    };
    return s;
  }()};
  app::RunOptions o_;
  std::map<std::string, int> selected_;  // "CLASS:CNS" to its place in the selection
  std::string error_;
  int pages_previewed_ = -1;
  desk::Worker worker_;  // last: its tasks finish while the rest is still there
};

TEST_F(DeskProgress, CancelarDuringAPostingRunEndsItAsAnInterruptedRunOfTheOrdersPosted) {
  o_.string99 = "0";
  kdata_test::RawDb raw(db_);
  const std::set<std::string> posted_before = rows(raw, kPosted);
  ASSERT_EQ(rows(raw, "SELECT N_CHEQUE FROM CHQ").size(), 0u);
  // A stop asked before the run is not this run's: the worker forgets it.
  app::request_stop();

  struct Seen {
    bool window = false;
    QString title, userstring, count;
    int width = 0, title_room = 0;
    QString cancel_text;
    bool cancel_enabled = false;
    int done_at_click = -1;
    bool stopping = false, cancel_enabled_after = true;
    QString count_after;
  } seen;
  QTimer watch;
  watch.setInterval(10);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    window::LayoutWindow* w = progress_window();
    if (!w || !w->isVisible() || shown_count(w).first < 20) return;
    watch.stop();
    seen.window = true;
    seen.title = w->windowTitle();
    seen.userstring = w->findChild<QLabel*>("?PROGRESS:USERSTRING")->text();
    seen.count = w->progress_label()->text();
    seen.width = w->width();
    // The title in a bold face, with room for a title bar's icon and buttons.
    QFont bold = w->font();
    bold.setBold(true);
    seen.title_room =
        QFontMetrics(bold).horizontalAdvance(seen.title) + 6 * QFontMetrics(bold).height();
    seen.cancel_text = w->cancel_button()->text();
    seen.cancel_enabled = w->cancel_button()->isEnabled();
    seen.done_at_click = shown_count(w).first;
    QTest::mouseClick(w->cancel_button(), Qt::LeftButton);
  });
  watch.start();
  when_modal<QMessageBox>("detener_corrida", [&](QMessageBox* box) {
    click(box, "detener");
    window::LayoutWindow* w = progress_window();
    seen.stopping = w->stopping();
    seen.cancel_enabled_after = w->cancel_button()->isEnabled();
    seen.count_after = w->progress_label()->text();
  });

  std::optional<app::RunOutcome> outcome = run();
  ASSERT_TRUE(outcome) << error_;

  ASSERT_TRUE(seen.window) << "the desk's count never showed 20 orders done";
  EXPECT_EQ(seen.title, "Generando   Reporte");
  EXPECT_GE(seen.width, seen.title_room) << "the title does not fit";
  EXPECT_TRUE(seen.userstring.startsWith("Generando Cheques ")) << seen.userstring.toStdString();
  EXPECT_TRUE(seen.count.contains(QString(" de %1").arg(kOrders))) << seen.count.toStdString();
  EXPECT_TRUE(seen.count.contains("En curso: ")) << seen.count.toStdString();
  EXPECT_TRUE(seen.count.contains("Tiempo: ")) << seen.count.toStdString();
  EXPECT_EQ(seen.cancel_text, "Cancelar");
  EXPECT_TRUE(seen.cancel_enabled);
  EXPECT_TRUE(seen.stopping);
  EXPECT_FALSE(seen.cancel_enabled_after) << "a stop is asked once";
  EXPECT_TRUE(seen.count_after.contains("Deteniendo")) << seen.count_after.toStdString();

  // Stopped after the orders done when "Detener" was pressed, before the end.
  EXPECT_TRUE(outcome->interrupted);
  const int n = outcome->orders_done;
  EXPECT_GE(n, seen.done_at_click);
  EXPECT_LT(n, kOrders);
  const std::string said = "CORRIDA INTERRUMPIDA DESPUES DE " + std::to_string(n) + " ORDENES";
  EXPECT_EQ(std::count(outcome->rru.begin(), outcome->rru.end(), said), 1) << said;
  EXPECT_EQ(raw.text(("SELECT count(*) FROM RRU WHERE MENSAJE = '" + said + "'").c_str()), "1");

  // The orders the run posted are exactly the cheques of the register, each
  // exported, and all of them among the orders done.
  std::set<std::string> posted;
  for (const std::string& order : rows(raw, kPosted))
    if (!posted_before.count(order)) posted.insert(order);
  EXPECT_EQ(posted, rows(raw, "SELECT CLASE || ':' || CNSCIG FROM CHQ"));
  EXPECT_GT(posted.size(), 0u);
  for (const std::string& order : posted) {
    ASSERT_TRUE(selected_.count(order)) << order << " was not selected";
    EXPECT_LT(selected_[order], n) << order << " was posted after the stop";
  }
  EXPECT_EQ(rows(raw, "SELECT DISTINCT ESTADO FROM CHQ"), std::set<std::string>{"EXPORTADO"});
  EXPECT_EQ(outcome->pages, pages_previewed_) << "the pages made go out";
  EXPECT_GT(outcome->pages, 0);
}

TEST_F(DeskProgress, ClosingTheWindowAsksSeguirGoesOnAndDetenerStops) {
  int asked = 0, done_at_question = -1, done_at_seguir = -1;
  bool open_after_close = false, went_on_while_asking = false, open_after_seguir = false;
  bool stopping_after_seguir = true;
  QTimer watch;
  watch.setInterval(10);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    window::LayoutWindow* w = progress_window();
    if (!w || !w->isVisible() || shown_count(w).first < 10) return;
    watch.stop();
    // As a window manager asks (Alt+F4, the title bar's close button).
    w->windowHandle()->close();
    open_after_close = w->isVisible();
  });
  watch.start();
  std::function<void(QMessageBox*)> answer = [&](QMessageBox* box) {
    ++asked;
    window::LayoutWindow* w = progress_window();
    if (asked == 1) {
      done_at_question = shown_count(w).first;
      // The run goes on while the question is up.
      went_on_while_asking =
          QTest::qWaitFor([&] { return shown_count(w).first > done_at_question; }, 20000);
      click(box, "seguir");
      done_at_seguir = shown_count(w).first;
      open_after_seguir = w->isVisible();
      stopping_after_seguir = w->stopping();
      when_modal<QMessageBox>("detener_corrida", answer);
      w->windowHandle()->close();
    } else {
      click(box, "detener");
    }
  };
  when_modal<QMessageBox>("detener_corrida", answer);

  std::optional<app::RunOutcome> outcome = run();
  ASSERT_TRUE(outcome) << error_;
  EXPECT_TRUE(open_after_close) << "closing hid the window of a run that goes on";
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(went_on_while_asking) << "the run stood still while the question was up";
  EXPECT_TRUE(open_after_seguir);
  EXPECT_FALSE(stopping_after_seguir) << "Seguir stopped the run";
  EXPECT_TRUE(outcome->interrupted);
  EXPECT_GE(outcome->orders_done, done_at_seguir);
  EXPECT_LT(outcome->orders_done, kOrders);
  const std::string said =
      "CORRIDA INTERRUMPIDA DESPUES DE " + std::to_string(outcome->orders_done) + " ORDENES";
  EXPECT_EQ(std::count(outcome->rru.begin(), outcome->rru.end(), said), 1) << said;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  desktop_test::XvfbServer server;
  desktop_test::choose_display(server, ::testing::GTEST_FLAG(list_tests), g_no_display);
  // Nothing here prints; the machine's scheduler is never to be asked.
  setenv("CUPS_SERVER", "127.0.0.1:1", 1);
  int status = 0;
  {
    QApplication app(argc, argv);
    status = RUN_ALL_TESTS();
  }
  server.stop();
  return status;
}
