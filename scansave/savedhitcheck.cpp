#include "scansave/savedhitcheck.h"

#include <cstring>
#include <span>

#include "base/heap.h"
#include "core/filetypetable.h"
#include "scanbase/mfthitinfo.h"
#include "scanbase/videodetail.h"

namespace {

constexpr uint64_t kSector = 512;
constexpr uint8_t kLastFileKind = 176;
// The drawing type's end rule marks a drawing it cannot size "ended" with a size of 0: it is then
// sized up to the next hit. For every other type "ended" holds the file's length.
constexpr uint8_t kKindOpenEndedDrawing = 75;

using ull = unsigned long long;

// A box at position of bytes bytes: in the sector of its hit and, when the disk's size is known,
// wholly on it.
CString BoxPlaceRefusal(const char16_t* box, uint64_t lba, uint64_t position, uint64_t bytes, uint64_t deviceSectors) {
  if (position / kSector != lba)
    return FormatCString(u"%s position %llu is not in its hit's sector %llu", box, ull(position), ull(lba));
  if (deviceSectors != 0 && (position >= deviceSectors * kSector || bytes > deviceSectors * kSector - position))
    return FormatCString(u"%s at %llu of %llu bytes runs past the disk's %llu sectors", box, ull(position), ull(bytes),
                              ull(deviceSectors));
  return CString();
}

// Every entry of the tables below limit; the most entries of one table below maxCount + 1.
CString TableRefusal(const char16_t* what, const ChunkTableList* list, uint64_t limit, uint64_t maxCount) {
  for (const ChunkTable* t : ChunkTablesOf(list)) {
    if (t == nullptr) continue;
    if (t->count > maxCount)
      return FormatCString(u"%s table of %u positions holds more than %llu", what, t->count, ull(maxCount));
    const uint32_t* e = ChunkTableEntries(t);
    for (uint32_t i = 0; i < t->count; ++i)
      if (e[i] >= limit)
        return FormatCString(u"%s position %u lies past the %llu bytes searched", what, e[i], ull(limit));
  }
  return CString();
}

CString MoovRefusal(const SectorHit& hit, uint64_t deviceSectors) {
  MoovInfo info;
  std::memcpy(&info, hit.detail, sizeof info);
  if (info.boxSize < 8 || info.boxSize >= kMoovBoxLimit)
    return FormatCString(u"moov box size %u is not from 8 to %u", info.boxSize, kMoovBoxLimit - 1);
  CString why = BoxPlaceRefusal(u"moov", hit.lba, info.position, info.boxSize, deviceSectors);
  if (!why.IsEmpty()) return why;
  const std::span<ChunkTable* const> tables = ChunkTablesOf(info.tables);
  // A movie of kKeptMoovSamples samples or more carries none: the rebuild reads its box again.
  if (tables.empty()) return CString();
  if (tables.size() != 1 || tables[0] == nullptr)
    return FormatCString(u"moov carries %u sample tables, not one or none", unsigned(tables.size()));
  const uint64_t most = MoovSampleLimit(info.boxSize);
  if (tables[0]->count < kMinMoovSamples || tables[0]->count > most)
    return FormatCString(u"moov lists %u samples; a box of %u bytes gives %u to %llu", tables[0]->count, info.boxSize,
                              kMinMoovSamples, ull(most));
  return CString();
}

// The kinds a scan stores: the file types from the first one a signature or an end rule gives
// (the rows before it are placeholders), and the sector kinds the sector pass, the video modes
// and the end stage (234, a file hit cancelled there) make.
bool IsKindAScanMakes(uint8_t kind) {
  if (kind <= kLastFileKind) return kind >= kFirstFileType;
  return (kind >= kKindMp4Ftyp && kind <= kKindMtsFragment) || (kind >= kKindMbr && kind <= kKindGptHeader) ||
         kind == kTypeNone;
}

// An MTS fragment's 68-byte detail, read where the tracker writes its fields: u64 start LBA at
// 4, u32 phase at 12 (0, 64 or 128: packets are 192 bytes), u64 end LBA at 40. The fragment
// starts at its hit's sector and ends after it, on the disk.
CString MtsFragmentRefusal(const SectorHit& hit, uint64_t deviceSectors) {
  const auto* d = static_cast<const uint8_t*>(hit.detail);
  uint64_t start = 0, end = 0;
  uint32_t phase = 0;
  std::memcpy(&start, d + 4, 8);
  std::memcpy(&phase, d + 12, 4);
  std::memcpy(&end, d + 40, 8);
  if (start != hit.lba || phase % 64 != 0 || phase > 128)
    return FormatCString(u"MTS fragment at LBA %llu of phase %u is not at its hit's sector %llu", ull(start),
                         unsigned(phase), ull(uint64_t(hit.lba)));
  if (end <= start || (deviceSectors != 0 && end > deviceSectors))
    return FormatCString(u"MTS fragment from LBA %llu to %llu does not lie on the disk's %llu sectors", ull(start),
                         ull(end), ull(deviceSectors));
  return CString();
}

// The end states an end rule leaves on a hit: none detected (0), more data needed (3), end found
// (5), not a valid file (6).
bool IsEndStatusAScanWrites(uint8_t status) {
  return status == 0 || status == kHitNeedsMoreData || status == kHitEndFound || status == kHitNotValid;
}

uint64_t SectorsOf(uint64_t bytes) { return bytes / kSector + (bytes % kSector != 0); }

}  // namespace

CString SavedHitRefusal(const SectorHit& hit, uint64_t deviceSectors) {
  const uint64_t lba = hit.lba, size = hit.size;
  if (!IsKindAScanMakes(hit.kind)) return FormatCString(u"no scan makes a hit of kind %u", unsigned(hit.kind));
  if (!IsEndStatusAScanWrites(hit.endStatus))
    return FormatCString(u"no scan leaves end status %u on a hit", unsigned(hit.endStatus));
  // A file whose end was found and whose length is 0 would be listed up to the next hit or the
  // disk's end, as a whole file.
  if (hit.kind <= kLastFileKind && hit.endStatus == kHitEndFound && size == 0 && hit.kind != kKindOpenEndedDrawing)
    return FormatCString(u"file hit of kind %u has its end found with no size", unsigned(hit.kind));
  if (deviceSectors != 0 && lba >= deviceSectors)
    return FormatCString(u"LBA %llu lies past the disk's %llu sectors", ull(lba), ull(deviceSectors));
  // A file listed from its hit (its end found, or its data up to a break) is read over its
  // size: all of it lies on the disk.
  if (hit.kind <= kLastFileKind && deviceSectors != 0 && hit.endStatus != kHitNeedsMoreData &&
      hit.endStatus != kHitNotValid && SectorsOf(size) > deviceSectors - lba)
    return FormatCString(u"file of %llu bytes at LBA %llu runs past the disk's %llu sectors", ull(size), ull(lba),
                         ull(deviceSectors));
  const bool ended = hit.endStatus == kHitEndFound && hit.detail != nullptr;
  switch (hit.kind) {
    case kKindMp4Ftyp:
      if (size < 1 || size > kMaxFtypBox) return FormatCString(u"ftyp box size %llu is not from 1 to %u", ull(size), kMaxFtypBox);
      return CString();
    case kKindMp4Moov:
      return ended ? MoovRefusal(hit, deviceSectors) : CString();
    case kKindMp4Mdat: {
      if (!ended) return CString();
      MdatInfo info;
      std::memcpy(&info, hit.detail, sizeof info);
      if (info.size == 0) return CString(u"mdat without a size");
      // The rest of a large mdat may lie elsewhere: only its header is held to the disk.
      return BoxPlaceRefusal(u"mdat", lba, info.position, 8, deviceSectors);
    }
    case kKindVideoSampleChain:
      return ended ? TableRefusal(u"chain", static_cast<const ChunkTableList*>(hit.detail), kChainWindowBytes,
                                  kStoredChunkEntriesLimit)
                   : CString();
    case kKindVideoSampleLen: case kKindVideoSample02: case kKindVideoSample001:
      return ended ? TableRefusal(u"pattern", static_cast<const ChunkTableList*>(hit.detail), kVideoScanOffsets,
                                  kStoredSampleOffsetsPerBlock)
                   : CString();
    case kKindMtsStart: case kKindMtsFragment:
      return hit.detail != nullptr ? MtsFragmentRefusal(hit, deviceSectors) : CString();
    case kKindMftRecord: {
      if (hit.detail == nullptr) return CString();
      MftHitInfo info;
      std::memcpy(static_cast<void*>(&info), hit.detail, sizeof info);
      if (info.nameLength > kMftHitMaxNameLength || info.runListLength > kMftHitMaxRunListBytes)
        return FormatCString(u"MFT record summary of a %u-character name and %u run-list bytes (at most %u and %u)",
                                  unsigned(info.nameLength), unsigned(info.runListLength), kMftHitMaxNameLength,
                                  kMftHitMaxRunListBytes);
      return CString();
    }
    default:
      return CString();
  }
}

CString SavedRecordRefusal(const FileRecord& rec, uint64_t deviceSectors) {
  const uint64_t lba = rec.lba;
  if (deviceSectors != 0 && lba >= deviceSectors)
    return FormatCString(u"record %u: LBA %llu lies past the disk's %llu sectors", unsigned(rec.id), ull(lba),
                              ull(deviceSectors));
  return CString();
}
