/*
 * Tests a ring of eight scan blocks passed from a reader (producer) to a consumer, each block
 * being data bytes followed by a trailer with its LBA and read result. Blocks enter by copy
 * through PutScanBlock or are filled in place between BeginPutScanBlock and EndPutScanBlock. They
 * leave by copy through TakeScanBlock, through one in-place take, or through several holds. Each
 * side has one claim at a time, and a slot being examined or held is never handed to the reader.
 * The fixture allocates the ring before each test and frees it after.
 */
#include "deepscan/scanblockring.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "base/heap.h"

namespace {

struct RingFixture : ::testing::Test {
  // Scratch blocks outside the ring: block is refilled and put for every Put, and out receives
  // each TakeScanBlock, so the ring must keep its own copy.
  uint8_t* block = static_cast<uint8_t*>(AllocMem(kScanBlockBytes, 1));
  uint8_t* out = static_cast<uint8_t*>(AllocMem(kScanBlockBytes, 1));
  void SetUp() override { AllocScanBlockRing(); }
  void TearDown() override {
    FreeScanBlockRing();
    FreeMem(block);
    FreeMem(out);
  }
  // Marks the first and last data bytes from the LBA, so a take can show the whole data area
  // arrived; for LBA 100 they hold 100 and 101.
  bool Put(uint64_t lba) {
    ResetScanBlock(block, lba);
    SetScanBlockReadResult(block, 1);
    block[0] = uint8_t(lba);
    block[kScanBlockDataBytes - 1] = uint8_t(lba + 1);
    return PutScanBlock(block);
  }
};

TEST_F(RingFixture, NinthPutWaitsAndTakesKeepTheOrder) {
  for (uint64_t i = 0; i < 8; ++i) ASSERT_TRUE(Put(i * kScanBlockSectors));
  // A full ring makes the put fail at once; the caller decides whether to wait.
  EXPECT_FALSE(Put(8 * kScanBlockSectors)) << "the ring holds eight blocks";
  EXPECT_EQ(GetScanRingState().count, 8u);
  for (uint64_t i = 0; i < 8; ++i) {
    ASSERT_TRUE(TakeScanBlock(out));
    EXPECT_EQ(ScanBlockLba(out), i * kScanBlockSectors);
    EXPECT_EQ(ScanBlockReadResult(out), 1);
    EXPECT_EQ(out[0], uint8_t(i * kScanBlockSectors));
    EXPECT_EQ(out[kScanBlockDataBytes - 1], uint8_t(i * kScanBlockSectors + 1));
  }
  EXPECT_FALSE(TakeScanBlock(out));
  // The high-water mark keeps the greatest fill seen, here 8, even after the ring is emptied.
  EXPECT_EQ(ScanRingHighWater(), 8u);
}

TEST_F(RingFixture, EmptiedRingRefillsTheSlotUsedLast) {
  ASSERT_TRUE(Put(100));
  ASSERT_TRUE(Put(200));
  ASSERT_TRUE(TakeScanBlock(out));
  ASSERT_TRUE(TakeScanBlock(out));
  ScanRingState st = GetScanRingState();
  EXPECT_EQ(st.count, 0u);
  // Both indices name slot 1, the one filled and taken last, so an emptied ring reuses that slot
  // rather than advancing.
  EXPECT_EQ(st.readIndex, 1u);
  EXPECT_EQ(st.writeIndex, 1u);
  ASSERT_TRUE(Put(300));
  st = GetScanRingState();
  EXPECT_EQ(st.writeIndex, 1u) << "the next put fills the second slot again";
  EXPECT_EQ(st.readIndex, 1u);
  ASSERT_TRUE(TakeScanBlock(out));
  EXPECT_EQ(ScanBlockLba(out), 300u);
}

TEST_F(RingFixture, SlotsAreFilledAndExaminedInPlace) {
  uint8_t* first = BeginPutScanBlock();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(BeginPutScanBlock(), nullptr) << "one claim of the producer at a time";
  ResetScanBlock(first, 100);
  // A claimed slot only counts once EndPutScanBlock(true) commits it, so the consumer cannot see
  // it yet.
  EXPECT_EQ(GetScanRingState().count, 0u) << "a slot being filled is not yet a block";
  EXPECT_EQ(BeginTakeScanBlock(), nullptr);
  EndPutScanBlock(true);

  const uint8_t* taken = BeginTakeScanBlock();
  ASSERT_EQ(taken, first) << "the consumer works on the slot the reader filled";
  EXPECT_EQ(BeginTakeScanBlock(), nullptr) << "one claim of the consumer at a time";
  uint8_t* second = BeginPutScanBlock();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first) << "the slot under examination is never handed to the reader";
  // A block given back unused leaves the ring as it was and its slot is claimed again next.
  EndPutScanBlock(false);
  EXPECT_EQ(GetScanRingState().count, 1u);
  EXPECT_EQ(BeginPutScanBlock(), second);
  ResetScanBlock(second, 200);
  EndPutScanBlock(true);
  EndTakeScanBlock();
  const uint8_t* next = BeginTakeScanBlock();
  ASSERT_EQ(next, second);
  EXPECT_EQ(ScanBlockLba(next), 200u);
  EndTakeScanBlock();
  EXPECT_EQ(GetScanRingState().count, 0u);
}

// The consumer may hold a few blocks in their slots (the video mode keeps those its sample
// chains run through): they are claimed oldest first, given back oldest first, never handed to
// the reader meanwhile, and the single claim waits until none is held.
TEST_F(RingFixture, HeldBlocksStayInTheirSlotsUntilGivenBackInOrder) {
  for (uint64_t i = 0; i < 6; ++i) ASSERT_TRUE(Put(i * kScanBlockSectors));
  std::vector<const uint8_t*> held;
  for (uint32_t i = 0; i < kMaxHeldScanBlocks; ++i) {
    const uint8_t* b = BeginHoldScanBlock();
    ASSERT_NE(b, nullptr) << i;
    EXPECT_EQ(ScanBlockLba(b), i * kScanBlockSectors);
    held.push_back(b);
  }
  EXPECT_EQ(BeginHoldScanBlock(), nullptr) << "no more than kMaxHeldScanBlocks at once";
  EXPECT_EQ(BeginTakeScanBlock(), nullptr) << "the single claim waits for the held blocks";
  // Two slots are free: the reader gets them, never a held one.
  for (int k = 0; k < 2; ++k) {
    uint8_t* slot = BeginPutScanBlock();
    ASSERT_NE(slot, nullptr);
    for (const uint8_t* h : held) EXPECT_NE(slot, h);
    ResetScanBlock(slot, (6 + k) * kScanBlockSectors);
    EndPutScanBlock(true);
  }
  EXPECT_EQ(BeginPutScanBlock(), nullptr) << "the ring is full";
  // Only the oldest hold can be ended; the other held pointers must stay valid.
  EndTakeScanBlock();  // gives back the oldest
  EXPECT_EQ(ScanBlockLba(held[1]), kScanBlockSectors) << "the others stay where they are";
  const uint8_t* next = BeginHoldScanBlock();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(ScanBlockLba(next), 4 * kScanBlockSectors);
  for (uint32_t i = 0; i < kMaxHeldScanBlocks; ++i) EndTakeScanBlock();
  // Eight blocks, less the one given back above and the kMaxHeldScanBlocks ended here, leave 3:
  // LBAs 5, 6 and 7 times kScanBlockSectors.
  EXPECT_EQ(GetScanRingState().count, 3u);
  const uint8_t* single = BeginTakeScanBlock();
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(ScanBlockLba(single), 5 * kScanBlockSectors);
  EndTakeScanBlock();
}

// The next block is put while the current one is still taken, so the reader and consumer alternate
// between the same two slots for all 39 rounds.
TEST_F(RingFixture, AConsumerThatKeepsUpCyclesThroughTwoSlots) {
  std::set<const uint8_t*> used;
  ASSERT_TRUE(Put(0));
  for (uint64_t i = 1; i < 40; ++i) {
    const uint8_t* b = BeginTakeScanBlock();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ScanBlockLba(b), (i - 1) * kScanBlockSectors);
    used.insert(b);
    ASSERT_TRUE(Put(i * kScanBlockSectors));
    EndTakeScanBlock();
  }
  EXPECT_EQ(used.size(), 2u);
}

TEST_F(RingFixture, MissingRingIsFullForThePutAndEmptyForTheTake) {
  FreeScanBlockRing();
  EXPECT_FALSE(ScanBlockRingExists());
  EXPECT_FALSE(Put(0));
  EXPECT_FALSE(TakeScanBlock(out));
  EXPECT_EQ(BeginPutScanBlock(), nullptr);
  EXPECT_EQ(BeginTakeScanBlock(), nullptr);
  // Reallocates so that TearDown's FreeScanBlockRing finds a ring.
  AllocScanBlockRing();
}

TEST_F(RingFixture, TrailerFields) {
  ResetScanBlock(block, 0x123456789ull);
  EXPECT_EQ(ScanBlockLba(block), 0x123456789ull);
  EXPECT_EQ(ScanBlockReadResult(block), 0);
  SetScanBlockReadResult(block, 1);
  EXPECT_EQ(ScanBlockReadResult(block), 1);
  // Past the first 12 trailer bytes, which the LBA and the read result are read from here, a reset
  // leaves every byte zero.
  for (uint32_t i = kScanBlockDataBytes + 12; i < kScanBlockBytes; ++i) ASSERT_EQ(block[i], 0) << i;
}

}  // namespace
