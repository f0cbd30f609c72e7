// The register's readers: its cheques and spoiled numbers listed by a
// filter, the numbers missing from it with what is known of each, the
// account a selection of orders pays from.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <tuple>

#include "kutil/cheque_register.h"
#include "kutil/cheque_register_internal.h"
#include "kutil/kutil.h"
#include "text/text.h"

namespace kutil {

using namespace register_detail;

namespace {

// The register's order: by bank, account, number and number as printed.
bool by_register_order(const kdata::CHQRecord& a, const kdata::CHQRecord& b) {
  // The number is taken by value because make_tuple would otherwise bind a reference to a packed
  // field. The views point into the two records and are used only during the comparison.
  auto key = [](const kdata::CHQRecord& c) {
    return std::make_tuple(c.BANCO.view(), c.CTA_BCO.view(), std::int32_t{c.NUMERO},
                           c.N_CHEQUE.view());
  };
  return key(a) < key(b);
}

}  // namespace

namespace register_detail {

// Picks the runs that touch the range in SQL, then expands each into one CHQ-shaped record per
// number, cut to the range. On a failed read it returns nullopt with the reason in `error`; no
// runs gives an empty list.
std::optional<std::vector<kdata::CHQRecord>> spoiled_run_numbers(
    kdata::Session& s, std::string_view banco, std::string_view cta_bco,
    std::optional<std::int32_t> from, std::optional<std::int32_t> to, std::string& error) {
  kdata::File<kdata::CHQRRecord> chqr{s};
  std::string sql = "SELECT * FROM CHQR WHERE 1 = 1";
  if (!banco.empty()) sql += " AND CHQR.BANCO = " + FNSQLFMT(banco);
  if (!cta_bco.empty()) sql += " AND CHQR.CTA_BCO = " + FNSQLFMT(cta_bco);
  // This is an overlap test, not containment: for 100-105 a run 90-110 must be found although
  // neither of its ends lies in the range.
  if (from) sql += " AND CHQR.HASTA >= " + std::to_string(*from);
  if (to) sql += " AND CHQR.DESDE <= " + std::to_string(*to);
  auto runs = all_rows(chqr, sql + " ORDER BY CHQR.BANCO, CHQR.CTA_BCO, CHQR.DESDE");
  if (!runs) {
    error = chqr.error_text();
    return std::nullopt;
  }
  std::vector<kdata::CHQRecord> numbers;
  for (const kdata::CHQRRecord& r : *runs) {
    // The record's fields sit unaligned in its buffer: read by value.
    const std::int32_t desde = r.DESDE, hasta = r.HASTA;
    // The run is cut to the range asked for: 90-110 with 100-105 gives 100 to 105, six records. An
    // open end leaves the run's own limit.
    const std::int32_t first = from ? std::max(desde, *from) : desde;
    const std::int32_t last = to ? std::min(hasta, *to) : hasta;
    // Zero and negative numbers are not cheque numbers; a run that starts there gives no records,
    // as the loop stops at once.
    for (std::int32_t n = first; n <= last && n > 0; ++n) {
      // The reference holds only until the next emplace_back, which may move the vector's records.
      kdata::CHQRecord& c = numbers.emplace_back();
      c.BANCO = r.BANCO.view();
      c.SUCURSAL = r.SUCURSAL.view();
      c.CTA_BCO = r.CTA_BCO.view();
      c.N_CHEQUE = std::to_string(n);
      c.NUMERO = n;
      c.COMPANIA = r.COMPANIA.view();
      c.USUARIO = r.USUARIO.view();
      c.FECHA_REG = r.FECHA_REG;
      c.HORA_REG = r.HORA_REG;
      c.ESTADO = kChequeSpoiled;
      c.MOTIVO = r.MOTIVO.view();
      // A run has one user, date and time, which stand for both the registering and the voiding.
      // Fields a run does not supply, such as the payee and the order, stay as in a new record.
      c.USUARIO_ANULA = r.USUARIO.view();
      c.FECHA_ANULA = r.FECHA_REG;
      c.HORA_ANULA = r.HORA_REG;
      // With `last` at 2147483647 the condition n <= last could never fail and ++n would overflow,
      // so the loop leaves here.
      if (n == std::numeric_limits<std::int32_t>::max()) break;
    }
  }
  return numbers;
}

}  // namespace register_detail

// Gathers the bank and account of the detail rows of every selected order and answers only if they
// all agree. An empty selection fails like one without a paying account.
std::optional<std::pair<std::string, std::string>> selection_account(
    kdata::Session& s, const std::vector<std::pair<std::string, std::string>>& orders,
    std::string& error) {
  std::set<std::pair<std::string, std::string>> accounts;
  kdata::File<kdata::CIGDRecord> cigd{s};
  for (const auto& [clase, cns] : orders) {
    // The first of each pair is the order's class: "N" looks the order up as an ordinary one,
    // another value as a global one.
    std::string sql = "SELECT * FROM CIGD WHERE " +
                      std::string(clase == "N" ? "CIGD.CNSCIG = " : "CIGD.CNSCIGT = ") +
                      FNSQLFMT(cns);
    auto rows = all_rows(cigd, sql);
    if (!rows) {
      error = "No se pudo leer el detalle de las \xF3rdenes: " + cigd.error_text();
      return std::nullopt;
    }
    // The set folds repeated pairs, so many rows paid from one account count once.
    for (const auto& r : *rows) accounts.emplace(r.BANCO.clip(), r.CTA_BCO.clip());
  }
  if (accounts.size() != 1) {
    error = accounts.empty() ? "Las \xF3rdenes seleccionadas no tienen cuenta bancaria pagadora"
                             : "Las \xF3rdenes seleccionadas pagan de varias cuentas: indique "
                               "--first-cheque BANCO:CUENTA:NUMERO";
    return std::nullopt;
  }
  return *accounts.begin();
}

// Reads the whole CHQ table, adds the numbers of the spoiled runs and applies the filter in
// memory, so both kinds of row pass the same tests.
std::optional<std::vector<kdata::CHQRecord>> list_cheques(kdata::Session& s, const ChequeFilter& f,
                                                          std::string& error) {
  kdata::File<kdata::CHQRecord> chq{s};
  auto rows = all_rows(chq,
                       "SELECT * FROM CHQ ORDER BY CHQ.BANCO, CHQ.CTA_BCO, CHQ.NUMERO, "
                       "CHQ.N_CHEQUE");
  if (!rows) {
    error = chq.error_text();
    return std::nullopt;
  }
  // Bank, account and number limits are passed on here to keep long runs from being expanded
  // needlessly; the other criteria are applied below.
  auto spoiled = spoiled_run_numbers(s, f.banco, f.cta_bco, f.from_number, f.to_number, error);
  if (!spoiled) return std::nullopt;
  if (!spoiled->empty()) {
    rows->insert(rows->end(), spoiled->begin(), spoiled->end());
    // Appending breaks the order the query gave. The stable sort restores it and keeps a CHQ row
    // ahead of a spoiled number with the same key.
    std::stable_sort(rows->begin(), rows->end(), by_register_order);
  }
  const std::string payee = text::upper(f.payee);
  // A row goes when one of the criteria given fails; an empty one drops nothing. Number and day
  // limits are inclusive. The state must match whole and the payee in part, both whatever the
  // case: "ferre" keeps "FERRETERIA".
  std::erase_if(*rows, [&](const kdata::CHQRecord& c) {
    const std::int32_t n = c.NUMERO, day = text::day_number(f.order_date ? c.FECHA : c.FECHA_REG);
    return (!f.banco.empty() && c.BANCO.clip() != f.banco) ||
           (!f.cta_bco.empty() && c.CTA_BCO.clip() != f.cta_bco) ||
           (f.from_number && n < *f.from_number) || (f.to_number && n > *f.to_number) ||
           (f.from_day && day < *f.from_day) || (f.to_day && day > *f.to_day) ||
           (!f.estado.empty() && text::upper(c.ESTADO.clip()) != text::upper(f.estado)) ||
           (!payee.empty() && text::upper(c.BENEFICIARIO.clip()).find(payee) == std::string::npos);
  });
  return rows;
}

namespace {

// What is known of number `n` of an account that the register lacks.
std::string gap_reason(kdata::Session& s, const std::string& banco, const std::string& cta,
                       std::int32_t n) {
  const std::string number = FNSQLFMT(std::to_string(n));
  // The columns carry no table name so that the same condition serves both the MBC and the CIGD
  // queries.
  const std::string account = " AND BANCO = " + FNSQLFMT(banco) + " AND CTA_BCO = " + FNSQLFMT(cta);
  kdata::File<kdata::MBCRecord> mbc{s};
  auto moved = all_rows(mbc, "SELECT * FROM MBC WHERE MBC.N_CHEQUE = " + number + account);
  // The reasons are tried from the strongest evidence down: a bank movement with this number
  // settles the matter before any order is looked at.
  if (moved && !moved->empty())
    return fmt::format("girado en el movimiento bancario {}, sin registro",
                       moved->front().MBCCNS.clip());
  kdata::File<kdata::CIGDRecord> cigd{s};
  auto held_by = all_rows(cigd, "SELECT * FROM CIGD WHERE CIGD.N_CHEQUE = " + number + account +
                                    " ORDER BY CIGD.CNSCIG");
  if (!held_by || held_by->empty()) {
    // An order whose detail names another account (a refused order's).
    auto elsewhere = all_rows(
        cigd, "SELECT * FROM CIGD WHERE CIGD.N_CHEQUE = " + number + " ORDER BY CIGD.CNSCIG");
    if (elsewhere && !elsewhere->empty())
      return fmt::format("nunca girado: la orden {} lo trae con la cuenta {} {}",
                         elsewhere->front().CNSCIG.clip(), elsewhere->front().BANCO.clip(),
                         elsewhere->front().CTA_BCO.clip());
    return "nunca girado: ninguna orden ni movimiento bancario lo tiene";
  }
  // When several rows hold the number, the one with the lowest CNSCIG speaks for it. A filled
  // CNSCIGT means the row belongs to a global order, which is then the one named.
  const kdata::CIGDRecord& row = held_by->front();
  const bool global = !row.CNSCIGT.blank();
  const std::string order(global ? row.CNSCIGT.clip() : row.CNSCIG.clip());
  const std::string named = (global ? "la orden global " : "la orden ") + order;
  // Stays empty when the order's own record is not found, and the search goes on to RRU.
  std::string estado;
  if (global) {
    kdata::File<kdata::CIGTRecord> cigt{s};
    cigt.CNSCIGT = order;
    if (cigt.try_fetch(cigt.CIGTLLAVE0) == kdata::kOk) estado = cigt.ESTADO.clip();
  } else {
    kdata::File<kdata::CIGRecord> cig{s};
    cig.CNSCIG = order;
    if (cig.try_fetch(cig.CIGLLAVE0) == kdata::kOk) estado = cig.ESTADO.clip();
  }
  if (estado == "C") return named + " est\xE1 contabilizada (ESTADO C) sin fila en el registro";
  kdata::File<kdata::RRURecord> rru{s};
  // The newest record comes first, so the message quoted is that of the latest undoing.
  auto refused = all_rows(rru, "SELECT * FROM RRU WHERE RRU.ORDEN = " + FNSQLFMT(order) +
                                   " AND RRU.CLASE = " + FNSQLFMT(global ? "G" : "N") +
                                   " ORDER BY RRU.ID DESC");
  if (refused && !refused->empty())
    return fmt::format("girado y deshecho: la contabilizaci\xF3n de {} se deshizo ({})", named,
                       text::clip(refused->front().MENSAJE.view()));
  return "nunca girado: asignado a " + named + ", pendiente de pago";
}

}  // namespace

// For each account, walks from its lowest registered number to the last one drawn and reports the
// numbers that are missing, joining neighbours with the same reason into one gap.
std::optional<std::vector<ChequeGap>> cheque_gaps(kdata::Session& s, const ChequeFilter& f,
                                                  std::string& error) {
  // Only bank and account are passed on. A filter by state, payee, date or number would hide
  // cheques the register does hold, and they would be reported as missing.
  ChequeFilter accounts_only;
  accounts_only.banco = f.banco;
  accounts_only.cta_bco = f.cta_bco;
  auto cheques = list_cheques(s, accounts_only, error);
  if (!cheques) return std::nullopt;
  std::map<std::pair<std::string, std::string>, std::set<std::int32_t>> numbers;
  // Zero marks a cheque whose printed number is not numeric; kept, it would start the walk at 0.
  for (const auto& c : *cheques)
    if (c.NUMERO > 0)
      numbers[{std::string(c.BANCO.clip()), std::string(c.CTA_BCO.clip())}].insert(
          std::int32_t{c.NUMERO});  // by value: the packed record may not align it
  std::vector<ChequeGap> gaps;
  kdata::File<kdata::BCTRecord> bct{s};
  for (const auto& [account, held] : numbers) {
    // `held` has at least one number, since an account enters the map together with its first
    // cheque.
    std::int32_t last = *held.rbegin();
    // No value from find_account means the account was found. Its last drawn number can lie beyond
    // the highest one held; if the account is not found, the highest held is the end.
    if (!find_account(account.first, account.second, bct))
      last = std::max(last, bct.SIG_CHEQUE - 1);
    // With 100, 101 and 104 held and SIG_CHEQUE at 107, the walk runs from 100 to 106 and finds
    // 102, 103, 105 and 106 missing. The filter can narrow this span but not widen it.
    std::int32_t from = std::max(*held.begin(), f.from_number.value_or(0));
    std::int32_t to = std::min(last, f.to_number.value_or(last));
    for (std::int32_t n = from; n <= to; ++n) {
      if (held.contains(n)) continue;
      const std::string why = gap_reason(s, account.first, account.second, n);
      // A gap grows when the number follows directly and the reason's text is equal: 102 and 103,
      // both never drawn, become 102-103, while 105 starts a new gap because 104 is held.
      if (!gaps.empty() && gaps.back().banco == account.first &&
          gaps.back().cta_bco == account.second && gaps.back().to == n - 1 &&
          gaps.back().why == why) {
        gaps.back().to = n;
      } else {
        gaps.push_back({account.first, account.second, n, n, why});
      }
    }
  }
  return gaps;
}

std::optional<std::vector<ChequeState>> unprinted_cheques(kdata::Session& s,
                                                          const ChequeFilter& filter,
                                                          std::string& error) {
  // The caller's filter is copied because its state is replaced here; its other criteria still
  // apply.
  ChequeFilter f = filter;
  f.estado = kChequeUnprinted;
  auto rows = list_cheques(s, f, error);
  if (!rows) return std::nullopt;
  std::vector<ChequeState> cheques;
  for (const auto& c : *rows) cheques.push_back(state_of(c));
  return cheques;
}

}  // namespace kutil
