#include "desk/confirm_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace desk {

ConfirmDialog::ConfirmDialog(std::vector<ConfirmCheque> cheques, const QString& printer,
                             QWidget* parent)
    : QDialog(parent) {
  setObjectName("confirmar");
  setWindowTitle("¿Salieron bien los cheques?");
  setModal(true);
  model_ = new ConfirmModel(std::move(cheques), this);
  const int n = model_->rowCount();
  auto* question = new QLabel(
      QString("Se imprimi%1 %2 cheque%3%4. Revise los formatos: marque los que salieron dañados "
              "(atascados, corridos, ilegibles); se anulan como DAÑADO y su comprobante se "
              "imprime de nuevo en el siguiente cheque de la cuenta.")
          .arg(n == 1 ? "ó" : "eron")
          .arg(n)
          .arg(n == 1 ? "" : "s")
          .arg(printer.isEmpty() ? QString() : " en " + printer),
      this);
  question->setWordWrap(true);

  table_ = new QTableView(this);
  table_->setObjectName("cheques_impresos");
  table_->setModel(model_);
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->resizeColumnsToContents();
  const int em = table_->fontMetrics().averageCharWidth();
  table_->setColumnWidth(ConfirmModel::kPayee, 36 * em);
  table_->setMinimumWidth(100 * em);

  all_good_ = new QPushButton("Todos bien", this);
  all_good_->setObjectName("todos_bien");
  all_good_->setDefault(true);
  reprint_ = new QPushButton("Reimprimir dañados", this);
  reprint_->setObjectName("reimprimir_danados");
  reprint_->setEnabled(false);
  auto* later = new QPushButton("Más tarde", this);
  later->setObjectName("mas_tarde");
  later->setToolTip("Los cheques quedan sin confirmar; el escritorio lo recuerda al abrir");
  connect(model_, &ConfirmModel::damaged_changed, this, [this] {
    const bool any = !model_->damaged().empty();
    reprint_->setEnabled(any);
    all_good_->setEnabled(!any);
  });
  connect(all_good_, &QPushButton::clicked, this, [this] {
    answer_ = Answer::kAllGood;
    accept();
  });
  connect(reprint_, &QPushButton::clicked, this, [this] {
    answer_ = Answer::kReprintDamaged;
    accept();
  });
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
