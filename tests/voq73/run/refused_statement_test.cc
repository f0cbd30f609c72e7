// A statement the database refuses inside an order: its record and how the
// order goes on are the procedure's, the same on both engines. The refusal is
// made by renaming one table after a sound run has prepared every statement
// of an order, so each read fails where the engine runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "run_db.h"

namespace voq73::testing {
namespace {

class Voq73RunRefusedStatement : public OnDrivers<RunDb> {
 protected:
  // Orders O1 and O2, each with one accounting entry, so that the voucher's
  // accounting line shows when MCH and CUE are read.
  void SetUp() override {
    OnDrivers<RunDb>::SetUp();
    if (HasFatalFailure()) return;
    for (const char* cns : {"O1", "O2"}) {
      order(cns, 250000);
      sql(std::string("INSERT INTO MCH (MCPCNS, COMPANIA, CUENTA, VALOR, TIPO, COMPROBANTE, "
                      "DOCUMENTO) VALUES ('") +
          cns + "', '01', '220501', 250000, 'D', 'CE', 'E-7')");
      select(cns);
    }
  }

  // Every text of every page the last run exported.
  std::vector<std::string> all_page_texts() {
    std::vector<std::string> texts;
    for (int n = 1; n <= last_run_report().pages; ++n)
      for (std::string& t : page_texts(page(n))) texts.push_back(std::move(t));
    return texts;
  }
};

INSTANTIATE_TEST_SUITE_P(Drivers, Voq73RunRefusedStatement, voq73_test::drivers(),
                         voq73_test::driver_name);

// One error-log record: its text, or with `reason` the text followed by the
// engine's own words about the refusal, which differ between engines.
struct Record {
  std::string text;
  bool reason = false;
};

struct RefusedCase {
  const char* table;
  std::vector<Record> records;     // for O1 and O2, in order
  bool printed;                    // both vouchers on the page
  std::vector<std::string> blank;  // texts of the sound page missing from it
};

const std::string kCigd = "ERROR EN SENTENCIA SQL SELECT * FROM CIGD  WHERE CIGD.CNSCIG = ";
const std::string kMch = "ERROR EN SENTENCIA SQL SELECT * FROM MCH WHERE MCH.MCPCNS = ";

const RefusedCase kRefusedCases[] = {
    {"CIG",
     {{"ERROR ORDEN NO ENCONTRADA PARA CONSECUTIVO O1"},
      {"ERROR ORDEN NO ENCONTRADA PARA CONSECUTIVO O2"}},
     false,
     {}},
    {"PRO", {{"TERCERO 900 NO ENCONTRADO"}, {"TERCERO 900 NO ENCONTRADO"}}, false, {}},
    {"CIGD",
     {{kCigd + "'O1' ORDER BY CIGD.CNSCIG,CIGD.CNSFCT ", true},
      {kCigd + "'O2' ORDER BY CIGD.CNSCIG,CIGD.CNSFCT ", true}},
     false,
     {}},
    {"FPF",
     {{"ERROR FORMA DE PAGO CH NO ENCONTRADA"}, {"ERROR FORMA DE PAGO CH NO ENCONTRADA"}},
     false,
     {}},
    {"BCO", {{"ERROR BANCO 07 NO ENCONTRADO"}, {"ERROR BANCO 07 NO ENCONTRADO"}}, false, {}},
    {"BCU",
     {{"ERROR BANCO 07 Y SUCURSAL 001 NO ENCONTRADO"},
      {"ERROR BANCO 07 Y SUCURSAL 001 NO ENCONTRADO"}},
     false,
     {}},
    {"FCT",
     {{"ERROR COMPROMISO A-O1 NO ENCONTRADA"}, {"ERROR COMPROMISO A-O2 NO ENCONTRADA"}},
     false,
     {}},
    // The accounting entries' refusal fails no order: the vouchers print
    // without their lines.
    {"MCH",
     {{kMch + "'O1' ", true}, {kMch + "'O2' ", true}},
     true,
     {"220501", "PROVEEDORES NACIONALES", "250,000.00", "D", "CE - E-7"}},
    // A missing account leaves its name blank.
    {"CUE", {}, true, {"PROVEEDORES NACIONALES"}},
    // Not read by a run that does not post an ordinary order.
    {"CIGT", {}, true, {}},
    {"MBC", {}, true, {}},
    {"CIGN", {}, true, {}},
};

// The sound page's texts less one of each text in `blank`.
std::vector<std::string> without(std::vector<std::string> texts,
                                 const std::vector<std::string>& blank) {
  for (const std::string& b : blank) {
    auto at = std::find(texts.begin(), texts.end(), b);
    EXPECT_NE(at, texts.end()) << "the sound page has no \"" << b << "\"";
    if (at != texts.end()) texts.erase(at);
  }
  return texts;
}

TEST_P(Voq73RunRefusedStatement, EachReadRefusedGivesTheProceduresRecordsAndPages) {
  run();
  ASSERT_TRUE(logged().empty());
  ASSERT_EQ(last_run_report().pages, 1);
  const std::vector<std::string> sound = all_page_texts();
  // Both vouchers show the accounting line: a case that blanks it shows.
  ASSERT_EQ(count_of(sound, "PROVEEDORES NACIONALES"), 2);

  for (const RefusedCase& c : kRefusedCases) {
    SCOPED_TRACE(std::string(c.table) + " refused");
    sql("DELETE FROM RRU");
    const std::string table = c.table, away = table + "_FUERA";
    sql("ALTER TABLE " + table + " RENAME TO " + away);
    ui.clear_events();

    run();

    sql("ALTER TABLE " + away + " RENAME TO " + table);
    const std::vector<std::string> records = logged();
    for (const std::string& r : records)
      EXPECT_EQ(r.find("current transaction is aborted"), std::string::npos) << r;
    ASSERT_EQ(records.size(), c.records.size()) << ::testing::PrintToString(records);
    for (std::size_t i = 0; i < records.size(); ++i) {
      const Record& want = c.records[i];
      if (want.reason) {
        EXPECT_TRUE(records[i].starts_with(want.text) && records[i].size() > want.text.size())
            << records[i];
      } else {
        EXPECT_EQ(records[i], want.text);
      }
    }
    if (!c.printed) {
      EXPECT_EQ(last_run_report().pages, 0);
      EXPECT_TRUE(mail_numbers().empty());
      continue;
    }
    ASSERT_EQ(last_run_report().pages, 1);
    std::vector<std::string> want = sound;
    for (int voucher = 0; voucher < 2; ++voucher) want = without(std::move(want), c.blank);
    EXPECT_EQ(all_page_texts(), want);
    EXPECT_EQ(mail_numbers(), (std::vector<long>{1, 2}));
  }
}

}  // namespace
}  // namespace voq73::testing
