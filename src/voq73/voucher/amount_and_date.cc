// Amount and date: the cheque's date parts, the amount in figures in its box
// and the amount in words on two lines.
#include <cmath>
#include <string>

#include "text/date.h"
#include "text/decimal.h"
#include "text/picture.h"
#include "text/text.h"
#include "voq73/outside/kdata.h"
#include "voq73/outside/kutil.h"
#include "voq73/voucher/fields.h"

namespace voq73 {

namespace {

constexpr std::size_t kLineWidth = 80;  // characters of a line in words
constexpr std::size_t kBoxWidth = 18;   // positions of the amount box

bool is_ordinary_order(const kdata::Session& db) { return db.GLO.QGCIG.CLASE.bytes[0] == 'N'; }

// Plain digits, no leading zeros; the fields pad with blanks.
void write_date_parts(RPTGroup& rpt, text::Date date) {
  std::int32_t day = text::day_number(date);
  if (day == 0) {  // no date, or not a real one: nothing is printed
    rpt = RPTGroup{};
    return;
  }
  rpt.DIAPAG = std::to_string(text::day_of(day));
  rpt.MESPAG = std::to_string(text::month_of(day));
  rpt.ANOPAG = std::to_string(text::year_of(day));
}

std::string_view without_leading_blanks(std::string_view s) {
  std::size_t first = s.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view{} : s.substr(first);
}

// The part of s that begins at 0-based `from`, at most `count` characters.
std::string_view part(std::string_view s, std::size_t from, std::size_t count) {
  return from >= s.size() ? std::string_view{} : s.substr(from, count);
}

}  // namespace

std::string amount_box(double units) {
  const std::string unreadable(kBoxWidth, '#');
  if (!std::isfinite(units) || units < 0) return unreadable;

  std::string figure = text::amount_figure(units);               // "$" floating, in 16
  if (figure.find('#') != std::string::npos) return unreadable;  // more than 16 positions

  // Centred, the odd spare blank on the right; then every blank becomes "*"
  // and the "$" a blank, so the asterisks stop one position short of the
  // first digit.
  std::string box = text::center(figure, kBoxWidth);
  for (char& c : box) {
    if (c == ' ') c = '*';
    if (c == '$') c = ' ';
  }
  return box;
}

AmountWordsLines split_amount_words(std::string_view W) {
  AmountWordsLines lines;
  if (W.size() <= kLineWidth) {
    lines.corte = static_cast<std::int32_t>(kLineWidth);
  } else {
    std::string_view head = part(without_leading_blanks(W), 0, kLineWidth);
    for (std::size_t pos = 1; pos <= head.size(); ++pos) {
      if (head[pos - 1] == ' ') lines.corte = static_cast<std::int32_t>(pos);
    }
  }

  // Without a blank to break at, the words are cut at the end of the line
  // rather than leaving line 1 empty and dropping all after character 80.
  std::size_t cut = lines.corte > 0 ? static_cast<std::size_t>(lines.corte) : kLineWidth;
  lines.first = std::string(part(without_leading_blanks(W), 0, cut));
  lines.second = std::string(part(W, cut, kLineWidth));
  return lines;
}

void amount_and_date(WorkingData& w) {
  auto& db = kdata::session();

  write_date_parts(w.RPT, is_ordinary_order(db) ? db.CIG.FECHA : db.CIGT.FECHA);
  w.RUN.CORTE = 0;
  w.LOC.VALOR = text::round_units(w.LOC.NETO);

  // One call: the same text serves the length, the split and both lines.
  const std::string W = kutil::MONTOESC(w.LOC.VALOR);
  w.RUN.LARGO = static_cast<std::int32_t>(W.size());
  AmountWordsLines lines = split_amount_words(W);
  w.RUN.CORTE = lines.corte;

  w.VLRNET = amount_box(w.LOC.VALOR);
  w.LINMNT1 = lines.first;
  w.LINMNT2 = lines.second;
}

}  // namespace voq73
