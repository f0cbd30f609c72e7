/*
 * Checks fixed-size text fields and the string functions that go with them. Text<N> fills its N
 * bytes with blanks, while ZText<N> ends in a zero and holds at most N - 1 characters; assignments
 * and comparisons between them go through the visible text. Stored text is Windows-1252, one byte
 * a character, so the conversions from and to UTF-8 stand at the edges and the other functions can
 * count bytes as characters. Lossy conversion puts in question marks; the exact form returns
 * nothing instead.
 */
#include "text/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using text::Text;
using text::ZText;

TEST(TextAssign, FixedWidthPadsWithBlanksAndCuts) {
  struct Case {
    const char* why;
    std::string value;
    std::string bytes;  // all five bytes of a Text<5>
  };
  const Case kCases[] = {
      {"shorter is blank-padded", "abc", "abc  "},
      {"exact width is kept", "abcde", "abcde"},
      {"longer is cut at the width", "abcdefgh", "abcde"},
      {"empty is all blanks", "", "     "},
      {"leading blanks are kept", "  a", "  a  "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    Text<5> t;
    // Filling the field first makes leftovers visible: if the second assignment wrote only "abc",
    // the view would end in "zz".
    t = "zzzzz";
    t = c.value;
    EXPECT_EQ(t.view(), c.bytes);
  }
}

// Clip takes runs of eight blanks at a time, then single ones: the cases sit
// on either side of those runs.
TEST(TextClip, DropsEveryTrailingBlankAndNothingElse) {
  // Values are std::string, not const char*, so the case with a zero byte inside keeps its full
  // length.
  struct Case {
    const char* why;
    std::string value;
    std::string clipped;
  };
  const Case kCases[] = {
      {"nothing", "", ""},
      {"blanks only, fewer than eight", "   ", ""},
      {"blanks only, eight", std::string(8, ' '), ""},
      {"blanks only, seventeen", std::string(17, ' '), ""},
      {"no trailing blank", "a  b", "a  b"},
      // Appended, not "ab" + std::string(...): GCC 12 sees a false overlap
      // in that at -O3.
      {"seven after the text", std::string("ab").append(7, ' '), "ab"},
      {"eight after the text", std::string("ab").append(8, ' '), "ab"},
      {"nine after the text", std::string("ab").append(9, ' '), "ab"},
      {"inner blanks stay, a run of eight among them", "a        b   ", "a        b"},
      {"a zero is not a blank", std::string("a\0", 2).append(8, ' '), std::string("a\0", 2)},
      {"a field of a hundred, mostly blank", std::string("CANCELA").append(93, ' '), "CANCELA"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(text::clip(c.value), c.clipped);
  }
  static_assert(text::clip("ab         ") == "ab", "clip stays a constant expression");
}

TEST(TextAssign, ZeroTerminatedHoldsAtMostNMinusOne) {
  struct Case {
    const char* why;
    std::string value;
    std::string kept;
  };
  const Case kCases[] = {
      {"shorter is kept whole", "ab", "ab"},
      {"n - 1 characters fit", "abcd", "abcd"},
      {"longer is cut at n - 1", "abcdefgh", "abcd"},
      {"a zero inside ends the text", std::string("ab\0cd", 5), "ab"},
      {"trailing blanks are kept", "a  ", "a  "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    ZText<5> z;
    // Old characters are put in first so that the zero check below proves the tail is cleared, not
    // merely that a terminator follows the new text.
    z = "wxyz";
    z = c.value;
    EXPECT_EQ(z.view(), c.kept);
    // The bytes after the text are zeros, the last byte always.
    for (std::size_t i = c.kept.size(); i < 5; ++i) EXPECT_EQ(z.bytes[i], '\0') << i;
  }
}

TEST(TextAssign, BetweenKindsGoesThroughTheVisibleText) {
  ZText<10> z{"abcdefghi"};
  Text<4> t{"xx"};
  t = z;  // cut at 4
  EXPECT_EQ(t.view(), "abcd");
  Text<12> wide{"ab"};
  // wide is "ab" and ten blanks. z has ten bytes, one of them for the zero, so it takes "ab" and
  // seven blanks; clip() then removes those.
  z = wide;  // the blanks of a Text are characters: 9 of them fit
  EXPECT_EQ(z.view(), "ab       ");
  EXPECT_EQ(z.clip(), "ab");
}

// The two sides may differ in kind and width: "abc" with seven blanks equals "abc" with two. A
// leading blank still counts, and a default-constructed field equals the empty text.
TEST(TextCompare, IgnoresTrailingBlanksOnly) {
  Text<10> t{"abc"};
  ZText<10> z{"abc  "};
  EXPECT_TRUE(t == "abc");
  EXPECT_TRUE(t == "abc      ");
  EXPECT_TRUE(t == z);
  EXPECT_FALSE(t == " abc");
  EXPECT_FALSE(t == "ab");
  EXPECT_FALSE(t == "abcd");
  EXPECT_TRUE(Text<3>() == "");
  EXPECT_TRUE(Text<3>().blank());
  EXPECT_FALSE(ZText<3>("a").blank());
}

TEST(TextFunctions, UpperKnowsWindows1252Letters) {
  // upper works on single bytes, so the UTF-8 literals are converted first; each accented letter
  // would otherwise be two bytes.
  EXPECT_EQ(text::upper(text::from_utf8("año ñandú çé")), text::from_utf8("AÑO ÑANDÚ ÇÉ"));
  // These letters do not follow the usual distance of 0x20 between cases: ÿ is 0xFF and Ÿ is 0x9F,
  // while š, ž and œ lie 0x10 above their capitals. A plain subtraction would also turn ÷ (0xF7)
  // into the multiplication sign.
  EXPECT_EQ(text::upper(text::from_utf8("šžÿœ")), text::from_utf8("ŠŽŸŒ"));
  // Not letters: the division sign and ß stay as they are.
  EXPECT_EQ(text::upper(text::from_utf8("÷ß1-")), text::from_utf8("÷ß1-"));
}

TEST(TextFunctions, CenterTrimsAndPutsTheOddBlankRight) {
  EXPECT_EQ(text::center("      $1,234,567", 18), "    $1,234,567    ");
  // "ab" in a width of 5 leaves three blanks: one goes left, two go right. Text longer than the
  // width is cut on the right.
  EXPECT_EQ(text::center("  ab ", 5), " ab  ");
  EXPECT_EQ(text::center("abcdef", 4), "abcd");
  EXPECT_EQ(text::center("   ", 3), "   ");
}

// The length does not change: the blanks taken from the front are added at the back.
TEST(TextFunctions, LeftMovesLeadingBlanksToTheEnd) {
  EXPECT_EQ(text::left("  ab "), "ab   ");
  EXPECT_EQ(text::left("ab"), "ab");
}

TEST(TextFunctions, InstringIsOneBasedFromStart) {
  EXPECT_EQ(text::instring("lo", "hello lo", 1), 4u);
  // The result counts from the beginning of the text, not from the start position: searching from
  // 5 finds the second "lo" at 7. Zero means not found, which is why positions begin at 1.
  EXPECT_EQ(text::instring("lo", "hello lo", 5), 7u);
  EXPECT_EQ(text::instring("xy", "hello", 1), 0u);
  EXPECT_EQ(text::instring("o", "hello", 6), 0u);
  EXPECT_EQ(text::instring("h", "hello", 0), 1u);  // 0 counts as the start
}

TEST(TextWindows1252, RoundTripsOneByteACharacter) {
  std::string stored = text::from_utf8("Descripción");
  EXPECT_EQ(stored.size(), 11u);
  // Plain char may be signed, in which case 0xF3 would compare as -13; the cast compares the byte
  // value.
  EXPECT_EQ(static_cast<unsigned char>(stored[9]), 0xF3);
  EXPECT_EQ(text::to_utf8(stored), "Descripción");
  // The 0x80..0x9F block maps to its own characters.
  EXPECT_EQ(text::from_utf8("€…Ÿ"), "\x80\x85\x9F");
  EXPECT_EQ(text::to_utf8("\x80\x85\x9F"), "€…Ÿ");
  // The undefined bytes survive a round trip.
  EXPECT_EQ(text::from_utf8(text::to_utf8("\x81\x8D\x8F\x90\x9D")), "\x81\x8D\x8F\x90\x9D");
  // Every byte survives a round trip.
  std::string all;
  // The loop variable is an int because an unsigned char could never reach 256 and the loop would
  // not end.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(text::from_utf8(text::to_utf8(all)), all);
}

// A broken or unsupported sequence gives one question mark as a whole, not one a byte: the three
// bytes of 中 become a single "?". A truncated sequence does not swallow what follows, so the "z"
// after \xE2\x82 is kept. \xC0 and \xFF cannot start a sequence and count separately.
TEST(TextWindows1252, WhatItCannotHoldBecomesAQuestionMark) {
  struct Case {
    const char* why;
    std::string utf8;
    std::string stored;
  };
  const Case kCases[] = {
      {"a character outside Windows-1252", "a中b", "a?b"},
      {"a four-byte character", "x\xF0\x9F\x98\x80y", "x?y"},
      {"a C1 control that Windows-1252 uses for another character", "\xC2\x80", "?"},
      {"a lone continuation byte",
       "a\x80"
       "b",
       "a?b"},
      {"a truncated sequence at the end", "ab\xC3", "ab?"},
      {"a truncated sequence before ASCII", "\xE2\x82z", "?z"},
      {"an overlong form", "\xE0\x80\xAF", "?"},
      {"an encoded surrogate", "\xED\xA0\x80", "?"},
      {"bytes that never start a sequence", "\xC0\xFF", "??"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(text::from_utf8(c.utf8), c.stored);
  }
}

}  // namespace

namespace {

// The result is optional, so refusal differs from an empty text: "" gives a present, empty string.
// This matters where the stored form has to identify the original, since lossy conversion can map
// different names to the same bytes.
TEST(TextWindows1252, ExactFormOnlyForTextsItHoldsWhole) {
  EXPECT_EQ(text::exact_cp1252("Mu\xC3\xB1oz"), std::optional<std::string>("Mu\xF1oz"));
  EXPECT_EQ(text::exact_cp1252("caf\xC3\xA9 \xE2\x82\xAC"),
            std::optional<std::string>("caf\xE9 \x80"));
  EXPECT_EQ(text::exact_cp1252(""), std::optional<std::string>(""));
  // Two names that would both become "??" are refused; a real "?" is kept.
  EXPECT_EQ(text::exact_cp1252("\xE6\x97\xA5\xE6\x9C\xAC"), std::nullopt);
  EXPECT_EQ(text::exact_cp1252("\xE4\xB8\xAD\xE5\x9B\xBD"), std::nullopt);
  EXPECT_EQ(text::exact_cp1252("a\xFF"), std::nullopt);  // not UTF-8 at all
  EXPECT_EQ(text::exact_cp1252("?"), std::optional<std::string>("?"));
}

}  // namespace
