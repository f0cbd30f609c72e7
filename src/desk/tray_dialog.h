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
// tray_problem() and tray_first_cheques() hold the rules, apart from the
// widgets. GUI thread only.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "desk/orders.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace desk {

// Why `typed` cannot be the first number in the tray (Spanish), or "" when
// it can: a positive whole number of at most nine digits, for the one
// account of the selection, not below its next cheque. Empty is always fine.
QString tray_problem(const std::vector<TrayAccount>& accounts, const QString& typed);

// RunOptions::first_cheques for an answer tray_problem() accepts:
// "BANK:ACCOUNT:N" (UTF-8), or none for an empty one.
std::vector<std::string> tray_first_cheques(const std::vector<TrayAccount>& accounts,
                                            const QString& typed);

class TrayDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TrayDialog(std::vector<TrayAccount> accounts, QWidget* parent = nullptr);

  std::vector<std::string> first_cheques() const;
  bool renumber() const;

 private:
  void check();

  std::vector<TrayAccount> accounts_;
  QLineEdit* first_;
  QCheckBox* renumber_;
  QLabel* problem_;
  QPushButton* accept_;
};

}  // namespace desk
