/*
 * Finds runs of MFT-record hits that lie back to back on disk, and works out from them where an
 * NTFS volume began and its cluster size. A run that opens with the $MFT and $MFTMirr records
 * gives the cluster size from the mirror record and the start from a first-run LCN. Another run
 * gives the LBA its record 0 would have. Otherwise the cluster size comes from a slack histogram,
 * and the start is voted from directories whose INDX records list their children, as index record
 * LBA minus cluster sectors times the $INDEX_ALLOCATION LCN. A hit counts only where MftHitSummary
 * returns a summary.
 */
#include "parsefilesystem/parsentfs/mftrun.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

#include "base/heap.h"
#include "base/lereader.h"
#include "base/log.h"
#include "core/dataextent.h"
#include "core/filetypetable.h"
#include "parsefilesystem/parsentfs/ntfsrecord.h"

namespace {

constexpr unsigned kTagIndxCluster = 1757;
// Caps the in-use file records with run lists that EstimateNtfsClusterSize counts; it stops at the
// 4097th.
constexpr uint32_t kMaxClusterSamples = 4096;
// Below this many slack samples, the largest cluster size seen is taken; from it on, only a size
// backed by at least 5% of the samples.
constexpr uint32_t kSmallSampleTotal = 128;
// A directory with fewer than 3 or more than 30 children is not checked against index records.
constexpr uint32_t kMinChildren = 3;
constexpr uint32_t kMaxChildren = 30;
constexpr uint32_t kMinRefMatches = 3;
constexpr uint32_t kIndexEntryNameHead = 0x52;  // bytes of an index entry up to its name
// Runs shorter than four hits, or blocks with fewer than four MFT hits, give no start.
constexpr size_t kMinMarkedRun = 4;
constexpr uint32_t kMirrorRecords = 4;
// A directory votes only when all three flags are set: in use, a directory, and holding an
// $INDEX_ALLOCATION.
constexpr uint8_t kDirWithIndex = kMftHitInUse | kMftHitDirectory | kMftHitIndexAllocation;

bool Readable(const SectorHit& h) { return MftHitSummary(h) != nullptr; }

// The sectors of the record a summary was made of: 2, or more on a volume of larger sectors.
uint64_t RecordSectorsOf(const MftHitInfo& info) { return MftHitRecordBytes(info) / 512; }

// Logged where a hit among MFT-record hits has no summary; line is the caller's __LINE__.
void LogPointerError(uint64_t line) {
  LogSrcLine(CString(u"Pointer error ********************************"),
             CString(u"parsefilesystem/parsentfs/mftrun"), line);
}

// The first run of a summary's run list: its LCN and cluster count. False for a missing,
// undecodable or sparse first run.
bool FirstRun(const MftHitInfo& info, int64_t& lcn, uint64_t& clusters) {
  const uint8_t* runs = info.runList;
  const uint32_t length = info.runListLength;
  if (runs == nullptr || length == 0) return false;
  DataExtentList list;
  // The length is capped at the allocation the run list lies in, so decoding cannot read past it.
  if (!DecodeDataRuns(std::span<const uint8_t>(runs, std::min<uint32_t>(length, GetMemSize(runs))), list)) return false;
  const DataExtent& e = list.front();
  // A sparse first run has no LCN to place anything by.
  if (e.clusterDelta == kSparseRunMark) return false;
  lcn = e.clusterDelta;
  clusters = e.clusterCount;
  return true;
}

bool NameIsMft(const MftHitInfo& info) {
  const char16_t* name = info.name;
  // Eight bytes are the four UTF-16 characters, so the name must be exactly "$MFT".
  return name != nullptr && info.nameLength == 4 && std::memcmp(name, u"$MFT", 8) == 0;
}

// Rounds a slack sample (bytes, a multiple of 512) up to a cluster size; 0 when it is none the
// boot sector can hold.
uint32_t ClusterSectorsOfSample(uint64_t bytes) {
  const uint64_t sectors = bytes / 512;
  // Example: 1536 bytes is 3 sectors, rounded up to 4. One sector gives 1, and more than 128
  // sectors gives 0.
  for (uint32_t s = 1; s <= kMaxEstimatedClusterSectors; s *= 2)
    if (sectors <= s) return s;
  return 0;
}

// The cluster size (sectors) the $MFTMirr record shows: the mirror holds four records (8
// sectors of 1024-byte records), one cluster when clusters are larger, else as many clusters
// as it takes. 0 when the record shows none a boot sector can hold.
uint64_t MirrorClusterSectors(const MftHitInfo& mirror) {
  uint64_t s = 0;
  const uint64_t mirrorBytes = mirror.dataSize;
  const uint64_t fourRecords = uint64_t(kMirrorRecords) * MftHitRecordBytes(mirror);
  // Mirror data larger than four records fills one cluster, so its byte size is the cluster size:
  // 8192 bytes gives 16 sectors.
  if (mirrorBytes > fourRecords) {
    s = uint32_t(mirrorBytes) / 512;
  } else {
    int64_t lcn = 0;
    uint64_t clusters = 0;
    if (!FirstRun(mirror, lcn, clusters) || clusters == 0) return 0;
    // Example: four 1024-byte records are 8 sectors. Held in 1 cluster that is 8 sectors per
    // cluster, in 2 clusters it is 4.
    s = fourRecords / 512 / clusters;
  }
  return s <= kMaxEstimatedClusterSectors ? s : 0;
}

}  // namespace

bool IsMftOwnRecord(const SectorHit& hit) {
  const MftHitInfo* info = MftHitSummary(hit);
  return info != nullptr && info->recordNumber == 0 && NameIsMft(*info);
}

bool FindMftRecordRun(const std::vector<SectorHit>& hits, std::vector<SectorHit>& run, size_t& pos, size_t minHits) {
  run.clear();
  const size_t count = hits.size();
  // A run needs at least a head and one more hit.
  minHits = std::max<size_t>(minHits, 2);
  // Fewer than minHits-1 hits after pos cannot make a run. The first test also keeps count -
  // (minHits - 1) from wrapping.
  if (count < minHits - 1 || pos > count - (minHits - 1)) {
    pos = count;
    return false;
  }
  for (size_t i = pos; i < count;) {
    if (!Readable(hits[i])) {
      LogPointerError(__LINE__);
      ++i;
      continue;
    }
    const uint64_t lba = hits[i].lba;
    const MftHitInfo& head = *MftHitSummary(hits[i]);
    const int64_t number = head.recordNumber;
    // The records of one MFT are of one size.
    const uint64_t recordSectors = RecordSectorsOf(head);
    size_t last = 0;
    // Later hits may skip record numbers, but each must lie exactly at (number difference) ×
    // record sectors from the head. Example: with 2-sector records, record 100 at LBA 5000 needs
    // record 103 at 5006. Equal or falling numbers end the run.
    for (size_t j = i + 1; j < count; ++j) {
      if (!Readable(hits[j])) {
        LogPointerError(__LINE__);
        break;
      }
      // In 64 bits: LBAs and 8 times a record number above 2^31 do not wrap into a false match.
      const uint64_t lbaJ = hits[j].lba;
      const MftHitInfo& info = *MftHitSummary(hits[j]);
      const int64_t apart = int64_t(info.recordNumber) - number;
      if (RecordSectorsOf(info) != recordSectors || lbaJ < lba || apart <= 0 ||
          lbaJ - lba != uint64_t(apart) * recordSectors)
        break;
      last = j;
    }
    // last - i counts the hits after the head, so the default 51 needs 50 of them.
    if (last > i && last - i >= minHits - 1) {
      run.assign(hits.begin() + ptrdiff_t(i), hits.begin() + ptrdiff_t(last) + 1);
      pos = last + 1;
      return true;
    }
    // A start inside a failed chain would keep the same alignment and stop at the same hit with
    // fewer hits, so the search goes on after it.
    i = last != 0 ? last + 1 : i + 1;
  }
  pos = count;
  return false;
}

std::vector<MftHitRun> SplitMftHitRuns(const std::vector<SectorHit>& hits, std::vector<SectorHit>& mftHits) {
  mftHits.clear();
  for (const SectorHit& h : hits)
    if (h.kind == kKindMftRecord) mftHits.push_back(h);
  std::vector<MftHitRun> runs;
  uint64_t recordSectors = 2;  // of the current run's records
  for (size_t i = 0; i < mftHits.size(); ++i) {
    const uint64_t lba = mftHits[i].lba;
    const MftHitInfo* info = MftHitSummary(mftHits[i]);
    // A hit without a summary is treated as a 2-sector record and never starts a $MFT run.
    const uint64_t sectors = info != nullptr ? RecordSectorsOf(*info) : 2;
    if (!runs.empty()) {
      MftHitRun& r = runs.back();
      // The hit must follow the run's last record directly: a run at LBA 1000 with three 2-sector
      // hits takes its next at 1006. Record numbers are not compared. lba > firstLba keeps the
      // unsigned difference from wrapping.
      if (sectors == recordSectors && lba - r.firstLba == recordSectors * r.count && lba > r.firstLba) {
        ++r.count;
        continue;
      }
    }
    MftHitRun r;
    r.first = i;
    r.count = 1;
    r.firstLba = lba;
    r.startsWithMft = info != nullptr && NameIsMft(*info);
    recordSectors = sectors;
    runs.push_back(r);
  }
  return runs;
}

bool NtfsStartFromMftRecords(const MftHitInfo& mft, const MftHitInfo& mirror, uint64_t mftLba, uint64_t& start,
                             uint32_t& sectorsPerCluster) {
  const uint64_t s = MirrorClusterSectors(mirror);
  int64_t lcn = 0;
  uint64_t clusters = 0;
  if (s == 0 || mft.recordNumber != 0 || !NameIsMft(mft) || !FirstRun(mft, lcn, clusters) || lcn < 0) return false;
  uint64_t offset = 0;
  // Example: s = 8 and $MFT LCN 786432 give 6291456 sectors, so an MFT found at 6293504 puts the
  // volume at 2048. An overflow, or an MFT lying before that offset, gives false.
  if (__builtin_mul_overflow(s, uint64_t(lcn), &offset) || mftLba < offset) return false;
  start = mftLba - offset;
  sectorsPerCluster = uint32_t(s);
  return true;
}

bool MftRunIsNotItsMirror(const std::vector<SectorHit>& mftHits, const std::vector<SectorHit>& run, uint64_t start,
                          uint32_t sectorsPerCluster) {
  if (run.size() < 2) return false;
  const MftHitInfo* mirror = MftHitSummary(run[1]);
  const MftHitInfo* last = MftHitSummary(run.back());
  if (mirror == nullptr || last == nullptr || mirror->recordNumber != 1) return false;
  // The mirror holds its data size over the record size in records, and never fewer than four.
  const uint64_t mirrorRecords = std::max<uint64_t>(kMirrorRecords, mirror->dataSize / MftHitRecordBytes(*mirror));
  // A record number the mirror cannot hold shows that the run is the MFT.
  if (last->recordNumber >= mirrorRecords) return true;
  int64_t lcn = 0;
  uint64_t clusters = 0;
  uint64_t at = 0;
  if (!FirstRun(*mirror, lcn, clusters) || lcn < 0 ||
      __builtin_mul_overflow(uint64_t(lcn), uint64_t(sectorsPerCluster), &at) || __builtin_add_overflow(at, start, &at) ||
      at == run.front().lba)
    return false;
  // The binary search needs mftHits in LBA order.
  const auto it = std::lower_bound(mftHits.begin(), mftHits.end(), at,
                                   [](const SectorHit& h, uint64_t lba) { return h.lba < lba; });
  return it != mftHits.end() && it->lba == at && IsMftOwnRecord(*it);
}

bool DeriveNtfsStartFromMftRun(const std::vector<SectorHit>& mftHits, const MftHitRun& run, uint64_t& start) {
  if (!run.startsWithMft || run.count < 2 || run.first + 1 >= mftHits.size()) return false;
  const MftHitInfo* mft = MftHitSummary(mftHits[run.first]);
  const MftHitInfo* mirror = MftHitSummary(mftHits[run.first + 1]);
  if (mft == nullptr || mirror == nullptr) return false;
  int64_t lcn = 0;
  uint64_t clusters = 0;
  const uint64_t s = MirrorClusterSectors(*mirror);
  if (s == 0) return false;
  // The mirror is four records, or one cluster when that holds more of them.
  const uint64_t perCluster = s / RecordSectorsOf(*mirror);
  // The run is the MFT when it holds more records than the mirror can: more than four, or more
  // than one cluster's worth where a cluster holds more.
  const bool isMft = (perCluster <= kMirrorRecords && run.count > kMirrorRecords) ||
                     (perCluster > kMirrorRecords && run.count > perCluster);
  // Other runs are read as the mirror; where a cluster holds fewer than four records, that needs
  // exactly four hits.
  if (!isMft && perCluster < kMirrorRecords && run.count != kMirrorRecords) return false;
  // The MFT is placed by the $MFT record's first run, the mirror by record 1's.
  if (!FirstRun(isMft ? *mft : *mirror, lcn, clusters) || lcn < 0) return false;
  uint64_t offset = 0;
  if (__builtin_mul_overflow(s, uint64_t(lcn), &offset) || run.firstLba < offset) return false;
  start = run.firstLba - offset;
  return true;
}

std::vector<uint64_t> NtfsStartsFromMftHits(const std::vector<SectorHit>& hits) {
  std::vector<uint64_t> starts;
  std::vector<SectorHit> mftHits;
  const std::vector<MftHitRun> runs = SplitMftHitRuns(hits, mftHits);
  if (mftHits.size() < kMinMarkedRun) return starts;
  for (const MftHitRun& r : runs) {
    if (r.count < kMinMarkedRun) continue;
    if (r.startsWithMft) {
      uint64_t start = 0;
      if (DeriveNtfsStartFromMftRun(mftHits, r, start)) starts.push_back(start);
      continue;
    }
    const MftHitInfo* info = MftHitSummary(mftHits[r.first]);
    if (info == nullptr) continue;
    // Example: a run opening with record 16 at LBA 10032, with 2-sector records, gives 10000, the
    // LBA of its record 0.
    const uint64_t offset = RecordSectorsOf(*info) * uint64_t(info->recordNumber);
    if (r.firstLba > offset) starts.push_back(r.firstLba - offset);
  }
  return starts;
}

bool EstimateNtfsClusterSize(const std::vector<SectorHit>& run, uint32_t& sectorsPerCluster) {
  std::map<uint32_t, uint32_t> histogram;  // cluster sectors → samples
  uint32_t sampled = 0;
  for (const SectorHit& h : run) {
    const MftHitInfo* info = MftHitSummary(h);
    if (info == nullptr) continue;
    const uint8_t flags = info->flags;
    // Directories, free records and files without a run list tell nothing of file slack.
    if (!(flags & kMftHitInUse) || (flags & kMftHitDirectory) || info->runListLength == 0) continue;
    // The MFT grows its allocation ahead of its records, by more than a cluster: what it keeps
    // in reserve is no slack of a last cluster.
    if (info->recordNumber == 0) continue;
    // Samples are counted before the size checks below, so rejected records still use up the cap.
    if (++sampled > kMaxClusterSamples) break;
    const uint64_t allocated = info->allocatedSize, real = info->dataSize;
    if (allocated < 512 || allocated % 512 != 0 || allocated <= real || real == 0) continue;
    // The slack of the last cluster, rounded to whole sectors the file does not use.
    uint64_t slack = (allocated - real) / 512 * 512;
    if (real % 512 != 0) slack += 512;
    if (slack < 512) continue;
    if (const uint32_t s = ClusterSectorsOfSample(slack)) ++histogram[s];
  }
  if (histogram.empty()) return false;
  uint64_t total = 0;
  for (const auto& [s, n] : histogram) total += n;
  // Slack stays below one cluster, so by default the largest size seen is taken.
  uint32_t chosen = histogram.rbegin()->first;
  if (total >= kSmallSampleTotal) {
    // Example: 200 samples make 10 enough; larger sizes seen fewer than 10 times are passed over.
    const uint64_t enough = total * 5 / 100;
    for (auto it = histogram.rbegin(); it != histogram.rend(); ++it)
      if (it->second >= enough) {
        chosen = it->first;
        break;
      }
  }
  sectorsPerCluster = chosen;
  return true;
}

bool ReadIndxEntryRefs(DiskReader& reader, uint32_t sectorsPerCluster, const std::vector<SectorHit>& indxHits,
                       const MftHitInfo& dir, const std::vector<uint32_t>& children, uint64_t& lba) {
  if (children.size() < kMinChildren || children.size() > kMaxChildren) return false;
  if (sectorsPerCluster == 0 || sectorsPerCluster > kMaxEstimatedClusterSectors) return false;
  const uint64_t clusterBytes = uint64_t(sectorsPerCluster) * 512;
  const uint32_t number = dir.recordNumber;
  std::vector<uint8_t> cluster(clusterBytes);
  std::vector<uint32_t> listed;
  for (const SectorHit& h : indxHits) {
    if (h.kind != kKindIndexRecord || uint32_t(reinterpret_cast<uintptr_t>(h.detail)) != number) continue;
    std::fill(cluster.begin(), cluster.end(), 0);
    // Each candidate is read as one whole cluster at the hit's LBA; a failed read or missing
    // "INDX" magic skips it.
    if (!reader.ReadSectors(cluster.data(), h.lba, sectorsPerCluster)) continue;
    if (std::memcmp(cluster.data(), "INDX", 4) != 0) continue;
    // The entries as they lie, without the fix-up: a reference is never at a sector's end.
    listed.clear();
    LeReader r(cluster);
    // The node header begins at 0x18, and its first field is the offset of the first entry from
    // there.
    uint64_t pos = 0x18 + uint64_t(r.U32(0x18));
    while (r.Has(pos, kIndexEntryNameHead)) {
      // Index entry flags above 1 include the last-entry flag, which ends the list.
      if (r.U16(pos + 0x0C) > 1) break;
      // Only the low 32 bits of each file reference are kept. 0x51 is the name's namespace byte,
      // which must be 0 to 3.
      if (r.U8(pos + 0x51) <= 3) listed.push_back(r.U32(pos));
      const uint16_t length = r.U16(pos + 0x08);
      // A zero length would loop forever on one entry.
      if (length == 0) break;
      pos += length;
    }
    uint64_t matches = 0;
    for (uint32_t child : children)
      for (uint32_t ref : listed)
        if (child == ref) ++matches;
    // Matches are counted with duplicates. At least 3 are needed, and no fewer than the directory
    // has children.
    if (matches >= kMinRefMatches && matches >= children.size()) {
      lba = h.lba;
      return true;
    }
  }
  return false;
}

bool NtfsStartVote::Add(uint64_t candidate) {
  // After the vote finishes, later candidates change nothing.
  if (finished_) return true;
  // Until the vote finishes, Result is the latest candidate.
  result_ = candidate;
  ++voters_;
  auto it = std::find_if(table_.begin(), table_.end(), [&](const U64Triple& t) { return t.v[1] == candidate; });
  if (it != table_.end()) ++it->v[0];
  else table_.push_back(U64Triple{{1, candidate, 0}});
  // Three voters and one table entry means all three agreed.
  if (voters_ == 3 && table_.size() == 1) {
    finished_ = true;
  } else if (voters_ == 5 || voters_ == 10) {
    SortTriples(table_);
    // At 10 voters the leader wins outright; at 5 it needs at least three votes.
    if (voters_ == 10 || table_.back().v[0] >= 3) {
      result_ = table_.back().v[1];
      finished_ = true;
    }
  }
  return finished_;
}

namespace {

// The first LCN of the directory's $INDEX_ALLOCATION, read from its MFT record at lba.
bool ReadIndexAllocationLcn(DiskReader& reader, uint64_t lba, int64_t& lcn) {
  uint8_t bytes[kMaxMftRecordBytes];
  const MftRecordBuffer r = ReadSelfSizedMftRecord(reader, lba, bytes);
  if (!HasFileMagic(r)) return false;
  uint32_t off = 0, len = 0;
  // A run list shorter than three bytes cannot hold a run with an LCN.
  if (!GetRunList(r, FindAttributeOffset(r, kAttrIndexAllocation), off, len) || len < 3) return false;
  DataExtentList runs;
  if (!DecodeDataRuns(r.subspan(off, len), runs)) return false;
  const int64_t delta = runs.front().clusterDelta;
  if (delta == kSparseRunMark || delta < 0) return false;
  lcn = delta;
  return true;
}

}  // namespace

bool EstimateNtfsVolumeStart(DiskReader& reader, uint64_t& start, uint32_t& sectorsPerCluster,
                             const std::vector<SectorHit>& indxHits, const std::vector<SectorHit>& run) {
  uint32_t spc = 0;
  // The cluster size comes first, because each index record is read as one cluster.
  if (!EstimateNtfsClusterSize(run, spc) || spc == 0) return false;
  sectorsPerCluster = spc;
  // Children by parent and index records by directory, made once: looking them up per
  // directory over the whole run would be quadratic in the run's length.
  std::unordered_map<uint32_t, std::vector<uint32_t>> children;
  for (const SectorHit& h : run) {
    const MftHitInfo* info = MftHitSummary(h);
    // Children are keyed by the parent number their names give; free records are left out.
    if (info != nullptr && (info->flags & kMftHitInUse)) children[info->parentRecord].push_back(info->recordNumber);
  }
  std::unordered_map<uint32_t, std::vector<SectorHit>> indxByDir;
  for (const SectorHit& h : indxHits)
    if (h.kind == kKindIndexRecord) indxByDir[uint32_t(reinterpret_cast<uintptr_t>(h.detail))].push_back(h);
  NtfsStartVote vote;
  for (const SectorHit& h : run) {
    const MftHitInfo* info = MftHitSummary(h);
    if (info == nullptr || (info->flags & kDirWithIndex) != kDirWithIndex) continue;
    const auto records = indxByDir.find(info->recordNumber);
    if (records == indxByDir.end()) continue;
    const auto kids = children.find(info->recordNumber);
    if (kids == children.end()) continue;
    uint64_t indxLba = 0;
    if (!ReadIndxEntryRefs(reader, spc, records->second, *info, kids->second, indxLba)) continue;
    int64_t lcn = 0;
    if (!ReadIndexAllocationLcn(reader, h.lba, lcn)) continue;
    uint64_t offset = 0;
    // Example: 8-sector clusters and LCN 100 with the index record at 2848 give a start of 2048.
    if (__builtin_mul_overflow(uint64_t(spc), uint64_t(lcn), &offset) || indxLba < offset) continue;
    if (vote.Add(indxLba - offset)) break;
  }
  // Without a finished vote, the last candidate is used.
  if (vote.Voters() == 0) return false;
  start = vote.Result();
  return true;
}

bool MftStartHoldsOwnRecords(DiskReader& reader, const uint8_t* boot, uint64_t lba) {
  constexpr uint32_t kProbeRecords = 64;
  constexpr uint32_t kEnoughOwnNumbers = 16;
  // In 512-byte LBAs; the record size is the boot sector's.
  const uint64_t spc = uint64_t(boot[0x0D]) * BootSectorScale(boot);
  const uint32_t recordBytes = NtfsBootRecordBytes(boot);
  if (recordBytes == 0) return false;
  // The MFT's first cluster, stored at 0x30 of the NTFS boot sector.
  const uint64_t mftLcn = LeReader(boot, kSectorBytes).U64(0x30);
  uint64_t offset = 0, at = 0;
  if (__builtin_mul_overflow(spc, mftLcn, &offset) || __builtin_add_overflow(lba, offset, &at)) return false;
  std::vector<uint8_t> records(size_t(kProbeRecords) * recordBytes, 0);
  if (!reader.ReadSectors(records.data(), at, kProbeRecords * (recordBytes / kSectorBytes))) return false;
  uint32_t own = 0;
  for (uint32_t k = 0; k < kProbeRecords; ++k) {
    const MftRecordBuffer r = MftRecordAt(records.data() + size_t(k) * recordBytes, recordBytes);
    RepairMftRecord(r);
    // After fix-up, 0x2C holds the record's own number, which must equal its place k.
    if (LeReader(r).U32(0x2C) == k) ++own;
  }
  return own > kEnoughOwnNumbers;
}
