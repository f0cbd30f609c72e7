#include "company/schema_doc.h"

#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "kdata/kdata.h"
#include "kdata/records.h"

namespace kdata {
namespace {

// Every record of the library, for the widths of its fields.
const RecordInfo* const kRecords[] = {
    &record_info<CBTRecord>(),  &record_info<CUIRecord>(),  &record_info<BCORecord>(),
    &record_info<CIGRecord>(),  &record_info<IPFRecord>(),  &record_info<GCSPRecord>(),
    &record_info<TDRRecord>(),  &record_info<WDUMRecord>(), &record_info<WQBSRecord>(),
    &record_info<CIGTRecord>(), &record_info<RRURecord>(),  &record_info<MBCRecord>(),
    &record_info<MBCDRecord>(), &record_info<FCTIRecord>(), &record_info<CUERecord>(),
    &record_info<FPFRecord>(),  &record_info<CIGDRecord>(), &record_info<CIGHRecord>(),
    &record_info<PRORecord>(),  &record_info<FCTRecord>(),  &record_info<EPRRecord>(),
    &record_info<BCTRecord>(),  &record_info<BCURecord>(),  &record_info<MCHFileRecord>(),
    &record_info<MCPRecord>(),  &record_info<SACRecord>(),  &record_info<CBTNRecord>(),
    &record_info<TRCRecord>(),  &record_info<CUZRecord>(),  &record_info<CIGNRecord>(),
    &record_info<GCSSRecord>(), &record_info<VSVRecord>(),  &record_info<PRMRecord>(),
    &record_info<AJIRecord>(),  &record_info<CHQRecord>(),  &record_info<CHQHRecord>(),
    &record_info<CHQRRecord>(),
};

const RecordInfo* record_of(std::string_view table) {
  for (const RecordInfo* info : kRecords)
    if (table == info->table) return info;
  return nullptr;
}

// The field of `column` as the record holds it.
std::string in_memory(const RecordInfo* info, std::string_view column) {
  if (info && info->auto_id && column == info->auto_id) return "numbered by the database";
  if (!info) return "?";
  for (const Field& f : info->fields) {
    if (column != f.name) continue;
    switch (f.kind) {
      case FieldKind::kText:
        return fmt::format("T({})", f.size);
      case FieldKind::kZText:
        return fmt::format("Z({}): up to {} characters", f.size, f.size - 1);
      case FieldKind::kLong:
        return "LONG";
      case FieldKind::kShort:
        return "SHORT";
      case FieldKind::kByte:
        return "BYTE";
      case FieldKind::kReal:
        return "REAL";
      case FieldKind::kDate:
        return "DATE, YYYY-MM-DD";
      case FieldKind::kTime:
        return "TIME, HH:MM:SS.cc";
      case FieldKind::kDateTime:
        return "DATE and TIME, YYYY-MM-DD HH:MM:SS.cc";
    }
  }
  return "?";
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == ',')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == ',')) s.remove_suffix(1);
  return s;
}

struct Column {
  std::string name, type, role;
};

struct Table {
  std::string name, role;
  std::vector<Column> columns;
  std::vector<std::string> keys;
};

// The tables of the schema text, with the comments that precede a table and
// end a column's line.
std::vector<Table> parse(std::string_view sql) {
  std::vector<Table> tables;
  std::string comment;
  Table* open = nullptr;
  while (!sql.empty()) {
    std::size_t end = sql.find('\n');
    std::string_view line = sql.substr(0, end);
    sql = end == std::string_view::npos ? std::string_view{} : sql.substr(end + 1);

    constexpr std::string_view kTable = "CREATE TABLE IF NOT EXISTS ";
    constexpr std::string_view kIndex = " INDEX IF NOT EXISTS ";
    if (line.starts_with("--")) {
      comment = trim(line.substr(2));
    } else if (line.starts_with(kTable)) {
      std::string_view rest = line.substr(kTable.size());
      tables.push_back({std::string(rest.substr(0, rest.find(' '))), comment, {}, {}});
      open = &tables.back();
    } else if (open && line.starts_with("  ")) {
      std::string_view role;
      if (std::size_t dashes = line.find("--"); dashes != std::string_view::npos) {
        role = trim(line.substr(dashes + 2));
        line = line.substr(0, dashes);
      }
      line = trim(line);
      std::string_view name = line.substr(0, line.find(' '));
      std::string_view type = trim(line.substr(name.size()));
      if (std::size_t d = type.find(" DEFAULT"); d != std::string_view::npos)
        type = type.substr(0, d);
      open->columns.push_back({std::string(name), std::string(type), std::string(role)});
    } else if (line.starts_with(")")) {
      open = nullptr;
      comment.clear();
    } else if (std::size_t at = line.find(kIndex); at != std::string_view::npos) {
      bool unique = line.starts_with("CREATE UNIQUE");
      std::string_view rest = line.substr(at + kIndex.size());
      std::string_view key = rest.substr(0, rest.find(' '));
      std::string_view on = rest.substr(rest.find(" ON ") + 4);
      std::string_view table = on.substr(0, on.find(' '));
      std::string_view columns = on.substr(on.find('(') + 1);
      columns = columns.substr(0, columns.find(')'));
      for (Table& t : tables) {
        if (t.name == table)
          t.keys.push_back(fmt::format("{} ({}){}", key, columns, unique ? ", unique" : ""));
      }
    } else {
      comment.clear();
    }
  }
  return tables;
}

}  // namespace

std::string schema_reference() {
  std::string out =
      "# The database schema\n\n"
      "Generated by `voq73 schema` from `src/kdata/schema.sql`, the single source of\n"
      "the tables, and the record layouts of `src/kdata/records.h`; do not edit it by\n"
      "hand. Each file of the data library is a table named as the file, each field\n"
      "a column named as the field. Texts are stored in UTF-8 without trailing\n"
      "blanks and held in memory in Windows-1252: T(n) is a text of n characters,\n"
      "Z(n) a text of at most n - 1. \"The posting\" is CONT_CIG, the payment's\n"
      "entry in the ledger in a posting run; \"read\" without more is the voucher\n"
      "itself. `voq73 import` loads the tables the procedure reads from CSV files\n"
      "whose header names these columns. The SQL types are the schema's own; on\n"
      "SQLite a DATE, TIME or TIMESTAMP column is TEXT ('' for none), on\n"
      "PostgreSQL it has its type (NULL for none).\n";
  for (const Table& t : parse(schema_sql())) {
    const RecordInfo* info = record_of(t.name);
    out += fmt::format("\n## {}\n\n{}\n\n", t.name, t.role.empty() ? "?" : t.role);
    for (const std::string& key : t.keys) out += fmt::format("Key {}.\n", key);
    out += "\n| column | SQL type | in memory | what the procedure does with it |\n";
    out += "|---|---|---|---|\n";
    // RRU_DIARIO is the library's own table, which no file of the procedure
    // holds.
    const bool own = !info && t.name == "RRU_DIARIO";
    for (const Column& c : t.columns) {
      out += fmt::format("| {} | {} | {} | {} |\n", c.name, c.type,
                         own ? "the library's own" : in_memory(info, c.name),
                         c.role.empty() ? "not read" : c.role);
    }
  }
  return out;
}

}  // namespace kdata
