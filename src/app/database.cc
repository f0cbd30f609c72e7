/*
 * Gates the session's opening behind a schema check; either step's message reaches the caller
 * unchanged.
 */
#include "app/database.h"

#include "kdata/kdata.h"
#include "kdata/schema_check.h"

namespace app {

std::optional<std::string> open_database(const std::string& location) {
  if (auto refused = kdata::check_database(location)) {
    // Callers return on refusal without closing anything themselves.
    kdata::close_session();
    return refused;
  }
  return kdata::open_session(location);
}

}  // namespace app
