// The spill store: what goes past its memory bound comes back exactly, and a
// spill file that cannot be written refuses the record and keeps the others.
#include "text/spill.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "small_disk.h"

namespace {

// Records of every shape: empty, with zeros inside, longer than a page.
std::string record_for(std::size_t n) {
  switch (n % 4) {
    case 0:
      return "";
    case 1:
      return std::string("a\0b", 3) + std::to_string(n);
    case 2:
      return std::string(5000 + n, static_cast<char>('A' + n % 26));
    default:
      return "pagos" + std::to_string(n) + "@proveedor.com.co";
  }
}

TEST(TextSpillStore, RecordsPastTheBoundComeBackExactlyInOrderAndByPosition) {
  constexpr std::size_t kRecords = 1000;  // several marks' worth on file
  text::SpillStore store(3);
  for (std::size_t n = 0; n < kRecords; ++n) ASSERT_EQ(store.append(record_for(n)), 0) << n;
  ASSERT_EQ(store.size(), kRecords);
  EXPECT_EQ(store.spilled(), kRecords - 3);

  std::string got;
  for (std::size_t n = 0; n < kRecords; ++n) {
    store.read(n, got);
    ASSERT_EQ(got, record_for(n)) << "in order, record " << n;
  }
  // Backwards, the same one twice, and in strides across the marks.
  for (std::size_t n = kRecords; n-- > 0;) {
    store.read(n, got);
    ASSERT_EQ(got, record_for(n)) << "backwards, record " << n;
    store.read(n, got);
    ASSERT_EQ(got, record_for(n)) << "again, record " << n;
  }
  for (std::size_t n : {517u, 3u, 999u, 256u, 259u, 258u, 0u}) {
    store.read(n, got);
    EXPECT_EQ(got, record_for(n)) << "at random, record " << n;
  }
  EXPECT_THROW(store.read(kRecords, got), std::out_of_range);

  // Appending after reads, and a store moved away, keep every record.
  ASSERT_EQ(store.append("el ultimo"), 0);
  text::SpillStore moved = std::move(store);
  moved.read(kRecords, got);
  EXPECT_EQ(got, "el ultimo");
  moved.read(400, got);
  EXPECT_EQ(got, record_for(400));

  moved.clear();
  EXPECT_EQ(moved.size(), 0u);
  ASSERT_EQ(moved.append("otra vez"), 0);
  moved.read(0, got);
  EXPECT_EQ(got, "otra vez");
}

struct Pair {
  long number = 0;
  std::string text;
};
void spill_encode(const Pair& p, text::SpillWriter& out) {
  out.number(p.number);
  out.text(p.text);
}
void spill_decode(text::SpillReader& in, Pair& p) {
  p.number = static_cast<long>(in.number());
  p.text = in.text();
}

TEST(TextSpillStore, AListIteratesItsValuesAcrossTheBound) {
  text::ScopedSpillBound bound(2);
  text::SpillList<Pair> list;
  for (long n = 1; n <= 300; ++n) ASSERT_EQ(list.push_back({-n, record_for(n)}), 0);
  long n = 0;
  for (const Pair& p : list) {
    ++n;
    ASSERT_EQ(p.number, -n);
    ASSERT_EQ(p.text, record_for(static_cast<std::size_t>(n)));
  }
  EXPECT_EQ(n, 300);
  EXPECT_EQ(list[299].number, -300);
}

// A spill file on a disk with no room: the record that does not fit is
// refused with ENOSPC, the store keeps its size and every earlier record,
// and the file leaves no name behind.
TEST(TextSpillStore, AFullDiskRefusesTheRecordAndKeepsEveryEarlierOne) {
  kdata::testing::SmallDisk disk(64);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  text::ScopedSpillBound bound(2, disk.path().string());
  text::SpillStore store;
  int failed = 0;
  std::size_t kept = 0;
  for (std::size_t n = 0; n < 200 && failed == 0; ++n) {
    failed = store.append(std::string(3000, static_cast<char>('a' + n % 26)));
    if (failed == 0) kept = n + 1;
  }
  ASSERT_EQ(failed, ENOSPC);
  ASSERT_GT(kept, 2u) << "some records went to the file before it filled";
  EXPECT_EQ(store.size(), kept);
  std::string got;
  for (std::size_t n = 0; n < kept; ++n) {
    store.read(n, got);
    ASSERT_EQ(got, std::string(3000, static_cast<char>('a' + n % 26))) << n;
  }
  EXPECT_TRUE(std::filesystem::is_empty(disk.path()));
  // Refused again while full; still nothing lost.
  EXPECT_EQ(store.append(std::string(3000, 'z')), ENOSPC);
  EXPECT_EQ(store.size(), kept);
}

}  // namespace
