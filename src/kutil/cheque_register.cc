/*
 * Writes cheques and their history to the register's tables and answers the questions that posting
 * and reprinting ask of it. A posting calls register_issued_cheque() inside its own open
 * transaction, which refuses a spoiled number, adds the CHQ row and then its CHQH records, and
 * leaves commit or rollback to the caller. A run without posting asks reprint_to_register() first,
 * and register_reprint() then records the reprint in a transaction that finish() ends. Files and
 * prepared statements are kept on the session and shared by these functions, so each use must
 * clear or reset them. The run's token and tray stacks live per thread in cheque_run().
 */
#include "kutil/cheque_register.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "kdata/driver.h"
#include "kutil/cheque_register_internal.h"
#include "kutil/kutil.h"
#include "text/text.h"

namespace kutil {

namespace {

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

// The reference is to the session's shared object, so a second fresh() on the same file wipes what
// an earlier user still held in it. register_issued_cheque() can pass its chq record on to
// add_history() because that clears chqh, a different file.
template <class Record>
kdata::File<Record>& fresh(kdata::File<Record>& file) {
  file.close();
  file.clear();
  return file;
}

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
  // Tested for null before use; find_spoiled_run() reports a null statement as a failed read, not
  // as a number that is free.
  std::unique_ptr<kdata::driver::Statement> statement;
};

}  // namespace

namespace register_detail {

// The whole text must be digits that fit 32 bits: "007010" gives 7010, while "7010A", " 7010", an
// empty text, a negative or an overflowing number gives 0. Callers therefore read 0 as no usable
// number.
std::int32_t number_of(std::string_view cheque) {
  std::int32_t n = 0;
  auto [end, ec] = std::from_chars(cheque.data(), cheque.data() + cheque.size(), n);
  if (ec != std::errc{} || end != cheque.data() + cheque.size() || n < 0) return 0;
  return n;
}

// Date and time fall back to the clock separately, so a session with only FECHA set gives that day
// with the current time.
Stamp stamp_of(const kdata::Session& s) {
  return {text::from_day_number(s.GLO.FECHA > 0 ? s.GLO.FECHA : text::today()),
          text::from_time_number(s.GLO.HORA > 0 ? s.GLO.HORA : text::clock_now())};
}

std::string failed(const kdata::FileBase& file) {
  return fmt::format("NO SE PUDO ESCRIBIR EN {}: {}", file.name(), file.error_text());
}

// Runs in whatever transaction the caller has open and does not roll back itself. `error` is
// written only when the add fails, so test the returned code, not the text.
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

// A cheque of class N pays the one order it names. Any other class is taken as global: its CNSCIG
// is looked up as MBCCNS, and the orders are the CNSCIG of the MBCD rows found, in that order. An
// empty list means that no detail row was found; nullopt means that the read failed.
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

// A refusal takes precedence over everything written so far: the transaction is rolled back and
// the refusal becomes the message. A failed commit is reported as not done too, so `done` is true
// only after the commit succeeded.
RegisterOutcome finish(kdata::Session& s, std::optional<std::string> refusal,
                       std::string done_message) {
  if (refusal) {
    s.rollback();
    return {false, *refusal};
  }
  if (s.commit() != kdata::kOk) return {false, "NO SE PUDO CONFIRMAR: " + s.last_error()};
  return {true, std::move(done_message)};
}

std::optional<std::string> find_account(std::string_view banco, std::string_view cta_bco,
                                        kdata::File<kdata::BCTRecord>& bct) {
  std::string sql = "SELECT * FROM BCT WHERE BCT.BANCO = " + FNSQLFMT(banco);
  // Without an account number the search covers the whole bank, which serves only when the bank
  // has a single account; with two or more the call is refused below instead of picking one.
  if (!cta_bco.empty()) sql += " AND BCT.CTA_BCO = " + FNSQLFMT(cta_bco);
  auto rows = all_rows(bct, sql);
  if (!rows) return "NO SE PUDO LEER LAS CUENTAS BANCARIAS: " + bct.error_text();
  if (rows->empty()) return fmt::format("La cuenta bancaria {} {} no existe", banco, cta_bco);
  if (rows->size() > 1)
    return fmt::format("El banco {} tiene varias cuentas {}: indique la cuenta", banco, cta_bco);
  // The caller's record is filled only on success, with the single row found.
  bct.record() = rows->front();
  return std::nullopt;
}

kdata::driver::Step find_spoiled_run(kdata::Session& s, std::string_view banco,
                                     std::string_view cta_bco, std::int32_t number) {
  kdata::driver::Statement* check = s.kept<SpoiledRunCheck>().statement.get();
  if (!check) return kdata::driver::Step::kError;
  check->bind_text(1, text::to_utf8(banco));
  check->bind_text(2, text::to_utf8(cta_bco));
  check->bind_int(3, number);
  // The same number is bound to both ends of the range: 7005 is found in a run with DESDE 7001 and
  // HASTA 7009, since 7001 <= 7005 and 7009 >= 7005.
  check->bind_int(4, number);
  const kdata::driver::Step step = check->step();
  // The statement outlives this call, so it is reset before returning, whatever the step gave, and
  // the next cheque can bind it again. kRow means spoiled, kDone means in no spoiled run.
  check->reset();
  return step;
}

}  // namespace register_detail

using namespace register_detail;

// Each thread starts with an empty token and no stacks, and what one run leaves here stays for the
// next run on the same thread until something replaces it.
ChequeRun& cheque_run() {
  thread_local ChequeRun run;
  return run;
}

// A pair that is not listed is refused, including a state to itself, except SIN IMPRIMIR. So
// IMPRESO to SIN IMPRIMIR is false, and nothing leads out of ANULADO.
bool may_become(std::string_view from, std::string_view to) {
  for (const ChequeTransition& t : kTransitions)
    if (t.from == from && t.to == to) return true;
  return false;
}

bool is_outstanding(std::string_view estado) {
  return estado == kChequeIssued || estado == kChequePrinted || estado == kChequeExported ||
         estado == kChequeUnprinted;
}

ChequeState state_of(const kdata::CHQRecord& c) {
  ChequeState state;
  state.banco = c.BANCO.clip();
  state.cta_bco = c.CTA_BCO.clip();
  state.cheque = c.N_CHEQUE.clip();
  state.cnsorder = c.CNSCIG.clip();
  // Only class N is an ordinary order; a blank class counts as global here, as it does in
  // orders_paid().
  state.global = !(c.CLASE == "N");
  state.estado = c.ESTADO.clip();
  state.reason = c.MOTIVO_IMP.clip();
  state.confirmed = c.CONFIRMADO != 0;
  state.valor = c.VALOR;
  state.payee = c.BENEFICIARIO.clip();
  return state;
}

// The run's last cheque of an account at or after its stack's first.
struct TrayFrontCheck : kdata::Session::Keepsake {
  explicit TrayFrontCheck(kdata::Session& s)
      : statement(s.prepare(s.connection(),
                            "SELECT max(CHQ.NUMERO) FROM CHQ WHERE CHQ.BANCO = ? AND "
                            "CHQ.CTA_BCO = ? AND CHQ.CORRIDA = ? AND CHQ.NUMERO >= ?")) {}
  std::unique_ptr<kdata::driver::Statement> statement;
};

// With a stack that starts at 7010 and a run whose last cheque of the account is 7012, the front
// is 7013; before the run's first cheque there it is 7010 itself. Numbers below the stack's first
// are left out of the maximum, so cheques the run drew from an earlier stack do not count.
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
  // Stays -1 unless a row is read. An aggregate without GROUP BY returns a row even when no cheque
  // matches, with a null maximum, so no row at all means a failure.
  std::int32_t front = -1;
  if (last->step() == kdata::driver::Step::kRow)
    front =
        last->column_is_null(0) ? stack->first : static_cast<std::int32_t>(last->column_int(0)) + 1;
  last->reset();
  return front;
}

std::optional<RegisterRefusal> register_issued_cheque(kdata::Session& s, const IssuedCheque& c) {
  // The spoiled runs are asked before the insert because the key of CHQ knows nothing of them. A
  // cheque whose text is not a positive number cannot lie in a run and skips the question.
  if (const std::int32_t number = number_of(c.cheque); number > 0) {
    switch (find_spoiled_run(s, c.banco, c.cta_bco, number)) {
      case kdata::driver::Step::kDone:
        break;
      case kdata::driver::Step::kRow:
        // The literal is split after \xD1 because a hex escape takes in every hex digit that
        // follows, and the A and D of "ADO" are such digits.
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
  // A third party that is not found is no refusal: the cheque is registered with the NIT left as
  // fresh() cleared it.
  if (pro.try_fetch(pro.PROLLAVE) == kdata::kOk) chq.NIT = pro.NIT.view();
  chq.VALOR = c.valor;
  chq.FECHA = c.fecha;
  chq.USUARIO = c.user;
  chq.FECHA_REG = c.day;
  chq.HORA_REG = c.time;
  chq.ESTADO = kChequeIssued;
  chq.CORRIDA = c.corrida;
  int rc = chq.add();
  // A duplicate key is told apart from other failures so that number_taken tells the caller
  // whether the number or the database is at fault.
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
  // These records are filed under the new cheque, since chq still holds its row, and the old
  // number appears only in the text. A cheque that replaces 7001 and 7002 thus gets three records:
  // GIRADO and two RENUMERADO.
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

// The class and the three states bound here must match the filter of issued_cheques(). A state
// missing here would make this answer false for an order whose reprint register_reprint() would
// record.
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
  // Both a row and a failed step give true; only a completed search without a row gives false.
  return step != kdata::driver::Step::kDone;
}

bool register_reprint(kdata::Session& s, std::string_view cnsorder, bool global) {
  auto& chq = fresh(s.kept<RegisterFiles>().chq);
  if (s.begin_transaction({&chq}) != kdata::kOk) return false;
  std::optional<std::string> refusal;
  auto cheques = issued_cheques(s, cnsorder, global);
  const Stamp at = stamp_of(s);
  std::string error;
  // issued_cheques() reads through this same kept file, so its error text describes the read that
  // just failed.
  if (!cheques) refusal = "NO SE PUDO LEER EL REGISTRO DE CHEQUES: " + chq.error_text();
  // After a failed read the loop runs over an empty list, so nothing is written before the
  // rollback.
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
  // Only CORRIDA changes; the states wait for the output step. Without a run token the cheques
  // keep the run they had, and an order with no such cheque skips the update and commits with
  // nothing written.
  if (!refusal && cheques && !cheques->empty() && !corrida.empty() &&
      s.execute("UPDATE CHQ SET CORRIDA = " + FNSQLFMT(corrida) + " WHERE CHQ.CNSCIG = " +
                FNSQLFMT(cnsorder) + " AND CHQ.CLASE = " + FNSQLFMT(global ? "G" : "N") +
                " AND CHQ.ESTADO IN " + kReprintable) != kdata::kOk)
    refusal = "NO SE PUDO ESCRIBIR EN CHQ: " + s.last_error();
  auto outcome = finish(s, refusal, "");
  // The log entry is added after finish() has rolled back; added earlier, it would be undone
  // together with the history records.
  if (!outcome.done) {
    kdata::File<kdata::RRURecord> rru{s};
    rru.MENSAJE = text::upper(fmt::format("ERROR AL REGISTRAR LA REIMPRESION DE LA ORDEN {}: {}",
                                          cnsorder, outcome.message));
    rru.add();
  }
  return outcome.done;
}

// The values carry no names in the file, so their order is the format: two numbers, then seven
// texts. A change to the list here needs the same change in spill_decode().
void spill_encode(const ChequeState& c, text::SpillWriter& out) {
  out.number(c.global ? 1 : 0);
  out.number(c.confirmed ? 1 : 0);
  for (const std::string* t :
       {&c.banco, &c.cta_bco, &c.cheque, &c.cnsorder, &c.estado, &c.reason, &c.payee})
    out.text(*t);
}

// Must read in exactly the order spill_encode() writes, or the texts land in the wrong fields.
void spill_decode(text::SpillReader& in, ChequeState& c) {
  c.global = in.number() != 0;
  c.confirmed = in.number() != 0;
  for (std::string* t :
       {&c.banco, &c.cta_bco, &c.cheque, &c.cnsorder, &c.estado, &c.reason, &c.payee})
    *t = in.text();
}

}  // namespace kutil
