// The posting of a payment order: voucher and cheque numbers, the accounting
// voucher and its entries, the bank movement, the invoices paid, the orders'
// state and history, the balances.
//
// Two phases, both inside a savepoint of the open transaction. The first reads
// and checks everything and builds the entries in memory; a refusal there has
// written nothing. The second writes, so a write that still fails (a number
// taken meanwhile, a full disk) is undone back to where the routine began,
// and the caller's own work in the transaction stays. (On PostgreSQL the
// savepoint also keeps the caller's transaction usable after a failed
// statement, and gives back the row locks taken since.)
//
// Every row the posting reads in order to write it is read with its lock
// (try_fetch_locked): the orders, the bank account and its next cheque, the
// voucher counter, the invoices and the balances. So an order posted by
// another session meanwhile is seen as posted here, and a number is drawn by
// one session at a time. A lock not had within the transaction's wait
// refuses the order; the refusal's record says the files were locked.
//
// When the run prints from a stack of forms whose first number the clerk gave
// (cheque_run().from_tray), the form in the printer is the account's next
// cheque, so every cheque takes that number. An order that brings another
// one (on its detail rows, or from the caller) is refused, since its cheque
// would print on a form of another number; with cheque_run().renumber its
// number is replaced instead, on its detail rows too, and the error log and
// the order's history say so.
//
// Amounts are compared and summed in whole cents, rounded from the REALs in
// decimal (the shortest decimal form of the double, a half away from zero).
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <vector>

#include "kdata/kdata.h"
#include "kutil/cheque_register.h"
#include "kutil/kutil.h"
#include "text/date.h"
#include "text/decimal.h"

namespace kutil {

namespace {

constexpr std::string_view kSavepoint = "CONT_CIG";
constexpr std::string_view kDefaultVoucherType = "CE";

// The REAL in whole cents, rounded in decimal; nothing for NaN, infinities
// and amounts beyond what a cheque can carry.
std::optional<std::int64_t> to_cents(double amount) {
  if (!std::isfinite(amount) || std::fabs(amount) >= 1e15) return std::nullopt;
  std::optional<std::string> digits = text::round_decimal(amount, 2);
  if (!digits) return std::nullopt;
  std::erase(*digits, '.');
  std::int64_t cents = 0;
  auto [end, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), cents);
  if (ec != std::errc{} || end != digits->data() + digits->size()) return std::nullopt;
  return cents;
}

double from_cents(std::int64_t cents) { return static_cast<double>(cents) / 100.0; }

std::string two_digits(int n) { return fmt::format("{:02d}", n); }

// One invoice that the voucher pays, from one detail row.
struct Payment {
  std::string cnscig;     // the ordinary order the row belongs to
  std::string cnsfct;     // the invoice's consecutive
  std::string n_factura;  // its number
  std::string idtercero;  // its third party
  std::string cuenta;     // its payable account
  std::string tablacns;   // the row's table consecutive
  std::int64_t cents = 0;
};

// One accounting entry before it is written.
struct Entry {
  std::string cuenta;
  std::string idtercero;
  std::string detalle;
  std::string referencia;
  std::string cnstabla;
  std::int64_t cents = 0;  // positive
  bool debit = true;
};

// A refusal: its result code and the reason, for the error log. `as_typed`
// follows the reason as it is, not upper-cased: what the clerk must type.
struct Refusal {
  std::uint8_t code;
  std::string reason;
  std::string_view as_typed = {};
};

// A cheque number an order brings, and the ordinary order whose detail rows
// carry it (empty: the caller's DTO.N_CHEQUE, for every order it pays).
struct BroughtCheque {
  std::string cnscig;
  std::string number;
};

bool is_pending(std::string_view estado) {
  estado = text::clip(estado);
  return estado.empty() || estado == "P";
}

// The posting's own files, kept for the session's life: each order starts
// from them cleared, with no query open, as from new ones.
struct PostingFiles : kdata::Session::Keepsake {
  explicit PostingFiles(kdata::Session& s)
      : cig{s},
        cigt{s},
        cigd{s},
        cigh{s},
        fct{s},
        cue{s},
        pro{s},
        bct{s},
        cbt{s},
        cbtn{s},
        mcp{s},
        mch{s},
        sac{s},
        mbc{s},
        mbcd{s},
        rru{s} {}

  // The session's posting files, ready for one order.
  static PostingFiles& for_order(kdata::Session& s) {
    PostingFiles& files = s.kept<PostingFiles>();
    auto fresh = [](auto&... file) { ((file.close(), file.clear()), ...); };
    fresh(files.cig, files.cigt, files.cigd, files.cigh, files.fct, files.cue, files.pro, files.bct,
          files.cbt, files.cbtn, files.mcp, files.mch, files.sac, files.mbc, files.mbcd, files.rru);
    return files;
  }

  kdata::File<kdata::CIGRecord> cig;
  kdata::File<kdata::CIGTRecord> cigt;
  kdata::File<kdata::CIGDRecord> cigd;
  kdata::File<kdata::CIGHRecord> cigh;
  kdata::File<kdata::FCTRecord> fct;
  kdata::File<kdata::CUERecord> cue;
  kdata::File<kdata::PRORecord> pro;
  kdata::File<kdata::BCTRecord> bct;
  kdata::File<kdata::CBTRecord> cbt;
  kdata::File<kdata::CBTNRecord> cbtn;
  kdata::File<kdata::MCPRecord> mcp;
  kdata::File<kdata::MCHFileRecord> mch;
  kdata::File<kdata::SACRecord> sac;
  kdata::File<kdata::MBCRecord> mbc;
  kdata::File<kdata::MBCDRecord> mbcd;
  kdata::File<kdata::RRURecord> rru;
};

class Posting {
 public:
  Posting(kdata::Session& s, text::Queue<QCIGRecord>& QCIG, text::Queue<kdata::MCHRecord>& QMCH,
          DTOGroup& DTO)
      : s_(s), QCIG_(QCIG), QMCH_(QMCH), DTO_(DTO) {}

  std::uint8_t run() {
    // The checks read under the lock of the transaction that writes, so that
    // nobody can post the same orders in between.
    const bool own_transaction = own_transaction_ = !s_.in_transaction();
    if (own_transaction && begin_own_transaction() != kdata::kOk) {
      lock_waits_before_ = s_.lock_waits();  // the message says what failed
      return refuse({kPostDatabaseError, "NO SE PUDO INICIAR LA TRANSACCION: " + s_.last_error()});
    }
    lock_waits_before_ = s_.lock_waits();
    if (s_.execute(fmt::format("SAVEPOINT {}", kSavepoint)) != kdata::kOk) {
      Refusal refusal{kPostDatabaseError,
                      "NO SE PUDO ABRIR EL PUNTO DE RETORNO: " + s_.last_error()};
      if (own_transaction) s_.rollback();
      return refuse(refusal);
    }
    auto refusal = check();
    if (!refusal) refusal = write();
    if (refusal) {
      s_.execute(fmt::format("ROLLBACK TO SAVEPOINT {}", kSavepoint));
      s_.execute(fmt::format("RELEASE SAVEPOINT {}", kSavepoint));
      if (own_transaction) s_.rollback();
      return refuse(*refusal);
    }
    if (s_.execute(fmt::format("RELEASE SAVEPOINT {}", kSavepoint)) != kdata::kOk ||
        (own_transaction && s_.commit() != kdata::kOk)) {
      Refusal refusal{kPostDatabaseError, "NO SE PUDO CONFIRMAR: " + s_.last_error()};
      if (own_transaction) s_.rollback();
      return refuse(refusal);
    }
    const kdata::MCHRecord buffer = QMCH_.record();
    for (const kdata::MCHRecord& row : written_) {
      QMCH_.record() = row;
      QMCH_.add();
    }
    QMCH_.record() = buffer;
    DTO_.N_CBTE = document_;
    DTO_.N_CHEQUE = cheque_;
    log_renumbered();
    return kPosted;
  }

 private:
  // ---- First phase: read and check, build the entries ----------------------

  std::optional<Refusal> check() {
    company_ = s_.GLO.CIAUSR.clip();
    if (company_.empty())
      return Refusal{kPostMissingData,
                     "SIN COMPA\xD1"
                     "IA (GLO:CIAUSR)"};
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

  std::optional<Refusal> check_order() {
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
      if (cig_.OTRO_BENEF == "1" && !cig_.BENEFICIARIO.blank()) payee_ = cig_.BENEFICIARIO.clip();
      orders_.push_back(cnsorder_);
      for (std::size_t i = 1; i <= QCIG_.count(); ++i) {
        if (text::clip(QCIG_.entry(i).CNSCIG.view()) != cnsorder_) {
          return Refusal{kPostMissingData,
                         fmt::format("LA ORDEN {} NO CUBRE LA ORDEN {}", cnsorder_,
                                     text::clip(QCIG_.entry(i).CNSCIG.view()))};
        }
      }
      if (QCIG_.count() == 0) return Refusal{kPostNothingToPay, "SIN FACTURAS POR PAGAR"};
    } else {
      cnsorder_ = s_.CIGT.CNSCIGT.clip();
      cigt_.clear();
      cigt_.CNSCIGT = cnsorder_;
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
        if (std::find(orders_.begin(), orders_.end(), cns) != orders_.end()) continue;
        if (auto r = fetch_order(cns)) return r;
        if (!cig_.CNSCIGT.blank() && cig_.CNSCIGT.clip() != cnsorder_) {
          return Refusal{kPostMissingData,
                         fmt::format("LA ORDEN {} NO PERTENECE A LA ORDEN GLOBAL", cns)};
        }
        orders_.push_back(cns);
      }
      if (orders_.empty()) return Refusal{kPostNothingToPay, "SIN ORDENES POR PAGAR"};
    }
    if (!cents) return Refusal{kPostMissingData, "VALOR DE LA ORDEN NO ADMITIDO"};
    order_cents_ = *cents;

    // An accounting voucher under the order's consecutive means it was posted.
    mcp_.clear();
    mcp_.MCPCNS = cnsorder_;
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

    std::int32_t today = s_.GLO.FECHA > 0 ? s_.GLO.FECHA : text::today();
    date_ = text::from_day_number(order_day > 0 ? order_day : today);
    stamp_day_ = text::from_day_number(today);
    stamp_time_ = text::from_time_number(s_.GLO.HORA > 0 ? s_.GLO.HORA : text::clock_now());

    pro_.clear();
    pro_.IDTERCERO = idtercero_;
    if (payee_.empty()) {
      payee_ = pro_.try_fetch(pro_.PROLLAVE) == kdata::kOk ? std::string(pro_.RAZONSOCIAL.clip())
                                                           : idtercero_;
    }
    return std::nullopt;
  }

  // Whether the ledger holds entries under the voucher consecutive `cns`;
  // nullopt when it cannot be read.
  std::optional<bool> has_entries(std::string_view cns) {
    if (mch_.set_sql("SELECT * FROM MCH WHERE MCH.MCPCNS = " + FNSQLFMT(cns) + " LIMIT 1") !=
        kdata::kOk)
      return std::nullopt;
    bool found = mch_.next() == kdata::kOk;
    while (mch_.next() == kdata::kOk) {
    }  // the statement ends here
    return found;
  }

  // The ordinary order `cns` into cig_, pending and of this company.
  std::optional<Refusal> fetch_order(std::string_view cns) {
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

  std::optional<Refusal> check_payments() {
    std::int64_t total = 0;
    for (const std::string& cns : orders_) {
      std::string sql = "SELECT * FROM CIGD WHERE CIGD.CNSCIG = " + FNSQLFMT(cns);
      if (global_) sql += " AND CIGD.CNSCIGT = " + FNSQLFMT(cnsorder_);
      sql += " ORDER BY CIGD.CNSFCT";
      if (cigd_.set_sql(sql) != kdata::kOk) {
        return Refusal{kPostDatabaseError, "NO SE PUDO LEER EL DETALLE: " + cigd_.error_text()};
      }
      std::vector<kdata::CIGDRecord> rows;
      int rc;
      while ((rc = cigd_.next()) == kdata::kOk) rows.push_back(cigd_.record());
      if (rc != kdata::kNotFound) {
        return Refusal{kPostDatabaseError, "NO SE PUDO LEER EL DETALLE: " + cigd_.error_text()};
      }
      std::int64_t order_total = 0;
      for (const kdata::CIGDRecord& row : rows) {
        if (auto r = add_payment(cns, row)) return r;
        order_total += payments_.back().cents;
        if (order_cheque_.empty()) order_cheque_ = row.N_CHEQUE.clip();
        bring(cns, row.N_CHEQUE.clip());
      }
      per_order_cents_.push_back(order_total);
      total += order_total;
    }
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

  std::optional<Refusal> add_payment(const std::string& cns, const kdata::CIGDRecord& row) {
    std::optional<std::int64_t> cents = to_cents(row.VALOR);
    if (!cents) {
      return Refusal{kPostMissingData,
                     fmt::format("VALOR NO ADMITIDO EN LA FACTURA {}", row.N_FACTURA.clip())};
    }
    fct_.clear();
    fct_.CNSFCT = row.CNSFCT.clip();
    if (fct_.try_fetch_locked(fct_.FCTLLAVE0) != kdata::kOk) {
      return Refusal{kPostMissingData,
                     fmt::format("FACTURA {} NO ENCONTRADA", row.N_FACTURA.clip())};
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
    p.idtercero = fct_.IDTERCERO.blank() ? idtercero_ : std::string(fct_.IDTERCERO.clip());
    p.cuenta = fct_.CUENTA.clip();
    p.tablacns = row.TABLACNS.clip();
    p.cents = *cents;
    payments_.push_back(std::move(p));
    return std::nullopt;
  }

  std::optional<Refusal> check_account(std::string_view cuenta) {
    cue_.clear();
    cue_.COMPANIA = company_;
    cue_.CUENTA = cuenta;
    if (cue_.try_fetch(cue_.CUELLAVE) != kdata::kOk) {
      return Refusal{kPostMissingData,
                     fmt::format("CUENTA {} NO EXISTE EN EL PLAN DE CUENTAS", cuenta)};
    }
    return std::nullopt;
  }

  std::optional<Refusal> check_bank_account() {
    banco_ = DTO_.BANCO.clip();
    sucursal_ = DTO_.SUCURSAL.clip();
    cta_bco_ = DTO_.CTA_BCO.clip();
    bct_.clear();
    bct_.BANCO = banco_;
    bct_.SUCURSAL = sucursal_;
    bct_.CTA_BCO = cta_bco_;
    if (bct_.try_fetch_locked(bct_.BCTLLAVE) != kdata::kOk ||
        (!bct_.COMPANIA.blank() && bct_.COMPANIA.clip() != company_)) {
      return Refusal{kPostNoBankAccount, fmt::format("CUENTA BANCARIA {} {} {} NO ENCONTRADA",
                                                     banco_, sucursal_, cta_bco_)};
    }
    if (bct_.CUENTA.blank()) {
      return Refusal{kPostMissingData, "LA CUENTA BANCARIA NO TIENE CUENTA CONTABLE"};
    }
    if (auto r = check_account(bct_.CUENTA.clip())) return r;
    bank_ledger_ = bct_.CUENTA.clip();

    from_tray_ = cheque_run().from_tray;
    renumber_ = cheque_run().renumber;
    if (from_tray_) {
      bring("", DTO_.N_CHEQUE.clip());  // compared with the tray's once drawn
    } else {
      cheque_ = DTO_.N_CHEQUE.blank() ? order_cheque_ : std::string(DTO_.N_CHEQUE.clip());
    }
    draw_cheque_ = cheque_.empty();
    if (draw_cheque_ && bct_.SIG_CHEQUE <= 0) {
      return Refusal{kPostMissingData, "LA CUENTA BANCARIA NO TIENE SIGUIENTE CHEQUE"};
    }
    if (cheque_.size() > decltype(DTO_.N_CHEQUE)::capacity) {
      return Refusal{kPostMissingData, "NUMERO DE CHEQUE DEMASIADO LARGO"};
    }
    return std::nullopt;
  }

  // Notes a cheque number the order brings (none when blank), once.
  void bring(std::string_view cnscig, std::string_view number) {
    number = text::clip(number);
    if (number.empty()) return;
    for (const BroughtCheque& b : brought_)
      if (b.cnscig == cnscig && b.number == number) return;
    brought_.push_back({std::string(cnscig), std::string(number)});
  }

  std::optional<Refusal> check_numbering() {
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
    if (cbtn_.try_fetch_locked(cbtn_.CBTNLLAVE) != kdata::kOk) {
      return Refusal{kPostNoNumbering, fmt::format("COMPROBANTE {} SIN NUMERACION", comprobante_)};
    }
    if (cbtn_.ULTIMO < 0 || cbtn_.ULTIMO == INT32_MAX) {
      return Refusal{kPostNoNumbering,
                     fmt::format("NUMERACION DEL COMPROBANTE {} AGOTADA", comprobante_)};
    }
    if (auto r = make_document(cbtn_.ULTIMO + 1)) return r;
    return std::nullopt;
  }

  // The voucher number `n` with its prefix, which must fit the order's field.
  std::optional<Refusal> make_document(std::int32_t n) {
    document_ = std::string(cbtn_.PREFIJO.clip()) + std::to_string(n);
    if (document_.size() > decltype(cig_.N_CBTE)::capacity) {
      return Refusal{kPostNoNumbering,
                     fmt::format("NUMERO DE COMPROBANTE {} DEMASIADO LARGO", document_)};
    }
    return std::nullopt;
  }

  void build_entries() {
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
        if (per_account.emplace(p.cuenta, 0).second) order.push_back(p.cuenta);
        per_account[p.cuenta] += p.cents;
      }
      for (const std::string& cuenta : order) {
        std::int64_t cents = per_account[cuenta];
        if (cents == 0) continue;
        entries_.push_back(
            {cuenta, idtercero_, "PAGO FACTURAS", "", cnsorder_, std::llabs(cents), cents > 0});
      }
    }
    entries_.push_back({bank_ledger_, idtercero_, "", "", cnsorder_, total_cents_, false});
  }

  // ---- Second phase: write -----------------------------------------------

  int begin_own_transaction() {
    return s_.begin_transaction({&s_.MCP, &s_.MCH, &s_.SAC, &s_.CBT, &s_.CBTN, &s_.CIG, &s_.CIGD,
                                 &s_.CIGH, &s_.CIGT, &s_.CIGN, &s_.MBC, &s_.MBCD, &s_.BCT, &s_.GCSP,
                                 &s_.GCSS});
  }

  Refusal write_failed(const kdata::FileBase& file) {
    return {kPostDatabaseError,
            fmt::format("NO SE PUDO ESCRIBIR EN {}: {}", file.name(), file.error_text())};
  }

  std::optional<Refusal> write() {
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

  // The voucher and cheque numbers, each taken by one update of its counter,
  // which also locks the counter's row until the transaction ends.
  std::optional<Refusal> draw_numbers() {
    if (DTO_.GEN_EGRESO != 0) {
      std::string sql =
          "UPDATE CBTN SET ULTIMO = ULTIMO + 1 WHERE CBTN.COMPANIA = " + FNSQLFMT(company_) +
          " AND CBTN.COMPROBANTE = " + FNSQLFMT(comprobante_);
      if (s_.execute(sql) != kdata::kOk || cbtn_.try_fetch(cbtn_.CBTNLLAVE) != kdata::kOk) {
        return Refusal{kPostDatabaseError, "NO SE PUDO NUMERAR EL COMPROBANTE: " + s_.last_error()};
      }
      if (auto r = make_document(cbtn_.ULTIMO)) return r;
    }
    if (draw_cheque_) {
      std::string sql =
          "UPDATE BCT SET SIG_CHEQUE = SIG_CHEQUE + 1 WHERE BCT.BANCO = " + FNSQLFMT(banco_) +
          " AND BCT.SUCURSAL = " + FNSQLFMT(sucursal_) + " AND BCT.CTA_BCO = " + FNSQLFMT(cta_bco_);
      if (s_.execute(sql) != kdata::kOk || bct_.try_fetch(bct_.BCTLLAVE) != kdata::kOk) {
        return Refusal{kPostDatabaseError, "NO SE PUDO NUMERAR EL CHEQUE: " + s_.last_error()};
      }
      cheque_ = std::to_string(bct_.SIG_CHEQUE - 1);
      if (from_tray_) {
        // The account's row is locked now: another run's first cheque can
        // no longer move its next number under this order.
        const std::int32_t front = tray_front(s_, banco_, cta_bco_);
        if (front < 0) {
          return Refusal{kPostDatabaseError,
                         "NO SE PUDO LEER EL REGISTRO DE CHEQUES: " + s_.last_error()};
        }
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

  // From the tray: the number just drawn is the form's. A number the order
  // brings is that one, or is replaced by it when the run renumbers.
  std::optional<Refusal> take_the_trays_number() {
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

  // The numbers the run's tray replaced, as the register records them.
  std::vector<std::string> renumbered_numbers() const {
    std::vector<std::string> numbers;
    for (const BroughtCheque& b : renumbered_) numbers.push_back(b.number);
    return numbers;
  }

  // The order named with a number it brings.
  const std::string& order_of(const BroughtCheque& b) const {
    return b.cnscig.empty() ? cnsorder_ : b.cnscig;
  }

  std::string renumbered_text(const BroughtCheque& b) const {
    return fmt::format("CHEQUE {} DE LA ORDEN {} RENUMERADO COMO {}", b.number, order_of(b),
                       cheque_);
  }

  std::optional<Refusal> check_numbers_free() {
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
    if (rc != kdata::kNotFound) return write_failed(mbc_);
    return std::nullopt;
  }

  std::optional<Refusal> write_voucher() {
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
      row.DETALLE =
          e.detalle.empty() ? fmt::format("CHEQUE No. {} {}", cheque_, payee_) : e.detalle;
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
      static_cast<kdata::MCHRecord&>(mch_) = row;
      if (mch_.add() != kdata::kOk) return write_failed(mch_);
      written_.push_back(row);
      if (auto r = add_to_balance(e)) return r;
    }
    return std::nullopt;
  }

  std::optional<Refusal> add_to_balance(const Entry& e) {
    sac_.clear();
    sac_.COMPANIA = company_;
    sac_.ANO = std::to_string(date_.year);
    sac_.MES = two_digits(date_.month);
    sac_.CUENTA = e.cuenta;
    bool found = sac_.try_fetch_locked(sac_.SACLLAVE) == kdata::kOk;
    // By value: the packed record's doubles may be unaligned.
    double side =
        from_cents(to_cents(e.debit ? sac_.DEBITOS : sac_.CREDITOS).value_or(0) + e.cents);
    if (e.debit)
      sac_.DEBITOS = side;
    else
      sac_.CREDITOS = side;
    int rc = found ? sac_.update(sac_.SACLLAVE) : sac_.add();
    if (rc != kdata::kOk) return write_failed(sac_);
    return std::nullopt;
  }

  std::optional<Refusal> write_bank_movement() {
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
    for (std::size_t i = 0; i < orders_.size(); ++i) {
      mbcd_.clear();
      mbcd_.MBCCNS = cnsorder_;
      mbcd_.CNSCIG = orders_[i];
      mbcd_.VALOR = from_cents(per_order_cents_[i]);
      if (mbcd_.add() != kdata::kOk) return write_failed(mbcd_);
    }
    return std::nullopt;
  }

  // The cheque in the register, with the values printed on it.
  std::optional<Refusal> register_cheque() {
    auto refused = register_issued_cheque(
        s_,
        {company_, banco_, sucursal_, cta_bco_, cheque_, cnsorder_, global_, comprobante_,
         document_, idtercero_, payee_, from_cents(total_cents_), date_, stamp_day_, stamp_time_,
         std::string(s_.CFG.USUARIO.clip()), cheque_run().corrida, renumbered_numbers()});
    if (!refused) return std::nullopt;
    return Refusal{refused->number_taken ? kPostNumberTaken : kPostDatabaseError, refused->reason};
  }

  std::optional<Refusal> write_invoices() {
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

  std::optional<Refusal> write_orders() {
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
      for (const BroughtCheque& b : renumbered_) {
        if (!b.cnscig.empty() && b.cnscig != cns) continue;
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

  // The detail rows that carried a replaced number carry the drawn one.
  std::optional<Refusal> write_renumbered_detail() {
    for (const BroughtCheque& b : renumbered_) {
      if (b.cnscig.empty()) continue;  // the caller's number is on no row
      std::string sql = "UPDATE CIGD SET N_CHEQUE = " + FNSQLFMT(cheque_) +
                        " WHERE CIGD.CNSCIG = " + FNSQLFMT(b.cnscig) +
                        " AND CIGD.N_CHEQUE = " + FNSQLFMT(b.number);
      if (global_) sql += " AND CIGD.CNSCIGT = " + FNSQLFMT(cnsorder_);
      if (s_.execute(sql) != kdata::kOk) {
        return Refusal{kPostDatabaseError, "NO SE PUDO ESCRIBIR EN CIGD: " + s_.last_error()};
      }
    }
    return std::nullopt;
  }

  // Once posted: each replaced number in the error log.
  void log_renumbered() {
    for (const BroughtCheque& b : renumbered_) {
      rru_.clear();
      rru_.MENSAJE = text::upper(renumbered_text(b));
      rru_.add();
    }
  }

  std::string program() const {
    std::string_view proceso = s_.CFG.PROCESO.clip();
    return proceso.empty() ? "CONT_CIG" : std::string(proceso);
  }

  // Logs the refusal in RRU (which survives the caller's rollback) and
  // returns its code.
  std::uint8_t refuse(const Refusal& refusal) {
    // Inside its caller's transaction, a lock or the lost connection that
    // stopped it is the caller's to tell, in one record for the order: what
    // the checks made of the failed reads is not about the data.
    if (!own_transaction_ && s_.stopped() != kdata::kOk) return refusal.code;
    // A read or write that waited for another session's lock past the wait
    // is what stopped the posting, whatever the check made of its failure.
    bool locked = s_.lock_waits() > lock_waits_before_;
    rru_.clear();
    rru_.MENSAJE =
        text::upper(fmt::format(
            "ERROR AL CONTABILIZAR LA ORDEN {}: {}{}", cnsorder_.empty() ? "?" : cnsorder_,
            locked ? "ARCHIVOS BLOQUEADOS POR OTRO USUARIO; " : "", refusal.reason)) +
        std::string(refusal.as_typed);
    rru_.add();
    return refusal.code;
  }

  kdata::Session& s_;
  text::Queue<QCIGRecord>& QCIG_;
  text::Queue<kdata::MCHRecord>& QMCH_;
  DTOGroup& DTO_;

  // Private files on the session: the caller's record buffers and its CIGD
  // cursor stay as they were. They are kept for the session, so their
  // statements are prepared once for every order a run posts.
  PostingFiles& files_ = PostingFiles::for_order(s_);
  kdata::File<kdata::CIGRecord>& cig_ = files_.cig;
  kdata::File<kdata::CIGTRecord>& cigt_ = files_.cigt;
  kdata::File<kdata::CIGDRecord>& cigd_ = files_.cigd;
  kdata::File<kdata::CIGHRecord>& cigh_ = files_.cigh;
  kdata::File<kdata::FCTRecord>& fct_ = files_.fct;
  kdata::File<kdata::CUERecord>& cue_ = files_.cue;
  kdata::File<kdata::PRORecord>& pro_ = files_.pro;
  kdata::File<kdata::BCTRecord>& bct_ = files_.bct;
  kdata::File<kdata::CBTRecord>& cbt_ = files_.cbt;
  kdata::File<kdata::CBTNRecord>& cbtn_ = files_.cbtn;
  kdata::File<kdata::MCPRecord>& mcp_ = files_.mcp;
  kdata::File<kdata::MCHFileRecord>& mch_ = files_.mch;
  kdata::File<kdata::SACRecord>& sac_ = files_.sac;
  kdata::File<kdata::MBCRecord>& mbc_ = files_.mbc;
  kdata::File<kdata::MBCDRecord>& mbcd_ = files_.mbcd;
  kdata::File<kdata::RRURecord>& rru_ = files_.rru;

  int lock_waits_before_ = 0;
  bool own_transaction_ = false;  // the posting began the transaction itself
  std::string company_;
  bool global_ = false;
  std::string cnsorder_;             // CIG.CNSCIG or CIGT.CNSCIGT: MCP.MCPCNS, MBC.MBCCNS
  std::vector<std::string> orders_;  // the ordinary orders the voucher pays
  std::vector<std::int64_t> per_order_cents_;
  std::string own_n_cbte_;
  std::string idtercero_;
  std::string payee_;
  std::int64_t order_cents_ = 0;
  std::int64_t total_cents_ = 0;
  text::Date date_{};
  text::Date stamp_day_{};
  text::Time stamp_time_{};
  std::vector<Payment> payments_;
  std::string order_cheque_;  // the first cheque number of the detail rows
  std::string banco_, sucursal_, cta_bco_, bank_ledger_;
  std::string comprobante_, document_, cheque_;
  bool draw_cheque_ = false;
  bool from_tray_ = false, renumber_ = false;  // cheque_run(), as the order began
  std::vector<BroughtCheque> brought_;         // numbers the order brings (weighed from the tray)
  std::vector<BroughtCheque> renumbered_;      // those replaced by cheque_
  std::vector<Entry> entries_;
  std::vector<kdata::MCHRecord> written_;
};

}  // namespace

std::uint8_t CONT_CIG(text::Queue<kutil::QCIGRecord>& QCIG, text::Queue<kdata::MCHRecord>& QMCH,
                      kutil::DTOGroup& DTO) {
  if (!kdata::has_session()) {
    fmt::print(stderr, "CONT_CIG: no hay base de datos abierta\n");
    return kPostDatabaseError;
  }
  return Posting(kdata::session(), QCIG, QMCH, DTO).run();
}

std::string_view posting_result_text(std::uint8_t result) {
  switch (result) {
    case kPosted:
      return "Contabilizado";
    case kPostAlreadyPosted:
      return "La orden ya fue contabilizada o est\xE1"
             " anulada";
    case kPostNoBankAccount:
      return "La cuenta bancaria pagadora no existe";
    case kPostUnbalanced:
      return "Los d\xE9"
             "bitos y los cr\xE9"
             "ditos no cuadran";
    case kPostNothingToPay:
      return "La orden no tiene valor por pagar";
    case kPostNoNumbering:
      return "El comprobante no tiene numeraci\xF3"
             "n";
    case kPostBadSetting:
      return "Variable de contabilizaci\xF3"
             "n con valor no admitido";
    case kPostMissingData:
      return "Faltan datos de la orden, sus facturas o sus cuentas";
    case kPostNumberTaken:
      return "El n\xFA"
             "mero de comprobante o de cheque ya est\xE1"
             " usado";
    case kPostDatabaseError:
      return "La base de datos no acept\xF3"
             " la contabilizaci\xF3"
             "n";
    default:
      return "Resultado desconocido";
  }
}

}  // namespace kutil
