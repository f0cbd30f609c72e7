/*
 * Converts packed dates and times of day to and from single integers, and reads the current local
 * ones. Zero stands for bad input in both directions: a date or time that fails its checks becomes
 * 0, and a number out of range becomes an all-zero struct. today() and clock_now() ask
 * fixed_clock() first and the system clock second, and both routes end in day_number() or
 * time_number().
 */
#include "text/date.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace text {

namespace {

constexpr int kFirstYear = 1801;
constexpr int kLastYear = 9999;
constexpr std::int32_t kFirstDay = 4;  // 1 January 1801
constexpr std::int32_t kTicksPerDay = 24 * 60 * 60 * 100;

constexpr bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr int days_in_month(int y, int m) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Leap years from year 1 to y inclusive.
constexpr std::int64_t leaps_through(std::int64_t y) { return y / 4 - y / 100 + y / 400; }

// Days from 1 January 1801 to 1 January of year y.
constexpr std::int64_t days_before_year(int y) {
  return 365LL * (y - kFirstYear) + leaps_through(y - 1) - leaps_through(kFirstYear - 1);
}

// The day before 1 January of the year after kLastYear, so the bound follows that constant.
constexpr std::int32_t kLastDay =
    static_cast<std::int32_t>(days_before_year(kLastYear + 1) - 1 + kFirstDay);

}  // namespace

std::int32_t day_number(Date d) {
  int y = d.year, m = d.month, day = d.day;
  // Must come before the day check, because days_in_month() indexes its table with m - 1.
  if (y < kFirstYear || y > kLastYear || m < 1 || m > 12) return 0;
  if (day < 1 || day > days_in_month(y, m)) return 0;
  std::int64_t n = days_before_year(y);
  for (int i = 1; i < m; ++i) n += days_in_month(y, i);
  return static_cast<std::int32_t>(n + day - 1 + kFirstDay);
}

Date from_day_number(std::int32_t n) {
  if (n < kFirstDay || n > kLastDay) return Date{};
  std::int64_t d = n - kFirstDay;  // days since 1 January 1801
  // 400 Gregorian years have 146097 days, so this is an estimate that the loops below settle: for
  // d = 365 it gives 1801, the second loop moves on to 1802, and d ends as 0.
  int y = kFirstYear + static_cast<int>(d * 400 / 146097);
  while (y > kFirstYear && days_before_year(y) > d) --y;
  while (days_before_year(y + 1) <= d) ++y;
  d -= days_before_year(y);
  int m = 1;
  while (d >= days_in_month(y, m)) d -= days_in_month(y, m++);
  return Date{static_cast<std::uint8_t>(d + 1), static_cast<std::uint8_t>(m),
              static_cast<std::uint16_t>(y)};
}

int day_of(std::int32_t n) { return from_day_number(n).day; }
int month_of(std::int32_t n) { return from_day_number(n).month; }
int year_of(std::int32_t n) { return from_day_number(n).year; }

std::int32_t time_number(Time t) {
  if (t.hours > 23 || t.minutes > 59 || t.seconds > 59 || t.hundredths > 99) return 0;
  // The + 1 keeps midnight apart from the 0 of a bad time; 23:59:59.99 gives 8,640,000, which is
  // kTicksPerDay.
  return t.hours * 360000 + t.minutes * 6000 + t.seconds * 100 + t.hundredths + 1;
}

Time from_time_number(std::int32_t n) {
  if (n < 1 || n > kTicksPerDay) return Time{};
  std::int32_t t = n - 1;
  Time out;
  out.hundredths = static_cast<std::uint8_t>(t % 100);
  out.seconds = static_cast<std::uint8_t>(t / 100 % 60);
  out.minutes = static_cast<std::uint8_t>(t / 6000 % 60);
  out.hours = static_cast<std::uint8_t>(t / 360000);
  return out;
}

namespace {

// The instant VOQ73_RELOJ fixes, as a day number and a time number; false
// when it is not set or is no instant.
bool fixed_clock(std::int32_t& day, std::int32_t& time) {
  const char* value = std::getenv("VOQ73_RELOJ");
  if (!value || !*value) return false;
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  const int got = std::sscanf(value, "%4u-%2u-%2u %2u:%2u:%2u", &y, &mo, &d, &h, &mi, &sec);
  // A date alone gives 3 and a time without seconds 5, the missing fields staying 0; an hour
  // without minutes gives 4 and is refused.
  if (got != 3 && got < 5) return false;
  if (y < 1801 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31) return false;
  day = day_number(Date{static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(mo),
                        static_cast<std::uint16_t>(y)});
  time = time_number(Time{0, static_cast<std::uint8_t>(sec), static_cast<std::uint8_t>(mi),
                          static_cast<std::uint8_t>(h)});
  // Catches what the coarser checks above let through, such as 30 February or hour 24, since the
  // conversions give 0 for them.
  return day > 0 && time > 0;
}

}  // namespace

std::int32_t today() {
  std::int32_t day = 0, time = 0;
  if (fixed_clock(day, time)) return day;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return day_number(Date{static_cast<std::uint8_t>(local.tm_mday),
                         static_cast<std::uint8_t>(local.tm_mon + 1),
                         static_cast<std::uint16_t>(local.tm_year + 1900)});
}

std::int32_t clock_now() {
  std::int32_t day = 0, time = 0;
  if (fixed_clock(day, time)) return time;
  std::timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm local{};
  localtime_r(&ts.tv_sec, &local);
  Time t;
  t.hours = static_cast<std::uint8_t>(local.tm_hour);
  t.minutes = static_cast<std::uint8_t>(local.tm_min);
  // A leap second shows as the last second of its minute.
  t.seconds = static_cast<std::uint8_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  // Nanoseconds to hundredths, 0 to 99, the range time_number() accepts.
  t.hundredths = static_cast<std::uint8_t>(ts.tv_nsec / 10000000);
  return time_number(t);
}

}  // namespace text
