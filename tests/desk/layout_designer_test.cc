// The cheque form designer on a real X server of its own (Xvfb): a control
// dragged with the mouse and nudged with the arrow keys lands in the saved
// file at those numbers, the account names the file and the previous one is
// kept, and a run on the saved file moves the printed amount by as much; the
// scan of a bank's form is dragged and scaled under the page without moving
// a control; a control put off its band is an error of the check, and such
// a layout is not saved.
//
// With VOQ73_DESIGNER_PICTURE=FILE.png, the scan test also saves a picture of
// the designer there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGraphicsItem>
#include <QGraphicsView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../kdata/temp_db.h"
#include "../window/desktop/xvfb_server.h"
#include "app/host.h"
#include "company/demo.h"
#include "desk/layout_designer.h"
#include "desk/worker.h"
#include "report/alignment_page.h"
#include "report/page.h"
#include "report/render.h"
#include "voq73/data/layout_file.h"

namespace {

namespace fs = std::filesystem;

std::string g_no_display;

// The demonstration company pays OP0000001 from 0007 03112345678 and
// OP0000002 from 0001 21055544433, neither naming a layout.
constexpr const char* kBank = "0001";
constexpr const char* kAccount = "21055544433";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

const report::Control* control_named(const report::Layout& l, const std::string& name) {
  for (const auto& c : l.detail.controls)
    if (c.name == name) return &c;
  return nullptr;
}

// Where the first voucher of a run's first page prints the amount in figures
// (?VLRNET, the page's one Times New Roman bold run between asterisks).
std::optional<std::pair<int, int>> amount_place(const std::string& page_file) {
  report::Page page;
  if (!report::read_page(page_file, &page).ok()) return std::nullopt;
  for (const report::TextRun& r : page.runs)
    if (r.font.face == "Times New Roman" && r.font.weight == 700 &&
        r.text.find('*') != std::string::npos)
      return std::make_pair(r.x, r.y);
  return std::nullopt;
}

class DesignerOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_no_display.empty()) GTEST_SKIP() << g_no_display;
    db_ = dir_.file("cxp.db");
    ASSERT_EQ(kdata::create_database(db_), std::nullopt);
    ASSERT_EQ(kdata::open_session(db_), std::nullopt);
    ASSERT_EQ(kdata::fill_demo(kdata::session(), 1, 3), std::nullopt);
    kdata::close_session();
    designer_ = std::make_unique<desk::LayoutDesigner>(worker_, db_, std::vector<std::string>{});
    designer_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(designer_.get()));
    // The accounts come from the worker; they may be in before a spy on
    // accounts_read() could be made.
    auto* account = designer_->findChild<QComboBox*>("cuenta");
    QTRY_VERIFY_WITH_TIMEOUT(account->count() > 0, 20000);
    const int at = account->findText(QString("%1 %2").arg(kBank, kAccount), Qt::MatchStartsWith);
    ASSERT_GE(at, 0);
    account->setCurrentIndex(at);
    QTest::mouseClick(designer_->findChild<QPushButton*>("integrado"), Qt::LeftButton);
    ASSERT_NE(designer_->control_item("?VLRNET"), nullptr);
  }

  // The screen point of a scene point of the page.
  QPoint on_screen(QPointF scene) const { return designer_->view()->mapFromScene(scene); }
  // Screen pixels as thousandths of an inch, at the view's scale.
  int units(int pixels) const {
    return static_cast<int>(std::lround(pixels / designer_->view()->transform().m11()));
  }
  void drag(QPoint from, QPoint by) {
    QWidget* port = designer_->view()->viewport();
    QTest::mousePress(port, Qt::LeftButton, {}, from);
    // In steps, as a hand moves: the view starts a drag only after a move.
    for (int i = 1; i <= 4; ++i) QTest::mouseMove(port, from + by * i / 4);
    QTest::mouseRelease(port, Qt::LeftButton, {}, from + by);
  }
  bool save() {
    QSignalSpy saved(designer_.get(), &desk::LayoutDesigner::saved);
    QTest::mouseClick(designer_->findChild<QPushButton*>("guardar"), Qt::LeftButton);
    return saved.wait(20000) && saved.front().front().toBool();
  }
  void wait_check() {
    QTRY_VERIFY_WITH_TIMEOUT(
        designer_->check_text().contains("formato") || designer_->check_text().contains("error"),
        5000);
  }

  kdata_test::TempDir dir_;
  std::string db_;
  desk::Worker worker_;
  std::unique_ptr<desk::LayoutDesigner> designer_;
};

TEST_F(DesignerOnX, ADraggedAndNudgedControlIsSavedNamedInTheAccountAndPrintedThere) {
  EXPECT_TRUE(designer_->check_text().contains("formato correcto, 105 controles."))
      << designer_->check_text().toStdString();
  EXPECT_FALSE(designer_->check_text().contains("aviso"));
  const report::Control before = *control_named(designer_->layout(), "?VLRNET");

  QGraphicsItem* amount = designer_->control_item("?VLRNET");
  designer_->view()->ensureVisible(amount);
  const QPointF middle = amount->sceneBoundingRect().center();
  drag(on_screen(middle), QPoint(48, 24));
  const report::Control dragged = *control_named(designer_->layout(), "?VLRNET");
  // Whole pixels of the screen, as whole thousandths: one of rounding either way.
  EXPECT_NEAR(dragged.x - before.x, units(48), 1);
  EXPECT_NEAR(dragged.y - before.y, units(24), 1);
  ASSERT_NE(dragged.x, before.x);

  QWidget* port = designer_->view()->viewport();
  for (int i = 0; i < 3; ++i) QTest::keyClick(port, Qt::Key_Right);
  QTest::keyClick(port, Qt::Key_Down, Qt::ShiftModifier);
  QTest::keyClick(port, Qt::Key_Left, Qt::ShiftModifier);
  const int x = dragged.x + 3 - 10, y = dragged.y + 10;

  // A file there already: the save keeps it.
  const std::string path = dir_.file("banco.toml");
  { std::ofstream(path) << "# el formato anterior\n"; }
  designer_->findChild<QLineEdit*>("archivo")->setText(QString::fromStdString(path));
  ASSERT_TRUE(save()) << designer_->findChild<QLabel*>("estado")->text().toStdString();

  report::Layout saved;
  for (const auto& p : voq73::check_layout_file(path, &saved))
    EXPECT_TRUE(p.warning) << p.line << ": " << p.message;
  ASSERT_NE(control_named(saved, "?VLRNET"), nullptr);
  EXPECT_EQ(control_named(saved, "?VLRNET")->x, x);
  EXPECT_EQ(control_named(saved, "?VLRNET")->y, y);
  EXPECT_EQ(control_named(saved, "?LOC:N_CHEQUE:2")->x,
            control_named(designer_->layout(), "?LOC:N_CHEQUE:2")->x);
  std::vector<fs::path> backups;
  for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
    if (e.path().extension() == ".bak") backups.push_back(e.path());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].string().rfind(path + ".", 0), 0u) << backups[0];
  EXPECT_EQ(slurp(backups[0].string()), "# el formato anterior\n");
  {
    kdata_test::RawDb raw(db_);
    EXPECT_EQ(raw.text((std::string("SELECT FORMATO FROM BCT WHERE BANCO = '") + kBank +
                        "' AND CTA_BCO = '" + kAccount + "'")
                           .c_str()),
              path);
  }

  // OP0000001 prints on the built-in page, OP0000002 on the saved one.
  auto run = [&](const char* order, const std::string& base) {
    app::RunOptions o;
    o.db = db_;
    o.user = "cajero";
    o.application = "CXP";
    o.company = "01";
    o.dest = "MetaFile";
    o.tmpfile = base;
    o.string99 = "0";
    o.print = false;
    o.never_wait = true;
    o.select.emplace_back("N", order);
    std::string error;
    EXPECT_TRUE(app::run_once(o, error)) << error;
    return amount_place(base + "001.wmf");
  };
  const auto built_in = run("OP0000001", dir_.file("INTEGRADO"));
  const auto designed = run("OP0000002", dir_.file("DISENADO"));
  ASSERT_TRUE(built_in && designed);
  EXPECT_EQ(designed->first - built_in->first, x - before.x);
  EXPECT_EQ(designed->second - built_in->second, y - before.y);
}

TEST_F(DesignerOnX, TheScanIsDraggedAndScaledUnderThePageWithoutMovingAControl) {
  // The "scan": the built-in layout's test page, rendered as a bank's form would be scanned.
  report::Page page;
  ASSERT_TRUE(report::alignment_page(designer_->layout(), &page).ok());
  report::PdfWriter pdf;
  const std::string pdf_path = dir_.file("prueba.pdf");
  ASSERT_TRUE(pdf.add_page(page).ok() && pdf.save(pdf_path).ok());
  const std::string png = dir_.file("escaneado");
  const std::string command = "pdftoppm -png -r 100 -singlefile '" + pdf_path + "' '" + png + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  ASSERT_TRUE(designer_->load_scan(QString::fromStdString(png + ".png")));
  // 100 dots an inch: ten thousandths of an inch a pixel at 100 %.
  EXPECT_NEAR(designer_->scan_units_per_pixel(), 10.0, 0.05);
  // A PDF scan is read as well, at 150 dots an inch.
  ASSERT_TRUE(designer_->load_scan(QString::fromStdString(pdf_path)));
  EXPECT_NEAR(designer_->scan_units_per_pixel(), 1000.0 / 150, 0.05);

  const report::Control before = *control_named(designer_->layout(), "?VLRNET");
  designer_->findChild<QCheckBox*>("mover_formulario")->setChecked(true);
  // From a place of the amount's own box: in this mode the scan takes the mouse.
  QGraphicsItem* amount = designer_->control_item("?VLRNET");
  const QPointF middle = amount->sceneBoundingRect().center();
  designer_->view()->ensureVisible(QRectF(middle, QSizeF(1, 1)));
  drag(on_screen(middle), QPoint(-30, 20));
  QTRY_COMPARE(designer_->findChild<QSpinBox*>("formulario_x")->value(),
               static_cast<int>(std::lround(designer_->scan_offset().x())));
  EXPECT_NEAR(designer_->scan_offset().x(), -units(30), 1);
  EXPECT_NEAR(designer_->scan_offset().y(), units(20), 1);
  const QPointF dragged = designer_->scan_offset();
  QTest::keyClick(designer_->view()->viewport(), Qt::Key_Up, Qt::ShiftModifier);
  EXPECT_EQ(designer_->scan_offset(), dragged + QPointF(0, -10));
  designer_->findChild<QDoubleSpinBox*>("formulario_escala")->setValue(50);
  EXPECT_NEAR(designer_->scan_units_per_pixel(), 1000.0 / 300, 0.05);
  const report::Control after = *control_named(designer_->layout(), "?VLRNET");
  EXPECT_EQ(after.x, before.x);
  EXPECT_EQ(after.y, before.y);

  // The picture: the PNG scan under the page, as it lies on the form.
  if (const char* picture = std::getenv("VOQ73_DESIGNER_PICTURE")) {
    designer_->findChild<QCheckBox*>("mover_formulario")->setChecked(false);
    ASSERT_TRUE(designer_->load_scan(QString::fromStdString(png + ".png")));
    designer_->select_control("?VLRNET");
    designer_->view()->centerOn(amount);
    QTest::qWait(200);
    ASSERT_TRUE(designer_->grab().save(picture));
  }
}

TEST_F(DesignerOnX, AControlOffItsBandIsAnErrorOfTheCheckAndIsNotSaved) {
  designer_->select_control("?VLRNET");
  designer_->findChild<QSpinBox*>("x")->setValue(9000);
  QTRY_VERIFY_WITH_TIMEOUT(designer_->check_text().contains("fuera de su banda"), 5000);
  EXPECT_TRUE(designer_->check_text().contains("?VLRNET")) << designer_->check_text().toStdString();
  EXPECT_TRUE(designer_->check_text().contains("el formato no se puede usar"));
  const std::string path = dir_.file("malo.toml");
  designer_->findChild<QLineEdit*>("archivo")->setText(QString::fromStdString(path));
  EXPECT_FALSE(save());
  EXPECT_FALSE(fs::exists(path));
  kdata_test::RawDb raw(db_);
  EXPECT_EQ(
      raw.text((std::string("SELECT FORMATO FROM BCT WHERE BANCO = '") + kBank + "'").c_str()), "");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  desktop_test::XvfbServer server;
  desktop_test::choose_display(server, ::testing::GTEST_FLAG(list_tests), g_no_display);
  setenv("LC_ALL", "C", 1);
  int status = 0;
  {
    QApplication app(argc, argv);
    status = RUN_ALL_TESTS();
  }
  server.stop();
  return status;
}
