// The desk's tab of the cheque register: its cheques filtered by account,
// state and dates, with their totals, and the actions on them: "Confirmar
// impresos…", "Imprimir pendientes…", "Anular cheque…" (one or several
// selected), "Archivo para el banco…" and "Imprimir relación…" (the cheques
// listed), each asked of the window through a signal, and below them the
// last thing a void or a print said.
//
// The tab shows what the window hands it; it reads and writes nothing
// itself. GUI thread only.
#pragma once

#include <QWidget>
#include <vector>

#include "desk/cheque_model.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTableView;

namespace desk {

class ChequesTab : public QWidget {
  Q_OBJECT

 public:
  explicit ChequesTab(QWidget* parent = nullptr);

  ChequeModel* cheques() const { return model_; }
  ChequeFilter* filter() const { return filter_; }

  // The register as just read; the account chosen, the rows selected and
  // the part of the list shown are kept.
  void show_register(std::vector<RegisterCheque> cheques);
  // Which actions are on: none while the desk is busy; the void only with
  // its right, and `void_grant` says how to get it.
  void show_rights(bool idle, bool may_void, const QString& void_grant);
  // The selected cheques that still pay their orders.
  std::vector<RegisterCheque> selected_outstanding() const;
  // The account the list is filtered by ("BANCO:CUENTA"), empty for all.
  QString account() const;

  void set_void_text(const QString& text);
  void set_paper_text(const QString& text);

 signals:
  void void_requested();
  void pending_requested();
  void confirm_requested();
  void bank_file_requested();
  void report_requested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void show_totals();

  bool idle_ = true;
  bool may_void_ = false;
  QString void_grant_;
  ChequeModel* model_;
  ChequeFilter* filter_;
  QComboBox* account_;
  QComboBox* status_;
  QCheckBox* from_on_;
  QDateEdit* from_;
  QCheckBox* to_on_;
  QDateEdit* to_;
  QTableView* table_ = nullptr;
  QLabel* totals_;
  QPushButton* void_;
  QLabel* void_result_;
  QPushButton* pending_;
  QPushButton* confirm_;
  QPushButton* bank_file_;
  QPushButton* report_;
  QLabel* paper_result_;
};

}  // namespace desk
