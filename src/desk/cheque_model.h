// The payment desk's table of the cheque register, apart from any widget.
//
// ChequeModel holds the register's cheques as read from the database, with
// the reason a cheque is where it is (why it did not reach paper, or why it
// was voided) and whether the clerk confirmed it; ChequeFilter is the view's
// order of them, narrowed by bank account, status and a date range (of the
// cheque's date) as `voq73 cheques` narrows them, and sorted by any column.
// Its totals are those of the cheques it shows: per status and all together.
// It also says which of the cheques it shows await paper or the clerk's
// confirmation, and gives the register's own filter for the former.
//
// Both are QtCore classes: they are tested without a screen. GUI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QDate>
#include <QSortFilterProxyModel>
#include <vector>

#include "desk/orders.h"
#include "kutil/cheque_register.h"

namespace desk {

class ChequeModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column {
    kAccount,
    kNumber,
    kDate,
    kStatus,
    kReason,     // SIN IMPRIMIR, GIRADO: why not on paper; ANULADO, DAÑADO: the void's
    kConfirmed,  // IMPRESO, EXPORTADO: "sí" or "no"; blank for the others
    kAmount,
    kPayee,
    kOrder,
    kVoucher,
    kColumns
  };
  // The role that sorts and filters: the raw value (number and amount as
  // numbers, account as "BANK ACCOUNT").
  static constexpr int kValueRole = Qt::UserRole;

  explicit ChequeModel(QObject* parent = nullptr);

  void set_cheques(std::vector<RegisterCheque> cheques);
  const RegisterCheque& cheque(int row) const { return cheques_[row]; }
  const std::vector<RegisterCheque>& cheques() const { return cheques_; }
  int count() const { return static_cast<int>(cheques_.size()); }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;

 private:
  std::vector<RegisterCheque> cheques_;
};

// A bank account as the filter and the table name it: "BANK ACCOUNT".
QString account_key(const RegisterCheque& c);

// The states of the register, in the order of a cheque's life (UTF-8).
std::vector<QString> cheque_states();

// Whether the cheque waits to be printed (SIN IMPRIMIR), or is on paper and
// waits for the clerk's word (IMPRESO, EXPORTADO, not confirmed).
bool awaits_paper(const RegisterCheque& c);
bool awaits_confirmation(const RegisterCheque& c);

struct ChequeTotal {
  QString status;  // "" for all the cheques shown
  int count = 0;
  double amount = 0;
};

class ChequeFilter : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  explicit ChequeFilter(ChequeModel* model, QObject* parent = nullptr);

  void set_account(const QString& key);    // empty: every account
  void set_status(const QString& status);  // empty: every status
  // An invalid date leaves that end of the range open.
  void set_dates(const QDate& from, const QDate& to);

  // The cheques shown, per status in the order of the statuses' names, then
  // all of them (status "").
  std::vector<ChequeTotal> totals() const;
  // The cheque of a row shown.
  const RegisterCheque& cheque_at(int row) const;
  // The cheques shown that await paper, or the clerk's confirmation.
  std::vector<RegisterCheque> shown_awaiting_paper() const;
  std::vector<RegisterCheque> shown_awaiting_confirmation() const;
  // The register's filter (Windows-1252) that takes the SIN IMPRIMIR cheques
  // this view shows: its account and dates. Meant for a view that shows
  // some: an account the model holds no cheque of is no account at all.
  kutil::ChequeFilter awaiting_paper_filter() const;

 signals:
  void shown_changed();

 protected:
  bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

 private:
  void refilter();

  ChequeModel* model_;
  QString account_, status_;
  QDate from_, to_;
};

}  // namespace desk
