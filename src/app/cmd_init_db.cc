// voq73 init-db: creates the database and, on request, fills it with the
// demonstration company.
#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <string>

#include "app/command.h"
#include "app/spanish_cli.h"
#include "kdata/demo.h"
#include "kdata/kdata.h"

namespace {

struct InitDbOptions {
  std::string db;
  bool demo = false;
  int orders = 50;
  std::uint32_t seed = 1;
};

int run_init_db(const InitDbOptions& o) {
  if (auto error = kdata::create_database(o.db)) {
    fmt::print(stderr, "voq73 init-db: {}\n", *error);
    return 1;
  }
  fmt::print("Base de datos lista: {}\n", o.db);
  if (!o.demo) return 0;
  if (auto error = kdata::open_session(o.db)) {
    fmt::print(stderr, "voq73 init-db: {}\n", *error);
    return 1;
  }
  auto error = kdata::fill_demo(kdata::session(), o.seed, o.orders);
  std::size_t pending = error ? 0 : kdata::pending_orders(kdata::session()).size();
  kdata::close_session();
  if (error) {
    fmt::print(stderr, "voq73 init-db: {}\n", *error);
    return 1;
  }
  fmt::print("Datos de demostración: {} órdenes pendientes (semilla {})\n", pending, o.seed);
  return 0;
}

app::Command init_db{
    "init-db", "Crea la base de datos (y, con --demo, una empresa de ejemplo)",
    [](CLI::App& sub) -> app::Runner {
      auto o = std::make_shared<InitDbOptions>();
      sub.add_option("--db", o->db, "Archivo de la base de datos (sqlite:RUTA)")->required();
      sub.add_flag("--demo", o->demo, "Llenarla con datos de demostración");
      sub.add_option("--orders", o->orders, "Órdenes de la demostración")
          ->check(app::in_range(1, 100000));
      sub.add_option("--seed", o->seed, "Semilla de la demostración");
      return [o] { return run_init_db(*o); };
    }};

}  // namespace
