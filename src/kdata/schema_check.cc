#include "kdata/schema_check.h"

#include <fmt/format.h>

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "kdata/driver.h"
#include "kdata/kdata.h"

namespace kdata {

namespace {

// The tables schema.sql creates, read from the schema itself so that the
// check cannot drift from it.
std::set<std::string> schema_tables() {
  constexpr std::string_view kCreate = "CREATE TABLE IF NOT EXISTS ";
  std::set<std::string> tables;
  std::string_view sql = schema_sql();
  for (std::size_t at = sql.find(kCreate); at != std::string_view::npos;
       at = sql.find(kCreate, at)) {
    at += kCreate.size();
    std::size_t end = sql.find_first_of(" (\n", at);
    tables.emplace(sql.substr(at, end - at));
  }
  return tables;
}

// The columns schema.sql gives each table, each with its definition as
// written ("FORMATO TEXT DEFAULT ''"), for adding it to an older table.
std::map<std::string, std::vector<std::pair<std::string, std::string>>> schema_columns() {
  constexpr std::string_view kCreate = "CREATE TABLE IF NOT EXISTS ";
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> columns;
  std::string_view sql = schema_sql();
  for (std::size_t at = sql.find(kCreate); at != std::string_view::npos;
       at = sql.find(kCreate, at)) {
    at += kCreate.size();
    std::size_t end = sql.find_first_of(" (\n", at);
    auto& table = columns[std::string(sql.substr(at, end - at))];
    std::size_t body = sql.find("(\n", end);
    std::size_t close = sql.find("\n);", body);
    if (body == std::string_view::npos || close == std::string_view::npos) continue;
    // One column a line; a line may end in a comma and a comment, and a
    // comment may stand on a line of its own.
    for (std::size_t line = body + 2; line < close;) {
      std::size_t next = sql.find('\n', line);
      if (next == std::string_view::npos || next > close) next = close;
      std::string_view text = sql.substr(line, next - line);
      line = next + 1;
      if (std::size_t dash = text.find("--"); dash != std::string_view::npos)
        text = text.substr(0, dash);
      while (!text.empty() && (text.back() == ' ' || text.back() == ',')) text.remove_suffix(1);
      while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
      if (text.empty()) continue;
      table.emplace_back(std::string(text.substr(0, text.find(' '))), std::string(text));
    }
  }
  return columns;
}

// The columns table `table` has in the database; nullopt when they cannot be read.
std::optional<std::set<std::string>> present_columns(driver::Connection& c,
                                                     const std::string& table, std::string& error) {
  auto statement = c.prepare("SELECT name FROM pragma_table_info(?)");
  if (!statement) {
    error = c.last_error();
    return std::nullopt;
  }
  statement->bind_text(1, table);
  std::set<std::string> names;
  driver::Step step;
  while ((step = statement->step()) == driver::Step::kRow) names.emplace(statement->column_text(0));
  if (step != driver::Step::kDone) {
    error = c.last_error();
    return std::nullopt;
  }
  return names;
}

std::optional<std::int64_t> user_version(driver::Connection& c, std::string& error) {
  auto statement = c.prepare("PRAGMA user_version");
  if (!statement || statement->step() != driver::Step::kRow) {
    error = c.last_error();
    return std::nullopt;
  }
  return statement->column_int(0);
}

std::string path_of(std::string_view location) {
  constexpr std::string_view kSqlite = "sqlite:";
  if (location.starts_with(kSqlite)) location.remove_prefix(kSqlite.size());
  return std::string(location);
}

}  // namespace

std::optional<SchemaState> schema_state(driver::Connection& c, std::string& error) {
  auto version = user_version(c, error);
  if (!version) return std::nullopt;
  if (*version > kSchemaVersion) return SchemaState::kNewer;
  auto statement = c.prepare("SELECT name FROM sqlite_master WHERE type = 'table'");
  if (!statement) {
    error = c.last_error();
    return std::nullopt;
  }
  const std::set<std::string> wanted = schema_tables();
  std::size_t present = 0;
  driver::Step step;
  while ((step = statement->step()) == driver::Step::kRow)
    present += wanted.count(std::string(statement->column_text(0)));
  if (step != driver::Step::kDone) {
    error = c.last_error();
    return std::nullopt;
  }
  if (present == 0) return SchemaState::kForeign;
  if (present < wanted.size() || *version < kSchemaVersion) return SchemaState::kOlder;
  // A table of an older schema may lack a column added since.
  for (const auto& [table, columns] : schema_columns()) {
    auto have = present_columns(c, table, error);
    if (!have) return std::nullopt;
    for (const auto& column : columns)
      if (!have->count(column.first)) return SchemaState::kOlder;
  }
  return SchemaState::kCurrent;
}

std::optional<std::string> check_database(std::string_view location) {
  if (location.starts_with("postgres")) return std::nullopt;  // open_session says why not
  const std::string path = path_of(location);
  std::string error;
  auto connection = driver::open_sqlite(path, false, &error);
  if (!connection) return std::nullopt;
  auto state = schema_state(*connection, error);
  if (!state)
    return fmt::format("No se pudo leer el esquema de la base de datos \"{}\" ({})", path, error);
  const std::string init = fmt::format("voq73 init-db --db {}", location);
  switch (*state) {
    case SchemaState::kCurrent:
      return std::nullopt;
    case SchemaState::kForeign:
      return fmt::format(
          "\"{}\" no es una base de datos de voq73: no tiene sus tablas. \"{}\" crea las tablas.",
          path, init);
    case SchemaState::kOlder:
      return fmt::format(
          "La base de datos \"{}\" es de una versión anterior de voq73 (le faltan tablas, "
          "columnas o la marca de su versión). \"{}\" la pone al día sin tocar sus datos.",
          path, init);
    case SchemaState::kNewer:
      break;
  }
  return fmt::format(
      "La base de datos \"{}\" es de una versión más reciente de voq73 que este programa (que "
      "conoce hasta la versión {} del esquema); use esa versión del programa.",
      path, kSchemaVersion);
}

std::optional<std::string> refuse_newer_schema(driver::Connection& c, const std::string& path) {
  std::string error;
  auto version = user_version(c, error);
  if (!version)
    return fmt::format("No se pudo leer el esquema de la base de datos \"{}\" ({})", path, error);
  if (*version <= kSchemaVersion) return std::nullopt;
  return fmt::format(
      "La base de datos \"{}\" es de una versión más reciente de voq73 (esquema {}; este programa "
      "escribe el {}); no se cambió nada.",
      path, *version, kSchemaVersion);
}

std::optional<std::string> add_missing_columns(driver::Connection& c, const std::string& path) {
  for (const auto& [table, columns] : schema_columns()) {
    std::string error;
    auto have = present_columns(c, table, error);
    if (!have) return fmt::format("No se pudo leer la tabla {} de \"{}\" ({})", table, path, error);
    for (const auto& [name, definition] : columns) {
      if (have->count(name)) continue;
      if (c.execute_script(fmt::format("ALTER TABLE {} ADD COLUMN {}", table, definition)) !=
          driver::Step::kDone)
        return fmt::format("No se pudo agregar la columna {}.{} en \"{}\" ({})", table, name, path,
                           c.last_error());
    }
  }
  return std::nullopt;
}

std::optional<std::string> mark_schema_version(driver::Connection& c, const std::string& path) {
  if (c.execute_script(fmt::format("PRAGMA user_version = {}", kSchemaVersion)) ==
      driver::Step::kDone)
    return std::nullopt;
  return fmt::format("No se pudo marcar la versión del esquema en \"{}\" ({})", path,
                     c.last_error());
}

}  // namespace kdata
