/*
 * Decides whether a database carries this program's tables, columns and version mark, and brings
 * an older one's columns and mark up to date. What is expected is parsed out of the embedded
 * schema text; what exists is asked of the engine's catalogue, in capitals, so that the two
 * compare as plain strings. schema_state() joins both into one verdict, which check_database()
 * turns into a message for the user. create_database() depends on the order refuse_newer_schema(),
 * add_missing_columns(), the schema script, mark_schema_version(). No state is kept between calls.
 */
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

// The one-row table that carries the schema's version on PostgreSQL, which
// has no counterpart of SQLite's user_version for a database.
constexpr std::string_view kVersionTable = "ESQUEMA_VOQ73";

// The tables schema.sql creates, read from the schema itself so that the
// check cannot drift from it. RRU_DIARIO is left out: the journal's drain
// makes it when it first needs it, so a database made before the schema
// listed it is not older for its lack.
std::set<std::string> schema_tables() {
  constexpr std::string_view kCreate = "CREATE TABLE IF NOT EXISTS ";
  std::set<std::string> tables;
  std::string_view sql = schema_sql();
  for (std::size_t at = sql.find(kCreate); at != std::string_view::npos;
       at = sql.find(kCreate, at)) {
    // Stepping past the match leaves `at` on the table's name and also makes the next find() look
    // further on; without it the loop would find the same statement for ever.
    at += kCreate.size();
    std::size_t end = sql.find_first_of(" (\n", at);
    tables.emplace(sql.substr(at, end - at));
  }
  tables.erase("RRU_DIARIO");
  return tables;
}

// The names of the database's tables, in capitals (PostgreSQL keeps the
// unquoted names of the schema in small letters).
std::optional<std::set<std::string>> database_tables(driver::Connection& c, std::string& error) {
  auto statement = c.prepare(c.engine() == driver::Engine::kSqlite
                                 ? "SELECT upper(name) FROM sqlite_master WHERE type = 'table'"
                                 : "SELECT upper(table_name) FROM information_schema.tables "
                                   "WHERE table_schema = current_schema()");
  if (!statement) {
    error = c.last_error();
    return std::nullopt;
  }
  std::set<std::string> tables;
  driver::Step step;
  while ((step = statement->step()) == driver::Step::kRow)
    tables.emplace(statement->column_text(0));
  // The loop ends on anything but a row, so only kDone proves the list complete. A partial list is
  // dropped, since tables missing from it would make a sound database look older or foreign.
  if (step != driver::Step::kDone) {
    error = c.last_error();
    return std::nullopt;
  }
  return tables;
}

// The columns schema.sql gives each table, with their definitions as written
// ("NIT TEXT DEFAULT ''"): one column a line between "CREATE TABLE ... (" and
// ");", its comment and final comma left out.
std::map<std::string, std::vector<std::pair<std::string, std::string>>> schema_columns(
    driver::Engine engine) {
  constexpr std::string_view kCreate = "CREATE TABLE IF NOT EXISTS ";
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> columns;
  // The text is asked for by engine because add_missing_columns() runs these definitions as they
  // stand, so the types must be the engine's own.
  std::string_view sql = schema_sql(engine);
  for (std::size_t at = sql.find(kCreate); at != std::string_view::npos;
       at = sql.find(kCreate, at)) {
    at += kCreate.size();
    std::size_t name_end = sql.find_first_of(" (\n", at);
    auto& table = columns[std::string(sql.substr(at, name_end - at))];
    // When no line break follows, npos + 1 wraps to 0, which the loop below takes as the end of
    // the text.
    std::size_t line = sql.find('\n', at) + 1;
    while (line != 0 && line < sql.size()) {
      std::size_t end = sql.find('\n', line);
      std::string_view text = sql.substr(line, end - line);
      line = end == std::string_view::npos ? 0 : end + 1;
      // Only a parenthesis in the first column closes the table; an indented one would be read as
      // a column.
      if (text.starts_with(")")) break;
      // For "  NIT TEXT DEFAULT '',  -- x" the cut at "--" and the two trims leave "NIT TEXT
      // DEFAULT ''". The cut does not look at quotes, so a default in the schema must not contain
      // "--".
      text = text.substr(0, text.find("--"));
      while (!text.empty() && (text.back() == ' ' || text.back() == ',')) text.remove_suffix(1);
      while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
      if (text.empty()) continue;
      // The first word is the name and the whole text the definition, ready for ADD COLUMN. The
      // name is not put in capitals here, so the schema has to write it so to match
      // table_columns(). A table constraint on a line of its own would count as a column named by
      // its first word.
      table.emplace_back(std::string(text.substr(0, text.find(' '))), std::string(text));
    }
  }
  return columns;
}

// The columns a table of the database has, in capitals; empty when it has no
// such table.
std::optional<std::set<std::string>> table_columns(driver::Connection& c, const std::string& table,
                                                   std::string& error) {
  auto statement =
      c.prepare(c.engine() == driver::Engine::kSqlite
                    ? "SELECT upper(name) FROM pragma_table_info(?)"
                    : "SELECT upper(column_name) FROM information_schema.columns "
                      "WHERE table_schema = current_schema() AND upper(table_name) = ?");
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

// The version mark, or 0 for a database never marked. SQLite gives 0 by itself; on PostgreSQL the
// table is looked up first, because selecting from a missing one would be an error rather than an
// answer.
std::optional<std::int64_t> user_version(driver::Connection& c, std::string& error) {
  if (c.engine() == driver::Engine::kPostgresql) {
    auto tables = database_tables(c, error);
    if (!tables) return std::nullopt;
    if (!tables->contains(std::string(kVersionTable))) return 0;
  }
  auto statement = c.prepare(c.engine() == driver::Engine::kSqlite
                                 ? std::string("PRAGMA user_version")
                                 : fmt::format("SELECT max(VERSION) FROM {}", kVersionTable));
  // Both statements yield a row when they succeed, max() even over an empty table, so anything but
  // a row is a failure.
  if (!statement || statement->step() != driver::Step::kRow) {
    error = c.last_error();
    return std::nullopt;
  }
  return statement->column_int(0);
}

// The location as messages show it: without the "sqlite:" prefix, and passed through
// without_password() because a PostgreSQL URI can carry one.
std::string shown_of(std::string_view location) {
  constexpr std::string_view kSqlite = "sqlite:";
  if (location.starts_with(kSqlite)) location.remove_prefix(kSqlite.size());
  return driver::without_password(location);
}

}  // namespace

// The order of the tests matters. A mark of 7 against kSchemaVersion 6 is kNewer whatever the
// tables are, since this program cannot judge a later schema. kForeign comes before kOlder because
// an unrelated database usually has mark 0 too, and would otherwise pass for an old one of ours.
std::optional<SchemaState> schema_state(driver::Connection& c, std::string& error) {
  auto version = user_version(c, error);
  if (!version) return std::nullopt;
  if (*version > kSchemaVersion) return SchemaState::kNewer;
  auto tables = database_tables(c, error);
  if (!tables) return std::nullopt;
  std::size_t present = 0;
  const std::set<std::string> wanted = schema_tables();
  // count() on a set gives 0 or 1, so `present` ends as the number of wanted tables that exist,
  // from 0 to wanted.size().
  for (const std::string& t : wanted) present += tables->count(t);
  if (present == 0) return SchemaState::kForeign;
  if (present < wanted.size() || *version < kSchemaVersion) return SchemaState::kOlder;
  // A table of an older schema may lack a column added since.
  for (const auto& [table, columns] : schema_columns(c.engine())) {
    auto have = table_columns(c, table, error);
    if (!have) return std::nullopt;
    for (const auto& column : columns)
      if (!have->count(column.first)) return SchemaState::kOlder;
  }
  return SchemaState::kCurrent;
}

std::optional<std::vector<std::string>> foreign_tables(driver::Connection& c, std::string& error) {
  auto tables = database_tables(c, error);
  if (!tables) return std::nullopt;
  std::set<std::string> ours = schema_tables();
  // schema_tables() leaves this table out, so it has to be added back; otherwise create_database()
  // would refuse a database of ours whose journal had once been drained.
  ours.insert("RRU_DIARIO");
  ours.insert(std::string(kVersionTable));
  std::vector<std::string> foreign;
  // SQLite's internal tables, such as sqlite_sequence, are not another program's; the prefix is in
  // capitals because the names were read through upper(). Walking a set gives the result its
  // sorted order.
  for (const std::string& t : *tables)
    if (!ours.count(t) && !t.starts_with("SQLITE_")) foreign.push_back(t);
  return foreign;
}

std::optional<std::string> check_database(std::string_view location, bool read_only) {
  const std::string path = shown_of(location);
  std::string error;
  std::unique_ptr<driver::Connection> connection;
  if (driver::is_postgresql_url(location)) {
    connection = read_only ? driver::open_postgresql_read_only(std::string(location), &error)
                           : driver::open_postgresql(std::string(location), &error);
  } else {
    constexpr std::string_view kSqlite = "sqlite:";
    std::string_view file = location;
    if (file.starts_with(kSqlite)) file.remove_prefix(kSqlite.size());
    // The false is the create argument, as in connect() of session.cc: a check asks for no new
    // file when the path does not exist.
    connection = read_only ? driver::open_sqlite_read_only(std::string(file), &error)
                           : driver::open_sqlite(std::string(file), false, &error);
  }
  if (!connection) return std::nullopt;
  auto state = schema_state(*connection, error);
  if (!state)
    return fmt::format("No se pudo leer el esquema de la base de datos \"{}\" ({})", path, error);
  const std::string init = fmt::format("voq73 init-db --db {}", shown_of(location));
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
    // Leaves the switch for the message below it, so that the function returns a value on every
    // path.
    case SchemaState::kNewer:
      break;
  }
  return fmt::format(
      "La base de datos \"{}\" es de una versión más reciente de voq73 que este programa (que "
      "conoce hasta la versión {} del esquema); use esa versión del programa.",
      path, kSchemaVersion);
}

// Marks 0 to 6 pass when kSchemaVersion is 6, and 7 is refused. It has to run before
// add_missing_columns() and mark_schema_version(), which do not look at the old mark and would
// alter a newer database and mark it down.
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

// Each column is added by a statement of its own, with no transaction opened here. After a failure
// the columns already added may stay, and the next run passes over them because it reads the
// table's columns afresh.
std::optional<std::string> add_missing_columns(driver::Connection& c, const std::string& path) {
  std::string error;
  for (const auto& [table, columns] : schema_columns(c.engine())) {
    auto have = table_columns(c, table, error);
    if (!have) break;
    if (have->empty()) continue;  // the schema creates it whole
    for (const auto& [name, definition] : columns) {
      if (have->count(name)) continue;
      if (c.execute_script(fmt::format("ALTER TABLE {} ADD COLUMN {}", table, definition)) !=
          driver::Step::kDone) {
        error = c.last_error();
        break;
      }
    }
    // The break above leaves only the loop over columns; a non-empty `error` carries the failure
    // out of the loop over tables and on to the message.
    if (!error.empty()) break;
  }
  if (error.empty()) return std::nullopt;
  return fmt::format("No se pudieron agregar las columnas nuevas en \"{}\" ({})", path, error);
}

std::optional<std::string> mark_schema_version(driver::Connection& c, const std::string& path) {
  // On PostgreSQL the three statements run as one (a script is one implicit
  // transaction there), so the table never stands empty.
  std::string mark =
      c.engine() == driver::Engine::kSqlite
          ? fmt::format("PRAGMA user_version = {}", kSchemaVersion)
          : fmt::format(
                "CREATE TABLE IF NOT EXISTS {0} (VERSION INTEGER NOT NULL); DELETE FROM {0}; "
                "INSERT INTO {0} (VERSION) VALUES ({1})",
                kVersionTable, kSchemaVersion);
  if (c.execute_script(mark) == driver::Step::kDone) return std::nullopt;
  return fmt::format("No se pudo marcar la versión del esquema en \"{}\" ({})", path,
                     c.last_error());
}

}  // namespace kdata
