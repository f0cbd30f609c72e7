// Voiding several cheques of the register at once, from the desk.
//
// The clerk selects the cheques, gives one reason (and whether the forms are
// spoiled) and confirms once. The right to void (kutil::kVoidProcess) is
// asked once, with the access check's own stop message and error-log record
// when it is missing; then each cheque is voided by kutil::void_cheque in a
// transaction of its own, so that one the register refuses (voided
// meanwhile, a voucher that cannot be reversed) leaves the others done.
//
// void_cheques() runs on the calling thread (the desk's worker) with the
// desk's Ui current there; it opens the session it needs and closes it.
// Texts in and out are UTF-8.
#pragma once

#include <string>
#include <vector>

#include "app/host.h"

namespace desk {

struct ChequeToVoid {
  std::string bank, account, number;
};

struct VoidedCheque {
  ChequeToVoid cheque;
  bool done = false;
  std::string message;  // what the register did, or why not
};

struct VoidResult {
  // Why nothing was tried (the database, the right), "" when each cheque was.
  std::string refused;
  std::vector<VoidedCheque> cheques;  // in the order given
};

// As `base`'s user and application, on `base`'s database.
VoidResult void_cheques(const app::RunOptions& base, const std::vector<ChequeToVoid>& cheques,
                        const std::string& reason, bool spoiled);

// One line a cheque, or the refusal.
std::vector<std::string> void_lines(const VoidResult& result);

}  // namespace desk
