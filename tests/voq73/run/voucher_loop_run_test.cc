// The voucher loop inside a run: progress and mail entries per order found,
// how an order is looked up, the payee and account texts, and the detail row
// of an earlier order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "run_db.h"
#include "voq73/data/progress_window.h"
#include "voq73/voucher/voucher_loop.h"

namespace voq73::testing {
namespace {

// Puts orders into a test database, runs the voucher steps over them and compares what was
// printed, logged and mailed with what each case expects. A test adds its orders, queues them with
// select() in the order they are to be handled, and then calls run() for the whole run or
// loop_fields() for the loop alone. Both read the selection from the session's GLO.QGCIG, so
// select() has to come first. Pages, log rows and mail entries are read back after the run. The
// suite is instantiated over the drivers listed by voq73_test::drivers().
class Voq73RunLoopBase : public RunDb {
 protected:
  // What the page fields held when a band was printed.
  struct Printed {
    // Taken at full field width, padding included, so a test can check the size as well as the
    // text.
    std::string razonsocial, cuenta_pro;
  };

  // The voucher loop alone over the current selection, as the run calls it,
  // noting the fields of every band printed.
  std::vector<Printed> loop_fields() {
    // The callback below holds references to this object and to the result vector, so both have to
    // outlive the voucher_loop call.
    auto w = std::make_unique<WorkingData>();
    w->LOC.IMPRIME = text::clip(db().GLO.STRING99.view());
    PRG prg;
    prg.A_PROCESAR = kProgressSteps;
    // Taken from the queue, so the selection must be complete before this call; the percentages
    // are fractions of this count.
    prg.ORDENES = static_cast<std::int32_t>(db().GLO.QGCIG.count());
    window::ScriptedUi loop_ui;
    auto progress = prepare_progress_window(loop_ui, prg);
    open_progress_window(*progress, prg);
    std::vector<Printed> printed;
    // Runs once per band printed and copies the texts at once, because the same working data
    // serves the next order.
    LoopContext context{*w, prg, *progress, [&printed, &w] {
                          const LOCGroup& LOC = w->LOC;
                          printed.push_back({LOC.RAZONSOCIAL.str(), LOC.CUENTA_PRO.str()});
                        }};
    voucher_loop(context);
    EXPECT_FALSE(db().in_transaction());
    return printed;
  }

  // Lets several cases share one database: the error log goes too, or logged() would still show
  // the rows of the case before. Suppliers and banks are not in the list and stay.
  void clear_orders() {
    for (const char* table : {"CIG", "CIGT", "CIGD", "FCT", "RRU"})
      sql("DELETE FROM " + std::string(table));
    db().GLO.QGCIG.free();
    db().GLO.TREG = 0;
  }
};

class Voq73RunLoop : public OnDrivers<Voq73RunLoopBase> {};
INSTANTIATE_TEST_SUITE_P(Drivers, Voq73RunLoop, voq73_test::drivers(), voq73_test::driver_name);

struct OrdersCase {
  const char* why;
  int orders;                  // O1 .. On selected
  // A missing order takes no progress step, while one whose supplier is missing does; both are
  // logged, and neither gets a mail entry.
  std::vector<int> missing;    // of which these are not in CIG
  std::vector<int> strangers;  // and these name a supplier not in PRO
  // The last value is also what GLO.TREG must hold at the end.
  std::vector<int> progress;   // the percentages on the user-string line
  // Two vouchers share a page, so three or four printed orders both make 2 pages.
  int pages;
  std::vector<long> mail;
};

// A step is the orders found so far * 100 / orders selected, in whole numbers: with three, 100 / 3
// = 33, 200 / 3 = 66, 300 / 3 = 100. With O2 missing from four, three steps are taken and the line
// stops at 75.
const OrdersCase kOrdersCases[] = {
    {"four sound orders", 4, {}, {}, {25, 50, 75, 100}, 2, {1, 2, 3, 4}},
    {"three sound orders, fractions dropped", 3, {}, {}, {33, 66, 100}, 2, {1, 2, 3}},
    {"the second of four not found", 4, {2}, {}, {25, 50, 75}, 2, {1, 3, 4}},
    {"the third without its supplier takes its step", 4, {}, {3}, {25, 50, 75, 100}, 2, {1, 2, 4}},
};

TEST_P(Voq73RunLoop, ProgressAndMailEntriesFollowTheOrdersFound) {
  for (const OrdersCase& c : kOrdersCases) {
    SCOPED_TRACE(c.why);
    clear_orders();
    ui.clear_events();
    // The user-string line is recorded once as empty before the first order writes to it, hence
    // the leading blank text.
    std::vector<std::string> expected_log, expected_orders, expected_progress = {""};
    for (int n = 1; n <= c.orders; ++n) {
      const std::string cns = std::string("O").append(std::to_string(n));
      auto among = [n](const std::vector<int>& v) {
        return std::find(v.begin(), v.end(), n) != v.end();
      };
      // Nothing is added to CIG here, yet the order is still selected below, so the loop meets a
      // number it cannot find.
      if (among(c.missing)) {
        expected_log.push_back("ERROR ORDEN NO ENCONTRADA PARA CONSECUTIVO " + cns);
        expected_orders.push_back("N:" + cns);
      } else if (among(c.strangers)) {
        order(cns, 1000.0 * n, "777");
        // A text that names no order, in a record that does.
        expected_log.push_back("TERCERO 777 NO ENCONTRADO");
        expected_orders.push_back("N:" + cns);
      } else {
        order(cns, 1000.0 * n);
      }
      // Done for missing orders too: they count in the divisor of the percentages.
      select(cns);
    }
    for (int p : c.progress) expected_progress.push_back("Generando Cheques " + std::to_string(p));

    run();

    EXPECT_EQ(db().GlobalResponse, 1);
    EXPECT_EQ(db().GLO.TREG, c.progress.back());
    EXPECT_EQ(progress_texts(ui, PROGRESS_USERSTRING), expected_progress);
    EXPECT_EQ(last_run_report().pages, c.pages);
    EXPECT_EQ(mail_numbers(), c.mail);
    EXPECT_EQ(logged(), expected_log);
    EXPECT_EQ(logged_orders(), expected_orders);
  }
}

// Order "X1" is both an ordinary order and a global order, so the page tells
// which file was read.
TEST_P(Voq73RunLoop, OnlyClassCapitalNIsReadFromCig) {
  // Voucher prefixes tell the two apart: OP- comes from the ordinary order and OG- from the global
  // one.
  order("X1", 100000);
  global_order("X1", 70000);
  invoice("X1A", "X1", 70000);
  struct ClassCase {
    const char* clase;
    const char* cns;
    const char* printed_voucher;  // nullptr: nothing printed
    const char* logged;
  };
  // Only an exact "N" leads to CIG; a lower-case "n", a blank and "G" all go to the global file.
  // X9 is in neither, so the error text shows which one was searched.
  const ClassCase kCases[] = {
      {"N", "X1", "OP-X1", nullptr},
      {"n", "X1", "OG-X1", nullptr},
      {" ", "X1", "OG-X1", nullptr},
      {"G", "X1", "OG-X1", nullptr},
      {"N", "X9", nullptr, "ERROR ORDEN NO ENCONTRADA PARA CONSECUTIVO X9"},
      {"n", "X9", nullptr, "ERROR ORDEN GLOBAL NO ENCONTRADA PARA CONSECUTIVO X9"},
  };
  for (const ClassCase& c : kCases) {
    SCOPED_TRACE(std::string("class \"") + c.clase + "\", order " + c.cns);
    // X1 and X9 are reused across cases, so the log and the selection of the previous one have to
    // go first.
    sql("DELETE FROM RRU");
    db().GLO.QGCIG.free();
    select(c.cns, c.clase);

    run();

    if (c.printed_voucher) {
      ASSERT_EQ(last_run_report().pages, 1);
      EXPECT_EQ(count_of(page_texts(page(1)), c.printed_voucher), 1);
      EXPECT_TRUE(logged().empty());
    } else {
      EXPECT_EQ(last_run_report().pages, 0);
      EXPECT_EQ(logged(), std::vector<std::string>{c.logged});
    }
  }
}

TEST_P(Voq73RunLoop, SupplierAccountTextFollowsAccountBankAndKind) {
  struct AccountCase {
    const char* why;
    const char* cuenta;
    const char* banco;
    const char* tipo_cta;
    std::string cuenta_pro;
  };
  // Account and bank are joined by " - ". Kinds D and S then put the text in upper case and add
  // their own words to its clipped form: "ab-22 - " with no bank becomes "AB-22 -" and then "AB-22
  // - - CUENTA CORRIENTE". An empty text gets no kind.
  const AccountCase kCases[] = {
      {"account, bank and kind D: upper case and the kind", "ab-22", "07", "D",
       "AB-22 - BANCO DE BOGOTA - CUENTA CORRIENTE"},
      {"kind S", "ab-22", "07", "S", "AB-22 - BANCO DE BOGOTA - CUENTA DE AHORRO"},
      {"blank account: the bank alone", "", "07", "D", "BANCO DE BOGOTA - CUENTA CORRIENTE"},
      {"bank not in BCO: two dashes in a row", "ab-22", "99", "D", "AB-22 - - CUENTA CORRIENTE"},
      {"bank not in BCO, no kind: the separator stays", "ab-22", "99", "", "ab-22 - "},
      {"another kind: as composed, in its own case", "ab-22", "07", "X", "ab-22 - Banco de Bogota"},
      {"nothing to show: no kind text either", "", "99", "D", ""},
  };
  // Suppliers 901 to 907 go with orders C1 to C7, selected in table order, so printed[i] belongs
  // to kCases[i].
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const std::string id = std::to_string(901 + i), cns = "C" + std::to_string(i + 1);
    supplier(id, "PROVEEDOR " + id, kCases[i].cuenta, kCases[i].banco, kCases[i].tipo_cta);
    order(cns, 5000, id);
    select(cns);
  }

  const std::vector<Printed> printed = loop_fields();

  ASSERT_EQ(printed.size(), std::size(kCases));
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].why);
    // Both sides are clipped because the field is padded to 100 and one expected text itself ends
    // in a blank.
    EXPECT_EQ(text::clip(printed[i].cuenta_pro), text::clip(kCases[i].cuenta_pro));
    EXPECT_EQ(printed[i].cuenta_pro.size(), 100u);
  }
  // A bank missing from BCO on the supplier's side is not an error: no row is logged for code 99.
  EXPECT_TRUE(logged().empty());
}

TEST_P(Voq73RunLoop, LongSupplierNameIsCutOnThePayeeLine) {
  std::string name = "DISTRIBUIDORA NACIONAL DE PAPELES Y CARTONES DEL VALLE DEL CAUCA";
  // The words take 64 characters, so 26 X's bring the name to 90.
  name += std::string(90 - name.size(), 'X');
  ASSERT_EQ(name.size(), 90u);
  supplier("950", name);
  order("L1", 5000, "950");
  select("L1");

  const std::vector<Printed> printed = loop_fields();
  ASSERT_EQ(printed.size(), 1u);
  // 4 characters in front, 90 of name and 6 behind make 100; of the ten closing asterisks seen on
  // shorter names, five are left.
  EXPECT_EQ(printed[0].razonsocial, "*** " + name + " *****") << "cut at 100";

  run();
  ASSERT_EQ(last_run_report().pages, 1);
  const std::vector<std::string> texts = page_texts(page(1));
  // The first 65 characters are the "*** " and 61 of the name.
  EXPECT_EQ(count_of(texts, ("*** " + name).substr(0, 65)), 1) << "the page shows 65";
  EXPECT_EQ(count_of(texts, name.substr(0, 60)), 1) << "the supplier's name shows 60";
}

TEST_P(Voq73RunLoop, OtherBeneficiaryIsNotCarriedIntoAGlobalOrder) {
  // This order goes first so that its beneficiary could still be in the buffers when the global
  // order is handled.
  order("O1", 5000);
  sql("UPDATE CIG SET OTRO_BENEF = '1', BENEFICIARIO = 'JUAN PEREZ GOMEZ' WHERE CNSCIG = 'O1'");
  global_order("G1", 7000);
  invoice("G1A", "G1", 7000);
  select("O1");
  select("G1", "G");

  run();

  ASSERT_EQ(last_run_report().pages, 1);
  const std::vector<std::string> first = band_texts(page(1), 1);
  const std::vector<std::string> second = band_texts(page(1), 2);
  EXPECT_EQ(count_of(first, "JUAN PEREZ GOMEZ"), 1);
  EXPECT_EQ(count_of(first, "*** JUAN PEREZ GOMEZ **********"), 1);
  EXPECT_EQ(count_of(second, "OG-G1"), 1);
  EXPECT_EQ(count_of(second, "*** PAPELERIA LA ESTRELLA **********"), 1);
  // Searches inside every text of the band, so a leftover beneficiary is caught even within a
  // longer line.
  for (const std::string& t : second)
    EXPECT_EQ(t.find("JUAN PEREZ"), std::string::npos) << "the global order shows " << t;
}

// An order without detail rows after one with rows: the paying bank is the
// bank of this order's own last row, which it does not have.
TEST_P(Voq73RunLoop, OrderWithoutDetailNeverTakesTheEarlierOrdersBank) {
  order("O1", 5000);
  // O1 has to come before it, otherwise there would be no earlier bank to carry over.
  order("O2", 6000, "900", /*with_detail=*/false);
  select("O1");
  select("O2");

  run();

  // The bank code is blank, which leaves two spaces in the message.
  EXPECT_EQ(logged(), std::vector<std::string>{"BANCO  NO ENCONTRADO"});
  ASSERT_EQ(last_run_report().pages, 1);
  EXPECT_EQ(count_of(page_texts(page(1)), "123"), 1) << "only O1 shows the paying account";
  EXPECT_TRUE(band_texts(page(1), 2).empty()) << "O2 was printed";
  EXPECT_EQ(mail_numbers(), std::vector<long>{1});
  // Two orders found of two selected: 2 * 100 / 2 = 100, though only one was printed.
  EXPECT_EQ(db().GLO.TREG, 100) << "O2 was found, so it took its step";
}

}  // namespace
}  // namespace voq73::testing
