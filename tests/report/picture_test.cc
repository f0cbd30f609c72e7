// Display pictures of the field controls.
#include <gtest/gtest.h>

#include "report/report.h"

namespace {

// Checks report::format_value() against a table of pictures, values and exact results, padding
// blanks included. Values come as strings, string views and doubles, since the same picture must
// read text and numbers alike.
struct PictureCase {
  const char* why;
  const char* picture;
  report::Value value;
  std::string shown;
};

// The width counts separators, decimals and sign. In "N15.2B", 999,999,999.99 takes 14 characters
// and gets one leading blank, while 12,345,678,901,234.00 needs 21 and becomes fifteen # signs.
// 0.125 is exact in binary, so it is a true tie and must give 0.13.
const PictureCase kPictureCases[] = {
    {"day 07 is 7 in two positions", "n2b", std::string("07"), " 7"},
    {"a zero day is blank", "n2b", std::string("00"), "  "},
    {"a blank day is blank", "n2b", std::string("  "), "  "},
    {"a year fills its four", "n4b", std::string("2026"), "2026"},
    {"a number too wide is all #", "n2b", std::string("123"), "##"},
    {"amount with two separators", "N15.2B", 1234567.891, "   1,234,567.89"},
    {"cents round half away from zero", "N15.2B", 0.125, "           0.13"},
    {"negative amounts keep their sign", "N15.2B", -1234.5, "      -1,234.50"},
    {"a zero amount is blank", "N15.2B", 0.0, std::string(15, ' ')},
    {"an amount that does not fit is all #, never cut", "N15.2B", 12345678901234.0,
     std::string(15, '#')},
    {"largest that fits", "N15.2B", 999999999.99, " 999,999,999.99"},
    {"leading zeros", "n03", 7.0, "007"},
    {"floating currency sign", "@N$16", 1234567.0, "      $1,234,567"},
    {"a text is cut at its width", "s2", std::string("CRX"), "CR"},
    {"trailing blanks are not shown", "s16", std::string("22050501        "), "22050501"},
    {"a number shown as text", "s20", 42.0, "42"},
    {"a viewed text is cut and clipped as its copy", "s16", std::string_view("22050501        X"),
     "22050501"},
    {"a viewed day reads as a number", "n2b", std::string_view("07"), " 7"},
    {"no picture: a viewed text as it is", "", std::string_view("CE 7  "), "CE 7  "},
    {"no picture: a number in its shortest form", "", 1234.5, "1234.5"},
    {"an invalid picture shows nothing", "x9", std::string("CE"), ""},
};

TEST(ReportPicture, FormatsAsTheLayoutAsks) {
  for (const auto& c : kPictureCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(report::format_value(c.picture, c.value), c.shown);
  }
}

TEST(ReportPicture, PayeeLineIsCutAtSixtyFive) {
  // The line is 3 + 70 + 3 = 76 characters long, so the cut at 65 keeps the opening asterisks and
  // 62 letters and drops the closing asterisks.
  std::string payee = "***" + std::string(70, 'A') + "***";
  std::string shown = report::format_value("s65", payee);
  EXPECT_EQ(shown, payee.substr(0, 65));
}

}  // namespace
