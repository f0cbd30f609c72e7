/*
 * Asks whether a print came out well and keeps the answer for the caller. The ticks live in a
 * ConfirmModel; each change to them decides which of the two answers is enabled, so "all good" and
 * "reprint" are never open together. A user without the right to spoil sees the same model through
 * a proxy that locks the tick column. The caller reads answer() once the dialog closes, and the
 * ticked rows from model().
 */
#include "desk/confirm_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace desk {

namespace {

// The cheques as the table shows them to a user who may not spoil a form:
// the damaged ticks shown, never set.
class WithoutSpoiling : public QIdentityProxyModel {
 public:
  // An identity proxy keeps rows and columns as they are, so ConfirmModel's column numbers hold
  // for its indexes too.
  WithoutSpoiling(ConfirmModel* model, QString why, QObject* parent)
      : QIdentityProxyModel(parent), why_(std::move(why)) {
    setSourceModel(model);
  }
  // Takes away both the checkable and the enabled flag, so the box looks greyed and a click does
  // not toggle it.
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    Qt::ItemFlags f = QIdentityProxyModel::flags(index);
    if (index.column() == ConfirmModel::kDamaged)
      f &= ~(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    return f;
  }
  // Refuses the tick here too, as setData() can be called without looking at flags().
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (index.column() == ConfirmModel::kDamaged) return false;
    return QIdentityProxyModel::setData(index, value, role);
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::ToolTipRole && index.column() == ConfirmModel::kDamaged) return why_;
    return QIdentityProxyModel::data(index, role);
  }

 private:
  QString why_;
};

}  // namespace

// For a user who may spoil; the empty grant is never shown, since its text is used only without
// the right.
ConfirmDialog::ConfirmDialog(std::vector<ConfirmCheque> cheques, const QString& printer,
                             QWidget* parent)
    : ConfirmDialog(std::move(cheques), printer, true, QString(), parent) {}

ConfirmDialog::ConfirmDialog(std::vector<ConfirmCheque> cheques, const QString& printer,
                             bool may_spoil, const QString& grant, QWidget* parent)
    : QDialog(parent), may_spoil_(may_spoil) {
  setObjectName("confirmar");
  setWindowTitle("¿Salieron bien los cheques?");
  setModal(true);
  model_ = new ConfirmModel(std::move(cheques), this);
  const int n = model_->rowCount();
  // With one cheque and no printer this reads "Se imprimió 1 cheque. "; with three on "caja", "Se
  // imprimieron 3 cheques en caja. ". The printer's name goes in last, so a percent sign in it is
  // not taken for a placeholder.
  const QString printed = QString("Se imprimi%1 %2 cheque%3%4. ")
                              .arg(n == 1 ? "ó" : "eron")
                              .arg(n)
                              .arg(n == 1 ? "" : "s")
                              .arg(printer.isEmpty() ? QString() : " en " + printer);
  const QString no_right =
      "Su usuario no tiene permiso para anular cheques, y un formato dañado se anula: pídalo "
      "con " +
      grant + ".";
  auto* question = new QLabel(
      printed + (may_spoil ? "Revise los formatos: marque los que salieron dañados (atascados, "
                             "corridos, ilegibles); se anulan como DAÑADO y su comprobante se "
                             "imprime de nuevo en el siguiente cheque de la cuenta."
                           : "Revise los formatos. " + no_right +
                                 " Si alguno salió dañado, responda «Más tarde»."),
      this);
  question->setObjectName("pregunta");
  question->setWordWrap(true);

  table_ = new QTableView(this);
  table_->setObjectName("cheques_impresos");
  // model_ remains the source in both cases, so model() and the signal connected below work the
  // same with or without the proxy.
  if (may_spoil)
    table_->setModel(model_);
  else
    table_->setModel(new WithoutSpoiling(model_, no_right, this));
  table_->setWordWrap(false);
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->resizeColumnsToContents();
  const int em = table_->fontMetrics().averageCharWidth();
  // Set after resizeColumnsToContents(), which would otherwise overwrite it.
  table_->setColumnWidth(ConfirmModel::kPayee, 36 * em);
  table_->setMinimumWidth(100 * em);

  all_good_ = new QPushButton("&Todos bien", this);
  all_good_->setObjectName("todos_bien");
  // Enter means "all good" while nothing is ticked, and the reprint button starts disabled to
  // match.
  all_good_->setDefault(true);
  reprint_ = new QPushButton("&Reimprimir dañados", this);
  reprint_->setObjectName("reimprimir_danados");
  reprint_->setEnabled(false);
  if (!may_spoil) reprint_->setToolTip(no_right);
  auto* later = new QPushButton("&Más tarde", this);
  later->setObjectName("mas_tarde");
  later->setToolTip("Los cheques quedan sin confirmar; el escritorio lo recuerda al abrir");
  // The right is tested here as well as in the proxy, because model() hands out the source model,
  // where code can still set a tick. In that case neither answer is enabled and only "Más tarde"
  // is left.
  connect(model_, &ConfirmModel::damaged_changed, this, [this] {
    const bool any = !model_->damaged().empty();
    reprint_->setEnabled(any && may_spoil_);
    all_good_->setEnabled(!any);
  });
  connect(all_good_, &QPushButton::clicked, this, [this] {
    // Set before accept(), which announces the result, so whoever reacts to it already finds the
    // answer.
    answer_ = Answer::kAllGood;
    accept();
  });
  connect(reprint_, &QPushButton::clicked, this, [this] {
    answer_ = Answer::kReprintDamaged;
    accept();
  });
  // Leaves answer_ at kNone, the same as closing the window or pressing Escape.
  connect(later, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(later);
  buttons->addStretch(1);
  buttons->addWidget(reprint_);
  buttons->addWidget(all_good_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(question);
  layout->addWidget(table_, 1);
  layout->addLayout(buttons);
  resize(sizeHint().width(), 24 * table_->fontMetrics().height());
}

}  // namespace desk
