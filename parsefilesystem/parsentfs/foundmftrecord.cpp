#include "parsefilesystem/parsentfs/foundmftrecord.h"

#include <cstring>

#include "base/heap.h"
#include "base/lereader.h"
#include "core/dataextent.h"
#include "core/filetypetable.h"
#include "parsefilesystem/parsentfs/ntfsrecord.h"
#include "parsefilesystem/parsentfs/ntfsvolume.h"

namespace {

constexpr unsigned kTagSummary = 224;
constexpr unsigned kTagSummaryName = 287;
constexpr unsigned kTagSummaryRuns = 120;
constexpr unsigned kTagRecordName = 344;
constexpr unsigned kTagRecordRuns = 366;

constexpr uint32_t kAttrHeadBytes = 16;
constexpr uint32_t kNonResidentHeadBytes = 0x40;
constexpr uint32_t kMaxSiValueOffset = 512;
constexpr uint32_t kTimesBytes = 16;
constexpr uint32_t kFileNameHead = 0x42;  // parent reference … name length, namespace
constexpr uint32_t kMaxResidentBytes = kMaxMftRecordBytes - 1;
constexpr uint64_t kLow32 = 0xFFFFFFFFull;

// The attributes of a record in order. An attribute of type 0 or 0xFFFFFFFF, of length 0 or
// one whose header or body would reach past the record ends the walk: nothing after it can be
// placed.
struct AttrWalk {
  LeReader r;
  uint32_t pos;
  int steps = 0;
  explicit AttrWalk(MftRecordView record) : r(record), pos(r.U16(0x14)) {}
  // Offset of the next attribute, or 0 at the end.
  uint32_t Next() {
    // At most one attribute per 16 bytes fits into a record.
    if (steps++ >= int(r.Size() / kAttrHeadBytes)) return 0;
    if (pos < 0x18 || !r.Has(pos, kAttrHeadBytes)) return 0;
    const uint32_t type = r.U32(pos);
    const uint32_t len = r.U32(pos + 4);
    if (type == 0 || type == 0xFFFFFFFF || len < kAttrHeadBytes || !r.Has(pos, len)) return 0;
    const uint32_t at = pos;
    pos += len;
    return at;
  }
};

bool TakeStandardInformation(MftRecordView record, MftHitInfo& out) {
  LeReader r(record);
  AttrWalk walk(record);
  for (uint32_t at = walk.Next(); at != 0; at = walk.Next()) {
    if (r.U32(at) != kAttrStandardInfo) continue;
    // Only the first one counts; its times must lie inside the record.
    if (!r.Has(at, 0x16)) return false;
    const uint32_t vo = r.U16(at + 0x14);
    if (vo > kMaxSiValueOffset || !r.Has(at + vo, kTimesBytes)) return false;
    out.ctime = FileTimeToPacked(r.U64(at + vo));
    out.mtime = FileTimeToPacked(r.U64(at + vo + 8));
    return true;
  }
  return false;
}

struct NameChoice {
  uint32_t offset = 0;  // of the name's characters in the record
  uint32_t chars = 0;
  uint32_t dataFrom = 0;  // where the $DATA search starts
};

// The Win32 (or Win32 and DOS) name ends the search; a POSIX name is taken while nothing better
// is held; DOS-only names are passed over. Every $FILE_NAME visited gives the parent.
bool ChooseName(MftRecordView record, MftHitInfo& out, NameChoice& choice) {
  LeReader r(record);
  bool have = false;
  AttrWalk walk(record);
  for (uint32_t at = walk.Next(); at != 0; at = walk.Next()) {
    if (r.U32(at) != kAttrFileName) continue;
    if (!r.Has(at, 0x16)) break;
    const uint32_t value = at + r.U16(at + 0x14);
    if (!r.Has(value, kFileNameHead)) break;
    const uint32_t declared = r.U8(value + 0x40);
    if (!r.Has(value + kFileNameHead, size_t(declared) * 2)) break;
    out.parentRecord = r.U32(value);
    const uint8_t nameSpace = r.U8(value + 0x41);
    const bool win32 = nameSpace == 1 || nameSpace == 3;
    if (nameSpace == 2 || (nameSpace == 0 && have) || nameSpace > 3) continue;
    // The name ends at an embedded NUL.
    uint32_t chars = 0;
    while (chars < declared && r.U16(value + kFileNameHead + 2 * chars) != 0) ++chars;
    choice.offset = value + kFileNameHead;
    choice.chars = chars;
    have = chars != 0;
    if (win32 && have) {
      choice.dataFrom = at + r.U32(at + 4);
      return true;
    }
  }
  choice.dataFrom = 0;
  return have;
}

void TakeData(MftRecordView record, uint32_t from, MftHitInfo& out) {
  LeReader r(record);
  AttrWalk walk(record);
  for (uint32_t at = walk.Next(); at != 0; at = walk.Next()) {
    if (at < from || r.U32(at) != kAttrData) continue;
    const uint32_t len = r.U32(at + 4);
    if (r.U8(at + 8) == 0) {
      out.flags |= kMftHitResidentData;
      if (!r.Has(at, 0x16)) return;
      const uint32_t vl = r.U32(at + 0x10);
      const uint32_t vo = r.U16(at + 0x14);
      out.dataSize = (vl >= 1 && vl <= kMaxResidentBytes && vo < record.size()) ? vl : 0;
      return;
    }
    if (len < kNonResidentHeadBytes) return;
    out.allocatedSize = r.U64(at + 0x28);
    out.dataSize = r.U64(at + 0x30);
    if (out.dataSize > out.allocatedSize && out.dataSize > kLow32) out.dataSize &= kLow32;
    const uint32_t runOffset = r.U16(at + 0x20);
    if (runOffset >= len) return;
    const uint32_t runBytes = len - runOffset;
    if (runBytes < 1 || runBytes > kMftHitMaxRunListBytes) return;
    const std::span<const uint8_t> runs = r.Span(at + runOffset, runBytes);
    if (runs.size() != runBytes) return;
    out.runList = static_cast<uint8_t*>(AllocMem(runBytes, kTagSummaryRuns));
    std::memcpy(out.runList, runs.data(), runBytes);
    out.runListLength = uint16_t(runBytes);
    return;
  }
}

bool HasAttributeOfType(MftRecordView record, uint32_t type) {
  LeReader r(record);
  AttrWalk walk(record);
  for (uint32_t at = walk.Next(); at != 0; at = walk.Next())
    if (r.U32(at) == type) return true;
  return false;
}

}  // namespace

bool ParseFoundMftRecord(MftRecordView r, MftHitInfo& out) {
  std::memset(static_cast<void*>(&out), 0, sizeof out);
  if (!HasFileMagic(r)) return false;
  LeReader header(r);
  out.flags = uint8_t((header.U16(0x16) & (kMftHitInUse | kMftHitDirectory)) | MftHitRecordFlag(uint32_t(r.size())));
  out.recordNumber = header.U32(0x2C);
  if (!TakeStandardInformation(r, out)) return false;
  NameChoice name;
  if (!ChooseName(r, out, name)) {
    // A base record whose attribute list keeps the name in an extension record is still a file:
    // the rebuild joins its records.
    if (!HasAttributeOfType(r, kAttrList) || (header.U64(0x20) & 0xFFFFFFFFFFFFull) != 0) return false;
    out.flags |= kMftHitAttrList;
    return true;
  }
  auto* copy = static_cast<char16_t*>(AllocMem((uint64_t(name.chars) + 1) * 2, kTagSummaryName));
  for (uint32_t i = 0; i < name.chars; ++i) copy[i] = char16_t(header.U16(name.offset + 2 * i));
  copy[name.chars] = 0;
  out.name = copy;
  out.nameLength = uint16_t(name.chars);
  TakeData(r, name.dataFrom, out);
  if (HasAttributeOfType(r, kAttrIndexAllocation)) out.flags |= kMftHitIndexAllocation;
  if (HasAttributeOfType(r, kAttrList)) out.flags |= kMftHitAttrList;
  return true;
}

uint32_t FoundMftRecordBytes(const uint8_t* record) {
  const uint32_t allocated = LeReader(record, kMftRecordBytes).U32(0x1C);
  return allocated == 2048 || allocated == 4096 ? allocated : kMftRecordBytes;
}

bool SummarizeFoundMftRecord(const uint8_t* record, uint64_t, void** detail) {
  *detail = nullptr;
  MftHitInfo info;
  if (!ParseFoundMftRecord(MftRecordAt(record, FoundMftRecordBytes(record)), info)) return false;
  auto* block = static_cast<MftHitInfo*>(AllocMem(sizeof(MftHitInfo), kTagSummary));
  std::memcpy(static_cast<void*>(block), &info, sizeof info);
  *detail = block;
  return true;
}

const MftHitInfo* MftHitSummary(const SectorHit& hit) {
  if (hit.kind != kKindMftRecord || hit.detail == nullptr) return nullptr;
  // A detail too small to be a summary is none: its fields would be read past its block.
  if (GetMemSize(hit.detail) < sizeof(MftHitInfo)) return nullptr;
  return static_cast<const MftHitInfo*>(hit.detail);
}

bool FileRecordFromMftHit(const VolumeContext& vol, FileRecord& out, const SectorHit& hit) {
  std::memset(static_cast<void*>(&out), 0, sizeof out);
  const MftHitInfo* info = MftHitSummary(hit);
  if (info == nullptr) return false;
  const char16_t* name = info->name;
  if (info->nameLength == 0 || name == nullptr) return false;
  out.id = info->recordNumber;
  out.parent = info->parentRecord;
  out.ctime = info->ctime;
  out.mtime = info->mtime;
  out.size = info->dataSize;
  const uint8_t f = info->flags;
  uint16_t flags = 0;
  if (f & kMftHitInUse) flags |= kRecInUse;
  if (f & kMftHitDirectory) flags |= kRecDirectory;
  if (f & kMftHitResidentData) flags |= kRecResident;
  out.flags = flags;
  out.name = DupRecordName(name, kTagRecordName, kTagRecordName);
  out.typeId = (flags & kRecDirectory) ? kTypeNone : GetTypeIdByExtension(out.name);
  const uint8_t* runs = info->runList;
  const uint32_t runBytes = info->runListLength;
  if (runs != nullptr && runBytes != 0) {
    out.blob = DupHeapBytes(runs, runBytes, kTagRecordRuns, kTagRecordRuns);
    out.blobLength = runBytes;
  }
  if (flags & kRecResident) {
    out.lba = hit.lba;
  } else if (out.blob != nullptr) {
    DataExtentList runsOut;
    if (DataRunsToSectors(vol, std::span<const uint8_t>(out.blob, out.blobLength), runsOut))
      for (const DataExtent& e : runsOut)
        if (!IsHoleExtent(e) && !IsUnreadableExtent(e)) {
          out.lba = e.startLba;
          break;
        }
  }
  return true;
}
