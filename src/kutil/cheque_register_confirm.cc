// The clerk's confirmation of a range of printed cheques, and the damaged
// forms in it, whose vouchers move to the account's next free number.
#include <fmt/format.h>

#include <map>
#include <set>

#include "kutil/cheque_register.h"
#include "kutil/cheque_register_internal.h"
#include "kutil/kutil.h"
#include "text/text.h"

namespace kutil {

using namespace register_detail;

namespace {

// A damaged form's voucher moves to the account's next free number, in the
// caller's transaction: the bank account's next cheque, the bank movement,
// the entries and the voucher's description, the order's detail rows; the
// damaged form is DAÑADO and the new one is in the register SIN IMPRIMIR, for
// the caller to print. Nothing else of the ledger changes: the payment is the
// same.
class Replacing {
 public:
  // Bounds the draws for one damaged form. A thousand numbers in a row already held by CHQ end the
  // search with a refusal instead of an endless loop.
  static constexpr int kMaxPassedOver = 1000;

  // The account is kept by value, and run uses the copy for its key fields. Its SIG_CHEQUE goes
  // stale after the first draw, so run reads the current one from BCT.
  Replacing(kdata::Session& s, kdata::BCTRecord account, const Stamp& at)
      : s_(s), account_(account), at_(at) {}

  // Returns nullopt on success and the refusal text otherwise. A refusal may come after some
  // statements have run, so the caller must roll back. `old` must hold the register's row of the
  // damaged form; it is written back here as spoiled.
  std::optional<std::string> run(kdata::File<kdata::CHQRecord>& old, Replacement& done) {
    const std::string old_number(old.N_CHEQUE.clip());
    const std::string banco(account_.BANCO.clip()), sucursal(account_.SUCURSAL.clip()),
        cta(account_.CTA_BCO.clip());
    // The account's next number; one the register holds already (a number
    // written on an order's detail is not drawn) is passed over.
    kdata::File<kdata::CHQRecord> fresh_cheque{s_};
    std::string new_number;
    // Each pass draws one number. With SIG_CHEQUE at 120 and cheque 120 already in CHQ, the first
    // pass draws 120 and goes on, the second draws 121, and SIG_CHEQUE is left at 122.
    for (int tries = 0; new_number.empty(); ++tries) {
      if (tries == kMaxPassedOver)
        return fmt::format("NO HAY UN NUMERO LIBRE DE CHEQUE EN LA CUENTA {} {}", banco, cta);
      // The increment is made by the database on its own value, so the copy in account_ is never
      // written back over a newer number.
      if (s_.execute("UPDATE BCT SET SIG_CHEQUE = SIG_CHEQUE + 1 WHERE BCT.BANCO = " +
                     FNSQLFMT(banco) + " AND BCT.SUCURSAL = " + FNSQLFMT(sucursal) +
                     " AND BCT.CTA_BCO = " + FNSQLFMT(cta)) != kdata::kOk)
        return "NO SE PUDO NUMERAR EL CHEQUE: " + s_.last_error();
      kdata::File<kdata::BCTRecord> bct{s_};
      bct.record() = account_;
      // The row is read again after the increment, so the number drawn is one less than what it
      // now holds: 121 stored means 120 drawn.
      if (bct.try_fetch(bct.BCTLLAVE) != kdata::kOk) return failed(bct);
      const std::int32_t drawn = bct.SIG_CHEQUE - 1;
      // Asked first: on PostgreSQL a refused add would end the transaction.
      fresh_cheque.clear();
      fresh_cheque.BANCO = banco;
      fresh_cheque.CTA_BCO = cta;
      fresh_cheque.N_CHEQUE = std::to_string(drawn);
      // Found means taken: the loop draws again and the raised SIG_CHEQUE stays raised. Otherwise
      // the add below decides, and its failure is returned.
      if (fresh_cheque.try_fetch(fresh_cheque.CHQLLAVE) == kdata::kOk) continue;
      // Copying the whole record carries over the order, voucher and payee, but also the old
      // number. The key and NUMERO are therefore set again after it.
      fresh_cheque.record() = old.record();
      fresh_cheque.N_CHEQUE = std::to_string(drawn);
      fresh_cheque.NUMERO = drawn;
      fresh_cheque.ESTADO = kChequeUnprinted;
      fresh_cheque.MOTIVO_IMP = fmt::format(
          "reemplaza al cheque {} da\xF1"
          "ado",
          old_number);
      // The new form has not been through a printer: it must not inherit the old one's
      // confirmation, print job or run, or settling that old run would pick it up too.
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
    // CLASE "N" is an ordinary order; another value is taken as a global one, whose detail rows
    // are tied to it by CNSCIGT instead of CNSCIG.
    const bool global = !(old.CLASE == "N");
    const std::string from = FNSQLFMT(old_number), to = FNSQLFMT(new_number);

    // The old number is part of the condition because an order's detail may carry several cheques;
    // rows paid by another one keep theirs.
    const std::string detail_rows = "UPDATE CIGD SET N_CHEQUE = " + to + " WHERE " +
                                    std::string(global ? "CIGD.CNSCIGT = " : "CIGD.CNSCIG = ") +
                                    FNSQLFMT(cns) + " AND CIGD.N_CHEQUE = " + from;
    // In MCH the space after the number is part of the text replaced, so renumbering cheque 12
    // does not touch "CHEQUE No. 123 ".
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
    // The voucher's description is changed when it ends with the old number: "PAGO CHEQUE No. 120"
    // becomes "PAGO CHEQUE No. 121". Another wording, or a voucher that cannot be fetched, is left
    // alone and is no refusal.
    if (mcp.try_fetch_locked(mcp.MCPLLAVE) == kdata::kOk) {
      const std::string said = fmt::format("CHEQUE No. {}", old_number);
      std::string detalle(mcp.DETALLE.clip());
      if (detalle.ends_with(said)) {
        mcp.DETALLE = detalle.substr(0, detalle.size() - said.size()) + "CHEQUE No. " + new_number;
        if (mcp.update(mcp.MCPLLAVE) != kdata::kOk) return failed(mcp);
      }
    }

    // The old form is marked after the new record was copied from it. Marked earlier, its MOTIVO
    // and the user, date and time of voiding would have gone into the replacement.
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
    // Both forms get a history record naming the other, so the move can be followed from either
    // number. The first failure stops the pair and leaves its reason in `error`.
    if (add_history(s_, old.record(), kChequeSpoiled, story, at_, error) != kdata::kOk ||
        add_history(s_, fresh_cheque.record(), kChequeUnprinted,
                    fmt::format("REEMPLAZA AL CHEQUE No. {} DA\xD1"
                                "ADO",
                                old_number),
                    at_, error) != kdata::kOk)
      return error;
    // The story is also told in the history of the orders paid: the order itself, or for a global
    // one the ordinary orders behind the cheque.
    std::vector<std::string> orders{cns};
    if (global) {
      auto paid = orders_paid(s_, old.record());
      if (!paid) return "NO SE PUDO LEER EL DETALLE DEL MOVIMIENTO BANCARIO";
      orders = *paid;
    }
    for (const std::string& order : orders)
      if (add_order_history(s_, order, "C", story, at_, error) != kdata::kOk) return error;
    // Filled in last, so a refused run leaves the caller's Replacement as it was.
    done = {old_number, new_number, cns, global};
    return std::nullopt;
  }

 private:
  kdata::Session& s_;
  kdata::BCTRecord account_;
  Stamp at_;
};

}  // namespace

// Works as one transaction over the whole range: the account is settled, the rows are read and
// checked, and then the writing starts. One refused cheque undoes the confirmations and
// replacements made before it.
ConfirmOutcome confirm_cheques(kdata::Session& s, const ConfirmRequest& request) {
  ConfirmOutcome outcome;
  auto refuse = [&](std::string why) {
    outcome.message = std::move(why);
    return outcome;
  };
  // A single cheque is a valid range, with `from` equal to `to`.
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
  // The list covers the tables that Replacing and the history records write as well as those used
  // directly here.
  if (s.begin_transaction({&s.MCP, &s.MCH, &s.CIGD, &s.CIGH, &s.MBC, &s.MBCD, &bct, &chq, &chqh}) !=
      kdata::kOk)
    return refuse("No se pudo iniciar la transacci\xF3n: " + s.last_error());
  // Use this for refusals while the transaction is open. The message is built as its argument,
  // before the rollback, so it still carries the error of the failed step.
  auto end = [&](std::string why) {
    s.rollback();
    return refuse(std::move(why));
  };
  // The account: the one named, or the bank's one account with cheques in range.
  std::string cta = request.cta_bco;
  const std::string range = " AND CHQ.NUMERO >= " + std::to_string(request.from) +
                            " AND CHQ.NUMERO <= " + std::to_string(request.to);
  // Spoiled runs count as well as CHQ rows, since a range may consist of spoiled forms alone. Two
  // accounts are refused as ambiguous; with none, cta stays empty and find_account decides.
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
  // find_account answers with the reason when it fails, so a value here is a refusal and nullopt
  // means bct is filled.
  if (auto missing = find_account(request.banco, cta, bct)) return end(*missing);
  // The account is fetched with a lock before the register's rows are read, because Replacing will
  // draw from its SIG_CHEQUE.
  if (bct.try_fetch_locked(bct.BCTLLAVE) != kdata::kOk) return end(failed(bct));
  cta = bct.CTA_BCO.clip();
  auto rows =
      all_rows(chq, "SELECT * FROM CHQ WHERE CHQ.BANCO = " + FNSQLFMT(request.banco) +
                        " AND CHQ.CTA_BCO = " + FNSQLFMT(cta) + range + " ORDER BY CHQ.NUMERO");
  if (!rows) return end("No se pudo leer el registro de cheques: " + chq.error_text());
  std::string read_error;
  auto spoiled = spoiled_run_numbers(s, request.banco, cta, request.from, request.to, read_error);
  if (!spoiled) return end("No se pudo leer el registro de cheques: " + read_error);
  // Ordered by number, so cheques are handled in ascending order. emplace keeps the first entry,
  // so a CHQ row wins over a spoiled run that covers the same number.
  std::map<std::int32_t, kdata::CHQRecord> by_number;
  for (const auto& c : *rows) by_number.emplace(std::int32_t{c.NUMERO}, c);
  for (const auto& c : *spoiled) by_number.emplace(std::int32_t{c.NUMERO}, c);
  const std::set<std::int32_t> damaged(request.damaged.begin(), request.damaged.end());
  // The range must have no holes: for 100-103 with 102 unknown, nothing is confirmed.
  for (std::int32_t n = request.from; n <= request.to; ++n)
    if (!by_number.contains(n))
      return end(fmt::format("El cheque {} de la cuenta {} {} no est\xE1 en el registro", n,
                             request.banco, cta));
  // The states are checked for the whole range before the first write. An unprinted cheque is
  // refused even when it is listed as damaged.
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
  // One stamp serves the whole confirmation, so its records share the same date and time.
  const Stamp at = stamp_of(s);
  Replacing replacing(s, bct.record(), at);
  std::string error;
  for (auto& [n, record] : by_number) {
    const std::string_view estado = record.ESTADO.clip();
    // This also passes over the numbers taken from spoiled runs, which have no CHQ row of their
    // own to update.
    if (!is_outstanding(estado)) continue;  // voided or spoiled before: nothing to say
    chq.record() = record;
    if (damaged.contains(n)) {
      Replacement done;
      if (auto r = replacing.run(chq, done)) return end(*r);
      outcome.replaced.push_back(done);
      continue;
    }
    // A cheque confirmed earlier gets no second history record and is not counted. For 100-104
    // with 102 damaged and 100 confirmed before, confirmed ends at 3 and replaced holds one entry.
    if (chq.CONFIRMADO != 0) continue;
    chq.CONFIRMADO = 1;
    if (chq.update(chq.CHQLLAVE) != kdata::kOk) return end(failed(chq));
    if (add_history(s, chq.record(), kChequeConfirmed, "EL USUARIO CONFIRMA QUE SALIO BIEN", at,
                    error) != kdata::kOk)
      return end(error);
    ++outcome.confirmed;
  }
  RegisterOutcome done = finish(s, std::nullopt, "");
  // finish has already ended the transaction, so this goes through refuse and not through end.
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

}  // namespace kutil
