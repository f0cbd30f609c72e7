// A deterministic demonstration company for trying and measuring the system.
//
// fill_demo writes into an empty database (schema created) a believable
// Colombian company "01" (its name, NIT, address and telephone in EPR): suppliers, banks and
// branches, payment forms, the company's bank accounts, a chart of accounts, voucher types and
// numbering, invoices, pending ordinary and global orders with their detail, one ordinary order in
// four already posted (state "C", its voucher header and balanced entries in the ledger, for a run
// that reprints without posting), settings at their defaults and one permitted user
// ("cajero" for application "CXP", process "VOQ73"). Every order is paid from
// one account of the company, a global order by one cheque for all its
// orders. A handful of orders fail one check each (missing supplier, unknown
// payment form, a transfer form, unknown bank, unknown branch, unknown
// invoice, a global order whose orders are paid from two accounts), so a run
// shows the error log at work. The same seed and number of orders always
// give the same rows. Everything is written in one transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kdata/kdata.h"

namespace kdata {

// Fills the session's database; nullopt on success, else a Spanish message.
// `orders` is the number of sound ordinary orders (at least 1, at most
// 100,000); the global orders and the failing orders come on top.
std::optional<std::string> fill_demo(Session& session, std::uint32_t seed, int orders);

// The pending orders to select, in consecutive order: ordinary orders (class
// 'N') that belong to no global order, then global orders (class 'G').
std::vector<std::pair<std::string, char>> pending_orders(Session& session);

}  // namespace kdata
