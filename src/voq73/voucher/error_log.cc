#include "voq73/voucher/error_log.h"

#include <string>

#include "kdata/kdata.h"
#include "text/text.h"

namespace voq73 {

void log_error(std::string_view text) {
  auto& db = kdata::session();
  // A cleared buffer gets this moment's date, time, user and process from the
  // data library, not the stamps of the previous record.
  db.RRU.clear();
  db.RRU.MENSAJE = text;
  db.Access.RRU.add();
}

void log_refused_statement(std::string_view statement, const kdata::FileBase& file) {
  // The library's messages are UTF-8; the log holds Windows-1252.
  std::string message = text::from_utf8(file.error_text());
  log_error("ERROR EN SENTENCIA SQL " + std::string(text::clip(statement)) + " " +
            std::string(text::clip(message)));
}

}  // namespace voq73
