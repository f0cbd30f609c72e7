#include "voq73/voucher/error_log.h"

#include <string>

#include "text/text.h"
#include "voq73/outside/kdata.h"

namespace voq73 {

void log_error(std::string_view text) {
  auto& db = kdata::session();
  // A cleared buffer gets this moment's date, time, user and process from the
  // data library, not the stamps of the previous record.
  db.RRU.clear();
  db.RRU.MENSAJE = text;
  db.Access.RRU.add();
}

void log_failure(std::string_view text) {
  if (kdata::session().stopped() == kdata::kOk) log_error(text);
}

void log_refused_statement(std::string_view statement, const kdata::FileBase& file) {
  // The file's error text is Windows-1252 already, as the log holds it.
  log_failure("ERROR EN SENTENCIA SQL " + std::string(text::clip(statement)) + " " +
              std::string(text::clip(file.error_text())));
}

}  // namespace voq73
