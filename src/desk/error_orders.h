// The orders the error log's records name.
//
// An error-log record (RRU) has no column for its order: its text names it,
// in whatever words the step that failed used ("ERROR AL CONTABILIZAR LA
// ORDEN OP0000042: ...", "... PARA CONSECUTIVO OP0000042", a void's
// "OP0000042-A1"). The desk takes every word of a text that could be a
// consecutive, asks the orders (CIG, then CIGT) which of them are one, and
// shows each record with its order and the order's supplier, so that the
// clerk can go from the error to the order.
//
// read_named_orders() works on the calling thread's open session (the desk's
// worker); the rest is plain data. Texts are UTF-8.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace desk {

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

}  // namespace desk
