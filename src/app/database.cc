#include "app/database.h"

#include <fmt/format.h>

#include <cstdio>

#include "kdata/kdata.h"
#include "kdata/schema_check.h"
#include "kutil/cheque_register.h"
#include "text/text.h"

namespace app {

std::optional<std::string> open_database(const std::string& location) {
  if (auto refused = kdata::check_database(location)) {
    kdata::close_session();
    return refused;
  }
  if (auto failed = kdata::open_session(location)) return failed;
  // A run killed before its output step left its cheques GIRADO: once its
  // process is gone they are known not to be on paper.
  std::string error;
  const int settled = kutil::settle_interrupted_runs(kdata::session(), error);
  if (settled < 0)
    fmt::print(stderr, "voq73: no se pudo revisar el registro de cheques: {}\n",
               text::to_utf8(error));
  else if (settled > 0)
    fmt::print(stderr,
               "voq73: {} cheques de una corrida interrumpida quedan SIN IMPRIMIR; "
               "voq73 cheques --status \"SIN IMPRIMIR\" los lista y --print-pending los "
               "imprime\n",
               settled);
  return std::nullopt;
}

std::optional<std::string> open_database_read_only(const std::string& location) {
  if (auto refused = kdata::check_database(location, true)) {
    kdata::close_session();
    return refused;
  }
  return kdata::open_session(location, kdata::OpenMode::kReadOnly);
}

}  // namespace app
