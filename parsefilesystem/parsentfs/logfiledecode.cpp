/*
 * Turns the raw bytes of an NTFS $LogFile into LogFileEntry items. SplitLogFileIntoEntries runs a
 * fixed pipeline: ScanLogFilePages cuts the pages into record copies, MergeBitmapLogRecords folds
 * bitmap changes that run on from one cluster into the next, DecodeLogRecords turns each valid
 * copy into at most one entry by its redo opcode, and AssignRecordsToBitmapEntries gives
 * cluster-run entries the record number of a neighbouring entry. A LogDecodeContext carries the
 * cluster size, record size and $Bitmap extents through every step. Merging has to come before
 * decoding, because decoding reads the bit counts that merging writes.
 */
#include "parsefilesystem/parsentfs/logfiledecode.h"

#include <algorithm>
#include <cstring>

#include "app/settings.h"
#include "base/heap.h"
#include "base/lereader.h"
#include "parsefilesystem/parsentfs/ntfsvolume.h"
#include "scanbase/scanprogress.h"

namespace {

constexpr unsigned kTagLogBlob = 343;
constexpr uint32_t kUsnNameMaxBytes = 520;
// Progress is posted every this many records.
constexpr uint32_t kProgressStride = 367;

// A view into a record copy. A default Span (null data, length 0) stands for absent redo or undo
// data.
struct Span {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  LeReader Read() const { return LeReader(data, length); }
};

// The redo or undo data whose offset and length lie at `at` of the record's length bytes.
Span ClientData(const uint8_t* copy, uint32_t length, uint32_t at) {
  LeReader r(copy, length);
  const uint32_t off = r.U16(at), len = r.U16(at + 2);
  if (!r.Ok() || kLogRecordHead + uint64_t(off) + len > length) return {};
  return {copy + kLogRecordHead + off, len};
}

// The redo offset/length pair sits at 0x34 and the undo pair at 0x38.
Span RedoData(const uint8_t* copy, uint32_t length) { return ClientData(copy, length, 0x34); }
Span UndoData(const uint8_t* copy, uint32_t length) { return ClientData(copy, length, 0x38); }

bool HasNonZeroByte(Span s) {
  return std::any_of(s.data, s.data + s.length, [](uint8_t b) { return b != 0; });
}

// Any earlier blob is freed first, so this can be called on a record that already owns one.
void SetEntryBlob(FileRecord& rec, const uint8_t* bytes, uint32_t length) {
  if (rec.blob) FreeMem(rec.blob);
  rec.blob = static_cast<uint8_t*>(AllocMem(length, kTagLogBlob));
  std::memcpy(rec.blob, bytes, length);
  rec.blobLength = length;
}

// Gives the byte count of a signed little-endian run field. For example, 0x7F takes 1 byte and
// 0x100 takes 2. 0x80 takes 2, because its top bit would otherwise read as negative.
uint32_t ByteCountOf(uint64_t v) {
  uint32_t n = 1;  // a value of 0 still takes a byte: no bytes would make a sparse run
  while (n < 8 && (v >> (8 * n)) != 0) ++n;
  if (((v >> (8 * (n - 1))) & 0x80) != 0) ++n;  // keep the value positive
  return n;
}

// These are the kinds of entry that name a file record, so a nearby cluster run can be charged to
// that record.
bool IsRecordKind(uint32_t kind) {
  return kind == kLogIndexAdded || kind == kLogIndexDeleted || kind == kLogSize || kind == kLogRunList;
}

bool IsClusterRunKind(uint32_t kind) { return kind == kLogClustersSet || kind == kLogClustersCleared; }

// Keeps recordNumber and rec.id in step.
void SetRecordNumber(LogFileEntry& e, uint32_t r) {
  e.recordNumber = r;
  e.rec.id = r;
}

// Whether item a's bitmap change runs on into item b's, the next cluster of the same bitmap.
bool ContinuesInto(const LogRecordItem& a, const LogRecordItem& b, uint64_t bitsPerCluster) {
  LeReader x(a.copy), y(b.copy);
  const uint32_t opA = x.U16(0x30), opB = y.U16(0x30);
  if (opA != opB || (opA != 21 && opA != 22)) return false;
  const Span ra = RedoData(a.copy.data(), uint32_t(a.copy.size())), rb = RedoData(b.copy.data(), uint32_t(b.copy.size()));
  if (ra.length < 8 || rb.length < 8) return false;
  if (rb.Read().U32(0) != 0) return false;
  const uint32_t va = x.U32(0x48), vb = y.U32(0x48);
  if (vb <= va) return false;
  const uint64_t end = uint64_t(ra.Read().U32(0)) + ra.Read().U32(4);
  return end % bitsPerCluster == 0 && end / bitsPerCluster == uint64_t(vb - va);
}

// Little-endian stores that need no alignment.
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

// The caller must supply kLogClientHeadEnd bytes. The field at 0x44 counts 512-byte units and the
// one at 0x48 counts clusters. With 4096-byte clusters, 1024-byte records, 0x44 = 2 and 0x48 = 3,
// the result is 1 + 12 = 13. A zero recordBytes or an overflow gives 0xFFFFFFFF.
uint32_t LogRecordNumber(const uint8_t* copy, uint32_t clusterSize, uint32_t recordBytes) {
  LeReader r(copy, kLogClientHeadEnd);
  if (recordBytes == 0) return 0xFFFFFFFFu;
  const uint64_t n = uint64_t(r.U16(0x44)) * 512 / recordBytes + uint64_t(r.U32(0x48)) * clusterSize / recordBytes;
  return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(n);
}

// Builds a single-run run list: a header byte (LCN byte count in the high nibble, count byte count
// in the low nibble), then the cluster count, then the LCN. With spc 8, start 800 and 10000 bytes
// from volumeStart 0, the LCN is 100 and the count is 3, giving 11 03 64 and length 8. Capping m
// at 15 leaves a zero terminator inside the 16 zeroed bytes.
bool EncodeSingleRun(uint64_t volumeStart, uint32_t sectorsPerCluster, uint64_t start, uint64_t bytes,
                     uint8_t* out, uint32_t& length) {
  std::memset(out, 0, 16);
  length = 0;
  if (sectorsPerCluster == 0 || start < volumeStart || bytes == 0) return false;
  if ((start - volumeStart) % sectorsPerCluster != 0) return false;
  const uint64_t lcn = (start - volumeStart) / sectorsPerCluster;
  const uint64_t clusterBytes = uint64_t(sectorsPerCluster) * 512;
  const uint64_t clusters = bytes / clusterBytes + (bytes % clusterBytes ? 1 : 0);
  const uint32_t lcnBytes = ByteCountOf(lcn), countBytes = ByteCountOf(clusters);
  const uint32_t m = 1 + lcnBytes + countBytes;
  if (m > 15) return false;
  out[0] = uint8_t(lcnBytes * 16 + countBytes);
  // A ninth byte only occurs when sign padding is needed, so it is written as 0.
  for (uint32_t i = 0; i < countBytes; ++i) out[1 + i] = i < 8 ? uint8_t(clusters >> (8 * i)) : 0;
  for (uint32_t i = 0; i < lcnBytes; ++i) out[1 + countBytes + i] = i < 8 ? uint8_t(lcn >> (8 * i)) : 0;
  length = m < 8 ? 8 : 16;
  return true;
}

// Posts only when n - i is a multiple of 367. For n = 1000 that is at i = 266 and i = 633 (26% and
// 63%).
void PostLogDecodeProgress(uint32_t i, uint32_t n) {
  if (n == 0 || (n - i) % kProgressStride != 0) return;
  PostProgressText(GetLangStr(u"WaitScanData"),
                   FormatCString(u"%s  %d%%", GetLangStr(u"DepthAnalysis"), int(uint64_t(i) * 100 / n)), CString());
}

// The name starts at 0x52, so fewer than 82 bytes cannot hold any name. A null pointer from an
// absent span is refused. Only the directory bit is set in flags, never an in-use bit.
bool DecodeIndexEntryLogRecord(const uint8_t* ie, uint32_t length, LogFileEntry& entry, uint32_t kind) {
  if (!ie || length < 82) return false;
  LeReader r(ie, length);
  const uint32_t nameLength = r.U8(0x50);
  if (nameLength == 0 || !r.Has(0x52, 2 * nameLength)) return false;
  FileRecord& rec = entry.rec;
  rec.id = r.U32(0);
  rec.parent = r.U32(0x10);
  if (rec.name) FreeMem(rec.name);
  rec.name = CopyUtf16Name(r.Span(0x52, 2 * nameLength).data(), nameLength);
  rec.size = r.U64(0x40);
  rec.ctime = FileTimeToPacked(r.U64(0x18));
  rec.mtime = FileTimeToPacked(r.U64(0x20));
  rec.flags = (r.U32(0x48) & 0x10000000) ? kRecDirectory : 0;
  entry.nameSpace = r.U8(0x51);
  entry.kind = kind;
  return true;
}

// DecodeLogRecord has already checked that the length declared at 0x18 fits the copy.
bool DecodeBitmapLogRecord(const LogDecodeContext& ctx, const uint8_t* copy, LogFileEntry& entry, uint32_t kind) {
  // The client header is all there (the caller checked), and so is the length it declares.
  LeReader r(copy, kLogClientHeadEnd);
  const uint32_t length = r.U32(0x18) + kLogRecordHead;
  const Span redo = RedoData(copy, length);
  const uint32_t clusterSize = ctx.clusterSize;
  if (redo.length < 8 || clusterSize < 512) return false;
  const uint32_t spc = clusterSize / 512;
  const uint64_t bitsPerCluster = uint64_t(clusterSize) * 8;
  LeReader data = redo.Read();
  const uint64_t firstBit = data.U32(0), bits = data.U32(4);
  const uint64_t vcn = r.U32(0x48), lcn = r.U64(0x50);
  // A single bit outside the $Bitmap extents is read as one MFT record. With 4096-byte clusters,
  // 0x48 = 2 and firstBit 5 give record 2 × 32768 + 5 = 65541.
  if (bits == 1) {
    // One bit of a bitmap that is not the volume's $Bitmap: the MFT's own, one record.
    bool inBitmapFile = false;
    // Keeps lcn * spc + 1 from overflowing.
    if (lcn <= UINT64_MAX / spc - 1) {
      const uint64_t sector = lcn * spc + 1;
      for (const DataExtent& e : ctx.bitmapExtents)
        if (sector >= e.startLba && sector - e.startLba < e.sectorCount) inBitmapFile = true;
    }
    if (!inBitmapFile) {
      const uint64_t record = vcn * bitsPerCluster + firstBit;
      if (record >= kRecordIdEnd) return false;
      entry.kind = kind == kLogClustersSet ? kLogRecordAllocated : kLogRecordFreed;
      entry.rec.id = uint32_t(record);
      return true;
    }
  }
  // A run of the volume's clusters: bit b of the $Bitmap is cluster b.
  const uint64_t cluster = firstBit + vcn * bitsPerCluster;
  if (cluster > UINT64_MAX / spc) return false;
  const uint64_t sector = cluster * spc;
  uint8_t run[16];
  uint32_t runLength = 0;
  // The run is encoded from sector 0, so its LCN is the absolute cluster.
  if (!EncodeSingleRun(0, spc, sector, bits * clusterSize, run, runLength)) return false;
  SetEntryBlob(entry.rec, run, runLength);
  entry.rec.lba = sector;
  entry.bitCount = uint32_t(bits);
  entry.kind = kind;
  return true;
}

bool DecodeLogRecord(const LogDecodeContext& ctx, const uint8_t* copy, uint32_t length, int32_t position,
                     LogEntryList& entries) {
  // 88 bytes hold the whole client header: a record without redo or undo data is that long.
  if (!copy || length < kLogClientHeadEnd) return false;
  LeReader r(copy, length);
  // The length declared at 0x18 plus the head must fit inside the copy.
  if (length < uint64_t(r.U32(0x18)) + kLogRecordHead) return false;
  if (r.U16(0x34) > kLogPageBytes || r.U16(0x38) > kLogPageBytes) return false;
  const Span redo = RedoData(copy, length), undo = UndoData(copy, length);
  // Computed for every opcode; only opcodes 3, 7, 9 and 11 use it.
  const uint32_t recordNumber = LogRecordNumber(copy, ctx.clusterSize, ctx.recordBytes);
  LogFileEntry e;
  bool made = false;
  const uint32_t op = r.U16(0x30);
  switch (op) {
    // A redo image longer than kMaxMftRecordBytes is cut to that size. The record size starts at
    // kMftRecordBytes and doubles until it holds the image. The record is parsed with an empty
    // VolumeContext.
    case 2: {
      if (redo.length == 0) break;
      // The record's image is usually shorter than a record: parse a zero-padded copy, of the
      // smallest record size that holds it.
      uint8_t record[kMaxMftRecordBytes] = {};
      const uint32_t length = std::min<uint32_t>(redo.length, kMaxMftRecordBytes);
      std::memcpy(record, redo.data, length);
      uint32_t size = kMftRecordBytes;
      while (size < length) size *= 2;
      const VolumeContext none;
      made = ParseMftRecord(none, MftRecordAt(record, size), e.rec);
      if (made) e.kind = kLogMftRecord;
      else e.ReleaseRecord();
      break;
    }
    case 3:
      e.kind = kLogMftDeallocated;
      e.rec.id = recordNumber;
      made = true;
      break;
    case 7: {
      // Opcode 7 needs the field at 0x40 to be 0x38 and at least two 8-byte times. Attribute
      // offset 0x18 gives both times; 0x20 gives mtime only.
      if (r.U16(0x40) != 0x38 || redo.length < 16) break;
      const uint32_t attrOffset = r.U16(0x42);
      LeReader times = redo.Read();
      if (attrOffset == 0x18) {
        e.rec.ctime = FileTimeToPacked(times.U64(0));
        e.rec.mtime = FileTimeToPacked(times.U64(8));
      } else if (attrOffset == 0x20) {
        e.rec.mtime = FileTimeToPacked(times.U64(0));
      } else {
        break;
      }
      e.kind = kLogTimes;
      e.rec.id = recordNumber;
      made = true;
      break;
    }
    case 8: {
      LeReader usn = redo.Read();
      // The name byte count is at 0x38 and the name at 0x3C (60), so nameBytes + 60 bytes bound
      // the name. An odd byte count is rounded down to whole characters.
      if (redo.length < 62 || usn.U16(4) != 2) break;
      const uint32_t nameBytes = usn.U16(0x38);
      if (nameBytes < 1 || nameBytes > kUsnNameMaxBytes || redo.length < nameBytes + 60) break;
      e.kind = kLogUsnRecord;
      e.rec.id = usn.U32(0x08);
      e.rec.parent = usn.U32(0x10);
      e.usn = usn.U64(0x18);
      e.rec.name = CopyUtf16Name(usn.Span(0x3C, nameBytes / 2 * 2).data(), nameBytes / 2);
      made = true;
      break;
    }
    case 9: {
      // Redo data is preferred and undo is the fallback. Either must be 1 to 63 bytes and not all
      // zero.
      auto usable = [](Span s) { return s.length >= 1 && s.length <= 63 && HasNonZeroByte(s); };
      const Span runs = usable(redo) ? redo : usable(undo) ? undo : Span{};
      if (!runs.data) break;
      e.kind = kLogRunList;
      e.rec.id = recordNumber;
      SetEntryBlob(e.rec, runs.data, runs.length);
      made = true;
      break;
    }
    case 11: {
      // Only 24-byte size data is taken, and the size is read from its last 8 bytes.
      auto usable = [](Span s) { return s.length == 24 && HasNonZeroByte(s); };
      const Span sizes = usable(redo) ? redo : usable(undo) ? undo : Span{};
      if (!sizes.data) break;
      e.kind = kLogSize;
      e.rec.id = recordNumber;
      e.rec.size = sizes.Read().U64(16);
      made = true;
      break;
    }
    // Opcodes 12 and 14 take the added entry from redo data; 13 and 15 take the deleted entry from
    // undo data.
    case 12:
    case 14:
      made = DecodeIndexEntryLogRecord(redo.data, redo.length, e, kLogIndexAdded);
      break;
    case 13:
    case 15:
      made = DecodeIndexEntryLogRecord(undo.data, undo.length, e, kLogIndexDeleted);
      break;
    case 21:
    case 22:
      made = redo.length >= 8 &&
             DecodeBitmapLogRecord(ctx, copy, e, op == 21 ? kLogClustersSet : kLogClustersCleared);
      break;
    default:
      break;
  }
  // Only a decoded entry gets the common fields. recordNumber and parent are copied from rec after
  // decoding.
  if (!made) return false;
  e.position = position;
  e.recordNumber = e.rec.id;
  e.parent = e.rec.parent;
  e.lsn = r.U64(0);
  e.previousLsn = r.U64(0x08);
  e.attrOffset = r.U16(0x42);
  entries.push_back(std::move(e));
  return true;
}

// Invalid records are dropped. When record j runs on into j + 1, j + 1 takes j's fields at 0x48
// and 0x50, its first bit and the summed bit count (capped at UINT32_MAX), and j is dropped. A
// chain of such records therefore folds into its last one.
void MergeBitmapLogRecords(const LogDecodeContext& ctx, std::vector<LogRecordItem>& items) {
  std::vector<LogRecordItem> valid;
  valid.reserve(items.size());
  for (LogRecordItem& item : items)
    if (ValidateLogRecord(item.copy.data(), uint32_t(item.copy.size()))) valid.push_back(std::move(item));
  items.clear();
  const uint64_t bitsPerCluster = uint64_t(ctx.clusterSize) * 8;
  for (size_t j = 0; j < valid.size(); ++j) {
    if (bitsPerCluster != 0 && j + 1 < valid.size() && ContinuesInto(valid[j], valid[j + 1], bitsPerCluster)) {
      const uint8_t* a = valid[j].copy.data();
      uint8_t* b = valid[j + 1].copy.data();
      LeReader ar(valid[j].copy);
      // Both records passed ValidateLogRecord (88 bytes or more) and ContinuesInto (8 bytes of
      // redo data or more): every field written below lies inside its copy.
      const Span ra = RedoData(a, uint32_t(valid[j].copy.size()));
      const Span rb = RedoData(b, uint32_t(valid[j + 1].copy.size()));
      uint8_t* rbData = const_cast<uint8_t*>(rb.data);
      const uint64_t bits = uint64_t(rb.Read().U32(4)) + ra.Read().U32(4);
      Put32(b + 0x48, ar.U32(0x48));
      Put64(b + 0x50, ar.U64(0x50));
      Put32(rbData, ra.Read().U32(0));
      Put32(rbData + 4, uint32_t(std::min<uint64_t>(bits, UINT32_MAX)));
      continue;  // item j lives on in item j + 1
    }
    items.push_back(std::move(valid[j]));
  }
}

// Records that fail validation or decoding add no entry, so entries can be fewer than items. Each
// entry keeps its item's position.
void DecodeLogRecords(const LogDecodeContext& ctx, std::vector<LogRecordItem>& items, LogEntryList& entries) {
  const uint32_t n = uint32_t(items.size());
  for (uint32_t i = 0; i < n; ++i) {
    PostLogDecodeProgress(i, n);
    std::vector<uint8_t>& copy = items[i].copy;
    if (ValidateLogRecord(copy.data(), uint32_t(copy.size())))
      DecodeLogRecord(ctx, copy.data(), uint32_t(copy.size()), items[i].position, entries);
  }
}

// An entry two or three places on whose previousLsn is this entry's LSN comes first; failing that,
// the next entry if it names a record. Earlier cluster runs linked by LSN take the same number.
// The bounds skip the first entry and the last four.
void AssignRecordsToBitmapEntries(LogEntryList& entries) {
  const size_t count = entries.size();
  auto chained = [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k)
      if (entries[k + 1].previousLsn != entries[k].lsn) return false;
    return true;
  };
  for (size_t i = 1; i + 4 < count; ++i) {
    LogFileEntry& e = entries[i];
    if (!IsClusterRunKind(e.kind)) continue;
    bool found = false;
    uint32_t r = 0;
    if (entries[i + 2].previousLsn == e.lsn && IsRecordKind(entries[i + 2].kind)) {
      r = entries[i + 2].recordNumber, found = true;
    } else if (entries[i + 3].previousLsn == e.lsn && IsRecordKind(entries[i + 3].kind)) {
      r = entries[i + 3].recordNumber, found = true;
    } else if (IsRecordKind(entries[i + 1].kind)) {
      r = entries[i + 1].recordNumber, found = true;
    }
    // A rename inside a transaction: two deletions and an addition of the same record; the
    // run belongs to the record named in between.
    if (entries[i + 1].kind == kLogIndexDeleted && entries[i + 2].kind == kLogIndexDeleted &&
        entries[i + 3].kind == kLogIndexAdded && entries[i + 1].recordNumber == entries[i + 3].recordNumber &&
        chained(i, i + 3)) {
      r = entries[i + 2].recordNumber, found = true;
    }
    if (found) {
      SetRecordNumber(e, r);
      for (size_t k = i; k-- > 0;) {
        if (!IsClusterRunKind(entries[k].kind) || entries[k].lsn != entries[k + 1].previousLsn) break;
        SetRecordNumber(entries[k], r);
      }
    } else if ((entries[i - 1].kind == kLogRecordAllocated && e.kind == kLogClustersSet) ||
               (entries[i - 1].kind == kLogRecordFreed && e.kind == kLogClustersCleared)) {
      SetRecordNumber(e, entries[i - 1].recordNumber);
    }
  }
}

// When the page scan fails, entries is left untouched.
void SplitLogFileIntoEntries(uint8_t* bytes, uint64_t count, uint32_t clusterSize,
                             const DataExtentList& bitmapExtents, LogEntryList& entries, uint32_t recordBytes) {
  std::vector<LogRecordItem> items;
  if (!ScanLogFilePages(bytes, count, items)) return;
  LogDecodeContext ctx;
  ctx.clusterSize = clusterSize;
  ctx.recordBytes = recordBytes;
  ctx.bitmapExtents = bitmapExtents;
  MergeBitmapLogRecords(ctx, items);
  DecodeLogRecords(ctx, items, entries);
  AssignRecordsToBitmapEntries(entries);
}
