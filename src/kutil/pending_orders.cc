#include "kutil/pending_orders.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>

#include <array>
#include <charconv>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "kutil/kutil.h"
#include "text/date.h"
#include "text/text.h"

namespace kutil {

namespace {

std::string iso(const text::Date& d) {
  if (d.year == 0) return "";
  // By value: the fields of a packed record may not be aligned for fmt's references.
  return fmt::format("{:04}-{:02}-{:02}", int{d.year}, int{d.month}, int{d.day});
}

template <class Field>
std::string utf8(const Field& f) {
  return text::to_utf8(text::clip(f.view()));
}

struct Detail {
  std::string form, bank;
};

// The base letter of a character, without its accents: the first character
// of its canonical decomposition ("Í" to "I", "ǖ" to "u").
char32_t base_letter(char32_t c) {
  if (c < 0xC0) return c;
  UErrorCode status = U_ZERO_ERROR;
  static const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
  if (!nfd) return c;
  UChar parts[32];
  status = U_ZERO_ERROR;
  const int32_t n = unorm2_getDecomposition(nfd, static_cast<UChar32>(c), parts, 32, &status);
  if (U_FAILURE(status) || n <= 0) return c;
  if (U16_IS_LEAD(parts[0]) && n > 1) return U16_GET_SUPPLEMENTARY(parts[0], parts[1]);
  return parts[0];
}

// A character as the supplier filter compares it: its base letter in lower
// case (simple case folding); 0 for a combining mark, which the filter drops.
char32_t folded(char32_t c) {
  const auto base =
      static_cast<char32_t>(u_foldCase(static_cast<UChar32>(base_letter(c)), U_FOLD_CASE_DEFAULT));
  return u_charType(static_cast<UChar32>(base)) == U_NON_SPACING_MARK ? 0 : base;
}

bool is_space(char32_t c) {
  if (c == ' ' || (c >= '\t' && c <= '\r')) return true;
  if (c < 0x80) return false;
  const auto type = u_charType(static_cast<UChar32>(c));
  return c == 0x85 || type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR ||
         type == U_PARAGRAPH_SEPARATOR;
}

// Writes a code point in UTF-8 at `out`; returns where the next one goes.
char* put_utf8(char* out, char32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// The code point at `at` of a UTF-8 text, and how many bytes it takes; a
// byte that starts no character stands for itself.
std::pair<char32_t, std::size_t> code_point(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b = byte(at);
  const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (n == 1 || at + n > s.size()) return {b, 1};
  char32_t c = b & (0x3F >> (n - 1));
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {b, 1};
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  return {c, n};
}

}  // namespace

std::vector<PendingOrder> read_pending_orders(kdata::Session& s, std::string_view company,
                                              std::string& error) {
  std::vector<PendingOrder> out;
  const std::string of_company =
      text::is_blank(company) ? std::string()
                              : " AND COMPANIA = " + FNSQLFMT(std::string(text::clip(company)));

  // Lookups read whole once: a desk lists thousands of orders.
  std::map<std::string, std::pair<std::string, std::string>> suppliers;  // id: NIT, name
  kdata::File<kdata::PRORecord> pro{s};
  if (pro.set_sql("SELECT * FROM PRO") != kdata::kOk) {
    error = pro.error_text();
    return {};
  }
  while (pro.next() == kdata::kOk)
    suppliers[std::string(text::clip(pro.IDTERCERO.view()))] = {utf8(pro.NIT),
                                                                utf8(pro.RAZONSOCIAL)};
  std::map<std::string, std::string> banks;
  kdata::File<kdata::BCORecord> bco{s};
  if (bco.set_sql("SELECT * FROM BCO") == kdata::kOk)
    while (bco.next() == kdata::kOk)
      banks[std::string(text::clip(bco.CODIGO.view()))] = utf8(bco.DESCRIPCION);
  std::map<std::string, Detail> of_order, of_global;  // first detail row of each
  kdata::File<kdata::CIGDRecord> cigd{s};
  if (cigd.set_sql("SELECT * FROM CIGD ORDER BY CNSCIG, CNSFCT") == kdata::kOk) {
    while (cigd.next() == kdata::kOk) {
      Detail d{utf8(cigd.FORMAPAGO), std::string(text::clip(cigd.BANCO.view()))};
      of_order.try_emplace(std::string(text::clip(cigd.CNSCIG.view())), d);
      if (!text::is_blank(cigd.CNSCIGT.view()))
        of_global.try_emplace(std::string(text::clip(cigd.CNSCIGT.view())), d);
    }
  }

  auto fill = [&](PendingOrder& o, std::string_view supplier, const Detail* d) {
    if (auto it = suppliers.find(std::string(text::clip(supplier))); it != suppliers.end()) {
      o.nit = it->second.first;
      o.supplier = it->second.second;
    }
    if (d) {
      o.payment_form = d->form;
      o.bank = text::to_utf8(d->bank);
      if (auto b = banks.find(d->bank); b != banks.end()) o.bank_name = b->second;
    }
  };
  auto detail = [](const std::map<std::string, Detail>& m, std::string_view key) -> const Detail* {
    auto it = m.find(std::string(text::clip(key)));
    return it == m.end() ? nullptr : &it->second;
  };

  // The ordinary orders not gathered into a global one, then the global
  // orders: the same columns, each class under its own consecutive.
  auto read_class = [&](auto& file, char clase, const std::string& sql, auto consecutive,
                        const std::map<std::string, Detail>& details) {
    if (file.set_sql(sql) != kdata::kOk) {
      error = file.error_text();
      return false;
    }
    while (file.next() == kdata::kOk) {
      PendingOrder o;
      o.clase = clase;
      o.consecutive = utf8(consecutive(file));
      o.amount = file.VALOR;
      o.date = iso(file.FECHA);
      fill(o, file.IDTERCERO.view(), detail(details, consecutive(file).view()));
      out.push_back(std::move(o));
    }
    return true;
  };
  kdata::File<kdata::CIGRecord> cig{s};
  if (!read_class(
          cig, 'N',
          "SELECT * FROM CIG WHERE (ESTADO = 'P' OR ESTADO = '' OR ESTADO IS NULL) AND "
          "(CNSCIGT = '' OR CNSCIGT IS NULL)" +
              of_company + " ORDER BY CNSCIG",
          [](const auto& f) -> const auto& { return f.CNSCIG; }, of_order))
    return {};
  kdata::File<kdata::CIGTRecord> cigt{s};
  if (!read_class(
          cigt, 'G',
          "SELECT * FROM CIGT WHERE (ESTADO = 'P' OR ESTADO = '' OR ESTADO IS NULL)" + of_company +
              " ORDER BY CNSCIGT",
          [](const auto& f) -> const auto& { return f.CNSCIGT; }, of_global))
    return {};
  return out;
}

std::string fold_name(std::string_view text) {
  // ASCII, nearly all of a list, takes the short way; the letters of Spanish
  // names come from a table made once.
  static const auto kLatin = [] {
    std::array<char32_t, 0x180> table{};
    for (char32_t c = 0; c < table.size(); ++c) table[c] = folded(c);
    return table;
  }();
  // Folded, a character takes at most twice its bytes: a stray byte read as
  // "µ" becomes "μ" (two), and two bytes at most three ("Ⱥ" to "ⱥ").
  std::string out(text.size() * 2 + 4, '\0');
  char* at_out = out.data();
  bool blank = true;  // at the start, or after a blank written
  for (std::size_t at = 0; at < text.size();) {
    const auto [c, length] = code_point(text, at);
    at += length;
    if (is_space(c)) {
      if (!blank) *at_out++ = ' ';
      blank = true;
      continue;
    }
    const char32_t f = c >= 'A' && c <= 'Z' ? c + ('a' - 'A')
                       : c < 0x80           ? c
                       : c < kLatin.size()  ? kLatin[c]
                                            : folded(c);
    if (f == 0) continue;
    at_out = put_utf8(at_out, f);
    blank = false;
  }
  if (at_out != out.data() && at_out[-1] == ' ') --at_out;
  out.resize(static_cast<std::size_t>(at_out - out.data()));
  return out;
}

std::string digits_of(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t n = 0;
  for (char c : text)
    if (c >= '0' && c <= '9') out[n++] = c;
  out.resize(n);
  return out;
}

bool reads_as_nit(std::string_view text) {
  bool digit = false;
  for (std::size_t at = 0; at < text.size();) {
    const auto [c, length] = code_point(text, at);
    at += length;
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c != '.' && c != '-' && !is_space(c)) {
      return false;
    }
  }
  return digit;
}

OrderSearchKeys search_keys(const PendingOrder& o) {
  return {fold_name(o.supplier), digits_of(o.nit)};
}

void OrderCriteria::set_supplier(std::string_view text) {
  supplier_ = fold_name(text);
  nit_digits_ = reads_as_nit(text) ? digits_of(text) : std::string();
}

void OrderCriteria::set_dates(std::string from, std::string to) {
  from_ = std::move(from);
  to_ = std::move(to);
}

void OrderCriteria::set_bank(std::string code) { bank_ = std::move(code); }

void OrderCriteria::set_class(char clase) { class_ = clase; }

bool OrderCriteria::matches(const PendingOrder& o, const OrderSearchKeys& keys) const {
  if (class_ && o.clase != class_) return false;
  if (!bank_.empty() && o.bank != bank_) return false;
  if (!from_.empty() && o.date < from_) return false;
  if (!to_.empty() && o.date > to_) return false;
  if (supplier_.empty()) return true;
  return keys.supplier.find(supplier_) != std::string::npos ||
         (!nit_digits_.empty() && keys.nit.find(nit_digits_) != std::string::npos);
}

std::optional<std::string> iso_date(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  int y = 0, m = 0, d = 0;
  auto number = [&](std::size_t from, std::size_t n, int& out) {
    auto [end, ec] = std::from_chars(t.data() + from, t.data() + from + n, out);
    return ec == std::errc() && end == t.data() + from + n;
  };
  if (!number(0, 4, y) || !number(5, 2, m) || !number(8, 2, d)) return std::nullopt;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return std::nullopt;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (m == 2 && d == 29 && !leap) return std::nullopt;
  return std::string(t);
}

}  // namespace kutil
