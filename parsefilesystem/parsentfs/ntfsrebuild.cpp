#include "parsefilesystem/parsentfs/ntfsrebuild.h"

#include <algorithm>
#include <atomic>
#include <string_view>
#include <unordered_map>

#include "app/settings.h"
#include "base/heap.h"
#include "base/lereader.h"
#include "core/filetree.h"
#include "core/filetypetable.h"
#include "core/recordtable.h"
#include "parsefilesystem/parsentfs/indxrecord.h"
#include "parsefilesystem/parsentfs/ntfsattrlist.h"
#include "parsefilesystem/parsentfs/ntfsclaims.h"
#include "parsefilesystem/parsentfs/foundmftrecord.h"
#include "parsefilesystem/parsentfs/mftrun.h"
#include "parsefilesystem/parsentfs/ntfsrecord.h"
#include "parsefilesystem/parsentfs/ntfsvolume.h"
#include "scanbase/ntfsscanregistry.h"
#include "scanbase/scanhitstore.h"

namespace {

constexpr uint32_t kMaxListedVolumes = 50;
constexpr size_t kMinEndStageMftHits = 10;
constexpr size_t kEndRunHitsPerVolume = 50;
constexpr size_t kEndRunMinHits = 128;
constexpr size_t kEndRunMaxHits = 1024;
// Records 0 to 15 are the volume's own files: every MFT holds them back to back.
constexpr size_t kSystemRecords = 16;
constexpr uint32_t kOrdinaryEntry = 3;

std::atomic<RebuiltVolumeSink> g_sink{nullptr};
std::atomic<VolumeSlotCounter> g_slots{nullptr};

void CountRecord(ScanProgress& progress, const FileRecord& rec) {
  ProgressParseCounts& c = progress.parse;
  const bool dir = rec.flags & kRecDirectory;
  if (rec.flags & kRecInUse)
    ++(dir ? c.dirsInUse : c.filesInUse);
  else
    ++(dir ? c.deletedDirs : c.deletedFiles);
  PostScanProgress(progress);
}

void StoreRecord(VolumeContext& vol, FileRecord& rec) {
  if ((rec.id == 0 && vol.idLimit >= kRecordIdEnd) || rec.id >= kRecordIdEnd || AddFileRecord(vol, rec, 0) == 0)
    FreeFileRecord(rec);
}

// The size of the records of a run of hits: its first record's (a run holds records of one
// size).
uint32_t RunRecordBytes(const std::vector<SectorHit>& run) {
  const MftHitInfo* info = run.empty() ? nullptr : MftHitSummary(run.front());
  return info != nullptr ? MftHitRecordBytes(*info) : kMftRecordBytes;
}

// The boot-sector copy names the cluster size (in 512-byte sectors) and the record size, as a
// boot sector does (2^-n bytes at 0x40).
VolumeContext MakeRebuiltVolume(const CString& devicePath, uint64_t start, uint32_t sectorsPerCluster,
                                uint64_t sectors = kUnknownSectorCount, uint32_t recordBytes = kMftRecordBytes) {
  VolumeContext v;
  ResetVolumeContext(v);
  v.firstLba = start;
  v.sectorCount = sectors;
  v.type = kVolTypeNtfs;
  v.entryClass = kOrdinaryEntry;
  v.devicePath = devicePath;
  v.bootSector[0x0D] = uint8_t(sectorsPerCluster);
  v.bootSector[0x40] = recordBytes == 4096 ? 0xF4 : recordBytes == 2048 ? 0xF5 : 0xF6;
  return v;
}

// The run's records keyed by their numbers; a later hit of a number replaces the earlier one.
// Numbers 0, 3 and 4 are ids the tree gives its own folders: those records ($MFT, $Volume,
// $AttrDef) take free ids after the others, so that no file's id is taken from it.
// A record whose attribute list names extension records is read again and joined as the walk
// of an intact volume joins it: its data runs may all sit in those records. The extension
// records are looked for through the MFT's runs when they are known, else where a contiguous
// MFT puts them, beside the base record; either way they are taken only when they carry the
// number asked for.
bool FileRecordFromListedHit(DiskReader& reader, const VolumeContext& vol, FileRecord& rec, const SectorHit& h,
                             const DataExtentList& mft) {
  const MftHitInfo* info = MftHitSummary(h);
  if (info == nullptr || !(info->flags & kMftHitAttrList)) return false;
  const uint32_t recordSectors = MftHitRecordBytes(*info) / kSectorBytes;
  uint8_t bytes[kMaxMftRecordBytes];
  const MftRecordBuffer base = MftRecordAt(bytes, MftHitRecordBytes(*info));
  if (!reader.ReadSectors(base.data(), h.lba, recordSectors)) return false;
  RepairMftRecord(base);
  const uint64_t number = LeReader(base).U32(0x2C);
  if (!HasFileMagic(base) || number != info->recordNumber) return false;
  const uint64_t baseLba = h.lba;
  const MftRecordSource source = [&](uint64_t n, MftRecordBuffer record, uint64_t* lba) {
    if (!mft.empty()) return ReadMftRecordByNumber(reader, mft, n, record, lba);
    const int64_t delta = (int64_t(n) - int64_t(number)) * int64_t(recordSectors);
    if (delta < 0 && uint64_t(-delta) > baseLba) return false;
    const uint64_t at = uint64_t(int64_t(baseLba) + delta);
    if (!reader.ReadSectors(record.data(), at, recordSectors)) return false;
    RepairMftRecord(record);
    if (!HasFileMagic(record) || LeReader(record).U32(0x2C) != uint32_t(n)) return false;
    if (lba) *lba = at;
    return true;
  };
  return ParseMftRecordJoined(reader, vol, source, base, baseLba, rec);
}

void StoreRunRecords(ScanProgress& progress, VolumeContext& vol, const std::vector<SectorHit>& run,
                     const DataExtentList& mft) {
  std::vector<FileRecord> held;
  DiskReader reader;
  const bool readable = OpenVolumeDevice(vol, reader);
  for (const SectorHit& h : run) {
    FileRecord rec;
    if (!(readable && FileRecordFromListedHit(reader, vol, rec, h, mft)) && !FileRecordFromMftHit(vol, rec, h))
      continue;
    CountRecord(progress, rec);
    if (rec.id == 0 || rec.id == 3 || rec.id == kLostFolderId) {
      rec.id = 0;
      held.push_back(rec);
      continue;
    }
    StoreRecord(vol, rec);
  }
  for (FileRecord& rec : held) StoreRecord(vol, rec);
}

// For a run that opens with the MFT's own record: the volume's start from that record's first
// cluster, and the cluster size the mirror's record shows.
bool StartFromMftRecord(const std::vector<SectorHit>& run, uint64_t& start, uint32_t& spc) {
  if (run.size() < 2) return false;
  const MftHitInfo* mft = MftHitSummary(run[0]);
  const MftHitInfo* mirror = MftHitSummary(run[1]);
  return mft != nullptr && mirror != nullptr && mirror->recordNumber == 1 &&
         NtfsStartFromMftRecords(*mft, *mirror, run[0].lba, start, spc);
}

// The run's volume start and cluster size: voted from its directories' index records, else
// (for a run that opens with the MFT's own record) from that record's first cluster and the
// mirror's cluster size, else from the place a formatter usually puts the MFT. False when none
// gives a start.
bool StartOfRun(DiskReader& reader, const std::vector<SectorHit>& indx, const std::vector<SectorHit>& run,
                uint64_t& start, uint32_t& spc) {
  if (EstimateNtfsVolumeStart(reader, start, spc, indx, run)) return true;
  if (StartFromMftRecord(run, start, spc)) return true;
  const MftHitInfo* first = MftHitSummary(run.front());
  if (first == nullptr) return false;
  const uint64_t below = MftHitRecordBytes(*first) / kSectorBytes * uint64_t(first->recordNumber) + kDefaultMftOffset;
  if (run.front().lba < below) return false;
  start = run.front().lba - below;
  spc = kDefaultRebuildClusterSectors;
  return true;
}

// Whether the MFT's runs put record number n (of recordSectors each) at lba.
bool MftPlaces(const DataExtentList& mft, uint64_t n, uint64_t lba, uint64_t recordSectors) {
  for (const DataExtent& e : mft) {
    const uint64_t records = e.sectorCount / recordSectors;
    if (n >= records) {
      n -= records;
      continue;
    }
    return !IsHoleExtent(e) && !IsUnreadableExtent(e) && e.startLba + n * recordSectors == lba;
  }
  return false;
}

constexpr size_t kMaxMftRecordCopies = 64;

// Where the MFT of the run's volume lies: the $DATA runs of the MFT's own record (number 0),
// placed at the volume's start and cluster size. The run's own record 0 is asked first, then
// the copies found elsewhere (the mirror keeps one, and a damaged MFT start leaves only that).
// Runs are taken only when they put the run's first record where it was found: otherwise the
// copy is another volume's, or the start or the cluster size is not this volume's. Empty when
// no copy fits.
DataExtentList MftExtentsOfRun(DiskReader& reader, const CString& devicePath, const std::vector<SectorHit>& all,
                               const std::vector<SectorHit>& run, uint64_t start, uint32_t spc) {
  const MftHitInfo* first = MftHitSummary(run.front());
  if (first == nullptr) return {};
  std::vector<uint64_t> copies;
  auto isRecordZero = [](const SectorHit& h) {
    const MftHitInfo* info = MftHitSummary(h);
    return info != nullptr && info->recordNumber == 0;
  };
  for (const SectorHit& h : run)
    if (isRecordZero(h)) copies.push_back(uint64_t(h.lba));
  for (const SectorHit& h : all) {
    if (copies.size() >= kMaxMftRecordCopies) break;
    const uint64_t lba = h.lba;
    if (isRecordZero(h) && std::find(copies.begin(), copies.end(), lba) == copies.end()) copies.push_back(lba);
  }
  const uint32_t recordBytes = RunRecordBytes(run);
  const VolumeContext geometry = MakeRebuiltVolume(devicePath, start, spc, kUnknownSectorCount, recordBytes);
  DataExtentList mft;
  for (uint64_t lba : copies)
    if (ReadMftDataRuns(reader, geometry, lba, mft) &&
        MftPlaces(mft, first->recordNumber, run.front().lba, recordBytes / kSectorBytes))
      return mft;
  return {};
}

// The hits (of a list in LBA order) of the records the MFT's runs hold at the places their
// numbers give them (records of recordSectors each): the indexes of those hits.
std::vector<size_t> HitsPlacedByMft(const std::vector<SectorHit>& hits, const DataExtentList& mft,
                                    uint64_t recordSectors) {
  std::vector<size_t> out;
  uint64_t first = 0;  // the number of the run's first record
  for (const DataExtent& e : mft) {
    const uint64_t records = e.sectorCount / recordSectors;
    if (first > UINT32_MAX) break;  // record numbers are 32-bit
    const uint64_t from = e.startLba;
    if (!IsHoleExtent(e) && !IsUnreadableExtent(e)) {
      auto it = std::lower_bound(hits.begin(), hits.end(), from,
                                 [](const SectorHit& h, uint64_t lba) { return h.lba < lba; });
      for (; it != hits.end() && it->lba - from < records * recordSectors; ++it) {
        const uint64_t offset = it->lba - from;
        const MftHitInfo* info = MftHitSummary(*it);
        if (info != nullptr && offset % recordSectors == 0 && MftHitRecordBytes(*info) == recordSectors * kSectorBytes &&
            info->recordNumber == first + offset / recordSectors)
          out.push_back(size_t(it - hits.begin()));
      }
    }
    first += records;
  }
  return out;
}

// A run of found records (a stretch of the hit list) and what is known of its volume before
// it is built.
struct RunPlan {
  size_t first = 0, count = 0;
  bool placed = false;  // start and spc are worked out (ok tells whether there is one)
  bool ok = false;
  uint64_t start = 0;
  uint32_t spc = 0;
  DataExtentList mft;  // where the volume's MFT lies, when its own record says so
};

// A rebuilt volume's size where a boot sector of it is still on the disk (its backup at the
// volume's end, mostly): a boot-sector hit that puts the volume's start where the run's does,
// with the run's cluster size and its MFT where the run's records lie (its first extent, or
// where the run's first record places the MFT's start). 2^48 (unknown) where none does.
uint64_t SizeFromBootHits(const std::vector<SectorHit>& hits, const std::vector<SectorHit>& run, uint64_t start,
                          uint32_t spc, const DataExtentList& mft) {
  const MftHitInfo* first = MftHitSummary(run.front());
  const uint32_t recordBytes = RunRecordBytes(run);
  const uint64_t recordSectors = recordBytes / kSectorBytes;
  std::vector<uint64_t> mftStarts;
  if (!mft.empty() && !IsHoleExtent(mft.front()) && !IsUnreadableExtent(mft.front())) mftStarts.push_back(mft.front().startLba);
  if (first != nullptr && run.front().lba >= uint64_t(first->recordNumber) * recordSectors)
    mftStarts.push_back(run.front().lba - uint64_t(first->recordNumber) * recordSectors);
  for (const SectorHit& h : hits) {
    if (h.kind != kKindNtfsBoot || h.detail == nullptr || GetMemSize(h.detail) < kSectorBytes) continue;
    const auto* boot = static_cast<const uint8_t*>(h.detail);
    if (!IsNtfsBootSector(boot) || NtfsBootRecordBytes(boot) != recordBytes) continue;
    const uint64_t total = NtfsBootTotalLbas(boot), bootSpc = uint64_t(boot[0x0D]) * BootSectorScale(boot);
    const uint64_t lba = h.lba;
    if (total == 0 || bootSpc != spc || (lba != start && (lba < start || lba - start != total))) continue;
    uint64_t at = 0;
    if (__builtin_mul_overflow(LeReader(boot, kSectorBytes).U64(0x30), bootSpc, &at) ||
        __builtin_add_overflow(at, start, &at))
      continue;
    if (std::find(mftStarts.begin(), mftStarts.end(), at) != mftStarts.end()) return total;
  }
  return kUnknownSectorCount;
}

constexpr uint32_t kBitmapRecordNumber = 6;

// Where no boot sector of a rebuilt volume is left, its $Bitmap (record 6) still tells how
// many clusters it has: a bit each, kept in 8-byte units (so up to 63 more than there are).
// Taken only where the volume so sized holds every record of the run; 2^48 (unknown) otherwise.
uint64_t SizeFromBitmapRecord(const std::vector<SectorHit>& run, uint64_t start, uint32_t spc) {
  uint64_t recordsEnd = 0;  // the end of the run's last record, as an offset from start
  for (const SectorHit& h : run) {
    const MftHitInfo* info = MftHitSummary(h);
    const uint64_t lba = h.lba;
    if (info == nullptr || lba < start) return kUnknownSectorCount;
    recordsEnd = std::max<uint64_t>(recordsEnd, lba - start + MftHitRecordBytes(*info) / kSectorBytes);
  }
  for (const SectorHit& h : run) {
    const MftHitInfo* info = MftHitSummary(h);
    if (info == nullptr || info->recordNumber != kBitmapRecordNumber || info->name == nullptr ||
        std::u16string_view(info->name, info->nameLength) != u"$Bitmap" || !(info->flags & kMftHitInUse) ||
        (info->flags & kMftHitResidentData))
      continue;
    uint64_t sectors = 0;
    if (__builtin_mul_overflow(uint64_t(info->dataSize), uint64_t(8) * spc, &sectors) || sectors < recordsEnd ||
        sectors >= kUnknownSectorCount)
      continue;
    return sectors;
  }
  return kUnknownSectorCount;
}

// No volume reaches past the end of the disk that holds it, whatever told its size.
uint64_t CapToDevice(const CString& devicePath, uint64_t start, uint64_t sectors) {
  DiskReader disk;
  if (!OpenDeviceByPath(devicePath, disk, 1) || disk.sizeBytes / kSectorBytes <= start) return sectors;
  return std::min(sectors, disk.sizeBytes / kSectorBytes - start);
}

// The MFT's first piece holds the system files' records.
bool HoldsSystemRecords(const std::vector<SectorHit>& run) {
  return std::any_of(run.begin(), run.end(), [](const SectorHit& h) {
    const MftHitInfo* info = MftHitSummary(h);
    return info != nullptr && info->recordNumber < kSystemRecords;
  });
}

}  // namespace

void BuildNtfsVolumeFromMftRun(ScanProgress& progress, const CString& devicePath, std::vector<VolumeContext>& out,
                               const std::vector<SectorHit>& run, uint64_t start, uint32_t sectorsPerCluster,
                               bool withIndexFiles, const DataExtentList& mft, uint64_t sectors) {
  if (run.empty() || sectorsPerCluster == 0 || sectorsPerCluster > kMaxEstimatedClusterSectors) return;
  if (sectors == kUnknownSectorCount) sectors = SizeFromBitmapRecord(run, start, sectorsPerCluster);
  sectors = CapToDevice(devicePath, start, sectors);
  VolumeContext vol = MakeRebuiltVolume(devicePath, start, sectorsPerCluster, sectors, RunRecordBytes(run));
  StoreRunRecords(progress, vol, run, mft);
  CreateRootAndLostFolders(vol);
  if (withIndexFiles) {
    ComputeNtfsVolumeTimeBounds(vol);
    AddIndxOnlyFiles(vol);
  }
  SettleRebuiltNtfsDeletedClaims(vol);
  LinkFileTree(vol, 1);
  CompactFileRecords(vol);
  out.push_back(vol);
}

void BuildNtfsVolumeFromMftHits(ScanProgress& progress, const CString& devicePath, std::vector<VolumeContext>& out,
                                const std::vector<SectorHit>& run) {
  if (run.empty()) return;
  const MftHitInfo* first = MftHitSummary(run.front());
  if (first == nullptr) return;
  const uint64_t lba = run.front().lba;
  // The MFT was where a formatter puts it: record 0 at sector 0x600000 of the volume.
  const uint64_t below = MftHitRecordBytes(*first) / kSectorBytes * uint64_t(first->recordNumber) + kDefaultMftOffset;
  if (lba < below) return;
  VolumeContext probe = MakeRebuiltVolume(devicePath, lba - below, kDefaultRebuildClusterSectors);
  DiskReader reader;
  if (!OpenVolumeDevice(probe, reader)) return;
  BuildNtfsVolumeFromMftRun(progress, devicePath, out, run, lba - below, kDefaultRebuildClusterSectors, false);
  reader.Close();
}

bool BuildNtfsVolumesFromMftHits(const CString& devicePath, std::vector<VolumeContext>& out,
                                 const std::vector<SectorHit>& hits, uint32_t maxVolumes) {
  out.clear();
  ScanProgress progress = MakeScanProgress(kProgressParse);
  std::vector<SectorHit> run;
  for (size_t pos = 0; pos < hits.size();) {
    if (!FindMftRecordRun(hits, run, pos)) continue;
    if (run.size() < kScanTimeRunHits) continue;
    BuildNtfsVolumeFromMftHits(progress, devicePath, out, run);
    if (out.size() > maxVolumes) break;
  }
  return !out.empty();
}

uint32_t ScanTimeRebuildRoom(uint32_t slots, size_t hits) {
  if ((slots > 10 && hits < 1024) || (slots > 20 && hits < 10240) || slots >= kMaxListedVolumes) return 0;
  return kMaxListedVolumes - slots;
}

void SetRebuiltVolumeSink(RebuiltVolumeSink sink) { g_sink.store(sink); }
void SetVolumeSlotCounter(VolumeSlotCounter counter) { g_slots.store(counter); }

void AddNtfsVolumesFromMftHits(std::atomic<uint32_t>* state, const std::vector<SectorHit>& hits) {
  const VolumeSlotCounter slots = g_slots.load();
  const uint32_t room = ScanTimeRebuildRoom(slots ? slots() : 0, hits.size());
  if (room == 0) return;
  const VolumeContext target = CopyScanTarget();
  std::vector<VolumeContext> built;
  if (!BuildNtfsVolumesFromMftHits(target.devicePath, built, hits, room)) return;
  const RebuiltVolumeSink sink = g_sink.load();
  for (VolumeContext& v : built) {
    v.diskNumber = target.diskNumber;
    v.deviceSectors = target.deviceSectors;
    v.foundBy = kFoundByRebuild;
    if (sink) sink(state, v);
    else FreeAllFileRecords(v);
  }
}

size_t EndRebuildRunThreshold(size_t volumes) {
  return std::clamp(kEndRunHitsPerVolume * volumes, kEndRunMinHits, kEndRunMaxHits);
}

void RebuildNtfsFromFragments(DiskReader& reader, const CString& devicePath, std::vector<VolumeContext>& volumes,
                              const std::vector<SectorHit>& hits) {
  if (GetSoftCfg(u"ParseFileSys") != CString(u"1")) return;
  PostProgressText(GetLangStr(u"PrepairRecoverFile"), GetLangStr(u"FindFileByFragFileSys"), CString());
  ScanProgress progress = MakeScanProgress(kProgressParse);
  std::vector<SectorHit> indx, mft;
  for (const SectorHit& h : hits) {
    if (h.kind == kKindIndexRecord) indx.push_back(h);
    else if (h.kind == kKindMftRecord) mft.push_back(h);
  }
  if (mft.size() < kMinEndStageMftHits) return;
  const VolumeContext target = CopyScanTarget();
  // A run is a stretch of the list: kept as its place, its hits copied when it is worked on.
  std::vector<RunPlan> runs;
  std::vector<SectorHit> run;
  // A small volume's MFT holds fewer records than a run needs; its run is taken from the system
  // records on when it opens with the MFT's own record, and built only when that record's runs
  // place it (below).
  for (size_t pos = 0; pos < mft.size();) {
    if (!FindMftRecordRun(mft, run, pos, kSystemRecords)) continue;
    if (run.size() < kMinMftRunHits && !IsMftOwnRecord(run.front())) continue;
    RunPlan p;
    p.first = pos - run.size();
    p.count = run.size();
    runs.push_back(p);
  }
  auto hitsOf = [&](const RunPlan& p) {
    const auto from = mft.begin() + std::ptrdiff_t(p.first);
    return std::vector<SectorHit>(from, from + std::ptrdiff_t(p.count));
  };
  // A volume whose MFT lies in pieces leaves a run of records per piece (or pieces too short
  // for a run), and only the MFT's own record knows where the pieces lie: the run of its first
  // piece takes every record the MFT's runs place, wherever on the disk it lies.
  std::unordered_map<uint64_t, size_t> placedBy;  // a hit's LBA → the run whose MFT holds it
  std::vector<std::vector<size_t>> placed(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    RunPlan& p = runs[i];
    run = hitsOf(p);
    if (!HoldsSystemRecords(run)) continue;
    p.placed = true;
    p.ok = StartOfRun(reader, indx, run, p.start, p.spc);
    if (!p.ok) continue;
    p.mft = MftExtentsOfRun(reader, devicePath, mft, run, p.start, p.spc);
    // A vote from a misjudged cluster size places no MFT; the MFT's own record may.
    uint64_t start = 0;
    uint32_t spc = 0;
    if (p.mft.empty() && StartFromMftRecord(run, start, spc) && (start != p.start || spc != p.spc)) {
      DataExtentList own = MftExtentsOfRun(reader, devicePath, mft, run, start, spc);
      if (!own.empty()) {
        p.start = start;
        p.spc = spc;
        p.mft = std::move(own);
      }
    }
    for (size_t k : HitsPlacedByMft(mft, p.mft, RunRecordBytes(run) / kSectorBytes))
      if (placedBy.try_emplace(uint64_t(mft[k].lba), i).second) placed[i].push_back(k);
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    RunPlan& p = runs[i];
    run = hitsOf(p);
    std::erase_if(run, [&](const SectorHit& h) {
      const auto it = placedBy.find(uint64_t(h.lba));
      return it != placedBy.end() && it->second != i;
    });
    if (!placed[i].empty()) {
      for (size_t k : placed[i]) run.push_back(mft[k]);
      auto before = [](const SectorHit& a, const SectorHit& b) { return a.lba < b.lba; };
      auto same = [](const SectorHit& a, const SectorHit& b) { return a.lba == b.lba; };
      std::stable_sort(run.begin(), run.end(), before);
      run.erase(std::unique(run.begin(), run.end(), same), run.end());
    }
    // A short run counts when the MFT's own record places it and it is not the mirror: that is
    // a small volume's MFT, not stray records left in a file.
    if (run.empty()) continue;
    if (run.size() < EndRebuildRunThreshold(volumes.size()) &&
        (p.mft.empty() || !MftRunIsNotItsMirror(mft, run, p.start, p.spc)))
      continue;
    if (!p.placed) p.ok = StartOfRun(reader, indx, run, p.start, p.spc);
    if (!p.ok) continue;
    const size_t before = volumes.size();
    BuildNtfsVolumeFromMftRun(progress, devicePath, volumes, run, p.start, p.spc, true, p.mft,
                              SizeFromBootHits(hits, run, p.start, p.spc, p.mft));
    for (size_t k = before; k < volumes.size(); ++k) {
      volumes[k].diskNumber = target.diskNumber;
      volumes[k].deviceSectors = target.deviceSectors;
    }
  }
}

void RebuildNtfsFromLoadedHits(std::atomic<uint32_t>* state) {
  std::vector<SectorHit> all;
  CollectAllHits(all, true);
  const std::vector<MftExtentRange>& extents = KnownMftExtents();
  std::vector<SectorHit> kept;
  size_t last = SIZE_MAX;  // the extent that held the previous hit is tried first
  for (const SectorHit& h : all) {
    if (h.kind != kKindMftRecord) continue;
    const uint64_t lba = h.lba;
    auto inside = [&](size_t i) { return lba >= extents[i].startLba && lba - extents[i].startLba < extents[i].sectors; };
    bool known = last != SIZE_MAX && inside(last);
    for (size_t i = 0; i < extents.size() && !known; ++i)
      if (inside(i)) {
        known = true;
        last = i;
      }
    if (!known) kept.push_back(h);
  }
  if (!kept.empty()) AddNtfsVolumesFromMftHits(state, kept);
}
