#include "parsefilesystem/parsefat/fatlostdirs.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "base/log.h"
#include "core/recordtable.h"
#include "parsefilesystem/parsefat/fatclaims.h"
#include "parsefilesystem/parsefat/fatdeletedpieces.h"
#include "parsefilesystem/parsefat/fatformat.h"
#include "parsefilesystem/parsefat/fatknownlba.h"
#include "parsefilesystem/parsefat/fatrelocate.h"
#include "parsefilesystem/parsefat/fatvolume.h"

namespace {

constexpr uint32_t kLastFat32Cluster = 0x0FFFFFFF;

// The cluster a run stands at; 0 when it lies before the data area or beyond every cluster
// number.
uint32_t RunCluster(const FatGeometry& g, uint64_t lba) {
  if (g.sectorsPerCluster == 0 || lba < g.dataStart) return 0;
  const uint64_t c = (lba - g.dataStart) / g.sectorsPerCluster + 2;
  return c <= kLastFat32Cluster ? uint32_t(c) : 0;
}

// Whether a run lies in a cluster of a parsed volume that its table gives to a live file: every
// live folder was read by the volume's walk, so a cluster in use that no walk read holds a file's
// bytes, and entries read from it are no folder's (a short text file's cluster reads as one
// entry: a 0-byte live file of a random name). Only a "." run at its own cluster is still taken
// for a folder there: the first cluster of a live folder no walk reached (its entry lost).
bool InLiveFileData(const VolumeContext& vol, const FatGeometry& g, const FatDirRun& run) {
  if (vol.type != kVolTypeFat32 || vol.fatBuffer == nullptr) return false;
  const uint32_t c = RunCluster(g, run.lba);
  if (c < 2 || c >= vol.fatBufferSize / 4 || (FatLookup(vol, c) & 0x0FFFFFFF) == 0) return false;
  const FatDirHitInfo* info = run.info ? ReadableFatDirSummary(run.info, 96) : nullptr;
  return info == nullptr || info->sectorKind != 2 || info->ownCluster != c;
}

// Ids [first, end) of the records a lost folder's walk made.
struct IdRange {
  uint32_t first, end;
};

// The lost directory of one run and the walk of its directory. The records of a folder in a
// cluster the table of a parsed volume calls free go to former.
void AddOneRun(DiskReader& reader, FatClusterHitMap& map, VolumeContext& vol, const FatGeometry& g,
               const FatDirRun& run, std::vector<LostDirEntry>& lost, std::vector<uint64_t>& visited,
               std::vector<IdRange>& former, uint32_t idCeiling) {
  if (vol.idLimit >= idCeiling) return;
  // A run a walk has read already would leave an empty folder.
  if (TestKnownFatLba(run.lba, false)) return;
  // A folder's entries start at its cluster's start: a run inside a cluster is no folder's.
  if (run.lba < g.dataStart || (run.lba - g.dataStart) % g.sectorsPerCluster != 0) return;
  if (InLiveFileData(vol, g, run)) return;
  const uint32_t c = RunCluster(g, run.lba);
  if (c == 0) return;
  const uint32_t id = CreateLostDirectory(vol, kRootId, c, run.lba);
  if (id == 0) return;
  lost.push_back(LostDirEntry{run.lba, id});
  std::atomic<uint32_t> unstoppable{0};
  const uint32_t firstNew = vol.idLimit;
  WalkFatDirectory(&unstoppable, reader, map, vol, c, id, 1, visited, nullptr, idCeiling);
  // A folder in a cluster the table of a parsed volume calls free belongs to no file of the
  // volume as it is now: one deleted in pieces, or one of an earlier format.
  if (vol.type == kVolTypeFat32 && vol.fatBuffer != nullptr && c < vol.fatBufferSize / 4 &&
      (FatLookup(vol, c) & 0x0FFFFFFF) == 0)
    former.push_back(IdRange{firstNew, vol.idLimit});
}

// Whatever a folder of no present file lists, however its entries read, was deleted. Marked
// after the start-cluster relocation: an entry that was live in its folder kept the high half
// of its start cluster, and no bank is guessed for it.
void MarkFormerRecordsDeleted(VolumeContext& vol, const std::vector<IdRange>& former) {
  for (const IdRange& r : former)
    for (uint32_t i = r.first; i < r.end && i < vol.idLimit; ++i)
      if (FileRecord* rec = GetFileRecord(vol, i, 1)) rec->flags = uint16_t(rec->flags & ~kRecInUse);
}

// A lost folder "Dir%08u" under the root, as AddOneRun makes them.
bool IsLostRunFolder(const FileRecord* r) {
  if (r == nullptr || !(r->flags & kRecDirectory) || (r->flags & kRecInUse) || r->parent != kRootId || !r->name)
    return false;
  const char16_t* n = r->name;
  if (n[0] != u'D' || n[1] != u'i' || n[2] != u'r') return false;
  for (int i = 3; i < 11; ++i)
    if (n[i] < u'0' || n[i] > u'9') return false;
  return n[11] == 0;
}

}  // namespace

// The runs' lost folders merged into the folders the walks named them by. The lost folders of
// earlier runs take part too: a "." run is often made a lost folder before the run that holds
// its folder's entry is read.
void MergeFatRunFolders(VolumeContext& vol, std::vector<LostDirEntry>& lost) {
  std::unordered_set<uint32_t> listed;
  for (const LostDirEntry& e : lost) listed.insert(e.id);
  for (uint32_t id = kRootId + 1; id < vol.idLimit; ++id) {
    const FileRecord* r = GetFileRecord(vol, id, 0);
    if (!listed.count(id) && IsLostRunFolder(r)) lost.push_back(LostDirEntry{uint64_t(r->lba), id});
  }
  MergeLostDirectories(vol, lost);
}

namespace {

bool IsPassedSplitCopy(const std::vector<VolumeContext>& volumes, size_t i, bool byFirstLba) {
  if (i + 1 >= volumes.size()) return false;
  const VolumeContext& v = volumes[i];
  const VolumeContext& n = volumes[i + 1];
  if (v.splitKind != kSplitExisting || n.splitKind != kSplitDeleted) return false;
  return byFirstLba ? v.firstLba == n.firstLba : v.volumePath == n.volumePath;
}

// Where the runs a volume may own end. A parsed volume ends where its boot sector says. A
// rebuilt one is known only as far as its table reaches (without one, as far as any cluster
// number could): it ends there, at the disk's end, or where the next volume on the disk begins,
// whichever comes first. Its last file is no bound: a folder's cluster written after the last
// file's data is still the volume's, and dropping it would lose the files it lists.
uint64_t RebuiltVolumeEnd(const DiskReader& reader, const std::vector<VolumeContext>& volumes,
                          const VolumeContext& vol) {
  if (vol.type == kVolTypeFat32) return vol.highestLba;
  uint64_t end = vol.sectorCount > UINT64_MAX - vol.firstLba ? UINT64_MAX : vol.firstLba + vol.sectorCount;
  if (reader.sizeBytes >= 512) end = std::min<uint64_t>(end, reader.sizeBytes / 512);
  for (const VolumeContext& other : volumes)
    if (other.firstLba > vol.firstLba) end = std::min(end, other.firstLba);
  return end;
}

// A "." run whose own cluster is not the one its place makes of it in this volume is another
// volume's folder (one behind it that was not rebuilt, or an earlier format's): walked here its
// entries would point at the wrong clusters.
bool NamesAnotherCluster(const FatGeometry& g, const FatDirRun& r) {
  if (r.info == nullptr || r.info->sectorKind != 2) return false;
  return RunCluster(g, r.lba) != r.info->ownCluster;
}

}  // namespace

bool FindFatDirHitsInVolume(const std::vector<FatDirRun>& runs, const VolumeContext& vol, bool logicalDrive,
                            std::vector<FatDirRun>& out) {
  const FatGeometry g = ReadFatGeometry(vol);
  const uint64_t s = g.sectorsPerCluster;
  if (s == 0) return false;
  const uint64_t end = vol.firstLba + vol.sectorCount;
  const size_t before = out.size();
  for (const FatDirRun& r : runs) {
    const FatDirHitInfo* info = ReadableFatDirSummary(r.info, 96);
    if (info == nullptr || info->sectorKind == 1) continue;
    if (r.lba < g.dataStart || r.lba >= end || (r.lba - g.dataStart) % s != 0) continue;
    if (info->highestCluster > g.clusterCount) continue;
    const uint32_t time = info->lastCtime;
    if (time < vol.earliestTime || (!logicalDrive && time > vol.latestTime)) continue;
    if (info->sectorKind == 2) {
      const uint32_t own = info->ownCluster;
      if (own < 2 || r.lba - g.dataStart != s * (own - 2)) continue;
    }
    out.push_back(r);
  }
  return out.size() > before;
}

void LinkFatDirRuns(const std::vector<FatDirRun>& runs, std::vector<FatDirRunLink>& links) {
  links.clear();
  // The runs of each own cluster, the last two (a run is never its own parent).
  std::unordered_map<uint32_t, std::pair<int64_t, int64_t>> byOwn;
  for (size_t i = 0; i < runs.size(); ++i) {
    FatDirRunLink l{runs[i].lba, 0, 0, 0, 0};
    const FatDirHitInfo* info = runs[i].info;
    if (info != nullptr && info->sectorKind == 2) {
      l.parentCluster = info->parentCluster;
      l.ownCluster = info->ownCluster;
      auto [it, fresh] = byOwn.try_emplace(l.ownCluster, int64_t(i), -1);
      if (!fresh) it->second = {int64_t(i), it->second.first};
    }
    links.push_back(l);
  }
  for (size_t i = 0; i < links.size(); ++i) {
    FatDirRunLink& l = links[i];
    if (l.parentCluster == 0) continue;
    auto it = byOwn.find(l.parentCluster);
    if (it == byOwn.end()) continue;
    const int64_t j = it->second.first != int64_t(i) ? it->second.first : it->second.second;
    if (j < 0) continue;
    l.linked = 1;
    l.parentIndex = uint32_t(j);
  }
}

void AddFatDirRunsToVolume(DiskReader& reader, VolumeContext& vol, std::vector<FatDirRun>& runs,
                           std::vector<LostDirEntry>& lost) {
  const FatGeometry g = ReadFatGeometry(vol);
  if (g.sectorsPerCluster == 0) return;
  FatClusterHitMap map;
  BuildFatClusterHitMap(map, vol);
  const uint32_t firstNew = vol.idLimit;
  const uint32_t ceiling = firstNew + std::min(kMaxFoundFolderRecords, UINT32_MAX - firstNew);
  // A run of several clusters is read along its first cluster's chain only. Where that chain is
  // gone (a deleted folder's, an earlier format's), its later clusters are read by no walk:
  // each is a piece of its own (no summary of its own: it is no run's start). They are walked
  // after every run, so that a folder whose chain does reach one reads it first.
  const size_t whole = runs.size();
  for (size_t i = 0; i < whole; ++i) {
    const FatDirRun r = runs[i];
    if (r.lba < g.dataStart || (r.lba - g.dataStart) % g.sectorsPerCluster != 0) continue;
    for (uint64_t at = r.lba + g.sectorsPerCluster; at < r.lba + r.sectors; at += g.sectorsPerCluster)
      runs.push_back(FatDirRun{at, uint32_t(std::min<uint64_t>(g.sectorsPerCluster, r.lba + r.sectors - at)), nullptr});
  }
  // A deleted folder's later clusters go to the folder where a long name running on proves it.
  JoinDeletedFolderPieces(reader, vol, runs);
  std::vector<FatDirRun> later;
  for (const FatDirRun& r : runs)
    if (r.info == nullptr) later.push_back(r);
  std::erase_if(runs, [](const FatDirRun& r) { return r.info == nullptr; });
  std::vector<FatDirRunLink> links;
  LinkFatDirRuns(runs, links);
  std::vector<uint64_t> visited;
  std::vector<IdRange> former;
  // A run whose parent is another run is reached by the parent's walk.
  for (size_t i = 0; i < runs.size(); ++i)
    if (!links[i].linked) AddOneRun(reader, map, vol, g, runs[i], lost, visited, former, ceiling);
  const std::unordered_set<uint64_t> reached(visited.begin(), visited.end());
  std::erase_if(runs, [&](const FatDirRun& r) { return reached.count(r.lba) != 0; });
  if (runs.size() > visited.size())
    for (const FatDirRun& r : runs) AddOneRun(reader, map, vol, g, r, lost, visited, former, ceiling);
  for (const FatDirRun& r : later) AddOneRun(reader, map, vol, g, r, lost, visited, former, ceiling);
  if (vol.idLimit >= ceiling)
    WriteLogFmt(u"FAT found folders: the bound of %u records was reached, later folders not read",
                kMaxFoundFolderRecords);
  std::atomic<uint32_t> unstoppable{0};
  RelocateFat32StartClusters(map, &unstoppable, reader, vol, firstNew, vol.idLimit, true);
  MarkFormerRecordsDeleted(vol, former);
  FreeFatClusterHitMap(map);
  // The files found in the lost folders meet the volume's others.
  SettleFatDeletedClaims(reader, vol);
}

namespace {

// The clusters behind the first of the runs a walk read the start of, that no walk read: the
// later clusters of a folder whose chain is gone (deleted, or an earlier format's). Each is a
// piece without a summary, as AddFatDirRunsToVolume makes of a run's later clusters.
void AddUnreadClusters(const VolumeContext& vol, const std::vector<FatDirRun>& read, std::vector<FatDirRun>& out) {
  const FatGeometry g = ReadFatGeometry(vol);
  const uint64_t s = g.sectorsPerCluster;
  const uint64_t end = vol.firstLba + vol.sectorCount;
  if (s == 0) return;
  for (const FatDirRun& r : read) {
    if (r.lba < g.dataStart || r.lba >= end || (r.lba - g.dataStart) % s != 0) continue;
    for (uint64_t at = r.lba + s; at < r.lba + r.sectors && at < end; at += s)
      if (!TestKnownFatLba(at, false))
        out.push_back(FatDirRun{at, uint32_t(std::min<uint64_t>(s, r.lba + r.sectors - at)), nullptr});
  }
}

}  // namespace

void CompleteKnownFatVolumes(DiskReader& reader, std::vector<FatDirRun>& runs, std::vector<VolumeContext>& volumes,
                             const std::vector<FatDirRun>& read) {
  for (size_t i = 0; i < volumes.size() && (!runs.empty() || !read.empty()); ++i) {
    VolumeContext& vol = volumes[i];
    if (vol.type != kVolTypeFat32 || IsPassedSplitCopy(volumes, i, false)) continue;
    std::vector<FatDirRun> chosen;
    FindFatDirHitsInVolume(runs, vol, !vol.volumePath.IsEmpty(), chosen);
    RemoveFatDirRuns(runs, chosen);
    AddUnreadClusters(vol, read, chosen);
    if (chosen.empty()) continue;
    std::vector<LostDirEntry> lost;
    AddFatDirRunsToVolume(reader, vol, chosen, lost);
    MergeFatRunFolders(vol, lost);
  }
}

void CompleteRebuiltFat32Volumes(DiskReader& reader, std::vector<VolumeContext>& volumes, std::vector<FatDirRun>& runs) {
  for (size_t i = 0; i < volumes.size() && !runs.empty(); ++i) {
    VolumeContext& vol = volumes[i];
    if ((vol.type != kVolTypeFat32Rebuilt && vol.type != kVolTypeFat32) || IsPassedSplitCopy(volumes, i, true))
      continue;
    const uint64_t first = vol.firstLba, end = RebuiltVolumeEnd(reader, volumes, vol);
    const FatGeometry g = ReadFatGeometry(vol);
    std::vector<FatDirRun> chosen;
    for (const FatDirRun& r : runs)
      if (r.lba >= first && r.lba < end && !NamesAnotherCluster(g, r)) chosen.push_back(r);
    if (chosen.empty()) continue;
    RemoveFatDirRuns(runs, chosen);
    std::vector<LostDirEntry> lost;
    AddFatDirRunsToVolume(reader, vol, chosen, lost);
    MergeFatRunFolders(vol, lost);
  }
}
