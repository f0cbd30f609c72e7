/*
 * Both functions work through the session's one AJI record, so each call clears it and overwrites
 * what it held. Reading copies the rows out one by one; storing runs a locked read, a merge and a
 * write for each row inside a single transaction, and the first failure undoes them all.
 */
#include "app/alignment.h"

#include "kdata/kdata.h"
#include "kdata/records.h"
#include "text/text.h"

namespace app {

std::optional<std::vector<Alignment>> read_alignments(std::string* error) {
  auto& aji = kdata::session().AJI;
  aji.clear();
  std::vector<Alignment> out;
  const int rc = aji.set_sql("SELECT * FROM AJI ORDER BY IMPRESORA");
  while (rc == kdata::kOk && aji.next() == kdata::kOk)
    out.push_back({std::string(aji.IMPRESORA.view()), aji.DESPLAZA_X, aji.DESPLAZA_Y});
  if (rc != kdata::kOk) {
    *error = text::to_utf8(aji.error_text());
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> store_alignments(std::vector<Alignment>& rows) {
  auto& s = kdata::session();
  auto& aji = s.AJI;
  if (const int rc = s.begin_transaction({&aji}); rc != kdata::kOk) {
    // The session's own error text goes first; the two fixed messages serve only when it is empty.
    const std::string error = s.last_error();
    if (!error.empty()) return text::to_utf8(error);
    return std::string(rc == kdata::kLocked ? "otro usuario está escribiendo en la base de datos"
                                            : "no se pudo iniciar la transacción");
  }
  for (Alignment& row : rows) {
    // Without this, a queue with no record yet would take over the offsets of the row before it.
    aji.clear();
    aji.IMPRESORA = row.printer;
    // The stored row is fetched before the new offsets are laid over it, so an unset one survives:
    // with 30, -15 stored and only x = 10 given, 10, -15 is written.
    const bool known = aji.try_fetch_locked(aji.AJILLAVE) == kdata::kOk;
    if (row.x) aji.DESPLAZA_X = *row.x;
    if (row.y) aji.DESPLAZA_Y = *row.y;
    if ((known ? aji.update(aji.AJILLAVE) : aji.add()) != kdata::kOk) {
      std::string error = text::to_utf8(aji.error_text());
      s.rollback();
      return error;
    }
    // Filled in before the commit, so the caller may trust these values only when nullopt comes
    // back.
    row.x = aji.DESPLAZA_X;
    row.y = aji.DESPLAZA_Y;
  }
  if (s.commit() != kdata::kOk) return text::to_utf8(s.last_error());
  return std::nullopt;
}

}  // namespace app
