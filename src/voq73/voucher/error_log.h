// The error log of the voucher routines.
//
// log_error writes one record to the data library's error log RRU with `text`
// as its MENSAJE (Windows-1252, blank-padded, cut at 1,500 characters). The
// outcome of the add is not examined: a log that cannot be written must not
// change how the order goes on. RRU is never part of the order's transaction,
// so the record survives a rollback. Works on the calling thread's session,
// which must be open.
#pragma once

#include <string_view>

namespace kdata {
class FileBase;
}

namespace voq73 {

void log_error(std::string_view text);

// Logs a failure of the order's data, except once another session's lock or
// the lost connection stopped the order's transaction (kdata::Session::
// stopped): what failed is then the stop, not the data, and the loop writes
// the one record that says so.
void log_failure(std::string_view text);

// Logs a statement that `file` refused: "ERROR EN SENTENCIA SQL ", the
// clipped statement, " " and the clipped error message of the file; as
// log_failure, nothing when a lock or the lost connection refused it.
void log_refused_statement(std::string_view statement, const kdata::FileBase& file);

}  // namespace voq73
