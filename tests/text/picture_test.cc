/*
 * Checks the formatting of numbers and texts through short picture strings. A picture is parsed
 * into a kind, a width and options, and the value is then laid out in exactly that width. A number
 * too wide for its picture turns into hashes of the same width, while an invalid picture gives an
 * empty string, so the two failures can be told apart. The last tests cover helpers with fixed
 * shapes, among them the amount figure that is later centred in a wider box.
 */
#include "text/picture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "text/text.h"

namespace {

// Shared by the tests that pass a double; texts need their own case type, since they are passed as
// strings.
struct NumberCase {
  const char* picture;
  double value;
  const char* shown;
};

// The number after the letter is the whole width, with sign, currency mark, commas and decimals
// counted in it. In "N15.2B", 2 is the decimals and B blanks a zero. The blank test comes after
// rounding: 0.004 becomes 0.00 and is blank, while 0.5 shows as 0.50.
TEST(TextPicture, Numbers) {
  const NumberCase kCases[] = {
      // The cheque's amount figure.
      {"N$16", 1234567, "      $1,234,567"},
      {"N$16", 250000, "        $250,000"},
      {"N$16", 0, "              $0"},
      {"N$16", 999, "            $999"},
      {"N$16", 1000, "          $1,000"},
      {"N$16", 999999999999, "$999,999,999,999"},
      {"N$16", -1234, "         -$1,234"},
      // Accounting line amounts.
      {"N15.2B", 1234567.891, "   1,234,567.89"},
      {"N15.2B", 1234567.895, "   1,234,567.90"},
      {"N15.2B", 0.5, "           0.50"},
      {"N15.2B", -2500, "      -2,500.00"},
      {"N15.2B", 0, "               "},
      {"N15.2B", -0.0, "               "},
      {"N15.2B", 0.004, "               "},  // shows as zero: blank
      {"N15.2B", -0.004, "               "},
      {"N15.2B", 999999999.99, " 999,999,999.99"},
      // Export numbers and progress.
      {"n03", 1, "001"},
      {"n03", 42, "042"},
      {"n03", 999, "999"},
      {"n3", 2, "  2"},
      {"n3", 100, "100"},
      {"@n3", 7, "  7"},
      // Plain digits under "n", grouping under "N".
      {"n7", 1234567, "1234567"},
      {"N9", 1234567, "1,234,567"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.picture);
    SCOPED_TRACE(c.value);
    EXPECT_EQ(text::format_picture(c.picture, c.value), c.shown);
  }
}

// The width limit is on characters, not digits. 999999999999 takes 12 digits, 3 commas and the $,
// which just fills 16; the minus sign makes 17, so the same figure below zero becomes hashes.
// 1234567890.12 needs 16 characters where "N15.2B" has 15.
TEST(TextPicture, AFigureThatDoesNotFitIsAllHashes) {
  const NumberCase kCases[] = {
      {"N$16", 1000000000000, "################"},
      {"N$16", -999999999999, "################"},
      {"n03", 1000, "###"},
      {"n3", -100, "###"},
      {"N15.2B", 1234567890.12, "###############"},
      {"N15.2B", -1000000000, "###############"},
      {"n2b", 100, "##"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.picture);
    SCOPED_TRACE(c.value);
    EXPECT_EQ(text::format_picture(c.picture, c.value), c.shown);
  }
  // NaN and infinity have no digits to show, so they fill the field with hashes even where B would
  // blank a zero.
  EXPECT_EQ(text::format_picture("N15.2B", std::nan("")), std::string(15, '#'));
  EXPECT_EQ(text::format_picture("N$16", std::numeric_limits<double>::infinity()),
            std::string(16, '#'));
}

// An "s" picture pads or cuts on the right. A number picture first reads the leading number from
// the text and then formats it, so "07" loses its zero and moves right, and "abc" reads as zero,
// which b turns into blanks.
TEST(TextPicture, TextsThroughTextAndNumberPictures) {
  struct Case {
    const char* picture;
    std::string value;
    std::string shown;
  };
  const Case kCases[] = {
      {"s5", "abc", "abc  "},
      {"s5", "abcdefgh", "abcde"},
      {"s2", "", "  "},
      {"s18", "****  1,234,567***", "****  1,234,567***"},
      // The date parts as the cheque stores them: digits, blank-padded.
      {"n4b", "2021", "2021"},
      {"n2b", "5 ", " 5"},
      {"n2b", "12", "12"},
      {"n2b", "07", " 7"},
      {"n2b", "  ", "  "},
      {"n2b", "0 ", "  "},
      {"n4b", "abc", "    "},
      {"n4b", "12x4", "  12"},  // reading stops at the first non-digit
      {"N15.2B", "1234.5", "       1,234.50"},
      {"N15.2B", "-0.001", "               "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.picture);
    SCOPED_TRACE(c.value);
    EXPECT_EQ(text::format_picture(c.picture, c.value), c.shown);
  }
}

TEST(TextPicture, InvalidPicturesShowNothing) {
  // Each entry breaks one rule: no kind letter, an unknown one, a missing or zero width, a point
  // without decimals, trailing characters, or a size beyond the limit (s256, n3.16).
  for (const char* bad :
       {"", "@", "x5", "s", "s0", "n", "n$", "N15.", "N15.2Bx", "s256", "n3.16"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(text::parse_picture(bad).has_value());
    EXPECT_EQ(text::format_picture(bad, 1.0), "");
  }
}

// The amount box of the cheque: the figure in 16, trimmed and centred in 18.
TEST(TextPicture, AmountFigureOfTheWorkedCheques) {
  // Rounding comes before layout, so 1234567.5 shows as $1,234,568. "$0" is 2 characters, which
  // leaves 16 blanks in the box of 18, 8 on each side.
  struct Case {
    double neto;
    const char* centred;
  };
  const Case kCases[] = {
      {1234567.4, "    $1,234,567    "},
      {250000, "     $250,000     "},
      {0.4, "        $0        "},
      {1234567.5, "    $1,234,568    "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.neto);
    std::string figure = text::amount_figure(c.neto);
    EXPECT_EQ(figure.size(), 16u);
    EXPECT_EQ(text::center(figure, 18), c.centred);
  }
  EXPECT_EQ(text::amount_figure(1e12), std::string(16, '#'));
}

// Both shapes are three wide: one fills with zeros, the other with blanks. A fourth digit gives
// hashes, not a longer text.
TEST(TextPicture, ThreeDigitShapes) {
  EXPECT_EQ(text::three_digits(1), "001");
  EXPECT_EQ(text::three_digits(123), "123");
  EXPECT_EQ(text::three_digits(1000), "###");
  EXPECT_EQ(text::three_right(2), "  2");
  EXPECT_EQ(text::three_right(100), "100");
}

}  // namespace
