// Amount and date: the amount box, the split of the words on two lines, and
// the routine end to end with the real amount in words.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kutil/kutil.h"
#include "voq73/voucher/fields.h"
#include "voucher_db.h"

namespace voq73 {
namespace {

// Checks the amount and date parts of the voucher, from the helpers up to the whole routine.
// Tables of cases try amount_box and split_amount_words on their own; the VoucherDb fixture then
// sets the net amount or the order's date, runs amount_and_date and reads the box, the two lines
// of words and the date parts. The expected words come from kutil::MONTOESC itself, so the tests
// prove how the words are broken over the lines, not how they are spelled.
struct BoxCase {
  double units;
  const char* box;
};

TEST(VoucherAmountBox, CentresTheFigureBetweenAsterisksWithoutTheDollarSign) {
  // The box is 18 characters wide and the blank before the figure belongs to the figure. 25,000
  // with its blank takes 7, which leaves 11 asterisks: 5 on the left and 6 on the right.
  // 999,999,999,999 takes 16 and leaves one on each side.
  const BoxCase cases[] = {
      {1234567, "**** 1,234,567****"},
      {250000, "***** 250,000*****"},
      {0, "******** 0********"},
      {25000, "***** 25,000******"},  // odd spare: the extra asterisk on the right
      {999999999999, "* 999,999,999,999*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.units);
    EXPECT_EQ(amount_box(c.units), c.box);
  }
}

TEST(VoucherAmountBox, AnAmountThatCannotBeShownFillsTheBoxWithHashes) {
  // The first value is one more than the largest figure accepted above. Negative amounts are
  // refused even when they are short enough to fit.
  const double cases[] = {1000000000000.0, -1500, -1, std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity()};
  for (double units : cases) {
    SCOPED_TRACE(units);
    EXPECT_EQ(amount_box(units), std::string(18, '#'));
  }
}

// A text in words of `length` characters with blanks at the given 1-based
// positions; every other character tells its position, so a wrong slice shows.
std::string words(std::size_t length, std::vector<std::size_t> blanks) {
  std::string w;
  // The letters repeat every 26 positions: position 1 is B, 25 is Z, 26 is A and 27 is B again.
  for (std::size_t i = 1; i <= length; ++i) w += static_cast<char>('A' + i % 26);
  for (std::size_t b : blanks) w[b - 1] = ' ';
  return w;
}

std::string chars(const std::string& s, std::size_t from, std::size_t to) {
  return s.substr(from - 1, to - from + 1);
}

TEST(VoucherAmountWords, SplitsAtTheLastBlankWithinEightyCharacters) {
  struct Case {
    const char* why;
    std::string W;
    std::int32_t corte;
    std::size_t first_to, second_from, second_to;  // 1-based, inclusive; 0 = empty
  };
  const std::vector<Case> cases = {
      {"70 characters stay on line 1", words(70, {10, 40}), 80, 70, 0, 0},
      {"exactly 80 stay on line 1", words(80, {10, 79}), 80, 80, 0, 0},
      {"95 with the last blank at 74", words(95, {30, 74, 85}), 74, 74, 75, 95},
      {"200 with the last blank at 79: 160 on are lost", words(200, {40, 79, 120}), 79, 79, 80,
       159},
      {"81 with blanks at 60 and 81: the word ending at 80 moves down", words(81, {60, 81}), 60, 60,
       61, 81},
      {"81 with the last blank at 80", words(81, {20, 80}), 80, 80, 81, 81},
      {"no blank in the first 80: cut hard at 80", words(120, {100}), 0, 80, 81, 120},
      {"no blank at all: two full lines, the rest lost", words(200, {}), 0, 80, 81, 160},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    AmountWordsLines lines = split_amount_words(c.W);
    EXPECT_EQ(lines.corte, c.corte);
    EXPECT_EQ(lines.first, chars(c.W, 1, c.first_to));
    // Zero has to be caught here, because chars would compute 0 - 1 on an unsigned value and
    // substr would throw.
    EXPECT_EQ(lines.second, c.second_from == 0 ? "" : chars(c.W, c.second_from, c.second_to));
  }
}

class VoucherAmountAndDate : public testing::VoucherDb {};

TEST_F(VoucherAmountAndDate, RoundsTheAmountAndFillsTheBoxAndTheWords) {
  struct Case {
    double neto, valor;
    const char* box;
    bool two_lines;  // the words pass 80 characters
  };
  // Halves go up: 1234567.5 becomes 1234568, while 1234567.49 stays at 1234567.
  const Case cases[] = {
      {1234567.4, 1234567, "**** 1,234,567****", false},
      {250000, 250000, "***** 250,000*****", false},
      {0.4, 0, "******** 0********", false},
      {1234567.5, 1234568, "**** 1,234,568****", false},
      {777777777777.0, 777777777777.0, "* 777,777,777,777*", true},
      {1234567.49, 1234567, "**** 1,234,567****", false},  // after two lines: line 2 blank again
  };
  ordinary_order("OP-1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.neto);
    w->LOC.NETO = c.neto;
    amount_and_date(*w);
    EXPECT_EQ(double{w->LOC.VALOR}, c.valor);
    EXPECT_EQ(w->VLRNET.str(), c.box);

    // The two lines are the words of the rounded amount, broken at a blank.
    const std::string W = kutil::MONTOESC(c.valor);
    // Guards the table itself: a case marked as two lines must really produce words longer than 80
    // characters, or the branch below would prove nothing.
    ASSERT_EQ(W.size() > 80, c.two_lines) << W;
    ASSERT_LE(W.size(), 160u);
    EXPECT_EQ(w->RUN.LARGO, static_cast<std::int32_t>(W.size()));
    EXPECT_LE(w->LINMNT1.length(), 80u);
    EXPECT_LE(w->LINMNT2.length(), 80u);
    if (c.two_lines) {
      const auto corte = static_cast<std::size_t>(w->RUN.CORTE);
      ASSERT_GT(corte, 0u);
      EXPECT_EQ(W[corte - 1], ' ') << W;
      EXPECT_EQ(std::string(w->LINMNT1.view().substr(0, corte)) + std::string(w->LINMNT2.clip()),
                W);
    } else {
      EXPECT_EQ(w->LINMNT1.clip(), W);
      EXPECT_TRUE(w->LINMNT2.blank());
    }
  }
}

TEST_F(VoucherAmountAndDate, DatePartsHaveNoLeadingZeros) {
  struct Case {
    const char* why;
    bool ordinary;
    text::Date date;
    const char *day, *month, *year;
  };
  const Case cases[] = {
      {"5 March 2021 from CIG", true, {5, 3, 2021}, "5 ", "3 ", "2021"},
      {"31 December 1999 from CIGT", false, {31, 12, 1999}, "31", "12", "1999"},
      {"no date: nothing printed", true, {0, 0, 0}, "  ", "  ", "    "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The leftover day makes the case without a date prove that the field is blanked. Month and
    // year need no such mark, since the case before it leaves 12 and 1999 there.
    w->RPT.DIAPAG = "XX";
    if (c.ordinary) {
      ordinary_order("OP-1");
      db().CIG.FECHA = c.date;
      db().CIGT.FECHA = {9, 9, 2009};  // must not be used
    } else {
      global_order("GL-1");
      db().CIGT.FECHA = c.date;
      // The order that is not in use gets a date whose parts match none of the expected ones, so
      // reading the wrong record shows.
      db().CIG.FECHA = {9, 9, 2009};
    }
    amount_and_date(*w);
    EXPECT_EQ(w->RPT.DIAPAG.str(), c.day);
    EXPECT_EQ(w->RPT.MESPAG.str(), c.month);
    EXPECT_EQ(w->RPT.ANOPAG.str(), c.year);
  }
}

}  // namespace
}  // namespace voq73
