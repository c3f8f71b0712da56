#include "deepscan/gpttable.h"

#include <algorithm>
#include <cstring>

#include "base/lereader.h"
#include "deepscan/fileendrules.h"

namespace {

// The header's fields (offsets in its sector).
constexpr size_t kHeaderSizeAt = 12, kHeaderCrcAt = 16, kMyLbaAt = 24, kAlternateLbaAt = 32, kEntriesLbaAt = 72,
                 kEntryCountAt = 80, kEntryBytesAt = 84, kEntriesCrcAt = 88;
constexpr uint32_t kMinHeaderBytes = 92;
constexpr uint32_t kMinEntryBytes = 128;
// A formatter writes 128 entries of 128 bytes; an array larger than this is no table's.
constexpr uint64_t kMaxArrayBytes = 256 * 1024;
// Where the walk looks when no header can be trusted: 128 entries of 128 bytes at LBA 2.
constexpr uint32_t kPlainEntries = 128;
constexpr uint32_t kPlainEntryBytes = 128;

uint32_t Crc32(const uint8_t* p, uint64_t n) { return ~FeCrc32(0xFFFFFFFFu, p, n); }

// 512-byte LBAs per table sector.
uint64_t Unit(uint32_t sectorBytes) { return std::max<uint32_t>(sectorBytes / kSectorBytes, 1); }

// The last table sector whose every 512-byte part the reader reaches; false when there is none.
bool LastTableSector(const DiskReader& reader, uint64_t unit, uint64_t& last) {
  if (reader.lastLba < 0 || uint64_t(reader.lastLba) + 1 < unit) return false;
  last = (uint64_t(reader.lastLba) + 1) / unit - 1;
  return true;
}

struct GptHeader {
  uint64_t alternateLba = 0, entriesLba = 0;
  uint32_t entryCount = 0, entryBytes = 0, entriesCrc = 0;
};

// The header at table sector lba, when its signature and checksum hold, it names itself as
// standing there, and the array it describes is of a sane size and lies inside the disk.
bool ReadHeader(DiskReader& reader, uint64_t lba, uint64_t unit, uint64_t last, GptHeader& out) {
  if (lba > last) return false;
  uint8_t s[kSectorBytes] = {};
  if (!reader.ReadSectors(s, lba * unit, 1)) return false;
  LeReader h(s, sizeof s);
  if (!h.Matches(0, "EFI PART", 8)) return false;
  const uint32_t size = h.U32(kHeaderSizeAt);
  if (size < kMinHeaderBytes || size > sizeof s) return false;
  const uint32_t crc = h.U32(kHeaderCrcAt);
  std::memset(s + kHeaderCrcAt, 0, 4);
  if (Crc32(s, size) != crc || h.U64(kMyLbaAt) != lba) return false;
  out.alternateLba = h.U64(kAlternateLbaAt);
  out.entriesLba = h.U64(kEntriesLbaAt);
  out.entryCount = h.U32(kEntryCountAt);
  out.entryBytes = h.U32(kEntryBytesAt);
  out.entriesCrc = h.U32(kEntriesCrcAt);
  const uint64_t bytes = uint64_t(out.entryCount) * out.entryBytes;  // each factor below 2^32
  if (out.entryBytes < kMinEntryBytes || out.entryBytes % 8 != 0 || out.entryCount == 0 || bytes > kMaxArrayBytes)
    return false;
  // The array lies after the primary header and inside the disk; sectors counts table sectors.
  const uint64_t sectors = (bytes + unit * kSectorBytes - 1) / (unit * kSectorBytes);
  return out.entriesLba >= 2 && out.entriesLba <= last && last - out.entriesLba + 1 >= sectors;
}

// count entries of entryBytes from table sector lba into out; false when they cannot be read.
bool ReadArray(DiskReader& reader, uint64_t lba, uint64_t unit, uint32_t count, uint32_t entryBytes,
               GptEntryArray& out) {
  const uint64_t bytes = uint64_t(count) * entryBytes;
  std::vector<uint8_t> buf((bytes + kSectorBytes - 1) / kSectorBytes * kSectorBytes, 0);
  if (!reader.ReadSectors(buf.data(), lba * unit, uint32_t(buf.size() / kSectorBytes))) return false;
  buf.resize(size_t(bytes));
  out.bytes = std::move(buf);
  out.count = count;
  out.entryBytes = entryBytes;
  return true;
}

// The array a header describes, when its checksum holds.
bool ReadCheckedArray(DiskReader& reader, const GptHeader& h, uint64_t unit, GptEntryArray& out) {
  GptEntryArray a;
  if (!ReadArray(reader, h.entriesLba, unit, h.entryCount, h.entryBytes, a) ||
      Crc32(a.bytes.data(), a.bytes.size()) != h.entriesCrc)
    return false;
  out = std::move(a);
  return true;
}

}  // namespace

bool GptBackupSignatureAt(DiskReader& reader, uint32_t sectorBytes) {
  const uint64_t unit = Unit(sectorBytes);
  uint64_t last = 0;
  // Sector 1 is the primary header's place: a disk of two sectors has no backup apart from it.
  if (!LastTableSector(reader, unit, last) || last < 2) return false;
  uint8_t s[kSectorBytes] = {};
  return reader.ReadSectors(s, last * unit, 1) && std::memcmp(s, "EFI PART", 8) == 0;
}

bool ReadGptEntryArray(DiskReader& reader, uint32_t sectorBytes, GptEntryArray& out) {
  out = GptEntryArray{};
  const uint64_t unit = Unit(sectorBytes);
  uint64_t last = 0;
  if (!LastTableSector(reader, unit, last) || last < 2) return false;
  // An array whose checksum fails is as lost as a header whose checksum fails: the other copy
  // describes the same partitions. The backup stands where the primary says, or at the end.
  GptHeader primary;
  const bool primaryHolds = ReadHeader(reader, 1, unit, last, primary);
  if (primaryHolds && ReadCheckedArray(reader, primary, unit, out)) return true;
  const uint64_t named = primaryHolds ? primary.alternateLba : last;
  const uint64_t places[2] = {named, named != last ? last : 0};
  for (uint64_t at : places) {
    GptHeader backup;
    if (at > 1 && ReadHeader(reader, at, unit, last, backup) && ReadCheckedArray(reader, backup, unit, out))
      return true;
  }
  // Neither copy proves its array: the entries are read where the primary header puts them, or
  // at LBA 2, as they stand; the walk's own tests keep what lies inside the disk.
  if (primaryHolds) return ReadArray(reader, primary.entriesLba, unit, primary.entryCount, primary.entryBytes, out);
  const uint64_t sectors =
      std::min<uint64_t>(last - 1, uint64_t(kPlainEntries) * kPlainEntryBytes / (unit * kSectorBytes));
  return ReadArray(reader, 2, unit, uint32_t(sectors * unit * kSectorBytes / kPlainEntryBytes), kPlainEntryBytes, out);
}
