/*
 * Changes case, aligns, searches and converts Windows-1252 texts. The two conversions share the
 * table kHigh: to_utf8() indexes it by byte, while from_utf8() decodes a sequence and has
 * to_cp1252() search the table by code point. exact_cp1252() runs both in turn to learn whether
 * anything was lost.
 */
#include "text/text.h"

#include <cstdint>

namespace text {

char upper(char c) {
  auto b = static_cast<unsigned char>(c);
  if (b >= 'a' && b <= 'z') return static_cast<char>(b - 32);
  // Latin-1 range: à..þ map to À..Þ, except the division sign 0xF7.
  if (b >= 0xE0 && b <= 0xFE && b != 0xF7) return static_cast<char>(b - 32);
  switch (b) {
    case 0x9A:
      return static_cast<char>(0x8A);  // š -> Š
    case 0x9C:
      return static_cast<char>(0x8C);  // œ -> Œ
    case 0x9E:
      return static_cast<char>(0x8E);  // ž -> Ž
    case 0xFF:
      return static_cast<char>(0x9F);  // ÿ -> Ÿ
    default:
      return c;
  }
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper(c);
  return out;
}

std::string left(std::string_view s) {
  std::size_t first = s.find_first_not_of(' ');
  std::string out = first == std::string_view::npos ? std::string() : std::string(s.substr(first));
  // The blanks taken from the front come back at the end, so the length stays that of s: "  ab"
  // becomes "ab  ".
  out.resize(s.size(), ' ');
  return out;
}

std::string center(std::string_view s, std::size_t width) {
  std::size_t first = s.find_first_not_of(' ');
  std::string_view body =
      first == std::string_view::npos ? std::string_view() : clip(s.substr(first));
  if (body.size() >= width) return std::string(body.substr(0, width));
  // With "abc" in 8 positions spare is 5: two blanks go before, and the last resize adds three
  // after.
  std::size_t spare = width - body.size();
  std::string out(spare / 2, ' ');
  out += body;
  out.resize(width, ' ');
  return out;
}

std::size_t instring(std::string_view needle, std::string_view haystack, std::size_t start) {
  if (start == 0) start = 1;
  // This also answers 0 for an empty haystack, whatever the needle; otherwise an empty needle is
  // found at start itself.
  if (start > haystack.size()) return 0;
  std::size_t at = haystack.find(needle, start - 1);
  return at == std::string_view::npos ? 0 : at + 1;
}

namespace {

// Code points of the bytes 0x80..0x9F; zero marks the five undefined bytes.
constexpr char32_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Three bytes are enough, because the callers pass only single bytes or kHigh entries, all below
// 0x10000.
void put_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char to_cp1252(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
  // Must come before the search: the undefined bytes have no code point in kHigh to be found by.
  if (cp >= 0x80 && cp <= 0x9F && kHigh[cp - 0x80] == 0) return static_cast<char>(cp);
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == cp) return static_cast<char>(0x80 + i);
  return '?';
}

}  // namespace

std::string to_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else if (b < 0xA0) {
      char32_t cp = kHigh[b - 0x80];
      put_utf8(out, cp ? cp : b);
    } else {
      put_utf8(out, b);
    }
  }
  return out;
}

std::string from_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    int extra = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : -1;
    if (extra < 0 || (b >= 0xF0 && b > 0xF4)) {
      out += '?';
      ++i;
      continue;
    }
    // The mask keeps the payload bits of the lead byte. E2 82 AC starts as 2, grows to 0x82 and
    // then to 0x20AC, which to_cp1252() turns into byte 0x80.
    char32_t cp = b & (0x3F >> extra);
    std::size_t j = 1;
    for (; j <= static_cast<std::size_t>(extra); ++j) {
      if (i + j >= s.size()) break;
      auto cb = static_cast<unsigned char>(s[i + j]);
      if ((cb & 0xC0) != 0x80) break;
      cp = (cp << 6) | (cb & 0x3F);
    }
    if (j <= static_cast<std::size_t>(extra)) {  // truncated or broken sequence
      out += '?';
      // Skips the lead and the continuation bytes accepted so far, but not the byte that broke the
      // sequence: E2 82 41 gives "?A".
      i += j;
      continue;
    }
    // Two-byte overlong forms need no test here, since the leads C0 and C1 were refused above.
    bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
    bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    out += (overlong || surrogate || cp > 0x10FFFF) ? '?' : to_cp1252(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

std::optional<std::string> exact_cp1252(std::string_view utf8) {
  std::string converted = from_utf8(utf8);
  // A "?" already in the input survives the round trip; one that replaced something else differs
  // from the original bytes.
  if (to_utf8(converted) != utf8) return std::nullopt;
  return converted;
}

}  // namespace text
