// Accounting lines on a real database: the posting's entries or the order's
// MCH rows, sorted, named from CUE and laid on twenty lines.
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

// Checks that accounting_lines gathers the entries of one order, sorts them and lays them out for
// printing. The fixture opens the ordinary order OP-1; a test then adds entries to the MCH table
// with add_stored or to the posting's QMCH with add_posted, runs the routine once, and reads the
// printed lines in LOC, the full sorted set in QMCH1 and the log. Entry's defaults describe an
// entry of OP-1, so a test names only the values that matter to it.
struct Entry {
  std::string tipo;
  std::string cuenta;
  double valor = 100;
  std::string comprobante = "CE";
  std::string documento = "1";
  std::string compania = "01";
  std::string mcpcns = "OP-1";
};

// The whole record is replaced before the fields are set, so a field that Entry does not cover
// cannot keep a value from the previous add through the same buffer.
void fill(kdata::MCHRecord& row, const Entry& e) {
  row = kdata::MCHRecord{};
  row.TIPO = e.tipo;
  row.CUENTA = e.cuenta;
  row.VALOR = e.valor;
  row.COMPROBANTE = e.comprobante;
  row.DOCUMENTO = e.documento;
  row.COMPANIA = e.compania;
  row.MCPCNS = e.mcpcns;
}

class VoucherAccountingLines : public testing::VoucherDb {
 protected:
  // This override replaces the base set-up, so it has to call it itself before it opens the order.
  void SetUp() override {
    VoucherDb::SetUp();
    ordinary_order("OP-1");
  }

  void add_stored(const Entry& e) {
    fill(db().MCH, e);
    // A failed ASSERT leaves only this helper, not the calling test; the test is marked as failed
    // but runs on without the row.
    ASSERT_EQ(db().MCH.add(), kdata::kOk);
  }
  void add_posted(const Entry& e) {
    fill(w->QMCH, e);
    w->QMCH.add();
  }
  void add_account(std::string_view company, std::string_view account, std::string_view name) {
    auto& cue = db().CUE;
    cue.clear();
    cue.COMPANIA = company;
    cue.CUENTA = account;
    cue.DESCRIPCION = name;
    ASSERT_EQ(cue.add(), kdata::kOk);
  }

  // "TIPO CUENTA" of each printed line 1..20 that is not blank.
  std::vector<std::string> printed() {
    std::vector<std::string> lines;
    // LOC.CUENTA has more than twenty places, so the bound is fixed here. Blank lines are skipped,
    // which means the result proves the order of the lines but not that they have no gaps.
    for (std::size_t i = 0; i < 20; ++i) {
      if (w->LOC.CUENTA[i].blank()) continue;
      lines.push_back(w->LOC.TIPO[i].str() + " " + std::string(w->LOC.CUENTA[i].clip()));
    }
    return lines;
  }
};

TEST_F(VoucherAccountingLines, StoredEntriesAreSortedByTypeThenAccount) {
  add_stored({.tipo = "D", .cuenta = "2205"});
  add_stored({.tipo = "C", .cuenta = "1110"});
  add_stored({.tipo = "D", .cuenta = "1105"});
  // A shorter account that begins a longer one comes first, so 11 stands before 1110. The type
  // weighs more than the account: D 1105 follows C 1110 although its number is lower.
  add_stored({.tipo = "C", .cuenta = "11"});
  add_stored({.tipo = "D", .cuenta = "9999", .mcpcns = "OP-2"});  // another order
  accounting_lines(*w);
  EXPECT_EQ(w->LOC.FILTRADO.view(), "SELECT * FROM MCH WHERE MCH.MCPCNS = 'OP-1'");
  EXPECT_THAT(printed(), ElementsAre("C 11", "C 1110", "D 1105", "D 2205"));
  // Four and not five: the row of OP-2 is left out by the statement, before the sort.
  EXPECT_EQ(w->QMCH1.count(), 4u);
  EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(VoucherAccountingLines, PostedEntriesAreUsedAndMCHIsNotRead) {
  add_stored({.tipo = "C", .cuenta = "1000"});  // stored, but the posting has its own
  add_posted({.tipo = "D", .cuenta = "2335"});
  add_posted({.tipo = "C", .cuenta = "1110"});
  accounting_lines(*w);
  // A blank FILTRADO shows that no statement was built at all. Had MCH been read, C 1000 would
  // stand first in the printed lines.
  EXPECT_TRUE(w->LOC.FILTRADO.blank());
  EXPECT_THAT(printed(), ElementsAre("C 1110", "D 2335"));
}

TEST_F(VoucherAccountingLines, AGlobalOrderReadsTheEntriesOfItsOwnConsecutive) {
  // SetUp has already opened OP-1, so the entry stored under OP-1 would be printed if the routine
  // still took the ordinary order's consecutive.
  global_order("GL-1");
  add_stored({.tipo = "C", .cuenta = "1110", .mcpcns = "GL-1"});
  add_stored({.tipo = "C", .cuenta = "2222", .mcpcns = "OP-1"});
  accounting_lines(*w);
  EXPECT_EQ(w->LOC.FILTRADO.view(), "SELECT * FROM MCH WHERE MCH.MCPCNS = 'GL-1'");
  EXPECT_THAT(printed(), ElementsAre("C 1110"));
}

TEST_F(VoucherAccountingLines, LinesCarryTheNameWithoutSignAndTheType) {
  const std::string name45 = "HONORARIOS POR ASESORIA JURIDICA Y FINANCIERA";
  ASSERT_EQ(name45.size(), 45u);
  add_account("01", "5120", name45);
  add_account("02", "2335", "OTRA EMPRESA");  // the account exists only elsewhere
  // Sorted, the entries become C 1110, D 2335 and D 5120. LOC counts from 0 and QMCH1 from 1, so
  // LOC index 2 and entry 3 are the same line.
  add_stored({.tipo = "C", .cuenta = "1110", .valor = -1500.00, .compania = "01"});
  add_stored({.tipo = "D", .cuenta = "2335", .valor = 700, .compania = "01"});
  add_stored({.tipo = "D", .cuenta = "5120", .valor = 800, .compania = "01"});
  add_account("01", "1110", "BANCOS");
  accounting_lines(*w);

  EXPECT_EQ(w->LOC.CUENTA[0].clip(), "1110");
  EXPECT_EQ(w->LOC.DCS_CUE[0].view(), "BANCOS");
  EXPECT_EQ(double{w->LOC.VR_CUENTA[0]}, 1500.00);
  EXPECT_EQ(w->LOC.TIPO[0].view(), "C");
  EXPECT_EQ(double{w->QMCH1.entry(1).VALOR}, -1500.00);  // the sign stays in QMCH1

  EXPECT_EQ(w->LOC.CUENTA[1].clip(), "2335");
  EXPECT_EQ(w->LOC.DCS_CUE[1].view(), "");  // not in the order's company: blank name

  // The printed name is cut at 29 characters, while QMCH1 keeps all 45.
  EXPECT_EQ(w->LOC.DCS_CUE[2].view(), name45.substr(0, 29));
  EXPECT_EQ(w->QMCH1.entry(3).NOMCUENTA.view(), name45);
  EXPECT_EQ(double{w->LOC.VR_CUENTA[2]}, 800);
  EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(VoucherAccountingLines, TheReferenceComesFromTheFirstEntryInSortOrder) {
  add_stored({.tipo = "D", .cuenta = "2335", .comprobante = "NC", .documento = "12"});
  // Stored second but sorted first, because C comes before D; the reference is therefore CE - 881
  // and not NC - 12.
  add_stored({.tipo = "C", .cuenta = "1110", .comprobante = "CE", .documento = "881"});
  accounting_lines(*w);
  EXPECT_EQ(w->LOC.CBTE_CNT.view(), "CE - 881");
}

TEST_F(VoucherAccountingLines, OnlyTwentyLinesArePrintedAndQMCH1KeepsAll) {
  // All entries are of type D with accounts 1001 to 1025, so line n holds account 1000 + n and the
  // last five remain in QMCH1 only.
  for (int i = 1; i <= 25; ++i) add_stored({.tipo = "D", .cuenta = std::to_string(1000 + i)});
  // Lines 21 to 30 belong to the loop's reset; they must not be written here.
  for (std::size_t i = 20; i < 30; ++i) {
    w->LOC.CUENTA[i] = "KEEP";
    // A negative amount cannot come from the routine's own lines, which are printed without sign.
    w->LOC.VR_CUENTA[i] = -7;
  }
  accounting_lines(*w);
  EXPECT_EQ(w->QMCH1.count(), 25u);
  EXPECT_EQ(printed().size(), 20u);
  EXPECT_EQ(w->LOC.CUENTA[19].clip(), "1020");
  for (std::size_t i = 20; i < 30; ++i) {
    EXPECT_EQ(w->LOC.CUENTA[i].clip(), "KEEP");
    EXPECT_EQ(double{w->LOC.VR_CUENTA[i]}, -7);
  }
}

TEST_F(VoucherAccountingLines, AnOrderWithoutEntriesLeavesTheLinesBlank) {
  // The statement runs and finds nothing for OP-1, which is an ordinary result and leaves no log
  // record.
  add_stored({.tipo = "D", .cuenta = "1110", .mcpcns = "OP-2"});
  accounting_lines(*w);
  EXPECT_EQ(w->QMCH.count(), 0u);
  EXPECT_EQ(w->QMCH1.count(), 0u);
  EXPECT_TRUE(w->LOC.CBTE_CNT.blank());
  EXPECT_THAT(printed(), IsEmpty());
  EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(VoucherAccountingLines, ARefusedStatementIsLoggedWithoutFailingTheOrder) {
  // With the table gone the statement itself fails, unlike the empty result above. The order still
  // goes on with ERROR at 0, whereas invoice_detail sets ERROR to 1 in the same situation.
  run_sql("DROP TABLE MCH");
  accounting_lines(*w);
  EXPECT_EQ(int{w->LOC.ERROR}, 0);
  EXPECT_THAT(printed(), IsEmpty());
  auto messages = logged();
  // This has to be an ASSERT, since the lines below read messages[0].
  ASSERT_EQ(messages.size(), 1u);
  const std::string head = "ERROR EN SENTENCIA SQL SELECT * FROM MCH WHERE MCH.MCPCNS = 'OP-1' ";
  EXPECT_EQ(messages[0].substr(0, head.size()), head);
  EXPECT_GT(messages[0].size(), head.size()) << "the engine's message follows";
}

}  // namespace
}  // namespace voq73
