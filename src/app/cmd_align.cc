// voq73 align --db PATH [--printer Q | --print-file] [--x V --y V]: the
// printer alignment kept in the database (table AJI), so that every clerk's
// machine prints the same on the same printer.
//
// With --x or --y it sets the offsets of one queue (or of the print file);
// without them it lists every queue's offsets. A value is a signed whole
// number of thousandths of an inch ("30", "-15") or of millimetres with a
// decimal point or comma ("0.8mm", "-1,5mm"); more than one inch either way
// is refused. The offsets move every text right (x) and down (y) when pages
// are drawn for that printer or print file, never the page files. Exit
// status 0 done, 2 wrong options, 1 the database failed.
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>

#include "app/command.h"
#include "app/database.h"
#include "app/offset_value.h"
#include "kdata/kdata.h"
#include "kdata/records.h"
#include "text/text.h"

namespace {

struct Options {
  std::string db;
  std::string printer;
  bool print_file = false;
  std::string x, y;
};

std::string label(std::string_view key) {
  return key == kdata::kPrintFileAlignment ? std::string("(archivo de impresión)")
                                           : text::to_utf8(key);
}

int list() {
  auto& aji = kdata::session().AJI;
  aji.clear();
  fmt::print("{:<32} {:>6} {:>6}  (milésimas de pulgada: x a la derecha, y hacia abajo)\n",
             "IMPRESORA", "X", "Y");
  int rc = aji.set_sql("SELECT * FROM AJI ORDER BY IMPRESORA");
  int rows = 0;
  while (rc == kdata::kOk && aji.next() == kdata::kOk) {
    fmt::print("{:<32} {:>6} {:>6}\n", label(aji.IMPRESORA.view()), aji.DESPLAZA_X, aji.DESPLAZA_Y);
    ++rows;
  }
  if (rc != kdata::kOk) {
    fmt::print(stderr, "voq73 align: {}\n", text::to_utf8(aji.error_text()));
    return 1;
  }
  if (rows == 0) fmt::print("(ninguna impresora tiene desplazamientos; todas imprimen en 0, 0)\n");
  return 0;
}

int run(const Options& o) {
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
  auto& aji = kdata::session().AJI;
  aji.clear();
  aji.IMPRESORA = key;
  const bool known = aji.try_fetch(aji.AJILLAVE) == kdata::kOk;
  // An offset not given keeps the one stored.
  if (!o.x.empty()) aji.DESPLAZA_X = *x;
  if (!o.y.empty()) aji.DESPLAZA_Y = *y;
  const int rc = known ? aji.update(aji.AJILLAVE) : aji.add();
  const std::string error = aji.error_text();
  const int stored_x = aji.DESPLAZA_X, stored_y = aji.DESPLAZA_Y;
  kdata::close_session();
  if (rc != kdata::kOk) {
    fmt::print(stderr, "voq73 align: {}\n", text::to_utf8(error));
    return 1;
  }
  fmt::print("{}: x {} y {} milésimas de pulgada ({:.2f} mm, {:.2f} mm)\n", label(key), stored_x,
             stored_y, stored_x * 0.0254, stored_y * 0.0254);
  return 0;
}

app::Runner setup(CLI::App& sub) {
  auto o = std::make_shared<Options>();
  sub.add_option("--db", o->db, "Archivo de la base de datos (sqlite:RUTA)")->required();
  auto* printer = sub.add_option("--printer", o->printer, "Cola de CUPS");
  sub.add_flag("--print-file", o->print_file, "El archivo de impresión (destino Disco)")
      ->excludes(printer);
  sub.add_option("--x", o->x,
                 "Desplazamiento a la derecha: milésimas de pulgada (30, -15) o milímetros "
                 "(0.8mm)");
  sub.add_option("--y", o->y, "Desplazamiento hacia abajo, como --x");
  return [o] { return run(*o); };
}

const app::Command kAlign{
    "align", "Fija o lista los desplazamientos de alineación de cada impresora", setup};

}  // namespace
