// The desk's question after a print: did the cheques come out well?
//
// It lists the cheques the printer put on paper (a ConfirmModel) with a tick
// per cheque for a damaged form, and offers two answers: "Todos bien" (every
// one came out well) and "Reimprimir dañados", enabled once a cheque is
// ticked (the ticked ones are spoiled and their vouchers printed again on new
// numbers). Closing it gives no answer: the cheques stay unconfirmed. It only
// asks; the desk writes the answer to the register on its worker thread.
//
// Spoiling a form is a void, and needs its right: for a user without it
// (`may_spoil` false) the ticks cannot be set and "Reimprimir dañados" stays
// disabled, each saying which grant allows it (`grant`); "Todos bien" and
// "Más tarde" are offered as ever.
#pragma once

#include <QDialog>
#include <vector>

#include "desk/confirm.h"

class QPushButton;
class QTableView;

namespace desk {

class ConfirmDialog : public QDialog {
  Q_OBJECT

 public:
  // `printer`: where they were printed (UTF-8), named in the question.
  ConfirmDialog(std::vector<ConfirmCheque> cheques, const QString& printer,
                QWidget* parent = nullptr);
  // `grant`: the command that gives the right to spoil, for the tooltips.
  ConfirmDialog(std::vector<ConfirmCheque> cheques, const QString& printer, bool may_spoil,
                const QString& grant, QWidget* parent = nullptr);

  enum class Answer { kNone, kAllGood, kReprintDamaged };
  Answer answer() const { return answer_; }
  ConfirmModel* model() const { return model_; }
  bool may_spoil() const { return may_spoil_; }

 private:
  bool may_spoil_ = true;
  ConfirmModel* model_;
  QTableView* table_;
  QPushButton* all_good_;
  QPushButton* reprint_;
  Answer answer_ = Answer::kNone;
};

}  // namespace desk
