/*
 * Fills a database that has no orders with a generated set of payments data, and lists the orders
 * still to be paid. fill_demo() checks the request, opens one transaction and lets a Filler write
 * every table; the first failure rolls everything back. The Filler's steps depend on each other:
 * the fixed tables set up the cheque counters, the suppliers come before the orders that draw
 * them, and the final counters are written last. All random choices come from one generator in
 * sequence, so adding or removing a draw changes the data that follows it.
 */
#include "company/demo.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kdata {
namespace {

constexpr int kMaxOrders = 100000;
constexpr std::string_view kCompany = "01";
constexpr std::string_view kUser = "cajero";

// splitmix64: the same numbers for the same seed on every platform.
class Random {
 public:
  explicit Random(std::uint32_t seed) : state_(0x9E3779B97F4A7C15ull ^ seed) {}
  std::uint64_t next() {
    // The state advances by a fixed step and the result is mixed from a copy. Unsigned arithmetic
    // wraps, which the algorithm relies on.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 <= n < bound
  int below(int bound) { return static_cast<int>(next() % static_cast<std::uint64_t>(bound)); }
  // Costs one draw. The array must not be empty, since below() divides by its bound.
  template <class T, std::size_t N>
  const T& pick(const std::array<T, N>& items) {
    return items[static_cast<std::size_t>(below(static_cast<int>(N)))];
  }

 private:
  std::uint64_t state_;
};

struct Bank {
  const char* code;
  const char* name;
};
constexpr std::array<Bank, 7> kBanks{{{"0001", "BANCO DE BOGOTA"},
                                      {"0002", "BANCO POPULAR"},
                                      {"0007", "BANCOLOMBIA"},
                                      {"0013", "BBVA COLOMBIA"},
                                      {"0023", "BANCO DE OCCIDENTE"},
                                      {"0051", "DAVIVIENDA"},
                                      {"0052", "BANCO AV VILLAS"}}};

struct Branch {
  const char* code;
  const char* name;
};
// fixed_tables() writes all three under each bank, which gives 21 rows, so any bank and branch
// taken from these two tables exist as a pair.
constexpr std::array<Branch, 3> kBranches{
    {{"001", "PRINCIPAL BOGOTÁ"}, {"002", "MEDELLÍN EL POBLADO"}, {"003", "CALI CENTRO"}}};

// The company's own accounts: bank, branch, account, ledger account.
struct CompanyAccount {
  const char* bank;
  const char* branch;
  const char* account;
  const char* ledger;
  const char* ledger_name;
};
// The position in this array identifies an account throughout: Cheque::account, next_cheque_ and
// numbering() all index by it. Bank and branch codes must appear in the tables above, and each
// ledger code in kChart.
constexpr std::array<CompanyAccount, 3> kAccounts{
    {{"0007", "001", "03112345678", "11100501", "BANCOLOMBIA CTA CTE 031-123456-78"},
     {"0051", "002", "45600098765", "11100502", "DAVIVIENDA CTA CTE 456-000987-65"},
     {"0001", "003", "21055544433", "11100503", "BANCO DE BOGOTA CTA CTE 210-555444-33"}}};

struct Account {
  const char* code;
  const char* name;
  const char* nature;
};
constexpr std::array<Account, 16> kChart{{{"1", "ACTIVO", "D"},
                                          {"11", "DISPONIBLE", "D"},
                                          {"1110", "BANCOS", "D"},
                                          {"111005", "MONEDA NACIONAL", "D"},
                                          {"11100501", kAccounts[0].ledger_name, "D"},
                                          {"11100502", kAccounts[1].ledger_name, "D"},
                                          {"11100503", kAccounts[2].ledger_name, "D"},
                                          {"2", "PASIVO", "C"},
                                          {"22", "PROVEEDORES", "C"},
                                          {"2205", "PROVEEDORES NACIONALES", "C"},
                                          {"220505", "PROVEEDORES NACIONALES", "C"},
                                          {"22050501", "PROVEEDORES DE BIENES", "C"},
                                          {"22050502", "PROVEEDORES DE SERVICIOS", "C"},
                                          {"2365", "RETENCIÓN EN LA FUENTE", "C"},
                                          {"236540", "RETENCIÓN POR COMPRAS", "C"},
                                          {"2380", "ACREEDORES VARIOS", "C"}}};

constexpr std::array<const char*, 12> kTrades{
    "DISTRIBUIDORA", "COMERCIALIZADORA", "FERRETERÍA",   "SUMINISTROS", "SERVICIOS", "TRANSPORTES",
    "PAPELERÍA",     "LABORATORIOS",     "CONFECCIONES", "INGENIERÍA",  "ALIMENTOS", "TECNOLOGÍA"};
constexpr std::array<const char*, 14> kNames{
    "ANDINA", "DEL VALLE", "LA ESPERANZA", "SAN JOSÉ",     "DEL CARIBE", "EL DORADO", "LOS ANDES",
    "NARIÑO", "SANTANDER", "CAFETERA",     "DEL PACÍFICO", "LA SABANA",  "BOYACÁ",    "ANTIOQUEÑA"};
constexpr std::array<const char*, 4> kForms{"S.A.S.", "LTDA.", "S.A.", "& CÍA. S. EN C."};

// The check digit of a Colombian NIT.
int nit_check_digit(std::uint64_t nit) {
  // Weights apply from the rightmost digit. For 900123456 the sum is 18+35+52+51+38+23+0+0+369 =
  // 586; 586 % 11 is 3, so the digit is 11 - 3 = 8. Remainders 0 and 1 are themselves the digit.
  constexpr int kWeights[] = {3, 7, 13, 17, 19, 23, 29, 37, 41, 43, 47, 53, 59, 67, 71};
  int sum = 0;
  for (int i = 0; nit > 0 && i < 15; ++i, nit /= 10)
    sum += static_cast<int>(nit % 10) * kWeights[i];
  int r = sum % 11;
  return r > 1 ? 11 - r : r;
}

std::string nit_text(std::uint64_t nit) {
  std::string digits = std::to_string(nit);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A dot goes in wherever a multiple of three digits remains: 900123456 becomes 900.123.456-8.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += '.';
    grouped += digits[i];
  }
  return grouped + "-" + std::to_string(nit_check_digit(nit));
}

// Keeps only the letters A to Z, in lower case, up to 20 of them. Spaces, punctuation and the
// bytes of accented letters drop out, so "FERRETERÍA SAN JOSÉ LTDA." gives "ferreterasanjosltda".
std::string slug(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
    if (out.size() >= 20) break;
  }
  return out;
}

text::Date date_in_december(int day) {
  return text::Date{static_cast<std::uint8_t>(day), 12, 2026};
}

// Kept in memory so that orders can name a supplier and its payable account without reading PRO
// again.
struct Supplier {
  std::string id;
  std::string ledger;  // payable account
};

class Filler {
 public:
  // Holds a reference to the session, which must outlive the Filler.
  Filler(Session& s, std::uint32_t seed) : s_(s), random_(seed) {}

  int run(int orders) {
    if (int rc = fixed_tables(); rc != kOk) return rc;
    if (int rc = suppliers(orders); rc != kOk) return rc;
    if (int rc = paid_invoices(); rc != kOk) return rc;
    // Every fourth order was paid and posted last week: its entries are in the
    // ledger and a run that does not post reprints its voucher. The others
    // are pending, for a posting run.
    for (int i = 0; i < orders; ++i) {
      // With 10 orders, i = 3 and i = 7 are the posted ones.
      if (int rc = ordinary_order(supplier_for(i), "", nullptr, {}, i % 4 == 3); rc != kOk)
        return rc;
    }
    // At least one: 12 orders give 1 and 50 give 2. The parts of these global orders and the
    // failing orders come on top of `orders`, so CIG ends up with more rows than were asked for.
    int globals = std::max(1, orders / 20);
    for (int g = 0; g < globals; ++g) {
      if (int rc = global_order(supplier_for(orders + g)); rc != kOk) return rc;
    }
    if (int rc = failing_orders(); rc != kOk) return rc;
    return numbering();
  }

  std::string error() const { return error_; }

 private:
  // Adds the file's buffer, keeping the first failure's text.
  template <class F>
  int add(F& file) {
    // error_ is overwritten on each failure; it keeps the first one because the callers give up as
    // soon as a write fails.
    int rc = file.add();
    if (rc != kOk) error_ = std::string(file.name()) + ": " + file.error_text();
    return rc;
  }

  int fixed_tables() {
    for (const Bank& b : kBanks) {
      // The record buffers belong to the session and are reused for every row, so each is cleared
      // first; otherwise a field not set here would carry over from the row before.
      s_.BCO.clear();
      s_.BCO.CODIGO = b.code;
      s_.BCO.DESCRIPCION = b.name;
      if (int rc = add(s_.BCO); rc != kOk) return rc;
      for (const Branch& br : kBranches) {
        s_.BCU.clear();
        s_.BCU.BANCO = b.code;
        s_.BCU.SUCURSAL = br.code;
        // The literals in this source are UTF-8; text with accents goes through from_utf8() before
        // it enters a record.
        s_.BCU.DESCRIPCION = text::from_utf8(br.name);
        if (int rc = add(s_.BCU); rc != kOk) return rc;
      }
    }
    struct Form {
      const char* code;
      const char* name;
      const char* kind;
    };
    // "CH" has to exist because Row uses it by default, and "TR" because failing_orders() pays
    // with it as a known form that is not a cheque.
    for (const Form& f : {Form{"CH", "CHEQUE", "C"}, Form{"TR", "TRANSFERENCIA ELECTRÓNICA", "T"},
                          Form{"CG", "CHEQUE DE GERENCIA", "c"}}) {
      s_.FPF.clear();
      s_.FPF.CODIGO = f.code;
      s_.FPF.DESCRIPCION = text::from_utf8(f.name);
      s_.FPF.TIPO = f.kind;
      if (int rc = add(s_.FPF); rc != kOk) return rc;
    }
    // The company itself: what the voucher form and the supplier's mail name.
    s_.EPR.clear();
    s_.EPR.CODIGO = kCompany;
    s_.EPR.DESCRIPCION = text::from_utf8("INDUSTRIAS LA MONTAÑA S.A.S.");
    s_.EPR.NIT = nit_text(900123456);
    s_.EPR.DIRECCION = text::from_utf8("Calle 72 # 10-34, Bogotá D.C.");
    s_.EPR.TELEFONO = "(601) 345 6789";
    if (int rc = add(s_.EPR); rc != kOk) return rc;
    for (const Account& a : kChart) {
      s_.CUE.clear();
      s_.CUE.COMPANIA = kCompany;
      s_.CUE.CUENTA = a.code;
      s_.CUE.DESCRIPCION = text::from_utf8(a.name);
      s_.CUE.NATURALEZA = a.nature;
      if (int rc = add(s_.CUE); rc != kOk) return rc;
    }
    for (const CompanyAccount& a : kAccounts) {
      s_.BCT.clear();
      s_.BCT.BANCO = a.bank;
      s_.BCT.SUCURSAL = a.branch;
      s_.BCT.CTA_BCO = a.account;
      s_.BCT.COMPANIA = kCompany;
      s_.BCT.CUENTA = a.ledger;
      s_.BCT.COMPROBANTE = "CE";
      // Gives each account its own range: 100001, 200001 and 300001. The index comes from the
      // element's address, so the loop must go on taking `a` by reference.
      s_.BCT.SIG_CHEQUE = 100001 + 100000 * static_cast<int>(&a - kAccounts.data());
      s_.BCT.TIPO_CTA = "D";
      if (int rc = add(s_.BCT); rc != kOk) return rc;
      // Appended in the order of kAccounts, which is what lets the same index serve both.
      next_cheque_.push_back(s_.BCT.SIG_CHEQUE);
    }
    struct VoucherType {
      const char* code;
      const char* name;
    };
    for (const VoucherType& t : {VoucherType{"CE", "COMPROBANTE DE EGRESO"},
                                 VoucherType{"CC", "COMPROBANTE DE CAUSACIÓN"}}) {
      s_.CBT.clear();
      s_.CBT.COMPANIA = kCompany;
      s_.CBT.CODIGO = t.code;
      s_.CBT.DESCRIPCION = text::from_utf8(t.name);
      if (int rc = add(s_.CBT); rc != kOk) return rc;
    }
    struct Setting {
      const char* name;
      const char* value;
      const char* description;
      const char* type;
    };
    for (const Setting& v : {
             Setting{"CIG:NRO_EGRESO", "1", "Numeración del comprobante de egreso", "Numerica"},
             Setting{"MCH:Cbte_Bco", "0", "Comprobante por cuenta bancaria", "Numerica"},
             Setting{"Mch:Detalle", "0", "Detallar el asiento por tercero", "Numerica"},
             Setting{"CIG:Rpt_Liquidacion", "0", "Imprimir liquidaciones", "Numerica"},
             Setting{"RPT:AutoEmail", "1", "Envío automático de correo", "Numerica"},
             Setting{"RPT:DirEnviaPago", "pagos@demo.example.com", "Remitente de los pagos",
                     "Alfanumerica"},
         }) {
      s_.VSV.clear();
      s_.VSV.NOMBRE = v.name;
      s_.VSV.VALOR = v.value;
      s_.VSV.DESCRIPCION = text::from_utf8(v.description);
      s_.VSV.TIPO = v.type;
      if (int rc = add(s_.VSV); rc != kOk) return rc;
    }
    // The demonstration's clerk runs the cheques and posts them.
    for (const char* process : {"VOQ73", "CONT_CIG"}) {
      s_.PRM.clear();
      s_.PRM.USUARIO = kUser;
      s_.PRM.APLICACION = "CXP";
      s_.PRM.PROCESO = process;
      if (int rc = add(s_.PRM); rc != kOk) return rc;
    }
    return kOk;
  }

  int suppliers(int orders) {
    // A quarter of the orders, within limits: 10 orders give 12 suppliers, 200 give 50 and 100000
    // give 5000. The lower limit also matters to paid_invoices(), which takes the first five
    // without checking.
    int count = std::clamp(orders / 4, 12, 5000);
    for (int i = 0; i < count; ++i) {
      // The step of 1009 is larger than the highest random part, 999, so numbers rise and never
      // repeat: the first supplier ends at 800000999 at most and the second starts at 800001009 or
      // above. All stay below the 999999999 that failing_orders() uses as an absent supplier.
      std::uint64_t nit = 800000000ull + static_cast<std::uint64_t>(i) * 1009 +
                          static_cast<std::uint64_t>(random_.below(1000));
      std::string name = fmt::format("{} {} {}", random_.pick(kTrades), random_.pick(kNames),
                                     random_.pick(kForms));
      s_.PRO.clear();
      s_.PRO.IDTERCERO = std::to_string(nit);
      s_.PRO.RAZONSOCIAL = text::from_utf8(name);
      s_.PRO.NIT = nit_text(nit);
      const Bank& bank = random_.pick(kBanks);
      s_.PRO.BANCO = bank.code;
      s_.PRO.TIPO_CTA = random_.below(2) == 0 ? "D" : "S";
      // Suppliers 4, 13, 22 and so on get no bank account. They also skip the three draws below,
      // so changing this condition shifts the data after them.
      if (i % 9 != 4) {
        s_.PRO.CUENTA = fmt::format("{:03}{:06}{:02}", random_.below(1000), random_.below(1000000),
                                    random_.below(100));
      }
      std::string mailbox = slug(name);
      // The order of the tests decides overlaps: supplier 38 meets both this one and the next, and
      // gets no address. Suppliers 5 and 16 get two addresses joined by a semicolon.
      if (i % 7 == 3) {
        // no address: the run must warn before mailing
      } else if (i % 11 == 5) {
        s_.PRO.EMAIL = fmt::format("tesoreria@{0}.example.com;cartera@{0}.example.com", mailbox);
      } else {
        s_.PRO.EMAIL = fmt::format("pagos@{}.example.com", mailbox);
      }
      if (int rc = add(s_.PRO); rc != kOk) return rc;
      // Every third supplier, from the first, owes to the services account and the others to
      // goods. Both codes are in kChart.
      suppliers_.push_back({s_.PRO.IDTERCERO.str(), i % 3 == 0 ? "22050502" : "22050501"});
    }
    return kOk;
  }

  // The choice is a fresh draw and does not depend on the argument. The reference points into
  // suppliers_, which stops growing once suppliers() is done.
  const Supplier& supplier_for(int order) {
    (void)order;
    return suppliers_[static_cast<std::size_t>(random_.below(static_cast<int>(suppliers_.size())))];
  }

  // Writes one invoice and returns its key, or an empty string when the write failed and error_
  // holds the text. Invoice 6 becomes FCT0000006 with number FV-20006, or LQ-6 when it belongs to
  // a liquidation.
  std::string new_invoice(const Supplier& supplier, double total, double paid,
                          std::string_view liquidation = "") {
    ++invoices_;
    std::string cns = fmt::format("FCT{:07}", invoices_);
    s_.FCT.clear();
    s_.FCT.CNSFCT = cns;
    s_.FCT.N_FACTURA = liquidation.empty() ? fmt::format("FV-{}", 20000 + invoices_)
                                           : fmt::format("LQ-{}", invoices_);
    s_.FCT.IDTERCERO = supplier.id;
    s_.FCT.VR_TOTAL = total;
    s_.FCT.ACUM_PAG = paid;
    s_.FCT.LIQUIDACION = liquidation;
    s_.FCT.CUENTA = supplier.ledger;
    s_.FCT.COMPANIA = kCompany;
    // Issued in November, a day by its number (no draw: the rest of the data stays as it was).
    s_.FCT.FECHA = text::Date{static_cast<std::uint8_t>(1 + invoices_ % 28), 11, 2026};
    // The second result of this method: a caller that needs the number must take it before the
    // next invoice replaces it.
    last_invoice_number_ = s_.FCT.N_FACTURA.str();
    if (add(s_.FCT) != kOk) return {};
    return cns;
  }

  // A few invoices paid in full long ago, which no pending order touches.
  int paid_invoices() {
    for (int i = 0; i < 5; ++i) {
      double total = amount();
      // Total and paid are equal, so nothing is left to pay.
      if (new_invoice(suppliers_[static_cast<std::size_t>(i)], total, total).empty()) return 1;
    }
    return kOk;
  }

  // From 150,000 to 25,149,900, in steps of 100. Halves and quarters of such values are exact in a
  // double, so partial payments add up without rounding.
  double amount() { return (random_.below(2500) + 15) * 10000.0 + random_.below(100) * 100.0; }

  // One detail line of an order before it is written. failing_orders() alters these copies, which
  // leaves the stored invoice intact.
  struct Row {
    std::string invoice;  // CNSFCT
    std::string number;   // N_FACTURA
    double value;
    std::string form = "CH";
    std::string bank;
    std::string branch;
    std::string account;
  };

  // The invoices an order pays: one to three, some paid in part.
  std::vector<Row> invoice_rows(const Supplier& supplier, const CompanyAccount& paying) {
    std::vector<Row> rows;
    int n = 1 + random_.below(3);
    for (int k = 0; k < n; ++k) {
      double total = amount();
      int kind = random_.below(4);
      // For a total of 1,000,000: kind 0 has 500,000 paid before and pays the other 500,000; kind
      // 1 pays 250,000 and leaves the rest owing; kinds 2 and 3 pay it all.
      double before = kind == 0 ? total / 2 : 0;            // half paid before
      double now = kind == 1 ? total / 4 : total - before;  // or a quarter paid now
      std::string liquidation;
      // Only the first invoice made through this method belongs to a liquidation; the flag stays
      // set for the rest of the fill.
      if (!liquidation_done_ && k == 0) {
        liquidation = "LIQ-2026-0001";
        liquidation_done_ = true;
      }
      std::string cns = new_invoice(supplier, total, before, liquidation);
      // An empty list means failure. It cannot be mistaken for a result, because n is at least 1.
      if (cns.empty()) return {};
      rows.push_back(
          {cns, last_invoice_number_, now, "CH", paying.bank, paying.branch, paying.account});
    }
    return rows;
  }

  // The company account a cheque is drawn on and the cheque's number.
  struct Cheque {
    std::size_t account;
    std::string number;
  };

  // The next cheque of account `which`, or of an account picked at random.
  Cheque draw_cheque(std::optional<std::size_t> which = std::nullopt) {
    std::size_t account =
        which ? *which
              : static_cast<std::size_t>(random_.below(static_cast<int>(kAccounts.size())));
    // Taking the number also advances the counter, so no two draws on an account give the same
    // cheque. A given `which` uses no random draw.
    return {account, std::to_string(next_cheque_[account]++)};
  }

  // One ordinary order and its detail: pending, or posted with its voucher
  // header and entries in the ledger. The order of a global order is paid by
  // the global order's cheque; any other draws its own.
  int ordinary_order(const Supplier& supplier, std::string_view global,
                     std::vector<Row>* rows_out = nullptr, std::vector<Row> rows = {},
                     bool posted = false, std::optional<Cheque> drawn = std::nullopt) {
    // A global order passes one cheque in for its parts, which therefore share its number and
    // leave the counter alone.
    const Cheque cheque_of_order = drawn ? *drawn : draw_cheque();
    const CompanyAccount& paying = kAccounts[cheque_of_order.account];
    // Empty rows ask for generated invoices; failing_orders() passes its own, already altered.
    if (rows.empty()) rows = invoice_rows(supplier, paying);
    if (rows.empty()) return 1;  // error_ says why
    ++orders_;
    std::string cns = fmt::format("OP{:07}", orders_);
    const std::string& cheque = cheque_of_order.number;
    int day = 1 + random_.below(28);
    double total = 0;
    // Summed from the rows, so that the header's value equals its detail.
    for (const Row& r : rows) total += r.value;

    for (const Row& r : rows) {
      s_.CIGD.clear();
      s_.CIGD.CNSCIG = cns;
      s_.CIGD.CNSCIGT = global;
      s_.CIGD.CNSFCT = r.invoice;
      s_.CIGD.N_FACTURA = r.number;
      s_.CIGD.FORMAPAGO = r.form;
      s_.CIGD.BANCO = r.bank;
      s_.CIGD.SUCURSAL = r.branch;
      s_.CIGD.CTA_BCO = r.account;
      s_.CIGD.N_CHEQUE = cheque;
      s_.CIGD.TABLACNS = r.invoice;
      s_.CIGD.VALOR = r.value;
      if (int rc = add(s_.CIGD); rc != kOk) return rc;
    }

    // One counter numbers ordinary and global orders alike, and numbering() stores where it ended.
    ++vouchers_;
    std::string voucher = fmt::format("{}", vouchers_);
    s_.CIG.clear();
    s_.CIG.CNSCIG = cns;
    s_.CIG.N_CBTE = voucher;
    s_.CIG.IDTERCERO = supplier.id;
    s_.CIG.FECHA = date_in_december(day);
    s_.CIG.USUARIO = kUser;
    s_.CIG.VALOR = total;
    s_.CIG.CORTE = cns;
    if (random_.below(15) == 0) {
      s_.CIG.OTRO_BENEF = "1";
      s_.CIG.BENEFICIARIO = text::from_utf8("FIDUCIARIA DE OCCIDENTE S.A. - ENCARGO FIDUCIARIO");
    } else {
      s_.CIG.OTRO_BENEF = "0";
    }
    s_.CIG.COMPANIA = kCompany;
    // pending_orders() looks for "P". An order marked "C" goes on to get its MCP header and MCH
    // entries below.
    s_.CIG.ESTADO = posted ? "C" : "P";
    // Empty for an order that stands alone. pending_orders() depends on this to leave out the
    // parts of a global order.
    s_.CIG.CNSCIGT = global;
    if (int rc = add(s_.CIG); rc != kOk) return rc;
    // Handed over before the early return, because global orders need the rows of their pending
    // parts to add up the total.
    if (rows_out) *rows_out = rows;
    if (!posted) return kOk;
    s_.MCP.clear();
    s_.MCP.MCPCNS = cns;
    s_.MCP.COMPANIA = kCompany;
    s_.MCP.COMPROBANTE = "CE";
    s_.MCP.DOCUMENTO = voucher;
    s_.MCP.FECHACTABLE = date_in_december(day);
    s_.MCP.IDTERCERO = supplier.id;
    s_.MCP.DETALLE = "PAGO ORDEN " + cns;
    s_.MCP.VALOR = total;
    s_.MCP.ESTADO = "C";
    s_.MCP.USUARIO = kUser;
    s_.MCP.PROGRAMA = "CXP";
    if (int rc = add(s_.MCP); rc != kOk) return rc;
    return entries(cns, voucher, supplier, paying, rows, cheque, day);
  }

  // Balanced entries: the payable of each invoice debited, the bank credited.
  int entries(const std::string& consecutive, const std::string& voucher, const Supplier& supplier,
              const CompanyAccount& paying, const std::vector<Row>& rows, const std::string& cheque,
              int day) {
    double total = 0;
    // Writes one entry of the given kind; the fields common to debits and credits are filled in
    // here, so the calls below differ only in account, value and detail.
    auto line = [&](const char* kind, std::string_view account, double value,
                    std::string_view detail) {
      // A second name for the same buffer, so clearing s_.MCH also clears what `m` refers to.
      MCHRecord& m = s_.MCH;
      s_.MCH.clear();
      m.COMPANIA = kCompany;
      m.ANO = "2026";
      m.MES = "12";
      m.MCPCNS = consecutive;
      m.COMPROBANTE = "CE";
      m.DOCUMENTO = voucher;
      m.NROASIENTO = voucher;
      m.FECHACTABLE = date_in_december(day);
      m.CUENTA = account;
      m.IDTERCERO = supplier.id;
      m.DETALLE = detail;
      m.VALOR = value;
      m.TIPO = kind;
      m.MONEDA = "COP";
      m.USUARIO = kUser;
      m.PROGRAMA = "CXP";
      m.TABLA = "CIG";
      m.CNSTABLA = consecutive;
      // Only the credit touches the bank, so only that entry carries the bank, branch, account and
      // cheque.
      if (kind[0] == 'C') {
        m.BANCO_G = paying.bank;
        m.SUCURSAL_G = paying.branch;
        m.CTA_BCO_G = paying.account;
        m.N_CHEQUE = cheque;
      }
      return add(s_.MCH);
    };
    for (const Row& r : rows) {
      // The single credit is the sum of the debits, which keeps the voucher balanced: invoices of
      // 300,000 and 200,000 give two debits and one credit of 500,000.
      total += r.value;
      if (int rc = line("D", supplier.ledger, r.value, "PAGO FACTURA " + r.number); rc != kOk) {
        return rc;
      }
    }
    return line("C", paying.ledger, total, "PAGO ORDEN " + consecutive);
  }

  // A global order over two or three ordinary orders of one supplier, all
  // paid by one cheque of one account. `accounts`, when given, names the
  // account of each part instead: two different ones make the order that a
  // cheque cannot pay.
  int global_order(const Supplier& supplier, std::vector<std::size_t> accounts = {}) {
    ++globals_;
    std::string cns = fmt::format("OG{:07}", globals_);
    int parts = accounts.empty() ? 2 + random_.below(2) : static_cast<int>(accounts.size());
    // With accounts given, this blank cheque is not used: each part draws its own below.
    const Cheque cheque = accounts.empty() ? draw_cheque() : Cheque{};
    std::vector<Row> all;
    for (int p = 0; p < parts; ++p) {
      std::vector<Row> rows;
      Cheque part = accounts.empty() ? cheque : draw_cheque(accounts[static_cast<std::size_t>(p)]);
      if (int rc = ordinary_order(supplier, cns, &rows, {}, false, part); rc != kOk) return rc;
      all.insert(all.end(), rows.begin(), rows.end());
    }
    double total = 0;
    for (const Row& r : all) total += r.value;
    // Taken after the parts have taken theirs: if two parts get vouchers 7 and 8, the global order
    // gets 9.
    ++vouchers_;
    std::string voucher = fmt::format("{}", vouchers_);
    int day = 1 + random_.below(28);
    s_.CIGT.clear();
    s_.CIGT.CNSCIGT = cns;
    s_.CIGT.N_CBTE = voucher;
    s_.CIGT.IDTERCERO = supplier.id;
    s_.CIGT.FECHA = date_in_december(day);
    s_.CIGT.VALOR = total;
    s_.CIGT.COMPANIA = kCompany;
    s_.CIGT.ESTADO = "P";
    s_.CIGT.USUARIO = kUser;
    if (int rc = add(s_.CIGT); rc != kOk) return rc;
    return kOk;  // pending: its entries come with its posting
  }

  // One order for each check the voucher makes of an order and its detail.
  int failing_orders() {
    const Supplier& supplier = suppliers_.front();
    const CompanyAccount& paying = kAccounts[0];
    // Starts from rows whose invoices really exist and spoils one field of the first, so each
    // order fails for a single known reason. Any further rows stay as generated.
    auto bad = [&](auto change) {
      std::vector<Row> rows = invoice_rows(supplier, paying);
      if (rows.empty()) return 1;
      change(rows.front());
      return ordinary_order(supplier, "", nullptr, rows);
    };
    if (int rc = bad([](Row& r) { r.form = "XX"; }); rc != kOk) return rc;     // unknown form
    if (int rc = bad([](Row& r) { r.form = "TR"; }); rc != kOk) return rc;     // not a cheque
    if (int rc = bad([](Row& r) { r.bank = "0099"; }); rc != kOk) return rc;   // unknown bank
    if (int rc = bad([](Row& r) { r.branch = "999"; }); rc != kOk) return rc;  // unknown branch
    if (int rc = bad([](Row& r) { r.invoice = "FCT9999999"; }); rc != kOk) return rc;  // invoice
    // A global order whose two orders are paid from two accounts.
    if (int rc = global_order(supplier, {0, 1}); rc != kOk) return rc;
    // The ledger account is a real one, so the supplier is the only thing missing.
    Supplier missing{"999999999", "22050501"};  // an order whose supplier is not in PRO
    return ordinary_order(missing, "");
  }

  // Must run last: it stores the counters that the orders have advanced.
  int numbering() {
    s_.CBTN.clear();
    s_.CBTN.COMPANIA = kCompany;
    s_.CBTN.COMPROBANTE = "CE";
    // The last number used, unlike SIG_CHEQUE below, which holds the next one to use.
    s_.CBTN.ULTIMO = vouchers_;
    if (int rc = add(s_.CBTN); rc != kOk) return rc;
    // The buffer is not cleared here: the second row relies on COMPANIA staying from the first.
    s_.CBTN.COMPROBANTE = "CC";
    s_.CBTN.ULTIMO = 0;
    if (int rc = add(s_.CBTN); rc != kOk) return rc;
    // The next cheque of each account follows the cheques the orders hold.
    for (std::size_t i = 0; i < kAccounts.size(); ++i) {
      s_.BCT.clear();
      s_.BCT.BANCO = kAccounts[i].bank;
      s_.BCT.SUCURSAL = kAccounts[i].branch;
      s_.BCT.CTA_BCO = kAccounts[i].account;
      // Loads the stored row by its key before the update, so the fields set by fixed_tables() are
      // kept and only the cheque number changes.
      if (s_.BCT.fetch(s_.BCT.BCTLLAVE) != kOk) {
        error_ = "BCT: " + s_.BCT.error_text();
        return 1;
      }
      s_.BCT.SIG_CHEQUE = next_cheque_[i];
      if (s_.BCT.update(s_.BCT.BCTLLAVE) != kOk) {
        error_ = "BCT: " + s_.BCT.error_text();
        return 1;
      }
    }
    return kOk;
  }

  Session& s_;
  Random random_;
  std::string error_;
  std::vector<Supplier> suppliers_;
  // Next free cheque number of each account, indexed like kAccounts.
  std::vector<std::int32_t> next_cheque_;
  int invoices_ = 0;
  int orders_ = 0;
  int globals_ = 0;
  int vouchers_ = 0;
  bool liquidation_done_ = false;
  std::string last_invoice_number_;
};

}  // namespace

// Returns nothing on success and a Spanish message on failure. The data goes in only where CIG has
// no rows, so a second run on a filled database is turned away before anything is written.
std::optional<std::string> fill_demo(Session& session, std::uint32_t seed, int orders) {
  if (orders < 1 || orders > kMaxOrders) {
    return fmt::format("El número de órdenes debe estar entre 1 y {}", kMaxOrders);
  }
  session.CIG.clear();
  if (session.CIG.set_sql("SELECT * FROM CIG LIMIT 1") != kOk) {
    return "No se pudo leer CIG: " + session.CIG.error_text();
  }
  bool has_orders = session.CIG.next() == kOk;
  // Reads the result to its end before the transaction begins.
  while (session.CIG.next() == kOk) {
  }
  if (has_orders) {
    return "La base de datos \"" + session.location() +
           "\" ya tiene órdenes de pago; los datos de demostración van en una base nueva";
  }
  if (int rc = session.begin_transaction({&session.CIG}); rc != kOk) {
    return "No se pudo iniciar la transacción: " + session.last_error();
  }
  Filler filler(session, seed);
  if (filler.run(orders) != kOk) {
    // Undoes every table at once. The message survives because the Filler keeps its own copy of
    // the error text.
    session.rollback();
    return "No se pudieron crear los datos de demostración: " + filler.error();
  }
  if (session.commit() != kOk) {
    return "No se pudieron guardar los datos de demostración: " + session.last_error();
  }
  return std::nullopt;
}

// Lists ordinary orders first, marked 'N', then global ones, marked 'G'. The parts of a global
// order are left out, since the global order pays them. Zero-padded keys such as OP0000012 make
// text order equal number order. A query that cannot be run adds nothing to the list and is not
// reported.
std::vector<std::pair<std::string, char>> pending_orders(Session& session) {
  std::vector<std::pair<std::string, char>> out;
  File<CIGRecord>& cig = session.CIG;
  if (cig.set_sql("SELECT CNSCIG FROM CIG WHERE ESTADO = 'P' AND "
                  "(CNSCIGT IS NULL OR CNSCIGT = '') ORDER BY CNSCIG") == kOk) {
    while (cig.next() == kOk) out.emplace_back(cig.CNSCIG.str(), 'N');
  }
  File<CIGTRecord>& cigt = session.CIGT;
  if (cigt.set_sql("SELECT CNSCIGT FROM CIGT WHERE ESTADO = 'P' ORDER BY CNSCIGT") == kOk) {
    while (cigt.next() == kOk) out.emplace_back(cigt.CNSCIGT.str(), 'G');
  }
  return out;
}

}  // namespace kdata
