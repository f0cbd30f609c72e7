// voq73 align --db PATH [--printer Q | --print-file] [--x V --y V]: the
// printer alignment kept in the database (table AJI), so that every clerk's
// machine prints the same on the same printer.
//
// With --x or --y it sets the offsets of one queue (or of the print file);
// without them it lists every queue's offsets. A value is a signed whole
// number of thousandths of an inch ("30", "-15") or of millimetres with a
// decimal point or comma ("0.8mm", "-1,5mm"); more than one inch either way
// is refused, and so are offsets that would put a control of any layout (the
// built-in one and every one an account names in BCT.FORMATO) off its paper.
// A queue must be one CUPS has, unless --force (a queue still to be set up).
// The offsets move every text right (x) and down (y) when pages are drawn
// for that printer or print file, never the page files. Exit status 0 done,
// 2 wrong options or refused values, 1 the database failed.
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/alignment.h"
#include "app/command.h"
#include "app/command_config.h"
#include "app/database.h"
#include "app/offset_value.h"
#include "kdata/kdata.h"
#include "kdata/records.h"
#include "report/print_job.h"
#include "text/text.h"
#include "voq73/data/layout_file.h"
#include "voq73/run/bank_layouts.h"

namespace {

struct Options {
  std::string config;
  std::string db;
  std::string printer;
  bool print_file = false;
  bool force = false;
  std::string x, y;
};

// Why offsets `x`, `y` cannot be used: the first layout they would put a
// control of off the paper, or a layout that cannot be read; nothing when
// every layout stays on its paper. On the open session.
std::optional<std::string> refused_offsets(int x, int y) {
  std::vector<std::pair<std::string, std::string>> layouts = {{"el formato integrado", ""}};
  std::vector<voq73::AccountLayout> accounts;
  std::string why;
  if (!voq73::accounts_with_layouts(&accounts, &why)) return why;
  for (const auto& a : accounts)
    layouts.emplace_back(
        fmt::format("el formato {} de la cuenta {} del banco {}", a.path, a.account, a.bank),
        a.path);
  for (const auto& [what, path] : layouts) {
    report::Layout layout;
    if (!voq73::layout_named(path, &layout, &why)) return why;
    if (auto off = voq73::off_paper(layout, x, y))
      return fmt::format("x {} y {} no caben en {}: {}", x, y, what, *off);
  }
  return std::nullopt;
}

std::string label(std::string_view key) {
  return key == kdata::kPrintFileAlignment ? std::string("(archivo de impresión)")
                                           : text::to_utf8(key);
}

int list() {
  std::string error;
  auto rows = app::read_alignments(&error);
  if (!rows) {
    fmt::print(stderr, "voq73 align: {}\n", error);
    return 1;
  }
  fmt::print("{:<32} {:>6} {:>6}  (milésimas de pulgada: x a la derecha, y hacia abajo)\n",
             "IMPRESORA", "X", "Y");
  for (const app::Alignment& row : *rows)
    fmt::print("{:<32} {:>6} {:>6}\n", label(row.printer), *row.x, *row.y);
  if (rows->empty())
    fmt::print("(ninguna impresora tiene desplazamientos; todas imprimen en 0, 0)\n");
  return 0;
}

int run(Options o) {
  if (!app::database_from_config("align", o.config, o.db)) return 2;
  if (o.db.empty()) {
    fmt::print(stderr, "voq73 align: {}\n", app::missing_db());
    return 2;
  }
  const bool setting = !o.x.empty() || !o.y.empty();
  if (setting && o.printer.empty() && !o.print_file) {
    fmt::print(stderr, "voq73 align: indique --printer COLA o --print-file\n");
    return 2;
  }
  if (!o.printer.empty() && o.printer.find_first_of(" \t/\\#'\"") != std::string::npos) {
    fmt::print(stderr, "voq73 align: \"{}\" no es un nombre de cola de CUPS\n", o.printer);
    return 2;
  }
  std::optional<int> x = 0, y = 0;
  std::string why;
  if (!o.x.empty() && !(x = app::parse_offset(o.x, &why))) {
    fmt::print(stderr, "voq73 align: --x {}: {}\n", o.x, why);
    return 2;
  }
  if (!o.y.empty() && !(y = app::parse_offset(o.y, &why))) {
    fmt::print(stderr, "voq73 align: --y {}: {}\n", o.y, why);
    return 2;
  }
  if (setting && !o.printer.empty() && !o.force) {
    // Offsets for a queue that is not there would never be used: most often
    // the name is mistyped.
    std::vector<std::string> queues;
    if (report::Status s = report::cups_queues(&queues); !s.ok()) {
      fmt::print(stderr,
                 "voq73 align: {}: no se puede comprobar la cola \"{}\". Si la cola existe o se "
                 "va a crear, repita la orden con --force.\n",
                 s.message(), o.printer);
      return 2;
    }
    if (std::find(queues.begin(), queues.end(), o.printer) == queues.end()) {
      std::string known;
      for (const std::string& q : queues) {
        known += known.empty() ? "tiene: " : ", ";
        known += q;
      }
      fmt::print(stderr,
                 "voq73 align: CUPS no tiene la cola \"{}\" ({}). Si la cola se va a crear, "
                 "repita la orden con --force.\n",
                 o.printer, known.empty() ? std::string("no tiene ninguna") : known);
      return 2;
    }
  }
  if (auto error = app::open_database(o.db)) {
    fmt::print(stderr, "voq73 align: {}\n", *error);
    return 1;
  }
  if (!setting) {
    int rc = list();
    kdata::close_session();
    return rc;
  }
  const std::string key =
      o.print_file ? std::string(kdata::kPrintFileAlignment) : text::from_utf8(o.printer);
  // An offset not given keeps the one stored.
  std::vector<app::Alignment> rows{{key, std::nullopt, std::nullopt}};
  if (!o.x.empty()) rows[0].x = *x;
  if (!o.y.empty()) rows[0].y = *y;
  // The offsets the queue will have: those given, the others as stored.
  std::string read_error;
  auto stored = app::read_alignments(&read_error);
  if (!stored) {
    kdata::close_session();
    fmt::print(stderr, "voq73 align: {}\n", read_error);
    return 1;
  }
  int final_x = rows[0].x.value_or(0), final_y = rows[0].y.value_or(0);
  for (const app::Alignment& row : *stored)
    if (text::same(row.printer, key)) {
      if (!rows[0].x) final_x = *row.x;
      if (!rows[0].y) final_y = *row.y;
    }
  if (auto refused = refused_offsets(final_x, final_y)) {
    kdata::close_session();
    fmt::print(stderr, "voq73 align: {}. No se guardó nada.\n", *refused);
    return 2;
  }
  const std::optional<std::string> error = app::store_alignments(rows);
  kdata::close_session();
  if (error) {
    fmt::print(stderr, "voq73 align: {}\n", *error);
    return 1;
  }
  const int stored_x = *rows[0].x, stored_y = *rows[0].y;
  fmt::print("{}: x {} y {} milésimas de pulgada ({:.2f} mm, {:.2f} mm)\n", label(key), stored_x,
             stored_y, stored_x * 0.0254, stored_y * 0.0254);
  return 0;
}

app::Runner setup(CLI::App& sub) {
  auto o = std::make_shared<Options>();
  app::add_config_option(sub, o->config);
  sub.add_option("--db", o->db, "Archivo de la base de datos (sqlite:RUTA)");
  auto* printer = sub.add_option("--printer", o->printer, "Cola de CUPS");
  sub.add_flag("--print-file", o->print_file, "El archivo de impresión (destino Disco)")
      ->excludes(printer);
  sub.add_flag("--force", o->force, "Guarda los de una cola que CUPS aún no tiene");
  sub.add_option("--x", o->x,
                 "Desplazamiento a la derecha: milésimas de pulgada (30, -15) o milímetros "
                 "(0.8mm)");
  sub.add_option("--y", o->y, "Desplazamiento hacia abajo, como --x");
  return [o] { return run(*o); };
}

const app::Command kAlign{
    "align", "Fija o lista los desplazamientos de alineación de cada impresora", setup};

}  // namespace
