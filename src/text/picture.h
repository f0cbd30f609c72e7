// Pictures: how a number or a text is shown in a fixed number of positions.
//
// Two kinds of picture, with or without a leading "@":
//
//   sN       a text in N positions: shorter is padded with blanks, longer is cut.
//
//   nW, NW   a number in W positions, right-aligned. Between the letter and W,
//            optional flags, in this order:
//              $  a "$" right before the first digit (it floats with the figure)
//              0  leading zeros fill the width instead of blanks ("n03": 007)
//            after W, optional parts:
//              .D  D decimals (0 to 15); the value is rounded to them, a half
//                  away from zero, in decimal arithmetic (see decimal.h)
//              B   blank (W blanks) when the value shown is zero
//            The letter's case chooses grouping: "N" puts "," between groups of
//            three integer digits, "n" writes the digits plain. A negative
//            value shows a "-" before the "$" or the first digit.
//
// A figure that does not fit its width fills every position with "#": a number
// is never shown with digits cut off, because on a cheque that would be a wrong
// amount. NaN and infinities show the same way.
//
// A text given to a number picture is read as a number first: leading blanks,
// an optional sign, digits, an optional "." and decimals; reading stops at the
// first other character, and a text without digits reads as 0. "n4b" of "2021"
// is "2021", of "5 " is "   5", of "" or "0" is four blanks.
//
// Examples: "N$16" of 1234567 is "      $1,234,567"; "N15.2B" of 1234567.891 is
// "   1,234,567.89", of 0 is 15 blanks; "n03" of 7 is "007"; "n3" of 7 is "  7".
// Pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace text {

// A parsed picture. kind 's' (text) or 'n' (number).
struct Picture {
  char kind = 's';
  std::size_t width = 0;
  bool grouped = false;   // "N": comma between groups of three
  bool currency = false;  // "$" before the first digit
  bool zeros = false;     // leading zeros
  int decimals = 0;
  bool blank_zero = false;  // "B"
};

// std::nullopt when `picture` is not one of the forms above (or its width is
// 0 or above 255).
std::optional<Picture> parse_picture(std::string_view picture);

// The value shown through the picture, exactly picture.width characters.
std::string format_number(const Picture& picture, double value);
std::string format_text(const Picture& picture, std::string_view value);

// The general entry point: the value shown through a picture given as text. A
// text picture shows a number as its shortest decimal form; a number picture
// reads a text as described above. An invalid picture gives "" (nothing shown).
std::string format_picture(std::string_view picture, double value);
std::string format_picture(std::string_view picture, std::string_view value);

// The shapes the procedure uses, by name:
// the cheque's amount figure: whole units, "," between groups of three, a
// floating "$", right-aligned in 16 ("N$16"); v is rounded to units first.
std::string amount_figure(double v);
// n in three digits with leading zeros ("n03"): 1 -> "001"; "###" above 999.
std::string three_digits(long n);
// n right-aligned in three positions ("n3"): 2 -> "  2".
std::string three_right(long n);

}  // namespace text
