/*
 * Asks which unprinted cheques to print and on which printer, in a modal dialog. The constructor
 * settles from the counts and the printer list which answers can be given; the buttons just accept
 * or reject. printer() and only_shown() read the widgets themselves, so the caller has to ask
 * while the dialog still exists.
 */
#include "desk/pending_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace desk {

namespace {

QString cheques(int n) { return QString("%1 cheque%2").arg(n).arg(n == 1 ? "" : "s"); }

}  // namespace

PendingDialog::PendingDialog(const std::vector<std::string>& printers, int shown, int all,
                             QWidget* parent)
    : QDialog(parent) {
  setObjectName("imprimir_pendientes");
  setWindowTitle("Imprimir cheques pendientes");
  setModal(true);
  auto* what = new QLabel(
      "Los cheques SIN IMPRIMIR se imprimen con sus propios números y quedan IMPRESO cuando la "
      "impresora termina el trabajo.",
      this);
  what->setWordWrap(true);
  printer_ = new QComboBox(this);
  printer_->setObjectName("impresora");
  // The label is for the reader; the bare queue name goes along as item data, which is what
  // printer() returns.
  for (const std::string& p : printers)
    printer_->addItem(QString::fromStdString("Impresora " + p), QString::fromStdString(p));
  shown_ = new QRadioButton("Los que muestra la lista: " + cheques(shown), this);
  shown_->setObjectName("mostrados");
  // With none shown, this choice is disabled and the other one starts checked, so only_shown()
  // cannot answer true for an empty list.
  shown_->setEnabled(shown > 0);
  all_ = new QRadioButton("Todos los del registro: " + cheques(all), this);
  all_->setObjectName("todos");
  (shown > 0 ? shown_ : all_)->setChecked(true);
  auto* problem = new QLabel(this);
  problem->setObjectName("problema");
  problem->setWordWrap(true);
  problem->setStyleSheet("color: #b00020");
  if (printers.empty()) problem->setText("CUPS no tiene ninguna impresora.");
  print_ = new QPushButton("&Imprimir", this);
  print_->setObjectName("imprimir");
  print_->setDefault(true);
  // With shown 0 and all 5 printing is still offered, for the five; it takes a printer and at
  // least one cheque in the register.
  print_->setEnabled(!printers.empty() && all > 0);
  auto* cancel = new QPushButton("&Cancelar", this);
  cancel->setObjectName("cancelar");
  connect(print_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* form = new QFormLayout;
  form->addRow("Impresora:", printer_);
  form->addRow("Cheques:", shown_);
  form->addRow(QString(), all_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(print_);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(what);
  layout->addLayout(form);
  layout->addWidget(problem);
  layout->addLayout(buttons);
}

std::string PendingDialog::printer() const {
  // Empty when there are no printers, as the box then has no current item.
  return printer_->currentData().toString().toStdString();
}

bool PendingDialog::only_shown() const { return shown_->isChecked(); }

}  // namespace desk
