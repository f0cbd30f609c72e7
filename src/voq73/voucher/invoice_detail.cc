// Invoice detail: the order's CIGD rows, checked, into the description, the
// posting's order consecutives and the cheque and bank data.
#include <string>

#include "text/text.h"
#include "voq73/outside/kdata.h"
#include "voq73/outside/kutil.h"
#include "voq73/voucher/error_log.h"
#include "voq73/voucher/fields.h"

namespace voq73 {

namespace {

using text::clip;

std::string clipped(std::string_view s) { return std::string(clip(s)); }

bool is_ordinary_order(const kdata::Session& db) { return db.GLO.QGCIG.CLASE.bytes[0] == 'N'; }

// The order's detail rows, ordered by order consecutive, then invoice
// consecutive. The consecutive goes to FNSQLFMT as stored.
std::string cigd_statement(const kdata::Session& db) {
  std::string statement =
      is_ordinary_order(db)
          ? "SELECT * FROM CIGD  WHERE CIGD.CNSCIG = " + kutil::FNSQLFMT(db.CIG.CNSCIG.view())
          : "SELECT * FROM CIGD  WHERE CIGD.CNSCIGT = " + kutil::FNSQLFMT(db.CIGT.CNSCIGT.view());
  return statement + " ORDER BY CIGD.CNSCIG,CIGD.CNSFCT";
}

void fail(WorkingData& w, std::string_view message) {
  log_failure(message);
  w.LOC.ERROR = 1;
}

// The five checks of a row, in order; the first that fails is logged and the
// row is refused. On success FPF, BCO, BCU and FCT hold the row's records.
bool row_passes_checks(WorkingData& w, kdata::Session& db) {
  const auto& row = db.CIGD;

  db.FPF.clear();
  db.FPF.CODIGO = row.FORMAPAGO;
  if (db.FPF.fetch(db.FPF.FPFLLAVE) != kdata::kOk) {
    fail(w, "ERROR FORMA DE PAGO " + clipped(row.FORMAPAGO.view()) + " NO ENCONTRADA");
    return false;
  }
  if (text::upper(clip(db.FPF.TIPO.view())) != "C") {
    fail(w, "ERROR FORMA DE PAGO " + clipped(row.FORMAPAGO.view()) + " NO ES CHEQUE");
    return false;
  }

  db.BCO.clear();
  db.BCO.CODIGO = row.BANCO;
  if (db.Access.BCO.try_fetch(db.BCO.BCOLLAVE) != kdata::kOk) {
    fail(w, "ERROR BANCO " + clipped(row.BANCO.view()) + " NO ENCONTRADO");
    return false;
  }

  db.BCU.clear();
  db.BCU.BANCO = row.BANCO;
  db.BCU.SUCURSAL = row.SUCURSAL;
  if (db.Access.BCU.try_fetch(db.BCU.BCULLAVE) != kdata::kOk) {
    fail(w, "ERROR BANCO " + clipped(row.BANCO.view()) + " Y SUCURSAL " +
                clipped(row.SUCURSAL.view()) + " NO ENCONTRADO");
    return false;
  }

  db.FCT.clear();
  db.FCT.CNSFCT = clip(row.CNSFCT.view());
  if (db.Access.FCT.try_fetch(db.FCT.FCTLLAVE0) != kdata::kOk) {
    fail(w, "ERROR COMPROMISO " + clipped(row.N_FACTURA.view()) + " NO ENCONTRADA");
    return false;
  }
  return true;
}

// The wording follows the first invoice only: later invoices add their
// numbers. A liquidation, when the setting asks for it, replaces the text.
void add_to_description(WorkingData& w, const kdata::Session& db) {
  const auto& invoice = db.FCT;
  auto& description = w.LOC.DESCRIPCION;
  if (w.RUN.RPT_LIQ == 1 && !invoice.LIQUIDACION.blank()) {
    description = "LIQ. DE RECONOC ECONOMICOS";
  } else if (description.blank()) {
    double balance = invoice.VR_TOTAL - invoice.ACUM_PAG;
    std::string number = clipped(invoice.N_FACTURA.view());
    description =
        balance != 0.0 ? "ABONO A FACTURA Nro.  " + number : "CANCELA FACTURA Nro.  " + number;
  } else {
    description = clipped(description.view()) + ", " + std::string(invoice.N_FACTURA.view());
  }
}

void add_order_consecutive(WorkingData& w, const kdata::Session& db) {
  std::string_view consecutive = clip(db.CIGD.CNSCIG.view());
  w.QCIG.CNSCIG = consecutive;
  if (w.QCIG.get_by(&kutil::QCIGRecord::CNSCIG) != text::kQueueOk) {
    w.QCIG.CNSCIG = consecutive;
    w.QCIG.add();
  }
}

template <class Target>
void set_while_blank(Target& target, std::string_view value) {
  if (target.blank()) target = value;
}

// The paying account as bank, branch and account, for the error log.
std::string account_text(std::string_view bank, std::string_view branch, std::string_view account) {
  return "BANCO " + clipped(bank) + " SUCURSAL " + clipped(branch) + " CUENTA " + clipped(account);
}

// A cheque is drawn on one account: an accepted row whose bank, branch or
// account differs from the one an earlier row gave would print one account,
// number the cheque of another and post against the first. Blank values name
// nothing and differ from nothing. True, with the order failed, on the first
// such row.
bool names_another_account(WorkingData& w, const kdata::Session& db) {
  const auto& row = db.CIGD;
  auto differs = [](const auto& taken, const auto& given) {
    return !taken.blank() && !given.blank() && clip(taken.view()) != clip(given.view());
  };
  if (!differs(w.DTO.BANCO, row.BANCO) && !differs(w.DTO.SUCURSAL, row.SUCURSAL) &&
      !differs(w.DTO.CTA_BCO, row.CTA_BCO))
    return false;
  std::string_view order = is_ordinary_order(db) ? db.CIG.CNSCIG.view() : db.CIGT.CNSCIGT.view();
  fail(w, "ERROR ORDEN " + clipped(order) + " CON DOS CUENTAS PAGADORAS " +
              account_text(w.DTO.BANCO.view(), w.DTO.SUCURSAL.view(), w.DTO.CTA_BCO.view()) +
              " Y " + account_text(row.BANCO.view(), row.SUCURSAL.view(), row.CTA_BCO.view()));
  return true;
}

// Each field takes the first accepted row whose value is not blank.
void take_cheque_and_bank(WorkingData& w, const kdata::Session& db) {
  const auto& row = db.CIGD;
  set_while_blank(w.LOC.N_CHEQUE, row.N_CHEQUE.view());
  set_while_blank(w.DTO.BANCO, row.BANCO.view());
  set_while_blank(w.DTO.SUCURSAL, row.SUCURSAL.view());
  set_while_blank(w.DTO.CTA_BCO, row.CTA_BCO.view());
  set_while_blank(w.DTO.TABLACNS, row.TABLACNS.view());
  set_while_blank(w.DTO.EGRESOBCO, db.FPF.TIPO.view().substr(0, 1));
}

}  // namespace

void invoice_detail(WorkingData& w) {
  auto& db = kdata::session();

  w.LOC.FILTRADO = cigd_statement(db);
  w.LOC.DESCRIPCION.clear();

  if (db.CIGD.set_sql(clip(w.LOC.FILTRADO.view())) != kdata::kOk) {
    log_refused_statement(w.LOC.FILTRADO.view(), db.CIGD);
    w.LOC.ERROR = 1;
    return;
  }

  // A failed row is logged and skipped; the others still count. At the end
  // the CIGD buffer keeps the last row delivered. A second paying account is
  // logged once: the order is refused either way.
  bool two_accounts = false;
  while (db.Access.CIGD.next() == kdata::kOk) {
    if (!row_passes_checks(w, db)) continue;
    if (!two_accounts) two_accounts = names_another_account(w, db);
    add_to_description(w, db);
    add_order_consecutive(w, db);
    take_cheque_and_bank(w, db);
  }
}

}  // namespace voq73
