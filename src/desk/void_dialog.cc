/*
 * Shows which cheque is about to be voided and collects the reason and the spoiled mark. The
 * accept button follows reason(), the same trimmed text the caller reads, so a click on it cannot
 * deliver an empty reason. The answers are read from the child widgets, so they last as long as
 * the dialog does.
 */
#include "desk/void_dialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "desk/order_model.h"

namespace desk {

VoidDialog::VoidDialog(const RegisterCheque& c, QWidget* parent) : QDialog(parent) {
  setObjectName("anular");
  setWindowTitle("Anular cheque");
  setModal(true);
  // Payee and order drop out of the sentence when empty, leaving "Cheque 45 de la cuenta 01 123
  // por $ 500,00."
  auto* what =
      new QLabel(QString::fromStdString("Cheque " + c.number + " de la cuenta " + c.bank + " " +
                                        c.account + (c.payee.empty() ? "" : ", a " + c.payee)) +
                     " por " + money(c.amount) +
                     (c.order.empty() ? QString() : QString::fromStdString(", orden " + c.order)) +
                     ".\nSu comprobante se reversa y la orden vuelve a quedar pendiente.",
                 this);
  what->setWordWrap(true);
  reason_ = new QLineEdit(this);
  reason_->setObjectName("motivo");
  reason_->setMaxLength(100);  // what the register keeps of it
  reason_->setPlaceholderText("Obligatorio");
  spoiled_ = new QCheckBox("Cheque dañado", this);
  spoiled_->setObjectName("danado");
  spoiled_->setToolTip("El formato salió dañado de la impresora: queda DAÑADO y no ANULADO");
  accept_ = new QPushButton("Anular", this);
  accept_->setObjectName("aceptar");
  // Enter presses this button, but does nothing while it is disabled.
  accept_->setDefault(true);
  accept_->setEnabled(false);
  auto* cancel = new QPushButton("Cancelar", this);
  cancel->setObjectName("cancelar");
  // Runs on every edit: spaces alone keep the button off, and clearing the text turns it off
  // again.
  connect(reason_, &QLineEdit::textChanged, this,
          [this] { accept_->setEnabled(!reason().isEmpty()); });
  connect(accept_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  // Created without a parent; addLayout below hands it to the outer layout, which then owns it.
  auto* form = new QFormLayout;
  form->addRow("Motivo:", reason_);
  form->addRow(QString(), spoiled_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(accept_);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(what);
  layout->addLayout(form);
  layout->addLayout(buttons);
}

QString VoidDialog::reason() const { return reason_->text().trimmed(); }

bool VoidDialog::spoiled() const { return spoiled_->isChecked(); }

}  // namespace desk
