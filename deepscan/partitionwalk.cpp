#include "deepscan/partitionwalk.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>

#include "app/settings.h"
#include "base/lereader.h"
#include "parsefilesystem/exfat/exfatvolume.h"
#include "parsefilesystem/parsefat/fatformat.h"
#include "parsefilesystem/parsefat/fatvalidate.h"
#include "parsefilesystem/parsentfs/ntfsvolume.h"
#include "deepscan/fsrecognize.h"
#include "deepscan/gpttable.h"

namespace {

// The fields of the 16-byte partition-table entry at e.
LeReader TableEntry(const uint8_t* e) { return LeReader(e, 16); }
// The fields of a sector's 512 bytes.
LeReader Sector(const uint8_t* s) { return LeReader(s, 512); }

constexpr uint32_t kEntryOffsets[4] = {0x1BE, 0x1CE, 0x1DE, 0x1EE};

bool Inside(uint64_t first, uint64_t count, const VolumeContext& area) {
  uint64_t end = first + count;
  uint64_t aend = area.firstLba + area.sectorCount;
  if (end < first || aend < area.firstLba) return false;
  return first >= area.firstLba && end <= aend;
}

bool InsideAny(uint64_t first, uint64_t count, const std::vector<VolumeContext>& areas) {
  for (const VolumeContext& a : areas)
    if (Inside(first, count, a)) return true;
  return false;
}

// The entry's fields other than its size: a type of at most 0x1C or exactly 0xEE, a start and a
// count, and a boot indicator whose low seven bits are clear.
bool HasTableEntryShape(const uint8_t* e) {
  const uint8_t type = e[4];
  if (type == 0 || TableEntry(e).U32(8) == 0 || TableEntry(e).U32(12) == 0) return false;
  if (type > 0x1C && type != 0xEE) return false;
  return (e[0] & 0x7F) == 0;
}

// Whether the range at lba starts with the boot sector of a file system the parsers read, or
// holds a backup of one that proves it.
bool HoldsKnownFileSystem(DiskReader& reader, uint64_t lba, uint64_t sectors) {
  uint8_t s[512] = {};
  if (reader.ReadSectors(s, lba, 1) && ProbeBootSector(s) != kVolTypeNone) return true;
  return ReadBackupBootSector(reader, lba, sectors, s) != kVolTypeNone;
}

uint64_t MinimumForTarget() {
  return ScanTarget().operation == 1 ? kMinDeepPartitionSectors : kMinPartitionSectors;
}

// Walks one extended boot record and the records it links to; the visited set ends loops and
// the record budget bounds a chain that never repeats. unit: 512-byte LBAs per table sector.
void WalkExtended(const VolumeContext& disk, DiskReader& reader, uint64_t ebr, uint64_t xlba, uint64_t unit,
                  std::vector<VolumeContext>& found, std::set<uint64_t>& visited) {
  if (visited.size() >= kMaxExtendedRecords || !visited.insert(ebr).second) return;
  uint8_t s[512] = {};
  if (!reader.ReadSectors(s, ebr, 1) || !HasBootSignature(s)) return;
  uint64_t cur = ebr;
  for (uint32_t off : kEntryOffsets) {
    const uint8_t* e = s + off;
    uint8_t type = e[4];
    if (type == 0) continue;
    const uint64_t rel = TableEntry(e).U32(8) * unit, count = TableEntry(e).U32(12) * unit;
    const uint64_t start = (IsExtendedEntryType(type) ? xlba : ebr) + rel;  // 64-bit: never wraps
    if (start > cur && start - cur > kMinPartitionSectors) {
      VolumeContext gap;
      if (ProbePartition(disk, reader, cur, start - cur, gap)) found.push_back(std::move(gap));
    }
    if (IsExtendedEntryType(type)) {
      WalkExtended(disk, reader, start, xlba, unit, found, visited);
    } else {
      VolumeContext p;
      if (ProbePartition(disk, reader, start, count, p)) found.push_back(std::move(p));
    }
    cur = start + count;
  }
}

std::atomic<bool>& DirScan() {
  static std::atomic<bool>& on = *new std::atomic<bool>(false);
  return on;
}

}  // namespace

bool IsExtendedEntryType(uint8_t type) { return type == 0x05 || type == 0x0F; }

bool IsUsableMbrEntry(const uint8_t* e) { return HasTableEntryShape(e) && TableEntry(e).U32(12) >= kMinPartitionSectors; }

namespace {

bool GptHeaderAt(DiskReader& reader, uint32_t sectorBytes) {
  uint8_t s[512] = {};
  return reader.ReadSectors(s, sectorBytes / kSectorBytes, 1) && std::memcmp(s, "EFI PART", 8) == 0;
}

// How many of the MBR's entries start with a boot sector the parsers know when the table
// counts sectors of sectorBytes.
uint32_t EntriesStartingVolumes(DiskReader& reader, const uint8_t* mbr, uint32_t sectorBytes) {
  uint32_t n = 0;
  for (uint32_t off : kEntryOffsets) {
    const uint8_t* e = mbr + off;
    if (!HasTableEntryShape(e) || IsExtendedEntryType(e[4])) continue;
    uint8_t s[512] = {};
    if (reader.ReadSectors(s, uint64_t(TableEntry(e).U32(8)) * (sectorBytes / kSectorBytes), 1) &&
        ProbeBootSector(s) != kVolTypeNone)
      ++n;
  }
  return n;
}

}  // namespace

uint32_t DiskTableSectorBytes(DiskReader& reader) {
  const uint32_t told = reader.LogicalSectorBytes();
  // The header stands where the disk's sector size puts it: a disk copied onto one of another
  // sector size keeps its tables readable where they are.
  if (told != 0 && GptHeaderAt(reader, told)) return told;
  for (uint32_t bytes : {512u, 4096u, 1024u, 2048u})
    if (bytes != told && GptHeaderAt(reader, bytes)) return bytes;
  // A primary header lost or overwritten: the backup stands in the disk's last sector of that
  // size.
  if (told != 0 && GptBackupSignatureAt(reader, told)) return told;
  for (uint32_t bytes : {512u, 4096u, 1024u, 2048u})
    if (bytes != told && GptBackupSignatureAt(reader, bytes)) return bytes;
  if (told != 0) return told;
  uint8_t mbr[512] = {};
  if (!reader.ReadSectors(mbr, 0, 1) || !HasBootSignature(mbr)) return kSectorBytes;
  return EntriesStartingVolumes(reader, mbr, 4096) > EntriesStartingVolumes(reader, mbr, kSectorBytes) ? 4096
                                                                                                       : kSectorBytes;
}

bool FindDiskPartitions(const VolumeContext& disk, std::vector<VolumeContext>& areas, std::vector<VolumeContext>& out) {
  DiskReader reader;
  if (!OpenVolumeDevice(disk, reader)) return false;
  uint8_t s[512] = {};
  if (!reader.ReadSectors(s, 0, 1) || !HasBootSignature(s)) return false;
  const uint8_t* first = s + 0x1BE;
  if (first[4] == 0 || first[4] == 0x42 || TableEntry(first).U32(8) == 0) return false;
  const uint32_t sectorBytes = DiskTableSectorBytes(reader);
  if (first[4] == 0xEE) WalkGptPartitions(disk, reader, areas, out, sectorBytes);
  else WalkMbrPartitions(disk, reader, areas, out, sectorBytes);
  return true;
}

void WalkMbrPartitions(const VolumeContext& disk, DiskReader& reader, std::vector<VolumeContext>& areas,
                       std::vector<VolumeContext>& out, uint32_t sectorBytes) {
  uint8_t s[512] = {};
  if (!reader.ReadSectors(s, 0, 1)) return;
  const uint64_t unit = std::max<uint32_t>(sectorBytes / kSectorBytes, 1);
  std::vector<VolumeContext> found;
  uint64_t cur = 0;
  for (uint32_t off : kEntryOffsets) {
    const uint8_t* e = s + off;
    // A small entry is a partition when its boot sector names a file system (a 16 MiB card
    // volume); ProbePartition refuses a small one that does not.
    if (!HasTableEntryShape(e)) continue;
    const uint64_t start = TableEntry(e).U32(8) * unit, count = TableEntry(e).U32(12) * unit;
    if (start > cur && start - cur > kMinPartitionSectors) {
      VolumeContext gap;
      if (ProbePartition(disk, reader, cur, start - cur, gap)) found.push_back(std::move(gap));
    }
    if (IsExtendedEntryType(e[4])) {
      WalkExtendedPartitions(disk, reader, start, start, found, sectorBytes);
    } else {
      VolumeContext p;
      if (ProbePartition(disk, reader, start, count, p)) found.push_back(std::move(p));
    }
    cur = start + count;
  }
  std::vector<VolumeContext> kept;
  for (VolumeContext& v : found)
    if (InsideAny(v.firstLba, v.sectorCount, areas)) kept.push_back(std::move(v));
  for (const VolumeContext& v : kept) out.push_back(v);
  SubtractPartitionsFromAreas(disk, areas, kept);
  for (const VolumeContext& a : areas) out.push_back(a);
  SortPartitionsByStart(out);
}

void WalkGptPartitions(const VolumeContext& disk, DiskReader& reader, std::vector<VolumeContext>& areas,
                       std::vector<VolumeContext>& out, uint32_t sectorBytes) {
  // The entries count the table's sectors; the walk reads and gives 512-byte LBAs.
  const uint64_t unit = std::max<uint32_t>(sectorBytes / kSectorBytes, 1);
  GptEntryArray table;
  if (!ReadGptEntryArray(reader, sectorBytes, table)) return;
  const uint64_t minimum = MinimumForTarget();
  // The last table sector whose every 512-byte part the reader reaches.
  const uint64_t last = (uint64_t(reader.lastLba) + 1) / unit - 1;
  std::vector<VolumeContext> found;
  LeReader entries(table.bytes);
  for (uint32_t i = 0; i < table.count; ++i) {
    const size_t at = size_t(i) * table.entryBytes;
    const uint64_t first = entries.U64(at + 32), end = entries.U64(at + 40);
    if (!entries.Ok()) break;
    if (first == 0 || end <= first || end > last) continue;
    const uint64_t start = first * unit, count = (end - first + 1) * unit;
    if (!InsideAny(start, count, areas)) continue;
    if (count < minimum && !HoldsKnownFileSystem(reader, start, count)) continue;
    VolumeContext p;
    if (ProbePartition(disk, reader, start, count, p)) found.push_back(std::move(p));
  }
  for (const VolumeContext& v : found) out.push_back(v);
  SubtractPartitionsFromAreas(disk, areas, found);
  for (const VolumeContext& a : areas) out.push_back(a);
}

void WalkExtendedPartitions(const VolumeContext& disk, DiskReader& reader, uint64_t ebrLba, uint64_t extendedLba,
                            std::vector<VolumeContext>& found, uint32_t sectorBytes) {
  std::set<uint64_t> visited;
  WalkExtended(disk, reader, ebrLba, extendedLba, std::max<uint32_t>(sectorBytes / kSectorBytes, 1), found, visited);
}

bool ProbePartition(const VolumeContext& disk, DiskReader& reader, uint64_t startLba, uint64_t sectors,
                    VolumeContext& out) {
  if (sectors == 0) return false;
  uint8_t s[512] = {};
  if (!reader.ReadSectors(s, startLba, 1)) std::memset(s, 0, sizeof s);
  uint32_t type = ProbeBootSector(s);
  // A main boot sector that is lost or names nothing: its backup may still prove the volume.
  if (type == kVolTypeNone) {
    uint8_t backup[512];
    type = ReadBackupBootSector(reader, startLba, sectors, backup);
    if (type != kVolTypeNone) std::memcpy(s, backup, sizeof s);
  }
  if (type != kVolTypeNone && SetupVolumeOfType(type, disk, reader, s, startLba, sectors, out)) {
    out.targetKind = kTargetPartition;
    return true;
  }
  // A stretch this small without a file system is no partition worth listing.
  if (sectors < kMinPartitionSectors) return false;
  out = disk;
  out.firstLba = startLba;
  out.sectorCount = sectors;
  out.freeSectors = kUnknownFreeSectors;  // no file system of ours was read: nothing was measured
  out.targetKind = HasBootSignature(s) ? kTargetPartition : kTargetArea;
  return true;
}

void SubtractPartitionsFromAreas(const VolumeContext& disk, std::vector<VolumeContext>& areas,
                                 const std::vector<VolumeContext>& partitions) {
  struct Span {
    uint64_t first, end;
  };
  std::vector<Span> spans;
  for (const VolumeContext& a : areas) {
    uint64_t end = a.firstLba + a.sectorCount;
    if (end < a.firstLba) end = UINT64_MAX;
    spans.push_back({a.firstLba, end});
  }
  for (const VolumeContext& p : partitions) {
    uint64_t pend = p.firstLba + p.sectorCount;
    if (pend < p.firstLba) continue;
    for (size_t i = 0; i < spans.size(); ++i) {
      Span sp = spans[i];
      if (p.firstLba < sp.first || pend > sp.end) continue;
      spans.erase(spans.begin() + long(i));
      if (p.firstLba - sp.first > kMinPartitionSectors) spans.push_back({sp.first, p.firstLba});
      if (sp.end - pend > kMinPartitionSectors) spans.push_back({pend, sp.end});
      break;
    }
  }
  areas.clear();
  for (const Span& sp : spans) {
    VolumeContext a = disk;
    a.firstLba = sp.first;
    a.sectorCount = sp.end - sp.first;
    a.targetKind = kTargetArea;
    areas.push_back(std::move(a));
  }
}

void SortPartitionsByStart(std::vector<VolumeContext>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const VolumeContext& a, const VolumeContext& b) { return a.firstLba < b.firstLba; });
}

void SetFatDirScanEnabled(bool on) { DirScan().store(on); }
bool FatDirScanEnabled() { return DirScan().load(); }

bool ClassifyRawSector(uint64_t lba, const uint8_t* s, uint32_t* kind) {
  *kind = kSectorNothing;
  if (Sector(s).U32(0) == 0) return false;
  if (FatDirScanEnabled() && s[0] != 0 && IsFatDirEntrySector(s)) {
    *kind = kSectorFatDirRun;
    return true;
  }
  if (HasBootSignature(s)) {
    if (IsNtfsBootSector(s)) *kind = kSectorNtfsBoot;
    else if (IsFat16BootSector(s)) *kind = kSectorFat16Boot;
    else if (IsFat32BootSector(s)) *kind = kSectorFat32Boot;
    else if (IsExfatBootSector(s)) *kind = kSectorExfatBoot;
    for (uint32_t off : kEntryOffsets) {
      if (IsUsableMbrEntry(s + off)) {
        *kind = lba == 0 ? kSectorMbr : kSectorPartTable;
        break;
      }
    }
    return *kind != kSectorNothing;
  }
  if (std::memcmp(s, "FILE", 4) == 0) {
    LeReader r = Sector(s);
    // Records are 1024 bytes, and as large as the sectors on a volume of 2048- or 4096-byte
    // sectors. The update sequence (at 0x30, a word for each 512 bytes and one more) comes
    // first; the first attribute follows it at the next multiple of 8 (0x38 in a record of
    // 1024 bytes, 0x48 in one of 4096).
    const uint32_t used = r.U32(0x18), allocated = r.U32(0x1C);
    const bool sized = allocated == 0x400 || allocated == 0x800 || allocated == 0x1000;
    const uint32_t firstAttr = (0x30 + 2 * (allocated / 512 + 1) + 7) / 8 * 8;
    const uint32_t attr = sized ? r.U32(firstAttr) : 0;
    const bool attrOk = attr == 0x10 || attr == 0x20 || attr == 0x30 || attr == 0x50 || attr == 0x80 || attr == 0xFFFFFFFF;
    if (sized && r.U16(0x14) == firstAttr && used <= allocated && used % 8 == 0 && attrOk) {
      *kind = kSectorMftRecord;
      return true;
    }
    return false;
  }
  if (std::memcmp(s, "INDX", 4) == 0) {
    *kind = kSectorIndexRecord;
    return true;
  }
  // The GPT header stands in the disk's second logical sector: at LBA 1, or at LBA 8 on a disk
  // of 4096-byte sectors.
  if ((lba == 1 || lba == 8) && std::memcmp(s, "EFI PART", 8) == 0) {
    *kind = kSectorGptHeader;
    return true;
  }
  return false;
}

bool RefreshVolumeInfo(DiskReader& reader, VolumeContext& vol, const uint8_t* e, uint64_t baseLba) {
  const uint8_t type = e[4];
  vol.active = e[0] == 0x80 ? 1 : 0;
  vol.entryClass = IsExtendedEntryType(type) ? 2 : 3;
  vol.firstLba = baseLba + TableEntry(e).U32(8);
  vol.sectorCount = TableEntry(e).U32(12);
  if (!IsExtendedEntryType(type)) {
    if (!reader.ReadSectors(vol.bootSector, vol.firstLba, 1)) return false;
  }
  const uint8_t* b = vol.bootSector;
  if (type == 0x07) vol.type = std::memcmp(b + 3, "EXFAT", 5) == 0 ? kVolTypeExfat : kVolTypeNtfs;
  else if (type == 0x17 || std::memcmp(b + 3, "NTFS", 4) == 0) vol.type = kVolTypeNtfs;
  else if (type == 0x04 || type == 0x06 || type == 0x0E || type == 0x14 || type == 0x16 || type == 0x1E) vol.type = kVolTypeFat16;
  else if (type == 0x0B || type == 0x0C || type == 0x1B || type == 0x1C) vol.type = kVolTypeFat32;
  else vol.type = kVolTypeNone;
  ReadVolumeLabelOfType(vol.type, reader, vol);
  vol.volumeSerial = ReadVolumeSerial(vol);
  if (vol.label.IsEmpty()) vol.label = GetLangStr(u"LocalDisk");
  return true;
}

void FindPartitionsFromMbrHits(DiskReader& reader, const std::vector<SectorHit>& hits, std::vector<VolumeContext>& out) {
  for (const SectorHit& h : hits) {
    if (h.kind != kSectorPartTable || h.detail == nullptr) continue;
    const uint8_t* s = static_cast<const uint8_t*>(h.detail);
    for (uint32_t off : kEntryOffsets) {
      const uint8_t* e = s + off;
      if (!HasTableEntryShape(e) || IsExtendedEntryType(e[4])) continue;
      const uint64_t first = h.lba + TableEntry(e).U32(8);
      bool dup = false;
      for (const VolumeContext& v : out) dup = dup || v.firstLba == first;
      if (dup) continue;
      VolumeContext v;
      if (RefreshVolumeInfo(reader, v, e, h.lba) && ProbeBootSector(v.bootSector) != kVolTypeNone) out.push_back(std::move(v));
    }
  }
}

bool ValidateBootSectorHit(DiskReader& reader, const uint8_t* b, uint64_t lba, VolumeContext& out) {
  // Sizes and backup places count the volume's own sectors; the hit's LBA counts 512 bytes.
  const uint64_t scale = BootSectorScale(b);
  if (IsNtfsBootSector(b)) {
    const uint64_t total = NtfsBootTotalLbas(b);
    uint64_t start = 0;
    bool found = false;
    if (ValidateNtfsBootHit(reader, b, lba)) {
      start = lba;
      found = true;
    } else if (total != 0 && lba >= total && ValidateNtfsBootHit(reader, b, lba - total)) {
      start = lba - total;
      found = true;
    }
    if (!found) return false;
    ResetVolumeContext(out);
    out.firstLba = start;
    out.sectorCount = total;
    std::memcpy(out.bootSector, b, 512);
    out.type = kVolTypeNtfs;
    ReadVolumeLabelOfType(kVolTypeNtfs, reader, out);
    return true;
  }
  if (IsFat16BootSector(b) || IsFat32BootSector(b)) {
    uint64_t start = 0;
    if (CheckFatOfBootHit(reader, b, lba)) start = lba;
    else if (lba >= 6 * scale && CheckFatOfBootHit(reader, b, lba - 6 * scale)) start = lba - 6 * scale;
    else return false;
    ResetVolumeContext(out);
    out.firstLba = start;
    out.type = Sector(b).U16(0x11) != 0 ? kVolTypeFat16 : kVolTypeFat32;
    // The hit of a main boot sector whose table still holds may be damaged in its other
    // fields; its backup then describes the volume.
    uint8_t spare[512];
    std::memcpy(out.bootSector, PreferIntactBootSector(out.type, reader, b, start, FatBootTotalLbas(b), spare), 512);
    out.sectorCount = FatBootTotalLbas(out.bootSector);
    ReadVolumeLabelOfType(out.type, reader, out);
    return true;
  }
  if (IsExfatBootSector(b)) {
    uint64_t start = 0;
    if (ValidateExfatBootHit(reader, b, lba)) start = lba;
    else if (lba >= 12 * scale && ValidateExfatBootHit(reader, b, lba - 12 * scale)) start = lba - 12 * scale;
    else return false;
    uint8_t spare[512];
    const uint64_t length = Sector(b).U64(0x48);
    const uint64_t sectors = length > UINT64_MAX / scale ? UINT64_MAX : length * scale;
    const uint8_t* boot = PreferIntactBootSector(kVolTypeExfat, reader, b, start, sectors, spare);
    return SetupExfatVolumeFromHit(reader, boot, start, out);
  }
  return false;
}

void FindVolumesFromBootHits(DiskReader& reader, const std::vector<SectorHit>& hits, std::vector<VolumeContext>& out) {
  for (const SectorHit& h : hits) {
    if (h.kind != kSectorNtfsBoot && h.kind != kSectorFat16Boot && h.kind != kSectorFat32Boot && h.kind != kSectorExfatBoot)
      continue;
    if (h.detail == nullptr) continue;
    auto present = [&](uint64_t first) {
      for (const VolumeContext& v : out)
        if (v.firstLba == first) return true;
      return false;
    };
    if (present(h.lba)) continue;
    VolumeContext v;
    if (ValidateBootSectorHit(reader, static_cast<const uint8_t*>(h.detail), h.lba, v) && !present(v.firstLba))
      out.push_back(std::move(v));
  }
}
