// voq73 import --db PATH TABLE FILE.csv [--dry-run]: loads the company's own
// rows of one table from a CSV file whose header names the columns, every row
// checked, all or nothing (kdata/import.h). The separator ("," or ";") is
// taken from the header and the encoding from the bytes (UTF-8, with or
// without a byte order mark, else Windows-1252), as a spreadsheet writes
// them; --separator and --encoding say otherwise, and the command says which
// it used.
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
#include "app/spanish_cli.h"
#include "kdata/csv.h"
#include "kdata/import.h"
#include "kdata/kdata.h"

namespace {

struct ImportOptions {
  std::string db;
  std::string table;
  std::string file;
  bool dry_run = false;
  std::string separator;  // empty: from the header
  std::string encoding;   // empty: from the bytes
};

// The encoding --encoding names.
std::optional<kdata::CsvEncoding> named_encoding(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (name == "utf-8" || name == "utf8") return kdata::CsvEncoding::kUtf8;
  for (const char* latin : {"windows-1252", "cp1252", "latin-1", "latin1", "iso-8859-1"})
    if (name == latin) return kdata::CsvEncoding::kWindows1252;
  return std::nullopt;
}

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
  kdata::CsvEncoding encoding = kdata::detect_encoding(*csv);
  if (!o.encoding.empty()) {
    // A UTF-8 file keeps its mark out of the first column's name either way.
    encoding = *named_encoding(o.encoding);
    if (encoding == kdata::CsvEncoding::kUtf8 && csv->starts_with("\xEF\xBB\xBF"))
      encoding = kdata::CsvEncoding::kUtf8WithBom;
    if (encoding != kdata::CsvEncoding::kWindows1252 && !kdata::is_utf8(*csv)) {
      fmt::print(stderr,
                 "voq73 import: {} no está en UTF-8 (tiene bytes que UTF-8 no admite); sin "
                 "--encoding se lee como Windows-1252\n",
                 o.file);
      return 2;
    }
  }
  const std::string utf8 = kdata::csv_text_utf8(*csv, encoding);
  const char separator = o.separator.empty() ? kdata::detect_separator(utf8) : o.separator[0];
  fmt::print("{}: separador '{}', codificación {}\n", o.file, separator,
             kdata::encoding_name(encoding));
  if (auto error = app::open_database(o.db)) {
    fmt::print(stderr, "voq73 import: {}\n", *error);
    return 1;
  }
  kdata::ImportOutcome outcome =
      kdata::import_csv(kdata::session(), o.table, utf8, o.dry_run, separator);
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
      sub.add_option("file", o->file,
                     "Archivo CSV con una fila de encabezado (UTF-8 o Windows-1252; separado "
                     "por comas o por punto y coma)")
          ->required();
      sub.add_option("--separator", o->separator,
                     "Separador de los campos: , o ; (por omisión, el del encabezado)")
          ->check(app::one_of({",", ";"}));
      sub.add_option("--encoding", o->encoding,
                     "Codificación: utf-8 o windows-1252 (también latin-1); por omisión, UTF-8 "
                     "si los bytes lo son y si no Windows-1252")
          ->check([](const std::string& v) {
            return named_encoding(v) ? std::string()
                                     : std::string(
                                           "codificación desconocida: utf-8 o "
                                           "windows-1252");
          });
      sub.add_flag("--dry-run", o->dry_run, "Revisar las filas sin cargar nada");
      return [o] { return run_import(*o); };
    }};

}  // namespace
