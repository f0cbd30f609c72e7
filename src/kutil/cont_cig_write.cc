// The posting's second phase: the numbers drawn, the voucher and its
// entries, the balances, the bank movement, the cheque's register row, the
// invoices and the orders written.
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "kutil/cheque_register.h"
#include "kutil/cont_cig_posting.h"
#include "text/date.h"
#include "text/decimal.h"

namespace kutil::posting_detail {

// Names the session's own files, not the private ones this class writes through. RRU is not among
// them: it holds the error log, whose rows have to outlast a rollback. The result is the library's
// status code, left for the caller to test.
int Posting::begin_own_transaction() {
  return s_.begin_transaction({&s_.MCP, &s_.MCH, &s_.SAC, &s_.CBT, &s_.CBTN, &s_.CIG, &s_.CIGD,
                               &s_.CIGH, &s_.CIGT, &s_.CIGN, &s_.MBC, &s_.MBCD, &s_.BCT, &s_.GCSP,
                               &s_.GCSS});
}

// Also used when a fetch or a query fails, not only an add or update. The text comes from the
// file's last error, so call it before doing anything else with that file.
Refusal Posting::write_failed(const kdata::FileBase& file) {
  return {kPostDatabaseError,
          fmt::format("NO SE PUDO ESCRIBIR EN {}: {}", file.name(), file.error_text())};
}

// The order matters. document_ and cheque_ must be final before a row carries them, and
// renumbered_ must be filled before the register, the history and the detail rows read it. The
// first refusal ends the phase without undoing earlier writes; that is left to whoever ends the
// transaction.
std::optional<Refusal> Posting::write() {
  if (auto r = draw_numbers()) return r;
  if (auto r = take_the_trays_number()) return r;
  if (auto r = check_numbers_free()) return r;
  if (auto r = write_voucher()) return r;
  if (auto r = write_bank_movement()) return r;
  if (auto r = register_cheque()) return r;
  if (auto r = write_invoices()) return r;
  if (auto r = write_orders()) return r;
  if (auto r = write_renumbered_detail()) return r;
  return std::nullopt;
}

// With GEN_EGRESO at 0 document_ stays as it was before this phase, and without draw_cheque_ so
// does cheque_. A counter is updated first and read second: the update locks the row, so the value
// read back includes this posting's own step and no one else's later one.
std::optional<Refusal> Posting::draw_numbers() {
  if (DTO_.GEN_EGRESO != 0) {
    // FNSQLFMT supplies the surrounding quotes and doubles inner ones, so A'B goes in as 'A''B'.
    // The fetch after the update relies on cbtn_ already holding its key fields, since nothing
    // here sets them.
    std::string sql =
        "UPDATE CBTN SET ULTIMO = ULTIMO + 1 WHERE CBTN.COMPANIA = " + FNSQLFMT(company_) +
        " AND CBTN.COMPROBANTE = " + FNSQLFMT(comprobante_);
    if (s_.execute(sql) != kdata::kOk || cbtn_.try_fetch(cbtn_.CBTNLLAVE) != kdata::kOk) {
      return Refusal{kPostDatabaseError, "NO SE PUDO NUMERAR EL COMPROBANTE: " + s_.last_error()};
    }
    // ULTIMO is the last number used, so the value after the update is the voucher's: 41 becomes
    // 42 and the voucher is 42.
    if (auto r = make_document(cbtn_.ULTIMO)) return r;
  }
  if (draw_cheque_) {
    std::string sql =
        "UPDATE BCT SET SIG_CHEQUE = SIG_CHEQUE + 1 WHERE BCT.BANCO = " + FNSQLFMT(banco_) +
        " AND BCT.SUCURSAL = " + FNSQLFMT(sucursal_) + " AND BCT.CTA_BCO = " + FNSQLFMT(cta_bco_);
    if (s_.execute(sql) != kdata::kOk || bct_.try_fetch(bct_.BCTLLAVE) != kdata::kOk) {
      return Refusal{kPostDatabaseError, "NO SE PUDO NUMERAR EL CHEQUE: " + s_.last_error()};
    }
    // SIG_CHEQUE is the next number to use, so the one taken is the value before the update: 1500
    // becomes 1501 and this cheque is 1500.
    cheque_ = std::to_string(bct_.SIG_CHEQUE - 1);
    if (from_tray_) {
      // The account's row is locked now: another run's first cheque can
      // no longer move its next number under this order.
      const std::int32_t front = tray_front(s_, banco_, cta_bco_);
      // A negative result is a failed read, and zero leaves nothing to compare with. A positive
      // one is the number of the form that will be printed on.
      if (front < 0) {
        return Refusal{kPostDatabaseError,
                       "NO SE PUDO LEER EL REGISTRO DE CHEQUES: " + s_.last_error()};
      }
      // With form 1500 in the tray, a counter now at 1501 agrees. A counter at 1505 means 1504 was
      // drawn, and the order is refused before a voucher row exists.
      if (front > 0 && bct_.SIG_CHEQUE - 1 != front) {
        return Refusal{kPostNumberTaken,
                       fmt::format("EL SIGUIENTE CHEQUE DE LA CUENTA {} {} ES EL {}, PERO EL "
                                   "FORMULARIO EN LA BANDEJA ES EL {}: ",
                                   banco_, cta_bco_, cheque_, front),
                       "OTRA CORRIDA MOVIO EL PRIMER CHEQUE DE LA CUENTA"};
      }
    }
  }
  return std::nullopt;
}

// Say 1500 was drawn and the order brings 1500 and 1480. The first already matches and is passed
// over; 1480 refuses the order, or with renumber_ set is noted in renumbered_ for the later steps.
// Numbers are compared as text.
std::optional<Refusal> Posting::take_the_trays_number() {
  if (!from_tray_) return std::nullopt;
  for (const BroughtCheque& b : brought_) {
    if (b.number == cheque_) continue;
    if (!renumber_) {
      return Refusal{kPostNumberTaken,
                     fmt::format("EL CHEQUE {} DE LA ORDEN {} NO ES EL SIGUIENTE DEL TALONARIO "
                                 "({}): ",
                                 b.number, order_of(b), cheque_),
                     "USE --renumber PARA REEMPLAZARLO"};
    }
    renumbered_.push_back(b);
  }
  return std::nullopt;
}

std::vector<std::string> Posting::renumbered_numbers() const {
  std::vector<std::string> numbers;
  for (const BroughtCheque& b : renumbered_) numbers.push_back(b.number);
  return numbers;
}

// The result refers into this posting or into b itself, so it must not be kept longer than b
// lives.
const std::string& Posting::order_of(const BroughtCheque& b) const {
  return b.cnscig.empty() ? cnsorder_ : b.cnscig;
}

// Reads cheque_, so it is meaningful only after the numbers are drawn. The order history and the
// error log share this wording.
std::string Posting::renumbered_text(const BroughtCheque& b) const {
  return fmt::format("CHEQUE {} DE LA ORDEN {} RENUMERADO COMO {}", b.number, order_of(b), cheque_);
}

// Runs after the draw because both numbers must be known, and before the first insert so that a
// clash is reported as a number taken. The voucher is looked up by company, type and document; the
// cheque by bank, branch and account among the bank movements.
std::optional<Refusal> Posting::check_numbers_free() {
  mcp_.clear();
  mcp_.COMPANIA = company_;
  mcp_.COMPROBANTE = comprobante_;
  mcp_.DOCUMENTO = document_;
  if (mcp_.try_fetch(mcp_.MCPLLAVE1) == kdata::kOk) {
    return Refusal{kPostNumberTaken,
                   fmt::format("EL COMPROBANTE {} {} YA EXISTE", comprobante_, document_)};
  }
  std::string sql = "SELECT * FROM MBC WHERE MBC.BANCO = " + FNSQLFMT(banco_) +
                    " AND MBC.SUCURSAL = " + FNSQLFMT(sucursal_) +
                    " AND MBC.CTA_BCO = " + FNSQLFMT(cta_bco_) +
                    " AND MBC.N_CHEQUE = " + FNSQLFMT(cheque_);
  if (mbc_.set_sql(sql) != kdata::kOk) return write_failed(mbc_);
  int rc = mbc_.next();
  if (rc == kdata::kOk) {
    return Refusal{kPostNumberTaken, fmt::format("EL CHEQUE {} YA FUE GIRADO", cheque_)};
  }
  // Here only "not found" means the cheque number is free; another code is a failed read and stops
  // the posting.
  if (rc != kdata::kNotFound) return write_failed(mbc_);
  return std::nullopt;
}

// Writes the voucher's header, then one ledger row per entry, moving the account's balance along
// with it. The header is keyed by the order's consecutive, so a duplicate key is reported as an
// order that already has its voucher.
std::optional<Refusal> Posting::write_voucher() {
  mcp_.clear();
  mcp_.MCPCNS = cnsorder_;
  mcp_.COMPANIA = company_;
  mcp_.COMPROBANTE = comprobante_;
  mcp_.DOCUMENTO = document_;
  mcp_.FECHACTABLE = date_;
  mcp_.IDTERCERO = idtercero_;
  mcp_.DETALLE = fmt::format("PAGO A {} CHEQUE No. {}", payee_, cheque_);
  mcp_.VALOR = from_cents(total_cents_);
  mcp_.ESTADO = "C";
  mcp_.USUARIO = s_.CFG.USUARIO;
  mcp_.PROGRAMA = program();
  int rc = mcp_.add();
  if (rc == kdata::kDuplicateKey)
    return Refusal{kPostAlreadyPosted, "YA TIENE COMPROBANTE CONTABLE"};
  if (rc != kdata::kOk) return write_failed(mcp_);

  int line = 0;
  for (const Entry& e : entries_) {
    kdata::MCHRecord row{};
    row.COMPANIA = company_;
    row.ANO = std::to_string(date_.year);
    row.MES = two_digits(date_.month);
    row.DIA = two_digits(date_.day);
    row.MCPCNS = cnsorder_;
    row.COMPROBANTE = comprobante_;
    row.DOCUMENTO = document_;
    row.NROASIENTO = std::to_string(++line);
    row.FECHACTABLE = date_;
    row.CUENTA = e.cuenta;
    row.IDTERCERO = e.idtercero;
    // Entries are built before the cheque number is drawn, so one that should mention the cheque
    // leaves its detail empty and gets the text here.
    row.DETALLE = e.detalle.empty() ? fmt::format("CHEQUE No. {} {}", cheque_, payee_) : e.detalle;
    row.VALOR = from_cents(e.cents);
    row.TIPO = e.debit ? "D" : "C";
    row.REFERENCIA1 = e.referencia;
    row.BANCO_G = banco_;
    row.SUCURSAL_G = sucursal_;
    row.CTA_BCO_G = cta_bco_;
    row.N_CHEQUE = cheque_;
    row.USUARIO = s_.CFG.USUARIO;
    row.FECHA_MDF_GROUP = {stamp_day_, stamp_time_};
    row.PROGRAMA = program();
    row.TABLA = global_ ? "CIGT" : "CIG";
    row.CNSTABLA = e.cnstabla;
    // The assignment replaces only the MCHRecord part of the file's buffer. Building the row
    // separately also leaves a plain copy for written_.
    static_cast<kdata::MCHRecord&>(mch_) = row;
    if (mch_.add() != kdata::kOk) return write_failed(mch_);
    // Reached only once the row is added, but a later refusal leaves the earlier rows in the list.
    written_.push_back(row);
    if (auto r = add_to_balance(e)) return r;
  }
  return std::nullopt;
}

// Balances are kept per company, year, month and account, with separate debit and credit totals.
// The sum is made in whole cents to avoid drift: debits of 1000.10 plus an entry of 25050 cents
// give 100010 + 25050 = 125060, stored as 1250.60.
std::optional<Refusal> Posting::add_to_balance(const Entry& e) {
  sac_.clear();
  sac_.COMPANIA = company_;
  sac_.ANO = std::to_string(date_.year);
  sac_.MES = two_digits(date_.month);
  sac_.CUENTA = e.cuenta;
  // The row is read with a lock so that two postings to the same account and month cannot both add
  // to the same old total. The flag then decides between updating that row and adding the month's
  // first one.
  bool found = sac_.try_fetch_locked(sac_.SACLLAVE) == kdata::kOk;
  // By value: the packed record's doubles may be unaligned.
  double side = from_cents(to_cents(e.debit ? sac_.DEBITOS : sac_.CREDITOS).value_or(0) + e.cents);
  if (e.debit)
    sac_.DEBITOS = side;
  else
    sac_.CREDITOS = side;
  int rc = found ? sac_.update(sac_.SACLLAVE) : sac_.add();
  if (rc != kdata::kOk) return write_failed(sac_);
  return std::nullopt;
}

// One movement carries the whole cheque, and MBCD splits it by ordinary order. It shares the
// voucher's consecutive, so a duplicate key again means the order was posted before.
std::optional<Refusal> Posting::write_bank_movement() {
  mbc_.clear();
  mbc_.MBCCNS = cnsorder_;
  mbc_.COMPANIA = company_;
  mbc_.BANCO = banco_;
  mbc_.SUCURSAL = sucursal_;
  mbc_.CTA_BCO = cta_bco_;
  mbc_.TIPO = "CH";
  mbc_.N_CHEQUE = cheque_;
  mbc_.FECHA = date_;
  mbc_.VALOR = from_cents(total_cents_);
  mbc_.IDTERCERO = idtercero_;
  mbc_.BENEFICIARIO = payee_;
  mbc_.COMPROBANTE = comprobante_;
  mbc_.DOCUMENTO = document_;
  int rc = mbc_.add();
  if (rc == kdata::kDuplicateKey)
    return Refusal{kPostAlreadyPosted, "YA TIENE MOVIMIENTO BANCARIO"};
  if (rc != kdata::kOk) return write_failed(mbc_);
  // orders_ and per_order_cents_ are parallel lists: index i must name the same order in both, and
  // they must be equally long.
  for (std::size_t i = 0; i < orders_.size(); ++i) {
    mbcd_.clear();
    mbcd_.MBCCNS = cnsorder_;
    mbcd_.CNSCIG = orders_[i];
    mbcd_.VALOR = from_cents(per_order_cents_[i]);
    if (mbcd_.add() != kdata::kOk) return write_failed(mbcd_);
  }
  return std::nullopt;
}

// The braced values are matched by position and many are strings, so two swapped ones would still
// compile. A refusal for a number already taken keeps its own code; others become database errors.
std::optional<Refusal> Posting::register_cheque() {
  auto refused = register_issued_cheque(
      s_, {company_, banco_, sucursal_, cta_bco_, cheque_, cnsorder_, global_, comprobante_,
           document_, idtercero_, payee_, from_cents(total_cents_), date_, stamp_day_, stamp_time_,
           std::string(s_.CFG.USUARIO.clip()), cheque_run().corrida, renumbered_numbers()});
  if (!refused) return std::nullopt;
  return Refusal{refused->number_taken ? kPostNumberTaken : kPostDatabaseError, refused->reason};
}

// Rows are summed per invoice first, so one paid by several rows is updated once: rows of 30000
// and 20000 cents raise ACUM_PAG from 100.00 to 600.00. The map also visits invoices in ascending
// consecutive, whatever the order of the rows.
std::optional<Refusal> Posting::write_invoices() {
  std::map<std::string, std::int64_t> paid;
  for (const Payment& p : payments_) paid[p.cnsfct] += p.cents;
  for (const auto& [cnsfct, cents] : paid) {
    fct_.clear();
    fct_.CNSFCT = cnsfct;
    if (fct_.try_fetch(fct_.FCTLLAVE0) != kdata::kOk) return write_failed(fct_);
    fct_.ACUM_PAG = from_cents(to_cents(fct_.ACUM_PAG).value_or(0) + cents);
    if (fct_.update(fct_.FCTLLAVE0) != kdata::kOk) return write_failed(fct_);
  }
  return std::nullopt;
}

// Closes the ordinary orders one by one, each with a history row, and then the global order if
// there is one. An order that cannot be fetched again stops the posting.
std::optional<Refusal> Posting::write_orders() {
  std::string history = fmt::format("CONTABILIZADA EN COMPROBANTE {} {} CHEQUE No. {}",
                                    comprobante_, document_, cheque_);
  for (const std::string& cns : orders_) {
    cig_.clear();
    cig_.CNSCIG = cns;
    if (cig_.try_fetch(cig_.CIGLLAVE0) != kdata::kOk) return write_failed(cig_);
    cig_.N_CBTE = document_;
    cig_.ESTADO = "C";
    if (cig_.update(cig_.CIGLLAVE0) != kdata::kOk) return write_failed(cig_);
    cigh_.clear();
    cigh_.CNSCIG = cns;
    cigh_.FECHA = stamp_day_;
    cigh_.HORA = stamp_time_;
    cigh_.USUARIO = s_.CFG.USUARIO;
    cigh_.ESTADO = "C";
    cigh_.DETALLE = global_ ? history + " (ORDEN GLOBAL " + cnsorder_ + ")" : history;
    if (cigh_.add() != kdata::kOk) return write_failed(cigh_);
    // A number with no order of its own came from the caller and is noted in the history of each
    // order paid; one tied to an order goes only to that order.
    for (const BroughtCheque& b : renumbered_) {
      if (!b.cnscig.empty() && b.cnscig != cns) continue;
      // The buffer still holds the history row just added. Order, date, time, user and state are
      // reused, but ID returns to 0 so the next add does not carry that row's identity.
      cigh_.ID = 0;
      cigh_.DETALLE = renumbered_text(b);
      if (cigh_.add() != kdata::kOk) return write_failed(cigh_);
    }
  }
  if (global_) {
    cigt_.clear();
    cigt_.CNSCIGT = cnsorder_;
    if (cigt_.try_fetch(cigt_.CIGTLLAVE0) != kdata::kOk) return write_failed(cigt_);
    cigt_.N_CBTE = document_;
    cigt_.ESTADO = "C";
    if (cigt_.update(cigt_.CIGTLLAVE0) != kdata::kOk) return write_failed(cigt_);
  }
  return std::nullopt;
}

// Matching on the old number leaves the order's other rows alone: with 1480 replaced by 1500, only
// rows holding 1480 change.
std::optional<Refusal> Posting::write_renumbered_detail() {
  for (const BroughtCheque& b : renumbered_) {
    if (b.cnscig.empty()) continue;  // the caller's number is on no row
    std::string sql = "UPDATE CIGD SET N_CHEQUE = " + FNSQLFMT(cheque_) +
                      " WHERE CIGD.CNSCIG = " + FNSQLFMT(b.cnscig) +
                      " AND CIGD.N_CHEQUE = " + FNSQLFMT(b.number);
    // Under a global order, only the detail rows tied to it are touched, not others of the same
    // ordinary order.
    if (global_) sql += " AND CIGD.CNSCIGT = " + FNSQLFMT(cnsorder_);
    if (s_.execute(sql) != kdata::kOk) {
      return Refusal{kPostDatabaseError, "NO SE PUDO ESCRIBIR EN CIGD: " + s_.last_error()};
    }
  }
  return std::nullopt;
}

// The result of the add is not examined: the posting is already done by then, and a log row does
// not alter its outcome.
void Posting::log_renumbered() {
  for (const BroughtCheque& b : renumbered_) {
    rru_.clear();
    rru_.MENSAJE = text::upper(renumbered_text(b));
    rru_.add();
  }
}

// The session's process name with its padding clipped; when that leaves nothing, the fixed name
// stands in, so the PROGRAMA columns are not left blank.
std::string Posting::program() const {
  std::string_view proceso = s_.CFG.PROCESO.clip();
  return proceso.empty() ? "CONT_CIG" : std::string(proceso);
}

}  // namespace kutil::posting_detail
