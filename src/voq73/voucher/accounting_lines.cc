// Accounting lines: the order's entries, sorted, into the voucher's twenty
// lines and the accounting voucher reference.
#include <cmath>
#include <string>

#include "text/text.h"
#include "voq73/outside/kdata.h"
#include "voq73/outside/kutil.h"
#include "voq73/voucher/error_log.h"
#include "voq73/voucher/fields.h"

namespace voq73 {

namespace {

using text::clip;

constexpr std::int32_t kPrintedLines = 20;

std::string clipped(std::string_view s) { return std::string(clip(s)); }

bool is_ordinary_order(const kdata::Session& db) { return db.GLO.QGCIG.CLASE.bytes[0] == 'N'; }

// The order's stored entries into QMCH, in the database's order. A refused
// statement is logged and leaves QMCH empty; the order does not fail for it.
void read_stored_entries(WorkingData& w, kdata::Session& db) {
  std::string_view consecutive =
      is_ordinary_order(db) ? clip(db.CIG.CNSCIG.view()) : clip(db.CIGT.CNSCIGT.view());
  w.LOC.FILTRADO = "SELECT * FROM MCH WHERE MCH.MCPCNS = " + kutil::FNSQLFMT(consecutive);
  if (db.MCH.set_sql(clip(w.LOC.FILTRADO.view())) != kdata::kOk) {
    log_refused_statement(w.LOC.FILTRADO.view(), db.MCH);
  }
  while (db.Access.MCH.next() == kdata::kOk) {
    w.QMCH.record() = db.MCH;  // the whole row
    w.QMCH.add();
  }
}

// The account's name into the CUE buffer; a blank buffer when it is missing.
void find_account(kdata::Session& db, const kdata::MCHRecord& entry) {
  db.CUE.clear();
  db.CUE.COMPANIA = clip(entry.COMPANIA.view());
  db.CUE.CUENTA = clip(entry.CUENTA.view());
  if (db.Access.CUE.try_fetch(db.CUE.CUELLAVE) != kdata::kOk) db.CUE.clear();
}

void add_line(WorkingData& w, const kdata::Session& db) {
  const kdata::MCHRecord& entry = w.QMCH;
  w.QMCH1.clear();
  w.QMCH1.CUENTA = clip(entry.CUENTA.view());
  w.QMCH1.NOMCUENTA = clip(db.CUE.DESCRIPCION.view());
  w.QMCH1.PORCENTAJE = entry.PORCENTAJE;
  w.QMCH1.VALOR = entry.VALOR;
  w.QMCH1.TIPO = entry.TIPO;
  w.QMCH1.add();
}

// Line l (1-based) of the voucher from the QMCH1 buffer. The type beside the
// amount says its side, so the amount goes without sign.
void print_line(WorkingData& w, std::int32_t l) {
  std::size_t i = static_cast<std::size_t>(l - 1);
  w.LOC.CUENTA[i] = clip(w.QMCH1.CUENTA.view());
  w.LOC.DCS_CUE[i] = clip(w.QMCH1.NOMCUENTA.view());
  w.LOC.VR_CUENTA[i] = std::fabs(w.QMCH1.VALOR);
  w.LOC.TIPO[i] = w.QMCH1.TIPO;
}

}  // namespace

void accounting_lines(WorkingData& w) {
  auto& db = kdata::session();

  // A posting run may have left its entries in QMCH; then MCH is not read.
  if (w.QMCH.count() == 0) read_stored_entries(w, db);

  w.QMCH.sort(&kdata::MCHRecord::TIPO, &kdata::MCHRecord::CUENTA);

  const auto entries = static_cast<std::int32_t>(w.QMCH.count());
  for (w.RUN.K = 1; w.RUN.K <= entries; ++w.RUN.K) {
    w.QMCH.get(static_cast<std::size_t>(w.RUN.K));
    find_account(db, w.QMCH);
    if (w.LOC.CBTE_CNT.blank()) {
      w.LOC.CBTE_CNT =
          clipped(w.QMCH.COMPROBANTE.view()) + " - " + clipped(w.QMCH.DOCUMENTO.view());
    }
    add_line(w, db);
  }

  // QMCH1 keeps every entry; the voucher shows the first twenty.
  const auto lines = static_cast<std::int32_t>(w.QMCH1.count());
  for (w.RUN.L = 1; w.RUN.L <= lines; ++w.RUN.L) {
    w.QMCH1.get(static_cast<std::size_t>(w.RUN.L));
    if (w.RUN.L <= kPrintedLines) print_line(w, w.RUN.L);
  }
}

}  // namespace voq73
