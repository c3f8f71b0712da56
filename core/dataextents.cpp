/*
 * Turns a volume's file records into lists of sector extents, and reads NTFS resident data
 * straight from its MFT record. GetItemExtents resolves a slot or view id to a copied volume
 * context under a read guard. GetRecordExtents then picks the extents from the record's flags and
 * the volume type: an explicit blob of byte ranges, a two-sector pointer to the MFT record for
 * resident data, one contiguous run sized from the file size, or a per-type provider registered
 * with SetExtentProvider. For the resident case, ReadResidentData reads that record, repairs its
 * update-sequence bytes and copies out the value of its data attribute.
 */
#include "core/dataextents.h"

#include <array>
#include <atomic>
#include <cstring>

#include "base/lereader.h"
#include "core/itemquery.h"
#include "core/volumelist.h"
#include "core/recordtable.h"

namespace {

constexpr uint32_t kProviderSlots = 32;
constexpr uint32_t kMftBytes = 1024;
// A volume of 4096-byte sectors keeps records of 4096 bytes.
constexpr uint32_t kMaxMftBytes = 4096;
constexpr uint32_t kAttrDataType = 0x80;

std::array<std::atomic<ExtentProvider>, kProviderSlots>& Providers() {
  // The table is allocated and never freed, so it outlives static destructors; atomics let
  // providers be stored and loaded from different threads.
  static auto& p = *new std::array<std::atomic<ExtentProvider>, kProviderSlots>{};
  return p;
}

// The update-sequence repair of a record of bytes (1024 to 4096). The array's place and size
// come from the header; a header that does not describe an array inside the record falls back
// to the usual place (0x30), which every record uses.
void RepairRecordCopy(uint8_t* r, uint32_t bytes) {
  LeReader header(r, bytes);
  // Each 512-byte stride ends in two sequence bytes: a 4096-byte record has 8 strides, and the
  // fallback count of 9 is one check value plus one entry per stride.
  const uint32_t strides = bytes / 512;
  uint32_t usa = header.U16(4), count = header.U16(6);
  if (count < 2 || usa < 0x28 || usa + 2 * uint64_t(count) > bytes) {
    usa = 0x30;
    count = strides + 1;
  }
  // A header count larger than the strides is clamped, so a count of 9 in a 1024-byte record
  // repairs only 2 sectors.
  const uint32_t sectors = count - 1 < strides ? count - 1 : strides;
  for (uint32_t i = 0; i < sectors; ++i) {
    r[512 * i + 510] = r[usa + 2 + 2 * i];
    r[512 * i + 511] = r[usa + 3 + 2 * i];
  }
}

}  // namespace

uint64_t ExtentSectors(const DataExtentList& extents) {
  uint64_t total = 0;
  // Saturates at UINT64_MAX rather than wrapping.
  for (const DataExtent& e : extents) total = e.sectorCount > UINT64_MAX - total ? UINT64_MAX : total + e.sectorCount;
  return total;
}

void SetExtentProvider(uint32_t volumeType, ExtentProvider provider) {
  // Types of 32 or more are ignored, and GetExtentProvider returns null for them.
  if (volumeType < kProviderSlots) Providers()[volumeType].store(provider);
}

ExtentProvider GetExtentProvider(uint32_t volumeType) {
  return volumeType < kProviderSlots ? Providers()[volumeType].load() : nullptr;
}

int FormatByteRanges(const FileRecord& rec, DataExtentList& out) {
  out.clear();
  const uint32_t bytes = rec.blobLength;
  uint8_t* blob = rec.blob;
  // Each 16-byte entry is an 8-byte start LBA followed by an 8-byte sector count; a length that is
  // not a multiple of 16 rejects the whole blob.
  if (!blob || bytes == 0 || bytes % 16 != 0) return 0;
  LeReader ranges(blob, bytes);
  for (uint64_t i = 0; i + 16 <= bytes; i += 16) {
    DataExtent e;
    e.startLba = ranges.U64(i);
    e.sectorCount = ranges.U64(i + 8);
    out.push_back(e);
  }
  return out.empty() ? 0 : 1;
}

int GetRecordExtents(VolumeContext& ctx, uint32_t id, DataExtentList& out) {
  out.clear();
  FileRecord* rec = GetFileRecord(ctx, id);
  if (!rec) return 0;
  const uint16_t flags = rec->flags;
  // An explicit list wins over any volume type.
  if (flags & kRecExtentList) return FormatByteRanges(*rec, out);
  const uint64_t size = rec->size, lba = rec->lba;
  switch (ctx.type) {
    case kVolTypeNtfs:
      if ((flags & kRecResident) && !(flags & kRecAttrListOnDisk)) {
        // The data sits in the MFT record; readers take it out with ReadResidentData.
        DataExtent e;
        e.startLba = lba;
        // Two sectors cover the first 1024 bytes of the record; ReadResidentData reads further
        // when the header gives a larger size.
        e.sectorCount = 2;
        out.push_back(e);
        return 1;
      }
      break;
    case kVolTypeFat32Rebuilt:
      // Rebuilt FAT32 uses the provider only when a table is loaded; otherwise it gets one run
      // from the record's start.
      if (ctx.fatBuffer && ctx.fatBufferSize != 0) break;
      [[fallthrough]];
    case kVolTypeExfatRebuilt:
      if (ctx.type == kVolTypeExfatRebuilt && (flags & kRecExfatChain) && ctx.fatBuffer && ctx.fatBufferSize != 0)
        break;
      [[fallthrough]];
    case kVolTypeFindFile: {
      DataExtent e;
      e.startLba = lba;
      // Rounds up: with 512-byte sectors, a size of 1000 gives 1 + 1 = 2 sectors.
      e.sectorCount = size / kSectorBytes + (size % kSectorBytes != 0);
      out.push_back(e);
      return 1;
    }
    case kVolTypeFat16:
    case kVolTypeFat32:
    case kVolTypeExfat:
      break;
    default:
      return 0;
  }
  ExtentProvider provider = GetExtentProvider(ctx.type);
  if (!provider) return 0;
  // A failing provider leaves no partial list behind.
  if (!provider(ctx, *rec, out)) {
    out.clear();
    return 0;
  }
  return out.empty() ? 0 : 1;
}

int GetItemExtents(VolumeList& list, uint32_t slotOrView, uint32_t id, DataExtentList& out) {
  out.clear();
  // The guard is held until GetRecordExtents returns, including while the slot context is copied.
  VolumeListReadGuard guard(list);
  VolumeContext ctx;
  uint32_t recordId = id;
  if (IsViewId(slotOrView)) {
    ViewNode* node = ResolveViewNode(list, slotOrView, id, 0);
    if (!node) return 0;
    const uint32_t slot = node->slot;
    if (!CopySlotContext(list, slot, ctx)) return 0;
    if (!GetItemRecord(list, slotOrView, id)) return 0;
    // The view's record id replaces the caller's id within the node's slot.
    recordId = node->recordId;
  } else {
    if (slotOrView >= list.slotCount || slotOrView >= kVolumeSlotMax) return 0;
    if (!CopySlotContext(list, slotOrView, ctx)) return 0;
  }
  return GetRecordExtents(ctx, recordId, out);
}

int GetItemExtents(uint32_t slotOrView, uint32_t id, DataExtentList& out) {
  return GetItemExtents(AppVolumeList(), slotOrView, id, out);
}

uint64_t ReadResidentData(DiskReader& reader, uint64_t lba, uint64_t offset, void* dst, uint64_t max) {
  uint8_t r[kMaxMftBytes] = {};
  if (!reader.ReadSectors(r, lba, 2)) return 0;
  if (std::memcmp(r, "FILE", 4) != 0) return 0;
  // The record is as large as its header says: a larger one holds its value further on.
  const uint32_t allocated = LeReader(r, kMftBytes).U32(0x1C);
  const uint32_t bytes = allocated == 2048 || allocated == 4096 ? allocated : kMftBytes;
  // For a 4096-byte record this reads 6 more sectors at lba + 2 into r + 1024.
  if (bytes > kMftBytes && !reader.ReadSectors(r + kMftBytes, lba + 2, (bytes - kMftBytes) / 512)) return 0;
  RepairRecordCopy(r, bytes);
  LeReader record(r, bytes);
  uint32_t pos = record.U16(0x14);
  // At most one attribute per 16 bytes fits into the record.
  for (uint32_t step = 0;; ++step) {
    // The step bound stops the walk even on attribute lengths that keep it inside the record.
    if (step >= bytes / 16 || !record.Has(pos, 16)) return 0;
    const uint32_t type = record.U32(pos);
    const uint32_t len = record.U32(pos + 4);
    // 0xFFFFFFFF ends the attribute list, and a zero length would never advance.
    if (type == 0 || type == 0xFFFFFFFF || len == 0 || len > bytes) return 0;
    if (type == kAttrDataType) break;
    pos += len;
  }
  // The value is described at +16 and +20 of a resident attribute only.
  LeReader attr = record.Sub(pos, 0x18);
  // A nonzero byte at +8 marks a non-resident attribute, which has no value here.
  if (!record.Ok() || attr.U8(8) != 0) return 0;
  const uint64_t valueLength = attr.U32(16);
  const std::span<const uint8_t> value = record.Span(uint64_t(pos) + attr.U16(20), valueLength);
  if (valueLength == 0 || !record.Ok()) return 0;
  if (offset >= valueLength || !dst) return 0;
  // Copies from offset up to max bytes and returns the count copied.
  const uint64_t n = std::min(valueLength - offset, max);
  std::memcpy(dst, value.data() + offset, n);
  return n;
}
