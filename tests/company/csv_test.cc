// The CSV reader: quoting as RFC 4180 writes it, the line each record starts
// on, and the errors that stop it.
#include "company/csv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kdata {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Feeds whole texts to CsvReader and compares everything that came out. The helper drains the
// reader into one value holding the records, their starting lines and the error, if one stopped
// it. The tests then run tables of inputs through that helper and check the fields, the lines and
// the error in turn.
struct Read {
  std::vector<std::vector<std::string>> records;
  std::vector<std::size_t> lines;
  std::optional<CsvReader::Error> error;
};

Read read_all(std::string_view text) {
  Read out;
  CsvReader reader(text);
  CsvRecord record;
  // next() returns false both at the end of the text and at an error, so only error(), read after
  // the loop, tells the two apart. Records read before an error stay in the result.
  while (reader.next(record)) {
    out.records.push_back(record.fields);
    out.lines.push_back(record.line);
  }
  out.error = reader.error();
  return out;
}

using Records = std::vector<std::vector<std::string>>;

TEST(CsvReader, ReadsQuotedFieldsAsWritten) {
  struct Case {
    const char* why;
    std::string text;
    Records records;
  };
  const Case cases[] = {
      {"plain fields, no newline at the end", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"CRLF line ends", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"a comma inside quotes", "\"x, y\",z\n", {{"x, y", "z"}}},
      {"a doubled quote is one", "\"say \"\"hi\"\"\",\"\"\"\"\n", {{"say \"hi\"", "\""}}},
      {"line breaks inside quotes are kept",
       "\"one\r\ntwo\nthree\",x\n",
       {{"one\r\ntwo\nthree", "x"}}},
      {"empty fields, quoted or not, and a trailing comma", ",\"\",\n", {{"", "", ""}}},
      {"blanks are data", " a , b \n", {{" a ", " b "}}},
      {"a byte order mark and empty lines are skipped", "\xEF\xBB\xBFh\n\n\r\nv\n", {{"h"}, {"v"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Read r = read_all(c.text);
    EXPECT_FALSE(r.error) << r.error->message;
    EXPECT_THAT(r.records, ElementsAreArray(c.records));
  }
}

TEST(CsvReader, EachRecordKnowsTheLineItStartsOn) {
  Read r = read_all("h1,h2\n\"a\nb\nc\",1\n\n2,3\n");
  EXPECT_FALSE(r.error);
  EXPECT_THAT(r.lines, ElementsAre(1, 2, 6));
}

TEST(CsvReader, StopsAtTheFirstErrorWithItsLine) {
  struct Case {
    const char* text;
    std::size_t records_before;
    std::size_t line;
    const char* says;
  };
  const Case cases[] = {
      {"h\n\"never\nclosed\n", 1, 2, "no se cierra"},
      {"h\n\"ab\"c,d\n", 1, 2, "después de las comillas"},
      {"h\nok\nab\"c\nlater\n", 2, 3, "comilla dentro de un campo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Read r = read_all(c.text);
    // Must be an ASSERT: the lines below dereference the optional.
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.records.size(), c.records_before);
    EXPECT_EQ(r.error->line, c.line);
    EXPECT_THAT(r.error->message, ::testing::HasSubstr(c.says));
  }
}

}  // namespace
}  // namespace kdata
