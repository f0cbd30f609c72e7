// The payment orders that wait for their cheque, and how a clerk finds them.
//
// read_pending_orders() is the one query of them: the payment desk lists what
// it returns, `voq73 orders` prints it and `voq73 run --pending` selects it,
// so the three always agree on what is pending and in which order. Works on
// the given session; texts come back in UTF-8.
//
// OrderCriteria is the clerk's filter of that list: a supplier text, a range
// of dates, the paying bank and the class. The supplier text finds a NIT
// written with or without its dots and with or without its check digit, and
// a part of the supplier's name in any letter case with or without its
// accents. It knows no widget: the desk's filter and the command line use the
// same matching.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kdata/kdata.h"

namespace kutil {

// One pending order as a clerk sees it. Payment form and paying bank are
// those of the order's first detail row (an order is paid from one account).
struct PendingOrder {
  char clase = 'N';         // 'N' an ordinary order, 'G' a global one
  std::string consecutive;  // CIG:CNSCIG or CIGT:CNSCIGT
  std::string nit, supplier;
  double amount = 0;
  std::string date;  // YYYY-MM-DD, "" when the order has none
  std::string payment_form, bank, bank_name;
};

// Pending orders of `company_cp1252` (every company when blank): ordinary
// orders that belong to no global order, then global orders, each in
// consecutive order. "Pending" is the posting's rule: state "P" or blank.
// Empty, with `error` set (Windows-1252, as the data library says it), when
// the orders cannot be read.
std::vector<PendingOrder> read_pending_orders(kdata::Session& s, std::string_view company_cp1252,
                                              std::string& error);

// What the supplier filter compares of an order, worked out once per order.
struct OrderSearchKeys {
  std::string supplier;  // the name folded (fold_name)
  std::string nit;       // the NIT's digits, check digit included
};
OrderSearchKeys search_keys(const PendingOrder& o);

// A text (UTF-8) as the supplier filter compares it: lower case, without
// accents (precomposed or combining), blanks trimmed and each run of them one
// space.
std::string fold_name(std::string_view utf8);

// The digits of a text, in their order.
std::string digits_of(std::string_view text);

// A text that reads as a NIT: digits, with dots, a dash before the check
// digit and blanks, nothing else.
bool reads_as_nit(std::string_view utf8);

// The filter of the pending orders. Every part left empty lets every order
// through; the parts combine.
class OrderCriteria {
 public:
  // A NIT ("800048929", "800.048.929", "800.048.929-1"), a part of one, or a
  // part of the supplier's name in any letter case, accents or not. UTF-8.
  void set_supplier(std::string_view utf8);
  // YYYY-MM-DD, both ends inclusive; "" leaves that end open.
  void set_dates(std::string from, std::string to);
  void set_bank(std::string code);  // the paying bank's code; "": every bank
  void set_class(char clase);       // 'N', 'G'; 0: both classes

  // Whether the order, with its search keys, passes.
  bool matches(const PendingOrder& o, const OrderSearchKeys& keys) const;
  bool matches(const PendingOrder& o) const { return matches(o, search_keys(o)); }

 private:
  std::string supplier_;    // folded as fold_name folds names
  std::string nit_digits_;  // the digits of a text that reads as a NIT, else ""
  std::string from_, to_;
  std::string bank_;
  char class_ = 0;
};

// A date as the criteria take it: "YYYY-MM-DD" of a real day. nullopt
// otherwise.
std::optional<std::string> iso_date(std::string_view text);

}  // namespace kutil
