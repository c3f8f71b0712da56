// exFAT geometry, cluster lists, label, volume set-up and the check of a boot-sector hit.
#include "parsefilesystem/exfat/exfatvolume.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "app/settings.h"
#include "base/heap.h"
#include "parsefilesystem/exfat/exfatbytes.h"
#include "parsefilesystem/exfat/exfatsectorcheck.h"

using namespace exfat;

namespace {

constexpr uint32_t kMaxClusterShift = 16;  // 32 MiB clusters, in 512-byte sectors
constexpr uint32_t kFatEnd = 0xFFFFFFFF;


constexpr uint32_t kFatBad = 0xFFFFFFF7;
// A deleted file whose chain was cleared passes over at most this many clusters in use between
// two of its pieces.
constexpr uint64_t kMaxPassedClusters = uint64_t(1) << 20;

bool ClusterInUse(const VolumeContext& vol, uint64_t cluster) {
  if (cluster < 2) return true;
  const uint64_t bit = cluster - 2;
  return bit / 8 >= vol.bitmapBufferSize || ((vol.bitmapBuffer[bit / 8] >> (bit % 8)) & 1);
}

// The FAT entry of a cluster, or false when the loaded FAT does not reach it.
bool FatEntry(const VolumeContext& vol, uint32_t cluster, uint32_t& entry) {
  LeReader fat(vol.fatBuffer, vol.fatBuffer ? vol.fatBufferSize : 0);
  if (!fat.Has(uint64_t(cluster) * 4, 4)) return false;
  entry = fat.U32(uint64_t(cluster) * 4);
  return true;
}

}  // namespace

bool ReadExfatGeometry(const uint8_t* bootSector, uint64_t firstLba, ExfatGeometry& geo) {
  LeReader b(bootSector, 512);
  geo = ExfatGeometry{};
  geo.firstLba = firstLba;
  // The volume's sectors are 2^scale 512-byte LBAs (a made-up copy of a rebuilt volume, whose
  // shift byte is 0, counts in LBAs).
  const uint32_t scale = uint32_t(std::countr_zero(BootSectorScale(bootSector)));
  geo.volumeLength = b.U64(0x48);
  geo.fatOffset = uint64_t(b.U32(0x50)) << scale;
  geo.fatLength = uint64_t(b.U32(0x54)) << scale;
  geo.heapOffset = uint64_t(b.U32(0x58)) << scale;
  geo.clusterCount = b.U32(0x5C);
  geo.rootCluster = b.U32(0x60);
  geo.shift = uint32_t(b.U8(0x6D)) + scale;
  // A larger shift would make the cluster size undefined arithmetic; such a boot sector is
  // not a volume this parser can read.
  if (geo.shift > kMaxClusterShift || geo.clusterCount == 0 || geo.heapOffset == 0) return false;
  if (geo.volumeLength > (UINT64_MAX >> scale)) return false;
  geo.volumeLength <<= scale;
  geo.clusterBytes = 512u << geo.shift;
  // The cluster count bounds every walk, so it is held to what the volume's length has room
  // for: one damaged byte of it must not make a 16 MiB volume one of 2 TiB.
  if (geo.volumeLength <= geo.heapOffset) return false;
  const uint64_t fits = (geo.volumeLength - geo.heapOffset) >> geo.shift;
  if (fits == 0) return false;
  if (geo.clusterCount > fits) geo.clusterCount = uint32_t(fits);
  return true;
}

bool ReadExfatGeometry(const VolumeContext& vol, ExfatGeometry& geo) {
  if (!ReadExfatGeometry(vol.bootSector, vol.firstLba, geo)) return false;
  // A volume whose length is not known (0 or the unknown mark) keeps the boot sector's bound.
  if (vol.sectorCount == 0 || vol.sectorCount >= kUnknownSectorCount) return true;
  if (vol.sectorCount <= geo.heapOffset) return false;
  const uint64_t onDisk = (vol.sectorCount - geo.heapOffset) >> geo.shift;
  if (onDisk == 0) return false;
  if (geo.clusterCount > onDisk) geo.clusterCount = uint32_t(onDisk);
  return true;
}

bool IsExfatHeapCluster(const ExfatGeometry& geo, uint64_t cluster) {
  return cluster >= 2 && cluster - 2 < geo.clusterCount;
}

uint64_t ExfatClusterLba(const ExfatGeometry& geo, uint64_t cluster) {
  if (!IsExfatHeapCluster(geo, cluster)) return 0;
  return geo.firstLba + geo.heapOffset + ((cluster - 2) << geo.shift);
}

bool GetExfatFileClusters(const VolumeContext& vol, const FileRecord& rec, uint32_t firstCluster,
                          std::vector<uint32_t>& clusters, uint64_t size) {
  ExfatGeometry geo;
  if (!ReadExfatGeometry(vol, geo)) return true;
  // A hostile size never asks for more clusters than the volume has.
  uint64_t needed = size / geo.clusterBytes + (size % geo.clusterBytes ? 1 : 0);
  if (needed > geo.clusterCount) needed = geo.clusterCount;
  const bool chained = (rec.flags & kRecExfatChain) && vol.fatBuffer && vol.fatBufferSize;
  if (!chained) {
    for (uint64_t k = 0; k < needed && IsExfatHeapCluster(geo, uint64_t(firstCluster) + k); ++k)
      clusters.push_back(uint32_t(firstCluster + k));
    return true;
  }
  std::unordered_set<uint32_t> seen;
  uint64_t taken = 0;
  uint32_t n = firstCluster;
  while (taken < needed && IsExfatHeapCluster(geo, n)) {
    uint32_t e = 0;
    if (!FatEntry(vol, n, e) || !seen.insert(n).second) break;
    clusters.push_back(n);
    ++taken;
    // Without a bitmap nothing says which clusters are free: a deleted file, whose entries
    // may since belong to others, is taken as one run; a live file follows its chain.
    if (!vol.bitmapBuffer) {
      const bool live = (rec.flags & kRecInUse) != 0;
      if (live && (e == kFatEnd || e == kFatBad)) break;
      n = live && e >= 2 && e < kFatBad ? e : n + 1;
      continue;
    }
    // An end or bad-cluster mark ends the chain: a size beyond it is damage, never filled from
    // the clusters that follow. A cleared entry goes on only into a cluster nobody holds: a live
    // file's next one, a deleted file's next free one (some drivers clear a deleted file's chain,
    // whose pieces lay around the clusters other files held then).
    if (e == kFatEnd || e == kFatBad) break;
    if (e == 0) {
      uint64_t next = uint64_t(n) + 1;
      if (!(rec.flags & kRecInUse))
        for (uint64_t passed = 0; IsExfatHeapCluster(geo, next) && ClusterInUse(vol, next) && passed < kMaxPassedClusters;
             ++passed)
          ++next;
      if (!IsExfatHeapCluster(geo, next) || ClusterInUse(vol, next)) break;
      n = uint32_t(next);
      continue;
    }
    n = e;
  }
  return true;
}

bool ExfatClustersToExtents(const VolumeContext& vol, const std::vector<uint32_t>& clusters,
                            std::vector<DataExtent>& extents) {
  extents.clear();
  ExfatGeometry geo;
  if (clusters.empty() || !ReadExfatGeometry(vol, geo)) return false;
  const uint64_t spc = uint64_t(1) << geo.shift;
  for (uint32_t c : clusters) {
    const uint64_t lba = ExfatClusterLba(geo, c);
    if (!lba) continue;
    if (!extents.empty() && extents.back().startLba + extents.back().sectorCount == lba)
      extents.back().sectorCount += spc;
    else
      extents.push_back(DataExtent{0, 0, lba, spc});
  }
  return !extents.empty();
}

bool ReadExfatVolumeLabel(DiskReader& reader, VolumeContext& vol) {
  ExfatGeometry geo;
  if (!ReadExfatGeometry(vol, geo)) return false;
  const uint64_t lba = ExfatClusterLba(geo, geo.rootCluster);
  if (!lba) return false;
  uint8_t* buf = static_cast<uint8_t*>(AllocMem(geo.clusterBytes, 620));
  std::memset(buf, 0, geo.clusterBytes);
  bool found = false;
  if (reader.ReadSectors(buf, lba, 1u << geo.shift)) {
    for (uint32_t off = 0; off + kEntryBytes <= geo.clusterBytes; off += kEntryBytes) {
      const uint8_t* e = buf + off;
      if (e[0] == 0x00) break;
      if (e[0] != 0x83 || e[1] >= 16) continue;
      std::u16string text;
      for (uint32_t i = 0; i < e[1] && i < 15; ++i) text.push_back(char16_t(DirEntry(e).U16(2 + 2 * i)));
      vol.label = CString(text);
      found = true;
      break;
    }
  }
  FreeMem(buf);
  return found;
}

bool FindExfatBitmap(DiskReader& reader, const ExfatGeometry& geo, uint64_t* lba, uint64_t* bytes) {
  *lba = 0;
  *bytes = 0;
  const uint64_t rootLba = ExfatClusterLba(geo, geo.rootCluster);
  uint8_t sector[512] = {};
  if (!rootLba || !reader.ReadSectors(sector, rootLba, 1)) return false;
  for (uint32_t i = 0; i < kEntriesPerSector; ++i) {
    const uint8_t* e = sector + i * kEntryBytes;
    if (e[0] != kExfatBitmap) continue;
    // Only the clusters the volume has are mapped, whatever length the entry claims.
    *bytes = std::min<uint64_t>(DirEntry(e).U64(24) & 0xFFFFFFFFu, (uint64_t(geo.clusterCount) + 7) / 8);
    *lba = ExfatClusterLba(geo, DirEntry(e).U32(20));
    return *lba != 0 && *bytes != 0;
  }
  return false;
}

uint64_t CountExfatFreeSectors(DiskReader& reader, const ExfatGeometry& geo) {
  uint64_t lba = 0, bytes = 0;
  if (!FindExfatBitmap(reader, geo, &lba, &bytes)) return kUnknownFreeSectors;
  // Clusters past a bitmap shorter than the cluster count are counted in use, as every reader
  // of the bitmap takes them.
  const uint64_t mapped = std::min<uint64_t>(geo.clusterCount, bytes * 8);
  constexpr uint32_t kChunkSectors = 256;
  std::vector<uint8_t> chunk(size_t(kChunkSectors) * 512);
  uint64_t used = 0;
  for (uint64_t done = 0; done < bytes;) {
    const uint64_t want = std::min<uint64_t>(bytes - done, chunk.size());
    const uint32_t sectors = uint32_t((want + 511) / 512);
    // A map that cannot be read wholly leaves the free space unknown rather than guessed.
    if (!reader.ReadSectors(chunk.data(), lba + done / 512, sectors)) return kUnknownFreeSectors;
    for (uint64_t i = 0; i < want; ++i) {
      uint8_t b = chunk[size_t(i)];
      const uint64_t firstBit = (done + i) * 8;
      if (firstBit + 8 > mapped) b &= uint8_t((1u << (mapped - firstBit)) - 1);  // bits past the last cluster
      used += uint64_t(std::popcount(b));
    }
    done += want;
  }
  return (mapped - used) << geo.shift;
}

bool SetupExfatVolume(const VolumeContext& source, DiskReader& reader, const uint8_t* bootSector, uint64_t firstLba,
                      uint64_t partSectors, VolumeContext& target) {
  target = source;
  target.firstLba = firstLba;
  const uint64_t length = ExfatBootLengthLbas(bootSector);
  target.sectorCount = length < partSectors ? length : partSectors;
  std::memcpy(target.bootSector, bootSector, 512);
  target.type = kVolTypeExfat;
  target.devicePath = reader.devicePath;
  target.targetKind = kTargetPartition;
  target.label = CString();
  ReadExfatVolumeLabel(reader, target);
  target.name = target.label.GetLength() ? target.label : GetLangStr(u"LocalDisk");
  // Free space from the allocation bitmap, as the tile shows it for a volume nobody mounted.
  target.freeSectors = kUnknownFreeSectors;
  ExfatGeometry geo;
  if (ReadExfatGeometry(target, geo)) {
    const uint64_t free = CountExfatFreeSectors(reader, geo);
    if (free != kUnknownFreeSectors) target.freeSectors = std::min(free, target.sectorCount);
  }
  return true;
}

bool SetupExfatVolumeFromHit(DiskReader& reader, const uint8_t* bootSector, uint64_t lba, VolumeContext& target) {
  ResetVolumeContext(target);
  target.firstLba = lba;
  target.sectorCount = ExfatBootLengthLbas(bootSector);
  // A found boot sector's length is only its claim: the volume ends at the disk's end at most.
  if (reader.lastLba >= 0 && uint64_t(reader.lastLba) >= lba)
    target.sectorCount = std::min<uint64_t>(target.sectorCount, uint64_t(reader.lastLba) + 1 - lba);
  std::memcpy(target.bootSector, bootSector, 512);
  ReadExfatVolumeLabel(reader, target);
  target.type = kVolTypeExfat;
  return true;
}

uint64_t ExfatBootLengthLbas(const uint8_t* bootSector) {
  const uint64_t length = LeReader(bootSector, 512).U64(0x48), scale = BootSectorScale(bootSector);
  return length > UINT64_MAX / scale ? UINT64_MAX : length * scale;
}

bool ValidateExfatBootHit(DiskReader& reader, const uint8_t* bootSector, uint64_t lba) {
  ExfatGeometry geo;
  if (!ReadExfatGeometry(bootSector, lba, geo)) return false;
  const uint64_t rootLba = ExfatClusterLba(geo, geo.rootCluster);
  if (!rootLba) return false;
  uint8_t sector[512] = {};
  if (!reader.ReadSectors(sector, rootLba, 1) || !IsExfatRootDirSector(sector)) return false;
  uint8_t fat[512] = {};
  if (!reader.ReadSectors(fat, lba + geo.fatOffset, 1)) return false;
  return LeReader(fat).U32(0) == 0xFFFFFFF8;
}

