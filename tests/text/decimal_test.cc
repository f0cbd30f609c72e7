/*
 * Checks rounding to a number of decimal places and whole-number percentages. The rounding works
 * on the decimal digits a reader would write for the value, not on its exact binary expansion, and
 * halves move away from zero. One function returns the result as text, or nothing when it cannot
 * give one; the others return a double and pass NaN and infinity through. Percentages are cut, not
 * rounded.
 */
#include "text/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(TextDecimal, RoundsTheDecimalValueHalfAwayFromZero) {
  struct Case {
    double value;
    int places;
    const char* rounded;
  };
  const Case kCases[] = {
      {1234567.49, 0, "1234567"},
      {1234567.5, 0, "1234568"},
      {1234567.4, 0, "1234567"},
      {2.5, 0, "3"},
      {-2.5, 0, "-3"},
      {-0.4, 0, "0"},  // no minus on zero
      {0.5, 0, "1"},
      {9.5, 0, "10"},
      {999999.5, 0, "1000000"},
      {0.0, 0, "0"},
      {1e-300, 0, "0"},
      {1e20, 0, "100000000000000000000"},
      {4503599627370497.0, 0, "4503599627370497"},  // above 2^52: already whole
      // Binary floating point would round these down: 1.005 is stored as
      // 1.00499999999999989..., 0.285 as 0.28499999999999998....
      {1.005, 2, "1.01"},
      {0.285, 2, "0.29"},
      {-1.005, 2, "-1.01"},
      {99.995, 2, "100.00"},
      {0.004, 2, "0.00"},
      {12, 2, "12.00"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    auto got = text::round_decimal(c.value, c.places);
    // The result is optional, so it is tested before it is dereferenced; a missing value ends the
    // test here.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.rounded);
  }
}

TEST(TextDecimal, RoundUnitsGivesTheWholeNumber) {
  EXPECT_EQ(text::round_units(1234567.49), 1234567.0);
  EXPECT_EQ(text::round_units(1234567.5), 1234568.0);
  EXPECT_EQ(text::round_units(-2.5), -3.0);
  EXPECT_EQ(text::round_units(0.4), 0.0);
  // The comparison is exact: the result has to be the very double that the literal 0.29 gives, not
  // one close to it.
  EXPECT_EQ(text::round_places(0.285, 2), 0.29);
  // Whole numbers come back as they are, at any number of places.
  EXPECT_EQ(text::round_units(13381450.0), 13381450.0);
  EXPECT_EQ(text::round_places(-250000.0, 2), -250000.0);
  EXPECT_EQ(text::round_units(1e300), 1e300);
  // -0.0 compares equal to 0.0, so EXPECT_EQ would not notice a leftover sign; signbit does.
  EXPECT_FALSE(std::signbit(text::round_units(-0.0))) << "a rounded zero has no sign";
  EXPECT_FALSE(std::signbit(text::round_places(-0.0, 2)));
  EXPECT_TRUE(std::isnan(text::round_units(std::nan(""))));
  EXPECT_EQ(text::round_units(std::numeric_limits<double>::infinity()),
            std::numeric_limits<double>::infinity());
  // Text has no form for NaN here, so the optional is empty, although round_units hands NaN back.
  // Asking for 16 places is refused in the same way.
  EXPECT_FALSE(text::round_decimal(std::nan(""), 0).has_value());
  EXPECT_FALSE(text::round_decimal(1.0, 16).has_value());
}

TEST(TextDecimal, PercentDropsTheFraction) {
  struct Case {
    // Counts are 64-bit because 3000000000 is already past the 32-bit range. 499 of 500 is 99.8
    // and shows 99, so 100 appears only once the work is complete; a total of 0 gives 0 instead of
    // dividing.
    std::int64_t done, total;
    std::int32_t percent;
  };
  const Case kCases[] = {
      {0, 500, 0}, {4, 500, 0}, {5, 500, 1},    {499, 500, 99}, {500, 500, 100},
      {1, 3, 33},  {2, 3, 66},  {250, 500, 50}, {5, 0, 0},      {3000000000, 4000000000, 75},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.done);
    SCOPED_TRACE(c.total);
    EXPECT_EQ(text::percent(c.done, c.total), c.percent);
  }
}

}  // namespace
