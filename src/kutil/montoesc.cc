// The amount in words, Colombian pesos, in Spanish capitals (Windows-1252).
//
// Long scale: MIL 10^3, MILLÓN 10^6, MIL MILLONES 10^9, BILLÓN 10^12. Every
// numeral here is followed by a noun (PESOS, MIL, MILLONES, BILLONES), so a
// final one is always apocopated: UN, VEINTIÚN, TREINTA Y UN.
#include <array>
#include <cmath>
#include <cstdint>

#include "kutil/kutil.h"

namespace kutil {

namespace {

// 0..29 as they stand before a noun.
constexpr std::array<std::string_view, 30> kUnder30 = {
    "",
    "UN",
    "DOS",
    "TRES",
    "CUATRO",
    "CINCO",
    "SEIS",
    "SIETE",
    "OCHO",
    "NUEVE",
    "DIEZ",
    "ONCE",
    "DOCE",
    "TRECE",
    "CATORCE",
    "QUINCE",
    "DIECIS\xC9"
    "IS",
    "DIECISIETE",
    "DIECIOCHO",
    "DIECINUEVE",
    "VEINTE",
    "VEINTI\xDA"
    "N",
    "VEINTID\xD3"
    "S",
    "VEINTITR\xC9"
    "S",
    "VEINTICUATRO",
    "VEINTICINCO",
    "VEINTIS\xC9"
    "IS",
    "VEINTISIETE",
    "VEINTIOCHO",
    "VEINTINUEVE",
};

constexpr std::array<std::string_view, 10> kTens = {
    "", "", "", "TREINTA", "CUARENTA", "CINCUENTA", "SESENTA", "SETENTA", "OCHENTA", "NOVENTA",
};

// 100 is CIEN alone and CIENTO before more; both are chosen in under_thousand.
constexpr std::array<std::string_view, 10> kHundreds = {
    "",           "CIENTO",      "DOSCIENTOS",  "TRESCIENTOS", "CUATROCIENTOS",
    "QUINIENTOS", "SEISCIENTOS", "SETECIENTOS", "OCHOCIENTOS", "NOVECIENTOS",
};

constexpr std::uint64_t kThousand = 1000;
constexpr std::uint64_t kMillion = 1000 * kThousand;
constexpr std::uint64_t kBillion = kMillion * kMillion;  // 10^12, the Spanish billón
constexpr std::uint64_t kMaxWhole = 999999999999999;

void append_word(std::string& out, std::string_view word) {
  if (word.empty()) return;
  if (!out.empty()) out.push_back(' ');
  out.append(word);
}

// 1..999.
void under_thousand(std::string& out, std::uint64_t n) {
  std::uint64_t hundreds = n / 100;
  std::uint64_t rest = n % 100;
  if (hundreds == 1 && rest == 0) {
    append_word(out, "CIEN");
    return;
  }
  append_word(out, kHundreds[hundreds]);
  if (rest < 30) {
    append_word(out, kUnder30[rest]);
  } else {
    append_word(out, kTens[rest / 10]);
    if (rest % 10 != 0) {
      append_word(out, "Y");
      append_word(out, kUnder30[rest % 10]);
    }
  }
}

// 1..999,999: MIL alone for one thousand, never UN MIL.
void under_million(std::string& out, std::uint64_t n) {
  std::uint64_t thousands = n / kThousand;
  std::uint64_t rest = n % kThousand;
  if (thousands > 1) under_thousand(out, thousands);
  if (thousands > 0) append_word(out, "MIL");
  if (rest > 0) under_thousand(out, rest);
}

// The amount rounded to whole units, a half away from zero. For whole units
// this is the decimal rounding too: a double whose shortest decimal form ends
// in .5 is exactly that half, and one below it (0.49999999999999994) is below
// it in decimal as well. Nothing beyond the range.
std::optional<std::int64_t> round_to_units(double amount) {
  if (!std::isfinite(amount)) return std::nullopt;
  double rounded = std::round(amount);
  if (std::fabs(rounded) > static_cast<double>(kMaxWhole)) return std::nullopt;
  return static_cast<std::int64_t>(rounded);
}

}  // namespace

std::optional<std::string> amount_in_words(double amount) {
  std::optional<std::int64_t> rounded = round_to_units(amount);
  if (!rounded) return std::nullopt;
  std::string out;
  if (*rounded < 0) out = "MENOS";
  auto n = static_cast<std::uint64_t>(*rounded < 0 ? -*rounded : *rounded);

  if (n == 0) {
    append_word(out, "CERO PESOS M/CTE");
    return out;
  }
  std::uint64_t billions = n / kBillion;
  std::uint64_t millions = n % kBillion / kMillion;
  std::uint64_t rest = n % kMillion;
  if (billions > 0) {
    if (billions > 1)
      under_thousand(out, billions);
    else
      append_word(out, "UN");
    append_word(out, billions == 1 ? "BILL\xD3N" : "BILLONES");
  }
  if (millions > 0) {
    under_million(out, millions);
    append_word(out, millions == 1 ? "MILL\xD3N" : "MILLONES");
  }
  if (rest > 0) under_million(out, rest);

  // A numeral that ends in MILLÓN, MILLONES, BILLÓN or BILLONES takes DE.
  if (rest == 0) append_word(out, "DE");
  append_word(out, n == 1 ? "PESO M/CTE" : "PESOS M/CTE");
  return out;
}

std::string MONTOESC(double amount) {
  if (auto words = amount_in_words(amount)) return *std::move(words);
  return std::string(kAmountOutOfRange);
}

}  // namespace kutil
