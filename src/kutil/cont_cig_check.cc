// The posting's first phase: the order, its invoices, the bank account and
// the numbering read and checked under their locks, the entries built in
// memory; nothing is written.
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "kutil/cheque_register.h"
#include "kutil/cont_cig_posting.h"
#include "text/date.h"
#include "text/decimal.h"

namespace kutil::posting_detail {

// Runs the checks in the order of their dependencies. check_order() sets the orders and the amount
// that check_payments() compares; the payments supply the cheque number that check_bank_account()
// may use; the bank account supplies the voucher type for check_numbering(). Entries are built
// last, when nothing can refuse any more.
std::optional<Refusal> Posting::check() {
  company_ = s_.GLO.CIAUSR.clip();
  if (company_.empty())
    return Refusal{kPostMissingData,
                   "SIN COMPA\xD1"
                   "IA (GLO:CIAUSR)"};
  // GEN_EGRESO may be 0 to 2, the other two settings 0 or 1. The later steps branch on these
  // values and do not test for others.
  if (DTO_.GEN_EGRESO > 2 || DTO_.EGRESO_BCO > 1 || DTO_.DETALLE > 1) {
    return Refusal{kPostBadSetting,
                   fmt::format("VALORES DE CONTABILIZACION NO ADMITIDOS (CIG:NRO_EGRESO {}, "
                               "MCH:Cbte_Bco {}, Mch:Detalle {})",
                               DTO_.GEN_EGRESO, DTO_.EGRESO_BCO, DTO_.DETALLE)};
  }
  if (auto r = check_order()) return r;
  if (auto r = check_payments()) return r;
  if (auto r = check_bank_account()) return r;
  if (auto r = check_numbering()) return r;
  build_entries();
  return std::nullopt;
}

// Identifies what is being paid, a single order or a global order with those it covers, and locks
// it. Leaves the orders, third party, amount in cents, dates and payee in the members that the
// later checks read.
std::optional<Refusal> Posting::check_order() {
  global_ = s_.GLO.QGCIG.CLASE.bytes[0] != 'N';
  std::int32_t order_day = 0;
  std::optional<std::int64_t> cents;
  if (!global_) {
    cnsorder_ = s_.CIG.CNSCIG.clip();
    if (auto r = fetch_order(cnsorder_)) return r;
    own_n_cbte_ = cig_.N_CBTE.clip();
    idtercero_ = cig_.IDTERCERO.clip();
    order_day = text::day_number(cig_.FECHA);
    cents = to_cents(cig_.VALOR);
    // Another payee counts only if the order both flags it and names it; otherwise payee_ stays
    // empty and is filled from the third party below.
    if (cig_.OTRO_BENEF == "1" && !cig_.BENEFICIARIO.blank()) payee_ = cig_.BENEFICIARIO.clip();
    orders_.push_back(cnsorder_);
    // Queue entries are numbered from 1. A single order may have several entries, but all must be
    // its own.
    for (std::size_t i = 1; i <= QCIG_.count(); ++i) {
      if (text::clip(QCIG_.entry(i).CNSCIG.view()) != cnsorder_) {
        return Refusal{kPostMissingData, fmt::format("LA ORDEN {} NO CUBRE LA ORDEN {}", cnsorder_,
                                                     text::clip(QCIG_.entry(i).CNSCIG.view()))};
      }
    }
    if (QCIG_.count() == 0) return Refusal{kPostNothingToPay, "SIN FACTURAS POR PAGAR"};
  } else {
    cnsorder_ = s_.CIGT.CNSCIGT.clip();
    cigt_.clear();
    cigt_.CNSCIGT = cnsorder_;
    // The global order is locked before its state is read, so two sessions cannot both find it
    // pending.
    if (cnsorder_.empty() || cigt_.try_fetch_locked(cigt_.CIGTLLAVE0) != kdata::kOk) {
      return Refusal{kPostMissingData, "ORDEN GLOBAL NO ENCONTRADA"};
    }
    if (!is_pending(cigt_.ESTADO.view())) {
      return Refusal{kPostAlreadyPosted,
                     fmt::format("ORDEN GLOBAL EN ESTADO {}", cigt_.ESTADO.clip())};
    }
    if (!cigt_.COMPANIA.blank() && cigt_.COMPANIA.clip() != company_) {
      return Refusal{kPostMissingData,
                     "LA ORDEN GLOBAL ES DE OTRA COMPA\xD1"
                     "IA"};
    }
    own_n_cbte_ = cigt_.N_CBTE.clip();
    idtercero_ = cigt_.IDTERCERO.clip();
    order_day = text::day_number(cigt_.FECHA);
    cents = to_cents(cigt_.VALOR);
    for (std::size_t i = 1; i <= QCIG_.count(); ++i) {
      std::string cns(text::clip(QCIG_.entry(i).CNSCIG.view()));
      // An order that appears on several queue entries is taken once. Listed twice, its invoices
      // would be read twice and the total would be doubled.
      if (std::find(orders_.begin(), orders_.end(), cns) != orders_.end()) continue;
      if (auto r = fetch_order(cns)) return r;
      // An order that names no global order is let through; one that names a different global
      // order is refused.
      if (!cig_.CNSCIGT.blank() && cig_.CNSCIGT.clip() != cnsorder_) {
        return Refusal{kPostMissingData,
                       fmt::format("LA ORDEN {} NO PERTENECE A LA ORDEN GLOBAL", cns)};
      }
      orders_.push_back(cns);
    }
    if (orders_.empty()) return Refusal{kPostNothingToPay, "SIN ORDENES POR PAGAR"};
  }
  // to_cents() gives no value for an infinite or NaN amount, for 1e15 and above, or when the
  // rounding fails.
  if (!cents) return Refusal{kPostMissingData, "VALOR DE LA ORDEN NO ADMITIDO"};
  order_cents_ = *cents;

  // An accounting voucher under the order's consecutive means it was posted.
  mcp_.clear();
  mcp_.MCPCNS = cnsorder_;
  // The void of a cheque moves the voucher and its entries to another consecutive, so an order
  // reopened that way passes both of these tests.
  if (mcp_.try_fetch(mcp_.MCPLLAVE) == kdata::kOk) {
    return Refusal{kPostAlreadyPosted, "YA TIENE COMPROBANTE CONTABLE"};
  }
  // So do entries in the ledger under it, header or not: posting again would
  // enter the payment twice.
  if (auto entries = has_entries(cnsorder_); !entries) {
    return Refusal{kPostDatabaseError, "NO SE PUDO LEER EL MOVIMIENTO CONTABLE"};
  } else if (*entries) {
    return Refusal{kPostAlreadyPosted, "YA TIENE MOVIMIENTOS CONTABLES"};
  }

  // The session's working date and hour take precedence, and the clock fills in when they are not
  // set. The voucher's date_ is the order's own date if it has one, while the stamp is the working
  // day.
  std::int32_t today = s_.GLO.FECHA > 0 ? s_.GLO.FECHA : text::today();
  date_ = text::from_day_number(order_day > 0 ? order_day : today);
  stamp_day_ = text::from_day_number(today);
  stamp_time_ = text::from_time_number(s_.GLO.HORA > 0 ? s_.GLO.HORA : text::clock_now());

  pro_.clear();
  pro_.IDTERCERO = idtercero_;
  if (payee_.empty()) {
    // A third party that is not on file does not stop the posting; its identification then stands
    // in for the name.
    payee_ = pro_.try_fetch(pro_.PROLLAVE) == kdata::kOk ? std::string(pro_.RAZONSOCIAL.clip())
                                                         : idtercero_;
  }
  return std::nullopt;
}

// Has three results: true or false once the query ran, and nullopt if it could not start, which
// the caller must not take for "no entries".
std::optional<bool> Posting::has_entries(std::string_view cns) {
  if (mch_.set_sql("SELECT * FROM MCH WHERE MCH.MCPCNS = " + FNSQLFMT(cns) + " LIMIT 1") !=
      kdata::kOk)
    return std::nullopt;
  bool found = mch_.next() == kdata::kOk;
  // Reads on to the end of the result so that the statement is not left open on mch_.
  while (mch_.next() == kdata::kOk) {
  }  // the statement ends here
  return found;
}

// Loads one order into cig_ with its lock and leaves it there; check_order() goes on to read its
// fields. Only a pending order passes, and a company is compared only if the order has one.
std::optional<Refusal> Posting::fetch_order(std::string_view cns) {
  cig_.clear();
  cig_.CNSCIG = cns;
  if (cns.empty() || cig_.try_fetch_locked(cig_.CIGLLAVE0) != kdata::kOk) {
    return Refusal{kPostMissingData, fmt::format("ORDEN {} NO ENCONTRADA", cns)};
  }
  if (!is_pending(cig_.ESTADO.view())) {
    return Refusal{kPostAlreadyPosted,
                   fmt::format("ORDEN {} EN ESTADO {}", cns, cig_.ESTADO.clip())};
  }
  if (!cig_.COMPANIA.blank() && cig_.COMPANIA.clip() != company_) {
    return Refusal{kPostMissingData, fmt::format("LA ORDEN {} ES DE OTRA COMPA\xD1"
                                                 "IA",
                                                 cns)};
  }
  return std::nullopt;
}

// Collects the invoice rows of each order and adds them up in whole cents, so that the comparison
// with the order's amount is exact. Invoices of 700.00 and 300.00 make 100000 cents; an order of
// 1000.01 holds 100001 and is refused.
std::optional<Refusal> Posting::check_payments() {
  std::int64_t total = 0;
  for (const std::string& cns : orders_) {
    std::string sql = "SELECT * FROM CIGD WHERE CIGD.CNSCIG = " + FNSQLFMT(cns);
    // An order's detail can be split among global orders, so only the rows assigned to this one
    // are paid.
    if (global_) sql += " AND CIGD.CNSCIGT = " + FNSQLFMT(cnsorder_);
    sql += " ORDER BY CIGD.CNSFCT";
    if (cigd_.set_sql(sql) != kdata::kOk) {
      return Refusal{kPostDatabaseError, "NO SE PUDO LEER EL DETALLE: " + cigd_.error_text()};
    }
    std::vector<kdata::CIGDRecord> rows;
    int rc;
    while ((rc = cigd_.next()) == kdata::kOk) rows.push_back(cigd_.record());
    // kNotFound is the normal end of the rows. Any other code means that the reading broke off,
    // and the list may be incomplete.
    if (rc != kdata::kNotFound) {
      return Refusal{kPostDatabaseError, "NO SE PUDO LEER EL DETALLE: " + cigd_.error_text()};
    }
    std::int64_t order_total = 0;
    for (const kdata::CIGDRecord& row : rows) {
      if (auto r = add_payment(cns, row)) return r;
      // add_payment() has just appended this row's payment, so back() is the right one only
      // because a refusal returned first.
      order_total += payments_.back().cents;
      // The first cheque number found on the rows becomes the order's; bring() keeps each distinct
      // one for the later comparison.
      if (order_cheque_.empty()) order_cheque_ = row.N_CHEQUE.clip();
      bring(cns, row.N_CHEQUE.clip());
    }
    // Added once per pass, so this list runs parallel to orders_ by index.
    per_order_cents_.push_back(order_total);
    total += order_total;
  }
  // Single rows may be negative, such as 100.00 with a credit of 30.00, but the cheque itself must
  // come out above zero.
  if (payments_.empty() || total <= 0) {
    return Refusal{kPostNothingToPay, "SIN VALOR POR PAGAR"};
  }
  // The bank is credited with what the cheque says; the invoices must
  // receive exactly that.
  if (total != order_cents_) {
    return Refusal{kPostUnbalanced, fmt::format("LAS FACTURAS RECIBEN {} Y LA ORDEN VALE {}",
                                                from_cents(total), from_cents(order_cents_))};
  }
  total_cents_ = total;
  return std::nullopt;
}

// Checks one detail row and appends its payment. The invoice is locked here because the posting
// updates it later, and its payable account must exist in the chart of accounts.
std::optional<Refusal> Posting::add_payment(const std::string& cns, const kdata::CIGDRecord& row) {
  std::optional<std::int64_t> cents = to_cents(row.VALOR);
  if (!cents) {
    return Refusal{kPostMissingData,
                   fmt::format("VALOR NO ADMITIDO EN LA FACTURA {}", row.N_FACTURA.clip())};
  }
  fct_.clear();
  fct_.CNSFCT = row.CNSFCT.clip();
  if (fct_.try_fetch_locked(fct_.FCTLLAVE0) != kdata::kOk) {
    return Refusal{kPostMissingData, fmt::format("FACTURA {} NO ENCONTRADA", row.N_FACTURA.clip())};
  }
  if (fct_.CUENTA.blank()) {
    return Refusal{kPostMissingData,
                   fmt::format("LA FACTURA {} NO TIENE CUENTA POR PAGAR", fct_.N_FACTURA.clip())};
  }
  if (auto r = check_account(fct_.CUENTA.clip())) return r;
  Payment p;
  p.cnscig = cns;
  p.cnsfct = fct_.CNSFCT.clip();
  p.n_factura = fct_.N_FACTURA.clip();
  // An invoice without a third party of its own takes the one of the order.
  p.idtercero = fct_.IDTERCERO.blank() ? idtercero_ : std::string(fct_.IDTERCERO.clip());
  p.cuenta = fct_.CUENTA.clip();
  p.tablacns = row.TABLACNS.clip();
  p.cents = *cents;
  payments_.push_back(std::move(p));
  return std::nullopt;
}

// The account is only looked up, not changed, so it is read without a lock.
std::optional<Refusal> Posting::check_account(std::string_view cuenta) {
  cue_.clear();
  cue_.COMPANIA = company_;
  cue_.CUENTA = cuenta;
  if (cue_.try_fetch(cue_.CUELLAVE) != kdata::kOk) {
    return Refusal{kPostMissingData,
                   fmt::format("CUENTA {} NO EXISTE EN EL PLAN DE CUENTAS", cuenta)};
  }
  return std::nullopt;
}

// Locks the paying account and decides where the cheque number comes from. An account of another
// company is reported as not found.
std::optional<Refusal> Posting::check_bank_account() {
  banco_ = DTO_.BANCO.clip();
  sucursal_ = DTO_.SUCURSAL.clip();
  cta_bco_ = DTO_.CTA_BCO.clip();
  bct_.clear();
  bct_.BANCO = banco_;
  bct_.SUCURSAL = sucursal_;
  bct_.CTA_BCO = cta_bco_;
  if (bct_.try_fetch_locked(bct_.BCTLLAVE) != kdata::kOk ||
      (!bct_.COMPANIA.blank() && bct_.COMPANIA.clip() != company_)) {
    return Refusal{kPostNoBankAccount, fmt::format("CUENTA BANCARIA {} {} {} NO ENCONTRADA", banco_,
                                                   sucursal_, cta_bco_)};
  }
  if (bct_.CUENTA.blank()) {
    return Refusal{kPostMissingData, "LA CUENTA BANCARIA NO TIENE CUENTA CONTABLE"};
  }
  if (auto r = check_account(bct_.CUENTA.clip())) return r;
  bank_ledger_ = bct_.CUENTA.clip();

  from_tray_ = cheque_run().from_tray;
  renumber_ = cheque_run().renumber;
  if (from_tray_) {
    // cheque_ is not assigned on this path, so the number is drawn from the account. The caller's
    // number is only noted, with an empty order to mark where it came from.
    bring("", DTO_.N_CHEQUE.clip());  // compared with the tray's once drawn
  } else {
    // The caller's number takes precedence over the one on the detail rows; if both are blank, the
    // account supplies it.
    cheque_ = DTO_.N_CHEQUE.blank() ? order_cheque_ : std::string(DTO_.N_CHEQUE.clip());
  }
  draw_cheque_ = cheque_.empty();
  if (draw_cheque_ && bct_.SIG_CHEQUE <= 0) {
    return Refusal{kPostMissingData, "LA CUENTA BANCARIA NO TIENE SIGUIENTE CHEQUE"};
  }
  // The number is copied to DTO_.N_CHEQUE after a successful posting, so it has to fit there.
  if (cheque_.size() > decltype(DTO_.N_CHEQUE)::capacity) {
    return Refusal{kPostMissingData, "NUMERO DE CHEQUE DEMASIADO LARGO"};
  }
  return std::nullopt;
}

// Notes a cheque number that an order or the caller brought. Blank numbers and repeated pairs are
// ignored, so an order with ten rows of one number adds a single entry.
void Posting::bring(std::string_view cnscig, std::string_view number) {
  number = text::clip(number);
  if (number.empty()) return;
  for (const BroughtCheque& b : brought_)
    if (b.cnscig == cnscig && b.number == number) return;
  brought_.push_back({std::string(cnscig), std::string(number)});
}

// Chooses the voucher type and prepares the document number. The type comes from the bank account
// if either setting asks for it, otherwise the default type is used. GEN_EGRESO 0 keeps the
// order's own number and does not touch the counter.
std::optional<Refusal> Posting::check_numbering() {
  bool by_account = DTO_.EGRESO_BCO == 1 || DTO_.GEN_EGRESO == 2;
  comprobante_ =
      by_account ? std::string(bct_.COMPROBANTE.clip()) : std::string(kDefaultVoucherType);
  if (comprobante_.empty()) {
    return Refusal{kPostNoNumbering, "LA CUENTA BANCARIA NO TIENE TIPO DE COMPROBANTE"};
  }
  cbt_.clear();
  cbt_.COMPANIA = company_;
  cbt_.CODIGO = comprobante_;
  if (cbt_.try_fetch(cbt_.CBTLLAVE) != kdata::kOk) {
    return Refusal{kPostNoNumbering,
                   fmt::format("TIPO DE COMPROBANTE {} NO DEFINIDO", comprobante_)};
  }
  if (DTO_.GEN_EGRESO == 0) {
    document_ = own_n_cbte_;
    if (document_.empty()) {
      return Refusal{kPostNoNumbering, "LA ORDEN NO TIENE NUMERO DE COMPROBANTE"};
    }
    return std::nullopt;
  }
  cbtn_.clear();
  cbtn_.COMPANIA = company_;
  cbtn_.COMPROBANTE = comprobante_;
  // The counter stays locked from this read until the transaction ends, so the number built from
  // it is not given to another session.
  if (cbtn_.try_fetch_locked(cbtn_.CBTNLLAVE) != kdata::kOk) {
    return Refusal{kPostNoNumbering, fmt::format("COMPROBANTE {} SIN NUMERACION", comprobante_)};
  }
  // At INT32_MAX the addition below would overflow, so the numbering counts as exhausted.
  if (cbtn_.ULTIMO < 0 || cbtn_.ULTIMO == INT32_MAX) {
    return Refusal{kPostNoNumbering,
                   fmt::format("NUMERACION DEL COMPROBANTE {} AGOTADA", comprobante_)};
  }
  // Only the text of the number is made here; the counter itself is not advanced in this phase.
  if (auto r = make_document(cbtn_.ULTIMO + 1)) return r;
  return std::nullopt;
}

// Joins the counter's prefix and the number, so "EG" and 1204 give EG1204. The length is tested
// against the order's N_CBTE field.
std::optional<Refusal> Posting::make_document(std::int32_t n) {
  document_ = std::string(cbtn_.PREFIJO.clip()) + std::to_string(n);
  if (document_.size() > decltype(cig_.N_CBTE)::capacity) {
    return Refusal{kPostNoNumbering,
                   fmt::format("NUMERO DE COMPROBANTE {} DEMASIADO LARGO", document_)};
  }
  return std::nullopt;
}

// Debits the payable accounts and credits the bank with the total, so both sides agree. Payments
// of 300.00 and -50.00 on separate entries give a debit of 30000 cents, a credit of 5000 and a
// bank credit of 25000. Amounts are stored without sign; the last field tells a debit from a
// credit.
void Posting::build_entries() {
  if (DTO_.DETALLE == 1) {
    for (const Payment& p : payments_) {
      if (p.cents == 0) continue;
      entries_.push_back({p.cuenta, p.idtercero, "PAGO FACTURA " + p.n_factura, p.n_factura,
                          p.tablacns.empty() ? p.cnscig : p.tablacns, std::llabs(p.cents),
                          p.cents > 0});
    }
  } else {
    std::map<std::string, std::int64_t> per_account;
    std::vector<std::string> order;  // accounts in the order first met
    for (const Payment& p : payments_) {
      // emplace() reports an insertion only the first time an account appears. The separate list
      // keeps that order, as the map would sort by account number.
      if (per_account.emplace(p.cuenta, 0).second) order.push_back(p.cuenta);
      per_account[p.cuenta] += p.cents;
    }
    for (const std::string& cuenta : order) {
      std::int64_t cents = per_account[cuenta];
      // Payments that cancel out within an account, such as 100.00 and -100.00, leave no entry for
      // it.
      if (cents == 0) continue;
      entries_.push_back(
          {cuenta, idtercero_, "PAGO FACTURAS", "", cnsorder_, std::llabs(cents), cents > 0});
    }
  }
  // The bank entry comes last and is a single credit for the whole cheque, whichever level of
  // detail was chosen.
  entries_.push_back({bank_ledger_, idtercero_, "", "", cnsorder_, total_cents_, false});
}

}  // namespace kutil::posting_detail
