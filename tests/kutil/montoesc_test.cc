// The amount in words: the grammar of Spanish numerals before "PESOS".
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kutil/kutil.h"
#include "text/text.h"

namespace {

// Expected texts are written here in UTF-8 for reading; the routine speaks
// Windows-1252.
std::string cp1252(std::string_view utf8) { return text::from_utf8(utf8); }

struct WordsCase {
  double amount;
  const char* words;  // UTF-8
};

// The rows go up by magnitude and pair neighbours where the wording changes. Exactly 100 is CIEN
// but 101 is CIENTO UN; 1000 is MIL without UN; 1000000 takes DE before PESOS, but 1000001 does
// not because more words follow the million. PESO is singular only for 1 and -1, so 1001 still
// ends in PESOS.
const WordsCase kWordsCases[] = {
    {0, "CERO PESOS M/CTE"},
    {1, "UN PESO M/CTE"},
    {2, "DOS PESOS M/CTE"},
    {15, "QUINCE PESOS M/CTE"},
    {16, "DIECISÉIS PESOS M/CTE"},
    {20, "VEINTE PESOS M/CTE"},
    {21, "VEINTIÚN PESOS M/CTE"},
    {22, "VEINTIDÓS PESOS M/CTE"},
    {23, "VEINTITRÉS PESOS M/CTE"},
    {26, "VEINTISÉIS PESOS M/CTE"},
    {30, "TREINTA PESOS M/CTE"},
    {31, "TREINTA Y UN PESOS M/CTE"},
    {99, "NOVENTA Y NUEVE PESOS M/CTE"},
    {100, "CIEN PESOS M/CTE"},
    {101, "CIENTO UN PESOS M/CTE"},
    {121, "CIENTO VEINTIÚN PESOS M/CTE"},
    {500, "QUINIENTOS PESOS M/CTE"},
    {700, "SETECIENTOS PESOS M/CTE"},
    {900, "NOVECIENTOS PESOS M/CTE"},
    {1000, "MIL PESOS M/CTE"},
    {1001, "MIL UN PESOS M/CTE"},
    {2000, "DOS MIL PESOS M/CTE"},
    {21000, "VEINTIÚN MIL PESOS M/CTE"},
    {31000, "TREINTA Y UN MIL PESOS M/CTE"},
    {100000, "CIEN MIL PESOS M/CTE"},
    {101000, "CIENTO UN MIL PESOS M/CTE"},
    {250000, "DOSCIENTOS CINCUENTA MIL PESOS M/CTE"},
    {1000000, "UN MILLÓN DE PESOS M/CTE"},
    {1000001, "UN MILLÓN UN PESOS M/CTE"},
    {1001000, "UN MILLÓN MIL PESOS M/CTE"},
    {1100000, "UN MILLÓN CIEN MIL PESOS M/CTE"},
    {1234567, "UN MILLÓN DOSCIENTOS TREINTA Y CUATRO MIL QUINIENTOS SESENTA Y SIETE PESOS M/CTE"},
    {2000000, "DOS MILLONES DE PESOS M/CTE"},
    {21000000, "VEINTIÚN MILLONES DE PESOS M/CTE"},
    {100000000, "CIEN MILLONES DE PESOS M/CTE"},
    {1000000000, "MIL MILLONES DE PESOS M/CTE"},
    {1000000001, "MIL MILLONES UN PESOS M/CTE"},
    {2000000000, "DOS MIL MILLONES DE PESOS M/CTE"},
    {21000000000, "VEINTIÚN MIL MILLONES DE PESOS M/CTE"},
    {1001000000, "MIL UN MILLONES DE PESOS M/CTE"},
    {999999999999,
     "NOVECIENTOS NOVENTA Y NUEVE MIL NOVECIENTOS NOVENTA Y NUEVE MILLONES "
     "NOVECIENTOS NOVENTA Y NUEVE MIL NOVECIENTOS NOVENTA Y NUEVE PESOS M/CTE"},
    {1000000000000, "UN BILLÓN DE PESOS M/CTE"},
    {1000001000000, "UN BILLÓN UN MILLÓN DE PESOS M/CTE"},
    {1000000000500, "UN BILLÓN QUINIENTOS PESOS M/CTE"},
    {3000000000000, "TRES BILLONES DE PESOS M/CTE"},
    {999999999999999,
     "NOVECIENTOS NOVENTA Y NUEVE BILLONES NOVECIENTOS NOVENTA Y NUEVE MIL "
     "NOVECIENTOS NOVENTA Y NUEVE MILLONES NOVECIENTOS NOVENTA Y NUEVE MIL "
     "NOVECIENTOS NOVENTA Y NUEVE PESOS M/CTE"},
    {-1, "MENOS UN PESO M/CTE"},
    {-21000, "MENOS VEINTIÚN MIL PESOS M/CTE"},
};

TEST(KutilMontoesc, WritesEachRuleOfTheNumerals) {
  for (const auto& c : kWordsCases) {
    SCOPED_TRACE(c.words);
    // The expected text is converted before comparing, since the raw UTF-8 would differ at every
    // accented letter.
    EXPECT_EQ(kutil::MONTOESC(c.amount), cp1252(c.words));
  }
}

// Here the expected bytes are spelled out, so the check does not depend on the conversion helper
// used by the tables: Ó is D3, Ú is DA and É is C9.
TEST(KutilMontoesc, AccentsAreSingleWindows1252Bytes) {
  EXPECT_EQ(kutil::MONTOESC(1000000), "UN MILL\xD3N DE PESOS M/CTE");
  EXPECT_EQ(kutil::MONTOESC(21), "VEINTI\xDAN PESOS M/CTE");
  EXPECT_EQ(kutil::MONTOESC(16), "DIECIS\xC9IS PESOS M/CTE");
}

// Unlike the table above, these cases are traced by their reason, because several amounts share
// the same words.
struct RoundCase {
  const char* why;
  double amount;
  const char* words;
};

const RoundCase kRoundCases[] = {
    {"a half rounds up", 1234567.5,
     "UN MILLÓN DOSCIENTOS TREINTA Y CUATRO MIL QUINIENTOS "
     "SESENTA Y OCHO PESOS M/CTE"},
    {"below a half rounds down", 1234567.49,
     "UN MILLÓN DOSCIENTOS TREINTA Y CUATRO MIL "
     "QUINIENTOS SESENTA Y SIETE PESOS M/CTE"},
    {"0.4 is no peso", 0.4, "CERO PESOS M/CTE"},
    {"0.5 is one peso", 0.5, "UN PESO M/CTE"},
    {"the double just below a half stays down", 0.49999999999999994, "CERO PESOS M/CTE"},
    {"a sum of cents that lands on a half", 0.25 + 0.25, "UN PESO M/CTE"},
    {"a negative half rounds away from zero", -2.5, "MENOS TRES PESOS M/CTE"},
    {"a small negative amount is no peso, without MENOS", -0.4, "CERO PESOS M/CTE"},
    {"the top of the range after rounding", 999999999999999.4,
     "NOVECIENTOS NOVENTA Y NUEVE BILLONES NOVECIENTOS NOVENTA Y NUEVE MIL NOVECIENTOS NOVENTA "
     "Y NUEVE MILLONES NOVECIENTOS NOVENTA Y NUEVE MIL NOVECIENTOS NOVENTA Y NUEVE PESOS M/CTE"},
};

// Halves move away from zero on both sides: 1234567.5 ends in OCHO and -2.5 becomes MENOS TRES.
// Rounding half to even would give two for the latter.
TEST(KutilMontoesc, RoundsToWholePesosHalfAwayFromZero) {
  for (const auto& c : kRoundCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(kutil::MONTOESC(c.amount), cp1252(c.words));
  }
}

TEST(KutilMontoesc, RefusesAmountsBeyondTheRangeWithAClearText) {
  // The limit applies to the rounded amount: 999999999999999.5 is below 1e15 but rounds up to it,
  // so it is refused. NaN needs care because every ordered comparison with it is false, so a test
  // written only as "too large or too small" would let it through.
  const double beyond[] = {1e15,
                           999999999999999.5,
                           -1e15,
                           1e300,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::nan("")};
  for (double amount : beyond) {
    SCOPED_TRACE(amount);
    // The two entry points report the same refusal differently: amount_in_words returns no value,
    // which a caller can test, while MONTOESC returns the fixed text kAmountOutOfRange in place of
    // the words.
    EXPECT_FALSE(kutil::amount_in_words(amount).has_value());
    EXPECT_EQ(kutil::MONTOESC(amount), kutil::kAmountOutOfRange);
  }
}

}  // namespace
