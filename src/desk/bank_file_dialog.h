// The desk's question before it writes the issued-cheque file for the bank
// ("Archivo para el banco…"): which account, in which format (the built-in
// "csv" or "ancho-fijo", or a TOML file of the bank's own), the period of
// issue, and where to write it.
//
// The dialog only asks; the window writes the file on its worker through the
// same code as voq73 cheques --bank-file (cheque_actions.h). GUI thread only.
#pragma once

#include <QDate>
#include <QDialog>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QDateEdit;
class QLineEdit;
class QPushButton;

namespace desk {

class BankFileDialog : public QDialog {
  Q_OBJECT

 public:
  // `accounts`: bank and account (UTF-8) of the register; `chosen` the one
  // proposed ("BANK ACCOUNT" as the cheques tab names it), empty for none.
  BankFileDialog(std::vector<std::pair<std::string, std::string>> accounts, const QString& chosen,
                 QWidget* parent = nullptr);

  std::pair<std::string, std::string> account() const;
  // A built-in format's name, or the TOML file's path (UTF-8).
  std::string format() const;
  QDate from() const;
  QDate to() const;
  std::string path() const;

 private:
  void check();

  std::vector<std::pair<std::string, std::string>> accounts_;
  QComboBox* account_;
  QComboBox* format_;
  QLineEdit* format_file_;
  QDateEdit* from_;
  QDateEdit* to_;
  QLineEdit* path_;
  QPushButton* accept_;
};

}  // namespace desk
