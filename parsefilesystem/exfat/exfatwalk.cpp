// The walk of an exFAT volume: FAT and bitmap loads, directories read cluster by cluster from a
// work list, and the entry sets of each directory stored as FileRecords.
#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_set>

#include "app/settings.h"
#include "base/heap.h"
#include "base/packedtime.h"
#include "core/filetree.h"
#include "core/recordtable.h"
#include "parsefilesystem/exfat/exfatbytes.h"
#include "parsefilesystem/exfat/exfatclaims.h"
#include "parsefilesystem/exfat/exfatheld.h"
#include "parsefilesystem/exfat/exfatsectorcheck.h"
#include "parsefilesystem/exfat/exfatvolume.h"
#include "scanbase/scanprogress.h"

using namespace exfat;

namespace {

constexpr uint32_t kMaxFatSectors = 0x100000;
constexpr uint64_t kMaxBitmapBytes = 0x20000000;  // 512 MiB
constexpr uint64_t kRootDirBound = 0x10000;       // the root is read up to 64 KiB
constexpr uint64_t kMaxDirBytes = 256ull << 20;   // no exFAT directory is larger
constexpr uint32_t kNameUnits = 260;              // names keep at most 259 characters
constexpr uint32_t kFatEnd = 0xFFFFFFFF;

bool Stopped(ExfatRunState* state) { return state && state->load() == 2; }

// A directory waiting to be read.
struct PendingDir {
  uint32_t firstCluster;
  uint64_t bytes;
  uint32_t parentId;
  bool chained = true;   // false: the directory's clusters lie in a row (NoFatChain)
  bool deleted = false;
};

// A cluster the allocation bitmap shows in use; false without a bitmap or beyond it.
bool ClusterInUse(const VolumeContext& vol, uint32_t cluster) {
  if (!vol.bitmapBuffer || cluster < 2) return false;
  const uint64_t bit = uint64_t(cluster) - 2;
  return bit / 8 < vol.bitmapBufferSize && (vol.bitmapBuffer[bit / 8] >> (bit % 8)) & 1;
}
using DirWorkList = std::vector<PendingDir>;

void CountParsedRecord(const FileRecord& rec) {
  ScanProgress& p = ParseProgress();
  p.kind = kProgressParse;
  const bool inUse = rec.flags & kRecInUse, dir = rec.flags & kRecDirectory;
  if (inUse && !dir) ++p.parse.filesInUse;
  if (inUse && dir) ++p.parse.dirsInUse;
  if (!inUse && !dir) ++p.parse.deletedFiles;
  if (!inUse && dir) ++p.parse.deletedDirs;
  PostScanProgress(p);
}

// Whether the file entry at off in buf opens a whole set: at least its stream and one name
// entry, all inside the buffer, and the set checksum (over every byte of the set but the
// checksum itself) agrees.
bool EntrySetIntact(const uint8_t* buf, uint32_t length, uint32_t off) {
  LeReader dir(buf, length);
  const uint32_t secondaries = dir.U8(off + 1);
  const LeReader set = dir.Sub(off, (size_t(secondaries) + 1) * kEntryBytes);
  if (secondaries < 2 || !dir.Ok()) return false;
  uint16_t sum = 0;
  const std::span<const uint8_t> bytes = set.Data();
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 2 || i == 3) continue;
    sum = uint16_t(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + bytes[i]);
  }
  return sum == LeReader(bytes).U16(2);
}

// The entry sets of one directory buffer; directories among them go onto the work list.
// With freed set the buffer is a cluster the bitmap shows free: whatever its entries say, the
// files they describe are deleted.
void StoreEntrySets(VolumeContext& vol, const ExfatGeometry& geo, const uint8_t* buf, uint32_t length,
                    uint32_t parentId, uint32_t hitFlag, DirWorkList& work, bool freed = false) {
  bool open = false, deleted = false, isDir = false;
  uint32_t remaining = 0, nameLen = 0;
  char16_t name[kNameUnits];
  FileRecord rec;
  uint64_t dirBytes = 0;

  auto finish = [&]() {
    open = false;
    name[nameLen] = 0;
    rec.parent = parentId;
    rec.lba = ExfatClusterLba(geo, rec.firstCluster);
    rec.flags = uint16_t((rec.flags & kRecExfatChain) | (deleted ? 0 : kRecInUse) | (isDir ? kRecDirectory : 0));
    // A length the cluster heap cannot hold is a damaged entry: the file is kept, and a copy
    // takes what its clusters give.
    if (!isDir && rec.size > (uint64_t(geo.clusterCount) << geo.shift) * 512)
      rec.flags = uint16_t(rec.flags | kRecDamaged);
    rec.name = static_cast<char16_t*>(AllocMem((nameLen + 1) * sizeof(char16_t), 345));
    std::memcpy(rec.name, name, (nameLen + 1) * sizeof(char16_t));
    const uint32_t id = AddFileRecord(vol, rec, hitFlag);
    if (!id) {
      FreeMem(rec.name);
      return;
    }
    CountParsedRecord(rec);
    // A deleted directory's clusters were freed with it; one whose first cluster is in use
    // again belongs to another directory or file now and is not read (asked when its turn
    // comes, once the live tree is read and the bitmap says what it holds).
    if (isDir && dirBytes != 0)
      work.push_back(PendingDir{rec.firstCluster, dirBytes, id, (rec.flags & kRecExfatChain) != 0, deleted});
  };

  for (uint32_t off = 0; off + kEntryBytes <= length; off += kEntryBytes) {
    const uint8_t* e = buf + off;
    const uint8_t type = e[0];
    if (type == 0x00) break;
    if (type == 0x85 || type == 0x05) {
      // A live set that is cut short or fails its checksum is corrupt; it is still read as far
      // as it goes. Deleted sets are not counted: their entries are free for reuse.
      if (type == 0x85 && !EntrySetIntact(buf, length, off)) ++vol.recordsCorrupt;
      // A file entry opens a new set; an unfinished one is dropped.
      std::memset(static_cast<void*>(&rec), 0, sizeof rec);
      nameLen = 0;
      open = true;
      remaining = e[1];
      rec.ctime = ExfatCreationTime(e);
      rec.mtime = ExfatModificationTime(e);
      isDir = (DirEntry(e).U16(4) & 0x10) != 0;
      deleted = type == 0x05 || freed;
      dirBytes = 0;
    } else if ((type == 0xC0 || type == 0x40) && open) {
      rec.firstCluster = DirEntry(e).U32(20);
      rec.size = DirEntry(e).U64(8);
      dirBytes = rec.size;
      rec.flags = e[1] == 3 ? 0 : kRecExfatChain;
      if (remaining) --remaining;
    } else if ((type == 0xC1 || type == 0x41) && open) {
      uint32_t piece = 0;
      while (piece < 15 && DirEntry(e).U16(2 + 2 * piece) != 0) ++piece;
      if (nameLen + piece >= kNameUnits) {
        finish();
        continue;
      }
      for (uint32_t i = 0; i < piece; ++i) name[nameLen++] = char16_t(DirEntry(e).U16(2 + 2 * i));
      if (remaining) --remaining;
      if (remaining == 0) finish();
    }
    // Label, bitmap, up-case and vendor entries are passed over.
  }
}

// Reads one directory into a buffer and stores its sets. The result as for ReadExfatDirectory.
bool ReadOneDirectory(ExfatRunState* state, DiskReader& reader, VolumeContext& vol, const ExfatGeometry& geo,
                      const PendingDir& dir, uint32_t hitFlag, DirWorkList& work) {
  if (Stopped(state)) return false;
  if (dir.deleted && ClusterInUse(vol, dir.firstCluster)) return false;
  // A live directory whose chain leaves the heap, loops or runs into a free entry before its
  // length is covered is corrupt (counted once); a deleted one's clusters were given back.
  auto corrupt = [&]() {
    if (!dir.deleted) ++vol.recordsCorrupt;
  };
  const uint64_t dirLba = ExfatClusterLba(geo, dir.firstCluster);
  if (!dirLba) corrupt();
  if (!dirLba || IsKnownExfatDirLba(dirLba)) return false;
  uint64_t bound = dir.bytes < kMaxDirBytes ? dir.bytes : kMaxDirBytes;
  std::vector<uint32_t> clusters;
  if (!dir.chained) {
    // Its clusters lie in a row and its FAT entries mean nothing.
    for (uint64_t n = dir.firstCluster; IsExfatHeapCluster(geo, n) && uint64_t(clusters.size()) * geo.clusterBytes < bound;
         ++n)
      clusters.push_back(uint32_t(n));
  } else if (!vol.fatBuffer) {
    clusters.push_back(dir.firstCluster);
  } else {
    std::unordered_set<uint32_t> seen;
    uint32_t n = dir.firstCluster;
    LeReader fat(vol.fatBuffer, vol.fatBufferSize);
    auto uncovered = [&]() { return uint64_t(clusters.size()) * geo.clusterBytes < bound; };
    while (IsExfatHeapCluster(geo, n) && fat.Has(uint64_t(n) * 4, 4) && uncovered()) {
      if (!seen.insert(n).second) {
        corrupt();
        break;
      }
      clusters.push_back(n);
      const uint32_t next = fat.U32(uint64_t(n) * 4);
      if (next == kFatEnd) break;
      if (next < 2) {
        if (uncovered()) corrupt();
        break;
      }
      n = next;
      if (!IsExfatHeapCluster(geo, n) && uncovered()) corrupt();
    }
  }
  if (clusters.empty()) return false;
  // Every cluster of the directory is known, not only its first: a later cluster is no lost
  // folder of its own, and no deleted directory that once had it reads it as its own.
  AddKnownExfatDirLba(dirLba);
  for (uint32_t c : clusters) AddKnownExfatDirLba(ExfatClusterLba(geo, c));

  const uint64_t bytes = uint64_t(clusters.size()) * geo.clusterBytes;
  uint8_t* buf = static_cast<uint8_t*>(AllocMem(bytes, 205));
  std::memset(buf, 0, bytes);
  for (size_t i = 0; i < clusters.size(); ++i) {
    if (!reader.ReadSectors(buf + i * geo.clusterBytes, ExfatClusterLba(geo, clusters[i]), 1u << geo.shift))
      ++vol.recordsUnreadable;
    if (Stopped(state)) {
      FreeMem(buf);
      return false;
    }
  }
  const bool parsed = !hitFlag || CheckExfatDirEntries(buf, 0) || IsExfatRootDirSector(buf);
  if (parsed) StoreEntrySets(vol, geo, buf, uint32_t(bytes), dir.parentId, hitFlag, work);
  FreeMem(buf);
  return true;
}

// Reads the directories of the work list, newest first, so the walk goes down the tree one
// directory buffer at a time. False when the run was stopped.
// Live directories come first: a deleted directory's first cluster may have been given to a
// live one since, and the live one's entries are its own.
// liveRead, where given, is called once the live directories are all read, before the first
// deleted one.
bool DrainWorkList(ExfatRunState* state, DiskReader& reader, VolumeContext& vol, const ExfatGeometry& geo,
                   uint32_t hitFlag, DirWorkList& work, const std::function<void()>& liveRead = {}) {
  DirWorkList deleted;
  auto setAside = [&](size_t from) {
    auto live = std::stable_partition(work.begin() + long(from), work.end(), [](const PendingDir& d) { return d.deleted; });
    deleted.insert(deleted.end(), work.begin() + long(from), live);
    work.erase(work.begin() + long(from), live);
  };
  setAside(0);
  bool calledLive = false;
  while (!work.empty() || !deleted.empty()) {
    if (Stopped(state)) return false;
    if (work.empty() && liveRead && !calledLive) {
      calledLive = true;
      liveRead();
    }
    DirWorkList& from = work.empty() ? deleted : work;
    const PendingDir dir = from.back();
    from.pop_back();
    const size_t before = work.size();
    ReadOneDirectory(state, reader, vol, geo, dir, hitFlag, work);
    // The subdirectories of one directory are read in the order they stand in it.
    std::reverse(work.begin() + long(before), work.end());
    setAside(before);
  }
  return !Stopped(state);
}

// The cluster after the last one a record's data may reach (its first cluster and its length
// in clusters, capped by the heap); 0 for a record outside the heap.
uint64_t RecordClusterEnd(const ExfatGeometry& geo, const FileRecord& rec) {
  if (!IsExfatHeapCluster(geo, rec.firstCluster)) return 0;
  const uint64_t clusters = rec.size / geo.clusterBytes + (rec.size % geo.clusterBytes != 0);
  return std::min<uint64_t>(uint64_t(rec.firstCluster) + std::max<uint64_t>(clusters, 1), uint64_t(geo.clusterCount) + 2);
}

// Directory clusters a driver gave back: after a mass deletion a driver may shrink a directory
// to the clusters its remaining entries need and free the rest, whose deleted entry sets no
// chain leads to any more. Free clusters of the part of the heap that files have used (up to
// the last cluster in use or reached by a record, and a little beyond) are looked at: one whose
// first sector holds entry sets is read as a directory of deleted files in the lost-files
// folder. Records found there extend the part looked at.
void ReadFreedDirectoryClusters(ExfatRunState* state, DiskReader& reader, VolumeContext& vol, const ExfatGeometry& geo) {
  if (!vol.bitmapBuffer) return;
  constexpr uint64_t kMargin = 64;  // clusters looked at past the last one known to be used
  // One sector is read per free cluster; a vast, fragmented free space is not read whole for
  // this (the deep scan reads it anyway).
  constexpr uint32_t kMaxProbes = 1u << 20;
  uint32_t probes = 0;
  const uint64_t heapEnd = uint64_t(geo.clusterCount) + 2;
  uint64_t used = 2;
  for (uint64_t c = heapEnd; c > 2; --c)
    if (ClusterInUse(vol, uint32_t(c - 1))) {
      used = c;
      break;
    }
  uint32_t scanned = 0;  // records already counted into the bound
  auto widen = [&]() {
    for (; scanned < vol.idLimit; ++scanned)
      if (const FileRecord* rec = GetFileRecord(vol, scanned, 0)) used = std::max(used, RecordClusterEnd(geo, *rec));
  };
  widen();
  std::vector<uint8_t> cluster(geo.clusterBytes);
  for (uint64_t c = 2; c < std::min(used + kMargin, heapEnd); ++c) {
    if (Stopped(state)) return;
    const uint64_t lba = ExfatClusterLba(geo, c);
    if (ClusterInUse(vol, uint32_t(c)) || !lba || IsKnownExfatDirLba(lba)) continue;
    if (++probes > kMaxProbes) return;
    if (!reader.ReadSectors(cluster.data(), lba, 1) || !CheckExfatDirEntries(cluster.data(), 0) ||
        IsExfatRootDirSector(cluster.data()))
      continue;
    if (!reader.ReadSectors(cluster.data(), lba, 1u << geo.shift)) continue;
    AddKnownExfatDirLba(lba);
    DirWorkList work;
    StoreEntrySets(vol, geo, cluster.data(), geo.clusterBytes, kLostFolderId, 0, work, true);
    std::reverse(work.begin(), work.end());
    DrainWorkList(state, reader, vol, geo, 0, work);
    widen();
  }
}

bool ReadDirectoryTree(ExfatRunState* state, DiskReader& reader, VolumeContext& vol, const ExfatGeometry& geo,
                       uint32_t firstCluster, uint64_t byteBound, uint32_t parentId, uint32_t hitFlag,
                       const std::function<void()>& liveRead = {}) {
  DirWorkList work;
  if (!ReadOneDirectory(state, reader, vol, geo, PendingDir{firstCluster, byteBound, parentId}, hitFlag, work))
    return false;
  std::reverse(work.begin(), work.end());
  return DrainWorkList(state, reader, vol, geo, hitFlag, work, liveRead);
}

// A volume read while its driver still holds the bitmap in memory shows what was deleted since
// in use. Only a walk that read every live directory knows what is held.
void ClearUnheldBits(ExfatRunState* state, DiskReader& reader, VolumeContext& vol, const ExfatGeometry& geo) {
  if (!Stopped(state) && vol.recordsUnreadable == 0 && vol.recordsCorrupt == 0) ClearUnheldExfatBits(reader, vol, geo);
}

}  // namespace

bool ReadExfatDirectory(ExfatRunState* state, DiskReader& reader, VolumeContext& vol, uint32_t firstCluster,
                        uint64_t byteBound, uint32_t parentId, uint32_t hitFlag) {
  ExfatGeometry geo;
  if (!ReadExfatGeometry(vol, geo)) return false;
  return ReadDirectoryTree(state, reader, vol, geo, firstCluster, byteBound, parentId, hitFlag);
}

bool ParseExfatEntrySets(ExfatRunState* state, DiskReader& reader, VolumeContext& vol, const uint8_t* buffer,
                         uint32_t length, uint32_t parentId, uint32_t hitFlag) {
  if (hitFlag && (length < 512 || (!IsExfatRootDirSector(buffer) && !CheckExfatDirEntries(buffer, 0))))
    return false;
  ExfatGeometry geo;
  if (!ReadExfatGeometry(vol, geo)) return true;
  DirWorkList work;
  StoreEntrySets(vol, geo, buffer, length, parentId, hitFlag, work);
  std::reverse(work.begin(), work.end());
  DrainWorkList(state, reader, vol, geo, hitFlag, work);
  return true;
}

namespace {

// The FAT, no larger than the cluster count needs and never past the volume.
void LoadFat(DiskReader& reader, VolumeContext& vol, const ExfatGeometry& geo) {
  if (vol.fatBuffer) FreeMem(vol.fatBuffer);
  vol.fatBuffer = nullptr;
  vol.fatBufferSize = 0;
  if (geo.fatLength < 1 || geo.fatLength > kMaxFatSectors) return;
  const uint64_t needBytes = (uint64_t(geo.clusterCount) + 2) * 4;
  uint64_t sectors = (needBytes + 511) / 512;
  if (sectors > geo.fatLength) sectors = geo.fatLength;
  if (vol.sectorCount && vol.sectorCount != kUnknownSectorCount) {
    if (geo.fatOffset >= vol.sectorCount) return;
    if (sectors > vol.sectorCount - geo.fatOffset) sectors = vol.sectorCount - geo.fatOffset;
  }
  if (!sectors) return;
  vol.fatBuffer = static_cast<uint8_t*>(AllocMem(sectors * 512, 43));
  std::memset(vol.fatBuffer, 0, sectors * 512);
  vol.fatBufferSize = uint32_t(sectors * 512);
  reader.ReadSectors(vol.fatBuffer, geo.firstLba + geo.fatOffset, uint32_t(sectors));
}

// The allocation bitmap named by the 0x81 entry of the root's first sector, no larger than the
// cluster count needs.
void LoadBitmap(DiskReader& reader, VolumeContext& vol, const ExfatGeometry& geo) {
  if (vol.bitmapBuffer) FreeMem(vol.bitmapBuffer);
  vol.bitmapBuffer = nullptr;
  vol.bitmapBufferSize = 0;
  uint64_t bitmapLba = 0, length = 0;
  if (!FindExfatBitmap(reader, geo, &bitmapLba, &length) || length > kMaxBitmapBytes) return;
  const uint64_t sectors = (length + 511) / 512;
  vol.bitmapBuffer = static_cast<uint8_t*>(AllocMem(sectors * 512, 94));
  std::memset(vol.bitmapBuffer, 0, sectors * 512);
  vol.bitmapBufferSize = uint32_t(length);
  reader.ReadSectors(vol.bitmapBuffer, bitmapLba, uint32_t(sectors));
}

void FillBounds(VolumeContext& vol) {
  uint32_t earliest = 0, latest = 0;
  uint64_t highest = 0;
  for (uint32_t id = 6; id < vol.idLimit; ++id) {
    const FileRecord* rec = GetFileRecord(vol, id, 0);
    if (!rec || !(rec->flags & kRecInUse) || (rec->flags & kRecDirectory)) continue;
    if (rec->ctime && (!earliest || rec->ctime < earliest)) earliest = rec->ctime;
    if (rec->ctime > latest) latest = rec->ctime;
    if (rec->mtime > latest) latest = rec->mtime;
    if (rec->lba > highest) highest = rec->lba;
  }
  vol.earliestTime = earliest;
  vol.latestTime = latest;
  vol.lowestLba = vol.firstLba;
  vol.highestLba = vol.type == kVolTypeExfat ? vol.firstLba + vol.sectorCount : highest;
}

}  // namespace

bool WalkExfatVolume(ExfatRunState* state, DiskReader& reader, VolumeContext& vol) {
  ExfatGeometry geo;
  if (!ReadExfatGeometry(vol, geo)) return true;
  vol.recordsUnreadable = vol.recordsCorrupt = 0;
  LoadFat(reader, vol, geo);
  if (Stopped(state)) return false;
  LoadBitmap(reader, vol, geo);
  // Before deleted directories are read (their first cluster must be free), and again for the
  // files found in them.
  ReadDirectoryTree(state, reader, vol, geo, geo.rootCluster, kRootDirBound, kRootId, 0,
                    [&]() { ClearUnheldBits(state, reader, vol, geo); });
  ClearUnheldBits(state, reader, vol, geo);
  ReadFreedDirectoryClusters(state, reader, vol, geo);
  FillBounds(vol);
  return true;
}

bool ParseExfatVolume(ExfatRunState* state, VolumeContext& vol) {
  if (GetSoftCfg(u"ParseFileSys") != CString(u"1")) return false;
  DiskReader reader;
  if (!OpenVolumeDevice(vol, reader)) return false;
  CreateRootAndLostFolders(vol);
  WalkExfatVolume(state, reader, vol);
  SettleExfatDeletedClaims(reader, vol);
  LinkFileTree(vol, 1);
  MatchRecycleDirectories(vol);
  reader.Close();
  return true;
}
