// The clerk's word on printed cheques without a screen: which cheques are
// asked about, the register requests the answer becomes, the queue a reprint
// goes to, and what the desk says of a print's cheques.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "desk/confirm.h"
#include "desk/run_result.h"

namespace {

// Fills the number in twice, as text and as an integer: 100 gives "100", 100 and the order
// "OP100". The case with "A-7" builds its cheque by hand, because there the text has no usable
// integer beside it. Payee and amount stay blank, as no request carries them.
desk::ConfirmCheque form(const char* bank, const char* account, int number) {
  return {bank, account, std::to_string(number), number, "OP" + std::to_string(number), "", 0};
}

// A request as one line: "BANK ACCOUNT FROM-TO [DAMAGED...]".
std::vector<std::string> lines(const std::vector<kutil::ConfirmRequest>& requests) {
  // Flattening each request to text lets a failed comparison print readable ranges, and puts bank,
  // account, both ends and the damaged numbers under one equality.
  std::vector<std::string> out;
  for (const auto& r : requests) {
    std::string line = r.banco + " " + r.cta_bco + " " + std::to_string(r.from) + "-" +
                       std::to_string(r.to) + " [";
    for (std::int32_t n : r.damaged) {
      // The line ends in '[' only before the first number, so the blank goes between numbers: 100
      // and 102 give "[100 102]", and no damaged cheque gives "[]".
      if (line.back() != '[') line += ' ';
      line += std::to_string(n);
    }
    out.push_back(line + "]");
  }
  return out;
}

TEST(DeskConfirmRequests, OneRangePerAccountSplitWhereTheNumbersAreNotConsecutive) {
  struct Case {
    const char* why;
    std::vector<desk::ConfirmCheque> cheques;
    // Positions in `cheques` counted from zero, not cheque numbers: in the first case row 1 is
    // cheque 101.
    std::set<int> damaged;  // rows
    std::vector<std::string> requests;
  };
  // Requests come out by account, not in row order: 01 999 precedes 07 123 although the first row
  // is a 07 cheque. After 101 comes 104, so a second range starts there and takes the damaged 104
  // with it. "A-7" carries the integer 0 and is dropped, and its tick goes with it, so the request
  // for 100 lists nothing damaged.
  const Case cases[] = {
      {"consecutive forms: the range from the lowest to the highest, damaged inside",
       {form("07", "123", 100), form("07", "123", 101), form("07", "123", 102)},
       {1},
       {"07 123 100-102 [101]"}},
      {"rows in any order",
       {form("07", "123", 102), form("07", "123", 100), form("07", "123", 101)},
       {},
       {"07 123 100-102 []"}},
      {"a gap: no number of another run is confirmed with them",
       {form("07", "123", 100), form("07", "123", 101), form("07", "123", 104)},
       {2},
       {"07 123 100-101 []", "07 123 104-104 [104]"}},
      {"two accounts: one request each",
       {form("07", "123", 100), form("01", "999", 5), form("07", "123", 101), form("01", "999", 6)},
       {3},
       {"01 999 5-6 [6]", "07 123 100-101 []"}},
      {"a number the register cannot range over is left out",
       {form("07", "123", 100), {"07", "123", "A-7", 0, "OP9", "", 0}},
       {1},
       {"07 123 100-100 []"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(lines(desk::confirm_requests(c.cheques, c.damaged)), c.requests);
  }
}

TEST(DeskConfirmRequests, AccountsGoToTheRegisterInItsOwnEncoding) {
  // The account goes in as UTF-8, where Ñ takes two bytes, and must come out with the single byte
  // D1, its Latin-1 code.
  const auto requests = desk::confirm_requests({form("07", "AHORRO-Ñ", 1)}, {});
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].cta_bco, "AHORRO-\xD1");
}

TEST(DeskConfirmModel, TheTicksAreTheDamagedFormsOfTheRequest) {
  desk::ConfirmModel model({form("07", "123", 100), form("07", "123", 101)});
  // The spy has to exist before the first setData, or the count below would miss a change.
  QSignalSpy changed(&model, &desk::ConfirmModel::damaged_changed);
  const int tick = desk::ConfirmModel::kDamaged;
  EXPECT_TRUE(model.flags(model.index(0, tick)) & Qt::ItemIsUserCheckable);
  EXPECT_FALSE(model.flags(model.index(0, desk::ConfirmModel::kNumber)) & Qt::ItemIsUserCheckable);
  // Row 1 is ticked and then cleared, so unticking must raise the signal too and must take the row
  // out of the damaged set. Only row 0, cheque 100, is left for the request.
  model.setData(model.index(1, tick), Qt::Checked, Qt::CheckStateRole);
  model.setData(model.index(0, tick), Qt::Checked, Qt::CheckStateRole);
  model.setData(model.index(1, tick), Qt::Unchecked, Qt::CheckStateRole);
  EXPECT_EQ(changed.count(), 3);
  EXPECT_EQ(model.index(0, tick).data(Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_EQ(model.index(1, tick).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
  EXPECT_EQ(lines(desk::confirm_requests(model.cheques(), model.damaged())),
            (std::vector<std::string>{"07 123 100-101 [100]"}));
}

TEST(DeskPrintedCheques, OnlyThoseOnPaperAreAskedAboutWithWhatTheRegisterKnows) {
  const std::vector<app::ChequeSummary> run = {
      {"07", "123", "102", "OP3", "IMPRESO", ""},
      {"07", "123", "101", "OP2", "SIN IMPRIMIR", "la vista previa se cerró sin imprimir"},
      {"07", "123", "100", "OP1", "IMPRESO", ""},
      {"07", "123", "99", "OP0", "DAÑADO", ""},
  };
  // The register knows only cheque 102. Cheque 100 is also on paper and must still be asked about,
  // with a blank payee and its integer taken from the run's own text.
  desk::RegisterCheque known;
  known.bank = "07";
  known.account = "123";
  known.number = "102";
  known.numero = 102;
  known.payee = "FERRETERÍA BOYACÁ";
  known.amount = 250.5;
  // Of the four cheques only the two in state IMPRESO stay; DAÑADO is left out just as SIN
  // IMPRIMIR is. The run lists 102 before 100, and the result turns them round.
  const auto asked = desk::printed_cheques(run, {known});
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].number, "100") << "by number";
  EXPECT_EQ(asked[0].numero, 100);
  EXPECT_EQ(asked[0].payee, "");
  EXPECT_EQ(asked[1].order, "OP3");
  EXPECT_EQ(asked[1].payee, "FERRETERÍA BOYACÁ");
  EXPECT_DOUBLE_EQ(asked[1].amount, 250.5);
}

TEST(DeskPrinterOf, AReprintGoesToTheQueueWhoseJobsPrintedThem) {
  // Only the job is filled in, since the queue must be found from that text alone.
  auto printed_by = [](std::vector<std::string> jobs) {
    std::vector<desk::RegisterCheque> cheques;
    for (auto& j : jobs) {
      desk::RegisterCheque c;
      c.job = j;
      cheques.push_back(c);
    }
    return desk::printer_of(cheques);
  };
  // Both jobs reduce to one queue, so it is the answer. Two different queues, or one cheque
  // without a job, give an empty name instead of a choice between them.
  EXPECT_EQ(printed_by({"CHEQUES-7", "CHEQUES-12"}), "CHEQUES");
  EXPECT_EQ(printed_by({"CAJA-2-15"}), "CAJA-2") << "the job number follows the last dash";
  EXPECT_EQ(printed_by({"CHEQUES-7", "OTRA-8"}), "");
  EXPECT_EQ(printed_by({"CHEQUES-7", ""}), "") << "one exported, not printed by a queue";
}

TEST(DeskPaperLines, SayWhatBecameOfTheChequesByStateAndReason) {
  std::vector<app::ChequeSummary> cheques;
  for (int n = 1; n <= 14; ++n)
    cheques.push_back({"07", "123", std::to_string(n), "", "IMPRESO", ""});
  // Fourteen cheques of one state share a line that names the first twelve and counts the rest: 14
  // - 12 = 2.
  const std::vector<std::string> printed = desk::paper_lines(cheques);
  EXPECT_EQ(printed, (std::vector<std::string>{
                         "Cheques IMPRESO (14): 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 y 2 más."}))
      << "all on paper: nothing to do";

  cheques = {{"07", "123", "20", "", "SIN IMPRIMIR", "la vista previa se cerró sin imprimir"},
             {"07", "123", "21", "", "IMPRESO", ""},
             {"07", "123", "22", "", "SIN IMPRIMIR", "corrida interrumpida"},
             {"07", "123", "23", "", "SIN IMPRIMIR", "la vista previa se cerró sin imprimir"}};
  // Cheques are grouped by state and reason together, and groups keep the order of their first
  // cheque: 20 and 23 join although 21 and 22 lie between them, and 22 has its own line for its
  // different reason. The fourth line is the advice, present because some cheques are not on
  // paper.
  const std::vector<std::string> mixed = desk::paper_lines(cheques);
  ASSERT_EQ(mixed.size(), 4u);
  EXPECT_EQ(mixed[0], "Cheques SIN IMPRIMIR — la vista previa se cerró sin imprimir (2): 20, 23.");
  EXPECT_EQ(mixed[1], "Cheques IMPRESO (1): 21.");
  EXPECT_EQ(mixed[2], "Cheques SIN IMPRIMIR — corrida interrumpida (1): 22.");
  EXPECT_NE(mixed[3].find("Imprimir pendientes"), std::string::npos) << mixed[3];
}

}  // namespace
