/*
 * Asks for what is needed to write a bank's file: the paying account, the format, a range of dates
 * and the destination path. The dialog writes nothing itself; the caller reads the choices through
 * the accessors once it is accepted. Each change of a field runs check(), which alone decides
 * whether the accept button is enabled, and the accessors interpret the fields by the same
 * conventions: -1 for no account, empty data for a format taken from a file.
 */
#include "desk/bank_file_dialog.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "kutil/bank_file.h"

namespace desk {

namespace {

QString q(const std::string& utf8) { return QString::fromStdString(utf8); }

// A path and the button that browses for it.
QHBoxLayout* with_browse(QWidget* parent, QLineEdit* edit, const char* name, bool save,
                         const QString& filter) {
  auto* browse = new QPushButton("E&xaminar…", parent);
  browse->setObjectName(name);
  // A cancelled file dialog returns an empty string, and the path already in the field is then
  // kept.
  QObject::connect(browse, &QPushButton::clicked, parent, [parent, edit, save, filter] {
    const QString chosen =
        save ? QFileDialog::getSaveFileName(parent, "Archivo para el banco", edit->text(), filter)
             : QFileDialog::getOpenFileName(parent, "Formato del banco", edit->text(), filter);
    if (!chosen.isEmpty()) edit->setText(chosen);
  });
  auto* row = new QHBoxLayout;
  row->addWidget(edit, 1);
  row->addWidget(browse);
  return row;
}

}  // namespace

BankFileDialog::BankFileDialog(std::vector<std::pair<std::string, std::string>> accounts,
                               const QString& chosen, QWidget* parent)
    : QDialog(parent), accounts_(std::move(accounts)) {
  setObjectName("archivo_banco");
  setWindowTitle("Archivo para el banco");
  setModal(true);
  account_ = new QComboBox(this);
  account_->setObjectName("cuenta_banco");
  // The prompt takes position 0, so the account at index i sits at position i + 1. Each item
  // therefore carries its own index as data, and -1 here means that none is chosen.
  account_->addItem("Elija la cuenta…", -1);
  for (std::size_t i = 0; i < accounts_.size(); ++i) {
    const QString key = q(accounts_[i].first + " " + accounts_[i].second);
    account_->addItem(key, static_cast<int>(i));
    // The preselected account is matched by its text, bank and account joined by a blank. If none
    // matches, the prompt stays selected.
    if (key == chosen) account_->setCurrentIndex(account_->count() - 1);
  }
  // A single account is selected whatever was asked for, at position 1 because of the prompt.
  if (accounts_.size() == 1) account_->setCurrentIndex(1);
  format_ = new QComboBox(this);
  format_->setObjectName("formato_banco");
  for (std::string_view name : kutil::kBuiltinBankFormats)
    format_->addItem(q(std::string(name)), q(std::string(name)));
  // The empty data marks this entry as the one whose format comes from format_file_; the built-in
  // ones carry their name.
  format_->addItem("Archivo TOML del banco…", QString());
  format_file_ = new QLineEdit(this);
  format_file_->setObjectName("formato_archivo");
  format_file_->setPlaceholderText("Formato del banco (.toml)");
  from_ = new QDateEdit(QDate::currentDate(), this);
  from_->setObjectName("banco_desde");
  to_ = new QDateEdit(QDate::currentDate(), this);
  to_->setObjectName("banco_hasta");
  for (QDateEdit* d : {from_, to_}) {
    d->setCalendarPopup(true);
    d->setDisplayFormat("yyyy-MM-dd");
  }
  path_ = new QLineEdit(this);
  path_->setObjectName("archivo_destino");
  path_->setPlaceholderText("Dónde se escribe el archivo");
  accept_ = new QPushButton("&Escribir", this);
  accept_->setObjectName("aceptar");
  accept_->setDefault(true);
  auto* cancel = new QPushButton("&Cancelar", this);
  cancel->setObjectName("cancelar");
  connect(accept_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  for (QLineEdit* e : {format_file_, path_})
    connect(e, &QLineEdit::textChanged, this, &BankFileDialog::check);
  connect(account_, &QComboBox::currentIndexChanged, this, &BankFileDialog::check);
  connect(format_, &QComboBox::currentIndexChanged, this, &BankFileDialog::check);
  connect(from_, &QDateEdit::dateChanged, this, &BankFileDialog::check);
  connect(to_, &QDateEdit::dateChanged, this, &BankFileDialog::check);

  auto* form = new QFormLayout;
  form->addRow("C&uenta:", account_);
  form->addRow("&Formato:", format_);
  form->addRow(QString(), with_browse(this, format_file_, "examinar_formato", false,
                                      "Formatos (*.toml);;Todos (*)"));
  form->addRow("Girados &desde:", from_);
  form->addRow("&hasta:", to_);
  form->addRow("&Archivo:", with_browse(this, path_, "examinar_archivo", true, "Todos (*)"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(accept_);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
  // The first selections were made before the signals were connected, so the initial state of the
  // button and of the format field has to be set here.
  check();
}

// The file field counts only for a format of the bank's own; with a built-in one its text is
// ignored, though kept. Both dates may be the same day, but a range from 2024-05-02 to 2024-05-01
// disables the button.
void BankFileDialog::check() {
  const bool own_format = format_->currentData().toString().isEmpty();
  format_file_->setEnabled(own_format);
  accept_->setEnabled(account_->currentData().toInt() >= 0 &&
                      (!own_format || !format_file_->text().trimmed().isEmpty()) &&
                      !path_->text().trimmed().isEmpty() && from_->date() <= to_->date());
}

std::pair<std::string, std::string> BankFileDialog::account() const {
  // The item's data is the index into accounts_; with the prompt selected the result is a pair of
  // empty strings.
  const int at = account_->currentData().toInt();
  return at < 0 ? std::pair<std::string, std::string>() : accounts_.at(at);
}

// Returns either a built-in name or the path of a format file, with nothing to tell the caller
// which of the two it is.
std::string BankFileDialog::format() const {
  const QString builtin = format_->currentData().toString();
  return (builtin.isEmpty() ? format_file_->text().trimmed() : builtin).toStdString();
}

QDate BankFileDialog::from() const { return from_->date(); }

QDate BankFileDialog::to() const { return to_->date(); }

// Trimmed just as check() trims it, so the path of an accepted dialog is never empty.
std::string BankFileDialog::path() const { return path_->text().trimmed().toStdString(); }

}  // namespace desk
