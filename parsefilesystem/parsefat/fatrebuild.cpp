#include "parsefilesystem/parsefat/fatrebuild.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <unordered_set>

#include "base/heap.h"
#include "base/log.h"
#include "core/filetree.h"
#include "core/recordtable.h"
#include "parsefilesystem/parsefat/fatclaims.h"
#include "parsefilesystem/parsefat/fatdircontinue.h"
#include "parsefilesystem/parsefat/fatformat.h"
#include "parsefilesystem/parsefat/fatknownlba.h"
#include "parsefilesystem/parsefat/fatlostdirs.h"
#include "parsefilesystem/parsefat/fatrelocate.h"
#include "parsefilesystem/parsefat/fatsectorcheck.h"
#include "parsefilesystem/parsefat/fatvalidate.h"
#include "parsefilesystem/parsefat/fatvolume.h"

namespace {

constexpr uint8_t kKindFatTable = 228;
constexpr uint64_t kMaxTableBytes = 0x4000000;        // one table copy: 64 MiB
constexpr uint64_t kTableWindow = 0x23000;             // sectors a table may lie before its root
constexpr uint32_t kMatchesWanted = 32;
constexpr uint32_t kMaxMatchDepth = 64;
constexpr uint32_t kChainEnd = 0x0FFFFFFF;
constexpr uint32_t kLastDataCluster = 0x0FFFFFEF;
constexpr uint32_t kSpcChoices[] = {1, 2, 4, 8, 16, 32, 64, 128};

bool IsDotRun(const FatDirRun& r) { return r.info != nullptr && r.info->sectorKind == 2; }

bool GroupHasLba(const std::vector<FatDirRun>& group, uint64_t lba) {
  return std::any_of(group.begin(), group.end(), [&](const FatDirRun& r) { return r.lba == lba; });
}

// The table entry of cluster c; 0 past the candidate's bytes.
uint32_t TableEntry(const FatTableCandidate& t, uint64_t c) {
  return LeReader(t.bytes, size_t(t.sectors) * 512).U32(size_t(c) * 4);
}

bool AllZero(const uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// The check of a 512-byte sector of a directory cluster, made at its first entry.
bool SectorLooksLikeEntries(const uint8_t* e) {
  if (e[0] == 0) return AllZero(e, 512);
  const uint8_t attr = e[11];
  if (attr == 0x08 || attr == 0x28) return IsFatVolumeLabelEntry(e) && ValidateFatDirEntries(e + 32, 480);
  if (attr == kFatAttrLongName) {
    const uint8_t seq = e[0] == kFatDeletedByte ? uint8_t(kFatDeletedByte) : uint8_t((e[0] & 0x0F) + 1);
    return ValidateFatLfnRun(e, 512, seq, e[13]);
  }
  return ValidateFatEntryRun(e, 512);
}

// The first cluster of an entry the match looks at, or 0 for one it passes over.
uint32_t MatchedCluster(const uint8_t* e, uint32_t index, uint64_t tableEntries) {
  const uint8_t attr = e[11];
  if (attr == kFatAttrLabel || attr == kFatAttrLongName || e[0] == kFatDeletedByte) return 0;
  if (index < 2 && (attr & kFatAttrDirectory) && e[0] == '.') return 0;
  const uint32_t c = FatEntryFirstCluster(e);
  return c >= 2 && c < tableEntries ? c : 0;
}

bool MatchFatDirChain(DiskReader& reader, const std::vector<FatDirRun>& group, uint64_t lba, uint32_t spc,
                      const FatTableCandidate& table, uint32_t& counter, uint32_t depth) {
  if (!GroupHasLba(group, lba)) return true;
  if (depth >= kMaxMatchDepth) return false;
  const uint32_t bytes = spc * 512;
  auto* buf = static_cast<uint8_t*>(AllocMem(bytes, 173));
  reader.ReadSectors(buf, lba, spc);
  const bool ok = MatchFatDirCluster(reader, group, buf, bytes, spc, table, counter, depth + 1);
  FreeMem(buf);
  return ok;
}

// The table copies a FAT32 volume keeps right before its data area: two of F sectors each
// (at start − 2F and start − F) or one ending at start. The sectors before the data start are
// searched backwards for table starts (the scan's table hits miss a copy whose end it could not
// measure, as a damaged one); the data start from the votes says which of them belong to this
// volume: a second copy starts as far behind the first as the data area behind it.
constexpr uint64_t kSearchChunkSectors = 0x4000;

bool FindTableBeforeStart(DiskReader& reader, const std::vector<FatTableCandidate>& candidates, uint64_t start,
                          uint64_t& first, uint64_t& sectors, uint32_t& copies) {
  const uint64_t lowest = start > kTableWindow ? start - kTableWindow : 0;
  std::set<uint64_t> seen;
  // A position p with its partner: as the first copy its second lies halfway to the data start;
  // as the second copy its first lies as far before it as it lies before the data start.
  auto pairWith = [&](uint64_t p) {
    const uint64_t d = start - p;
    if (d % 2 == 0 && seen.count(p + d / 2)) {
      first = p;
      sectors = d / 2;
      return true;
    }
    if (p >= lowest + d && seen.count(p - d)) {
      first = p - d;
      sectors = d;
      return true;
    }
    return false;
  };
  for (const FatTableCandidate& t : candidates)
    if (t.lba < start && t.lba >= lowest) seen.insert(t.lba);
  for (uint64_t p : seen)
    if (pairWith(p)) {
      copies = 2;
      return true;
    }
  std::vector<uint8_t> chunk(kSearchChunkSectors * 512);
  for (uint64_t end = start; end > lowest;) {
    const uint64_t from = std::max(lowest, end > kSearchChunkSectors ? end - kSearchChunkSectors : 0);
    if (reader.ReadSectors(chunk.data(), from, uint32_t(end - from)))
      for (uint64_t k = end - from; k-- > 0;) {
        // A table a parse has loaded belongs to a volume that is not lost.
        if (!IsFat32TableStart(chunk.data() + k * 512) || TestKnownFatLba(from + k, false)) continue;
        seen.insert(from + k);
        if (pairWith(from + k)) {
          copies = 2;
          return true;
        }
      }
    end = from;
  }
  if (seen.empty()) return false;
  first = *seen.rbegin();
  sectors = start - first;
  copies = 1;
  return true;
}

// Where a rebuilt volume's table copies lie: the first one's LBA, the sectors of each (the step
// from one to the next) and how many there are.
struct FatTablePlace {
  uint64_t first = 0, sectors = 0;
  uint32_t copies = 0;
};

// Reads the table copies of a rebuilt volume into its FAT buffer: a first copy whose start no
// longer looks like a table gives way to the second; a second that differs from the first is
// kept behind it, for the chains the first lost. The copies must agree with the directories
// found: the root cluster and every "." run's own cluster are in use in one of them. place
// receives where the copies lie.
bool LoadTableBeforeStart(DiskReader& reader, const std::vector<FatDirRun>& group,
                          const std::vector<FatTableCandidate>& candidates, uint64_t start, VolumeContext& vol,
                          FatTablePlace& place) {
  uint64_t first = 0, sectors = 0;
  uint32_t copies = 0;
  if (!FindTableBeforeStart(reader, candidates, start, first, sectors, copies)) return false;
  place = FatTablePlace{first, sectors, copies};
  const uint64_t step = sectors;  // from the first copy to the second
  sectors = std::min<uint64_t>(sectors, kMaxFatLoadSectors);
  if (sectors == 0) return false;
  const uint64_t bytes = sectors * 512;
  auto* buf = static_cast<uint8_t*>(AllocMem(bytes * 2 + 4, 571));
  std::memset(buf, 0, size_t(bytes * 2 + 4));
  bool ok1 = reader.ReadSectors(buf, first, uint32_t(sectors)) && IsFat32TableStart(buf);
  bool ok2 = copies == 2 && reader.ReadSectors(buf + bytes, first + step, uint32_t(sectors)) &&
             IsFat32TableStart(buf + bytes);
  if (!ok1 && ok2) {
    std::memmove(buf, buf + bytes, size_t(bytes));
    ok1 = true;
    ok2 = false;
  }
  if (!ok1) {
    FreeMem(buf);
    return false;
  }
  const bool mirror = ok2 && std::memcmp(buf, buf + bytes, size_t(bytes)) != 0;
  LeReader firstCopy(buf, size_t(bytes)), secondCopy(buf + bytes, size_t(bytes));
  auto inUse = [&](uint64_t c) {
    if (!firstCopy.Has(size_t(c) * 4, 4)) return false;
    return firstCopy.U32(size_t(c) * 4) != 0 || (mirror && secondCopy.U32(size_t(c) * 4) != 0);
  };
  // Deleted folders leave "." runs whose clusters are free again: most, not all, must be in use.
  size_t dots = 0, used = 0;
  for (const FatDirRun& r : group)
    if (IsDotRun(r)) {
      ++dots;
      used += inUse(r.info->ownCluster) ? 1 : 0;
    }
  // A lone copy has no partner to confirm its place: every "." run must agree with it.
  if (!inUse(2) || used * 2 < dots || (copies == 1 && used < dots)) {
    FreeMem(buf);
    return false;
  }
  vol.fatBuffer = buf;
  vol.fatBufferSize = uint32_t(bytes);
  vol.fatMirrorSize = mirror ? uint32_t(bytes) : 0;
  WriteLogFmt(u"FAT table before the data start: Lba: %llu  Sectors: %llu  Copies: %u",
              (unsigned long long)first, (unsigned long long)sectors, copies);
  return true;
}

void ResetForRebuild(VolumeContext& v, uint64_t start, uint32_t spc) {
  ResetVolumeContext(v);
  v.type = kVolTypeFat32Rebuilt;
  v.firstLba = start;
  v.bootSector[0x0D] = uint8_t(spc);
  v.bootSector[0x2C] = 2;
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The FSInfo sector a formatter writes into sector 1 of a FAT32 volume, and again 6 sectors
// later beside the backup boot sector.
bool IsFsInfoSector(const uint8_t* s) {
  LeReader r(s, 512);
  return r.U32(0) == 0x41615252 && r.U32(484) == 0x61417272 && r.U32(508) == 0xAA550000;
}

// A volume's reserved sectors lie before its first table copy, at most 0xFFFF of them.
constexpr uint64_t kReservedWindow = 0xFFFF;

// Where a FAT32 volume whose boot sectors are gone began: the sector before its FSInfo sector,
// the one nearest before its first table copy at firstFat, in its reserved area. Where the
// copy of the FSInfo sector stands 6 of the volume's sectors behind another, their distance
// tells the size of the sectors, and so where sector 1 lies after sector 0; a lone one is
// taken as the first, in a volume of 512-byte sectors. False where no FSInfo sector stands
// there, or where the start it gives leaves more sectors before firstFat than window (the
// reserved sectors the boot sector's 16-bit field can name: one at the window's far end).
// Without a table copy, firstFat is the data start and the window takes the copies in as well.
bool FindFsInfoStart(DiskReader& reader, uint64_t firstFat, uint64_t& start, uint64_t window = kReservedWindow) {
  const uint64_t lowest = firstFat > window ? firstFat - window : 0;
  std::vector<uint64_t> found;  // descending
  std::vector<uint8_t> chunk(kSearchChunkSectors * 512);
  for (uint64_t end = firstFat; end > lowest;) {
    const uint64_t from = std::max(lowest, end > kSearchChunkSectors ? end - kSearchChunkSectors : 0);
    if (reader.ReadSectors(chunk.data(), from, uint32_t(end - from)))
      for (uint64_t k = end - from; k-- > 0;)
        if (IsFsInfoSector(chunk.data() + k * 512)) found.push_back(from + k);
    end = from;
  }
  if (found.empty() || found.front() == 0) return false;
  const uint64_t nearest = found.front();
  start = nearest - 1;
  for (uint64_t scale : {1, 2, 4, 8})
    if (nearest >= 7 * scale && std::count(found.begin(), found.end(), nearest - 6 * scale) != 0) {
      start = nearest - 7 * scale;
      break;
    }
  return firstFat - start <= window;
}

// The reserved sectors a formatter gives a FAT32 volume ahead of its first table copy.
constexpr uint64_t kUsualReservedSectors = 32;

// Where a FAT32 volume began whose reserved area is wiped (its FSInfo sectors with its boot
// sectors): the usual 32 sectors before its first table copy, where those sectors are all there
// and hold nothing (a wiped reserved area reads as zeros; anything else may be another volume's
// or a file's, and then the table copy is the first thing known of the volume).
bool UsualReservedStart(DiskReader& reader, uint64_t firstFat, uint64_t& start) {
  if (firstFat < kUsualReservedSectors) return false;
  std::vector<uint8_t> area(kUsualReservedSectors * 512);
  if (!reader.ReadSectors(area.data(), firstFat - kUsualReservedSectors, uint32_t(kUsualReservedSectors)) ||
      std::any_of(area.begin(), area.end(), [](uint8_t b) { return b != 0; }))
    return false;
  start = firstFat - kUsualReservedSectors;
  return true;
}

// The sectors from first up to the disk's end (sectors itself where the disk's size is unknown
// or first lies past it).
uint64_t CapToDisk(const DiskReader& reader, uint64_t first, uint64_t sectors) {
  if (reader.lastLba < 0 || uint64_t(reader.lastLba) < first) return sectors;
  return std::min<uint64_t>(sectors, uint64_t(reader.lastLba) + 1 - first);
}

// The boot-sector copy of a rebuilt volume that begins at first and whose data area starts at
// dataStart: the sectors between are reserved ones, and what the 16-bit field cannot name one
// table copy.
void DescribeSpanBeforeData(VolumeContext& vol, uint64_t first, uint64_t dataStart) {
  const uint64_t span = dataStart - first;
  const uint64_t reserved = std::min(span, kReservedWindow);
  vol.bootSector[0x0E] = uint8_t(reserved);
  vol.bootSector[0x0F] = uint8_t(reserved >> 8);
  vol.bootSector[0x10] = span > reserved ? 1 : 0;
  PutLe32(vol.bootSector + 0x24, uint32_t(span - reserved));
}

// The place and size of a volume rebuilt with its table copies found before its data start:
// it begins where its FSInfo sector says, else the usual reserved sectors before its first
// table copy where those are wiped, else at that copy, and its boot-sector
// copy describes that layout (reserved sectors up to the table, the copies, their size), so its
// data area stays where the directories put it. It reaches as far as the table has entries
// for clusters, and no further than the disk.
void PlaceRebuiltFat32(DiskReader& reader, const FatTablePlace& table, uint64_t dataStart, uint32_t spc,
                       VolumeContext& vol) {
  uint64_t first = table.first;
  if (uint64_t known = 0; FindFsInfoStart(reader, table.first, known) || UsualReservedStart(reader, table.first, known))
    first = known;
  const uint64_t reserved = table.first - first;  // at most kReservedWindow
  vol.firstLba = first;
  vol.bootSector[0x0E] = uint8_t(reserved);
  vol.bootSector[0x0F] = uint8_t(reserved >> 8);
  vol.bootSector[0x10] = uint8_t(table.copies);
  PutLe32(vol.bootSector + 0x24, uint32_t(table.sectors));
  // Entries 0 and 1 of a table name no cluster. Each factor is below 2^32.
  const uint64_t clusters = table.sectors * 128 - 2;
  vol.sectorCount = CapToDisk(reader, first, dataStart - first + clusters * spc);
}

// Where a FAT32 volume began whose reserved area and table copies are all wiped (boot, FSInfo
// and backup sectors with the tables): nothing of it is left before its data area at
// dataStart. A volume that reaches the disk's end, as a card's or a disk's one volume does, has
// as many clusters as the disk holds from there; the usual 32 reserved sectors and two copies
// of a table with an entry for each of them (and the two entries before cluster 2) put its
// start that far before the data area. A formatter sizes the table from the whole volume, so a
// little larger than its clusters need: the table sizes from what they need up to a 64th more
// (and 8 sectors) are tried, smallest first, and the first that puts the start where volumes
// are placed (sector 0, sector 63, a whole MiB) with every sector from there up to the data
// area reading zeros is taken. A volume that ends before the disk does (a partition short of
// the disk's end, an image with a few sectors behind its volume) has a smaller table: where no
// size up to the disk's end fits, the smaller ones are tried, largest first, down to the table
// that still names the highest cluster the volume's folders use. False where the disk's size
// is unknown or no size fits.
bool WipedLayoutStart(DiskReader& reader, uint64_t dataStart, uint32_t spc, uint64_t highestNamed, uint64_t& start,
                      uint64_t& tableSectors) {
  if (reader.lastLba < 0 || spc == 0 || uint64_t(reader.lastLba) < dataStart) return false;
  const uint64_t clusters = (uint64_t(reader.lastLba) + 1 - dataStart) / spc;
  if (clusters == 0 || clusters > kLastDataCluster - 1) return false;
  const uint64_t fewest = (clusters + 2 + 127) / 128;
  const uint64_t most = fewest + fewest / 64 + 8;
  // Entries 0 up to the highest cluster named, one sector at least.
  const uint64_t least = std::max<uint64_t>(1, (std::min(highestNamed, clusters + 1) + 1 + 127) / 128);
  // The sectors from the earliest start that can fit up to the data area, within what a table
  // may take before its root.
  const uint64_t reach = std::min<uint64_t>(kUsualReservedSectors + 2 * most, kTableWindow + kReservedWindow);
  const uint64_t lowest = dataStart > reach ? dataStart - reach : 0;
  uint64_t zerosFrom = dataStart;  // every sector from here up to the data area reads zeros
  std::vector<uint8_t> chunk(kSearchChunkSectors * 512);
  for (uint64_t end = dataStart; end > lowest && zerosFrom == end;) {
    const uint64_t from = std::max(lowest, end > kSearchChunkSectors ? end - kSearchChunkSectors : 0);
    if (!reader.ReadSectors(chunk.data(), from, uint32_t(end - from))) break;
    for (uint64_t k = end - from; k-- > 0;) {
      const uint8_t* sector = chunk.data() + k * 512;
      if (std::any_of(sector, sector + 512, [](uint8_t b) { return b != 0; })) break;
      zerosFrom = from + k;
    }
    end = from;
  }
  auto placed = [&](uint64_t f) {
    const uint64_t s = dataStart - (kUsualReservedSectors + 2 * f);
    if (s != 0 && s != 63 && s % 2048 != 0) return false;
    start = s;
    tableSectors = f;
    return true;
  };
  for (uint64_t f = fewest; f <= most; ++f) {
    const uint64_t span = kUsualReservedSectors + 2 * f;
    if (span > dataStart || dataStart - span < zerosFrom) break;
    if (placed(f)) return true;
  }
  // Smaller tables start nearer the data area: the first that lies on wiped sectors stays on them.
  for (uint64_t f = std::min(fewest, most + 1); f-- > least;) {
    const uint64_t span = kUsualReservedSectors + 2 * f;
    if (span > dataStart || dataStart - span < zerosFrom) continue;
    if (placed(f)) return true;
  }
  return false;
}

// The place and size of a volume rebuilt without any table copy: it begins where its FSInfo
// sector says (the copies lay between it and the data area, within the window a table may lie
// before its root), else where the usual layout of a volume up to the disk's end puts it when
// everything before its data area is wiped, else at its data area. Its table had at most as
// many entries as the sectors before the data area hold, and no more than a FAT32 entry can
// name; its clusters reach no further than the disk.
void PlaceRebuiltFat32WithoutTable(DiskReader& reader, uint64_t dataStart, uint32_t spc, uint64_t highestNamed,
                                   VolumeContext& vol) {
  uint64_t first = dataStart;
  uint64_t clusters = kLastDataCluster - 1;
  uint64_t tableSectors = 0;
  // The boot sector and the FSInfo sector come before the table copies, which take a sector at
  // least: an FSInfo sector with less room behind it is not this volume's.
  if (uint64_t known = 0; FindFsInfoStart(reader, dataStart, known, kTableWindow + kReservedWindow) &&
                          dataStart - known > 2) {
    first = known;
    // Each factor is below 2^32.
    clusters = std::min<uint64_t>(clusters, (dataStart - first - 2) * 128 - 2);
  } else if (WipedLayoutStart(reader, dataStart, spc, highestNamed, known, tableSectors)) {
    first = known;
    clusters = std::min<uint64_t>(clusters, tableSectors * 128 - 2);
  }
  vol.firstLba = first;
  DescribeSpanBeforeData(vol, first, dataStart);
  vol.sectorCount = CapToDisk(reader, first, dataStart - first + clusters * spc);
}

// Without a table nothing says where a file goes on after its first cluster: it is read as
// consecutive clusters, which holds only for an unfragmented file. A live file of more than one
// cluster is marked as possibly incomplete, never given out as whole.
void MarkUnchainedFat32Files(VolumeContext& vol) {
  if (vol.type != kVolTypeFat32Rebuilt || (vol.fatBuffer && vol.fatBufferSize)) return;
  const uint64_t clusterBytes = uint64_t(vol.bootSector[0x0D]) * 512;
  for (uint32_t id = kRootId + 1; id < vol.idLimit; ++id) {
    FileRecord* r = GetFileRecord(vol, id, 0);
    if (!r || (r->flags & kRecDirectory) || !(r->flags & kRecInUse)) continue;
    const uint64_t size = r->size;
    if (size > clusterBytes) r->flags = uint16_t(r->flags | kRecDamaged);
  }
}

void RebuildFat32ByTable(DiskReader& reader, const std::vector<FatDirRun>& runs,
                         const std::vector<FatDataStartVote>& votes, const std::vector<FatTableCandidate>& candidates,
                         std::vector<VolumeContext>& volumes) {
  for (const FatDirRun& root : runs) {
    if (IsDotRun(root) || root.info == nullptr) continue;
    for (const FatDataStartVote& v : votes) {
      if (v.start != root.lba) continue;
      std::vector<FatDirRun> group{root};
      if (!SelectFatDirRunsForStart(runs, root.lba, v.spc, group) && !(v.confirmed && group.size() >= 2)) continue;
      int32_t index = -1;
      if (!MatchFatTable(reader, group, uint32_t(v.spc), candidates, index)) index = -1;
      VolumeContext vol;
      if (BuildFat32VolumeFromHits(reader, group, candidates, index, root.lba, uint32_t(v.spc), vol, &runs))
        volumes.push_back(vol);
    }
  }
}

void RebuildFat32WithoutTable(DiskReader& reader, const std::vector<FatDirRun>& runs,
                              const std::vector<FatDataStartVote>& votes,
                              const std::vector<FatTableCandidate>& candidates, std::vector<VolumeContext>& volumes) {
  std::vector<FatDirRun> pending;
  for (const FatDirRun& r : runs)
    if (IsDotRun(r) && !TestKnownFatLba(r.lba, false)) pending.push_back(r);
  std::vector<FatDirRun> group;
  uint64_t start = 0;
  uint32_t spc = 0;
  while (NextFatVoteGroup(pending, votes, group, start, spc)) {
    VolumeContext vol;
    if (BuildFat32VolumeFromHits(reader, group, candidates, -1, start, spc, vol, &runs)) volumes.push_back(vol);
  }
}

// A card with few folders (a camera's DCIM and one folder in it) gives too few "." runs for a
// vote of its own. Its start and cluster size are still taken when the directories found prove
// them on their own: the root stands at the data start (cluster 2, where formatters put it) as
// a directory run, every "." run of the vote names as its parent either the root (0) or the
// own cluster of another of them, one of them is a child of the root whose cluster lies among
// the clusters the root's entries name, and none of them is claimed by a vote already taken.
bool ConfirmSmallVote(const FatDirHitInfo& root, const std::vector<const FatDirRun*>& dots,
                      const std::set<uint64_t>& claimed) {
  if (root.lowestCluster < 2 || dots.empty()) return false;
  std::set<uint32_t> own;
  for (const FatDirRun* r : dots) {
    if (claimed.count(r->lba)) return false;
    own.insert(r->info->ownCluster);
  }
  bool rootChild = false;
  for (const FatDirRun* r : dots) {
    const uint32_t self = r->info->ownCluster, parent = r->info->parentCluster;
    if (parent == 0) {
      if (self < root.lowestCluster || self > root.highestCluster) return false;
      rootChild = true;
    } else if (parent == self || !own.count(parent)) {
      return false;
    }
  }
  return rootChild;
}

// Each "." run under each cluster size: the data start that puts the run at its own cluster
// (runs whose cluster number cannot be a data cluster, or that would put the start before the
// volume, give none).
template <class Visit>
void ForEachDotReading(const std::vector<FatDirRun>& runs, Visit visit) {
  for (const FatDirRun& r : runs) {
    if (!IsDotRun(r)) continue;
    const uint32_t own = r.info->ownCluster;
    if (own < 2 || own > kLastDataCluster) continue;
    for (uint32_t s : kSpcChoices) {
      const uint64_t x = uint64_t(own - 2) * s;
      if (r.lba >= x) visit(r, r.lba - x, uint64_t(s));
    }
  }
}

void AddConfirmedSmallVotes(const std::vector<FatDirRun>& runs, const std::vector<FatDataStartVote>& weak,
                            std::vector<FatDataStartVote>& votes) {
  if (weak.empty()) return;
  std::map<uint64_t, const FatDirHitInfo*> rootAt;
  for (const FatDirRun& r : runs)
    if (r.info != nullptr && !IsDotRun(r)) rootAt.emplace(r.lba, r.info);
  std::set<std::pair<uint64_t, uint64_t>> taken;
  for (const FatDataStartVote& v : votes) taken.insert({v.start, v.spc});
  // Each "." run under each reading of it: claimed when a vote taken explains it, listed with
  // the readings that put a directory run at the data start.
  std::set<uint64_t> claimed;
  std::map<std::pair<uint64_t, uint64_t>, std::vector<const FatDirRun*>> byStart;
  ForEachDotReading(runs, [&](const FatDirRun& r, uint64_t start, uint64_t s) {
    const std::pair<uint64_t, uint64_t> key{start, s};
    if (taken.count(key)) claimed.insert(r.lba);
    if (rootAt.count(start)) byStart[key].push_back(&r);
  });
  // The weak votes come most votes first: of two readings of the same runs the better is kept.
  for (auto it = weak.rbegin(); it != weak.rend(); ++it) {
    const auto dots = byStart.find({it->start, it->spc});
    if (dots == byStart.end() || !ConfirmSmallVote(*rootAt[it->start], dots->second, claimed)) continue;
    FatDataStartVote v = *it;
    v.confirmed = true;
    for (const FatDirRun* r : dots->second) claimed.insert(r->lba);
    votes.push_back(v);
  }
}

}  // namespace

void EstimateFatDataStarts(const std::vector<FatDirRun>& runs, std::vector<FatDataStartVote>& votes) {
  votes.clear();
  std::map<std::pair<uint64_t, uint64_t>, size_t> at;
  ForEachDotReading(runs, [&](const FatDirRun&, uint64_t start, uint64_t s) {
    auto [it, fresh] = at.try_emplace({start, s}, votes.size());
    if (fresh) votes.push_back(FatDataStartVote{0, start, s});
    ++votes[it->second].count;
  });
  std::sort(votes.begin(), votes.end(), [](const FatDataStartVote& a, const FatDataStartVote& b) {
    return std::tie(a.count, a.start, a.spc) > std::tie(b.count, b.start, b.spc);
  });
  std::vector<FatDataStartVote> weak;
  while (votes.size() >= 2 && votes.back().count < 6) {
    weak.push_back(votes.back());
    votes.pop_back();
  }
  if (votes.size() == 1 && votes.back().count < 4) {
    weak.push_back(votes.back());
    votes.pop_back();
  }
  AddConfirmedSmallVotes(runs, weak, votes);
}

bool SelectFatDirRunsForStart(const std::vector<FatDirRun>& runs, uint64_t start, uint64_t spc,
                              std::vector<FatDirRun>& group) {
  for (const FatDirRun& r : runs) {
    if (!IsDotRun(r) || r.lba <= start) continue;
    const uint32_t own = r.info->ownCluster;
    if (own >= 2 && r.lba - start == spc * (own - 2)) group.push_back(r);
  }
  return group.size() > 2;
}

void CollectFatTableCandidates(DiskReader& reader, const std::vector<SectorHit>& hits,
                               std::vector<FatTableCandidate>& candidates, uint64_t budget) {
  uint64_t held = 0;
  for (const SectorHit& h : hits) {
    const uint64_t size = h.size, lba = h.lba;
    if (h.kind != kKindFatTable || h.endStatus != kHitEndFound || size == 0 || size > kMaxTableBytes) continue;
    if (TestKnownFatLba(lba, false)) continue;
    const uint32_t sectors = uint32_t(size / 512);
    if (sectors == 0) continue;
    // Past the budget the remaining tables are not held: their volumes are rebuilt without one.
    if (held + uint64_t(sectors) * 512 > budget) break;
    auto* bytes = static_cast<uint8_t*>(AllocMem(uint64_t(sectors) * 512, 835));
    if (!reader.ReadSectors(bytes, lba, sectors)) {
      FreeMem(bytes);
      continue;
    }
    held += uint64_t(sectors) * 512;
    candidates.push_back(FatTableCandidate{lba, sectors, bytes});
  }
}

void FreeFatTableCandidates(std::vector<FatTableCandidate>& candidates) {
  for (FatTableCandidate& c : candidates)
    if (c.bytes) FreeMem(c.bytes);
  candidates.clear();
}

bool MatchFatDirCluster(DiskReader& reader, const std::vector<FatDirRun>& group, const uint8_t* bytes,
                        uint32_t length, uint32_t spc, const FatTableCandidate& table, uint32_t& counter,
                        uint32_t depth) {
  const uint64_t entries = uint64_t(table.sectors) * 128;
  const uint32_t count = length / kFatEntryBytes;
  // Pass 1: the directory's entries against the chains.
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = bytes + uint64_t(i) * kFatEntryBytes;
    if ((i * kFatEntryBytes) % 512 == 0 && (uint64_t(i) * kFatEntryBytes + 512 > length || !SectorLooksLikeEntries(e)))
      break;
    if (e[0] == 0) break;
    const uint32_t c = MatchedCluster(e, i, entries);
    if (c == 0) continue;
    const bool dir = (e[11] & kFatAttrDirectory) != 0;
    const uint32_t size = FatEntrySize(e);
    if (!dir && size == 0) continue;
    // The first cluster continues no other chain and is in use.
    if (TableEntry(table, c - 1) == c || TableEntry(table, c) == 0) return false;
    if (!dir) {
      const bool oneCluster = uint64_t(size) <= uint64_t(spc) * 512;
      if ((TableEntry(table, c) == kChainEnd) != oneCluster) return false;
    }
    if (++counter >= kMatchesWanted) return true;
  }
  // Pass 2: down into the subdirectories that are runs of the group.
  const uint64_t root = group.front().lba;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = bytes + uint64_t(i) * kFatEntryBytes;
    if ((i * kFatEntryBytes) % 512 == 0 && (uint64_t(i) * kFatEntryBytes + 512 > length || !SectorLooksLikeEntries(e)))
      return false;
    if (e[0] == 0) return false;
    const uint32_t c = MatchedCluster(e, i, entries);
    if (c == 0 || !(e[11] & kFatAttrDirectory)) continue;
    if (!MatchFatDirChain(reader, group, root + uint64_t(c - 2) * spc, spc, table, counter, depth)) return false;
    if (counter >= kMatchesWanted) return true;
  }
  return false;
}

bool MatchFatTable(DiskReader& reader, const std::vector<FatDirRun>& group, uint32_t spc,
                   const std::vector<FatTableCandidate>& candidates, int32_t& index) {
  if (group.empty() || spc == 0) return false;
  index = 0;
  const uint64_t root = group.front().lba;
  for (size_t b = 0; b < candidates.size(); ++b) {
    index = int32_t(b);
    const FatTableCandidate& t = candidates[b];
    if (t.lba >= root || root - t.lba >= kTableWindow || t.bytes == nullptr) continue;
    uint32_t counter = 0;
    if (!MatchFatDirChain(reader, group, root, spc, t, counter, 0)) return false;
    if (counter >= kMatchesWanted) {
      WriteLogFmt(u"MatchFatTable MatchNum: %u  FatTableLba: %llu  FatTableSize: %u", counter,
                  (unsigned long long)t.lba, t.sectors * 512u);
      return true;
    }
  }
  return false;
}

bool BuildFat32VolumeFromHits(DiskReader& reader, std::vector<FatDirRun>& group,
                              const std::vector<FatTableCandidate>& candidates, int32_t index, uint64_t start,
                              uint32_t spc, VolumeContext& vol, const std::vector<FatDirRun>* allRuns) {
  if (group.empty() || spc == 0) return false;
  ResetForRebuild(vol, start, spc);
  FatTablePlace table;
  if (LoadTableBeforeStart(reader, group, candidates, start, vol, table)) {
    PlaceRebuiltFat32(reader, table, start, spc, vol);
  } else if (index >= 0 && size_t(index) < candidates.size() && candidates[size_t(index)].bytes &&
             candidates[size_t(index)].sectors > 0) {
    const FatTableCandidate& t = candidates[size_t(index)];
    vol.fatBufferSize = t.sectors * 512;
    vol.fatBuffer = static_cast<uint8_t*>(CopyToMem(AllocMem(vol.fatBufferSize, 571), t.bytes, vol.fatBufferSize, 572));
    vol.sectorCount = CapToDisk(reader, start, uint64_t(vol.fatBufferSize / 4) * spc);
  } else {
    uint64_t highestNamed = 0;
    for (const FatDirRun& r : group)
      if (const FatDirHitInfo* info = ReadableFatDirSummary(r.info, 96))
        highestNamed = std::max<uint64_t>(highestNamed, info->highestCluster);
    PlaceRebuiltFat32WithoutTable(reader, start, spc, highestNamed, vol);
  }
  PutLe32(vol.bootSector + 0x20, uint32_t(std::min<uint64_t>(vol.sectorCount, 0xFFFFFFFF)));
  vol.devicePath = reader.devicePath;
  CreateRootAndLostFolders(vol);
  FatClusterHitMap map;
  BuildFatClusterHitMap(map, vol);
  std::atomic<uint32_t> unstoppable{0};
  std::vector<uint64_t> visited;
  if (vol.fatBuffer == nullptr && allRuns != nullptr) {
    // No table says where a folder goes on: the directory runs that prove it do.
    FatContinuationFinder more(reader, *allRuns, start, spc);
    WalkFatDirectory(&unstoppable, reader, map, vol, 0, kRootId, 0, visited, &more);
  } else {
    WalkFatDirectory(&unstoppable, reader, map, vol, 0, kRootId, 0, visited);
  }
  std::vector<FatDirRun> rest, kept;
  for (const FatDirRun& r : group) (TestKnownFatLba(r.lba, false) ? kept : rest).push_back(r);
  if (!rest.empty()) {
    group.swap(kept);
    std::vector<LostDirEntry> lost;
    AddFatDirRunsToVolume(reader, vol, rest, lost);
    MergeLostDirectories(vol, lost);
  }
  RelocateFat32StartClusters(map, &unstoppable, reader, vol, kRootId, vol.idLimit, true);
  SettleFatDeletedClaims(reader, vol);
  ComputeFatVolumeTimeBounds(vol);
  LinkFileTree(vol, 1);
  FreeFatClusterHitMap(map);
  return true;
}

bool NextFatVoteGroup(std::vector<FatDirRun>& pending, const std::vector<FatDataStartVote>& votes,
                      std::vector<FatDirRun>& group, uint64_t& start, uint32_t& spc) {
  for (const FatDataStartVote& v : votes) {
    group.clear();
    start = v.start;
    spc = uint32_t(v.spc);
    if (SelectFatDirRunsForStart(pending, start, spc, group)) {
      RemoveFatDirRuns(pending, group);
      return true;
    }
  }
  group.clear();
  return false;
}

void RebuildFatFromDirEntryHits(DiskReader& reader, const std::vector<SectorHit>& hits,
                                std::vector<VolumeContext>& volumes) {
  std::vector<FatDirRun> runs, read;
  CollectFatDirHitRuns(hits, runs, &read);
  const bool found = !runs.empty();
  if (!found && read.empty()) return;
  CompleteKnownFatVolumes(reader, runs, volumes, read);
  if (!found) return;
  std::vector<FatDataStartVote> votes;
  EstimateFatDataStarts(runs, votes);
  std::vector<FatTableCandidate> candidates;
  CollectFatTableCandidates(reader, hits, candidates);
  RebuildFat32ByTable(reader, runs, votes, candidates, volumes);
  RebuildFat32WithoutTable(reader, runs, votes, candidates, volumes);
  CompleteRebuiltFat32Volumes(reader, volumes, runs);
  FreeFatTableCandidates(candidates);
  for (VolumeContext& v : volumes) MarkUnchainedFat32Files(v);
}
