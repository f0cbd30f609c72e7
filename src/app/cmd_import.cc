// voq73 import --db PATH TABLE FILE.csv [--dry-run]: loads the company's own
// rows of one table from a UTF-8 CSV file whose header names the columns,
// every row checked, all or nothing (kdata/import.h).
//
// Exit status 0 loaded (or, with --dry-run, every row passed and nothing was
// loaded), 2 wrong options or a file with bad rows (each reported on stderr
// with its line and column; nothing loaded), 1 the file or the database could
// not be read or written.
#include <fmt/format.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/command.h"
#include "app/database.h"
#include "kdata/import.h"
#include "kdata/kdata.h"

namespace {

struct ImportOptions {
  std::string db;
  std::string table;
  std::string file;
  bool dry_run = false;
};

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

bool importable(const std::string& table) {
  for (const char* t : kdata::importable_tables())
    if (table == t) return true;
  return false;
}

std::string importable_list() {
  std::string list;
  for (const char* t : kdata::importable_tables())
    list += (list.empty() ? "" : ", ") + std::string(t);
  return list;
}

int run_import(const ImportOptions& o) {
  if (!importable(o.table)) {
    fmt::print(stderr, "voq73 import: no se cargan filas en la tabla {}; se cargan {}\n", o.table,
               importable_list());
    return 2;
  }
  std::optional<std::string> csv = read_file(o.file);
  if (!csv) {
    fmt::print(stderr, "voq73 import: no se pudo leer el archivo {}\n", o.file);
    return 1;
  }
  if (auto error = app::open_database(o.db)) {
    fmt::print(stderr, "voq73 import: {}\n", *error);
    return 1;
  }
  kdata::ImportOutcome outcome = kdata::import_csv(kdata::session(), o.table, *csv, o.dry_run);
  kdata::close_session();

  for (const kdata::ImportProblem& p : outcome.problems) {
    fmt::print(stderr, "{}, línea {}{}: {}\n", o.file, p.line,
               p.column.empty() ? "" : ", columna " + p.column, p.message);
  }
  if (outcome.failure) {
    fmt::print(stderr, "voq73 import: {}; no se cargó ninguna fila\n", *outcome.failure);
    return 1;
  }
  if (!outcome.problems.empty()) {
    fmt::print(stderr, "voq73 import: {} problema(s) en {}; no se cargó ninguna fila\n",
               outcome.problems.size(), o.file);
    return 2;
  }
  if (o.dry_run) {
    fmt::print("{}: {} filas revisadas, todas correctas; no se cargó nada (--dry-run)\n", o.table,
               outcome.rows);
  } else {
    fmt::print("{}: {} filas cargadas de {}\n", o.table, outcome.rows, o.file);
  }
  return 0;
}

app::Command import{
    "import", "Carga las filas de una tabla desde un archivo CSV (todas o ninguna)",
    [](CLI::App& sub) -> app::Runner {
      auto o = std::make_shared<ImportOptions>();
      sub.add_option("--db", o->db, "Archivo de la base de datos (sqlite:RUTA)")->required();
      sub.add_option("table", o->table, "Tabla: " + importable_list())->required();
      sub.add_option("file", o->file, "Archivo CSV en UTF-8, con una fila de encabezado")
          ->required();
      sub.add_flag("--dry-run", o->dry_run, "Revisar las filas sin cargar nada");
      return [o] { return run_import(*o); };
    }};

}  // namespace
