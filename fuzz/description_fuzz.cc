// The description wrapping on arbitrary descriptions (the input, cut at the
// 255 characters LOC.DESCRIPCION holds). Promises checked: a description of
// 90 characters or fewer stands whole on line 1; lines 4 to 10 always stay
// blank; nothing lands on a line that is not in the description.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "voq73/data/working.h"
#include "voq73/voucher/fields.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static voq73::WorkingData w;  // the routine keeps nothing between calls
  w.LOC.DESCRIPCION = std::string_view(reinterpret_cast<const char*>(data), size);
  voq73::description_lines(w);

  const std::string_view D = w.LOC.DESCRIPCION.clip();
  if (D.size() <= 90) FUZZ_CHECK(w.LOC.DESCRIPCION2[0].clip() == D);
  for (std::size_t line = 3; line < 10; ++line) FUZZ_CHECK(w.LOC.DESCRIPCION2[line].clip().empty());
  std::size_t written = 0;
  for (const auto& line : w.LOC.DESCRIPCION2) written += line.clip().size();
  FUZZ_CHECK(written <= D.size());
  return 0;
}
