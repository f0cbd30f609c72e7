#include "voq73/notify/advice.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "text/money.h"
#include "voq73/outside/kdata.h"
#include "voq73/outside/kutil.h"

namespace voq73 {
namespace {

using text::clip;

struct Invoice {
  std::string number, amount;
};

// The order's invoices in the order the description names them: its CIGD
// rows by order and invoice consecutive, each number from its invoice (FCT)
// as the description takes it, the row's own reference when the invoice is
// not found.
std::vector<Invoice> invoices_of_order() {
  kdata::Session& db = kdata::session();
  const bool ordinary = clip(db.GLO.QGCIG.CLASE.view()) == "N";
  std::string sql = ordinary ? "SELECT * FROM CIGD WHERE CIGD.CNSCIG = " +
                                   kutil::FNSQLFMT(clip(db.CIG.CNSCIG.view()))
                             : "SELECT * FROM CIGD WHERE CIGD.CNSCIGT = " +
                                   kutil::FNSQLFMT(clip(db.CIGT.CNSCIGT.view()));
  sql += " ORDER BY CIGD.CNSCIG,CIGD.CNSFCT";
  kdata::File<kdata::CIGDRecord> cigd{db};
  kdata::File<kdata::FCTRecord> fct{db};
  std::vector<Invoice> out;
  if (cigd.set_sql(sql) != kdata::kOk) return out;
  while (cigd.next() == kdata::kOk) {
    fct.clear();
    fct.CNSFCT = clip(cigd.CNSFCT.view());
    std::string number(clip(fct.try_fetch(fct.FCTLLAVE0) == kdata::kOk ? fct.N_FACTURA.view()
                                                                       : cigd.N_FACTURA.view()));
    const double valor = cigd.VALOR;  // by value: the packed record may not align it
    out.push_back({std::move(number), text::pesos(valor)});
  }
  return out;
}

std::string html_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string value(const std::map<std::string, std::string>& company, const char* name) {
  auto it = company.find(name);
  return it == company.end() ? std::string() : it->second;
}

}  // namespace

AdviceBody advice_body(const WorkingData& w, const std::map<std::string, std::string>& company,
                       const std::string& pdf_name) {
  kdata::Session& db = kdata::session();
  const std::string empresa = value(company, "EMPRESA");
  const std::string nit = value(company, "NIT");
  const std::string direccion = value(company, "DIRECCION");
  const std::string telefono = value(company, "TELEFONO");
  const std::string supplier(clip(db.PRO.RAZONSOCIAL.view()));
  const std::string supplier_nit(clip(db.PRO.NIT.view()));
  const std::string voucher(clip(w.LOC.N_CBTE.view()));
  const std::string date = fmt::format("{}/{}/{}", clip(w.RPT.DIAPAG.view()),
                                       clip(w.RPT.MESPAG.view()), clip(w.RPT.ANOPAG.view()));
  // The cheque's amount (whole pesos, as its box shows it), written as
  // people read pesos; the page keeps its own picture.
  const std::string amount = text::pesos(w.LOC.VALOR);
  std::string words(clip(w.LINMNT1.view()));
  if (!clip(w.LINMNT2.view()).empty()) {
    words += ' ';
    words += clip(w.LINMNT2.view());
  }
  const std::string bank(clip(w.LOC.BCO_DESCRIPCION.view()));
  const std::string cheque(clip(w.LOC.N_CHEQUE.view()));
  std::string description;
  for (int i = 0; i < 3; ++i) {
    std::string_view line = clip(w.LOC.DESCRIPCION2[i].view());
    if (line.empty()) continue;
    if (!description.empty()) description += " ";
    description += line;
  }
  const std::vector<Invoice> invoices = invoices_of_order();
  const std::string payer = nit.empty() ? empresa : fmt::format("{} (NIT {})", empresa, nit);

  // The rows both forms show, in order: caption and value.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Comprobante de egreso No.", voucher},
      {"Fecha", date},
      {"Valor", amount},
      {"Valor en letras", words},
      {"Banco", bank},
      {"Cheque No.", cheque},
      {"Concepto", description},
  };

  AdviceBody body;
  std::string& t = body.text;
  t += fmt::format("Se\xF1ores\n{}\nNIT {}\n\n", supplier, supplier_nit);
  t += fmt::format(
      "{} les informa el pago de las facturas que se detallan, con el comprobante "
      "de egreso No. {}.\n\n",
      payer, voucher);
  for (const auto& [caption, shown] : rows) t += fmt::format("{}: {}\n", caption, shown);
  t += "\nFacturas pagadas:\n";
  for (const Invoice& i : invoices) t += fmt::format("  Factura {}: {}\n", i.number, i.amount);
  t += fmt::format("\nEl comprobante va adjunto en PDF ({}).\n\nCordialmente,\n{}\n", pdf_name,
                   empresa);
  if (!direccion.empty()) t += direccion + "\n";
  if (!telefono.empty()) t += "Tel. " + telefono + "\n";

  std::string& h = body.html;
  h += "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" +
       html_escape("Comprobante de egreso No. " + voucher) + "</title></head>\n<body>\n";
  h += fmt::format("<p>Se\xF1ores<br>\n<strong>{}</strong><br>\nNIT {}</p>\n",
                   html_escape(supplier), html_escape(supplier_nit));
  h += fmt::format(
      "<p>{} les informa el pago de las facturas que se detallan, con el "
      "comprobante de egreso No. <strong>{}</strong>.</p>\n",
      html_escape(payer), html_escape(voucher));
  h += "<table>\n";
  for (const auto& [caption, shown] : rows)
    h += fmt::format("<tr><th align=\"left\">{}</th><td>{}</td></tr>\n", html_escape(caption),
                     html_escape(shown));
  h += "</table>\n<h3>Facturas pagadas</h3>\n<table>\n"
       "<tr><th align=\"left\">Factura</th><th align=\"right\">Valor</th></tr>\n";
  for (const Invoice& i : invoices)
    h += fmt::format("<tr><td>{}</td><td align=\"right\">{}</td></tr>\n", html_escape(i.number),
                     html_escape(i.amount));
  h += fmt::format("</table>\n<p>El comprobante va adjunto en PDF ({}).</p>\n",
                   html_escape(pdf_name));
  h += "<p>Cordialmente,<br>\n" + html_escape(empresa);
  if (!direccion.empty()) h += "<br>\n" + html_escape(direccion);
  if (!telefono.empty()) h += "<br>\nTel. " + html_escape(telefono);
  h += "</p>\n</body></html>\n";
  return body;
}

}  // namespace voq73
