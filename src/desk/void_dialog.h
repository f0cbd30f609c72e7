// The desk's dialog that voids cheques of the register: the cheques it is
// about, the reason (it will not accept a blank one) and whether the forms
// came out spoiled ("Cheques dañados"). One reason and one answer for every
// cheque selected. It only asks; the desk voids on its worker thread.
#pragma once

#include <QDialog>
#include <vector>

#include "desk/orders.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace desk {

class VoidDialog : public QDialog {
  Q_OBJECT

 public:
  explicit VoidDialog(const std::vector<RegisterCheque>& cheques, QWidget* parent = nullptr);

  QString reason() const;  // trimmed
  bool spoiled() const;

 private:
  QLineEdit* reason_;
  QCheckBox* spoiled_;
  QPushButton* accept_;
};

}  // namespace desk
