/*
 * Declares the order filters as options of a subcommand and applies them to a company's pending
 * orders. CLI11 writes the parsed values straight into the OrderSearch it was given, so that
 * object must outlive the parse. find_pending_orders then reads the company's orders and keeps
 * those the criteria match. Dates and class are checked while parsing; the supplier and the bank
 * are not.
 */
#include "app/order_search.h"

#include "app/spanish_cli.h"
#include "kdata/kdata.h"
#include "text/text.h"

namespace app {

namespace {

// Each name must also be declared in add_order_search_options: CLI11's count() throws
// OptionNotFound for a name the subcommand does not have.
constexpr const char* kOptions[] = {"--supplier", "--since", "--until", "--bank", "--class"};

CLI::Validator date_check() {
  return spanish_check(
      [](const std::string& value) -> std::string {
        if (kutil::iso_date(value)) return "";
        return "espera una fecha AAAA-MM-DD, no " + value;
      },
      "AAAA-MM-DD");
}

}  // namespace

std::vector<std::string> OrderSearch::given(const CLI::App& sub) const {
  std::vector<std::string> out;
  for (const char* name : kOptions)
    if (sub.count(name) > 0) out.emplace_back(name);
  return out;
}

void add_order_search_options(CLI::App& sub, OrderSearch& s) {
  sub.add_option("--supplier", s.supplier,
                 "Proveedor: su NIT, con o sin puntos y dígito de verificación, o una parte de "
                 "su nombre, sin importar tildes ni mayúsculas");
  sub.add_option("--since", s.since, "Órdenes con fecha desde este día (AAAA-MM-DD), inclusive")
      ->check(date_check());
  sub.add_option("--until", s.until, "Órdenes con fecha hasta este día (AAAA-MM-DD), inclusive")
      ->check(date_check());
  sub.add_option("--bank", s.bank, "Código del banco que paga la orden");
  sub.add_option("--class", s.clase, "Clase de orden: N (ordinaria) o G (global)")
      ->check(one_of({"N", "G"}));
}

std::optional<std::vector<kutil::PendingOrder>> find_pending_orders(const OrderSearch& search,
                                                                    const std::string& company,
                                                                    std::string& error) {
  const auto company_cp1252 = text::exact_cp1252(company);
  if (!company_cp1252) {
    error = "la compañía \"" + company + "\" tiene caracteres que no se pueden guardar";
    return std::nullopt;
  }
  std::string why;
  std::vector<kutil::PendingOrder> all =
      kutil::read_pending_orders(kdata::session(), *company_cp1252, why);
  // Only `why` tells a failed read from a company with nothing pending, whose list is empty too
  // but is a valid result.
  if (!why.empty()) {
    error = "no se pudieron leer las órdenes pendientes: " + text::to_utf8(why);
    return std::nullopt;
  }
  kutil::OrderCriteria criteria;
  criteria.set_supplier(search.supplier);
  criteria.set_dates(search.since, search.until);
  criteria.set_bank(search.bank);
  // The option check lets only N or G through, so the first character is the whole value. front()
  // needs a non-empty string, hence the 0 when the option is absent.
  criteria.set_class(search.clase.empty() ? 0 : search.clase.front());
  std::vector<kutil::PendingOrder> out;
  for (kutil::PendingOrder& o : all)
    if (criteria.matches(o)) out.push_back(std::move(o));
  return out;
}

}  // namespace app
