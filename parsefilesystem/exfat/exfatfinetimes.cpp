#include "parsefilesystem/exfat/exfatfinetimes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

#include "base/lereader.h"
#include "core/dataextent.h"
#include "core/recordtable.h"
#include "parsefilesystem/exfat/exfatbytes.h"

namespace {

// The walk reads the root up to 64 KiB and no folder past 256 MiB: no set lies further.
constexpr uint64_t kRootFolderBytes = 0x10000;
constexpr uint64_t kMaxFolderBytes = 256ull << 20;
constexpr uint32_t kChunkSectors = 128;

ExfatTimeSpan StampSpan(uint32_t stamp, uint8_t count, uint8_t utcOffset) {
  const uint32_t packed = exfat::ExfatStampToPacked(stamp, count, utcOffset);
  if (packed == 0) return {};
  const uint64_t at = uint64_t(packed) << 8;
  if (count < 200) return {at | count % 100u, at | count % 100u};
  // A count that is none leaves the stamp on the even second, where the odd one may be true.
  return {at, (uint64_t(packed) + 1) << 8 | 99};
}

// A folder's clusters as the walk reads them: in a row, or along the FAT up to an end mark, a
// cleared link or a cluster met before; never past its length.
std::vector<uint32_t> FolderClusters(const VolumeContext& vol, const ExfatGeometry& geo, uint32_t first, uint64_t bytes,
                                     bool chained) {
  std::vector<uint32_t> clusters;
  const uint64_t bound = std::min(bytes, kMaxFolderBytes);
  auto uncovered = [&] { return uint64_t(clusters.size()) * geo.clusterBytes < bound; };
  if (!IsExfatHeapCluster(geo, first)) return clusters;
  if (!chained) {
    for (uint64_t n = first; IsExfatHeapCluster(geo, n) && uncovered(); ++n) clusters.push_back(uint32_t(n));
  } else if (!vol.fatBuffer) {
    if (uncovered()) clusters.push_back(first);
  } else {
    LeReader fat(vol.fatBuffer, vol.fatBufferSize);
    std::unordered_set<uint32_t> seen;
    for (uint32_t n = first; IsExfatHeapCluster(geo, n) && fat.Has(uint64_t(n) * 4, 4) && uncovered() && seen.insert(n).second;
         n = fat.U32(uint64_t(n) * 4))
      clusters.push_back(n);
  }
  return clusters;
}

// Where the sets of folder `parent` lie; empty when it is no folder whose clusters are known
// (the lost-files folder gathers sets from anywhere).
DataExtentList FolderRuns(VolumeContext& vol, const ExfatGeometry& geo, uint32_t parent) {
  std::vector<uint32_t> clusters;
  if (parent == kRootId) {
    clusters = FolderClusters(vol, geo, geo.rootCluster, kRootFolderBytes, true);
  } else if (const FileRecord* dir = GetFileRecord(vol, parent, 0);
             dir && parent != kLostFolderId && (dir->flags & kRecDirectory) && !(dir->flags & kRecExtentList)) {
    const uint16_t flags = dir->flags;
    clusters = FolderClusters(vol, geo, dir->firstCluster, dir->size, (flags & kRecExfatChain) != 0);
  }
  DataExtentList runs;
  const uint64_t spc = uint64_t(1) << geo.shift;
  for (uint32_t c : clusters) {
    const uint64_t lba = ExfatClusterLba(geo, c);
    if (!runs.empty() && runs.back().startLba + runs.back().sectorCount == lba) runs.back().sectorCount += spc;
    else runs.push_back(DataExtent{0, 0, lba, spc});
  }
  return runs;
}

}  // namespace

ExfatTimeSpan ExfatLatestStampSpan(const uint8_t* fileEntry) {
  LeReader r = exfat::DirEntry(fileEntry);
  const ExfatTimeSpan created = StampSpan(r.U32(8), r.U8(20), r.U8(22));
  const ExfatTimeSpan modified = StampSpan(r.U32(12), r.U8(21), r.U8(23));
  return {std::max(created.first, modified.first), std::max(created.last, modified.last)};
}

ExfatTimeSpan ExfatCreationStampSpan(const uint8_t* fileEntry) {
  LeReader r = exfat::DirEntry(fileEntry);
  return StampSpan(r.U32(8), r.U8(20), r.U8(22));
}

ExfatTimeSpan ExfatWholeSecondSpan(uint32_t packed) {
  if (packed == 0) return {};
  return {uint64_t(packed) << 8, uint64_t(packed) << 8 | 99};
}

void ReadExfatFolderStamps(DiskReader& reader, VolumeContext& vol, const ExfatGeometry& geo, uint32_t parent,
                           const std::vector<ExfatSetKey>& keys, uint64_t& budgetSectors,
                           std::unordered_map<uint32_t, ExfatStampSpans>& out) {
  std::unordered_multimap<uint32_t, const ExfatSetKey*> wanted;  // by first cluster
  for (const ExfatSetKey& k : keys) wanted.emplace(k.firstCluster, &k);
  std::unordered_map<uint32_t, ExfatStampSpans> found;
  std::unordered_set<uint32_t> twice;
  std::array<uint8_t, exfat::kEntryBytes> file{};
  bool open = false;
  // False at the folder's first unused entry.
  auto take = [&](const uint8_t* e) {
    const uint8_t type = e[0];
    if (type == 0x00) return false;
    // The stream entry follows its file entry at once.
    const bool stream = open && (type == 0xC0 || type == 0x40);
    open = type == 0x05 || type == 0x85;
    if (open) std::memcpy(file.data(), e, file.size());
    if (!stream || file[0] != 0x05) return true;
    LeReader s = exfat::DirEntry(e);
    const uint32_t first = s.U32(20);
    const uint64_t size = s.U64(8);
    const uint32_t ctime = exfat::ExfatCreationTime(file.data()), mtime = exfat::ExfatModificationTime(file.data());
    auto [from, to] = wanted.equal_range(first);
    for (auto it = from; it != to; ++it) {
      const ExfatSetKey& k = *it->second;
      if (k.size != size || k.ctime != ctime || k.mtime != mtime || twice.count(k.id)) continue;
      const ExfatStampSpans span{ExfatLatestStampSpan(file.data()), ExfatCreationStampSpan(file.data())};
      auto [known, fresh] = found.try_emplace(k.id, span);
      // Two sets that both fit tell nothing.
      if (!fresh && !(known->second == span)) {
        found.erase(known);
        twice.insert(k.id);
      }
    }
    return true;
  };
  std::vector<uint8_t> buf(size_t(kChunkSectors) * 512);
  bool going = true;
  for (const DataExtent& run : FolderRuns(vol, geo, parent)) {
    const uint64_t start = run.startLba, count = run.sectorCount;
    for (uint64_t off = 0; going && off < count;) {
      const uint32_t n = uint32_t(std::min<uint64_t>(kChunkSectors, count - off));
      if (budgetSectors < n) {
        going = false;
        break;
      }
      budgetSectors -= n;
      if (!reader.ReadSectors(buf.data(), start + off, n)) {
        open = false;
      } else {
        for (uint32_t at = 0; going && at + exfat::kEntryBytes <= n * 512u; at += exfat::kEntryBytes)
          going = take(buf.data() + at);
      }
      off += n;
    }
    if (!going) break;
  }
  out.insert(found.begin(), found.end());
}
