// The desk's dialog that prints the cheques that did not reach paper (SIN
// IMPRIMIR): which ones (those the Cheques tab shows, or every one in the
// register) and on which printer (the CUPS queues, its default first, as the
// device dialog lists them). It only asks; the desk prints them on its worker
// thread, on their own numbers.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace desk {

class PendingDialog : public QDialog {
  Q_OBJECT

 public:
  // `shown`: how many of them the tab shows; `all`: how many the register holds.
  PendingDialog(const std::vector<std::string>& printers, int shown, int all,
                QWidget* parent = nullptr);

  std::string printer() const;  // UTF-8
  bool only_shown() const;

 private:
  QComboBox* printer_;
  QRadioButton* shown_;
  QRadioButton* all_;
  QPushButton* print_;
};

}  // namespace desk
