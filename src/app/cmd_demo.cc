// voq73 demo: a demonstration company made from scratch, and the week's
// cheques printed for it without a single question.
#include <filesystem>
#include <memory>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "app/command.h"
#include "app/host.h"
#include "app/spanish_cli.h"
#include "company/demo.h"
#include "kdata/driver.h"
#include "kdata/kdata.h"

namespace fs = std::filesystem;

namespace {

struct DemoOptions {
  std::string dir = "demo";
  std::string db;  // a database of the user's (a PostgreSQL URL); else dir/demo.db
  int orders = 12;
  std::uint32_t seed = 1;
};

// The base of the output files: absolute when it fits the 60 characters the
// run can hold, else relative to the current folder.
std::string output_base(const fs::path& dir) {
  std::string absolute = (fs::absolute(dir) / "salida" / "PAGO").lexically_normal().string();
  if (absolute.size() <= 60) return absolute;
  return (dir / "salida" / "PAGO").lexically_normal().string();
}

// Removes the regular files of `folder` whose names `ours` claims.
template <class Claim>
void remove_files(const fs::path& folder, Claim ours) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.is_regular_file() && ours(e.path().filename().string())) fs::remove(e.path(), ec);
  }
}

std::vector<std::string> files_in(const fs::path& dir, const std::string& extension) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file() && e.path().extension() == extension) names.insert(e.path().string());
  return {names.begin(), names.end()};
}

int run_demo(const DemoOptions& o) {
  const fs::path dir = o.dir;
  const fs::path db_file = dir / "demo.db";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    fmt::print(stderr, "voq73 demo: no se pudo crear la carpeta {}: {}\n", dir.string(),
               ec.message());
    return 1;
  }
  // A demo always starts from a new company. Only the files a demo writes go;
  // anything else in the folder stays where it is.
  for (const char* stale : {"demo.db", "demo.db-wal", "demo.db-shm", "vista-previa.pdf"}) {
    if (!o.db.empty() && std::string_view(stale).starts_with("demo.db")) continue;
    fs::remove(dir / stale, ec);
  }
  remove_files(dir / "salida", [](const std::string& name) {
    return name.rfind("PAGO", 0) == 0 && (name.ends_with(".wmf") || name == "PAGO.mjx");
  });
  remove_files(dir / "correo", [](const std::string& name) {
    return name.ends_with(".eml") || name.ends_with(".motivo.txt");
  });
  fs::create_directories(dir / "salida", ec);

  // A database given is filled as it is: the fill refuses one that has orders.
  const std::string location = o.db.empty() ? "sqlite:" + db_file.string() : o.db;
  const std::string shown = o.db.empty() ? db_file.string() : kdata::driver::without_password(o.db);
  if (auto error = kdata::create_database(location)) {
    fmt::print(stderr, "voq73 demo: {}\n", *error);
    return 1;
  }
  std::vector<std::pair<std::string, char>> pending;
  {
    if (auto error = kdata::open_session(location)) {
      fmt::print(stderr, "voq73 demo: {}\n", *error);
      return 1;
    }
    auto error = kdata::fill_demo(kdata::session(), o.seed, o.orders);
    if (!error) pending = kdata::pending_orders(kdata::session());
    kdata::close_session();
    if (error) {
      fmt::print(stderr, "voq73 demo: {}\n", *error);
      return 1;
    }
  }

  app::RunOptions run;
  run.db = location;
  run.user = "cajero";
  run.application = "CXP";
  run.company = "01";
  run.string99 = "0";  // a posting run
  for (const auto& [cns, clase] : pending) run.select.emplace_back(std::string(1, clase), cns);
  run.dest = "Email";
  run.tmpfile = output_base(dir);
  run.print = false;
  run.print_source = "la demostración";
  run.preview_pdf = (dir / "vista-previa.pdf").string();
  run.outbox = (dir / "correo").string();
  run.never_wait = true;  // a demo asks nothing, even on a terminal

  std::string error;
  auto outcome = app::run_once(run, error);
  if (!outcome) {
    fmt::print(stderr, "voq73 demo: {}\n", error);
    return 1;
  }

  const auto pages = files_in(dir / "salida", ".wmf");
  const auto mails = files_in(dir / "correo", ".eml");
  fmt::print("\nResumen de la demostración\n");
  fmt::print("  Órdenes seleccionadas: {}\n", run.select.size());
  fmt::print("  Comprobantes impresos y contabilizados: {}\n", outcome->mail.size());
  fmt::print("  Órdenes con errores: {}\n", outcome->rru.size());
  for (const auto& text : outcome->rru) fmt::print("    - {}\n", text);
  fmt::print("  Páginas de la vista previa: {}\n", outcome->pages);
  fmt::print("  Archivos escritos:\n");
  fmt::print("    base de datos        {}\n", shown);
  fmt::print("    páginas y comprobantes ({}) en {}\n", pages.size(), (dir / "salida").string());
  if (fs::exists(run.tmpfile + ".mjx"))
    fmt::print("    lista de trabajo     {}.mjx\n", run.tmpfile);
  fmt::print("    correos ({})          en {}\n", mails.size(), run.outbox);
  if (fs::exists(run.preview_pdf)) fmt::print("    vista previa         {}\n", run.preview_pdf);
  fmt::print("  Vea los errores con: voq73 errors --db {}\n", shown);
  return outcome->global_response == 1 ? 0 : 3;
}

app::Command demo{"demo",
                  "Crea una empresa de demostración y corre con ella la impresión de cheques",
                  [](CLI::App& sub) -> app::Runner {
                    auto o = std::make_shared<DemoOptions>();
                    sub.add_option("--dir", o->dir, "Carpeta de la demostración (demo/)");
                    sub.add_option("--db", o->db,
                                   "Base de datos a llenar en lugar de DIR/demo.db (sqlite:RUTA "
                                   "o postgresql://...; debe estar sin órdenes)");
                    sub.add_option("--orders", o->orders,
                                   "Órdenes ordinarias correctas a generar (las globales y las "
                                   "de error vienen aparte)")
                        ->check(app::in_range(1, 1000));
                    sub.add_option("--seed", o->seed, "Semilla de los datos");
                    return [o] { return run_demo(*o); };
                  }};

}  // namespace
