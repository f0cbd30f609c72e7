/*
 * Checks the number typed for the first form in the printer and builds the dialog around those
 * checks. The free functions hold the arithmetic and the messages; the dialog keeps no parsed
 * number, so check() works everything out again from the fields at each edit and enables Accept
 * only when there is no problem. The getters read the same fields again, and their answers are
 * meant for use after the dialog was accepted.
 */
#include "desk/tray_dialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace desk {

namespace {

QString q(const std::string& utf8) { return QString::fromStdString(utf8); }

QString account_name(const TrayAccount& a) { return q(a.bank + " " + a.account); }

}  // namespace

// The tests run from the text itself to the accounts and then to the gap, and the first that fails
// gives the message. Later steps lean on earlier ones: the number converts without overflow, and
// exactly one account is left when its next cheque is compared.
QString tray_problem(const std::vector<TrayAccount>& accounts, const QString& typed,
                     std::int32_t gap_limit, const QString& confirmed_gap) {
  const QString t = typed.trimmed();
  if (t.isEmpty()) return {};
  // Nine digits at most keep the value inside an int (999999999 is below 2147483647). Testing each
  // character also turns away signs, which toInt() would take.
  bool digits = t.size() <= 9;
  for (QChar c : t) digits = digits && c >= '0' && c <= '9';
  // Zeros alone pass the digit test, so the value is tested too: "000" is refused.
  if (!digits || t.toInt() <= 0)
    return "El primer cheque debe ser un número entero de 1 a 9 cifras.";
  if (accounts.empty())
    return "Las órdenes marcadas no pagan de ninguna cuenta bancaria: deje el número vacío.";
  if (accounts.size() > 1)
    return "Las órdenes marcadas pagan de varias cuentas: deje el número vacío o imprima cada "
           "cuenta por separado.";
  const TrayAccount& a = accounts.front();
  // An account without a next cheque has no lower bound. With next cheque 120, 119 is refused and
  // 120 is accepted.
  if (a.next > 0 && t.toInt() < a.next)
    return QString(
               "El siguiente cheque de la cuenta %1 es %2: el primero de la bandeja no puede "
               "ser menor.")
        .arg(account_name(a))
        .arg(a.next);
  const std::int32_t gap = tray_gap(accounts, t);
  // A gap equal to the limit still needs no confirmation.
  if (gap <= gap_limit) return {};
  const QString confirmed = confirmed_gap.trimmed();
  if (confirmed.isEmpty())
    return QString(
               "Ese número deja %1 cheques sin usar, más de los %2 que se dañan sin confirmar: "
               "si ese es el talonario, escriba abajo cuántos números se dañan.")
        .arg(gap)
        .arg(gap_limit);
  bool number = false;
  const int count = confirmed.toInt(&number);
  // The count must match exactly, which shows the clerk has seen how many numbers are lost. With a
  // limit of 50, next cheque 100 and 180 typed, the gap is 80 and only 80 is accepted. Text that
  // is no number is refused here as well.
  if (!number || count != gap)
    return QString("Escribió %1, pero se dañan %2 números: revise el primer cheque.")
        .arg(confirmed)
        .arg(gap);
  return {};
}

// Takes text that has not been checked yet, since check() calls it at every keystroke: what does
// not convert, or a number below the next cheque, counts as no gap. With next cheque 100, typing
// 105 gives 5, the numbers 100 to 104.
std::int32_t tray_gap(const std::vector<TrayAccount>& accounts, const QString& typed) {
  bool number = false;
  const int first = typed.trimmed().toInt(&number);
  if (!number || accounts.size() != 1 || accounts.front().next <= 0) return 0;
  return std::max(first - accounts.front().next, 0);
}

std::vector<std::string> tray_first_cheques(const std::vector<TrayAccount>& accounts,
                                            const QString& typed) {
  const QString t = typed.trimmed();
  if (t.isEmpty() || accounts.size() != 1) return {};
  const TrayAccount& a = accounts.front();
  // Going through toInt() drops leading zeros, so "00120" is passed on as 120. Text that does not
  // convert would come out as 0, which is why tray_problem() has to accept it first.
  return {a.bank + ":" + a.account + ":" + std::to_string(t.toInt())};
}

TrayDialog::TrayDialog(std::vector<TrayAccount> accounts, QWidget* parent, std::int32_t gap_limit)
    : QDialog(parent), accounts_(std::move(accounts)), gap_limit_(gap_limit) {
  setObjectName("bandeja");
  setWindowTitle("Cheques en la impresora");
  setModal(true);
  QStringList lines;
  for (const TrayAccount& a : accounts_) {
    lines << (a.next > 0 ? QString("Cuenta %1: su siguiente cheque es el %2.")
                               .arg(account_name(a))
                               .arg(a.next)
                         : QString("Cuenta %1: no tiene siguiente cheque.").arg(account_name(a)));
  }
  if (accounts_.empty()) lines << "Las órdenes marcadas no pagan de ninguna cuenta bancaria.";
  lines << "¿Con qué número empieza la pila de formatos en la impresora? Vacío: cada orden sale "
           "con el número que trae o con el siguiente de su cuenta.";
  auto* what = new QLabel(lines.join('\n'), this);
  what->setObjectName("cuentas");
  what->setWordWrap(true);
  // A wrapped label can shrink to a narrow column, so it gets room for about 64 average
  // characters; the problem label takes the same width below.
  what->setMinimumWidth(what->fontMetrics().averageCharWidth() * 64);

  first_ = new QLineEdit(this);
  first_->setObjectName("primer_cheque");
  first_->setMaxLength(9);
  // Filled in before the signals are connected, so check() does not run while some of the widgets
  // it uses are still missing. The proposed number is the next cheque itself, which leaves no gap.
  if (accounts_.size() == 1 && accounts_.front().next > 0)
    first_->setText(QString::number(accounts_.front().next));
  renumber_ = new QCheckBox("&Renumerar las órdenes que traen otro número", this);
  renumber_->setObjectName("renumerar");
  renumber_->setToolTip(
      "Sin esta marca, una orden cuyo detalle trae otro número de cheque se rechaza");
  // The forms a number above the next cheque spoils, said as it is typed.
  gap_ = new QLabel(this);
  gap_->setObjectName("salto");
  gap_->setWordWrap(true);
  confirm_gap_ = new QLineEdit(this);
  confirm_gap_->setObjectName("salto_confirmado");
  confirm_gap_->setMaxLength(9);
  confirm_gap_label_ = new QLabel("&Números que se dañan:", this);
  confirm_gap_label_->setBuddy(confirm_gap_);
  problem_ = new QLabel(this);
  problem_->setObjectName("problema");
  problem_->setWordWrap(true);
  problem_->setStyleSheet("color: #b00020");
  problem_->setMinimumWidth(what->minimumWidth());
  accept_ = new QPushButton("&Aceptar", this);
  accept_->setObjectName("aceptar");
  accept_->setDefault(true);
  auto* cancel = new QPushButton("&Cancelar", this);
  cancel->setObjectName("cancelar");
  connect(first_, &QLineEdit::textChanged, this, &TrayDialog::check);
  connect(confirm_gap_, &QLineEdit::textChanged, this, &TrayDialog::check);
  connect(accept_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* first_label = new QLabel("&Primer cheque en la bandeja:", this);
  first_label->setBuddy(first_);
  auto* form = new QFormLayout;
  form->addRow(first_label, first_);
  form->addRow(QString(), gap_);
  form->addRow(confirm_gap_label_, confirm_gap_);
  form->addRow(QString(), renumber_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(accept_);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(what);
  layout->addLayout(form);
  layout->addWidget(problem_);
  layout->addLayout(buttons);
  // The first state is set by hand, as no edit has been signalled yet. It must stay after the last
  // widget is created, because check() uses nearly all of them.
  check();
}

void TrayDialog::check() {
  const std::int32_t gap = tray_gap(accounts_, first_->text());
  const TrayAccount* only = accounts_.size() == 1 ? &accounts_.front() : nullptr;
  // The range ends one before the typed number: with next cheque 100 and 103 typed, it says 3
  // numbers, from 100 to 102.
  gap_->setText(gap > 0 && only ? QString("Se dañan %1 número%2 sin usar, del %3 al %4.")
                                      .arg(gap)
                                      .arg(gap == 1 ? "" : "s")
                                      .arg(only->next)
                                      .arg(only->next + gap - 1)
                                : QString());
  gap_->setVisible(gap > 0);
  const bool over = gap > gap_limit_;
  // Hiding the field does not clear it. If the gap goes over the limit again, the old count is
  // compared with the new gap and is refused unless they are equal.
  confirm_gap_->setVisible(over);
  confirm_gap_label_->setVisible(over);
  const QString problem =
      tray_problem(accounts_, first_->text(), gap_limit_, over ? confirm_gap_->text() : QString());
  problem_->setText(problem);
  accept_->setEnabled(problem.isEmpty());
  const bool numbered = !first_->text().trimmed().isEmpty();
  renumber_->setEnabled(numbered);
  // Renumbering has no meaning without a first number. Emptying the field drops the tick, and
  // typing a number again does not bring it back.
  if (!numbered) renumber_->setChecked(false);
}

std::vector<std::string> TrayDialog::first_cheques() const {
  return tray_first_cheques(accounts_, first_->text());
}

std::optional<std::int32_t> TrayDialog::first_cheque_gap() const {
  const std::int32_t gap = tray_gap(accounts_, first_->text());
  // Within the limit nothing was confirmed, so there is no count to pass on. Over it the computed
  // gap is returned instead of the typed text; the two agree once Accept could be pressed.
  if (gap <= gap_limit_ || first_cheques().empty()) return std::nullopt;
  return gap;
}

bool TrayDialog::renumber() const { return renumber_->isChecked() && !first_cheques().empty(); }

}  // namespace desk
