// The void of a cheque and the numbers spoiled before use: a posted
// cheque's reversal, a form spoiled alone, the numbers skipped when a stack
// starts further on.
#include <fmt/format.h>

#include "kutil/cheque_register.h"
#include "kutil/cheque_register_internal.h"
#include "kutil/kutil.h"
#include "text/decimal.h"
#include "text/text.h"

namespace kutil {

using namespace register_detail;

namespace {

// Pads a month or a day to the two-character text that the MES and DIA columns hold, so 3 becomes
// "03". The balance rows are looked up by this same form.
std::string two_digits(int n) { return fmt::format("{:02d}", n); }

// A reversal of one posted cheque, written by run() inside the caller's
// transaction; a refusal is returned before anything is written, or after,
// for the caller to roll back.
class Reversal {
 public:
  // Keeps references to the session, the cheque and the request, so all three must outlive the
  // object. The cheque must already be fetched, since run() takes the order and the voucher from
  // its fields.
  Reversal(kdata::Session& s, kdata::File<kdata::CHQRecord>& cheque, const VoidRequest& request,
           const Stamp& at)
      : s_(s), chq_(cheque), request_(request), at_(at) {}

  // Reads everything it needs first, then draws the voucher number, moves the original rows aside,
  // writes the reversal and reopens the orders. The first refusal from any step ends it at once.
  // On success it returns nullopt and leaves the cheque's changed MCPCNS in memory for
  // void_cheque() to write.
  std::optional<std::string> run() {
    cns_ = chq_.CNSCIG.clip();
    company_ = chq_.COMPANIA.clip();
    mcp_.MCPCNS = chq_.MCPCNS.clip();
    if (mcp_.try_fetch_locked(mcp_.MCPLLAVE) != kdata::kOk) {
      return fmt::format("EL COMPROBANTE DEL CHEQUE ({}) NO SE ENCUENTRA", chq_.MCPCNS.clip());
    }
    kdata::File<kdata::CHQRecord> others{s_};
    // Counts the cheques of this order already voided or spoiled, to give this void a suffix of
    // its own. The present cheque is not among them, because its state is written only after run()
    // returns. For order 500 the first void gives 500-A1 and 500-R1; if the order is paid and
    // voided again, the count is 1 and the names are 500-A2 and 500-R2.
    auto voided = all_rows(others, "SELECT * FROM CHQ WHERE CHQ.CNSCIG = " + FNSQLFMT(cns_) +
                                       " AND CHQ.ESTADO IN (" + FNSQLFMT(kChequeVoided) + ", " +
                                       FNSQLFMT(kChequeSpoiled) + ")");
    if (!voided) return "NO SE PUDO LEER EL REGISTRO DE CHEQUES: " + others.error_text();
    const std::size_t n = voided->size() + 1;
    filed_ = fmt::format("{}-A{}", cns_, n);
    reversal_ = fmt::format("{}-R{}", cns_, n);
    // Testing one name covers both, since filed_ and reversal_ differ by a single letter and have
    // the same length.
    if (reversal_.size() > decltype(mcp_.MCPCNS)::capacity)
      return "EL CONSECUTIVO DE LA ORDEN ES DEMASIADO LARGO PARA ANULAR";
    kdata::File<kdata::MCHFileRecord> mch{s_};
    // The entries are read into memory before file_original() moves them under another
    // consecutive; after that step this query would no longer find them.
    auto entries = all_rows(
        mch, "SELECT * FROM MCH WHERE MCH.MCPCNS = " + FNSQLFMT(cns_) + " ORDER BY MCH.ID");
    if (!entries) return "NO SE PUDO LEER EL MOVIMIENTO CONTABLE: " + mch.error_text();
    // Also collected ahead of file_original(), which changes the consecutive of the bank movement
    // and its detail.
    auto orders = orders_paid(s_, chq_);
    if (!orders) return "NO SE PUDO LEER EL DETALLE DEL MOVIMIENTO BANCARIO";
    // From here on each step writes, so a refusal leaves partial work that the transaction has to
    // undo.
    if (auto r = draw_number()) return r;
    if (auto r = file_original()) return r;
    if (auto r = write_reversal(*entries)) return r;
    for (const std::string& order : *orders)
      if (auto r = restore_order(order)) return r;
    // A class other than N is a global order, whose own row in CIGT has to become pending again
    // besides the orders it covers. State P is one that the posting accepts as pending.
    if (chq_.CLASE != "N") {
      kdata::File<kdata::CIGTRecord> cigt{s_};
      cigt.CNSCIGT = cns_;
      if (cigt.try_fetch_locked(cigt.CIGTLLAVE0) != kdata::kOk) return failed(cigt);
      cigt.ESTADO = "P";
      if (cigt.update(cigt.CIGTLLAVE0) != kdata::kOk) return failed(cigt);
    }
    // The cheque keeps pointing at its original voucher, which now lives under the voided
    // consecutive.
    chq_.MCPCNS = filed_;
    return std::nullopt;
  }

  // Empty until run() has drawn the number, so ask for it only after a run without refusal.
  const std::string& document() const { return document_; }
  std::string comprobante() const { return std::string(mcp_.COMPROBANTE.clip()); }

 private:
  // The reversing voucher's number, by the numbering of the voucher's type.
  std::optional<std::string> draw_number() {
    // The reversal takes its number from the same voucher type as the original.
    std::string type(mcp_.COMPROBANTE.clip());
    // The counter is raised first and read afterwards, so the UPDATE holds the row and the fetch
    // sees this transaction's own increment. With PREFIJO "CE" and ULTIMO at 41, the UPDATE leaves
    // 42 and the document is CE42. Reading first would let two sessions take the same number.
    std::string sql =
        "UPDATE CBTN SET ULTIMO = ULTIMO + 1 WHERE CBTN.COMPANIA = " + FNSQLFMT(company_) +
        " AND CBTN.COMPROBANTE = " + FNSQLFMT(type);
    kdata::File<kdata::CBTNRecord> cbtn{s_};
    cbtn.COMPANIA = company_;
    cbtn.COMPROBANTE = type;
    // The fetch is also what catches a voucher type with no counter row, since an UPDATE that
    // matches nothing is not an error in SQL.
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
    // Moving the rows frees the order's own consecutive. The posting refuses an order that still
    // has a voucher or ledger entries under it, so without these updates the reopened order could
    // not be paid again. The bank movement is also marked with type AN.
    for (const std::string& sql :
         {"UPDATE MCP SET MCPCNS = " + to + " WHERE MCP.MCPCNS = " + from,
          "UPDATE MCH SET MCPCNS = " + to + " WHERE MCH.MCPCNS = " + from,
          "UPDATE MBC SET MBCCNS = " + to + ", TIPO = 'AN' WHERE MBC.MBCCNS = " + from,
          "UPDATE MBCD SET MBCCNS = " + to + " WHERE MBCD.MBCCNS = " + from}) {
      if (s_.execute(sql) != kdata::kOk) return "NO SE PUDO ANULAR: " + s_.last_error();
    }
    return std::nullopt;
  }

  // Copies the original voucher and its entries under the reversal consecutive, with the sides
  // exchanged and the day of the void as accounting date. The original rows stay as they were
  // posted, and the two vouchers cancel out. An entry that debited 100.00 to a payable account
  // comes back as a credit of 100.00 to it.
  std::optional<std::string> write_reversal(const std::vector<kdata::MCHFileRecord>& entries) {
    const std::string detail = text::upper(fmt::format(
        "ANULACION CHEQUE No. {}: {}", chq_.N_CHEQUE.clip(), text::clip(request_.reason)));
    kdata::File<kdata::MCPRecord> mcp{s_};
    // mcp_ still holds the voucher as run() read it, with the old consecutive, so the key has to
    // be replaced before the add.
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
      // The whole row is copied so that account, amount and the other fields not set below carry
      // over from the original entry.
      mch.record() = original;
      mch.MCPCNS = reversal_;
      mch.DOCUMENTO = document_;
      // Year, month and day follow the void, not the original posting, and must agree with the
      // period that add_to_balance() updates.
      mch.ANO = std::to_string(at_.day.year);
      mch.MES = two_digits(at_.day.month);
      mch.DIA = two_digits(at_.day.day);
      mch.FECHACTABLE = at_.day;
      // The side is reversed here: D becomes C, and whatever is not D is taken as a credit and
      // becomes D.
      const bool debit = !(original.TIPO == "D");
      mch.TIPO = debit ? "D" : "C";
      mch.DETALLE = detail;
      mch.USUARIO = s_.CFG.USUARIO.view();
      mch.FECHA_MDF_GROUP = {at_.day, at_.time};
      mch.PROGRAMA = kVoidProcess;
      if (mch.add() != kdata::kOk) return failed(mch);
      const double valor = original.VALOR;
      // The balance moves with each entry, on the reversed side, so ledger and balances stay in
      // step.
      if (auto r = add_to_balance(original.CUENTA.clip(), valor, debit)) return r;
    }
    return std::nullopt;
  }

  // Adds the amount to one side of the account's balance for the month of the void. The original
  // movement is not subtracted: a reversed debit raises CREDITOS and leaves DEBITOS alone, so both
  // totals keep growing and only their difference returns.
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
    // An account without a balance row for this month gets a new one. The rounding above keeps
    // binary residue out of the stored sum: 0.1 + 0.2 is saved as 0.3, not 0.30000000000000004.
    int rc = found ? sac.update(sac.SACLLAVE) : sac.add();
    if (rc != kdata::kOk) return failed(sac);
    return std::nullopt;
  }

  // The order's invoices get back what it paid on them; the order is pending.
  std::optional<std::string> restore_order(const std::string& order) {
    std::string sql = "SELECT * FROM CIGD WHERE CIGD.CNSCIG = " + FNSQLFMT(order);
    // Under a global order cns_ is the global consecutive, so the detail is narrowed to the rows
    // that this payment covered. The posting selects its rows by the same rule, and the clearing
    // of cheque numbers below repeats it.
    if (chq_.CLASE != "N") sql += " AND CIGD.CNSCIGT = " + FNSQLFMT(cns_);
    kdata::File<kdata::CIGDRecord> cigd{s_};
    auto rows = all_rows(cigd, sql + " ORDER BY CIGD.CNSFCT");
    if (!rows) return "NO SE PUDO LEER EL DETALLE: " + cigd.error_text();
    kdata::File<kdata::FCTRecord> fct{s_};
    for (const kdata::CIGDRecord& row : *rows) {
      // One buffer serves all the rows, so the previous invoice's fields are dropped before the
      // next key is set.
      fct.clear();
      fct.CNSFCT = row.CNSFCT.clip();
      if (fct.try_fetch_locked(fct.FCTLLAVE0) != kdata::kOk) return failed(fct);
      // The accumulated payment is read under the lock and lowered by this row's amount: 500.00
      // paid less 200.00 leaves 300.00. An invoice found on two rows is fetched again each time
      // and so starts from the already lowered figure.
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
    // With P the order passes the posting's pending check and can be paid with another cheque.
    cig.ESTADO = "P";
    if (cig.update(cig.CIGLLAVE0) != kdata::kOk) return failed(cig);
    std::string error;
    std::string history =
        fmt::format("CHEQUE No. {} {}: {}; REVERSADO EN COMPROBANTE {} {}", chq_.N_CHEQUE.clip(),
                    request_.spoiled ? kChequeSpoiled : kChequeVoided,
                    text::upper(text::clip(request_.reason)), mcp_.COMPROBANTE.clip(), document_);
    // For a covered order the history also names the global order, since the cheque was drawn for
    // that one.
    if (chq_.CLASE != "N") history += " (ORDEN GLOBAL " + cns_ + ")";
    if (add_order_history(s_, order, "P", history, at_, error) != kdata::kOk) return error;
    return std::nullopt;
  }

  // Declared ahead of mcp_, whose initializer uses it; members are initialized in order of
  // declaration, so this order must stay.
  kdata::Session& s_;
  // The caller's own buffer, not a copy: run() changes it and the caller stores it.
  kdata::File<kdata::CHQRecord>& chq_;
  const VoidRequest& request_;
  Stamp at_;
  kdata::File<kdata::MCPRecord> mcp_{s_};
  // All are filled by run(): the order's consecutive, the company, the names for the voided and
  // the reversing rows, and the drawn voucher number.
  std::string cns_, company_, filed_, reversal_, document_;
};

}  // namespace

// Marks a cheque voided or spoiled, reversing its payment first if it carried one. A cheque absent
// from the register is accepted only as spoiled, and only if the account has already passed its
// number. Once the transaction has begun, each return goes through finish(), so a new exit must do
// the same or the transaction stays open.
RegisterOutcome void_cheque(kdata::Session& s, const VoidRequest& request) {
  // The reason is checked before the transaction begins, so a request without one takes no locks.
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
    // Numbers skipped in bulk are kept as one run and have no cheque row of their own, so a failed
    // fetch does not yet mean that the number is unknown.
    if (const std::int32_t number = number_of(request.cheque); number > 0) {
      const kdata::driver::Step in_run =
          find_spoiled_run(s, request.banco, request.cta_bco, number);
      if (in_run == kdata::driver::Step::kRow)
        return finish(s,
                      named +
                          " ya est\xE1 da\xF1"
                          "ado (no usado)",
                      "");
      // kDone means that no run holds the number. Any other result is a failed read and must
      // refuse, or a number already spoiled in a run could be entered a second time.
      if (in_run != kdata::driver::Step::kDone)
        return finish(s, "No se pudo leer el registro de cheques: " + s.last_error(), "");
    }
    if (!request.spoiled) return finish(s, named + " no est\xE1 en el registro de cheques", "");
    // A form spoiled before it carried a payment: the account must have
    // passed its number already, else the posting would draw it later.
    if (auto missing = find_account(request.banco, request.cta_bco, bct))
      return finish(s, *missing, "");
    const std::int32_t number = number_of(request.cheque);
    // SIG_CHEQUE is the next number to be drawn, so only numbers from 1 up to one less qualify.
    // With 120 as the next, 119 can be recorded as spoiled, while 120 is refused.
    if (number <= 0 || number >= bct.SIG_CHEQUE) {
      return finish(s,
                    named +
                        " todav\xED"
                        "a no se ha girado; para saltarlo, voq73 run "
                        "--first-cheque con el n\xFAmero que sigue",
                    "");
    }
    // Starts the new register row from an empty record. CNSCIG is not set, so the row counts as
    // not posted below and is added rather than updated.
    chq.clear();
    chq.BANCO = request.banco;
    chq.SUCURSAL = bct.SUCURSAL.view();
    chq.CTA_BCO = request.cta_bco;
    chq.N_CHEQUE = request.cheque;
    // The number is kept as an integer besides its text, because move_first_cheque() searches the
    // register by numeric range.
    chq.NUMERO = number;
    chq.COMPANIA = bct.COMPANIA.view();
    chq.USUARIO = s.CFG.USUARIO.view();
    chq.FECHA_REG = at.day;
    chq.HORA_REG = at.time;
  } else if (!is_outstanding(chq.ESTADO.clip())) {
    // A cheque can be voided or spoiled just once; a second reversal would give the invoices their
    // money back twice.
    return finish(s,
                  named + (chq.ESTADO == kChequeVoided ? " ya est\xE1 anulado"
                                                       : " ya est\xE1 da\xF1"
                                                         "ado"),
                  "");
  }
  std::optional<std::string> refusal;
  std::string message = fmt::format("{} queda {}", named, estado);
  // An order consecutive on the cheque means that it paid something. It stays on the row after the
  // void, which is how later reversals of the same order count this one.
  const bool posted = !chq.CNSCIG.blank();
  if (posted) {
    Reversal reversal(s, chq, request, at);
    refusal = reversal.run();
    if (!refusal) {
      message += fmt::format("; reversado en el comprobante {} {}; la orden {} queda pendiente",
                             reversal.comprobante(), reversal.document(), chq.CNSCIG.clip());
    }
  }
  // The state changes only after the reversal has succeeded, in the same transaction, so a refused
  // reversal leaves the cheque as it was.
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

// Moves the account's next cheque forward to the first form of a new stack and records the numbers
// in between as one spoiled run. A lower number is refused. An equal one writes nothing to the
// database but still registers the stack for this run of the program.
RegisterOutcome move_first_cheque(kdata::Session& s, std::string_view banco,
                                  std::string_view cta_bco, std::int32_t number,
                                  const FirstChequeGap& gap) {
  kdata::File<kdata::BCTRecord> bct{s};
  kdata::File<kdata::CHQRecord> chq{s};
  if (s.begin_transaction({&bct, &chq}) != kdata::kOk)
    return {false, "No se pudo iniciar la transacci\xF3n: " + s.last_error()};
  if (auto missing = find_account(banco, cta_bco, bct)) return finish(s, *missing, "");
  // Fetched again with its lock, so that the next number read below cannot be drawn by another
  // session before the move is done.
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
  // The count excludes the new first number: from 100 to 105 skips five, 100 to 104.
  const std::int32_t skipped = number - next;
  // A gap over the limit needs a confirmation of exactly this count. If 50 were confirmed but
  // another session drew two cheques meanwhile, 48 no longer matches and the move is refused. An
  // absent confirmation compares unequal to any count.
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
    // Hands the actual count to the caller, which is the figure a confirmation has to repeat.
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
    // Either list is missing if its read failed. That must not pass for an empty list, which would
    // mean that the range is free.
    if (!taken || !spoiled) {
      return finish(s,
                    "No se pudo leer el registro de cheques: " +
                        (taken ? error : std::string(chq.error_text())),
                    "");
    }
    if (!taken->empty() || !spoiled->empty()) {
      // Names the lowest conflicting number of both lists. If the cheques begin at 103 and the
      // spoiled numbers at 101, the message gives 101.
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
    // Both ends belong to the run, so HASTA is one less than the new first cheque.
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
    // This buffer only tells the history which account and number it is about; no cheque row is
    // added for the run.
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
  // The account advances only after the run and its history are recorded, so the skipped numbers
  // cannot go missing without a trace.
  if (!refusal && number != next) {
    bct.SIG_CHEQUE = number;
    if (bct.update(bct.BCTLLAVE) != kdata::kOk) refusal = failed(bct);
  }
  if (!refusal) {
    std::vector<TrayStack>& stacks = cheque_run().stacks;
    // Removing the account's earlier stack first leaves one entry per account, the latest.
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

}  // namespace kutil
