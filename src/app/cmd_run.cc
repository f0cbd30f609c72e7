// voq73 run: one run of the procedure on a database, as the host runs it.
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/command.h"
#include "app/database.h"
#include "app/host.h"
#include "app/order_search.h"
#include "app/spanish_cli.h"
#include "kdata/kdata.h"
#include "kserv/verifi.h"
#include "kutil/cheque_register.h"
#include "report/file_write.h"
#include "text/money.h"
#include "text/text.h"

namespace {

// Said on the console whatever the summary's form.
void say_waiting_records(const app::RunOutcome& r) {
  // Goes to the error output, as standard output may be carrying the JSON summary.
  if (r.rru_waiting == 0) return;
  fmt::print(stderr,
             "{} registros del log de errores esperan en {} a que la tabla RRU los reciba; se "
             "pasarán la próxima vez que se abra la base de datos\n",
             r.rru_waiting, r.rru_journal);
}

// The options as typed, before run_command folds them into `o`. A field stays outside `o` when it
// must be merged in a certain order or when "not given" has to be told from a value: print and
// no_print are two flags because with neither of them the configuration's choice holds.
struct RunCli {
  app::RunOptions o;
  std::string config;
  std::vector<std::string> select;
  bool post = false;
  bool print = false, no_print = false;
  std::string summary;
  std::vector<std::string> first_cheques;  // BANK:ACCOUNT:N, or N for the selection's account
  int first_cheque_gap = -1;               // the numbers the clerk confirms to spoil; -1 none
  std::string select_file;                 // one selection a line; "-" standard input
  bool pending = false;                    // every pending order that passes `search`
  app::OrderSearch search;
  bool dry_run = false;
};

// Adds the selections of `path` ("-": standard input) after those of
// --select: one CLASS:CNS a line; blank lines and lines starting with # are
// skipped. nullopt when all were added; else why not, naming the line.
std::optional<std::string> read_select_file(const std::string& path, app::Selection& select) {
  // Stays closed when the path is "-"; `in` then refers to std::cin. It is declared outside the
  // branch because `in` may refer to it until the function ends.
  std::ifstream file;
  if (path != "-") {
    file.open(path);
    if (!file) return fmt::format("no se pudo abrir {}: {}", path, std::strerror(errno));
  }
  std::istream& in = path == "-" ? std::cin : file;
  const std::string name = path == "-" ? std::string("la entrada estándar") : path;
  std::string line;
  // Counts skipped lines too, so the number in a message is the one an editor shows.
  for (long number = 1; std::getline(in, line); ++number) {
    // getline takes off only the line feed; a file with CRLF endings would otherwise leave the
    // carriage return in the order number.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Blanks are passed over before looking for #, so an indented comment is skipped as well. With
    // the trim at the other end, "  N:123 " is parsed as "N:123".
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    const std::size_t last = line.find_last_not_of(" \t");
    const std::string text = line.substr(first, last + 1 - first);
    std::pair<std::string, std::string> entry;
    // The first bad line ends the reading. Selections from earlier lines are already in `select`,
    // so the caller must give up the run on a refusal, as run_command does.
    if (!app::parse_selection(text, entry))
      return fmt::format(
          "{}, línea {}: espera CLASE:CONSECUTIVO (un solo \":\" y el "
          "consecutivo después), no {}",
          name, number, text);
    // Unlike a standard container's, this emplace_back returns an error number, 0 when the entry
    // was stored; ignoring it would drop an order silently.
    if (int failed = select.emplace_back(entry.first, entry.second); failed != 0)
      return fmt::format("no se pudo guardar la selección: {}", std::strerror(failed));
  }
  // The loop ends alike at the end of the file and at a read error; only bad() tells them apart,
  // and a file read halfway must not pass for a complete selection.
  if (in.bad()) return fmt::format("no se pudo leer {}: {}", name, std::strerror(errno));
  return std::nullopt;
}

// What a dry run would do, on the console.
void print_dry_run(const app::RunOutcome& r, const app::RunOptions& o) {
  fmt::print("Prueba sin efectos: no se contabilizó, numeró, imprimió ni envió nada.\n");
  for (const std::string& said : r.said) fmt::print("Se haría: {}\n", said);
  // An empty destination is shown as the printer. The printer and output path are added only when
  // set.
  const std::string destination = o.dest.empty() ? std::string("Impresora") : o.dest;
  fmt::print("Destino: {}{}{}\n", destination,
             o.printer.empty() ? std::string() : " (impresora " + o.printer + ")",
             o.tmpfile.empty() ? std::string() : " (ruta de salida " + o.tmpfile + ")");
  // Adds up only the orders that came through the rehearsal, the same ones the closing line
  // counts.
  double total = 0;
  for (const app::RehearsedVoucher& v : r.rehearsed) {
    total += v.amount;
    fmt::print("Orden {}:{}  {}  {}  comprobante {}  cheque {}  cuenta {} {}\n", v.clase,
               v.consecutive, text::pesos(v.amount), v.supplier,
               v.comprobante.empty() ? "-" : v.comprobante, v.cheque.empty() ? "-" : v.cheque,
               v.bank, v.account);
  }
  for (const auto& text : r.rru) fmt::print("Se registraría el error: {}\n", text);
  // Orders that would not pass are the selections without a rehearsed voucher: 5 selected and 3
  // rehearsed gives 2. Both sizes are unsigned, so this relies on there never being more vouchers
  // than selections.
  fmt::print("{} comprobantes {}en {} páginas, total {}; {} órdenes no pasarían.\n",
             r.rehearsed.size(), r.posting ? "contabilizados " : "", r.pages, text::pesos(total),
             o.select.size() - r.rehearsed.size());
}

// Ctrl-C or SIGTERM: the run stops after the order it is on and puts out
// what it posted. A second one ends the process at once, as the default
// action does; what the transactions left is then all there is, and the
// next command settles its cheques as interrupted.
void on_stop_signal(int signal) {
  // Runs inside a signal handler, so request_stop must keep to what is allowed there: no
  // allocation, locks or printing.
  app::request_stop();
  std::signal(signal, SIG_DFL);
}

// Holds the handlers for the length of a scope. The destructor puts back the default action, not
// whatever handler was there before, so after the run Ctrl-C ends the program directly, even while
// the summary is being printed.
struct StopSignals {
  StopSignals() {
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
  }
  ~StopSignals() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
  }
};

// Whether cheque `next` is the number right after `last`.
bool follows(const std::string& last, const std::string& next) {
  // Both texts must be numbers to their last character: "100001" and "100002" follow, while "12A",
  // an empty text or one too large for long long never does. Values are compared, not spelling, so
  // "009" and "010" also follow.
  long long a = 0, b = 0;
  auto [end_a, ec_a] = std::from_chars(last.data(), last.data() + last.size(), a);
  auto [end_b, ec_b] = std::from_chars(next.data(), next.data() + next.size(), b);
  return ec_a == std::errc{} && ec_b == std::errc{} && end_a == last.data() + last.size() &&
         end_b == next.data() + next.size() && b == a + 1;
}

// Consecutive cheques of the same state, for the console: "100001-100004".
void print_cheques(const app::RunOutcome& r) {
  // A stretch of neighbouring cheques that print as one line; `first` and `last` are equal while
  // it holds a single cheque.
  struct Run {
    std::string account, estado, motivo, first, last;
  };
  std::vector<Run> runs;
  // Each cheque is compared only with the latest stretch, so the order of r.cheques decides the
  // grouping. With equal account, state and reason, 100001, 100002 and 100004 give "100001-100002"
  // and "100004"; a change in any of the three also starts a new line.
  for (const app::ChequeSummary& c : r.cheques) {
    const std::string account = c.banco + " " + c.cuenta;
    if (!runs.empty() && runs.back().account == account && runs.back().estado == c.estado &&
        runs.back().motivo == c.motivo && follows(runs.back().last, c.cheque)) {
      runs.back().last = c.cheque;
      continue;
    }
    runs.push_back({account, c.estado, c.motivo, c.cheque, c.cheque});
  }
  for (const Run& run : runs) {
    fmt::print("Cheque{} {} de la cuenta {}: {}{}\n", run.first == run.last ? "" : "s",
               run.first == run.last ? run.first : run.first + "-" + run.last, run.account,
               run.estado, run.motivo.empty() ? "" : " (" + run.motivo + ")");
  }
}

// Writes the whole result to standard output, leaving out the sections that have nothing to say.
// Its counterpart is write_summary, used for JSON; the warnings that must be seen with either form
// are left to say_waiting_records and say_stop_and_unprinted.
void print_text_summary(const app::RunOutcome& r) {
  fmt::print("Resultado: {} (GlobalResponse {})\n",
             r.global_response == 1 ? "corrida completa" : "corrida terminada antes de tiempo",
             r.global_response);
  // The vouchers made are counted by the entries of r.mail, whether or not a mail went out for
  // them.
  fmt::print("Páginas: {}; comprobantes generados: {}; impresos: {}\n", r.pages, r.mail.size(),
             r.printed ? "sí" : "no");
  for (const auto& text : r.rru) fmt::print("Error registrado: {}\n", text);
  for (const auto& warning : r.warnings) fmt::print("Aviso: {}\n", warning);
  for (const auto& m : r.earlier_mail)
    fmt::print("Correo anterior del comprobante {} a {} ({}): {}\n", m.comprobante,
               m.email.empty() ? "(sin correo)" : m.email, m.supplier, m.sent);
  if (!r.earlier_mail.empty())
    fmt::print("Correos anteriores enviados: {} de {}\n", r.earlier_mail_sent(),
               r.earlier_mail.size());
  // An entry with an empty `sent` has no mail result to tell and gets no line, though it was
  // counted among the vouchers above.
  for (const auto& m : r.mail) {
    if (!m.sent.empty())
      fmt::print("Correo {:03d} a {} ({}): {}\n", m.nro, m.email.empty() ? "(sin correo)" : m.email,
                 m.name.empty() ? m.supplier : m.name, m.sent);
  }
  if (r.mails_failed > 0) fmt::print("Correos no enviados: {}\n", r.mails_failed);
  if (r.mail_left > 0)
    fmt::print("Quedan {} correo(s) sin enviar en {} (voq73 mail --list {})\n", r.mail_left,
               r.mail_folder, r.mail_folder);
  // With a single job nothing is listed; the breakdown is for a run split by paper. Jobs are
  // numbered from 1 for the reader.
  if (r.jobs.size() > 1)
    for (std::size_t n = 0; n < r.jobs.size(); ++n) {
      const app::RunOutcome::Job& j = r.jobs[n];
      fmt::print("Trabajo {} de {}: papel del {} (cuenta {}), {} página(s), {} cheque(s){}: {}\n",
                 n + 1, r.jobs.size(), j.stock.empty() ? "formato integrado" : "formato " + j.stock,
                 fmt::join(j.accounts, ", "), j.pages, j.cheques,
                 j.job.empty() ? "" : ", trabajo " + j.job, j.estado);
    }
  for (const auto& file : r.bank_files) fmt::print("Archivo para el banco: {}\n", file);
  if (!r.print_failure.empty()) fmt::print("No se imprimió: {}\n", r.print_failure);
  for (const auto& failure : r.output_failures) fmt::print("Salida incompleta: {}\n", failure);
  if (!r.stop_message.empty()) fmt::print("Corrida detenida: {}\n", r.stop_message);
  print_cheques(r);
}

// Said on the console whatever the summary's form: a run stopped, and the
// cheques that did not reach paper, with the command that prints them.
void say_stop_and_unprinted(const app::RunOutcome& r, const RunCli& cli) {
  // A stop message takes the place of the interruption notice, so only one of them is said. For an
  // interruption after 4 of 10 selected orders the text names 4, 10 and the 6 not processed; that
  // these were not posted either is added only when the run was posting.
  if (!r.stop_message.empty())
    fmt::print(stderr, "voq73 run: {}\n", r.stop_message);
  else if (r.interrupted)
    fmt::print(stderr,
               "Corrida interrumpida después de {} de {} órdenes; las {} que siguen no se "
               "procesaron{}.\n",
               r.orders_done, cli.o.select.size(), cli.o.select.size() - r.orders_done,
               r.posting ? " ni se contabilizaron; los cheques de las contabilizadas están en el "
                           "resumen"
                         : "");
  if (r.cheques_unprinted == 0) return;
  std::string numbers;
  int listed = 0;
  for (const app::ChequeSummary& c : r.cheques) {
    // Both states count as not on paper here. The numbers come from this filter, while the total
    // in the message comes from cheques_unprinted.
    if (c.estado != "SIN IMPRIMIR" && c.estado != "GIRADO") continue;
    // The count goes on past 20 although the numbers do not: with 23 cheques, 20 are named and "y
    // 3 más" follows.
    if (++listed <= 20) numbers += (numbers.empty() ? "" : ", ") + c.cheque;
  }
  if (listed > 20) numbers += fmt::format(" y {} más", listed - 20);
  // The command is built from this run's own values so that it reaches the same register; the
  // application is named only when it is not the default, and the printer only when one was set.
  fmt::print(stderr,
             "{} cheques no llegaron al papel ({}); quedan SIN IMPRIMIR en el registro. Para "
             "imprimirlos en sus mismos números: voq73 cheques --db {} --user {}{} "
             "--print-pending{}\n",
             r.cheques_unprinted, numbers, cli.o.db, cli.o.user,
             cli.o.application == kserv::kDefaultApplication ? std::string()
                                                             : " --app " + cli.o.application,
             cli.o.printer.empty() ? std::string() : " --printer " + cli.o.printer);
}

// Merges options and configuration, checks them, runs once and reports. The order matters: what
// can be refused from the options alone comes before the database is opened, and the company, the
// pending orders and the preview target are settled before move_first_cheques and run_once. Status
// 2 is a refusal, 1 a failure of the database, memory or output, 3 a dry run that did not
// complete; otherwise run_exit_status decides.
int run_command(RunCli& cli, const CLI::App& sub) {
  std::string error;
  auto config = app::load_config(cli.config, error);
  if (!config) {
    fmt::print(stderr, "voq73 run: {}\n", error);
    return 2;
  }
  // The counts tell whether an option was typed, which its value alone cannot show. --landscape
  // and --portrait are added together because either one is a choice of orientation that the
  // configuration must not override.
  app::apply_config(*config, cli.o, sub.count("--dest") > 0, sub.count("--copies") > 0,
                    sub.count("--landscape") + sub.count("--portrait") > 0);
  // Looked at only after apply_config, since the configuration may supply the location; the same
  // goes for the user below.
  if (cli.o.db.empty()) {
    fmt::print(stderr, "voq73 run: falta --db (o [database] location en la configuración)\n");
    return 2;
  }
  if (cli.o.user.empty()) {
    fmt::print(stderr,
               "voq73 run: falta --user (el usuario de la corrida, o name en [user] de la "
               "configuración)\n");
    return 2;
  }
  // Without --pending the filters would have no effect on the selection, and a user could believe
  // the run was narrowed; the first one given is named in the refusal.
  if (!cli.pending) {
    if (auto given = cli.search.given(sub); !given.empty()) {
      fmt::print(stderr, "voq73 run: {} solo sirve con --pending\n", given.front());
      return 2;
    }
  }
  // The application the cheque run belongs to, as grant has it.
  if (cli.o.application.empty()) cli.o.application = kserv::kDefaultApplication;
  // Entries keep the order typed, and those of --select-file come after them.
  for (const auto& s : cli.select) {
    std::pair<std::string, std::string> entry;
    app::parse_selection(s, entry);  // checked with the options
    if (int failed = cli.o.select.emplace_back(entry.first, entry.second); failed != 0) {
      fmt::print(stderr, "voq73 run: no se pudo guardar la selección: {}\n", std::strerror(failed));
      return 1;
    }
  }
  if (!cli.select_file.empty()) {
    if (auto refused = read_select_file(cli.select_file, cli.o.select)) {
      fmt::print(stderr, "voq73 run: --select-file: {}\n", *refused);
      return 2;
    }
  }
  // The font may come from the configuration: it is checked here, once.
  window::DeviceChoice font;
  // A font given with --font already passed this check while parsing; one from the configuration
  // is first seen here. The parsed result is not used further: the run gets cli.o.font as text.
  if (!cli.o.font.empty() && !app::parse_font(cli.o.font, font, error)) {
    fmt::print(stderr, "voq73 run: la fuente (--font, o font en [output]) {}\n", error);
    return 2;
  }
  // These texts must have an exact form in Windows-1252: "ñ" has one, a Cyrillic letter does not
  // and is refused here instead of being stored altered.
  for (const std::string* name : {&cli.o.user, &cli.o.application, &cli.o.company}) {
    if (!text::exact_cp1252(*name)) {
      fmt::print(stderr, "voq73 run: \"{}\" tiene caracteres que no se pueden guardar\n", *name);
      return 2;
    }
  }
  // Assigned after parsing, so --post wins over any --string99 given with it.
  if (cli.post) cli.o.string99 = "0";
  cli.o.dry_run = cli.dry_run;
  // The company, and the orders of --pending, before the first order.
  if (auto failed = app::open_database(cli.o.db)) {
    fmt::print(stderr, "voq73 run: {}\n", *failed);
    return 1;
  }
  std::string note;
  // Needs the open session, and each way out from here on closes it. A note, unlike a refusal, is
  // only said on the error output and the run goes on.
  if (auto refused = app::company_refusal(cli.o, note)) {
    kdata::close_session();
    fmt::print(stderr, "voq73 run: {}; no se procesó ninguna orden\n", *refused);
    return 2;
  }
  if (!note.empty()) fmt::print(stderr, "voq73 run: {}\n", note);
  if (cli.pending) {
    // The search uses the company as it stands after the check above. Finding no orders is not an
    // error: 0 is reported and the run continues with an empty selection.
    auto orders = app::find_pending_orders(cli.search, cli.o.company, error);
    kdata::close_session();
    if (!orders) {
      fmt::print(stderr, "voq73 run: {}\n", error);
      return 1;
    }
    for (const kutil::PendingOrder& order : *orders) {
      // The class is a single character here and a text in the selection, hence the conversion;
      // the order found by the search is kept.
      if (int failed = cli.o.select.emplace_back(std::string(1, order.clase), order.consecutive);
          failed != 0) {
        fmt::print(stderr, "voq73 run: no se pudo guardar la selección: {}\n",
                   std::strerror(failed));
        return 1;
      }
    }
    fmt::print(stderr, "voq73 run: --pending: {} órdenes pendientes seleccionadas\n",
               orders->size());
  }
  // With --pending the session was already closed above, so close_session is called a second time
  // on that path and has to bear it.
  kdata::close_session();
  // With neither flag, o.print and its source stay as the configuration left them; print_source
  // records which flag decided.
  if (cli.print) cli.o.print = true;
  if (cli.no_print) cli.o.print = false;
  if (cli.print || cli.no_print) cli.o.print_source = cli.print ? "--print" : "--no-print";

  // The preview file is written after the orders are posted: a folder that
  // is not there is said now, before anything is.
  if (!cli.o.preview_pdf.empty()) {
    // Made absolute first because a bare name such as "vista.pdf" has an empty parent; this way
    // its folder is the current one.
    const std::filesystem::path folder = std::filesystem::absolute(cli.o.preview_pdf).parent_path();
    std::error_code ec;
    // With an error code the test does not throw: a path that cannot be examined counts as no
    // folder and is refused.
    if (!std::filesystem::is_directory(folder, ec)) {
      fmt::print(stderr,
                 "voq73 run: --preview: no existe la carpeta {} del archivo de vista previa; no "
                 "se contabilizó nada\n",
                 folder.string());
      return 2;
    }
    // A device, a FIFO or a folder under that name is never written over.
    if (report::Status s = report::check_output_target(cli.o.preview_pdf, "la vista previa");
        !s.ok()) {
      fmt::print(stderr, "voq73 run: --preview: {}; no se contabilizó nada\n", s.message());
      return 2;
    }
  }
  cli.o.first_cheques = cli.first_cheques;
  // -1 means the option was not given, and o.first_cheque_gap is then left untouched.
  if (cli.first_cheque_gap >= 0) cli.o.first_cheque_gap = cli.first_cheque_gap;
  // A dry run moves them inside its rehearsal, undone with the rest.
  std::vector<std::string> moved;
  if (!cli.dry_run) {
    // Comes after the other refusals of this function, so a wrong font, company or preview folder
    // leaves the cheque numbers where they were.
    if (auto refused = app::move_first_cheques(cli.o, &moved)) {
      fmt::print(stderr, "voq73 run: --first-cheque: {}\n", *refused);
      return 2;
    }
  }
  for (const std::string& said : moved) fmt::print("{}\n", said);
  // Clears a request left from before, and must precede the handlers: done after them, it could
  // wipe out a Ctrl-C that had just arrived.
  app::reset_stop();
  std::optional<app::RunOutcome> outcome;
  {
    // The block exists for this object: the handlers last exactly as long as run_once and are gone
    // before the results are reported.
    StopSignals stop;
    outcome = app::run_once(cli.o, error);
  }
  // No outcome means there is nothing to summarise, only the reason in `error`. A run that stopped
  // early does have an outcome and goes on below.
  if (!outcome) {
    fmt::print(stderr, "voq73 run: {}\n", error);
    return 1;
  }
  // A dry run returns from inside this branch: the notes on waiting records and unprinted cheques,
  // and run_exit_status, are for real runs.
  if (outcome->dry_run) {
    if (!outcome->refused.empty()) {
      fmt::print(stderr, "voq73 run: {}\n", outcome->refused);
      return 2;
    }
    if (cli.summary == "json") {
      if (!app::write_summary(*outcome, stdout)) return 1;
    } else {
      print_dry_run(*outcome, cli.o);
    }
    // The messages go to the error output in both summary forms, so standard output holds the
    // summary alone.
    if (outcome->global_response != 1) {
      for (const auto& m : outcome->messages)
        fmt::print(stderr, "voq73 run: {}: {}\n", m.caption, m.text);
      return 3;
    }
    return 0;
  }
  // Status 1 here speaks of the summary that could not be written, not of how the run went.
  if (cli.summary == "json") {
    if (!app::write_summary(*outcome, stdout)) {
      fmt::print(stderr, "voq73 run: no se pudo escribir el resumen: {}\n", std::strerror(errno));
      return 1;
    }
  } else {
    print_text_summary(*outcome);
  }
  say_waiting_records(*outcome);
  say_stop_and_unprinted(*outcome, cli);
  const int status = app::run_exit_status(*outcome);
  // Only this status gets a line of its own, because the run completed and the summary's first
  // line would not reveal that some orders gave no voucher.
  if (status == app::kRunOrdersRefused)
    fmt::print(stderr,
               "voq73 run: corrida completa con órdenes rechazadas: {} de {} no dieron "
               "comprobante (voq73 errors dice por qué)\n",
               outcome->orders_refused(), outcome->orders_selected);
  return status;
}

app::Command run{
    "run", "Imprime los cheques y comprobantes de las órdenes seleccionadas",
    [](CLI::App& sub) -> app::Runner {
      // `o` refers into the shared options, so it and the fields bound below stay valid as long as
      // the runner holds its copy of `cli`.
      auto cli = std::make_shared<RunCli>();
      app::RunOptions& o = cli->o;
      sub.add_option("--config", cli->config, "Archivo de configuración TOML del anfitrión");
      sub.add_option("--db", o.db, "Base de datos (sqlite:RUTA o RUTA)");
      sub.add_option("--user", o.user, "Usuario (CFG:USUARIO)");
      sub.add_option("--app", o.application, "Aplicación (CFG:APLICACION); por omisión CXP");
      sub.add_option("--company", o.company, "Compañía del usuario (GLO:CIAUSR)");
      // An empty text from the check means accepted, anything else is the message shown. Since a
      // bad value stops the parsing, run_command can parse these again without looking at the
      // result.
      auto* select =
          sub.add_option("--select", cli->select,
                         "Orden a imprimir, CLASE:CONSECUTIVO (N: orden ordinaria; otra clase, "
                         "también vacía: orden global); se repite, en orden")
              ->check(app::spanish_check(
                  [](const std::string& value) -> std::string {
                    std::pair<std::string, std::string> entry;
                    if (app::parse_selection(value, entry)) return "";
                    return "espera CLASE:CONSECUTIVO (un solo \":\" y el consecutivo después), "
                           "no " +
                           value;
                  },
                  "CLASE:CONSECUTIVO"));
      auto* select_file =
          sub.add_option("--select-file", cli->select_file,
                         "Archivo con una selección CLASE:CONSECUTIVO por línea, tras las de "
                         "--select (- lee la entrada estándar; se saltan las líneas en blanco y "
                         "las que empiezan por #)");
      auto* pending =
          sub.add_flag("--pending", cli->pending,
                       "Todas las órdenes pendientes que pasan los filtros (--supplier, --since, "
                       "--until, --bank, --class; las de la compañía), en el orden de voq73 "
                       "orders");
      // --pending stands alone, while --select and --select-file may be combined.
      pending->excludes(select_file)->excludes(select);
      app::add_order_search_options(sub, cli->search);
      sub.add_flag("--dry-run", cli->dry_run,
                   "Hace todas las revisiones y dice qué se contabilizaría e imprimiría, sin "
                   "escribir nada");
      sub.add_option("--string99", o.string99, "GLO:STRING99; si empieza por 0 se contabiliza");
      sub.add_flag("--post", cli->post, "Contabilizar los egresos (GLO:STRING99 = \"0\")");
      sub.add_option("--dest", o.dest,
                     "Destino: una palabra clave (Disco: archivo de impresión --tmpfile; "
                     "Archivo: archivo de texto; MetaFile: páginas .wmf y lista .mjx; Email: "
                     "como MetaFile y por correo; Impresora) o una cola de impresión de CUPS, "
                     "que pasa a ser la impresora cuando no se da --printer");
      sub.add_option("--tmpfile", o.tmpfile,
                     "Ruta y nombre base de los archivos de salida (CFG:TMPFILE, 60 caracteres)");
      sub.add_option("--printer", o.printer,
                     "Cola de CUPS a la que va la impresión (por omisión, la de --dest si "
                     "nombra una cola, si no la predeterminada de CUPS)");
      sub.add_option("--genprint", o.genprint, "Dispositivo que genera el archivo de impresión");
      sub.add_option("--copies", o.copies, "Número de copias")->check(app::in_range(1, 32767));
      sub.add_option("--font", o.font, "Fuente para todo el reporte: TIPO,TAMAÑO,COLOR,ESTILO")
          ->check(app::spanish_check(
              [](const std::string& value) {
                window::DeviceChoice font;
                std::string error;
                return app::parse_font(value, font, error) ? std::string() : error;
              },
              "TIPO,TAMAÑO,COLOR,ESTILO"));
      sub.add_option("--form", o.form,
                     "Papel: preprinted (el formato preimpreso, por omisión) o blank (papel en "
                     "blanco: se imprime también el formato del comprobante)")
          ->check(app::one_of({"blank", "preprinted"}));
      auto* landscape = sub.add_flag("--landscape", o.landscape, "Imprimir en horizontal");
      // A callback because a plain flag could only set its variable to true. run_command still
      // sees it through sub.count and so keeps the configuration from turning the page.
      sub.add_flag_callback(
             "--portrait", [&o] { o.landscape = false; },
             "Imprimir en vertical, aunque la configuración diga horizontal")
          ->excludes(landscape);
      sub.add_flag("--cancel", o.cancel, "Cancelar el diálogo de dispositivo");
      auto* p = sub.add_flag("--print", cli->print, "Imprimir desde la vista previa sin preguntar");
      sub.add_flag("--no-print", cli->no_print, "No imprimir desde la vista previa")->excludes(p);
      sub.add_option("--preview", o.preview_pdf, "Escribir la vista previa en este PDF");
      sub.add_option("--smtp", o.smtp_url, "Servidor de correo (smtp://... o smtps://...)");
      sub.add_option("--outbox", o.outbox,
                     "Guardar los correos en esta carpeta en vez de enviarlos");
      // Only the form is checked while parsing; whether the number can be used is answered by
      // move_first_cheques, once the orders are known.
      sub.add_option("--first-cheque", cli->first_cheques,
                     "Dónde empieza el talonario en la impresora: BANCO:CUENTA:NUMERO, o NUMERO "
                     "para la única cuenta de las órdenes seleccionadas; no por debajo del "
                     "siguiente cheque de la cuenta, y los números saltados quedan DAÑADO "
                     "(no usado); se repite, una vez por cuenta")
          ->check(app::spanish_check(
              [](const std::string& value) -> std::string {
                if (app::parse_first_cheque(value)) return "";
                return "espera BANCO:CUENTA:NUMERO o NUMERO, no " + value;
              },
              "BANCO:CUENTA:NUMERO"));
      // The range begins at 1, so the -1 that RunCli starts with can only mean that the option is
      // absent.
      sub.add_option("--first-cheque-gap", cli->first_cheque_gap,
                     fmt::format("Con --first-cheque: cuántos números quedan DAÑADO (no usado) "
                                 "cuando son más de {}; debe ser la cuenta exacta, o no se "
                                 "mueve nada",
                                 kutil::kFirstChequeGapLimit))
          ->check(app::in_range(1, 999999999));
      sub.add_option("--first-cheque-gap-limit", o.first_cheque_gap_limit,
                     fmt::format("Cuántos números deja --first-cheque sin usar sin pedir "
                                 "--first-cheque-gap (por omisión {})",
                                 kutil::kFirstChequeGapLimit))
          ->check(app::in_range(0, 999999999));
      sub.add_flag("--renumber", o.renumber,
                   "Con --first-cheque: una orden cuyo detalle trae otro número de cheque toma "
                   "el siguiente del talonario (el reemplazo queda en el log de errores y en el "
                   "historial); sin esto, esa orden se rechaza");
      sub.add_option("--print-wait", o.print_wait,
                     "Segundos que se sigue el trabajo de impresión hasta que CUPS dice que "
                     "terminó (por omisión 600)")
          ->check(app::in_range(1, 86400));
      // "json" is the one value let through, so an empty summary means the text form.
      sub.add_option("--summary", cli->summary, "Resumen: json")->check(app::one_of({"json"}));
      // `sub` is held by reference because run_command asks it which options were typed; it must
      // outlive the runner.
      return [cli, &sub] { return run_command(*cli, sub); };
    }};

}  // namespace
