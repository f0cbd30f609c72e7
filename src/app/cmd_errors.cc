// voq73 errors: the error log RRU, oldest first.
#include <memory>

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/command.h"
#include "app/command_config.h"
#include "app/database.h"
#include "kdata/kdata.h"
#include "text/date.h"
#include "text/text.h"

namespace {

void print_record(const kdata::RRURecord& r) {
  // The order the record was written for, with its class when global.
  std::string order = text::to_utf8(r.ORDEN.clip());
  if (!order.empty() && r.CLASE == "G") order.insert(0, "G:");
  // The record is packed: its numbers are passed by value, never bound.
  fmt::print("{:>6}  {:04}-{:02}-{:02} {:02}:{:02}  {:<10} {:<12} {}\n", std::int32_t{r.ID},
             int{r.FECHA.year}, int{r.FECHA.month}, int{r.FECHA.day}, int{r.HORA.hours},
             int{r.HORA.minutes}, text::to_utf8(r.USUARIO.clip()), order,
             text::to_utf8(r.MENSAJE.clip()));
}

// Lists RRU and then what waits in the journal. The database is opened for
// reading only: records that wait in the journal are listed from it and stay
// there (the next session that writes moves them into RRU).
int list_errors(const std::string& config, std::string db_path) {
  if (!app::database_from_config("errors", config, db_path)) return 2;
  if (db_path.empty()) {
    fmt::print(stderr, "voq73 errors: {}\n", app::missing_db());
    return 2;
  }
  if (auto error = app::open_database_read_only(db_path)) {
    fmt::print(stderr, "voq73 errors: {}\n", *error);
    return 1;
  }
  auto& RRU = kdata::session().RRU;
  if (RRU.set_sql("SELECT * FROM RRU ORDER BY ID") != kdata::kOk) {
    fmt::print(stderr, "voq73 errors: {}\n", text::to_utf8(RRU.error_text()));
    kdata::close_session();
    return 1;
  }
  int count = 0;
  while (RRU.next() == kdata::kOk) {
    ++count;
    print_record(RRU);
  }
  const std::vector<kdata::RRURecord> waiting = kdata::session().journal_records();
  if (!waiting.empty()) {
    fmt::print(
        "En espera en {} ({} registros que la tabla RRU aún no recibe; aquí se listan sin "
        "moverlos):\n",
        kdata::session().journal_path(), waiting.size());
    for (const kdata::RRURecord& r : waiting) print_record(r);
  }
  if (count == 0 && waiting.empty()) fmt::print("El registro de errores está vacío.\n");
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
