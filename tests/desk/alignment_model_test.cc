// The printer alignment dialog's model without a screen: the rows it lists,
// the values it takes as `voq73 align` takes them, and what it would store.
#include <gtest/gtest.h>

#include <optional>

#include "app/offset_value.h"
#include "desk/alignment_dialog.h"
#include "kdata/records.h"

namespace {

// The stored rows come in another order than the queues and include one queue that is not offered.
// The list follows the queue names given first, puts the print file last, and shows 0 for a queue
// with nothing stored, as OFICINA here.
TEST(AlignmentModel, ListsTheQueuesThenThePrintFileWithWhatIsStored) {
  desk::AlignmentModel model;
  model.set_rows({"CHEQUES", "OFICINA"},
                 {{kdata::kPrintFileAlignment, -15, 40}, {"CHEQUES", 30, 0}, {"VIEJA", 5, 5}});
  ASSERT_EQ(model.rowCount(), 3) << "a stored queue CUPS no longer knows is not listed";
  auto shown = [&](int r, int c) { return model.index(r, c).data().toString(); };
  EXPECT_EQ(shown(0, desk::AlignmentModel::kPrinter), "CHEQUES");
  // Offsets are thousandths of an inch, shown with their millimetres to two decimals and a decimal
  // comma: 30 x 0.0254 = 0.762, shown as 0,76; likewise -15 gives -0,38 and 40 gives 1,02.
  EXPECT_EQ(shown(0, desk::AlignmentModel::kX), "30 (0,76 mm)");
  EXPECT_EQ(shown(1, desk::AlignmentModel::kY), "0 (0,00 mm)");
  EXPECT_EQ(shown(2, desk::AlignmentModel::kPrinter), "Archivo de impresión");
  EXPECT_EQ(shown(2, desk::AlignmentModel::kX), "-15 (-0,38 mm)");
  EXPECT_EQ(shown(2, desk::AlignmentModel::kY), "40 (1,02 mm)");
  EXPECT_TRUE(model.changes().empty());
}

TEST(AlignmentModel, TakesWhatAlignTakesAndRefusesWhatItRefusesWithItsReason) {
  struct Case {
    const char* value;
    std::optional<int> thousandths;  // unset: refused
  };
  // Millimetres are turned into whole thousandths: 0.8 / 25.4 x 1000 = 31.496, taken as 31, and
  // -1.5 mm gives -59.06, taken as -59. Point and comma both serve as decimal mark. 26 mm would be
  // about 1023.6, beyond the 1001 that is refused as a plain number.
  const Case cases[] = {{"30", 30},
                        {"-15", -15},
                        {"0.8mm", 31},
                        {"-1,5mm", -59},
                        {"abc", std::nullopt},
                        {"1001", std::nullopt},
                        {"26mm", std::nullopt}};
  for (const Case& c : cases) {
    for (bool horizontal : {true, false}) {
      SCOPED_TRACE(std::string(c.value) + (horizontal ? " horizontal" : " vertical"));
      desk::AlignmentModel model;
      // No accepted case yields 7 or 8, so a value taken always shows up as a change.
      model.set_rows({"CHEQUES"}, {{"CHEQUES", 7, 8}});
      const QString value = QString::fromUtf8(c.value);
      const QString why =
          horizontal ? model.set_offsets(0, value, "8") : model.set_offsets(0, "7", value);
      if (c.thousandths) {
        EXPECT_TRUE(why.isEmpty()) << why.toStdString();
        EXPECT_EQ(horizontal ? model.row(0).x : model.row(0).y, *c.thousandths);
        const auto changes = model.changes();
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].printer, "CHEQUES");
        EXPECT_EQ(changes[0].x, model.row(0).x);
        EXPECT_EQ(changes[0].y, model.row(0).y);
      } else {
        // The expected reason comes from the parser itself, so the dialog's text cannot drift from
        // it; the dialog only adds the axis and the value in front.
        std::string align_says;
        EXPECT_FALSE(app::parse_offset(c.value, &align_says));
        EXPECT_EQ(why, QString("%1 «%2»: %3")
                           .arg(horizontal ? "Horizontal" : "Vertical", value,
                                QString::fromStdString(align_says)));
        EXPECT_EQ(model.row(0).x, 7);
        EXPECT_EQ(model.row(0).y, 8);
        EXPECT_TRUE(model.changes().empty());
      }
    }
  }
}

}  // namespace
