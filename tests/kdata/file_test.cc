// Files: key reads, statements and their rows, adds, updates, encoding.
#include <gtest/gtest.h>

#include <string>

#include "drivers_db.h"
#include "kdata/kdata.h"
#include "temp_db.h"
#include "text/text.h"

namespace {

using kdata::kDuplicateKey;
using kdata::kFileError;
using kdata::kNotFound;
using kdata::kOk;
using kdata_test::KdataOnDrivers;

using KdataKeyRead = KdataOnDrivers;
INSTANTIATE_TEST_SUITE_P(Drivers, KdataKeyRead, voq73_test::drivers(), voq73_test::driver_name);

TEST_P(KdataKeyRead, FoundFillsTheBufferAndNotFoundLeavesItAsItWas) {
  auto& cig = s().CIG;
  cig.clear();
  cig.CNSCIG = "OP0000001";
  cig.IDTERCERO = "800123456";
  cig.FECHA = text::Date{5, 12, 2026};
  cig.VALOR = 1234567.5;
  cig.BENEFICIARIO =
      "JOS\xC9 PE\xD1"
      "A";  // Windows-1252: JOSÉ PEÑA
  ASSERT_EQ(cig.add(), kOk) << cig.error_text();

  cig.clear();
  cig.CNSCIG = "OP0000001";
  ASSERT_EQ(cig.try_fetch(cig.CIGLLAVE0), kOk);
  EXPECT_EQ(cig.IDTERCERO.view(), "800123456");
  EXPECT_EQ(cig.FECHA.day, 5);
  EXPECT_EQ(cig.FECHA.month, 12);
  EXPECT_EQ(int{cig.FECHA.year}, 2026);
  EXPECT_EQ(double{cig.VALOR}, 1234567.5);
  EXPECT_EQ(cig.BENEFICIARIO.view(),
            "JOS\xC9 PE\xD1"
            "A");

  // Not found: the buffer keeps what it had, key included.
  cig.CNSCIG = "OP9999999";
  EXPECT_EQ(cig.try_fetch(cig.CIGLLAVE0), kNotFound);
  EXPECT_EQ(cig.CNSCIG.view(), "OP9999999");
  EXPECT_EQ(cig.IDTERCERO.view(), "800123456");
  EXPECT_EQ(double{cig.VALOR}, 1234567.5);
}

TEST_P(KdataKeyRead, KeyValuesMatchWithoutTheirTrailingBlanks) {
  // A fixed-width key field arrives blank-padded; the row was stored clipped.
  sql("INSERT INTO BCU (BANCO, SUCURSAL, DESCRIPCION) VALUES ('0007', '001', 'PRINCIPAL')");
  sql("INSERT INTO BCU (BANCO, SUCURSAL, DESCRIPCION) VALUES ('0007', '002', 'NORTE')");
  auto& bcu = s().BCU;
  bcu.clear();
  bcu.BANCO = "0007";
  bcu.SUCURSAL = "002  ";
  ASSERT_EQ(bcu.try_fetch(bcu.BCULLAVE), kOk);
  EXPECT_EQ(bcu.DESCRIPCION.view(), "NORTE");
  bcu.BANCO = "0001";
  EXPECT_EQ(bcu.try_fetch(bcu.BCULLAVE), kNotFound);
}

// Rows read by key again and again (a bank for every row of every order) are
// handed out without asking the engine while nothing can have changed them.
// Every change must show at the next read all the same: another session's
// commit, this session's own writes by key or by statement, a rollback, and
// each of many rows past the number kept.
TEST_P(KdataKeyRead, ARowReadAgainIsTheRowAsItIsNow) {
  sql("INSERT INTO BCO (CODIGO, DESCRIPCION) VALUES ('0001', 'UNO')");
  auto other = voq73_test::connect_apart(location());
  ASSERT_TRUE(other);
  auto& bco = s().BCO;
  // The bank's description read twice in a transaction of its own, or "-"
  // when it is not found.
  auto read_in_transaction = [&](auto&& between) {
    EXPECT_EQ(s().begin_transaction({&s().BCO}), kOk) << s().last_error();
    bco.clear();
    bco.CODIGO = "0001";
    bco.try_fetch(bco.BCOLLAVE);  // the read that may be kept
    between();
    bco.clear();
    bco.CODIGO = "0001";
    std::string seen =
        bco.try_fetch(bco.BCOLLAVE) == kOk ? std::string(bco.DESCRIPCION.view()) : std::string("-");
    return seen;
  };
  auto nothing = [] {};

  EXPECT_EQ(read_in_transaction(nothing), "UNO");
  s().commit();
  kdata_test::run_apart(*other, "UPDATE BCO SET DESCRIPCION = 'DOS' WHERE CODIGO = '0001'");
  EXPECT_EQ(read_in_transaction(nothing), "DOS") << "another session's commit";
  s().commit();

  EXPECT_EQ(read_in_transaction([&] {
              bco.DESCRIPCION = "TRES";
              EXPECT_EQ(bco.update(bco.BCOLLAVE), kOk) << bco.error_text();
              sql("UPDATE BCO SET DESCRIPCION = DESCRIPCION || ' Y CUATRO'");
            }),
            "TRES Y CUATRO")
      << "this session's update by key, then its statement";
  s().rollback();
  EXPECT_EQ(read_in_transaction(nothing), "DOS") << "the rollback took both writes back";
  s().commit();

  kdata_test::run_apart(*other, "DELETE FROM BCO WHERE CODIGO = '0001'");
  EXPECT_EQ(read_in_transaction(nothing), "-") << "another session's delete";
  s().commit();

  // More rows than are kept, each read twice in one pass, then again after
  // another session changed every one of them.
  other->begin(1000);
  for (int i = 0; i < 300; ++i) {
    std::string code = std::to_string(1000 + i);
    kdata_test::run_apart(
        *other, "INSERT INTO BCO (CODIGO, DESCRIPCION) VALUES ('" + code + "', 'B" + code + "')");
  }
  other->commit();
  for (const char* prefix : {"B", "C"}) {
    {
      kdata::ReadPass pass{s()};
      for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 300; ++i) {
          std::string code = std::to_string(1000 + i);
          bco.clear();
          bco.CODIGO = code;
          ASSERT_EQ(bco.try_fetch(bco.BCOLLAVE), kOk) << code;
          ASSERT_EQ(bco.DESCRIPCION.view(), prefix + code) << "round " << round;
        }
      }
    }
    kdata_test::run_apart(*other, "UPDATE BCO SET DESCRIPCION = 'C' || CODIGO");
  }
}

TEST_P(KdataKeyRead, FetchOfAMissingRowSetsTheErrorNamingTheFile) {
  auto& pro = s().PRO;
  pro.clear();
  pro.IDTERCERO = "900000001";
  EXPECT_EQ(pro.fetch(pro.PROLLAVE), kNotFound);
  EXPECT_EQ(pro.error_code(), kNotFound);
  EXPECT_NE(pro.error_text().find("PRO"), std::string::npos) << pro.error_text();

  sql("INSERT INTO PRO (IDTERCERO, NIT) VALUES ('900000001', '900.000.001-2')");
  EXPECT_EQ(pro.fetch(pro.PROLLAVE), kOk);
  EXPECT_EQ(pro.error_code(), kOk);
  EXPECT_EQ(pro.NIT.view(), "900.000.001-2");
}

TEST_P(KdataKeyRead, AKeyOfAnotherFileIsRefused) {
  auto& pro = s().PRO;
  EXPECT_EQ(pro.try_fetch(kdata::CIGRecord::CIGLLAVE0), kFileError);
  EXPECT_NE(pro.error_text().find("CIGLLAVE0"), std::string::npos) << pro.error_text();
}

using KdataPassThrough = KdataOnDrivers;
INSTANTIATE_TEST_SUITE_P(Drivers, KdataPassThrough, voq73_test::drivers(), voq73_test::driver_name);

TEST_P(KdataPassThrough, NextDeliversTheRowsInStatementOrderAndKeepsTheLastAtTheEnd) {
  // Added out of order, so that only the ORDER BY puts them in order.
  sql("INSERT INTO CIGD (CNSCIG, CNSFCT, BANCO, VALOR) VALUES ('OP2', 'F1', '0051', 10)");
  sql("INSERT INTO CIGD (CNSCIG, CNSFCT, BANCO, VALOR) VALUES ('OP1', 'F3', '0007', 30)");
  sql("INSERT INTO CIGD (CNSCIG, CNSFCT, BANCO, VALOR) VALUES ('OP1', 'F2', '0001', 20)");
  sql("INSERT INTO CIGD (CNSCIG, CNSFCT, BANCO, VALOR) VALUES ('OP3', 'F9', '0002', 90)");
  auto& cigd = s().CIGD;
  ASSERT_EQ(cigd.set_sql("SELECT * FROM CIGD  WHERE CIGD.CNSCIG IN ('OP1','OP2') ORDER BY "
                         "CIGD.CNSCIG,CIGD.CNSFCT"),
            kOk)
      << cigd.error_text();
  std::string seen;
  while (s().Access.CIGD.next() == kOk) {
    seen += cigd.CNSCIG.str() + "/" + cigd.CNSFCT.str() + "/" + cigd.BANCO.str() + " ";
  }
  EXPECT_EQ(seen, "OP1/F2/0001 OP1/F3/0007 OP2/F1/0051 ");
  EXPECT_EQ(cigd.CNSFCT.view(), "F1");
  EXPECT_EQ(cigd.BANCO.view(), "0051");
  EXPECT_EQ(double{cigd.VALOR}, 10);
  EXPECT_NE(cigd.next(), kOk);  // still at the end
  EXPECT_EQ(cigd.BANCO.view(), "0051");
}

TEST_P(KdataPassThrough, ColumnsGoToTheFieldsOfTheirNames) {
  auto& cigd = s().CIGD;
  cigd.clear();
  cigd.SUCURSAL = "left from before";
  // Columns in another order and case, one the buffer lacks, a NULL, texts
  // longer than their fields, a number where a text goes.
  ASSERT_EQ(cigd.set_sql("SELECT 2500.25 AS valor, 'extra' AS NO_SUCH_FIELD, 'F1' AS CNSFCT, "
                         "NULL AS N_CHEQUE, 'ABCDEFGH' AS BANCO, 42 AS TABLACNS"),
            kOk)
      << cigd.error_text();
  ASSERT_EQ(cigd.next(), kOk);
  EXPECT_EQ(double{cigd.VALOR}, 2500.25);
  EXPECT_EQ(cigd.CNSFCT.view(), "F1");
  EXPECT_EQ(cigd.BANCO.view(), "ABCD");  // Z(5) holds four characters
  EXPECT_EQ(cigd.TABLACNS.view(), "42");
  EXPECT_TRUE(cigd.N_CHEQUE.view().empty());
  EXPECT_TRUE(cigd.SUCURSAL.view().empty()) << "a field without a column is cleared";

  // A fixed text is cut at its width and blank-padded.
  auto& rru = s().RRU;
  ASSERT_EQ(rru.set_sql("SELECT '" + std::string(1600, 'M') + "' AS MENSAJE, NULL AS ID"), kOk);
  ASSERT_EQ(rru.next(), kOk);
  EXPECT_EQ(rru.MENSAJE.view(), std::string(1500, 'M'));
  EXPECT_EQ(rru.ID, 0);
  ASSERT_EQ(rru.set_sql("SELECT 'CORTO' AS MENSAJE"), kOk);
  ASSERT_EQ(rru.next(), kOk);
  EXPECT_EQ(rru.MENSAJE.view(), "CORTO" + std::string(1495, ' '));
}

TEST_P(KdataPassThrough, OnlyOneStatementIsAccepted) {
  sql("INSERT INTO CIG (CNSCIG) VALUES ('OP1')");
  struct Case {
    const char* why;
    std::string statement;
    int expected;
  };
  const Case cases[] = {
      {"one statement", "SELECT * FROM CIG", kOk},
      {"closing semicolon and blanks", "SELECT * FROM CIG ;  \n", kOk},
      {"stacked delete", "SELECT * FROM CIG WHERE CNSCIG = 'X'; DELETE FROM CIG", kFileError},
      {"stacked after a literal", "SELECT * FROM CIG WHERE CNSCIG = '';DROP TABLE CIG;--'",
       kFileError},
      {"comment after the statement", "SELECT * FROM CIG; -- nada", kFileError},
      {"unknown table", "SELECT * FROM NO_SUCH_TABLE", kFileError},
      {"empty", "  ", kFileError},
  };
  auto& cig = s().CIG;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(cig.set_sql(c.statement), c.expected);
    EXPECT_EQ(cig.error_code(), c.expected);
    if (c.expected != kOk) {
      EXPECT_FALSE(cig.error_text().empty());
      EXPECT_NE(cig.next(), kOk) << "a refused statement delivers no rows";
    }
  }
  // Nothing of the stacked statements ran.
  EXPECT_EQ(s().execute("SELECT * FROM CIG"), kOk);
  cig.clear();
  cig.CNSCIG = "OP1";
  EXPECT_EQ(cig.try_fetch(cig.CIGLLAVE0), kOk);
  EXPECT_EQ(s().execute("DELETE FROM CIG; DELETE FROM PRO"), kFileError);
  EXPECT_EQ(cig.try_fetch(cig.CIGLLAVE0), kOk);
}

TEST_P(KdataPassThrough, StatementTextIsWindows1252) {
  auto& pro = s().PRO;
  pro.clear();
  pro.IDTERCERO = "1";
  pro.RAZONSOCIAL =
      "FERRETER\xCD"
      "A LA PE\xD1"
      "A";  // FERRETERÍA LA PEÑA
  ASSERT_EQ(pro.add(), kOk);
  pro.clear();
  ASSERT_EQ(pro.set_sql("SELECT * FROM PRO WHERE RAZONSOCIAL = 'FERRETER\xCD"
                        "A LA PE\xD1"
                        "A'"),
            kOk);
  ASSERT_EQ(pro.next(), kOk);
  EXPECT_EQ(pro.IDTERCERO.view(), "1");
  // Stored as UTF-8.
  EXPECT_EQ(value("SELECT RAZONSOCIAL FROM PRO"),
            "FERRETER\xC3\x8D"
            "A LA PE\xC3\x91"
            "A");
}

using KdataWrite = KdataOnDrivers;
INSTANTIATE_TEST_SUITE_P(Drivers, KdataWrite, voq73_test::drivers(), voq73_test::driver_name);

TEST_P(KdataWrite, ARowAddedWithFewColumnsReadsBlankAndZero) {
  sql("INSERT INTO BCT (BANCO, SUCURSAL, CTA_BCO) VALUES ('0007', '001', '123')");
  auto& bct = s().BCT;
  bct.clear();
  bct.COMPANIA = "stale";
  bct.SIG_CHEQUE = 99;
  bct.BANCO = "0007";
  bct.SUCURSAL = "001";
  bct.CTA_BCO = "123";
  ASSERT_EQ(bct.try_fetch(bct.BCTLLAVE), kOk);
  EXPECT_TRUE(bct.COMPANIA.view().empty());
  EXPECT_EQ(bct.SIG_CHEQUE, 0);
}

TEST_P(KdataWrite, UniqueKeysRefuseASecondRowAndUpdateRewritesByKey) {
  auto& bct = s().BCT;
  bct.clear();
  bct.BANCO = "0007";
  bct.SUCURSAL = "001";
  bct.CTA_BCO = "123";
  bct.SIG_CHEQUE = 100;
  ASSERT_EQ(bct.add(), kOk);
  EXPECT_EQ(bct.add(), kDuplicateKey);

  bct.SIG_CHEQUE = 101;
  bct.CUENTA = "11100501";
  ASSERT_EQ(bct.update(bct.BCTLLAVE), kOk) << bct.error_text();
  bct.clear();
  bct.BANCO = "0007";
  bct.SUCURSAL = "001";
  bct.CTA_BCO = "123";
  ASSERT_EQ(bct.try_fetch(bct.BCTLLAVE), kOk);
  EXPECT_EQ(bct.SIG_CHEQUE, 101);
  EXPECT_EQ(bct.CUENTA.view(), "11100501");

  bct.CTA_BCO = "999";
  EXPECT_EQ(bct.update(bct.BCTLLAVE), kNotFound);
  bct.CTA_BCO = "123";
  EXPECT_EQ(bct.remove(bct.BCTLLAVE), kOk);
  EXPECT_EQ(bct.try_fetch(bct.BCTLLAVE), kNotFound);
}

TEST_P(KdataWrite, DatesTimesAndEntryRowsRoundTripAsIsoText) {
  auto& mch = s().MCH;
  mch.clear();
  mch.MCPCNS = "OP1";
  mch.CUENTA = "11100501";
  mch.FECHACTABLE = text::Date{31, 12, 2026};
  mch.FECHA_MDF_GROUP.FECHA_MDF_DATE = text::Date{1, 2, 2027};
  mch.FECHA_MDF_GROUP.FECHA_MDF_TIME = text::Time{7, 5, 4, 23};
  mch.VALOR = -15.75;
  mch.N_CUOTA = -3;
  mch.CNSEMPZ = 2000000000;
  ASSERT_EQ(mch.add(), kOk) << mch.error_text();

  EXPECT_EQ(value("SELECT FECHACTABLE FROM MCH"), "2026-12-31");
  EXPECT_EQ(value("SELECT FECHA_MDF FROM MCH"), "2027-02-01 23:04:05.07");
  // No date is '' where dates are texts, NULL in a date column.
  EXPECT_EQ(value("SELECT FCH_PRG FROM MCH"), on_postgresql() ? "NULL" : "");

  const kdata::MCHRecord written = mch;
  mch.clear();
  ASSERT_EQ(mch.set_sql("SELECT * FROM MCH WHERE MCH.MCPCNS = 'OP1'"), kOk);
  ASSERT_EQ(mch.next(), kOk);
  const kdata::MCHRecord& read = mch;
  EXPECT_EQ(std::memcmp(&read, &written, sizeof read), 0) << "the whole row comes back";

  auto& rru = s().RRU;
  ASSERT_EQ(rru.set_sql("SELECT '09:30:00.5' AS HORA, '2026-02-30' AS FECHA, 'x' AS ID"), kOk);
  ASSERT_EQ(rru.next(), kOk);
  EXPECT_EQ(rru.HORA.hours, 9);
  EXPECT_EQ(rru.HORA.minutes, 30);
  EXPECT_EQ(rru.HORA.hundredths, 50);
  EXPECT_EQ(rru.FECHA.day, 30) << "stored as it was, checking dates is not the library's";
}

// PostgreSQL only: the number a numbered add hands back is the one its row
// was given, even when a trigger of the table draws from another sequence
// (the session's last drawn number is then the trigger's).
using KdataNumberedAdd = KdataOnDrivers;
INSTANTIATE_TEST_SUITE_P(Drivers, KdataNumberedAdd, ::testing::Values(std::string("postgresql")),
                         voq73_test::driver_name);

TEST_P(KdataNumberedAdd, TheNumberHandedBackIsTheRowsWhenATriggerDrawsAnother) {
  auto other = voq73_test::connect_apart(location());
  ASSERT_TRUE(other);
  kdata_test::run_apart(*other, "CREATE SEQUENCE auditoria START 500");
  kdata_test::run_apart(*other,
                        "CREATE FUNCTION audit_cigh() RETURNS trigger LANGUAGE plpgsql AS "
                        "$$ BEGIN PERFORM nextval('auditoria'); RETURN NEW; END $$");
  kdata_test::run_apart(*other,
                        "CREATE TRIGGER audit AFTER INSERT ON CIGH FOR EACH ROW EXECUTE "
                        "FUNCTION audit_cigh()");
  auto& cigh = s().CIGH;
  for (const char* order : {"OP1", "OP2"}) {
    SCOPED_TRACE(order);
    cigh.clear();
    cigh.CNSCIG = order;
    ASSERT_EQ(cigh.add(), kOk) << cigh.error_text();
    EXPECT_EQ(std::to_string(cigh.ID),
              value(std::string("SELECT ID FROM CIGH WHERE CNSCIG = '") + order + "'"));
  }
  EXPECT_EQ(value("SELECT last_value FROM auditoria"), "501") << "the trigger drew its numbers";
}

}  // namespace
