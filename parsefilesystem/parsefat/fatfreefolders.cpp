#include "parsefilesystem/parsefat/fatfreefolders.h"

#include <algorithm>
#include <vector>

#include "base/heap.h"
#include "core/filetree.h"
#include "core/sectorhit.h"
#include "parsefilesystem/parsefat/fatdirsummary.h"
#include "parsefilesystem/parsefat/fatformat.h"
#include "parsefilesystem/parsefat/fatknownlba.h"
#include "parsefilesystem/parsefat/fatlostdirs.h"
#include "parsefilesystem/parsefat/fatvalidate.h"

namespace {

// Free clusters are read in pieces of at most this many bytes.
constexpr uint64_t kReadBytes = uint64_t(1) << 20;

bool StopRequested(const std::atomic<uint32_t>* state) { return state && state->load() == 2; }

bool IsFree(const VolumeContext& vol, uint64_t c) { return (FatLookup(vol, c) & 0x0FFFFFFF) == 0; }

// The directory sectors among whole clusters read at lba, as the deep scan's hits. The sectors
// of a cluster a walk has read (its first sector's LBA is known) are none: a run that begins
// inside a cluster is no folder's, and would hide the folder's later clusters behind it.
void CollectDirSectors(const uint8_t* bytes, uint64_t lba, uint64_t sectors, uint64_t perCluster,
                       std::vector<SectorHit>& hits) {
  for (uint64_t k = 0; k < sectors; ++k) {
    const uint8_t* s = bytes + k * 512;
    if (s[0] == 0 || TestKnownFatLba(lba + k - k % perCluster, false) || !IsFatDirEntrySector(s)) continue;
    void* detail = nullptr;
    if (SummarizeFatDirSectorHit(s, lba + k, &detail))
      hits.push_back(SectorHit{kKindFatDirSector, 0, lba + k, 0, detail});
  }
}

// A run that can be a folder of this volume: at a cluster's start, not a root (a label sector),
// its clusters within the volume, a "." run at the cluster it names. Times are no test: an
// earlier format's folders are older than anything the volume now lists.
bool FitsVolume(const FatGeometry& g, const FatDirRun& r) {
  const FatDirHitInfo* info = ReadableFatDirSummary(r.info, 96);
  const uint64_t s = g.sectorsPerCluster;
  if (info == nullptr || info->sectorKind == 1 || r.lba < g.dataStart || (r.lba - g.dataStart) % s != 0)
    return false;
  if (info->highestCluster > g.clusterCount + 1) return false;
  if (info->sectorKind != 2) return true;
  const uint32_t own = info->ownCluster;
  return own >= 2 && (r.lba - g.dataStart) / s + 2 == own;
}

}  // namespace

void AddFreeClusterFolders(std::atomic<uint32_t>* state, DiskReader& reader, VolumeContext& vol) {
  if (vol.type != kVolTypeFat32 || vol.fatBuffer == nullptr || vol.fatBufferSize < 8) return;
  const FatGeometry g = ReadFatGeometry(vol);
  const uint64_t s = g.sectorsPerCluster;
  if (s == 0) return;
  // Only clusters whose entry the loaded table holds are known to be free.
  const uint64_t last = std::min<uint64_t>(LastFatCluster(g), vol.fatBufferSize / 4 - 1);
  const uint64_t spanClusters = std::max<uint64_t>(1, kReadBytes / (s * 512));
  std::vector<uint8_t> buffer(size_t(spanClusters * s * 512));
  std::vector<SectorHit> hits;
  // Every directory sector kept lists an entry at least: past the bound on the records found
  // folders may add, more would only be read to be left out.
  for (uint64_t c = 2; c <= last && !StopRequested(state) && hits.size() < kMaxFoundFolderRecords;) {
    if (!IsFree(vol, c)) {
      ++c;
      continue;
    }
    uint64_t n = 1;
    while (n < spanClusters && c + n <= last && IsFree(vol, c + n)) ++n;
    const uint64_t lba = FatClusterLba(g, c);
    // A piece that cannot be read is read again cluster by cluster: one bad sector costs its
    // cluster only.
    if (reader.ReadSectors(buffer.data(), lba, uint32_t(n * s))) {
      CollectDirSectors(buffer.data(), lba, n * s, s, hits);
    } else {
      for (uint64_t k = 0; k < n; ++k) {
        const uint64_t at = lba + k * s;
        if (reader.ReadSectors(buffer.data(), at, uint32_t(s))) CollectDirSectors(buffer.data(), at, s, s, hits);
      }
    }
    c += n;
  }
  std::vector<FatDirRun> runs, chosen;
  CollectFatDirHitRuns(hits, runs);
  for (const FatDirRun& r : runs)
    if (FitsVolume(g, r)) chosen.push_back(r);
  if (!chosen.empty()) {
    const uint32_t unreadable = vol.recordsUnreadable, corrupt = vol.recordsCorrupt;
    std::vector<LostDirEntry> lost;
    AddFatDirRunsToVolume(reader, vol, chosen, lost);
    MergeFatRunFolders(vol, lost);
    vol.recordsUnreadable = unreadable;
    vol.recordsCorrupt = corrupt;
  }
  for (SectorHit& h : hits) FreeMem(h.detail);
}
