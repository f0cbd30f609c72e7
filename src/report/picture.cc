// Display pictures of the report's field controls. See format_value() in
// report/report.h for the pictures understood.
#include <cmath>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "report/report.h"
#include "text/text.h"

namespace report {
namespace {

std::string as_text(const Value& value) {
  if (auto* s = std::get_if<std::string>(&value)) return *s;
  return fmt::format("{}", std::get<double>(value));
}

double as_number(const Value& value) {
  if (auto* d = std::get_if<double>(&value)) return *d;
  std::string s(text::clip(std::get<std::string>(value)));
  const char* begin = s.c_str();
  char* end = nullptr;
  double v = std::strtod(begin, &end);
  if (end == begin || !std::isfinite(v)) return 0;
  return v;
}

int read_digits(std::string_view p, size_t* i) {
  int n = 0;
  while (*i < p.size() && p[*i] >= '0' && p[*i] <= '9' && n < 1000) n = n * 10 + (p[(*i)++] - '0');
  return n;
}

}  // namespace

std::string format_value(std::string_view picture, const Value& value) {
  size_t i = 0;
  if (i < picture.size() && picture[i] == '@') ++i;
  if (i >= picture.size()) return as_text(value);
  char kind = picture[i++];
  if (kind == 's' || kind == 'S') {
    size_t width = static_cast<size_t>(read_digits(picture, &i));
    std::string t = as_text(value);
    if (t.size() > width) t.resize(width);
    return std::string(text::clip(t));
  }
  if (kind != 'n' && kind != 'N') return as_text(value);
  bool grouping = kind == 'N';
  bool currency = false, zeros = false, blank_zero = false;
  if (i < picture.size() && picture[i] == '$') {
    currency = true;
    ++i;
  }
  if (i + 1 < picture.size() && picture[i] == '0') {
    zeros = true;
    ++i;
  }
  size_t width = static_cast<size_t>(read_digits(picture, &i));
  int decimals = 0;
  if (i < picture.size() && picture[i] == '.') {
    ++i;
    decimals = std::min(read_digits(picture, &i), 9);
  }
  if (i < picture.size() && (picture[i] == 'b' || picture[i] == 'B')) blank_zero = true;

  // Rounded half away from zero to the picture's decimals; long double keeps
  // amounts in the trillions exact in their cents.
  long double scaled = std::round(static_cast<long double>(as_number(value)) *
                                   std::pow(10.0L, static_cast<long double>(decimals)));
  if (blank_zero && scaled == 0) return std::string(width, ' ');
  bool negative = scaled < 0;
  std::string digits = fmt::format("{:.0f}", static_cast<double>(std::fabs(scaled)));
  if (scaled != scaled || digits.size() > 40) return std::string(width, '#');
  while (digits.size() < static_cast<size_t>(decimals) + 1) digits.insert(0, "0");
  std::string whole = digits.substr(0, digits.size() - static_cast<size_t>(decimals));
  std::string frac = digits.substr(whole.size());
  if (grouping)
    for (int k = static_cast<int>(whole.size()) - 3; k > 0; k -= 3)
      whole.insert(static_cast<size_t>(k), ",");
  std::string body = whole + (decimals > 0 ? "." + frac : "");
  std::string head = std::string(negative ? "-" : "") + (currency ? "$" : "");
  if (zeros && head.size() + body.size() < width)
    body.insert(0, width - head.size() - body.size(), '0');
  std::string out = head + body;
  if (out.size() > width) return std::string(width, '#');
  out.insert(0, width - out.size(), ' ');
  return out;
}

}  // namespace report
