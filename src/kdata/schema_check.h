// Is a database ours, and of the schema this program writes?
//
// create_database marks every database it makes or completes with
// kSchemaVersion: SQLite's user_version; on PostgreSQL, which has no such
// number for a database, the one row of the table ESQUEMA_VOQ73 (VERSION). A
// database that has none of the schema's tables is not a voq73 database; one
// that lacks some of them or of their columns, or carries an older mark (0:
// made before databases were marked), is older than this program and `voq73
// init-db` brings it up to date; one with a newer mark belongs to a newer
// program. Commands that work on a database check it with check_database()
// before they open their session, so that the user reads a Spanish sentence
// with its remedy instead of the engine's "no such table".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kdata {

namespace driver {
class Connection;
}

// 2: the company's NIT, address and telephone (EPR), the printer alignment
// table AJI and the cheque form of an account (BCT.FORMATO).
// 3: the cheque register CHQ and its history CHQH.
// 4: a cheque's run, the reason it did not print, its confirmation and its
// print job (CHQ.CORRIDA, MOTIVO_IMP, CONFIRMADO, TRABAJO).
// 5: the order an error-log record was written for (RRU.ORDEN, CLASE).
// 6: runs of spoiled numbers kept as one row each (CHQR).
inline constexpr int kSchemaVersion = 6;

enum class SchemaState {
  kCurrent,  // every table of the schema, and this program's mark
  kOlder,    // some of the schema's tables or columns, or an older mark
  kNewer,    // the mark of a newer program
  kForeign,  // none of the schema's tables
};

// The state of the database a connection is open on; nullopt when it cannot
// be read (`error` then has the engine's reason, UTF-8).
std::optional<SchemaState> schema_state(driver::Connection& connection, std::string& error);

// nullopt when the database at `location` ("sqlite:PATH", PATH or a
// PostgreSQL URI) exists and
// is of this program's schema; else a Spanish message (UTF-8) naming the file
// and saying what to do. A location this check cannot open is left to
// open_session, which says why. With read_only the check opens the database
// as a read-only session does, writing nothing.
std::optional<std::string> check_database(std::string_view location, bool read_only = false);

// The tables of the database that are not of this program's schema, in
// capitals, sorted (what init-db would mix its tables with).
std::optional<std::vector<std::string>> foreign_tables(driver::Connection& connection,
                                                       std::string& error);

// For create_database: refuses (a message) a database of a newer program,
// which init-db must not mark as older; and marks one that now has every
// table as being of kSchemaVersion.
std::optional<std::string> refuse_newer_schema(driver::Connection& connection,
                                               const std::string& path);
// For create_database: adds to every table the database has the columns of
// the schema it lacks (ALTER TABLE ... ADD COLUMN, with the schema's default),
// before the schema's indexes, which may name them, are made.
std::optional<std::string> add_missing_columns(driver::Connection& connection,
                                               const std::string& path);
std::optional<std::string> mark_schema_version(driver::Connection& connection,
                                               const std::string& path);

}  // namespace kdata
