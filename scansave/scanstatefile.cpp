/*
 * Writes and reads a scan's state file in this order: the magic and identity, the block map with
 * three positions, each hit with the detail its kind needs, the stored records with their names,
 * an optional sample-start record, then a fingerprint and a running-time record. Writing goes to a
 * temporary file that replaces the target only after every part and the final flush succeeded.
 * Loading reads the parts in the same order, checks each hit and record against SavedHitRefusal
 * and SavedRecordRefusal, and frees the refused ones. The end records are found from the file's
 * last bytes, since a sample-start record of any length may stand before them.
 */
#include "scansave/scanstatefile.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "base/heap.h"
#include "base/log.h"
#include "core/filetypetable.h"
#include "scanbase/hitdetail.h"
#include "scanbase/mfthitinfo.h"
#include "scanbase/videodetail.h"
#include "scansave/savedhitcheck.h"
#include "scansave/statefiletarget.h"

namespace {

constexpr char kMagic[4] = {'Q', 'Z', 'D', '4'};
constexpr char kFingerprintMagic[4] = {'Q', 'Z', 'F', 'P'};
constexpr char kElapsedMagic[4] = {'Q', 'Z', 'E', 'T'};
constexpr char kSampleStartsMagic[4] = {'Q', 'Z', 'V', 'S'};
constexpr uint32_t kFingerprintBytes = sizeof(DiskFingerprintRecord);
constexpr uint32_t kElapsedBytes = sizeof(ScanElapsedRecord);
// Kinds up to this value are file hits, whose detail is a flagged block of fixed size; higher
// kinds are sector kinds, each handled by its own case.
constexpr uint8_t kLastFileType = 176;
// Large bodies (block map, sample starts, retarget copies) move in pieces of the scan file
// buffer's size.
constexpr uint32_t kMapPiece = kScanFileBufferBytes;
// Bytes after the block map that every file holds: three positions and the item count.
constexpr uint64_t kAfterMapBytes = 3 * 8 + 4;
constexpr unsigned kDetailTag = 4066;
constexpr unsigned kNameTag = 4074;
// Refused hits and records are logged one by one up to this many, then only counted.
constexpr uint32_t kRefusalsLogged = 16;

// Numbers are written in the machine's own byte order, as memory holds them, and read back the
// same way.
bool WriteU8(BufferedScanFile& f, uint8_t v) { return f.Write(&v, 1); }
bool WriteU32(BufferedScanFile& f, uint32_t v) { return f.Write(&v, 4); }
bool WriteU64(BufferedScanFile& f, uint64_t v) { return f.Write(&v, 8); }
bool ReadU8(BufferedScanFile& f, uint8_t& v) { return f.Read(&v, 1); }
bool ReadU32(BufferedScanFile& f, uint32_t& v) { return f.Read(&v, 4); }
bool ReadU64(BufferedScanFile& f, uint64_t& v) { return f.Read(&v, 8); }

// Fields go through memcpy at byte offsets, so blocks read from the file need no alignment for
// their fields.
template <typename T>
T LoadField(const void* base, size_t offset) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, sizeof v);
  return v;
}
template <typename T>
void StoreField(void* base, size_t offset, T v) {
  std::memcpy(static_cast<uint8_t*>(base) + offset, &v, sizeof v);
}

// Writes bytes of a detail block: what the block holds (never more than its own size), zeros
// for the rest, so the file keeps its layout even when a detail is missing or short.
bool WriteDetailBytes(BufferedScanFile& f, const void* detail, uint32_t bytes) {
  uint8_t piece[kSavedSectorBytes] = {};
  // GetMemSize caps the copy, so a detail block shorter than the field is padded with zeros
  // instead of being read past its end.
  const uint32_t have = detail != nullptr ? std::min<uint32_t>(GetMemSize(detail), bytes) : 0;
  if (have != 0) std::memcpy(piece, detail, have);
  return f.Write(piece, bytes);
}

// A new guarded block of the next bytes of the file; null when the file does not hold them.
void* ReadDetailBytes(BufferedScanFile& f, uint32_t bytes) {
  // The size is checked against what the file still holds before anything is allocated.
  if (bytes > f.Remaining()) return nullptr;
  void* block = AllocMem(bytes, kDetailTag);
  if (!f.Read(block, bytes)) {
    FreeMem(block);
    return nullptr;
  }
  return block;
}

bool WriteMftHitInfo(BufferedScanFile& f, const void* detail) {
  uint8_t info[sizeof(MftHitInfo)] = {};
  // A missing or short detail writes an all-zero summary, whose null pointers then give lengths of
  // 0.
  const bool whole = detail != nullptr && GetMemSize(detail) >= sizeof(MftHitInfo);
  if (whole) std::memcpy(info, detail, sizeof info);
  // The lengths written are those of the parts that really follow.
  const auto* name = LoadField<const char16_t*>(info, offsetof(MftHitInfo, name));
  const auto* runs = LoadField<const uint8_t*>(info, offsetof(MftHitInfo, runList));
  uint16_t nameLength = LoadField<uint16_t>(info, offsetof(MftHitInfo, nameLength));
  uint16_t runLength = LoadField<uint16_t>(info, offsetof(MftHitInfo, runListLength));
  // Example: a nameLength of 40 with a name block of 60 bytes is written as 30, so the count
  // matches the units that follow.
  nameLength = name != nullptr ? uint16_t(std::min<uint32_t>(nameLength, GetMemSize(name) / 2)) : 0;
  runLength = runs != nullptr ? uint16_t(std::min<uint32_t>(runLength, GetMemSize(runs))) : 0;
  StoreField(info, offsetof(MftHitInfo, nameLength), nameLength);
  StoreField(info, offsetof(MftHitInfo, runListLength), runLength);
  if (!f.Write(info, sizeof info)) return false;
  if (nameLength != 0 && !f.Write(name, uint32_t(nameLength) * 2)) return false;
  if (runLength != 0 && !f.Write(runs, runLength)) return false;
  return true;
}

void* ReadMftHitInfo(BufferedScanFile& f) {
  auto* info = static_cast<uint8_t*>(ReadDetailBytes(f, sizeof(MftHitInfo)));
  if (info == nullptr) return nullptr;
  const uint16_t nameLength = LoadField<uint16_t>(info, offsetof(MftHitInfo, nameLength));
  const uint16_t runLength = LoadField<uint16_t>(info, offsetof(MftHitInfo, runListLength));
  // The stored pointers belong to the process that wrote the file.
  StoreField<char16_t*>(info, offsetof(MftHitInfo, name), nullptr);
  StoreField<uint8_t*>(info, offsetof(MftHitInfo, runList), nullptr);
  // Name and run list must both fit in the rest of the file before either block is allocated.
  if (uint64_t(nameLength) * 2 + runLength > f.Remaining()) {
    FreeMem(info);
    return nullptr;
  }
  if (nameLength != 0) {
    // The block has one unit more than the name's units.
    auto* name = static_cast<char16_t*>(AllocMem((uint64_t(nameLength) + 1) * 2, kNameTag));
    if (!f.Read(name, uint32_t(nameLength) * 2)) {
      FreeMem(name);
      FreeMem(info);
      return nullptr;
    }
    StoreField(info, offsetof(MftHitInfo, name), name);
  }
  if (runLength != 0) {
    void* runs = ReadDetailBytes(f, runLength);
    if (runs == nullptr) {
      // FreeMftHitInfo is given the info block, which by now holds the name read above.
      FreeMftHitInfo(info);
      return nullptr;
    }
    StoreField(info, offsetof(MftHitInfo, runList), static_cast<uint8_t*>(runs));
  }
  return info;
}

// Only these partition-table and boot-sector kinds carry a kSavedSectorBytes detail in the file.
bool IsSavedSectorKind(uint8_t kind) {
  return kind == kKindMbr || kind == kKindEbr || kind == kKindNtfsBoot || kind == kKindFat16Boot ||
         kind == kKindFat32Boot || kind == kKindExfatBoot;
}

// Makes the temporary file a state file is written into before it replaces path: refused
// (kRefusedTarget, nothing created) when path or the temporary name holds something a state
// file must never replace.
ScanStateResult CreateTemporaryFor(const CString& path, BufferedScanFile& f, CString& temporary) {
  const StateFileTarget t = CheckStateFileTarget(path);
  if (t != StateFileTarget::kFree) {
    WriteLog(u"Scan state not written: " + path + u" " + StateFileTargetText(t));
    return ScanStateResult::kRefusedTarget;
  }
  if (FreeTemporaryFor(path, temporary) != StateFileTarget::kFree) return ScanStateResult::kRefusedTarget;
  return f.CreateNew(temporary) ? ScanStateResult::kOk : ScanStateResult::kCannotOpen;
}

bool WriteFingerprint(BufferedScanFile& f, const DiskFingerprint& fp) {
  DiskFingerprintRecord r{};
  std::memcpy(r.magic, kFingerprintMagic, 4);
  r.bytes = sizeof r;
  r.sectors = fp.sectors;
  // Places are capped at kFingerprintPlaces so the record never claims more hashes than it holds.
  r.places = std::min(fp.places, kFingerprintPlaces);
  r.readMask = fp.readMask;
  std::memcpy(r.hashes, fp.hashes, sizeof r.hashes);
  return f.Write(&r, sizeof r);
}

// A fingerprint record from the file's last bytes; false when those bytes are not one.
bool ParseFingerprint(const DiskFingerprintRecord& r, DiskFingerprint& fp) {
  if (std::memcmp(r.magic, kFingerprintMagic, 4) != 0 || r.bytes != sizeof r || r.places > kFingerprintPlaces) return false;
  fp.sectors = r.sectors;
  fp.places = r.places;
  // Mask bits at or above the places count are dropped: 5 places keep bits 0 to 4, and 32 places
  // keep the whole mask, since shifting a 32-bit value by 32 is undefined.
  fp.readMask = r.readMask & (r.places == 32 ? ~0u : (1u << r.places) - 1);
  std::memcpy(fp.hashes, r.hashes, sizeof fp.hashes);
  return true;
}

bool WriteElapsed(BufferedScanFile& f, uint32_t seconds) {
  ScanElapsedRecord r{};
  std::memcpy(r.magic, kElapsedMagic, 4);
  r.bytes = sizeof r;
  r.seconds = seconds;
  return f.Write(&r, sizeof r);
}

// A running-time record; false when the bytes are not one or its time is beyond the clock's.
bool ParseElapsed(const ScanElapsedRecord& r, uint32_t& seconds) {
  if (std::memcmp(r.magic, kElapsedMagic, 4) != 0 || r.bytes != sizeof r || r.seconds > UINT32_MAX) return false;
  seconds = uint32_t(r.seconds);
  return true;
}

// What follows the records: the fingerprint, then the running time, either one absent in files
// written before it was kept. Bytes that are neither are left alone.
void ReadTrailer(BufferedScanFile& f, ScanStateHeader& h) {
  // Only two exact remainders are tried: a fingerprint alone, or a fingerprint followed by a
  // running time; a running time alone is caught by the second check.
  if (f.Remaining() == kFingerprintBytes || f.Remaining() == kFingerprintBytes + kElapsedBytes) {
    DiskFingerprintRecord r{};
    if (!f.Read(&r, sizeof r)) return;
    h.hasFingerprint = ParseFingerprint(r, h.fingerprint);
  }
  if (f.Remaining() == kElapsedBytes) {
    ScanElapsedRecord r{};
    if (f.Read(&r, sizeof r)) ParseElapsed(r, h.elapsedSeconds);
  }
}

// The sample starts record; nothing when there are none, so a scan of another mode writes the
// file as before.
bool WriteSampleStarts(BufferedScanFile& f, const std::vector<uint64_t>& starts) {
  if (starts.empty()) return true;
  std::vector<uint8_t> body;
  body.reserve(starts.size() * 3);
  uint64_t before = 0;
  for (const uint64_t p : starts) {
    // Each start is stored as its distance from the one before, seven bits per byte, with the high
    // bit set on every byte but the last; example: starts 300 and 301 give 300 (0xAC 0x02) and 1
    // (0x01).
    uint64_t d = p - before;
    before = p;
    while (d >= 0x80) {
      body.push_back(uint8_t(d | 0x80));
      d >>= 7;
    }
    body.push_back(uint8_t(d));
  }
  VideoSampleStartsHead head{};
  std::memcpy(head.magic, kSampleStartsMagic, 4);
  // The record's length counts its head and the encoded bytes, so the reader can check it against
  // the file as one unit.
  head.bytes = sizeof head + body.size();
  head.count = starts.size();
  if (!f.Write(&head, sizeof head)) return false;
  for (size_t at = 0; at < body.size(); at += kMapPiece) {
    const uint32_t n = uint32_t(std::min<size_t>(kMapPiece, body.size() - at));
    if (!f.Write(body.data() + at, n)) return false;
  }
  return true;
}

// Reads the sample starts record whose head was read: false when it does not hold (its bytes
// past the file, numbers that do not fill them, a position repeated or past the disk of
// deviceSectors sectors, 0: not known).
bool ReadSampleStarts(BufferedScanFile& f, const VideoSampleStartsHead& head, uint64_t deviceSectors,
                      std::vector<uint64_t>& out) {
  out.clear();
  if (head.zero != 0 || head.bytes < sizeof head || head.bytes - sizeof head > f.Remaining()) return false;
  uint64_t left = head.bytes - sizeof head;
  // Every number takes at least one byte.
  if (head.count == 0 || head.count > left) return false;
  // Positions are byte offsets: on a known disk each must be below deviceSectors * 512, and a size
  // whose product would overflow sets no limit.
  const uint64_t limit = deviceSectors != 0 && deviceSectors < (UINT64_MAX >> 9) ? deviceSectors << 9 : UINT64_MAX;
  out.reserve(size_t(head.count));
  std::vector<uint8_t> piece;
  size_t at = 0;
  uint64_t value = 0, delta = 0;
  uint32_t shift = 0;
  // Pieces are read until the declared length is used up; a record that ends inside a number
  // leaves shift nonzero and fails the final check.
  while (left != 0 || at < piece.size()) {
    if (at == piece.size()) {
      piece.resize(size_t(std::min<uint64_t>(left, kMapPiece)));
      if (!f.Read(piece.data(), uint32_t(piece.size()))) return false;
      left -= piece.size();
      at = 0;
    }
    const uint8_t b = piece[at++];
    // A 64-bit value takes at most ten bytes: at shift 63 only the lowest payload bit may be set,
    // and a continuation past that is refused.
    if (shift > 63 || (shift == 63 && (b & 0x7E) != 0)) return false;
    delta |= uint64_t(b & 0x7F) << shift;
    if (b & 0x80) {
      shift += 7;
      continue;
    }
    // Ascending and unique: every distance but the first is at least 1.
    if ((!out.empty() && delta == 0) || __builtin_add_overflow(value, delta, &value) || value >= limit ||
        out.size() == head.count)
      return false;
    // The count check just before this refuses more numbers than the head declares.
    out.push_back(value);
    delta = 0;
    shift = 0;
  }
  return shift == 0 && out.size() == head.count;
}

struct Trailer {
  bool hasFingerprint = false;
  DiskFingerprint fingerprint;
  bool hasElapsed = false;
  uint32_t elapsedSeconds = 0;
};

// The data file's length without the records at its end, read from its last bytes alone, as
// the load reads them: the fingerprint ends where a running time starts, or at the file's end,
// and a time record that does not fit leaves the fingerprint before it. The magic and the
// identity length at the start are never taken for a record.
bool BodyBytes(BufferedScanFile& f, uint64_t& bytes, Trailer& t) {
  bytes = f.FileSize();
  const uint32_t tail = uint32_t(std::min<uint64_t>(bytes > 8 ? bytes - 8 : 0, kFingerprintBytes + kElapsedBytes));
  uint8_t last[kFingerprintBytes + kElapsedBytes];
  if (tail == 0) return true;
  if (!f.Skip(bytes - tail) || !f.Read(last, tail)) return false;
  auto fingerprintEndingAt = [&](uint32_t end) {
    if (end < kFingerprintBytes) return false;
    DiskFingerprintRecord r;
    std::memcpy(&r, last + end - kFingerprintBytes, kFingerprintBytes);
    return ParseFingerprint(r, t.fingerprint);
  };
  // Example: a file ending in a fingerprint and a running time parses the time at the window's
  // end, then the fingerprint right before it; a file ending only in a fingerprint fails the time
  // parse and matches at the window's end.
  uint32_t end = tail;
  if (end >= kElapsedBytes) {
    ScanElapsedRecord r;
    std::memcpy(&r, last + end - kElapsedBytes, kElapsedBytes);
    t.hasElapsed = ParseElapsed(r, t.elapsedSeconds);
  }
  if (t.hasElapsed) {
    end -= kElapsedBytes;
    t.hasFingerprint = fingerprintEndingAt(end);
  } else if (fingerprintEndingAt(end)) {
    t.hasFingerprint = true;
  } else if (end >= kElapsedBytes && fingerprintEndingAt(end - kElapsedBytes)) {
    // Here the bytes after the fingerprint, a running time's size that does not parse, are also
    // kept out of the body.
    t.hasFingerprint = true;
    end -= kElapsedBytes;
  }
  if (t.hasFingerprint) end -= kFingerprintBytes;
  // The body is the file size less the window bytes taken by the records found.
  bytes -= tail - end;
  return true;
}

}  // namespace

bool FingerprintsMatch(const DiskFingerprint& a, const DiskFingerprint& b) {
  if (a.sectors != b.sectors || a.places != b.places) return false;
  // Only places that both fingerprints read are compared, so a place either one failed to read
  // never causes a mismatch.
  const uint32_t both = a.readMask & b.readMask;
  for (uint32_t i = 0; i < std::min(a.places, kFingerprintPlaces); ++i)
    if ((both >> i & 1) != 0 && a.hashes[i] != b.hashes[i]) return false;
  return true;
}

ScanStateResult ReadScanStateFingerprint(const CString& path, bool& present, DiskFingerprint& fingerprint) {
  present = false;
  BufferedScanFile f;
  if (!f.OpenRead(path)) return ScanStateResult::kCannotOpen;
  uint64_t body = 0;
  Trailer t;
  if (!BodyBytes(f, body, t)) return ScanStateResult::kBadHeader;
  // A short file or one without a recognized fingerprint gives kOk with present false; only a
  // failed seek or read of the last bytes gives kBadHeader.
  present = t.hasFingerprint;
  if (present) fingerprint = t.fingerprint;
  return ScanStateResult::kOk;
}

void LoadedScanState::Release() {
  // Every hit and record is freed before the vectors are cleared.
  for (SectorHit& h : hits) FreeSectorInfo(h);
  hits.clear();
  for (FileRecord& r : records) FreeFileRecord(r);
  records.clear();
}

bool WriteScanStateHeader(BufferedScanFile& f, const ScanStateHeader& h) {
  // The reader keeps at most 512 bytes of identity; a longer model text is cut, never written.
  const uint32_t units = uint32_t(std::min<size_t>(h.identity.size(), kScanStateIdentityMax / 2));
  if (!f.Write(kMagic, 4) || !WriteU32(f, units * 2)) return false;
  if (units != 0 && !f.Write(h.identity.data(), units * 2)) return false;
  // The map's length is stored as 32 bits, one byte per block.
  if (h.blockMap.size() > UINT32_MAX || !WriteU32(f, uint32_t(h.blockMap.size()))) return false;
  for (size_t at = 0; at < h.blockMap.size(); at += kMapPiece) {
    const uint32_t n = uint32_t(std::min<size_t>(kMapPiece, h.blockMap.size() - at));
    if (!f.Write(h.blockMap.data() + at, n)) return false;
  }
  // The order must match ReadScanStateHeader: next LBA, region start, region end.
  return WriteU64(f, h.nextLba) && WriteU64(f, h.regionStart) && WriteU64(f, h.regionEnd);
}

bool WriteFoundItem(BufferedScanFile& f, const SectorHit& hit) {
  const uint8_t kind = hit.kind, status = hit.endStatus;
  const uint64_t lba = hit.lba, size = hit.size;
  const void* detail = hit.detail;
  if (!WriteU8(f, kind) || !WriteU8(f, status) || !WriteU64(f, lba) || !WriteU64(f, size)) return false;
  if (kind <= kLastFileType) {
    // A file hit writes a flag byte: 0 for no detail, or 1 followed by kFileHitMetadataBytes of
    // metadata.
    if (detail == nullptr) return WriteU8(f, 0);
    return WriteU8(f, 1) && WriteDetailBytes(f, detail, kFileHitMetadataBytes);
  }
  switch (kind) {
    case kKindMp4Ftyp:
      // The ftyp size is written again after the head, and the reader takes this copy as the hit's
      // size.
      return WriteU64(f, size);
    case kKindMp4Moov: {
      // Moov, mdat and sample-start kinds carry a detail only when their end was found; the reader
      // makes the same choice from the status byte, so the two must stay in step.
      if (status != kHitEndFound) return true;
      if (!WriteDetailBytes(f, detail, sizeof(MoovInfo))) return false;
      const ChunkTableList* tables = nullptr;
      // The tables come from the pointer inside the live MoovInfo, and only when the block is
      // large enough to hold that field.
      if (detail != nullptr && GetMemSize(detail) >= sizeof(MoovInfo))
        tables = LoadField<ChunkTableList*>(detail, offsetof(MoovInfo, tables));
      return SaveVideoChunkTables(f, tables);
    }
    case kKindMp4Mdat:
      return status != kHitEndFound || WriteDetailBytes(f, detail, sizeof(MdatInfo));
    case kKindVideoSampleChain: case kKindVideoSampleLen: case kKindVideoSample02: case kKindVideoSample001:
      return status != kHitEndFound || SaveVideoChunkTables(f, static_cast<const ChunkTableList*>(detail));
    case kKindMtsStart: case kKindMtsFragment:
      return WriteDetailBytes(f, detail, kMtsDetailBytes);
    case kKindMftRecord:
      return WriteMftHitInfo(f, detail);
    case kKindIndexRecord:
      // This kind keeps a number in the detail pointer itself; it is saved as 32 bits and turned
      // back into a pointer value on load.
      return WriteU32(f, uint32_t(reinterpret_cast<uintptr_t>(detail)));
    case kKindFatDirEntries:
      return WriteDetailBytes(f, detail, kFatDirHitInfoBytes);
    case kKindExfatDirEntries:
      return WriteDetailBytes(f, detail, kExfatDirHitInfoBytes);
    default:
      // Kinds that have no case here and are not saved sector kinds write nothing after the head.
      return !IsSavedSectorKind(kind) || WriteDetailBytes(f, detail, kSavedSectorBytes);
  }
}

bool WriteStoredRecord(BufferedScanFile& f, const FileRecord& rec) {
  if (!f.Write(&rec, sizeof(FileRecord))) return false;
  const char16_t* name = rec.name;
  const uint32_t units = name != nullptr ? RecordNameLength(name) : 0;
  // A name that does not fit the field is left out rather than cut.
  const uint32_t bytes = units * 2 <= kScanStateNameMax ? units * 2 : 0;
  if (!WriteU32(f, bytes)) return false;
  return bytes == 0 || f.Write(name, bytes);
}

ScanStateResult ReadScanStateHeader(BufferedScanFile& f, uint64_t maxBlocks, ScanStateHeader& h) {
  char magic[4];
  uint32_t identityBytes = 0;
  if (!f.Read(magic, 4) || std::memcmp(magic, kMagic, 3) != 0) return ScanStateResult::kBadHeader;
  // The identity length is held to the fixed stack buffer and to the rest of the file before it is
  // read.
  if (!ReadU32(f, identityBytes) || identityBytes > kScanStateIdentityMax || identityBytes > f.Remaining())
    return ScanStateResult::kBadHeader;
  char16_t identity[kScanStateIdentityMax / 2] = {};
  if (!f.Read(identity, identityBytes)) return ScanStateResult::kBadHeader;
  uint32_t mapBytes = 0;
  if (!ReadU32(f, mapBytes)) return ScanStateResult::kBadHeader;
  // The map must fit the file (with the positions and the item count behind it) and the device.
  const uint64_t room = f.Remaining() >= kAfterMapBytes ? f.Remaining() - kAfterMapBytes : 0;
  // Example: with 1000 bytes after the map length, the map may take at most 972, leaving 28 for
  // the three positions and the item count; maxBlocks 0 sets no device limit.
  if (mapBytes == 0 || mapBytes > room || (maxBlocks != 0 && mapBytes > maxBlocks)) return ScanStateResult::kBadHeader;
  std::vector<uint8_t> map(mapBytes);
  for (uint32_t at = 0; at < mapBytes; at += kMapPiece) {
    if (!f.Read(map.data() + at, std::min(kMapPiece, mapBytes - at))) return ScanStateResult::kBadHeader;
  }
  uint64_t next = 0, start = 0, end = 0;
  if (!ReadU64(f, next) || !ReadU64(f, start) || !ReadU64(f, end)) return ScanStateResult::kBadHeader;
  // The header is filled only after every field was read, so a failed read leaves h untouched.
  h.identity.assign(identity, identityBytes / 2);
  h.blockMap = std::move(map);
  h.nextLba = next;
  h.regionStart = start;
  h.regionEnd = end;
  return ScanStateResult::kOk;
}

bool ReadFoundItem(BufferedScanFile& f, SectorHit& hit) {
  uint8_t kind = 0, status = 0;
  uint64_t lba = 0, size = 0;
  if (!ReadU8(f, kind) || !ReadU8(f, status) || !ReadU64(f, lba) || !ReadU64(f, size)) return false;
  void* detail = nullptr;
  bool ok = true;
  if (kind <= kLastFileType) {
    uint8_t flag = 0;
    ok = ReadU8(f, flag) && flag <= 1;
    if (ok && flag == 1) ok = (detail = ReadDetailBytes(f, kFileHitMetadataBytes)) != nullptr;
  } else {
    switch (kind) {
      case kKindMp4Ftyp:
        // This second size replaces the one read with the hit's head.
        ok = ReadU64(f, size);
        break;
      case kKindMp4Moov:
        if (status == kHitEndFound) {
          detail = ReadDetailBytes(f, sizeof(MoovInfo));
          ChunkTableList* tables = nullptr;
          ok = detail != nullptr && LoadVideoChunkTables(f, tables);
          if (ok) {
            // The loaded tables replace the pointer value copied in from the file.
            StoreField(detail, offsetof(MoovInfo, tables), tables);
          } else if (detail != nullptr) {
            // The moov block is freed here when its tables fail, so a failed item leaves no detail
            // behind.
            FreeMem(detail);
            detail = nullptr;
          }
        }
        break;
      case kKindMp4Mdat:
        if (status == kHitEndFound) ok = (detail = ReadDetailBytes(f, sizeof(MdatInfo))) != nullptr;
        break;
      case kKindVideoSampleChain: case kKindVideoSampleLen: case kKindVideoSample02: case kKindVideoSample001:
        if (status == kHitEndFound) {
          ChunkTableList* tables = nullptr;
          ok = LoadVideoChunkTables(f, tables);
          detail = tables;
        }
        break;
      case kKindMtsStart: case kKindMtsFragment:
        ok = (detail = ReadDetailBytes(f, kMtsDetailBytes)) != nullptr;
        break;
      case kKindMftRecord:
        ok = (detail = ReadMftHitInfo(f)) != nullptr;
        break;
      case kKindIndexRecord: {
        uint32_t parent = 0;
        ok = ReadU32(f, parent);
        detail = reinterpret_cast<void*>(uintptr_t(parent));
        break;
      }
      case kKindFatDirEntries:
        ok = (detail = ReadDetailBytes(f, kFatDirHitInfoBytes)) != nullptr;
        break;
      case kKindExfatDirEntries:
        ok = (detail = ReadDetailBytes(f, kExfatDirHitInfoBytes)) != nullptr;
        if (ok) {
          // The entries used index a 24-entry array.
          const uint32_t used = LoadField<uint32_t>(detail, kExfatDirHitEntryCountAt);
          if (used > kExfatDirHitEntriesMax) StoreField(detail, kExfatDirHitEntryCountAt, kExfatDirHitEntriesMax);
        }
        break;
      default:
        if (IsSavedSectorKind(kind)) ok = (detail = ReadDetailBytes(f, kSavedSectorBytes)) != nullptr;
        break;
    }
  }
  // On failure hit is left as it was.
  if (!ok) return false;
  hit.kind = kind;
  hit.endStatus = status;
  hit.lba = lba;
  hit.size = size;
  hit.detail = detail;
  return true;
}

bool ReadStoredRecord(BufferedScanFile& f, FileRecord& rec) {
  FileRecord r;
  uint32_t nameBytes = 0;
  if (!f.Read(&r, sizeof r) || !ReadU32(f, nameBytes)) return false;
  // What the writing process pointed at means nothing here; only the name comes back, and the
  // preview bits go with the preview handle.
  r.childIds = nullptr;
  r.childCapacity = 0;
  r.childCount = 0;
  r.name = nullptr;
  r.blob = nullptr;
  r.previewHandle = 0;
  r.flags = uint16_t(r.flags & ~kRecPreviewReady);
  // A length of 0 or over kScanStateNameReadMax loads no name; any other length must fit the rest
  // of the file.
  if (nameBytes >= 1 && nameBytes <= kScanStateNameReadMax) {
    if (nameBytes > f.Remaining()) return false;
    // The block is two bytes longer than the name's bytes.
    auto* name = static_cast<char16_t*>(AllocMem(nameBytes + 2, kNameTag));
    if (!f.Read(name, nameBytes)) {
      FreeMem(name);
      return false;
    }
    r.name = name;
  }
  rec = r;
  return true;
}

ScanStateResult WriteScanStateFile(const CString& path, const ScanStateHeader& h, std::span<const SectorHit> hits,
                                   std::span<const ListedFileRecord> records, ScanStateProgressFn progress) {
  // The hit and record counts are stored as 32 bits.
  if (hits.size() > UINT32_MAX || records.size() > UINT32_MAX) return ScanStateResult::kWriteFailed;
  CString temporary;
  BufferedScanFile f;
  const ScanStateResult made = CreateTemporaryFor(path, f, temporary);
  if (made != ScanStateResult::kOk) return made;
  // progress counts from 1 twice: first over the hits, then over the records.
  bool ok = WriteScanStateHeader(f, h) && WriteU32(f, uint32_t(hits.size()));
  const uint32_t items = uint32_t(hits.size());
  for (uint32_t i = 0; ok && i < items; ++i) {
    ok = WriteFoundItem(f, hits[i]);
    if (progress != nullptr) progress(i + 1, items);
  }
  const uint32_t count = uint32_t(records.size());
  ok = ok && WriteU32(f, count);
  for (uint32_t i = 0; ok && i < count; ++i) {
    ok = WriteStoredRecord(f, records[i]);
    if (progress != nullptr) progress(i + 1, count);
  }
  // After the records come the sample starts, the fingerprint and the running time, the order that
  // the load and BodyBytes expect.
  ok = ok && WriteSampleStarts(f, h.videoSampleStarts);
  if (h.hasFingerprint) ok = ok && WriteFingerprint(f, h.fingerprint);
  ok = ok && WriteElapsed(f, h.elapsedSeconds);
  // Finish runs even after a failure, so the file is closed before the temporary is removed.
  ok = f.Finish() && ok;
  if (!ok) {
    (void)unlink(HostPath(temporary).c_str());
    return ScanStateResult::kWriteFailed;
  }
  StateFileTarget refused = StateFileTarget::kFree;
  // A target that became one a state file may not replace between creation and rename gives
  // kRefusedTarget; any other rename failure gives kWriteFailed.
  if (!ReplaceStateFile(temporary, path, &refused))
    return refused != StateFileTarget::kFree ? ScanStateResult::kRefusedTarget : ScanStateResult::kWriteFailed;
  return ScanStateResult::kOk;
}

namespace {

void LogRefusal(uint32_t& refused, const CString& what, const CString& why) {
  // Every refusal is counted, but only the first kRefusalsLogged get a log line of their own.
  if (++refused <= kRefusalsLogged) WriteLog(u"Scan state: " + what + u" refused: " + why);
}

}  // namespace

ScanStateResult LoadScanStateFile(const CString& path, uint64_t maxBlocks, const std::atomic<uint32_t>* state,
                                  LoadedScanState& out, ScanStateProgressFn progress, uint64_t deviceSectors) {
  // Everything is reset first, so no hit or record of an earlier load stays in out.
  out.Release();
  out.header = ScanStateHeader();
  out.hitsComplete = out.recordsComplete = false;
  out.refusedHits = out.refusedRecords = 0;
  out.unexplainedTail = false;
  BufferedScanFile f;
  if (!f.OpenRead(path)) return ScanStateResult::kCannotOpen;
  const ScanStateResult head = ReadScanStateHeader(f, maxBlocks, out.header);
  if (head != ScanStateResult::kOk) return head;
  // Example: with 1800 bytes left, at most 100 items of 18 bytes can be declared, so a damaged
  // count cannot reserve a huge vector.
  uint32_t items = 0;
  // Every item takes at least its 18 bytes.
  if (!ReadU32(f, items) || items > f.Remaining() / kScanStateItemHead) return ScanStateResult::kDamaged;
  out.hits.reserve(items);
  for (uint32_t i = 0; i < items; ++i) {
    // A state of 2 stops the load between items and returns kStopped, with hitsComplete still
    // false.
    if (state != nullptr && state->load() == 2) return ScanStateResult::kStopped;
    SectorHit hit{};
    if (!ReadFoundItem(f, hit)) return ScanStateResult::kDamaged;
    const CString why = SavedHitRefusal(hit, deviceSectors);
    if (why.IsEmpty()) {
      out.hits.push_back(hit);
    } else {
      const uint64_t lba = hit.lba;
      LogRefusal(out.refusedHits, FormatCString(u"hit of kind %u at LBA %llu", unsigned(hit.kind), (unsigned long long)lba),
                 why);
      // A refused hit's detail is freed at once; it never enters out.hits.
      FreeSectorInfo(hit);
    }
    if (progress != nullptr) progress(i + 1, items);
  }
  // Every declared item was read, refused ones included.
  out.hitsComplete = true;
  if (out.refusedHits > kRefusalsLogged)
    WriteLogFmt(u"Scan state: %u hits refused in all: %s", out.refusedHits, path.GetString());
  uint32_t count = 0;
  if (!ReadU32(f, count) || count > f.Remaining() / kScanStateRecordHead) return ScanStateResult::kDamaged;
  out.records.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (state != nullptr && state->load() == 2) return ScanStateResult::kStopped;
    FileRecord rec{};
    if (!ReadStoredRecord(f, rec)) return ScanStateResult::kDamaged;
    const CString why = SavedRecordRefusal(rec, deviceSectors);
    if (why.IsEmpty()) {
      out.records.push_back(rec);
    } else {
      LogRefusal(out.refusedRecords, CString(u"stored record"), why);
      FreeFileRecord(rec);
    }
    if (progress != nullptr) progress(i + 1, count);
  }
  out.recordsComplete = true;
  if (out.refusedRecords > kRefusalsLogged)
    WriteLogFmt(u"Scan state: %u records refused in all: %s", out.refusedRecords, path.GetString());
  // The sample starts stand before the closing records, when the scan had any.
  if (f.Remaining() >= sizeof(VideoSampleStartsHead)) {
    uint64_t body = 0;
    Trailer closing;
    BufferedScanFile probe;
    // A second handle reads the file's end, so the main position stays after the records; if that
    // handle cannot open or read, tail is 0. A sample record must then end exactly where the end
    // records begin.
    const uint64_t tail = probe.OpenRead(path) && BodyBytes(probe, body, closing) ? probe.FileSize() - body : 0;
    if (f.Remaining() > tail) {
      VideoSampleStartsHead head{};
      if (!f.Read(&head, sizeof head) || std::memcmp(head.magic, kSampleStartsMagic, 4) != 0 ||
          !ReadSampleStarts(f, head, deviceSectors, out.header.videoSampleStarts) || f.Remaining() != tail) {
        // Unexplained bytes keep the hits and records: the load still returns kOk, and only the
        // sample starts are dropped.
        out.header.videoSampleStarts.clear();
        out.unexplainedTail = true;
        WriteLogFmt(u"Scan state: the bytes after the records are no sample starts of its own: %s", path.GetString());
        return ScanStateResult::kOk;
      }
    }
  }
  // With no sample record, the trailer is read from right after the records.
  ReadTrailer(f, out.header);
  if (f.Remaining() != 0) {
    out.unexplainedTail = true;
    WriteLogFmt(u"Scan state: %llu bytes after the records are none of its own: %s",
                (unsigned long long)f.Remaining(), path.GetString());
  }
  return ScanStateResult::kOk;
}

bool RetargetScanSaveFile(const CString& source, const CString& target, const std::u16string& identity,
                          const DiskFingerprint* fingerprint) {
  // The new identity must fit what a reader accepts.
  if (identity.size() * 2 > kScanStateIdentityMax) return false;
  uint64_t body = 0;
  Trailer kept;
  {
    BufferedScanFile probe;
    if (!probe.OpenRead(source) || !BodyBytes(probe, body, kept)) return false;
  }
  BufferedScanFile in;
  // Files under 512 bytes are refused.
  if (!in.OpenRead(source) || in.FileSize() < 512) return false;
  char magic[4];
  uint32_t oldBytes = 0;
  // The old identity is skipped, so the copy starts at the block map's length.
  if (!in.Read(magic, 4) || std::memcmp(magic, kMagic, 4) != 0 || !ReadU32(in, oldBytes)) return false;
  if (uint64_t(oldBytes) + 8 > in.FileSize() || !in.Skip(oldBytes)) return false;

  CString temporary;
  BufferedScanFile out;
  if (CreateTemporaryFor(target, out, temporary) != ScanStateResult::kOk) return false;
  bool ok = out.Write(kMagic, 4) && WriteU32(out, uint32_t(identity.size() * 2)) &&
            (identity.empty() || out.Write(identity.data(), uint32_t(identity.size() * 2)));
  std::vector<uint8_t> piece(kScanFileBufferBytes);
  // 64-bit arithmetic: data files of 4 GiB and more are copied whole. The records at the end
  // are not copied with the rest: the new device's fingerprint takes the old one's place, or
  // the old one is put back, and the running time follows it.
  const uint64_t tail = in.FileSize() - body;
  // Everything from the block map up to where the end records begin is copied unchanged.
  for (uint64_t left = in.Remaining() > tail ? in.Remaining() - tail : 0; ok && left != 0;) {
    const uint32_t n = uint32_t(std::min<uint64_t>(left, kScanFileBufferBytes));
    ok = in.Read(piece.data(), n) && out.Write(piece.data(), n);
    left -= n;
  }
  // A given fingerprint replaces the old one; without one, the old fingerprint is written back,
  // and a file that had none stays without.
  if (fingerprint != nullptr) ok = ok && WriteFingerprint(out, *fingerprint);
  else if (kept.hasFingerprint) ok = ok && WriteFingerprint(out, kept.fingerprint);
  if (kept.hasElapsed) ok = ok && WriteElapsed(out, kept.elapsedSeconds);
  ok = out.Finish() && ok;
  if (!ok) {
    (void)unlink(HostPath(temporary).c_str());
    return false;
  }
  return ReplaceStateFile(temporary, target);
}
