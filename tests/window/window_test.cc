/*
 * Checks the window layer through two implementations of its Ui: a scripted one that records calls
 * as lines and events, and a console one that writes to file descriptors. Most window tests share
 * one small layout and follow one path: make the window, bind a variable, open, change texts,
 * display, close. Bound variables are read at display, so the order of assignments and displays
 * decides what a test expects. The console is run twice, over pipes, where it must print plain
 * lines and not wait for input, and over a pseudo-terminal, where it redraws one line and asks
 * questions.
 */
#include "window/window.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "text/text.h"
#include "window/console.h"
#include "window/scripted.h"

namespace window {
namespace {

// Controls are numbered from 1 in the order listed, not by position: 1 is ?BAR, 2 ?TOP, 3 ?BOTTOM
// and 4 ?OK. The tests use these numbers, so reordering the list changes what they address.
WindowLayout two_line_layout() {
  return WindowLayout{
      .name = "W",
      .title = "Inicial",
      .width = 100,
      .height = 40,
      .controls = {
          {.name = "?BAR", .kind = ControlKind::kProgress, .at = {0, 20, 100, 10}},
          {.name = "?TOP", .kind = ControlKind::kString, .at = {0, 5, 100, 10}},
          {.name = "?BOTTOM", .kind = ControlKind::kString, .at = {0, 35, 100, 10}},
          {.name = "?OK", .kind = ControlKind::kButton, .at = {40, 50, 20, 10}, .text = "OK"},
      }};
}

// All that can be read from fd now, waiting at most `ms` for the first bytes.
std::string drain(int fd, int ms = 200) {
  std::string out;
  pollfd p{fd, POLLIN, 0};
  // After the first bytes, a silence of 20 ms ends the reading. The writing end stays open in
  // these tests, so there is no end of file to wait for. What is read is gone, and the next call
  // returns later output.
  while (poll(&p, 1, out.empty() ? ms : 20) > 0 && (p.revents & POLLIN)) {
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Console settings whose progress count is `run`, as a host keeps it.
ConsoleSettings counted_by(const ProgressCount& run) {
  ConsoleSettings s;
  // Holds a reference, so the console sees the count as it stands at each call. `run` must outlive
  // the settings and any console made from them.
  s.progress_count = [&run] { return run; };
  return s;
}

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
std::size_t count(const std::string& hay, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
    ++n;
  return n;
}

// Follows one bound variable through open, display and close to pin down when its value is taken,
// and checks how numbers and names outside the layout are answered.
TEST(WindowModel, KeepsTextsAndReadsBoundValuesOnlyAtRedisplay) {
  ScriptedUi ui;
  std::uint8_t bar = 10;
  auto w = ui.make_window(two_line_layout());
  EXPECT_TRUE(w->bind(1, bar));
  EXPECT_TRUE(w->set_text(2, "antes de abrir"));  // kept, not shown: the window is closed
  // The layout has four controls, so 5 is past the end and 0 is before the first. control_number
  // also uses 0 for a name it does not find.
  EXPECT_FALSE(w->set_text(5, "no existe"));
  EXPECT_FALSE(w->set_text(0, "no existe"));
  EXPECT_EQ(w->text(4), "OK");
  EXPECT_EQ(w->control_number("?BOTTOM"), 3);
  EXPECT_EQ(w->control_number("?NADA"), 0);

  w->open();
  bar = 40;
  EXPECT_EQ(w->value(1), 0);  // not read yet
  w->display();
  // Changed after the display, so the window still answers 40, the value it read then.
  bar = 41;
  EXPECT_EQ(w->value(1), 40);
  w->close();
  w->close();

  EXPECT_EQ(w->text(2), "antes de abrir");
  // The display line gives the values of the four controls, 40 for the bar and 0 for the others.
  // Binding and setting texts leave no line, and the second close adds none.
  EXPECT_EQ(ui.lines(),
            (std::vector<std::string>{"make W", "open W", "display W 40,0,0,0", "close W"}));
}

TEST(WindowScripted, RecordsCallsInOrderAndAnswersAsScripted) {
  Script script;
  script.print = true;
  // One result for two messages: the first takes kNo although its default is kYes, and the second
  // finds the list used up.
  script.message_results = {Button::kNo};
  ScriptedUi ui(script);
  ScopedUi scoped(ui);

  EXPECT_EQ(
      message("¿Seguir?", "Pregunta", Icon::kQuestion, Button::kYes | Button::kNo, Button::kYes),
      Button::kNo);
  EXPECT_EQ(message("No existen Comprobantes para Generar", "Revise", Icon::kStop),
            Button::kOk);  // script used up: the default button

  auto p = current().make_previewer();
  p->init({"/tmp/a.wmf", "/tmp/b.wmf"});
  p->set_option(PreviewOption::kFitPage, true);
  p->set_option(PreviewOption::kPageNumbers, true);
  EXPECT_TRUE(p->display(0, 1, 1, 1));
  p->shut_down();

  // The masks are written as numbers: 12 is Yes and No together, 1 is OK alone. Options are
  // numbers too, 0 for fitting the page and 1 for page numbers.
  EXPECT_EQ(ui.lines(),
            (std::vector<std::string>{
                "message \"¿Seguir?\" caption \"Pregunta\" icon question buttons 12",
                "message \"No existen Comprobantes para Generar\" caption \"Revise\" icon stop "
                "buttons 1",
                "preview init 2 pages", "preview option 0 on", "preview option 1 on",
                "preview display 0,1,1,1 -> print", "preview shut down"}));
  EXPECT_EQ(ui.events_of(Event::Kind::kPreviewInit).at(0).pages.at(1), "/tmp/b.wmf");
}

// Three scripts, three outcomes: an empty one returns the proposal, one with a device returns that
// device, and a cancelling one returns nothing.
TEST(WindowScripted, DeviceDialogConfirmsAnswersOrCancels) {
  DeviceChoice proposed{.destination = "Disco", .tmp_base = "/tmp/R1"};
  DeviceChoice other{.destination = "Email", .tmp_base = "/tmp/PAGO"};

  ScriptedUi confirming;
  EXPECT_EQ(confirming.device_dialog(proposed, false), proposed);
  EXPECT_EQ(confirming.device_dialog(proposed, true), std::nullopt);  // the host cancels

  ScriptedUi answering(Script{.device = other});
  EXPECT_EQ(answering.device_dialog(proposed, false), other);
  // The event keeps the proposal rather than the answer, so a test can check what the caller
  // offered even when the script replaces it.
  EXPECT_EQ(answering.events().at(0).device, proposed);  // what was offered

  ScriptedUi cancelling(Script{.cancel_device = true});
  EXPECT_EQ(cancelling.device_dialog(proposed, false), std::nullopt);
}

TEST(WindowCurrent, EachThreadHasItsOwnUi) {
  ScriptedUi mine;
  ScopedUi scoped(mine);
  EXPECT_EQ(&current(), &mine);
  Ui* other = nullptr;
  // Joined before `other` is read, so the two threads do not race. Only the address is compared
  // afterwards, since the thread it belonged to has ended.
  std::thread([&] { other = &current(); }).join();
  EXPECT_NE(other, &mine);  // the other thread has the default console
  EXPECT_NE(other, nullptr);
}

// The console form without a terminal: output to a pipe, input from a pipe
// that stays open and empty, so that any read would hang the test.
class WindowConsolePipe : public ::testing::Test {
 protected:
  // The console writes to out_[1] and the test reads out_[0]. The console reads in_[0], and in_[1]
  // stays open unused, because closing it would give the console an end of file instead of an
  // empty input.
  void SetUp() override {
    ASSERT_EQ(pipe(out_), 0);
    ASSERT_EQ(pipe(in_), 0);
  }
  void TearDown() override {
    for (int fd : {out_[0], out_[1], in_[0], in_[1]}) close(fd);
  }
  ConsoleUi ui(ConsoleSettings s = {}) { return ConsoleUi(std::move(s), out_[1], in_[0]); }
  std::string output() { return drain(out_[0]); }

  int out_[2];
  int in_[2];
};

// Four displays, two lines: the second display has no change and the third changes just the bar,
// which has no place in the plain form.
TEST_F(WindowConsolePipe, ProgressWritesPlainLinesOnlyWhenATextChanges) {
  ConsoleUi console = ui();
  EXPECT_FALSE(console.terminal());
  std::uint8_t bar = 0;
  auto w = console.make_window(two_line_layout());
  w->bind(1, bar);
  w->open();
  w->set_title("Generando   Reporte");
  w->set_text(2, text::from_utf8("Generando Cheques 10"));
  w->set_text(3, "  1% Procesado");
  w->display();
  w->display();  // nothing changed
  bar = 50;
  w->display();  // only the bar changed: no text, no line
  w->set_text(3, text::from_utf8("  2% Procesado ó"));
  w->display();
  w->close();

  // The title keeps its three spaces, while the leading spaces of "  1% Procesado" are reduced to
  // the one that joins the two texts.
  EXPECT_EQ(output(),
            "Generando   Reporte | Generando Cheques 10 1% Procesado\n"
            "Generando   Reporte | Generando Cheques 10 2% Procesado ó\n");
}

struct ProgressLineCase {
  const char* why;
  ProgressCount count;
  std::chrono::milliseconds elapsed;
  std::string line;
};

TEST(WindowConsoleProgressLine, CountsOrdersAndEstimatesTheTimeLeftAtThePaceSoFar) {
  using std::chrono::milliseconds;
  // The time left is the elapsed time times the orders left over the orders done. With 3 of 12
  // after 10.4 s that is 10.4 * 9 / 3 = 31.2 s, shown as 0:31; whole seconds would give 0:30. With
  // 1 of 3 after 3725 s it is 7450 s, or 2:04:10. The bar has 20 cells and rounds down: a third is
  // 6.67, drawn as 6.
  const ProgressLineCase cases[] = {
      {"nothing done yet: no estimate",
       {0, 12},
       milliseconds(400),
       "Generando [....................] 0/12 órdenes 0 % 0:00"},
      {"no count yet: the bar and the time only",
       {0, 0},
       milliseconds(1'000),
       "Generando [....................] 0:01"},
      {"a quarter in 10 s: three times as long again",
       {3, 12},
       milliseconds(10'400),
       "Generando [#####...............] 3/12 órdenes 25 % 0:10, faltan 0:31"},
      {"all done: nothing left to estimate",
       {12, 12},
       milliseconds(125'000),
       "Generando [####################] 12/12 órdenes 100 % 2:05"},
      {"past an hour the clock shows hours",
       {1, 3},
       milliseconds(3'725'000),
       "Generando [######..............] 1/3 órdenes 33 % 1:02:05, faltan 2:04:10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(progress_line("Generando", c.count, c.elapsed), c.line);
  }
}

// A run counted by the host: the bar is the orders done of those selected,
// never the window's own step share or texts.
TEST_F(WindowConsolePipe, CountedProgressWritesALineAtEveryTenthOfTheOrders) {
  ProgressCount run{0, 100};
  ConsoleUi console = ui(counted_by(run));
  std::uint8_t bar = 0;
  auto w = console.make_window(two_line_layout());
  w->bind(1, bar);
  w->open();
  w->set_title("Generando   Reporte");
  // The loop variable is the count that the console reads through its settings, so raising it is
  // all the host has to do.
  for (run.done = 1; run.done <= 100; ++run.done) {
    // Ends at 20 when the orders are at 100, so a bar drawn from the bound value would not match
    // the full one expected below.
    bar = static_cast<std::uint8_t>(run.done / 5);
    w->set_text(2, "Generando Cheques " + std::to_string(run.done));
    w->display();
    w->display();  // the same order again: no line
  }
  w->close();

  std::string out = output();
  // Lines come at 1, 10, 20 and so on to 100, which makes 11 from 200 displays.
  EXPECT_EQ(count(out, "\n"), 11u) << out;  // the first order, then every tenth
  // Position 0 means that nothing is written before this line. In the counted form the title's run
  // of spaces becomes one space, and 1 of 100 fills no cell.
  EXPECT_EQ(out.find("Generando Reporte [....................] 1/100 órdenes 1 % 0:00"), 0u) << out;
  EXPECT_NE(out.find("] 50/100 órdenes 50 %"), std::string::npos) << out;
  EXPECT_NE(out.find("Generando Reporte [####################] 100/100 órdenes 100 %"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Procesado"), std::string::npos) << out;
  EXPECT_EQ(out.find("Cheques"), std::string::npos) << out;
}

TEST_F(WindowConsolePipe, MessageBoxShowsIconCaptionAndTextAndDoesNotWait) {
  ConsoleUi console = ui();
  Button b = console.message(Message{text::from_utf8("Defina el Email del Proveedor"),
                                     "Email del Proveedor No Encontrado", Icon::kExclamation,
                                     Button::kOk | Button::kCancel, Button::kCancel});
  // The default is Cancel, not the first button, so this shows that the default is what an
  // unattended box answers.
  EXPECT_EQ(b, Button::kCancel);
  EXPECT_EQ(output(),
            "[ATENCIÓN] Email del Proveedor No Encontrado\n  Defina el Email del Proveedor\n");
}

// Rows differ in the print setting, which has three states: unset, yes and no. An unset one on a
// pipe means not to print, with no line about printing.
TEST_F(WindowConsolePipe, PreviewerTellsThePagesAndAnswersFromTheSettings) {
  struct Case {
    const char* why;
    std::optional<bool> print;
    std::vector<std::string> pages;
    bool answer;
    std::string said;
  };
  const Case cases[] = {
      {"no setting, no terminal: no print, no question",
       std::nullopt,
       {"/tmp/run/p1.wmf", "/tmp/run/p2.wmf"},
       false,
       "Vista previa: 2 páginas en /tmp/run\n"},
      {"set to print",
       true,
       {"/tmp/run/p1.wmf"},
       true,
       "Vista previa: 1 página en /tmp/run\nImpresión: sí, según la configuración.\n"},
      {"set not to print",
       false,
       {},
       false,
       "Vista previa: no hay páginas.\nImpresión: no, según la configuración.\n"},
      {"pages in two folders are listed",
       std::nullopt,
       {"/a/p1.wmf", "/b/p2.wmf"},
       false,
       "Vista previa: 2 páginas:\n  /a/p1.wmf\n  /b/p2.wmf\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // A new console for each row. output() empties the pipe, so a row is compared with its own
    // text alone.
    ConsoleUi console = ui(ConsoleSettings{.print = c.print});
    auto p = console.make_previewer();
    p->init(c.pages);
    p->set_option(PreviewOption::kFitPage, true);
    EXPECT_EQ(p->display(0, 1, 1, 1), c.answer);
    p->shut_down();
    EXPECT_EQ(output(), c.said);
  }
}

TEST_F(WindowConsolePipe, PreviewerWritesThePdfThroughTheHostsWriter) {
  text::PageFiles seen_pages;
  std::string seen_path;
  ConsoleSettings s{.print = false, .preview_pdf = "/tmp/vista.pdf"};
  // The writer answers with an error text, or with nothing when it succeeded. The captured locals
  // are declared before the console, which keeps them alive while it may call the writer.
  s.pdf_writer = [&](const text::PageFiles& pages, const std::string& path) {
    seen_pages = pages;
    seen_path = path;
    return std::optional<std::string>();
  };
  ConsoleUi console = ui(s);
  auto p = console.make_previewer();
  p->init({"/tmp/run/p1.wmf"});
  p->display(0, 1, 1, 1);
  EXPECT_EQ(seen_pages, text::PageFiles{"/tmp/run/p1.wmf"});
  EXPECT_EQ(seen_path, "/tmp/vista.pdf");
  EXPECT_NE(output().find("Vista previa PDF: /tmp/vista.pdf\n"), std::string::npos);

  // Settings are changed on the live console and take effect at the next display. The previewer
  // keeps its pages, so init is not repeated.
  console.settings().pdf_writer = [](const text::PageFiles&, const std::string&) {
    return std::optional<std::string>(text::from_utf8("página 1 ilegible"));
  };
  p->display(0, 1, 1, 1);
  EXPECT_NE(output().find("No se pudo escribir la vista previa PDF /tmp/vista.pdf: página 1 "
                          "ilegible\n"),
            std::string::npos);

  // With a path set but no writer, the console has to say so rather than call an empty function.
  console.settings().pdf_writer = nullptr;
  p->display(0, 1, 1, 1);
  EXPECT_NE(output().find("no puede escribir PDF"), std::string::npos);
}

// On a pipe nobody can choose, so the proposal itself is the answer. The printer is left blank and
// is described as the default one; the host's cancel is reported and returns nothing.
TEST_F(WindowConsolePipe, DeviceDialogConfirmsTheHostsValuesOrCancels) {
  ConsoleUi console = ui();
  DeviceChoice proposed{.destination = "Disco", .tmp_base = "/tmp/R1", .copies = 2};
  EXPECT_EQ(console.device_dialog(proposed, false), proposed);
  EXPECT_EQ(output(),
            "Salida: Disco (archivo de impresión /tmp/R1), impresora: la predeterminada de CUPS, "
            "copias: 2\n");
  EXPECT_EQ(console.device_dialog(proposed, true), std::nullopt);
  EXPECT_EQ(output(), "Selección de salida cancelada.\n");
}

// The console form on a real terminal: a pseudo-terminal whose far side the
// test holds.
class WindowConsoleTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    // Skipping here still runs TearDown, which is why both descriptors start at -1 and are tested
    // before closing.
    if (master_ < 0) GTEST_SKIP() << "this machine has no pseudo-terminals";
    // The far side can be opened only after it has been granted and unlocked. O_NOCTTY keeps it
    // from becoming the controlling terminal of the test process.
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
  }
  void TearDown() override {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  // Bytes written to the master arrive as keyboard input on the slave. The terminal delivers them
  // by lines, so an answer needs its "\n", and it may be typed before the console asks.
  void type(std::string_view s) {
    ASSERT_EQ(write(master_, s.data(), s.size()), ssize_t(s.size()));
  }

  int master_ = -1;
  int slave_ = -1;
};

// The same display calls that give separate lines on a pipe must here stay on one line, with the
// bar drawn as well.
TEST_F(WindowConsoleTerminal, ProgressIsOneLineRedrawnInPlace) {
  ConsoleUi console(ConsoleSettings{}, slave_, slave_);
  ASSERT_TRUE(console.terminal());
  std::uint8_t bar = 0;
  auto w = console.make_window(two_line_layout());
  w->bind(1, bar);
  w->open();
  w->set_title("Generando   Reporte");
  for (int pct = 1; pct <= 3; ++pct) {
    bar = static_cast<std::uint8_t>(pct * 25);
    w->set_text(3, std::to_string(pct) + "% Procesado");
    w->display();
  }
  w->close();

  std::string out = drain(master_);
  // The tty turns "\n" into "\r\n": a single line end, at the close.
  EXPECT_EQ(count(out, "\n"), 1u);
  // At least one return for each of the three redraws and one from the closing "\r\n".
  EXPECT_GE(count(out, "\r"), 4u);
  // The last value is 75, which fills 15 of 20 cells. The sequence at the end clears the rest of
  // the line, so a shorter text leaves nothing of a longer one behind.
  EXPECT_NE(out.find("Generando   Reporte | [###############.....] 3% Procesado\x1b[K"),
            std::string::npos)
      << out;
}

TEST_F(WindowConsoleTerminal, CountedProgressIsRedrawnInPlaceWithTheOrdersDone) {
  ProgressCount run{0, 3};
  ConsoleUi console(counted_by(run), slave_, slave_);
  std::uint8_t bar = 0;
  auto w = console.make_window(two_line_layout());
  w->bind(1, bar);
  w->open();
  w->set_title("Generando   Reporte");
  for (run.done = 1; run.done <= 3; ++run.done) {
    // Set so that its absence from the output proves that the counted form ignores the window's
    // own texts.
    w->set_text(3, "  0% Procesado");
    w->display();
  }
  w->close();

  std::string out = drain(master_);
  EXPECT_EQ(count(out, "\n"), 1u) << out;
  // One of three shows a time left, while three of three ends right after the elapsed time.
  EXPECT_NE(out.find("\rGenerando Reporte [######..............] 1/3 órdenes 33 % 0:00, faltan"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\rGenerando Reporte [####################] 3/3 órdenes 100 % 0:00\x1b[K"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Procesado"), std::string::npos) << out;
}

TEST_F(WindowConsoleTerminal, MessageBoxWaitsForEnterAndPreviewerAsks) {
  ConsoleUi console(ConsoleSettings{}, slave_, slave_);
  auto w = console.make_window(two_line_layout());
  w->open();  // a progress line on the screen: the message goes below it
  // Atomic because this thread reads it while the other may be writing it.
  std::atomic<bool> returned{false};
  std::thread t([&] {
    console.message(Message{"No existen Comprobantes para Generar", "Revise", Icon::kStop});
    returned = true;
  });
  // Gives the message time to appear and to return wrongly. If the box did not wait, the flag
  // would be set by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(returned);  // waiting for Enter
  type("\n");
  t.join();
  EXPECT_TRUE(returned);
  std::string out = drain(master_);
  // Opening the window already draws the empty bar. The message first ends that line, so its own
  // text starts on a fresh one.
  EXPECT_NE(out.find("Inicial | [....................]\x1b[K\r\n[ALTO] Revise\r\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Pulse Intro para continuar."), std::string::npos) << out;

  Message question{"¿Seguir?", "Pregunta", Icon::kQuestion, Button::kYes | Button::kNo,
                   Button::kYes};
  // Typed ahead, because message() runs on this thread and would otherwise block with nobody left
  // to type. "x" is refused and the "n" that follows gives No.
  type("x\nn\n");  // an unknown key is asked again
  EXPECT_EQ(console.message(question), Button::kNo);
  // An empty line takes the default, which is Yes here, as the prompt says after "Intro".
  type("\n");
  EXPECT_EQ(console.message(question), Button::kYes);
  EXPECT_NE(drain(master_).find("Responda: Sí (s), No (n) [Intro: Sí]: "), std::string::npos);

  auto p = console.make_previewer();
  p->init({"/tmp/run/p1.wmf"});
  type("s\n");
  EXPECT_TRUE(p->display(0, 1, 1, 1));
  type("\n");
  EXPECT_FALSE(p->display(0, 1, 1, 1));  // the default is not to print
  EXPECT_NE(drain(master_).find("¿Imprimir? [s/N] "), std::string::npos);
}

}  // namespace
}  // namespace window
