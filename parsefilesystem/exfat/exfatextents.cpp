#include "parsefilesystem/exfat/exfatextents.h"

#include <algorithm>
#include <vector>

#include "core/dataextents.h"
#include "core/recordtable.h"
#include "parsefilesystem/exfat/exfatvolume.h"

namespace {

// The allocation bitmap's bit for a heap cluster; a cluster past the loaded bitmap reads as
// in use.
bool BitmapSaysInUse(const VolumeContext& vol, uint64_t cluster) {
  const uint64_t bit = cluster - 2;
  return bit / 8 >= vol.bitmapBufferSize || ((vol.bitmapBuffer[bit / 8] >> (bit % 8)) & 1);
}

// Where the run of a contiguous file whose length is damaged (more than the heap holds) ends,
// given the end its length would give. That length says nothing of where the file ends: taken
// as it stands it covers the rest of the heap, other files and free space alike, copied as this
// file's and counted into the space every copy needs. The run keeps the allocation its first
// cluster has (a live file's clusters in use, a deleted one's free) and ends where another
// entry's data or directory begins.
uint64_t DamagedRunEnd(const VolumeContext& vol, const FileRecord& rec, uint64_t end) {
  const uint64_t first = rec.firstCluster;
  for (uint32_t id = 0; id < vol.idLimit; ++id) {
    const FileRecord* other = GetFileRecord(vol, id, 0);
    // A settled deleted file's field holds its cut runs' length, not a cluster.
    if (!other || (other->flags & kRecExtentList)) continue;
    if (other->firstCluster > first && other->firstCluster < end) end = other->firstCluster;
  }
  if (!vol.bitmapBuffer) return end;
  const bool used = BitmapSaysInUse(vol, first);
  for (uint64_t c = first + 1; c < end; ++c)
    if (BitmapSaysInUse(vol, c) != used) return c;
  return end;
}

}  // namespace

bool GetExfatRecordExtents(VolumeContext& vol, FileRecord& rec, DataExtentList& out) {
  out.clear();
  const bool chained = (rec.flags & kRecExfatChain) && vol.fatBuffer && vol.fatBufferSize;
  if (!chained) {
    // A contiguous file is one run, whatever its length: never a list of its clusters.
    ExfatGeometry geo;
    const uint64_t first = rec.firstCluster, size = rec.size;
    if (!ReadExfatGeometry(vol, geo) || !IsExfatHeapCluster(geo, first) || size == 0)
      return false;
    const uint64_t needed = size / geo.clusterBytes + (size % geo.clusterBytes ? 1 : 0);
    uint64_t clusters = std::min<uint64_t>(needed, uint64_t(geo.clusterCount) + 2 - first);
    if (rec.flags & kRecDamaged) clusters = DamagedRunEnd(vol, rec, first + clusters) - first;
    out.push_back(DataExtent{0, 0, ExfatClusterLba(geo, first), clusters << geo.shift});
    return true;
  }
  std::vector<uint32_t> clusters;
  const uint32_t first = rec.firstCluster;
  const uint64_t size = rec.size;
  if (!GetExfatFileClusters(vol, rec, first, clusters, size) || clusters.empty()) return false;
  return ExfatClustersToExtents(vol, clusters, out);
}

void InitExfatExtentProvider() {
  SetExtentProvider(kVolTypeExfat, &GetExfatRecordExtents);
  // A rebuilt volume whose table was found follows it for its chained files.
  SetExtentProvider(kVolTypeExfatRebuilt, &GetExfatRecordExtents);
}
