#include "core/zipend.h"

#include <vector>

#include "core/ziprecords.h"

namespace {

// The end record whose comment ends exactly at the size, searched back from the end over the
// longest comment there can be; UINT64_MAX when there is none.
uint64_t FindEndRecord(FormatBytes& b) {
  if (b.size() < kZipEndBytes) return UINT64_MAX;
  const uint64_t last = b.size() - kZipEndBytes;
  const uint64_t lowest = last > 0xFFFF ? last - 0xFFFF : 0;
  for (uint64_t p = last;; --p) {
    if (b.Is(p, "PK\x05\x06", 4) && p + kZipEndBytes + b.Le16(p + kZipEndCommentLength) == b.size()) return p;
    if (p == lowest || !b.Ok()) break;
  }
  return UINT64_MAX;
}

// The central directory as the records at the archive's end state it: its entry count, size,
// offset, and where it must end (the Zip64 end record, or the end record).
struct Directory {
  uint64_t entries = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
  uint64_t end = 0;
};

bool FieldAgrees(uint64_t field, uint64_t mark, uint64_t value) { return field == mark || field == value; }

// False when the records do not hold: a mark that sends the reader to Zip64 records that are not
// there, a locator that names no Zip64 end record ending right before it, counts that differ, or
// an end record whose fields are neither marks nor the Zip64 values. A locator right before the
// end record makes the Zip64 records the ones that count, as readers take them: some writers
// (zip -fz) mark only the fields that overflow, others none.
bool ReadDirectory(FormatBytes& b, uint64_t eocd, Directory& d) {
  const uint64_t disk = b.Le16(eocd + kZipEndDisk), centralDisk = b.Le16(eocd + kZipEndCentralDisk);
  const uint64_t diskEntries = b.Le16(eocd + kZipEndDiskEntries), entries = b.Le16(eocd + kZipEndEntries);
  const uint64_t size = b.Le32(eocd + kZipEndCentralSize), offset = b.Le32(eocd + kZipEndCentralOffset);
  if (eocd < kZip64LocatorBytes || !b.Is(eocd - kZip64LocatorBytes, "PK\x06\x07", 4)) {
    if (size == kZipMark32 || offset == kZipMark32 || disk != 0 || centralDisk != 0 || diskEntries != entries)
      return false;
    d = {entries, size, offset, eocd};
    return b.Ok();
  }
  const uint64_t locator = eocd - kZip64LocatorBytes;
  const uint64_t record = b.Le64(locator + kZip64LocatorOffset);
  if (b.Le32(locator + kZip64LocatorDisk) != 0 || b.Le32(locator + kZip64LocatorDisks) > 1) return false;
  if (record > locator || locator - record < kZip64EndBytes || !b.Is(record, "PK\x06\x06", 4)) return false;
  // The record's size counts what follows its first 12 bytes, up to the locator.
  if (b.Le64(record + kZip64EndSize) != locator - record - 12) return false;
  if (b.Le32(record + kZip64EndDisk) != 0 || b.Le32(record + kZip64EndCentralDisk) != 0) return false;
  d = {b.Le64(record + kZip64EndEntries), b.Le64(record + kZip64EndCentralSize),
       b.Le64(record + kZip64EndCentralOffset), record};
  if (b.Le64(record + kZip64EndDiskEntries) != d.entries) return false;
  if (!FieldAgrees(disk, kZipMark16, 0) || !FieldAgrees(centralDisk, kZipMark16, 0) ||
      !FieldAgrees(diskEntries, kZipMark16, d.entries) || !FieldAgrees(entries, kZipMark16, d.entries) ||
      !FieldAgrees(size, kZipMark32, d.size) || !FieldAgrees(offset, kZipMark32, d.offset))
    return false;
  return b.Ok();
}

// Where the member of the central header at p says its local header is: the 32-bit field, or
// the value its Zip64 extra field holds when that field is marked. UINT64_MAX when unreadable.
uint64_t LocalHeaderOffset(FormatBytes& b, uint64_t p) {
  const uint64_t local = b.Le32(p + kZipCentralLocalOffset);
  if (local != kZipMark32) return local;
  std::vector<uint8_t> extra;
  const uint64_t nameLength = b.Le16(p + kZipCentralNameLength);
  if (!b.Copy(p + kZipCentralBytes + nameLength, b.Le16(p + kZipCentralExtraLength), extra)) return UINT64_MAX;
  Zip64Values v;
  if (!ReadZip64Extra(extra, b.Le32(p + kZipCentralSize) == kZipMark32, b.Le32(p + kZipCentralPacked) == kZipMark32,
                      true, v))
    return UINT64_MAX;
  return v.localOffset;
}

}  // namespace

FormatEnd CheckZipEnd(FormatBytes& b) {
  const uint64_t eocd = FindEndRecord(b);
  if (eocd == UINT64_MAX) return FormatEnd::kBroken;
  Directory d;
  if (!ReadDirectory(b, eocd, d)) return FormatEnd::kBroken;
  if (d.offset > d.end || d.end - d.offset != d.size || d.entries > kFormatMaxSteps) return FormatEnd::kBroken;
  uint64_t p = d.offset;
  for (uint64_t i = 0; i < d.entries; ++i) {
    if (d.end - p < kZipCentralBytes || !b.Is(p, "PK\x01\x02", 4)) return FormatEnd::kBroken;
    const uint64_t span = kZipCentralBytes + uint64_t(b.Le16(p + kZipCentralNameLength)) +
                          b.Le16(p + kZipCentralExtraLength) + b.Le16(p + kZipCentralCommentLength);
    if (span > d.end - p) return FormatEnd::kBroken;
    const uint64_t local = LocalHeaderOffset(b, p);
    if (!b.Ok() || local >= d.offset || !b.Is(local, "PK\x03\x04", 4)) return FormatEnd::kBroken;
    p += span;
  }
  // A digital signature may close the directory.
  if (d.end - p >= kZipSignatureBytes && b.Is(p, "PK\x05\x05", 4))
    p += kZipSignatureBytes + uint64_t(b.Le16(p + kZipSignatureLength));
  return p == d.end && b.Ok() ? FormatEnd::kCloses : FormatEnd::kBroken;
}
