/*
 * Checks an in-memory queue of records that works through a buffer. The record's fields are
 * members of the queue object itself: callers fill them and add a copy, or fetch an entry back
 * into them. Positions count from 1, and lookups and sorts name their key by member pointer. A
 * failed fetch returns a code and leaves the buffer as it was.
 */
#include "text/queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

#pragma pack(push, 1)
// Packing to one byte leaves no padding before N, so N may be misaligned. The tests write int{q.N}
// to make an aligned copy, because the gtest macros and push_back take their arguments by
// reference.
struct Line {
  text::ZText<3> TIPO;
  text::ZText<31> CUENTA;
  std::int32_t N = 0;
};
#pragma pack(pop)

using Lines = text::Queue<Line>;

// Sets all three fields, so nothing from an earlier record carries over into the new entry.
void add(Lines& q, const char* tipo, const char* cuenta, int n) {
  q.TIPO = tipo;
  q.CUENTA = cuenta;
  q.N = n;
  q.add();
}

// Reads entries in place through entry(), which spares the buffer; N serves as a label for the
// original order.
std::vector<int> order(const Lines& q) {
  std::vector<int> out;
  for (std::size_t i = 1; i <= q.count(); ++i) out.push_back(int{q.entry(i).N});
  return out;
}

TEST(TextQueue, AddCopiesTheBufferAndGetCopiesBack) {
  Lines q;
  add(q, "D", "1105", 1);
  add(q, "C", "2205", 2);
  q.CUENTA = "changed after add";
  EXPECT_EQ(q.count(), 2u);
  EXPECT_EQ(q.entry(2).CUENTA.view(), "2205");

  ASSERT_EQ(q.get(1), text::kQueueOk);
  EXPECT_EQ(q.TIPO.view(), "D");
  EXPECT_EQ(q.CUENTA.view(), "1105");
  EXPECT_EQ(int{q.N}, 1);
}

TEST(TextQueue, GetOutOfRangeLeavesTheBuffer) {
  Lines q;
  add(q, "D", "1105", 1);
  q.N = 99;
  EXPECT_EQ(q.get(0), text::kQueueNotFound);
  EXPECT_EQ(q.get(2), text::kQueueNotFound);
  EXPECT_EQ(int{q.N}, 99);
  Lines empty;
  EXPECT_EQ(empty.get(1), text::kQueueNotFound);
}

TEST(TextQueue, GetByFindsTheFirstEqualKey) {
  Lines q;
  add(q, "D", "1105", 1);
  add(q, "C", "2205", 2);
  add(q, "C", "2205", 3);
  // After the clear only CUENTA is set, so the N of 2 seen below must come from the entry that was
  // found. The first of the two equal keys wins.
  q.clear();
  q.CUENTA = "2205  ";  // trailing blanks are ignored
  ASSERT_EQ(q.get_by(&Line::CUENTA), text::kQueueOk);
  EXPECT_EQ(int{q.N}, 2);
  q.N = 7;
  EXPECT_EQ(q.get_by(&Line::N), text::kQueueNotFound);
  EXPECT_EQ(int{q.N}, 7);
}

TEST(TextQueue, AddByKeepsKeyOrderAndPutsEqualKeysAfter) {
  Lines q;
  // Each pair is insertion number, then key. The number goes into CUENTA as a label, so the final
  // order shows where equal keys landed.
  for (auto [n, key] :
       std::vector<std::pair<int, int>>{{1, 5}, {2, 3}, {3, 5}, {4, 9}, {5, 3}, {6, 1}}) {
    q.N = key;
    q.CUENTA = std::to_string(n);
    q.add_by(&Line::N);
  }
  std::vector<std::string> got;
  for (std::size_t i = 1; i <= q.count(); ++i) got.push_back(std::string(q.entry(i).CUENTA.view()));
  // Keys 1, 3, 3, 5, 5, 9; equal keys in the order they were added.
  EXPECT_EQ(got, (std::vector<std::string>{"6", "2", "5", "1", "3", "4"}));
}

TEST(TextQueue, SortOnTwoFieldsIsStable) {
  Lines q;
  add(q, "D", "2205", 1);
  add(q, "C", "1105", 2);
  add(q, "D", "1105", 3);
  add(q, "C", "1105", 4);
  add(q, "D", "2205", 5);
  add(q, "C", "110", 6);  // a shorter account sorts before its longer forms
  // TIPO decides first and CUENTA breaks ties: the C lines come out as 6, 2, 4 and the D lines as
  // 3, 1, 5. Pairs 2 and 4, and 1 and 5, have equal keys and keep the order they were added in.
  q.sort(&Line::TIPO, &Line::CUENTA);
  EXPECT_EQ(order(q), (std::vector<int>{6, 2, 4, 3, 1, 5}));
}

// clear and free are opposites: clear resets the buffer and keeps the entries, free drops the
// entries and keeps the buffer.
TEST(TextQueue, ClearEmptiesTheBufferNotTheEntries) {
  Lines q;
  add(q, "D", "1105", 4);
  q.clear();
  EXPECT_TRUE(q.TIPO.view().empty());
  EXPECT_TRUE(q.CUENTA.view().empty());
  EXPECT_EQ(int{q.N}, 0);
  EXPECT_EQ(q.count(), 1u);
  q.N = 8;
  q.free();
  EXPECT_EQ(q.count(), 0u);
  EXPECT_EQ(int{q.N}, 8);  // free keeps the buffer
}

}  // namespace
