// The desk's table of pending orders without a screen: what it reads from a
// small company (on each driver), how the filters narrow and sort it (a NIT
// however written, a name without its accents), what the selection is and
// how its count and total stay right through any operation and at 100,000
// orders, and how amounts and counts read.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <cstdlib>
#include <random>

#include "../kdata/drivers_db.h"
#include "company/demo.h"
#include "desk/order_model.h"
#include "desk/orders.h"

namespace {

// Fills only the fields the filter, sort and total tests look at; payment_form, bank_name and
// whatever else a PendingOrder has stay as its default leaves them. The class is 'N' for an
// ordinary order and 'G' for a global one.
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

// Several tests depend on these values and on their row numbers: OP2 is row 1, OG1 row 2 and OP3
// row 3. OP1 and OG1 share supplier and NIT, bank 07 pays all but OP2, and no two amounts or dates
// are equal. Changing a value changes the totals expected below, such as 390.5 and 1140.
std::vector<desk::PendingOrder> four_orders() {
  return {order('N', "OP1", "800.1", "PAPELERÍA LOS ANDES", 100, "2026-12-02", "07"),
          order('N', "OP2", "900.2", "FERRETERÍA BOYACÁ", 250.5, "2026-12-10", "01"),
          order('G', "OG1", "800.1", "PAPELERÍA LOS ANDES", 1000, "2026-12-15", "07"),
          order('N', "OP3", "800.3", "ALIMENTOS NARIÑO", 40, "2026-12-20", "07")};
}

// Reads through the filter, not the model, so the result is the visible rows from top to bottom,
// with both the narrowing and the sort applied.
std::vector<std::string> shown(const desk::OrderFilter& f) {
  std::vector<std::string> out;
  for (int r = 0; r < f.rowCount(); ++r)
    out.push_back(f.index(r, desk::OrderModel::kConsecutive).data().toString().toStdString());
  return out;
}

// An empty supplier or bank, a null date and class 0 each leave that filter open; rows holds the
// consecutives expected, in the order shown.
struct FilterCase {
  const char* why;
  QString supplier;
  QDate from, to;
  QString bank;
  char clase;
  std::vector<std::string> rows;
};

TEST(DeskOrderFilter, NarrowsBySupplierDatesBankAndClass) {
  // The bounds of the date case fall exactly on orders: from the 10th to the 15th keeps OP2 (the
  // 10th) and OG1 (the 15th), and drops OP1 (the 2nd) and OP3 (the 20th). An exclusive end would
  // lose one of the two.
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
    // One filter serves all the cases, so every setter is called in each round, open values
    // included; a setter left out would carry the previous case's narrowing into this one.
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
  // A lower bound, since what matters here is that no tick goes unannounced; the exact number of
  // signals is pinned in EachOperationChangesTheTicksInOneSignal.
  EXPECT_GE(changes, 3);
  EXPECT_EQ(filter.selected_count(), 3);
  // OP1, OP2 and OP3: 100 + 250.5 + 40. OG1, row 2, was not ticked.
  EXPECT_DOUBLE_EQ(filter.selected_total(), 390.5);

  filter.sort(desk::OrderModel::kAmount, Qt::DescendingOrder);
  std::vector<std::string> order_of_run;
  // The selection follows the view's sort, by amount downwards: 250.5, 100, 40. OG1 has the
  // largest amount but no tick, so it does not appear.
  for (const auto& o : filter.selection()) order_of_run.push_back(o.consecutive);
  EXPECT_EQ(order_of_run, (std::vector<std::string>{"OP2", "OP1", "OP3"}));

  // A hidden order is not in the selection but keeps its tick.
  filter.set_class('G');
  // Only OG1 is shown now, and it is the one order without a tick.
  EXPECT_EQ(filter.selected_count(), 0);
  filter.set_class(0);
  EXPECT_EQ(filter.selected_count(), 3);
  EXPECT_EQ(shown(filter), (std::vector<std::string>{"OG1", "OP2", "OP1", "OP3"}))
      << "a new filter keeps the sort";

  // New orders from the database: ticks stay on the orders still pending.
  auto after_run = four_orders();
  after_run.erase(after_run.begin());  // OP1 was posted
  model.set_orders(after_run);
  EXPECT_EQ(filter.selected_count(), 2);
  // The total is what proves that ticks follow the order and not the row. Without OP1 the others
  // move up one; ticks left on rows 0, 1 and 3 would fall on OP2 and OG1, still a count of 2 but a
  // total of 1250.5. OP2 and OP3 give 250.5 + 40.
  EXPECT_DOUBLE_EQ(filter.selected_total(), 290.5);
}

TEST(DeskOrderFilter, AmountsSortAsNumbersAndShowAsPesos) {
  desk::OrderModel model;
  auto orders = four_orders();
  // Chosen to tell a numeric sort from one on the text shown: as text, "$ 1.234.567,89" comes
  // before "$ 100", because a dot sorts before a digit. As a number it must come last, and its
  // third decimal is rounded away.
  orders[3].amount = 1234567.891;
  model.set_orders(orders);
  desk::OrderFilter filter(&model);
  filter.sort(desk::OrderModel::kAmount, Qt::AscendingOrder);
  EXPECT_EQ(shown(filter), (std::vector<std::string>{"OP1", "OP2", "OG1", "OP3"}));
  EXPECT_EQ(filter.index(3, desk::OrderModel::kAmount).data().toString(), "$ 1.234.567,89");
}

TEST(DeskOrderFilter, SupplierTextFindsTheNitHoweverWrittenAndNamesWithoutAccentsOrCase) {
  // Near misses are built in. OP1 and OP2 have NITs that differ only in the first digit, so a part
  // such as 048.929 finds both and a whole number just one; PACIFIC RUBIALES lacks the final o, so
  // "pacifico" must pass it by.
  const std::vector<desk::PendingOrder> orders = {
      order('N', "OP1", "800.048.929-1", "TRANSPORTES DEL PACÍFICO S.A.S.", 10, "2026-12-01", "07"),
      order('N', "OP2", "900.048.929-1", "PACIFIC RUBIALES", 20, "2026-12-01", "07"),
      order('N', "OP3", "830.111.222-3", "ÑANDÚ LTDA", 30, "2026-12-01", "07"),
      // Written with a combining accent, as some imports bring it.
      order('G', "OG1", "860.000.001-5", "Paci\u0301fico Ltda", 40, "2026-12-01", "07"),
      order('N', "OP4", "79.123.456", "ANA MARÍA PÉREZ", 50, "2026-12-01", "07"),
  };
  // An empty rows list means that the text must leave nothing shown.
  const struct {
    const char* why;
    const char* text;
    std::vector<std::string> rows;
  } cases[] = {
      {"the NIT's digits alone", "800048929", {"OP1"}},
      {"the NIT with its dots", "800.048.929", {"OP1"}},
      {"the NIT with dots and check digit", "800.048.929-1", {"OP1"}},
      {"digits and check digit run together", "8000489291", {"OP1"}},
      {"a wrong check digit finds nothing", "800.048.929-2", {}},
      {"a part of the NIT, dots or not", "048.929", {"OP1", "OP2"}},
      {"a NIT without check digit, of a person", "79123456", {"OP4"}},
      {"a name without its accent", "pacifico", {"OP1", "OG1"}},
      {"a name with its accent, upper case", "PACÍFICO", {"OP1", "OG1"}},
      {"blanks inside and around do not count", "  del   pacífico ", {"OP1"}},
      {"Ñ found by n", "nandu", {"OP3"}},
      {"a name with dots is not a NIT", "s.a.s", {"OP1"}},
      {"words of a name in any case", "maría pérez", {"OP4"}},
      {"nothing like it", "bogotá", {}},
  };
  desk::OrderModel model;
  model.set_orders(orders);
  desk::OrderFilter filter(&model);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    filter.set_supplier_text(QString::fromUtf8(c.text));
    EXPECT_EQ(shown(filter), c.rows);
  }
}

TEST(DeskOrderFilter, SortsEachColumnOnItsValue) {
  // Each column has three different values, so no sort depends on how ties are broken, and the
  // descending order must be the ascending one exactly reversed.
  const std::vector<desk::PendingOrder> orders = {
      order('N', "OP3", "9.001", "BETA", 1000, "2026-12-02", "07"),
      order('G', "OG1", "800.100", "ÁLAMO", 99.5, "2026-12-01", "01"),
      order('N', "OP1", "70.000", "alfa", 250, "2026-12-15", "51"),
  };
  // Plain text order would fail two of these. The NITs would come out as 70.000, 800.100, 9.001,
  // and by bytes the names would go BETA, alfa, ÁLAMO, since capitals precede small letters and
  // the accented Á follows both.
  const struct {
    desk::OrderModel::Column column;
    std::vector<std::string> ascending;
  } cases[] = {
      {desk::OrderModel::kConsecutive, {"OG1", "OP1", "OP3"}},
      // NITs as numbers: 9001 < 70000 < 800100.
      {desk::OrderModel::kNit, {"OP3", "OP1", "OG1"}},
      // Names as a clerk reads them: Á with the a's, letter case aside.
      {desk::OrderModel::kSupplier, {"OG1", "OP1", "OP3"}},
      {desk::OrderModel::kAmount, {"OG1", "OP1", "OP3"}},
      {desk::OrderModel::kDate, {"OG1", "OP3", "OP1"}},
      {desk::OrderModel::kBank, {"OG1", "OP3", "OP1"}},
  };
  desk::OrderModel model;
  model.set_orders(orders);
  desk::OrderFilter filter(&model);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    filter.sort(c.column, Qt::AscendingOrder);
    EXPECT_EQ(shown(filter), c.ascending);
    filter.sort(c.column, Qt::DescendingOrder);
    EXPECT_EQ(shown(filter), std::vector<std::string>(c.ascending.rbegin(), c.ascending.rend()));
  }
}

TEST(DeskOrderFilter, EachOperationChangesTheTicksInOneSignal) {
  desk::OrderModel model;
  model.set_orders(four_orders());
  desk::OrderFilter filter(&model);
  // The spies are made after the orders are loaded, so their counts start at zero with the first
  // filter change; the expected counts below are running totals, not counts for each step.
  QSignalSpy selection(&filter, &desk::OrderFilter::selection_changed);
  QSignalSpy ticks(&model, &desk::OrderModel::ticks_changed);
  QSignalSpy rows(&model, &QAbstractItemModel::dataChanged);

  filter.set_bank("07");  // OP1, OG1, OP3: rows 0, 2 and 3 of the model
  EXPECT_EQ(selection.count(), 1);
  filter.tick_all_shown(true);
  EXPECT_EQ(selection.count(), 2);
  EXPECT_EQ(ticks.count(), 1);
  ASSERT_EQ(rows.count(), 1) << "one dataChanged, not one a row";
  // The arguments of dataChanged are the top left index, the bottom right index and the roles.
  // Rows 0, 2 and 3 were ticked, so the single range runs from 0 to 3 and also covers row 1, which
  // did not change; that is why row 1 is asked for its tick separately below.
  const auto from = rows.at(0).at(0).value<QModelIndex>();
  const auto to = rows.at(0).at(1).value<QModelIndex>();
  EXPECT_EQ(std::make_pair(from.row(), from.column()), std::make_pair(0, 0));
  EXPECT_EQ(std::make_pair(to.row(), to.column()), std::make_pair(3, 0));
  EXPECT_EQ(rows.at(0).at(2).value<QList<int>>(), QList<int>{Qt::CheckStateRole});
  EXPECT_EQ(filter.selected_count(), 3);
  EXPECT_DOUBLE_EQ(filter.selected_total(), 1140);
  EXPECT_FALSE(model.ticked(1)) << "hidden by the bank";

  filter.tick_all_shown(true);  // nothing left to tick: nothing said
  EXPECT_EQ(ticks.count(), 1);
  EXPECT_EQ(rows.count(), 1);

  filter.sort(desk::OrderModel::kAmount, Qt::DescendingOrder);
  // A sort changes neither count nor total, but it does change the order in which selection()
  // returns the orders, so it is announced too.
  EXPECT_EQ(selection.count(), 3);
  model.set_orders(four_orders());
  EXPECT_EQ(selection.count(), 4);
  // The same orders were loaded again, so all three ticks find their order; the bank filter also
  // survives the reload.
  EXPECT_EQ(filter.selected_count(), 3);
  filter.set_bank("");
  EXPECT_EQ(selection.count(), 5);
  model.clear_ticks();
  EXPECT_EQ(selection.count(), 6);
  EXPECT_EQ(filter.selected_count(), 0);
  EXPECT_EQ(filter.selected_total(), 0);
}

// The count and total are kept as ticks and filters change, never recounted
// from the view: after any mix of operations they must be what the
// selection itself adds up to.
TEST(DeskOrderFilter, TheKeptCountAndTotalAreTheSelections) {
  // The seed is fixed, so each run makes the same sequence of operations and a step number in a
  // failure can be reached again.
  std::mt19937 random(7);
  // Gives 0 to n - 1. The remainder needs n above zero, so callers must not pass an empty count.
  auto pick = [&](int n) { return static_cast<int>(random() % n); };
  std::vector<desk::PendingOrder> orders;
  const char* const banks[] = {"01", "07", "51"};
  for (int i = 0; i < 300; ++i) {
    const std::string cns = fmt::format("OP{}", i);
    const std::string date = fmt::format("2026-12-{}", 10 + i % 20);
    // Amounts are multiples of 0.25, which a double holds exactly, as it does their sums at this
    // size. A total kept by adding and subtracting can then be compared with a fresh sum without
    // rounding drift. Every fifth order is global, and the even ones are BOYACÁ.
    orders.push_back(order(i % 5 ? 'N' : 'G', cns.c_str(), "800.1", i % 2 ? "ANDES" : "BOYACÁ",
                           0.25 * pick(100000), date.c_str(), banks[i % 3]));
  }
  desk::OrderModel model;
  model.set_orders(orders);
  desk::OrderFilter filter(&model);
  for (int step = 0; step < 400; ++step) {
    switch (pick(7)) {
      case 0:
        model.set_ticked(pick(300), pick(2));
        break;
      case 1:
        filter.tick_all_shown(pick(2));
        break;
      case 2:
        filter.set_bank(pick(2) ? QString() : QString(banks[pick(3)]));
        break;
      case 3:
        filter.set_supplier_text(pick(2) ? QString() : QString("boyaca"));
        break;
      case 4:
        filter.set_dates(pick(2) ? QDate() : QDate(2026, 12, 15), QDate());
        break;
      case 5: {
        // Either one order disappears or the full list comes back, so an order dropped in one step
        // can return in a later one, and the kept figures must follow both ways.
        auto fewer = orders;
        fewer.erase(fewer.begin() + pick(static_cast<int>(fewer.size())));
        model.set_orders(pick(2) ? fewer : orders);
        break;
      }
      case 6:
        // The filters may leave no row at all; the floor of 1 keeps pick from dividing by zero,
        // and row 0 is then asked for although nothing is shown.
        filter.setData(filter.index(pick(std::max(filter.rowCount(), 1)), 0),
                       pick(2) ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
        break;
    }
    const std::vector<desk::PendingOrder> chosen = filter.selection();
    double total = 0;
    for (const auto& o : chosen) total += o.amount;
    // Checked after every step, and with ASSERT, so the test stops at the first operation that
    // puts the figures wrong and not at some later consequence.
    ASSERT_EQ(filter.selected_count(), static_cast<int>(chosen.size())) << "step " << step;
    ASSERT_DOUBLE_EQ(filter.selected_total(), total) << "step " << step;
  }
}

TEST(DeskOrderFilter, TickAllOnAHundredThousandOrdersEndsAndCountsRight) {
  constexpr int kOrders = 100000;
  std::vector<desk::PendingOrder> orders;
  orders.reserve(kOrders);
  double all = 0, of_bank_07 = 0;
  for (int i = 0; i < kOrders; ++i) {
    // Starting at 1000000 gives every number seven digits, so text order and numeric order agree,
    // and the last one made, OP1099999, leads the descending sort.
    const std::string cns = fmt::format("OP{}", 1000000 + i);
    orders.push_back(order('N', cns.c_str(), "800.048.929-1", "TRANSPORTES DEL PACÍFICO", 1000 + i,
                           "2026-12-01", i % 2 ? "07" : "01"));
    all += 1000 + i;
    if (i % 2) of_bank_07 += 1000 + i;
  }
  desk::OrderModel model;
  model.set_orders(orders);
  desk::OrderFilter filter(&model);
  // Sorted against the order of loading, so that ticking all has to map each shown row to a
  // different model row: the first shown is the last of the model.
  filter.sort(desk::OrderModel::kConsecutive, Qt::DescendingOrder);
  QSignalSpy selection(&filter, &desk::OrderFilter::selection_changed);

  filter.tick_all_shown(true);
  EXPECT_EQ(selection.count(), 1);
  EXPECT_EQ(filter.selected_count(), kOrders);
  EXPECT_DOUBLE_EQ(filter.selected_total(), all);
  const auto chosen = filter.selection();
  ASSERT_EQ(chosen.size(), std::size_t{kOrders});
  EXPECT_EQ(chosen.front().consecutive, "OP1099999") << "in the order shown";

  filter.set_bank("07");
  EXPECT_EQ(filter.selected_count(), kOrders / 2);
  EXPECT_DOUBLE_EQ(filter.selected_total(), of_bank_07);
  // Unticks only what is shown, the 50,000 orders of bank 07; those of bank 01 are hidden at this
  // moment and must come back ticked.
  filter.tick_all_shown(false);
  EXPECT_EQ(filter.selected_count(), 0);
  filter.set_bank("");
  EXPECT_EQ(filter.selected_count(), kOrders / 2) << "the hidden kept their ticks";
  EXPECT_DOUBLE_EQ(filter.selected_total(), all - of_bank_07);
}

// The filters sort by these ranks, so they must order the rows exactly as
// their keys, equal keys equal: on keys in order, in a few runs (as the
// database gives them) and in no order with repeats.
TEST(DeskSortRanks, OrderRowsAsTheirKeys) {
  std::mt19937 random(11);
  std::vector<std::string> shuffled;
  // 400 keys from at most 37 values, so repeats are certain.
  for (int i = 0; i < 400; ++i) shuffled.push_back(fmt::format("V{}", random() % 37));
  const struct {
    const char* why;
    std::vector<std::string> keys;
  } cases[] = {
      {"none", {}},
      {"in order, with repeats", {"A", "A", "B", "C", "C"}},
      {"two runs: ordinary, then global", {"OP1", "OP3", "OP7", "OG1", "OG2", "OP2"}},
      {"no order, repeated values", shuffled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The views point into the strings of c.keys, which outlive them here; ranks are plain numbers
    // and do not refer back to the keys.
    std::vector<std::string_view> views(c.keys.begin(), c.keys.end());
    const std::vector<std::uint32_t> ranks = desk::text_ranks(views);
    ASSERT_EQ(ranks.size(), c.keys.size());
    // Each pair is compared in both directions, so for equal keys neither rank may be the smaller,
    // which forces them to be equal. Gaps between ranks would pass here; the amounts below rule
    // them out for sort_ranks.
    for (std::size_t i = 0; i < ranks.size(); ++i)
      for (std::size_t j = 0; j < ranks.size(); ++j)
        ASSERT_EQ(ranks[i] < ranks[j], c.keys[i] < c.keys[j]) << c.keys[i] << " " << c.keys[j];
  }
  const std::vector<double> amounts = {250.5, -3, 1e9, 250.5, 0};
  // Ranks are dense: -3 is 0, 0 is 1, both 250.5 are 2, and 1e9 is 3, not 4.
  EXPECT_EQ(desk::sort_ranks(amounts), (std::vector<std::uint32_t>{2, 0, 3, 2, 1}));
}

TEST(DeskMoney, AmountsAndCountsReadWithThousandsAndCentavosOnlyWhenThereAreAny) {
  // Rounding to centavos comes before the choice of form: 999.999 becomes 1000.00 and is shown
  // without decimals, and -0.001 becomes zero and loses its minus sign.
  const struct {
    double amount;
    const char* shown;
  } amounts[] = {
      {49251725, "$ 49.251.725"},
      {1234.5, "$ 1.234,50"},
      {0, "$ 0"},
      {100, "$ 100"},
      {1000, "$ 1.000"},
      {0.07, "$ 0,07"},
      {999.999, "$ 1.000"},
      {1234567.891, "$ 1.234.567,89"},
      {-80, "-$ 80"},
      {-1234.5, "-$ 1.234,50"},
      {-0.001, "$ 0"},
      {1e12, "$ 1.000.000.000.000"},
  };
  for (const auto& c : amounts)
    EXPECT_EQ(desk::money(c.amount), QString::fromUtf8(c.shown)) << c.amount;
  const struct {
    long long n;
    const char* shown;
  } counts[] = {{0, "0"},          {999, "999"},           {1000, "1.000"},
                {80007, "80.007"}, {1234567, "1.234.567"}, {-4500, "-4.500"}};
  for (const auto& c : counts) EXPECT_EQ(desk::count_text(c.n), QString(c.shown)) << c.n;
}

TEST(DeskOrderModel, NamesAreWholeForTheViewToSizeItsColumns) {
  const std::string long_name =
      "COOPERATIVA MULTIACTIVA DE TRANSPORTADORES Y COMERCIANTES DEL PACÍFICO NARIÑENSE LTDA";
  // The longest name and the longest amount are put in different rows, neither of them the first,
  // so longest_text must search each column by itself. The amount is measured as shown, with its
  // dots and centavos.
  auto orders = four_orders();
  orders[2].supplier = long_name;
  orders[1].amount = 12345678.5;
  desk::OrderModel model;
  model.set_orders(orders);
  const QModelIndex at = model.index(2, desk::OrderModel::kSupplier);
  EXPECT_EQ(at.data(Qt::DisplayRole).toString().toStdString(), long_name);
  EXPECT_EQ(at.data(Qt::ToolTipRole).toString().toStdString(), long_name);
  EXPECT_EQ(model.longest_text(desk::OrderModel::kSupplier).toStdString(), long_name);
  EXPECT_EQ(model.longest_text(desk::OrderModel::kAmount), "$ 12.345.678,50");
}

using DeskPendingOrders = kdata_test::KdataOnDrivers;
// Runs every TEST_P of this suite once for each driver that drivers() gives, with driver_name
// naming the instance.
INSTANTIATE_TEST_SUITE_P(Drivers, DeskPendingOrders, voq73_test::drivers(),
                         voq73_test::driver_name);

TEST_P(DeskPendingOrders, ListsOrdinaryOrdersOutsideGlobalsThenGlobalsOfTheCompany) {
  ASSERT_EQ(kdata::fill_demo(s(), 1, 4), std::nullopt);
  // Pending but of company 02, so the list for company 01 must leave it out.
  sql("INSERT INTO CIG (CNSCIG, IDTERCERO, ESTADO, COMPANIA, VALOR) "
      "VALUES ('OP-OTRA', '800000969', 'P', '02', 5)");
  sql("INSERT INTO CIG (CNSCIG, IDTERCERO, ESTADO, COMPANIA, VALOR) "
      "VALUES ('OP-BLANCO', '800000969', '', '01', 7)");
  std::string error;
  std::vector<desk::PendingOrder> orders = desk::read_pending_orders("01", error);
  ASSERT_EQ(error, "");
  std::vector<std::string> listed;
  // The class goes in front of the number, so an order listed under the wrong class fails the
  // comparison too.
  for (const auto& o : orders) listed.push_back(std::string(1, o.clase) + ":" + o.consecutive);
  // What the demo itself calls pending, plus the order of blank state, which
  // the posting takes as pending too.
  std::vector<std::string> expected{"N:OP-BLANCO"};
  for (const auto& [cns, clase] : kdata::pending_orders(s()))
    if (cns != "OP-OTRA") expected.push_back(std::string(1, clase) + ":" + cns);
  // Both sides are sorted, so this compares which orders are listed, and how often, but not the
  // order in which they are read.
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
  const auto op1 = std::find_if(orders.begin(), orders.end(),
                                [](const auto& o) { return o.consecutive == "OP0000001"; });
  ASSERT_NE(op1, orders.end());
  EXPECT_EQ(op1->nit, "800.010.503-8");
  EXPECT_EQ(op1->supplier, "TECNOLOGÍA ANTIOQUEÑA & CÍA. S. EN C.");
  EXPECT_FALSE(op1->payment_form.empty());
  EXPECT_FALSE(op1->bank_name.empty());
  // The length of a date written as 2026-12-02, with no time of day after it.
  EXPECT_EQ(op1->date.size(), 10u);
}

TEST_P(DeskPendingOrders, ThePostingRightDecidesTheContabilizarBox) {
  // A right to another process of the same application must not count as the right to post; only
  // the CONT_CIG row added next does, and only for its own user and application.
  sql("INSERT INTO PRM (USUARIO, APLICACION, PROCESO) VALUES ('ana', 'CXP', 'VOQ73')");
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
  // Made after googletest has taken its own flags out of argv, and alive until the last test ends.
  // The platform set above is only a default, as the final 0 leaves a value already in the
  // environment alone.
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
