/*
 * Works out which bank accounts can pay the pending orders and which orders belong to each.
 * read_paying_accounts() gathers accounts in a map keyed by bank and account, first from BCT and
 * then from the detail rows of CIGD, and counts the pending orders on each. It leaves an
 * order-to-account map beside the list, and orders_of_account() filters by that map without
 * touching the database again.
 */
#include "desk/accounts.h"

#include "kdata/kdata.h"
#include "kutil/kutil.h"
#include "text/text.h"

namespace desk {

namespace {

template <class Field>
std::string utf8(const Field& f) {
  return text::to_utf8(text::clip(f.view()));
}

}  // namespace

std::string paying_account_key(std::string_view bank, std::string_view account) {
  return std::string(bank) + " " + std::string(account);
}

PayingAccounts read_paying_accounts(std::string_view company,
                                    const std::vector<PendingOrder>& orders, std::string& error) {
  kdata::Session& s = kdata::session();
  PayingAccounts out;
  std::map<std::string, PayingAccount> by_key;

  // Bank names are only for display: if BCO cannot be read the accounts come back with a blank
  // name, whereas a failure on BCT or CIGD ends the call with an error.
  std::map<std::string, std::string> bank_names;
  kdata::File<kdata::BCORecord> bco{s};
  if (bco.set_sql("SELECT * FROM BCO") == kdata::kOk)
    while (bco.next() == kdata::kOk) bank_names[utf8(bco.CODIGO)] = utf8(bco.DESCRIPCION);

  kdata::File<kdata::BCTRecord> bct{s};
  const std::string of_company =
      text::is_blank(company)
          ? std::string()
          : " WHERE COMPANIA = " + kutil::FNSQLFMT(std::string(text::clip(company)));
  if (bct.set_sql("SELECT * FROM BCT" + of_company) != kdata::kOk) {
    error = text::to_utf8(bct.error_text());
    return {};
  }
  while (bct.next() == kdata::kOk) {
    PayingAccount a;
    a.bank = utf8(bct.BANCO);
    a.account = utf8(bct.CTA_BCO);
    a.next = bct.SIG_CHEQUE;
    a.in_bct = true;
    // The first row of a repeated bank and account is kept.
    by_key.try_emplace(paying_account_key(a.bank, a.account), std::move(a));
  }

  // The first detail row of each order, in the order the desk's list reads them.
  kdata::File<kdata::CIGDRecord> cigd{s};
  if (cigd.set_sql("SELECT * FROM CIGD ORDER BY CNSCIG, CNSFCT") != kdata::kOk) {
    error = text::to_utf8(cigd.error_text());
    return {};
  }
  while (cigd.next() == kdata::kOk) {
    // A detail row without a bank is passed over, so the first row that has one decides.
    if (cigd.BANCO.blank()) continue;
    const std::string key = paying_account_key(utf8(cigd.BANCO), utf8(cigd.CTA_BCO));
    // try_emplace keeps the first key seen, which makes the ORDER BY above matter. A row with
    // CNSCIGT also names the account of that 'G' order, taken from the first such row read.
    out.account_of.try_emplace({'N', utf8(cigd.CNSCIG)}, key);
    if (!cigd.CNSCIGT.blank()) out.account_of.try_emplace({'G', utf8(cigd.CNSCIGT)}, key);
  }

  for (const PendingOrder& o : orders) {
    auto it = out.account_of.find({o.clase, o.consecutive});
    if (it == out.account_of.end()) continue;
    auto [at, added] = by_key.try_emplace(it->second);
    if (added) {
      // Paid from an account BCT does not have: bank and account from the key.
      const std::size_t blank = it->second.find(' ');
      // The key is cut at its first blank: "07 123 4" gives bank "07" and account "123 4".
      at->second.bank = it->second.substr(0, blank);
      at->second.account = blank == std::string::npos ? "" : it->second.substr(blank + 1);
    }
    ++at->second.pending;
  }
  for (auto& [key, a] : by_key) {
    if (auto name = bank_names.find(a.bank); name != bank_names.end()) a.bank_name = name->second;
    out.accounts.push_back(std::move(a));
  }
  return out;
}

std::vector<PendingOrder> orders_of_account(const std::vector<PendingOrder>& orders,
                                            const PayingAccounts& accounts,
                                            const std::string& key) {
  std::vector<PendingOrder> out;
  for (const PendingOrder& o : orders) {
    auto it = accounts.account_of.find({o.clase, o.consecutive});
    if (it != accounts.account_of.end() && it->second == key) out.push_back(o);
  }
  return out;
}

}  // namespace desk
