// Loading a company's own data from CSV files, checked row by row, all or
// nothing.
//
// import_csv reads a UTF-8 CSV text (csv.h) whose first record names columns
// of one table, and adds one row per later record through a record buffer of
// that table's file, so every value reaches the database through the data
// library's prepared statements. A column left out of the header takes its
// default (blank text, 0, no date). Each value is checked against its field:
//
//   text       Windows-1252 must hold every character, and the text must fit
//              the field; a text too long is refused, never cut
//   LONG, SHORT, BYTE   a whole number within the type's range
//   REAL       a decimal number with a point ("1234.50"), no thousands marks,
//              finite and of at most 15 significant digits, which a double
//              holds exactly (a longer one would be stored as another number)
//   DATE       YYYY-MM-DD, a real date; TIME HH:MM, HH:MM:SS or HH:MM:SS.cc;
//              a date-time group both, separated by a blank
//
// and each row against the others and what the database holds: the columns
// of the table's key are required and unique; a row must name suppliers,
// banks, branches, the company's bank accounts, ledger accounts, voucher
// types, orders, payment forms and invoices that exist (earlier in the same
// file counts); and where the posting needs amounts to agree they must: the
// detail of an order (and of a global order) adds up to the order's value and
// names one paying account, and the entries of a voucher (MCH) balance. What
// the data cannot mean is refused: a state outside the table's catalogue
// (import.cc lists them), a negative amount of an order, an invoice or a
// voucher, an invoice paid beyond its total, and an order paying an invoice
// more than it owes.
//
// Every problem is reported with its line and column, and one problem is
// enough for nothing to be loaded: the rows go in one transaction, committed
// only when all of them passed (never with dry_run). The session must have no
// transaction open.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kdata/kdata.h"

namespace kdata {

struct ImportProblem {
  std::size_t line = 0;  // of the CSV text; the header is line 1
  std::string column;    // empty when the problem is the whole record
  std::string message;   // Spanish, UTF-8
};

struct ImportOutcome {
  std::size_t rows = 0;  // rows checked (and loaded, when loaded)
  bool loaded = false;
  std::vector<ImportProblem> problems;  // in line order
  // The database or the table failed, apart from any row; nothing loaded.
  std::optional<std::string> failure;
};

// The tables import_csv loads, in an order in which each one's references
// can already be there.
std::span<const char* const> importable_tables();

// `separator` is the CSV's (csv.h); with ";" an amount may also be written
// with a decimal comma ("1500000,50"), as a spreadsheet of a Spanish locale
// writes it.
ImportOutcome import_csv(Session& session, std::string_view table, std::string_view csv,
                         bool dry_run, char separator = ',');

}  // namespace kdata
