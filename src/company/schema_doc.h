// The schema reference: every table of the data library with its keys and
// every column with its SQL type, its field in the record buffer and what the
// procedure reads or writes there.
//
// It is made from the same source as the database: the embedded schema.sql
// (tables, columns, types, indexes, and the comments that say each table's
// and column's role), joined with the record layouts of records.h for the
// widths held in memory. docs/schema.md is its output (`voq73 schema`); a
// test keeps the committed file equal to it.
#pragma once

#include <string>

namespace kdata {

// The reference as Markdown (UTF-8). A column the records do not know, or a
// table without a record, shows "?" where its field would be.
std::string schema_reference();

}  // namespace kdata
