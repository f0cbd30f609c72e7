// voq73 run: one run of the procedure on a database, as the host runs it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "app/command.h"
#include "app/database.h"
#include "app/host.h"
#include "app/spanish_cli.h"
#include "kdata/kdata.h"
#include "kserv/verifi.h"
#include "kutil/cheque_register.h"
#include "text/text.h"

namespace {

// Exit status of a complete run whose print, mail, output files or error log
// fell short.
constexpr int kOutputFailed = 4;

// Said on the console whatever the summary's form.
void say_waiting_records(const app::RunOutcome& r) {
  // The notice goes to stderr, which keeps a JSON summary on stdout parseable.
  if (r.rru_waiting == 0) return;
  fmt::print(stderr,
             "{} registros del log de errores esperan en {} a que la tabla RRU los reciba; se "
             "pasarán la próxima vez que se abra la base de datos\n",
             r.rru_waiting, r.rru_journal);
}

// Holds what the parser collects. Most options are written straight into o; the other fields are
// kept apart because run_command has to convert them, or apply them after the configuration file
// so that the command line wins.
struct RunCli {
  app::RunOptions o;
  std::string config;
  std::vector<std::string> select;
  bool post = false;
  bool print = false, no_print = false;
  std::string summary;
  std::vector<std::string> first_cheques;  // BANK:ACCOUNT:N, or N for the selection's account
};

// "BANK:ACCOUNT:N" or "N" into its parts; false when it is neither.
bool parse_first_cheque(const std::string& value, std::string& bank, std::string& account,
                        std::int32_t& number) {
  // The last colon sets off the number and the first one the bank, so an account may itself
  // contain colons: "01:12:34:500" gives bank 01, account 12:34 and number 500. With a single
  // colon both searches meet at the same place and the value is refused. Without a colon the bank
  // and account are left untouched, which callers see as empty strings.
  std::size_t last = value.rfind(':');
  std::string digits = last == std::string::npos ? value : value.substr(last + 1);
  if (last != std::string::npos) {
    std::size_t first = value.find(':');
    if (first == last) return false;
    bank = value.substr(0, first);
    account = value.substr(first + 1, last - first - 1);
    if (bank.empty() || account.empty()) return false;
  }
  // Nine digits at most keep stoi within a 32-bit integer, since 999999999 is below 2147483647.
  // Leading zeros count towards the nine. Signs and spaces are refused here, while "0" gets
  // through and fails the last test.
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  number = std::stoi(digits);
  return number > 0;
}

// Moves each account's next cheque to where the stack in the printer starts,
// before the run, in a transaction of its own per account; as the run's user,
// who needs the run's right. Nullopt when done, else why not (UTF-8).
std::optional<std::string> move_first_cheques(const RunCli& cli) {
  if (auto failed = app::open_database(cli.o.db)) return *failed;
  kdata::Session& s = kdata::session();
  std::optional<std::string> refused;
  const auto user = text::exact_cp1252(cli.o.user);
  const auto application = text::exact_cp1252(cli.o.application);
  // The conversions are tested first because the call dereferences both results. A 0 from O_VERIFI
  // is taken as no right, and the function leaves before a cheque number has moved.
  if (!user || !application || kserv::O_VERIFI(*user, *application, kserv::kDefaultProcess) == 0) {
    kdata::close_session();
    return "el usuario no tiene permiso para la corrida de cheques";
  }
  s.CFG.USUARIO = *user;
  // Values are handled in the order given and the first refusal ends the loop. Since each account
  // has its own transaction, a refusal of the second of three leaves the first moved and the third
  // untried.
  for (const std::string& value : cli.first_cheques) {
    std::string bank, account, error;
    std::int32_t number = 0;
    parse_first_cheque(value, bank, account, number);  // checked with the options
    // An empty bank means a bare number was given, so the account has to come from the selected
    // orders. This relies on run_command having filled cli.o.select beforehand.
    if (bank.empty()) {
      std::vector<std::pair<std::string, std::string>> orders;
      for (std::size_t n = 0; n < cli.o.select.size(); ++n) {
        const auto& [clase, cns] = cli.o.select.at(n);
        orders.emplace_back(text::from_utf8(clase), text::from_utf8(cns));
      }
      auto only = kutil::selection_account(s, orders, error);
      if (!only) {
        refused = text::to_utf8(error);
        break;
      }
      std::tie(bank, account) = *only;
    } else {
      // Command line text is UTF-8 and is converted before it is used with the session; messages
      // coming back are converted the other way.
      bank = text::from_utf8(bank);
      account = text::from_utf8(account);
    }
    kutil::RegisterOutcome moved = kutil::move_first_cheque(s, bank, account, number);
    if (!moved.done) {
      refused = text::to_utf8(moved.message);
      break;
    }
    fmt::print("{}\n", text::to_utf8(moved.message));
  }
  // Reached after success and after a refusal in the loop, so the session opened here is closed
  // before the run starts.
  kdata::close_session();
  return refused;
}

void print_text_summary(const app::RunOutcome& r) {
  fmt::print("Resultado: {} (GlobalResponse {})\n",
             r.global_response == 1 ? "corrida completa" : "corrida terminada antes de tiempo",
             r.global_response);
  fmt::print("Páginas: {}; comprobantes generados: {}; impresos: {}\n", r.pages, r.mail.size(),
             r.printed ? "sí" : "no");
  for (const auto& text : r.rru) fmt::print("Error registrado: {}\n", text);
  // The count of vouchers above covers every entry of r.mail, but only those with text in sent get
  // a line here. A missing name falls back to the supplier.
  for (const auto& m : r.mail) {
    if (!m.sent.empty())
      fmt::print("Correo {:03d} a {} ({}): {}\n", m.nro, m.email.empty() ? "(sin correo)" : m.email,
                 m.name.empty() ? m.supplier : m.name, m.sent);
  }
  if (r.mails_failed > 0) fmt::print("Correos no enviados: {}\n", r.mails_failed);
  if (!r.print_failure.empty()) fmt::print("No se imprimió: {}\n", r.print_failure);
  for (const auto& failure : r.output_failures) fmt::print("Salida incompleta: {}\n", failure);
}

// Merges the configuration with the command line, validates the result, moves the first cheques if
// asked, and only then runs. Status 2 means refused options, configuration or cheque move; 1 a
// selection that could not be stored, a run that gave no outcome or a summary that could not be
// written; 3 a run that ended early; 4 a complete run whose output fell short.
int run_command(RunCli& cli, const CLI::App& sub) {
  std::string error;
  auto config = app::load_config(cli.config, error);
  if (!config) {
    fmt::print(stderr, "voq73 run: {}\n", error);
    return 2;
  }
  // The option counts tell apply_config what was typed, because a value typed equal to the default
  // looks the same as one left out. Either --landscape or --portrait counts as having chosen the
  // orientation.
  app::apply_config(*config, cli.o, sub.count("--dest") > 0, sub.count("--copies") > 0,
                    sub.count("--landscape") + sub.count("--portrait") > 0);
  // The location may come from the configuration, so --db is not marked required and is checked
  // only after the merge.
  if (cli.o.db.empty()) {
    fmt::print(stderr, "voq73 run: falta --db (o [database] location en la configuración)\n");
    return 2;
  }
  // The application the cheque run belongs to, as grant has it.
  if (cli.o.application.empty()) cli.o.application = kserv::kDefaultApplication;
  for (const auto& s : cli.select) {
    std::pair<std::string, std::string> entry;
    app::parse_selection(s, entry);  // checked with the options
    // emplace_back returns an errno value, with 0 for success. Entries are added in the order
    // typed, which is the order promised for --select.
    if (int failed = cli.o.select.emplace_back(entry.first, entry.second); failed != 0) {
      fmt::print(stderr, "voq73 run: no se pudo guardar la selección: {}\n", std::strerror(failed));
      return 1;
    }
  }
  // The font may come from the configuration: it is checked here, once.
  window::DeviceChoice font;
  // Only the validity of the text matters here: the parsed font is dropped and the run receives
  // cli.o.font as a string. An empty font skips the check.
  if (!cli.o.font.empty() && !app::parse_font(cli.o.font, font, error)) {
    fmt::print(stderr, "voq73 run: la fuente (--font, o font en [output]) {}\n", error);
    return 2;
  }
  // This follows the default for the application so that the name finally used is the one checked,
  // and comes before the cheque move so that a bad name changes no numbers.
  for (const std::string* name : {&cli.o.user, &cli.o.application, &cli.o.company}) {
    if (!text::exact_cp1252(*name)) {
      fmt::print(stderr, "voq73 run: \"{}\" tiene caracteres que no se pueden guardar\n", *name);
      return 2;
    }
  }
  // Applied after the parser has finished, so --post wins over any value given with --string99.
  if (cli.post) cli.o.string99 = "0";
  if (cli.print) cli.o.print = true;
  // The parser refuses --print together with --no-print, so the order of these two lines does not
  // matter. With neither, print and print_source keep what they already held.
  if (cli.no_print) cli.o.print = false;
  if (cli.print || cli.no_print) cli.o.print_source = cli.print ? "--print" : "--no-print";

  // The moves are committed on their own and are not undone by a later failure, so they wait until
  // every option has passed its checks. They must precede run_once for the run to start from the
  // new numbers.
  if (!cli.first_cheques.empty()) {
    if (auto refused = move_first_cheques(cli)) {
      fmt::print(stderr, "voq73 run: --first-cheque: {}\n", *refused);
      return 2;
    }
  }
  auto outcome = app::run_once(cli.o, error);
  if (!outcome) {
    fmt::print(stderr, "voq73 run: {}\n", error);
    return 1;
  }
  if (cli.summary == "json") {
    // The run has already taken place by now, so status 1 from here does not mean that nothing was
    // printed or posted.
    if (!app::write_summary(*outcome, stdout)) {
      fmt::print(stderr, "voq73 run: no se pudo escribir el resumen: {}\n", std::strerror(errno));
      return 1;
    }
  } else {
    print_text_summary(*outcome);
  }
  say_waiting_records(*outcome);
  // Tested before the output failures, so a run that ended early returns 3 even when its mail or
  // printing failed too.
  if (outcome->global_response != 1) return 3;
  // The run is complete, but what the user asked of it did not all happen.
  if (!outcome->print_failure.empty() || outcome->mails_failed > 0 ||
      !outcome->output_failures.empty() || outcome->rru_waiting > 0)
    return kOutputFailed;
  return 0;
}

app::Command run{
    "run", "Imprime los cheques y comprobantes de las órdenes seleccionadas",
    [](CLI::App& sub) -> app::Runner {
      // The parser writes through references into this object after the lambda returns. The
      // runner's copy of the pointer keeps it alive, so that copy must stay in the capture.
      auto cli = std::make_shared<RunCli>();
      app::RunOptions& o = cli->o;
      sub.add_option("--config", cli->config, "Archivo de configuración TOML del anfitrión");
      sub.add_option("--db", o.db, "Base de datos (sqlite:RUTA o RUTA)");
      sub.add_option("--user", o.user, "Usuario (CFG:USUARIO)");
      sub.add_option("--app", o.application, "Aplicación (CFG:APLICACION); por omisión CXP");
      sub.add_option("--company", o.company, "Compañía del usuario (GLO:CIAUSR)");
      sub.add_option("--select", cli->select,
                     "Orden a imprimir, CLASE:CONSECUTIVO (N: orden ordinaria; otra clase, "
                     "también vacía: orden global); se repite, en orden")
          ->check(app::spanish_check(
              [](const std::string& value) -> std::string {
                // The parsed pair is thrown away: this only accepts or refuses the value, and an
                // empty string means accepted. run_command parses the text again, so both must use
                // the same parser.
                std::pair<std::string, std::string> entry;
                if (app::parse_selection(value, entry)) return "";
                return "espera CLASE:CONSECUTIVO (un solo \":\" y el consecutivo después), "
                       "no " +
                       value;
              },
              "CLASE:CONSECUTIVO"));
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
      // Both orientation flags act on the same field, so this one is a callback that sets it to
      // false, and the two exclude each other.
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
      sub.add_option("--first-cheque", cli->first_cheques,
                     "Dónde empieza el talonario en la impresora: BANCO:CUENTA:NUMERO, o NUMERO "
                     "para la única cuenta de las órdenes seleccionadas; no por debajo del "
                     "siguiente cheque de la cuenta, y los números saltados quedan DAÑADO "
                     "(no usado); se repite, una vez por cuenta")
          ->check(app::spanish_check(
              [](const std::string& value) -> std::string {
                // Refusing bad values here is what lets move_first_cheques ignore the parser's
                // result later.
                std::string bank, account;
                std::int32_t number = 0;
                if (parse_first_cheque(value, bank, account, number)) return "";
                return "espera BANCO:CUENTA:NUMERO o NUMERO, no " + value;
              },
              "BANCO:CUENTA:NUMERO"));
      sub.add_option("--summary", cli->summary, "Resumen: json")->check(app::one_of({"json"}));
      // sub is captured by reference because run_command reads its option counts when it runs, so
      // the subcommand must outlive the runner.
      return [cli, &sub] { return run_command(*cli, sub); };
    }};

}  // namespace
