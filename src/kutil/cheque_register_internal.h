// The cheque register's pieces shared by its source files: the session's
// stamp, the history records, the reads of the register's rows and of its
// spoiled runs, the end of a transaction. Not part of the public interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kdata/driver.h"
#include "kdata/kdata.h"
#include "kutil/cheque_register.h"
#include "text/date.h"

namespace kutil::register_detail {

// The number a printed cheque number stands for; 0 when it is not one.
std::int32_t number_of(std::string_view cheque);

// Today's date and time as the session stamps them.
struct Stamp {
  text::Date day;
  text::Time time;
};
Stamp stamp_of(const kdata::Session& s);

std::string failed(const kdata::FileBase& file);

int add_history(kdata::Session& s, const kdata::CHQRecord& cheque, std::string_view evento,
                const std::string& detalle, const Stamp& at, std::string& error);

int add_order_history(kdata::Session& s, std::string_view cns, std::string_view estado,
                      const std::string& detalle, const Stamp& at, std::string& error);

// Reads every row of a statement on `file`; nullopt when it cannot be read.
template <class Record>
std::optional<std::vector<Record>> all_rows(kdata::File<Record>& file, const std::string& sql) {
  if (file.set_sql(sql) != kdata::kOk) return std::nullopt;
  std::vector<Record> rows;
  int rc;
  while ((rc = file.next()) == kdata::kOk) rows.push_back(file.record());
  if (rc != kdata::kNotFound) return std::nullopt;
  return rows;
}

// The ordinary orders a cheque pays: the order itself, or the orders of its
// bank movement's detail for a global one.
std::optional<std::vector<std::string>> orders_paid(kdata::Session& s,
                                                    const kdata::CHQRecord& cheque);

// Each number of an account's spoiled runs (CHQR) from `from` to `to` (either
// open), as the DAÑADO cheque of the register it stands for: a run keeps one
// row however many forms it spoils, and every reader sees its numbers one by
// one, as the register shows a cheque. Blank `banco` or `cta_bco`: all.
std::optional<std::vector<kdata::CHQRecord>> spoiled_run_numbers(
    kdata::Session& s, std::string_view banco, std::string_view cta_bco,
    std::optional<std::int32_t> from, std::optional<std::int32_t> to, std::string& error);

// Ends a transaction the way its work went.
RegisterOutcome finish(kdata::Session& s, std::optional<std::string> refusal,
                       std::string done_message);

// The bank account of the register's cheque: by bank and account, any
// branch; nullopt with the reason when there is none or more than one.
std::optional<std::string> find_account(std::string_view banco, std::string_view cta_bco,
                                        kdata::File<kdata::BCTRecord>& bct);

// kdata::driver::Step::kRow when the number is spoiled, kDone when not,
// anything else when the register could not be read.
kdata::driver::Step find_spoiled_run(kdata::Session& s, std::string_view banco,
                                     std::string_view cta_bco, std::int32_t number);

}  // namespace kutil::register_detail
