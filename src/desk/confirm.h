// The clerk's word on the cheques a printer put on paper, apart from any
// widget.
//
// After a print the desk lists the cheques that came out (ConfirmCheque),
// one row each in a ConfirmModel whose first column is a tick for a form that
// came out damaged. The answer goes to the register as kutil::confirm_cheques
// requests, built by confirm_requests(): one per account for the run's
// numbers from the lowest to the highest, so that the register checks the
// stretch of forms the printer used; where the numbers of one account are not
// consecutive (an order that brought its own number), one per stretch, so
// that no cheque of another run is confirmed with them.
//
// ConfirmModel is a QtCore class: it is tested without a screen. GUI thread
// only; confirm_requests() is plain data.
#pragma once

#include <QAbstractTableModel>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "app/host.h"
#include "desk/orders.h"
#include "kutil/cheque_register.h"

namespace desk {

// A cheque to confirm (UTF-8). Payee and amount come from the register when
// the desk has read it; empty and 0 otherwise.
struct ConfirmCheque {
  std::string bank, account, number;
  std::int32_t numero = 0;
  std::string order, payee;
  double amount = 0;
};

// The cheques of `cheques` that are IMPRESO, by bank, account and number,
// with payee and amount from `known` where it holds them.
std::vector<ConfirmCheque> printed_cheques(const std::vector<app::ChequeSummary>& cheques,
                                           const std::vector<RegisterCheque>& known);
// The same for register cheques (the Cheques tab's, awaiting confirmation).
std::vector<ConfirmCheque> cheques_to_confirm(const std::vector<RegisterCheque>& cheques);

// The queue whose jobs put every one of `cheques` on paper (CHQ.TRABAJO is
// "QUEUE-ID"), or "" when they name none or several.
std::string printer_of(const std::vector<RegisterCheque>& cheques);

// The requests that say the cheques came out well except those of
// `damaged` (indexes into `cheques`); bank and account in Windows-1252.
std::vector<kutil::ConfirmRequest> confirm_requests(const std::vector<ConfirmCheque>& cheques,
                                                    const std::set<int>& damaged);

class ConfirmModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kDamaged, kAccount, kNumber, kOrder, kPayee, kAmount, kColumns };

  explicit ConfirmModel(std::vector<ConfirmCheque> cheques, QObject* parent = nullptr);

  const std::vector<ConfirmCheque>& cheques() const { return cheques_; }
  const std::set<int>& damaged() const { return damaged_; }
  void set_damaged(int row, bool on);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;

 signals:
  void damaged_changed();

 private:
  std::vector<ConfirmCheque> cheques_;
  std::set<int> damaged_;
};

}  // namespace desk
