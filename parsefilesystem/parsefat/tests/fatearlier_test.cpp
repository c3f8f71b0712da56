// A FAT32 volume rebuilt where a parsed volume lies now: which rebuilt volumes are earlier ones,
// what the present volume's table holds, and the earlier files made deleted files cut there.
#include <gtest/gtest.h>

#include <cstring>

#include "base/heap.h"
#include "core/dataextents.h"
#include "core/filetree.h"
#include "core/recordtable.h"
#include "parsefilesystem/parsefat/fatearlier.h"
#include "parsefilesystem/parsefat/fatextentprovider.h"
#include "parsefilesystem/parsefat/tests/fatbytes.h"
#include "parsefilesystem/parsefat/tests/fattestenv.h"

namespace {

// A FAT32 context: one sector a cluster, 4 reserved sectors and two table copies of one sector
// each before the data area; with a table, the entries given (the rest free).
void MakeFat32(VolumeContext& ctx, uint32_t type, uint64_t first, uint64_t sectors, uint32_t spc,
               std::initializer_list<std::pair<uint32_t, uint32_t>> table, bool withTable = true) {
  std::memset(ctx.bootSector, 0, 512);
  Put16(ctx.bootSector + 0x0B, 512);
  ctx.bootSector[0x0D] = uint8_t(spc);
  Put16(ctx.bootSector + 0x0E, 4);
  ctx.bootSector[0x10] = 2;
  Put32(ctx.bootSector + 0x24, 1);
  Put32(ctx.bootSector + 0x2C, 2);
  ctx.bootSector[510] = 0x55;
  ctx.bootSector[511] = 0xAA;
  ctx.type = type;
  ctx.firstLba = first;
  ctx.sectorCount = sectors;
  ctx.devicePath = CString(u"/dev/card");
  ctx.foundBy = type == kVolTypeFat32Rebuilt ? kFoundByRebuild : kFoundByTable;
  CreateRootAndLostFolders(ctx);
  if (!withTable) return;
  ctx.fatBuffer = static_cast<uint8_t*>(AllocMem(512, 1));
  std::memset(ctx.fatBuffer, 0, 512);
  ctx.fatBufferSize = 512;
  for (auto [c, v] : table) Put32(ctx.fatBuffer + 4 * c, v);
}

uint32_t AddFile(VolumeContext& ctx, uint32_t id, uint32_t cluster, uint64_t size, uint16_t flags) {
  FileRecord rec;
  std::memset(static_cast<void*>(&rec), 0, sizeof rec);
  rec.id = id;
  rec.parent = kRootId;
  rec.flags = flags;
  rec.firstCluster = cluster;
  rec.size = size;
  rec.lba = ReadFatGeometry(ctx).dataStart + cluster - 2;
  rec.name = static_cast<char16_t*>(AllocMem(4, 1));
  rec.name[0] = u'f';
  rec.name[1] = 0;
  return AddFileRecord(ctx, rec, 0);
}

DataExtentList Runs(VolumeContext& ctx, uint32_t id) {
  DataExtentList out;
  EXPECT_EQ(GetRecordExtents(ctx, id, out), 1);
  return out;
}

TEST(FatEarlierVolume, PresentTableHoldsItsReservedSectorsTablesAndClustersInUse) {
  LoadFatTestSettings();
  VolumeContext present;
  // Data area from LBA 106: cluster 2 (the root) and 5 in use.
  MakeFat32(present, kVolTypeFat32, 100, 200, 1, {{2, 0x0FFFFFFF}, {5, 0x0FFFFFFF}});
  const auto free = FatPresentFreeSectors(present);
  ASSERT_TRUE(free);
  struct Case {
    uint64_t lba, count, free;
  } cases[] = {
      {50, 10, 10},    // before the volume
      {95, 10, 5},     // up to its reserved sectors
      {102, 3, 0},     // its table copies
      {106, 2, 0},     // the root's cluster
      {107, 5, 2},     // clusters 3 and 4 free, 5 in use
      {108, 1, 1},
      {250, 100, 100}, // free clusters to past the volume's end
      {400, 8, 8},     // after the volume
  };
  for (const Case& c : cases) EXPECT_EQ(free(c.lba, c.count), c.free) << c.lba << "+" << c.count;
  VolumeContext bare;
  MakeFat32(bare, kVolTypeFat32, 100, 200, 1, {}, false);
  EXPECT_FALSE(FatPresentFreeSectors(bare));
  FreeAllFileRecords(present);
  FreeAllFileRecords(bare);
}

TEST(FatEarlierVolume, OnlyARebuiltVolumeWithAnotherLayoutInsideAParsedOneIsAnEarlierOne) {
  LoadFatTestSettings();
  VolumeContext present;
  MakeFat32(present, kVolTypeFat32, 2048, 100000, 8, {}, false);  // data from 2054
  struct Case {
    uint64_t first;
    uint32_t spc;
    uint32_t type;
    bool earlier;
  } cases[] = {
      {2048, 1, kVolTypeFat32Rebuilt, true},     // formatted again with another cluster size
      {4000, 8, kVolTypeFat32Rebuilt, true},     // another layout further in
      {2048, 8, kVolTypeFat32Rebuilt, false},    // the present volume's own folders found again
      {0, 1, kVolTypeFat32Rebuilt, false},       // a lost volume before it (a deleted partition)
      {102048, 1, kVolTypeFat32Rebuilt, false},  // a lost volume behind it
      {2048, 1, kVolTypeFat32, false},           // a parsed volume
  };
  for (const Case& c : cases) {
    VolumeContext v;
    MakeFat32(v, c.type, c.first, 50000, c.spc, {}, false);
    EXPECT_EQ(IsEarlierFatVolumeOf(v, present), c.earlier) << c.first << " " << c.spc;
    VolumeContext other = v;
    other.devicePath = CString(u"/dev/other");
    EXPECT_FALSE(IsEarlierFatVolumeOf(other, present));
    FreeAllFileRecords(v);
  }
  FreeAllFileRecords(present);
}

TEST(FatEarlierVolume, FilesBecomeDeletedKeepTheirChainsAndAreCutWhereThePresentVolumeHoldsThem) {
  LoadFatTestSettings();
  InitFatExtentProvider();
  // The earlier volume's table: file 10 goes 20 -> 40 -> end, file 11 30 -> 31 -> end, file 12
  // 50 -> 51 -> end; file 13 was deleted there already (one cluster at 60).
  VolumeContext earlier;
  MakeFat32(earlier, kVolTypeFat32Rebuilt, 0, 1000, 1,
            {{20, 40}, {40, 0x0FFFFFFF}, {30, 31}, {31, 0x0FFFFFFF}, {50, 51}, {51, 0x0FFFFFFF}});
  const uint64_t data = ReadFatGeometry(earlier).dataStart;
  ASSERT_EQ(AddFile(earlier, 10, 20, 1000, kRecInUse), 10u);
  ASSERT_EQ(AddFile(earlier, 11, 30, 1000, kRecInUse), 11u);
  ASSERT_EQ(AddFile(earlier, 12, 50, 1000, kRecInUse), 12u);
  ASSERT_EQ(AddFile(earlier, 13, 60, 300, 0), 13u);
  // The present volume holds cluster 31's sector (file 11's second) and 50's (file 12's first).
  const uint64_t taken[] = {data + 29, data + 48};
  const auto presentFree = [&](uint64_t lba, uint64_t count) -> uint64_t {
    for (uint64_t at = lba; at < lba + count; ++at)
      for (uint64_t t : taken)
        if (at == t) return at - lba;
    return count;
  };
  EXPECT_EQ(SettleEarlierFatVolume(earlier, presentFree), 2u);
  for (uint32_t id : {10u, 11u, 12u, 13u}) EXPECT_FALSE(GetFileRecord(earlier, id)->flags & kRecInUse) << id;
  // Whole along its chain, though its clusters are not consecutive.
  EXPECT_FALSE(GetFileRecord(earlier, 10)->flags & kRecDamaged);
  DataExtentList runs = Runs(earlier, 10);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].startLba, data + 18);
  EXPECT_EQ(runs[1].startLba, data + 38);
  // Cut at the sector the present volume holds.
  EXPECT_TRUE(GetFileRecord(earlier, 11)->flags & kRecDamaged);
  runs = Runs(earlier, 11);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].startLba, data + 28);
  EXPECT_EQ(runs[0].sectorCount, 1u);
  EXPECT_TRUE(GetFileRecord(earlier, 12)->flags & kRecDamaged);
  EXPECT_FALSE(GetFileRecord(earlier, 13)->flags & kRecDamaged);
  FreeAllFileRecords(earlier);
}

TEST(FatEarlierVolume, WithoutATableAFileIsReadAsADeletedOneWhereItsSizeFitsTheVolume) {
  LoadFatTestSettings();
  InitFatExtentProvider();
  VolumeContext earlier;
  MakeFat32(earlier, kVolTypeFat32Rebuilt, 0, 1000, 1, {}, false);
  // Marked as live files of more than one cluster rebuilt without a table are; the second is
  // larger than the volume.
  ASSERT_EQ(AddFile(earlier, 10, 20, 1000, kRecInUse | kRecDamaged), 10u);
  ASSERT_EQ(AddFile(earlier, 11, 20, 10000000, kRecInUse | kRecDamaged), 11u);
  EXPECT_EQ(SettleEarlierFatVolume(earlier, {}), 0u);
  const uint16_t whole = GetFileRecord(earlier, 10)->flags, tooLarge = GetFileRecord(earlier, 11)->flags;
  EXPECT_FALSE(whole & (kRecInUse | kRecDamaged));
  EXPECT_FALSE(tooLarge & kRecInUse);
  EXPECT_TRUE(tooLarge & kRecDamaged);
  const DataExtentList runs = Runs(earlier, 10);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].sectorCount, 2u);
  FreeAllFileRecords(earlier);
}

}  // namespace
