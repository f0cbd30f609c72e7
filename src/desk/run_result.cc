#include "desk/run_result.h"

#include <fmt/format.h>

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
  if (b.empty()) return out;
  auto keep = [&out](const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) out.push_back(path);
  };
  const std::string d = text::upper(text::clip(destination));
  if (d == "METAFILE" || d == "EMAIL") {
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

std::vector<std::string> paper_lines(const std::vector<app::ChequeSummary>& cheques) {
  constexpr std::size_t kNamed = 12;  // numbers named per line; the rest are counted
  // By state and reason, in the order they first appear.
  std::vector<std::pair<std::string, std::string>> order;
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> numbers;
  for (const app::ChequeSummary& c : cheques) {
    auto& of = numbers[{c.estado, c.motivo}];
    if (of.empty()) order.emplace_back(c.estado, c.motivo);
    of.push_back(c.cheque);
  }
  std::vector<std::string> out;
  bool unprinted = false;
  for (const auto& key : order) {
    const std::vector<std::string>& of = numbers[key];
    std::string named;
    for (std::size_t i = 0; i < of.size() && i < kNamed; ++i) named += (i == 0 ? "" : ", ") + of[i];
    if (of.size() > kNamed) named += fmt::format(" y {} más", of.size() - kNamed);
    out.push_back(fmt::format("Cheques {}{} ({}): {}.", key.first,
                              key.second.empty() ? "" : " — " + key.second, of.size(), named));
    unprinted = unprinted || key.first == text::to_utf8(kutil::kChequeUnprinted) ||
                key.first == text::to_utf8(kutil::kChequeIssued);
  }
  if (unprinted)
    out.push_back(
        "Los cheques que no llegaron al papel se imprimen con «Imprimir pendientes…» en la "
        "pestaña Cheques.");
  return out;
}

std::vector<std::string> result_lines(const RunResult& r) {
  const app::RunOutcome& o = r.outcome;
  std::vector<std::string> out;
  if (o.global_response != 1) {
    out.push_back("La corrida terminó antes de tiempo: no se imprimió nada.");
    for (const auto& m : o.messages) out.push_back(fmt::format("{}: {}", m.caption, m.text));
    for (std::string& line : paper_lines(cheques_of(o))) out.push_back(std::move(line));
    return out;
  }
  const std::size_t vouchers = o.mail.size();
  out.push_back(fmt::format("Comprobantes impresos: {}; contabilizados: {}. Páginas: {}.", vouchers,
                            r.posting ? vouchers : 0, o.pages));
  if (o.printed) {
    out.push_back("Las páginas se enviaron a la impresora.");
  } else if (!o.print_failure.empty()) {
    out.push_back("No se pudo imprimir: " + o.print_failure);
  } else {
    out.push_back("No se imprimió: la vista previa se cerró sin imprimir.");
  }
  for (std::string& line : paper_lines(cheques_of(o))) out.push_back(std::move(line));
  if (o.rru.empty()) {
    out.push_back("Ninguna orden falló.");
  } else {
    out.push_back(fmt::format("Órdenes con error ({}):", o.rru.size()));
    for (const auto& text : o.rru) out.push_back("  " + text);
  }
  for (const auto& m : o.mail) {
    if (m.sent.empty()) continue;
    std::string what = m.sent == "sent"     ? "enviado"
                       : m.sent == "outbox" ? "guardado en la bandeja de salida"
                                            : m.sent;
    out.push_back(fmt::format("Correo del comprobante {} a {}: {}", m.comprobante,
                              m.email.empty() ? "(sin correo)" : m.email, what));
  }
  if (!r.files.empty()) {
    out.push_back(fmt::format("Archivos escritos ({}):", r.files.size()));
    for (const auto& f : r.files) out.push_back("  " + f);
  }
  for (const auto& f : o.output_failures) out.push_back("Salida incompleta: " + f);
  if (o.rru_waiting > 0)
    out.push_back(fmt::format("{} registros del log de errores esperan en {}.", o.rru_waiting,
                              o.rru_journal));
  for (const auto& m : o.messages) out.push_back(fmt::format("Aviso — {}: {}", m.caption, m.text));
  return out;
}

}  // namespace desk
