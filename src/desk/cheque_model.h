// The payment desk's table of the cheque register, apart from any widget.
//
// ChequeModel holds the register's cheques as read from the database, with
// the reason a cheque is where it is (why it did not reach paper, or why it
// was voided) and whether the clerk confirmed it; ChequeFilter is the view's
// order of them, narrowed by bank account, status and a date range (of the
// cheque's date) as `voq73 cheques` narrows them, and sorted by any column.
// Its totals are those of the cheques it shows: per status and all together,
// and the register's own view of them (ChequeTotals): what is still drawn
// on the bank ("girado vigente") apart from what was voided or spoiled.
// It also says which of the cheques it shows await paper or the clerk's
// confirmation, and gives the register's own filter for the former.
//
// Filtering and sorting cost one pass over the cheques (a sort, n log n), at
// any size of register. Nothing here cuts a text: the model gives the longest
// text of a column for a view to size it to.
//
// Both are QtCore classes: they are tested without a screen. GUI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QDate>
#include <QSortFilterProxyModel>
#include <cstdint>
#include <string>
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

  // The rows' places in the column's order (sort_ranks): by the raw values
  // kValueRole gives, an account by its bank and then its number, a payee
  // by name and then NIT. Worked out on first use after set_cheques.
  const std::vector<std::uint32_t>& sort_ranks(int column) const;

  // The longest text (in characters) the column shows, for a view to size
  // the column to its content: a view measures only a sample of the rows.
  QString longest_text(int column) const;

  // A sort asks for two indexes a comparison: bounds checked here, without
  // the virtual calls of QAbstractItemModel::hasIndex.
  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  // Texts whole, never cut; Qt::ToolTipRole gives the payee's (name and NIT)
  // and, on the state and the reason, the reason.
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;

 private:
  std::vector<RegisterCheque> cheques_;
  mutable std::vector<std::uint32_t> ranks_[kColumns];  // empty until asked for
};

// The day number (text::day_number) of a date.
std::int32_t day_of(const QDate& d);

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

// What a set of cheques adds up to, as the register sees it. A voided or a
// spoiled cheque pays nothing: it is counted apart and never in what is
// still drawn on the bank.
struct ChequeTotals {
  // Per state, in the order of a cheque's life (cheque_states()); a state
  // without cheques is left out, one the register does not know comes last.
  std::vector<ChequeTotal> states;
  // "Girado vigente": the cheques that still pay their order
  // (kutil::is_outstanding: GIRADO, IMPRESO, EXPORTADO, SIN IMPRIMIR).
  ChequeTotal outstanding;
  ChequeTotal voided;   // ANULADO
  ChequeTotal spoiled;  // DAÑADO
  // Every cheque; its amount adds voided and spoiled forms to the rest.
  ChequeTotal all;

  // One line in Spanish: "Girado vigente: 3 cheques, $ 1.290 (GIRADO 1,
  // IMPRESO 2) · ANULADO: 1 cheque, $ 250,50 · DAÑADO: 1 cheque, $ 0 ·
  // 5 cheques en total"; the voided and spoiled parts only when there are any.
  QString line() const;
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
  // The same cheques as the register counts them: girado vigente, voided
  // and spoiled apart.
  ChequeTotals register_totals() const;
  // The cheque of a row shown.
  const RegisterCheque& cheque_at(int row) const;
  // The cheques shown that await paper, or the clerk's confirmation.
  std::vector<RegisterCheque> shown_awaiting_paper() const;
  std::vector<RegisterCheque> shown_awaiting_confirmation() const;
  // The register's filter (Windows-1252) that takes the SIN IMPRIMIR cheques
  // this view shows: its account and dates. Meant for a view that shows
  // some: an account the model holds no cheque of is no account at all.
  kutil::ChequeFilter awaiting_paper_filter() const;
  // The register's filter (Windows-1252) that lists what this view shows:
  // its account, state and dates (the cheques' own); and the same in words
  // (UTF-8), "todos los cheques del registro" for none.
  kutil::ChequeFilter register_filter() const;
  QString filter_text() const;

 signals:
  void shown_changed();

 protected:
  bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;
  // By the model's sort_ranks.
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  void refilter();

  ChequeModel* model_;
  QString account_;
  QDate from_, to_;
  // The same as the cheques hold them (UTF-8, YYYY-MM-DD; "" for none).
  std::string account_utf8_, status_, from_iso_, to_iso_;
};

}  // namespace desk
