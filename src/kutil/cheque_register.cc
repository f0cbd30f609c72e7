/*
 * Keeps the register of printed cheques: it records each one as its order is posted, logs
 * reprints, voids or spoils cheques, moves an account's next number and reports unexplained
 * numbers. Registering a cheque writes inside the caller's transaction, while reprinting, voiding
 * and moving the number open their own and close it through finish(), so a refusal undoes the
 * whole operation. Voiding a cheque that paid an order runs a Reversal, which refiles the voucher,
 * posts its mirror image and makes the order pending again. The per-order paths share files kept
 * by the session, so fresh() must reset a file before each new use. Listing and gap searching just
 * read.
 */
#include "kutil/cheque_register.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "kdata/driver.h"
#include "kutil/kutil.h"
#include "text/decimal.h"
#include "text/text.h"

namespace kutil {

namespace {

// Pads the month and day for the text columns MES and DIA: 7 gives "07".
std::string two_digits(int n) { return fmt::format("{:02d}", n); }

// The number a printed cheque number stands for; 0 when it is not one.
std::int32_t number_of(std::string_view cheque) {
  // The whole text must be digits that fit 32 bits: "00123" gives 123, while "12A", an empty text
  // and "3000000000" give 0. Callers treat 0 as no number, so cheque_gaps leaves such a cheque
  // out.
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
// The session's own date and time win when set; each falls back to the clock separately when it is
// 0 or less. Callers take one stamp per operation so that all its rows carry the same moment.
Stamp stamp_of(const kdata::Session& s) {
  return {text::from_day_number(s.GLO.FECHA > 0 ? s.GLO.FECHA : text::today()),
          text::from_time_number(s.GLO.HORA > 0 ? s.GLO.HORA : text::clock_now())};
}

// The text is read from the file at the moment of the call, so use it right after the operation
// that failed.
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

// Returns the same object, emptied. Two references to one kept file are one record: a second
// fresh() on it wipes what the first user had filled in.
template <class Record>
kdata::File<Record>& fresh(kdata::File<Record>& file) {
  file.close();
  file.clear();
  return file;
}

// Copies the cheque's key into a history row and adds it within whatever transaction is open. The
// cheque may itself be the kept chq file, because this fills the separate chqh. On failure error
// holds the text; on success it is left untouched.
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

// The order's counterpart of add_history. estado is the state noted in the history row, "P" when a
// void reopens the order and "C" for a reprint; the order's own row is not changed here.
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
  // Running out of rows ends a good read, so an empty vector means that nothing matched, and
  // nullopt means a failure whose text is still in file. Callers must keep the two apart.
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
  // A global cheque's consecutive is also the key of its bank movement, so its orders come from
  // MBCD. This has to be read before Reversal::file_original moves those rows to another key.
  if (cheque.CLASE == "N") return std::vector<std::string>{cns};
  kdata::File<kdata::MBCDRecord> mbcd{s};
  auto rows = all_rows(
      mbcd, "SELECT * FROM MBCD WHERE MBCD.MBCCNS = " + FNSQLFMT(cns) + " ORDER BY MBCD.CNSCIG");
  if (!rows) return std::nullopt;
  std::vector<std::string> orders;
  for (const auto& r : *rows) orders.emplace_back(r.CNSCIG.clip());
  return orders;
}

// A reversal of one posted cheque, written by run() inside the caller's
// transaction; a refusal is returned before anything is written, or after,
// for the caller to roll back.
class Reversal {
 public:
  // The cheque and the request are held by reference and must outlive this object. The cheque must
  // already be read, since run() takes the order, company and voucher from it.
  Reversal(kdata::Session& s, kdata::File<kdata::CHQRecord>& cheque, const VoidRequest& request,
           const Stamp& at)
      : s_(s), chq_(cheque), request_(request), at_(at) {}

  // Everything that depends on the old keys is read first, then the writes follow. On success the
  // cheque's MCPCNS has changed in memory alone; the caller still has to write that record.
  std::optional<std::string> run() {
    cns_ = chq_.CNSCIG.clip();
    company_ = chq_.COMPANIA.clip();
    mcp_.MCPCNS = chq_.MCPCNS.clip();
    // The voucher is locked and kept in mcp_, because its type numbers the reversal and its header
    // is the model for the reversing one.
    if (mcp_.try_fetch_locked(mcp_.MCPLLAVE) != kdata::kOk) {
      return fmt::format("EL COMPROBANTE DEL CHEQUE ({}) NO SE ENCUENTRA", chq_.MCPCNS.clip());
    }
    kdata::File<kdata::CHQRecord> others{s_};
    auto voided = all_rows(others, "SELECT * FROM CHQ WHERE CHQ.CNSCIG = " + FNSQLFMT(cns_) +
                                       " AND CHQ.ESTADO <> " + FNSQLFMT(kChequePrinted));
    if (!voided) return "NO SE PUDO LEER EL REGISTRO DE CHEQUES: " + others.error_text();
    // An order can be paid and voided several times, so each round needs fresh keys. The cheque in
    // hand is still printed and not among the rows read: with one earlier voided cheque, order
    // 1234 gets n = 2 and the keys "1234-A2" for the original and "1234-R2" for the reversal.
    const std::size_t n = voided->size() + 1;
    filed_ = fmt::format("{}-A{}", cns_, n);
    reversal_ = fmt::format("{}-R{}", cns_, n);
    // Both new keys have the same length, so testing one covers the other. A key that did not fit
    // would be refused here, before anything is written.
    if (reversal_.size() > decltype(mcp_.MCPCNS)::capacity)
      return "EL CONSECUTIVO DE LA ORDEN ES DEMASIADO LARGO PARA ANULAR";
    kdata::File<kdata::MCHFileRecord> mch{s_};
    // Read under the old consecutive, before file_original takes the entries away from it;
    // write_reversal then works from these copies.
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
    // A global cheque has a row of its own in CIGT, which goes back to "P" along with the orders
    // it grouped.
    if (chq_.CLASE != "N") {
      kdata::File<kdata::CIGTRecord> cigt{s_};
      cigt.CNSCIGT = cns_;
      if (cigt.try_fetch_locked(cigt.CIGTLLAVE0) != kdata::kOk) return failed(cigt);
      cigt.ESTADO = "P";
      if (cigt.update(cigt.CIGTLLAVE0) != kdata::kOk) return failed(cigt);
    }
    // The cheque now points to the voucher's new key. Its CNSCIG stays as it was, which is how the
    // count of voided cheques finds it the next time this order is reversed.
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
    // The increment is made in the database and the row is then read back, so the number used is
    // the one just drawn: prefix "R" and ULTIMO 41 give "R42". A type without a numbering row is
    // caught by the fetch. A later refusal rolls the increment back too.
    if (s_.execute(sql) != kdata::kOk || cbtn.try_fetch(cbtn.CBTNLLAVE) != kdata::kOk) {
      return fmt::format("EL COMPROBANTE {} NO TIENE NUMERACION PARA LA REVERSION", type);
    }
    document_ = std::string(cbtn.PREFIJO.clip()) + std::to_string(cbtn.ULTIMO);
    return std::nullopt;
  }

  // The posted voucher, its entries and its bank movement move under the
  // voided consecutive.
  std::optional<std::string> file_original() {
    // Moving the rows frees the order's consecutive as a key, so that a new payment can be posted
    // under it. The bank movement is also marked "AN".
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
    // Starts from the header as it was read, so fields not set below keep the original's values.
    // The record in mcp_ still has the old key, which is why the key is replaced here.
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
      // The reversal belongs to the day of the void, not to that of the payment: a March cheque
      // voided in April changes April's entries and balances and leaves March as it was.
      mch.ANO = std::to_string(at_.day.year);
      mch.MES = two_digits(at_.day.month);
      mch.DIA = two_digits(at_.day.day);
      mch.FECHACTABLE = at_.day;
      // The side is swapped and the amount kept: an original "D" of 100.00 is written as "C" of
      // 100.00, and a type other than "D" becomes "D".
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

  // A reversal adds to the opposite side and does not lower the original one. With DEBITOS at
  // 250.10, reversing a credit of 99.90 leaves 350.00; rounding to two places keeps binary
  // fractions from piling up. An account without a balance row for the month gets one.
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
    // An order's detail can be spread over several global payments, so for a global cheque just
    // the lines of this one are given back.
    if (chq_.CLASE != "N") sql += " AND CIGD.CNSCIGT = " + FNSQLFMT(cns_);
    kdata::File<kdata::CIGDRecord> cigd{s_};
    auto rows = all_rows(cigd, sql + " ORDER BY CIGD.CNSFCT");
    if (!rows) return "NO SE PUDO LEER EL DETALLE: " + cigd.error_text();
    kdata::File<kdata::FCTRecord> fct{s_};
    for (const kdata::CIGDRecord& row : *rows) {
      // The record is reused, so it is emptied before the next key. Each invoice is read again for
      // each line, so two lines on one invoice both count.
      fct.clear();
      fct.CNSFCT = row.CNSFCT.clip();
      if (fct.try_fetch_locked(fct.FCTLLAVE0) != kdata::kOk) return failed(fct);
      const double paid = fct.ACUM_PAG, valor = row.VALOR;
      // For example, 500.00 paid so far less a line of 200.00 leaves 300.00 paid on the invoice.
      fct.ACUM_PAG = text::round_places(paid - valor, 2);
      if (fct.update(fct.FCTLLAVE0) != kdata::kOk) return failed(fct);
    }
    // A number written on the order's detail is the voided one: the next
    // payment draws a new number from the account.
    std::string clear = "UPDATE CIGD SET N_CHEQUE = '' WHERE CIGD.CNSCIG = " + FNSQLFMT(order) +
                        " AND CIGD.N_CHEQUE = " + FNSQLFMT(chq_.N_CHEQUE.clip());
    // The same limit as for the invoices: lines under another global payment keep their number.
    if (chq_.CLASE != "N") clear += " AND CIGD.CNSCIGT = " + FNSQLFMT(cns_);
    if (s_.execute(clear) != kdata::kOk) return "NO SE PUDO ANULAR: " + s_.last_error();
    kdata::File<kdata::CIGRecord> cig{s_};
    cig.CNSCIG = order;
    if (cig.try_fetch_locked(cig.CIGLLAVE0) != kdata::kOk) return failed(cig);
    // "P" makes the order payable again; the history row below records why, with the reversing
    // voucher.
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
  // Built from s_, so it must stay declared after it.
  kdata::File<kdata::MCPRecord> mcp_{s_};
  std::string cns_, company_, filed_, reversal_, document_;
};

// Ends a transaction the way its work went.
RegisterOutcome finish(kdata::Session& s, std::optional<std::string> refusal,
                       std::string done_message) {
  // Needs an open transaction, and every exit taken after one was opened must come through here,
  // or it would stay open. The done message is dropped on a refusal, so refusing callers pass an
  // empty one.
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
  // The result is the reason for failing: nullopt means that exactly one account matched and its
  // row is now in bct. An empty cta_bco matches any account of the bank, which works while the
  // bank has just one.
  std::string sql = "SELECT * FROM BCT WHERE BCT.BANCO = " + FNSQLFMT(banco);
  if (!cta_bco.empty()) sql += " AND BCT.CTA_BCO = " + FNSQLFMT(cta_bco);
  auto rows = all_rows(bct, sql);
  if (!rows) return "NO SE PUDO LEER LAS CUENTAS BANCARIAS: " + bct.error_text();
  if (rows->empty()) return fmt::format("La cuenta bancaria {} {} no existe", banco, cta_bco);
  if (rows->size() > 1)
    return fmt::format("El banco {} tiene varias cuentas {}: indique la cuenta", banco, cta_bco);
  // The row is copied from a plain read and is not locked; move_first_cheque reads it again with a
  // lock before changing it.
  bct.record() = rows->front();
  return std::nullopt;
}

}  // namespace

// Neither begins nor ends a transaction: the caller must have one open and roll back on a refusal.
// The refusal's flag is true just for a cheque already in the register, so the caller can tell
// that case from a failed write.
std::optional<RegisterRefusal> register_issued_cheque(kdata::Session& s, const IssuedCheque& c) {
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
  // At first the voucher has the order's own consecutive; a later void replaces this with the key
  // it files the voucher under.
  chq.MCPCNS = c.cnsorder;
  chq.COMPROBANTE = c.comprobante;
  chq.DOCUMENTO = c.documento;
  chq.IDTERCERO = c.idtercero;
  chq.BENEFICIARIO = c.payee;
  auto& pro = fresh(files.pro);
  pro.IDTERCERO = c.idtercero;
  // A supplier that cannot be read does not stop the payment: NIT stays blank, as fresh() left it.
  if (pro.try_fetch(pro.PROLLAVE) == kdata::kOk) chq.NIT = pro.NIT.view();
  chq.VALOR = c.valor;
  chq.FECHA = c.fecha;
  chq.USUARIO = c.user;
  chq.FECHA_REG = c.day;
  chq.HORA_REG = c.time;
  chq.ESTADO = kChequePrinted;
  int rc = chq.add();
  if (rc == kdata::kDuplicateKey) {
    return RegisterRefusal{true,
                           fmt::format("EL CHEQUE {} YA ESTA EN EL REGISTRO DE CHEQUES", c.cheque)};
  }
  if (rc != kdata::kOk) return RegisterRefusal{false, failed(chq)};
  std::string error;
  if (add_history(s, chq, kChequePrinted,
                  fmt::format("COMPROBANTE {} {} POR {:.2f} A {}", c.comprobante, c.documento,
                              c.valor, c.payee),
                  {c.day, c.time}, error) != kdata::kOk)
    return RegisterRefusal{false, error};
  return std::nullopt;
}

namespace {

// The issued cheques of the register that pay the order.
std::optional<std::vector<kdata::CHQRecord>> issued_cheques(kdata::Session& s,
                                                            std::string_view cnsorder,
                                                            bool global) {
  // Uses the kept chq file, so whatever the caller had in that file is lost. Voided and spoiled
  // cheques are left out.
  auto& chq = fresh(s.kept<RegisterFiles>().chq);
  return all_rows(chq, "SELECT * FROM CHQ WHERE CHQ.CNSCIG = " + FNSQLFMT(cnsorder) +
                           " AND CHQ.CLASE = " + FNSQLFMT(global ? "G" : "N") +
                           " AND CHQ.ESTADO = " + FNSQLFMT(kChequePrinted));
}

}  // namespace

// The register's question of every order a run prints without posting:
// one statement prepared for the session, bound with the order's values.
struct IssuedChequeCheck : kdata::Session::Keepsake {
  // Prepared straight on the connection and kept by the session, so that asking about each order
  // costs a bind and a step. The pointer is null when it could not be prepared.
  explicit IssuedChequeCheck(kdata::Session& s)
      : statement(s.prepare(s.connection(),
                            "SELECT 1 FROM CHQ WHERE CHQ.CNSCIG = ? AND CHQ.CLASE = ? AND "
                            "CHQ.ESTADO = ? LIMIT 1")) {}
  std::unique_ptr<kdata::driver::Statement> statement;
};

bool reprint_to_register(kdata::Session& s, std::string_view cnsorder, bool global) {
  // A register that cannot be read counts as a reprint, which then reports it.
  kdata::driver::Statement* check = s.kept<IssuedChequeCheck>().statement.get();
  if (!check) return true;
  // The values are bound as UTF-8, so the consecutive is converted from the text form used in
  // records.
  check->bind_text(1, text::to_utf8(cnsorder));
  check->bind_text(2, global ? "G" : "N");
  check->bind_text(3, kChequePrinted);
  const kdata::driver::Step step = check->step();
  // Releases the statement for the next order; the answer was saved first.
  check->reset();
  // kDone means that no row matched. A row found and a failed step both answer true, so a read
  // error leads to register_reprint, which can log it.
  return step != kdata::driver::Step::kDone;
}

// Runs in its own transaction and writes two history rows per issued cheque, one for the cheque
// and one for the order; the cheque itself is unchanged. An order without issued cheques commits
// nothing and returns true.
bool register_reprint(kdata::Session& s, std::string_view cnsorder, bool global) {
  auto& chq = fresh(s.kept<RegisterFiles>().chq);
  if (s.begin_transaction({&chq}) != kdata::kOk) return false;
  std::optional<std::string> refusal;
  auto cheques = issued_cheques(s, cnsorder, global);
  const Stamp at = stamp_of(s);
  std::string error;
  if (!cheques) refusal = "NO SE PUDO LEER EL REGISTRO DE CHEQUES: " + chq.error_text();
  // The rows are copies, so writing history cannot disturb the list being walked. After a failed
  // read the loop runs over an empty list and the refusal set above stands.
  for (const kdata::CHQRecord& c : cheques ? *cheques : std::vector<kdata::CHQRecord>{}) {
    std::string detail = fmt::format("REIMPRESION DEL CHEQUE No. {}", c.N_CHEQUE.clip());
    if (add_history(s, c, kChequeReprinted, detail, at, error) != kdata::kOk ||
        add_order_history(s, cnsorder, "C", detail, at, error) != kdata::kOk) {
      refusal = error;
      break;
    }
  }
  auto outcome = finish(s, refusal, "");
  if (!outcome.done) {
    // Logged after finish() has rolled back, so the record is not undone with the rest.
    kdata::File<kdata::RRURecord> rru{s};
    rru.MENSAJE = text::upper(fmt::format("ERROR AL REGISTRAR LA REIMPRESION DE LA ORDEN {}: {}",
                                          cnsorder, outcome.message));
    rru.add();
  }
  return outcome.done;
}

// Handles a printed cheque, whose payment is reversed, and, when spoiled is set, also a form that
// was not in the register, which gets a new row. Either way the register row and its history
// commit together with the reversal or not at all.
RegisterOutcome void_cheque(kdata::Session& s, const VoidRequest& request) {
  const std::string reason(text::clip(request.reason));
  // Checked before the transaction begins, so a plain return is enough.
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
    if (!request.spoiled) return finish(s, named + " no est\xE1 en el registro de cheques", "");
    // A form spoiled before it carried a payment: the account must have
    // passed its number already, else the posting would draw it later.
    if (auto missing = find_account(request.banco, request.cta_bco, bct))
      return finish(s, *missing, "");
    const std::int32_t number = number_of(request.cheque);
    // The account's next number is the first still to be drawn: with SIG_CHEQUE at 105, form 104
    // can be marked spoiled and 105 is refused. A text that is not a number came back as 0 and is
    // refused too.
    if (number <= 0 || number >= bct.SIG_CHEQUE) {
      return finish(s,
                    named +
                        " todav\xED"
                        "a no se ha girado; para saltarlo, voq73 run "
                        "--first-cheque con el n\xFAmero que sigue",
                    "");
    }
    // A failed fetch may not leave a blank record, so the new row starts empty. Its CNSCIG stays
    // blank, which later marks it as having no payment to reverse.
    chq.clear();
    chq.BANCO = request.banco;
    chq.SUCURSAL = bct.SUCURSAL.view();
    chq.CTA_BCO = request.cta_bco;
    chq.N_CHEQUE = request.cheque;
    chq.NUMERO = number;
    chq.COMPANIA = bct.COMPANIA.view();
  } else if (!(chq.ESTADO == kChequePrinted)) {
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
    // Works on the same chq object, so the voucher key it sets is saved by the update below.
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
    // A cheque with an order came from the register and is updated; the row built above for a
    // spoiled form is new and must be added.
    int rc = posted ? chq.update(chq.CHQLLAVE) : chq.add();
    std::string error;
    if (rc != kdata::kOk)
      refusal = failed(chq);
    else if (add_history(s, chq, estado, text::upper(reason), at, error) != kdata::kOk)
      refusal = error;
  }
  return finish(s, refusal, message);
}

// Each number skipped gets a spoiled row, so the register explains it. From 101 to 105 it writes
// rows 101 to 104 and leaves SIG_CHEQUE at 105.
RegisterOutcome move_first_cheque(kdata::Session& s, std::string_view banco,
                                  std::string_view cta_bco, std::int32_t number) {
  kdata::File<kdata::BCTRecord> bct{s};
  kdata::File<kdata::CHQRecord> chq{s};
  if (s.begin_transaction({&bct, &chq}) != kdata::kOk)
    return {false, "No se pudo iniciar la transacci\xF3n: " + s.last_error()};
  if (auto missing = find_account(banco, cta_bco, bct)) return finish(s, *missing, "");
  // The account is read again with a lock, and the next number is taken from this read, so that a
  // posting cannot draw a number between the check and the update.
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
  const Stamp at = stamp_of(s);
  std::optional<std::string> refusal;
  // Asking for the current number makes no passes and writes nothing. The first row that cannot be
  // added, such as a number already registered, stops the loop and undoes the earlier ones.
  for (std::int32_t n = next; n < number && !refusal; ++n) {
    chq.clear();
    chq.BANCO = bct.BANCO.view();
    chq.SUCURSAL = bct.SUCURSAL.view();
    chq.CTA_BCO = bct.CTA_BCO.view();
    chq.N_CHEQUE = std::to_string(n);
    chq.NUMERO = n;
    chq.COMPANIA = bct.COMPANIA.view();
    chq.USUARIO = s.CFG.USUARIO.view();
    chq.FECHA_REG = at.day;
    chq.HORA_REG = at.time;
    chq.ESTADO = kChequeSpoiled;
    chq.MOTIVO = kUnusedReason;
    chq.USUARIO_ANULA = s.CFG.USUARIO.view();
    chq.FECHA_ANULA = at.day;
    chq.HORA_ANULA = at.time;
    std::string error;
    if (chq.add() != kdata::kOk)
      refusal = failed(chq);
    else if (add_history(
                 s, chq, kChequeSpoiled,
                 text::upper(fmt::format("{}: EL TALONARIO EMPIEZA EN {}", kUnusedReason, number)),
                 at, error) != kdata::kOk)
      refusal = error;
  }
  // The account moves on after all the skipped numbers have their rows.
  if (!refusal && number != next) {
    bct.SIG_CHEQUE = number;
    if (bct.update(bct.BCTLLAVE) != kdata::kOk) refusal = failed(bct);
  }
  return finish(s, refusal,
                number == next ? fmt::format("La cuenta {} ya sigue en el cheque {}", account, next)
                               : fmt::format("La cuenta {} sigue en el cheque {}; {} n\xFAmeros "
                                             "quedan da\xF1"
                                             "ados (no usados)",
                                             account, number, number - next));
}

// Gives the one bank and account that pay all the orders. A class other than "N" is looked up by
// the global consecutive in the detail lines.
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
    // The set merges repeats, so many lines on one account still count as one.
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

// Reads the whole register in number order and then drops what the filter excludes. An unset
// filter field lets everything through, and the number and day bounds are inclusive.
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
  // The payee matches any part of the name without regard to case; bank and account must match
  // exactly.
  const std::string payee = text::upper(f.payee);
  std::erase_if(*rows, [&](const kdata::CHQRecord& c) {
    const std::int32_t n = c.NUMERO, day = text::day_number(c.FECHA);
    return (!f.banco.empty() && c.BANCO.clip() != f.banco) ||
           (!f.cta_bco.empty() && c.CTA_BCO.clip() != f.cta_bco) ||
           (f.from_number && n < *f.from_number) || (f.to_number && n > *f.to_number) ||
           (f.from_day && day < *f.from_day) || (f.to_day && day > *f.to_day) ||
           (!f.estado.empty() && text::upper(c.ESTADO.clip()) != text::upper(f.estado)) ||
           (!payee.empty() && text::upper(c.BENEFICIARIO.clip()).find(payee) == std::string::npos);
  });
  return rows;
}

std::optional<std::vector<ChequeGap>> cheque_gaps(kdata::Session& s, const ChequeFilter& f,
                                                  std::string& error) {
  // Just the account is passed on: a cheque dropped by a number, date or state filter would
  // otherwise look like a missing one. The number range is applied further down.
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
  kdata::File<kdata::MBCRecord> mbc{s};
  for (const auto& [account, held] : numbers) {
    std::int32_t last = *held.rbegin();
    // No reason returned means that the account was found. Its next number extends the range, so
    // numbers drawn after the last registered cheque are examined too.
    if (!find_account(account.first, account.second, bct))
      last = std::max(last, bct.SIG_CHEQUE - 1);
    // The search starts at the lowest registered number, so cheques older than the register are
    // not gaps. With 101 and 103 registered and SIG_CHEQUE at 106, it runs from 101 to 105 and
    // finds 102, 104 and 105 missing.
    std::int32_t from = std::max(*held.begin(), f.from_number.value_or(0));
    std::int32_t to = std::min(last, f.to_number.value_or(last));
    for (std::int32_t n = from; n <= to; ++n) {
      if (held.contains(n)) continue;
      std::string why = "sin explicaci\xF3n";
      auto moved = all_rows(mbc, "SELECT * FROM MBC WHERE MBC.BANCO = " + FNSQLFMT(account.first) +
                                     " AND MBC.CTA_BCO = " + FNSQLFMT(account.second) +
                                     " AND MBC.N_CHEQUE = " + FNSQLFMT(std::to_string(n)));
      kdata::File<kdata::CIGDRecord> cigd{s};
      auto held_by =
          all_rows(cigd, "SELECT * FROM CIGD WHERE CIGD.BANCO = " + FNSQLFMT(account.first) +
                             " AND CIGD.CTA_BCO = " + FNSQLFMT(account.second) +
                             " AND CIGD.N_CHEQUE = " + FNSQLFMT(std::to_string(n)));
      // A bank movement is stronger evidence than a number written on an order, so it is tried
      // first. If neither read gives a row, or both fail, the gap stays unexplained.
      if (moved && !moved->empty())
        why = fmt::format("girado en el movimiento bancario {}, sin registro",
                          moved->front().MBCCNS.clip());
      else if (held_by && !held_by->empty())
        why = fmt::format("asignado a la orden {}, sin pagar", held_by->front().CNSCIG.clip());
      // Neighbouring numbers with the same account and reason become one gap: 104 and 105 are
      // reported as 104 to 105, while 102 stays apart because 103 is registered.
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

}  // namespace kutil
