// The printer alignment kept in the table AJI: reading every row and storing
// the offsets of one or more queues (or of the print file) in one
// transaction. Both run on the calling thread's open session.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace app {

struct Alignment {
  std::string printer;      // Windows-1252: a CUPS queue, or kdata::kPrintFileAlignment
  std::optional<int> x, y;  // thousandths of an inch; unset keeps the one stored (or 0)
};

// Every stored row, in the order of IMPRESORA, both offsets set; nullopt
// with the error (UTF-8) in `error` when the table cannot be read.
std::optional<std::vector<Alignment>> read_alignments(std::string* error);

// Adds or updates every row in one transaction; on success each row's x and
// y hold the offsets now stored. The error (UTF-8) otherwise, with
// nothing stored.
std::optional<std::string> store_alignments(std::vector<Alignment>& rows);

}  // namespace app
