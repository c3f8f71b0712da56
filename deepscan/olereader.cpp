/*
 * Parses a compound (OLE) file from a buffer that holds at least the start of a carved file, so
 * that the carver can tell its kind and read its streams. OleLoadTables runs the steps in the
 * order they depend on one another. It finds the FAT sector numbers from the header and the DIFAT
 * chain, builds and checks the FAT, then follows FAT chains to read the mini FAT, the directory
 * and the mini stream. OleReadStreamByName and OleGetSubtype work only on what those steps
 * produced. Reads return kEndNeedsMore when the buffer stops too early, and kEndNotValid when the
 * structure contradicts itself.
 */
#include "deepscan/olereader.h"

#include <algorithm>
#include <cstring>

#include "base/lereader.h"
#include "deepscan/fileendrules.h"

namespace {

constexpr uint32_t kHeaderFatCount = 44, kHeaderDirStart = 48, kHeaderMiniFatStart = 60, kHeaderMiniFatCount = 64;
// The header's own DIFAT holds 109 FAT sector numbers from byte 76. Each further DIFAT sector
// holds 127 numbers, and its 128th entry names the next DIFAT sector.
constexpr uint32_t kHeaderDifatStart = 68, kHeaderDifatCount = 72, kHeaderDifat = 76;
constexpr uint32_t kHeaderDifatEntries = 109;
constexpr uint32_t kDifatEntriesPerSector = 127;
constexpr uint32_t kFreeSector = 0xFFFFFFFF;
// FAT values from -4 (DIFAT sector) to 0 stand as they are; every other value names a sector.
constexpr int32_t kLowestMark = -4;
constexpr uint32_t kEntryNameLength = 64, kEntryStart = 116, kEntrySize = 120;

// The byte position of file sector n, or false when it lies beyond the first 128 MiB.
bool SectorPos(uint32_t n, uint64_t& pos) {
  // The header fills the place of one sector, so sector 0 begins at kOleSectorBytes and sector 3
  // at 4 * kOleSectorBytes.
  pos = (uint64_t(n) + 1) * kOleSectorBytes;
  return pos <= kOleMaxSectorPos;
}

// Entries from -4 to 0 are marks (or sector 0); every other value must be a sector of the table
// that no other entry points at.
bool CheckTable(const std::vector<int32_t>& table) {
  // No two entries may lead into the same sector, so chains cannot merge. For example, {1, 2, -2}
  // passes, but {2, 2, -2} fails at the second 2. Sector 0 is exempt, since 0 is skipped as a
  // mark.
  std::vector<bool> seen(table.size(), false);
  for (int32_t v : table) {
    if (v <= 0) {
      if (v < kLowestMark) return false;
      continue;
    }
    if (uint32_t(v) >= table.size() || seen[size_t(v)]) return false;
    seen[size_t(v)] = true;
  }
  return true;
}

// Follows a chain over a table from first, collecting at most limit sectors (0: up to the
// chain's end). A chain longer than cap sectors cannot lie in the bytes held without looping.
bool CollectChain(const std::vector<int32_t>& table, uint32_t first, uint64_t limit, uint64_t cap,
                  std::vector<uint32_t>& out) {
  out.clear();
  // The cap also stops a chain that loops back on itself, because such a chain would otherwise
  // never reach a negative entry.
  cap = std::min<uint64_t>(cap, kOleMaxChain);
  uint32_t s = first;
  for (;;) {
    if (s >= table.size() || out.size() >= cap) return false;
    out.push_back(s);
    // Once limit sectors are collected the chain counts as good, even if the table links further.
    if (limit != 0 && out.size() >= limit) return true;
    const int32_t next = table[s];
    // Any negative value ends the chain, including the free and DIFAT marks. A value of 0 is
    // followed to sector 0.
    if (next < 0) return true;
    s = uint32_t(next);
  }
}

}  // namespace

bool HasOleSignature(const uint8_t* file, uint64_t size) {
  return file && size >= sizeof kOleSignature && std::memcmp(file, kOleSignature, sizeof kOleSignature) == 0;
}

int32_t OleReadFatSectorList(const uint8_t* file, uint64_t size, std::vector<uint32_t>& list) {
  list.clear();
  if (!file || size < kOleSectorBytes) return kEndNeedsMore;
  LeReader f(file, size_t(size));
  for (uint32_t i = 0; i < kHeaderDifatEntries; ++i) {
    const uint32_t n = f.U32(kHeaderDifat + 4 * i);
    // In the header, the first negative entry ends the list, so free slots must trail the used
    // ones.
    if (int32_t(n) < 0) break;
    list.push_back(n);
  }
  uint32_t remaining = f.U32(kHeaderDifatCount);
  uint32_t next = f.U32(kHeaderDifatStart);
  // A DIFAT sector that names itself (or any earlier one) would loop for the header's whole
  // count: every sector is visited once at most, so the walk ends within the sectors held.
  std::vector<bool> visited;
  // Covers every sector number that SectorPos accepts, so the index below stays in range. It is
  // allocated only when DIFAT sectors exist.
  if (remaining != 0) visited.assign(size_t(kOleMaxSectorPos / kOleSectorBytes) + 1, false);
  for (; remaining != 0; --remaining) {
    uint64_t pos = 0;
    if (int32_t(next) < 0 || !SectorPos(next, pos)) return kEndNotValid;
    if (visited[size_t(next)]) return kEndNotValid;
    visited[size_t(next)] = true;
    LeReader sector = f.Sub(size_t(pos), kOleSectorBytes);
    // A DIFAT sector past the bytes held means more data is needed, not that the file is broken.
    if (!f.Ok()) return kEndNeedsMore;
    for (uint32_t i = 0; i < kDifatEntriesPerSector; ++i) {
      const uint32_t n = sector.U32(4 * i);
      // Inside DIFAT sectors, free slots are skipped rather than ending the list.
      if (n == kFreeSector) continue;
      if (list.size() >= kOleMaxFatSectors) return kEndNotValid;
      list.push_back(n);
    }
    next = sector.U32(4 * kDifatEntriesPerSector);
  }
  std::vector<uint32_t> sorted;
  // Negative entries are left out, so only real sector numbers are checked for repeats. A FAT
  // sector listed twice makes the file not valid.
  for (uint32_t n : list)
    if (int32_t(n) >= 0) sorted.push_back(n);
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return kEndNotValid;
  return kEndKnown;
}

int32_t OleReadFat(const uint8_t* file, uint64_t size, const std::vector<uint32_t>& list, std::vector<int32_t>& fat) {
  fat.clear();
  if (!file || size < kOleSectorBytes) return kEndNeedsMore;
  LeReader f(file, size_t(size));
  const uint32_t perSector = kOleSectorBytes / 4;
  // The list must match the header's FAT sector count and must not give more entries than
  // kOleMaxEntries.
  if (list.size() > kOleMaxEntries / perSector || list.size() != f.U32(kHeaderFatCount)) return kEndNotValid;
  if (list.empty()) return kEndNotValid;
  for (uint32_t n : list) {
    uint64_t pos = 0;
    if (!SectorPos(n, pos)) return kEndNotValid;
    // Every FAT sector must be held before the table is built. A sector beyond the position limit
    // is not valid instead of needing more data.
    if (!f.Has(size_t(pos), kOleSectorBytes)) return kEndNeedsMore;
  }
  fat.resize(list.size() * perSector);
  size_t k = 0;
  for (uint32_t n : list) {
    LeReader sector = f.Sub(size_t((uint64_t(n) + 1) * kOleSectorBytes), kOleSectorBytes);
    for (uint32_t i = 0; i < perSector; ++i) fat[k++] = sector.I32(4 * i);
  }
  if (!CheckTable(fat)) {
    fat.clear();
    return kEndNotValid;
  }
  return kEndKnown;
}

int32_t OleReadChain(const uint8_t* src, uint64_t srcSize, const std::vector<uint32_t>& sectors, uint32_t sectorSize,
                     uint8_t* dest) {
  if (!src || !dest || (sectorSize != kOleSectorBytes && sectorSize != kOleMiniSectorBytes)) return kEndNotValid;
  const LeReader s(src, size_t(srcSize));
  for (size_t i = 0; i < sectors.size(); ++i) {
    const uint64_t n = sectors[i];
    // Big sectors are placed after the header. Mini sectors are counted from the start of the mini
    // stream buffer, with no header offset.
    const uint64_t pos = sectorSize == kOleSectorBytes ? (n + 1) * kOleSectorBytes : n * kOleMiniSectorBytes;
    if (pos + sectorSize > kOleMaxSectorPos) return kEndNotValid;
    if (!s.Has(size_t(pos), sectorSize)) return kEndNeedsMore;
    std::memcpy(dest + i * sectorSize, src + pos, sectorSize);
  }
  return kEndKnown;
}

int32_t OleReadDirectory(const uint8_t* file, uint64_t size, const std::vector<int32_t>& fat, uint32_t first,
                         uint32_t limit, std::vector<uint8_t>& out) {
  out.clear();
  std::vector<uint32_t> chain;
  // A chain cannot have more distinct sectors than the buffer holds, so the sector count of the
  // buffer bounds it.
  if (!CollectChain(fat, first, limit, size / kOleSectorBytes, chain)) return kEndNotValid;
  out.resize(chain.size() * kOleSectorBytes);
  // A short buffer here is also reported as not valid, not as needing more.
  if (OleReadChain(file, size, chain, kOleSectorBytes, out.data()) != kEndKnown) {
    out.clear();
    return kEndNotValid;
  }
  return kEndKnown;
}

bool OleCheckRootEntry(std::span<const uint8_t> entry) {
  static const char16_t kRoot[] = u"Root Entry";
  LeReader e(entry.first(std::min<size_t>(entry.size(), kOleDirEntryBytes)));
  // A name length of 22 bytes is the ten UTF-16 units of "Root Entry" plus its terminating zero.
  if (e.Size() < kOleDirEntryBytes || e.U16(kEntryNameLength) != 22) return false;
  for (size_t i = 0; i < 10; ++i)
    if (e.U16(2 * i) != kRoot[i]) return false;
  return true;
}

bool OleEntryName(std::span<const uint8_t> entry, std::u16string& name) {
  name.clear();
  LeReader e(entry.first(std::min<size_t>(entry.size(), kOleDirEntryBytes)));
  if (e.Size() < kOleDirEntryBytes) return false;
  const uint16_t stored = e.U16(kEntryNameLength);
  if (stored < 1 || stored > 64) return false;
  // The 32nd unit is taken as the terminating zero whatever it holds.
  size_t n = 0;
  while (n < 31 && e.U16(2 * n) != 0) ++n;
  // The stored length counts the zero unit in bytes, so the name "Book" (n = 4) must store 10.
  if (stored != (n + 1) * 2) return false;
  for (size_t i = 0; i < n; ++i) {
    const char16_t u = e.U16(2 * i);
    // Only printable ASCII and the unit 0x05 are accepted. Any other unit rejects the entry.
    if (u != 0x05 && (u < 0x20 || u > 0x7E)) return false;
    name.push_back(u);
  }
  return true;
}

int32_t OleGetSubtype(const uint8_t* file, uint64_t size, const std::vector<int32_t>& fat, CarveCandidate& c) {
  std::vector<uint8_t> dir;
  LeReader f(file, file ? size_t(size) : 0);
  const uint32_t dirStart = f.U32(kHeaderDirStart);
  // The start field is read before the size check. With a short buffer, f.Ok() then turns false
  // and the call fails.
  if (size < kOleSectorBytes || !f.Ok() || OleReadDirectory(file, size, fat, dirStart, 0, dir) != kEndKnown)
    return kEndNotValid;
  if (!OleCheckRootEntry(dir)) return kEndNotValid;
  static const struct {
    const char16_t* name;
    int32_t type;
  } kKinds[] = {{u"WordDocument", 36}, {u"Workbook", 87},      {u"Book", 87},     {u"Props", 91},
                {u"VisioDocument", 96}, {u"PowerPoint Document", 90}, {u"Pictures", 90}};
  std::u16string name;
  // Entries are scanned in directory order, and the first name that matches the table decides the
  // type.
  for (size_t at = 0; at + kOleDirEntryBytes <= dir.size(); at += kOleDirEntryBytes) {
    if (!OleEntryName(std::span(dir).subspan(at, kOleDirEntryBytes), name)) continue;
    for (const auto& k : kKinds) {
      if (name == k.name) {
        c.typeId = k.type;
        return kEndKnown;
      }
    }
  }
  return kEndNotValid;
}

bool OleLoadTables(const uint8_t* file, uint64_t size, OleTables& t) {
  t = OleTables();
  // Every failure resets t, so the caller never sees tables that were only partly loaded.
  auto fail = [&t] {
    t = OleTables();
    return false;
  };
  if (!HasOleSignature(file, size) || size < kOleSectorBytes) return fail();
  if (OleReadFatSectorList(file, size, t.fatSectors) != kEndKnown) return fail();
  if (OleReadFat(file, size, t.fatSectors, t.fat) != kEndKnown) return fail();

  LeReader f(file, size_t(size));
  const uint32_t miniFatCount = f.U32(kHeaderMiniFatCount);
  if (miniFatCount != 0) {
    std::vector<uint8_t> bytes;
    // The header's mini FAT count is used as the number of sectors to read.
    if (OleReadDirectory(file, size, t.fat, f.U32(kHeaderMiniFatStart), miniFatCount, bytes) != kEndKnown)
      return fail();
    // An empty mini FAT, when the header declares one, is not valid.
    const size_t entries = std::min<size_t>(bytes.size() / 4, kOleMaxEntries);
    if (entries == 0) return fail();
    t.miniFat.resize(entries);
    LeReader table(bytes);
    for (size_t i = 0; i < entries; ++i) t.miniFat[i] = table.I32(4 * i);
    if (!CheckTable(t.miniFat)) return fail();
  }

  if (OleReadDirectory(file, size, t.fat, f.U32(kHeaderDirStart), 0, t.directory) != kEndKnown) return fail();
  // A directory without a root entry still loads, but with no mini stream. OleReadStreamByName
  // then finds nothing.
  if (!OleCheckRootEntry(t.directory)) return true;
  LeReader root(t.directory);
  const uint32_t start = root.U32(kEntryStart);
  const uint32_t bytes = root.U32(kEntrySize);
  // A start of 0 or a size of 0 is taken as no mini stream. The tables stay usable for streams
  // held in big sectors.
  if (start == 0 || bytes == 0) return true;
  // The root entry's size is in bytes: the mini stream is that many bytes' worth of sectors.
  const uint32_t sectors = uint32_t((uint64_t(bytes) + kOleSectorBytes - 1) / kOleSectorBytes);
  if (OleReadDirectory(file, size, t.fat, start, sectors, t.miniStream) != kEndKnown) return fail();
  return true;
}

bool OleReadStreamByName(const uint8_t* file, uint64_t size, const OleTables& t, std::u16string_view wanted,
                         std::vector<uint8_t>& out) {
  out.clear();
  if (!OleCheckRootEntry(t.directory)) return false;
  std::u16string name;
  LeReader entry;
  for (size_t at = 0; at + kOleDirEntryBytes <= t.directory.size(); at += kOleDirEntryBytes) {
    const std::span<const uint8_t> e = std::span(t.directory).subspan(at, kOleDirEntryBytes);
    // The match is a substring search, so the first entry whose name contains wanted is taken.
    if (OleEntryName(e, name) && name.find(wanted) != std::u16string::npos) {
      entry = LeReader(e);
      break;
    }
  }
  // A default-built reader has size 0, which here means no entry matched.
  if (entry.Size() == 0) return false;
  const uint32_t bytes = entry.U32(kEntrySize);
  const uint32_t start = entry.U32(kEntryStart);
  // An empty stream succeeds and leaves out empty.
  if (bytes == 0) return true;
  std::vector<uint32_t> chain;
  // Streams at or above the cutoff lie in big sectors chained by the FAT. Smaller ones lie in mini
  // sectors of the mini stream, chained by the mini FAT.
  if (bytes >= kOleMiniStreamCutoff) {
    const uint64_t count = (uint64_t(bytes) + kOleSectorBytes - 1) / kOleSectorBytes;
    if (!CollectChain(t.fat, start, count, size / kOleSectorBytes, chain)) return false;
    out.resize(chain.size() * kOleSectorBytes);
    if (OleReadChain(file, size, chain, kOleSectorBytes, out.data()) != kEndKnown) {
      out.clear();
      return false;
    }
  } else {
    const uint64_t count = (uint64_t(bytes) + kOleMiniSectorBytes - 1) / kOleMiniSectorBytes;
    if (!CollectChain(t.miniFat, start, count, t.miniStream.size() / kOleMiniSectorBytes, chain)) return false;
    out.resize(chain.size() * kOleMiniSectorBytes);
    if (OleReadChain(t.miniStream.data(), t.miniStream.size(), chain, kOleMiniSectorBytes, out.data()) != kEndKnown) {
      out.clear();
      return false;
    }
  }
  // Trims the padding of the last sector. A chain that ended early leaves out shorter than the
  // stated size.
  if (out.size() > bytes) out.resize(bytes);
  return true;
}
