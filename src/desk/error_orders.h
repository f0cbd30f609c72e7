// The orders the error log's records name.
//
// A record written while a run worked on an order carries that order
// (RRU.ORDEN and CLASE), whatever its text says ("ERROR BANCO 0099 NO
// ENCONTRADO"). Records of older programs, and those written outside a run,
// carry none: their text may still name it, in whatever words the step that
// failed used ("ERROR AL CONTABILIZAR LA ORDEN OP0000042: ...", "... PARA
// CONSECUTIVO OP0000042", a void's "OP0000042-A1"). The desk takes every word
// of such a text that could be a consecutive, asks the orders (CIG, then
// CIGT) which of them are one, and shows each record with its order and the
// order's supplier, so that the clerk can go from the error to the order.
//
// read_named_orders() works on the calling thread's open session (the desk's
// worker); the rest is plain data. Texts are UTF-8.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace desk {

struct ErrorEntry;

struct NamedOrder {
  char clase = 'N';  // 'N' ordinary, 'G' global
  std::string consecutive, supplier;
};

// The words of `message` that could be an order's consecutive, in the order
// they come: a word with a digit in it, cut of the punctuation around it;
// for a voided or reversed consecutive ("OP0000042-A1", "-R2") the order's
// own after it.
std::vector<std::string> consecutive_candidates(std::string_view message);

// Which of `candidates` are orders, each with its supplier's name. Ordinary
// orders first: a consecutive that is both names the ordinary one. What
// cannot be read is left out, with `error` set.
std::map<std::string, NamedOrder> read_named_orders(const std::set<std::string>& candidates,
                                                    std::string& error);

// The first order of `known` that `message` names; null when it names none.
const NamedOrder* order_named_in(std::string_view message,
                                 const std::map<std::string, NamedOrder>& known);

// What read_named_orders must look for to name the records of `log`: the
// order each was written for, or the words of a text of a record without one.
std::set<std::string> named_order_candidates(const std::vector<ErrorEntry>& log);

// The order of a record: the one it was written for (with its supplier when
// `known` holds that order, of that class), else the first its text names;
// nullopt for a record of no order.
std::optional<NamedOrder> order_of(const ErrorEntry& record,
                                   const std::map<std::string, NamedOrder>& known);

}  // namespace desk
