// Pass-through statements kept by shape: which literals are lifted out, and
// that a statement run through its kept shape gives the rows and the refusals
// of the same text run as written.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kdata/driver.h"
#include "kdata/kdata.h"
#include "kdata/sql_shape.h"
#include "temp_db.h"
#include "test_database.h"

namespace {

using kdata::detail::shape_of;

struct ShapeCase {
  const char* why;
  const char* sql;
  // Passed on to shape_of. With true, "ID = 12" becomes "ID = ?" and the value list holds "12";
  // with false the 12 stays in the text. Texts in quotes are lifted either way.
  bool numbers;
  std::optional<std::string> shape;  // nullopt: run as written
  std::vector<std::string> values;   // texts, or numbers as digits
};

// A row whose shape equals its sql and whose values are empty still expects a shape, one that
// lifts nothing. That is a different result from nullopt, where shape_of gives no shape at all. In
// each row the values stand in the order of the question marks they left behind.
const ShapeCase kShapeCases[] = {
    {"the detail statement of an order",
     "SELECT * FROM CIGD WHERE CIGD.CNSCIG = 'OP1' ORDER BY CNSFCT",
     false,
     "SELECT * FROM CIGD WHERE CIGD.CNSCIG = ? ORDER BY CNSFCT",
     {"OP1"}},
    {"doubled quotes are one quote of the value",
     "SELECT * FROM PRO WHERE IDTERCERO = 'O''NEIL'",
     false,
     "SELECT * FROM PRO WHERE IDTERCERO = ?",
     {"O'NEIL"}},
    {"a separator inside a text is part of it",
     "SELECT * FROM CIG WHERE CNSCIG = 'A; DROP TABLE CIG' AND ESTADO <> 'C'",
     false,
     "SELECT * FROM CIG WHERE CNSCIG = ? AND ESTADO <> ?",
     {"A; DROP TABLE CIG", "C"}},
    {"every comparison, and a bracket ends the value",
     "SELECT 1 FROM T WHERE (A>='x') OR B<'y' OR C!='z' OR D=='w'",
     false,
     "SELECT 1 FROM T WHERE (A>=?) OR B<? OR C!=? OR D==?",
     {"x", "y", "z", "w"}},
    {"the second statement stays with its values lifted, for the engine to refuse",
     "SELECT * FROM CIG WHERE CNSCIG = 'a'; DELETE FROM CIG WHERE CNSCIG = 'b'",
     false,
     "SELECT * FROM CIG WHERE CNSCIG = ?; DELETE FROM CIG WHERE CNSCIG = ?",
     {"a", "b"}},
    {"whole numbers only where asked",
     "SELECT * FROM RRU WHERE ID = 12 LIMIT 1",
     true,
     "SELECT * FROM RRU WHERE ID = ? LIMIT 1",
     {"12"}},
    {"no numbers for PostgreSQL",
     "SELECT * FROM RRU WHERE ID = 12",
     false,
     "SELECT * FROM RRU WHERE ID = 12",
     {}},
    {"LIMIT, ordinals, fractions, exponents and leading zeros stay",
     "SELECT * FROM T WHERE A = 1.5 OR B = 1e3 OR C = 007 ORDER BY 2 LIMIT 3",
     true,
     "SELECT * FROM T WHERE A = 1.5 OR B = 1e3 OR C = 007 ORDER BY 2 LIMIT 3",
     {}},
    {"a value in an expression stays",
     "SELECT * FROM T WHERE A = 'x' || B OR C = 'y' + 1",
     false,
     "SELECT * FROM T WHERE A = 'x' || B OR C = 'y' + 1",
     {}},
    {"a value on the left, in a list, in LIKE or as a column stays",
     "SELECT 'k' AS K FROM T WHERE 'a' = A OR B IN ('b') OR C LIKE 'c%'",
     false,
     "SELECT 'k' AS K FROM T WHERE 'a' = A OR B IN ('b') OR C LIKE 'c%'",
     {}},
    {"other operators ending in = or > are no comparison",
     "SELECT * FROM T WHERE J->>'k' = 'v' AND M #> 'n'",
     false,
     "SELECT * FROM T WHERE J->>'k' = ? AND M #> 'n'",
     {"v"}},
    {"prefixed literals stay",
     "SELECT * FROM T WHERE A = X'41' OR B = E'b'",
     false,
     "SELECT * FROM T WHERE A = X'41' OR B = E'b'",
     {}},
    {"quoted names and comments are copied; a comment after a value keeps it",
     "SELECT \"A=''\" FROM T -- = 'x'\nWHERE /* = 'z' */ B = 'y' OR C = 'w' /* */",
     false,
     "SELECT \"A=''\" FROM T -- = 'x'\nWHERE /* = 'z' */ B = ? OR C = 'w' /* */",
     {"y"}},
    {"an unterminated text has no shape", "SELECT * FROM T WHERE A = 'x", false, std::nullopt, {}},
    {"an unterminated comment has no shape",
     "SELECT * FROM T /* WHERE A = 'x'",
     false,
     std::nullopt,
     {}},
    {"placeholders of its own: no shape",
     "SELECT * FROM T WHERE A = ? AND B = 'x'",
     false,
     std::nullopt,
     {}},
    {"named parameters: no shape",
     "SELECT * FROM T WHERE A = :a AND B = 'x'",
     false,
     std::nullopt,
     {}},
    {"dollar quotes: no shape", "SELECT $$ A = 'x' $$", false, std::nullopt, {}},
    {"a cast is no named parameter",
     "SELECT * FROM T WHERE A::text = 'x'",
     false,
     "SELECT * FROM T WHERE A::text = ?",
     {"x"}},
};

TEST(KdataStatementShape, LiftsOnlyTheValuesOfComparisons) {
  for (const ShapeCase& c : kShapeCases) {
    SCOPED_TRACE(c.why);
    auto shape = shape_of(c.sql, c.numbers);
    // This has to be an ASSERT: the lines below dereference both optionals, and once the two
    // agree, testing one of them is enough. A mismatch ends the whole test, so the rows after it
    // are not run.
    ASSERT_EQ(shape.has_value(), c.shape.has_value());
    if (!shape) continue;
    EXPECT_EQ(shape->text, *c.shape);
    std::vector<std::string> values;
    // Lifted texts and numbers are brought into one list of strings so that a row can spell both
    // the same way: the number 12 is compared as "12", and 'O''NEIL' as O'NEIL with its single
    // quote.
    for (const auto& v : shape->values)
      values.push_back(v.is_text ? v.text : std::to_string(v.number));
    EXPECT_EQ(values, c.values);
  }
}

// Runs each test against a scratch database of the driver named by the parameter, with the session
// open on it. through_file and as_written take the same SQL down two paths and write the outcome
// in one format, so that a plain string comparison covers rows, their order and refusals.
class KdataStatementShapeOnDrivers : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<voq73_test::ScratchDatabase>(GetParam(), dir_.file(""));
    // Both steps below need the location, so an empty one ends the set-up here with the reason.
    // The database must be created before the session can open on it.
    ASSERT_FALSE(db_->location().empty()) << db_->error();
    ASSERT_EQ(kdata::create_database(db_->location()), std::nullopt);
    ASSERT_EQ(kdata::open_session(db_->location()), std::nullopt);
    // Orders and detail rows whose values a wrong binding would mix up.
    for (const char* row :
         {"('OP1', '', 'F1', 100)", "('OP1', '', 'F2', 250)", "('OP2', 'G1', 'F3', 75.5)",
          "('O''P', 'G1', 'F4', 10)", "('A;B', '', 'F5', 1)"}) {
      // OP1 has two rows, so order and row count show in the result. The doubled quote stores the
      // value O'P, and A;B carries a separator inside the value.
      ASSERT_EQ(s().execute(
                    std::string("INSERT INTO CIGD (CNSCIG, CNSCIGT, CNSFCT, VALOR) VALUES ") + row),
                kdata::kOk)
          << s().last_error();
    }
  }
  void TearDown() override {
    // The session goes first because it is open on the database that db_ stands for.
    kdata::close_session();
    db_.reset();
  }
  kdata::Session& s() { return kdata::session(); }

  // The rows of `sql` through the session's CIGD file, or its refusal.
  std::string through_file(const std::string& sql) {
    auto& CIGD = s().CIGD;
    // The text after "refused: " takes part in the comparison, so this error must match the
    // driver's own message word for word.
    if (CIGD.set_sql(sql) != kdata::kOk) return "refused: " + CIGD.error_text();
    std::string rows;
    int rc;
    // kNotFound is the normal end of the rows. With any other code the error is added after the
    // rows already read, so a failure halfway does not look like a short result. For 'OP1' ordered
    // by CNSFCT the result is "OP1/F1;OP1/F2;".
    while ((rc = CIGD.next()) == kdata::kOk)
      rows += std::string(CIGD.CNSCIG.clip()) + "/" + std::string(CIGD.CNSFCT.clip()) + ";";
    if (rc != kdata::kNotFound) rows += "failed: " + CIGD.error_text();
    return rows;
  }

  // The same text prepared as written on a connection apart.
  std::string as_written(const std::string& sql) {
    // A connection of its own keeps the session's kept statements out of the expected result.
    auto c = voq73_test::connect_apart(db_->location());
    auto statement = c->prepare(sql);
    if (!statement) return "refused: " + c->last_error();
    // The columns are found by name because the statements select *. Both spellings are accepted
    // since PostgreSQL folds unquoted names to lower case.
    int cns = -1, fct = -1;
    for (int i = 0; i < statement->column_count(); ++i) {
      std::string name = statement->column_name(i);
      if (name == "CNSCIG" || name == "cnscig") cns = i;
      if (name == "CNSFCT" || name == "cnsfct") fct = i;
    }
    std::string rows;
    kdata::driver::Step step;
    // kDone plays the part that kNotFound plays in through_file, and the rows must be joined in
    // the same way, or equal results would compare as different.
    while ((step = statement->step()) == kdata::driver::Step::kRow)
      rows += std::string(statement->column_text(cns)) + "/" +
              std::string(statement->column_text(fct)) + ";";
    if (step != kdata::driver::Step::kDone) rows += "failed: " + c->last_error();
    return rows;
  }

  // Declared before db_ and so destroyed after it: the folder outlives the database object.
  kdata_test::TempDir dir_;
  std::unique_ptr<voq73_test::ScratchDatabase> db_;
};

INSTANTIATE_TEST_SUITE_P(Drivers, KdataStatementShapeOnDrivers, voq73_test::drivers(),
                         voq73_test::driver_name);

// Each statement twice, and each after others of its shape: the kept
// statement gives what the text as written gives.
TEST_P(KdataStatementShapeOnDrivers, AKeptShapeGivesTheRowsAndRefusalsOfTheTextAsWritten) {
  // The first five differ only in the value compared with CNSCIG, so they share one shape, and a
  // value left over from the statement before would return the wrong rows. 'NONE' matches nothing
  // and must give an empty string. The numbers 80 and 75.5 and the ordinal 3 stay in the text. The
  // last three are there for their refusals: an unknown column, an unfinished ORDER BY and a
  // second statement.
  const std::vector<std::string> statements = {
      "SELECT * FROM CIGD WHERE CIGD.CNSCIG = 'OP1' ORDER BY CIGD.CNSFCT",
      "SELECT * FROM CIGD WHERE CIGD.CNSCIG = 'OP2' ORDER BY CIGD.CNSFCT",
      "SELECT * FROM CIGD WHERE CIGD.CNSCIG = 'O''P' ORDER BY CIGD.CNSFCT",
      "SELECT * FROM CIGD WHERE CIGD.CNSCIG = 'A;B' ORDER BY CIGD.CNSFCT",
      "SELECT * FROM CIGD WHERE CIGD.CNSCIG = 'NONE' ORDER BY CIGD.CNSFCT",
      "SELECT * FROM CIGD WHERE CIGD.CNSCIGT = 'G1' ORDER BY CIGD.CNSCIG,CIGD.CNSFCT",
      "SELECT * FROM CIGD WHERE CIGD.CNSCIG = 'OP1' AND CIGD.CNSCIGT = '' ORDER BY 3 DESC",
      "SELECT * FROM CIGD WHERE CIGD.VALOR > 80 ORDER BY CIGD.CNSFCT",
      "SELECT * FROM CIGD WHERE CIGD.VALOR = 75.5",
      "SELECT * FROM CIGD WHERE CIGD.NO_SUCH = 'OP1'",
      "SELECT * FROM CIGD WHERE CIGD.CNSCIG = 'OP1' ORDER BY",
      "SELECT * FROM CIGD WHERE CIGD.CNSCIG = 'OP1'; DELETE FROM CIGD WHERE CIGD.CNSCIG = 'OP2'",
  };
  // In the second round each shape has been met before, the refused ones included, so a refusal
  // must also read the same when it is repeated.
  for (int round = 0; round < 2; ++round) {
    for (const std::string& sql : statements) {
      SCOPED_TRACE(sql);
      EXPECT_EQ(through_file(sql), as_written(sql));
    }
  }
  // SetUp adds five rows. Had the DELETE behind the separator run, the one row of OP2 would be
  // gone and the count would be 4.
  EXPECT_EQ(voq73_test::value_of(db_->location(), "SELECT count(*) FROM CIGD"), "5")
      << "nothing of a refused text ran";
}

// A run's statements of one shape are prepared once, whatever their values;
// the statements of execute() too.
TEST_P(KdataStatementShapeOnDrivers, StatementsOfOneShapeArePreparedOnce) {
  std::vector<std::string> prepared;
  // The callback is handed a view, so each text is copied into a string of its own for the
  // comparison at the end.
  s().watch_statements([&](std::string_view sql) { prepared.emplace_back(sql); });
  // OP1 comes back after other values to show that its shape is still kept. The quote in O''P is
  // doubled because the value is pasted into SQL text.
  for (const char* cns : {"OP1", "OP2", "O''P", "OP1"}) {
    std::string sql = std::string("SELECT * FROM CIGD WHERE CIGD.CNSCIG = '") + cns + "'";
    ASSERT_EQ(s().CIGD.set_sql(sql), kdata::kOk) << s().CIGD.error_text();
    // Only one row is read. OP1 has two, so its read is still unfinished when the UPDATE runs and
    // when the next value takes the statement over.
    ASSERT_EQ(s().CIGD.next(), kdata::kOk) << sql;
    EXPECT_EQ(s().execute(std::string("UPDATE CIGD SET VALOR = VALOR + 1 WHERE CIGD.CNSCIG = '") +
                          cns + "'"),
              kdata::kOk)
        << s().last_error();
  }
  // Four values through two statements make eight runs but only two entries. The 1 in VALOR + 1 is
  // part of an expression and stays in the text.
  EXPECT_EQ(prepared, (std::vector<std::string>{
                          "SELECT * FROM CIGD WHERE CIGD.CNSCIG = ?",
                          "UPDATE CIGD SET VALOR = VALOR + 1 WHERE CIGD.CNSCIG = ?",
                      }));
  // F1 starts at 100 and OP1 occurs twice in the loop, so 102 is right. Had the first value stayed
  // bound in all four runs, it would be 104. SQLite writes the real number with its fraction,
  // PostgreSQL without.
  EXPECT_EQ(voq73_test::value_of(db_->location(),
                                 "SELECT VALOR FROM CIGD WHERE CNSCIG = 'OP1' AND CNSFCT = 'F1'"),
            GetParam() == "sqlite" ? "102.0" : "102");
}

}  // namespace
