// voq73 orders: the pending payment orders as the desk lists them, found by
// the desk's filters, as a table, CSV or JSON, with their count and total.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/command.h"
#include "app/config.h"
#include "app/csv_output.h"
#include "app/database.h"
#include "app/order_search.h"
#include "app/spanish_cli.h"
#include "kdata/kdata.h"
#include "text/money.h"

namespace {

// Lists pending payment orders and changes nothing. The command at the end fills one shared
// options struct, and list_orders takes what is absent from the host configuration, opens the
// database read-only, fetches the orders into a vector and closes the session before anything is
// printed. One of three printers then writes that vector; they add it up with total_of, and the
// table and the CSV also share summary_line. Exit status is 2 when the configuration or the
// database location is lacking, 1 when opening, searching or the final write fails.
struct OrdersCli {
  std::string config, db, company;
  app::OrderSearch search;
  bool csv = false, excel = false, json = false;
};

// Characters, not bytes, of a UTF-8 text: what a terminal column takes.
std::size_t width(const std::string& utf8) {
  // Bytes of the form 10xxxxxx continue a character and are not counted: "órdenes" is 8 bytes and
  // gives 7.
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// A text already wider than the column comes back whole, never cut. The comparison must precede
// the subtraction: both sizes are unsigned, and a negative difference would wrap to a huge fill.
std::string padded(const std::string& utf8, std::size_t to, bool right) {
  const std::string fill(to > width(utf8) ? to - width(utf8) : 0, ' ');
  return right ? fill + utf8 : utf8 + fill;
}

// Only 'G' reads Global; every other letter reads Ordinaria. CSV and JSON put out the letter
// itself.
std::string class_name(char clase) { return clase == 'G' ? "Global" : "Ordinaria"; }

// The code stands alone when the name is empty, so the cell gets no trailing blank.
std::string bank_text(const kutil::PendingOrder& o) {
  return o.bank_name.empty() ? o.bank : o.bank + " " + o.bank_name;
}

// Adds the amounts as they are, in double and unrounded; rounding is left to whoever shows the
// total. An empty list gives 0.
double total_of(const std::vector<kutil::PendingOrder>& orders) {
  double total = 0;
  for (const auto& o : orders) total += o.amount;
  return total;
}

// Only a count of 1 takes the singular; 0 reads "órdenes".
std::string summary_line(std::size_t count, double total) {
  return fmt::format("{} {}, total {}", text::count_text(static_cast<long long>(count)),
                     count == 1 ? "orden" : "órdenes", text::pesos(total));
}

// Every cell is made into text before the first line goes out, since a column's width depends on
// all its rows.
void print_table(const std::vector<kutil::PendingOrder>& orders) {
  const std::vector<std::string> titles = {"Consecutivo", "Clase", "NIT",           "Proveedor",
                                           "Valor",       "Fecha", "Forma de pago", "Banco"};
  std::vector<std::vector<std::string>> rows;
  rows.reserve(orders.size());
  for (const auto& o : orders)
    rows.push_back({o.consecutive, class_name(o.clase), o.nit, o.supplier, text::pesos(o.amount),
                    o.date, o.payment_form, bank_text(o)});
  // Starting from the titles keeps the heading aligned when there are no orders. Each row must
  // have as many cells as there are titles, because widths is indexed by the row's column.
  std::vector<std::size_t> widths;
  for (const auto& t : titles) widths.push_back(width(t));
  for (const auto& row : rows)
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], width(row[c]));
  // Index of "Valor" in titles, counted from 0; it is the one column aligned to the right and must
  // follow if the titles are reordered.
  constexpr std::size_t kAmount = 4;
  // An empty last cell would leave the padding and separator before it at the end, hence the
  // trimming before the line break.
  auto line = [&](const std::vector<std::string>& cells) {
    std::string out;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (c > 0) out += "  ";
      // The last column is not padded: no blanks at the end of a line.
      out += c + 1 == cells.size() ? cells[c] : padded(cells[c], widths[c], c == kAmount);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += '\n';
    std::fputs(out.c_str(), stdout);
  };
  line(titles);
  for (const auto& row : rows) line(row);
  fmt::print("{}\n", summary_line(orders.size(), total_of(orders)));
}

// Cells follow the order of the heading row. Amounts go through csv.amount instead of text::pesos,
// so the CsvOutput that knows about `excel` also decides how they are written.
void print_csv(const std::vector<kutil::PendingOrder>& orders, bool excel) {
  app::CsvOutput csv(excel);
  csv.row({"clase", "consecutivo", "nit", "proveedor", "valor", "fecha", "forma_pago", "banco",
           "nombre_banco"});
  for (const auto& o : orders)
    csv.row({std::string(1, o.clase), o.consecutive, o.nit, o.supplier, csv.amount(o.amount),
             o.date, o.payment_form, o.bank, o.bank_name});
  // The count and total go to the error output: the file on standard output
  // is rows only, so a spreadsheet sorts and sums it without a stray row.
  fmt::print(stderr, "{}\n", summary_line(orders.size(), total_of(orders)));
}

void print_json(const std::vector<kutil::PendingOrder>& orders) {
  using Json = nlohmann::ordered_json;
  // Made an array explicitly, so that no orders gives [] and not null.
  Json list = Json::array();
  for (const auto& o : orders)
    list.push_back({{"clase", std::string(1, o.clase)},
                    {"consecutivo", o.consecutive},
                    {"nit", o.nit},
                    {"proveedor", o.supplier},
                    {"valor", std::round(o.amount * 100) / 100},
                    {"fecha", o.date},
                    {"forma_pago", o.payment_form},
                    {"banco", o.bank},
                    {"nombre_banco", o.bank_name}});
  // The total is rounded once, after adding: a sum such as 0.30000000000000004 becomes 30 after
  // scaling and rounding, then 0.3.
  const Json out = {{"ordenes", std::move(list)},
                    {"cantidad", orders.size()},
                    {"total", std::round(total_of(orders) * 100) / 100}};
  // With `replace`, a byte that is not valid UTF-8 comes out as the replacement character; the
  // default handler would throw and lose the whole list.
  fmt::print("{}\n", out.dump(2, ' ', false, Json::error_handler_t::replace));
}

int list_orders(OrdersCli& cli) {
  std::string error;
  auto config = app::load_config(cli.config, error);
  if (!config) {
    fmt::print(stderr, "voq73 orders: {}\n", error);
    return 2;
  }
  // The command line wins; the configuration only fills what was left empty.
  if (cli.db.empty() && config->db) cli.db = *config->db;
  if (cli.company.empty() && config->company) cli.company = *config->company;
  if (cli.db.empty()) {
    fmt::print(stderr, "voq73 orders: falta --db (o [database] location en la configuración)\n");
    return 2;
  }
  if (auto failed = app::open_database_read_only(cli.db)) {
    fmt::print(stderr, "voq73 orders: {}\n", *failed);
    return 1;
  }
  auto orders = app::find_pending_orders(cli.search, cli.company, error);
  // Closed before the result is looked at, so the failed search and the good one both leave no
  // session open.
  kdata::close_session();
  if (!orders) {
    fmt::print(stderr, "voq73 orders: {}\n", error);
    return 1;
  }
  // --excel is enough by itself, without --csv being set. Neither can meet --json here, as the
  // options exclude each other.
  if (cli.csv || cli.excel) {
    print_csv(*orders, cli.excel);
  } else if (cli.json) {
    print_json(*orders);
  } else {
    print_table(*orders);
  }
  // Standard output is buffered, so a full disk may show only at this flush; without it a cut list
  // could end with status 0.
  if (std::fflush(stdout) != 0) {
    fmt::print(stderr, "voq73 orders: no se pudo escribir la lista: {}\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

app::Command orders{
    "orders", "Lista las órdenes de pago pendientes, como las muestra el escritorio",
    [](CLI::App& sub) -> app::Runner {
      // Shared because the parser writes into these fields after this function has returned, and
      // the runner reads them later still; the runner's copy keeps them alive.
      auto cli = std::make_shared<OrdersCli>();
      sub.add_option("--config", cli->config, "Archivo de configuración TOML del anfitrión");
      sub.add_option("--db", cli->db, "Base de datos (sqlite:RUTA o RUTA)");
      sub.add_option("--company", cli->company,
                     "Solo las órdenes de esta compañía (por omisión, la de la configuración; "
                     "sin ella, todas)");
      app::add_order_search_options(sub, cli->search);
      auto* csv = sub.add_flag("--csv", cli->csv,
                               "En CSV (la cantidad y el total van a la salida de errores)");
      auto* excel = sub.add_flag("--excel", cli->excel,
                                 "CSV para una hoja de cálculo en español: punto y coma, BOM y "
                                 "coma decimal (implica --csv)");
      sub.add_flag("--json", cli->json, "En JSON, con la cantidad y el total al final")
          ->excludes(csv)
          ->excludes(excel);
      return [cli] { return list_orders(*cli); };
    }};

}  // namespace
