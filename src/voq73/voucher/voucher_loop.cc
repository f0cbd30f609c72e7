#include "voq73/voucher/voucher_loop.h"

#include <atomic>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "voq73/data/progress_window.h"
#include "voq73/outside/kdata.h"
#include "voq73/outside/kutil.h"
#include "voq73/voucher/error_log.h"
#include "voq73/voucher/fields.h"

namespace voq73 {

namespace {

using text::clip;

std::atomic<bool> stop_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The settings the loop reads at its start, from the host's catalogue.
struct LoopSetting {
  std::string_view name;
  std::int32_t RUNCounters::*field;
};

const LoopSetting kSettings[] = {
    {kutil::kNroEgreso, &RUNCounters::GEN_EGRESO},
    {kutil::kCbteBco, &RUNCounters::EGRESO_BCO},
    {kutil::kMchDetalle, &RUNCounters::DETALLE},
    {kutil::kRptLiquidacion, &RUNCounters::RPT_LIQ},
};

// False, with a stop message and its error-log record, when a setting cannot
// be read: a default taken in its place could post with the wrong rules.
bool read_settings(RUNCounters& RUN) {
  for (const LoopSetting& s : kSettings) {
    kutil::NumberRead read = kutil::read_setting_number(*kutil::find_setting(s.name));
    if (read.failure) {
      window::message(fmt::format("No se pudo leer la variable {}: {}", s.name, *read.failure),
                      "Error al leer las variables", window::Icon::kStop);
      log_error(fmt::format("ERROR AL LEER LA VARIABLE {}: {}", s.name, *read.failure));
      return false;
    }
    RUN.*s.field = read.value;
  }
  return true;
}

// The files of the order's transaction, in the order they are named.
int begin_order_transaction(kdata::Session& db) {
  return db.begin_transaction({&db.MCP, &db.MCH, &db.SAC, &db.CBT, &db.CBTN, &db.CIG, &db.CIGD,
                               &db.CIGH, &db.CIGT, &db.CIGN, &db.MBC, &db.MBCD, &db.BCT, &db.GCSP,
                               &db.GCSS});
}

// Step 5: the order's part of the working data back to its start.
void reset_order(WorkingData& w, kdata::Session& db) {
  LOCGroup& LOC = w.LOC;
  w.QCIG.free();
  LOC.VALOR_B = LOC.IVA = LOC.RET_FTE = LOC.RET_IVA = LOC.OTROS = LOC.NETO = LOC.BONI = LOC.CXC = 0;
  LOC.DESCRIPCION.clear();
  for (auto& line : LOC.DESCRIPCION2) line.clear();
  LOC.BCO_PRO.clear();
  LOC.TIPO_CTA.clear();
  LOC.CUENTA_PRO.clear();
  LOC.N_CBTE.clear();
  for (int i = 0; i < 30; ++i) {
    LOC.CUENTA[i].clear();
    LOC.TIPO[i].clear();
    LOC.DCS_CUE[i].clear();
    LOC.VR_CUENTA[i] = 0;
  }
  LOC.N_CHEQUE.clear();
  LOC.CBTE_CNT.clear();
  w.DTO = kutil::DTOGroup{};
  w.QMCH.free();
  w.QMCH1.free();
  w.QMCH2.free();
  w.QFCT.free();
  w.DTO.GEN_EGRESO = static_cast<std::uint8_t>(w.RUN.GEN_EGRESO);
  w.DTO.EGRESO_BCO = static_cast<std::uint8_t>(w.RUN.EGRESO_BCO);
  w.DTO.DETALLE = static_cast<std::uint8_t>(w.RUN.DETALLE);
  // The paying bank is read from the last detail row of this order only.
  db.CIGD.clear();
}

// Fails the order: its reason in RRU and LOC.ERROR set. Once a lock or the
// lost connection stopped the order's transaction, the reason is the stop's,
// which the loop tells in the order's one record.
void fail(WorkingData& w, std::string_view reason) {
  log_failure(reason);
  w.LOC.ERROR = 1;
}

// The order's one record when a lock or the lost connection stopped it.
void log_stop(int stopped, std::string_view consecutive) {
  log_error(stopped == kdata::kConnectionLost ? std::string(kConnectionLostText)
                                              : fmt::format("{}{}", kLockedText, consecutive));
}

// Step 12: the supplier's own bank account as the cheque shows it.
std::string supplier_account(const kdata::Session& db) {
  std::string account =
      text::is_blank(db.PRO.CUENTA.view())
          ? std::string(clip(db.BCO.DESCRIPCION.view()))
          : fmt::format("{} - {}", clip(db.PRO.CUENTA.view()), clip(db.BCO.DESCRIPCION.view()));
  std::string_view kind = clip(db.PRO.TIPO_CTA.view());
  if (!text::is_blank(account) && (kind == "D" || kind == "S")) {
    account = fmt::format("{} - {}", clip(text::upper(account)),
                          kind == "D" ? "CUENTA CORRIENTE" : "CUENTA DE AHORRO");
  }
  return account;
}

// The payee line of the cheque: the name between asterisks.
constexpr std::string_view kPayeeLead = "*** ";

std::string payee_line(std::string_view name) {
  return fmt::format("{}{} **********", kPayeeLead, clip(name));
}

// A text of the cheque that its control cuts, to be told once printed.
struct CutText {
  std::string record;   // the error-log text
  std::string warning;  // the summary's sentence
};

// The payee `payee` and the amount in words on the order's cheque, as its
// layout lays them. A text that its control refuses to cut fails the order
// (false); one that is cut goes to `cut`. The payee counts as cut when its
// name is, not its asterisks.
bool texts_fit_the_cheque(LoopContext& run, kdata::Session& db, std::string_view payee,
                          std::vector<CutText>* cut) {
  if (!run.laid_text) return true;
  WorkingData& w = run.w;
  const std::string_view cns = clip(db.GLO.QGCIG.CNSCIG.view());
  auto check = [&](std::string_view variable, std::size_t needed, std::string_view refused,
                   std::string_view record, std::string_view shown, const char* what) {
    const report::Report::LaidText laid = run.laid_text(variable);
    if (!laid.shown || laid.laid >= needed) return true;
    if (laid.fit == report::Fit::kRefuse) {
      fail(w, fmt::format("{}{}", refused, shown));
      return false;
    }
    cut->push_back({fmt::format("{}{}", record, shown),
                    fmt::format("la orden {} (comprobante {}) se imprimi\xF3 con {} cortado: "
                                "\xAB{}\xBB",
                                cns, clip(w.LOC.N_CBTE.view()), what, shown)});
    return true;
  };
  if (!check("LOC:RAZONSOCIAL", kPayeeLead.size() + payee.size(), kPayeeRefusedText, kPayeeCutText,
             payee, "el nombre del beneficiario"))
    return false;
  const std::string_view first = clip(w.LINMNT1.view()), second = clip(w.LINMNT2.view());
  const std::string words =
      second.empty() ? std::string(first) : fmt::format("{} {}", first, second);
  bool words_cut = false;
  for (auto [variable, line] : {std::pair{"LINMNT1", first}, std::pair{"LINMNT2", second}}) {
    const std::size_t before = cut->size();
    if (!check(variable, line.size(), kWordsRefusedText, kWordsCutText, words,
               "el valor en letras"))
      return false;
    // Both lines cut make one record of the amount.
    if (cut->size() > before && words_cut) cut->pop_back();
    words_cut |= cut->size() > before;
  }
  return true;
}

// Steps 6 to 19 for the current entry; LOC.ERROR tells how it went. `payee`
// gets the name the cheque is paid to.
void assemble(LoopContext& run, kdata::Session& db, std::string* payee) {
  WorkingData& w = run.w;
  LOCGroup& LOC = w.LOC;
  auto& QGCIG = db.GLO.QGCIG;
  const bool ordinary = QGCIG.CLASE == "N";
  const std::string_view cns = clip(QGCIG.CNSCIG.view());

  db.CIG.clear();
  if (ordinary) {
    db.CIG.CNSCIG = cns;
    if (db.CIG.try_fetch(db.CIG.CIGLLAVE0) != kdata::kOk) {
      fail(w, fmt::format("ERROR ORDEN NO ENCONTRADA PARA CONSECUTIVO {}", cns));
      return;
    }
  } else {
    db.CIGT.CNSCIGT = cns;
    if (db.CIGT.try_fetch(db.CIGT.CIGTLLAVE0) != kdata::kOk) {
      fail(w, fmt::format("ERROR ORDEN GLOBAL NO ENCONTRADA PARA CONSECUTIVO {}", cns));
      return;
    }
  }
  LOC.N_CBTE = clip(ordinary ? db.CIG.N_CBTE.view() : db.CIGT.N_CBTE.view());

  // Progress: one step per order found.
  w.RUN.PROCESADOS += 1;
  db.GLO.TREG = run.prg.ORDENES > 0 ? w.RUN.PROCESADOS * 100 / run.prg.ORDENES : 0;
  run.progress.set_text(PROGRESS_USERSTRING, fmt::format("Generando Cheques {}", db.GLO.TREG));
  advance_progress(run.progress, run.prg);
  run.progress.display();

  db.PRO.clear();
  db.PRO.IDTERCERO = clip(ordinary ? db.CIG.IDTERCERO.view() : db.CIGT.IDTERCERO.view());
  if (db.PRO.fetch(db.PRO.PROLLAVE) != kdata::kOk) {
    fail(w, fmt::format("TERCERO {} NO ENCONTRADO", clip(db.PRO.IDTERCERO.view())));
    return;
  }
  db.BCO.clear();
  db.BCO.CODIGO = db.PRO.BANCO.view();
  db.BCO.try_fetch(db.BCO.BCOLLAVE);  // an unknown bank leaves its name blank

  LOC.DSC_TERCERO = clip(db.PRO.RAZONSOCIAL.view());
  LOC.CUENTA_PRO = supplier_account(db);
  LOC.RAZONSOCIAL = payee_line(LOC.DSC_TERCERO.view());
  *payee = clip(LOC.DSC_TERCERO.view());
  LOC.BENEFICIARIO.clear();
  if (ordinary && db.CIG.OTRO_BENEF == "1") {
    LOC.BENEFICIARIO = clip(db.CIG.BENEFICIARIO.view());
    LOC.RAZONSOCIAL = payee_line(LOC.BENEFICIARIO.view());
    *payee = clip(LOC.BENEFICIARIO.view());
  }

  invoice_detail(w);
  if (LOC.ERROR == 1) return;

  if (LOC.IMPRIME == "0") {
    LOC.ERROR = kutil::CONT_CIG(w.QCIG, w.QMCH, w.DTO);
    LOC.N_CBTE = clip(w.DTO.N_CBTE.view());
    LOC.N_CHEQUE = clip(w.DTO.N_CHEQUE.view());
  }

  LOC.NETO = ordinary ? db.CIG.VALOR : db.CIGT.VALOR;
  amount_and_date(w);

  std::string paying_bank(clip(db.CIGD.BANCO.view()));
  db.BCO.clear();
  db.BCO.CODIGO = paying_bank;
  if (db.BCO.try_fetch(db.BCO.BCOLLAVE) != kdata::kOk) {
    fail(w, fmt::format("BANCO {} NO ENCONTRADO", paying_bank));
    return;
  }
  LOC.BCO_DESCRIPCION = db.BCO.DESCRIPCION.view();

  description_lines(w);
  accounting_lines(w);
}

// 0 once the entry is queued, else the errno of the queue's spill file.
int queue_mail(WorkingData& w, const kdata::Session& db) {
  auto& Q = w.QUEEMAIL;
  Q.clear();
  Q.EMAIL = db.PRO.EMAIL.view();
  Q.NRO = w.RUN.I;
  Q.IDTERCERO = db.PRO.IDTERCERO.view();
  // The voucher number printed on the page: the order's own, or the one the
  // posting assigned, for ordinary and global orders alike.
  Q.COMPROBANTE = w.LOC.N_CBTE.view();
  return Q.add_by(&QUEEMAILRecord::NRO);
}

}  // namespace

void request_stop() { stop_flag.store(true, std::memory_order_relaxed); }
bool stop_requested() { return stop_flag.load(std::memory_order_relaxed); }
void reset_stop() { stop_flag.store(false, std::memory_order_relaxed); }

namespace {

// Every error-log record written while the loop works on an order names it,
// whatever routine writes it and whatever its text says.
class OrderOfRecords {
 public:
  OrderOfRecords(kdata::Session& db, std::string_view consecutive, char clase) : db_(db) {
    db_.set_log_order(consecutive, clase);
  }
  ~OrderOfRecords() { db_.clear_log_order(); }
  OrderOfRecords(const OrderOfRecords&) = delete;
  OrderOfRecords& operator=(const OrderOfRecords&) = delete;

 private:
  kdata::Session& db_;
};

// The error log cannot keep the records of the order in GLO.QGCIG: the loop
// stops before it, as a stop request stops it, and says why and where.
void stop_for_the_error_log(LoopContext& run, kdata::Session& db, std::int32_t orders) {
  run.interrupted = true;
  run.orders_done = run.w.RUN.I - 1;
  run.stop_message = fmt::format(
      "No se puede guardar el log de errores en {}: {}. La corrida se detuvo antes de la orden "
      "{}, despu\xE9s de {} de {} \xF3rdenes; las que siguen no se procesaron. Libere espacio "
      "en ese disco y vuelva a correrlas.",
      text::from_utf8(db.journal_path()), db.last_error(), clip(db.GLO.QGCIG.CNSCIG.view()),
      run.orders_done, orders);
  window::message(run.stop_message, "Sin lugar para el log de errores", window::Icon::kStop);
  log_error(fmt::format("{}{} ORDENES", kInterruptedText, run.orders_done));
}

}  // namespace

bool voucher_loop(LoopContext& run) {
  kdata::Session& db = kdata::session();
  WorkingData& w = run.w;
  if (!read_settings(w.RUN)) return false;

  const auto orders = static_cast<std::int32_t>(db.GLO.QGCIG.count());
  for (w.RUN.I = 1; w.RUN.I <= orders; ++w.RUN.I) {
    if (stop_requested()) {
      run.interrupted = true;
      run.orders_done = w.RUN.I - 1;
      log_error(fmt::format("{}{} ORDENES", kInterruptedText, run.orders_done));
      break;
    }
    db.GLO.QGCIG.get(static_cast<std::size_t>(w.RUN.I));
    if (!db.error_log_room()) {
      stop_for_the_error_log(run, db, orders);
      break;
    }
    const OrderOfRecords order_of_records(db, clip(db.GLO.QGCIG.CNSCIG.view()),
                                          db.GLO.QGCIG.CLASE != "N" ? 'G' : 'N');
    w.LOC.ERROR = 0;
    const std::string_view cns = clip(db.GLO.QGCIG.CNSCIG.view());
    // An order a lock or a lost connection stopped: its one record, and
    // true when the run ends there (a lost connection: nothing after it can
    // be read or kept).
    auto ends_the_run = [&](int stopped) {
      log_stop(stopped, cns);
      w.LOC.ERROR = 1;
      if (stopped != kdata::kConnectionLost) return false;
      run.connection_lost = true;
      run.orders_done = w.RUN.I;
      return true;
    };
    if (int started = begin_order_transaction(db); started != kdata::kOk) {
      if (started == kdata::kLocked || started == kdata::kConnectionLost) {
        if (ends_the_run(started)) break;
        continue;
      }
      log_error(fmt::format("{}{}", kNoTransactionText, cns));
      w.LOC.ERROR = 1;
      continue;
    }
    reset_order(w, db);
    std::string payee;
    std::vector<CutText> cut;
    assemble(run, db, &payee);
    // Another session's lock (a table's, or a row's: PostgreSQL locks rows)
    // held past the wait, or a deadlock, wherever the order met it, skips
    // the order as a lock at its start does, with that one record.
    if (int stopped = db.stopped(); stopped != kdata::kOk) {
      db.rollback();
      if (ends_the_run(stopped)) break;
      continue;
    }
    if (w.LOC.ERROR <= 0) texts_fit_the_cheque(run, db, payee, &cut);
    if (w.LOC.ERROR > 0 || (run.keep_mail && !run.keep_mail())) {
      db.rollback();
      continue;
    }
    // A run that does not post prints again what may have been posted: the
    // cheque's history says so; a reprint never takes a number.
    const bool reprint =
        w.LOC.IMPRIME != "0" &&
        kutil::reprint_to_register(db, clip(db.GLO.QGCIG.CNSCIG.view()), db.GLO.QGCIG.CLASE != "N");
    // The records of the cheque's texts go with the order's commit: a kill
    // right after it never leaves the cheque posted without them.
    for (const CutText& c : cut) log_error(c.record);
    const bool committed = db.commit() == kdata::kOk;
    if (run.settle_mail) run.settle_mail(committed);
    if (committed && run.cheques_touched && (w.LOC.IMPRIME == "0" || reprint))
      *run.cheques_touched = true;
    if (!committed) {
      // The engine refused the commit and rolled back: nothing was paid.
      if (int stopped = db.stopped(); stopped != kdata::kOk) {
        if (ends_the_run(stopped)) break;
        continue;
      }
      fail(w, fmt::format("ERROR AL CONFIRMAR LA TRANSACCION PARA CONSECUTIVO {}", cns));
      continue;
    }
    try {
      run.print_band();
    } catch (const std::exception& e) {
      // Posted and not printed: the log must say which cheque is missing.
      fail(w, fmt::format("ERROR AL IMPRIMIR EL COMPROBANTE DEL CONSECUTIVO {}: {}",
                          clip(db.GLO.QGCIG.CNSCIG.view()), text::from_utf8(e.what())));
      throw;
    }
    if (run.text_cut)
      for (const CutText& c : cut) run.text_cut(c.warning);
    if (reprint)
      kutil::register_reprint(db, clip(db.GLO.QGCIG.CNSCIG.view()), db.GLO.QGCIG.CLASE != "N");
    w.QMCH.free();
    w.QMCH1.free();
    w.QMCH2.free();
    w.QFCT.free();
    if (int failed = queue_mail(w, db); failed != 0) {
      if (run.mail_not_queued) {
        run.mail_not_queued(failed);
      } else {
        log_error(fmt::format("ERROR AL GUARDAR EL CORREO DEL CONSECUTIVO {}",
                              clip(db.GLO.QGCIG.CNSCIG.view())));
      }
    }
  }
  if (!run.interrupted && !run.connection_lost) run.orders_done = orders;
  return true;
}

}  // namespace voq73
