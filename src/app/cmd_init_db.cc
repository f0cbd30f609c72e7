// voq73 init-db: creates the database and, on request, fills it with the
// demonstration company.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/command.h"
#include "app/spanish_cli.h"
#include "company/demo.h"
#include "kdata/driver.h"
#include "kdata/kdata.h"

namespace {

// orders and seed matter only with demo set: run_init_db returns before reading them otherwise.
struct InitDbOptions {
  std::string db;
  bool demo = false;
  bool force = false;
  int orders = 50;
  std::uint32_t seed = 1;
};

// Ordinary orders already paid and posted (state "C").
int posted_orders(kdata::Session& session) {
  int n = 0;
  // The session's own CIG cursor is moved here, so a caller part-way through CIG would lose its
  // place. A query that does not return kOk gives 0; the figure only feeds the closing message.
  if (session.CIG.set_sql("SELECT * FROM CIG WHERE ESTADO = 'C'") == kdata::kOk)
    while (session.CIG.next() == kdata::kOk) ++n;
  return n;
}

int run_init_db(const InitDbOptions& o) {
  if (auto error = kdata::create_database(o.db, o.force)) {
    fmt::print(stderr, "voq73 init-db: {}\n", *error);
    return 1;
  }
  // The database name given may carry a password, so it is printed without it.
  fmt::print("Base de datos lista: {}\n", kdata::driver::without_password(o.db));
  if (!o.demo) return 0;
  if (auto error = kdata::open_session(o.db)) {
    fmt::print(stderr, "voq73 init-db: {}\n", *error);
    return 1;
  }
  // The error is kept, not returned at once, so that one close_session below serves both success
  // and failure. The two counts need the open session, so they are taken before it closes, and
  // only if the fill succeeded.
  auto error = kdata::fill_demo(kdata::session(), o.seed, o.orders);
  std::vector<std::pair<std::string, char>> pending;
  int posted = 0;
  if (!error) {
    pending = kdata::pending_orders(kdata::session());
    posted = posted_orders(kdata::session());
  }
  kdata::close_session();
  if (error) {
    fmt::print(stderr, "voq73 init-db: {}\n", *error);
    return 1;
  }
  // Each pending order is paired with a class letter, and whatever is not 'G' counts as ordinary:
  // 12 pending with 2 'G' prints 12, 10 and "2 globales". The cast to long keeps the subtraction
  // signed.
  auto globals = std::count_if(pending.begin(), pending.end(),
                               [](const auto& order) { return order.second == 'G'; });
  // --orders counts the sound ordinary orders only, which is not what a run
  // finds pending: say what each number counts.
  fmt::print(
      "Datos de demostración (semilla {}): {} órdenes pendientes de imprimir, {} "
      "ordinarias y {} {}.\n",
      o.seed, pending.size(), static_cast<long>(pending.size()) - globals, globals,
      globals == 1 ? "global" : "globales");
  fmt::print(
      "  --orders {} cuenta las órdenes ordinarias correctas (ya contabilizadas, y no "
      "pendientes: {}); aparte vienen las globales y las órdenes con un error a "
      "propósito.\n",
      o.orders, posted);
  return 0;
}

app::Command init_db{
    "init-db", "Crea la base de datos (y, con --demo, una empresa de ejemplo)",
    [](CLI::App& sub) -> app::Runner {
      // The parser writes into these fields after this function has returned, so they live on the
      // heap, and the returned runner's copy of the pointer keeps them alive until it runs.
      auto o = std::make_shared<InitDbOptions>();
      sub.add_option("--db", o->db, "Archivo de la base de datos (sqlite:RUTA)")->required();
      sub.add_flag("--demo", o->demo, "Llenarla con datos de demostración");
      sub.add_flag("--force", o->force,
                   "Agregar las tablas también a una base de datos que tiene tablas de otro "
                   "programa");
      sub.add_option("--orders", o->orders,
                     "Órdenes ordinarias correctas de la demostración (las globales y las de "
                     "error vienen aparte)")
          ->check(app::in_range(1, 100000));
      sub.add_option("--seed", o->seed, "Semilla de la demostración");
      return [o] { return run_init_db(*o); };
    }};

}  // namespace
