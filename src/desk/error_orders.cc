/*
 * Finds which orders the error log's records belong to, so each can be shown with its order and
 * supplier. named_order_candidates gathers the words worth looking up, read_named_orders asks the
 * database about them in batches, and order_of then matches a record against the resulting map
 * without touching the database again. Both ends split texts with consecutive_candidates, so a
 * word looked up is cut exactly as the word matched later.
 */
#include "desk/error_orders.h"

#include <cctype>

#include "desk/orders.h"
#include "kdata/kdata.h"
#include "kutil/kutil.h"
#include "text/text.h"

namespace desk {

namespace {

constexpr std::size_t kLongest = 40;  // CIG.CNSCIG and CIGT.CNSCIGT hold 40 characters
// Bounds the length of one IN list: 450 candidates go out as statements of 200, 200 and 50.
constexpr std::size_t kPerStatement = 200;

// The hyphen is not a separator, so "OP0000042-A1" stays one word and its suffix can be examined.
bool separator(char c) {
  return std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == ';' || c == ':' ||
         c == '(' || c == ')' || c == '"' || c == '\'' || c == '[' || c == ']';
}

// "OP0000042-A1" → "OP0000042": the suffix a void files the order's voucher under.
std::string_view without_void_suffix(std::string_view word) {
  const std::size_t dash = word.rfind('-');
  if (dash == std::string_view::npos || dash == 0) return {};
  const std::string_view suffix = word.substr(dash + 1);
  // The suffix must be A or R plus at least one digit; otherwise the empty result tells the caller
  // there is no stem to add.
  if (suffix.size() < 2 || (suffix[0] != 'A' && suffix[0] != 'R')) return {};
  for (char c : suffix.substr(1))
    if (!std::isdigit(static_cast<unsigned char>(c))) return {};
  return word.substr(0, dash);
}

template <class Field>
std::string utf8(const Field& f) {
  return text::to_utf8(text::clip(f.view()));
}

}  // namespace

// Accepts false candidates on purpose: "0099" in "BANCO 0099" passes too, and only the lookup
// decides what is an order. Repeated words stay repeated here.
std::vector<std::string> consecutive_candidates(std::string_view message) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < message.size()) {
    while (at < message.size() && separator(message[at])) ++at;
    std::size_t end = at;
    while (end < message.size() && !separator(message[end])) ++end;
    std::string_view word = message.substr(at, end - at);
    at = end;
    // A sentence's full stop is no part of the word.
    while (!word.empty() && (word.back() == '.' || word.back() == '-')) word.remove_suffix(1);
    bool digit = false;
    for (char c : word) digit = digit || std::isdigit(static_cast<unsigned char>(c));
    if (!digit || word.size() > kLongest) continue;
    out.emplace_back(word);
    // The whole word goes in before its stem, so an order filed under the full text wins over the
    // one without the suffix.
    if (std::string_view stem = without_void_suffix(word); !stem.empty()) out.emplace_back(stem);
  }
  return out;
}

std::map<std::string, NamedOrder> read_named_orders(const std::set<std::string>& candidates,
                                                    std::string& error) {
  kdata::Session& s = kdata::session();
  std::map<std::string, NamedOrder> out;
  std::map<std::string, std::string> supplier_of;  // the order's IDTERCERO (Windows-1252)
  auto each_batch = [&](auto&& query) {
    std::string in;
    std::size_t n = 0;
    for (auto it = candidates.begin(); it != candidates.end(); ++it) {
      // A word that Windows-1252 cannot express exactly is skipped and does not count towards the
      // batch.
      if (auto word = text::exact_cp1252(*it)) {
        in += (in.empty() ? "" : ", ") + kutil::FNSQLFMT(*word);
        ++n;
      }
      // Tested outside the encoding check, so the last batch is still sent when the final
      // candidate was skipped.
      if (!in.empty() && (n == kPerStatement || std::next(it) == candidates.end())) {
        query(in);
        in.clear();
        n = 0;
      }
    }
  };
  kdata::File<kdata::CIGRecord> cig{s};
  each_batch([&](const std::string& in) {
    if (cig.set_sql("SELECT * FROM CIG WHERE CNSCIG IN (" + in + ")") != kdata::kOk) {
      error = text::to_utf8(cig.error_text());
      // Leaves only this batch; the remaining batches and the CIGT pass still run, so the map may
      // be partial when `error` is set.
      return;
    }
    while (cig.next() == kdata::kOk) {
      const std::string cns = utf8(cig.CNSCIG);
      out[cns] = {'N', cns, ""};
      supplier_of[cns] = std::string(text::clip(cig.IDTERCERO.view()));
    }
  });
  kdata::File<kdata::CIGTRecord> cigt{s};
  each_batch([&](const std::string& in) {
    if (cigt.set_sql("SELECT * FROM CIGT WHERE CNSCIGT IN (" + in + ")") != kdata::kOk) {
      error = text::to_utf8(cigt.error_text());
      return;
    }
    while (cigt.next() == kdata::kOk) {
      const std::string cns = utf8(cigt.CNSCIGT);
      // An ordinary order already found keeps both its entry and its supplier, because the
      // supplier is stored only when the global one was inserted.
      if (out.try_emplace(cns, NamedOrder{'G', cns, ""}).second)
        supplier_of[cns] = std::string(text::clip(cigt.IDTERCERO.view()));
    }
  });
  kdata::File<kdata::PRORecord> pro{s};
  std::map<std::string, std::string> names;  // IDTERCERO: name, each read once
  for (auto& [cns, order] : out) {
    const std::string& id = supplier_of[cns];
    if (id.empty()) continue;
    // The empty name is inserted before the fetch, so a supplier that cannot be fetched is not
    // tried again and its orders show a blank name.
    auto [name, added] = names.try_emplace(id);
    if (added) {
      pro.clear();
      // The id is still in Windows-1252 as read from the order, so it serves as the key without
      // conversion.
      pro.IDTERCERO = id;
      if (pro.try_fetch(pro.PROLLAVE) == kdata::kOk) name->second = utf8(pro.RAZONSOCIAL);
    }
    order.supplier = name->second;
  }
  return out;
}

const NamedOrder* order_named_in(std::string_view message,
                                 const std::map<std::string, NamedOrder>& known) {
  // Saves splitting the text when nothing could match. The pointer returned points into `known`
  // and lasts no longer than that entry.
  if (known.empty()) return nullptr;
  for (const std::string& word : consecutive_candidates(message))
    if (auto it = known.find(word); it != known.end()) return &it->second;
  return nullptr;
}

std::set<std::string> named_order_candidates(const std::vector<ErrorEntry>& log) {
  std::set<std::string> out;
  for (const ErrorEntry& e : log) {
    // A record that carries its order contributes only that one, since order_of does not consult
    // its text either.
    if (!e.order.empty()) {
      out.insert(e.order);
      continue;
    }
    for (std::string& word : consecutive_candidates(e.message)) out.insert(std::move(word));
  }
  return out;
}

std::optional<NamedOrder> order_of(const ErrorEntry& record,
                                   const std::map<std::string, NamedOrder>& known) {
  if (!record.order.empty()) {
    auto it = known.find(record.order);
    if (it != known.end() && it->second.clase == record.clase) return it->second;
    // An order that is no longer there, or whose consecutive an order of the
    // other class also has: named, its supplier unknown.
    return NamedOrder{record.clase, record.order, ""};
  }
  if (const NamedOrder* named = order_named_in(record.message, known)) return *named;
  return std::nullopt;
}

}  // namespace desk
