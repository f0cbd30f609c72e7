// voq73 cheques: the cheque register listed and filtered, as a table or CSV,
// with totals; --gaps lists the numbers missing in each account's range.
//
// Reading the register needs the right to run the cheque process (VOQ73), as
// the run does. Exit status 0 listed, 2 wrong options, 1 the database could
// not be read, 3 no right.
#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <memory>

#include "app/command.h"
#include "app/database.h"
#include "app/host.h"
#include "app/spanish_cli.h"
#include "kdata/kdata.h"
#include "kserv/verifi.h"
#include "kutil/cheque_register.h"
#include "text/date.h"
#include "text/text.h"

namespace {

// The parsed options of one run. Of `who` only the database, user and application are bound to
// options here; `from` and `to` stay unset when not given, which leaves that end of the number
// range open.
struct ChequesCli {
  std::string config;
  app::RunOptions who;
  std::string bank, account, status, payee, since, until;
  std::optional<std::int32_t> from, to;
  bool csv = false, gaps = false;
};

// "YYYY-MM-DD" as a day number; nullopt when it is no date.
std::optional<std::int32_t> parse_day(const std::string& value) {
  // The trailing %c catches leftovers: "2024-02-10x" fills four fields instead of three and is
  // refused. The widths are maxima, so "2024-2-5" is accepted as well.
  unsigned year = 0, month = 0, day = 0;
  char tail = 0;
  if (std::sscanf(value.c_str(), "%4u-%2u-%2u%c", &year, &month, &day, &tail) != 3 || month < 1 ||
      month > 12 || day < 1 || day > 31 || year < 1801)
    return std::nullopt;
  text::Date d{static_cast<std::uint8_t>(day), static_cast<std::uint8_t>(month),
               static_cast<std::uint16_t>(year)};
  std::int32_t n = text::day_number(d);
  // A day the month does not have comes back as another date.
  text::Date back = text::from_day_number(n);
  // 2023-02-30 passes the range test above but comes back as a day in March, so the month differs.
  // The year needs no comparison: December has 31 days, so a day of at most 31 cannot roll into
  // another year.
  if (back.day != d.day || back.month != d.month) return std::nullopt;
  return n;
}

// A date with year 0 counts as no date and gives an empty text, which keeps its column in place in
// the table and in the CSV.
std::string date_text(text::Date d) {
  if (d.year == 0) return "";
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

// Clips the field while it is still Windows-1252, one byte per character, and converts it
// afterwards.
std::string u(std::string_view cp1252) { return text::to_utf8(text::clip(cp1252)); }

// A CSV field, quoted when it holds a separator, a quote or a line break.
std::string csv_field(const std::string& v) {
  // A plain value passes unchanged; otherwise it is wrapped in quotes and its own quotes are
  // doubled, so a"b becomes "a""b".
  if (v.find_first_of(",\"\n") == std::string::npos) return v;
  std::string quoted = "\"";
  for (char c : v) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// Prints the cheques in the order received, then, for the table only, a count and a sum per state
// and the overall count. CSV ends after the last row so that every line has the same columns.
void print_cheques(const std::vector<kdata::CHQRecord>& cheques, bool csv) {
  const char* header[] = {"banco",        "cuenta", "cheque", "fecha",       "estado",  "valor",
                          "beneficiario", "nit",    "orden",  "comprobante", "usuario", "motivo"};
  // Count and sum by state. The map creates a state's entry at zero when it first appears, and its
  // ordering fixes the order of the total lines.
  std::map<std::string, std::pair<int, double>> totals;
  if (csv) {
    std::string line;
    for (const char* h : header) line += std::string(line.empty() ? "" : ",") + h;
    fmt::print("{}\n", line);
  } else {
    fmt::print("{:<5} {:<12} {:>10} {:<10} {:<8} {:>16}  {:<30} {:<12} {:<10} {:<10} {}\n", "Banco",
               "Cuenta", "Cheque", "Fecha", "Estado", "Valor", "Beneficiario", "NIT", "Orden",
               "Comprob.", "Usuario / motivo");
  }
  for (const auto& c : cheques) {
    const double valor = c.VALOR;
    const std::string estado = u(c.ESTADO.view());
    auto& total = totals[estado];
    total.first += 1;
    total.second += valor;
    const std::string voucher =
        c.COMPROBANTE.blank() ? "" : u(c.COMPROBANTE.view()) + " " + u(c.DOCUMENTO.view());
    if (csv) {
      // These twelve values must stay in the order of `header`, since nothing but position ties
      // them together. The user column holds whoever voided the cheque when there is one,
      // otherwise the user who recorded it.
      const std::string fields[] = {
          u(c.BANCO.view()),
          u(c.CTA_BCO.view()),
          u(c.N_CHEQUE.view()),
          date_text(c.FECHA),
          estado,
          fmt::format("{:.2f}", valor),
          u(c.BENEFICIARIO.view()),
          u(c.NIT.view()),
          u(c.CNSCIG.view()),
          voucher,
          u(c.USUARIO_ANULA.blank() ? c.USUARIO.view() : c.USUARIO_ANULA.view()),
          u(c.MOTIVO.view())};
      std::string line;
      for (std::size_t n = 0; n < std::size(fields); ++n)
        line += (n == 0 ? "" : ",") + csv_field(fields[n]);
      fmt::print("{}\n", line);
    } else {
      // The table has one last column for both users: "ANA" for a cheque without a reason, "ANA /
      // LUIS: motivo" for one that has it.
      std::string who = u(c.USUARIO.view());
      if (!c.MOTIVO.blank())
        who += fmt::format(" / {}: {}", u(c.USUARIO_ANULA.view()), u(c.MOTIVO.view()));
      fmt::print("{:<5} {:<12} {:>10} {:<10} {:<8} {:>16.2f}  {:<30} {:<12} {:<10} {:<10} {}\n",
                 u(c.BANCO.view()), u(c.CTA_BCO.view()), u(c.N_CHEQUE.view()), date_text(c.FECHA),
                 estado, valor, u(c.BENEFICIARIO.view()).substr(0, 30), u(c.NIT.view()),
                 u(c.CNSCIG.view()), voucher, who);
    }
  }
  if (csv) return;
  int count = 0;
  for (const auto& [estado, t] : totals) {
    fmt::print("Total {:<8} {:>5} cheques {:>16.2f}\n", estado, t.first, t.second);
    count += t.first;
  }
  fmt::print("Total        {:>5} cheques\n", count);
}

// A gap is an inclusive range, so equal ends mean a single missing number and take the singular
// sentence. With no gaps the CSV is just its header, while the table says so in words.
void print_gaps(const std::vector<kutil::ChequeGap>& gaps, bool csv) {
  if (csv) fmt::print("banco,cuenta,desde,hasta,motivo\n");
  for (const auto& g : gaps) {
    if (csv) {
      fmt::print("{},{},{},{},{}\n", csv_field(u(g.banco)), csv_field(u(g.cta_bco)), g.from, g.to,
                 csv_field(u(g.why)));
    } else if (g.from == g.to) {
      fmt::print("Falta el cheque {} de la cuenta {} {}: {}\n", g.from, u(g.banco), u(g.cta_bco),
                 u(g.why));
    } else {
      fmt::print("Faltan los cheques {} a {} de la cuenta {} {}: {}\n", g.from, g.to, u(g.banco),
                 u(g.cta_bco), u(g.why));
    }
  }
  if (!csv && gaps.empty()) fmt::print("No falta ning\u00fan n\u00famero en el registro.\n");
}

// Settles every option before opening the database, so wrong ones give status 2 without touching
// it. The access check follows, and the register is read only after it passes.
int run_cheques(ChequesCli& cli) {
  std::string error;
  auto config = app::load_config(cli.config, error);
  if (!config) {
    fmt::print(stderr, "voq73 cheques: {}\n", error);
    return 2;
  }
  // Has to run before the test below, so that a database and user set in the configuration file
  // count as given.
  app::apply_config(*config, cli.who, false, false, false);
  if (cli.who.db.empty() || cli.who.user.empty()) {
    fmt::print(stderr,
               "voq73 cheques: faltan --db y --user (o [database] y [user] en la "
               "configuración)\n");
    return 2;
  }
  kutil::ChequeFilter filter;
  // Pairs each date option with the filter bound it fills. An empty option leaves its bound unset,
  // and a text that is no date stops the run rather than listing without that limit.
  for (auto [given, day] :
       {std::pair{&cli.since, &filter.from_day}, {&cli.until, &filter.to_day}}) {
    if (given->empty()) continue;
    *day = parse_day(*given);
    if (!*day) {
      fmt::print(stderr, "voq73 cheques: la fecha {} no es AAAA-MM-DD\n", *given);
      return 2;
    }
  }
  // The access check decides by these two names, so a character that cannot be stored exactly is
  // refused here. The filter texts below are converted without that refusal.
  const auto user = text::exact_cp1252(cli.who.user);
  const auto application = text::exact_cp1252(
      cli.who.application.empty() ? std::string(kserv::kDefaultApplication) : cli.who.application);
  if (!user || !application) {
    fmt::print(stderr,
               "voq73 cheques: el usuario o la aplicación tiene caracteres que no se "
               "pueden guardar\n");
    return 2;
  }
  filter.banco = text::from_utf8(cli.bank);
  filter.cta_bco = text::from_utf8(cli.account);
  filter.from_number = cli.from;
  filter.to_number = cli.to;
  filter.estado = text::from_utf8(cli.status);
  filter.payee = text::from_utf8(cli.payee);
  if (auto failed = app::open_database(cli.who.db)) {
    fmt::print(stderr, "voq73 cheques: {}\n", *failed);
    return 1;
  }
  kdata::Session& s = kdata::session();
  s.CFG.USUARIO = *user;
  s.CFG.APLICACION = *application;
  // Zero means no right. The session is closed on this path too, and no cheque has been read yet.
  if (kserv::O_VERIFI(*user, *application, kserv::kDefaultProcess) == 0) {
    kdata::close_session();
    return 3;
  }
  int status = 0;
  // One filter serves both listings, and each reports failure by an empty result with its message
  // in `error`.
  if (cli.gaps) {
    auto gaps = kutil::cheque_gaps(s, filter, error);
    if (gaps)
      print_gaps(*gaps, cli.csv);
    else
      status = 1;
  } else {
    auto cheques = kutil::list_cheques(s, filter, error);
    if (cheques)
      print_cheques(*cheques, cli.csv);
    else
      status = 1;
  }
  kdata::close_session();
  // The register functions leave their message in Windows-1252, hence the conversion here and not
  // for the configuration error above. `error` is a local string, so it outlives the closed
  // session.
  if (status != 0) fmt::print(stderr, "voq73 cheques: {}\n", text::to_utf8(error));
  return status;
}

app::Command cheques{
    "cheques", "Lista el registro de cheques (girados, anulados, dañados) o los números que faltan",
    [](CLI::App& sub) -> app::Runner {
      // The options write into this object when the command line is parsed, after this function
      // has returned. The runner's copy of the pointer keeps it alive until then and through the
      // run.
      auto cli = std::make_shared<ChequesCli>();
      sub.add_option("--config", cli->config, "Archivo de configuración TOML del anfitrión");
      sub.add_option("--db", cli->who.db, "Base de datos (sqlite:RUTA o RUTA)");
      sub.add_option("--user", cli->who.user, "Usuario que consulta");
      sub.add_option("--app", cli->who.application, "Aplicación; por omisión CXP");
      sub.add_option("--bank", cli->bank, "Solo los cheques de este banco");
      sub.add_option("--account", cli->account, "Solo los de esta cuenta bancaria");
      sub.add_option("--from", cli->from, "Desde este número de cheque")
          ->check(app::in_range(0, INT32_MAX));
      sub.add_option("--to", cli->to, "Hasta este número de cheque")
          ->check(app::in_range(0, INT32_MAX));
      sub.add_option("--since", cli->since, "Desde esta fecha del cheque (AAAA-MM-DD)");
      sub.add_option("--until", cli->until, "Hasta esta fecha del cheque (AAAA-MM-DD)");
      // The choices are matched as typed, in UTF-8; run_cheques converts the chosen one before it
      // is compared with the register.
      sub.add_option("--status", cli->status, "Solo los de este estado")
          ->check(app::one_of({"IMPRESO", "ANULADO", "DAÑADO"}));
      sub.add_option("--payee", cli->payee, "Solo los de un beneficiario que contenga este texto");
      sub.add_flag("--csv", cli->csv, "En CSV, sin totales");
      sub.add_flag("--gaps", cli->gaps, "Los números que faltan en el rango de cada cuenta");
      return [cli] { return run_cheques(*cli); };
    }};

}  // namespace
