// Fixed-width and zero-terminated texts, as the records of the system store them.
//
// Text<N> is a fixed-width text of N bytes: assignment pads with blanks and cuts
// at N. ZText<N> is a zero-terminated text stored in N bytes: it holds at most
// N - 1 characters, the rest of its bytes are zero. Both are plain byte arrays
// (trivially copyable, standard layout, sizeof == N) so that records made of
// them keep an exact layout. The bytes are Windows-1252: one character, one
// byte, so a cut never splits a character.
//
// Comparisons ignore trailing blanks. What an assignment cuts is lost without
// notice; callers that must not lose text check the length themselves.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace text {

// Anything that shows its content as a string_view: Text, ZText, and records'
// own text-like fields.
template <class T>
concept HasView = requires(const T& t) {
  { t.view() } -> std::convertible_to<std::string_view>;
};

// s without trailing blanks.
constexpr std::string_view clip(std::string_view s) {
  // Fixed-width fields mostly end in long runs of blanks: eight at a time.
  constexpr std::string_view kEightBlanks = "        ";
  std::size_t n = s.size();
  while (n >= kEightBlanks.size() &&
         s.substr(n - kEightBlanks.size(), kEightBlanks.size()) == kEightBlanks)
    n -= kEightBlanks.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

// True when s holds only blanks (or nothing).
constexpr bool is_blank(std::string_view s) { return clip(s).empty(); }

// Equal once trailing blanks are ignored on both sides.
constexpr bool same(std::string_view a, std::string_view b) { return clip(a) == clip(b); }

// s in capital letters, Windows-1252 aware (á -> Á, ñ -> Ñ, š -> Š, ÿ -> Ÿ).
std::string upper(std::string_view s);
char upper(char c);

// s without leading blanks, padded with blanks to its own length.
std::string left(std::string_view s);

// s without leading and trailing blanks, centred in width positions; the odd
// spare blank, when there is one, goes to the right. A longer s is cut at width.
std::string center(std::string_view s, std::size_t width);

// 1-based position of needle in haystack at or after 1-based start; 0 when absent.
std::size_t instring(std::string_view needle, std::string_view haystack, std::size_t start = 1);

// Windows-1252 <-> UTF-8. A character that Windows-1252 cannot hold, and any
// invalid UTF-8 sequence, becomes "?". The five bytes that Windows-1252 leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) go out as the C1 controls of the same
// value, so that a round trip keeps them.
std::string to_utf8(std::string_view cp1252);
std::string from_utf8(std::string_view utf8);

// The Windows-1252 form of a UTF-8 text that Windows-1252 holds exactly;
// nullopt when a character would become "?" (two names would then be one).
std::optional<std::string> exact_cp1252(std::string_view utf8);

template <std::size_t N>
struct Text {
  static_assert(N > 0);
  static constexpr std::size_t size = N;
  char bytes[N];

  Text() { std::memset(bytes, ' ', N); }
  Text(std::string_view s) { assign(s); }  // NOLINT: implicit, as an assignment is

  Text& operator=(std::string_view s) {
    assign(s);
    return *this;
  }
  template <HasView T>
  Text& operator=(const T& other) {
    assign(other.view());
    return *this;
  }

  void assign(std::string_view s) {
    std::size_t n = std::min(N, s.size());
    std::memmove(bytes, s.data(), n);
    std::memset(bytes + n, ' ', N - n);
  }
  void clear() { std::memset(bytes, ' ', N); }

  // All N bytes, trailing blanks included.
  std::string_view view() const { return {bytes, N}; }
  std::string_view clip() const { return text::clip(view()); }
  std::string str() const { return std::string(view()); }
  bool blank() const { return is_blank(view()); }
  std::size_t length() const { return clip().size(); }

  bool operator==(std::string_view s) const { return same(view(), s); }
  template <HasView T>
  bool operator==(const T& other) const {
    return same(view(), other.view());
  }
};

template <std::size_t N>
struct ZText {
  static_assert(N > 1);
  static constexpr std::size_t size = N;
  static constexpr std::size_t capacity = N - 1;
  char bytes[N];

  ZText() { std::memset(bytes, 0, N); }
  ZText(std::string_view s) { assign(s); }  // NOLINT: implicit, as an assignment is

  ZText& operator=(std::string_view s) {
    assign(s);
    return *this;
  }
  template <HasView T>
  ZText& operator=(const T& other) {
    assign(other.view());
    return *this;
  }

  // Keeps at most N - 1 bytes; a zero inside s ends the text there.
  void assign(std::string_view s) {
    std::size_t n = std::min(capacity, s.size());
    const void* nul = std::memchr(s.data(), 0, n);
    if (nul) n = static_cast<std::size_t>(static_cast<const char*>(nul) - s.data());
    std::memmove(bytes, s.data(), n);
    std::memset(bytes + n, 0, N - n);
  }
  void clear() { std::memset(bytes, 0, N); }

  // The characters before the terminating zero.
  std::string_view view() const { return {bytes, strnlen(bytes, capacity)}; }
  std::string_view clip() const { return text::clip(view()); }
  std::string str() const { return std::string(view()); }
  bool blank() const { return is_blank(view()); }
  std::size_t length() const { return view().size(); }

  bool operator==(std::string_view s) const { return same(view(), s); }
  template <HasView T>
  bool operator==(const T& other) const {
    return same(view(), other.view());
  }
};

// Ordering used by queues and sorts: byte order of the clipped texts.
template <HasView T>
int compare(const T& a, const T& b) {
  return text::clip(a.view()).compare(text::clip(b.view()));
}

}  // namespace text
