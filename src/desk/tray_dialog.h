// The desk's question before a posting run: where does the stack of cheque
// forms in the printer start?
//
// It names the accounts the ticked orders pay from and proposes the number
// the register holds as the account's next cheque (BCT.SIG_CHEQUE) when they
// pay from one; from several, or from none, it proposes nothing and takes
// nothing but an empty answer. An empty answer leaves the numbering as the
// orders and the accounts have it. With a number, every cheque of the run
// takes its account's next number from there; "Renumerar" lets an order
// that carries another number take the new one instead of being refused.
// The register has the last word: what it refuses comes back in the run's
// messages.
//
// A number that leaves more of the account's forms unused than the gap limit
// (RunOptions::first_cheque_gap_limit; a typed digit too many) is taken only
// with the exact count of numbers it spoils typed below it, which the run
// then passes on as RunOptions::first_cheque_gap.
//
// tray_problem(), tray_gap() and tray_first_cheques() hold the rules, apart from the
// widgets. GUI thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desk/orders.h"
#include "kutil/cheque_register.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace desk {

// Why `typed` cannot be the first number in the tray (Spanish), or "" when
// it can: a positive whole number of at most nine digits, for the one
// account of the selection, not below its next cheque; past `gap_limit`
// unused numbers, only with `confirmed_gap` the exact count. Empty is always fine.
QString tray_problem(const std::vector<TrayAccount>& accounts, const QString& typed,
                     std::int32_t gap_limit = kutil::kFirstChequeGapLimit,
                     const QString& confirmed_gap = QString());

// The numbers of the one account that `typed` leaves unused (from its next
// cheque up to the one before `typed`); 0 when none or unknown.
std::int32_t tray_gap(const std::vector<TrayAccount>& accounts, const QString& typed);

// RunOptions::first_cheques for an answer tray_problem() accepts:
// "BANK:ACCOUNT:N" (UTF-8), or none for an empty one.
std::vector<std::string> tray_first_cheques(const std::vector<TrayAccount>& accounts,
                                            const QString& typed);

class TrayDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TrayDialog(std::vector<TrayAccount> accounts, QWidget* parent = nullptr,
                      std::int32_t gap_limit = kutil::kFirstChequeGapLimit);

  std::vector<std::string> first_cheques() const;
  bool renumber() const;
  // The count the clerk confirmed for a gap over the limit; none otherwise.
  std::optional<std::int32_t> first_cheque_gap() const;

 private:
  void check();

  std::vector<TrayAccount> accounts_;
  std::int32_t gap_limit_;
  QLineEdit* first_;
  QLabel* gap_;
  QLabel* confirm_gap_label_;
  QLineEdit* confirm_gap_;
  QCheckBox* renumber_;
  QLabel* problem_;
  QPushButton* accept_;
};

}  // namespace desk
