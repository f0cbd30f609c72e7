// Two threads running VOQ73 at the same time on one database, each with its
// own session, window layer and device request.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "run_db.h"
#include "voq73/data/progress_window.h"

namespace voq73::testing {
namespace {

// The latch, the thread results and the database are what the two runs share; the session, window
// layer and output base belong to one thread each.
class Voq73RunThreads : public RunDb {};

// What one thread's run left on that thread.
struct ThreadResult {
  // Stays empty when the session opened. The test's own thread asserts on it after the join.
  std::string open_error;
  int response = 0;
  int treg = 0;
  int pages = 0;
  std::vector<long> mail;
  std::vector<std::string> progress;
  std::vector<std::string> page1;
};

ThreadResult run_on_this_thread(const std::string& location, const std::string& tmp_base,
                                const std::vector<std::string>& selection, std::latch& start) {
  ThreadResult result;
  if (auto error = kdata::open_session(location)) {
    result.open_error = *error;
    // A thread that cannot open its session still counts itself off, or the other run and the test
    // would wait at the latch for good.
    start.count_down();
    return result;
  }
  set_up_host(tmp_base);
  for (const std::string& cns : selection) select(cns);
  window::ScriptedUi ui;
  // The host setup and selection are done before this wait, so the threads are released together
  // straight into VOQ73.
  start.arrive_and_wait();
  {
    window::ScopedUi scoped(ui);
    VOQ73();
  }
  expect_torn_down(ui);
  // Results are copied out while this thread's session is still open, since the test's thread has
  // a session of its own and cannot read them there.
  auto& s = kdata::session();
  result.response = s.GlobalResponse;
  result.treg = s.GLO.TREG;
  result.pages = last_run_report().pages;
  for (const auto& m : last_run_report().mail) result.mail.push_back(m.nro);
  result.progress = progress_texts(ui, PROGRESS_USERSTRING);
  if (result.pages > 0) result.page1 = page_texts(tmp_base + "001.wmf");
  kdata::close_session();
  return result;
}

int containing(const std::vector<std::string>& texts, std::string_view part) {
  int n = 0;
  for (const auto& t : texts) n += t.find(part) != std::string::npos ? 1 : 0;
  return n;
}

TEST_F(Voq73RunThreads, EachRunSeesOnlyItsOwnSelectionAndResults) {
  supplier("901", "FERRETERIA EL TORNILLO");
  order("A1", 1000);
  order("A2", 2000);
  order("B1", 3000, "901");
  order("B3", 4000, "901");  // B2 is missing

  // Three arrivals: the two runs and the test's own thread.
  std::latch start(3);
  ThreadResult a, b;
  std::thread ta([&] {
    a = run_on_this_thread(location(), (dir() / "a").string(), {"A1", "A2"}, start);
  });
  std::thread tb([&] {
    b = run_on_this_thread(location(), (dir() / "b").string(), {"B1", "B2", "B3"}, start);
  });
  start.arrive_and_wait();
  // The results are plain objects written by the workers, so they may be read only after both
  // joins.
  ta.join();
  tb.join();

  ASSERT_EQ(a.open_error, "");
  ASSERT_EQ(b.open_error, "");
  EXPECT_EQ(a.response, 1);
  EXPECT_EQ(b.response, 1);
  EXPECT_EQ(a.treg, 100);
  // Two of the three orders are found: 2 * 100 / 3 = 66 in whole numbers. The missing B2 adds no
  // progress text.
  EXPECT_EQ(b.treg, 66);
  EXPECT_EQ(a.progress,
            (std::vector<std::string>{"", "Generando Cheques 50", "Generando Cheques 100"}));
  EXPECT_EQ(b.progress,
            (std::vector<std::string>{"", "Generando Cheques 33", "Generando Cheques 66"}));
  EXPECT_EQ(a.pages, 1);
  EXPECT_EQ(b.pages, 1);
  EXPECT_EQ(a.mail, (std::vector<long>{1, 2}));
  // Mail entries keep the order's place in the selection, so B2 leaves a gap at 2.
  EXPECT_EQ(b.mail, (std::vector<long>{1, 3}));
  EXPECT_EQ(count_of(a.page1, "*** PAPELERIA LA ESTRELLA **********"), 2);
  EXPECT_EQ(containing(a.page1, "FERRETERIA"), 0);
  EXPECT_EQ(count_of(b.page1, "*** FERRETERIA EL TORNILLO **********"), 2);
  EXPECT_EQ(containing(b.page1, "PAPELERIA"), 0);

  // This thread's own session and run report are untouched.
  EXPECT_EQ(db().GLO.TREG, 0);
  EXPECT_EQ(db().GLO.QGCIG.count(), 0u);
  EXPECT_EQ(last_run_report().pages, 0);
  // The error log lies in the shared database, so the record thread b made for B2 is visible from
  // this session.
  EXPECT_EQ(logged(), std::vector<std::string>{"ERROR ORDEN NO ENCONTRADA PARA CONSECUTIVO B2"});
}

}  // namespace
}  // namespace voq73::testing
