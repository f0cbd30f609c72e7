/*
 * Turns a list of cheques into Letter pages of text runs and rules, and saves those pages as a
 * PDF. The layout is one pass over the list in the order given: a change of account closes the old
 * group with its totals and opens a new one, while a second set of totals runs to the end.
 * Everything is drawn through a cursor that only moves down, so room has to be reserved before a
 * block is drawn, and the page numbers are added last.
 */
#include "app/cheque_report.h"

#include <fmt/format.h>

#include <map>

#include "kutil/cheque_register.h"
#include "report/render.h"
#include "text/date.h"
#include "text/money.h"
#include "text/text.h"

namespace app {

namespace {

// Letter, portrait, in thousandths of an inch.
constexpr int kWidth = 8500, kHeight = 11000;
constexpr int kLeft = 500, kRight = 8000, kTop = 600, kBottom = 10100;
constexpr int kText = 125, kSmall = 105, kTitle = 190;
constexpr int kLine = 185;  // from one baseline to the next
// Counted in characters, not measured: the payee column has 2450 thousandths, from kPayee to kNit.
constexpr std::size_t kPayeeChars = 28;

// The columns' x: the number and the amount end there, the others start there.
constexpr int kNumber = 1150, kIssued = 1250, kPayee = 2150, kNit = 4600, kVoucher = 5600,
              kAmount = 7250, kState = 7320;

// A year of 0 stands for no date and leaves the cell blank.
std::string date_text(text::Date d) {
  if (d.year == 0) return "";
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

// A payee in lines of at most kPayeeChars, broken at spaces where it can.
std::vector<std::string> wrapped(std::string_view payee) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t at = 0;
  while (at < payee.size()) {
    std::size_t space = payee.find(' ', at);
    std::string word(
        payee.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at));
    at = space == std::string_view::npos ? payee.size() : space + 1;
    // A word of 60 characters gives two full lines of 28 and leaves 4, which the next words can
    // join.
    while (word.size() > kPayeeChars) {  // a word longer than a line is split
      if (!line.empty()) lines.push_back(std::move(line)), line.clear();
      lines.push_back(word.substr(0, kPayeeChars));
      word.erase(0, kPayeeChars);
    }
    // The 1 is the joining space: after 20 characters a word of 7 still fits (28), one of 8 starts
    // a new line.
    if (!line.empty() && line.size() + 1 + word.size() > kPayeeChars)
      lines.push_back(std::move(line)), line.clear();
    if (!line.empty()) line += ' ';
    line += word;
  }
  // An empty payee still gives one blank line; the caller moves down once per line, so with none
  // the next cheque would print over this one.
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

class Pages {
 public:
  Pages(std::string filter, std::string made) : filter_(std::move(filter)), made_(std::move(made)) {
    new_page();
  }

  // Room for `lines` more lines, or a new page.
  void need(int lines) {
    // The cursor may end exactly at kBottom: from 9900 one line fits (10085), two would reach
    // 10270 and open a page. Text already drawn stays on the old page, so this is called before a
    // block, not within it.
    if (y_ + lines * kLine > kBottom) new_page();
  }
  void text(int x, std::string_view s, bool right = false, int height = kText, bool bold = false) {
    report::TextRun run;
    run.font = {"Arial", height, bold ? 700 : 400, false};
    run.x = x;
    run.y = y_;
    run.align =
        static_cast<uint16_t>((right ? report::kTaRight : report::kTaLeft) | report::kTaBaseline);
    run.text = std::string(s);
    pages_.back().runs.push_back(std::move(run));
  }
  void rule(int from = kLeft, int to = kRight) {
    // Just under the line above the current one.
    const int y = y_ - kLine + 45;
    pages_.back().lines.push_back({from, y, to, y});
  }
  void down(int lines = 1) { y_ += lines * kLine; }
  int y() const { return y_; }

  void column_heads() {
    text(kNumber, "Cheque", true, kText, true);
    text(kIssued, "Emitido", false, kText, true);
    text(kPayee, "Beneficiario", false, kText, true);
    text(kNit, "NIT", false, kText, true);
    text(kVoucher, "Comprobante", false, kText, true);
    text(kAmount, "Valor", true, kText, true);
    text(kState, "Estado", false, kText, true);
    down();
    rule();
  }

  // Page numbers, now that their count is known.
  std::vector<report::Page> finish() {
    const int count = static_cast<int>(pages_.size());
    for (int i = 0; i < count; ++i) {
      report::TextRun run;
      run.font = {"Arial", kSmall, 400, false};
      run.x = kRight;
      // Below kBottom, where need() lets no row reach.
      run.y = kBottom + 500;
      run.align = report::kTaRight | report::kTaBaseline;
      run.text = fmt::format("P\xE1gina {} de {}", i + 1, count);
      pages_[static_cast<std::size_t>(i)].runs.push_back(run);
    }
    // Hands the pages over and leaves this object without them, so it is the last call.
    return std::move(pages_);
  }

  // What a new page repeats of the account it goes on with.
  std::string continuing;

 private:
  void new_page() {
    report::Page page;
    page.width = kWidth;
    page.height = kHeight;
    page.inch = 1000;
    pages_.push_back(std::move(page));
    // Reset before any text, since text() writes at y_ on the newest page. The body then starts at
    // 1155, or at 1525 when an account and its column heads are repeated.
    y_ = kTop;
    text(kLeft, "Relaci\xF3n de cheques", false, kTitle, true);
    text(kRight, made_, true, kSmall);
    down();
    text(kLeft, "Filtro: " + filter_, false, kSmall);
    down(2);
    if (!continuing.empty()) {
      // The literal is split because a hex escape takes every hex digit that follows, and would
      // swallow the "a".
      text(kLeft,
           continuing +
               " (contin\xFA"
               "a)",
           false, kText, true);
      down();
      column_heads();
    }
  }

  std::string filter_, made_;
  std::vector<report::Page> pages_;
  int y_ = kTop;
};

using StateTotals = std::map<std::string, std::pair<int, double>>;

// Each state's count and sum, then the total that pays: voided and spoiled
// cheques are listed apart and left out of it.
void totals_block(Pages& p, const StateTotals& totals, const std::string& label) {
  int count = 0;
  double sum = 0;
  // One line per state, one for the total and one blank, so a block is not divided between pages.
  p.need(static_cast<int>(totals.size()) + 2);
  for (const auto& [estado, t] : totals) {
    p.text(kPayee, fmt::format("Total {}: {} cheques", estado, t.first));
    p.text(kAmount, text::pesos(t.second), true);
    p.down();
    if (!kutil::is_outstanding(estado)) continue;
    count += t.first;
    sum += t.second;
  }
  p.text(kPayee, fmt::format("{}: {} cheques", label, count), false, kText, true);
  p.text(kAmount, text::pesos(sum), true, kText, true);
  p.down(2);
}

}  // namespace

std::vector<report::Page> cheque_report_pages(const std::vector<kdata::CHQRecord>& cheques,
                                              const std::string& filter, const std::string& made) {
  Pages p(filter, made);
  StateTotals all, account_totals;
  std::string account;
  auto close_account = [&] {
    if (account.empty()) return;
    // Cleared before the totals, so that a page opened for them, or for the next account, does not
    // repeat this account's heads.
    p.continuing.clear();
    totals_block(p, account_totals, "Girado vigente de la cuenta " + account);
    account_totals.clear();
  };
  for (const kdata::CHQRecord& c : cheques) {
    const std::string this_account =
        fmt::format("Banco {} cuenta {}", c.BANCO.clip(), c.CTA_BCO.clip());
    // Only neighbouring cheques are compared: an account that comes back later in the list gets a
    // second group. The first cheque always differs, because the key is never empty.
    if (this_account != account) {
      close_account();
      account = this_account;
      p.need(4);
      p.text(kLeft, account, false, kText, true);
      p.down();
      p.column_heads();
      // Set only after the heading is drawn; otherwise a page opened by need(4) would show the
      // account twice.
      p.continuing = account;
    }
    const std::vector<std::string> payee = wrapped(c.BENEFICIARIO.clip());
    // Reserves the whole row, so a wrapped payee stays on one page.
    p.need(static_cast<int>(payee.size()));
    const double valor = c.VALOR;
    const std::string estado(c.ESTADO.clip());
    p.text(kNumber, c.N_CHEQUE.clip(), true);
    p.text(kIssued, date_text(c.FECHA_REG));
    p.text(kNit, c.NIT.clip());
    p.text(kVoucher, fmt::format("{} {}", c.COMPROBANTE.clip(), c.DOCUMENTO.clip()));
    p.text(kAmount, text::pesos(valor), true);
    p.text(kState, estado);
    // Drawn after the other cells, because it moves the cursor off the row's first line.
    for (const std::string& line : payee) {
      p.text(kPayee, line);
      p.down();
    }
    for (StateTotals* t : {&all, &account_totals}) {
      (*t)[estado].first += 1;
      (*t)[estado].second += valor;
    }
  }
  // The loop closes an account only when the next begins, so the last is closed here; with no
  // cheques this does nothing.
  close_account();
  if (cheques.empty()) {
    p.text(kLeft, "Ning\xFAn cheque pasa el filtro.");
    p.down(2);
  }
  p.need(static_cast<int>(all.size()) + 2);
  p.text(kLeft, "Todas las cuentas", false, kText, true);
  p.down();
  totals_block(p, all, "Girado vigente de todas las cuentas");
  // The signatures: three lines side by side.
  p.need(5);
  p.down(3);
  // Three columns of 2500; the first rule runs from 600 to 2800, with its label under it.
  const int width = (kRight - kLeft) / 3;
  for (int i = 0; i < 3; ++i) {
    const int x = kLeft + i * width;
    p.rule(x + 100, x + width - 200);
    p.text(x + 100, i == 0 ? "Elabor\xF3" : i == 1 ? "Revis\xF3" : "Aprob\xF3");
  }
  return p.finish();
}

report::Status write_cheque_report(const std::vector<kdata::CHQRecord>& cheques,
                                   const std::string& filter, const std::string& made,
                                   const std::string& path) {
  report::PdfWriter pdf;
  // A page that is refused ends the work before save(), so nothing is written to the path.
  for (const report::Page& page : cheque_report_pages(cheques, filter, made))
    if (report::Status st = pdf.add_page(page); !st.ok()) return st;
  return pdf.save(path);
}

}  // namespace app
