/*
 * Parses a picture string into a Picture and lays out a number or text through it. Parsing goes
 * strictly left to right and refuses the whole picture at the first misfit. A number under a text
 * picture becomes text and goes to format_text; a text under a number picture becomes decimal
 * digits, so both number routes end in format_digits. The helpers at the end fill a Picture by
 * hand and skip the parser.
 */
#include "text/picture.h"

#include <charconv>
#include <cmath>

#include "text/decimal_digits.h"

namespace text {

namespace {

constexpr std::size_t kMaxWidth = 255;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of digits at s[i]; false when there is none or it exceeds limit.
bool read_number(std::string_view s, std::size_t& i, std::size_t limit, std::size_t& out) {
  std::size_t start = i;
  out = 0;
  while (i < s.size() && is_digit(s[i])) {
    out = out * 10 + static_cast<std::size_t>(s[i] - '0');
    // Checked after each digit, so out cannot overflow however long the run: with limit 255,
    // "99999" stops at 999.
    if (out > limit) return false;
    ++i;
  }
  return i > start;
}

std::string grouped(const std::string& digits) {
  std::string out;
  std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    // A comma goes where the digits left are a multiple of three: "1234567" gets one before i = 1
    // and i = 4; i > 0 keeps one off the front of "123".
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string overflow(const Picture& p) { return std::string(p.width, '#'); }

std::string format_digits(const Picture& p, const detail::DecimalDigits& d) {
  detail::RoundedParts r = detail::round_parts(d, p.decimals);
  // Tests the rounded figure, so 0.004 at two decimals is blank too.
  if (p.blank_zero && r.zero()) return std::string(p.width, ' ');
  std::string body = p.grouped ? grouped(r.integer) : std::move(r.integer);
  if (p.decimals > 0) body.append(1, '.').append(r.fraction);
  const std::size_t head = (r.negative ? 1 : 0) + (p.currency ? 1 : 0);  // "-", "$"
  // Must precede the subtraction below, which is unsigned and would wrap.
  if (head + body.size() > p.width) return overflow(p);
  const std::size_t spare = p.width - head - body.size();
  // Blanks go before the sign and the "$", leading zeros after them.
  std::string out;
  out.reserve(p.width);
  if (!p.zeros) out.append(spare, ' ');
  if (r.negative) out += '-';
  if (p.currency) out += '$';
  // "n$05" of -7: head 2, body 1, spare 2, giving "-$007".
  if (p.zeros) out.append(spare, '0');
  return out.append(body);
}

std::string shortest(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, static_cast<std::size_t>(res.ptr - buf));
}

}  // namespace

std::optional<Picture> parse_picture(std::string_view s) {
  if (!s.empty() && s[0] == '@') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  Picture p;
  std::size_t i = 1;
  char c = s[0];
  if (c == 's' || c == 'S') {
    p.kind = 's';
  } else if (c == 'n' || c == 'N') {
    p.kind = 'n';
    p.grouped = c == 'N';
    if (i < s.size() && s[i] == '$') p.currency = true, ++i;
    // A 0 here is a flag, not part of the width: "n03" has width 3, and "n0" is refused for want
    // of one.
    if (i < s.size() && s[i] == '0') p.zeros = true, ++i;
  } else {
    return std::nullopt;
  }
  if (!read_number(s, i, kMaxWidth, p.width) || p.width == 0) return std::nullopt;
  if (p.kind == 'n') {
    if (i < s.size() && s[i] == '.') {
      ++i;
      std::size_t places = 0;
      if (!read_number(s, i, 15, places)) return std::nullopt;
      p.decimals = static_cast<int>(places);
    }
    if (i < s.size() && (s[i] == 'B' || s[i] == 'b')) p.blank_zero = true, ++i;
  }
  // Leftovers refuse the picture, such as the B of "s5B".
  if (i != s.size()) return std::nullopt;
  return p;
}

std::string format_number(const Picture& p, double value) {
  if (p.kind == 's') return format_text(p, shortest(value));
  if (!std::isfinite(value)) return overflow(p);
  // Zero rounds to zero at any number of decimals: no digits to work out.
  if (p.blank_zero && value == 0.0) return std::string(p.width, ' ');
  return format_digits(p, detail::decimal_of(value));
}

std::string format_text(const Picture& p, std::string_view value) {
  if (p.kind == 'n') return format_digits(p, detail::decimal_of_text(value));
  std::string out(value.substr(0, p.width));
  out.resize(p.width, ' ');
  return out;
}

std::string format_picture(std::string_view picture, double value) {
  auto p = parse_picture(picture);
  return p ? format_number(*p, value) : std::string();
}

std::string format_picture(std::string_view picture, std::string_view value) {
  auto p = parse_picture(picture);
  return p ? format_text(*p, value) : std::string();
}

std::string amount_figure(double v) {
  Picture p;
  p.kind = 'n';
  // The "$" leaves 15 positions: 999,999,999,999 just fits, and one more gives all "#".
  p.width = 16;
  p.grouped = true;
  p.currency = true;
  return format_number(p, v);
}

std::string three_digits(long n) {
  Picture p;
  p.kind = 'n';
  p.width = 3;
  // The sign takes a position: -5 gives "-05", -100 gives "###".
  p.zeros = true;
  return format_number(p, static_cast<double>(n));
}

std::string three_right(long n) {
  Picture p;
  p.kind = 'n';
  p.width = 3;
  return format_number(p, static_cast<double>(n));
}

}  // namespace text
