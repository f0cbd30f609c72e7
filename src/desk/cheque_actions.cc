/*
 * Prints pending cheques, records the clerk's confirmations and writes the bank and list files,
 * turning each outcome into Spanish text for the desk. Both print functions build their options
 * with reprint_options and end in print_into, which appends to one PaperResult, so several prints
 * can share a result. confirm_and_reprint writes to the register first, closes its session, and
 * then prints what was damaged. The two file writers instead read their rows in a session, close
 * it, and write the file from memory. They report failure through `error`, while the print
 * functions put theirs among the result's lines.
 */
#include "desk/cheque_actions.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>

#include "app/cheque_report.h"
#include "app/database.h"
#include "desk/run_result.h"
#include "desk/run_ui.h"
#include "kdata/kdata.h"
#include "kutil/bank_file.h"
#include "report/file_write.h"
#include "text/date.h"
#include "text/text.h"

namespace desk {

namespace {

// A print that posts nothing, on `printer`, as `base`'s user, shown on
// `ui` (a PaperUi: no device dialog, no previewer), or the console form.
app::RunOptions reprint_options(const app::RunOptions& base, const std::string& printer,
                                window::Ui* ui) {
  // A copy, so the caller's options stay as they were. The selection is dropped because the filter
  // handed to print_into decides which cheques go.
  app::RunOptions o = base;
  o.select.clear();
  o.printer = printer;
  o.ui = ui;
  return o;
}

// Appends to `result` and never clears it: confirm_and_reprint calls this once per account. A
// failed or empty run adds one line and returns, leaving what earlier calls put there.
void print_into(PaperResult& result, const app::RunOptions& o, const kutil::ChequeFilter& filter) {
  std::string error;
  std::optional<app::RunOutcome> outcome = app::print_pending(o, filter, error);
  if (!outcome) {
    result.lines.push_back("No se pudieron imprimir los cheques: " + error);
    return;
  }
  if (outcome->cheques.empty()) {
    result.lines.push_back("No había cheques sin imprimir que imprimir.");
    return;
  }
  // One headline at most, tested in this order: a finished print with its pages, then the reason
  // it failed, then jobs that were sent but not all printed. When none applies there is no
  // headline, and the lines of the jobs below still follow.
  if (outcome->printed)
    result.lines.push_back(fmt::format(
        "Se enviaron {} páginas a {}.", outcome->pages,
        o.printer.empty() ? "la impresora predeterminada" : "la impresora " + o.printer));
  else if (!outcome->print_failure.empty())
    result.lines.push_back("No se pudo imprimir: " + outcome->print_failure);
  else if (sent_to_print(*outcome))
    result.lines.push_back(
        "No se imprimieron todos los trabajos: cada uno dice abajo lo que pasó.");
  for (std::string& line : job_lines(*outcome)) result.lines.push_back(std::move(line));
  // Held in a variable because it serves twice: for the paper lines here and for the result's
  // cheques at the end.
  std::vector<app::ChequeSummary> cheques = cheques_of(*outcome);
  for (std::string& line : paper_lines(cheques)) result.lines.push_back(std::move(line));
  for (const std::string& text : outcome->rru) result.lines.push_back("Error registrado: " + text);
  for (const auto& f : outcome->output_failures) result.lines.push_back("Salida incompleta: " + f);
  for (const auto& m : outcome->messages)
    result.lines.push_back(fmt::format("Aviso — {}: {}", m.caption, m.text));
  result.cheques.insert(result.cheques.end(), cheques.begin(), cheques.end());
}

}  // namespace

PaperResult print_pending_cheques(const app::RunOptions& base, const kutil::ChequeFilter& filter,
                                  const std::string& printer, window::Ui* ui) {
  PaperResult result;
  result.printer = printer;
  std::optional<PaperUi> paper_ui;
  // The options carry a raw pointer to this wrapper, so it has to live in this function until
  // print_into returns. With no `ui` the optional stays empty and the pointer passed is null.
  if (ui) paper_ui.emplace(*ui);
  print_into(result, reprint_options(base, printer, paper_ui ? &*paper_ui : nullptr), filter);
  return result;
}

PaperResult confirm_and_reprint(const app::RunOptions& base,
                                const std::vector<kutil::ConfirmRequest>& requests,
                                const std::string& printer, window::Ui* ui) {
  PaperResult result;
  result.printer = printer;
  // The new numbers of each account, to print them.
  std::map<std::pair<std::string, std::string>, std::vector<std::int32_t>> replaced;
  // Without a database nothing is confirmed or printed, and the result holds this single line.
  if (auto failed = app::open_database(base.db)) {
    result.lines.push_back("No se pudo abrir la base de datos: " + *failed);
    return result;
  }
  kdata::Session& s = kdata::session();
  // confirm_cheques gets the session and the request but no user, so the user is set in the
  // session before the first request, in Windows-1252 as the session's texts are.
  s.CFG.USUARIO = text::from_utf8(base.user);
  for (const kutil::ConfirmRequest& r : requests) {
    kutil::ConfirmOutcome done = kutil::confirm_cheques(s, r);
    const std::string said = text::to_utf8(done.message);
    // A refusal adds no numbers to `replaced`, so nothing of that request is printed below; the
    // loop goes on to the next.
    if (!done.done) {
      result.lines.push_back(
          fmt::format("No se confirmaron los cheques {}-{} de la cuenta {} {}: {}", r.from, r.to,
                      text::to_utf8(r.banco), text::to_utf8(r.cta_bco), said));
      continue;
    }
    result.lines.push_back(said + ".");
    for (const kutil::Replacement& n : done.replaced) {
      // The new number comes as text. One that does not start with digits leaves the zero set here
      // and is skipped by the test below; "00123" gives 123.
      std::int32_t number = 0;
      std::from_chars(n.new_cheque.data(), n.new_cheque.data() + n.new_cheque.size(), number);
      if (number > 0) replaced[{r.banco, r.cta_bco}].push_back(number);
    }
  }
  // The session ends before any printing, since print_into is used with none open, as in
  // print_pending_cheques.
  kdata::close_session();
  std::optional<PaperUi> paper_ui;
  if (ui) paper_ui.emplace(*ui);
  const app::RunOptions o = reprint_options(base, printer, paper_ui ? &*paper_ui : nullptr);
  for (const auto& [account, numbers] : replaced) {
    kutil::ChequeFilter f;
    f.banco = account.first;
    f.cta_bco = account.second;
    // One range per account, from its lowest to its highest new number: 1003, 1001 and 1002 give
    // 1001 to 1003, printed in a single call. The vector cannot be empty, because an account
    // enters the map only with a number.
    f.from_number = *std::min_element(numbers.begin(), numbers.end());
    f.to_number = *std::max_element(numbers.begin(), numbers.end());
    print_into(result, o, f);
  }
  return result;
}

std::optional<std::string> write_bank_file(const app::RunOptions& base,
                                           const kutil::ChequeFilter& filter,
                                           const std::string& format, const std::string& path,
                                           std::string& error) {
  // The format is loaded before the database is opened, so a bad one fails without a session to
  // close.
  auto loaded = kutil::load_bank_format(format, error);
  if (!loaded) return std::nullopt;
  if (auto failed = app::open_database(base.db)) {
    error = *failed;
    return std::nullopt;
  }
  auto rows = kutil::bank_file_cheques(kdata::session(), filter, error, nullptr);
  // Closed before the rows are tested, so the failing path leaves no session open either.
  kdata::close_session();
  if (!rows) return std::nullopt;
  // The whole content is built in memory first; if the format cannot hold the rows, `path` has not
  // been touched.
  auto bytes = kutil::bank_file_bytes(*loaded, *rows, text::from_day_number(text::today()), error);
  if (!bytes) return std::nullopt;
  report::Status st = report::write_whole_file(path, *bytes, "el archivo para el banco");
  if (!st.ok()) {
    error = st.message();
    return std::nullopt;
  }
  return fmt::format("Archivo para el banco {} ({}): {} cheque{}", path, loaded->name, rows->size(),
                     rows->size() == 1 ? "" : "s");
}

std::optional<std::string> write_cheque_list(const app::RunOptions& base,
                                             const kutil::ChequeFilter& filter,
                                             const std::string& filter_text,
                                             const std::string& path, std::string& error) {
  if (auto failed = app::open_database(base.db)) {
    error = *failed;
    return std::nullopt;
  }
  auto cheques = kutil::list_cheques(kdata::session(), filter, error);
  kdata::close_session();
  // Tested after the session is closed, for the same reason as in write_bank_file. The message
  // arrives in Windows-1252 and is converted in place for the desk.
  if (!cheques) {
    error = text::to_utf8(error);
    return std::nullopt;
  }
  const text::Date now = text::from_day_number(text::today());
  const text::Time at = text::from_time_number(text::clock_now());
  // Gives, for example, "2024-03-05 09:07 por caja": the zero padding keeps the date and time at a
  // fixed width.
  const std::string made =
      fmt::format("{:04}-{:02}-{:02} {:02}:{:02} por {}", int{now.year}, int{now.month},
                  int{now.day}, int{at.hours}, int{at.minutes}, base.user);
  report::Status st =
      app::write_cheque_report(*cheques, text::from_utf8(filter_text), text::from_utf8(made), path);
  if (!st.ok()) {
    error = st.message();
    return std::nullopt;
  }
  return fmt::format("Relación de {} cheque{} en {}", cheques->size(),
                     cheques->size() == 1 ? "" : "s", path);
}

}  // namespace desk
