// Dates and times in the data library's packed 4-byte forms, and day numbers.
//
// A day number counts days so that 1 January 1801 is day 4 (the count runs
// from 28 December 1800 as day 0); it is what GLO:FECHA holds. Dates from
// 1 January 1801 to 31 December 9999 have day numbers; 0 stands for no date. A time of day as a
// number is hundredths of a second since midnight plus one (midnight is 1); it is what GLO:HORA
// holds.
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

// 0 for a zero (empty) date or one that is not a real date in the range.
std::int32_t day_number(Date d);
// A zero Date for day numbers outside the range (below 4, or after 9999).
Date from_day_number(std::int32_t n);
// Day of the month, month and year of a day number; 0 when it has no date.
int day_of(std::int32_t n);
int month_of(std::int32_t n);
int year_of(std::int32_t n);

// 0 for a Time whose fields are out of range; midnight is 1.
std::int32_t time_number(Time t);
// A zero Time for numbers outside 1 .. 8,640,000.
Time from_time_number(std::int32_t n);

// Local date and time of day now. For tests only: when the environment
// variable VOQ73_RELOJ is set to "AAAA-MM-DD HH:MM:SS" (the time may be left
// out: midnight), both read that instant instead of the system clock; a value
// that is no such instant is ignored. It is read only when set.
std::int32_t today();
std::int32_t clock_now();

}  // namespace text
