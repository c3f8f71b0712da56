#include "parsefilesystem/parsentfs/ntfsvolume.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/settings.h"
#include "base/heap.h"
#include "base/lereader.h"
#include "base/packedtime.h"
#include "core/filetree.h"
#include "core/itemread.h"
#include "core/recordtable.h"
#include "parsefilesystem/parsentfs/earlierrecords.h"
#include "parsefilesystem/parsentfs/indxrecord.h"
#include "parsefilesystem/parsentfs/logfiledecode.h"
#include "parsefilesystem/parsentfs/ntfsattrlist.h"
#include "parsefilesystem/parsentfs/ntfsclaims.h"
#include "platform/wintime.h"
#include "scanbase/ntfsscanregistry.h"
#include "scanbase/scanprogress.h"
#include "scanbase/scanrun.h"

namespace {

constexpr unsigned kTagName = 311;
constexpr unsigned kTagBlob = 312;
constexpr unsigned kTagWalkBuffer = 313;
constexpr unsigned kTagExtentPairs = 314;
constexpr unsigned kTagBitmap = 315;
constexpr unsigned kTagDataCopy = 317;

constexpr uint8_t kNoTypeId = 234;
constexpr uint64_t kNtfsReferenceMask = 0xFFFFFFFFFFFFull;
constexpr uint16_t kAttrFlagCompressed = 0x0001;
constexpr uint8_t kNtfsCompressionUnit = 4;
constexpr uint32_t kBitmapRecord = 6;
// Bytes of the label buffer, terminator included.
constexpr uint32_t kLabelBufferBytes = 520;

bool Stopped(StopWord stop) { return stop && stop->load() == kScanStopped; }

uint64_t BootU64(const VolumeContext& vol, uint32_t off) { return LeReader(vol.bootSector).U64(off); }

// LBA of a cluster of the volume; the LCN comes from the boot sector and is hostile, so the
// product is bounded (an LCN past 2^48 clusters points nowhere readable anyway).
uint64_t ClusterLba(const VolumeContext& vol, uint64_t lcn) {
  if (lcn > uint64_t(kSparseRunMark)) lcn = uint64_t(kSparseRunMark);
  return vol.firstLba + uint64_t(VolumeSectorsPerCluster(vol)) * lcn;
}

// The largest $Bitmap a volume of this geometry can need: one bit per cluster, in 8-byte units.
uint64_t MaxBitmapBytes(const VolumeContext& vol) {
  const uint64_t spc = VolumeSectorsPerCluster(vol);
  if (spc == 0 || vol.sectorCount == 0 || vol.sectorCount == kUnknownSectorCount) return 0;
  const uint64_t clusters = (vol.sectorCount + spc - 1) / spc;
  return ((clusters + 7) / 8 + 7) / 8 * 8;
}

void SetBlob(FileRecord& rec, std::span<const uint8_t> bytes) {
  if (rec.blob) FreeMem(rec.blob);
  rec.blob = static_cast<uint8_t*>(AllocMem(bytes.size(), kTagBlob));
  std::memcpy(rec.blob, bytes.data(), bytes.size());
  rec.blobLength = uint32_t(bytes.size());
}

void DropBlob(FileRecord& rec) {
  if (rec.blob) FreeMem(rec.blob);
  rec.blob = nullptr;
  rec.blobLength = 0;
}

bool NameStartsWithDollar(const FileRecord& rec) { return rec.name && rec.name[0] == u'$'; }

// Extents of a record's data: the explicit pairs of a joined file, else its run list.
bool RecordExtents(const VolumeContext& vol, const FileRecord& rec, DataExtentList& out) {
  out.clear();
  if (!rec.blob) return false;
  if (rec.flags & kRecExtentList) {
    LeReader pairs(rec.blob, rec.blobLength);
    for (uint32_t i = 0; pairs.Has(i, 16); i += 16) {
      DataExtent e;
      e.startLba = pairs.U64(i);
      e.sectorCount = pairs.U64(i + 8);
      out.push_back(e);
    }
    return !out.empty();
  }
  if (rec.flags & (kRecAttrList | kRecAttrListOnDisk)) return false;
  return DataRunsToSectors(vol, std::span<const uint8_t>(rec.blob, rec.blobLength), out);
}

// Reads the $Bitmap file record (record 6) of the volume and its content, capped by the volume
// geometry. The caller frees the returned block.
uint8_t* ReadBitmapFile(StopWord stop, DiskReader& reader, const VolumeContext& vol, uint32_t& bytes) {
  bytes = 0;
  const uint64_t mftLba = ClusterLba(vol, BootU64(vol, 0x30));
  const uint32_t recordBytes = NtfsRecordBytes(vol), recordSectors = NtfsRecordSectors(vol);
  const uint64_t lba = mftLba + kBitmapRecord * recordSectors;
  uint8_t buffer[kMaxMftRecordBytes] = {};
  const MftRecordBuffer rec = MftRecordAt(buffer, recordBytes);
  if (lba == 0x60000C) {
    // The first seven records in one request, as one read of the MFT start.
    std::vector<uint8_t> head((kBitmapRecord + 1) * recordBytes);
    if (!reader.ReadSectors(head.data(), mftLba, (kBitmapRecord + 1) * recordSectors)) return nullptr;
    for (uint32_t i = 0; i <= kBitmapRecord; ++i) RepairMftRecord(MftRecordAt(head.data() + i * recordBytes, recordBytes));
    std::memcpy(rec.data(), head.data() + kBitmapRecord * recordBytes, recordBytes);
  } else {
    if (!reader.ReadSectors(rec.data(), lba, recordSectors)) return nullptr;
    RepairMftRecord(rec);
  }
  FileRecord file;
  if (!ParseMftRecord(vol, rec, file)) return nullptr;
  file.lba = lba;
  uint8_t* map = nullptr;
  // A volume cut short (an image that stops before the volume's end, a partition smaller than
  // it) keeps a $Bitmap longer than its clusters on the disk need: the bytes for those are read.
  const uint64_t size = std::min(file.size, MaxBitmapBytes(vol));
  if (size != 0 && size <= UINT32_MAX) {
    map = static_cast<uint8_t*>(AllocMem(size, kTagBitmap));
    if (ReadNtfsFileData(stop, vol, file, uint32_t(size), map)) {
      bytes = uint32_t(size);
      ClearBitsPastLastCluster(vol, map, bytes);
    } else {
      FreeMem(map);
      map = nullptr;
    }
  }
  FreeFileRecord(file);
  return map;
}

void CountParsedRecord(const FileRecord& rec) {
  ProgressParseCounts& c = ParseProgress().parse;
  const bool dir = rec.flags & kRecDirectory;
  if (rec.flags & kRecInUse)
    ++(dir ? c.dirsInUse : c.filesInUse);
  else
    ++(dir ? c.deletedDirs : c.deletedFiles);
  PostScanProgress(ParseProgress());
}

// Stores a parsed record under its id (0: the id limit) and returns the id it took, or 0. A
// record that cannot be stored is freed.
uint32_t StoreParsedRecord(VolumeContext& vol, FileRecord& rec) {
  if (rec.id == 0 && vol.idLimit >= kRecordIdEnd) {
    FreeFileRecord(rec);
    return 0;
  }
  const uint32_t id = AddFileRecord(vol, rec, 0);
  if (id == 0) FreeFileRecord(rec);
  return id;
}

}  // namespace

bool IsNtfsBootSector(const uint8_t* sector) {
  LeReader s(sector, kSectorBytes);
  if (s.U8(0x1FE) != 0x55 || s.U8(0x1FF) != 0xAA) return false;
  if (s.U8(0) != 0xEB && s.U8(2) != 0x90) return false;
  const uint16_t bps = s.U16(0x0B);
  if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) return false;
  const uint8_t spc = s.U8(0x0D);
  if (spc == 0 || (spc & (spc - 1)) != 0) return false;
  if (s.U8(0x15) != 0xF8) return false;
  // The disk geometry (sectors per track, heads) is whatever the formatting tool was told or
  // guessed, 0/0 on an image file: it says nothing about the volume and decides nothing. The
  // fields NTFS itself uses do: no reserved sectors and no FATs, a size, and an MFT and its
  // mirror that lie inside that size.
  if (s.U16(0x0E) != 0 || s.U8(0x10) != 0) return false;
  const uint64_t total = s.U64(0x28);
  const uint64_t clusters = total / spc;
  const uint64_t mft = s.U64(0x30), mirror = s.U64(0x38);
  if (total == 0 || mft == 0 || mirror == 0 || mft >= clusters || mirror >= clusters) return false;
  // Records of 1024 bytes, or as large as the sectors of a volume of 2048- or 4096-byte sectors.
  if (NtfsBootRecordBytes(sector) == 0) return false;
  return s.Matches(3, "NTFS", 4);
}

void CopyBootSector(uint8_t* dst, const uint8_t* src) {
  if (src)
    std::memcpy(dst, src, 512);
  else
    std::memset(dst, 0, 512);
}

bool ReadNtfsVolumeLabel(DiskReader& reader, VolumeContext& vol) {
  DataExtentList mft;
  if (!ReadMftDataRuns(reader, vol, ClusterLba(vol, BootU64(vol, 0x30)), mft) &&
      !ReadMftDataRuns(reader, vol, ClusterLba(vol, BootU64(vol, 0x38)), mft))
    return false;
  if (mft.empty()) return false;
  uint8_t buffer[kMaxMftRecordBytes] = {};
  const MftRecordBuffer rec = MftRecordAt(buffer, NtfsRecordBytes(vol));
  reader.ReadSectors(rec.data(), mft.front().startLba + 3 * NtfsRecordSectors(vol), NtfsRecordSectors(vol));
  RepairMftRecord(rec);
  if (!HasFileMagic(rec)) return false;
  uint32_t vo = 0, vl = 0;
  if (!GetResidentValue(rec, FindAttributeOffset(rec, kAttrVolumeName), vo, vl)) return false;
  char16_t text[kLabelBufferBytes / 2] = {};
  const std::span<const uint8_t> name = rec.subspan(vo, std::min<uint32_t>(vl, kLabelBufferBytes - 2));
  std::memcpy(text, name.data(), name.size());
  vol.label = CString(text);
  return !vol.label.IsEmpty();
}

bool SetupNtfsVolume(const VolumeContext& source, DiskReader& reader, const uint8_t* boot, uint64_t firstLba,
                     uint64_t partitionSectors, VolumeContext& out) {
  out = source;
  out.firstLba = firstLba;
  out.sectorCount = std::min(NtfsBootTotalLbas(boot), partitionSectors);
  CopyBootSector(out.bootSector, boot);
  out.type = kVolTypeNtfs;
  out.fsName = CString(u"NTFS");
  out.devicePath = reader.devicePath;
  out.targetKind = kTargetPartition;
  if (!ReadNtfsVolumeLabel(reader, out)) out.label = GetLangStr(u"LocalDisk");
  // Unknown until $Bitmap is read; a volume whose map shows every cluster used is full (0).
  out.freeSectors = kUnknownFreeSectors;
  uint32_t bytes = 0;
  if (uint8_t* map = ReadBitmapFile(nullptr, reader, out, bytes)) {
    uint64_t ones = 0;
    for (uint32_t i = 0; i < bytes; ++i) ones += std::popcount(map[i]);
    const uint64_t used = ones * VolumeSectorsPerCluster(out);
    out.freeSectors = used < out.sectorCount ? out.sectorCount - used : 0;
    FreeMem(map);
  }
  return true;
}

uint32_t FileTimeToPacked(uint64_t fileTime) { return UtcFileTimeToPacked(fileTime); }

void SetTimesFromStandardInformation(FileRecord& rec, std::span<const uint8_t> value) {
  LeReader v(value);
  const uint64_t created = v.U64(0), modified = v.U64(8);
  if (!v.Ok()) return;
  rec.ctime = FileTimeToPacked(created);
  rec.mtime = FileTimeToPacked(modified);
}

bool CopyFileNameAttrName(char16_t*& slot, std::span<const uint8_t> value) {
  if (slot) return true;
  LeReader v(value);
  if (!v.Has(0, 0x42)) return false;
  const uint32_t chars = std::min<uint32_t>(v.U8(0x40), uint32_t((value.size() - 0x42) / 2));
  if (chars == 0) return false;
  const std::span<const uint8_t> text = v.Span(0x42, size_t(chars) * 2);
  auto* name = static_cast<char16_t*>(AllocMem((uint64_t(chars) + 1) * 2, kTagName));
  std::memcpy(name, text.data(), text.size());
  name[chars] = 0;
  slot = name;
  return true;
}

void SetRecordNameFromFileName(FileRecord& rec, std::span<const uint8_t> value) {
  if (rec.name) FreeMem(rec.name);
  rec.name = nullptr;
  CopyFileNameAttrName(rec.name, value);
}

bool ParseDataAttribute(MftRecordView record, uint32_t attrOffset, FileRecord& rec) {
  LeReader r(record);
  if (attrOffset == 0 || !r.Has(attrOffset, 16)) return false;
  LeReader a = r.Sub(attrOffset, record.size() - attrOffset);
  if (a.U8(8) == 0) {
    uint32_t vo = 0, vl = 0;
    rec.flags = uint16_t(rec.flags | kRecResident);
    rec.size = GetResidentValue(record, int32_t(attrOffset), vo, vl) ? vl : 0;
    DropBlob(rec);
    return true;
  }
  if (!a.Has(0, 0x40)) return false;
  rec.flags = uint16_t(rec.flags & ~kRecResident);
  rec.size = a.U64(0x30);
  const uint8_t unit = a.U8(0x22);
  const bool compressed = (a.U16(0x0C) & kAttrFlagCompressed) && unit != 0;
  if (compressed) rec.flags = uint16_t(rec.flags | kRecCompressed);
  // Units of another size than NTFS writes cannot be decoded: the file keeps no runs to read.
  if (compressed && unit != kNtfsCompressionUnit) {
    DropBlob(rec);
    return true;
  }
  uint32_t off = 0, len = 0;
  if (GetRunList(record, int32_t(attrOffset), off, len) && len != 0) SetBlob(rec, record.subspan(off, len));
  return true;
}

// The stream "$J" of a record named "$UsnJrnl": where the change journal keeps its records.
bool IsJournalStream(std::span<const uint8_t> attr, const FileRecord& rec) {
  return rec.name && std::u16string_view(rec.name) == kUsnJournalName && IsJournalStreamName(attr);
}

bool ParseMftRecord(const VolumeContext& vol, MftRecordView record, FileRecord& out, MftRecordInfo* info) {
  std::memset(static_cast<void*>(&out), 0, sizeof(FileRecord));
  if (info) *info = MftRecordInfo{};
  if (!HasFileMagic(record)) return false;
  LeReader r(record);
  const uint32_t number = r.U32(0x2C);
  const uint32_t first = r.U16(0x14);
  if (number >= kRecordIdEnd || first < 0x18 || first > 511) return false;
  // An extension record belongs to the base record it names; the base record's attribute list
  // takes from it what it holds.
  if ((r.U64(0x20) & kNtfsReferenceMask) != 0) return false;
  out.id = number;
  out.typeId = kNoTypeId;
  const uint16_t hdrFlags = r.U16(0x16);
  uint16_t flags = 0;
  if (hdrFlags & 1) flags |= kRecInUse;
  if (hdrFlags & 2) flags |= kRecDirectory;
  out.flags = flags;
  if (info) info->sequence = r.U16(0x10);
  bool haveData = false, hasList = false, journalStream = false;
  int nameSpace = -1;
  uint32_t pos = first;
  for (size_t steps = 0; steps < record.size() / 16; ++steps) {
    if (!r.Has(pos, 72)) break;
    const uint32_t type = r.U32(pos);
    if (type == 0 || type == 0xFFFFFFFF) break;
    const uint32_t len = r.U32(pos + 4);
    if (len < 16 || !r.Has(pos, len)) break;
    LeReader attr = r.Sub(pos, len);
    uint32_t vo = 0, vl = 0;
    switch (type) {
      case kAttrStandardInfo:
        if (GetResidentValue(record, int32_t(pos), vo, vl) && vl >= 16)
          SetTimesFromStandardInformation(out, record.subspan(vo, vl));
        break;
      case kAttrList:
        hasList = true;
        break;
      case kAttrFileName: {
        if (!GetResidentValue(record, int32_t(pos), vo, vl) || vl < 0x42) break;
        const uint8_t ns = r.U8(vo + 0x41);
        const bool take = ns == 1 || ns == 3 || (ns == 0 && nameSpace < 0);
        if (!take) break;
        out.parent = r.U32(vo);
        if (info) info->parentSequence = r.U16(vo + 6);
        SetRecordNameFromFileName(out, record.subspan(vo, vl));
        nameSpace = out.name ? ns : -1;
        break;
      }
      case kAttrData:
        // Only the unnamed stream is the file's data; named streams (zone marks, summaries)
        // are passed over. The change journal is the exception: it keeps its records in the
        // stream "$J" and has no unnamed data at all.
        if (!haveData && attr.U8(9) == 0) {
          if (journalStream) {
            DropBlob(out);
            out.flags = uint16_t(out.flags & ~(kRecResident | kRecCompressed));
            out.size = 0;
            journalStream = false;
          }
          if (ParseDataAttribute(record, pos, out)) haveData = true;
        } else if (!haveData && !journalStream && IsJournalStream(record.subspan(pos, len), out) &&
                   ParseDataAttribute(record, pos, out)) {
          journalStream = true;
        }
        break;
      case kAttrIndexAllocation:
        CollectIndexAllocationLbas(vol, record.subspan(pos, len));
        break;
      default:
        break;
    }
    pos += len;
  }
  if (hasList) {
    // The list decides: what the base record holds of the data is only its first piece.
    DropBlob(out);
    out.flags = uint16_t((out.flags & ~(kRecResident | kRecCompressed)) | kRecAttrList);
    out.size = 0;
  }
  if (info) info->hasList = hasList;
  const bool system = NameStartsWithDollar(out);
  // Ids 3 and 4 belong to the program. $MFT, $Volume and $AttrDef take id 3 (stored last, under
  // new ids); any other record numbered 0, 3 or 4 takes the next free id (0).
  if (out.id == 0 || out.id == 3 || out.id == 4) out.id = system ? 3 : 0;
  // A base record with a list may keep its name in an extension record.
  if (!out.name && !hasList) {
    FreeFileRecord(out);
    return false;
  }
  return true;
}

namespace {

// Takes what the records named by a base record's attribute list (record number) hold. False
// when a folder ends up without a name: the files in it name its number, and their lost
// folder stands for it.
bool ApplyListedFile(const ListedFile& f, FileRecord& rec, uint16_t& parentSequence, uint64_t number) {
  if (f.haveName && (!rec.name || f.nameSpace == 1 || f.nameSpace == 3)) {
    std::vector<uint8_t> value(0x42 + f.name.size() * 2, 0);
    value[0x40] = uint8_t(std::min<size_t>(f.name.size(), 255));
    std::memcpy(value.data() + 0x42, f.name.data(), f.name.size() * 2);
    SetRecordNameFromFileName(rec, value);
    rec.parent = f.parent;
    parentSequence = f.parentSequence;
  }
  if (rec.ctime == 0 && f.created != 0) {
    uint8_t times[16];
    std::memcpy(times, &f.created, 8);
    std::memcpy(times + 8, &f.modified, 8);
    SetTimesFromStandardInformation(rec, times);
  }
  rec.flags = uint16_t(rec.flags & ~(kRecAttrList | kRecAttrListOnDisk));
  if (!(rec.flags & kRecDirectory) && f.haveData) {
    rec.size = f.size;
    if (f.resident) {
      rec.flags = uint16_t(rec.flags | kRecResident);
      rec.lba = f.residentLba;
    } else if (f.unsound) {
      rec.flags = uint16_t(rec.flags | kRecDamaged);
    } else if (f.unsupported) {
      rec.flags = uint16_t(rec.flags | kRecCompressed);
    } else if (!f.extents.empty()) {
      StoreExtentPairs(rec, f.extents);
      if (f.compressed) rec.flags = uint16_t(rec.flags | kRecCompressed);
    }
  }
  if (rec.name) return true;
  if (rec.flags & kRecDirectory) return false;
  // A file whose list names no record holding its name (records of other files, a list written
  // over): its data is still there. It goes into the lost folder under its record's number,
  // damaged, as its list did not give all it names.
  SetRecordName(rec, FormatCString(u"File%08llu", static_cast<unsigned long long>(number & 0xFFFFFFFFu)).GetString());
  rec.parent = kLostFolderId;
  parentSequence = 0;
  rec.flags = uint16_t(rec.flags | kRecDamaged);
  return rec.name != nullptr;
}

// A record of an earlier volume (past the MFT's end) keeps runs in that volume's clusters, which
// need not be this one's: a stick formatted again with a larger cluster size. Where its unnamed
// data says another size, its runs are read with that size from this volume's start (where the
// earlier volume lay) into an explicit extent list, which every reader and the check against the
// $Bitmap then use. Where it says no sound size, or the runs leave the volume, or the data is
// compressed in units of clusters of another size, the file keeps no data and is damaged: bytes
// read with a wrong cluster size would be another file's.
void ReadEarlierVolumesRuns(const VolumeContext& vol, MftRecordView record, FileRecord& rec) {
  const uint16_t flags = rec.flags;
  if ((flags & (kRecDirectory | kRecResident | kRecExtentList | kRecAttrList | kRecAttrListOnDisk)) || !rec.blob ||
      rec.blobLength == 0)
    return;
  const uint64_t spc = VolumeSectorsPerCluster(vol);
  if (spc == 0) return;
  int32_t at = FindAttributeOffset(record, kAttrData);
  while (at >= 0 && LeReader(record).U8(uint32_t(at) + 9) != 0)
    at = FindAttributeOffset(record, kAttrData, uint32_t(at) + 1);
  uint32_t runOffset = 0, runLength = 0;
  if (!GetRunList(record, at, runOffset, runLength)) return;
  const std::span<const uint8_t> runs = record.subspan(runOffset, runLength);
  // Only the run list the record was parsed with is judged.
  if (runLength != rec.blobLength || std::memcmp(runs.data(), rec.blob, runLength) != 0) return;
  const uint64_t written = WrittenSectorsPerCluster(record, at, runs);
  if (written == spc) return;
  DataExtentList extents;
  const bool sized = vol.sectorCount != 0 && vol.sectorCount != kUnknownSectorCount;
  bool sound = written != 0 && sized && !(flags & kRecCompressed) && DataRunsToSectors(vol, runs, written, extents);
  for (const DataExtent& e : extents) sound = sound && !IsUnreadableExtent(e);
  if (sound) {
    StoreExtentPairs(rec, extents);
    return;
  }
  DropBlob(rec);
  rec.flags = uint16_t(flags | kRecDamaged);
}

// Where a kept file's data starts, and whether its size or runs are more than its volume holds.
void PlaceRecordData(const VolumeContext& vol, FileRecord& rec, uint64_t recLba) {
  if (rec.flags & kRecDirectory) {
    rec.lba = recLba;
    return;
  }
  if (rec.flags & kRecResident) {
    if (rec.lba == 0) rec.lba = recLba;
    return;
  }
  DataExtentList runs;
  bool damaged = !RecordExtents(vol, rec, runs) && rec.size != 0;
  for (const DataExtent& e : runs) {
    if (IsUnreadableExtent(e)) damaged = true;
    if (rec.lba == 0 && !IsHoleExtent(e) && !IsUnreadableExtent(e)) rec.lba = e.startLba;
  }
  const bool sized = vol.sectorCount != 0 && vol.sectorCount != kUnknownSectorCount;
  if (sized && rec.size > vol.sectorCount * kSectorBytes) damaged = true;
  if (damaged) rec.flags = uint16_t(rec.flags | kRecDamaged);
}

// Reads count sectors at lba into buf and marks in bad[i] each sector that could not be read
// (zeros in buf). A request names at most kMaxUnreadableRuns stretches it could not read; when
// it had more, the rest of the request past the last one named is read again, until every
// unreadable sector is known. A request that failed naming none (the device went away) is
// unreadable whole.
void ReadNotingUnreadable(DiskReader& reader, uint8_t* buf, uint64_t lba, uint32_t count, std::vector<uint8_t>& bad) {
  bad.assign(count, 0);
  uint32_t from = 0;
  while (from < count) {
    if (reader.ReadSectors(buf + uint64_t(from) * kSectorBytes, lba + from, count - from)) return;
    uint64_t named = 0;
    uint32_t next = from;
    const uint32_t runs = std::min(reader.unreadableRunCount, kMaxUnreadableRuns);
    for (uint32_t i = 0; i < runs; ++i) {
      const UnreadableRun& u = reader.unreadableRuns[i];
      named += u.count;
      if (u.lba < lba + from || u.lba >= lba + count) continue;
      const uint32_t first = uint32_t(u.lba - lba);
      const uint32_t end = uint32_t(std::min<uint64_t>(count, uint64_t(first) + u.count));
      for (uint32_t k = first; k < end; ++k) bad[k] = 1;
      next = std::max(next, end);
    }
    if (runs != 0 && named >= reader.unreadableSectors) return;
    if (runs == 0 || next <= from) {
      for (uint32_t k = from; k < count; ++k) bad[k] = 1;
      return;
    }
    from = next;
  }
}

// Sequence numbers seen during the walk, by record number: a file's parent reference carries
// the number its folder's record had when the file was made there.
struct SequenceMap {
  std::vector<uint16_t> sequence;
  std::vector<uint8_t> state;  // 0 not seen, 1 free, 2 in use, 3 in use by a file
  void Note(uint32_t number, uint16_t seq, bool inUse, bool folder) {
    if (number >= sequence.size()) {
      sequence.resize(size_t(number) + 1, 0);
      state.resize(size_t(number) + 1, 0);
    }
    sequence[number] = seq;
    state[number] = !inUse ? 1 : folder ? 2 : 3;
  }
  // False when the parent's record now belongs to another file or folder. A folder that was
  // deleted since has had its number raised once, as freeing a record does. A record in use by
  // a file is never the folder named, whatever its sequence number says: a record given to a
  // new file may carry the number the folder's reference names (the change journal's stream,
  // made in a folder's freed record, has been seen to).
  bool Matches(uint32_t parent, uint16_t expected) const {
    if (expected == 0 || parent >= state.size() || state[parent] == 0) return true;
    if (state[parent] == 3) return false;
    const uint16_t now = sequence[parent];
    if (now == expected) return true;
    return state[parent] == 1 && now == uint16_t(expected + 1);
  }
};

}  // namespace

bool ParseMftRecordJoined(DiskReader& reader, const VolumeContext& vol, const MftRecordSource& source,
                          MftRecordView r, uint64_t recLba, FileRecord& rec) {
  MftRecordInfo info;
  if (!ParseMftRecord(vol, r, rec, &info)) return false;
  if (info.hasList) {
    ListedFile listed;
    uint16_t parentSequence = info.parentSequence;
    if (!JoinAttributeList(reader, vol, source, r, LeReader(r).U32(0x2C), recLba, listed) ||
        !ApplyListedFile(listed, rec, parentSequence, LeReader(r).U32(0x2C))) {
      FreeFileRecord(rec);
      return false;
    }
  }
  PlaceRecordData(vol, rec, recLba);
  return true;
}

bool WalkMftRecords(StopWord stop, DiskReader& reader, VolumeContext& vol, const DataExtentList& mft,
                    uint64_t mftRecords, MftOrphanList* orphans, DataExtentList* earlier,
                    MftWalkNotes* notes) {
  auto* buf = static_cast<uint8_t*>(AllocMem(uint64_t(kMftChunkSectors) * kSectorBytes, kTagWalkBuffer));
  std::vector<FileRecord> held;
  SequenceMap sequences;
  std::vector<std::pair<uint32_t, uint16_t>> parentChecks;  // stored id, sequence its parent had
  std::vector<uint32_t> formerLost;  // stored ids of an earlier volume's files whose folder is lost
  // An earlier volume's records: where each number was found (its MFT's runs are gone with its
  // record 0, but every record names its own number), the base records with attribute lists,
  // joined once all are known, and those whose number this volume uses now, stored last under
  // new ids (with whether their folder is lost).
  std::unordered_map<uint32_t, uint64_t> formerAt;
  std::vector<uint64_t> formerListed;
  struct HeldFormer {
    FileRecord rec;
    bool folderLost;
    uint64_t recLba;
    DataExtentList listSectors;
  };
  std::vector<HeldFormer> heldFormer;
  bool stopped = false;
  uint64_t walked = 0;
  uint64_t formerFiles = 0;  // records of an earlier volume that gave a file
  const bool sized = vol.sectorCount != 0 && vol.sectorCount != kUnknownSectorCount;
  const uint64_t volEnd = sized ? vol.firstLba + vol.sectorCount : UINT64_MAX;
  auto source = [&](uint64_t n, MftRecordBuffer record, uint64_t* lba) {
    return ReadMftRecordByNumber(reader, mft, n, record, lba);
  };
  vol.recordsUnreadable = vol.recordsCorrupt = 0;
  std::vector<uint8_t> badSectors;
  const uint32_t recordBytes = NtfsRecordBytes(vol), recordSectors = NtfsRecordSectors(vol);
  auto formerSource = [&](uint64_t n, MftRecordBuffer record, uint64_t* lba) {
    const auto it = n <= UINT32_MAX ? formerAt.find(uint32_t(n)) : formerAt.end();
    if (it == formerAt.end() || record.size() != recordBytes) return false;
    if (!reader.ReadSectors(record.data(), it->second, recordSectors)) return false;
    RepairMftRecord(record);
    if (!HasFileMagic(record) || LeReader(record).U32(0x2C) != uint32_t(n)) return false;
    if (lba) *lba = it->second;
    return true;
  };
  // One repaired record into the volume; former: an earlier volume's. Its base records with
  // attribute lists wait for joinNow.
  auto keep = [&](MftRecordView r, uint64_t recLba, bool former, bool joinNow) {
    const uint32_t number = LeReader(r).U32(0x2C);
    // An earlier volume's system files are nobody's files.
    if (former && number < kFirstUserMftRecord) return;
    FileRecord rec;
    MftRecordInfo info;
    if (!ParseMftRecord(vol, r, rec, &info)) return;
    if (former && !joinNow) ++formerFiles;
    if (former && info.hasList && !joinNow) {
      FreeFileRecord(rec);
      formerListed.push_back(recLba);
      return;
    }
    uint16_t parentSequence = info.parentSequence;
    DataExtentList listSectors;
    if (info.hasList) {
      ListedFile listed;
      // An earlier volume's extension records are found by their numbers where its records
      // lie, and its runs read in its own cluster size.
      const bool joined = former ? JoinAttributeList(reader, vol, formerSource, r, number, recLba, listed, true)
                                 : JoinAttributeList(reader, vol, source, r, number, recLba, listed);
      if (!joined || !ApplyListedFile(listed, rec, parentSequence, number)) {
        FreeFileRecord(rec);
        return;
      }
      if (notes && (former || !(rec.flags & kRecInUse)) && !(rec.flags & kRecDirectory))
        ListSectors(vol, r, former, listSectors);
    }
    if (former && !info.hasList) ReadEarlierVolumesRuns(vol, r, rec);
    PlaceRecordData(vol, rec, recLba);
    // A folder number that belongs to this volume now (other than the system folders every
    // volume has at the same numbers) names another folder than the earlier volume's.
    const uint32_t parent = rec.parent;
    const bool folderLost = former && parent >= kFirstUserMftRecord && parent < mftRecords;
    if (former) {
      rec.flags = uint16_t(rec.flags & ~kRecInUse);
      // Its number is one of this volume's files' now (the earlier MFT began elsewhere).
      if (rec.id < mftRecords) {
        rec.id = 0;
        heldFormer.push_back(HeldFormer{rec, folderLost, recLba, std::move(listSectors)});
        return;
      }
    }
    if (rec.id == 0 || rec.id == 3) {
      rec.id = 0;
      held.push_back(rec);
      return;
    }
    CountParsedRecord(rec);
    const uint32_t id = StoreParsedRecord(vol, rec);
    if (id != 0 && notes) {
      if (former) notes->earlierPlaces[id] = recLba;
      if (!listSectors.empty()) notes->listSectors[id] = std::move(listSectors);
    }
    if (id != 0 && folderLost)
      formerLost.push_back(id);
    else if (id != 0 && parentSequence != 0)
      parentChecks.emplace_back(id, parentSequence);
  };
  uint64_t number = 0;  // record number of the first record of the current extent
  for (const DataExtent& ext : mft) {
    const uint64_t extentNumber = number;
    number += ext.sectorCount / recordSectors;
    if (Stopped(stop)) {
      stopped = true;
      break;
    }
    if (IsHoleExtent(ext) || IsUnreadableExtent(ext)) continue;
    // Only the part of the extent inside the volume is read.
    const uint64_t begin = std::max(ext.startLba, vol.firstLba);
    const uint64_t end = ext.startLba + std::min(ext.sectorCount, volEnd - std::min(volEnd, ext.startLba));
    for (uint64_t lba = begin; lba + recordSectors <= end && walked < kMaxMftRecordsWalked;) {
      if (Stopped(stop)) {
        stopped = true;
        break;
      }
      const uint32_t chunk = uint32_t(std::min<uint64_t>(kMftChunkSectors, end - lba));
      const uint32_t records = chunk / recordSectors;
      std::memset(buf, 0, uint64_t(records) * recordBytes);
      ReadNotingUnreadable(reader, buf, lba, records * recordSectors, badSectors);
      for (uint32_t j = 0; j < records && walked < kMaxMftRecordsWalked; ++j, ++walked) {
        const MftRecordBuffer r = MftRecordAt(buf + uint64_t(j) * recordBytes, recordBytes);
        // Counted before the repair, which overwrites the sector tails the check compares. A
        // record is counted once: a sector that could not be read makes it unreadable, whatever
        // the zeros in its place look like. Either way the record is still parsed as before, so
        // a torn record keeps what it holds.
        const auto firstBad = badSectors.begin() + std::ptrdiff_t(j) * recordSectors;
        if (std::find(firstBad, firstBad + recordSectors, uint8_t(1)) != firstBad + recordSectors)
          ++vol.recordsUnreadable;
        else if (CheckMftRecord(r) == MftRecordCheck::kCorrupt)
          ++vol.recordsCorrupt;
        RepairMftRecord(r);
        const uint64_t recLba = lba + uint64_t(j) * recordSectors;
        const uint64_t recNumber = extentNumber + (recLba - ext.startLba) / recordSectors;
        LeReader header(r);
        // Past the MFT's end lie records of an earlier volume: none of them is in use now.
        const bool former = mftRecords != 0 && recNumber >= mftRecords;
        if (HasFileMagic(r) && recNumber < kRecordIdEnd)
          sequences.Note(uint32_t(recNumber), header.U16(0x10), !former && (header.U16(0x16) & 1) != 0,
                         (header.U16(0x16) & 2) != 0);
        if (former && HasFileMagic(r)) formerAt.emplace(header.U32(0x2C), recLba);
        keep(r, recLba, former, false);
      }
      lba += records * recordSectors;
      if (records == 0) break;
    }
    if (stopped || walked >= kMaxMftRecordsWalked) break;
  }
  // A volume formatted over an earlier one keeps that one's records where its own MFT does not
  // reach: right after its runs, where the earlier MFT went on (it began at the same place or
  // near it), and in the pieces that MFT grew in wherever clusters were free when it grew. They
  // are read from the free clusters after the first extent, after the last, and from the
  // volume's start where the MFT begins close to it (a volume of larger clusters puts its MFT
  // further from the start than one of smaller clusters did), for as long as records keep
  // coming. Once some record has given a file of an earlier volume, every other free cluster is
  // read too, once: its MFT's later pieces may lie anywhere. Clusters the volume uses now hold
  // its files' bytes, not records.
  if (!stopped && mftRecords != 0 && !mft.empty() && walked < kMaxMftRecordsWalked) {
    uint32_t mapBytes = 0;
    uint8_t* map = ReadBitmapFile(stop, reader, vol, mapBytes);
    const MftSpans spans(mft);
    EarlierSearchArea area;
    area.first = vol.firstLba;
    area.end = volEnd;
    area.spc = VolumeSectorsPerCluster(vol);
    area.map = map;
    area.mapBytes = mapBytes;
    area.mft = &spans;
    EarlierRecordSearch search(reader, area, recordSectors, stop,
                               [&](MftRecordBuffer r, uint64_t recLba, bool sound) {
                                 // Only a whole record is looked up by its number later.
                                 if (sound) formerAt.emplace(LeReader(r).U32(0x2C), recLba);
                                 keep(r, recLba, true, false);
                                 return ++walked < kMaxMftRecordsWalked;
                               });
    const auto whole = [](const DataExtent& e) {
      return !IsHoleExtent(e) && !IsUnreadableExtent(e) && e.sectorCount <= UINT64_MAX - e.startLba;
    };
    if (whole(mft.front()) && mft.front().startLba >= vol.firstLba &&
        mft.front().startLba - vol.firstLba <= kEarlierRecordGap * recordSectors)
      search.FromStart(vol.firstLba);
    for (const DataExtent* ext : {&mft.front(), &mft.back()})
      if (whole(*ext)) search.FromStart(ext->startLba + ext->sectorCount);
    // Without the map, the sweep would read the present files' bytes as well.
    if (formerFiles != 0 && map) search.Sweep();
    stopped = stopped || search.Stopped();
    if (earlier) {
      const DataExtentList found = search.Ranges();
      earlier->insert(earlier->end(), found.begin(), found.end());
    }
    if (map) FreeMem(map);
  }
  // An earlier volume's files with attribute lists, now that every record of it found is known.
  for (const uint64_t lba : formerListed) {
    if (stopped || Stopped(stop)) {
      stopped = true;
      break;
    }
    const MftRecordBuffer r = MftRecordAt(buf, recordBytes);
    std::memset(buf, 0, recordBytes);
    if (!reader.ReadSectors(buf, lba, recordSectors)) continue;
    RepairMftRecord(r);
    keep(r, lba, true, true);
  }
  for (FileRecord& rec : held) {
    CountParsedRecord(rec);
    StoreParsedRecord(vol, rec);
  }
  for (auto& [rec, folderLost, recLba, listSectors] : heldFormer) {
    CountParsedRecord(rec);
    const uint32_t id = StoreParsedRecord(vol, rec);
    if (id != 0 && notes) {
      notes->earlierPlaces[id] = recLba;
      if (!listSectors.empty()) notes->listSectors[id] = std::move(listSectors);
    }
    if (id != 0 && folderLost) formerLost.push_back(id);
  }
  // A file whose folder's record now holds something else is an orphan: it goes to the lost
  // files, not into the unrelated folder that took the record. The journals may still name the
  // folder by its record number and sequence number.
  for (const auto& [id, expected] : parentChecks) {
    FileRecord* rec = GetFileRecord(vol, id, 1);
    if (!rec || rec->parent == id || sequences.Matches(rec->parent, expected)) continue;
    if (orphans) orphans->push_back(MftOrphan{id, rec->parent, expected});
    rec->parent = kLostFolderId;
  }
  // This volume's journals know nothing of an earlier volume's folders: its files go to a lost
  // folder named by their folder's number, as those of a folder missing from the MFT do.
  std::unordered_map<uint32_t, uint32_t> formerFolders;
  for (const uint32_t id : formerLost) {
    FileRecord* rec = GetFileRecord(vol, id, 1);
    if (!rec) continue;
    const uint32_t number = rec->parent;
    auto it = formerFolders.find(number);
    if (it == formerFolders.end())
      it = formerFolders.emplace(number, CreateLostDirectory(vol, kLostFolderId, number, number)).first;
    // The table may have grown a chunk for the folder.
    if ((rec = GetFileRecord(vol, id, 1))) rec->parent = it->second ? it->second : kLostFolderId;
  }
  FreeMem(buf);
  return !stopped;
}

void RegisterMftExtents(const DataExtentList& extents) {
  auto& known = KnownMftExtents();
  for (const DataExtent& e : extents)
    for (const MftExtentRange& k : known)
      if (k.startLba == e.startLba && k.sectors == e.sectorCount) return;
  for (const DataExtent& e : extents) {
    known.push_back(MftExtentRange{e.startLba, e.sectorCount});
    DropMftHitsInRange(e.startLba, e.sectorCount);
  }
}

void ComputeNtfsVolumeTimeBounds(VolumeContext& vol) {
  uint32_t earliest = 0, latest = 0;
  uint64_t highest = 0;
  for (uint32_t id = 6; id < vol.idLimit; ++id) {
    const FileRecord* rec = GetFileRecord(vol, id, 0);
    if (!rec || !(rec->flags & kRecInUse) || (rec->flags & kRecDirectory)) continue;
    // Packed members are read into values first; std::max would bind references to them.
    const uint32_t created = rec->ctime, modified = rec->mtime;
    const uint64_t lba = rec->lba;
    if (created && (earliest == 0 || created < earliest)) earliest = created;
    latest = std::max({latest, created, modified});
    highest = std::max(highest, lba);
  }
  vol.earliestTime = earliest;
  vol.latestTime = latest;
  vol.lowestLba = vol.firstLba;
  vol.highestLba = highest;
}

bool ParseNtfsVolume(StopWord stop, VolumeContext& vol) {
  if (GetSoftCfg(u"ParseFileSys") != CString(u"1")) return false;
  const VolumeContext target = ScanTarget();
  DiskReader reader;
  if (!OpenVolumeDevice(target, reader)) return false;
  DataExtentList mft;
  uint64_t mftRecords = 0;
  const uint64_t mftLba = ClusterLba(vol, BootU64(vol, 0x30));
  const uint64_t mirrLba = ClusterLba(vol, BootU64(vol, 0x38));
  if (!ReadMftDataRuns(reader, vol, mftLba, mft, &mftRecords) &&
      !ReadMftDataRuns(reader, vol, mirrLba, mft, &mftRecords))
    return false;
  MftOrphanList orphans;
  DataExtentList earlier;
  MftWalkNotes notes;
  if (!WalkMftRecords(stop, reader, vol, mft, mftRecords, &orphans, &earlier, &notes) || vol.idLimit == 0)
    return false;
  if (vol.mftExtents) FreeMem(vol.mftExtents);
  vol.mftExtents = static_cast<uint64_t*>(AllocMem(uint64_t(mft.size()) * 16, kTagExtentPairs));
  for (size_t i = 0; i < mft.size(); ++i) {
    vol.mftExtents[2 * i] = mft[i].startLba;
    vol.mftExtents[2 * i + 1] = mft[i].sectorCount;
  }
  vol.mftExtentCount = uint32_t(mft.size());
  RegisterMftExtents(mft);
  DataExtentList mirror;
  if (ReadMftDataRuns(reader, vol, mftLba + NtfsRecordSectors(vol), mirror) ||
      ReadMftDataRuns(reader, vol, mirrLba + NtfsRecordSectors(vol), mirror))
    RegisterMftExtents(mirror);
  // The deep scan takes the earlier volume's records read here for this volume's, not for
  // another volume to rebuild from them.
  if (!earlier.empty()) RegisterMftExtents(earlier);
  if (Stopped(stop)) return false;
  // Deleted files the MFT no longer describes, from the volume's journals.
  AnalyzeNtfsLogFile(vol, orphans);
  CreateRootAndLostFolders(vol);
  ComputeNtfsVolumeTimeBounds(vol);
  // At a deep scan's end, files known only from index records that this volume's MFT no longer
  // holds join it (nothing happens at any other time).
  AddIndxOnlyFiles(vol);
  SettleNtfsDeletedClaims(reader, vol, &notes);
  LinkFileTree(vol, 1);
  PostProgressText(GetLangStr(u"WaitScanData"), GetLangStr(u"RebuildDir"), CString());
  CompactFileRecords(vol);
  return true;
}

bool LoadResidentData(const FileRecord& rec, uint8_t* buffer, uint32_t& length) {
  length = 0;
  if (rec.size > kMaxMftRecordBytes) return false;
  DiskReader reader;
  if (!OpenVolumeDevice(ScanTarget(), reader)) return false;
  uint8_t bytes[kMaxMftRecordBytes] = {};
  const MftRecordBuffer r = ReadSelfSizedMftRecord(reader, rec.lba, bytes);
  reader.Close();
  if (!HasFileMagic(r)) return false;
  uint32_t vo = 0, vl = 0;
  if (!GetResidentValue(r, FindAttributeOffset(r, kAttrData), vo, vl) || vl == 0) return false;
  std::memset(buffer, 0, kMaxMftRecordBytes);
  const std::span<const uint8_t> value = r.subspan(vo, vl);
  std::memcpy(buffer, value.data(), value.size());
  length = vl;
  return true;
}

bool ReadNtfsFileData(StopWord stop, const VolumeContext& vol, const FileRecord& rec, uint32_t max,
                      uint8_t* block) {
  if (rec.flags & kRecResident) {
    uint8_t data[kMaxMftRecordBytes];
    uint32_t length = 0;
    if (!LoadResidentData(rec, data, length)) return false;
    CopyToMem(block, data, std::min(length, max), kTagDataCopy);
    return true;
  }
  DiskReader reader;
  if (!OpenVolumeDevice(vol, reader)) return false;
  DataExtentList extents;
  if (!RecordExtents(vol, rec, extents)) return false;
  ItemLayout layout;
  MakeItemLayout(vol, rec, std::move(extents), layout);
  ItemReader item;
  item.Use(std::move(layout), reader);
  const uint64_t want = std::min<uint64_t>({uint64_t(max), rec.size, GetMemSize(block)});
  // In chunks, so a stop is seen between them; a failed read ends with what was read.
  for (uint64_t done = 0; done < want && !Stopped(stop);) {
    const uint64_t n = item.Read(done, static_cast<uint8_t*>(block) + done,
                                 std::min<uint64_t>(want - done, uint64_t(kMftChunkSectors) * kSectorBytes));
    if (n == 0) break;
    done += n;
  }
  reader.Close();
  return true;
}

bool LoadNtfsBitmap(StopWord stop) {
  const VolumeContext target = ScanTarget();
  DiskReader reader;
  if (!OpenVolumeDevice(target, reader)) return false;
  uint32_t bytes = 0;
  uint8_t* map = ReadBitmapFile(stop, reader, target, bytes);
  if (!map) return false;
  ReleaseFreeSpaceMap();
  FreeSpaceMap() = map;
  FreeSpaceMapBytes() = bytes;
  return true;
}

bool HasFreeNtfsClusters(const VolumeContext& vol, const uint8_t* map, uint32_t bytes, uint64_t start, uint64_t end) {
  if (!map || bytes == 0) return true;
  const uint64_t spc = VolumeSectorsPerCluster(vol);
  if (spc == 0 || vol.sectorCount == 0 || end < start) return true;
  const uint64_t first = vol.firstLba;
  const uint64_t last = first + vol.sectorCount - 1;
  if (end < first || start > last) return false;
  const uint64_t from = std::max(start, first), to = std::min(end, last);
  const uint64_t g = (from - first + spc - 1) / spc;
  const uint64_t c = (to - from + spc) / spc;
  const uint64_t e = g + c;
  static const uint8_t kHeadMask[8] = {0xFF, 0xFE, 0xFC, 0xF8, 0xF0, 0xE0, 0xC0, 0x80};
  static const uint8_t kTailMask[8] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F};
  const uint64_t wholeFirst = (g + 7) / 8;
  const uint64_t wholeEnd = std::min<uint64_t>(e / 8, bytes);
  for (uint64_t i = wholeFirst; i < wholeEnd; ++i)
    if (map[i] != 0xFF) return true;
  if (g % 8 && g / 8 < bytes && (map[g / 8] & kHeadMask[g % 8]) != kHeadMask[g % 8]) return true;
  if (e % 8 && e / 8 < bytes && (map[e / 8] & kTailMask[e % 8]) != kTailMask[e % 8]) return true;
  return false;
}
