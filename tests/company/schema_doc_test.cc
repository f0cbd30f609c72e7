// docs/schema.md is the schema reference the program makes from schema.sql
// and the records: committed as it is generated, and knowing every column.
#include "company/schema_doc.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// Compares the generated schema reference with the committed copy, then searches the generated
// text for signs of a gap. The first test reads the file as raw bytes, so a difference in line
// ends alone fails it.
TEST(KdataSchemaReference, TheCommittedDocIsTheGeneratedOne) {
  std::ifstream in(VOQ73_SOURCE_DIR "/docs/schema.md", std::ios::binary);
  ASSERT_TRUE(in) << "docs/schema.md is missing";
  std::stringstream committed;
  committed << in.rdbuf();
  EXPECT_TRUE(committed.str() == kdata::schema_reference())
      << "docs/schema.md is out of date: regenerate it with build/src/app/voq73 schema > "
         "docs/schema.md";
}

TEST(KdataSchemaReference, EveryTableHasItsRoleAndEveryColumnItsField) {
  const std::string doc = kdata::schema_reference();
  std::size_t tables = 0;
  // The leading newline and the blank after the marks keep deeper headings such as "### " out of
  // the count.
  for (std::size_t at = doc.find("\n## "); at != std::string::npos; at = doc.find("\n## ", at + 1))
    ++tables;
  EXPECT_EQ(tables, 38u)
      << "31 files of the procedure, VSV, PRM, AJI, the cheque register CHQ, CHQH and CHQR and "
         "the journal's RRU_DIARIO";
  // A single question mark anywhere fails this, so descriptive text in the reference cannot
  // contain one either.
  EXPECT_EQ(doc.find("?"), std::string::npos)
      << "a table without a record or role, or a column without a field: "
      << doc.substr(doc.find("?") > 200 ? doc.find("?") - 200 : 0, 300);
}

}  // namespace
