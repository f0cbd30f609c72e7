#include "kutil/cheque_register.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <set>
#include <tuple>

#include "kdata/driver.h"
#include "kutil/kutil.h"
#include "text/decimal.h"
#include "text/process.h"
#include "text/text.h"

namespace kutil {

namespace {

std::string two_digits(int n) { return fmt::format("{:02d}", n); }

// The number a printed cheque number stands for; 0 when it is not one.
std::int32_t number_of(std::string_view cheque) {
  std::int32_t n = 0;
  auto [end, ec] = std::from_chars(cheque.data(), cheque.data() + cheque.size(), n);
  if (ec != std::errc{} || end != cheque.data() + cheque.size() || n < 0) return 0;
  return n;
}

// Today's date and time as the session stamps them.
struct Stamp {
  text::Date day;
  text::Time time;
};
Stamp stamp_of(const kdata::Session& s) {
  return {text::from_day_number(s.GLO.FECHA > 0 ? s.GLO.FECHA : text::today()),
          text::from_time_number(s.GLO.HORA > 0 ? s.GLO.HORA : text::clock_now())};
}

std::string failed(const kdata::FileBase& file) {
  return fmt::format("NO SE PUDO ESCRIBIR EN {}: {}", file.name(), file.error_text());
}

// The register's files of the per-order path (a posting's cheque, a
// reprint's history), kept for the session's life so that their statements
// are prepared once per run, not once per order. Each use starts from the
// file cleared, with no query open.
struct RegisterFiles : kdata::Session::Keepsake {
  explicit RegisterFiles(kdata::Session& s) : chq{s}, chqh{s}, cigh{s}, pro{s} {}
  kdata::File<kdata::CHQRecord> chq;
  kdata::File<kdata::CHQHRecord> chqh;
  kdata::File<kdata::CIGHRecord> cigh;
  kdata::File<kdata::PRORecord> pro;
};

template <class Record>
kdata::File<Record>& fresh(kdata::File<Record>& file) {
  file.close();
  file.clear();
  return file;
}

int add_history(kdata::Session& s, const kdata::CHQRecord& cheque, std::string_view evento,
                const std::string& detalle, const Stamp& at, std::string& error) {
  auto& chqh = fresh(s.kept<RegisterFiles>().chqh);
  chqh.BANCO = cheque.BANCO.view();
  chqh.CTA_BCO = cheque.CTA_BCO.view();
  chqh.N_CHEQUE = cheque.N_CHEQUE.view();
  chqh.CNSCIG = cheque.CNSCIG.view();
  chqh.EVENTO = evento;
  chqh.USUARIO = s.CFG.USUARIO.view();
  chqh.FECHA = at.day;
  chqh.HORA = at.time;
  chqh.DETALLE = detalle;
  int rc = chqh.add();
  if (rc != kdata::kOk) error = failed(chqh);
  return rc;
}

int add_order_history(kdata::Session& s, std::string_view cns, std::string_view estado,
                      const std::string& detalle, const Stamp& at, std::string& error) {
  auto& cigh = fresh(s.kept<RegisterFiles>().cigh);
  cigh.CNSCIG = cns;
  cigh.FECHA = at.day;
  cigh.HORA = at.time;
  cigh.USUARIO = s.CFG.USUARIO.view();
  cigh.ESTADO = estado;
  cigh.DETALLE = detalle;
  int rc = cigh.add();
  if (rc != kdata::kOk) error = failed(cigh);
  return rc;
}

// Reads every row of a statement on `file`; nullopt when it cannot be read.
template <class Record>
std::optional<std::vector<Record>> all_rows(kdata::File<Record>& file, const std::string& sql) {
  if (file.set_sql(sql) != kdata::kOk) return std::nullopt;
  std::vector<Record> rows;
  int rc;
  while ((rc = file.next()) == kdata::kOk) rows.push_back(file.record());
  if (rc != kdata::kNotFound) return std::nullopt;
  return rows;
}

// The ordinary orders a cheque pays: the order itself, or the orders of its
// bank movement's detail for a global one.
std::optional<std::vector<std::string>> orders_paid(kdata::Session& s,
                                                    const kdata::CHQRecord& cheque) {
  std::string cns(cheque.CNSCIG.clip());
  if (cheque.CLASE == "N") return std::vector<std::string>{cns};
  kdata::File<kdata::MBCDRecord> mbcd{s};
  auto rows = all_rows(
      mbcd, "SELECT * FROM MBCD WHERE MBCD.MBCCNS = " + FNSQLFMT(cns) + " ORDER BY MBCD.CNSCIG");
  if (!rows) return std::nullopt;
  std::vector<std::string> orders;
  for (const auto& r : *rows) orders.emplace_back(r.CNSCIG.clip());
  return orders;
}

// Each number of an account's spoiled runs (CHQR) from `from` to `to` (either
// open), as the DAÑADO cheque of the register it stands for: a run keeps one
// row however many forms it spoils, and every reader sees its numbers one by
// one, as the register shows a cheque. Blank `banco` or `cta_bco`: all.
std::optional<std::vector<kdata::CHQRecord>> spoiled_run_numbers(
    kdata::Session& s, std::string_view banco, std::string_view cta_bco,
    std::optional<std::int32_t> from, std::optional<std::int32_t> to, std::string& error) {
  kdata::File<kdata::CHQRRecord> chqr{s};
  std::string sql = "SELECT * FROM CHQR WHERE 1 = 1";
  if (!banco.empty()) sql += " AND CHQR.BANCO = " + FNSQLFMT(banco);
  if (!cta_bco.empty()) sql += " AND CHQR.CTA_BCO = " + FNSQLFMT(cta_bco);
  if (from) sql += " AND CHQR.HASTA >= " + std::to_string(*from);
  if (to) sql += " AND CHQR.DESDE <= " + std::to_string(*to);
  auto runs = all_rows(chqr, sql + " ORDER BY CHQR.BANCO, CHQR.CTA_BCO, CHQR.DESDE");
  if (!runs) {
    error = chqr.error_text();
    return std::nullopt;
  }
  std::vector<kdata::CHQRecord> numbers;
  for (const kdata::CHQRRecord& r : *runs) {
    const std::int32_t first = from ? std::max(r.DESDE, *from) : r.DESDE;
    const std::int32_t last = to ? std::min(r.HASTA, *to) : r.HASTA;
    for (std::int32_t n = first; n <= last && n > 0; ++n) {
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
      c.USUARIO_ANULA = r.USUARIO.view();
      c.FECHA_ANULA = r.FECHA_REG;
      c.HORA_ANULA = r.HORA_REG;
      if (n == std::numeric_limits<std::int32_t>::max()) break;
    }
  }
  return numbers;
}

// The register's order: by bank, account, number and number as printed.
bool by_register_order(const kdata::CHQRecord& a, const kdata::CHQRecord& b) {
  auto key = [](const kdata::CHQRecord& c) {
    return std::make_tuple(c.BANCO.view(), c.CTA_BCO.view(), std::int32_t{c.NUMERO},
                           c.N_CHEQUE.view());
  };
  return key(a) < key(b);
}

// A reversal of one posted cheque, written by run() inside the caller's
// transaction; a refusal is returned before anything is written, or after,
// for the caller to roll back.
class Reversal {
 public:
  Reversal(kdata::Session& s, kdata::File<kdata::CHQRecord>& cheque, const VoidRequest& request,
           const Stamp& at)
      : s_(s), chq_(cheque), request_(request), at_(at) {}

  std::optional<std::string> run() {
    cns_ = chq_.CNSCIG.clip();
    company_ = chq_.COMPANIA.clip();
    mcp_.MCPCNS = chq_.MCPCNS.clip();
    if (mcp_.try_fetch_locked(mcp_.MCPLLAVE) != kdata::kOk) {
      return fmt::format("EL COMPROBANTE DEL CHEQUE ({}) NO SE ENCUENTRA", chq_.MCPCNS.clip());
    }
    kdata::File<kdata::CHQRecord> others{s_};
    auto voided = all_rows(others, "SELECT * FROM CHQ WHERE CHQ.CNSCIG = " + FNSQLFMT(cns_) +
                                       " AND CHQ.ESTADO IN (" + FNSQLFMT(kChequeVoided) + ", " +
                                       FNSQLFMT(kChequeSpoiled) + ")");
    if (!voided) return "NO SE PUDO LEER EL REGISTRO DE CHEQUES: " + others.error_text();
    const std::size_t n = voided->size() + 1;
    filed_ = fmt::format("{}-A{}", cns_, n);
    reversal_ = fmt::format("{}-R{}", cns_, n);
    if (reversal_.size() > decltype(mcp_.MCPCNS)::capacity)
      return "EL CONSECUTIVO DE LA ORDEN ES DEMASIADO LARGO PARA ANULAR";
    kdata::File<kdata::MCHFileRecord> mch{s_};
    auto entries = all_rows(
        mch, "SELECT * FROM MCH WHERE MCH.MCPCNS = " + FNSQLFMT(cns_) + " ORDER BY MCH.ID");
    if (!entries) return "NO SE PUDO LEER EL MOVIMIENTO CONTABLE: " + mch.error_text();
    auto orders = orders_paid(s_, chq_);
    if (!orders) return "NO SE PUDO LEER EL DETALLE DEL MOVIMIENTO BANCARIO";
    if (auto r = draw_number()) return r;
    if (auto r = file_original()) return r;
    if (auto r = write_reversal(*entries)) return r;
    for (const std::string& order : *orders)
      if (auto r = restore_order(order)) return r;
    if (chq_.CLASE != "N") {
      kdata::File<kdata::CIGTRecord> cigt{s_};
      cigt.CNSCIGT = cns_;
      if (cigt.try_fetch_locked(cigt.CIGTLLAVE0) != kdata::kOk) return failed(cigt);
      cigt.ESTADO = "P";
      if (cigt.update(cigt.CIGTLLAVE0) != kdata::kOk) return failed(cigt);
    }
    chq_.MCPCNS = filed_;
    return std::nullopt;
  }

  const std::string& document() const { return document_; }
  std::string comprobante() const { return std::string(mcp_.COMPROBANTE.clip()); }

 private:
  // The reversing voucher's number, by the numbering of the voucher's type.
  std::optional<std::string> draw_number() {
    std::string type(mcp_.COMPROBANTE.clip());
    std::string sql =
        "UPDATE CBTN SET ULTIMO = ULTIMO + 1 WHERE CBTN.COMPANIA = " + FNSQLFMT(company_) +
        " AND CBTN.COMPROBANTE = " + FNSQLFMT(type);
    kdata::File<kdata::CBTNRecord> cbtn{s_};
    cbtn.COMPANIA = company_;
    cbtn.COMPROBANTE = type;
    if (s_.execute(sql) != kdata::kOk || cbtn.try_fetch(cbtn.CBTNLLAVE) != kdata::kOk) {
      return fmt::format("EL COMPROBANTE {} NO TIENE NUMERACION PARA LA REVERSION", type);
    }
    document_ = std::string(cbtn.PREFIJO.clip()) + std::to_string(cbtn.ULTIMO);
    return std::nullopt;
  }

  // The posted voucher, its entries and its bank movement move under the
  // voided consecutive.
  std::optional<std::string> file_original() {
    const std::string from = FNSQLFMT(cns_), to = FNSQLFMT(filed_);
    for (const std::string& sql :
         {"UPDATE MCP SET MCPCNS = " + to + " WHERE MCP.MCPCNS = " + from,
          "UPDATE MCH SET MCPCNS = " + to + " WHERE MCH.MCPCNS = " + from,
          "UPDATE MBC SET MBCCNS = " + to + ", TIPO = 'AN' WHERE MBC.MBCCNS = " + from,
          "UPDATE MBCD SET MBCCNS = " + to + " WHERE MBCD.MBCCNS = " + from}) {
      if (s_.execute(sql) != kdata::kOk) return "NO SE PUDO ANULAR: " + s_.last_error();
    }
    return std::nullopt;
  }

  std::optional<std::string> write_reversal(const std::vector<kdata::MCHFileRecord>& entries) {
    const std::string detail = text::upper(fmt::format(
        "ANULACION CHEQUE No. {}: {}", chq_.N_CHEQUE.clip(), text::clip(request_.reason)));
    kdata::File<kdata::MCPRecord> mcp{s_};
    mcp.record() = mcp_.record();
    mcp.MCPCNS = reversal_;
    mcp.DOCUMENTO = document_;
    mcp.FECHACTABLE = at_.day;
    mcp.DETALLE = detail;
    mcp.USUARIO = s_.CFG.USUARIO.view();
    mcp.PROGRAMA = kVoidProcess;
    if (mcp.add() != kdata::kOk) return failed(mcp);
    kdata::File<kdata::MCHFileRecord> mch{s_};
    for (const kdata::MCHFileRecord& original : entries) {
      mch.record() = original;
      mch.MCPCNS = reversal_;
      mch.DOCUMENTO = document_;
      mch.ANO = std::to_string(at_.day.year);
      mch.MES = two_digits(at_.day.month);
      mch.DIA = two_digits(at_.day.day);
      mch.FECHACTABLE = at_.day;
      const bool debit = !(original.TIPO == "D");
      mch.TIPO = debit ? "D" : "C";
      mch.DETALLE = detail;
      mch.USUARIO = s_.CFG.USUARIO.view();
      mch.FECHA_MDF_GROUP = {at_.day, at_.time};
      mch.PROGRAMA = kVoidProcess;
      if (mch.add() != kdata::kOk) return failed(mch);
      const double valor = original.VALOR;
      if (auto r = add_to_balance(original.CUENTA.clip(), valor, debit)) return r;
    }
    return std::nullopt;
  }

  std::optional<std::string> add_to_balance(std::string_view cuenta, double valor, bool debit) {
    kdata::File<kdata::SACRecord> sac{s_};
    sac.COMPANIA = company_;
    sac.ANO = std::to_string(at_.day.year);
    sac.MES = two_digits(at_.day.month);
    sac.CUENTA = cuenta;
    bool found = sac.try_fetch_locked(sac.SACLLAVE) == kdata::kOk;
    // By value: the packed record's doubles may be unaligned.
    const double side = debit ? sac.DEBITOS : sac.CREDITOS;
    (debit ? sac.DEBITOS : sac.CREDITOS) = text::round_places(side + valor, 2);
    int rc = found ? sac.update(sac.SACLLAVE) : sac.add();
    if (rc != kdata::kOk) return failed(sac);
    return std::nullopt;
  }

  // The order's invoices get back what it paid on them; the order is pending.
  std::optional<std::string> restore_order(const std::string& order) {
    std::string sql = "SELECT * FROM CIGD WHERE CIGD.CNSCIG = " + FNSQLFMT(order);
    if (chq_.CLASE != "N") sql += " AND CIGD.CNSCIGT = " + FNSQLFMT(cns_);
    kdata::File<kdata::CIGDRecord> cigd{s_};
    auto rows = all_rows(cigd, sql + " ORDER BY CIGD.CNSFCT");
    if (!rows) return "NO SE PUDO LEER EL DETALLE: " + cigd.error_text();
    kdata::File<kdata::FCTRecord> fct{s_};
    for (const kdata::CIGDRecord& row : *rows) {
      fct.clear();
      fct.CNSFCT = row.CNSFCT.clip();
      if (fct.try_fetch_locked(fct.FCTLLAVE0) != kdata::kOk) return failed(fct);
      const double paid = fct.ACUM_PAG, valor = row.VALOR;
      fct.ACUM_PAG = text::round_places(paid - valor, 2);
      if (fct.update(fct.FCTLLAVE0) != kdata::kOk) return failed(fct);
    }
    // A number written on the order's detail is the voided one: the next
    // payment draws a new number from the account.
    std::string clear = "UPDATE CIGD SET N_CHEQUE = '' WHERE CIGD.CNSCIG = " + FNSQLFMT(order) +
                        " AND CIGD.N_CHEQUE = " + FNSQLFMT(chq_.N_CHEQUE.clip());
    if (chq_.CLASE != "N") clear += " AND CIGD.CNSCIGT = " + FNSQLFMT(cns_);
    if (s_.execute(clear) != kdata::kOk) return "NO SE PUDO ANULAR: " + s_.last_error();
    kdata::File<kdata::CIGRecord> cig{s_};
    cig.CNSCIG = order;
    if (cig.try_fetch_locked(cig.CIGLLAVE0) != kdata::kOk) return failed(cig);
    cig.ESTADO = "P";
    if (cig.update(cig.CIGLLAVE0) != kdata::kOk) return failed(cig);
    std::string error;
    std::string history =
        fmt::format("CHEQUE No. {} {}: {}; REVERSADO EN COMPROBANTE {} {}", chq_.N_CHEQUE.clip(),
                    request_.spoiled ? kChequeSpoiled : kChequeVoided,
                    text::upper(text::clip(request_.reason)), mcp_.COMPROBANTE.clip(), document_);
    if (chq_.CLASE != "N") history += " (ORDEN GLOBAL " + cns_ + ")";
    if (add_order_history(s_, order, "P", history, at_, error) != kdata::kOk) return error;
    return std::nullopt;
  }

  kdata::Session& s_;
  kdata::File<kdata::CHQRecord>& chq_;
  const VoidRequest& request_;
  Stamp at_;
  kdata::File<kdata::MCPRecord> mcp_{s_};
  std::string cns_, company_, filed_, reversal_, document_;
};

// Ends a transaction the way its work went.
RegisterOutcome finish(kdata::Session& s, std::optional<std::string> refusal,
                       std::string done_message) {
  if (refusal) {
    s.rollback();
    return {false, *refusal};
  }
  if (s.commit() != kdata::kOk) return {false, "NO SE PUDO CONFIRMAR: " + s.last_error()};
  return {true, std::move(done_message)};
}

// The bank account of the register's cheque: by bank and account, any
// branch; nullopt with the reason when there is none or more than one.
std::optional<std::string> find_account(std::string_view banco, std::string_view cta_bco,
                                        kdata::File<kdata::BCTRecord>& bct) {
  std::string sql = "SELECT * FROM BCT WHERE BCT.BANCO = " + FNSQLFMT(banco);
  if (!cta_bco.empty()) sql += " AND BCT.CTA_BCO = " + FNSQLFMT(cta_bco);
  auto rows = all_rows(bct, sql);
  if (!rows) return "NO SE PUDO LEER LAS CUENTAS BANCARIAS: " + bct.error_text();
  if (rows->empty()) return fmt::format("La cuenta bancaria {} {} no existe", banco, cta_bco);
  if (rows->size() > 1)
    return fmt::format("El banco {} tiene varias cuentas {}: indique la cuenta", banco, cta_bco);
  bct.record() = rows->front();
  return std::nullopt;
}

}  // namespace

ChequeRun& cheque_run() {
  thread_local ChequeRun run;
  return run;
}

bool may_become(std::string_view from, std::string_view to) {
  for (const ChequeTransition& t : kTransitions)
    if (t.from == from && t.to == to) return true;
  return false;
}

bool is_outstanding(std::string_view estado) {
  return estado == kChequeIssued || estado == kChequePrinted || estado == kChequeExported ||
         estado == kChequeUnprinted;
}

namespace {

// Whether a number of an account lies in one of its spoiled runs: the
// register's key refuses a number issued twice, and this refuses one
// spoiled already. One statement prepared for the session, as the posting
// asks it of every cheque. The posting holds the account's row (BCT) locked,
// as move_first_cheque does while it spoils, so the answer holds until the
// order commits.
struct SpoiledRunCheck : kdata::Session::Keepsake {
  explicit SpoiledRunCheck(kdata::Session& s)
      : statement(s.prepare(s.connection(),
                            "SELECT CHQR.DESDE FROM CHQR WHERE CHQR.BANCO = ? AND "
                            "CHQR.CTA_BCO = ? AND CHQR.DESDE <= ? AND CHQR.HASTA >= ? LIMIT 1")) {}
  std::unique_ptr<kdata::driver::Statement> statement;
};

// kdata::driver::Step::kRow when the number is spoiled, kDone when not,
// anything else when the register could not be read.
kdata::driver::Step find_spoiled_run(kdata::Session& s, std::string_view banco,
                                     std::string_view cta_bco, std::int32_t number) {
  kdata::driver::Statement* check = s.kept<SpoiledRunCheck>().statement.get();
  if (!check) return kdata::driver::Step::kError;
  check->bind_text(1, text::to_utf8(banco));
  check->bind_text(2, text::to_utf8(cta_bco));
  check->bind_int(3, number);
  check->bind_int(4, number);
  const kdata::driver::Step step = check->step();
  check->reset();
  return step;
}

}  // namespace

// The run's last cheque of an account at or after its stack's first.
struct TrayFrontCheck : kdata::Session::Keepsake {
  explicit TrayFrontCheck(kdata::Session& s)
      : statement(s.prepare(s.connection(),
                            "SELECT max(CHQ.NUMERO) FROM CHQ WHERE CHQ.BANCO = ? AND "
                            "CHQ.CTA_BCO = ? AND CHQ.CORRIDA = ? AND CHQ.NUMERO >= ?")) {}
  std::unique_ptr<kdata::driver::Statement> statement;
};

std::int32_t tray_front(kdata::Session& s, std::string_view banco, std::string_view cta_bco) {
  const ChequeRun& run = cheque_run();
  auto stack = std::find_if(run.stacks.begin(), run.stacks.end(), [&](const TrayStack& t) {
    return t.banco == text::clip(banco) && t.cta_bco == text::clip(cta_bco);
  });
  if (stack == run.stacks.end()) return 0;
  kdata::driver::Statement* last = s.kept<TrayFrontCheck>().statement.get();
  if (!last) return -1;
  last->bind_text(1, text::to_utf8(stack->banco));
  last->bind_text(2, text::to_utf8(stack->cta_bco));
  last->bind_text(3, text::to_utf8(run.corrida));
  last->bind_int(4, stack->first);
  std::int32_t front = -1;
  if (last->step() == kdata::driver::Step::kRow)
    front =
        last->column_is_null(0) ? stack->first : static_cast<std::int32_t>(last->column_int(0)) + 1;
  last->reset();
  return front;
}

std::optional<RegisterRefusal> register_issued_cheque(kdata::Session& s, const IssuedCheque& c) {
  if (const std::int32_t number = number_of(c.cheque); number > 0) {
    switch (find_spoiled_run(s, c.banco, c.cta_bco, number)) {
      case kdata::driver::Step::kDone:
        break;
      case kdata::driver::Step::kRow:
        return RegisterRefusal{true,
                               fmt::format("EL CHEQUE {} YA ESTA EN EL REGISTRO DE CHEQUES, DA\xD1"
                                           "ADO SIN USAR",
                                           c.cheque)};
      default:
        return RegisterRefusal{
            false, text::upper("NO SE PUDO LEER EL REGISTRO DE CHEQUES: " + s.last_error())};
    }
  }
  RegisterFiles& files = s.kept<RegisterFiles>();
  auto& chq = fresh(files.chq);
  chq.BANCO = c.banco;
  chq.SUCURSAL = c.sucursal;
  chq.CTA_BCO = c.cta_bco;
  chq.N_CHEQUE = c.cheque;
  chq.NUMERO = number_of(c.cheque);
  chq.COMPANIA = c.company;
  chq.CNSCIG = c.cnsorder;
  chq.CLASE = c.global ? "G" : "N";
  chq.MCPCNS = c.cnsorder;
  chq.COMPROBANTE = c.comprobante;
  chq.DOCUMENTO = c.documento;
  chq.IDTERCERO = c.idtercero;
  chq.BENEFICIARIO = c.payee;
  auto& pro = fresh(files.pro);
  pro.IDTERCERO = c.idtercero;
  if (pro.try_fetch(pro.PROLLAVE) == kdata::kOk) chq.NIT = pro.NIT.view();
  chq.VALOR = c.valor;
  chq.FECHA = c.fecha;
  chq.USUARIO = c.user;
  chq.FECHA_REG = c.day;
  chq.HORA_REG = c.time;
  chq.ESTADO = kChequeIssued;
  chq.CORRIDA = c.corrida;
  int rc = chq.add();
  if (rc == kdata::kDuplicateKey) {
    return RegisterRefusal{true,
                           fmt::format("EL CHEQUE {} YA ESTA EN EL REGISTRO DE CHEQUES", c.cheque)};
  }
  if (rc != kdata::kOk) return RegisterRefusal{false, failed(chq)};
  std::string error;
  if (add_history(s, chq, kChequeIssued,
                  fmt::format("COMPROBANTE {} {} POR {:.2f} A {}", c.comprobante, c.documento,
                              c.valor, c.payee),
                  {c.day, c.time}, error) != kdata::kOk)
    return RegisterRefusal{false, error};
  for (const std::string& old_number : c.replaces)
    if (add_history(
            s, chq, kChequeRenumbered,
            fmt::format("REEMPLAZA AL CHEQUE {} QUE TRAIA EL DETALLE DE LA ORDEN", old_number),
            {c.day, c.time}, error) != kdata::kOk)
      return RegisterRefusal{false, error};
  return std::nullopt;
}

namespace {

// The states of a cheque that a run without posting prints again: those of a
// cheque whose run is over. A GIRADO cheque belongs to a run still going.
const std::string kReprintable = "(" + FNSQLFMT(kChequePrinted) + ", " + FNSQLFMT(kChequeExported) +
                                 ", " + FNSQLFMT(kChequeUnprinted) + ")";

// The issued cheques of the register that pay the order.
std::optional<std::vector<kdata::CHQRecord>> issued_cheques(kdata::Session& s,
                                                            std::string_view cnsorder,
                                                            bool global) {
  auto& chq = fresh(s.kept<RegisterFiles>().chq);
  return all_rows(chq, "SELECT * FROM CHQ WHERE CHQ.CNSCIG = " + FNSQLFMT(cnsorder) +
                           " AND CHQ.CLASE = " + FNSQLFMT(global ? "G" : "N") +
                           " AND CHQ.ESTADO IN " + kReprintable);
}

}  // namespace

// The register's question of every order a run prints without posting:
// one statement prepared for the session, bound with the order's values.
struct IssuedChequeCheck : kdata::Session::Keepsake {
  explicit IssuedChequeCheck(kdata::Session& s)
      : statement(s.prepare(s.connection(),
                            "SELECT 1 FROM CHQ WHERE CHQ.CNSCIG = ? AND CHQ.CLASE = ? AND "
                            "CHQ.ESTADO IN (?, ?, ?) LIMIT 1")) {}
  std::unique_ptr<kdata::driver::Statement> statement;
};

bool reprint_to_register(kdata::Session& s, std::string_view cnsorder, bool global) {
  // A register that cannot be read counts as a reprint, which then reports it.
  kdata::driver::Statement* check = s.kept<IssuedChequeCheck>().statement.get();
  if (!check) return true;
  check->bind_text(1, text::to_utf8(cnsorder));
  check->bind_text(2, global ? "G" : "N");
  check->bind_text(3, kChequePrinted);
  check->bind_text(4, kChequeExported);
  check->bind_text(5, text::to_utf8(kChequeUnprinted));
  const kdata::driver::Step step = check->step();
  check->reset();
  return step != kdata::driver::Step::kDone;
}

bool register_reprint(kdata::Session& s, std::string_view cnsorder, bool global) {
  auto& chq = fresh(s.kept<RegisterFiles>().chq);
  if (s.begin_transaction({&chq}) != kdata::kOk) return false;
  std::optional<std::string> refusal;
  auto cheques = issued_cheques(s, cnsorder, global);
  const Stamp at = stamp_of(s);
  std::string error;
  if (!cheques) refusal = "NO SE PUDO LEER EL REGISTRO DE CHEQUES: " + chq.error_text();
  for (const kdata::CHQRecord& c : cheques ? *cheques : std::vector<kdata::CHQRecord>{}) {
    std::string detail = fmt::format("REIMPRESION DEL CHEQUE No. {}", c.N_CHEQUE.clip());
    if (add_history(s, c, kChequeReprinted, detail, at, error) != kdata::kOk ||
        add_order_history(s, cnsorder, "C", detail, at, error) != kdata::kOk) {
      refusal = error;
      break;
    }
  }
  // The run that prints them again settles them after its output step.
  const std::string& corrida = cheque_run().corrida;
  if (!refusal && cheques && !cheques->empty() && !corrida.empty() &&
      s.execute("UPDATE CHQ SET CORRIDA = " + FNSQLFMT(corrida) + " WHERE CHQ.CNSCIG = " +
                FNSQLFMT(cnsorder) + " AND CHQ.CLASE = " + FNSQLFMT(global ? "G" : "N") +
                " AND CHQ.ESTADO IN " + kReprintable) != kdata::kOk)
    refusal = "NO SE PUDO ESCRIBIR EN CHQ: " + s.last_error();
  auto outcome = finish(s, refusal, "");
  if (!outcome.done) {
    kdata::File<kdata::RRURecord> rru{s};
    rru.MENSAJE = text::upper(fmt::format("ERROR AL REGISTRAR LA REIMPRESION DE LA ORDEN {}: {}",
                                          cnsorder, outcome.message));
    rru.add();
  }
  return outcome.done;
}

RegisterOutcome void_cheque(kdata::Session& s, const VoidRequest& request) {
  const std::string reason(text::clip(request.reason));
  if (reason.empty()) return {false, "Falta el motivo de la anulaci\xF3n"};
  kdata::File<kdata::CHQRecord> chq{s};
  kdata::File<kdata::BCTRecord> bct{s};
  if (s.begin_transaction({&s.MCP, &s.MCH, &s.SAC, &s.CBTN, &s.CIG, &s.CIGD, &s.CIGH, &s.CIGT,
                           &s.MBC, &s.MBCD, &s.FCT, &chq}) != kdata::kOk) {
    return {false, "No se pudo iniciar la transacci\xF3n: " + s.last_error()};
  }
  const Stamp at = stamp_of(s);
  const std::string_view estado = request.spoiled ? kChequeSpoiled : kChequeVoided;
  chq.BANCO = request.banco;
  chq.CTA_BCO = request.cta_bco;
  chq.N_CHEQUE = request.cheque;
  const std::string named = fmt::format("El cheque {} de la cuenta {} {}", request.cheque,
                                        request.banco, request.cta_bco);
  if (chq.try_fetch_locked(chq.CHQLLAVE) != kdata::kOk) {
    if (const std::int32_t number = number_of(request.cheque); number > 0) {
      const kdata::driver::Step in_run =
          find_spoiled_run(s, request.banco, request.cta_bco, number);
      if (in_run == kdata::driver::Step::kRow)
        return finish(s,
                      named +
                          " ya est\xE1 da\xF1"
                          "ado (no usado)",
                      "");
      if (in_run != kdata::driver::Step::kDone)
        return finish(s, "No se pudo leer el registro de cheques: " + s.last_error(), "");
    }
    if (!request.spoiled) return finish(s, named + " no est\xE1 en el registro de cheques", "");
    // A form spoiled before it carried a payment: the account must have
    // passed its number already, else the posting would draw it later.
    if (auto missing = find_account(request.banco, request.cta_bco, bct))
      return finish(s, *missing, "");
    const std::int32_t number = number_of(request.cheque);
    if (number <= 0 || number >= bct.SIG_CHEQUE) {
      return finish(s,
                    named +
                        " todav\xED"
                        "a no se ha girado; para saltarlo, voq73 run "
                        "--first-cheque con el n\xFAmero que sigue",
                    "");
    }
    chq.clear();
    chq.BANCO = request.banco;
    chq.SUCURSAL = bct.SUCURSAL.view();
    chq.CTA_BCO = request.cta_bco;
    chq.N_CHEQUE = request.cheque;
    chq.NUMERO = number;
    chq.COMPANIA = bct.COMPANIA.view();
    chq.USUARIO = s.CFG.USUARIO.view();
    chq.FECHA_REG = at.day;
    chq.HORA_REG = at.time;
  } else if (!is_outstanding(chq.ESTADO.clip())) {
    return finish(s,
                  named + (chq.ESTADO == kChequeVoided ? " ya est\xE1 anulado"
                                                       : " ya est\xE1 da\xF1"
                                                         "ado"),
                  "");
  }
  std::optional<std::string> refusal;
  std::string message = fmt::format("{} queda {}", named, estado);
  const bool posted = !chq.CNSCIG.blank();
  if (posted) {
    Reversal reversal(s, chq, request, at);
    refusal = reversal.run();
    if (!refusal) {
      message += fmt::format("; reversado en el comprobante {} {}; la orden {} queda pendiente",
                             reversal.comprobante(), reversal.document(), chq.CNSCIG.clip());
    }
  }
  if (!refusal) {
    chq.ESTADO = estado;
    chq.MOTIVO = reason;
    chq.USUARIO_ANULA = s.CFG.USUARIO.view();
    chq.FECHA_ANULA = at.day;
    chq.HORA_ANULA = at.time;
    int rc = posted ? chq.update(chq.CHQLLAVE) : chq.add();
    std::string error;
    if (rc != kdata::kOk)
      refusal = failed(chq);
    else if (add_history(s, chq, estado, text::upper(reason), at, error) != kdata::kOk)
      refusal = error;
  }
  return finish(s, refusal, message);
}

RegisterOutcome move_first_cheque(kdata::Session& s, std::string_view banco,
                                  std::string_view cta_bco, std::int32_t number,
                                  const FirstChequeGap& gap) {
  kdata::File<kdata::BCTRecord> bct{s};
  kdata::File<kdata::CHQRecord> chq{s};
  if (s.begin_transaction({&bct, &chq}) != kdata::kOk)
    return {false, "No se pudo iniciar la transacci\xF3n: " + s.last_error()};
  if (auto missing = find_account(banco, cta_bco, bct)) return finish(s, *missing, "");
  if (bct.try_fetch_locked(bct.BCTLLAVE) != kdata::kOk) return finish(s, failed(bct), "");
  const std::int32_t next = bct.SIG_CHEQUE;
  const std::string account = fmt::format("{} {}", bct.BANCO.clip(), bct.CTA_BCO.clip());
  if (number < next) {
    return finish(s,
                  fmt::format("El primer cheque {} est\xE1 por debajo del siguiente de la cuenta "
                              "{} ({}): esos n\xFAmeros ya se giraron",
                              number, account, next),
                  "");
  }
  const std::int32_t skipped = number - next;
  if (skipped > gap.limit && gap.confirmed != skipped) {
    RegisterOutcome refused = finish(
        s,
        gap.confirmed
            ? fmt::format("Se confirmaron {} n\xFAmeros da\xF1"
                          "ados, pero el primer cheque {} deja {} sin usar en la cuenta {} (del "
                          "{} al {}): no se movi\xF3 nada",
                          *gap.confirmed, number, skipped, account, next, number - 1)
            : fmt::format("El primer cheque {} deja {} n\xFAmeros sin usar en la cuenta {} (del "
                          "{} al {}), m\xE1s de los {} que se da\xF1"
                          "an sin confirmar: no se movi\xF3 nada",
                          number, skipped, account, next, number - 1, gap.limit),
        "");
    refused.gap_over_limit = skipped;
    return refused;
  }
  const Stamp at = stamp_of(s);
  std::optional<std::string> refusal;
  if (number != next) {
    // A number of the run already in the register (a cheque brought on an
    // order's detail ahead of the account) is not spoiled over.
    auto taken =
        all_rows(chq, "SELECT * FROM CHQ WHERE CHQ.BANCO = " + FNSQLFMT(bct.BANCO.clip()) +
                          " AND CHQ.CTA_BCO = " + FNSQLFMT(bct.CTA_BCO.clip()) +
                          " AND CHQ.NUMERO >= " + std::to_string(next) + " AND CHQ.NUMERO < " +
                          std::to_string(number) + " ORDER BY CHQ.NUMERO");
    std::string error;
    auto spoiled =
        spoiled_run_numbers(s, bct.BANCO.clip(), bct.CTA_BCO.clip(), next, number - 1, error);
    if (!taken || !spoiled) {
      return finish(s,
                    "No se pudo leer el registro de cheques: " +
                        (taken ? error : std::string(chq.error_text())),
                    "");
    }
    if (!taken->empty() || !spoiled->empty()) {
      const kdata::CHQRecord& first =
          taken->empty() || (!spoiled->empty() && spoiled->front().NUMERO < taken->front().NUMERO)
              ? spoiled->front()
              : taken->front();
      return finish(s,
                    fmt::format("El cheque {} de la cuenta {} ya est\xE1 en el registro ({}): "
                                "no se movi\xF3 nada",
                                first.N_CHEQUE.clip(), account, first.ESTADO.clip()),
                    "");
    }
    kdata::File<kdata::CHQRRecord> chqr{s};
    chqr.BANCO = bct.BANCO.view();
    chqr.SUCURSAL = bct.SUCURSAL.view();
    chqr.CTA_BCO = bct.CTA_BCO.view();
    chqr.DESDE = next;
    chqr.HASTA = number - 1;
    chqr.COMPANIA = bct.COMPANIA.view();
    chqr.USUARIO = s.CFG.USUARIO.view();
    chqr.FECHA_REG = at.day;
    chqr.HORA_REG = at.time;
    chqr.MOTIVO = kUnusedReason;
    // One history record for the run, filed under its first number and
    // naming its last.
    chq.clear();
    chq.BANCO = bct.BANCO.view();
    chq.CTA_BCO = bct.CTA_BCO.view();
    chq.N_CHEQUE = std::to_string(next);
    if (chqr.add() != kdata::kOk)
      refusal = failed(chqr);
    else if (add_history(s, chq, kChequeSpoiled,
                         text::upper(fmt::format("{}: EL TALONARIO EMPIEZA EN {}; DEL {} AL {}",
                                                 kUnusedReason, number, next, number - 1)),
                         at, error) != kdata::kOk)
      refusal = error;
  }
  if (!refusal && number != next) {
    bct.SIG_CHEQUE = number;
    if (bct.update(bct.BCTLLAVE) != kdata::kOk) refusal = failed(bct);
  }
  if (!refusal) {
    std::vector<TrayStack>& stacks = cheque_run().stacks;
    std::erase_if(stacks, [&](const TrayStack& t) {
      return t.banco == bct.BANCO.clip() && t.cta_bco == bct.CTA_BCO.clip();
    });
    stacks.push_back({std::string(bct.BANCO.clip()), std::string(bct.CTA_BCO.clip()), number});
  }
  return finish(s, refusal,
                number == next ? fmt::format("La cuenta {} ya sigue en el cheque {}", account, next)
                               : fmt::format("La cuenta {} sigue en el cheque {}; {} n\xFAmeros "
                                             "quedan da\xF1"
                                             "ados (no usados)",
                                             account, number, number - next));
}

std::optional<std::pair<std::string, std::string>> selection_account(
    kdata::Session& s, const std::vector<std::pair<std::string, std::string>>& orders,
    std::string& error) {
  std::set<std::pair<std::string, std::string>> accounts;
  kdata::File<kdata::CIGDRecord> cigd{s};
  for (const auto& [clase, cns] : orders) {
    std::string sql = "SELECT * FROM CIGD WHERE " +
                      std::string(clase == "N" ? "CIGD.CNSCIG = " : "CIGD.CNSCIGT = ") +
                      FNSQLFMT(cns);
    auto rows = all_rows(cigd, sql);
    if (!rows) {
      error = "No se pudo leer el detalle de las \xF3rdenes: " + cigd.error_text();
      return std::nullopt;
    }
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
  auto spoiled = spoiled_run_numbers(s, f.banco, f.cta_bco, f.from_number, f.to_number, error);
  if (!spoiled) return std::nullopt;
  if (!spoiled->empty()) {
    rows->insert(rows->end(), spoiled->begin(), spoiled->end());
    std::stable_sort(rows->begin(), rows->end(), by_register_order);
  }
  const std::string payee = text::upper(f.payee);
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
  const std::string account = " AND BANCO = " + FNSQLFMT(banco) + " AND CTA_BCO = " + FNSQLFMT(cta);
  kdata::File<kdata::MBCRecord> mbc{s};
  auto moved = all_rows(mbc, "SELECT * FROM MBC WHERE MBC.N_CHEQUE = " + number + account);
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
  const kdata::CIGDRecord& row = held_by->front();
  const bool global = !row.CNSCIGT.blank();
  const std::string order(global ? row.CNSCIGT.clip() : row.CNSCIG.clip());
  const std::string named = (global ? "la orden global " : "la orden ") + order;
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
  auto refused = all_rows(rru, "SELECT * FROM RRU WHERE RRU.ORDEN = " + FNSQLFMT(order) +
                                   " AND RRU.CLASE = " + FNSQLFMT(global ? "G" : "N") +
                                   " ORDER BY RRU.ID DESC");
  if (refused && !refused->empty())
    return fmt::format("girado y deshecho: la contabilizaci\xF3n de {} se deshizo ({})", named,
                       text::clip(refused->front().MENSAJE.view()));
  return "nunca girado: asignado a " + named + ", pendiente de pago";
}

}  // namespace

std::optional<std::vector<ChequeGap>> cheque_gaps(kdata::Session& s, const ChequeFilter& f,
                                                  std::string& error) {
  ChequeFilter accounts_only;
  accounts_only.banco = f.banco;
  accounts_only.cta_bco = f.cta_bco;
  auto cheques = list_cheques(s, accounts_only, error);
  if (!cheques) return std::nullopt;
  std::map<std::pair<std::string, std::string>, std::set<std::int32_t>> numbers;
  for (const auto& c : *cheques)
    if (c.NUMERO > 0)
      numbers[{std::string(c.BANCO.clip()), std::string(c.CTA_BCO.clip())}].insert(
          std::int32_t{c.NUMERO});  // by value: the packed record may not align it
  std::vector<ChequeGap> gaps;
  kdata::File<kdata::BCTRecord> bct{s};
  for (const auto& [account, held] : numbers) {
    std::int32_t last = *held.rbegin();
    if (!find_account(account.first, account.second, bct))
      last = std::max(last, bct.SIG_CHEQUE - 1);
    std::int32_t from = std::max(*held.begin(), f.from_number.value_or(0));
    std::int32_t to = std::min(last, f.to_number.value_or(last));
    for (std::int32_t n = from; n <= to; ++n) {
      if (held.contains(n)) continue;
      const std::string why = gap_reason(s, account.first, account.second, n);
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

namespace {

// The states a run's cheques may be in when its output step settles them.
// SIN IMPRIMIR comes first: a cheque moved there from GIRADO in the same
// settling must not be moved again.
constexpr std::string_view kUnsettled[] = {kChequeUnprinted, kChequeExported, kChequeIssued};

std::string in_list(std::initializer_list<std::string_view> states) {
  std::string list = "(";
  for (std::string_view e : states) list += (list.size() > 1 ? ", " : "") + FNSQLFMT(e);
  return list + ")";
}

// Inside the caller's transaction: the cheques of `where` (a condition on CHQ)
// in state `from` become `to`, with `reason` and `job` (both may be empty),
// each with a history record saying `detail`.
// Set by set, so that a run of any size takes three statements.
std::optional<std::string> move_cheques(kdata::Session& s, const std::string& where,
                                        std::string_view from, std::string_view to,
                                        std::string_view reason, std::string_view job,
                                        std::string_view detail, const Stamp& at) {
  const std::string chosen = where + " AND CHQ.ESTADO = " + FNSQLFMT(from);
  // The rows are locked first: on PostgreSQL a second session settling the
  // same cheques waits here, and its next statement no longer finds them,
  // so no history record is written twice.
  if (s.execute("UPDATE CHQ SET ESTADO = ESTADO WHERE " + chosen) != kdata::kOk)
    return "NO SE PUDO ESCRIBIR EN CHQ: " + s.last_error();
  const std::string history =
      "INSERT INTO CHQH (BANCO, CTA_BCO, N_CHEQUE, CNSCIG, EVENTO, USUARIO, FECHA, HORA, DETALLE) "
      "SELECT CHQ.BANCO, CHQ.CTA_BCO, CHQ.N_CHEQUE, CHQ.CNSCIG, " +
      FNSQLFMT(to) + ", " + FNSQLFMT(s.CFG.USUARIO.clip()) + ", " +
      FNSQLFMT(fmt::format("{:04}-{:02}-{:02}", at.day.year, at.day.month, at.day.day)) + ", " +
      FNSQLFMT(fmt::format("{:02}:{:02}:{:02}.{:02}", at.time.hours, at.time.minutes,
                           at.time.seconds, at.time.hundredths)) +
      ", " + FNSQLFMT(text::upper(detail)) + " FROM CHQ WHERE " + chosen;
  if (s.execute(history) != kdata::kOk) return "NO SE PUDO ESCRIBIR EN CHQH: " + s.last_error();
  // The job is the one the cheque went out on last: a cheque printed to a
  // file after an aborted job names none.
  const std::string update = "UPDATE CHQ SET ESTADO = " + FNSQLFMT(to) +
                             ", MOTIVO_IMP = " + FNSQLFMT(reason) + ", TRABAJO = " + FNSQLFMT(job);
  if (s.execute(update + " WHERE " + chosen) != kdata::kOk)
    return "NO SE PUDO ESCRIBIR EN CHQ: " + s.last_error();
  return std::nullopt;
}

// What the history says of a cheque that reached its state.
std::string paper_detail(const RunPaper& paper) {
  if (paper.estado == kChequePrinted)
    return paper.job.empty() ? std::string("IMPRESO EN EL ARCHIVO DE IMPRESION")
                             : "TRABAJO DE IMPRESION " + paper.job + " COMPLETADO";
  if (paper.estado == kChequeExported) return "PAGINA EXPORTADA Y GUARDADA EN DISCO";
  return "NO IMPRESO: " + paper.reason;
}

// Calls `each` for every cheque of the register the statement reads, one at
// a time. False when the register cannot be read.
bool each_cheque(kdata::Session& s, const std::string& sql,
                 const std::function<void(const ChequeState&)>& each, std::string& error) {
  kdata::File<kdata::CHQRecord> chq{s};
  if (chq.set_sql(sql) != kdata::kOk) {
    error = "NO SE PUDO LEER EL REGISTRO DE CHEQUES: " + chq.error_text();
    return false;
  }
  int rc;
  while ((rc = chq.next()) == kdata::kOk) each(state_of(chq.record()));
  if (rc != kdata::kNotFound) {
    error = "NO SE PUDO LEER EL REGISTRO DE CHEQUES: " + chq.error_text();
    return false;
  }
  return true;
}

constexpr std::string_view kByNumber = " ORDER BY CHQ.BANCO, CHQ.CTA_BCO, CHQ.NUMERO, CHQ.N_CHEQUE";

}  // namespace

ChequeState state_of(const kdata::CHQRecord& c) {
  ChequeState state;
  state.banco = c.BANCO.clip();
  state.cta_bco = c.CTA_BCO.clip();
  state.cheque = c.N_CHEQUE.clip();
  state.cnsorder = c.CNSCIG.clip();
  state.global = !(c.CLASE == "N");
  state.estado = c.ESTADO.clip();
  state.reason = c.MOTIVO_IMP.clip();
  state.confirmed = c.CONFIRMADO != 0;
  state.valor = c.VALOR;
  state.payee = c.BENEFICIARIO.clip();
  return state;
}

bool settle_run(kdata::Session& s, std::string_view corrida, const RunPaper& paper,
                const std::function<void(const ChequeState&)>& each, std::string& error,
                const std::vector<ChequeAccount>& accounts) {
  if (corrida.empty()) return true;
  const std::string of_run = "CHQ.CORRIDA = " + FNSQLFMT(corrida);
  std::string where = of_run;
  if (!accounts.empty()) {
    std::string any;
    for (const ChequeAccount& a : accounts)
      any.append(any.empty() ? "" : " OR ")
          .append("(CHQ.BANCO = ")
          .append(FNSQLFMT(a.banco))
          .append(" AND CHQ.CTA_BCO = ")
          .append(FNSQLFMT(a.cta_bco))
          .append(")");
    where.append(" AND (").append(any).append(")");
  }
  kdata::File<kdata::CHQRecord> chq{s};
  kdata::File<kdata::CHQHRecord> chqh{s};
  if (s.begin_transaction({&chq, &chqh}) != kdata::kOk) {
    error = "NO SE PUDO INICIAR LA TRANSACCION DEL REGISTRO DE CHEQUES: " + s.last_error();
    return false;
  }
  const Stamp at = stamp_of(s);
  std::optional<std::string> refusal;
  const std::string reason = paper.estado == kChequeUnprinted ? paper.reason : std::string();
  for (std::string_view from : kUnsettled) {
    // An exported page stays exported when printing it failed.
    if (!may_become(from, paper.estado) || (from == paper.estado && from != kChequeUnprinted))
      continue;
    refusal =
        move_cheques(s, where, from, paper.estado, reason, paper.job, paper_detail(paper), at);
    if (refusal) break;
  }
  RegisterOutcome done = finish(s, refusal, "");
  if (!done.done) {
    error = done.message;
    return false;
  }
  return !each ||
         each_cheque(s, "SELECT * FROM CHQ WHERE " + of_run + std::string(kByNumber), each, error);
}

int settle_interrupted_runs(kdata::Session& s, std::string& error) {
  kdata::File<kdata::CHQRecord> chq{s};
  auto issued = all_rows(chq, "SELECT * FROM CHQ WHERE CHQ.ESTADO = " + FNSQLFMT(kChequeIssued));
  if (!issued) {
    error = "NO SE PUDO LEER EL REGISTRO DE CHEQUES: " + chq.error_text();
    return -1;
  }
  std::set<std::string> over;
  for (const kdata::CHQRecord& c : *issued)
    if (text::process_gone(c.CORRIDA.clip())) over.emplace(c.CORRIDA.clip());
  int settled = 0;
  for (const std::string& corrida : over) {
    kdata::File<kdata::CHQHRecord> chqh{s};
    if (s.begin_transaction({&chq, &chqh}) != kdata::kOk) {
      error = "NO SE PUDO INICIAR LA TRANSACCION DEL REGISTRO DE CHEQUES: " + s.last_error();
      return -1;
    }
    const std::string where = "CHQ.CORRIDA = " + FNSQLFMT(corrida);
    auto refusal = move_cheques(s, where, kChequeIssued, kChequeUnprinted, kReasonInterrupted, "",
                                "NO IMPRESO: " + std::string(kReasonInterrupted), stamp_of(s));
    RegisterOutcome done = finish(s, refusal, "");
    if (!done.done) {
      error = done.message;
      return -1;
    }
    for (const kdata::CHQRecord& c : *issued) settled += c.CORRIDA.clip() == corrida ? 1 : 0;
  }
  return settled;
}

std::optional<std::vector<ChequeState>> unconfirmed_cheques(kdata::Session& s, std::string& error) {
  std::vector<ChequeState> cheques;
  if (!each_cheque(
          s,
          "SELECT * FROM CHQ WHERE (CHQ.ESTADO IN " + in_list({kChequePrinted, kChequeExported}) +
              " AND CHQ.CONFIRMADO = 0) OR CHQ.ESTADO IN " +
              in_list({kChequeIssued, kChequeUnprinted}) + std::string(kByNumber),
          [&](const ChequeState& c) { cheques.push_back(c); }, error))
    return std::nullopt;
  return cheques;
}

std::optional<std::vector<ChequeState>> unprinted_cheques(kdata::Session& s,
                                                          const ChequeFilter& filter,
                                                          std::string& error) {
  ChequeFilter f = filter;
  f.estado = kChequeUnprinted;
  auto rows = list_cheques(s, f, error);
  if (!rows) return std::nullopt;
  std::vector<ChequeState> cheques;
  for (const auto& c : *rows) cheques.push_back(state_of(c));
  return cheques;
}

namespace {

// A damaged form's voucher moves to the account's next free number, in the
// caller's transaction: the bank account's next cheque, the bank movement,
// the entries and the voucher's description, the order's detail rows; the
// damaged form is DAÑADO and the new one is in the register SIN IMPRIMIR, for
// the caller to print. Nothing else of the ledger changes: the payment is the
// same.
class Replacing {
 public:
  static constexpr int kMaxPassedOver = 1000;

  Replacing(kdata::Session& s, kdata::BCTRecord account, const Stamp& at)
      : s_(s), account_(account), at_(at) {}

  std::optional<std::string> run(kdata::File<kdata::CHQRecord>& old, Replacement& done) {
    const std::string old_number(old.N_CHEQUE.clip());
    const std::string banco(account_.BANCO.clip()), sucursal(account_.SUCURSAL.clip()),
        cta(account_.CTA_BCO.clip());
    // The account's next number; one the register holds already (a number
    // written on an order's detail is not drawn) is passed over.
    kdata::File<kdata::CHQRecord> fresh_cheque{s_};
    std::string new_number;
    for (int tries = 0; new_number.empty(); ++tries) {
      if (tries == kMaxPassedOver)
        return fmt::format("NO HAY UN NUMERO LIBRE DE CHEQUE EN LA CUENTA {} {}", banco, cta);
      if (s_.execute("UPDATE BCT SET SIG_CHEQUE = SIG_CHEQUE + 1 WHERE BCT.BANCO = " +
                     FNSQLFMT(banco) + " AND BCT.SUCURSAL = " + FNSQLFMT(sucursal) +
                     " AND BCT.CTA_BCO = " + FNSQLFMT(cta)) != kdata::kOk)
        return "NO SE PUDO NUMERAR EL CHEQUE: " + s_.last_error();
      kdata::File<kdata::BCTRecord> bct{s_};
      bct.record() = account_;
      if (bct.try_fetch(bct.BCTLLAVE) != kdata::kOk) return failed(bct);
      const std::int32_t drawn = bct.SIG_CHEQUE - 1;
      // Asked first: on PostgreSQL a refused add would end the transaction.
      fresh_cheque.clear();
      fresh_cheque.BANCO = banco;
      fresh_cheque.CTA_BCO = cta;
      fresh_cheque.N_CHEQUE = std::to_string(drawn);
      if (fresh_cheque.try_fetch(fresh_cheque.CHQLLAVE) == kdata::kOk) continue;
      fresh_cheque.record() = old.record();
      fresh_cheque.N_CHEQUE = std::to_string(drawn);
      fresh_cheque.NUMERO = drawn;
      fresh_cheque.ESTADO = kChequeUnprinted;
      fresh_cheque.MOTIVO_IMP = fmt::format(
          "reemplaza al cheque {} da\xF1"
          "ado",
          old_number);
      fresh_cheque.CONFIRMADO = 0;
      fresh_cheque.TRABAJO.clear();
      fresh_cheque.CORRIDA.clear();
      fresh_cheque.USUARIO = s_.CFG.USUARIO.view();
      fresh_cheque.FECHA_REG = at_.day;
      fresh_cheque.HORA_REG = at_.time;
      if (fresh_cheque.add() != kdata::kOk) return failed(fresh_cheque);
      new_number = std::to_string(drawn);
    }
    const std::string cns(old.CNSCIG.clip()), filed(old.MCPCNS.clip());
    const bool global = !(old.CLASE == "N");
    const std::string from = FNSQLFMT(old_number), to = FNSQLFMT(new_number);

    const std::string detail_rows = "UPDATE CIGD SET N_CHEQUE = " + to + " WHERE " +
                                    std::string(global ? "CIGD.CNSCIGT = " : "CIGD.CNSCIG = ") +
                                    FNSQLFMT(cns) + " AND CIGD.N_CHEQUE = " + from;
    for (const std::string& sql :
         {"UPDATE MBC SET N_CHEQUE = " + to + " WHERE MBC.MBCCNS = " + FNSQLFMT(filed) +
              " AND MBC.N_CHEQUE = " + from,
          "UPDATE MCH SET N_CHEQUE = " + to + ", DETALLE = REPLACE(DETALLE, " +
              FNSQLFMT("CHEQUE No. " + old_number + " ") + ", " +
              FNSQLFMT("CHEQUE No. " + new_number + " ") +
              ") WHERE MCH.MCPCNS = " + FNSQLFMT(filed) + " AND MCH.N_CHEQUE = " + from,
          detail_rows}) {
      if (s_.execute(sql) != kdata::kOk) return "NO SE PUDO RENUMERAR: " + s_.last_error();
    }
    kdata::File<kdata::MCPRecord> mcp{s_};
    mcp.MCPCNS = filed;
    if (mcp.try_fetch_locked(mcp.MCPLLAVE) == kdata::kOk) {
      const std::string said = fmt::format("CHEQUE No. {}", old_number);
      std::string detalle(mcp.DETALLE.clip());
      if (detalle.ends_with(said)) {
        mcp.DETALLE = detalle.substr(0, detalle.size() - said.size()) + "CHEQUE No. " + new_number;
        if (mcp.update(mcp.MCPLLAVE) != kdata::kOk) return failed(mcp);
      }
    }

    old.ESTADO = kChequeSpoiled;
    old.MOTIVO =
        "da\xF1"
        "ado al imprimir";
    old.USUARIO_ANULA = s_.CFG.USUARIO.view();
    old.FECHA_ANULA = at_.day;
    old.HORA_ANULA = at_.time;
    if (old.update(old.CHQLLAVE) != kdata::kOk) return failed(old);
    std::string error;
    const std::string story = fmt::format(
        "CHEQUE No. {} DA\xD1"
        "ADO AL IMPRIMIR; EL COMPROBANTE PASA AL CHEQUE No. {}",
        old_number, new_number);
    if (add_history(s_, old.record(), kChequeSpoiled, story, at_, error) != kdata::kOk ||
        add_history(s_, fresh_cheque.record(), kChequeUnprinted,
                    fmt::format("REEMPLAZA AL CHEQUE No. {} DA\xD1"
                                "ADO",
                                old_number),
                    at_, error) != kdata::kOk)
      return error;
    std::vector<std::string> orders{cns};
    if (global) {
      auto paid = orders_paid(s_, old.record());
      if (!paid) return "NO SE PUDO LEER EL DETALLE DEL MOVIMIENTO BANCARIO";
      orders = *paid;
    }
    for (const std::string& order : orders)
      if (add_order_history(s_, order, "C", story, at_, error) != kdata::kOk) return error;
    done = {old_number, new_number, cns, global};
    return std::nullopt;
  }

 private:
  kdata::Session& s_;
  kdata::BCTRecord account_;
  Stamp at_;
};

}  // namespace

ConfirmOutcome confirm_cheques(kdata::Session& s, const ConfirmRequest& request) {
  ConfirmOutcome outcome;
  auto refuse = [&](std::string why) {
    outcome.message = std::move(why);
    return outcome;
  };
  if (request.from <= 0 || request.to < request.from)
    return refuse(
        fmt::format("El rango de cheques {}-{} no es v\xE1lido", request.from, request.to));
  for (std::int32_t n : request.damaged)
    if (n < request.from || n > request.to)
      return refuse(
          fmt::format("El cheque da\xF1"
                      "ado {} no est\xE1 en el rango {}-{}",
                      n, request.from, request.to));
  kdata::File<kdata::CHQRecord> chq{s};
  kdata::File<kdata::CHQHRecord> chqh{s};
  kdata::File<kdata::BCTRecord> bct{s};
  if (s.begin_transaction({&s.MCP, &s.MCH, &s.CIGD, &s.CIGH, &s.MBC, &s.MBCD, &bct, &chq, &chqh}) !=
      kdata::kOk)
    return refuse("No se pudo iniciar la transacci\xF3n: " + s.last_error());
  auto end = [&](std::string why) {
    s.rollback();
    return refuse(std::move(why));
  };
  // The account: the one named, or the bank's one account with cheques in range.
  std::string cta = request.cta_bco;
  const std::string range = " AND CHQ.NUMERO >= " + std::to_string(request.from) +
                            " AND CHQ.NUMERO <= " + std::to_string(request.to);
  if (cta.empty()) {
    auto rows =
        all_rows(chq, "SELECT * FROM CHQ WHERE CHQ.BANCO = " + FNSQLFMT(request.banco) + range);
    if (!rows) return end("No se pudo leer el registro de cheques: " + chq.error_text());
    std::string read_error;
    auto spoiled = spoiled_run_numbers(s, request.banco, "", request.from, request.to, read_error);
    if (!spoiled) return end("No se pudo leer el registro de cheques: " + read_error);
    std::set<std::string> accounts;
    for (const auto& c : *rows) accounts.emplace(c.CTA_BCO.clip());
    for (const auto& c : *spoiled) accounts.emplace(c.CTA_BCO.clip());
    if (accounts.size() > 1)
      return end(fmt::format("El banco {} tiene cheques {}-{} en varias cuentas: indique la cuenta",
                             request.banco, request.from, request.to));
    if (!accounts.empty()) cta = *accounts.begin();
  }
  if (auto missing = find_account(request.banco, cta, bct)) return end(*missing);
  if (bct.try_fetch_locked(bct.BCTLLAVE) != kdata::kOk) return end(failed(bct));
  cta = bct.CTA_BCO.clip();
  auto rows =
      all_rows(chq, "SELECT * FROM CHQ WHERE CHQ.BANCO = " + FNSQLFMT(request.banco) +
                        " AND CHQ.CTA_BCO = " + FNSQLFMT(cta) + range + " ORDER BY CHQ.NUMERO");
  if (!rows) return end("No se pudo leer el registro de cheques: " + chq.error_text());
  std::string read_error;
  auto spoiled = spoiled_run_numbers(s, request.banco, cta, request.from, request.to, read_error);
  if (!spoiled) return end("No se pudo leer el registro de cheques: " + read_error);
  std::map<std::int32_t, kdata::CHQRecord> by_number;
  for (const auto& c : *rows) by_number.emplace(std::int32_t{c.NUMERO}, c);
  for (const auto& c : *spoiled) by_number.emplace(std::int32_t{c.NUMERO}, c);
  const std::set<std::int32_t> damaged(request.damaged.begin(), request.damaged.end());
  for (std::int32_t n = request.from; n <= request.to; ++n)
    if (!by_number.contains(n))
      return end(fmt::format("El cheque {} de la cuenta {} {} no est\xE1 en el registro", n,
                             request.banco, cta));
  for (const auto& [n, c] : by_number) {
    const std::string_view estado = c.ESTADO.clip();
    if (estado == kChequeIssued || estado == kChequeUnprinted) {
      return end(fmt::format(
          "El cheque {} no est\xE1 impreso ({}{}): impr\xEDmalo con voq73 cheques "
          "--print-pending antes de confirmarlo",
          n, estado,
          c.MOTIVO_IMP.blank() ? std::string() : ": " + std::string(c.MOTIVO_IMP.clip())));
    }
    if (damaged.contains(n) && !is_outstanding(estado))
      return end(fmt::format("El cheque {} ya est\xE1 {}", n, estado));
  }
  const Stamp at = stamp_of(s);
  Replacing replacing(s, bct.record(), at);
  std::string error;
  for (auto& [n, record] : by_number) {
    const std::string_view estado = record.ESTADO.clip();
    if (!is_outstanding(estado)) continue;  // voided or spoiled before: nothing to say
    chq.record() = record;
    if (damaged.contains(n)) {
      Replacement done;
      if (auto r = replacing.run(chq, done)) return end(*r);
      outcome.replaced.push_back(done);
      continue;
    }
    if (chq.CONFIRMADO != 0) continue;
    chq.CONFIRMADO = 1;
    if (chq.update(chq.CHQLLAVE) != kdata::kOk) return end(failed(chq));
    if (add_history(s, chq.record(), kChequeConfirmed, "EL USUARIO CONFIRMA QUE SALIO BIEN", at,
                    error) != kdata::kOk)
      return end(error);
    ++outcome.confirmed;
  }
  RegisterOutcome done = finish(s, std::nullopt, "");
  if (!done.done) return refuse(done.message);
  outcome.done = true;
  outcome.message = fmt::format("{} cheques confirmados de la cuenta {} {}", outcome.confirmed,
                                request.banco, cta);
  for (const Replacement& r : outcome.replaced)
    outcome.message += fmt::format(
        "; el cheque {} queda da\xF1"
        "ado y su comprobante pasa al cheque {}",
        r.old_cheque, r.new_cheque);
  return outcome;
}

void spill_encode(const ChequeState& c, text::SpillWriter& out) {
  out.number(c.global ? 1 : 0);
  out.number(c.confirmed ? 1 : 0);
  for (const std::string* t :
       {&c.banco, &c.cta_bco, &c.cheque, &c.cnsorder, &c.estado, &c.reason, &c.payee})
    out.text(*t);
}

void spill_decode(text::SpillReader& in, ChequeState& c) {
  c.global = in.number() != 0;
  c.confirmed = in.number() != 0;
  for (std::string* t :
       {&c.banco, &c.cta_bco, &c.cheque, &c.cnsorder, &c.estado, &c.reason, &c.payee})
    *t = in.text();
}

}  // namespace kutil
