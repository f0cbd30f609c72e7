// Pictures of the desk for its documentation, taken by hand (not a test):
//
//   Xvfb :77 -nolisten tcp -screen 0 1600x1000x24 &
//   voq73 init-db --db /tmp/demo.db --demo --orders 2000
//   voq73 grant --db /tmp/demo.db --user cajero --process ANULAR
//   DISPLAY=:77 build/tests/desk/desk_screenshots /tmp/demo.db CARPETA
//
// It opens the desk at its default size on the database, chooses the paying
// account with the most pending orders, posts its ordinary orders to
// MetaFile, then its global ones, and saves in CARPETA:
//   escritorio-cuenta.png     the paying-account choice open, before any list
//   escritorio.png            the account's orders, a few ticked
//   bandeja.png               the question of the first cheque in the tray
//   dispositivo.png           the device dialog
//   progreso.png              the progress window in the middle of the run, over the desk
//   vista-previa.png          the previewer as it opens
//   resultado.png             the desk after the run: the result with the orders its errors name
//   escritorio-cheques.png    the register's tab, three cheques selected
//   anular.png                the void of those three
//   escritorio-errores.png    the error log's tab, each error with its order
//   mensaje.png               a message box
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextBlock>
#include <cstdio>
#include <future>

#include "../window/desktop/modal.h"
#include "desk/desk_window.h"
#include "desk/tray_dialog.h"
#include "desk/void_dialog.h"
#include "text/text.h"
#include "window/desktop/desktop_ui.h"
#include "window/desktop/device_dialog.h"
#include "window/desktop/preview_dialog.h"

using desktop_test::top_level;
using desktop_test::when_modal;

namespace {

// The screen where `w` is, with whatever lies over it (popups, other windows).
QPixmap screen_over(QWidget* w) {
  const QRect r = w->frameGeometry();
  return QApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "uso: desk_screenshots BASE_DE_DATOS CARPETA\n");
    return 2;
  }
  QApplication application(argc, argv);
  const QString out = QString::fromLocal8Bit(argv[2]) + "/";
  app::RunOptions o;
  o.db = argv[1];
  o.user = "cajero";
  o.application = "CXP";
  o.company = "01";
  o.dest = "MetaFile";
  o.tmpfile = std::string(argv[2]) + "/PAGO";
  desk::DeskWindow desk(o, [] { return std::vector<std::string>{"Contabilidad", "Tesoreria"}; });
  QSignalSpy opened(&desk, &desk::DeskWindow::opened);
  desk.open();
  if (!opened.wait(60000)) return 1;
  desk.move(0, 0);
  desk.activateWindow();
  QTest::qWait(300);

  // The account first: the choice open over the empty list.
  auto* account = desk.findChild<QComboBox*>("cuenta_pagadora");
  account->showPopup();
  QTest::qWait(400);
  screen_over(&desk).save(out + "escritorio-cuenta.png");
  account->hidePopup();
  int most = -1, at = 0;
  for (int i = 0; i < account->count(); ++i) {
    const QString label = account->itemText(i);
    const int n = label.section("— ", -1).section(' ', 0, 0).toInt();
    if (account->itemData(i).toString() != desk::DeskWindow::kAllAccounts && n > most) {
      most = n;
      at = i;
    }
  }
  account->setCurrentIndex(at);
  desk::OrderModel* model = desk.orders();
  desk::OrderFilter* filter = desk.filter();
  for (int r : {0, 1, 3, 4, 7})
    model->set_ticked(filter->mapToSource(filter->index(r, 0)).row(), true);
  auto* orders = desk.findChild<QTableView*>("ordenes");
  orders->setFocus();
  orders->setCurrentIndex(filter->index(4, desk::OrderModel::kSupplier));
  QTest::qWait(300);
  desk.grab().save(out + "escritorio.png");

  // A posting run of the account's ordinary orders (a global one may pay
  // from two accounts), to page files.
  auto* clase = desk.findChild<QComboBox*>("filtro_clase");
  clase->setCurrentIndex(clase->findData(static_cast<int>('N')));
  desk.findChild<QPushButton*>("marcar_todas")->click();
  desk.findChild<QCheckBox*>("contabilizar")->setChecked(true);
  when_modal<desk::TrayDialog>("bandeja", [&](desk::TrayDialog* d) {
    QTest::qWait(200);
    d->grab().save(out + "bandeja.png");
    // Empty: each order keeps the number its detail carries.
    d->findChild<QLineEdit*>("primer_cheque")->clear();
    d->findChild<QPushButton*>("aceptar")->click();
  });
  when_modal<window::DeviceDialog>("dispositivo", [&](window::DeviceDialog* d) {
    QTest::qWait(200);
    d->grab().save(out + "dispositivo.png");
    d->findChild<QPushButton*>("aceptar")->click();
  });
  // The whole desk once the bar is a third of the way: the progress window over it.
  bool progress_taken = false;
  QTimer watch;
  watch.setInterval(20);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    QWidget* w = top_level("P1$PROGRESSWINDOW");
    if (progress_taken || !w || !w->isVisible()) return;
    auto* bar = w->findChild<QProgressBar*>();
    if (!bar || bar->value() < 30) return;
    progress_taken = true;
    screen_over(&desk).save(out + "progreso.png");
  });
  watch.start();
  when_modal<window::PreviewDialog>("vista_previa", [&](window::PreviewDialog* p) {
    QTest::qWait(400);
    p->grab().save(out + "vista-previa.png");
    p->findChild<QPushButton*>("cerrar")->click();
  });
  QSignalSpy finished(&desk, &desk::DeskWindow::run_finished);
  desk.print_cheques();
  if (!finished.wait(600000)) return 1;
  watch.stop();

  // Then its global orders, some of which pay from two accounts: their
  // errors name them.
  clase->setCurrentIndex(clase->findData(static_cast<int>('G')));
  desk.findChild<QPushButton*>("marcar_todas")->click();
  when_modal<desk::TrayDialog>("bandeja", [](desk::TrayDialog* d) {
    d->findChild<QLineEdit*>("primer_cheque")->clear();
    d->findChild<QPushButton*>("aceptar")->click();
  });
  when_modal<window::DeviceDialog>("dispositivo", [](window::DeviceDialog* d) {
    d->findChild<QPushButton*>("aceptar")->click();
  });
  when_modal<window::PreviewDialog>("vista_previa", [](window::PreviewDialog* p) {
    p->findChild<QPushButton*>("cerrar")->click();
  });
  desk.print_cheques();
  if (!finished.wait(600000)) return 1;
  // The result at its errors, which name their orders.
  auto* result = desk.findChild<QPlainTextEdit*>("resultado");
  const int errors_at = result->toPlainText().indexOf("Órdenes con error");
  if (errors_at >= 0) {
    QTextCursor c(result->document()->findBlock(errors_at));
    result->moveCursor(QTextCursor::End);
    result->setTextCursor(c);
    result->ensureCursorVisible();
  }
  QTest::qWait(300);
  desk.grab().save(out + "resultado.png");

  // The register, three cheques selected, and their void asked.
  auto* tabs = desk.findChild<QTabWidget*>("pestanas");
  tabs->setCurrentIndex(1);
  auto* cheques = desk.findChild<QTableView*>("cheques");
  desk::ChequeFilter* shown = desk.cheque_filter();
  for (int r = 2; r < 5 && r < shown->rowCount(); ++r)
    cheques->selectionModel()->select(shown->index(r, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
  QTest::qWait(300);
  desk.grab().save(out + "escritorio-cheques.png");
  std::vector<desk::RegisterCheque> chosen;
  for (const QModelIndex& i : cheques->selectionModel()->selectedRows())
    chosen.push_back(shown->cheque_at(i.row()));
  {
    desk::VoidDialog dialog(chosen, &desk);
    dialog.show();
    QTest::qWait(300);
    dialog.grab().save(out + "anular.png");
  }

  tabs->setCurrentIndex(2);
  QTest::qWait(300);
  desk.grab().save(out + "escritorio-errores.png");
  tabs->setCurrentIndex(0);

  window::DesktopUi ui;
  when_modal<QMessageBox>("mensaje", [&](QMessageBox* box) {
    QTest::qWait(200);
    box->grab().save(out + "mensaje.png");
    box->buttons().front()->click();
  });
  auto answer = std::async(std::launch::async, [&] {
    return ui.message(window::Message{text::from_utf8("No existen Comprobantes para Generar"),
                                      "Revise", window::Icon::kStop});
  });
  desktop_test::wait_ready(answer);
  return 0;
}
