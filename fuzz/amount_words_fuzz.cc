// The amount in words and the cheque's fields made from it, on arbitrary
// amounts (the input's first eight bytes as a REAL, NaN and infinities
// included) and on arbitrary texts in words (the whole input).
//
// Promises checked: the words of an amount within the written range end in
// "M/CTE" and are the same on every call; an amount beyond it gets no words;
// the two lines in words hold at most 80 characters each, and the amount box
// is always 18 positions.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz_check.h"
#include "kutil/kutil.h"
#include "voq73/voucher/fields.h"

namespace {

constexpr double kLargestWritten = 999'999'999'999'999.0;

void check_lines(std::string_view words) {
  const voq73::AmountWordsLines lines = voq73::split_amount_words(words);
  FUZZ_CHECK(lines.first.size() <= 80);
  FUZZ_CHECK(lines.second.size() <= 80);
  FUZZ_CHECK(lines.corte >= 0 && lines.corte <= 80);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_lines(input);
  if (size < sizeof(double)) return 0;

  double amount;
  std::memcpy(&amount, data, sizeof amount);
  const auto words = kutil::amount_in_words(amount);
  const std::string montoesc = kutil::MONTOESC(amount);
  if (std::isfinite(amount) && std::fabs(amount) < kLargestWritten) {
    FUZZ_CHECK(words.has_value());
  }
  if (!std::isfinite(amount) || std::fabs(amount) > kLargestWritten + 1) {
    FUZZ_CHECK(!words.has_value());
  }
  if (words) {
    FUZZ_CHECK(words->size() >= 5 && words->ends_with("M/CTE"));
    FUZZ_CHECK(montoesc == *words);
    FUZZ_CHECK(kutil::MONTOESC(amount) == montoesc);
  } else {
    FUZZ_CHECK(montoesc == kutil::kAmountOutOfRange);
  }
  check_lines(montoesc);

  const double units = std::isfinite(amount) ? std::round(amount) : amount;
  FUZZ_CHECK(voq73::amount_box(units).size() == 18);
  return 0;
}
