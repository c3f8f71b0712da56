#include "parsefilesystem/parsentfs/ntfsattrlist.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "base/lereader.h"
#include "core/itemread.h"
#include "parsefilesystem/parsentfs/ntfsrecord.h"

namespace {

constexpr uint32_t kEntryFixedBytes = 0x1A;
// NTFS keeps attribute lists far below this; a longer one is not read.
constexpr uint64_t kMaxListBytes = 1u << 20;
// Records one file may spread over; a list naming more is damaged past use.
constexpr size_t kMaxListedRecords = 4096;
constexpr uint64_t kReferenceMask = 0xFFFFFFFFFFFFull;
constexpr uint16_t kAttrFlagCompressed = 0x0001;
constexpr uint8_t kNtfsCompressionUnit = 4;

struct DataPiece {
  uint64_t startVcn = 0;
  uint64_t lastVcn = 0;
  uint64_t allocated = 0;       // the stream's allocated bytes (said by the piece at VCN 0)
  std::vector<uint8_t> runList;  // as the record holds it, turned into sectors once the cluster size is known
  DataExtentList runs;
};

// The pieces of the file's unnamed $DATA, and of a stream "$J" for the change journal, which
// has no unnamed data.
struct StreamPieces {
  std::vector<DataPiece> data;
  std::vector<DataPiece> journal;
  uint64_t journalSize = 0;
};

// One non-resident $DATA attribute as a piece of its stream.
DataPiece TakePiece(MftRecordView record, uint32_t pos, LeReader a) {
  DataPiece piece;
  piece.startVcn = a.U64(0x10);
  piece.lastVcn = a.U64(0x18);
  piece.allocated = a.U64(0x28);
  uint32_t off = 0, runLen = 0;
  if (GetRunList(record, int32_t(pos), off, runLen)) {
    const std::span<const uint8_t> runs = record.subspan(off, runLen);
    piece.runList.assign(runs.begin(), runs.end());
  }
  return piece;
}

// The cluster size the pieces of one stream were written with: the allocated bytes the piece at
// VCN 0 names over the clusters of pieces that follow each other from VCN 0 to the stream's
// last, each mapping exactly its own VCNs. 0 where a piece is missing or the sizes say no sound
// cluster size: then nothing tells where the stream's clusters lie.
uint64_t PiecesSectorsPerCluster(std::vector<DataPiece>& pieces) {
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const DataPiece& a, const DataPiece& b) { return a.startVcn < b.startVcn; });
  uint64_t expected = 0, allocated = 0;
  for (const DataPiece& p : pieces) {
    if (p.startVcn != expected || p.lastVcn < p.startVcn || p.lastVcn >= (uint64_t(1) << 48)) return 0;
    if (p.startVcn == 0) allocated = p.allocated;
    DataExtentList decoded;
    uint64_t mapped = 0;
    if (!DecodeDataRuns(p.runList, decoded)) return 0;
    for (const DataExtent& e : decoded)
      if (__builtin_add_overflow(mapped, e.clusterCount, &mapped)) return 0;
    if (mapped != p.lastVcn - p.startVcn + 1) return 0;
    expected = p.lastVcn + 1;
  }
  return SectorsPerClusterOf(allocated, expected);
}

// Each piece's runs in sectors, with clusters of spc sectors (0: the volume's).
void PiecesToSectors(const VolumeContext& vol, uint64_t spc, std::vector<DataPiece>& pieces) {
  for (DataPiece& p : pieces) {
    p.runs.clear();
    if (p.runList.empty()) continue;
    if (spc == 0)
      DataRunsToSectors(vol, p.runList, p.runs);
    else
      DataRunsToSectors(vol, p.runList, spc, p.runs);
  }
}

// A $FILE_NAME value by the rule of the record walk: Win32 names win, a POSIX name is taken
// when nothing better is held, DOS names are never shown.
void TakeName(ListedFile& f, std::span<const uint8_t> value) {
  LeReader v(value);
  if (!v.Has(0, 0x42)) return;
  const uint8_t ns = v.U8(0x41);
  if (!(ns == 1 || ns == 3 || (ns == 0 && f.nameSpace < 0))) return;
  const uint32_t chars = std::min<uint32_t>(v.U8(0x40), uint32_t((value.size() - 0x42) / 2));
  if (chars == 0) return;
  const std::span<const uint8_t> name = v.Span(0x42, size_t(chars) * 2);
  f.name.assign(chars, u'\0');
  std::memcpy(f.name.data(), name.data(), name.size());
  f.parent = v.U32(0);
  f.parentSequence = v.U16(6);
  f.nameSpace = ns;
  f.haveName = true;
}

// Gathers what one record of the file holds: names, times, and pieces of the unnamed $DATA
// (and of "$J").
void CollectRecord(MftRecordView record, uint64_t lba, ListedFile& f, StreamPieces& pieces) {
  LeReader r(record);
  uint32_t pos = r.U16(0x14);
  for (size_t steps = 0; steps < record.size() / 16; ++steps) {
    if (pos < 0x18 || !r.Has(pos, 16)) return;
    const uint32_t type = r.U32(pos);
    const uint32_t len = r.U32(pos + 4);
    if (type == 0 || type == 0xFFFFFFFF || len < 16 || !r.Has(pos, len)) return;
    LeReader a = r.Sub(pos, len);
    uint32_t vo = 0, vl = 0;
    if (type == kAttrFileName && GetResidentValue(record, int32_t(pos), vo, vl)) {
      TakeName(f, record.subspan(vo, vl));
    } else if (type == kAttrStandardInfo && f.created == 0 && GetResidentValue(record, int32_t(pos), vo, vl) &&
               vl >= 16) {
      f.created = r.U64(vo);
      f.modified = r.U64(vo + 8);
    } else if (type == kAttrData && a.U8(9) == 0) {
      if (a.U8(8) == 0) {
        // Resident data is the whole file, in this record.
        if (GetResidentValue(record, int32_t(pos), vo, vl) && !f.haveData) {
          f.haveData = f.resident = true;
          f.residentLba = lba;
          f.size = vl;
        }
      } else if (len >= 0x40) {
        DataPiece piece = TakePiece(record, pos, a);
        if (piece.startVcn == 0) {
          f.size = a.U64(0x30);
          const uint16_t flags = a.U16(0x0C);
          const uint8_t unit = a.U8(0x22);
          f.compressed = (flags & kAttrFlagCompressed) && unit != 0;
          f.unsupported = f.compressed && unit != kNtfsCompressionUnit;
        }
        pieces.data.push_back(std::move(piece));
      }
    } else if (type == kAttrData && a.U8(8) == 1 && len >= 0x40 && IsJournalStreamName(record.subspan(pos, len))) {
      DataPiece piece = TakePiece(record, pos, a);
      if (piece.startVcn == 0) pieces.journalSize = a.U64(0x30);
      pieces.journal.push_back(std::move(piece));
    }
    pos += len;
  }
}

// The list's bytes: the resident value, or the clusters its run list names up to its size.
bool ReadListBytes(DiskReader& reader, const VolumeContext& vol, MftRecordView base, bool ownClusterSize,
                   std::vector<uint8_t>& out) {
  const int32_t at = FindAttributeOffset(base, kAttrList);
  if (at < 0) return false;
  LeReader r(base);
  uint32_t vo = 0, vl = 0;
  if (r.U8(uint32_t(at) + 8) == 0) {
    if (!GetResidentValue(base, at, vo, vl)) return false;
    const std::span<const uint8_t> value = base.subspan(vo, vl);
    out.assign(value.begin(), value.end());
    return true;
  }
  ItemLayout layout;
  if (!ListSectors(vol, base, ownClusterSize, layout.extents)) return false;
  const uint64_t size = r.U64(uint32_t(at) + 0x30);
  layout.size = size;
  out.assign(size, 0);
  ItemReader list;
  list.Use(std::move(layout), reader);
  out.resize(list.Read(0, out.data(), size));
  return !out.empty();
}

// Pieces in VCN order into one extent list. A stretch no piece covers becomes unreadable; a
// piece that starts inside the stretch of an earlier one is refused.
void JoinPieces(const VolumeContext& vol, uint64_t clusterSectors, std::vector<DataPiece>& pieces,
                DataExtentList& out) {
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const DataPiece& a, const DataPiece& b) { return a.startVcn < b.startVcn; });
  const uint64_t spc = clusterSectors ? clusterSectors : VolumeSectorsPerCluster(vol);
  uint64_t expected = 0;
  for (const DataPiece& p : pieces) {
    if (p.startVcn < expected || p.runs.empty()) continue;
    if (p.startVcn > expected) {
      const uint64_t gap = p.startVcn - expected;
      out.push_back(UnreadableExtent(gap > UINT64_MAX / std::max<uint64_t>(spc, 1) ? UINT64_MAX : gap * spc));
    }
    uint64_t clusters = 0;
    for (const DataExtent& e : p.runs) clusters = std::min<uint64_t>(clusters + e.clusterCount, kReferenceMask);
    out.insert(out.end(), p.runs.begin(), p.runs.end());
    expected = p.startVcn + clusters;
    if (expected < p.startVcn) break;
  }
  MarkOverlappingRuns(out);
}

}  // namespace

bool ListSectors(const VolumeContext& vol, MftRecordView base, bool ownClusterSize, DataExtentList& out) {
  out.clear();
  const int32_t at = FindAttributeOffset(base, kAttrList);
  if (at < 0 || LeReader(base).U8(uint32_t(at) + 8) == 0) return false;
  uint32_t off = 0, len = 0;
  if (!GetRunList(base, at, off, len)) return false;
  const uint64_t size = LeReader(base).U64(uint32_t(at) + 0x30);
  if (size == 0 || size > kMaxListBytes) return false;
  const std::span<const uint8_t> runs = base.subspan(off, len);
  if (ownClusterSize) {
    // An earlier volume's list lies in that volume's clusters: its header says their size.
    const uint64_t spc = WrittenSectorsPerCluster(base, at, runs);
    return spc != 0 && DataRunsToSectors(vol, runs, spc, out);
  }
  return DataRunsToSectors(vol, runs, out);
}

std::vector<AttrListEntry> ParseAttributeListEntries(std::span<const uint8_t> list) {
  std::vector<AttrListEntry> out;
  LeReader r(list);
  for (size_t pos = 0; r.Has(pos, kEntryFixedBytes);) {
    const uint32_t len = r.U16(pos + 4);
    if (len < kEntryFixedBytes || !r.Has(pos, len)) break;
    AttrListEntry entry;
    entry.type = r.U32(pos);
    entry.nameLength = r.U8(pos + 6);
    entry.startVcn = r.U64(pos + 8);
    entry.record = r.U64(pos + 0x10) & kReferenceMask;
    out.push_back(entry);
    pos += len;
  }
  return out;
}

bool ReadMftRecordByNumber(DiskReader& reader, const DataExtentList& mft, uint64_t n, MftRecordBuffer record,
                           uint64_t* lba) {
  // The buffer is one record of the volume's size.
  const uint64_t recordSectors = record.size() / kSectorBytes;
  if (recordSectors == 0) return false;
  uint64_t left = n;
  for (const DataExtent& e : mft) {
    const uint64_t records = e.sectorCount / recordSectors;
    if (left >= records) {
      left -= records;
      continue;
    }
    if (IsHoleExtent(e) || IsUnreadableExtent(e)) return false;
    const uint64_t at = e.startLba + left * recordSectors;
    if (!reader.ReadSectors(record.data(), at, uint32_t(recordSectors))) return false;
    RepairMftRecord(record);
    const uint32_t number = LeReader(record).U32(0x2C);
    if (!HasFileMagic(record) || (number != 0 && number != uint32_t(n))) return false;
    if (lba) *lba = at;
    return true;
  }
  return false;
}

bool JoinAttributeList(DiskReader& reader, const VolumeContext& vol, const MftRecordSource& source,
                       MftRecordView base, uint64_t baseNumber, uint64_t baseLba, ListedFile& out,
                       bool ownClusterSize) {
  out = ListedFile{};
  std::vector<uint8_t> list;
  if (!ReadListBytes(reader, vol, base, ownClusterSize, list)) return false;
  StreamPieces pieces;
  CollectRecord(base, baseLba, out, pieces);
  std::set<uint64_t> visited{baseNumber};
  uint8_t bytes[kMaxMftRecordBytes];
  const MftRecordBuffer record = MftRecordAt(bytes, uint32_t(std::min<size_t>(base.size(), kMaxMftRecordBytes)));
  for (const AttrListEntry& e : ParseAttributeListEntries(list)) {
    // Data streams of two characters may be the journal's "$J": their records are read too.
    const bool data = e.type == kAttrData && (e.nameLength == 0 || e.nameLength == 2);
    if (e.type != kAttrStandardInfo && e.type != kAttrFileName && !data) continue;
    if (!visited.insert(e.record).second) continue;
    if (visited.size() > kMaxListedRecords) break;
    uint64_t lba = 0;
    // An extension record names its base record; one that names another belongs to another
    // file now (the record was reused after a deletion) and gives nothing.
    if (!source(e.record, record, &lba) || (LeReader(record).U64(0x20) & kReferenceMask) != baseNumber) continue;
    CollectRecord(record, lba, out, pieces);
  }
  // An earlier volume's runs are read in the cluster size its own headers say; where they say
  // none, the file keeps no data rather than bytes read in a size that may not be its own.
  uint64_t spc = 0;
  if (ownClusterSize && !pieces.data.empty() && !out.resident) {
    spc = PiecesSectorsPerCluster(pieces.data);
    if (spc == 0) {
      out.haveData = true;
      out.unsound = true;
      return true;
    }
  }
  if (!pieces.data.empty() && !out.resident) {
    out.haveData = true;
    PiecesToSectors(vol, spc, pieces.data);
    JoinPieces(vol, spc, pieces.data, out.extents);
  } else if (!out.haveData && !pieces.journal.empty() && out.name == kUsnJournalName && !ownClusterSize) {
    out.haveData = true;
    out.size = pieces.journalSize;
    PiecesToSectors(vol, 0, pieces.journal);
    JoinPieces(vol, 0, pieces.journal, out.extents);
  }
  return true;
}
