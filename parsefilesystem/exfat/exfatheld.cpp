#include "parsefilesystem/exfat/exfatheld.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/lereader.h"
#include "core/recordtable.h"
#include "parsefilesystem/exfat/exfatbytes.h"

using namespace exfat;

namespace {

constexpr uint32_t kFatBad = 0xFFFFFFF7;
constexpr uint8_t kBitmapEntry = 0x81, kUpcaseEntry = 0x82;

class HeldClusters {
 public:
  HeldClusters(const VolumeContext& vol, const ExfatGeometry& geo)
      : vol_(vol), geo_(geo), bits_((uint64_t(geo.clusterCount) + 7) / 8, 0) {}

  void Hold(uint64_t cluster) {
    if (IsExfatHeapCluster(geo_, cluster)) bits_[(cluster - 2) / 8] |= uint8_t(1u << ((cluster - 2) % 8));
  }
  bool Held(uint64_t cluster) const {
    return IsExfatHeapCluster(geo_, cluster) && ((bits_[(cluster - 2) / 8] >> ((cluster - 2) % 8)) & 1);
  }
  // count clusters from first, in a row.
  void HoldRow(uint64_t first, uint64_t count) {
    for (uint64_t k = 0; k < count && IsExfatHeapCluster(geo_, first + k); ++k) Hold(first + k);
  }
  // The FAT chain from first, at most count clusters; how many it gave.
  template <typename Visit>
  uint64_t Chain(uint64_t first, uint64_t count, Visit visit) const {
    LeReader fat(vol_.fatBuffer, vol_.fatBuffer ? vol_.fatBufferSize : 0);
    // A bit a cluster: a hostile FAT may run the root's chain over every cluster of the volume.
    HeldClusters seen(vol_, geo_);
    uint64_t n = first, got = 0;
    while (got < count && IsExfatHeapCluster(geo_, n) && !seen.Held(n)) {
      seen.Hold(n);
      visit(n);
      ++got;
      if (!fat.Has(n * 4, 4)) break;
      const uint32_t next = fat.U32(n * 4);
      if (next < 2 || next >= kFatBad) break;
      n = next;
    }
    return got;
  }

 private:
  const VolumeContext& vol_;
  const ExfatGeometry& geo_;
  std::vector<uint8_t> bits_;
};

uint64_t ClustersOf(const ExfatGeometry& geo, uint64_t bytes) {
  const uint64_t n = bytes / geo.clusterBytes + (bytes % geo.clusterBytes != 0);
  return std::min<uint64_t>(n, geo.clusterCount);
}

// The bitmap and up-case table, named in the root's first cluster; false where it cannot be read.
bool HoldSystemFiles(DiskReader& reader, const ExfatGeometry& geo, HeldClusters& held) {
  const uint64_t lba = ExfatClusterLba(geo, geo.rootCluster);
  if (!lba) return false;
  std::vector<uint8_t> root(geo.clusterBytes);
  if (!reader.ReadSectors(root.data(), lba, 1u << geo.shift)) return false;
  for (uint32_t off = 0; off + kEntryBytes <= root.size(); off += kEntryBytes) {
    const uint8_t* e = root.data() + off;
    if (e[0] == 0x00) break;
    if (e[0] != kBitmapEntry && e[0] != kUpcaseEntry) continue;
    const uint32_t first = DirEntry(e).U32(20);
    const uint64_t count = ClustersOf(geo, DirEntry(e).U64(24));
    // Its clusters in a row, and its chain where the FAT gives one: whichever it is, held.
    held.HoldRow(first, count);
    held.Chain(first, count, [&](uint64_t c) { held.Hold(c); });
  }
  return true;
}

}  // namespace

uint64_t ClearUnheldExfatBits(DiskReader& reader, VolumeContext& vol, const ExfatGeometry& geo) {
  if (!vol.bitmapBuffer || vol.bitmapBufferSize == 0 || !vol.fatBuffer || vol.fatBufferSize == 0) return 0;
  HeldClusters held(vol, geo);
  if (!HoldSystemFiles(reader, geo, held)) return 0;
  // The root's chain: as long as the FAT gives it.
  held.Chain(geo.rootCluster, geo.clusterCount, [&](uint64_t c) { held.Hold(c); });
  std::vector<uint32_t> clusters;
  for (uint32_t id = 1; id < vol.idLimit; ++id) {
    const FileRecord* rec = GetFileRecord(vol, id, 0);
    if (!rec || !(rec->flags & kRecInUse) || rec->size == 0) continue;
    if (!IsExfatHeapCluster(geo, rec->firstCluster)) {
      if (rec->flags & kRecDirectory) continue;
      return 0;  // a live file whose clusters no one can find
    }
    clusters.clear();
    GetExfatFileClusters(vol, *rec, rec->firstCluster, clusters, rec->size);
    // A live file whose clusters end before its size holds clusters nobody can name: nothing
    // then proves a bit unexplained.
    if (clusters.size() < ClustersOf(geo, rec->size)) return 0;
    for (uint32_t c : clusters) held.Hold(c);
  }
  uint64_t cleared = 0;
  auto clear = [&](uint64_t cluster) {
    if (!IsExfatHeapCluster(geo, cluster) || held.Held(cluster)) return;
    const uint64_t bit = cluster - 2;
    if (bit / 8 >= vol.bitmapBufferSize) return;
    const uint8_t mask = uint8_t(1u << (bit % 8));
    if (vol.bitmapBuffer[bit / 8] & mask) {
      vol.bitmapBuffer[bit / 8] = uint8_t(vol.bitmapBuffer[bit / 8] & ~mask);
      ++cleared;
    }
  };
  // What deleted entries name: their clusters in a row (all a contiguous file has; where a
  // fragmented one's chain was cleared, the driver looks there first), merged so that many
  // entries over one stretch cost it once, and the chains the FAT may still hold, each cluster
  // followed once (a chain goes on from a cluster the same way whoever reached it).
  std::vector<std::pair<uint64_t, uint64_t>> rows;
  std::vector<uint8_t> chained((uint64_t(geo.clusterCount) + 7) / 8, 0);
  for (uint32_t id = 1; id < vol.idLimit; ++id) {
    const FileRecord* rec = GetFileRecord(vol, id, 0);
    if (!rec || (rec->flags & kRecInUse) || rec->size == 0 || !IsExfatHeapCluster(geo, rec->firstCluster)) continue;
    // Copied out: the record is packed, and emplace_back binds references to its fields.
    const uint64_t first = rec->firstCluster, count = ClustersOf(geo, rec->size);
    rows.emplace_back(first, std::min<uint64_t>(first + count, uint64_t(geo.clusterCount) + 2));
    if (!(rec->flags & kRecExfatChain)) continue;
    LeReader fat(vol.fatBuffer, vol.fatBufferSize);
    uint64_t n = first;
    for (uint64_t got = 0; got < count && IsExfatHeapCluster(geo, n); ++got) {
      uint8_t& byte = chained[(n - 2) / 8];
      const uint8_t mask = uint8_t(1u << ((n - 2) % 8));
      if (byte & mask) break;
      byte = uint8_t(byte | mask);
      clear(n);
      if (!fat.Has(n * 4, 4)) break;
      const uint32_t next = fat.U32(n * 4);
      if (next < 2 || next >= kFatBad) break;
      n = next;
    }
  }
  std::sort(rows.begin(), rows.end());
  uint64_t done = 0;
  for (const auto& [first, end] : rows) {
    for (uint64_t c = std::max(first, done); c < end; ++c) clear(c);
    done = std::max(done, end);
  }
  return cleared;
}
