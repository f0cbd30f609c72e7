// The bank accounts the desk pays from: one chequebook at a time.
//
// A clerk prints the cheques of one bank account at a time, since the forms
// in the printer are that account's. The desk first asks which account pays
// (or "all of them", for a run that only writes files) and lists only the
// orders it pays. An order is paid from the account of its first detail row
// (CIGD, by invoice), as the desk's order list names its bank; the accounts
// are those of the company's BCT, each with its next cheque, and any account
// that a pending order pays from without being in BCT (the run refuses such
// an order, and the desk still shows it).
//
// read_paying_accounts() works on the calling thread's open session (the
// desk's worker); the rest is plain data. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desk/orders.h"

namespace desk {

struct PayingAccount {
  std::string bank, bank_name, account;
  std::int32_t next = 0;  // BCT.SIG_CHEQUE; 0 for an account not in BCT
  bool in_bct = false;
  int pending = 0;  // pending orders it pays
};

// The key that names an account: "BANK ACCOUNT", as the register's tab does.
std::string paying_account_key(std::string_view bank, std::string_view account);

// An order as the desk names it: class ('N', 'G') and consecutive.
using OrderKey = std::pair<char, std::string>;

struct PayingAccounts {
  std::vector<PayingAccount> accounts;         // by bank and account
  std::map<OrderKey, std::string> account_of;  // each order with a bank: its account's key
};

// The accounts of `company_cp1252`'s BCT (every company when blank), and the
// account each order pays from; `pending` counts the orders of `orders`.
// Empty, with `error` set (UTF-8), when BCT or the detail rows cannot be read.
PayingAccounts read_paying_accounts(std::string_view company_cp1252,
                                    const std::vector<PendingOrder>& orders, std::string& error);

// The orders of `orders` that `key` pays, in their order.
std::vector<PendingOrder> orders_of_account(const std::vector<PendingOrder>& orders,
                                            const PayingAccounts& accounts, const std::string& key);

}  // namespace desk
