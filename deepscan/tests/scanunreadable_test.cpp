// The sectors a video-mode scan could not read: runs merged as they are noted, and looked up
// by range.
#include "deepscan/scanunreadable.h"

#include <gtest/gtest.h>

#include <vector>

#include "deepscan/scanblockring.h"

namespace {

using Runs = std::vector<std::pair<uint64_t, uint64_t>>;

TEST(UnreadableSectors, RunsMergeAndMeetByRange) {
  UnreadableSectors bad;
  bad.Add(100, 111);
  bad.Add(200, 210);
  bad.Add(111, 115);  // touches the first: one run
  bad.Add(50, 50);    // empty: nothing
  EXPECT_EQ(bad.Runs(), (Runs{{100, 115}, {200, 210}}));
  bad.Add(90, 205);   // spans both
  EXPECT_EQ(bad.Runs(), (Runs{{90, 210}}));
  bad.Add(300, 301);
  struct Case {
    uint64_t start, end;
    bool meets;
  } const cases[] = {{0, 90, false}, {0, 91, true}, {209, 300, true}, {210, 300, false},
                     {301, 400, false}, {300, 301, true}, {150, 150, false}};
  for (const Case& c : cases) EXPECT_EQ(bad.Meets(c.start, c.end), c.meets) << c.start << "-" << c.end;
}

// A block's trailer gives its runs; a block read partly that kept only its first runs counts
// the rest of the block as unread, and one that could not be read at all is unread whole.
TEST(UnreadableSectors, NotedFromScanBlocks) {
  std::vector<uint8_t> block(kScanBlockBytes);
  ClearScanUnreadableSectors();
  ResetScanBlock(block.data(), 16384);
  SetScanBlockReadResult(block.data(), kBlockReadWhole);
  NoteScanBlockUnreadable(block.data());
  EXPECT_TRUE(ScanUnreadableSectors().Empty());

  const UnreadableRun two[] = {{16400, 3}, {17000, 1}};
  ResetScanBlock(block.data(), 16384);
  SetScanBlockUnreadable(block.data(), 4, two, 2);
  SetScanBlockReadResult(block.data(), kBlockReadPartly);
  NoteScanBlockUnreadable(block.data());
  EXPECT_EQ(ScanUnreadableSectors().Runs(), (Runs{{16400, 16403}, {17000, 17001}}));

  // More sectors than the runs kept: from the last run to the block's end.
  ResetScanBlock(block.data(), 3 * 16384);
  const UnreadableRun first[] = {{3 * 16384 + 10, 2}};
  SetScanBlockUnreadable(block.data(), 50, first, 1);
  SetScanBlockReadResult(block.data(), kBlockReadPartly);
  NoteScanBlockUnreadable(block.data());
  EXPECT_TRUE(ScanUnreadableSectors().Meets(3 * 16384 + 10, 3 * 16384 + 11));
  EXPECT_FALSE(ScanUnreadableSectors().Meets(3 * 16384, 3 * 16384 + 10));
  EXPECT_TRUE(ScanUnreadableSectors().Meets(4 * 16384 - 1, 4 * 16384));

  ResetScanBlock(block.data(), 5 * 16384);
  SetScanBlockReadResult(block.data(), kBlockReadFailed);
  NoteScanBlockUnreadable(block.data());
  EXPECT_TRUE(ScanUnreadableSectors().Meets(5 * 16384, 5 * 16384 + 1));
  EXPECT_TRUE(ScanUnreadableSectors().Meets(6 * 16384 - 1, 6 * 16384));
  EXPECT_FALSE(ScanUnreadableSectors().Meets(6 * 16384, 7 * 16384));
  ClearScanUnreadableSectors();
  EXPECT_TRUE(ScanUnreadableSectors().Empty());
}

}  // namespace
