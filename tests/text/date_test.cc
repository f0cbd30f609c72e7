/*
 * Checks the conversions between calendar dates, times of day and the integers that stand for
 * them. Day numbers count up from 4 for 1 January 1801, and time numbers count hundredths of a
 * second from 1 at midnight, so 0 is free to mean "no date" or "no time". Fixed pairs anchor the
 * scale first; loops then go from number to value and back to show that the two directions agree.
 * The last test compares the current day and time with the C library's local clock.
 */
#include "text/date.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

using text::Date;
using text::Time;

// The casts let tests pass plain ints. Bad values such as day 32, month 13 or year 10000 still fit
// the narrow fields, so they reach the conversion unchanged; a day of 257 would wrap to 1.
Date date(int d, int m, int y) {
  return Date{static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(m),
              static_cast<std::uint16_t>(y)};
}

TEST(TextDate, KnownDayNumbers) {
  struct Case {
    Date d;
    std::int32_t n;
  };
  const Case kCases[] = {
      {date(1, 1, 1801), 4},         {date(2, 1, 1801), 5},      {date(1, 3, 1900), 36222},
      {date(1, 1, 2000), 72687},     {date(29, 2, 2000), 72746}, {date(5, 3, 2021), 80421},
      {date(31, 12, 9999), 2994626},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(text::day_number(c.d), c.n);
    Date back = text::from_day_number(c.n);
    EXPECT_EQ(back.day, c.d.day);
    EXPECT_EQ(back.month, c.d.month);
    EXPECT_EQ(back.year, c.d.year);
  }
  EXPECT_EQ(text::day_of(80421), 5);
  EXPECT_EQ(text::month_of(80421), 3);
  EXPECT_EQ(text::year_of(80421), 2021);
}

TEST(TextDate, EveryDayRoundTripsAndFollowsTheCalendar) {
  Date prev = text::from_day_number(4);
  // 1801 to 2200 is 400 years, one full Gregorian leap cycle of 146,097 days, so n ends at 146100.
  // ASSERT stops at the first bad day instead of reporting thousands.
  for (std::int32_t n = 5; n <= text::day_number(date(31, 12, 2200)); ++n) {
    Date d = text::from_day_number(n);
    ASSERT_EQ(text::day_number(d), n);
    bool next_day = d.day == prev.day + 1 && d.month == prev.month && d.year == prev.year;
    bool next_month = d.day == 1 && d.month == prev.month + 1 && d.year == prev.year;
    bool next_year = d.day == 1 && d.month == 1 && prev.month == 12 && d.year == prev.year + 1;
    ASSERT_TRUE(next_day || next_month || next_year) << n;
    prev = d;
  }
}

TEST(TextDate, LeapYears) {
  EXPECT_EQ(text::day_number(date(29, 2, 1900)), 0);  // 1900 is not a leap year
  EXPECT_EQ(text::day_number(date(1, 3, 1900)) - text::day_number(date(28, 2, 1900)), 1);
  EXPECT_NE(text::day_number(date(29, 2, 2000)), 0);  // 2000 is
  EXPECT_EQ(text::day_number(date(1, 3, 2000)) - text::day_number(date(28, 2, 2000)), 2);
  EXPECT_NE(text::day_number(date(29, 2, 2024)), 0);
  EXPECT_EQ(text::day_number(date(29, 2, 2023)), 0);
}

TEST(TextDate, ZeroAndOutOfRangeDates) {
  EXPECT_EQ(text::day_number(Date{}), 0);
  EXPECT_EQ(text::day_number(date(31, 12, 1800)), 0);
  EXPECT_EQ(text::day_number(date(32, 1, 2000)), 0);
  EXPECT_EQ(text::day_number(date(1, 13, 2000)), 0);
  EXPECT_EQ(text::day_number(date(0, 1, 2000)), 0);
  EXPECT_EQ(text::day_number(date(1, 1, 10000)), 0);
  // 3 is one below the first valid number and 2994627 is one past 31 December 9999; both give the
  // zero Date.
  for (std::int32_t n : {-5, 0, 3, 2994627}) {
    Date d = text::from_day_number(n);
    EXPECT_EQ(d.day, 0) << n;
    EXPECT_EQ(d.month, 0) << n;
    EXPECT_EQ(d.year, 0) << n;
    EXPECT_EQ(text::day_of(n), 0) << n;
  }
}

// Time lists its fields from hundredths up to hours, so {5, 30, 15, 10} is 10:15:30.05, which
// gives 3693006.
TEST(TextTime, HundredthsSinceMidnightPlusOne) {
  EXPECT_EQ(text::time_number(Time{0, 0, 0, 0}), 1);
  EXPECT_EQ(text::time_number(Time{99, 59, 59, 23}), 8640000);
  EXPECT_EQ(text::time_number(Time{5, 30, 15, 10}), 10 * 360000 + 15 * 6000 + 30 * 100 + 5 + 1);
  EXPECT_EQ(text::time_number(Time{100, 0, 0, 0}), 0);
  EXPECT_EQ(text::time_number(Time{0, 0, 0, 24}), 0);
  // A step of 997 shares no factor with 100, 6000 or 360000, so the samples fall on varied
  // hundredths, seconds and minutes.
  for (std::int32_t n = 1; n <= 8640000; n += 997) {
    ASSERT_EQ(text::time_number(text::from_time_number(n)), n);
  }
  Time none = text::from_time_number(0);
  EXPECT_EQ(none.hours + none.minutes + none.seconds + none.hundredths, 0);
  EXPECT_EQ(text::time_number(text::from_time_number(8640001)), 1);  // zero Time
}

TEST(TextDate, TodayAndNowAreTheLocalClock) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_mon counts from 0 and tm_year from 1900, hence the two offsets. The clock is read before
  // today(), so the day can only have moved forward.
  std::int32_t expected =
      text::day_number(date(local.tm_mday, local.tm_mon + 1, local.tm_year + 1900));
  std::int32_t got = text::today();
  EXPECT_TRUE(got == expected || got == expected + 1);  // midnight may pass in between
  std::int32_t t = text::clock_now();
  EXPECT_GE(t, 1);
  EXPECT_LE(t, 8640000);
  std::int32_t seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  // Taking off the 1 before dividing leaves whole seconds since midnight: 3693006 gives 36930,
  // which is 10:15:30.
  EXPECT_NEAR((t - 1) / 100, seconds, 2);
}

}  // namespace
