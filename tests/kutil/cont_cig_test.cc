// The posting of payment orders on a small company, on each driver.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "kdata/kdata.h"
#include "kutil/cheque_register.h"
#include "kutil/kutil.h"
#include "test_db.h"

namespace {

using kutil_test::TestDatabase;

// Tables compared before and after a posting to show that a refusal or a rollback left no trace.
// RRU is not among them, since a refusal does add one row there, and that row is counted
// separately.
const std::vector<std::string> kPostingTables = {
    "MCP", "MCH", "SAC", "CBT", "CBTN", "CIG", "CIGD", "CIGH", "CIGT", "MBC", "MBCD", "BCT", "FCT"};

// Adds the file's buffer as a row.
void add(kdata::FileBase& file) {
  // A failed ASSERT returns from this helper only, so the fixture goes on filling the other
  // tables. The test is still marked as failed, and the first message names the table that refused
  // its row.
  ASSERT_EQ(file.add(), kdata::kOk) << file.name() << ": " << file.error_text();
}

// Replaces the whole record buffer, so no field from the previous row of that table can slip into
// this one. Callers start from a value-initialised record and set just the fields they need.
template <class Record>
void put(kdata::File<Record>& file, const Record& row) {
  file.record() = row;
  add(file);
}

// One payable: `cnsfct` is the key that the detail rows point at, and `account` is the ledger
// account that the posting will debit.
struct Invoice {
  const char* cnsfct;
  const char* number;
  const char* account;
  double total;
};

// Company 01: supplier 900, a bank account 07/001/123 (ledger 111005, voucher
// type CB07, next cheque 5001), voucher types CE (last 100) and CB07 (last
// 7, prefix B-), payables 220501 and 220502.
//   O1: invoices F1 (100) and F2 (200), both on 220501; value 300.
//   O2: invoice F3 (150) on 220502, cheque 777 already on its detail row.
//   G1: global order over O3 (F4, 50 on 220501) and O4 (F5, 70 on 220502).
class KutilContCigOn : public ::testing::Test {
 protected:
  // Builds the same company for each test. The base takes the driver as an argument rather than as
  // a test parameter, so suites with different parameter types can share it.
  explicit KutilContCigOn(const std::string& driver) : db_(driver) {
    kutil::cheque_run() = {};  // the thread's, left by an earlier test
    auto& s = kdata::session();
    s.GLO.CIAUSR = "01";
    s.CFG.USUARIO = "cajero";
    s.CFG.PROCESO = "VOQ73";
    // Both payable accounts and the bank's ledger account must be in CUE, because a posting that
    // touches an account without a row there is refused with kPostMissingData.
    for (const char* account : {"220501", "220502", "111005"}) {
      s.CUE.clear();
      s.CUE.COMPANIA = "01";
      s.CUE.CUENTA = account;
      s.CUE.DESCRIPCION = "CUENTA";
      add(s.CUE);
    }
    for (const char* type : {"CE", "CB07"}) {
      s.CBT.clear();
      s.CBT.COMPANIA = "01";
      s.CBT.CODIGO = type;
      add(s.CBT);
    }
    // The second row reuses the buffer, so COMPANIA carries over and only the changed fields are
    // set. CE goes in first, while PREFIJO is still blank, so its next number is a plain 101; CB07
    // gives B-8.
    s.CBTN.clear();
    s.CBTN.COMPANIA = "01";
    s.CBTN.COMPROBANTE = "CE";
    s.CBTN.ULTIMO = 100;
    add(s.CBTN);
    s.CBTN.COMPROBANTE = "CB07";
    s.CBTN.PREFIJO = "B-";
    s.CBTN.ULTIMO = 7;
    add(s.CBTN);
    // This row ties the bank account to its ledger account, its voucher type and its cheque
    // counter. Without it the posting ends in kPostNoBankAccount.
    s.BCT.clear();
    s.BCT.BANCO = "07";
    s.BCT.SUCURSAL = "001";
    s.BCT.CTA_BCO = "123";
    s.BCT.COMPANIA = "01";
    s.BCT.CUENTA = "111005";
    s.BCT.COMPROBANTE = "CB07";
    s.BCT.SIG_CHEQUE = 5001;
    add(s.BCT);
    s.PRO.clear();
    s.PRO.IDTERCERO = "900";
    s.PRO.RAZONSOCIAL = "PAPELERIA LA ESTRELLA";
    add(s.PRO);
    const Invoice invoices[] = {{"F1", "A-1", "220501", 100},
                                {"F2", "A-2", "220501", 200},
                                {"F3", "A-3", "220502", 150},
                                {"F4", "A-4", "220501", 50},
                                {"F5", "A-5", "220502", 70}};
    for (const Invoice& i : invoices) {
      kdata::FCTRecord f{};
      f.CNSFCT = i.cnsfct;
      f.N_FACTURA = i.number;
      f.IDTERCERO = "900";
      f.VR_TOTAL = i.total;
      f.CUENTA = i.account;
      f.COMPANIA = "01";
      put(s.FCT, f);
    }
    // Each order's value has to equal the sum of its detail rows, here 100 + 200 = 300, or the
    // posting is refused as unbalanced.
    order("O1", 300, "");
    detail("O1", "", "F1", "A-1", 100, "");
    detail("O1", "", "F2", "A-2", 200, "");
    order("O2", 150, "");
    detail("O2", "", "F3", "A-3", 150, "777");
    // O3 and O4 carry G1 both on the order and on its detail row. Their amounts, 50 + 70, make up
    // the 120 of the global row.
    order("O3", 50, "G1");
    detail("O3", "G1", "F4", "A-4", 50, "");
    order("O4", 70, "G1");
    detail("O4", "G1", "F5", "A-5", 70, "");
    kdata::CIGTRecord g{};
    g.CNSCIGT = "G1";
    g.IDTERCERO = "900";
    g.FECHA = {5, 3, 2021};
    g.VALOR = 120;
    g.COMPANIA = "01";
    g.ESTADO = "P";
    put(s.CIGT, g);
  }
  // The cheque run belongs to the thread and outlives the fixture, so a test that sets `from_tray`
  // or `renumber` must not pass them on to tests from other fixtures.
  ~KutilContCigOn() override { kutil::cheque_run() = {}; }

  // Adds an order in state P, the state from which these tests post. A posting moves it to C, and
  // an order in state A is refused.
  void order(const char* cns, double value, const char* global) {
    kdata::CIGRecord c{};
    c.CNSCIG = cns;
    c.IDTERCERO = "900";
    c.FECHA = {5, 3, 2021};
    c.VALOR = value;
    c.COMPANIA = "01";
    c.ESTADO = "P";
    c.CNSCIGT = global;
    put(kdata::session().CIG, c);
  }
  // A blank `cheque` means that the number is drawn from the account's SIG_CHEQUE. A filled one is
  // the number the order brings along, which is kept unless the run takes its cheques from the
  // tray.
  void detail(const char* cns, const char* global, const char* cnsfct, const char* number,
              double value, const char* cheque) {
    kdata::CIGDRecord d{};
    d.CNSCIG = cns;
    d.CNSCIGT = global;
    d.CNSFCT = cnsfct;
    d.N_FACTURA = number;
    d.FORMAPAGO = "CH";
    d.BANCO = "07";
    d.SUCURSAL = "001";
    d.CTA_BCO = "123";
    d.N_CHEQUE = cheque;
    d.VALOR = value;
    put(kdata::session().CIGD, d);
  }

  // Prepares the caller's side as the voucher loop does, and posts.
  std::uint8_t post(const char* cns, bool global = false, std::uint8_t gen_egreso = 1,
                    std::uint8_t egreso_bco = 0, std::uint8_t detalle = 0) {
    auto& s = kdata::session();
    s.GLO.QGCIG.CNSCIG = cns;
    s.GLO.QGCIG.CLASE = global ? "G" : "N";
    s.CIG.clear();
    s.CIGT.clear();
    // Some tests post several times on one fixture, so the queue is emptied first; otherwise the
    // orders of the previous posting would be posted again.
    QCIG.free();
    // A global posting reads its header from CIGT, and the queue lists the orders it covers. These
    // are fixed as O3 and O4, so `global` fits G1 alone.
    if (global) {
      s.CIGT.CNSCIGT = cns;
      EXPECT_EQ(s.CIGT.try_fetch(s.CIGT.CIGTLLAVE0), kdata::kOk);
      for (const char* sub : {"O3", "O4"}) {
        QCIG.CNSCIG = sub;
        QCIG.add();
      }
    } else {
      s.CIG.CNSCIG = cns;
      EXPECT_EQ(s.CIG.try_fetch(s.CIG.CIGLLAVE0), kdata::kOk);
      QCIG.CNSCIG = cns;
      QCIG.add();
    }
    // Clearing the outputs as well lets a test read an empty QMCH and a blank N_CBTE as proof that
    // a refused posting returned nothing, rather than finding the results of an earlier one.
    QMCH.free();
    DTO = kutil::DTOGroup{};
    // GEN_EGRESO picks the number: 0 keeps the order's own, 1 draws from the voucher type in use,
    // 2 from the account's type. EGRESO_BCO 1 makes the account's type the one in use. DETALLE 1
    // writes one debit per invoice instead of one per payable account.
    DTO.GEN_EGRESO = gen_egreso;
    DTO.EGRESO_BCO = egreso_bco;
    DTO.DETALLE = detalle;
    DTO.BANCO = "07";
    DTO.SUCURSAL = "001";
    DTO.CTA_BCO = "123";
    return kutil::CONT_CIG(QCIG, QMCH, DTO);
  }

  // Posts inside a transaction of its own and commits it whatever the result,
  // so that anything the routine wrote would stay.
  std::uint8_t post_and_commit(const char* cns, bool global = false, std::uint8_t gen = 1,
                               std::uint8_t bco = 0, std::uint8_t detalle = 0) {
    auto& s = kdata::session();
    EXPECT_EQ(s.begin_transaction({&s.MCP, &s.MCH}), kdata::kOk);
    std::uint8_t result = post(cns, global, gen, bco, detalle);
    EXPECT_EQ(s.commit(), kdata::kOk);
    return result;
  }

  std::vector<kdata::MCHRecord> entries(const std::string& mcpcns) {
    // Reads through a file object of its own, which leaves the session's MCH buffer alone.
    // Ordering by ID returns the rows as they were written, so tests can address the debit and the
    // bank's credit by position.
    kdata::File<kdata::MCHFileRecord> mch{kdata::session()};
    EXPECT_EQ(mch.set_sql("SELECT * FROM MCH WHERE MCH.MCPCNS = " + kutil::FNSQLFMT(mcpcns) +
                          " ORDER BY MCH.ID"),
              kdata::kOk);
    std::vector<kdata::MCHRecord> rows;
    while (mch.next() == kdata::kOk) rows.push_back(mch.record());
    return rows;
  }

  template <class Record>
  Record fetch(kdata::File<Record>& file, const kdata::Key& key) {
    // The caller fills the key fields in the file's buffer beforehand, and the row read replaces
    // that buffer. A miss is reported but does not stop the test, so the record returned then is
    // not a row that was found.
    EXPECT_EQ(file.try_fetch(key), kdata::kOk) << file.name();
    return file.record();
  }

  // Refusals are checked by the difference in this count, which works whatever the log held
  // before.
  int rru_count() {
    kdata::File<kdata::RRURecord> rru{kdata::session()};
    EXPECT_EQ(rru.set_sql("SELECT * FROM RRU"), kdata::kOk);
    int n = 0;
    while (rru.next() == kdata::kOk) ++n;
    return n;
  }

  // The error log's messages, oldest first.
  std::vector<std::string> rru_messages() {
    kdata::File<kdata::RRURecord> rru{kdata::session()};
    EXPECT_EQ(rru.set_sql("SELECT * FROM RRU ORDER BY RRU.ID"), kdata::kOk);
    std::vector<std::string> all;
    while (rru.next() == kdata::kOk) all.emplace_back(rru.MENSAJE.clip());
    return all;
  }

  // The cheque number on the detail row of invoice `cnsfct`.
  std::string detail_cheque(const char* cnsfct) {
    kdata::File<kdata::CIGDRecord> cigd{kdata::session()};
    EXPECT_EQ(cigd.set_sql("SELECT * FROM CIGD WHERE CIGD.CNSFCT = " + kutil::FNSQLFMT(cnsfct)),
              kdata::kOk);
    EXPECT_EQ(cigd.next(), kdata::kOk) << cnsfct;
    // The number is copied before reading on, because further calls to next() move the cursor past
    // this row. The loop then reads the result to its end; each invoice here has a single detail
    // row.
    std::string number(cigd.N_CHEQUE.clip());
    while (cigd.next() == kdata::kOk) {
    }
    return number;
  }

  void set_detail_cheque(const char* cnsfct, const char* cheque) {
    // Goes straight to the table by SQL, so the session's CIGD buffer keeps its contents. Called
    // outside a transaction, the change outlives a later rollback.
    ASSERT_EQ(kdata::session().execute("UPDATE CIGD SET N_CHEQUE = " + kutil::FNSQLFMT(cheque) +
                                       " WHERE CNSFCT = " + kutil::FNSQLFMT(cnsfct)),
              kdata::kOk);
  }

  // The order's history texts, oldest first.
  std::vector<std::string> history(const char* cns) {
    kdata::File<kdata::CIGHRecord> cigh{kdata::session()};
    EXPECT_EQ(cigh.set_sql("SELECT * FROM CIGH WHERE CIGH.CNSCIG = " + kutil::FNSQLFMT(cns) +
                           " ORDER BY CIGH.ID"),
              kdata::kOk);
    std::vector<std::string> all;
    while (cigh.next() == kdata::kOk) all.emplace_back(cigh.DETALLE.clip());
    return all;
  }

  std::int32_t next_cheque() {
    auto& s = kdata::session();
    // Reading the counter overwrites the session's BCT buffer, so a test must not rely on that
    // buffer's contents across this call.
    s.BCT.clear();
    s.BCT.BANCO = "07";
    s.BCT.SUCURSAL = "001";
    s.BCT.CTA_BCO = "123";
    return fetch(s.BCT, s.BCT.BCTLLAVE).SIG_CHEQUE;
  }

  // Declared first, so it is constructed before the body of the constructor adds any row and
  // destroyed after the queues and the settings group.
  TestDatabase db_;
  text::Queue<kutil::QCIGRecord> QCIG;
  text::Queue<kdata::MCHRecord> QMCH;
  // Carries data both ways: post() fills in the settings and the paying account, and the posting
  // hands back N_CBTE and N_CHEQUE.
  kutil::DTOGroup DTO;
};

class KutilContCig : public ::testing::WithParamInterface<std::string>, public KutilContCigOn {
 protected:
  KutilContCig() : KutilContCigOn(GetParam()) {}
};

INSTANTIATE_TEST_SUITE_P(Drivers, KutilContCig, voq73_test::drivers(), voq73_test::driver_name);

// Debit and credit totals of the entries in cents.
std::pair<std::int64_t, std::int64_t> sides(const std::vector<kdata::MCHRecord>& rows) {
  // Each row is rounded to whole cents before it is added, so comparing the two totals is exact
  // integer equality. A TIPO other than D counts as credit.
  std::int64_t debit = 0, credit = 0;
  for (const auto& r : rows) {
    auto cents = std::llround(r.VALOR * 100);
    (r.TIPO == "D" ? debit : credit) += cents;
  }
  return {debit, credit};
}

TEST_P(KutilContCig, PostsAnOrdinaryOrderEverywhereItBelongs) {
  ASSERT_EQ(post_and_commit("O1"), kutil::kPosted);
  auto& s = kdata::session();
  // CE stood at 100 and the account's next cheque was 5001, so this first posting takes 101 and
  // 5001. The counters read back further down must then stand at 101 and 5002.
  EXPECT_EQ(DTO.N_CBTE.view(), "101");
  EXPECT_EQ(DTO.N_CHEQUE.view(), "5001");

  auto rows = entries("O1");
  ASSERT_EQ(rows.size(), 2u);  // one summed debit on 220501, the bank's credit
  EXPECT_EQ(sides(rows), std::make_pair(std::int64_t{30000}, std::int64_t{30000}));
  EXPECT_EQ(rows[0].CUENTA.view(), "220501");
  EXPECT_EQ(rows[1].CUENTA.view(), "111005");
  EXPECT_EQ(rows[1].TIPO.view(), "C");
  for (const auto& r : rows) {
    EXPECT_EQ(r.COMPROBANTE.view(), "CE");
    EXPECT_EQ(r.DOCUMENTO.view(), "101");
    EXPECT_EQ(r.IDTERCERO.view(), "900");
    EXPECT_EQ(r.COMPANIA.view(), "01");
  }
  // What was written is what the caller's queue received.
  ASSERT_EQ(QMCH.count(), rows.size());
  // The queue counts its entries from 1 and the vector from 0, hence the shift by one.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(QMCH.entry(i + 1).CUENTA.view(), rows[i].CUENTA.view());
    EXPECT_EQ(double{QMCH.entry(i + 1).VALOR}, double{rows[i].VALOR});
  }

  // The voucher header is keyed by the order's own number, not by the voucher number drawn for it.
  // MBC follows the same rule below.
  s.MCP.MCPCNS = "O1";
  auto mcp = fetch(s.MCP, s.MCP.MCPLLAVE);
  EXPECT_EQ(mcp.DOCUMENTO.view(), "101");
  EXPECT_EQ(double{mcp.VALOR}, 300);
  s.CIG.CNSCIG = "O1";
  auto cig = fetch(s.CIG, s.CIG.CIGLLAVE0);
  EXPECT_EQ(cig.ESTADO.view(), "C");
  EXPECT_EQ(cig.N_CBTE.view(), "101");
  s.FCT.CNSFCT = "F2";
  // The invoice's paid total rises by its own detail amount, 200, not by the 300 of the whole
  // order.
  EXPECT_EQ(double{fetch(s.FCT, s.FCT.FCTLLAVE0).ACUM_PAG}, 200);
  s.BCT.BANCO = "07";
  s.BCT.SUCURSAL = "001";
  s.BCT.CTA_BCO = "123";
  EXPECT_EQ(fetch(s.BCT, s.BCT.BCTLLAVE).SIG_CHEQUE, 5002);
  s.CBTN.COMPANIA = "01";
  s.CBTN.COMPROBANTE = "CE";
  EXPECT_EQ(int{fetch(s.CBTN, s.CBTN.CBTNLLAVE).ULTIMO}, 101);
  s.MBC.MBCCNS = "O1";
  auto mbc = fetch(s.MBC, s.MBC.MBCLLAVE);
  EXPECT_EQ(mbc.N_CHEQUE.view(), "5001");
  EXPECT_EQ(double{mbc.VALOR}, 300);
  EXPECT_EQ(mbc.BENEFICIARIO.view(), "PAPELERIA LA ESTRELLA");
  s.MBCD.MBCCNS = "O1";
  s.MBCD.CNSCIG = "O1";
  EXPECT_EQ(double{fetch(s.MBCD, s.MBCD.MBCDLLAVE).VALOR}, 300);
  // The balance row is chosen by the order's date: 5 March 2021 gives year 2021 and month 03, with
  // the leading zero.
  s.SAC.COMPANIA = "01";
  s.SAC.ANO = "2021";
  s.SAC.MES = "03";
  s.SAC.CUENTA = "111005";
  EXPECT_EQ(double{fetch(s.SAC, s.SAC.SACLLAVE).CREDITOS}, 300);
  kdata::File<kdata::CIGHRecord> cigh{s};
  ASSERT_EQ(cigh.set_sql("SELECT * FROM CIGH WHERE CIGH.CNSCIG = 'O1'"), kdata::kOk);
  ASSERT_EQ(cigh.next(), kdata::kOk);
  EXPECT_EQ(cigh.ESTADO.view(), "C");
}

TEST_P(KutilContCig, NumbersFollowInSequenceAndTheOrdersChequeIsKept) {
  // Voucher numbers and cheques advance separately: three postings take CE from 100 to 103, but
  // only O1 and G1 draw a cheque from the account.
  ASSERT_EQ(post_and_commit("O1"), kutil::kPosted);
  EXPECT_EQ(DTO.N_CBTE.view(), "101");
  EXPECT_EQ(DTO.N_CHEQUE.view(), "5001");
  ASSERT_EQ(post_and_commit("O2"), kutil::kPosted);
  EXPECT_EQ(DTO.N_CBTE.view(), "102");
  EXPECT_EQ(DTO.N_CHEQUE.view(), "777");  // the detail row's own cheque
  ASSERT_EQ(post_and_commit("G1", true), kutil::kPosted);
  EXPECT_EQ(DTO.N_CBTE.view(), "103");
  EXPECT_EQ(DTO.N_CHEQUE.view(), "5002");  // 777 drew nothing from the account
}

TEST_P(KutilContCig, TheSettingsShapeTheVoucher) {
  struct Case {
    const char* why;
    std::uint8_t gen, bco, detalle;
    const char* type;
    const char* number;
    // Debit lines plus the bank's one credit. F1 and F2 share account 220501, so summing gives 1 +
    // 1 = 2 lines, and one debit per invoice gives 2 + 1 = 3.
    std::size_t lines;
  } cases[] = {
      {"summed per payable account", 1, 0, 0, "CE", "101", 2},
      {"one debit per invoice", 1, 0, 1, "CE", "101", 3},
      {"numbered by the account's voucher type", 2, 0, 0, "CB07", "B-8", 2},
      {"the account's voucher type and its numbering", 1, 1, 1, "CB07", "B-8", 3},
      {"the order's own number kept", 0, 0, 0, "CE", "E-55", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto& s = kdata::session();
    s.CIG.clear();
    s.CIG.CNSCIG = "O1";
    ASSERT_EQ(s.CIG.try_fetch(s.CIG.CIGLLAVE0), kdata::kOk);
    // Every case starts with a number already on the order, so the cases that draw one also show
    // that E-55 is replaced. Only GEN_EGRESO 0 keeps it.
    s.CIG.N_CBTE = "E-55";
    ASSERT_EQ(s.CIG.update(s.CIG.CIGLLAVE0), kdata::kOk);

    ASSERT_EQ(s.begin_transaction({&s.MCP}), kdata::kOk);
    ASSERT_EQ(post("O1", false, c.gen, c.bco, c.detalle), kutil::kPosted);
    EXPECT_EQ(DTO.N_CBTE.view(), c.number);
    ASSERT_EQ(QMCH.count(), c.lines);
    std::int64_t debit = 0, credit = 0;
    for (std::size_t i = 1; i <= QMCH.count(); ++i) {
      // With GEN_EGRESO 2 the voucher type changes along with the numbering, even though
      // EGRESO_BCO is 0.
      EXPECT_EQ(QMCH.entry(i).COMPROBANTE.view(), c.type);
      (QMCH.entry(i).TIPO == "D" ? debit : credit) += std::llround(QMCH.entry(i).VALOR * 100);
    }
    EXPECT_EQ(debit, 30000);
    EXPECT_EQ(credit, 30000);
    // Gives back the drawn numbers and reopens O1 for the next case. Without it the second case
    // would be refused as already posted.
    ASSERT_EQ(s.rollback(), kdata::kOk);
  }
}

TEST_P(KutilContCig, AGlobalOrderPostsEachOrderItCovers) {
  // DETALLE 1 gives a debit of 50 for F4 and one of 70 for F5, balanced by a single bank credit of
  // 120: three rows, 12000 cents a side.
  ASSERT_EQ(post_and_commit("G1", true, 1, 0, 1), kutil::kPosted);
  auto rows = entries("G1");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(sides(rows), std::make_pair(std::int64_t{12000}, std::int64_t{12000}));
  auto& s = kdata::session();
  // Both orders close under the one voucher number, and each has its own MBCD row below the global
  // order's bank movement.
  for (const char* sub : {"O3", "O4"}) {
    s.CIG.CNSCIG = sub;
    auto cig = fetch(s.CIG, s.CIG.CIGLLAVE0);
    EXPECT_EQ(cig.ESTADO.view(), "C");
    EXPECT_EQ(cig.N_CBTE.view(), "101");
    s.MBCD.MBCCNS = "G1";
    s.MBCD.CNSCIG = sub;
    EXPECT_EQ(s.MBCD.try_fetch(s.MBCD.MBCDLLAVE), kdata::kOk);
  }
  s.CIGT.CNSCIGT = "G1";
  EXPECT_EQ(fetch(s.CIGT, s.CIGT.CIGTLLAVE0).ESTADO.view(), "C");
}

TEST_P(KutilContCig, ASecondPostingOfTheSameOrderIsRefusedAndWritesNothing) {
  ASSERT_EQ(post_and_commit("O1"), kutil::kPosted);
  // Taken after the first posting, so the comparison covers the counters too: a refused repeat
  // must not use up a voucher number or a cheque.
  const std::string before = db_.snapshot(kPostingTables);
  const int logged = rru_count();
  EXPECT_EQ(post_and_commit("O1"), kutil::kPostAlreadyPosted);
  EXPECT_EQ(QMCH.count(), 0u);
  EXPECT_EQ(db_.snapshot(kPostingTables), before);
  EXPECT_EQ(rru_count(), logged + 1);  // the reason is in the error log
}

// One way to make O1 unpostable. `spoil` is a plain function pointer, so the lambdas given for it
// cannot capture anything and get the session as an argument.
struct RefusalCase {
  const char* name;
  void (*spoil)(kdata::Session&);
  std::uint8_t gen;
  std::uint8_t expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// The parameter pairs a driver with a case, which is why this suite has its own fixture class over
// the shared base.
class KutilContCigRefusal
    : public ::testing::WithParamInterface<std::tuple<std::string, RefusalCase>>,
      public KutilContCigOn {
 protected:
  KutilContCigRefusal() : KutilContCigOn(std::get<0>(GetParam())) {}
};

TEST_P(KutilContCigRefusal, WritesNothing) {
  const RefusalCase& c = std::get<1>(GetParam());
  auto& s = kdata::session();
  // The damage is done before the snapshot, so the snapshot includes it and any later difference
  // comes from the posting itself.
  c.spoil(s);
  const std::string before = db_.snapshot(kPostingTables);
  const int logged = rru_count();
  EXPECT_EQ(post_and_commit("O1", false, c.gen), c.expected);
  EXPECT_EQ(QMCH.count(), 0u);
  EXPECT_TRUE(DTO.N_CBTE.blank());
  EXPECT_EQ(db_.snapshot(kPostingTables), before);
  EXPECT_EQ(rru_count(), logged + 1);
}

// Each entry spoils one thing and leaves the rest of the company as the fixture built it, so the
// result code can be traced to a single cause. Entries that expect the same code reach it from
// different states of the data.
const RefusalCase kRefusals[] = {
    {"PayingAccountNotInBct",
     [](kdata::Session& s) { ASSERT_EQ(s.execute("DELETE FROM BCT"), kdata::kOk); }, 1,
     kutil::kPostNoBankAccount},
    {"ChequeAmountDiffersFromTheInvoicesByACent",
     [](kdata::Session& s) {
       // The details still add up to 30000 cents against 30001 on the order, so a difference of
       // one cent is enough to refuse.
       ASSERT_EQ(s.execute("UPDATE CIG SET VALOR = 300.01 WHERE CNSCIG = 'O1'"), kdata::kOk);
     },
     1, kutil::kPostUnbalanced},
    {"OrderCancelled",
     [](kdata::Session& s) {
       ASSERT_EQ(s.execute("UPDATE CIG SET ESTADO = 'A' WHERE CNSCIG = 'O1'"), kdata::kOk);
     },
     1, kutil::kPostAlreadyPosted},
    {"PayableAccountNotInTheChart",
     [](kdata::Session& s) {
       ASSERT_EQ(s.execute("DELETE FROM CUE WHERE CUENTA = '220501'"), kdata::kOk);
     },
     1, kutil::kPostMissingData},
    {"NoNumberingForTheVoucherType",
     [](kdata::Session& s) { ASSERT_EQ(s.execute("DELETE FROM CBTN"), kdata::kOk); }, 1,
     kutil::kPostNoNumbering},
    {"NextVoucherNumberAlreadyUsed",
     [](kdata::Session& s) {
       // CE stands at 100, so the next number is 101. This foreign voucher already holds that
       // number for the same company and type, and the posting must refuse rather than skip to
       // 102.
       kdata::MCPRecord m{};
       m.MCPCNS = "OTRO";
       m.COMPANIA = "01";
       m.COMPROBANTE = "CE";
       m.DOCUMENTO = "101";
       put(s.MCP, m);
     },
     1, kutil::kPostNumberTaken},
    {"NextChequeAlreadyDrawn",
     [](kdata::Session& s) {
       // The same clash for cheques: another bank movement on this account already has 5001, the
       // number SIG_CHEQUE would hand out.
       kdata::MBCRecord m{};
       m.MBCCNS = "OTRO";
       m.BANCO = "07";
       m.SUCURSAL = "001";
       m.CTA_BCO = "123";
       m.N_CHEQUE = "5001";
       put(s.MBC, m);
     },
     1, kutil::kPostNumberTaken},
    {"EntriesAlreadyInTheLedgerWithoutAHeader",
     [](kdata::Session& s) {
       // MCH has rows for O1 while MCP has none, so looking for the header alone would miss that
       // the order has entries.
       ASSERT_EQ(s.execute("INSERT INTO MCH (MCPCNS, CUENTA, VALOR, TIPO) "
                           "VALUES ('O1', '220501', 300, 'D')"),
                 kdata::kOk);
     },
     1, kutil::kPostAlreadyPosted},
    {"UnknownNumberingSetting", [](kdata::Session&) {}, 3, kutil::kPostBadSetting},
};

INSTANTIATE_TEST_SUITE_P(Cases, KutilContCigRefusal,
                         ::testing::Combine(voq73_test::drivers(), ::testing::ValuesIn(kRefusals)),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and requires them to be unique, so each case's `name` must keep
                           // to that.
                           return std::string(std::get<1>(info.param).name) + "_" +
                                  std::get<0>(info.param);
                         });

TEST_P(KutilContCig, AmountsBalanceInCentsNotInBinaryFractions) {
  auto& s = kdata::session();
  // 100.1 + 200.2 is 300.29999999999995 in doubles; in cents it is 300.30.
  ASSERT_EQ(s.execute("UPDATE CIGD SET VALOR = 100.1 WHERE CNSFCT = 'F1'"), kdata::kOk);
  ASSERT_EQ(s.execute("UPDATE CIGD SET VALOR = 200.2 WHERE CNSFCT = 'F2'"), kdata::kOk);
  ASSERT_EQ(s.execute("UPDATE CIG SET VALOR = 300.3 WHERE CNSCIG = 'O1'"), kdata::kOk);
  // One debit per invoice keeps the two fractions as separate lines: 10010 + 20020 = 30030 cents,
  // equal to the single credit.
  ASSERT_EQ(post_and_commit("O1", false, 1, 0, 1), kutil::kPosted);
  EXPECT_EQ(sides(entries("O1")), std::make_pair(std::int64_t{30030}, std::int64_t{30030}));
}

TEST_P(KutilContCig, TheCallersRollbackUndoesThePosting) {
  const std::string before = db_.snapshot(kPostingTables);
  auto& s = kdata::session();
  // Both postings share this one transaction, so the posting must join it and not commit on its
  // own; otherwise the rollback below would leave G1 in the tables.
  ASSERT_EQ(s.begin_transaction({&s.MCP, &s.MCH}), kdata::kOk);
  ASSERT_EQ(post("G1", true), kutil::kPosted);
  ASSERT_EQ(post("O1"), kutil::kPosted);
  ASSERT_EQ(s.rollback(), kdata::kOk);
  EXPECT_EQ(db_.snapshot(kPostingTables), before);
  // The numbers drawn are free again.
  ASSERT_EQ(post_and_commit("O1"), kutil::kPosted);
  EXPECT_EQ(DTO.N_CBTE.view(), "101");
  EXPECT_EQ(DTO.N_CHEQUE.view(), "5001");
}

TEST_P(KutilContCig, TheCallersBuffersStayAsTheyWere) {
  auto& s = kdata::session();
  // The buffers are filled by hand with half-set keys, not with rows read from the tables, so the
  // posting has to restore exactly what was there; fetching a row again would not do.
  s.CIGD.clear();
  s.CIGD.BANCO = "07";
  s.CIGD.CNSFCT = "F2";
  s.FCT.clear();
  s.FCT.N_FACTURA = "A-2";
  ASSERT_EQ(post_and_commit("O1"), kutil::kPosted);
  EXPECT_EQ(s.CIGD.BANCO.view(), "07");
  EXPECT_EQ(s.CIGD.CNSFCT.view(), "F2");
  EXPECT_EQ(s.FCT.N_FACTURA.view(), "A-2");
  EXPECT_EQ(s.CIG.CNSCIG.view(), "O1");
}

TEST_P(KutilContCig, WithoutATransactionOfTheCallerItCommitsItsOwn) {
  // No transaction is open when post() is called, so the routine has to open one itself and must
  // not leave it open on return.
  ASSERT_EQ(post("O1"), kutil::kPosted);
  EXPECT_FALSE(kdata::session().in_transaction());
  EXPECT_EQ(entries("O1").size(), 2u);
  EXPECT_NE(db_.snapshot({"MCP"}).find("O1"), std::string::npos);  // committed
}

// ---- Cheques from the stack of forms in the printer ------------------------

const std::vector<std::string> kPostingAndRegister = [] {
  std::vector<std::string> tables = kPostingTables;
  tables.insert(tables.end(), {"CHQ", "CHQH"});
  return tables;
}();

TEST_P(KutilContCig, FromTheTrayAnOrdersOtherNumberIsRefusedNamingBoth) {
  // `renumber` stays false from the fixture's reset, so a number that differs from the account's
  // next one stops the posting.
  kutil::cheque_run().from_tray = true;
  const std::string before = db_.snapshot(kPostingAndRegister);
  EXPECT_EQ(post_and_commit("O2"), kutil::kPostNumberTaken);
  EXPECT_EQ(QMCH.count(), 0u);
  EXPECT_TRUE(DTO.N_CHEQUE.blank());
  EXPECT_EQ(db_.snapshot(kPostingAndRegister), before);  // SIG_CHEQUE still 5001
  auto logged = rru_messages();
  // The text names the order being posted and then the order whose detail row has the number. For
  // an ordinary order both are O2.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0],
            "ERROR AL CONTABILIZAR LA ORDEN O2: EL CHEQUE 777 DE LA ORDEN O2 NO ES EL SIGUIENTE "
            "DEL TALONARIO (5001): USE --renumber PARA REEMPLAZARLO");
}

TEST_P(KutilContCig, FromTheTrayRenumberingPostsOnTheDrawnNumber) {
  // Set by position: the run's name, which ends up in the register as CORRIDA, then `from_tray`,
  // then `renumber`.
  kutil::cheque_run() = {"corrida-7", true, true, {}};
  ASSERT_EQ(post_and_commit("O2"), kutil::kPosted);
  auto& s = kdata::session();
  EXPECT_EQ(DTO.N_CHEQUE.view(), "5001");
  EXPECT_EQ(next_cheque(), 5002);
  // The new number replaces 777 on the detail row as well, so the order, the bank movement, the
  // ledger lines and the voucher text all agree.
  EXPECT_EQ(detail_cheque("F3"), "5001");
  s.MBC.MBCCNS = "O2";
  EXPECT_EQ(fetch(s.MBC, s.MBC.MBCLLAVE).N_CHEQUE.view(), "5001");
  for (const auto& row : entries("O2")) EXPECT_EQ(row.N_CHEQUE.view(), "5001");
  s.MCP.MCPCNS = "O2";
  EXPECT_EQ(fetch(s.MCP, s.MCP.MCPLLAVE).DETALLE.view(),
            "PAGO A PAPELERIA LA ESTRELLA CHEQUE No. 5001");

  // The register has the drawn number, for this run; the old one is nowhere.
  kdata::File<kdata::CHQRecord> chq{s};
  chq.BANCO = "07";
  chq.CTA_BCO = "123";
  chq.N_CHEQUE = "5001";
  EXPECT_EQ(fetch(chq, chq.CHQLLAVE).CORRIDA.view(), "corrida-7");
  // Cleared between the two lookups so that the second starts from an empty buffer and not from
  // the row found for 5001.
  chq.clear();
  chq.BANCO = "07";
  chq.CTA_BCO = "123";
  chq.N_CHEQUE = "777";
  EXPECT_EQ(chq.try_fetch(chq.CHQLLAVE), kdata::kNotFound);

  const std::string said = "CHEQUE 777 DE LA ORDEN O2 RENUMERADO COMO 5001";
  EXPECT_EQ(rru_messages(), std::vector<std::string>{said});
  // The history also receives the entry for the posting itself, so the text is searched for,
  // whereas the log must hold this one message and nothing else.
  auto told = history("O2");
  EXPECT_NE(std::find(told.begin(), told.end(), said), told.end());
}

TEST_P(KutilContCig, FromTheTrayEachOrderOfAGlobalOrderAnswersForItsOwnNumber) {
  // O3 brings a stale number, O4 the tray's own.
  set_detail_cheque("F4", "900");
  set_detail_cheque("F5", "5001");
  kutil::cheque_run().from_tray = true;
  // One stale number refuses the whole global order, although O4's number matches, and 5001 stays
  // undrawn.
  EXPECT_EQ(post_and_commit("G1", true), kutil::kPostNumberTaken);
  ASSERT_EQ(rru_messages().size(), 1u);
  EXPECT_NE(rru_messages()[0].find("EL CHEQUE 900 DE LA ORDEN O3 NO ES EL SIGUIENTE DEL "
                                   "TALONARIO (5001)"),
            std::string::npos);
  EXPECT_EQ(next_cheque(), 5001);

  // `from_tray` is still set from above, so the same order now goes through with nothing else
  // changed.
  kutil::cheque_run().renumber = true;
  ASSERT_EQ(post_and_commit("G1", true), kutil::kPosted);
  EXPECT_EQ(DTO.N_CHEQUE.view(), "5001");
  // One cheque pays the whole global order, so both detail rows end up with 5001.
  EXPECT_EQ(detail_cheque("F4"), "5001");
  EXPECT_EQ(detail_cheque("F5"), "5001");
  const std::string said = "CHEQUE 900 DE LA ORDEN O3 RENUMERADO COMO 5001";
  auto logged = rru_messages();
  // Entry 0 is the refusal from the first attempt and entry 1 the renumbering. O4 already had 5001
  // and adds no message.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1], said);
  auto o3 = history("O3"), o4 = history("O4");
  EXPECT_NE(std::find(o3.begin(), o3.end(), said), o3.end());
  EXPECT_EQ(o4.size(), 1u);  // posted, nothing renumbered
}

TEST_P(KutilContCig, TheTrayDecidesTheNumberOnlyWhenTheRunSaysSo) {
  struct Case {
    const char* why;
    bool from_tray, renumber;
    const char* detail;  // O2's detail number before posting, and after
    const char* cheque;  // the number posted
    // SIG_CHEQUE after the posting. It moves to 5002 when 5001 is used, even if the detail row
    // already had that number, and stays at 5001 when 777 is kept.
    std::int32_t next;
  } cases[] = {
      {"without the tray the detail's number is kept", false, false, "777", "777", 5001},
      {"renumbering alone changes nothing", false, true, "777", "777", 5001},
      {"the tray's own number on the detail is taken", true, false, "5001", "5001", 5002},
      {"a blank detail draws from the tray", true, false, "", "5001", 5002},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Done before the transaction opens, so the rollback does not undo it; the next case simply
    // sets its own value.
    set_detail_cheque("F3", c.detail);
    const std::size_t logged = rru_messages().size();
    kutil::cheque_run() = {"", c.from_tray, c.renumber, {}};
    auto& s = kdata::session();
    ASSERT_EQ(s.begin_transaction({&s.MCP}), kdata::kOk);
    ASSERT_EQ(post("O2"), kutil::kPosted);
    EXPECT_EQ(DTO.N_CHEQUE.view(), c.cheque);
    EXPECT_EQ(next_cheque(), c.next);
    s.MBC.clear();
    s.MBC.MBCCNS = "O2";
    EXPECT_EQ(fetch(s.MBC, s.MBC.MBCLLAVE).N_CHEQUE.view(), c.cheque);
    // The detail row is rewritten only by a renumbering. In the last case it stays blank although
    // the cheque posted is 5001.
    EXPECT_EQ(detail_cheque("F3"), c.detail);
    EXPECT_EQ(rru_messages().size(), logged);  // nothing renumbered
    // Returns the counter to 5001 and O2 to its unposted state, on which the next case's expected
    // numbers depend.
    ASSERT_EQ(s.rollback(), kdata::kOk);
  }
}

}  // namespace
