// voq73 import --db PATH TABLE FILE.csv [--dry-run]: loads the company's own
// rows of one table from a CSV file whose header names the columns, every row
// checked, all or nothing (company/import.h). The separator ("," or ";") is
// taken from the header and the encoding from the bytes (UTF-8, with or
// without a byte order mark, else Windows-1252), as a spreadsheet writes
// them; --separator and --encoding say otherwise, and the command says which
// it used.
//
// The file is read within bounds (kdata::read_csv_file): one over --max-size
// (512 MiB unless told) or with a line over 1 MiB is refused before it is in
// memory, and so is a device or a pipe that never ends.
//
// Exit status 0 loaded (or, with --dry-run, every row passed and nothing was
// loaded), 2 wrong options or a file with bad rows (each reported on stderr
// with its line and column; nothing loaded), 1 the file or the database could
// not be read or written.
#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/command.h"
#include "app/database.h"
#include "app/spanish_cli.h"
#include "company/csv.h"
#include "company/import.h"
#include "kdata/kdata.h"

namespace {

struct ImportOptions {
  std::string db;
  std::string table;
  std::string file;
  bool dry_run = false;
  std::string separator;  // empty: from the header
  std::string encoding;   // empty: from the bytes
  std::uint64_t max_size = kdata::kCsvDefaultMaxSize;
};

// A size as --max-size takes it: bytes, or with K, M or G (KiB, MiB, GiB).
std::optional<std::uint64_t> parse_size(const std::string& text) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc{} || end == text.data()) return std::nullopt;
  std::string_view unit(end, static_cast<std::size_t>(text.data() + text.size() - end));
  int shift = 0;
  if (unit == "K" || unit == "k")
    shift = 10;
  else if (unit == "M" || unit == "m")
    shift = 20;
  else if (unit == "G" || unit == "g")
    shift = 30;
  else if (!unit.empty())
    return std::nullopt;
  if (n == 0 || n > (std::uint64_t{1} << (50 - shift))) return std::nullopt;
  return n << shift;
}

std::string size_text(std::uint64_t bytes) {
  if (bytes % (1 << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  if (bytes % (1 << 10) == 0) return fmt::format("{} KiB", bytes >> 10);
  return fmt::format("{} bytes", bytes);
}

// The encoding --encoding names.
std::optional<kdata::CsvEncoding> named_encoding(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (name == "utf-8" || name == "utf8") return kdata::CsvEncoding::kUtf8;
  for (const char* latin : {"windows-1252", "cp1252", "latin-1", "latin1", "iso-8859-1"})
    if (name == latin) return kdata::CsvEncoding::kWindows1252;
  return std::nullopt;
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
  kdata::CsvFile file = kdata::read_csv_file(o.file, o.max_size);
  switch (file.refused) {
    case kdata::CsvFile::Refused::kNone:
      break;
    case kdata::CsvFile::Refused::kUnreadable:
      fmt::print(stderr, "voq73 import: no se pudo leer el archivo {}: {}\n", o.file, file.error);
      return 1;
    case kdata::CsvFile::Refused::kTooLarge:
      fmt::print(stderr,
                 "voq73 import: {} pasa de {}, el máximo que se lee (--max-size); no se cargó "
                 "ninguna fila\n",
                 o.file, size_text(o.max_size));
      return 2;
    case kdata::CsvFile::Refused::kLineTooLong:
      fmt::print(stderr,
                 "{}, línea {}: la línea pasa de {}, el máximo de una línea; no se cargó "
                 "ninguna fila\n",
                 o.file, file.line, size_text(kdata::kCsvMaxLine));
      return 2;
  }
  const std::string* csv = &file.bytes;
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
      sub.add_option_function<std::string>(
             "--max-size", [o](const std::string& v) { o->max_size = *parse_size(v); },
             "Tamaño máximo del archivo: bytes, o con K, M o G (por omisión 512M)")
          ->check([](const std::string& v) {
            return parse_size(v) ? std::string()
                                 : std::string("espera un tamaño como 512M, 64K o 1000000");
          });
      return [o] { return run_import(*o); };
    }};

}  // namespace
