/*
 * Turns the outcome of a run into the lines that tell the clerk what happened. result_entries puts
 * them together: totals, printing, jobs, cheques, errors, mail, files and warnings, in that order,
 * with job_lines and paper_lines supplying their parts. Errors and files come from the RunResult,
 * so its records and files must be filled in beforehand; run_records and files_written work out
 * such lists. An error line also carries the class and number of its order, which result_lines
 * drops.
 */
#include "desk/run_result.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <utility>

#include "kutil/cheque_register.h"
#include "text/text.h"

namespace desk {

std::vector<std::string> files_written(const std::string& destination, const std::string& base,
                                       const app::RunOutcome& outcome) {
  std::vector<std::string> out;
  const std::string b = text::to_utf8(text::clip(base));
  // With a blank base nothing is listed, attachments included.
  if (b.empty()) return out;
  auto keep = [&out](const std::string& path) {
    // Lists just what is on disk. With the error code, a path that cannot be examined counts as
    // absent instead of throwing.
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) out.push_back(path);
  };
  const std::string d = text::upper(text::clip(destination));
  if (d == "METAFILE" || d == "EMAIL") {
    // Page 7 of base "run" is "run007.wmf"; the number is padded to three digits and grows to four
    // from page 1000.
    for (int n = 1; n <= outcome.pages; ++n) keep(fmt::format("{}{:03d}.wmf", b, n));
    keep(b + ".mjx");
  } else if (d == "ARCHIVO") {
    keep(b + ".kvt");
  } else if (text::clip(destination) == "Disco") {
    keep(b);
  }
  for (const auto& m : outcome.mail)
    if (!m.attachment.empty()) keep(m.attachment);
  return out;
}

std::vector<app::ChequeSummary> cheques_of(const app::RunOutcome& outcome) {
  std::vector<app::ChequeSummary> out;
  out.reserve(outcome.cheques.size());
  for (const app::ChequeSummary& c : outcome.cheques) out.push_back(c);
  return out;
}

// True when a queue gave some job an id, or when a run of several jobs was printed or failed. A
// lone job without an id does not count, as the general line in result_entries already tells its
// whole story.
bool sent_to_print(const app::RunOutcome& o) {
  const bool queued = std::any_of(o.jobs.begin(), o.jobs.end(),
                                  [](const app::RunOutcome::Job& j) { return !j.job.empty(); });
  return queued || (o.jobs.size() > 1 && (o.printed || !o.print_failure.empty()));
}

// One line per job, or none when sent_to_print says no. The id is split at its last dash:
// "oficina-2-118" gives queue "oficina-2" and job "118".
std::vector<std::string> job_lines(const app::RunOutcome& o) {
  std::vector<std::string> out;
  if (!sent_to_print(o)) return out;
  auto count = [](int n, const char* one, const char* many) {
    return fmt::format("{} {}", n, n == 1 ? one : many);
  };
  for (std::size_t n = 0; n < o.jobs.size(); ++n) {
    const app::RunOutcome::Job& j = o.jobs[n];
    std::string line = fmt::format("Trabajo {} de {}: papel del ", n + 1, o.jobs.size());
    line += j.stock.empty() ? std::string("formato integrado") : "formato " + j.stock;
    if (!j.accounts.empty()) {
      line += j.accounts.size() == 1 ? " (cuenta " : " (cuentas ";
      for (std::size_t a = 0; a < j.accounts.size(); ++a)
        line.append(a == 0 ? "" : ", ").append(j.accounts[a]);
      line += ")";
    }
    line +=
        ", " + count(j.pages, "página", "páginas") + ", " + count(j.cheques, "cheque", "cheques");
    // The job is "QUEUE-ID"; a queue's name may hold a dash, the number never.
    if (const std::size_t dash = j.job.rfind('-'); dash != std::string::npos)
      line += "; cola " + j.job.substr(0, dash) + ", trabajo " + j.job.substr(dash + 1);
    else if (!j.job.empty())
      line += "; trabajo " + j.job;
    line += ": " + (j.estado.empty() ? std::string("sin estado") : j.estado);
    if (!j.motivo.empty()) line += " — " + j.motivo;
    line += ".";
    out.push_back(std::move(line));
  }
  return out;
}

std::vector<std::string> paper_lines(const std::vector<app::ChequeSummary>& cheques) {
  constexpr std::size_t kNamed = 12;  // numbers named per line; the rest are counted
  // By state and reason, in the order they first appear.
  std::vector<std::pair<std::string, std::string>> order;
  // The map gathers the numbers but sorts its keys, so `order` keeps the groups as they first
  // appeared.
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> numbers;
  for (const app::ChequeSummary& c : cheques) {
    auto& of = numbers[{c.estado, c.motivo}];
    // Looking up a new key creates an empty list, which is how the first cheque of a group is
    // recognised.
    if (of.empty()) order.emplace_back(c.estado, c.motivo);
    of.push_back(c.cheque);
  }
  std::vector<std::string> out;
  bool unprinted = false;
  for (const auto& key : order) {
    const std::vector<std::string>& of = numbers[key];
    std::string named;
    for (std::size_t i = 0; i < of.size() && i < kNamed; ++i) named += (i == 0 ? "" : ", ") + of[i];
    // Of 15 cheques, twelve are named and " y 3 más" follows; the count in brackets is still 15.
    if (of.size() > kNamed) named += fmt::format(" y {} más", of.size() - kNamed);
    out.push_back(fmt::format("Cheques {}{} ({}): {}.", key.first,
                              key.second.empty() ? "" : " — " + key.second, of.size(), named));
    // Remembered over all groups, so that the hint about printing them comes once, at the end.
    unprinted = unprinted || key.first == text::to_utf8(kutil::kChequeUnprinted) ||
                key.first == text::to_utf8(kutil::kChequeIssued);
  }
  if (unprinted)
    out.push_back(
        "Los cheques que no llegaron al papel se imprimen con «Imprimir pendientes…» en la "
        "pestaña Cheques.");
  return out;
}

std::vector<RunRecord> run_records(const std::vector<std::string>& rru,
                                   const std::vector<ErrorEntry>& log, int after_id,
                                   const std::map<std::string, NamedOrder>& named) {
  // The log's records of the run, oldest first, each taken once: two orders
  // may fail with the same text.
  std::vector<const ErrorEntry*> newer;
  // Records up to after_id were in the log before this run and are passed over.
  for (const ErrorEntry& e : log)
    if (e.id > after_id) newer.push_back(&e);
  std::sort(newer.begin(), newer.end(),
            [](const ErrorEntry* a, const ErrorEntry* b) { return a->id < b->id; });
  // Two orders failing with the same text, logged as 41 and 42, get one record each: the first
  // message takes 41, which is then marked, and the second takes 42.
  std::vector<bool> taken(newer.size(), false);
  std::vector<RunRecord> out;
  for (const std::string& text : rru) {
    RunRecord r;
    r.message = text;
    const ErrorEntry* logged = nullptr;
    for (std::size_t i = 0; i < newer.size(); ++i) {
      // The log keeps the text's first 1500 characters.
      const std::string& kept = newer[i]->message;
      // A match means the logged text is the beginning of the message. An empty text would begin
      // every message, so it is skipped.
      if (taken[i] || kept.empty() || text.compare(0, kept.size(), kept) != 0) continue;
      taken[i] = true;
      logged = newer[i];
      r.time = logged->time;
      break;
    }
    // A message without a log record can still name its order in its own text. Its time stays
    // empty, and result_entries shows "--:--" for it.
    ErrorEntry unlogged;
    unlogged.message = text;
    if (const std::optional<NamedOrder> order = order_of(logged ? *logged : unlogged, named)) {
      r.clase = order->clase;
      r.order = order->consecutive;
      r.supplier = order->supplier;
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> result_lines(const RunResult& r) {
  std::vector<std::string> out;
  // The entries live just for this loop, so their texts are moved out instead of copied.
  for (ResultLine& line : result_entries(r)) out.push_back(std::move(line.text));
  return out;
}

std::vector<ResultLine> result_entries(const RunResult& r) {
  const app::RunOutcome& o = r.outcome;
  // An entry made from text alone has an empty order, so a double click on it in the panel leads
  // nowhere.
  std::vector<ResultLine> out;
  // Any response but 1 ends the report early: the totals below would not hold. The state of the
  // cheques is still told.
  if (o.global_response != 1) {
    out.push_back({"La corrida terminó antes de tiempo: no se imprimió nada."});
    if (!r.printer_refused.empty())
      out.push_back({"La impresora no se aceptó para esta corrida: " + r.printer_refused});
    for (const auto& m : o.messages) out.push_back({fmt::format("{}: {}", m.caption, m.text)});
    for (std::string& line : paper_lines(cheques_of(o))) out.push_back({std::move(line)});
    return out;
  }
  // There is one mail entry per voucher, mailed or not; those with nothing sent are skipped
  // further down.
  const std::size_t vouchers = o.mail.size();
  out.push_back({fmt::format("Comprobantes impresos: {}; contabilizados: {}. Páginas: {}.",
                             vouchers, r.posting ? vouchers : 0, o.pages)});
  if (const int refused = o.orders_refused(); refused > 0)
    out.push_back(
        {fmt::format("Corrida completa con órdenes rechazadas: {} de {} no dieron "
                     "comprobante.",
                     refused, o.orders_selected)});
  // The order of the tests matters: sent_to_print is also true for runs that printed or failed, so
  // it is asked after both. What remains is a preview closed without printing.
  if (o.printed) {
    out.push_back({"Las páginas se enviaron a la impresora."});
  } else if (!o.print_failure.empty()) {
    out.push_back({"No se pudo imprimir: " + o.print_failure});
  } else if (sent_to_print(o)) {
    out.push_back({"No se imprimieron todos los trabajos: cada uno dice abajo lo que pasó."});
  } else {
    out.push_back({"No se imprimió: la vista previa se cerró sin imprimir."});
  }
  for (std::string& line : job_lines(o)) out.push_back({std::move(line)});
  for (std::string& line : paper_lines(cheques_of(o))) out.push_back({std::move(line)});
  if (o.rru.empty() && o.orders_refused() == 0) {
    out.push_back({"Ninguna orden falló."});
  } else if (o.rru.empty()) {
    out.push_back({"Las órdenes rechazadas no dejaron registro de error."});
  } else {
    out.push_back({fmt::format("Órdenes con error ({}):", o.rru.size())});
    // Without matched records the bare messages are listed, with no time and no order to go to.
    if (r.records.empty()) {
      for (const auto& text : o.rru) out.push_back({"  " + text});
    } else {
      // Each record with its time, and the order it names with its supplier.
      for (const RunRecord& rec : r.records) {
        std::string line = "  " + (rec.time.empty() ? std::string("--:--") : rec.time);
        if (!rec.order.empty())
          line += " · " + rec.order + (rec.supplier.empty() ? "" : " · " + rec.supplier);
        line += " — " + rec.message;
        out.push_back({std::move(line), rec.clase, rec.order});
      }
    }
  }
  for (const auto& m : o.mail) {
    if (m.sent.empty()) continue;
    std::string what = m.sent;
    out.push_back({fmt::format("Correo del comprobante {} a {}: {}", m.comprobante,
                               m.email.empty() ? "(sin correo)" : m.email, what)});
  }
  if (!r.files.empty()) {
    out.push_back({fmt::format("Archivos escritos ({}):", r.files.size())});
    // Hundreds of pages: the first ones, how many more, and the last (the job list).
    constexpr std::size_t kFirst = 3, kLast = 2;
    for (std::size_t i = 0; i < r.files.size(); ++i) {
      if (r.files.size() > kFirst + kLast + 1 && i == kFirst) {
        out.push_back({fmt::format("  … y {} más", r.files.size() - kFirst - kLast)});
        // Jumps to just before the last two, as the loop still adds one. Of 20 files, 0 to 2 are
        // listed, then "… y 15 más", then 18 and 19. Up to six are listed in full, since leaving
        // out a single one would save no line.
        i = r.files.size() - kLast - 1;
        continue;
      }
      out.push_back({"  " + r.files[i]});
    }
  }
  for (const auto& f : o.output_failures) out.push_back({"Salida incompleta: " + f});
  if (o.rru_waiting > 0)
    out.push_back({fmt::format("{} registros del log de errores esperan en {}.", o.rru_waiting,
                               o.rru_journal)});
  for (const auto& m : o.messages)
    out.push_back({fmt::format("Aviso — {}: {}", m.caption, m.text)});
  return out;
}

}  // namespace desk
