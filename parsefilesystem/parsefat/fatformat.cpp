#include "parsefilesystem/parsefat/fatformat.h"

#include <algorithm>

#include "base/bits.h"
#include "base/lereader.h"
#include "base/packedtime.h"

FatGeometry ReadFatGeometry(const VolumeContext& ctx) {
  LeReader b(ctx.bootSector);
  FatGeometry g;
  g.type = ctx.type;
  // The boot sector counts in the volume's own sectors; everything here is in 512-byte LBAs.
  const uint32_t bytes = BootSectorBytes(ctx.bootSector), scale = bytes / 512;
  g.sectorsPerCluster = uint32_t(b.U8(0x0D)) * scale;
  g.reservedSectors = uint32_t(b.U16(0x0E)) * scale;
  g.fatCount = b.U8(0x10);
  g.rootEntries = b.U16(0x11);
  const uint16_t f16 = b.U16(0x16);
  g.fatSectors = uint64_t(f16 ? f16 : b.U32(0x24)) * scale;
  g.rootCluster = b.U32(0x2C);
  g.firstLba = ctx.firstLba;
  g.sectorCount = ctx.sectorCount;
  g.firstFatLba = g.firstLba + g.reservedSectors;
  g.secondFatLba = g.firstFatLba + g.fatSectors;
  g.rootDirLba = g.firstFatLba + uint64_t(g.fatCount) * g.fatSectors;
  g.rootDirSectors = (uint64_t(g.rootEntries) * 32 + bytes - 1) / bytes * scale;
  g.dataStart = g.rootDirLba + g.rootDirSectors;
  const uint64_t end = g.firstLba + g.sectorCount;
  if (g.sectorsPerCluster && end > g.dataStart) g.clusterCount = (end - g.dataStart) / g.sectorsPerCluster;
  // No FAT entry can name a cluster above the largest number its width holds.
  const uint64_t widthLimit = ctx.type == kVolTypeFat16 ? 0xFFF5 - 2 : 0x0FFFFFF5 - 2;
  if (g.clusterCount > widthLimit) g.clusterCount = widthLimit;
  return g;
}

uint64_t FatClusterLba(const FatGeometry& g, uint64_t cluster) {
  if (!IsFatClusterInRange(g, cluster)) return 0;
  return g.dataStart + (cluster - 2) * g.sectorsPerCluster;
}

uint32_t FatLookupCopy(const VolumeContext& ctx, uint32_t copy, uint64_t cluster) {
  if (!ctx.fatBuffer) return 0;
  if (copy > 1 || (copy == 1 && ctx.fatMirrorSize == 0)) return 0;
  const uint8_t* table = copy == 0 ? ctx.fatBuffer : ctx.fatBuffer + ctx.fatBufferSize;
  const uint32_t size = copy == 0 ? ctx.fatBufferSize : ctx.fatMirrorSize;
  LeReader t(table, size);
  // The cluster is compared before it is scaled, so no product can wrap into the table.
  if (ctx.type == kVolTypeFat16) return cluster < size / 2 ? t.U16(size_t(cluster) * 2) : 0;
  if (ctx.type == kVolTypeFat32 || ctx.type == kVolTypeFat32Rebuilt)
    return cluster < size / 4 ? t.U32(size_t(cluster) * 4) : 0;
  return 0;
}

uint32_t FatLookup(const VolumeContext& ctx, uint64_t cluster) { return FatLookupCopy(ctx, 0, cluster); }

namespace {

bool IsFatChainEnd(uint32_t type, uint32_t entry) {
  if (type == kVolTypeFat16) return entry >= 0xFFF8;
  return (entry & 0x0FFFFFFF) >= 0x0FFFFFF8;
}

// A chain that ends in an end mark exactly after `needed` clusters cannot hold a loop: every
// cluster of a loop points on to another one. A directory's chain (needed 0) must end within
// the limit, which a loop never does.
bool FatChainConsistent(const VolumeContext& ctx, const FatGeometry& g, uint32_t copy, uint64_t first,
                        uint64_t needed, uint64_t limit) {
  uint64_t c = first;
  for (uint64_t taken = 1;; ++taken) {
    if (!IsFatClusterInRange(g, c)) return false;
    const uint32_t next = FatLookupCopy(ctx, copy, c);
    if (IsFatChainEnd(ctx.type, next)) return needed == 0 || taken == needed;
    if ((needed != 0 && taken >= needed) || taken >= limit) return false;
    c = ctx.type == kVolTypeFat16 ? next : (next & 0x0FFFFFFF);
  }
}

// A directory has no size to measure its chain by. Where the first copy ends its chain early
// and the second goes on from the same clusters to an end mark of its own, the second holds the
// whole folder: a live folder never gives clusters back, so a shorter first copy lost them.
bool SecondCopyExtendsDirectory(const VolumeContext& ctx, const FatGeometry& g, uint64_t first, uint64_t limit) {
  uint64_t c = first;
  for (uint64_t taken = 1; taken <= limit && IsFatClusterInRange(g, c); ++taken) {
    const uint32_t a = FatLookupCopy(ctx, 0, c), b = FatLookupCopy(ctx, 1, c);
    if (IsFatChainEnd(ctx.type, a)) return !IsFatChainEnd(ctx.type, b) && FatChainConsistent(ctx, g, 1, first, 0, limit);
    if (a != b) return false;
    c = ctx.type == kVolTypeFat16 ? a : (a & 0x0FFFFFFF);
  }
  return false;
}

}  // namespace

uint32_t ChooseFatCopy(const VolumeContext& ctx, uint64_t first, uint64_t size, bool directory,
                       uint64_t maxClusters) {
  if (ctx.fatMirrorSize == 0 || !ctx.fatBuffer) return 0;
  const FatGeometry g = ReadFatGeometry(ctx);
  const uint64_t clusterBytes = uint64_t(g.sectorsPerCluster) * 512;
  if (clusterBytes == 0 || !IsFatClusterInRange(g, first)) return 0;
  const uint64_t limit = std::min<uint64_t>(maxClusters, g.clusterCount);
  const uint64_t needed = directory ? 0 : size / clusterBytes + (size % clusterBytes != 0);
  if (!directory && (needed == 0 || needed > g.clusterCount)) return 0;
  if (FatChainConsistent(ctx, g, 0, first, needed, limit))
    return directory && SecondCopyExtendsDirectory(ctx, g, first, limit) ? 1 : 0;
  return FatChainConsistent(ctx, g, 1, first, needed, limit) ? 1 : 0;
}

bool IsFatEndMark(uint32_t type, uint32_t entry) {
  if (type == kVolTypeFat16) return entry == 0xFFF8;
  return (entry & 0x0FFFFFFF) == 0x0FFFFFF8;
}

namespace {

// The boot sector's 512 bytes.
LeReader Boot(const uint8_t* sector) { return LeReader(sector, 512); }

uint32_t TotalSectors(LeReader& s) {
  const uint32_t t32 = s.U32(0x20);
  return t32 ? t32 : s.U16(0x13);
}

bool CommonBootTests(LeReader& s) {
  if (s.U8(510) != 0x55 || s.U8(511) != 0xAA) return false;
  const uint16_t bps = s.U16(0x0B);
  if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) return false;
  if (!IsPowerOfTwoByte(s.U8(0x0D))) return false;
  return s.U8(0x10) == 1 || s.U8(0x10) == 2;
}

}  // namespace

uint32_t FatBootTotalSectors(const uint8_t* boot) {
  LeReader s = Boot(boot);
  return TotalSectors(s);
}

uint64_t FatBootTotalLbas(const uint8_t* boot) { return uint64_t(FatBootTotalSectors(boot)) * BootSectorScale(boot); }

bool IsFat16BootSector(const uint8_t* sector) {
  LeReader s = Boot(sector);
  if (!CommonBootTests(s)) return false;
  if (s.U8(0) != 0xEB && s.U8(2) != 0x90) return false;
  if (s.U8(0x15) != 0xF8) return false;
  // Sectors per track and heads are left to the formatting tool (16/32 on small cards, 0 on
  // image files) and decide nothing. A FAT16 volume has reserved sectors, a root region, a
  // FAT of 16-bit size and a size.
  if (s.U16(0x0E) == 0 || s.U16(0x11) == 0 || s.U16(0x16) == 0 || TotalSectors(s) == 0) return false;
  return s.Matches(0x36, "FAT16", 5);
}

bool IsFat32BootSector(const uint8_t* sector) {
  LeReader s = Boot(sector);
  if (!CommonBootTests(s)) return false;
  if (s.U8(0) != 0xE9 && s.U8(0) != 0xEB) return false;
  if (s.U8(0x15) != 0xF0 && s.U8(0x15) != 0xF8) return false;
  return s.Matches(0x52, "FAT32", 5);
}

bool FatBootFieldsHold(const uint8_t* sector) {
  LeReader s = Boot(sector);
  const bool fat32 = s.U16(0x11) == 0;
  const uint64_t spc = s.U8(0x0D), reserved = s.U16(0x0E), fats = s.U8(0x10);
  const uint64_t fatSize = s.U16(0x16) ? s.U16(0x16) : (fat32 ? s.U32(0x24) : 0);
  const uint64_t total = TotalSectors(s);
  if (spc == 0 || reserved == 0 || fats == 0 || fatSize == 0) return false;
  // Counted in the volume's own sectors, whose size the common tests have checked.
  const uint64_t bytes = BootSectorBytes(sector);
  const uint64_t rootSectors = (uint64_t(s.U16(0x11)) * 32 + bytes - 1) / bytes;
  const uint64_t dataStart = reserved + fats * fatSize + rootSectors;  // no wrap: each term is 32-bit
  if (dataStart >= total) return false;
  const uint64_t clusters = (total - dataStart) / spc;
  if (clusters == 0 || fatSize * bytes / (fat32 ? 4 : 2) < clusters + 2) return false;
  if (!fat32) return true;
  const uint32_t root = s.U32(0x2C) & 0x0FFFFFFF;
  return root >= 2 && root < clusters + 2;
}

uint8_t FatShortNameChecksum(const uint8_t* name11) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + name11[i]);
  return sum;
}

uint32_t FatPackedTime(uint16_t date, uint16_t time) {
  if (date == 0) return 0;
  return PackTime(date >> 9, (date >> 5) & 0xF, date & 0x1F, time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2u);
}
