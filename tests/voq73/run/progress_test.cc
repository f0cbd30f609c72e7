/*
 * Checks the run's progress display against a scripted window layer, which records texts, titles
 * and redisplays as events to compare. A window is prepared on a PRG, opened, and then stepped
 * with advance_progress, the PRG carrying the counts from step to step. The percentage is measured
 * against a fixed number of steps rather than the orders selected, so a short run ends well below
 * 100 there even though the voucher loop's own text reaches 100.
 */
#include "voq73/run/progress.h"

#include <gtest/gtest.h>

#include <string>

#include "voq73/data/progress_window.h"
#include "window/scripted.h"

namespace voq73 {
namespace {

using window::Event;
using window::ScriptedUi;

TEST(Voq73RunProgress, OpeningShowsTheWindowWithItsStartingTexts) {
  ScriptedUi ui;
  PRG prg;
  prg.TERMOMETRO = 7;  // left over: the opening resets it
  auto w = prepare_progress_window(ui, prg);
  // Preparing only makes the window, under a first title; the opening shows it and replaces that
  // title.
  EXPECT_FALSE(w->is_open());
  EXPECT_EQ(w->title(), "Report Progress...");

  open_progress_window(*w, prg);

  EXPECT_EQ(prg.TERMOMETRO, 0);
  EXPECT_EQ(ui.lines(), (std::vector<std::string>{
                            "make P1$PROGRESSWINDOW",
                            "open P1$PROGRESSWINDOW",
                            "text P1$PROGRESSWINDOW 3 \"0% Proceso\"",
                            "title P1$PROGRESSWINDOW \"Generando   Reporte\"",
                            "text P1$PROGRESSWINDOW 2 \"\"",
                        }));
}

struct RunCase {
  const char* why;
  int orders;
  std::string pcttext;    // control 3 at the end
  int thermometer;        // PRG:TERMOMETRO and the bar as last shown
  int routine_redraws;    // texts and redisplays made by the progress routine
  int first_step_at_100;  // the order at which the percentage reached 100; 0: never
};

// The percentage is orders * 100 / 500 in whole numbers. Ten orders give 1000 / 500 = 2, with
// redraws at the 5th and 10th; four give 400 / 500 = 0, so the opening's "0% Proceso" stays.
const RunCase kRunCases[] = {
    {"four orders or fewer never leave 0", 4, "0% Proceso", 0, 0, 0},
    {"ten orders end at 2", 10, "  2% Procesado", 2, 2, 0},
    {"five hundred orders reach 100 at the last", 500, "100% Procesado", 100, 100, 500},
    {"a 501st order is only counted", 501, "100% Procesado", 100, 100, 500},
};

// Runs the voucher loop's side of the display for `orders` orders, all found:
// control 2 gets "Generando Cheques " and the share done, the progress routine
// takes its step, the loop redisplays.
TEST(Voq73RunProgress, AdvancesByFiveHundredStepsAndRedrawsOnlyOnChange) {
  for (const auto& c : kRunCases) {
    SCOPED_TRACE(c.why);
    ScriptedUi ui;
    PRG prg;
    auto w = prepare_progress_window(ui, prg);
    open_progress_window(*w, prg);
    prg.A_PROCESAR = kProgressSteps;
    prg.ORDENES = c.orders;

    int routine_texts = 0, routine_displays = 0, first_at_100 = 0;
    for (int order = 1; order <= c.orders; ++order) {
      w->set_text(PROGRESS_USERSTRING,
                  "Generando Cheques " + std::to_string(order * 100 / prg.ORDENES));
      // Taken after the loop's own text and scanned before its redisplay, so that only what
      // advance_progress drew is counted.
      std::size_t before = ui.events().size();
      advance_progress(*w, prg);
      for (std::size_t i = before; i < ui.events().size(); ++i) {
        const Event& e = ui.events()[i];
        if (e.kind == Event::Kind::kText && e.control == PROGRESS_PCTTEXT) ++routine_texts;
        if (e.kind == Event::Kind::kDisplay) ++routine_displays;
      }
      if (first_at_100 == 0 && prg.PORCENTAJE == 100) first_at_100 = order;
      w->display();
    }

    EXPECT_EQ(w->text(PROGRESS_USERSTRING), "Generando Cheques 100");
    EXPECT_EQ(w->text(PROGRESS_PCTTEXT), c.pcttext);
    EXPECT_EQ(prg.TERMOMETRO, c.thermometer);
    EXPECT_EQ(w->value(PROGRESS_THERMOMETER), c.thermometer);
    EXPECT_EQ(prg.PROCESADOS, c.orders);
    // A text and a redisplay come as a pair for each new percentage: 500 orders make 100 of each,
    // not 500.
    EXPECT_EQ(routine_texts, c.routine_redraws);
    EXPECT_EQ(routine_displays, c.routine_redraws);
    EXPECT_EQ(first_at_100, c.first_step_at_100);
  }
}

TEST(Voq73RunProgress, TheBarIsReadAtRedisplayWithThePercentageText) {
  ScriptedUi ui;
  PRG prg;
  auto w = prepare_progress_window(ui, prg);
  open_progress_window(*w, prg);
  prg.A_PROCESAR = kProgressSteps;
  for (int i = 0; i < 4; ++i) advance_progress(*w, prg);
  // Drops the opening's events. The four steps before gave 4 * 100 / 500 = 0, so step 5 is the
  // first to change the percentage.
  ui.clear_events();

  advance_progress(*w, prg);  // step 5: 1 per cent

  EXPECT_EQ(ui.lines(), (std::vector<std::string>{
                            "text P1$PROGRESSWINDOW 3 \"  1% Procesado\"",
                            "display P1$PROGRESSWINDOW 1,0,0,0",
                        }));
}

TEST(Voq73RunProgress, NoStepsToMakeShowsNothing) {
  ScriptedUi ui;
  PRG prg;  // A_PROCESAR left at 0
  auto w = prepare_progress_window(ui, prg);
  open_progress_window(*w, prg);
  ui.clear_events();
  // With no steps to make there is no share to work out: the percentage stays 0 and nothing is
  // drawn.
  advance_progress(*w, prg);
  EXPECT_EQ(prg.PORCENTAJE, 0);
  EXPECT_TRUE(ui.events().empty());
}

}  // namespace
}  // namespace voq73
