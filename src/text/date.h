// Dates and times in the data library's packed 4-byte forms, and day numbers.
//
// A day number counts days so that 1 January 1801 is day 4 (day 1 is
// 28 December 1800); it is what GLO:FECHA holds. A time of day as a number is
// hundredths of a second since midnight plus one (midnight is 1); it is what
// GLO:HORA holds.
#pragma once

#include <cstdint>

namespace text {

#pragma pack(push, 1)
// Trivial types, so that they can share bytes with a text in a union; a record
// cleared with Record{} holds zeros in them.
struct Date {
  std::uint8_t day;
  std::uint8_t month;
  std::uint16_t year;
};
struct Time {
  std::uint8_t hundredths;
  std::uint8_t seconds;
  std::uint8_t minutes;
  std::uint8_t hours;
};
#pragma pack(pop)
static_assert(sizeof(Date) == 4 && sizeof(Time) == 4);

// 0 for a zero (empty) date or one that is not a real date.
std::int32_t day_number(Date d);
// A zero Date for day numbers below 4.
Date from_day_number(std::int32_t n);
int day_of(std::int32_t n);
int month_of(std::int32_t n);
int year_of(std::int32_t n);

std::int32_t time_number(Time t);
Time from_time_number(std::int32_t n);

// Local date and time of day now.
std::int32_t today();
std::int32_t clock_now();

}  // namespace text
