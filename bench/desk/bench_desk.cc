// The desk's models at the size of a large company: 100,000 pending orders
// and a register of 100,000 cheques, made in memory. Each benchmark is one
// operation of the clerk, measured on the models alone (view:0) and with a
// table view shown over the filter and its events run (view:1), as the desk
// has them. Each should stay well under 0.2 s: the window must not freeze.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "desk/cheque_model.h"
#include "desk/order_model.h"

namespace {

constexpr int kRows = 100000;
constexpr int kSuppliers = 20000;

// 20,000 suppliers as a company has them: accents, long names, NITs with
// dots and check digit. The orders spread over them, over a year of dates
// and six banks: ordinary orders, then global ones, as the database gives
// them.
std::vector<desk::PendingOrder> make_orders() {
  const char* const names[] = {"TRANSPORTES DEL PACÍFICO S.A.S.", "FERRETERÍA BOYACÁ LTDA",
                               "PAPELERÍA LOS ANDES", "ALIMENTOS NARIÑO S.A.",
                               "COOPERATIVA MULTIACTIVA DE TRANSPORTADORES DEL CARIBE"};
  const char* const banks[] = {"01", "02", "07", "13", "51", "52"};
  std::mt19937 random(73);
  std::vector<desk::PendingOrder> out;
  out.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    const int supplier = static_cast<int>(random() % kSuppliers);
    desk::PendingOrder o;
    o.clase = i < kRows / 7 * 6 ? 'N' : 'G';
    o.consecutive = fmt::format("{}{:07}", o.clase == 'N' ? "OP" : "OG", i);
    o.nit = fmt::format("{}.{:03}.{:03}-{}", 800 + supplier / 1000, supplier % 1000,
                        supplier * 7919 % 1000, supplier % 10);
    o.supplier = fmt::format("{} {}", names[supplier % 5], supplier);
    o.amount = static_cast<double>(random() % 500000000) / 100;
    o.date = fmt::format("2026-{:02}-{:02}", 1 + i % 12, 1 + i % 28);
    o.payment_form = i % 3 ? "CHEQUE" : "TRANSFERENCIA";
    o.bank = banks[i % 6];
    o.bank_name = "BANCO " + o.bank;
    out.push_back(std::move(o));
  }
  return out;
}

const std::vector<desk::PendingOrder>& orders() {
  static const std::vector<desk::PendingOrder> made = make_orders();
  return made;
}

// A view over a model as the desk shows it: sorted by the desk's column,
// sized, on screen.
std::unique_ptr<QTableView> view_of(QAbstractItemModel* model, int sorted_by) {
  auto view = std::make_unique<QTableView>();
  view->setModel(model);
  view->setSortingEnabled(true);
  view->sortByColumn(sorted_by, Qt::AscendingOrder);
  view->horizontalHeader()->setStretchLastSection(true);
  view->resize(1200, 700);
  view->show();
  QApplication::processEvents();
  return view;
}

// The order table as the desk holds it, with a view or without.
struct Orders {
  explicit Orders(const benchmark::State& state) {
    model.set_orders(orders());
    filter.sort(desk::OrderModel::kConsecutive, Qt::AscendingOrder);
    if (state.range(0)) view = view_of(&filter, desk::OrderModel::kConsecutive);
  }
  // What the desk does after each operation: run the view's events.
  void settle() {
    filter.rowCount();
    if (view) QApplication::processEvents();
  }
  desk::OrderModel model;
  desk::OrderFilter filter{&model};
  std::unique_ptr<QTableView> view;
};

void BM_SetOrders(benchmark::State& state) {
  Orders t(state);
  for (auto _ : state) {
    t.model.set_orders(orders());  // a copy, as the desk hands over what it read
    t.settle();
  }
}
BENCHMARK(BM_SetOrders)->ArgName("view")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_TickAll(benchmark::State& state) {
  Orders t(state);
  for (auto _ : state) {
    state.PauseTiming();
    t.model.clear_ticks();
    t.settle();
    state.ResumeTiming();
    t.filter.tick_all_shown(true);
    t.settle();
  }
  state.counters["ticked"] = t.filter.selected_count();
}
BENCHMARK(BM_TickAll)->ArgName("view")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_UntickAll(benchmark::State& state) {
  Orders t(state);
  for (auto _ : state) {
    state.PauseTiming();
    t.filter.tick_all_shown(true);
    t.settle();
    state.ResumeTiming();
    t.filter.tick_all_shown(false);
    t.settle();
  }
}
BENCHMARK(BM_UntickAll)->ArgName("view")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One filter applied to all the orders ticked (the selection recounted), then
// taken away again outside the timing.
template <class Apply, class Undo>
void filter_bench(benchmark::State& state, Apply apply, Undo undo) {
  Orders t(state);
  t.filter.tick_all_shown(true);
  int shown = 0;
  for (auto _ : state) {
    apply(t.filter);
    t.settle();
    state.PauseTiming();
    shown = t.filter.rowCount();
    undo(t.filter);
    t.settle();
    state.ResumeTiming();
  }
  state.counters["shown"] = shown;
}

void BM_FilterSupplierName(benchmark::State& state) {
  filter_bench(
      state, [](desk::OrderFilter& f) { f.set_supplier_text("pacifico"); },
      [](desk::OrderFilter& f) { f.set_supplier_text(""); });
}
BENCHMARK(BM_FilterSupplierName)->ArgName("view")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FilterSupplierNit(benchmark::State& state) {
  filter_bench(
      state, [](desk::OrderFilter& f) { f.set_supplier_text("801.001"); },
      [](desk::OrderFilter& f) { f.set_supplier_text(""); });
}
BENCHMARK(BM_FilterSupplierNit)->ArgName("view")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FilterDates(benchmark::State& state) {
  filter_bench(
      state, [](desk::OrderFilter& f) { f.set_dates(QDate(2026, 3, 1), QDate(2026, 6, 15)); },
      [](desk::OrderFilter& f) { f.set_dates({}, {}); });
}
BENCHMARK(BM_FilterDates)->ArgName("view")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FilterBank(benchmark::State& state) {
  filter_bench(
      state, [](desk::OrderFilter& f) { f.set_bank("07"); },
      [](desk::OrderFilter& f) { f.set_bank(""); });
}
BENCHMARK(BM_FilterBank)->ArgName("view")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A click on a heading: each column, alternately up and down.
void BM_SortByColumn(benchmark::State& state) {
  Orders t(state);
  const int column = static_cast<int>(state.range(1));
  bool up = false;
  for (auto _ : state) {
    up = !up;
    t.filter.sort(column, up ? Qt::AscendingOrder : Qt::DescendingOrder);
    t.settle();
  }
  state.SetLabel(
      t.model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString().toStdString());
}
BENCHMARK(BM_SortByColumn)
    ->ArgNames({"view", "column"})
    ->ArgsProduct({{0, 1}, benchmark::CreateDenseRange(0, desk::OrderModel::kColumns - 1, 1)})
    ->Unit(benchmark::kMillisecond);

// The first click on a heading after the orders came in: the column's order
// is worked out then (the next clicks reuse it).
void BM_FirstSortByColumn(benchmark::State& state) {
  Orders t(state);
  const int column = static_cast<int>(state.range(1));
  for (auto _ : state) {
    state.PauseTiming();
    t.filter.sort(desk::OrderModel::kConsecutive, Qt::AscendingOrder);
    t.model.set_orders(orders());  // the ranks of the consecutive only
    t.settle();
    state.ResumeTiming();
    t.filter.sort(column, Qt::DescendingOrder);
    t.settle();
  }
  state.SetLabel(
      t.model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString().toStdString());
}
BENCHMARK(BM_FirstSortByColumn)
    ->ArgNames({"view", "column"})
    ->ArgsProduct({{0, 1}, benchmark::CreateDenseRange(0, desk::OrderModel::kColumns - 1, 1)})
    ->Iterations(5)  // each after a load outside the timing
    ->Unit(benchmark::kMillisecond);

// What "Imprimir cheques" and the line under the table read, all ticked.
void BM_Selection(benchmark::State& state) {
  Orders t(state);
  t.filter.tick_all_shown(true);
  double total = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.filter.selection());
    total = t.filter.selected_total();
    benchmark::DoNotOptimize(t.filter.selected_count());
  }
  state.counters["total"] = total;
}
BENCHMARK(BM_Selection)->ArgName("view")->Arg(0)->Unit(benchmark::kMillisecond);

// One box ticked and unticked in the middle of the list.
void BM_TickOne(benchmark::State& state) {
  Orders t(state);
  bool on = false;
  for (auto _ : state) {
    on = !on;
    t.filter.setData(t.filter.index(kRows / 2, 0), on ? Qt::Checked : Qt::Unchecked,
                     Qt::CheckStateRole);
    t.settle();
  }
}
BENCHMARK(BM_TickOne)->ArgName("view")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// What a view needs to size the supplier column to its longest name.
void BM_LongestSupplier(benchmark::State& state) {
  Orders t(state);
  for (auto _ : state) benchmark::DoNotOptimize(t.model.longest_text(desk::OrderModel::kSupplier));
}
BENCHMARK(BM_LongestSupplier)->ArgName("view")->Arg(0)->Unit(benchmark::kMillisecond);

// The register at the same size: loading it, its totals, a filter and sorts.
std::vector<desk::RegisterCheque> make_cheques() {
  const char* const states[] = {"GIRADO",       "IMPRESO", "IMPRESO", "EXPORTADO",
                                "SIN IMPRIMIR", "ANULADO", "DAÑADO"};
  std::vector<desk::RegisterCheque> out;
  out.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    desk::RegisterCheque c;
    c.bank = i % 2 ? "07" : "01";
    c.account = i % 2 ? "0311234567" : "123456789";
    c.numero = 100000 + i;
    c.number = std::to_string(c.numero);
    c.date = fmt::format("2026-{:02}-{:02}", 1 + i % 12, 1 + i % 28);
    c.status = states[i % 7];
    c.amount = 1000.5 * (i % 977);
    c.payee = fmt::format("PROVEEDOR NÚMERO {}", i % 2000);
    c.nit = fmt::format("800.{:03}.{:03}-{}", i % 1000, i % 997, i % 10);
    c.order = fmt::format("OP{:07}", i);
    out.push_back(std::move(c));
  }
  return out;
}

const std::vector<desk::RegisterCheque>& cheques() {
  static const std::vector<desk::RegisterCheque> made = make_cheques();
  return made;
}

struct Register {
  explicit Register(const benchmark::State& state) {
    model.set_cheques(cheques());
    filter.sort(desk::ChequeModel::kNumber, Qt::AscendingOrder);
    if (state.range(0)) view = view_of(&filter, desk::ChequeModel::kNumber);
  }
  void settle() {
    filter.rowCount();
    if (view) QApplication::processEvents();
  }
  desk::ChequeModel model;
  desk::ChequeFilter filter{&model};
  std::unique_ptr<QTableView> view;
};

void BM_SetCheques(benchmark::State& state) {
  Register t(state);
  for (auto _ : state) {
    t.model.set_cheques(cheques());
    t.settle();
  }
}
BENCHMARK(BM_SetCheques)->ArgName("view")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ChequeTotals(benchmark::State& state) {
  Register t(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.filter.register_totals().line());
    benchmark::DoNotOptimize(t.filter.totals());
  }
}
BENCHMARK(BM_ChequeTotals)->ArgName("view")->Arg(0)->Unit(benchmark::kMillisecond);

void BM_ChequeFilterStatus(benchmark::State& state) {
  Register t(state);
  for (auto _ : state) {
    t.filter.set_status("IMPRESO");
    t.settle();
    state.PauseTiming();
    t.filter.set_status("");
    t.settle();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ChequeFilterStatus)->ArgName("view")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A click on a heading, the column's order worked out afresh each time (as
// on the first click after the register came in).
void BM_ChequeSortByColumn(benchmark::State& state) {
  Register t(state);
  const int column = static_cast<int>(state.range(1));
  bool up = false;
  for (auto _ : state) {
    state.PauseTiming();
    t.filter.sort(desk::ChequeModel::kNumber, Qt::AscendingOrder);
    t.model.set_cheques(cheques());  // the ranks of the number only
    t.settle();
    state.ResumeTiming();
    up = !up;
    t.filter.sort(column, up ? Qt::AscendingOrder : Qt::DescendingOrder);
    t.settle();
  }
  state.SetLabel(
      t.model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString().toStdString());
}
BENCHMARK(BM_ChequeSortByColumn)
    ->ArgNames({"view", "column"})
    ->ArgsProduct({{0}, benchmark::CreateDenseRange(0, desk::ChequeModel::kColumns - 1, 1)})
    ->Iterations(5)  // each after a load outside the timing
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
