// voq73 test-page [--db PATH] (--printer Q | -o FILE.pdf) [--layout NAME]:
// the alignment page of a layout (report/alignment_page.h), on plain paper,
// at the printer's alignment offsets (with --db, as `voq73 align` stored
// them: the queue's, or the print file's for -o). For a queue it also draws
// the edges the queue cannot print on (its media-*-margin-supported). It runs no order, posts
// nothing and draws no cheque number. Exit status 0 printed, 2 wrong
// options, 1 the page could not be made or printed.
#include <fmt/format.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/command.h"
#include "app/command_config.h"
#include "app/database.h"
#include "kdata/kdata.h"
#include "kdata/records.h"
#include "report/alignment_page.h"
#include "report/print_job.h"
#include "report/render.h"
#include "text/text.h"
#include "voq73/data/layout_file.h"

namespace {

struct Options {
  std::string config;
  std::string db;
  std::string printer;
  std::string out;
  std::string layout;
};

// The offsets stored for `key`; 0, 0 without a database or a row.
bool stored_offsets(const std::string& db, const std::string& key, int* x, int* y) {
  *x = *y = 0;
  if (db.empty()) return true;
  if (auto error = app::open_database(db)) {
    fmt::print(stderr, "voq73 test-page: {}\n", *error);
    return false;
  }
  auto& aji = kdata::session().AJI;
  aji.clear();
  aji.IMPRESORA = key;
  if (aji.try_fetch(aji.AJILLAVE) == kdata::kOk) {
    *x = aji.DESPLAZA_X;
    *y = aji.DESPLAZA_Y;
  }
  kdata::close_session();
  return true;
}

int run(Options o) {
  // The offsets of the configuration's database, when --db names none.
  if (!app::database_from_config("test-page", o.config, o.db)) return 2;
  if (o.printer.empty() == o.out.empty()) {
    fmt::print(stderr,
               "voq73 test-page: indique --printer COLA o -o ARCHIVO.pdf (uno de los dos)\n");
    return 2;
  }
  report::Layout layout;
  std::string why;
  if (!voq73::layout_named(o.layout, &layout, &why)) {
    fmt::print(stderr, "voq73 test-page: {}\n", why);
    return 2;
  }
  int x = 0, y = 0;
  const std::string key =
      o.out.empty() ? text::from_utf8(o.printer) : std::string(kdata::kPrintFileAlignment);
  if (!stored_offsets(o.db, key, &x, &y)) return 1;

  report::Margins margins;
  report::Status s;
  if (!o.printer.empty()) s = report::printer_margins(o.printer, &margins);
  report::Page page;
  if (s.ok()) s = report::alignment_page(layout, &page, o.printer.empty() ? nullptr : &margins);
  const std::string pdf_path = o.out.empty() ? (std::filesystem::temp_directory_path() /
                                                fmt::format("voq73-prueba-{}.pdf", ::getpid()))
                                                   .string()
                                             : o.out;
  report::PdfWriter pdf;
  if (s.ok()) s = pdf.add_page(report::shifted(page, x, y));
  if (s.ok()) s = pdf.save(pdf_path);
  report::SentJob sent;
  if (s.ok() && !o.printer.empty()) {
    s = report::send_pdf_to_cups(pdf_path, o.printer, "VOQ73 prueba de alineación", 1,
                                 report::Paper{page.width, page.height}, &sent);
    std::filesystem::remove(pdf_path);
  }
  if (!s.ok()) {
    fmt::print(stderr, "voq73 test-page: {}\n", s.message());
    return 1;
  }
  const std::string where =
      o.out.empty() ? fmt::format("la cola {} (trabajo {})", sent.queue, sent.job_id) : o.out;
  fmt::print(
      "Página de alineación de {} controles en {}, desplazada x {} y {} milésimas de "
      "pulgada.\n",
      layout.detail.controls.size(), where, x, y);
  return 0;
}

app::Runner setup(CLI::App& sub) {
  auto o = std::make_shared<Options>();
  app::add_config_option(sub, o->config);
  sub.add_option("--db", o->db,
                 "Base de datos de la que se toman los desplazamientos (voq73 align)");
  auto* printer = sub.add_option("--printer", o->printer, "Cola de CUPS");
  sub.add_option("-o", o->out, "Archivo PDF")->excludes(printer);
  sub.add_option("--layout", o->layout, "Formato (archivo .toml); sin él, el formato integrado");
  return [o] { return run(*o); };
}

const app::Command kTestPage{
    "test-page", "Imprime la página de alineación de un formato sobre papel blanco", setup};

}  // namespace
