/*
 * Reads NTFS MFT records and turns their attributes into sector extents. A record read from disk
 * has its stride-end words restored by RepairMftRecord and is then checked for its magic.
 * FindAttributeOffset walks its attributes, and GetResidentValue or GetRunList locate a value
 * inside one. A run list goes from DecodeMappingPairs (a chain of AllocMem nodes, freed by
 * FreeDataRunNodes) through DecodeDataRuns to DataRunsToSectors, which sets absolute LBAs and
 * marks holes, out-of-volume runs and overlaps. ReadMftDataRuns ties these together for a volume's
 * $MFT, joining its attribute list and counting its records.
 */
#include "parsefilesystem/parsentfs/ntfsrecord.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>

#include "base/heap.h"
#include "base/lereader.h"
#include "parsefilesystem/parsentfs/ntfsattrlist.h"

namespace {

// Allocation tags passed to AllocMem for run-list nodes and for the extent blobs of
// StoreExtentPairs.
constexpr unsigned kTagRunNode = 301;
constexpr unsigned kTagExtents = 302;

// The n-byte little-endian number at pos of a run list of size bytes, the bytes past its end
// read as zeros.
uint64_t ZeroPadded(LeReader& r, size_t size, size_t pos, uint32_t n) {
  // Only bytes inside the list are read, so for size 10, pos 8, n 4 two bytes are read; from pos
  // 10 on, none.
  const size_t have = pos >= size ? 0 : std::min<size_t>(n, size - pos);
  return r.LeN(pos, have);
}

}  // namespace


// Copies the word at 0x30 + 2k over the last two bytes of stride k: for 1024 bytes, 0x32..0x33 go
// to 510..511 and 0x34..0x35 to 1022..1023.
void RepairMftRecord(MftRecordBuffer record) {
  for (size_t k = 1; k * 512 <= record.size() && 0x30 + 2 * k + 1 < record.size(); ++k) {
    record[k * 512 - 2] = record[0x30 + 2 * k];
    record[k * 512 - 1] = record[0x30 + 2 * k + 1];
  }
}

// A negative byte at 0x40 is a power of two (-10 gives 1024, below -31 gives 0); a positive one
// counts clusters, e.g. 1 x 8 sectors x 512 bytes = 4096. Sizes other than 1024, 2048 or 4096 give
// 0.
uint32_t NtfsBootRecordBytes(const uint8_t* boot) {
  const int8_t value = int8_t(boot[0x40]);
  uint64_t bytes = 0;
  if (value < 0) bytes = value >= -31 ? uint64_t(1) << -value : 0;
  else bytes = uint64_t(value) * boot[0x0D] * BootSectorBytes(boot);
  return bytes == 1024 || bytes == 2048 || bytes == 4096 ? uint32_t(bytes) : 0;
}

uint32_t NtfsRecordBytes(const VolumeContext& vol) {
  const uint32_t bytes = NtfsBootRecordBytes(vol.bootSector);
  return bytes != 0 ? bytes : kMftRecordBytes;
}

// The total-sectors field at 0x28 in LBAs; 0 when the scaling would overflow.
uint64_t NtfsBootTotalLbas(const uint8_t* boot) {
  const uint64_t total = LeReader(boot, kSectorBytes).U64(0x28), scale = BootSectorScale(boot);
  return total > UINT64_MAX / scale ? 0 : total * scale;
}

bool HasFileMagic(MftRecordView record) { return LeReader(record).Matches(0, "FILE", 4); }

MftRecordCheck CheckMftRecord(MftRecordView record) {
  LeReader r(record);
  // A zero first dword marks a record slot never written, told apart from a damaged one.
  if (r.U32(0) == 0) return MftRecordCheck::kEmpty;
  if (!HasFileMagic(record)) return MftRecordCheck::kCorrupt;
  // The update sequence: its number, then one word for each 512-byte stride of the record. It
  // lies in the header, before the first attribute.
  const uint32_t strides = uint32_t(record.size() / 512);
  // A 1024-byte record has 2 strides, so its update sequence holds 3 words.
  if (record.size() % 512 != 0 || strides < 2) return MftRecordCheck::kCorrupt;
  const uint32_t usaOffset = r.U16(4), usaCount = r.U16(6), first = r.U16(0x14);
  // The array must sit after the fixed header and end by the first attribute, which itself lies in
  // the first stride.
  if (usaCount != strides + 1 || usaOffset % 2 != 0 || usaOffset < 0x28 || usaOffset + 2 * usaCount > first ||
      first > 511)
    return MftRecordCheck::kCorrupt;
  const uint16_t usn = r.U16(usaOffset);
  // Each stride must still end in the sequence number, so this checks a record as read; after
  // RepairMftRecord those words hold data instead.
  for (uint32_t k = 1; k <= strides; ++k)
    if (r.U16(k * 512 - 2) != usn) return MftRecordCheck::kCorrupt;
  return MftRecordCheck::kOk;
}

bool IsJournalStreamName(std::span<const uint8_t> attr) {
  LeReader a(attr);
  // The name length at byte 9 counts UTF-16 characters; only the two-character name "$J" matches.
  const uint32_t nameLength = a.U8(9);
  const uint32_t nameOffset = a.U16(10);
  return a.Ok() && nameLength == 2 && a.Has(nameOffset, 4) && a.U16(nameOffset) == u'$' &&
         a.U16(nameOffset + 2) == u'J';
}

int32_t FindAttributeOffset(MftRecordView record, uint32_t type, uint32_t from) {
  LeReader r(record);
  uint32_t pos = r.U16(0x14);
  // At most one attribute per 16 bytes fits into a record.
  for (size_t steps = 0; steps < record.size() / 16; ++steps) {
    if (pos < 0x18 || !r.Has(pos, 16)) return -1;
    const uint32_t t = r.U32(pos);
    // Type 0 or 0xFFFFFFFF ends the list; a bad length or an attribute past the record's end also
    // gives -1.
    if (t == 0 || t == 0xFFFFFFFF) return -1;
    const uint32_t len = r.U32(pos + 4);
    if (len < 16 || !r.Has(pos, len)) return -1;
    // from lets a caller find the next attribute of a type after one already found.
    if (t == type && pos >= from) return int32_t(pos);
    pos += len;
  }
  return -1;
}

namespace {

// The attribute at attrOffset when it is of the form wanted (0 resident, 1 non-resident), its
// header of at least minLength bytes, and it lies wholly inside the record.
std::optional<LeReader> AttributeOfForm(MftRecordView record, int32_t attrOffset, uint8_t form, uint32_t minLength) {
  LeReader r(record);
  const uint32_t at = uint32_t(attrOffset);
  if (attrOffset < 0 || !r.Has(at, minLength)) return std::nullopt;
  const uint32_t len = r.U32(at + 4);
  // Byte 8 is the resident/non-resident flag; len comes from the attribute itself, so the reader
  // returned covers only that attribute.
  if (r.U8(at + 8) != form || len < minLength || !r.Has(at, len)) return std::nullopt;
  return r.Sub(at, len);
}

}  // namespace

bool GetResidentValue(MftRecordView record, int32_t attrOffset, uint32_t& valueOffset, uint32_t& valueLength) {
  std::optional<LeReader> a = AttributeOfForm(record, attrOffset, 0, 0x18);
  if (!a) return false;
  const uint32_t vl = a->U32(0x10);
  const uint32_t vo = a->U16(0x14);
  if (!a->Has(vo, vl)) return false;
  // Value length at 0x10 and offset at 0x14 are relative to the attribute; the offset returned is
  // relative to the record.
  valueOffset = uint32_t(attrOffset) + vo;
  valueLength = vl;
  return true;
}

bool GetRunList(MftRecordView record, int32_t attrOffset, uint32_t& runOffset, uint32_t& runLength) {
  std::optional<LeReader> a = AttributeOfForm(record, attrOffset, 1, 0x40);
  if (!a) return false;
  const uint32_t len = uint32_t(a->Size());
  // The run list starts at the offset at 0x20 and runs to the attribute's end.
  const uint32_t off = a->U16(0x20);
  if (off >= len) return false;
  runOffset = uint32_t(attrOffset) + off;
  runLength = len - off;
  return true;
}

DataRunNode* DecodeMappingPairs(std::span<const uint8_t> runs) {
  // Reads past the end of the list give zeros, which is how a cut-off last run is decoded; the
  // reader's failed flag is not wanted here.
  LeReader r(runs);
  DataRunNode* head = nullptr;
  DataRunNode** tail = &head;
  size_t p = 0;
  while (p < runs.size()) {
    const uint8_t header = r.U8(p++);
    if (header == 0) break;
    // Low nibble: bytes of the cluster count; high nibble: bytes of the signed delta. Header 0x21
    // with 10 00 01 gives 16 clusters at delta 256.
    uint32_t l = header & 0x0F, o = header >> 4;
    if (l > 8) l = 8;
    if (o > 8) o = 8;
    const uint64_t count = ZeroPadded(r, runs.size(), p, l);
    p += l;
    // A run with no delta bytes is sparse.
    int64_t delta = kSparseRunMark;
    if (o != 0) {
      uint64_t v = ZeroPadded(r, runs.size(), p, o);
      // Sign extension: o = 1, v = 0xFF gives -1.
      if (o < 8 && ((v >> (8 * o - 1)) & 1)) v |= ~uint64_t(0) << (8 * o);
      delta = int64_t(v);
      p += o;
    }
    auto* node = static_cast<DataRunNode*>(AllocMem(sizeof(DataRunNode), kTagRunNode));
    node->delta = delta;
    node->clusters = uint32_t(count);
    node->next = nullptr;
    *tail = node;
    tail = &node->next;
  }
  return head;
}

void FreeDataRunNodes(DataRunNode* head) {
  while (head) {
    DataRunNode* next = head->next;
    FreeMem(head);
    head = next;
  }
}

bool DecodeDataRuns(std::span<const uint8_t> runs, DataExtentList& out) {
  // An empty list leaves out untouched; a list whose first header is 0 clears out and returns
  // false.
  if (runs.empty()) return false;
  out.clear();
  DataRunNode* head = DecodeMappingPairs(runs);
  for (DataRunNode* n = head; n; n = n->next) {
    DataExtent e;
    e.clusterDelta = n->delta;
    e.clusterCount = n->clusters;
    out.push_back(e);
  }
  FreeDataRunNodes(head);
  return !out.empty();
}

uint32_t VolumeSectorsPerCluster(const VolumeContext& vol) {
  return uint32_t(vol.bootSector[0x0D]) * BootSectorScale(vol.bootSector);
}

void MarkOverlappingRuns(DataExtentList& runs) {
  // Sector ranges taken so far, by first sector; none of them overlap.
  std::map<uint64_t, uint64_t> taken;
  for (DataExtent& e : runs) {
    // Holes, unreadable runs and empty runs take no sectors and are never marked.
    if (IsHoleExtent(e) || IsUnreadableExtent(e) || e.sectorCount == 0) continue;
    const uint64_t first = e.startLba;
    const uint64_t end = e.sectorCount > UINT64_MAX - first ? UINT64_MAX : first + e.sectorCount;
    auto next = taken.lower_bound(first);
    // A run overlaps when the next taken range starts before its end or the previous one ends
    // after its start: with [100,108) taken, a run from 104 is marked unreadable, so the earlier
    // run wins.
    bool overlaps = next != taken.end() && next->first < end;
    if (!overlaps && next != taken.begin()) overlaps = std::prev(next)->second > first;
    if (overlaps)
      e.startLba = kUnreadableLba;
    else
      taken.emplace(first, end);
  }
}

uint64_t SectorsPerClusterOf(uint64_t allocated, uint64_t clusters) {
  // No volume has 2^48 clusters.
  if (clusters == 0 || clusters > (uint64_t(1) << 48) || allocated % clusters != 0) return 0;
  const uint64_t bytes = allocated / clusters;
  if (!std::has_single_bit(bytes) || bytes < kSectorBytes || bytes > (uint64_t(2) << 20)) return 0;
  return bytes / kSectorBytes;
}

uint64_t WrittenSectorsPerCluster(MftRecordView record, int32_t attrOffset, std::span<const uint8_t> runs) {
  LeReader r(record);
  if (attrOffset < 0 || !r.Has(uint32_t(attrOffset), 0x40)) return 0;
  LeReader a = r.Sub(uint32_t(attrOffset), 0x40);
  const uint64_t firstVcn = a.U64(0x10), lastVcn = a.U64(0x18), allocated = a.U64(0x28);
  // Only a piece from VCN 0 gives the whole attribute's allocated size and cluster count.
  if (firstVcn != 0 || lastVcn >= (uint64_t(1) << 48)) return 0;
  const uint64_t clusters = lastVcn + 1;
  const uint64_t spc = SectorsPerClusterOf(allocated, clusters);
  DataExtentList decoded;
  uint64_t mapped = 0;
  if (spc == 0 || !DecodeDataRuns(runs, decoded)) return 0;
  for (const DataExtent& e : decoded)
    if (__builtin_add_overflow(mapped, e.clusterCount, &mapped)) return 0;
  // The run list must map exactly lastVcn + 1 clusters for the derived cluster size to be trusted.
  return mapped == clusters ? spc : 0;
}

bool DataRunsToSectors(const VolumeContext& vol, std::span<const uint8_t> runs, DataExtentList& out) {
  return DataRunsToSectors(vol, runs, VolumeSectorsPerCluster(vol), out);
}

bool DataRunsToSectors(const VolumeContext& vol, std::span<const uint8_t> runs, uint64_t spc, DataExtentList& out) {
  if (!DecodeDataRuns(runs, out)) return false;
  // Without a known size only negative LCNs are rejected.
  const bool sized = spc != 0 && vol.sectorCount != 0 && vol.sectorCount != kUnknownSectorCount;
  const uint64_t totalClusters = sized ? vol.sectorCount / spc : 0;
  // Deltas are bounded by kMaxRunDelta and a run list has fewer than 1024 runs, so the LCN
  // stays far inside 64 bits.
  int64_t lcn = 0;
  for (DataExtent& e : out) {
    e.sectorCount = uint64_t(e.clusterCount) * spc;
    if (e.clusterDelta == kSparseRunMark) {
      e.startLba = kHoleLbaBase;
      continue;
    }
    bool valid = e.clusterDelta >= -kMaxRunDelta && e.clusterDelta <= kMaxRunDelta;
    // A rejected delta leaves lcn unchanged, so later runs continue from the last good one; sparse
    // runs never move it.
    if (valid) lcn += e.clusterDelta;
    // A run the volume cannot hold is no hole: its bytes exist somewhere, just not here.
    valid = valid && lcn >= 0 && (!sized || uint64_t(lcn) + e.clusterCount <= totalClusters);
    // With firstLba 2048, spc 8 and deltas 100 then -20, runs start at 2848 and 2688.
    e.startLba = valid ? vol.firstLba + spc * uint64_t(lcn) : kUnreadableLba;
  }
  MarkOverlappingRuns(out);
  return true;
}

namespace {

// The records of the $MFT by the sizes of its $DATA attribute at a (see ReadMftDataRuns).
uint64_t MftRecordCount(MftRecordView rec, int32_t a, const DataExtentList& runs) {
  if (a < 0) return 0;
  LeReader attr(rec.subspan(uint32_t(a)));
  // Only the attribute's first piece (from VCN 0) carries the sizes.
  if (attr.U64(0x10) != 0) return 0;
  const uint64_t allocated = attr.U64(0x28), data = attr.U64(0x30), initialized = attr.U64(0x38);
  uint64_t held = 0;
  for (const DataExtent& e : runs) {
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(e.sectorCount, uint64_t(kSectorBytes), &bytes) ||
        __builtin_add_overflow(held, bytes, &held))
      held = UINT64_MAX;
  }
  // Sizes must be ordered initialized <= data <= allocated, and allocated must fit the bytes the
  // runs cover (saturated on overflow).
  if (!attr.Ok() || initialized > data || data > allocated || allocated > held) return 0;
  // 262144 initialized bytes of 1024-byte records gives 256.
  const uint64_t records = initialized / rec.size();
  return records < kFirstUserMftRecord ? 0 : records;
}

}  // namespace

bool ReadMftDataRuns(DiskReader& reader, const VolumeContext& vol, uint64_t lba, DataExtentList& out,
                     uint64_t* records) {
  out.clear();
  if (records) *records = 0;
  // Zeroed so a short read shows no stale bytes, and sized for the largest record.
  uint8_t buffer[kMaxMftRecordBytes] = {};
  const MftRecordBuffer rec = MftRecordAt(buffer, NtfsRecordBytes(vol));
  reader.ReadSectors(rec.data(), lba, uint32_t(rec.size() / kSectorBytes));
  RepairMftRecord(rec);
  if (!HasFileMagic(rec)) return false;
  const int32_t a = FindAttributeOffset(rec, kAttrData);
  uint32_t off = 0, len = 0;
  // Fewer than 3 bytes cannot hold a header, a count and a delta.
  if (!GetRunList(rec, a, off, len) || len < 3 || !DataRunsToSectors(vol, rec.subspan(off, len), out))
    return false;
  if (FindAttributeOffset(rec, kAttrList) >= 0) {
    // The MFT's extension records lie in its first runs, which record 0 itself holds.
    const DataExtentList first = out;
    auto source = [&](uint64_t n, MftRecordBuffer record, uint64_t* at) {
      return ReadMftRecordByNumber(reader, first, n, record, at);
    };
    ListedFile mft;
    if (JoinAttributeList(reader, vol, source, rec, 0, lba, mft) && !mft.extents.empty()) out = mft.extents;
  }
  // The sizes come from record 0's $DATA at a while the runs checked against them are the final,
  // possibly joined, ones.
  if (records) *records = MftRecordCount(rec, a, out);
  return true;
}

MftRecordBuffer ReadSelfSizedMftRecord(DiskReader& reader, uint64_t lba, uint8_t* buffer) {
  std::memset(buffer, 0, kMaxMftRecordBytes);
  reader.ReadSectors(buffer, lba, kMftRecordSectors);
  const uint32_t allocated = LeReader(buffer, kMftRecordBytes).U32(0x1C);
  uint32_t bytes = kMftRecordBytes;
  // The allocated size at 0x1C decides whether the rest of a 2048- or 4096-byte record is read;
  // otherwise kMftRecordBytes is kept.
  if (HasFileMagic(MftRecordAt(buffer)) && (allocated == 2048 || allocated == 4096)) {
    bytes = allocated;
    reader.ReadSectors(buffer + kMftRecordBytes, lba + kMftRecordSectors, (bytes - kMftRecordBytes) / kSectorBytes);
  }
  const MftRecordBuffer record = MftRecordAt(buffer, bytes);
  RepairMftRecord(record);
  return record;
}

void StoreExtentPairs(FileRecord& rec, const DataExtentList& extents) {
  const uint64_t bytes = uint64_t(extents.size()) * 16;
  // An empty list or a blob past 32 bits leaves the record as it was.
  if (bytes == 0 || bytes > 0xFFFFFFF0u) return;
  auto* blob = static_cast<uint8_t*>(AllocMem(bytes, kTagExtents));
  for (size_t i = 0; i < extents.size(); ++i) {
    // Each 16-byte pair is start LBA then sector count, in the machine's byte order.
    std::memcpy(blob + 16 * i, &extents[i].startLba, 8);
    std::memcpy(blob + 16 * i + 8, &extents[i].sectorCount, 8);
  }
  if (rec.blob) FreeMem(rec.blob);
  rec.blob = blob;
  rec.blobLength = uint32_t(bytes);
  // The extent list replaces any resident data, so the resident flag is cleared.
  rec.flags = uint16_t((rec.flags & ~kRecResident) | kRecExtentList);
}
