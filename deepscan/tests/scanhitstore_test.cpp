// The deep scan's hit lists: storing by block (also when stopped), the collectors, the drops of
// hits that parsed file systems explain, the release of every detail a hit owns (ASan and the
// heap's usage total tell a leak or a wrong free), readers on another thread while the consumer
// stores, the file start index and the unique-LBA registry.
#include "scanbase/scanhitstore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "base/heap.h"
#include "base/heap_testing.h"
#include "core/filetree.h"
#include "core/filetypetable.h"
#include "core/recordtable.h"
#include "deepscan/filestartindex.h"
#include "parsefilesystem/exfat/exfatvolume.h"
#include "parsefilesystem/parsentfs/indxrecord.h"
#include "scanbase/ntfsscanregistry.h"

namespace {

// Sectors per block in the hit lists' indexing: a hit at LBA kBlock - 1 goes to list 0 and one at
// kBlock to list 1, as the first test's counts show.
constexpr uint64_t kBlock = 16384;

// Builds a hit with its fourth field zero; the detail defaults to null, so a hit made without one
// owns nothing to release.
SectorHit Hit(uint8_t kind, uint64_t lba, void* detail = nullptr, uint8_t status = 0) {
  return SectorHit{kind, status, lba, 0, detail};
}

// Reduces hits to their LBAs, so one EXPECT_EQ checks both which hits came back and their order.
std::vector<uint64_t> Lbas(const std::vector<SectorHit>& hits) {
  std::vector<uint64_t> out;
  for (const SectorHit& h : hits) out.push_back(uint64_t(h.lba));
  return out;
}

// Each fixture test starts from eight empty block lists and a blank scan target, and gives back
// every list and detail it stored, which the heap-usage checks rely on.
class HitStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // Frees first because the lists are process-wide: lists left by an earlier test, fixture or
    // not, would otherwise add to this test's counts.
    FreeBlockHitLists();
    AllocBlockHitListsFor(8);
    // The collectors filter by the target's first LBA and sector count, so a target left set by
    // another test would change what they return.
    ResetVolumeContext(ScanTarget());
  }
  void TearDown() override {
    FreeBlockHitLists();
    ResetVolumeContext(ScanTarget());
  }
};

TEST_F(HitStore, StoreHitsByBlockCutsRunsAndStopsMidBlockKeepingWhatItGathered) {
  // Worked split: LBAs 1 and 5 fall in block 0 (2 hits), kBlock to kBlock + 2 in block 1 (3),
  // nothing in block 2, and 3 * kBlock in block 3 (1).
  const std::vector<SectorHit> hits = {Hit(kKindMbr, 1), Hit(3, 5), Hit(3, kBlock), Hit(3, kBlock + 1),
                                       Hit(3, kBlock + 2), Hit(3, 3 * kBlock)};
  // A null stop word means nothing can stop the run; true reports that every hit was stored.
  EXPECT_TRUE(StoreHitsByBlock(nullptr, hits));
  EXPECT_EQ(BlockHitLists()[0].size(), 2u);
  EXPECT_EQ(BlockHitLists()[1].size(), 3u);
  EXPECT_TRUE(BlockHitLists()[2].empty());
  EXPECT_EQ(BlockHitLists()[3].size(), 1u);

  // Stopped before the fifth hit: block 0 whole, block 1 with the two hits gathered so far,
  // block 3 untouched.
  FreeBlockHitLists();
  // The stop case starts from empty lists so the counts reflect only this run.
  AllocBlockHitListsFor(8);
  int asked = 0;
  // The callback counts its calls through the context pointer and asks to stop on the fifth, which
  // comes before the fifth hit, kBlock + 2, is stored.
  auto stopAtFifth = [](void* c) { return ++*static_cast<int*>(c) == 5; };
  // False reports that the run was stopped rather than finished.
  EXPECT_FALSE(StoreHitsByBlockUntil(hits, stopAtFifth, &asked));
  EXPECT_EQ(BlockHitLists()[0].size(), 2u);
  ASSERT_EQ(BlockHitLists()[1].size(), 2u);
  // The kept entries are kBlock and kBlock + 1, so a block cut short keeps its hits in input
  // order.
  EXPECT_EQ(uint64_t(BlockHitLists()[1][1].lba), kBlock + 1);
  EXPECT_TRUE(BlockHitLists()[3].empty());

  // A stop word already at 2 stores nothing and keeps what was there.
  std::atomic<uint32_t> state{2};
  EXPECT_FALSE(StoreHitsByBlock(&state, hits));
  // Block 0 still holds the two hits from the stopped run.
  EXPECT_EQ(BlockHitLists()[0].size(), 2u);
  // Blocks beyond the device are ignored.
  SectorHit far = Hit(3, 100 * kBlock);
  // Block 100 lies past the eight allocated blocks; nothing is stored there and the table does not
  // grow.
  StoreBlockHits(100 * kBlock, {&far, 1});
  EXPECT_EQ(BlockHitListCount(), 8u);
}

// The hit of a kind at a sector: in a block's list in LBA order (found by halving), among hits
// of other kinds at the same sector, and in a list stored hit by hit out of order.
TEST_F(HitStore, FindHitAtFindsTheKindAtTheSector) {
  std::vector<SectorHit> hits;
  // 3000 hits five sectors apart, LBAs 0 to 14995, all inside block 0, so the lookup has a long
  // sorted list to search.
  for (uint64_t k = 0; k < 3000; ++k) hits.push_back(Hit(229, 5 * k));
  // Inserted at index 700, just before the kind-229 hit at LBA 3500 (5 * 700), so a lookup that
  // stopped at the first hit of that LBA would see the wrong kind.
  hits.insert(hits.begin() + 700, Hit(46, 3500));  // a photo at a folder sector's LBA, listed first
  ASSERT_TRUE(StoreHitsByBlock(nullptr, hits));
  // The first, second, shared and last LBAs; 14995 is 5 * 2999.
  for (uint64_t lba : {0ull, 5ull, 3500ull, 14995ull}) {
    const SectorHit* h = FindHitAt(lba, 229);
    ASSERT_NE(h, nullptr) << lba;
    EXPECT_EQ(uint64_t(h->lba), lba);
    EXPECT_EQ(h->kind, 229);
  }
  ASSERT_NE(FindHitAt(3500, 46), nullptr);
  // 3501 falls between two stored hits, 15000 lies past the last one, and kind 47 is at no sector,
  // so each of these lookups returns null.
  EXPECT_EQ(FindHitAt(3501, 229), nullptr);
  EXPECT_EQ(FindHitAt(15000, 229), nullptr);
  EXPECT_EQ(FindHitAt(3500, 47), nullptr);
  // Stored one at a time and out of LBA order into block 1; each must still be found, and the gap
  // at kBlock + 20 must not.
  StoreBlockHit(Hit(229, kBlock + 40));
  StoreBlockHit(Hit(229, kBlock + 10));
  StoreBlockHit(Hit(229, kBlock + 30));
  for (uint64_t lba : {kBlock + 10, kBlock + 30, kBlock + 40}) EXPECT_NE(FindHitAt(lba, 229), nullptr) << lba;
  EXPECT_EQ(FindHitAt(kBlock + 20, 229), nullptr);
}

TEST_F(HitStore, CollectorsFilterByKindAndTarget) {
  // Eight hits over blocks 0, 1, 2 and 5: the MBR, a kind-7 hit, four boot-sector kinds, a
  // kind-219 hit and an MFT record.
  const std::vector<SectorHit> hits = {Hit(kKindMbr, 0), Hit(7, 100), Hit(kKindNtfsBoot, 2048),
                                       Hit(kKindFat32Boot, kBlock + 5), Hit(kKindExfatBoot, 2 * kBlock),
                                       Hit(kKindFat16Boot, 5 * kBlock), Hit(219, 5 * kBlock + 1),
                                       Hit(kKindMftRecord, 5 * kBlock + 2)};
  ASSERT_TRUE(StoreHitsByBlock(nullptr, hits));
  VolumeContext& t = ScanTarget();
  // Together with the sector count below, the target spans 2048 up to 5 * kBlock; the NTFS boot
  // hit sits exactly on its first sector.
  t.firstLba = 2048;
  t.sectorCount = 5 * kBlock - 2048;  // up to, not including, 5 * kBlock

  std::vector<SectorHit> out;
  CollectAllHits(out);
  // Without the flag every stored hit comes back in LBA order.
  EXPECT_EQ(Lbas(out), Lbas(hits));
  // out still holds eight hits from the call before; getting exactly three back shows this
  // collector replaces the vector's contents rather than appending.
  CollectAllHits(out, true);
  // The same three as the boot hits inside the target: the MBR at 0 lies before it, the FAT16 boot
  // at 5 * kBlock is one past its end, and the other kinds are left out.
  EXPECT_EQ(Lbas(out), std::vector<uint64_t>({2048, kBlock + 5, 2 * kBlock}));
  out.clear();
  // With these flags the target is not applied: the MBR, all four boot kinds and the MFT record
  // come back from the whole disk, the kind-7 and kind-219 hits do not.
  CollectHitsToVector(out, true, false);
  EXPECT_EQ(Lbas(out), std::vector<uint64_t>({0, 2048, kBlock + 5, 2 * kBlock, 5 * kBlock, 5 * kBlock + 2}));
  out.clear();
  // Both target bounds hold here: 2048 is taken, 5 * kBlock is not.
  CollectBootHitsInTarget(out);
  EXPECT_EQ(Lbas(out), std::vector<uint64_t>({2048, kBlock + 5, 2 * kBlock}));
}

TEST(DropHitsAtKnownLbasTest, MergeWalkCancelsOnlyMetadataHitsAtListedLbas) {
  // One row per situation: hits in LBA order, the listed LBAs, and the kind each hit must end
  // with; kTypeNone marks a cancelled hit.
  struct Case {
    const char* what;
    std::vector<SectorHit> hits;
    std::vector<uint64_t> lbas;
    std::vector<uint8_t> kinds;  // afterwards
  } cases[] = {
      {"first hit an MFT record at 100", {Hit(kKindMftRecord, 100)}, {10, 100}, {kTypeNone}},
      {"list given unsorted", {Hit(kKindMftRecord, 100)}, {100, 10}, {kTypeNone}},
      {"each kind that takes part",
       {Hit(kKindMftRecord, 10), Hit(kKindIndexRecord, 20), Hit(kKindFatDirEntries, 30), Hit(kKindExfatDirEntries, 40)},
       {10, 20, 30, 40},
       {kTypeNone, kTypeNone, kTypeNone, kTypeNone}},
      {"file and boot hits never", {Hit(5, 10), Hit(kKindNtfsBoot, 100)}, {10, 100}, {5, kKindNtfsBoot}},
      {"between list entries", {Hit(kKindMftRecord, 50), Hit(kKindMftRecord, 100)}, {10, 100}, {kKindMftRecord, kTypeNone}},
      {"list ends first", {Hit(kKindMftRecord, 100), Hit(kKindMftRecord, 200)}, {100}, {kTypeNone, kKindMftRecord}},
      {"empty list", {Hit(kKindMftRecord, 100)}, {}, {kKindMftRecord}},
  };
  for (Case& c : cases) {
    // Hits are changed in place and never removed, so a kind turned to kTypeNone is the only trace
    // of a drop.
    DropHitsAtKnownLbas(c.hits, c.lbas);
    std::vector<uint8_t> kinds;
    for (const SectorHit& h : c.hits) kinds.push_back(uint8_t(h.kind));
    EXPECT_EQ(kinds, c.kinds) << c.what;
  }
}

TEST(DropHitsOfParsedMftsTest, IndexAllocationsMftRecordsAndExfatDirectories) {
  // These registries are process-wide, so they are cleared before the test sets its own entries
  // and again afterwards for the tests that follow.
  ClearKnownIndxLbas();
  ClearKnownMftExtents();
  ClearKnownExfatDirLbas();
  KnownIndxLbas() = {500};
  // Worked outcome for this extent: hits at 1000 and 1006 are cancelled while 1001 and 1008 stay,
  // so only even offsets inside its first eight sectors count as record starts here.
  KnownMftExtents().push_back({1000, 8});
  // A damaged extent that would spell out 2^62 record LBAs.
  KnownMftExtents().push_back({1ull << 50, 1ull << 63});
  AddKnownExfatDirLba(3000);
  std::vector<SectorHit> hits = {Hit(kKindIndexRecord, 500), Hit(kKindMftRecord, 1000), Hit(kKindMftRecord, 1001),
                                 Hit(kKindMftRecord, 1006), Hit(kKindMftRecord, 1008), Hit(kKindExfatDirEntries, 3000),
                                 Hit(kKindMftRecord, (1ull << 50) + 4)};
  // The hit at 2^50 + 4, an even offset inside the damaged extent, is cancelled as well, and the
  // call has to return without spelling out that extent's record LBAs.
  DropHitsOfParsedMfts(hits);
  std::vector<uint8_t> kinds;
  for (const SectorHit& h : hits) kinds.push_back(uint8_t(h.kind));
  EXPECT_EQ(kinds, std::vector<uint8_t>({kTypeNone, kTypeNone, kKindMftRecord, kTypeNone, kKindMftRecord, kTypeNone,
                                         kTypeNone}));
  ClearKnownIndxLbas();
  ClearKnownMftExtents();
  ClearKnownExfatDirLbas();
}

TEST_F(HitStore, DropMftHitsInRangeRemovesAndFreesOnlyMftRecordsInTheRange) {
  // Baseline of the heap's usage total; every detail below comes from AllocMem, so getting back to
  // this value shows each was freed.
  const uint64_t before = GetHeapUsageTotal();
  std::vector<SectorHit> hits = {Hit(kKindMftRecord, kBlock - 2, AllocMem(64, 1)),
                                 Hit(kKindMftRecord, kBlock, AllocMem(64, 1)),
                                 Hit(kKindMbr, kBlock + 1, AllocMem(512, 1)),
                                 Hit(kKindMftRecord, kBlock + 2, AllocMem(64, 1)),
                                 Hit(kKindMftRecord, 2 * kBlock, AllocMem(64, 1)),
                                 Hit(kKindMftRecord, 2 * kBlock + 2, AllocMem(64, 1))};
  // Blocks 0, 1 and 2 get one, three and two hits.
  ASSERT_TRUE(StoreHitsByBlock(nullptr, hits));
  // The NTFS parser reaches the lists through its hook.
  DropMftHitsInRange(kBlock, kBlock + 2);
  std::vector<SectorHit> out;
  CollectAllHits(out);
  // The second argument is a count: the range [kBlock, 2 * kBlock + 2) takes the MFT records at
  // kBlock, kBlock + 2 and 2 * kBlock, leaves the MBR at kBlock + 1, and ends one sector short of
  // 2 * kBlock + 2.
  EXPECT_EQ(Lbas(out), std::vector<uint64_t>({kBlock - 2, kBlock + 1, 2 * kBlock + 2}));
  // One sector at kBlock - 2 removes block 0's only hit.
  DropMftHitsInRange(kBlock - 2, 1);
  EXPECT_TRUE(BlockHitLists()[0].empty()) << "a block left without hits has no list";
  // Zero capacity shows the emptied list gave back its storage, not just its entries.
  EXPECT_EQ(BlockHitLists()[0].capacity(), 0u);
  FreeBlockHitLists();
  AllocBlockHitListsFor(8);
  // Dropped records' details were freed by the drop and the rest by FreeBlockHitLists; a leak or a
  // second free would move the total or trip ASan.
  EXPECT_EQ(GetHeapUsageTotal(), before);
}

// Counts releaser calls so the test can tell the installed releaser ran instead of the default
// release.
std::atomic<int> g_released{0};
void ReleaseWithName(void* detail) {
  // The detail's first 8 bytes point to a name block it owns.
  void* name = nullptr;
  std::memcpy(&name, detail, sizeof(name));
  // The name pointer is read out of the detail first, so the detail has to be freed last.
  FreeMem(name);
  FreeMem(detail);
  ++g_released;
}

TEST(FreeSectorInfoTest, FreesEveryOwnedDetailAndNeverTheIndexRecordNumber) {
  const uint64_t before = GetHeapUsageTotal();
  // Kind, status, and whether the hit owns its detail as a heap block; one kind can differ by
  // status, as 203 does with statuses 5 and 3.
  struct Case {
    uint8_t kind;
    uint8_t status;
    bool owns;
  } cases[] = {
      {0, 5, true},   {36, 3, true},  {176, 6, true},  // file types: format details, 280-byte metadata
      {200, 0, false}, {201, 0, true}, {202, 0, true}, {203, 5, true}, {206, 5, true},
      {203, 3, false}, {207, 0, true}, {208, 0, true}, {209, 0, false},
      {kKindMbr, 0, true},  {kKindEbr, 0, true},       {kKindNtfsBoot, 0, true},
      {kKindFat16Boot, 0, true}, {kKindFat32Boot, 0, true}, {kKindExfatBoot, 0, true},
      {kKindFat32Table, 0, true}, {kKindFatDirEntries, 0, true}, {kKindExfatDirEntries, 0, true},
      {kKindGptHeader, 0, false},
  };
  for (const Case& c : cases) {
    // The ownership answer and the freeing must agree: only owned rows get a block below, so a
    // wrong answer shows as a leak in the final heap total or an ASan report.
    EXPECT_EQ(HitDetailOwner(c.kind, c.status) == HitDetailOwnership::kBlock, c.owns) << int(c.kind);
    SectorHit h{c.kind, c.status, 77, 1000, nullptr};
    // Owned details are 280 bytes for kinds up to 176 and 512 otherwise.
    if (c.owns) h.detail = AllocMem(c.kind <= 176 ? 280 : 512, 1);
    // Owned or not, the freed hit ends with kind, LBA and detail all zero.
    FreeSectorInfo(h);
    EXPECT_EQ(int(h.kind), 0);
    EXPECT_EQ(uint64_t(h.lba), 0u);
    EXPECT_EQ(static_cast<void*>(h.detail), nullptr);
  }
  // 225 holds a number: freeing it would hand a wild address to the heap.
  SectorHit index{kKindIndexRecord, 0, 5, 4096, reinterpret_cast<void*>(uintptr_t(123456))};
  EXPECT_EQ(HitDetailOwner(kKindIndexRecord, 0), HitDetailOwnership::kNumber);
  // The number is cleared without being handed to the heap.
  FreeSectorInfo(index);
  EXPECT_EQ(static_cast<void*>(index.detail), nullptr);
  // A FAT directory hit without its summary is logged, not freed.
  SectorHit dir{kKindFatDirEntries, 0, 5, 512, nullptr};
  FreeSectorInfo(dir);

  // A detail with blocks of its own goes to the releaser its maker installed.
  SetHitDetailReleaser(kKindMftRecord, &ReleaseWithName);
  void* name = AllocMem(40, 1);
  void* info = AllocMem(64, 1);
  // Puts the name block's address in the detail's first 8 bytes, where ReleaseWithName reads it.
  std::memcpy(info, &name, sizeof(name));
  SectorHit mft{kKindMftRecord, 0, 9, 1024, info};
  FreeSectorInfo(mft);
  // A plain free of the detail would leave the name block behind and the heap total above the
  // baseline; one call shows the releaser handled the MFT record.
  EXPECT_EQ(g_released.load(), 1);
  // The releaser is set per kind for the whole process, so it is removed again here.
  SetHitDetailReleaser(kKindMftRecord, nullptr);

  // Cancelling a listed hit releases its detail first and keeps where it was.
  SectorHit carved{7, 5, 300, 9000, AllocMem(280, 1)};
  CancelHit(carved);
  EXPECT_EQ(uint8_t(carved.kind), kTypeNone);
  EXPECT_EQ(uint64_t(carved.lba), 300u);
  EXPECT_EQ(static_cast<void*>(carved.detail), nullptr);
  // After cancelling, the detail pointer is null, so this call has nothing left to free and the
  // block is not freed twice.
  FreeSectorInfo(carved);
  // Every owned block above, the name block included, has been given back.
  EXPECT_EQ(GetHeapUsageTotal(), before);
}

TEST_F(HitStore, ReplacingAStoredBlockFreesOnlyDetailsItDoesNotCarryOver) {
  const uint64_t before = GetHeapUsageTotal();
  void* kept = AllocMem(512, 1);
  // Block 0 first holds the MBR hit with the block kept and a kind-5 hit with its own 280-byte
  // detail.
  SectorHit first[] = {Hit(kKindMbr, 0, kept), Hit(5, 3, AllocMem(280, 1))};
  StoreBlockHits(0, first);
  SectorHit second[] = {Hit(kKindMbr, 0, kept)};
  // The replacement carries kept over and drops the kind-5 hit: that detail must be freed now and
  // kept must not be, or freeing the list later would free it twice.
  StoreBlockHits(0, second);
  ASSERT_EQ(BlockHitLists()[0].size(), 1u);
  FreeBlockHitLists();
  AllocBlockHitListsFor(8);
  // kept goes with the list, so the total is back at the baseline only if each block was freed
  // once.
  EXPECT_EQ(GetHeapUsageTotal(), before);
}

// The scan-state writer reads on its own thread while the consumer stores blocks: every
// snapshot sees each block either without a list or with its whole list.
TEST_F(HitStore, SnapshotsWhileTheConsumerStoresAreWhole) {
  constexpr uint64_t kBlocks = 400;
  constexpr size_t kPerBlock = 5;
  // Grows the table from the fixture's eight blocks to 400, so every b * kBlock stored below has a
  // list.
  AllocBlockHitListsFor(kBlocks);
  std::atomic<bool> done{false};
  std::atomic<int> badSnapshots{0}, snapshots{0};
  std::thread reader([&] {
    std::vector<SectorHit> out;
    while (!done.load()) {
      CollectAllHits(out);
      std::vector<size_t> perBlock(kBlocks);
      // lba / kBlock gives the block index; a count other than 0 or 5 means the snapshot caught a
      // block mid-store.
      for (const SectorHit& h : out) ++perBlock[h.lba / kBlock];
      for (size_t n : perBlock)
        if (n != 0 && n != kPerBlock) ++badSnapshots;
      {
        // The direct walk holds the read guard for its whole length; a detail freed by a later
        // round would no longer carry the marker the storing loop wrote, or ASan would report the
        // read.
        HitListsReadGuard guard;
        for (const HitList& list : BlockHitLists())
          for (const SectorHit& h : list)
            if (h.detail != nullptr && static_cast<const uint8_t*>(h.detail)[0] != 0xAB) ++badSnapshots;
      }
      ++snapshots;
    }
  });
  // Three rounds over all blocks, so rounds two and three replace lists, and free their details,
  // while the reader may be walking them.
  for (int round = 0; round < 3; ++round) {
    for (uint64_t b = 0; b < kBlocks; ++b) {
      SectorHit hits[kPerBlock];
      for (size_t i = 0; i < kPerBlock; ++i) {
        auto* d = static_cast<uint8_t*>(AllocMem(280, 1));
        d[0] = 0xAB;
        hits[i] = Hit(5, b * kBlock + i, d);
      }
      StoreBlockHits(b * kBlock, hits);
    }
  }
  while (snapshots.load() < 3) std::this_thread::yield();
  done = true;
  reader.join();
  EXPECT_EQ(badSnapshots.load(), 0);
}

TEST(FileStartIndexTest, EntriesGrowThroughCapacities8_12_18_27) {
  // Four blocks, entries 0 to 3.
  AllocFileStartIndex(4);
  std::vector<uint32_t> capacities;
  // Twenty LBAs from 2 * kBlock + 100 to 2 * kBlock + 119, all in entry 2.
  for (uint64_t i = 0; i < 20; ++i) {
    ASSERT_TRUE(AddFileStartLba(2 * kBlock + 100 + i));
    const uint32_t cap = FileStartIndexEntry(2)->capacity;
    if (capacities.empty() || capacities.back() != cap) capacities.push_back(cap);
  }
  // Each growth is by half again: 8 is full at the ninth add and becomes 12, 12 becomes 18 at the
  // thirteenth, 18 becomes 27 at the nineteenth.
  EXPECT_EQ(capacities, std::vector<uint32_t>({8, 12, 18, 27}));
  EXPECT_EQ(FileStartIndexEntry(2)->count, 20u);
  EXPECT_TRUE(IsKnownFileStart(2 * kBlock + 119));
  // + 119 was the last LBA added; + 120 never was.
  EXPECT_FALSE(IsKnownFileStart(2 * kBlock + 120));
  EXPECT_EQ(FileStartIndexEntry(1)->count, 0u);
  // Block 4 is one past the four entries, so the add is refused and there is no entry to return.
  EXPECT_FALSE(AddFileStartLba(4 * kBlock)) << "beyond the index";
  EXPECT_EQ(FileStartIndexEntry(4), nullptr);
  FreeFileStartIndex();
  EXPECT_EQ(FileStartIndexSize(), 0u);
}

// Builds a record with parent 5, size 4096 and a heap-held name; given ranges, they are copied as
// 8-byte values into the blob, whose first value the index below takes as the data start.
FileRecord Record(uint32_t id, uint16_t flags, uint64_t lba, const std::vector<uint64_t>& ranges = {}) {
  FileRecord r;
  // Zeroes the whole record so every field not set here, blob and blobLength included, starts at
  // zero.
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  r.id = id;
  r.parent = 5;
  r.flags = flags;
  r.lba = lba;
  r.size = 4096;
  r.typeId = kTypeNone;
  const char16_t name[] = u"f.bin";
  r.name = static_cast<char16_t*>(AllocMem(sizeof name, 1));
  std::memcpy(r.name, name, sizeof name);
  if (!ranges.empty()) {
    r.blob = static_cast<uint8_t*>(AllocMem(ranges.size() * 8, 1));
    std::memcpy(r.blob, ranges.data(), ranges.size() * 8);
    r.blobLength = uint32_t(ranges.size() * 8);
  }
  return r;
}

TEST(FileStartIndexTest, BuiltFromTheDataStartsOfAPartitionsFiles) {
  VolumeContext v;
  v.type = kVolTypeFindFile;
  // Record 6's data start falls in block 3, which the four-entry index covers.
  AddFileRecord(v, Record(6, kRecInUse, 3 * kBlock + 10), 0);
  AddFileRecord(v, Record(7, kRecInUse, 0), 0);                                     // no data start
  AddFileRecord(v, Record(8, kRecInUse | kRecDirectory, 3 * kBlock + 20), 0);       // a directory
  AddFileRecord(v, Record(9, kRecInUse | kRecExtentList, 0, {2 * kBlock + 4, 3}), 0);
  AddFileRecord(v, Record(10, kRecInUse, 100 * kBlock), 0);                        // beyond the index
  // Four entries, so record 10's start in block 100 has no entry and is skipped.
  AllocFileStartIndex(4);
  BuildFileStartIndex(v);
  EXPECT_TRUE(IsKnownFileStart(3 * kBlock + 10));
  EXPECT_TRUE(IsKnownFileStart(2 * kBlock + 4));
  // The directory's LBA in block 3 is not taken as a file start.
  EXPECT_FALSE(IsKnownFileStart(3 * kBlock + 20));
  // Record 7's LBA 0 gives no data start, so entry 0 stays empty.
  EXPECT_EQ(FileStartIndexEntry(0)->count, 0u);
  // Block 3 holds record 6 only; the directory in the same block adds nothing.
  EXPECT_EQ(FileStartIndexEntry(3)->count, 1u);
  FreeFileStartIndex();
  FreeAllFileRecords(v);
}

TEST(UniqueLbaRegistryTest, FalseThenTrue) {
  // The registry is process-wide; clearing first keeps earlier entries from making the first call
  // true.
  ClearUniqueLbaRegistry();
  // False on the first sight of an LBA, true on a repeat, until the next clear.
  EXPECT_FALSE(RegisterUniqueLba(2048));
  EXPECT_TRUE(RegisterUniqueLba(2048));
  EXPECT_FALSE(RegisterUniqueLba(4096));
  ClearUniqueLbaRegistry();
  EXPECT_FALSE(RegisterUniqueLba(2048));
  ClearUniqueLbaRegistry();
}

}  // namespace
