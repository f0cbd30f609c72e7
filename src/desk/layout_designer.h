// The cheque form designer of the desk (Configuración → Formatos de cheque…):
// an account's layout laid over a scan of the bank's own form, its controls
// moved onto the form's boxes with the mouse and the arrow keys, and saved as
// the layout file the account prints on.
//
// The page is drawn at true scale, in the layout's own unit (a thousandth of
// an inch) as scene coordinates, with the detail band placed where the engine
// places the first band of a page. The scan (PNG, JPEG, or the first page of
// a PDF) lies under the page; it is moved and scaled until its rulers meet
// the page's, and is an aid of the screen only: nothing of it goes into the
// layout file.
//
// Every edit runs the check of `voq73 layout --check` on the file the
// designer would write (layout_file_text(), then check_layout_file()), so what
// the panel says is what the check and a run will say. "Guardar" refuses a
// layout with errors; otherwise it keeps the previous file as
// FILE.AAAAMMDD-HHMMSS.bak beside it (a second save within one second adds
// "-2", "-3"…), writes the file in one step, reads it back with the reader a
// run uses, and names it in BCT.FORMATO of the account: by its name alone
// when it lies in the folder of RPT:DirFormatos, else by its absolute path.
//
// save_layout() and the account reading run on the desk's worker (they open
// their own data library session); the dialog only shows what comes back.
//
// The dialog is in layout_designer.cc, its page in designer_page.cc, its
// panel of the selected control in designer_properties.cc, the boxes on the
// page in control_item.h, and the reading, check and save in designer_io.cc.
#pragma once

#include <QDialog>
#include <QImage>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "report/layout.h"
#include "voq73/data/layout_file.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QGraphicsItem;
class QGraphicsPixmapItem;
class QGraphicsRectItem;
class QGraphicsScene;
class QGraphicsView;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTimer;

namespace desk {

class Worker;
class ControlItem;

// An account of BCT and the layout it prints on. Texts UTF-8.
struct DesignerAccount {
  std::string bank, branch, account;
  std::string formato;  // BCT.FORMATO as stored; empty: the built-in layout
  std::string path;     // the file it names, as a run finds it; empty: built-in
};

// Every account of BCT, in key order, and the folder of RPT:DirFormatos, on
// the calling thread's open session. False with `why` (UTF-8) when they
// cannot be read.
bool read_designer_accounts(std::vector<DesignerAccount>* accounts, std::string* folder,
                            std::string* why);

// A scan of a bank's form: PNG or JPEG, or the first page of a PDF rendered
// at 150 dots an inch. False with `why` (Spanish, UTF-8) when it cannot be
// read.
bool read_form_scan(const std::string& path, QImage* image, std::string* why);

// What the file `layout` would be says `layout --check` of it, one line per
// problem as that command prints it ("línea 12: error: …"), and the final
// verdict. `errors` gets the number of errors.
std::vector<std::string> designer_check(const report::Layout& layout, const std::string& title,
                                        int* errors);

// Saves `layout` as `path` (UTF-8) for the account, as the header says, on
// the calling thread, opening `db` for BCT. The Spanish sentence that says
// what was done, or why nothing (or what part) was.
struct SaveResult {
  bool ok = false;
  std::string message;  // UTF-8
  std::string backup;   // the backup kept; empty when there was no file
  std::string formato;  // what BCT.FORMATO now holds
};
SaveResult save_layout(const std::string& db, const DesignerAccount& account,
                       const std::string& folder, const report::Layout& layout,
                       const std::string& path);

class LayoutDesigner : public QDialog {
  Q_OBJECT

 public:
  // Reads the accounts on `worker` at once; `db` as voq73 run takes it;
  // `queues`: the CUPS queues the test page may go to.
  LayoutDesigner(Worker& worker, std::string db, std::vector<std::string> queues,
                 QWidget* parent = nullptr);
  ~LayoutDesigner() override;

  // Opens the layout of the account chosen above: its file, or the built-in
  // one when it names none or `built_in`. False, said in the panel, when the
  // file cannot be used.
  bool open_account(bool built_in = false);
  // Lays a scan under the page; false, said in the panel, when it cannot be read.
  bool load_scan(const QString& path);

  const report::Layout& layout() const { return layout_; }
  // The box of the control named `name` on the screen; nullptr when there is none.
  QGraphicsItem* control_item(const std::string& name) const;
  QGraphicsView* view() const { return view_; }
  // Where the scan's top left corner lies on the page, and its thousandths
  // of an inch per pixel.
  QPointF scan_offset() const;
  double scan_units_per_pixel() const;
  QString check_text() const;

  // Selects one control (as a click on it does).
  void select_control(const std::string& name);
  // Moves the selected controls by `dx`, `dy` thousandths of an inch.
  void nudge(int dx, int dy);
  // Saves to the file named in the dialog, on the worker.
  void save();

 signals:
  void accounts_read();
  void saved(bool ok);
  void test_page_done(bool ok);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class ControlItem;
  // The panel of the selected control, its widgets made and wired.
  QFormLayout* make_properties();
  void show_layout();
  void control_moved(ControlItem* item);
  void selection_changed();
  void show_properties();
  void property_edited();
  void scan_edited();
  void scan_moved();
  void changed();
  void run_check();
  void test_page();
  const DesignerAccount* current_account() const;
  QString proposed_path(const DesignerAccount& a) const;
  ControlItem* find_item(const std::string& name) const;

  Worker& worker_;
  std::string db_;
  std::vector<std::string> queues_;
  std::vector<DesignerAccount> accounts_;
  std::string folder_;  // RPT:DirFormatos
  report::Layout layout_;
  bool open_ = false;
  bool showing_ = false;  // filling widgets, not edited by the clerk
  int errors_ = 0;

  QComboBox* account_;
  QLineEdit* file_;
  QGraphicsScene* scene_;
  QGraphicsView* view_;
  QGraphicsRectItem* page_ = nullptr;
  QGraphicsPixmapItem* scan_ = nullptr;
  std::vector<ControlItem*> items_;
  QLabel* control_;
  QSpinBox* x_;
  QSpinBox* y_;
  QSpinBox* width_;
  QSpinBox* height_;
  QComboBox* typeface_;
  QSpinBox* points_;
  QComboBox* align_;
  QLineEdit* picture_;
  QComboBox* fit_;
  QCheckBox* move_scan_;
  QSpinBox* scan_x_;
  QSpinBox* scan_y_;
  QDoubleSpinBox* scan_scale_;
  double scan_base_ = 1;  // units per pixel at 100 %
  QPlainTextEdit* check_;
  QComboBox* test_queue_;
  QLabel* status_;
  QPushButton* save_;
  QTimer* check_timer_;
};

}  // namespace desk
