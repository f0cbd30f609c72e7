// The filters a clerk finds pending orders with on the command line, shared
// by `voq73 orders`, which lists them, and `voq73 run --pending`, which
// selects them: the same option names, the same matching as the desk
// (kutil::OrderCriteria), the same order.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kutil/pending_orders.h"

namespace app {

// The filters as given (UTF-8).
struct OrderSearch {
  std::string supplier;      // a NIT however written, or a part of the name
  std::string since, until;  // YYYY-MM-DD, on the order's date
  std::string bank;          // the paying bank's code
  std::string clase;         // "N", "G" or ""
  // The option names given, for a message that says which do not apply.
  std::vector<std::string> given(const CLI::App& sub) const;
};

// Declares --supplier, --since, --until, --bank and --class on `sub`.
void add_order_search_options(CLI::App& sub, OrderSearch& search);

// The pending orders of `company` (UTF-8; every company when empty) that pass
// `search`, in the order the desk lists them first: ordinary orders, then
// global ones, each by consecutive. On the thread's open session. nullopt,
// with a Spanish `error` (UTF-8), when they cannot be read.
std::optional<std::vector<kutil::PendingOrder>> find_pending_orders(const OrderSearch& search,
                                                                    const std::string& company,
                                                                    std::string& error);

}  // namespace app
