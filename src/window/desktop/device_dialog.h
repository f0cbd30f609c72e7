// The output-device dialog of the desktop: the face of O_GETDEV a clerk sees.
//
// It offers the destinations (the printers given, the default one first, then
// "Disco", "Archivo", "MetaFile" and "Email"), the copies (1 to 32767), a
// font for the whole report (face, size, colour, style; off unless asked
// for), landscape, and the base path of the output files with a folder
// chooser. While the user types, the choice is checked as O_GETDEV checks it
// (device_refusal(), window.h): the reason is shown in the dialog and "Aceptar"
// stays disabled until the choice is sound; "Aceptar" then asks CUPS what
// O_GETDEV will ask (the scheduler, the printer), and a refusal keeps the
// dialog open with its reason. Choosing a printer makes the
// destination the printer's keyword and that queue the printer.
//
// Texts of DeviceChoice are Windows-1252; the widgets hold UTF-8 QStrings. A
// path with a character Windows-1252 cannot hold is refused, not replaced.
// GUI thread only.
#pragma once

#include <QDialog>
#include <optional>
#include <string>
#include <vector>

#include "report/printer.h"
#include "window/window.h"

class QCheckBox;
class QComboBox;
class QFontComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace window {

class DeviceDialog : public QDialog {
  Q_OBJECT

 public:
  // `printers`: the CUPS queues to offer, default first (UTF-8). `printer`:
  // the settings of the thread the run prints from (its device, blank paper),
  // which "Aceptar" checks the choice against; null: this thread's.
  DeviceDialog(const DeviceChoice& proposed, const std::vector<std::string>& printers,
               QWidget* parent = nullptr, const report::PrinterSettings* printer = nullptr);

  // The choice as the widgets hold it; nullopt when it cannot be held.
  std::optional<DeviceChoice> choice() const;
  // Why the choice is refused now (UTF-8); empty when it is sound.
  QString problem() const { return problem_; }

 private:
  void check();
  void choose_folder();

  // What "Aceptar" asks besides what check() does: the scheduler answers,
  // the printer exists, copies on pre-printed stock. True when sound.
  bool check_on_confirm();

  DeviceChoice proposed_;
  const report::PrinterSettings* printer_ = nullptr;
  int printer_count_ = 0;
  QString problem_;
  QComboBox* destination_;
  QSpinBox* copies_;
  QCheckBox* font_on_;
  QFontComboBox* face_;
  QSpinBox* size_;
  QComboBox* style_;
  QPushButton* colour_;
  int colour_value_ = 0;  // 0x00BBGGRR
  QCheckBox* landscape_;
  QLineEdit* base_;
  QLabel* problem_label_;
  QPushButton* ok_;
};

// The printers CUPS lists, its default first (UTF-8 names).
std::vector<std::string> cups_printers();

}  // namespace window
