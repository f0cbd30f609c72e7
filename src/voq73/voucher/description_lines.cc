// Description wrapping: LOC.DESCRIPCION on the ten 100-character lines of the
// voucher, broken after commas on a grid of 90 columns.
#include <string>
#include <type_traits>

#include "text/text.h"
#include "voq73/voucher/fields.h"

namespace voq73 {

namespace {

constexpr std::size_t kGrid = 90;  // columns of D that each line may close

// At most 255 characters and a comma no later than 90 * 3: the line index
// never passes line 3, well inside the ten lines.
static_assert(sizeof(LOCGroup::DESCRIPCION) <= kGrid * 3);
static_assert(std::extent_v<decltype(LOCGroup::DESCRIPCION2)> >= 3);

// The line's text without trailing blanks, then the piece; the line cuts what
// passes its 100 characters.
void append(text::Text<100>& line, std::string_view piece) {
  line = std::string(line.clip()) + std::string(piece);
}

}  // namespace

void description_lines(WorkingData& w) {
  auto& LOC = w.LOC;
  auto& RUN = w.RUN;
  for (auto& line : LOC.DESCRIPCION2) line.clear();

  const std::string_view D = LOC.DESCRIPCION.clip();
  RUN.LEN = static_cast<std::int32_t>(D.size());
  RUN.INICIO = 1;
  RUN.LINEA = 1;

  if (D.size() <= kGrid) {
    LOC.DESCRIPCION2[0] = D;
    return;
  }

  for (;;) {
    const auto start = static_cast<std::size_t>(RUN.INICIO);
    RUN.COMA = static_cast<std::int32_t>(text::instring(",", D, start));
    const auto comma = static_cast<std::size_t>(RUN.COMA);

    if (comma > kGrid * static_cast<std::size_t>(RUN.LINEA)) {
      ++RUN.LINEA;  // the same piece is tried on the next line
      continue;
    }
    auto& line = LOC.DESCRIPCION2[RUN.LINEA - 1];
    if (comma == 0) {  // no comma left: the rest joins the current line
      RUN.POS = RUN.LEN - RUN.INICIO + 1;
      append(line, D.substr(start - 1));
      return;
    }
    RUN.POS = RUN.COMA - RUN.INICIO + 1;
    append(line, D.substr(start - 1, comma - start + 1));
    RUN.INICIO = RUN.COMA + 1;
    if (RUN.INICIO > RUN.LEN) return;  // D ended with this comma
  }
}

}  // namespace voq73
