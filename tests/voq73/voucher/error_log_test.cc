// The error log of the voucher routines.
#include <gtest/gtest.h>

#include "voq73/voucher/error_log.h"
#include "voucher_db.h"

namespace voq73::testing {
namespace {

class VoucherErrorLog : public VoucherDb {};

TEST_F(VoucherErrorLog, ARefusedStatementKeepsTheAccentsOfTheEnginesMessage) {
  // "Ñ" is one Windows-1252 byte in the statement and in the log.
  const std::string statement = "SELECT \xD1OPE FROM CIG";
  ASSERT_NE(db().CIG.set_sql(statement), kdata::kOk);
  log_refused_statement(statement, db().CIG);
  auto messages = logged();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("ERROR EN SENTENCIA SQL " + statement + " ", 0), 0u) << messages[0];
  EXPECT_NE(messages[0].find("\xD1OPE", statement.size() + 23), std::string::npos) << messages[0];
}

}  // namespace
}  // namespace voq73::testing
