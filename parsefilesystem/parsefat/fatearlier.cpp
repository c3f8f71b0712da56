/*
 * Treats a FAT32 volume rebuilt from an earlier format as the deleted contents of the parsed
 * volume that now lies over it. IsEarlierFatVolumeOf decides whether a rebuilt volume is such a
 * predecessor. FatPresentFreeSectors turns the present volume's table into a free-sector rule.
 * SettleEarlierFatVolume marks every earlier record deleted and then cuts files where that rule
 * shows the present volume's data.
 */
#include "parsefilesystem/parsefat/fatearlier.h"

#include <algorithm>

#include "core/deletedclaims.h"
#include "core/filerecord.h"
#include "core/recordtable.h"
#include "parsefilesystem/parsefat/fatformat.h"

std::function<uint64_t(uint64_t, uint64_t)> FatPresentFreeSectors(const VolumeContext& present) {
  if (!present.fatBuffer || present.fatBufferSize == 0) return {};
  const FatGeometry g = ReadFatGeometry(present);
  const uint64_t first = present.firstLba, sectors = present.sectorCount;
  if (g.sectorsPerCluster == 0 || sectors == 0 || sectors == kUnknownSectorCount) return {};
  // The rule keeps a pointer to present, so it may be called only while present lives.
  const VolumeContext* vol = &present;
  return FreeOutsideSpan(first, sectors, [vol, g](uint64_t lba, uint64_t count) -> uint64_t {
    if (lba < g.dataStart) return 0;
    const uint64_t spc = g.sectorsPerCluster;
    uint64_t pos = lba;
    for (const uint64_t end = lba + count; pos < end;) {
      // Example: with 8 sectors per cluster and data at 1000, LBA 1003 is cluster 2. If cluster 2
      // is free, pos jumps to 1008, the start of cluster 3.
      const uint64_t cluster = (pos - g.dataStart) / spc + 2;
      // The sectors past the last cluster hold nothing of the volume's.
      if (!IsFatClusterInRange(g, cluster)) return count;
      if (FatLookup(*vol, cluster) != 0) break;
      pos = g.dataStart + (cluster - 1) * spc;
    }
    // Nothing beyond count is reported, even when pos went past it to a cluster boundary.
    return std::min(pos - lba, count);
  });
}

bool IsEarlierFatVolumeOf(const VolumeContext& earlier, const VolumeContext& present) {
  if (earlier.type != kVolTypeFat32Rebuilt || earlier.foundBy != kFoundByRebuild ||
      present.foundBy == kFoundByRebuild || present.devicePath != earlier.devicePath)
    return false;
  if (present.type != kVolTypeFat16 && present.type != kVolTypeFat32 && present.type != kVolTypeNtfs &&
      present.type != kVolTypeExfat)
    return false;
  const FatGeometry e = ReadFatGeometry(earlier);
  const uint64_t sectors = present.sectorCount;
  if (e.sectorsPerCluster == 0 || sectors == 0 || sectors == kUnknownSectorCount ||
      e.dataStart < present.firstLba || e.dataStart - present.firstLba >= sectors)
    return false;
  // The present volume's own folders, found again, are no earlier volume.
  if (present.type == kVolTypeFat16 || present.type == kVolTypeFat32) {
    const FatGeometry p = ReadFatGeometry(present);
    // The same data start and cluster size means these are the present volume's own folders.
    if (p.dataStart == e.dataStart && p.sectorsPerCluster == e.sectorsPerCluster) return false;
  }
  return true;
}

uint32_t SettleEarlierFatVolume(VolumeContext& earlier,
                                const std::function<uint64_t(uint64_t, uint64_t)>& presentFree) {
  const FatGeometry g = ReadFatGeometry(earlier);
  const bool unchained = !(earlier.fatBuffer && earlier.fatBufferSize);
  // Example: 1000 clusters of 8 sectors gives 1001 × 4096 = 4,100,096 bytes. This is one cluster
  // more than the volume holds.
  const uint64_t capacity = (g.clusterCount + 1) * uint64_t(g.sectorsPerCluster) * 512;
  for (uint32_t id = kRootId + 1; id < earlier.idLimit; ++id) {
    FileRecord* rec = GetFileRecord(earlier, id, 1);
    if (!rec || !(rec->flags & kRecInUse)) continue;
    // Read as a live file (along its chain where the table is known), then held so.
    if (!(rec->flags & kRecDirectory) && FixRecordExtents(earlier, id)) rec = GetFileRecord(earlier, id, 1);
    if (!rec) continue;
    const uint16_t flags = rec->flags;
    uint16_t now = uint16_t(flags & ~kRecInUse);
    if (unchained && !(flags & kRecDirectory) && rec->size <= capacity) now = uint16_t(now & ~kRecDamaged);
    rec->flags = now;
  }
  // Without a present table, no file is cut and 0 is returned.
  return presentFree ? CutFilesAtSectorsInUse(earlier, presentFree) : 0;
}
