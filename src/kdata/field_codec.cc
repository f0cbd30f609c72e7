/*
 * Copies single fields between the raw bytes of a record and the placeholders or columns of a
 * statement. bind_field and read_field switch on the field's kind and mirror each other, so a
 * change to how one writes a kind needs the same change in the other. Numbers are copied as they
 * lie in the record, texts pass through a code page conversion when they are not plain ASCII, and
 * dates and times go through the format and parse pairs. Nothing is kept between calls.
 */
#include "kdata/field_codec.h"

#include <cstdint>
#include <cstring>

#include "text/text.h"

namespace kdata::detail {
namespace {

// ASCII bytes are the same in UTF-8 and Windows-1252, so such a text needs no conversion. The cast
// matters where char is signed: without it no byte would compare as 0x80 or more.
bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The assignment rules of Text<N> and ZText<N>, on the field's bytes.
void store_text(const Field& field, char* at, std::string_view s) {
  // A fixed text has no terminator: "ABC" in a field of 5 becomes "ABC" and two blanks, and a
  // longer text loses its tail.
  if (field.kind == FieldKind::kText) {
    std::size_t n = std::min<std::size_t>(field.size, s.size());
    std::memcpy(at, s.data(), n);
    std::memset(at + n, ' ', field.size - n);
    return;
  }
  // The last byte is kept for the terminator, so a field of 5 takes 4 characters of "ABCDEF". The
  // text also ends at its first zero byte, and zeros fill the rest so that no old bytes remain.
  std::size_t n = std::min<std::size_t>(field.size - 1, s.size());
  if (const void* nul = std::memchr(s.data(), 0, n)) {
    n = static_cast<std::size_t>(static_cast<const char*>(nul) - s.data());
  }
  std::memcpy(at, s.data(), n);
  std::memset(at + n, 0, field.size - n);
}

// Digits from `at` up to a non-digit; `at` moves past them.
int take_number(std::string_view s, std::size_t& at, std::size_t max_digits) {
  // The result is -1 when no digit stands at `at`, which callers tell apart from a real 0. The
  // limit on digits keeps the value small; further digits are left unread.
  int value = 0;
  std::size_t digits = 0;
  while (at < s.size() && digits < max_digits && s[at] >= '0' && s[at] <= '9') {
    value = value * 10 + (s[at] - '0');
    ++at;
    ++digits;
  }
  return digits == 0 ? -1 : value;
}

// On a mismatch `at` stays put, so the caller can try something else or give up.
bool take(std::string_view s, std::size_t& at, char c) {
  if (at < s.size() && s[at] == c) {
    ++at;
    return true;
  }
  return false;
}

// The digits are collected from the last to the first and then written backwards. The width is a
// minimum: 7 at width 2 gives "07", while 12345 at width 4 keeps its five digits. The do loop
// makes 0 yield one digit.
void append_number(std::string& out, unsigned value, int width) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < 12);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(digits[--n]);
}

bool is_zero(const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

void bind_utf8(driver::Statement& statement, int index, std::string_view cp1252,
               std::string& scratch) {
  if (is_ascii(cp1252)) {
    statement.bind_text(index, cp1252);
  } else {
    scratch = text::to_utf8(cp1252);
    statement.bind_text(index, scratch);
  }
}

}  // namespace

std::string format_date(text::Date date) {
  std::string out;
  // Only a date with its three parts at zero is empty; a partly zero one is written as it stands,
  // such as "2024-05-00".
  if (date.day == 0 && date.month == 0 && date.year == 0) return out;
  out.reserve(10);
  append_number(out, date.year, 4);
  out.push_back('-');
  append_number(out, date.month, 2);
  out.push_back('-');
  append_number(out, date.day, 2);
  return out;
}

std::string format_time(text::Time time) {
  std::string out;
  // Midnight to the hundredth has the same bytes as no time, so both give the empty text.
  if (time.hours == 0 && time.minutes == 0 && time.seconds == 0 && time.hundredths == 0) {
    return out;
  }
  out.reserve(11);
  append_number(out, time.hours, 2);
  out.push_back(':');
  append_number(out, time.minutes, 2);
  out.push_back(':');
  append_number(out, time.seconds, 2);
  out.push_back('.');
  append_number(out, time.hundredths, 2);
  return out;
}

// Checks the shape and not the calendar: month 13 passes, and text after the day is ignored. A
// missing part or separator gives the zero date.
text::Date parse_date(std::string_view iso) {
  std::size_t at = 0;
  int year = take_number(iso, at, 5);
  if (year < 0 || !take(iso, at, '-')) return text::Date{};
  int month = take_number(iso, at, 2);
  if (month < 0 || !take(iso, at, '-')) return text::Date{};
  int day = take_number(iso, at, 2);
  // Five digits can reach 99999, which would wrap in the 16-bit year.
  if (day < 0 || year > 65535) return text::Date{};
  return text::Date{static_cast<std::uint8_t>(day), static_cast<std::uint8_t>(month),
                    static_cast<std::uint16_t>(year)};
}

// Hours and minutes are required, the rest is optional: "14:05" gives 14:05:00.00. Digits past the
// hundredths are dropped, so ".123456" gives 12.
text::Time parse_time(std::string_view iso) {
  std::size_t at = 0;
  int hours = take_number(iso, at, 2);
  if (hours < 0 || !take(iso, at, ':')) return text::Time{};
  int minutes = take_number(iso, at, 2);
  if (minutes < 0) return text::Time{};
  int seconds = 0;
  int hundredths = 0;
  if (take(iso, at, ':')) {
    // take_number's -1 for missing digits becomes 0 here.
    seconds = std::max(0, take_number(iso, at, 2));
    if (take(iso, at, '.')) {
      std::size_t from = at;
      hundredths = std::max(0, take_number(iso, at, 2));
      if (at - from == 1) hundredths *= 10;  // ".5" is fifty hundredths
    }
  }
  // The members run from hundredths up to hours, the reverse of the text.
  return text::Time{static_cast<std::uint8_t>(hundredths), static_cast<std::uint8_t>(seconds),
                    static_cast<std::uint8_t>(minutes), static_cast<std::uint8_t>(hours)};
}

// The view points into the record and changes with it. A kZText without a terminator is still read
// no further than its last byte but one.
std::string_view text_of(const Field& field, const char* record) {
  const char* at = record + field.offset;
  if (field.kind == FieldKind::kText) return text::clip({at, field.size});
  return text::clip({at, strnlen(at, field.size - 1)});
}

void bind_field(driver::Statement& statement, int index, const Field& field, const char* record,
                std::string& scratch) {
  const char* at = record + field.offset;
  switch (field.kind) {
    case FieldKind::kText:
    case FieldKind::kZText:
      bind_utf8(statement, index, text_of(field, record), scratch);
      return;
    case FieldKind::kLong: {
      // memcpy is used because a field's offset does not promise the alignment its type needs.
      std::int32_t v;
      std::memcpy(&v, at, sizeof v);
      statement.bind_int(index, v);
      return;
    }
    case FieldKind::kShort: {
      std::int16_t v;
      std::memcpy(&v, at, sizeof v);
      statement.bind_int(index, v);
      return;
    }
    case FieldKind::kByte:
      // Through the unsigned type a byte of 200 is bound as 200 and not as -56.
      statement.bind_int(index, static_cast<std::uint8_t>(*at));
      return;
    case FieldKind::kReal: {
      double v;
      std::memcpy(&v, at, sizeof v);
      statement.bind_real(index, v);
      return;
    }
    case FieldKind::kDate: {
      text::Date d;
      std::memcpy(&d, at, sizeof d);
      scratch = format_date(d);
      // What stands for no date depends on the engine, so the statement decides it.
      if (scratch.empty()) {
        statement.bind_no_date(index);
      } else {
        statement.bind_text(index, scratch);
      }
      return;
    }
    case FieldKind::kTime: {
      text::Time t;
      std::memcpy(&t, at, sizeof t);
      scratch = format_time(t);
      if (scratch.empty()) {
        statement.bind_no_date(index);
      } else {
        statement.bind_text(index, scratch);
      }
      return;
    }
    case FieldKind::kDateTime: {
      // The group is a date in the first 4 bytes and a time in the next 4. Bytes that are all
      // blanks would otherwise be read as numbers and give a senseless date.
      if (is_zero(at, 8) || text::is_blank({at, 8})) {
        statement.bind_no_date(index);
        return;
      }
      text::Date d;
      text::Time t;
      std::memcpy(&d, at, sizeof d);
      std::memcpy(&t, at + 4, sizeof t);
      std::string date = format_date(d);
      std::string time = format_time(t);
      // A zero half is spelled out so that the text keeps both parts: 2024-05-01 with a zero time
      // is "2024-05-01 00:00:00.00".
      scratch = (date.empty() ? "0000-00-00" : date) + " " + (time.empty() ? "00:00:00.00" : time);
      statement.bind_text(index, scratch);
      return;
    }
  }
}

void read_field(driver::Statement& statement, int column, const Field& field, char* record) {
  if (statement.column_is_null(column)) return;
  char* at = record + field.offset;
  switch (field.kind) {
    case FieldKind::kText:
    case FieldKind::kZText: {
      std::string_view utf8 = statement.column_text(column);
      // Conversion comes before the cut because the field's size counts Windows-1252 bytes. "Ñ"
      // takes two bytes in UTF-8 and one in the field, so cutting first could split a letter or
      // lose room.
      if (is_ascii(utf8)) {
        store_text(field, at, utf8);
      } else {
        store_text(field, at, text::from_utf8(utf8));
      }
      return;
    }
    case FieldKind::kLong: {
      auto v = static_cast<std::int32_t>(statement.column_int(column));
      std::memcpy(at, &v, sizeof v);
      return;
    }
    case FieldKind::kShort: {
      auto v = static_cast<std::int16_t>(statement.column_int(column));
      std::memcpy(at, &v, sizeof v);
      return;
    }
    case FieldKind::kByte:
      *at = static_cast<char>(static_cast<std::uint8_t>(statement.column_int(column)));
      return;
    case FieldKind::kReal: {
      double v = statement.column_real(column);
      std::memcpy(at, &v, sizeof v);
      return;
    }
    case FieldKind::kDate: {
      if (statement.column_text(column).empty()) return;
      text::Date d = parse_date(statement.column_text(column));
      std::memcpy(at, &d, sizeof d);
      return;
    }
    case FieldKind::kTime: {
      if (statement.column_text(column).empty()) return;
      text::Time t = parse_time(statement.column_text(column));
      std::memcpy(at, &t, sizeof t);
      return;
    }
    case FieldKind::kDateTime: {
      std::string_view s = statement.column_text(column);
      if (s.empty()) return;
      // Either a blank or the "T" of ISO may separate the halves. With neither, the whole text is
      // taken as the date and the time is zero.
      std::size_t blank = s.find_first_of(" T");
      text::Date d = parse_date(s.substr(0, blank));
      text::Time t =
          blank == std::string_view::npos ? text::Time{} : parse_time(s.substr(blank + 1));
      std::memcpy(at, &d, sizeof d);
      std::memcpy(at + 4, &t, sizeof t);
      return;
    }
  }
}

}  // namespace kdata::detail
