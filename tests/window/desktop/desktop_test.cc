// The desktop form's dialogs on Qt's offscreen platform: each is asked for
// from a thread of its own, as the procedure asks on the host's worker, and
// answered here on the GUI thread with Qt Test.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <filesystem>
#include <future>
#include <thread>

#include "../../kdata/temp_db.h"
#include "modal.h"
#include "report/wmf_writer.h"
#include "text/text.h"
#include "window/desktop/desktop_ui.h"
#include "window/desktop/device_dialog.h"
#include "window/desktop/preview_dialog.h"

namespace {

using desktop_test::wait_ready;
using desktop_test::when_modal;
using window::Button;
using window::Icon;

// `f` on a thread of its own, as a host's worker calls the Ui.
template <class F>
auto on_worker(F f) {
  // The async policy forces a real thread; a deferred call would run inside get(), on the GUI
  // thread. Callers keep the future in a variable, since a future from std::async waits in its
  // destructor and a discarded one would block right here.
  return std::async(std::launch::async, std::move(f));
}

// One message box: what is asked for, what Qt should show, how it is closed and what the caller
// should get back.
struct BoxCase {
  const char* why;
  Icon icon;
  QMessageBox::Icon shown;
  window::Buttons buttons;
  Button default_button;
  QStringList labels;  // in the box's order
  const char* press;   // a label, or nullptr to press Escape
  Button answer;
};

TEST(DesktopMessageBox, ShowsIconButtonsAndDefaultAndAnswersTheButtonPressed) {
  // Except in the first case, the expected answer differs from the default button, so an answer
  // that merely echoed the default would fail.
  const BoxCase cases[] = {
      {"a stop with OK",
       Icon::kStop,
       QMessageBox::Critical,
       static_cast<window::Buttons>(Button::kOk),
       Button::kOk,
       {"Aceptar"},
       "Aceptar",
       Button::kOk},
      {"a question of three, answered yes",
       Icon::kQuestion,
       QMessageBox::Question,
       Button::kYes | Button::kNo | Button::kCancel,
       Button::kNo,
       {"Sí", "No", "Cancelar"},
       "Sí",
       Button::kYes},
      {"an exclamation closed by Escape answers Cancel",
       Icon::kExclamation,
       QMessageBox::Warning,
       Button::kRetry | Button::kCancel,
       Button::kRetry,
       {"Reintentar", "Cancelar"},
       nullptr,
       Button::kCancel},
      {"information, ignore pressed",
       Icon::kInformation,
       QMessageBox::Information,
       Button::kAbort | Button::kRetry | Button::kIgnore,
       Button::kAbort,
       {"Reintentar", "Abortar", "Ignorar"},
       "Ignorar",
       Button::kIgnore},
  };
  window::DesktopUi ui;
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.why);
    window::Message m{text::from_utf8("No existen Comprobantes para Generar"), "Revise", c.icon,
                      c.buttons, c.default_button};
    // Arranged before the message is asked for: the callback runs on the GUI thread once the box
    // is up, while the worker is still waiting inside message(). It must close the box, or that
    // call does not return.
    when_modal<QMessageBox>("mensaje", [&](QMessageBox* box) {
      EXPECT_EQ(box->icon(), c.shown);
      EXPECT_EQ(box->windowTitle(), "Revise");
      EXPECT_EQ(box->text(), "No existen Comprobantes para Generar");
      QStringList labels;
      for (QAbstractButton* b : box->buttons()) labels << b->text();
      // Both lists are sorted because Qt arranges the buttons by platform style; only the set of
      // labels is compared.
      labels.sort();
      QStringList expected = c.labels;
      expected.sort();
      EXPECT_EQ(labels, expected);
      // Covers the defaults used in the table. Any other button falls through to "Abortar", so a
      // case with a new default needs a branch of its own here.
      const char* default_label = c.default_button == Button::kOk      ? "Aceptar"
                                  : c.default_button == Button::kNo    ? "No"
                                  : c.default_button == Button::kRetry ? "Reintentar"
                                                                       : "Abortar";
      // A missing default is reported without leaving the callback, because the box still has to
      // be closed further down.
      if (box->defaultButton()) {
        EXPECT_EQ(box->defaultButton()->text(), QString::fromUtf8(default_label));
      } else {
        ADD_FAILURE() << "no default button";
      }
      if (c.press) {
        for (QAbstractButton* b : box->buttons())
          if (b->text() == QString::fromUtf8(c.press)) QTest::mouseClick(b, Qt::LeftButton);
      } else {
        // Qt answers Escape with the Cancel button when the box has one, so the expected answer is
        // kCancel although Retry is the default.
        QTest::keyClick(box, Qt::Key_Escape);
      }
    });
    auto answer = on_worker([&] { return ui.message(m); });
    // The GUI thread has to go on handling events until the answer is there; calling get()
    // straight away would block the thread the box needs.
    ASSERT_TRUE(wait_ready(answer));
    EXPECT_EQ(answer.get(), c.answer);
  }
}

class DesktopDeviceDialog : public ::testing::Test {
 protected:
  kdata_test::TempDir dir_;
  window::DesktopUi ui_{
      window::DesktopSettings{nullptr, [] {
                                // A fixed list in place of the machine's own printers, so that
                                // counts and positions in the destination box are the same
                                // everywhere.
                                return std::vector<std::string>{"Contabilidad", "Tesoreria"};
                              }}};
};

TEST_F(DesktopDeviceDialog, RefusesALongBaseAndAMissingFolderUntilTheBaseIsSound) {
  window::DeviceChoice proposed;
  proposed.destination = "MetaFile";
  proposed.copies = 2;
  // One callback takes the dialog through each refusal and ends with a sound choice; the worker's
  // call returns only after that last click.
  when_modal<window::DeviceDialog>("dispositivo", [&](window::DeviceDialog* dialog) {
    auto* destination = dialog->findChild<QComboBox*>("destino");
    auto* base = dialog->findChild<QLineEdit*>("base");
    auto* ok = dialog->findChild<QPushButton*>("aceptar");
    auto* problem = dialog->findChild<QLabel*>("problema");
    // The widgets are found by object name, so renaming one in the dialog stops the test here
    // instead of at a null pointer.
    ASSERT_TRUE(destination && base && ok && problem);
    // The default printer first, then the others, then the keywords.
    ASSERT_EQ(destination->count(), 6);
    EXPECT_EQ(destination->itemData(0).toString(), "Contabilidad");
    EXPECT_EQ(destination->itemData(5).toString(), "Email");
    // The proposed destination is preselected, ahead of the default printer at the top of the
    // list.
    EXPECT_EQ(destination->currentData().toString(), "MetaFile");

    // 61 characters: one more than CFG:TMPFILE holds.
    const std::string long_base = "/tmp/" + std::string(56, 'P');
    EXPECT_EQ(long_base.size(), 61u);
    base->clear();
    QTest::keyClicks(base, QString::fromStdString(long_base));
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_TRUE(problem->text().contains("61 caracteres")) << problem->text().toStdString();
    // Return is tried as well as the disabled button, since a dialog can be accepted from the
    // keyboard without a click.
    QTest::keyClick(dialog, Qt::Key_Return);
    EXPECT_TRUE(dialog->isVisible()) << "a refused choice is not confirmed";

    // The folder part is what gets checked: "no-existe" is never created. In the next step PAGO
    // has no file either, but its folder exists and the base is accepted.
    base->setText(QString::fromStdString(dir_.file("no-existe") + "/PAGO"));
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_TRUE(problem->text().contains("No existe la carpeta")) << problem->text().toStdString();

    base->setText(QString::fromStdString(dir_.file("PAGO")));
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_TRUE(problem->isHidden());
    // "Aceptar" asks the scheduler, which does not answer here: a printer
    // is not confirmed, and the dialog says why.
    destination->setCurrentIndex(1);  // the second printer
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_TRUE(dialog->isVisible()) << "a printer CUPS cannot be asked of is not confirmed";
    EXPECT_TRUE(problem->text().contains("CUPS")) << problem->text().toStdString();
    // Chosen by its data, not its position. With a keyword in place of a printer the same click on
    // "Aceptar" now confirms the dialog.
    destination->setCurrentIndex(destination->findData("MetaFile"));
    QTest::mouseClick(ok, Qt::LeftButton);
  });
  ::setenv("CUPS_SERVER", "127.0.0.1:1", 1);
  // The CUPS address is set before the worker starts and removed only after it has answered, so it
  // holds for as long as the dialog is open.
  auto answer = on_worker([&] { return ui_.device_dialog(proposed, false); });
  ASSERT_TRUE(wait_ready(answer));
  ::unsetenv("CUPS_SERVER");
  auto choice = answer.get();
  ASSERT_TRUE(choice.has_value());
  EXPECT_EQ(choice->tmp_base, dir_.file("PAGO"));
  EXPECT_EQ(choice->destination, "MetaFile");
  // A printer was selected for a moment, but the final choice is a keyword, so no printer name may
  // remain in the answer.
  EXPECT_TRUE(text::is_blank(choice->printer));
  // The dialog was not asked to change the copies, so the proposed number comes back as it went
  // in.
  EXPECT_EQ(choice->copies, 2);
  EXPECT_TRUE(text::is_blank(choice->typeface));
}

// Two ways to end without a choice, both answered by an empty optional: the user's button, and the
// flag passed as the second argument.
TEST_F(DesktopDeviceDialog, CancelIsACancelAndTheHostsCancelShowsNothing) {
  window::DeviceChoice proposed;
  proposed.destination = "Disco";
  proposed.tmp_base = dir_.file("PAGO");
  when_modal<window::DeviceDialog>("dispositivo", [](window::DeviceDialog* dialog) {
    QTest::mouseClick(dialog->findChild<QPushButton*>("cancelar"), Qt::LeftButton);
  });
  auto answer = on_worker([&] { return ui_.device_dialog(proposed, false); });
  ASSERT_TRUE(wait_ready(answer));
  EXPECT_FALSE(answer.get().has_value());

  // No when_modal is arranged here: a dialog that did appear would have nobody to close it, and
  // wait_ready would not see an answer.
  auto cancelled = on_worker([&] { return ui_.device_dialog(proposed, true); });
  ASSERT_TRUE(wait_ready(cancelled));
  EXPECT_FALSE(cancelled.get().has_value());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Page n carries its mark in a corner of its own: the top left for page 1,
// the bottom right for page 2, so that the page drawn can be told apart.
std::vector<std::string> write_pages(const kdata_test::TempDir& dir, int count) {
  std::vector<std::string> files;
  for (int n = 1; n <= count; ++n) {
    report::WmfWriter page(8500, 11000);
    report::RunFont font{"Arial", 1200, 700, false};
    // Only page 2 differs; page 3 has its mark at the top left, like page 1. On a page of 8500 by
    // 11000 the marks start at about 6% and 14% of width and height, or at 59% and 82%, well
    // inside opposite quarters.
    const bool second = n == 2;
    page.text(font, second ? 5000 : 500, second ? 9000 : 1500,
              report::kTaLeft | report::kTaBaseline, 0, std::string(8, 'M'));
    // Names are added in page order, which is the order the previewer shows them in.
    files.push_back(dir.file(std::string("p").append(std::to_string(n)).append(".wmf")));
    EXPECT_TRUE(page.write(files.back()).ok());
  }
  return files;
}

// Dark pixels of `image` in the part given by fractions of its size.
int ink(const QImage& image, double x0, double y0, double x1, double y1) {
  int n = 0;
  // The upper bounds are not rounded. At width 200 the halves are columns 0 to 99 and 100 to 199;
  // at width 201 the middle column 100 is counted in both, so a mark should stay clear of the
  // centre.
  for (int y = static_cast<int>(y0 * image.height()); y < y1 * image.height(); ++y)
    for (int x = static_cast<int>(x0 * image.width()); x < x1 * image.width(); ++x)
      n += qGray(image.pixel(x, y)) < 128;
  return n;
}

TEST(DesktopPreviewer, ShowsPageTwoAndAnswersImprimir) {
  kdata_test::TempDir dir;
  const std::vector<std::string> files = write_pages(dir, 3);
  window::DesktopUi ui;
  std::unique_ptr<window::Previewer> previewer = ui.make_previewer();
  // The pages and options are given before display(), which opens the dialog and returns only when
  // it is closed.
  previewer->init(files);
  previewer->set_option(window::PreviewOption::kFitPage, true);
  previewer->set_option(window::PreviewOption::kPageNumbers, true);
  when_modal<window::PreviewDialog>("vista_previa", [](window::PreviewDialog* preview) {
    EXPECT_EQ(preview->page(), 1);
    // This is the effect of kFitPage, set before the dialog was opened.
    EXPECT_EQ(preview->zoom(), window::Zoom::kWholePage);
    auto* where = preview->findChild<QLabel*>("numero_pagina");
    EXPECT_EQ(where->text(), "Página 1 de 3");
    // Grabs the widget as painted, so the check covers the drawing itself and not just the page
    // number.
    QImage first = preview->view()->grab().toImage();
    EXPECT_GT(ink(first, 0, 0, 0.5, 0.5), 0);
    EXPECT_EQ(ink(first, 0.5, 0.5, 1, 1), 0);

    QTest::mouseClick(preview->findChild<QPushButton*>("siguiente"), Qt::LeftButton);
    EXPECT_EQ(preview->page(), 2);
    EXPECT_EQ(where->text(), "Página 2 de 3");
    QImage second = preview->view()->grab().toImage();
    EXPECT_EQ(ink(second, 0, 0, 0.5, 0.5), 0);
    EXPECT_GT(ink(second, 0.5, 0.5, 1, 1), 0) << "page 2 is drawn from its own file";
    // Page width: wider than the whole page in the same room.
    preview->set_zoom(window::Zoom::kPageWidth);
    // The first image was grabbed at whole-page zoom, so its width is that of the fitted page.
    EXPECT_GT(preview->view()->width(), first.width());

    // Closes the preview with a yes: display() returns true, whichever page is showing.
    QTest::mouseClick(preview->findChild<QPushButton*>("imprimir"), Qt::LeftButton);
  });
  auto answer = on_worker([&] { return previewer->display(0, 1, 1, 1); });
  ASSERT_TRUE(wait_ready(answer));
  EXPECT_TRUE(answer.get());
  previewer->shut_down();
}

// Keys go to the active window, as they do when the user types; a test
// program's first window is not always made active by itself.
::testing::AssertionResult activate(QWidget* w) {
  // This only asks for activation; the wait below handles events until the window really is active
  // or the time runs out.
  w->activateWindow();
  if (QTest::qWaitForWindowActive(w)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the window did not become active";
}

TEST(DesktopPreviewer, CerrarAnswersNotToPrintAndAThousandPagesOpenAtOnce) {
  kdata_test::TempDir dir;
  std::vector<std::string> files = write_pages(dir, 2);
  // A thousand pages named: only the one shown is ever read, so names of
  // pages never shown need no file at all.
  for (int n = 3; n <= 1000; ++n) files.push_back(dir.file("sin-leer-" + std::to_string(n)));
  window::DesktopUi ui;
  auto previewer = ui.make_previewer();
  previewer->init(files);
  when_modal<window::PreviewDialog>("vista_previa", [](window::PreviewDialog* preview) {
    // Counts the names given, whether or not a file stands behind them.
    EXPECT_EQ(preview->page_count(), 1000);
    EXPECT_TRUE(preview->view()->error().isEmpty());
    ASSERT_TRUE(activate(preview));
    // From page 1, two steps reach page 3, the first without a file. The preview still moves there
    // and reports the error on the page, and going back to page 2 works as before.
    QTest::keyClick(preview, Qt::Key_PageDown);
    QTest::keyClick(preview, Qt::Key_PageDown);
    EXPECT_EQ(preview->page(), 3);
    EXPECT_FALSE(preview->view()->error().isEmpty()) << "a page that cannot be read says so";
    QTest::keyClick(preview, Qt::Key_PageUp);
    EXPECT_EQ(preview->page(), 2);
    QTest::mouseClick(preview->findChild<QPushButton*>("cerrar"), Qt::LeftButton);
  });
  auto answer = on_worker([&] { return previewer->display(0, 1, 1, 1); });
  ASSERT_TRUE(wait_ready(answer));
  EXPECT_FALSE(answer.get());
}

// Whether the page shown fits the room the dialog gives it and fills it one
// way: the whole page at the largest scale that shows it whole.
::testing::AssertionResult fits_whole_page(window::PreviewDialog* preview) {
  // The viewport is the area inside the frame and scroll bars, which is the room the page really
  // has.
  const QSize room = preview->findChild<QScrollArea*>("hoja")->viewport()->size();
  const QSize page = preview->view()->size();
  const bool inside = page.width() <= room.width() && page.height() <= room.height();
  // One direction is enough, with 12 pixels of slack for margins. In a room of 600 by 900, a page
  // of 8.5 by 11 fits at 600 by 776: the width fills it, the height does not.
  const bool fills = page.width() >= room.width() - 12 || page.height() >= room.height() - 12;
  if (inside && fills) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "page " << page.width() << " x " << page.height() << " in a room of " << room.width()
         << " x " << room.height();
}

TEST(DesktopPreviewer, OpensWithTheWholePageFittedAndRefitsWhenResized) {
  kdata_test::TempDir dir;
  window::DesktopUi ui;
  auto previewer = ui.make_previewer();
  previewer->init(write_pages(dir, 2));
  previewer->set_option(window::PreviewOption::kFitPage, true);
  when_modal<window::PreviewDialog>("vista_previa", [](window::PreviewDialog* preview) {
    EXPECT_TRUE(fits_whole_page(preview)) << "as it opens";
    // Tall and narrow: the width now bounds the page.
    preview->resize(600, 1000);
    // Lets the layout and the refit triggered by the resize take place before anything is
    // measured.
    QApplication::processEvents();
    EXPECT_TRUE(fits_whole_page(preview)) << "after a resize";
    const int narrow = preview->view()->width();
    preview->resize(1200, 700);
    QApplication::processEvents();
    EXPECT_TRUE(fits_whole_page(preview)) << "after a second resize";
    // Now the height bounds the page: at 700 high it can be at most about 540 wide. An unchanged
    // width would mean the page was not fitted again.
    EXPECT_NE(preview->view()->width(), narrow);
    QTest::mouseClick(preview->findChild<QPushButton*>("cerrar"), Qt::LeftButton);
  });
  auto answer = on_worker([&] { return previewer->display(0, 1, 1, 1); });
  ASSERT_TRUE(wait_ready(answer));
  EXPECT_FALSE(answer.get());
}

TEST(DesktopPreviewer, PageKeysWorkWhereverTheFocusIsAndCtrlPPrints) {
  kdata_test::TempDir dir;
  window::DesktopUi ui;
  auto previewer = ui.make_previewer();
  previewer->init(write_pages(dir, 3));
  when_modal<window::PreviewDialog>("vista_previa", [](window::PreviewDialog* preview) {
    ASSERT_TRUE(activate(preview));
    auto* zoom = preview->findChild<QComboBox*>("zoom");
    // Kept for comparison, because a combo box with the focus would normally use these keys to
    // change its own entry.
    const int zoom_index = zoom->currentIndex();
    // Each of these takes PgUp, PgDn, Home or End for itself when it has
    // the focus; in the preview they turn the pages.
    for (const char* name : {"paginas", "hoja", "zoom", "cerrar"}) {
      SCOPED_TRACE(name);
      auto* focus = preview->findChild<QWidget*>(name);
      ASSERT_NE(focus, nullptr);
      focus->setFocus();
      // The steps cover both directions on three pages; the last PageDown comes on page 3 and has
      // to stay there.
      const struct {
        Qt::Key key;
        int page;
      } steps[] = {{Qt::Key_End, 3},      {Qt::Key_PageUp, 2},   {Qt::Key_Home, 1},
                   {Qt::Key_PageDown, 2}, {Qt::Key_PageDown, 3}, {Qt::Key_PageDown, 3}};
      for (const auto& step : steps) {
        // Sent to the focused widget, not the dialog, so that the widget gets its chance to take
        // the key.
        QTest::keyClick(focus, step.key);
        EXPECT_EQ(preview->page(), step.page) << QKeySequence(step.key).toString().toStdString();
      }
      EXPECT_EQ(zoom->currentIndex(), zoom_index) << "the keys changed the zoom";
      // Back to page 1 for the next widget; from page 3 the first step, End, would pass without
      // doing anything.
      QTest::keyClick(focus, Qt::Key_Home);
    }
    preview->findChild<QWidget*>("paginas")->setFocus();
    // Sent from the page list, and closes the preview just as "imprimir" does, so nothing else is
    // clicked afterwards.
    QTest::keyClick(preview->findChild<QWidget*>("paginas"), Qt::Key_P, Qt::ControlModifier);
  });
  auto answer = on_worker([&] { return previewer->display(0, 1, 1, 1); });
  ASSERT_TRUE(wait_ready(answer));
  EXPECT_TRUE(answer.get()) << "Ctrl+P prints";
}

TEST(DesktopPreviewer, WithNoPagesImprimirIsDisabledAndCtrlPDoesNothing) {
  window::DesktopUi ui;
  auto previewer = ui.make_previewer();
  previewer->init({});
  // Kept outside the callback and checked after the answer, when the dialog itself can no longer
  // be asked.
  bool still_open_after_ctrl_p = false;
  when_modal<window::PreviewDialog>("vista_previa", [&](window::PreviewDialog* preview) {
    EXPECT_EQ(preview->page_count(), 0);
    EXPECT_FALSE(preview->findChild<QPushButton*>("imprimir")->isEnabled());
    EXPECT_EQ(preview->findChild<QLabel*>("numero_pagina")->text(), "No hay páginas");
    // An EXPECT and not an ASSERT: the callback has to go on to "cerrar" even if activation fails,
    // or the worker would keep waiting.
    EXPECT_TRUE(activate(preview));
    QTest::keyClick(preview, Qt::Key_P, Qt::ControlModifier);
    // End has no last page to go to here; the preview must simply stay open.
    QTest::keyClick(preview, Qt::Key_End);
    still_open_after_ctrl_p = preview->isVisible();
    QTest::mouseClick(preview->findChild<QPushButton*>("cerrar"), Qt::LeftButton);
  });
  auto answer = on_worker([&] { return previewer->display(0, 1, 1, 1); });
  ASSERT_TRUE(wait_ready(answer));
  EXPECT_TRUE(still_open_after_ctrl_p);
  // Closing with "cerrar" gives false, which also shows that Ctrl+P did not leave a yes behind.
  EXPECT_FALSE(answer.get());
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Qt reads this when the application object is built, so it has to come first; the final 1
  // replaces a value already set in the environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Has to exist before any widget, and makes this the GUI thread on which the tests run. There is
  // no exec(): events are handled while the tests wait.
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
