// voq73 errors: the error log RRU, oldest first.
#include <memory>

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "app/command.h"
#include "app/command_config.h"
#include "app/database.h"
#include "kdata/kdata.h"
#include "text/date.h"

namespace {

int list_errors(const std::string& config, std::string db_path) {
  if (!app::database_from_config("errors", config, db_path)) return 2;
  if (db_path.empty()) {
    fmt::print(stderr, "voq73 errors: {}\n", app::missing_db());
    return 2;
  }
  // Opening moves the records waiting in the journal into RRU, when it can.
  if (auto error = app::open_database(db_path)) {
    fmt::print(stderr, "voq73 errors: {}\n", *error);
    return 1;
  }
  if (int waiting = kdata::session().journal_count(); waiting > 0) {
    fmt::print(stderr,
               "voq73 errors: {} registros del log de errores esperan en {} y no se listan: la "
               "tabla RRU aún no los pudo recibir\n",
               waiting, kdata::session().journal_path());
  }
  auto& RRU = kdata::session().RRU;
  if (RRU.set_sql("SELECT * FROM RRU ORDER BY ID") != kdata::kOk) {
    fmt::print(stderr, "voq73 errors: {}\n", RRU.error_text());
    kdata::close_session();
    return 1;
  }
  int count = 0;
  while (RRU.next() == kdata::kOk) {
    ++count;
    // The record is packed: its numbers are passed by value, never bound.
    // The order the record was written for, with its class when global.
    std::string order = text::to_utf8(RRU.ORDEN.clip());
    if (!order.empty() && RRU.CLASE == "G") order.insert(0, "G:");
    fmt::print("{:>6}  {:04}-{:02}-{:02} {:02}:{:02}  {:<10} {:<12} {}\n", std::int32_t{RRU.ID},
               int{RRU.FECHA.year}, int{RRU.FECHA.month}, int{RRU.FECHA.day}, int{RRU.HORA.hours},
               int{RRU.HORA.minutes}, text::to_utf8(RRU.USUARIO.clip()), order,
               text::to_utf8(RRU.MENSAJE.clip()));
  }
  if (count == 0) fmt::print("El registro de errores está vacío.\n");
  kdata::close_session();
  return 0;
}

app::Command errors{"errors", "Muestra el registro de errores (RRU), el más reciente al final",
                    [](CLI::App& sub) -> app::Runner {
                      auto db = std::make_shared<std::pair<std::string, std::string>>();
                      app::add_config_option(sub, db->first);
                      sub.add_option("--db", db->second, "Base de datos (sqlite:RUTA o RUTA)");
                      return [db] { return list_errors(db->first, db->second); };
                    }};

}  // namespace
