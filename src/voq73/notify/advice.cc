/*
 * Builds the payment advice that tells a supplier which invoices a cheque paid, as a plain-text
 * and HTML body and as PDF pages. An Advice comes from gather_advice, which combines a voucher's
 * working data with the order and supplier records loaded in the kdata session; posted_advice
 * first rebuilds both from the database for a voucher already posted, then calls it. The finished
 * Advice is then only read: advice_body and advice_pages format it, and write_advice_pdf saves the
 * pages. Money is held in whole centavos, so covered(), net() and disagreement() compare exactly.
 */
#include "voq73/notify/advice.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "report/render.h"
#include "text/money.h"
#include "voq73/data/output_names.h"
#include "voq73/data/voucher_form.h"
#include "voq73/outside/kdata.h"
#include "voq73/outside/kutil.h"
#include "voq73/voucher/fields.h"

namespace voq73 {
namespace {

using text::clip;

// Rounds to the nearest centavo instead of truncating, because a decimal such as 1234.56 may be
// stored as a double slightly below its value; it still gives 123456.
std::int64_t centavos(double pesos) { return std::llround(pesos * 100.0); }

// Year 0 stands for no date and gives an empty text, which the plain-text body later replaces with
// "(sin fecha)".
std::string date_text(text::Date d) {
  if (d.year == 0) return "";
  return fmt::format("{:02}/{:02}/{:04}", d.day, d.month, d.year);
}

// A missing key reads as an empty text, and the body and the sheet leave out the address, phone or
// NIT line of the company when it is empty.
std::string value(const std::map<std::string, std::string>& company, const char* name) {
  auto it = company.find(name);
  return it == company.end() ? std::string() : it->second;
}

// The order's invoices in the order the description names them (its CIGD
// rows by order and invoice consecutive); the ledger accounts they are
// payable on go into *payables.
std::vector<AdviceInvoice> invoices_of_order(std::set<std::string>* payables) {
  kdata::Session& db = kdata::session();
  // The class in the session selects the key: "N" looks the rows up by the ordinary order in
  // db.CIG, anything else by the global order in db.CIGT. The matching record must therefore be
  // loaded before the call.
  const bool ordinary = clip(db.GLO.QGCIG.CLASE.view()) == "N";
  std::string sql = "SELECT * FROM CIGD WHERE ";
  if (ordinary) {
    sql += "CIGD.CNSCIG = ";
    sql += kutil::FNSQLFMT(clip(db.CIG.CNSCIG.view()));
  } else {
    sql += "CIGD.CNSCIGT = ";
    sql += kutil::FNSQLFMT(clip(db.CIGT.CNSCIGT.view()));
  }
  sql += " ORDER BY CIGD.CNSCIG,CIGD.CNSFCT";
  kdata::File<kdata::CIGDRecord> cigd{db};
  kdata::File<kdata::FCTRecord> fct{db};
  std::vector<AdviceInvoice> out;
  // A query that fails gives an empty list, the same as an order without invoices; the caller gets
  // no separate error.
  if (cigd.set_sql(sql) != kdata::kOk) return out;
  while (cigd.next() == kdata::kOk) {
    // One FCT record serves the whole loop, so it is cleared to keep fields of the previous
    // invoice out of this lookup.
    fct.clear();
    fct.CNSFCT = clip(cigd.CNSFCT.view());
    AdviceInvoice invoice;
    const double paid = cigd.VALOR;  // by value: the packed record may not align it
    invoice.paid = centavos(paid);
    // The invoice record supplies number, date, total and payable account. Without it the line
    // still appears with the number kept in CIGD and the amount paid, but it has no date and adds
    // nothing to *payables.
    if (fct.try_fetch(fct.FCTLLAVE0) == kdata::kOk) {
      invoice.number = clip(fct.N_FACTURA.view());
      invoice.date = date_text(fct.FECHA);
      const double total = fct.VR_TOTAL;
      invoice.total = centavos(total);
      payables->emplace(clip(fct.CUENTA.view()));
    } else {
      invoice.number = clip(cigd.N_FACTURA.view());
    }
    out.push_back(std::move(invoice));
  }
  return out;
}

// The ledger account of the paying bank account, empty when it has none.
std::string bank_ledger(const kutil::DTOGroup& DTO) {
  // The account is found by bank, branch and account number together, so the three key fields must
  // be set before the fetch.
  kdata::File<kdata::BCTRecord> bct{kdata::session()};
  bct.clear();
  bct.BANCO = clip(DTO.BANCO.view());
  bct.SUCURSAL = clip(DTO.SUCURSAL.view());
  bct.CTA_BCO = clip(DTO.CTA_BCO.view());
  if (bct.try_fetch(bct.BCTLLAVE) != kdata::kOk) return {};
  return std::string(clip(bct.CUENTA.view()));
}

std::string account_name(std::string_view company, std::string_view account) {
  kdata::File<kdata::CUERecord> cue{kdata::session()};
  cue.clear();
  cue.COMPANIA = company;
  cue.CUENTA = account;
  if (cue.try_fetch(cue.CUELLAVE) != kdata::kOk) return {};
  return std::string(clip(cue.DESCRIPCION.view()));
}

// The voucher's lines that are neither a payable of its invoices nor the
// bank's, each with what it does to the net paid.
std::vector<AdviceLine> other_lines(const WorkingData& w, const std::set<std::string>& payables,
                                    const std::string& bank) {
  std::vector<AdviceLine> out;
  // QMCH entries are numbered from 1, so the loop runs up to and including count().
  for (std::size_t i = 1; i <= w.QMCH.count(); ++i) {
    const kdata::MCHRecord& e = w.QMCH.entry(i);
    const std::string account(clip(e.CUENTA.view()));
    // Payables are already represented by the invoices and the bank line is the cheque itself;
    // counting either again would spoil the net. What remains are discounts, withholdings and
    // similar entries.
    if (payables.count(account) || account == bank) continue;
    AdviceLine line;
    line.account = account;
    line.description = clip(e.DETALLE.view());
    // An entry without its own text takes the name of its ledger account, which stays empty if the
    // account is not found.
    if (line.description.empty()) line.description = account_name(clip(e.COMPANIA.view()), account);
    const double amount = e.VALOR;
    // The stored sign is dropped, so the direction comes from TIPO alone. A debit adds to the net
    // and anything else reduces it: with 1,000,000 pesos of invoices and a credit of 25,000, the
    // line is -2,500,000 centavos and the net 975,000 pesos.
    const std::int64_t cents = std::llabs(centavos(amount));
    line.amount = clip(e.TIPO.view()) == "D" ? cents : -cents;
    out.push_back(std::move(line));
  }
  return out;
}

std::string pesos(std::int64_t cents) { return text::pesos_of_centavos(cents); }

// Works character by character over the input, so the ampersand of an entity it has just written
// is not escaped again. Both quote marks are covered, which also suits attribute values.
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
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A text in lines of at most `width` characters, broken at blanks where it can.
std::vector<std::string> wrapped(std::string_view s, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t at = 0;
  while (at < s.size()) {
    std::size_t blank = s.find(' ', at);
    std::string word(
        s.substr(at, blank == std::string_view::npos ? std::string_view::npos : blank - at));
    at = blank == std::string_view::npos ? s.size() : blank + 1;
    if (word.empty()) continue;
    while (word.size() > width) {
      // The pending line goes out first to keep the text in order. The clear() matters because a
      // moved-from string has no guaranteed content, and the code below tests line for emptiness.
      if (!line.empty()) lines.push_back(std::move(line)), line.clear();
      lines.push_back(word.substr(0, width));
      word.erase(0, width);
    }
    // The 1 is the blank that would join the word to the line; a line that comes out exactly at
    // width is still accepted.
    if (!line.empty() && line.size() + 1 + word.size() > width)
      lines.push_back(std::move(line)), line.clear();
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

std::int64_t Advice::covered() const {
  std::int64_t sum = 0;
  for (const AdviceInvoice& i : invoices) sum += i.paid;
  return sum;
}

// The amounts in others carry their own sign, so deductions are added here, not subtracted.
std::int64_t Advice::net() const {
  std::int64_t sum = covered();
  for (const AdviceLine& l : others) sum += l.amount;
  return sum;
}

// Empty means the invoices and other lines add up to the cheque exactly; otherwise the text, in
// Spanish, gives the three figures that differ. Callers test for emptiness to learn whether the
// advice balances.
std::string Advice::disagreement() const {
  if (net() == amount) return {};
  return fmt::format(
      "el aviso de pago del comprobante {} no cuadra: las facturas ({}) y los descuentos y "
      "retenciones dan un neto de {}, y el cheque es de {}",
      voucher, pesos(covered()), pesos(net()), pesos(amount));
}

// Expects the supplier in db.PRO, the order class and order record in the session, and the
// voucher's entries in w.QMCH. It does not load these itself, and it does not check the balance;
// disagreement() is for that.
Advice gather_advice(const WorkingData& w, const std::map<std::string, std::string>& company) {
  kdata::Session& db = kdata::session();
  Advice a;
  a.company = value(company, "EMPRESA");
  a.company_nit = value(company, "NIT");
  a.company_address = value(company, "DIRECCION");
  a.company_phone = value(company, "TELEFONO");
  a.supplier = clip(db.PRO.RAZONSOCIAL.view());
  a.supplier_nit = clip(db.PRO.NIT.view());
  a.voucher = clip(w.LOC.N_CBTE.view());
  a.date = fmt::format("{}/{}/{}", clip(w.RPT.DIAPAG.view()), clip(w.RPT.MESPAG.view()),
                       clip(w.RPT.ANOPAG.view()));
  a.bank = clip(w.LOC.BCO_DESCRIPCION.view());
  a.account = clip(w.DTO.CTA_BCO.view());
  a.cheque = clip(w.LOC.N_CHEQUE.view());
  a.amount = centavos(w.LOC.VALOR);
  a.words = clip(w.LINMNT1.view());
  // The amount in words may take two lines; the second is joined with a blank only if it holds
  // text, so no trailing blank is left.
  if (!clip(w.LINMNT2.view()).empty()) {
    a.words += ' ';
    a.words += clip(w.LINMNT2.view());
  }
  for (const auto& line : w.LOC.DESCRIPCION2) {
    std::string_view shown = clip(line.view());
    if (shown.empty()) continue;
    if (!a.description.empty()) a.description += ' ';
    a.description += shown;
  }
  std::set<std::string> payables;
  // The invoices must be read before the other lines, because this call fills the payables that
  // other_lines excludes.
  a.invoices = invoices_of_order(&payables);
  a.others = other_lines(w, payables, bank_ledger(w.DTO));
  // The cheque is drawn in whole pesos: what the centavos make of the net.
  if (std::int64_t rounding = a.amount - a.net(); rounding != 0 && std::llabs(rounding) < 100)
    a.others.push_back({"Ajuste al peso del cheque", "", rounding});
  return a;
}

// Writes the same content twice, as text and as HTML, so a change to one form usually needs its
// twin in the other. The PDF is only mentioned by name here; it is not created or attached.
AdviceBody advice_body(const Advice& a, const std::string& pdf_name) {
  const std::string payer =
      a.company_nit.empty() ? a.company : fmt::format("{} (NIT {})", a.company, a.company_nit);
  // The rows both forms show, in order: caption and value.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Comprobante de egreso No.", a.voucher},
      {"Fecha", a.date},
      {"Valor", pesos(a.amount)},
      {"Valor en letras", a.words},
      {"Banco", a.bank},
      {"Cuenta", a.account},
      {"Cheque No.", a.cheque},
      {"Concepto", a.description},
  };

  AdviceBody body;
  std::string& t = body.text;
  t += fmt::format("Se\xF1ores\n{}\nNIT {}\n\n", a.supplier, a.supplier_nit);
  t += fmt::format(
      "{} les informa el pago de las facturas que se detallan, con el comprobante "
      "de egreso No. {}.\n\n",
      payer, a.voucher);
  for (const auto& [caption, shown] : rows) t += fmt::format("{}: {}\n", caption, shown);
  t += "\nFacturas pagadas:\n";
  // A missing date is spelled out in this form, while the HTML table leaves its cell empty.
  for (const AdviceInvoice& i : a.invoices)
    t += fmt::format("  Factura {} del {}: valor {}, pagado {}\n", i.number,
                     i.date.empty() ? "(sin fecha)" : i.date, pesos(i.total), pesos(i.paid));
  t += fmt::format("  Total facturas: {}\n", pesos(a.covered()));
  for (const AdviceLine& l : a.others)
    t += fmt::format("  {}: {}\n", l.description, pesos(l.amount));
  t += fmt::format("  Neto pagado: {}\n", pesos(a.net()));
  t += fmt::format("\nEl aviso de pago va adjunto en PDF ({}).\n\nCordialmente,\n{}\n", pdf_name,
                   a.company);
  if (!a.company_address.empty()) t += a.company_address + "\n";
  if (!a.company_phone.empty()) t += "Tel. " + a.company_phone + "\n";

  std::string& h = body.html;
  h += "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>";
  h += html_escape("Comprobante de egreso No. " + a.voucher);
  h += "</title></head>\n<body>\n";
  h += fmt::format("<p>Se\xF1ores<br>\n<strong>{}</strong><br>\nNIT {}</p>\n",
                   html_escape(a.supplier), html_escape(a.supplier_nit));
  h += fmt::format(
      "<p>{} les informa el pago de las facturas que se detallan, con el "
      "comprobante de egreso No. <strong>{}</strong>.</p>\n",
      html_escape(payer), html_escape(a.voucher));
  h += "<table>\n";
  // Values are escaped as they are inserted, after any formatting, so the tags in the format
  // strings stay intact and a name containing & or < shows as written.
  for (const auto& [caption, shown] : rows)
    h += fmt::format("<tr><th align=\"left\">{}</th><td>{}</td></tr>\n", html_escape(caption),
                     html_escape(shown));
  h += "</table>\n<h3>Facturas pagadas</h3>\n<table id=\"facturas\">\n"
       "<tr><th align=\"left\">Factura</th><th align=\"left\">Fecha</th>"
       "<th align=\"right\">Valor factura</th><th align=\"right\">Pagado</th></tr>\n";
  for (const AdviceInvoice& i : a.invoices)
    h += fmt::format(
        "<tr><td>{}</td><td>{}</td><td align=\"right\">{}</td><td align=\"right\">{}</td></tr>\n",
        html_escape(i.number), html_escape(i.date), html_escape(pesos(i.total)),
        html_escape(pesos(i.paid)));
  h += fmt::format(
      "<tr><th align=\"left\" colspan=\"3\">Total facturas</th>"
      "<td align=\"right\">{}</td></tr>\n",
      html_escape(pesos(a.covered())));
  for (const AdviceLine& l : a.others)
    h += fmt::format("<tr><td colspan=\"3\">{}</td><td align=\"right\">{}</td></tr>\n",
                     html_escape(l.description), html_escape(pesos(l.amount)));
  h += fmt::format(
      "<tr><th align=\"left\" colspan=\"3\">Neto pagado</th>"
      "<th align=\"right\">{}</th></tr>\n</table>\n",
      html_escape(pesos(a.net())));
  h += fmt::format("<p>El aviso de pago va adjunto en PDF ({}).</p>\n", html_escape(pdf_name));
  h += "<p>Cordialmente,<br>\n" + html_escape(a.company);
  if (!a.company_address.empty()) h += "<br>\n" + html_escape(a.company_address);
  if (!a.company_phone.empty()) h += "<br>\nTel. " + html_escape(a.company_phone);
  h += "</p>\n</body></html>\n";
  return body;
}

namespace {

// The register's rows of a voucher's cheques, by its type and number.
std::vector<kdata::CHQRecord> cheques_of_voucher(std::string_view type, std::string_view number,
                                                 std::string_view company, std::string* failure) {
  kdata::File<kdata::CHQRecord> chq{kdata::session()};
  std::string sql = "SELECT * FROM CHQ WHERE CHQ.DOCUMENTO = ";
  sql += kutil::FNSQLFMT(number);
  if (!type.empty()) {
    sql += " AND CHQ.COMPROBANTE = ";
    sql += kutil::FNSQLFMT(type);
  }
  if (!company.empty()) {
    sql += " AND CHQ.COMPANIA = ";
    sql += kutil::FNSQLFMT(company);
  }
  std::vector<kdata::CHQRecord> rows;
  if (chq.set_sql(sql) != kdata::kOk) {
    *failure = chq.error_text();
    return rows;
  }
  while (chq.next() == kdata::kOk) rows.push_back(chq.record());
  return rows;
}

// The voucher's accounting entries (its MCH rows) into QMCH, in the order
// they were posted.
void voucher_entries(WorkingData& w, const kdata::CHQRecord& cheque) {
  kdata::File<kdata::MCHFileRecord> mch{kdata::session()};
  std::string sql = "SELECT * FROM MCH WHERE MCH.MCPCNS = ";
  sql += kutil::FNSQLFMT(clip(cheque.MCPCNS.view()));
  sql += " AND MCH.COMPROBANTE = ";
  sql += kutil::FNSQLFMT(clip(cheque.COMPROBANTE.view()));
  sql += " AND MCH.DOCUMENTO = ";
  sql += kutil::FNSQLFMT(clip(cheque.DOCUMENTO.view()));
  if (mch.set_sql(sql) != kdata::kOk) return;
  while (mch.next() == kdata::kOk) {
    w.QMCH.record() = mch.record();
    w.QMCH.add();
  }
}

}  // namespace

// On any failure the result comes back early with a Spanish text in refusal, and callers should
// look there before using the advice. The order, voucher, supplier and bank records it loads into
// the session, as well as the order class and company, stay changed afterwards.
PostedAdvice posted_advice(std::string_view voucher, std::string_view company) {
  PostedAdvice out;
  kdata::Session& db = kdata::session();
  // The last dash separates type from number, so a type may itself contain dashes: "CE-22" gives
  // "CE" and "22". Without a dash the whole text is the number and the type stays empty, which
  // matches every type.
  const std::size_t dash = voucher.rfind('-');
  const std::string type(clip(dash == std::string_view::npos ? "" : voucher.substr(0, dash)));
  const std::string number(
      clip(dash == std::string_view::npos ? voucher : voucher.substr(dash + 1)));
  const std::string named(voucher);
  // Text longer than its database field could match no voucher, so it is refused before any query
  // is made.
  if (number.empty() || number.size() > decltype(db.CIG.N_CBTE)::capacity ||
      type.size() > decltype(db.MCP.COMPROBANTE)::capacity) {
    // The literal is split after \xED because the letters b and a that follow are hexadecimal
    // digits and would otherwise be read as part of the escape. The same applies to the split
    // messages below.
    out.refusal = fmt::format(
        "\"{}\" no es un comprobante: escr\xED"
        "balo como TIPO-N\xDAMERO, por ejemplo CE-22",
        named);
    return out;
  }
  std::string failure;
  const std::vector<kdata::CHQRecord> rows = cheques_of_voucher(type, number, company, &failure);
  if (!failure.empty()) {
    out.refusal = fmt::format("no se pudo leer el registro de cheques: {}", failure);
    return out;
  }
  if (rows.empty()) {
    out.refusal = fmt::format("no hay un comprobante de egreso {} con cheque girado{}{}", named,
                              company.empty() ? ""
                                              : " en la compa\xF1\xED"
                                                "a ",
                              company);
    return out;
  }
  // A spoiled form was replaced by a cheque of its own: that one is the
  // voucher's. Only a voucher whose every form was spoiled has none.
  const kdata::CHQRecord* current = nullptr;
  for (const kdata::CHQRecord& row : rows) {
    // Any row of another company or type makes the request ambiguous and ends the search, so the
    // rows that get past this test belong to one voucher.
    if (current && (clip(row.COMPANIA.view()) != clip(current->COMPANIA.view()) ||
                    clip(row.COMPROBANTE.view()) != clip(current->COMPROBANTE.view()))) {
      out.refusal = fmt::format(
          "hay m\xE1s de un comprobante {}: ind\xEDquelo con su tipo (CE-22) y su compa\xF1\xED"
          "a "
          "(--company)",
          named);
      return out;
    }
    // The choice moves on only while the current cheque is spoiled. With a spoiled cheque 101
    // followed by a good 102, 102 is kept; if every row is spoiled, the last one remains and is
    // refused below.
    if (!current || clip(current->ESTADO.view()) == kutil::kChequeSpoiled) current = &row;
  }
  const kdata::CHQRecord& cheque = *current;
  const std::string shown =
      fmt::format("{}-{}", clip(cheque.COMPROBANTE.view()), clip(cheque.DOCUMENTO.view()));
  const std::string_view estado = clip(cheque.ESTADO.view());
  if (estado == kutil::kChequeVoided || estado == kutil::kChequeSpoiled) {
    out.refusal =
        fmt::format("el cheque No. {} del comprobante {} est\xE1 {}: no hay pago que avisar",
                    clip(cheque.N_CHEQUE.view()), shown, estado);
    return out;
  }

  // The order the cheque paid, posted with this voucher's number.
  out.order = clip(cheque.CNSCIG.view());
  out.clase = clip(cheque.CLASE.view()) == "N" ? 'N' : 'G';
  // invoices_of_order reads the class from the session, so it must be set here before
  // gather_advice runs.
  db.GLO.QGCIG.CNSCIG = out.order;
  db.GLO.QGCIG.CLASE = std::string(1, out.clase);
  db.GLO.CIAUSR = clip(cheque.COMPANIA.view());
  // These views look into the order record in db.CIG or db.CIGT, so that record must not be
  // cleared or fetched again until the supplier has been looked up.
  std::string_view estado_orden, n_cbte, supplier;
  double valor = 0;
  int found;
  db.CIG.clear();
  db.CIGT.clear();
  // The ordinary and the global order hold the same fields under their own keys.
  auto read_order = [&](auto& order, const kdata::Key& key) {
    found = order.try_fetch(key);
    estado_orden = clip(order.ESTADO.view());
    n_cbte = clip(order.N_CBTE.view());
    supplier = clip(order.IDTERCERO.view());
    valor = order.VALOR;
  };
  if (out.clase == 'N') {
    db.CIG.CNSCIG = out.order;
    read_order(db.CIG, db.CIG.CIGLLAVE0);
  } else {
    db.CIGT.CNSCIGT = out.order;
    read_order(db.CIGT, db.CIGT.CIGTLLAVE0);
  }
  // The order must be in state "C" and still carry this voucher number; an order that now bears
  // another number no longer belongs to this cheque.
  if (found != kdata::kOk || estado_orden != "C" || n_cbte != number) {
    out.refusal =
        fmt::format("la orden {} del comprobante {} no est\xE1 contabilizada con ese n\xFAmero",
                    out.order, shown);
    return out;
  }
  db.MCP.clear();
  db.MCP.MCPCNS = clip(cheque.MCPCNS.view());
  // Finding the entry by its key is not enough: its document number must also match, so that the
  // description taken from it later is this voucher's.
  if (db.MCP.try_fetch(db.MCP.MCPLLAVE) != kdata::kOk || clip(db.MCP.DOCUMENTO.view()) != number) {
    out.refusal = fmt::format("el comprobante contable {} no est\xE1 en la base de datos", shown);
    return out;
  }
  db.PRO.clear();
  db.PRO.IDTERCERO = supplier;
  if (db.PRO.try_fetch(db.PRO.PROLLAVE) != kdata::kOk) {
    out.refusal = fmt::format("el proveedor {} del comprobante {} no est\xE1 en la base de datos",
                              supplier, shown);
    return out;
  }
  out.supplier = clip(db.PRO.IDTERCERO.view());
  out.recipients = clip(db.PRO.EMAIL.view());
  db.BCO.clear();
  db.BCO.CODIGO = clip(cheque.BANCO.view());
  // A missing bank record is no reason to refuse. The record is cleared so the advice shows a
  // blank bank name and not leftovers from the failed lookup.
  if (db.BCO.try_fetch(db.BCO.BCOLLAVE) != kdata::kOk) db.BCO.clear();

  // The fields the voucher loop fills, from what the posting left.
  auto w = std::make_unique<WorkingData>();
  w->LOC.NETO = valor;
  // LOC.VALOR, the date parts in RPT and the amount in words, which gather_advice reads, are not
  // assigned in this function; they are left to this call, so it must come after NETO is set and
  // before the advice is gathered.
  amount_and_date(*w);
  w->LOC.N_CBTE = number;
  w->LOC.N_CHEQUE = clip(cheque.N_CHEQUE.view());
  w->LOC.BCO_DESCRIPCION = clip(db.BCO.DESCRIPCION.view());
  w->LOC.CBTE_CNT = fmt::format("{} - {}", clip(cheque.COMPROBANTE.view()), number);
  w->DTO.BANCO = clip(cheque.BANCO.view());
  w->DTO.SUCURSAL = clip(cheque.SUCURSAL.view());
  w->DTO.CTA_BCO = clip(cheque.CTA_BCO.view());
  // The entries have to be queued before gather_advice, or the advice would list no discounts or
  // withholdings.
  voucher_entries(*w, cheque);
  out.advice = gather_advice(*w, company_values());
  // DESCRIPCION2 is not filled on this path, so the description comes from the accounting voucher
  // and replaces what gather_advice produced.
  out.advice.description = clip(db.MCP.DETALLE.view());
  out.pdf_name = advice_name(w->LOC.CBTE_CNT.view(), w->LOC.N_CBTE.view());
  return out;
}

namespace {

// Sizes and positions are in thousandths of an inch, matching the page's inch of 1000: the left
// margin of 600 is 0.6 inch.
constexpr int kText = 110, kSmall = 95, kHead = 125, kTitle = 200;
constexpr int kLine = 175;  // from one baseline to the next
constexpr int kLeft = 600, kTop = 700;

// The advice's pages as they fill: a cursor down the page, a new page
// (its heading repeated) when the next lines do not fit.
class AdviceSheet {
 public:
  // The sheet keeps a reference to the advice, which must outlive it. The measures are set before
  // new_page() because the letterhead already uses them, and the 900 kept free at the bottom
  // leaves room for the page number.
  AdviceSheet(const Advice& a, AdvicePaper paper) : a_(a) {
    width_ = paper == AdvicePaper::kA4 ? 8268 : 8500;
    height_ = paper == AdvicePaper::kA4 ? 11693 : 11000;
    right_ = width_ - kLeft;
    bottom_ = height_ - 900;
    new_page();
  }

  int right() const { return right_; }
  // Call it before writing, since text() never checks the page end. On letter paper the limit is
  // 11000 - 900 = 10100: at y 9800, one line reaches 9975 and stays, while two reach 10150 and
  // start a new page.
  void need(int lines) {
    if (y_ + lines * kLine > bottom_) new_page();
  }
  // Does not move the cursor, so several texts can share a row until down() is called. With
  // at_right, x is the right edge of the text.
  void text(int x, std::string_view s, bool at_right = false, int height = kText,
            bool bold = false) {
    report::TextRun run;
    run.font = {"Arial", height, bold ? 700 : 400, false};
    run.x = x;
    run.y = y_;
    run.align = static_cast<uint16_t>((at_right ? report::kTaRight : report::kTaLeft) |
                                      report::kTaBaseline);
    run.text = std::string(s);
    pages_.back().runs.push_back(std::move(run));
  }
  // Draws 50 units below the previous baseline, so it is meant to be called after down(), when the
  // cursor already stands on the next row.
  void rule(int from, int to) {
    const int y = y_ - kLine + 50;
    pages_.back().lines.push_back({from, y, to, y});
  }
  void down(int lines = 1) { y_ += lines * kLine; }

  // Page numbers are written last because "de N" needs the final count. The pages are moved out,
  // so the sheet must not be used afterwards.
  std::vector<report::Page> finish() {
    const int count = static_cast<int>(pages_.size());
    for (int i = 0; i < count; ++i) {
      report::TextRun run;
      run.font = {"Arial", kSmall, 400, false};
      run.x = right_;
      run.y = height_ - 500;
      run.align = report::kTaRight | report::kTaBaseline;
      run.text = fmt::format("P\xE1gina {} de {}", i + 1, count);
      pages_[static_cast<std::size_t>(i)].runs.push_back(run);
    }
    return std::move(pages_);
  }

 private:
  // The letterhead on the left, the advice's title and voucher on the right.
  void new_page() {
    report::Page page;
    page.width = width_;
    page.height = height_;
    page.inch = 1000;
    pages_.push_back(std::move(page));
    y_ = kTop;
    text(kLeft, a_.company, false, kTitle, true);
    text(right_, "AVISO DE PAGO", true, kTitle, true);
    down();
    if (!a_.company_nit.empty()) text(kLeft, "NIT " + a_.company_nit, false, kSmall);
    text(right_, "Comprobante de egreso No. " + a_.voucher, true, kHead, true);
    down();
    if (!a_.company_address.empty()) text(kLeft, a_.company_address, false, kSmall);
    text(right_, "Fecha: " + a_.date, true, kText);
    down();
    if (!a_.company_phone.empty()) text(kLeft, "Tel. " + a_.company_phone, false, kSmall);
    down();
    rule(kLeft, right_);
    down();
  }

  const Advice& a_;
  int width_ = 0, height_ = 0, right_ = 0, bottom_ = 0;
  std::vector<report::Page> pages_;
  int y_ = kTop;
};

}  // namespace

std::vector<report::Page> advice_pages(const Advice& a, AdvicePaper paper) {
  AdviceSheet p(a, paper);
  const int right = p.right();
  // The table's columns: the number and the date start there, the amounts end there.
  const int kNumber = kLeft, kDate = kLeft + 2300, kTotal = right - 1900, kPaid = right;

  p.text(kLeft, "Se\xF1ores");
  p.down();
  p.text(kLeft, a.supplier, false, kHead, true);
  p.down();
  p.text(kLeft, "NIT " + a.supplier_nit);
  p.down(2);
  p.text(kLeft, fmt::format("Banco: {}", a.bank));
  p.text(kLeft + 3000, fmt::format("Cuenta: {}", a.account));
  p.text(right, fmt::format("Cheque No. {}", a.cheque), true, kText, true);
  p.down();
  p.text(kLeft, "Valor del cheque:");
  p.text(kLeft + 1500, pesos(a.amount), false, kHead, true);
  p.down();
  const std::vector<std::string> words = wrapped("Son: " + a.words, 95);
  // Reserves room for the whole wrapped block at once, so the amount in words is not divided
  // between two pages when it fits on one.
  p.need(static_cast<int>(words.size()));
  for (const std::string& line : words) {
    p.text(kLeft, line);
    p.down();
  }
  if (!a.description.empty()) {
    const std::vector<std::string> concept_lines = wrapped("Concepto: " + a.description, 95);
    p.need(static_cast<int>(concept_lines.size()));
    for (const std::string& line : concept_lines) {
      p.text(kLeft, line, false, kSmall);
      p.down();
    }
  }
  p.down();

  auto heads = [&] {
    p.text(kNumber, "Factura", false, kText, true);
    p.text(kDate, "Fecha", false, kText, true);
    p.text(kTotal, "Valor factura", true, kText, true);
    p.text(kPaid, "Pagado con este cheque", true, kText, true);
    p.down();
    p.rule(kLeft, right);
  };
  // Keeps the section title, the column heads and at least the first invoice row on the same page.
  p.need(4);
  p.text(kLeft, "Facturas pagadas", false, kHead, true);
  p.down();
  heads();
  for (const AdviceInvoice& i : a.invoices) {
    p.need(1);
    p.text(kNumber, i.number);
    p.text(kDate, i.date);
    p.text(kTotal, pesos(i.total), true);
    p.text(kPaid, pesos(i.paid), true);
    p.down();
  }
  // Keeps the closing block together. With two other lines it asks for five: the total stands at
  // the cursor, the heading two rows down, the lines at three and four, and the net at five. It
  // comes before the rule so that the rule lands on the same page as the total.
  p.need(2 + static_cast<int>(a.others.size()) + 1);
  p.rule(kTotal - 1500, right);
  p.text(kNumber, "Total facturas", false, kText, true);
  p.text(kPaid, pesos(a.covered()), true, kText, true);
  p.down();
  if (!a.others.empty()) {
    p.down();
    p.text(kLeft, "Descuentos y retenciones", false, kHead, true);
    p.down();
    for (const AdviceLine& l : a.others) {
      // Has an effect only when the list is too long for the block reserved above to fit on one
      // page.
      p.need(1);
      p.text(kNumber, l.description);
      p.text(kPaid, pesos(l.amount), true);
      p.down();
    }
    p.rule(kTotal - 1500, right);
  }
  p.text(kNumber, "Neto pagado", false, kHead, true);
  p.text(kPaid, pesos(a.net()), true, kHead, true);
  p.down(3);
  p.need(2);
  p.text(kLeft, "Este aviso informa el pago; el documento de pago es el cheque.", false, kSmall);
  return p.finish();
}

// Stops at the first page the writer rejects and returns that status without saving; otherwise the
// result is that of the save.
report::Status write_advice_pdf(const Advice& advice, AdvicePaper paper, const std::string& path) {
  report::PdfWriter pdf;
  for (const report::Page& page : advice_pages(advice, paper))
    if (report::Status st = pdf.add_page(page); !st.ok()) return st;
  return pdf.save(path);
}

// Only exactly "A4", after clipping, selects A4; an empty or different value, including lower-case
// "a4", means letter.
AdvicePaper advice_paper_setting() {
  std::string paper = kutil::read_setting(*kutil::find_setting(kutil::kPapelAviso)).value;
  return text::clip(paper) == "A4" ? AdvicePaper::kA4 : AdvicePaper::kLetter;
}

// Only the value 1 turns the option on; every other number counts as off.
bool attach_page_setting() {
  return kutil::read_setting_number(*kutil::find_setting(kutil::kAdjuntarPagina)).value == 1;
}

}  // namespace voq73
