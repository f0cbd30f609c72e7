#include "desk/cheque_actions.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>

#include "app/database.h"
#include "desk/run_result.h"
#include "kdata/kdata.h"
#include "text/text.h"

namespace desk {

namespace {

// A print that posts nothing, on `printer`, as `base`'s user: no desk
// window, no question (app::print_pending answers the previewer itself).
app::RunOptions reprint_options(const app::RunOptions& base, const std::string& printer) {
  app::RunOptions o = base;
  o.select.clear();
  o.printer = printer;
  o.ui = nullptr;
  return o;
}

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
  if (outcome->printed)
    result.lines.push_back(fmt::format(
        "Se enviaron {} páginas a {}.", outcome->pages,
        o.printer.empty() ? "la impresora predeterminada" : "la impresora " + o.printer));
  else if (!outcome->print_failure.empty())
    result.lines.push_back("No se pudo imprimir: " + outcome->print_failure);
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
                                  const std::string& printer) {
  PaperResult result;
  result.printer = printer;
  print_into(result, reprint_options(base, printer), filter);
  return result;
}

PaperResult confirm_and_reprint(const app::RunOptions& base,
                                const std::vector<kutil::ConfirmRequest>& requests,
                                const std::string& printer) {
  PaperResult result;
  result.printer = printer;
  // The new numbers of each account, to print them.
  std::map<std::pair<std::string, std::string>, std::vector<std::int32_t>> replaced;
  if (auto failed = app::open_database(base.db)) {
    result.lines.push_back("No se pudo abrir la base de datos: " + *failed);
    return result;
  }
  kdata::Session& s = kdata::session();
  s.CFG.USUARIO = text::from_utf8(base.user);
  for (const kutil::ConfirmRequest& r : requests) {
    kutil::ConfirmOutcome done = kutil::confirm_cheques(s, r);
    const std::string said = text::to_utf8(done.message);
    if (!done.done) {
      result.lines.push_back(
          fmt::format("No se confirmaron los cheques {}-{} de la cuenta {} {}: {}", r.from, r.to,
                      text::to_utf8(r.banco), text::to_utf8(r.cta_bco), said));
      continue;
    }
    result.lines.push_back(said + ".");
    for (const kutil::Replacement& n : done.replaced) {
      std::int32_t number = 0;
      std::from_chars(n.new_cheque.data(), n.new_cheque.data() + n.new_cheque.size(), number);
      if (number > 0) replaced[{r.banco, r.cta_bco}].push_back(number);
    }
  }
  kdata::close_session();
  const app::RunOptions o = reprint_options(base, printer);
  for (const auto& [account, numbers] : replaced) {
    kutil::ChequeFilter f;
    f.banco = account.first;
    f.cta_bco = account.second;
    f.from_number = *std::min_element(numbers.begin(), numbers.end());
    f.to_number = *std::max_element(numbers.begin(), numbers.end());
    print_into(result, o, f);
  }
  return result;
}

}  // namespace desk
