// The settling of a run's cheques: its output step's outcome written on
// every cheque of the run, set by set; the cheques of runs that ended
// without one; the cheques that wait for the clerk.
#include <fmt/format.h>

#include <set>

#include "kutil/cheque_register.h"
#include "kutil/cheque_register_internal.h"
#include "kutil/kutil.h"
#include "text/process.h"
#include "text/text.h"

namespace kutil {

using namespace register_detail;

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

}  // namespace kutil
