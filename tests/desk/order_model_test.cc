// The desk's table of pending orders without a screen: what it reads from a
// small company (on each driver), how the filters narrow it, and what the
// selection is.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>

#include "../kdata/drivers_db.h"
#include "desk/order_model.h"
#include "desk/orders.h"
#include "kdata/demo.h"

namespace {

// Builds pending orders in memory and checks which ones the filter shows, selects and totals, then
// checks the reading of orders and posting rights against a created database on each driver. The
// filter tests share four_orders() as their data and read the visible rows back through shown().
// The database tests get their open session from the KdataOnDrivers fixture and add rows with
// sql() before calling the desk functions, which take no session argument.
desk::PendingOrder order(char clase, const char* cns, const char* nit, const char* supplier,
                         double amount, const char* date, const char* bank) {
  desk::PendingOrder o;
  o.clase = clase;
  o.consecutive = cns;
  o.nit = nit;
  o.supplier = supplier;
  o.amount = amount;
  o.date = date;
  o.bank = bank;
  return o;
}

// OP1 and OG1 share supplier, NIT and bank and differ in class, so a supplier filter alone keeps
// both. The tests below rely on these amounts, dates and row positions.
std::vector<desk::PendingOrder> four_orders() {
  return {order('N', "OP1", "800.1", "PAPELERÍA LOS ANDES", 100, "2026-12-02", "07"),
          order('N', "OP2", "900.2", "FERRETERÍA BOYACÁ", 250.5, "2026-12-10", "01"),
          order('G', "OG1", "800.1", "PAPELERÍA LOS ANDES", 1000, "2026-12-15", "07"),
          order('N', "OP3", "800.3", "ALIMENTOS NARIÑO", 40, "2026-12-20", "07")};
}

// Reads through the filter, not the model, so the result follows both the filtering and the
// current sort. It is empty when no order passes.
std::vector<std::string> shown(const desk::OrderFilter& f) {
  std::vector<std::string> out;
  for (int r = 0; r < f.rowCount(); ++r)
    out.push_back(f.index(r, desk::OrderModel::kConsecutive).data().toString().toStdString());
  return out;
}

// An empty text, a null date or a class of 0 leaves that criterion open.
struct FilterCase {
  const char* why;
  QString supplier;
  QDate from, to;
  QString bank;
  char clase;
  std::vector<std::string> rows;
};

TEST(DeskOrderFilter, NarrowsBySupplierDatesBankAndClass) {
  // Worked example for the last case: "andes" keeps OP1 and OG1, bank 07 keeps both, and class N
  // then drops OG1.
  const FilterCase cases[] = {
      {"no filter: every order", "", {}, {}, "", 0, {"OP1", "OP2", "OG1", "OP3"}},
      {"supplier name in any letter case, accents kept",
       "papelería",
       {},
       {},
       "",
       0,
       {"OP1", "OG1"}},
      {"a part of the NIT", "900", {}, {}, "", 0, {"OP2"}},
      {"dates are inclusive at both ends",
       "",
       QDate(2026, 12, 10),
       QDate(2026, 12, 15),
       "",
       0,
       {"OP2", "OG1"}},
      {"an open end", "", QDate(2026, 12, 16), {}, "", 0, {"OP3"}},
      {"the paying bank's code", "", {}, {}, "01", 0, {"OP2"}},
      {"global orders only", "", {}, {}, "", 'G', {"OG1"}},
      {"filters combine", "andes", {}, {}, "07", 'N', {"OP1"}},
  };
  desk::OrderModel model;
  model.set_orders(four_orders());
  desk::OrderFilter filter(&model);
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.why);
    // One filter serves all the cases, so each pass sets all four criteria; a skipped one would
    // carry over from the case before.
    filter.set_supplier_text(c.supplier);
    filter.set_dates(c.from, c.to);
    filter.set_bank(c.bank);
    filter.set_class(c.clase);
    EXPECT_EQ(shown(filter), c.rows);
  }
}

TEST(DeskOrderFilter, TheSelectionIsTheTickedOrdersShownInTheOrderShown) {
  desk::OrderModel model;
  model.set_orders(four_orders());
  desk::OrderFilter filter(&model);
  int changes = 0;
  QObject::connect(&filter, &desk::OrderFilter::selection_changed, [&] { ++changes; });
  // Ticked as the view ticks: through the filter, on the first column.
  for (int r : {0, 1, 3}) filter.setData(filter.index(r, 0), Qt::Checked, Qt::CheckStateRole);
  // A lower bound: at least one signal per tick, and extra ones are accepted.
  EXPECT_GE(changes, 3);
  EXPECT_EQ(filter.selected_count(), 3);
  // Rows 0, 1 and 3 are ticked: 100 + 250.5 + 40. OG1, on row 2, stays out.
  EXPECT_DOUBLE_EQ(filter.selected_total(), 390.5);

  filter.sort(desk::OrderModel::kAmount, Qt::DescendingOrder);
  std::vector<std::string> order_of_run;
  for (const auto& o : filter.selection()) order_of_run.push_back(o.consecutive);
  // Descending amounts are 250.5, 100 and 40, so the selection follows the sorted rows and not the
  // order of ticking.
  EXPECT_EQ(order_of_run, (std::vector<std::string>{"OP2", "OP1", "OP3"}));

  // A hidden order is not in the selection but keeps its tick.
  filter.set_class('G');
  // The only order of class G is OG1, which was never ticked.
  EXPECT_EQ(filter.selected_count(), 0);
  filter.set_class(0);
  EXPECT_EQ(filter.selected_count(), 3);

  // New orders from the database: ticks stay on the orders still pending.
  auto after_run = four_orders();
  // Removing the first order shifts the others up a row, so ticks held by row position would land
  // on the wrong orders.
  after_run.erase(after_run.begin());  // OP1 was posted
  model.set_orders(after_run);
  EXPECT_EQ(filter.selected_count(), 2);
  // OP2 and OP3 remain ticked: 250.5 + 40.
  EXPECT_DOUBLE_EQ(filter.selected_total(), 290.5);
}

TEST(DeskOrderFilter, AmountsSortAsNumbersAndShowAsPesos) {
  desk::OrderModel model;
  auto orders = four_orders();
  orders[3].amount = 1234567.891;
  model.set_orders(orders);
  desk::OrderFilter filter(&model);
  filter.sort(desk::OrderModel::kAmount, Qt::AscendingOrder);
  // Compared as text, 1000 would come before 250.5 and OG1 would precede OP2.
  EXPECT_EQ(shown(filter), (std::vector<std::string>{"OP1", "OP2", "OG1", "OP3"}));
  // Row 3 is OP3 after the sort; its third decimal is rounded away, with dots grouping thousands
  // and a comma before the decimals.
  EXPECT_EQ(filter.index(3, desk::OrderModel::kAmount).data().toString(), "$ 1.234.567,89");
}

using DeskPendingOrders = kdata_test::KdataOnDrivers;
INSTANTIATE_TEST_SUITE_P(Drivers, DeskPendingOrders, voq73_test::drivers(),
                         voq73_test::driver_name);

TEST_P(DeskPendingOrders, ListsOrdinaryOrdersOutsideGlobalsThenGlobalsOfTheCompany) {
  ASSERT_EQ(kdata::fill_demo(s(), 1, 4), std::nullopt);
  // An order of company 02, which must not appear when company 01 is read.
  sql("INSERT INTO CIG (CNSCIG, IDTERCERO, ESTADO, COMPANIA, VALOR) "
      "VALUES ('OP-OTRA', '800000969', 'P', '02', 5)");
  sql("INSERT INTO CIG (CNSCIG, IDTERCERO, ESTADO, COMPANIA, VALOR) "
      "VALUES ('OP-BLANCO', '800000969', '', '01', 7)");
  std::string error;
  std::vector<desk::PendingOrder> orders = desk::read_pending_orders("01", error);
  ASSERT_EQ(error, "");
  std::vector<std::string> listed;
  // The class goes into the compared text, as in "N:OP-BLANCO", so an order listed under the wrong
  // class fails too.
  for (const auto& o : orders) listed.push_back(std::string(1, o.clase) + ":" + o.consecutive);
  // What the demo itself calls pending, plus the order of blank state, which
  // the posting takes as pending too.
  std::vector<std::string> expected{"N:OP-BLANCO"};
  for (const auto& [cns, clase] : kdata::pending_orders(s()))
    if (cns != "OP-OTRA") expected.push_back(std::string(1, clase) + ":" + cns);
  // Sorting both sides leaves the reading order unchecked, but a missing or repeated order still
  // shows.
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
  const auto op1 = std::find_if(orders.begin(), orders.end(),
                                [](const auto& o) { return o.consecutive == "OP0000001"; });
  // Stops here if the order is absent, since the lines below dereference the iterator.
  ASSERT_NE(op1, orders.end());
  EXPECT_EQ(op1->nit, "800.010.503-8");
  EXPECT_EQ(op1->supplier, "TECNOLOGÍA ANTIOQUEÑA & CÍA. S. EN C.");
  EXPECT_FALSE(op1->payment_form.empty());
  EXPECT_FALSE(op1->bank_name.empty());
  EXPECT_EQ(op1->date.size(), 10u);
}

TEST_P(DeskPendingOrders, ThePostingRightDecidesTheContabilizarBox) {
  sql("INSERT INTO PRM (USUARIO, APLICACION, PROCESO) VALUES ('ana', 'CXP', 'VOQ73')");
  // A right to another process of the same application is not enough; the CONT_CIG row below is
  // what changes the answer.
  EXPECT_FALSE(desk::may_post("ana", "CXP"));
  sql("INSERT INTO PRM (USUARIO, APLICACION, PROCESO) VALUES ('ana', 'CXP', 'CONT_CIG')");
  EXPECT_TRUE(desk::may_post("ana", "CXP"));
  EXPECT_FALSE(desk::may_post("ana", "NOM"));
  EXPECT_FALSE(desk::may_post("", "CXP"));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Lives on the stack of main, so it exists until the last test has run.
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
