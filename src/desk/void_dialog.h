// The desk's dialog that voids a cheque of the register: the reason (it will
// not accept a blank one) and whether the form came out spoiled ("Cheque
// dañado"). It only asks; the desk voids on its worker thread.
#pragma once

#include <QDialog>

#include "desk/orders.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace desk {

class VoidDialog : public QDialog {
  Q_OBJECT

 public:
  explicit VoidDialog(const RegisterCheque& cheque, QWidget* parent = nullptr);

  QString reason() const;  // trimmed
  bool spoiled() const;

 private:
  QLineEdit* reason_;
  QCheckBox* spoiled_;
  QPushButton* accept_;
};

}  // namespace desk
