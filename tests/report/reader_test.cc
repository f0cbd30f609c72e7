// Page files written and read back; the reader against damaged files.
#include <gtest/gtest.h>

#include "report/page.h"
#include "report/wmf_writer.h"

namespace {

using report::Page;
using report::RunFont;

// Four runs, each here for a reason that later tests lean on. Runs 0 and 2 share Tahoma 125 bold,
// so four texts need three fonts. Run 1 is right-aligned and coloured, run 2 carries the single
// byte F3 for an accented letter, and run 3 combines two alignment flags and starts with a space
// that must survive.
std::string sample_page() {
  report::WmfWriter w(8500, 14000);
  w.text({"Tahoma", 125, 700}, 604, 3750, report::kTaLeft, 0, "Banco Gira:");
  w.text({"Arial", 125, 400}, 4086, 4740, report::kTaRight, 0x0000FF, "1,234,567.50");
  w.text({"Tahoma", 125, 700}, 83, 3938, report::kTaLeft, 0, "Descripci\xF3n");
  w.text({"Garamond", 153, 400}, 2667, 3240, report::kTaLeft | report::kTaBaseline, 0, " 7");
  return w.finish();
}

// Overwrites two bytes in place, low byte first as in the page file, so 0x7FFF is stored as FF 7F.
// The length of the string never changes, and both at and at + 1 must already lie inside it.
void put16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}

TEST(ReportReader, ReadsBackWhatTheWriterWrote) {
  Page p;
  report::Status s = report::parse_page(sample_page(), &p);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(p.width, 8500);
  EXPECT_EQ(p.height, 14000);
  // sample_page() passes no third argument to the writer, so 1000 units an inch is the writer's
  // default.
  EXPECT_EQ(p.inch, 1000);
  ASSERT_EQ(p.runs.size(), 4u);
  EXPECT_EQ(p.runs[0].font, (RunFont{"Tahoma", 125, 700}));
  EXPECT_EQ(p.runs[0].text, "Banco Gira:");
  EXPECT_EQ(p.runs[1].x, 4086);
  EXPECT_EQ(p.runs[1].y, 4740);
  EXPECT_EQ(p.runs[1].align, report::kTaRight);
  EXPECT_EQ(p.runs[1].colour, 0x0000FFu);
  EXPECT_EQ(p.runs[1].font.face, "Arial");
  EXPECT_EQ(p.runs[2].font, p.runs[0].font) << "the same font is selected again";
  EXPECT_EQ(p.runs[2].text, "Descripci\xF3n");
  EXPECT_EQ(p.runs[3].align, report::kTaLeft | report::kTaBaseline);
  EXPECT_EQ(p.runs[3].text, " 7");
}

TEST(ReportReader, HeaderSaysThePageSizeTwiceAndChecksums) {
  std::string f = sample_page();
  // The casts through uint8_t matter where char is signed: a byte such as 0xCD would otherwise
  // widen to a negative int and spoil the upper half of the word.
  auto u16 = [&](size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(f[at]) |
                                 (static_cast<uint8_t>(f[at + 1]) << 8));
  };
  EXPECT_EQ(u16(0) | (u16(2) << 16), 0x9AC6CDD7u);
  EXPECT_EQ(u16(10), 8500);
  EXPECT_EQ(u16(12), 14000);
  EXPECT_EQ(u16(14), 1000);
  uint16_t x = 0;
  // The checksum is the XOR of the ten words at bytes 0 to 18, and it is stored in the word that
  // follows them, at byte 20.
  for (size_t i = 0; i < 20; i += 2) x ^= u16(i);
  EXPECT_EQ(u16(20), x);
  // The size is a 32-bit count of 16-bit words, low half at byte 28 and high half at byte 30. It
  // starts after the 22-byte leading header, which is why the next check doubles it and adds 22.
  uint32_t words = u16(22 + 6) | (u16(22 + 8) << 16);
  EXPECT_EQ(words * 2 + 22, f.size()) << "header size counts the whole file";
  EXPECT_EQ(u16(22 + 10), 3) << "three fonts alive at once";
  // SetWindowExt: height, then width.
  size_t ext = 22 + 18 + 8 + 10;
  // ext has skipped both headers (22 and 18 bytes) and two records of 8 and 10 bytes. A record
  // starts with a four-byte size, so its function number is at ext + 4 and its parameters begin at
  // ext + 6.
  EXPECT_EQ(u16(ext + 4), 0x020C);
  EXPECT_EQ(u16(ext + 6), 14000);
  EXPECT_EQ(u16(ext + 8), 8500);
}

TEST(ReportReader, EveryTruncationIsAnErrorNotACrash) {
  std::string f = sample_page();
  // The loop stops one byte short of the full size, because the complete file is the one length
  // that must parse. Each prefix gets its own Page, so nothing read from an earlier one can
  // influence the result.
  for (size_t n = 0; n < f.size(); ++n) {
    Page p;
    EXPECT_FALSE(report::parse_page(std::string_view(f).substr(0, n), &p).ok()) << n;
  }
}

TEST(ReportReader, BadSizesAreErrors) {
  const size_t first = 22 + 18;  // the first record, SetMapMode
  struct Case {
    const char* why;
    size_t at;
    uint16_t value;
  };
  // Record sizes count 16-bit words. A head takes 3 words (four bytes of size, two of function),
  // so 2 is too small, while 0x7FFF words are 65,534 bytes, far past the end. Putting 0x1000 in
  // the high half asks for more than 268 million words, which a reader looking only at the low
  // half would miss.
  const Case cases[] = {
      {"record shorter than its head", first, 2},
      {"record longer than the file", first, 0x7FFF},
      {"record size high word set", first + 2, 0x1000},
      {"header declares more than the file holds", 22 + 6, 0xFFFF},
      {"zero units per inch", 14, 0},
      {"an empty page box", 10, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Starting from a fresh sample keeps the damage to one field in each case.
    std::string f = sample_page();
    put16(f, c.at, c.value);
    Page p;
    EXPECT_FALSE(report::parse_page(f, &p).ok());
  }
}

TEST(ReportReader, TextLongerThanItsRecordOrUnknownObjectsAreErrors) {
  std::string f = sample_page();
  size_t text = f.find("Banco Gira:");
  ASSERT_NE(text, std::string::npos);
  std::string longer = f;
  // The length word sits four bytes before the characters, with a two-byte options word between
  // them. The text has 11 characters, so 400 runs past the end of its record.
  put16(longer, text - 4, 400);  // ExtTextOut length
  Page p;
  EXPECT_FALSE(report::parse_page(longer, &p).ok());
  std::string negative = f;
  // Read as a signed 16-bit number 0xFFFF is -1, which would slip under a check that only compares
  // against an upper limit.
  put16(negative, text - 4, 0xFFFF);
  EXPECT_FALSE(report::parse_page(negative, &p).ok());

  std::string select = f;
  // The explicit length of 4 is needed because the pattern contains zero bytes, and a plain C
  // string would end at the first of them. It matches the function number 0x012D, low byte first,
  // followed by slot 0.
  size_t sel = select.find(std::string("\x2D\x01\x00\x00", 4));  // SelectObject of slot 0
  ASSERT_NE(sel, std::string::npos);
  // The sample creates three fonts, in slots 0 to 2, so slot 9 refers to nothing.
  put16(select, sel + 2, 9);
  EXPECT_FALSE(report::parse_page(select, &p).ok());
}

TEST(ReportReader, UnknownRecordsAreSkipped) {
  std::string f = sample_page();
  // A SetBkColor (0x0201) and an unknown 0x0777 with two words each, right
  // after the metafile header; the header's size grows by 10 words.
  std::string extra(
      "\x05\x00\x00\x00\x01\x02\xFF\xFF\x00\x00\x05\x00\x00\x00\x77\x07\x01\x02\x03\x04", 20);
  f.insert(22 + 18, extra);
  // Three of the four size bytes are enough here, since the sample is far smaller than the 16
  // million words they can express. Offset 28 is 22 + 6, the same field the header test reads.
  uint32_t words = static_cast<uint8_t>(f[28]) | (static_cast<uint8_t>(f[29]) << 8) |
                   (static_cast<uint8_t>(f[30]) << 16);
  words += 10;
  put16(f, 28, static_cast<uint16_t>(words & 0xFFFF));
  put16(f, 30, static_cast<uint16_t>(words >> 16));
  Page p;
  report::Status s = report::parse_page(f, &p);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(p.runs.size(), 4u);
}

// Page files come from outside: what would make a renderer take gigabytes
// is refused by the reader, and the largest real pages still read.
TEST(ReportReader, RefusesPagesFontsAndTextsBeyondThePage) {
  struct Case {
    const char* why;
    int width, height, inch;
    int font_height, x, y;
    const char* refusal;  // part of the message, nullptr when the page reads
  };
  // The rows stand close to the limits on both sides. 10000 / 100 is exactly 100 inches and reads,
  // while 20000 / 150 is 133. A font of 14001 on a page 14000 high is refused, yet one of 8500 on
  // a page 8500 high is accepted. A text one full width to the left (-8500) reads, but one unit
  // more than a full height above the top (-14001) does not.
  const Case cases[] = {
      {"133 inches a side at 150 units an inch", 20000, 20000, 150, 0, 0, 0, "100 pulgadas"},
      {"the widest box at one unit an inch", 32767, 100, 1, 0, 0, 0, "100 pulgadas"},
      {"a font taller than the page", 8500, 14000, 1000, 14001, 100, 100, "más alta que la página"},
      {"a huge font on a page of few units", 130, 200, 10, 32000, 0, 0, "más alta que la página"},
      {"a text two pages to the right", 8500, 14000, 1000, 139, 25501, 100, "lejos de la página"},
      {"a text a page above the top", 8500, 14000, 1000, 139, 100, -14001, "lejos de la página"},
      {"the voucher page", 8500, 14000, 1000, 139, 604, 3750, nullptr},
      {"landscape, a font as tall as the page, text at a corner", 14000, 8500, 1000, 8500, 14000,
       8500, nullptr},
      {"a text just off the page", 8500, 14000, 1000, 139, -8500, 28000, nullptr},
      {"100 inches a side", 10000, 10000, 100, 139, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    report::WmfWriter w(c.width, c.height, c.inch);
    // A font height of 0 marks a row with no text, so that only the page box can cause the
    // refusal.
    if (c.font_height > 0) w.text({"Arial", c.font_height, 400}, c.x, c.y, 0, 0, "W");
    Page p;
    report::Status s = report::parse_page(w.finish(), &p);
    if (c.refusal) {
      EXPECT_FALSE(s.ok());
      // Checking the wording makes sure the page was refused for the reason under test and not for
      // some other one.
      EXPECT_NE(s.message().find(c.refusal), std::string::npos) << s.message();
    } else {
      EXPECT_TRUE(s.ok()) << s.message();
    }
  }
}

TEST(ReportReader, MissingFileIsAnError) {
  Page p;
  EXPECT_FALSE(report::read_page("/nonexistent/pagina-0001.wmf", &p).ok());
}

}  // namespace
