// voq73 layout: the layout files of the cheque forms
// (voq73/data/layout_file.h; the format is docs/formatos.md).
//
//   --check FILE [--printer Q]   every error of FILE with its line, and its
//                                warnings; with --printer, also the controls
//                                inside that queue's unprintable margins
//   --export [--db PATH --account BANK:ACCOUNT] -o FILE
//                                writes the built-in layout, or the one the
//                                account names, as a complete file to start from
//   --reference [-o FILE]        the format reference (docs/formatos.md)
//
// Exit status 0 done (for --check: usable, warnings allowed), 1 the file has
// errors or could not be written or read, 2 wrong options.
#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/command.h"
#include "app/database.h"
#include "kdata/kdata.h"
#include "report/file_write.h"
#include "report/print_job.h"
#include "voq73/data/layout_file.h"
#include "voq73/data/layout_format.h"
#include "voq73/data/voucher_layout.h"
#include "voq73/run/bank_layouts.h"

namespace {

struct Options {
  std::string check;
  std::string printer;
  bool exporting = false;
  bool reference = false;
  std::string db;
  std::string account;
  std::string out;
};

int check(const Options& o) {
  std::unique_ptr<voq73::PrinterMargins> printer;
  if (!o.printer.empty()) {
    printer = std::make_unique<voq73::PrinterMargins>();
    printer->queue = o.printer;
    if (report::Status s = report::printer_margins(o.printer, &printer->margins); !s.ok()) {
      fmt::print(stderr, "voq73 layout: {}\n", s.message());
      return 1;
    }
  }
  report::Layout layout;
  int errors = 0;
  for (const auto& p : voq73::check_layout_file(o.check, &layout, printer.get())) {
    errors += p.warning ? 0 : 1;
    const char* kind = p.warning ? "aviso" : "error";
    if (p.line > 0)
      fmt::print("{}:{}: {}: {}\n", o.check, p.line, kind, p.message);
    else
      fmt::print("{}: {}: {}\n", o.check, kind, p.message);
  }
  if (errors > 0) return 1;
  fmt::print("{}: formato correcto, {} controles.\n", o.check, layout.detail.controls.size());
  return 0;
}

bool write_file(const std::string& path, const std::string& text) {
  report::Status written = report::write_whole_file(path, text, "el formato");
  if (!written.ok()) {
    fmt::print(stderr, "voq73 layout: {}\n", written.message());
    return false;
  }
  return true;
}

// The layout file the account BANK:ACCOUNT names; "" for the built-in one.
bool account_layout(const Options& o, std::string* path, std::string* title) {
  const auto colon = o.account.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == o.account.size()) {
    fmt::print(stderr, "voq73 layout: --account espera BANCO:CUENTA, no \"{}\"\n", o.account);
    return false;
  }
  const std::string bank = o.account.substr(0, colon), number = o.account.substr(colon + 1);
  if (auto error = app::open_database(o.db)) {
    fmt::print(stderr, "voq73 layout: {}\n", *error);
    return false;
  }
  std::vector<voq73::AccountLayout> accounts;
  std::string why;
  const bool read = voq73::accounts_with_layouts(&accounts, &why);
  kdata::close_session();
  if (!read) {
    fmt::print(stderr, "voq73 layout: {}\n", why);
    return false;
  }
  for (const auto& a : accounts)
    if (a.bank == bank && a.account == number) {
      *path = a.path;
      *title = fmt::format("cuenta {} del banco {} ({})", number, bank, a.path);
      return true;
    }
  *path = "";
  *title = fmt::format("cuenta {} del banco {}, que imprime en el formato integrado", number, bank);
  return true;
}

int export_layout(const Options& o) {
  if (o.out.empty()) {
    fmt::print(stderr, "voq73 layout: --export necesita -o ARCHIVO.toml\n");
    return 2;
  }
  if (!o.account.empty() && o.db.empty()) {
    fmt::print(stderr, "voq73 layout: --account necesita --db\n");
    return 2;
  }
  std::string path, title = "el formato integrado";
  if (!o.account.empty() && !account_layout(o, &path, &title)) return 1;
  report::Layout layout;
  std::string why;
  if (!voq73::layout_named(path, &layout, &why)) {
    fmt::print(stderr, "voq73 layout: {}\n", why);
    return 1;
  }
  // The built-in page's overlaps are its design: the file says so.
  if (path.empty()) voq73::declare_overlaps(&layout);
  if (!write_file(o.out, voq73::layout_file_text(layout, title))) return 1;
  fmt::print("{}: {}, {} controles.\n", o.out, title, layout.detail.controls.size());
  return 0;
}

int run(const Options& o) {
  const int modes = (o.check.empty() ? 0 : 1) + (o.exporting ? 1 : 0) + (o.reference ? 1 : 0);
  if (modes != 1) {
    fmt::print(stderr, "voq73 layout: indique una de --check ARCHIVO, --export o --reference\n");
    return 2;
  }
  if (!o.printer.empty() && o.check.empty()) {
    fmt::print(stderr, "voq73 layout: --printer va con --check\n");
    return 2;
  }
  if (!o.check.empty()) return check(o);
  if (o.exporting) return export_layout(o);
  const std::string reference = voq73::layout_reference();
  if (o.out.empty()) {
    std::fwrite(reference.data(), 1, reference.size(), stdout);
    return 0;
  }
  return write_file(o.out, reference) ? 0 : 1;
}

app::Runner setup(CLI::App& sub) {
  auto o = std::make_shared<Options>();
  sub.add_option("--check", o->check, "Archivo de formato (.toml) que revisar");
  sub.add_option("--printer", o->printer,
                 "Con --check: cola de CUPS cuyos márgenes no imprimibles se revisan");
  sub.add_flag("--export", o->exporting,
               "Escribe el formato integrado, o el de --account, como archivo completo");
  sub.add_option("--db", o->db, "Base de datos de la cuenta (sqlite:RUTA)");
  sub.add_option("--account", o->account, "Con --export: la cuenta BANCO:CUENTA");
  sub.add_flag("--reference", o->reference, "Escribe la referencia del formato (Markdown)");
  sub.add_option("-o", o->out, "Archivo que escribir");
  return [o] { return run(*o); };
}

const app::Command kLayout{"layout", "Revisa, exporta y documenta los formatos de cheque", setup};

}  // namespace
