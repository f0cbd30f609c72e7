// Where the stack of forms starts, without a screen: the accounts a
// selection pays from with their next cheque, and the answers the question
// takes.
#include <gtest/gtest.h>

#include "../kdata/temp_db.h"
#include "desk/orders.h"
#include "desk/tray_dialog.h"

namespace {

// Fixtures of bank, account and next cheque number, which the first two tests pass straight to the
// tray functions, so no database is needed. The third test covers the step before, reading such
// accounts from the tables for a selection of orders. A typed number can start only one account's
// stack, hence one list of one account and one of two.
const std::vector<desk::TrayAccount> kOne = {{"0001", "210", 300009}};
const std::vector<desk::TrayAccount> kTwo = {{"0001", "210", 300009}, {"0007", "031", 100004}};

TEST(DeskTray, TakesAFirstNumberOnlyForOneAccountAndNotBelowItsNext) {
  struct Case {
    const char* why;
    const std::vector<desk::TrayAccount>* accounts;
    // Passed exactly as typed: surrounding blanks must be tolerated, and blanks alone count as no
    // answer.
    QString typed;
    bool refused;
    std::vector<std::string> first_cheques;
  };
  const std::vector<desk::TrayAccount> none;
  // A next cheque of 0 stands for an unknown one, so there is no lower bound and 5 is accepted.
  // Cases hold pointers to these lists, which must outlive the loop.
  const std::vector<desk::TrayAccount> unknown = {{"0001", "210", 0}};
  // The ten-digit row, 1234567890, still fits in 32 bits, so its refusal cannot come from overflow
  // alone.
  const Case cases[] = {
      {"empty: the orders' own numbering", &kTwo, "", false, {}},
      {"blanks are empty", &kOne, "   ", false, {}},
      {"the account's next cheque", &kOne, "300009", false, {"0001:210:300009"}},
      {"above it: the numbers between are skipped", &kOne, " 300020 ", false, {"0001:210:300020"}},
      {"below it: those numbers are used", &kOne, "300008", true, {}},
      {"not a number", &kOne, "30O009", true, {}},
      {"zero", &kOne, "0", true, {}},
      {"ten digits", &kOne, "1234567890", true, {}},
      {"several accounts: which one would it be", &kTwo, "300009", true, {}},
      {"no account at all", &none, "5", true, {}},
      {"an account without a next cheque: the register decides",
       &unknown,
       "5",
       false,
       {"0001:210:5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const QString problem = desk::tray_problem(*c.accounts, c.typed);
    EXPECT_EQ(!problem.isEmpty(), c.refused) << problem.toStdString();
    // Only accepted answers are turned into first cheques; the empty list in a refused row is
    // never compared.
    if (!c.refused) {
      EXPECT_EQ(desk::tray_first_cheques(*c.accounts, c.typed), c.first_cheques);
    }
  }
  EXPECT_TRUE(desk::tray_problem(kOne, "300008").contains("300009"))
      << "the refusal names the account's next cheque";
}

TEST(DeskTray, AGapOverTheLimitIsTakenOnlyWithItsExactCount) {
  // kOne's next cheque is 300009; a limit of 5 numbers spoiled unasked.
  struct Case {
    const char* why;
    QString typed, confirmed;
    // Numbers skipped, typed minus next: 300014 - 300009 = 5, which spoils 300009 to 300013. It is
    // expected in refused rows too, since tray_gap does not see the confirmation.
    std::int32_t gap;
    bool refused;
  };
  const Case cases[] = {
      {"at the limit: no count asked", "300014", "", 5, false},
      {"one over: asked", "300015", "", 6, true},
      {"the exact count", "300015", " 6 ", 6, false},
      {"a count short of the gap", "300015", "5", 6, true},
      {"a digit too many, confirmed as the small gap", "3000150", "6", 2700141, true},
      {"not a count", "300015", "seis", 6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(desk::tray_gap(kOne, c.typed), c.gap);
    const QString problem = desk::tray_problem(kOne, c.typed, 5, c.confirmed);
    EXPECT_EQ(!problem.isEmpty(), c.refused) << problem.toStdString();
    // The refusal has to state the real gap, so that an extra digit shows up as 2700141 and not as
    // the 6 the user had in mind.
    if (c.refused) {
      EXPECT_TRUE(problem.contains(QString::number(c.gap))) << problem.toStdString();
    }
  }
  EXPECT_EQ(desk::tray_gap(kTwo, "300015"), 0) << "several accounts: no gap to measure";
}

class DeskTrayAccounts : public kdata_test::KdataDb {};

TEST_F(DeskTrayAccounts, AreThoseOfEveryDetailRowWithTheirNextCheque) {
  // No order pays from account 777, so it must not appear in any result.
  sql("INSERT INTO BCT (BANCO, SUCURSAL, CTA_BCO, SIG_CHEQUE) VALUES "
      "('07', '001', '123', 100), ('01', '002', '999', 5000), ('07', '009', '777', 40)");
  // OP3 and OP4 belong to global order OG1 through CNSCIGT. Account 555 has no BCT row and comes
  // back with next cheque 0, while OP5's blank bank yields no account.
  sql("INSERT INTO CIGD (CNSCIG, CNSCIGT, CNSFCT, BANCO, SUCURSAL, CTA_BCO) VALUES "
      "('OP1', '', 'F1', '07', '001', '123'), ('OP1', '', 'F2', '07', '001', '123'), "
      "('OP2', '', 'F3', '01', '002', '999'), "
      "('OP3', 'OG1', 'F4', '07', '001', '123'), ('OP4', 'OG1', 'F5', '51', '003', '555'), "
      "('OP5', '', 'F6', '', '', '')");
  struct Case {
    const char* why;
    std::vector<std::pair<char, std::string>> orders;
    std::vector<std::string> accounts;
  };
  // Lists are compared in order and without repeats: OP1's two rows give one account, and
  // selecting OP2 then OP1 gives bank 01 before 07.
  const Case cases[] = {
      {"one order, two rows of one account", {{'N', "OP1"}}, {"07 123 100"}},
      {"two accounts", {{'N', "OP2"}, {'N', "OP1"}}, {"01 999 5000", "07 123 100"}},
      {"a global order's orders pay from two; one is not in BCT",
       {{'G', "OG1"}},
       {"07 123 100", "51 555 0"}},
      {"a global's consecutive is not an ordinary order's", {{'N', "OG1"}}, {}},
      {"rows without a bank", {{'N', "OP5"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string error;
    std::vector<std::string> got;
    for (const desk::TrayAccount& a : desk::read_tray_accounts(c.orders, error))
      got.push_back(a.bank + " " + a.account + " " + std::to_string(a.next));
    // Finding no accounts is not an error: the last two cases expect an empty list and an empty
    // message.
    EXPECT_EQ(error, "");
    EXPECT_EQ(got, c.accounts);
  }
}

}  // namespace
