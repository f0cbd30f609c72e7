// Pass-through statements on each driver: exactly one statement runs, and its
// rows come into the buffer by column name with the library's conversions.
#include <gtest/gtest.h>

#include <filesystem>

#include "drivers_db.h"
#include "kdata/kdata.h"
#include "temp_db.h"
#include "test_database.h"

namespace {

using KdataPassThroughOnDrivers = kdata_test::KdataOnDrivers;

INSTANTIATE_TEST_SUITE_P(Drivers, KdataPassThroughOnDrivers, voq73_test::drivers(),
                         voq73_test::driver_name);

TEST_P(KdataPassThroughOnDrivers, ASecondStatementIsRefusedAndNothingOfTheTextRuns) {
  auto& CIG = s().CIG;
  // The insert stands before the semicolon on purpose: if the text ran up to the first statement's
  // end before being refused, X1 would be in the table at the count below.
  EXPECT_NE(CIG.set_sql("INSERT INTO CIG (CNSCIG) VALUES ('X1'); DELETE FROM CIG"), kdata::kOk);
  EXPECT_NE(s().execute("INSERT INTO CIG (CNSCIG) VALUES ('X2'); INSERT INTO CIG (CNSCIG) "
                        "VALUES ('X3')"),
            kdata::kOk);
  // Zero rows rules out X1, X2 and X3 together; had each call run its first statement before
  // refusing, the count would be 2.
  EXPECT_EQ(voq73_test::value_of(location(), "SELECT count(*) FROM CIG"), "0");
  // Kept after the count, because this INSERT is accepted and a stored X4 would spoil the zero.
  EXPECT_EQ(CIG.set_sql("INSERT INTO CIG (CNSCIG) VALUES ('X4');  "), kdata::kOk)
      << "a trailing semicolon is no second statement: " << CIG.error_text();
}

TEST_P(KdataPassThroughOnDrivers, RowsComeByColumnNameWithTextsAndDatesConverted) {
  auto& CIG = s().CIG;
  CIG.clear();
  CIG.CNSCIG = "O1";
  CIG.BENEFICIARIO =
      "PEDRO NU\xD1"
      "EZ";  // Windows-1252
  CIG.FECHA = text::Date{5, 3, 2021};
  ASSERT_EQ(CIG.add(), kdata::kOk) << CIG.error_text();
  // Without this clear, O2 would be added with the name and date of O1 still in the buffer, and
  // the zero-date check would test nothing.
  CIG.clear();
  CIG.CNSCIG = "O2";  // no date
  ASSERT_EQ(CIG.add(), kdata::kOk) << CIG.error_text();
  EXPECT_EQ(voq73_test::value_of(location(), "SELECT BENEFICIARIO FROM CIG WHERE CNSCIG = 'O1'"),
            "PEDRO NU\xC3\x91"
            "EZ")
      << "UTF-8 in the database";

  // FECHA comes first, CNSCIG last and one name is in lower case, so matching by position or by
  // exact case would fail the checks below.
  ASSERT_EQ(CIG.set_sql("SELECT FECHA, beneficiario, CNSCIG FROM CIG ORDER BY CNSCIG"), kdata::kOk)
      << CIG.error_text();
  ASSERT_EQ(CIG.next(), kdata::kOk) << CIG.error_text();
  EXPECT_EQ(CIG.CNSCIG.clip(), "O1");
  EXPECT_EQ(CIG.BENEFICIARIO.clip(),
            "PEDRO NU\xD1"
            "EZ");
  EXPECT_EQ(int{CIG.FECHA.year}, 2021);
  EXPECT_EQ(int{CIG.FECHA.month}, 3);
  EXPECT_EQ(int{CIG.FECHA.day}, 5);
  ASSERT_EQ(CIG.next(), kdata::kOk);
  EXPECT_EQ(CIG.CNSCIG.clip(), "O2");
  // The buffer held 2021 from O1's row, so a zero here shows that next() overwrote the date.
  EXPECT_EQ(int{CIG.FECHA.year}, 0) << "no date reads as the zero date";
  EXPECT_EQ(CIG.next(), kdata::kNotFound);
}

}  // namespace
