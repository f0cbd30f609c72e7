// voq73 cheques: the cheque register listed and filtered, as a table or CSV,
// with totals; --gaps lists the numbers missing in each account's range;
// --bank-file writes the issued-cheque file of one account for its bank
// (app/bank_file.h), --pdf the day's report (app/cheque_report.h);
// --print-pending prints again the cheques that did not reach paper, and
// --confirm takes the clerk's word on printed ones (--damaged: reprinted on
// new numbers).
//
// Reading the register needs the right to run the cheque process (VOQ73), as
// the run does. Exit status 0 listed, 2 wrong options, 1 the database could
// not be read, 3 no right.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "app/cheque_report.h"
#include "app/command.h"
#include "app/command_config.h"
#include "app/csv_output.h"
#include "app/database.h"
#include "app/host.h"
#include "app/spanish_cli.h"
#include "kdata/kdata.h"
#include "kserv/verifi.h"
#include "kutil/bank_file.h"
#include "kutil/cheque_register.h"
#include "report/file_write.h"
#include "text/date.h"
#include "text/money.h"
#include "text/text.h"

namespace {

// Turns the options of one command line into a single ChequeFilter and hands it to one of several
// jobs: confirming, reprinting, the bank file, the PDF, the gaps or the plain list. run_cheques
// checks nearly all the options before it opens the database, then checks the user's right, and
// closes the session on each way out. Register text is cp1252 while options and terminal are
// UTF-8, so text is converted where it crosses: from_utf8 going in, u() coming out. Confirming
// with damaged forms and --print-pending both end in app::print_pending, whose outcome
// report_reprint turns into messages and an exit status.
struct ChequesCli {
  std::string config;
  app::RunOptions who;
  std::string bank, account, status, payee, since, until;
  // Unset means no limit at that end. They go into the filter as they are, still optional.
  std::optional<std::int32_t> from, to;
  bool csv = false, excel = false, gaps = false, order_date = false;
  // bank_file holds the format, a built-in name or the path of a TOML file, not the file to write:
  // that one is output.
  std::string bank_file, output, pdf;
  bool print_pending = false;
  // confirm and damaged stay as typed until the database is open; run_cheques parses them only in
  // the --confirm branch.
  std::string confirm, damaged, printer;
};

// "A-B" or "A" into a range; false when it is neither.
bool parse_range(const std::string& value, std::int32_t& from, std::int32_t& to) {
  // Only the first dash splits, so "1-2-3" leaves "2-3" for the second number and is refused by
  // the digit check, as is a minus sign.
  const std::size_t dash = value.find('-');
  auto number = [](const std::string& digits, std::int32_t& n) {
    // Nine digits at most, so the largest value, 999999999, fits an int32 and std::stoi cannot
    // throw. The digit check also refuses spaces and signs.
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    n = std::stoi(digits);
    // Zero is no cheque number, so "0" and "0-50" are both refused.
    return n > 0;
  };
  // A single number makes a range of one: "120" gives from = to = 120. On failure from may already
  // be set, so callers must not use the outputs when this returns false.
  if (dash == std::string::npos) return number(value, from) && number(value, to);
  return number(value.substr(0, dash), from) && number(value.substr(dash + 1), to) && from <= to;
}

// "N,M,..." into numbers; false when one is not a number.
bool parse_numbers(const std::string& value, std::vector<std::int32_t>& numbers) {
  std::size_t start = 0;
  // The test is <= so that an empty piece at the very end is still looked at: "5," leaves start
  // equal to the size, the piece is "", and the list is refused. An empty value fails in the same
  // way.
  while (start <= value.size()) {
    std::size_t comma = value.find(',', start);
    std::string part = value.substr(start, comma == std::string::npos ? comma : comma - start);
    std::int32_t n = 0, same = 0;
    // parse_range does the digit and size checks; requiring both ends equal keeps real ranges out
    // of the list. "7" gives 7 and 7 and passes, "7-9" gives 7 and 9 and does not.
    if (!parse_range(part, n, same) || n != same) return false;
    numbers.push_back(n);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

// "YYYY-MM-DD" as a day number; nullopt when it is no date.
std::optional<std::int32_t> parse_day(const std::string& value) {
  unsigned year = 0, month = 0, day = 0;
  char tail = 0;
  // The extra %c catches trailing text: "2024-03-05x" converts four items, not three, and is
  // refused. The limits on month and day also keep both within the uint8 fields they are cast to
  // below.
  if (std::sscanf(value.c_str(), "%4u-%2u-%2u%c", &year, &month, &day, &tail) != 3 || month < 1 ||
      month > 12 || day < 1 || day > 31 || year < 1801)
    return std::nullopt;
  text::Date d{static_cast<std::uint8_t>(day), static_cast<std::uint8_t>(month),
               static_cast<std::uint16_t>(year)};
  std::int32_t n = text::day_number(d);
  // A day the month does not have comes back as another date.
  text::Date back = text::from_day_number(n);
  // For example 2023-02-30 passes the limits above, but its day number reads back as a day in
  // March, so the month differs and the date is refused.
  if (back.day != d.day || back.month != d.month) return std::nullopt;
  return n;
}

// A date with year 0 stands for no date and gives an empty cell, as for a cheque that was not
// voided.
std::string date_text(text::Date d) {
  if (d.year == 0) return "";
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

std::string time_text(text::Time t) {
  if (text::time_number(t) == 0) return "";
  return fmt::format("{:02}:{:02}:{:02}", t.hours, t.minutes, t.seconds);
}

// Clipping comes before the conversion because it works on the cp1252 bytes of the column. Use
// this for register text only: options typed by the user are UTF-8 already and would be converted
// twice.
std::string u(std::string_view cp1252) { return text::to_utf8(text::clip(cp1252)); }

// csv: nullptr for the table people read, with pesos and totals.
void print_cheques(const std::vector<kdata::CHQRecord>& cheques, app::CsvOutput* csv) {
  // Count and amount by state, keyed by the UTF-8 text. The map keeps its keys sorted, so the
  // total lines come out in the same order whatever order the cheques have.
  std::map<std::string, std::pair<int, double>> totals;
  if (csv) {
    // The names here and the values in the loop are matched by position alone: a column added to
    // one must be added at the same place in the other.
    csv->row({"banco", "cuenta", "cheque", "fecha", "estado", "valor", "beneficiario", "nit",
              "orden", "comprobante", "usuario", "motivo", "confirmado", "motivo_impresion",
              "emitido", "hora_emitido", "anulado"});
  } else {
    fmt::print(
        "{:<5} {:<12} {:>10} {:<10} {:<10} {:<12} {:<4} {:>18}  {:<30} {:<12} {:<10} {:<10} {}\n",
        "Banco", "Cuenta", "Cheque", "Emitido", "Fecha", "Estado", "Conf", "Valor", "Beneficiario",
        "NIT", "Orden", "Comprob.", "Usuario / motivo");
  }
  for (const auto& c : cheques) {
    const double valor = c.VALOR;
    const std::string estado = u(c.ESTADO.view());
    auto& total = totals[estado];
    total.first += 1;
    total.second += valor;
    // The voucher is its type and document number together, and is left empty when the type is
    // blank, even if a document number is there.
    const std::string voucher =
        c.COMPROBANTE.blank() ? "" : u(c.COMPROBANTE.view()) + " " + u(c.DOCUMENTO.view());
    if (csv) {
      // The usuario column has room for one user: whoever voided the cheque when there is one,
      // else the user who issued it. The table shows both.
      csv->row({u(c.BANCO.view()), u(c.CTA_BCO.view()), u(c.N_CHEQUE.view()), date_text(c.FECHA),
                estado, csv->amount(valor), u(c.BENEFICIARIO.view()), u(c.NIT.view()),
                u(c.CNSCIG.view()), voucher,
                u(c.USUARIO_ANULA.blank() ? c.USUARIO.view() : c.USUARIO_ANULA.view()),
                u(c.MOTIVO.view()), c.CONFIRMADO != 0 ? "si" : "no", u(c.MOTIVO_IMP.view()),
                date_text(c.FECHA_REG), time_text(c.HORA_REG), date_text(c.FECHA_ANULA)});
    } else {
      std::string who = u(c.USUARIO.view());
      // With a void reason the cell grows to, say, "CAJA1 / 2024-03-05 JEFE: ROTO": issuer, then
      // date, user and reason of the void. A print failure reason is added after that, so both can
      // appear.
      if (!c.MOTIVO.blank())
        who += fmt::format(" / {} {}: {}", date_text(c.FECHA_ANULA), u(c.USUARIO_ANULA.view()),
                           u(c.MOTIVO.view()));
      if (!c.MOTIVO_IMP.blank()) who += fmt::format(" / {}", u(c.MOTIVO_IMP.view()));
      // Confirmation is asked of a cheque that is on paper or exported.
      const bool on_paper = estado == "IMPRESO" || estado == "EXPORTADO";
      // The payee is cut to 30 while still cp1252, one byte a character. Cutting after the
      // conversion could split a UTF-8 letter such as Ñ in two.
      fmt::print(
          "{:<5} {:<12} {:>10} {:<10} {:<10} {:<12} {:<4} {:>18}  {:<30} {:<12} {:<10} {:<10} {}\n",
          u(c.BANCO.view()), u(c.CTA_BCO.view()), u(c.N_CHEQUE.view()), date_text(c.FECHA_REG),
          date_text(c.FECHA), estado, on_paper ? (c.CONFIRMADO != 0 ? "sí" : "no") : "",
          text::pesos(valor), u(text::clip(c.BENEFICIARIO.view()).substr(0, 30)), u(c.NIT.view()),
          u(c.CNSCIG.view()), voucher, who);
    }
  }
  // The CSV ends with its last cheque, so a program reading it meets no total lines.
  if (csv) return;
  int count = 0, outstanding = 0;
  double paying = 0;
  for (const auto& [estado, t] : totals) {
    fmt::print("Total {:<12} {:>5} cheques {:>18}\n", estado, t.first, text::pesos(t.second));
    count += t.first;
    // The key goes back to cp1252 because is_outstanding expects the state as the register spells
    // it; "DAÑADO" has other bytes in UTF-8.
    if (!kutil::is_outstanding(text::from_utf8(estado))) continue;
    outstanding += t.first;
    paying += t.second;
  }
  fmt::print("Total            {:>5} cheques\n", count);
  // What the listed cheques pay: voided and spoiled ones left out.
  fmt::print("Girado vigente   {:>5} cheques {:>18}\n", outstanding, text::pesos(paying));
}

void print_gaps(const std::vector<kutil::ChequeGap>& gaps, app::CsvOutput* csv) {
  // The header is written even when no number is missing, so an empty CSV still has its columns.
  // The table prints a sentence instead.
  if (csv) csv->row({"banco", "cuenta", "desde", "hasta", "motivo"});
  for (const auto& g : gaps) {
    if (csv) {
      csv->row({u(g.banco), u(g.cta_bco), std::to_string(g.from), std::to_string(g.to), u(g.why)});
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

// What a reprint did to each cheque, and the exit status it makes: 0 when
// every one is on paper, 4 when some are not, 1 when the host failed.
int report_reprint(const std::optional<app::RunOutcome>& outcome, const std::string& error,
                   const ChequesCli& cli) {
  if (!outcome) {
    fmt::print(stderr, "voq73 cheques: {}\n", error);
    return 1;
  }
  for (const auto& m : outcome->messages)
    if (m.icon == "stop") fmt::print(stderr, "{}: {}\n", m.caption, m.text);
  // No run at all: nothing waited. A run that ended early printed nothing.
  if (outcome->global_response == 0 && outcome->cheques.size() == 0) {
    // Nothing to reprint counts as success, so a script may repeat --print-pending until it
    // returns 0.
    fmt::print("No hay cheques SIN IMPRIMIR que imprimir.\n");
    return 0;
  }
  if (outcome->global_response != 1 && outcome->cheques.size() == 0) {
    fmt::print(stderr,
               "voq73 cheques: la reimpresión no se hizo; los cheques siguen SIN "
               "IMPRIMIR\n");
    // Status 3 here means the run ended before it reached a cheque, as opposed to 4, where it
    // reached some and not all came out.
    return 3;
  }
  int on_paper = 0;
  for (const app::ChequeSummary& c : outcome->cheques) {
    fmt::print("Cheque {} de la cuenta {} {} (orden {}): {}{}\n", c.cheque, c.banco, c.cuenta,
               c.orden, c.estado, c.motivo.empty() ? "" : " (" + c.motivo + ")");
    // Only IMPRESO counts as on paper; a cheque in another state is listed above with its reason
    // but left out of the sum.
    on_paper += c.estado == "IMPRESO" ? 1 : 0;
  }
  fmt::print("Reimpresos: {} de {} cheques\n", on_paper, outcome->cheques.size());
  // Both must hold: a failed output gives status 4 even when no cheque is counted as unprinted.
  if (outcome->cheques_unprinted == 0 && outcome->output_failures.empty()) return 0;
  fmt::print(stderr,
             "{} cheques siguen SIN IMPRIMIR: revise la impresora y repita voq73 cheques --db {} "
             "--user {} --print-pending{}\n",
             outcome->cheques_unprinted, cli.who.db, cli.who.user,
             cli.printer.empty() ? std::string() : " --printer " + cli.printer);
  return 4;
}

// The filter as the report prints it (UTF-8).
std::string filter_text(const ChequesCli& cli) {
  std::string f;
  // Skips empty values and puts the comma before each later part, so the text never starts or ends
  // with one. A bank 01 and --from 100 give "banco 01, desde el número 100".
  auto add = [&](std::string_view name, const std::string& value) {
    if (value.empty()) return;
    if (!f.empty()) f += ", ";
    f += name;
    f += " ";
    f += value;
  };
  add("banco", cli.bank);
  add("cuenta", cli.account);
  add("desde el n\u00famero", cli.from ? std::to_string(*cli.from) : "");
  add("hasta el n\u00famero", cli.to ? std::to_string(*cli.to) : "");
  // The same two dates filter by issue day or by order date, so the printed text has to say which
  // one was used.
  const char* which = cli.order_date ? "de la orden" : "de emisi\u00f3n";
  add(std::string("desde la fecha ") + which, cli.since);
  add(std::string("hasta la fecha ") + which, cli.until);
  add("estado", cli.status);
  add("beneficiario", cli.payee);
  return f.empty() ? "todos los cheques del registro" : f;
}

// The issued-cheque file of one account: the cheques issued in the period
// and those voided or spoiled in it (a void dates the cheque's last event).
int write_bank_file(kdata::Session& s, const kutil::ChequeFilter& filter,
                    const kutil::BankFormat& format, const std::string& path) {
  std::string error;
  std::size_t several = 0;
  // several tells apart two failures that both return no rows: more than one account matching,
  // which the user cures with --account (status 2), and a read that failed (status 1).
  auto rows = kutil::bank_file_cheques(s, filter, error, &several);
  if (!rows) {
    fmt::print(stderr, "voq73 cheques: {}{}\n", error,
               several > 1 ? ": indique --account BANCO:CUENTA" : "");
    return several > 1 ? 2 : 1;
  }
  // Used only to name the account in the closing message. It is empty when no cheque matched, and
  // the file is written all the same if the format allows it.
  std::set<std::pair<std::string, std::string>> accounts;
  for (const auto& c : *rows) accounts.emplace(c.BANCO.clip(), c.CTA_BCO.clip());
  // The whole file is built in memory first, so a cheque the format cannot hold stops the job
  // before anything is written to path.
  auto bytes = kutil::bank_file_bytes(format, *rows, text::from_day_number(text::today()), error);
  if (!bytes) {
    fmt::print(stderr, "voq73 cheques: {}\n", error);
    return 2;
  }
  report::Status st = report::write_whole_file(path, *bytes, "el archivo para el banco");
  if (!st.ok()) {
    fmt::print(stderr, "voq73 cheques: {}\n", st.message());
    return 1;
  }
  const std::string account = accounts.empty() ? std::string("ninguna cuenta")
                                               : "la cuenta " + u(accounts.begin()->first) + " " +
                                                     u(accounts.begin()->second);
  fmt::print("Archivo para el banco {} ({}): {} cheques de {}\n", path, format.name, rows->size(),
             account);
  return 0;
}

int run_cheques(ChequesCli& cli) {
  std::string error;
  auto config = app::load_config(cli.config, error);
  if (!config) {
    fmt::print(stderr, "voq73 cheques: {}\n", error);
    return 2;
  }
  app::apply_config(*config, cli.who, false, false, false);
  // Checked after apply_config, so a database or user given by the configuration file is enough
  // and the option may be left out.
  for (const auto& [value, missing] :
       {std::pair{&cli.who.db, app::missing_db()}, {&cli.who.user, app::missing_user()}}) {
    if (value->empty()) {
      fmt::print(stderr, "voq73 cheques: {}\nUse --help para ver las opciones.\n", missing);
      return 2;
    }
  }
  kutil::ChequeFilter filter;
  // Each typed date is paired with the filter field it fills, so both get the same check. An empty
  // one leaves its field unset, which means no limit on that side.
  for (auto [given, day] :
       {std::pair{&cli.since, &filter.from_day}, {&cli.until, &filter.to_day}}) {
    if (given->empty()) continue;
    *day = parse_day(*given);
    if (!*day) {
      fmt::print(stderr, "voq73 cheques: la fecha {} no es AAAA-MM-DD\n", *given);
      return 2;
    }
  }
  const auto user = text::exact_cp1252(cli.who.user);
  const auto application = text::exact_cp1252(
      cli.who.application.empty() ? std::string(kserv::kDefaultApplication) : cli.who.application);
  if (!user || !application) {
    fmt::print(stderr,
               "voq73 cheques: el usuario o la aplicación tiene caracteres que no se "
               "pueden guardar\n");
    return 2;
  }
  // The reprint runs as this user of this application.
  cli.who.application = text::to_utf8(*application);
  filter.banco = text::from_utf8(cli.bank);
  filter.cta_bco = text::from_utf8(cli.account);
  // --account BANCO:CUENTA names the bank too.
  if (const std::size_t colon = cli.account.find(':'); colon != std::string::npos) {
    const std::string bank = text::from_utf8(cli.account.substr(0, colon));
    // Naming the bank twice is fine when both agree: --bank 01 with --account 01:555 passes,
    // --bank 02 does not.
    if (!filter.banco.empty() && filter.banco != bank) {
      fmt::print(stderr, "voq73 cheques: --bank {} y --account {} nombran bancos distintos\n",
                 cli.bank, cli.account);
      return 2;
    }
    filter.banco = bank;
    // Replaces the whole "01:555" stored above with "555"; left as it was, the filter would match
    // no account by that text.
    filter.cta_bco = text::from_utf8(cli.account.substr(colon + 1));
  }
  filter.order_date = cli.order_date;
  if (!cli.bank_file.empty() && cli.output.empty()) {
    fmt::print(stderr, "voq73 cheques: --bank-file necesita -o ARCHIVO\n");
    return 2;
  }
  // Doubles as the switch for the bank file further down: it has a value only when --bank-file was
  // given and its format loaded.
  std::optional<kutil::BankFormat> format;
  if (!cli.bank_file.empty()) {
    format = kutil::load_bank_format(cli.bank_file, error);
    if (!format) {
      fmt::print(stderr, "voq73 cheques: {}\n", error);
      return 2;
    }
  }
  filter.from_number = cli.from;
  filter.to_number = cli.to;
  filter.estado = text::from_utf8(cli.status);
  filter.payee = text::from_utf8(cli.payee);
  // Listing the register, or its gaps, only reads.
  const bool writes = !cli.confirm.empty() || cli.print_pending;
  if (auto failed =
          writes ? app::open_database(cli.who.db) : app::open_database_read_only(cli.who.db)) {
    fmt::print(stderr, "voq73 cheques: {}\n", *failed);
    return 1;
  }
  // From here on each return must close the session first, and s must not be used after that.
  kdata::Session& s = kdata::session();
  s.CFG.USUARIO = *user;
  s.CFG.APLICACION = *application;
  // A zero answer refuses the user. This comes before any register read or change, and this code
  // prints nothing of its own when it happens.
  if (kserv::O_VERIFI(*user, *application, kserv::kDefaultProcess) == 0) {
    kdata::close_session();
    return 3;
  }
  int status = 0;
  if (!cli.confirm.empty()) {
    kutil::ConfirmRequest request;
    request.banco = filter.banco;
    request.cta_bco = filter.cta_bco;
    // The bank is required because the same cheque number can exist in several banks; the account
    // may stay empty. The other filters, such as dates or state, play no part in a confirmation.
    if (request.banco.empty() || !parse_range(cli.confirm, request.from, request.to) ||
        (!cli.damaged.empty() && !parse_numbers(cli.damaged, request.damaged))) {
      kdata::close_session();
      fmt::print(stderr,
                 "voq73 cheques: --confirm espera --bank BANCO [--account CUENTA] y un rango "
                 "DESDE-HASTA; --damaged, números separados por comas\n");
      return 2;
    }
    // A damaged form is spoiled: the right to void, as voq73 void asks.
    if (!request.damaged.empty() &&
        kserv::O_VERIFI(*user, *application, kutil::kVoidProcess) == 0) {
      kdata::close_session();
      return 3;
    }
    kutil::ConfirmOutcome confirmed = kutil::confirm_cheques(s, request);
    // The outcome carries all that is needed below, so the session closes here, ahead of the
    // reprint, which is given the database in cli.who.
    kdata::close_session();
    if (!confirmed.done) {
      fmt::print(stderr, "voq73 cheques: {}\n", text::to_utf8(confirmed.message));
      return 2;
    }
    fmt::print("{}\n", text::to_utf8(confirmed.message));
    if (confirmed.replaced.empty()) return 0;
    // The vouchers of the damaged forms go out again on their new numbers.
    kutil::ChequeFilter fresh;
    fresh.banco = filter.banco;
    fresh.cta_bco = filter.cta_bco;
    for (const kutil::Replacement& r : confirmed.replaced) {
      // Widens one range to cover the new numbers. With 205, 203 and 207, value_or makes the first
      // both ends, then the range grows to 203-205 and 203-207. It is a span, not a list, so
      // numbers in between fall inside it too.
      const std::int32_t n = std::stoi(r.new_cheque);
      fresh.from_number = std::min(fresh.from_number.value_or(n), n);
      fresh.to_number = std::max(fresh.to_number.value_or(n), n);
    }
    cli.who.printer = cli.printer;
    auto outcome = app::print_pending(cli.who, fresh, error);
    return report_reprint(outcome, error, cli);
  }
  if (cli.print_pending) {
    // This session served only to check the right. print_pending receives the run options, not s,
    // so it is closed before the call.
    kdata::close_session();
    cli.who.printer = cli.printer;
    auto outcome = app::print_pending(cli.who, filter, error);
    return report_reprint(outcome, error, cli);
  }
  app::CsvOutput csv(cli.excel);
  // The null pointer is what selects the table in print_cheques and print_gaps; --excel alone is
  // enough to get CSV.
  app::CsvOutput* as_csv = cli.csv || cli.excel ? &csv : nullptr;
  // The order of these branches settles which job wins when several options are given: bank file,
  // then PDF, then gaps, then the list.
  if (format) {
    status = write_bank_file(s, filter, *format, cli.output);
    kdata::close_session();
    return status;
  }
  if (!cli.pdf.empty()) {
    auto cheques = kutil::list_cheques(s, filter, error);
    // The rows are already in memory, so the database is not held open while the PDF is made.
    kdata::close_session();
    if (!cheques) {
      fmt::print(stderr, "voq73 cheques: {}\n", text::to_utf8(error));
      return 1;
    }
    const text::Date now = text::from_day_number(text::today());
    const text::Time at = text::from_time_number(text::clock_now());
    const std::string made =
        fmt::format("{} {} por {}", date_text(now), time_text(at), cli.who.user);
    // filter_text and the heading are built in UTF-8 and converted here, since the report takes
    // cp1252 like the cheque rows.
    report::Status st = app::write_cheque_report(*cheques, text::from_utf8(filter_text(cli)),
                                                 text::from_utf8(made), cli.pdf);
    if (!st.ok()) {
      fmt::print(stderr, "voq73 cheques: {}\n", st.message());
      return 1;
    }
    fmt::print("Relación de {} cheques en {}\n", cheques->size(), cli.pdf);
    return 0;
  }
  if (cli.gaps) {
    auto gaps = kutil::cheque_gaps(s, filter, error);
    if (gaps)
      print_gaps(*gaps, as_csv);
    else
      status = 1;
  } else {
    auto cheques = kutil::list_cheques(s, filter, error);
    if (cheques)
      print_cheques(*cheques, as_csv);
    else
      status = 1;
  }
  kdata::close_session();
  // Reached with a status other than 0 only when the gaps or the list could not be read; error was
  // filled by that call.
  if (status != 0) fmt::print(stderr, "voq73 cheques: {}\n", text::to_utf8(error));
  return status;
}

app::Command cheques{
    "cheques", "Lista el registro de cheques (girados, anulados, dañados) o los números que faltan",
    [](CLI::App& sub) -> app::Runner {
      // The options keep references to these fields and are filled in after this function has
      // returned, so the struct lives on the heap and the returned runner shares its ownership.
      auto cli = std::make_shared<ChequesCli>();
      app::add_config_option(sub, cli->config);
      sub.add_option("--db", cli->who.db, "Base de datos (sqlite:RUTA o RUTA)");
      sub.add_option("--user", cli->who.user, "Usuario que consulta");
      sub.add_option("--app", cli->who.application, "Aplicación; por omisión CXP");
      sub.add_option("--bank", cli->bank, "Solo los cheques de este banco");
      sub.add_option("--account", cli->account,
                     "Solo los de esta cuenta bancaria (CUENTA, o BANCO:CUENTA)");
      sub.add_option("--from", cli->from, "Desde este número de cheque")
          ->check(app::in_range(0, INT32_MAX));
      sub.add_option("--to", cli->to, "Hasta este número de cheque")
          ->check(app::in_range(0, INT32_MAX));
      sub.add_option("--since", cli->since,
                     "Desde este día de emisión (AAAA-MM-DD; con --order-date, de la orden)");
      sub.add_option("--until", cli->until,
                     "Hasta este día de emisión (AAAA-MM-DD; con --order-date, de la orden)");
      sub.add_flag("--order-date", cli->order_date,
                   "--since y --until filtran por la fecha del cheque (la de su orden), no por el "
                   "día en que se giró");
      sub.add_option("--bank-file", cli->bank_file,
                     "Escribe el archivo de cheques girados y anulados para el banco, de una "
                     "cuenta, en este formato: csv, ancho-fijo o un archivo TOML (con -o)");
      sub.add_option("-o,--output", cli->output, "Archivo que escribe --bank-file");
      sub.add_option("--pdf", cli->pdf,
                     "Escribe la relación de los cheques listados en un PDF carta, por cuenta, "
                     "con totales y firmas");
      sub.add_option("--status", cli->status, "Solo los de este estado")
          ->check(
              app::one_of({"GIRADO", "IMPRESO", "EXPORTADO", "SIN IMPRIMIR", "ANULADO", "DAÑADO"}));
      sub.add_option("--payee", cli->payee, "Solo los de un beneficiario que contenga este texto");
      sub.add_flag("--csv", cli->csv, "En CSV, sin totales");
      sub.add_flag("--excel", cli->excel,
                   "En CSV para una hoja de cálculo en español (implica --csv): punto y coma, "
                   "BOM UTF-8, fin de línea CRLF y coma decimal");
      sub.add_flag("--gaps", cli->gaps, "Los números que faltan en el rango de cada cuenta");
      sub.add_option("--company", cli->who.company, "Compañía del usuario, para reimprimir");
      // The option is kept in a variable so that --confirm can exclude it: giving both is refused
      // while parsing, before run_cheques would have to choose.
      auto* pending = sub.add_flag(
          "--print-pending", cli->print_pending,
          "Imprime de nuevo, en sus mismos números, los cheques SIN IMPRIMIR (los que pasan "
          "los filtros): no contabiliza ni toma números");
      sub.add_option("--confirm", cli->confirm,
                     "DESDE-HASTA: los cheques impresos de la cuenta (--bank, --account) "
                     "salieron bien, salvo los de --damaged")
          ->excludes(pending);
      sub.add_option("--damaged", cli->damaged,
                     "Con --confirm: los números dañados, separados por comas; cada uno queda "
                     "DAÑADO y su comprobante se imprime en el siguiente número de la cuenta");
      sub.add_option("--printer", cli->printer,
                     "Cola de CUPS para --print-pending y --damaged (por omisión, la "
                     "predeterminada)");
      return [cli] { return run_cheques(*cli); };
    }};

}  // namespace
