// Invoice detail on a real database: the checks of each CIGD row, the
// description, the posting's consecutives and the cheque and bank data.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "voq73/voucher/fields.h"
#include "voucher_db.h"

namespace voq73 {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks how invoice_detail turns an order's CIGD rows into the payment description, the list of
// order consecutives in QCIG, and the cheque and bank data. The fixture stores a payment form, a
// bank and a branch that match Detail's defaults and opens OP-1, so a test names only what differs
// from a sound row. Tests add FCT invoices and CIGD rows, run the routine and read LOC, DTO, QCIG
// and the log. Where rows are read in several runs, the tables and the working data are reset
// between them, so that one case cannot reach the next.
struct Detail {
  std::string cnsfct;
  std::string n_factura;
  std::string formapago = "CH";
  std::string banco = "07";
  std::string sucursal = "CENTRO";
  std::string n_cheque = "";
  std::string cnscig = "OP-1";
  std::string cnscigt = "";
  std::string cta_bco = "";
  std::string tablacns = "";
};

class VoucherInvoiceDetail : public testing::VoucherDb {
 protected:
  // These three records let a default Detail pass the checks on form, bank and branch. The invoice
  // is not stored here, so each test has to add it or expect the error for a missing one.
  void SetUp() override {
    VoucherDb::SetUp();
    add_payment_form("CH", "C");
    add_bank("07", "BANCOLOMBIA");
    add_branch("07", "CENTRO");
    ordinary_order("OP-1");
  }

  void add_payment_form(std::string_view code, std::string_view kind) {
    auto& fpf = db().FPF;
    // db() hands out one shared record per table, so it is cleared before each add; otherwise a
    // field not set here could carry over from the row before.
    fpf.clear();
    fpf.CODIGO = code;
    fpf.TIPO = kind;
    ASSERT_EQ(fpf.add(), kdata::kOk);
  }
  void add_bank(std::string_view code, std::string_view name) {
    auto& bco = db().BCO;
    bco.clear();
    bco.CODIGO = code;
    bco.DESCRIPCION = name;
    ASSERT_EQ(bco.add(), kdata::kOk);
  }
  void add_branch(std::string_view bank, std::string_view branch) {
    auto& bcu = db().BCU;
    bcu.clear();
    bcu.BANCO = bank;
    bcu.SUCURSAL = branch;
    ASSERT_EQ(bcu.add(), kdata::kOk);
  }
  // The relation of paid to total decides the wording of the first invoice, and a liquidation
  // other than blank marks it for the liquidation text. The default leaves it an ordinary invoice.
  void add_invoice(std::string_view cnsfct, std::string_view number, double total, double paid,
                   std::string_view liquidation = "") {
    auto& fct = db().FCT;
    fct.clear();
    fct.CNSFCT = cnsfct;
    fct.N_FACTURA = number;
    fct.VR_TOTAL = total;
    fct.ACUM_PAG = paid;
    fct.LIQUIDACION = liquidation;
    ASSERT_EQ(fct.add(), kdata::kOk);
  }
  void add_detail(const Detail& d) {
    // This is the same buffer in which invoice_detail leaves the last row it read, so a test that
    // inspects the buffer must do so before it adds another row.
    auto& cigd = db().CIGD;
    cigd.clear();
    cigd.CNSCIG = d.cnscig;
    cigd.CNSCIGT = d.cnscigt;
    cigd.CNSFCT = d.cnsfct;
    cigd.N_FACTURA = d.n_factura;
    cigd.FORMAPAGO = d.formapago;
    cigd.BANCO = d.banco;
    cigd.SUCURSAL = d.sucursal;
    cigd.N_CHEQUE = d.n_cheque;
    cigd.CTA_BCO = d.cta_bco;
    cigd.TABLACNS = d.tablacns;
    ASSERT_EQ(cigd.add(), kdata::kOk);
  }
  // An invoice fully paid and its detail row.
  void add_paid_invoice(std::string_view cnsfct, std::string_view number) {
    // Equal amounts make the invoice settled, which gives the CANCELA wording when it comes first.
    add_invoice(cnsfct, number, 1000, 1000);
    add_detail({.cnsfct = std::string(cnsfct), .n_factura = std::string(number)});
  }

  std::vector<std::string> qcig() {
    std::vector<std::string> all;
    // Entries of QCIG are counted from 1, so the last index is count() itself.
    for (std::size_t i = 1; i <= w->QCIG.count(); ++i)
      all.emplace_back(w->QCIG.entry(i).CNSCIG.view());
    return all;
  }
  std::string description() { return std::string(w->LOC.DESCRIPCION.clip()); }
};

TEST_F(VoucherInvoiceDetail, AnOrderWithoutRowsLeavesEverythingBlank) {
  invoice_detail(*w);
  EXPECT_EQ(w->LOC.FILTRADO.view(),
            "SELECT * FROM CIGD  WHERE CIGD.CNSCIG = 'OP-1' ORDER BY CIGD.CNSCIG,CIGD.CNSFCT");
  EXPECT_TRUE(w->LOC.DESCRIPCION.blank());
  EXPECT_TRUE(w->LOC.N_CHEQUE.blank());
  EXPECT_TRUE(w->DTO.BANCO.blank() && w->DTO.SUCURSAL.blank() && w->DTO.CTA_BCO.blank() &&
              w->DTO.TABLACNS.blank() && w->DTO.EGRESOBCO.blank());
  EXPECT_EQ(w->QCIG.count(), 0u);
  // An order without rows is no error; only a refused statement or a failed check sets ERROR.
  EXPECT_EQ(int{w->LOC.ERROR}, 0);
  EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(VoucherInvoiceDetail, FirstInvoiceChoosesSettlementOrPartPayment) {
  struct Case {
    double total, paid;
    const char* description;
  };
  const Case cases[] = {
      {1000, 1000, "CANCELA FACTURA Nro.  A-1"},
      {1000, 400, "ABONO A FACTURA Nro.  A-1"},
      {1000, 1200, "ABONO A FACTURA Nro.  A-1"},  // overpaid is not settled either
  };
  // The detail row stays for all cases. Only the invoice behind F1 is replaced, so nothing but its
  // two amounts can change the wording.
  add_detail({.cnsfct = "F1", .n_factura = "A-1"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    run_sql("DELETE FROM FCT");
    add_invoice("F1", "A-1", c.total, c.paid);
    // The text of the case before is removed, so the comparison sees only what this run wrote.
    w->LOC.DESCRIPCION.clear();
    invoice_detail(*w);
    EXPECT_EQ(description(), c.description);
    EXPECT_EQ(int{w->LOC.ERROR}, 0);
  }
}

TEST_F(VoucherInvoiceDetail, LaterInvoicesAddTheirNumbersToTheFirstWording) {
  add_paid_invoice("F1", "11");
  add_invoice("F2", "12", 500, 100);  // a part payment, but not the first invoice
  add_detail({.cnsfct = "F2", .n_factura = "12"});
  add_paid_invoice("F3", "13");
  invoice_detail(*w);
  EXPECT_EQ(description(), "CANCELA FACTURA Nro.  11, 12, 13");
  // Three rows name OP-1, yet it stands in the list once.
  EXPECT_THAT(qcig(), ElementsAre("OP-1"));
}

TEST_F(VoucherInvoiceDetail, LiquidationTextDependsOnTheSettingAndTheRowOrder) {
  struct Case {
    const char* why;
    std::int32_t rpt_liq;
    bool liquidation_first;
    const char* description;
  };
  // With the setting at 1 a liquidation writes its fixed text over whatever is there, so an
  // invoice read before it is lost and one read after it is appended. With 0 the same invoice
  // gives its number L-5 and, paid in full, the CANCELA wording.
  const Case cases[] = {
      {"liquidation first, then invoice 77", 1, true, "LIQ. DE RECONOC ECONOMICOS, 77"},
      {"invoice 77 first: the liquidation replaces it", 1, false, "LIQ. DE RECONOC ECONOMICOS"},
      {"setting off: an ordinary invoice", 0, true, "CANCELA FACTURA Nro.  L-5, 77"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    run_sql("DELETE FROM FCT");
    run_sql("DELETE FROM CIGD");
    // Rows come ordered by invoice consecutive.
    add_invoice(c.liquidation_first ? "F1" : "F2", "L-5", 900, 900, "LQ-1");
    add_detail({.cnsfct = c.liquidation_first ? "F1" : "F2", .n_factura = "L-5"});
    add_paid_invoice(c.liquidation_first ? "F2" : "F1", "77");
    w->RUN.RPT_LIQ = c.rpt_liq;
    w->LOC.DESCRIPCION.clear();
    invoice_detail(*w);
    EXPECT_EQ(description(), c.description);
  }
}

TEST_F(VoucherInvoiceDetail, EachFailedCheckLogsItsTextAndTheNextRowStillCounts) {
  // TR exists but is not of the cheque kind, and bank 99 exists without a branch. Each gets past
  // the check before it and fails at the next one.
  add_payment_form("TR", "T");
  add_bank("99", "SIN SUCURSAL");
  add_invoice("F1", "FAC-1", 10, 10);
  // The bad row comes first (F0, whose invoice does not exist: only the last
  // check looks at it); the sound row F1 follows.
  struct Case {
    Detail bad;
    const char* message;
  };
  // The cases follow the order of the checks. F0 has no invoice in any of them, yet only the last
  // case logs that, which shows that a row is left at its first failed check.
  const Case cases[] = {
      {{.cnsfct = "F0", .n_factura = "FAC-0", .formapago = "XX"},
       "ERROR FORMA DE PAGO XX NO ENCONTRADA"},
      {{.cnsfct = "F0", .n_factura = "FAC-0", .formapago = "TR"},
       "ERROR FORMA DE PAGO TR NO ES CHEQUE"},
      {{.cnsfct = "F0", .n_factura = "FAC-0", .banco = "55"}, "ERROR BANCO 55 NO ENCONTRADO"},
      {{.cnsfct = "F0", .n_factura = "FAC-0", .banco = "99", .sucursal = "NORTE"},
       "ERROR BANCO 99 Y SUCURSAL NORTE NO ENCONTRADO"},
      {{.cnsfct = "F0", .n_factura = "FAC-0"}, "ERROR COMPROMISO FAC-0 NO ENCONTRADA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    run_sql("DELETE FROM CIGD");
    // The log is emptied too, so that logged() returns the message of this case alone.
    run_sql("DELETE FROM RRU");
    Detail bad = c.bad;
    // The bad row comes first and carries its own cheque number, so 111 would win over 222 if a
    // refused row were still used.
    bad.n_cheque = "111";
    add_detail(bad);
    add_detail({.cnsfct = "F1", .n_factura = "FAC-1", .n_cheque = "222", .cta_bco = "123-4"});
    // A new WorkingData drops the error flag, lists and texts of the case before. The order is not
    // lost with it, since its consecutive is read from the records of db().
    w = std::make_unique<WorkingData>();
    invoice_detail(*w);
    EXPECT_THAT(logged(), ElementsAre(c.message));
    EXPECT_EQ(int{w->LOC.ERROR}, 1);
    EXPECT_EQ(description(), "CANCELA FACTURA Nro.  FAC-1");
    EXPECT_THAT(qcig(), ElementsAre("OP-1"));
    EXPECT_EQ(w->LOC.N_CHEQUE.clip(), "222");  // a refused row gives no cheque number
    EXPECT_EQ(w->DTO.CTA_BCO.view(), "123-4");
  }
}

TEST_F(VoucherInvoiceDetail, TwoBadBanksGiveTwoRecordsAndTheBufferKeepsTheLastRow) {
  add_paid_invoice("F1", "1");
  add_invoice("F2", "2", 5, 5);
  add_detail({.cnsfct = "F2", .n_factura = "2", .banco = "61"});
  add_invoice("F3", "3", 5, 5);
  add_detail({.cnsfct = "F3", .n_factura = "3", .banco = "62"});
  invoice_detail(*w);
  // Row F3 is still checked after F2 has failed, and each failure leaves its own record. ERROR is
  // a flag and not a count, so it stays at 1.
  EXPECT_THAT(logged(),
              ElementsAre("ERROR BANCO 61 NO ENCONTRADO", "ERROR BANCO 62 NO ENCONTRADO"));
  EXPECT_EQ(int{w->LOC.ERROR}, 1);
  // The loop reads the paying bank from the last row delivered, refused or not.
  EXPECT_EQ(db().CIGD.BANCO.view(), "62");
  EXPECT_EQ(db().CIGD.CNSFCT.view(), "F3");
  // DTO keeps the bank of F1, the only row that passed, while the buffer has moved on to F3.
  EXPECT_EQ(w->DTO.BANCO.view(), "07");
}

TEST_F(VoucherInvoiceDetail, ChequeAndBankDataComeFromTheFirstNonBlankValues) {
  add_payment_form("ch", "c");  // a lower-case kind is still a cheque
  add_invoice("F1", "1", 5, 5);
  // Each value is looked for on its own: this row gives the TABLACNS and has neither cheque nor
  // account, so those come from F2. The T-10 of F2 and the 999 of F3 come too late.
  add_detail({.cnsfct = "F1", .n_factura = "1", .formapago = "ch", .tablacns = "T-9"});
  add_invoice("F2", "2", 5, 5);
  add_detail({.cnsfct = "F2",
              .n_factura = "2",
              .n_cheque = "12345678901234567890",
              .cta_bco = "ACC-1",
              .tablacns = "T-10"});
  add_invoice("F3", "3", 5, 5);
  add_detail({.cnsfct = "F3", .n_factura = "3", .n_cheque = "999"});
  invoice_detail(*w);
  EXPECT_EQ(int{w->LOC.ERROR}, 0);
  EXPECT_EQ(w->LOC.N_CHEQUE.str(), "1234567890123456");  // cut at 16
  EXPECT_EQ(w->DTO.BANCO.view(), "07");
  EXPECT_EQ(w->DTO.SUCURSAL.view(), "CENTRO");
  EXPECT_EQ(w->DTO.CTA_BCO.view(), "ACC-1");
  EXPECT_EQ(w->DTO.TABLACNS.view(), "T-9");
  // The kind is passed on as it is stored, in lower case.
  EXPECT_EQ(w->DTO.EGRESOBCO.view(), "c");
}

// A cheque is drawn on one account: rows that name two paying accounts refuse
// the order once, naming both; blank values name no account.
TEST_F(VoucherInvoiceDetail, RowsNamingTwoPayingAccountsFailTheOrderOnce) {
  add_bank("51", "DAVIVIENDA");
  add_branch("51", "NORTE");
  add_branch("07", "SUR");
  struct Case {
    const char* why;
    Detail second;
    const char* message;  // nullptr: the order is sound
  };
  // Bank, branch and account are compared together, so a difference in one of them is enough. The
  // message names all three for both sides, the first row's account before the other one.
  const Case cases[] = {
      {"another bank",
       {.cnsfct = "", .n_factura = "", .banco = "51", .sucursal = "NORTE", .cta_bco = "ACC-1"},
       "ERROR ORDEN GL-1 CON DOS CUENTAS PAGADORAS BANCO 07 SUCURSAL CENTRO CUENTA ACC-1 Y "
       "BANCO 51 SUCURSAL NORTE CUENTA ACC-1"},
      {"another branch of the same bank",
       {.cnsfct = "", .n_factura = "", .sucursal = "SUR", .cta_bco = "ACC-1"},
       "ERROR ORDEN GL-1 CON DOS CUENTAS PAGADORAS BANCO 07 SUCURSAL CENTRO CUENTA ACC-1 Y "
       "BANCO 07 SUCURSAL SUR CUENTA ACC-1"},
      {"another account",
       {.cnsfct = "", .n_factura = "", .cta_bco = "ACC-2"},
       "ERROR ORDEN GL-1 CON DOS CUENTAS PAGADORAS BANCO 07 SUCURSAL CENTRO CUENTA ACC-1 Y "
       "BANCO 07 SUCURSAL CENTRO CUENTA ACC-2"},
      {"the same account", {.cnsfct = "", .n_factura = "", .cta_bco = "ACC-1"}, nullptr},
      {"no account on the later rows", {.cnsfct = "", .n_factura = "", .cta_bco = ""}, nullptr},
  };
  // A global order lets the rows belong to different orders, OP-7 and OP-8, so the comparison has
  // to reach across consecutives.
  global_order("GL-1");
  add_invoice("F1", "1", 5, 5);
  add_invoice("F2", "2", 5, 5);
  add_invoice("F3", "3", 5, 5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    run_sql("DELETE FROM CIGD");
    run_sql("DELETE FROM RRU");
    add_detail({.cnsfct = "F1",
                .n_factura = "1",
                .cnscig = "OP-7",
                .cnscigt = "GL-1",
                .cta_bco = "ACC-1"});
    // Two later rows that differ alike give one record, not two.
    for (const char* cnsfct : {"F2", "F3"}) {
      Detail d = c.second;
      // The table leaves the invoice blank because each case is stored twice, once for F2 and once
      // for F3.
      d.cnsfct = cnsfct;
      d.n_factura = cnsfct + 1;  // "2", "3"
      d.cnscig = "OP-8";
      d.cnscigt = "GL-1";
      add_detail(d);
    }
    w = std::make_unique<WorkingData>();
    invoice_detail(*w);
    if (c.message) {
      EXPECT_THAT(logged(), ElementsAre(c.message));
      EXPECT_EQ(std::int32_t{w->LOC.ERROR}, 1);
    } else {
      EXPECT_THAT(logged(), IsEmpty());
      EXPECT_EQ(std::int32_t{w->LOC.ERROR}, 0);
    }
    // The first account named stays in DTO, also when the order is refused because of a second
    // one.
    EXPECT_EQ(w->DTO.CTA_BCO.view(), "ACC-1");
  }
}

TEST_F(VoucherInvoiceDetail, AGlobalOrderCollectsEachOrderConsecutiveOnce) {
  global_order("GL-1");
  add_invoice("F1", "1", 5, 5);
  add_invoice("F2", "2", 5, 5);
  add_invoice("F3", "3", 5, 5);
  // Statement order: OP-7 before OP-8, then by invoice.
  add_detail({.cnsfct = "F3", .n_factura = "3", .cnscig = "OP-8", .cnscigt = "GL-1"});
  // Stored after the OP-8 row but read before it; the numbers come out as 1, 2, 3 because the
  // statement sorts by CNSCIG and then by CNSFCT.
  add_detail({.cnsfct = "F1", .n_factura = "1", .cnscig = "OP-7", .cnscigt = "GL-1"});
  add_detail({.cnsfct = "F2", .n_factura = "2", .cnscig = "OP-7", .cnscigt = "GL-1"});
  // This row belongs to another global order and its invoice F9 does not exist, so selecting it
  // would show both as OP-9 in the list and as an error in the log.
  add_detail({.cnsfct = "F9", .n_factura = "9", .cnscig = "OP-9", .cnscigt = "GL-2"});
  invoice_detail(*w);
  EXPECT_EQ(w->LOC.FILTRADO.view(),
            "SELECT * FROM CIGD  WHERE CIGD.CNSCIGT = 'GL-1' ORDER BY CIGD.CNSCIG,CIGD.CNSFCT");
  EXPECT_THAT(qcig(), ElementsAre("OP-7", "OP-8"));
  EXPECT_EQ(description(), "CANCELA FACTURA Nro.  1, 2, 3");
  EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(VoucherInvoiceDetail, OnlyAnUpperCaseNMarksAnOrdinaryOrder) {
  // Both a lower-case n and a blank class have to lead to the global order's consecutive, so the
  // class is compared exactly, case included.
  for (const char* clase : {"n", " "}) {
    SCOPED_TRACE(std::string("class \"") + clase + "\"");
    global_order("GL-1", clase);
    db().CIG.CNSCIG = "OP-1";  // must not be used
    invoice_detail(*w);
    EXPECT_EQ(w->LOC.FILTRADO.view(),
              "SELECT * FROM CIGD  WHERE CIGD.CNSCIGT = 'GL-1' ORDER BY CIGD.CNSCIG,CIGD.CNSFCT");
  }
}

TEST_F(VoucherInvoiceDetail, AnInvoicePaidByTwoOrdersStandsTwice) {
  global_order("GL-1");
  add_invoice("F1", "FE-1", 5, 5);
  add_detail({.cnsfct = "F1", .n_factura = "FE-1", .cnscig = "OP-1", .cnscigt = "GL-1"});
  add_detail({.cnsfct = "F1", .n_factura = "FE-1", .cnscig = "OP-2", .cnscigt = "GL-1"});
  invoice_detail(*w);
  // Invoice numbers are not checked for repeats, unlike the order consecutives: two rows for FE-1
  // print it twice.
  EXPECT_EQ(description(), "CANCELA FACTURA Nro.  FE-1, FE-1");
  EXPECT_THAT(qcig(), ElementsAre("OP-1", "OP-2"));
}

TEST_F(VoucherInvoiceDetail, ALongListIsCutAt255) {
  std::string expected = "CANCELA FACTURA Nro.  ";
  for (int i = 1; i <= 40; ++i) {
    // Starting at 101 keeps all the consecutives at three digits, so their order as text is also
    // their order as numbers.
    std::string cnsfct = std::string("F").append(std::to_string(100 + i));
    std::string number = "FACT-" + std::to_string(1000 + i);
    add_paid_invoice(cnsfct, number);
    expected += (i == 1 ? "" : ", ") + number;
  }
  ASSERT_GT(expected.size(), 255u);
  invoice_detail(*w);
  // The full text has 460 characters: 22 of wording, 40 numbers of 9 and 39 separators of 2. The
  // cut looks for no comma; 21 numbers with their separators end at 253, and the last two places
  // hold the start of number 22.
  EXPECT_EQ(w->LOC.DESCRIPCION.str(), expected.substr(0, 255));
  EXPECT_EQ(int{w->LOC.ERROR}, 0);
}

TEST_F(VoucherInvoiceDetail, ARefusedStatementIsLoggedAndReadsNoRow) {
  add_paid_invoice("F1", "1");
  // The row for F1 was stored before, so the blank results below come from the refusal and not
  // from an empty order.
  run_sql("DROP TABLE CIGD");
  invoice_detail(*w);
  EXPECT_EQ(int{w->LOC.ERROR}, 1);
  EXPECT_TRUE(w->LOC.DESCRIPCION.blank());
  EXPECT_EQ(w->QCIG.count(), 0u);
  auto messages = logged();
  ASSERT_EQ(messages.size(), 1u);
  const std::string head =
      "ERROR EN SENTENCIA SQL SELECT * FROM CIGD  WHERE CIGD.CNSCIG = 'OP-1' ORDER BY "
      "CIGD.CNSCIG,CIGD.CNSFCT ";
  EXPECT_EQ(messages[0].substr(0, head.size()), head);
  // The wording of the engine is not fixed here, only that it names the table. The search starts
  // after the head because the statement in it already contains CIGD.
  EXPECT_NE(messages[0].find("CIGD", head.size()), std::string::npos)
      << "the engine's message names the missing table: " << messages[0];
}

TEST_F(VoucherInvoiceDetail, AQuoteInTheConsecutiveIsPartOfTheValue) {
  // Put into the statement as it stands, the quote would end the value and the condition after OR
  // would hold for every row, bringing in invoice 1.
  ordinary_order("OP-1' OR '1'='1");
  add_paid_invoice("F1", "1");  // belongs to OP-1, must not be selected
  invoice_detail(*w);
  // Checked together with the blank results, since a statement broken by the quote would also
  // deliver no row but would set ERROR.
  EXPECT_EQ(int{w->LOC.ERROR}, 0);
  EXPECT_TRUE(w->LOC.DESCRIPCION.blank());
  EXPECT_EQ(w->QCIG.count(), 0u);
}

}  // namespace
}  // namespace voq73
