// Pictures of the desk for its documentation, taken by hand (not a test):
//
//   Xvfb :77 -nolisten tcp -screen 0 1600x1000x24 &
//   voq73 init-db --db /tmp/demo.db --demo --orders 2000
//   DISPLAY=:77 build/tests/desk/desk_screenshots /tmp/demo.db CARPETA
//
// It opens the desk on the database, ticks every order, prints to MetaFile
// and saves, in CARPETA: escritorio.png (the desk with its orders),
// dispositivo.png (the device dialog), progreso.png (the progress window in
// the middle of the run, over the desk), vista-previa.png (the previewer on
// page 1 at page width), resultado.png (the desk after the run) and
// mensaje.png (a message box).
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <cstdio>
#include <future>

#include "../window/desktop/modal.h"
#include "desk/desk_window.h"
#include "text/text.h"
#include "window/desktop/desktop_ui.h"
#include "window/desktop/device_dialog.h"
#include "window/desktop/preview_dialog.h"

using desktop_test::top_level;
using desktop_test::when_modal;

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
  QTest::qWait(300);
  desk.grab().save(out + "escritorio.png");

  desk.findChild<QPushButton*>("marcar_todas")->click();
  desk.findChild<QCheckBox*>("contabilizar")->setChecked(false);
  when_modal<window::DeviceDialog>("dispositivo", [&](window::DeviceDialog* d) {
    QTest::qWait(200);
    d->grab().save(out + "dispositivo.png");
    d->findChild<QPushButton*>("aceptar")->click();
  });
  // The whole screen once the bar is half way: the progress window over the desk.
  bool progress_taken = false;
  QTimer watch;
  watch.setInterval(20);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    QWidget* w = top_level("P1$PROGRESSWINDOW");
    if (progress_taken || !w || !w->isVisible()) return;
    auto* bar = w->findChild<QProgressBar*>();
    if (!bar || bar->value() < 30) return;
    progress_taken = true;
    QApplication::primaryScreen()->grabWindow(0).save(out + "progreso.png");
    w->grab().save(out + "progreso-ventana.png");
  });
  watch.start();
  when_modal<window::PreviewDialog>("vista_previa", [&](window::PreviewDialog* p) {
    p->set_zoom(window::Zoom::kPageWidth);
    QTest::qWait(300);
    p->grab().save(out + "vista-previa.png");
    p->findChild<QPushButton*>("cerrar")->click();
  });
  QSignalSpy finished(&desk, &desk::DeskWindow::run_finished);
  desk.print_cheques();
  if (!finished.wait(600000)) return 1;
  QTest::qWait(300);
  desk.grab().save(out + "resultado.png");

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
