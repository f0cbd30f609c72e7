#include "voq73/run/voq73.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <stdexcept>

#include <fmt/format.h>

#include "text/date.h"
#include "text/process.h"
#include "voq73/data/asc4.h"
#include "voq73/data/progress_window.h"
#include "voq73/notify/outbox.h"
#include "voq73/outside/kdata.h"
#include "voq73/outside/kserv.h"
#include "voq73/run/run.h"
#include "voq73/voucher/error_log.h"
#include "voq73/voucher/voucher_loop.h"

namespace voq73 {

namespace {

thread_local RunReport last_report;

// Nothing is thrown to the host: an unexpected failure ends the run early,
// undoes the order in progress and is left in the error log.
void end_with_internal_error(std::string_view what) {
  kdata::Session& db = kdata::session();
  if (db.in_transaction()) db.rollback();
  // Exception texts are UTF-8; the error log holds Windows-1252.
  log_error(what.empty() ? std::string("ERROR INTERNO EN VOQ73")
                         : fmt::format("ERROR INTERNO EN VOQ73: {}", text::from_utf8(what)));
  db.GlobalResponse = 2;
}

// Mails let go at each durable point of an Email run: each pending mail
// holds a lock until its order is durable, so their count is bounded.
constexpr std::size_t kMailsPerDurablePoint = 64;
constexpr std::string_view kReasonNotDurable = "lo confirmado no se pudo asegurar en el disco";

// The run's orders commit deferred (see kdata::Session::defer_durability);
// end() makes them durable. A run that leaves early by an exception still
// makes durable what it committed.
class DeferredCommits {
 public:
  explicit DeferredCommits(kdata::Session& db) : db_(db) { db_.defer_durability(); }
  ~DeferredCommits() {
    if (!ended_) db_.make_durable();
  }
  DeferredCommits(const DeferredCommits&) = delete;
  DeferredCommits& operator=(const DeferredCommits&) = delete;
  bool end() {
    ended_ = true;
    return db_.make_durable() == kdata::kOk;
  }

 private:
  kdata::Session& db_;
  bool ended_ = false;
};

}  // namespace

void spill_encode(const RunReport::Mail& m, text::SpillWriter& out) {
  out.number(m.nro);
  for (const std::string* t : {&m.email, &m.comprobante, &m.attachment, &m.supplier, &m.name})
    out.text(*t);
}

void spill_decode(text::SpillReader& in, RunReport::Mail& m) {
  m.nro = static_cast<long>(in.number());
  for (std::string* t : {&m.email, &m.comprobante, &m.attachment, &m.supplier, &m.name})
    *t = in.text();
}

const RunReport& last_run_report() { return last_report; }
RunReport& mutable_last_run_report() { return last_report; }

// Items are created in the order the run lists them: PRC, the progress bar
// value, the working data (RPT .. QUEEMAIL, EML), the progress window, the
// report (prepared: its layout is bound when it is opened), the preview queue
// (in the working data), the previewer, PRV, the run counters, PRG:ORDENES.
Run::Run() : w(std::make_unique<WorkingData>()) {
  progress_window = prepare_progress_window(window::current(), PRG);
  previewer = window::current().make_previewer();
  static std::atomic<unsigned long> runs{0};
  corrida = fmt::format("{} {}", text::process_token(), ++runs);
}

// The teardown: run counters, previewer, preview queue, report, progress
// window (closed if open), the mail recipients, QUEEMAIL, LOC and the queues,
// in that order.
Run::~Run() {
  kutil::cheque_run().corrida.clear();
  // A run that ended early may leave the text file open, and locked.
  if (Asc4* file = asc4_instance(); file && file->ASC4.is_open()) file->ASC4.close();
  w->RUN = RUNCounters{};
  previewer.reset();
  w->PREVIEW.free();
  P1_REPORT = nullptr;
  reports.clear();
  if (progress_window) progress_window->close();
  progress_window.reset();
  w.reset();
}

void Run::exit_routine() {
  kdata::Session& db = kdata::session();
  if (PRC.ABIERTOS) {
    auto& Relate = db.Relate;
    for (kdata::FileBase* file : std::initializer_list<kdata::FileBase*>{
             &Relate.BCO, &Relate.CIG, &Relate.IPF, &Relate.GCSP, &Relate.TDR, &Relate.WDUM,
             &Relate.WQBS, &Relate.CIGT, &Relate.RRU, &Relate.CBT, &Relate.CUI})
      file->close();
  }
  db.GlobalResponse = PRC.RESPUESTA != 0 ? PRC.RESPUESTA : 2;
  throw ExitRun{};
}

void Run::end_on_internal_error(std::string_view what) {
  end_with_internal_error(what);
  // What this run issued did not reach its output step.
  if (!cheques_settled && cheques_touched)
    settle_cheques({std::string(kutil::kChequeUnprinted),
                    "la corrida termin\xF3 antes de tiempo por un error interno", ""});
  PRC.RESPUESTA = 2;
  try {
    exit_routine();
  } catch (const ExitRun&) {
  }
}

void Run::follow_cheque_texts(LoopContext& loop) {
  loop.laid_text = [this](std::string_view variable) {
    report::Report::LaidText laid;
    report::Status s = order_report()->laid_text(variable, &laid);
    if (!s.ok()) throw std::runtime_error(s.message());
    return laid;
  };
  loop.text_cut = [](std::string_view warning) {
    mutable_last_run_report().warnings.emplace_back(warning);
  };
}

void Run::body() {
  kdata::Session& db = kdata::session();
  auto& CFG = db.CFG;
  auto& GLO = db.GLO;

  CFG.PROCESO = "VOQ73";
  if (kserv::O_VERIFI(CFG.USUARIO.view(), CFG.APLICACION.view(), "VOQ73") == 0) exit_routine();
  // The binding outlives this run and this session: it reads the thread's
  // session of the moment it is evaluated.
  kdata::bind_name("GLO:CIAUSR", [] {
    return kdata::has_session() ? kdata::session().GLO.CIAUSR.str() : std::string();
  });
  db.GlobalRequest = 0;
  db.GlobalResponse = 0;

  auto& Relate = db.Relate;
  for (kdata::FileBase* file : std::initializer_list<kdata::FileBase*>{
           &Relate.CBT, &Relate.CUI, &Relate.BCO, &Relate.CIG, &Relate.IPF, &Relate.GCSP,
           &Relate.TDR, &Relate.WDUM, &Relate.WQBS, &Relate.CIGT, &Relate.RRU})
    file->open();
  auto& Access = db.Access;
  for (kdata::FileBase* file : std::initializer_list<kdata::FileBase*>{
           &Access.MBC,  &Access.MBCD, &Access.FCTI, &Access.CUE,  &Access.FPF,
           &Access.CIGD, &Access.CIGH, &Access.PRO,  &Access.FCT,  &Access.EPR,
           &Access.BCT,  &Access.BCU,  &Access.MCH,  &Access.MCP,  &Access.SAC,
           &Access.CBTN, &Access.TRC,  &Access.CUZ,  &Access.CIGN, &Access.GCSS})
    file->use();
  PRC.ABIERTOS = 1;
  CFG.PROCESO = "VOQ73";

  GLO.FECHA = text::today();
  GLO.HORA = text::clock_now();
  kserv::O_GETDEV();
  if (CFG.PROCESO.blank()) exit_routine();
  printer_setup();

  PRG.A_PROCESAR = kProgressSteps;
  PRG.PROCESADOS = 0;
  PRG.PORCENTAJE = 0;
  PRG.ORDENES = 0;
  w->LOC.IMPRIME = text::clip(GLO.STRING99.view());
  PRG.ORDENES = static_cast<std::int32_t>(GLO.QGCIG.count());
  if (PRG.ORDENES == 0) {
    window::message("No existen Comprobantes para Generar", "Revise", window::Icon::kStop);
    exit_routine();
  }
  if (db.GlobalResponse != 1) exit_routine();

  if (!bank_layouts.read()) exit_routine();  // before any order: GlobalResponse 2
  if (!printer_takes_the_pages()) exit_routine();
  if (db.rehearsing()) rehearse();
  open_progress_window(*progress_window, PRG);
  prepare_report();

  // The cheques this run posts or prints again carry its name.
  kutil::cheque_run().corrida = corrida;
  mutable_last_run_report().posting = w->LOC.IMPRIME == "0";
  LoopContext loop{*w, PRG, *progress_window, [this] { print_band(); }};
  follow_cheque_texts(loop);
  loop.cheques_touched = &cheques_touched;
  loop.mail_not_queued = [this](int os_error) { mail_not_queued(os_error); };
  // The orders commit one by one without a sync each; nothing the run makes
  // leaves it before they are durable (see make_durable below). A mail
  // becomes waiting only after its order is durable: the outbox holds the
  // committed ones pending and lets them go a batch at a time.
  DeferredCommits deferred(db);
  std::unique_ptr<VoucherOutbox> outbox;
  if (is_destination(kdata::session().CFG.DESTINO.view(), "Email")) {
    outbox = std::make_unique<VoucherOutbox>(
        *w, [this](const std::string& path) { return write_voucher_page(path); });
    loop.keep_mail = [&outbox] { return outbox->keep(); };
    loop.settle_mail = [&outbox, &db](bool committed) {
      outbox->settle(committed);
      if (outbox->committed_pending() < kMailsPerDurablePoint) return;
      if (db.make_durable() != kdata::kOk) return;  // tried again after the loop
      outbox->confirm_committed(text::clip(db.GLO.QGCIG.CNSCIG.view()),
                                db.GLO.QGCIG.CLASE != "N" ? 'G' : 'N');
      db.defer_durability();
    };
  }
  if (!voucher_loop(loop)) exit_routine();  // an early end: GlobalResponse 2
  // A run stopped by the user still puts out what it posted, and ends early.
  RunReport& report = mutable_last_run_report();
  report.interrupted = loop.interrupted;
  report.connection_lost = loop.connection_lost;
  report.orders_done = loop.orders_done;
  report.stop_message = loop.stop_message;
  if (!loop.interrupted && !loop.connection_lost) PRC.RESPUESTA = 1;
  if (!deferred.end()) {
    // What was committed may not be on disk: nothing goes out for it. Its
    // mail stays pending, settled against the database by the next run.
    if (outbox) outbox->leave_committed();
    not_durable(db.last_error());
    exit_routine();
  }
  if (outbox) outbox->confirm_committed();
  output_step();
  exit_routine();
}

void Run::not_durable(const std::string& why) {
  const std::string said = fmt::format(
      "Las \xF3rdenes de esta corrida se confirmaron, pero no se pudo asegurar que est\xE9n en el "
      "disco ({}). No se imprimi\xF3, export\xF3 ni envi\xF3 nada; revise la base de datos y "
      "reimprima con \"voq73 cheques --print-pending\".",
      text::from_utf8(why));
  log_error(fmt::format("ERROR AL ASEGURAR EN DISCO LA CORRIDA ({})", text::from_utf8(why)));
  window::message(said, "Corrida sin salida", window::Icon::kStop);
  RunReport& report = mutable_last_run_report();
  report.output_failures.push_back(said);
  report.printed = false;
  w->PREVIEW.free();
  if (cheques_touched)
    settle_cheques({std::string(kutil::kChequeUnprinted), std::string(kReasonNotDurable), ""});
}

void Run::rehearse() {
  kdata::Session& db = kdata::session();
  RunReport& report = mutable_last_run_report();
  report.rehearsal = true;
  report.posting = w->LOC.IMPRIME == "0";
  // The pages are composed in the run's own folder, which the teardown
  // removes: the layouts are tried and the pages counted, and nothing goes
  // to the destination.
  prepare_report();
  kutil::cheque_run().corrida = corrida;
  LoopContext loop{
      *w, PRG, *progress_window, [this, &db, &report] {
        print_band();
        const LOCGroup& LOC = w->LOC;
        report.rehearsed.push_back(
            {std::string(text::clip(db.GLO.QGCIG.CLASE.view())),
             std::string(text::clip(db.GLO.QGCIG.CNSCIG.view())), std::string(LOC.N_CBTE.clip()),
             std::string(LOC.N_CHEQUE.clip()), std::string(LOC.DSC_TERCERO.clip()),
             std::string(w->DTO.BANCO.clip()), std::string(w->DTO.CTA_BCO.clip()), LOC.NETO});
      }};
  follow_cheque_texts(loop);
  if (!voucher_loop(loop)) exit_routine();
  report::Status ended = P1_REPORT->end_page();
  if (!ended.ok()) throw std::runtime_error(ended.message());
  report.pages = static_cast<int>(w->PREVIEW.count());
  report.orders_done = loop.orders_done;
  PRC.RESPUESTA = 1;
  exit_routine();
}

}  // namespace voq73

extern "C" void VOQ73(void) {
  using namespace voq73;
  mutable_last_run_report() = RunReport{};
  int error = 0;
  if (asc4_instance(&error) == nullptr) {
    // Entered again while this thread's text file was being made.
    window::message(kInternalError411Text, "Error interno", window::Icon::kStop);
    if (kdata::has_session()) kdata::session().GlobalResponse = 2;
    return;
  }
  if (!kdata::has_session()) {
    std::fputs("VOQ73: no hay una sesión de datos abierta en este hilo\n", stderr);
    return;
  }
  try {
    auto run = std::make_unique<Run>();
    try {
      run->body();
    } catch (const ExitRun&) {
    } catch (const std::exception& e) {
      run->end_on_internal_error(e.what());
    } catch (...) {
      run->end_on_internal_error("");
    }
  } catch (const std::exception& e) {
    end_with_internal_error(e.what());  // the run's working data could not be made
  } catch (...) {
    end_with_internal_error("");
  }
}
