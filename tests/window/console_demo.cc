// The console form on whatever terminal runs it: the progress window of a
// run advanced over N orders, the empty-selection message box, and the
// previewer over two page files. Run by hand:
//
//   window_console_demo [orders] [milliseconds per order]
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "text/text.h"
#include "voq73/data/progress_window.h"
#include "voq73/run/progress.h"
#include "window/console.h"

int main(int argc, char** argv) {
  int orders = argc > 1 ? std::atoi(argv[1]) : 500;
  int delay_ms = argc > 2 ? std::atoi(argv[2]) : 4;

  // The host counts the orders, as voq73 run does.
  int order = 0;
  window::ConsoleSettings settings;
  settings.progress_count = [&] { return window::ProgressCount{order, orders}; };
  window::ConsoleUi ui(std::move(settings));
  window::ScopedUi scoped(ui);

  voq73::PRG PRG;
  auto progress = voq73::prepare_progress_window(window::current(), PRG);
  voq73::open_progress_window(*progress, PRG);
  PRG.A_PROCESAR = voq73::kProgressSteps;
  PRG.ORDENES = orders;
  for (order = 1; order <= orders; ++order) {
    progress->set_text(voq73::PROGRESS_USERSTRING,
                       "Generando Cheques " + std::to_string(order * 100 / PRG.ORDENES));
    voq73::advance_progress(*progress, PRG);
    progress->display();
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  }

  window::message("No existen Comprobantes para Generar", "Revise", window::Icon::kStop);

  // Two empty files stand for the page files of a run; the previewer only
  // names them.
  char folder[] = "/tmp/voq73-demo-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  std::vector<std::string> pages;
  for (const char* name : {"/p1.wmf", "/p2.wmf"}) {
    pages.push_back(std::string(folder) + name);
    if (FILE* f = std::fopen(pages.back().c_str(), "w")) std::fclose(f);
  }
  auto previewer = window::current().make_previewer();
  previewer->init(pages);
  previewer->set_option(window::PreviewOption::kFitPage, true);
  previewer->set_option(window::PreviewOption::kPageNumbers, true);
  bool print = previewer->display(0, 1, 1, 1);
  previewer->shut_down();
  progress->close();
  std::printf("Respuesta del previsualizador: %s\n", print ? "imprimir" : "no imprimir");

  for (const auto& p : pages) unlink(p.c_str());
  rmdir(folder);
  return 0;
}
