/*
 * Builds the confirmation a clerk sees before cheques are voided, and holds the answers. The
 * constructor words the title, the summary and the checkbox for one cheque or for several, then
 * wires the buttons to Qt's accept and reject. The accept button follows the reason field through
 * reason(), the same trimmed text the caller reads afterwards, so the check and the result cannot
 * disagree.
 */
#include "desk/void_dialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "desk/order_model.h"

namespace desk {

namespace {

// With 10 cheques, 8 get a line and the last line of the list says 2 more; with exactly 8 there is
// no counting line.
constexpr std::size_t kListed = 8;  // cheques named one a line; the rest are counted

QString q(const std::string& utf8) { return QString::fromStdString(utf8); }

QString described(const RegisterCheque& c) {
  return q("Cheque " + c.number + " de la cuenta " + c.bank + " " + c.account +
           (c.payee.empty() ? "" : ", a " + c.payee)) +
         " por " + money(c.amount) + (c.order.empty() ? QString() : q(", orden " + c.order));
}

// One line of a list of several.
QString listed(const RegisterCheque& c) {
  return q(c.number + " · " + c.bank + " " + c.account + (c.payee.empty() ? "" : " · " + c.payee)) +
         " · " + money(c.amount) + (c.order.empty() ? QString() : q(" · orden " + c.order));
}

}  // namespace

VoidDialog::VoidDialog(const std::vector<RegisterCheque>& cheques, QWidget* parent)
    : QDialog(parent) {
  setObjectName("anular");
  // Any other count, zero included, takes the plural wording and the list form.
  const bool one = cheques.size() == 1;
  setWindowTitle(one ? "Anular cheque" : QString("Anular %1 cheques").arg(cheques.size()));
  setModal(true);
  QStringList lines;
  if (!one) lines << QString("Se anulan %1 cheques:").arg(cheques.size());
  for (std::size_t i = 0; i < cheques.size() && i < kListed; ++i)
    lines << (one ? described(cheques[i]) + "." : "  " + listed(cheques[i]));
  if (cheques.size() > kListed) lines << QString("y %1 cheques más.").arg(cheques.size() - kListed);
  lines << (one ? "Su comprobante se reversa y la orden vuelve a quedar pendiente."
                : "Cada uno se anula por separado: su comprobante se reversa y su orden vuelve "
                  "a quedar pendiente; si el registro rechaza uno, los demás se anulan igual.");
  auto* what = new QLabel(lines.join('\n'), this);
  what->setObjectName("cheques_a_anular");
  what->setWordWrap(true);
  // Each cheque on a line of its own where the screen allows.
  const QFontMetrics metrics = what->fontMetrics();
  int widest = 0;
  // The closing explanation, always the last entry, is left out of the measure: it is long and
  // meant to wrap, and would otherwise set the width by itself.
  for (const QString& line : lines.mid(0, lines.size() - 1))
    widest = std::max(widest, metrics.horizontalAdvance(line) + metrics.averageCharWidth() * 2);
  // Bounds in average characters follow the label's font: at 7 pixels each, the minimum width
  // stays between 490 and 980, and longer lines wrap if the label gets no more room.
  what->setMinimumWidth(
      std::clamp(widest, metrics.averageCharWidth() * 70, metrics.averageCharWidth() * 140));
  reason_ = new QLineEdit(this);
  reason_->setObjectName("motivo");
  reason_->setMaxLength(100);  // what the register keeps of it
  reason_->setPlaceholderText("Obligatorio");
  spoiled_ = new QCheckBox(one ? "Cheque &dañado" : "Cheques &dañados", this);
  spoiled_->setObjectName("danado");
  spoiled_->setToolTip("El formato salió dañado de la impresora: queda DAÑADO y no ANULADO");
  accept_ = new QPushButton("&Anular", this);
  accept_->setObjectName("aceptar");
  accept_->setDefault(true);
  // Must start disabled: the field is created empty and textChanged fires only on a change. Typing
  // only blanks leaves it disabled, because reason() trims.
  accept_->setEnabled(false);
  auto* cancel = new QPushButton("&Cancelar", this);
  cancel->setObjectName("cancelar");
  connect(reason_, &QLineEdit::textChanged, this,
          [this] { accept_->setEnabled(!reason().isEmpty()); });
  connect(accept_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* reason_label = new QLabel("&Motivo:", this);
  reason_label->setBuddy(reason_);
  // Created without a parent; addLayout() below hands it to the dialog's main layout, which then
  // owns it.
  auto* form = new QFormLayout;
  form->addRow(reason_label, reason_);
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
