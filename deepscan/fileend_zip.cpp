// ZIP archives and the packages built on them (Word, Excel and PowerPoint XML documents, vector
// drawings, and every other archive of the format): a walk over the records from the first local
// header to the end record, each passed by its stated lengths, so that each record must lead
// exactly to the next one. A member whose sizes follow its data (a streamed archive) is passed by
// searching for its data descriptor, which must state the length of the data it closes. Members
// with Zip64 sizes, and the Zip64 end record and locator of an archive that has them, are read as
// such. The member names tell the package kind.
//
// The archive is ended only where its records hold: the central directory fills exactly the bytes
// from its stated offset to its (Zip64) end record, with as many headers as the end records count,
// and the comment of the end record reads as text throughout, so that it does not run over the
// archive's end into other bytes. A first header that is no archive's start (a method or version
// no archiver writes) is not a file. Any other archive whose records do not hold is a damaged
// file of the bytes before the break: before the record whose stated lengths lead to no record
// (a member cut by the end of the input among them), before a central directory that does not
// fill its place, or before the comment's first byte that is not text.
//
// The walk holds the archive from its start while it is small enough for the carving window (so
// that a package's properties can be read when it closes); past that it waits only for the bytes
// of the record due next, so that an archive of any size is walked with the window's memory. An
// archive whose first member breaks (its header's name length damaged, or its size) is found by
// its end record instead: one whose stated central directory lies right before it and begins
// with the header of a member at the archive's start. It is a damaged file ending with that
// record; without one it is no file (a header whose fields no archiver writes) or a file whose
// end is not known.
#include <algorithm>
#include <cstring>

#include "base/lereader.h"
#include "core/carvedname.h"
#include "core/diskreader.h"
#include "core/volumecontext.h"
#include "core/ziprecords.h"
#include "deepscan/fileendrules.h"

namespace {

constexpr uint32_t kZipStep = 4096;
// The descriptor and end-record searches look at this many bytes a step.
constexpr uint32_t kZipSearchStep = 0x10000;
// How far from its start an archive is held whole in the window: a walk that needs more waits for
// the record due next alone. Its start may lie in the last sector of a block: 88 MiB from there
// still fits the window's 12 blocks of 8 MiB.
constexpr uint64_t kDefaultHeldBytes = 88ull << 20;
uint64_t g_heldBytes = kDefaultHeldBytes;
// End records tried for an archive whose first member breaks.
constexpr uint32_t kMaxEndRecordTries = 8;
// Only the first 129 local headers are looked at for the package kind.
constexpr uint32_t kMaxSubtypeHeaders = 128;
// The descriptor search tests each position with this many bytes of the same view before it (a
// descriptor without its signature) and after it (one with it).
constexpr uint32_t kDescriptorRoom = kZip64DescriptorBytes;
// The largest Zip64 end record taken (its extensible data included).
constexpr uint64_t kMaxZip64EndBytes = 1 << 20;

// Where the walk stands.
enum ZipPhase : uint8_t {
  kMembers = 0,   // a local header is due, or the central directory's first record
  kSearching,     // inside a member whose sizes follow its data: its data descriptor is searched
  kCentral,       // central headers, a digital signature, then the Zip64 or the plain end record
  kZip64Locator,  // the Zip64 locator is due, right after the Zip64 end record
  kEndRecord,     // the end record is due, right after the locator
  kFindingEnd,    // the first member broke: an end record that places the archive here is searched
};

enum ZipFlag : uint8_t {
  kSawRiffData = 1,       // "content/riffData.cdr"
  kSawDataList = 2,       // "content/dataFileList.dat"
  kSawLinks = 4,          // "links.xml" or "META-INF/links.xml"
  kMemberZip64 = 8,       // the member passed has Zip64 sizes (and so 64-bit descriptor sizes)
  kMemberDescriptor = 16, // the member passed has a data descriptor behind its data
  kSawSignature = 32,     // the central directory's digital signature was passed
  kMemberEitherWidth = 64,  // the member's header has a Zip64 field but unmarked sizes: its
                            // descriptor may have either width (Python's streamed force_zip64)
  kFirstHeaderInsane = 128, // kFindingEnd: the first header has fields no archiver writes
};

#pragma pack(push, 1)
struct ZipState {
  uint64_t savedOffset;  // where the walk stood when it ran out of data
  uint64_t recordAt;     // where the record being passed begins: the break when it leads nowhere
  union {
    uint64_t dataAt;   // members: where the data of the member being passed begins
    uint64_t zip64At;  // central directory: where the Zip64 end record begins (0: none met)
  };
  uint64_t centralAt;  // where the central directory's first record begins
  uint32_t entries;    // central headers passed; kFindingEnd: end records tried
  uint8_t headersSeen;
  uint8_t flags;
  uint8_t phase;
  uint8_t unused;
};
#pragma pack(pop)
static_assert(sizeof(ZipState) == 40);

bool NameIs(const uint8_t* name, uint16_t length, const char* text) {
  const size_t n = std::strlen(text);
  return length == n && std::memcmp(name, text, n) == 0;
}

// Refines a plain archive (61) from one local header's member name; the flags remember the
// parts of a vector drawing seen so far.
void GetZipSubtype(const uint8_t* header, uint32_t avail, CarveCandidate& c, ZipState& st) {
  if (c.typeId != 61 || st.headersSeen > kMaxSubtypeHeaders || avail < kZipLocalBytes) return;
  ++st.headersSeen;
  const uint16_t length = LeReader(header, avail).U16(kZipLocalNameLength);
  if (uint32_t(length) > avail - kZipLocalBytes) return;
  const uint8_t* name = header + kZipLocalBytes;
  const uint8_t drawing = kSawRiffData | kSawDataList;
  if (NameIs(name, length, "content/riffData.cdr")) {
    if (st.flags & kSawLinks) c.typeId = 118;
    else st.flags |= kSawRiffData;
  } else if (NameIs(name, length, "content/dataFileList.dat")) {
    if (st.flags & kSawLinks) c.typeId = 118;
    else st.flags |= kSawDataList;
  } else if (NameIs(name, length, "links.xml") || NameIs(name, length, "META-INF/links.xml")) {
    if (st.flags & drawing) c.typeId = 118;
    else st.flags |= kSawLinks;
  } else if (NameIs(name, length, "word/_rels/document.xml.rels")) {
    c.typeId = 37;
  } else if (NameIs(name, length, "xl/_rels/workbook.xml.rels")) {
    c.typeId = 38;
  } else if (NameIs(name, length, "ppt/_rels/presentation.xml.rels")) {
    c.typeId = 89;
  }
}

// The bytes from the file's start to the end of the input; UINT64_MAX while the input goes on.
uint64_t InputRoom(const CarveCandidate& c, const FileEndBuffer& b) {
  if (b.inputEndLba == kNoInputEnd || c.startLba > (UINT64_MAX >> 9) || b.inputEndLba > (UINT64_MAX >> 9))
    return UINT64_MAX;
  return b.inputEndLba > c.startLba ? (b.inputEndLba - c.startLba) << 9 : 0;
}

// The archive broke at `at`: a damaged file of the bytes before it. With nothing before it, its
// end is not known (status 0 and no size: the results size it up to the next file).
int32_t Broken(CarveCandidate& c, uint64_t at) {
  c.size = at;
  return kEndNotDetected;
}

// The walk's central directory is not where the archive's end records place theirs: bytes were
// lost or came between. Only the members below the lower of the two places are the archive's.
uint64_t DirectoryBreak(const ZipState& st, uint64_t statedOffset) {
  return statedOffset != 0 && statedOffset < st.centralAt ? statedOffset : st.centralAt;
}

// Whether a sane local header stands `before` bytes ahead of the candidate, at a sector start:
// read from the buffer when it holds that sector, else from the scanned device (a check without
// a scan has none, and finds nothing).
bool LocalHeaderAhead(const CarveCandidate& c, const FileEndBuffer& b, uint64_t before) {
  if (before % 512 != 0 || before / 512 > c.startLba) return false;
  const uint64_t lba = c.startLba - before / 512;
  uint8_t sector[512];
  const uint8_t* h = nullptr;
  if (lba >= b.lba && lba - b.lba < b.length / 512) {
    h = b.data + (lba - b.lba) * 512;
  } else {
    DiskReader reader;
    if (!OpenVolumeDevice(CopyScanTarget(), reader)) return false;
    const bool read = reader.ReadSectors(sector, lba, 1);
    reader.Close();
    if (!read) return false;
    h = sector;
  }
  LeReader r(h, 512);
  return r.U32(0) == kZipLocalSig &&
         ZipHeaderFieldsAreSane(r.U16(kZipLocalVersion), r.U16(kZipLocalMethod), r.U16(kZipLocalNameLength));
}

// The directory walked holds what the end records say, but the records place it further from the
// archive's start than the walk found it: the walk began at a member inside an archive that starts
// that many bytes earlier. Where that archive's own first header stands, the hit is one of its
// members and no file's start; elsewhere (its start lost) it is a damaged file of the members
// walked.
int32_t DirectoryAhead(CarveCandidate& c, const ZipState& st, const FileEndBuffer& b, uint64_t statedOffset) {
  if (statedOffset > st.centralAt && LocalHeaderAhead(c, b, statedOffset - st.centralAt)) return kEndNotValid;
  return Broken(c, DirectoryBreak(st, statedOffset));
}

// What one record told the walk: go on (from the candidate's offset, with `want` bytes in view),
// or end with a result.
constexpr int32_t kGoOn = -1;

struct View {
  const uint8_t* p;
  uint32_t avail;
  bool cut;  // the input ends inside the view
};

// The widths a member's data descriptor may have: 64-bit sizes for a member with Zip64 sizes,
// 32-bit ones for any other, and either, the 64-bit first, for one whose header holds a Zip64
// field without using it. Where both are possible, a width is taken only where a record's
// signature, or the end of the view, follows the descriptor it reads.
struct DescriptorWidths {
  explicit DescriptorWidths(uint8_t flags) {
    if (flags & kMemberZip64) {
      wide[0] = true;
    } else if (flags & kMemberEitherWidth) {
      wide[0] = true;
      wide[1] = false;
      count = 2;
    }
  }
  bool Fits(const View& v, uint32_t end) const {
    if (count == 1) return true;
    return end + 2 > v.avail || (v.p[end] == 'P' && v.p[end + 1] == 'K');
  }
  bool wide[2] = {false, false};
  uint32_t count = 1;
};

// The first member broke: the search for an end record that places the archive at this start
// begins behind the first header.
int32_t BeginEndSearch(CarveCandidate& c, ZipState& st, bool insane) {
  st.phase = kFindingEnd;
  st.entries = 0;
  st.recordAt = 0;
  st.flags = uint8_t((st.flags & (kSawRiffData | kSawDataList | kSawLinks)) | (insane ? kFirstHeaderInsane : 0));
  c.currentOffset = kZipLocalBytes;
  return kGoOn;
}

// A local header, a descriptor right after a member, or the first record of the central
// directory, at the walk's offset.
int32_t PassMember(CarveCandidate& c, ZipState& st, const View& v, uint32_t& want) {
  const uint64_t at = c.currentOffset;
  LeReader r(v.p, v.avail);
  const uint32_t sig = v.avail >= 4 ? r.U32(0) : 0;
  if (sig == kZipLocalSig) {
    if (v.avail < kZipLocalBytes) return Broken(c, at);
    const uint16_t flags = r.U16(kZipLocalFlags), nameLength = r.U16(kZipLocalNameLength);
    const uint16_t extraLength = r.U16(kZipLocalExtraLength);
    bool sane = ZipHeaderFieldsAreSane(r.U16(kZipLocalVersion), r.U16(kZipLocalMethod), nameLength);
    const uint32_t nameHeld = std::min<uint32_t>(nameLength, v.avail - kZipLocalBytes);
    sane = sane && std::memchr(v.p + kZipLocalBytes, 0, nameHeld) == nullptr;
    if (!sane) {
      if (at != 0) return Broken(c, st.recordAt);
      // A first header whose version and method an archiver writes but whose name is damaged:
      // the archive may still be whole behind it. Bytes whose fields no archiver writes merely
      // begin like a header.
      if (!ZipHeaderFieldsAreSane(r.U16(kZipLocalVersion), r.U16(kZipLocalMethod), 1)) return kEndNotValid;
      return BeginEndSearch(c, st, true);
    }
    uint64_t packed = r.U32(kZipLocalPacked);
    const bool sizeMarked = r.U32(kZipLocalSize) == kZipMark32, packedMarked = packed == kZipMark32;
    const bool descriptor = flags & kZipFlagDescriptor;
    st.flags &= uint8_t(~(kMemberZip64 | kMemberDescriptor | kMemberEitherWidth));
    if (sizeMarked || packedMarked || (descriptor && extraLength != 0)) {
      const uint32_t headerBytes = kZipLocalBytes + uint32_t(nameLength) + extraLength;
      if (v.avail < headerBytes) {
        if (v.cut) return Broken(c, at);
        want = headerBytes;  // the extra field lies beyond the view: look again with it all
        return kGoOn;
      }
      const std::span<const uint8_t> extra{v.p + kZipLocalBytes + nameLength, extraLength};
      Zip64Values z;
      if (sizeMarked || packedMarked) {
        if (!ReadZip64Extra(extra, sizeMarked, packedMarked, false, z)) return Broken(c, st.recordAt);
        if (packedMarked) packed = z.packed;
        st.flags |= kMemberZip64;
      } else if (ReadZip64Extra(extra, false, false, false, z)) {
        // A Zip64 field whose sizes the header does not use: some writers then close the member
        // with a 64-bit descriptor, as if the sizes were marked.
        st.flags |= kMemberEitherWidth;
      }
    }
    GetZipSubtype(v.p, v.avail, c, st);
    st.recordAt = at;
    st.dataAt = at + kZipLocalBytes + nameLength + extraLength;
    if (descriptor) {
      st.flags |= kMemberDescriptor;
      if (packed == 0) {
        st.phase = kSearching;
        c.currentOffset = st.dataAt;
        return kGoOn;
      }
    }
    if (__builtin_add_overflow(st.dataAt, packed, &c.currentOffset)) return Broken(c, at);
    return kGoOn;
  }
  if (sig == kZipCentralSig || sig == kZip64EndSig || sig == kZipEndSig) {
    // The members end here; what follows is the directory's to hold.
    st.phase = kCentral;
    st.centralAt = at;
    st.recordAt = at;
    st.zip64At = 0;
    st.flags &= uint8_t(~(kMemberZip64 | kMemberDescriptor));
    return kGoOn;
  }
  // A member whose sizes its header gave and a descriptor repeats behind its data, with or
  // without the descriptor's signature.
  if (st.flags & kMemberDescriptor) {
    const uint32_t unsigned4 = sig == kZipDescriptorSig ? 0 : 4;
    const uint32_t sizeAt = sig == kZipDescriptorSig ? 8 : 4;
    const DescriptorWidths widths(st.flags);
    for (uint32_t k = 0; k < widths.count; ++k) {
      const bool wide = widths.wide[k];
      const uint32_t bytes = (wide ? kZip64DescriptorBytes : kZipDescriptorBytes) - unsigned4;
      if (v.avail < bytes) continue;
      const uint64_t stated = wide ? r.U64(sizeAt) : r.U32(sizeAt);
      if (stated != at - st.dataAt || !widths.Fits(v, bytes)) continue;
      st.flags &= uint8_t(~kMemberDescriptor);
      c.currentOffset = at + bytes;
      return kGoOn;
    }
  }
  // The member before leads to no record: its stated size is not its own, or other bytes came
  // in behind it.
  if (v.cut && v.avail < 4) return Broken(c, at);
  return Broken(c, st.recordAt);
}

// The search for the end of a member whose sizes follow its data: its data descriptor, with its
// signature, or without it right before the next header, stating the length of the data searched
// over. Positions are tested in views that overlap by twice kDescriptorRoom, so each position is
// tested once with room on both sides.
int32_t SearchDescriptor(CarveCandidate& c, ZipState& st, const View& v) {
  const uint64_t base = c.currentOffset;
  const DescriptorWidths widths(st.flags);
  LeReader r(v.p, v.avail);
  const uint32_t first = base == st.dataAt ? 0 : kDescriptorRoom;
  const uint32_t stop = v.cut ? v.avail : v.avail - kDescriptorRoom;
  for (uint32_t i = first; i < stop; ++i) {
    const void* hit = std::memchr(v.p + i, 'P', stop - i);
    if (!hit) break;
    i = uint32_t(static_cast<const uint8_t*>(hit) - v.p);
    if (i + 4 > v.avail || v.p[i + 1] != 'K') continue;
    const uint32_t sig = r.U32(i);
    const uint64_t pos = base + i;
    const uint64_t length = pos - st.dataAt;
    uint64_t next = UINT64_MAX;
    for (uint32_t k = 0; k < widths.count && next == UINT64_MAX; ++k) {
      const bool wide = widths.wide[k];
      const uint32_t withSig = wide ? kZip64DescriptorBytes : kZipDescriptorBytes, without = withSig - 4;
      auto size = [&](uint32_t at) -> uint64_t { return wide ? r.U64(at) : r.U32(at); };
      if (sig == kZipDescriptorSig && i + withSig <= v.avail && size(i + 8) == length &&
          widths.Fits(v, i + withSig)) {
        next = pos + withSig;
      } else if ((sig == kZipLocalSig || sig == kZipCentralSig) && length >= without && i >= without &&
                 size(i - without + 4) == length - without) {
        next = pos;
      }
    }
    if (next == UINT64_MAX) continue;
    c.currentOffset = next;
    st.phase = kMembers;
    st.flags &= uint8_t(~kMemberDescriptor);
    return kGoOn;
  }
  // The member runs to the end of the input without its descriptor: cut there, or earlier with
  // other bytes behind its piece.
  if (v.cut) return Broken(c, st.recordAt);
  c.currentOffset = base + v.avail - 2 * kDescriptorRoom;
  return kGoOn;
}

// The end record at the walk's offset: it must agree with the directory walked (and with the
// Zip64 end record passed, through which the walk already checked it), and its comment must read
// as text to its stated end.
int32_t CloseAtEndRecord(CarveCandidate& c, ZipState& st, const View& v, uint32_t& want,
                         const FileEndBuffer& b) {
  const uint64_t at = c.currentOffset;
  if (v.avail < kZipEndBytes) return Broken(c, at);
  LeReader r(v.p, v.avail);
  const uint32_t commentLength = r.U16(kZipEndCommentLength);
  const uint64_t entries = st.entries;
  const uint64_t centralBytes = (st.zip64At != 0 ? st.zip64At : at) - st.centralAt;
  const uint64_t statedOffset = r.U32(kZipEndCentralOffset);
  bool agrees;
  if (st.zip64At != 0) {
    // The Zip64 end record passed already agreed with the walk; this record's fields must be
    // marks or the same values.
    auto fits = [](uint64_t field, uint64_t mark, uint64_t value) { return field == mark || field == value; };
    agrees = fits(r.U16(kZipEndDisk), kZipMark16, 0) && fits(r.U16(kZipEndCentralDisk), kZipMark16, 0) &&
             fits(r.U16(kZipEndDiskEntries), kZipMark16, entries) && fits(r.U16(kZipEndEntries), kZipMark16, entries) &&
             fits(r.U32(kZipEndCentralSize), kZipMark32, centralBytes) && fits(statedOffset, kZipMark32, st.centralAt);
    if (!agrees) return Broken(c, DirectoryBreak(st, statedOffset));
  } else {
    // Some old writers count more than 65,535 members without Zip64 records: the low half.
    agrees = r.U16(kZipEndDisk) == 0 && r.U16(kZipEndCentralDisk) == 0 &&
             r.U16(kZipEndDiskEntries) == (entries & 0xFFFF) && r.U16(kZipEndEntries) == (entries & 0xFFFF) &&
             r.U32(kZipEndCentralSize) == centralBytes;
    if (!agrees) return Broken(c, DirectoryBreak(st, statedOffset));
    if (statedOffset != st.centralAt) return DirectoryAhead(c, st, b, statedOffset);
  }
  const uint32_t recordBytes = kZipEndBytes + commentLength;
  // The record, the rest of the sector it ends in and the sector behind: the archive starts at a
  // sector, so that rest lies behind the archive's end, where file systems leave zeros.
  const uint32_t look = recordBytes + uint32_t(-(at + recordBytes) % 512) + 512;
  if (v.avail < look && !v.cut) {
    want = look;
    return kGoOn;
  }
  const uint32_t held = std::min(v.avail, recordBytes) - kZipEndBytes;
  const size_t text = ZipCommentTextBytes({v.p + kZipEndBytes, held});
  if (text < commentLength) return Broken(c, at + kZipEndBytes + text);
  // Text that goes on right behind the stated comment and stops inside a sector, zeros closing
  // that sector as a file system leaves them behind a file: the comment's length was read too
  // small, and the archive ends where that text does.
  if (v.avail > recordBytes && v.p[recordBytes] != 0) {
    const uint32_t seen = std::min(v.avail, look);
    const size_t more = ZipCommentTextBytes({v.p + recordBytes, seen - recordBytes});
    const uint64_t textEnd = recordBytes + more;  // from the record
    const uint64_t sectorEnd = textEnd + (-(at + textEnd) % 512);
    if (more != 0 && sectorEnd != textEnd && sectorEnd <= seen &&
        std::all_of(v.p + textEnd, v.p + sectorEnd, [](uint8_t x) { return x == 0; }))
      return Broken(c, at + textEnd);
  }
  c.size = at + recordBytes;
  if (c.startLba >= b.lba && HasDocumentMetadata(uint32_t(c.typeId))) {
    // The file's bytes in the buffer, never more than the file.
    const uint64_t from = (c.startLba - b.lba) * 512;
    if (from < b.length) {
      const uint64_t inBuffer = std::min<uint64_t>(b.length - from, c.size);
      ReplaceCandidateDetails(c, ReadOleSummaryMetadata(uint32_t(c.typeId), b.data + from, inBuffer));
    }
  }
  return kEndKnown;
}

// A record of the central directory, or of the end records behind it, at the walk's offset.
int32_t PassCentral(CarveCandidate& c, ZipState& st, const View& v, uint32_t& want,
                    const FileEndBuffer& b) {
  const uint64_t at = c.currentOffset;
  LeReader r(v.p, v.avail);
  const uint32_t sig = v.avail >= 4 ? r.U32(0) : 0;
  auto needs = [&](uint32_t n) { return v.avail < n; };
  switch (st.phase) {
    case kZip64Locator:
      if (sig != kZip64LocatorSig) break;
      if (needs(kZip64LocatorBytes)) return Broken(c, at);
      if (r.U32(kZip64LocatorDisk) != 0 || r.U64(kZip64LocatorOffset) != st.zip64At ||
          r.U32(kZip64LocatorDisks) > 1)
        return Broken(c, st.recordAt);
      st.recordAt = at;
      st.phase = kEndRecord;
      c.currentOffset = at + kZip64LocatorBytes;
      return kGoOn;
    case kEndRecord:
      if (sig != kZipEndSig) break;
      return CloseAtEndRecord(c, st, v, want, b);
    default:
      if (sig == kZipCentralSig && !(st.flags & kSawSignature)) {
        if (needs(kZipCentralBytes)) return Broken(c, at);
        if (!ZipHeaderFieldsAreSane(r.U16(kZipCentralVersion), r.U16(kZipCentralMethod), r.U16(kZipCentralNameLength)))
          return Broken(c, st.recordAt);
        st.recordAt = at;
        if (st.entries != UINT32_MAX) ++st.entries;
        c.currentOffset = at + kZipCentralBytes + r.U16(kZipCentralNameLength) + r.U16(kZipCentralExtraLength) +
                          r.U16(kZipCentralCommentLength);
        return kGoOn;
      }
      if (sig == kZipSignatureSig && !(st.flags & kSawSignature)) {
        if (needs(kZipSignatureBytes)) return Broken(c, at);
        st.flags |= kSawSignature;
        st.recordAt = at;
        c.currentOffset = at + kZipSignatureBytes + r.U16(kZipSignatureLength);
        return kGoOn;
      }
      if (sig == kZip64EndSig) {
        if (needs(kZip64EndBytes)) return Broken(c, at);
        const uint64_t size = r.U64(kZip64EndSize), entries = r.U64(kZip64EndEntries);
        const uint64_t statedOffset = r.U64(kZip64EndCentralOffset);
        if (size < kZip64EndBytes - 12 || size > kMaxZip64EndBytes) return Broken(c, st.recordAt);
        if (r.U32(kZip64EndDisk) != 0 || r.U32(kZip64EndCentralDisk) != 0 || r.U64(kZip64EndDiskEntries) != entries ||
            entries != st.entries || r.U64(kZip64EndCentralSize) != at - st.centralAt)
          return Broken(c, DirectoryBreak(st, statedOffset));
        if (statedOffset != st.centralAt) return DirectoryAhead(c, st, b, statedOffset);
        st.zip64At = at;
        st.recordAt = at;
        st.phase = kZip64Locator;
        c.currentOffset = at + 12 + size;
        return kGoOn;
      }
      if (sig == kZipEndSig) return CloseAtEndRecord(c, st, v, want, b);
      break;
  }
  // The record before leads to none that may follow it here.
  if (v.cut && v.avail < 4) return Broken(c, at);
  return Broken(c, st.recordAt);
}

// The search behind a first member that broke found no end record that places the archive at
// this start: a first header whose fields no archiver writes is no file; one that only led
// nowhere is a file whose end is not known.
int32_t EndNotFound(CarveCandidate& c, const ZipState& st) {
  if (st.flags & kFirstHeaderInsane) return kEndNotValid;
  return Broken(c, 0);
}

// The file's n bytes from offset `at`, where the buffer holds them all before the input's end;
// null otherwise.
const uint8_t* FileBytes(const CarveCandidate& c, const FileEndBuffer& b, uint64_t room, uint64_t at, uint64_t n) {
  if (c.startLba < b.lba || c.startLba - b.lba > b.length / 512) return nullptr;
  const uint64_t from = (c.startLba - b.lba) * 512, held = std::min(b.length - from, room);
  if (at > held || n > held - at) return nullptr;
  return b.data + from + at;
}

enum class EndMatch : uint8_t { kNo, kYes, kMissing };

// Whether the end record at offset `at` of the file places an archive that starts at the file's
// start: its comment reads as text, its (Zip64) central directory lies right before its (Zip64)
// end record, and the directory's first header names a member at offset 0. kMissing when the
// buffer does not hold the bytes to tell.
EndMatch MatchEndRecord(const CarveCandidate& c, const FileEndBuffer& b, uint64_t room, uint64_t at, uint64_t& end) {
  const uint8_t* e = FileBytes(c, b, room, at, kZipEndBytes);
  if (!e) return EndMatch::kMissing;
  LeReader r(e, kZipEndBytes);
  const uint32_t commentLength = r.U16(kZipEndCommentLength);
  const uint8_t* comment = FileBytes(c, b, room, at + kZipEndBytes, commentLength);
  if (!comment) return EndMatch::kMissing;
  if (ZipCommentTextBytes({comment, commentLength}) < commentLength) return EndMatch::kNo;
  uint64_t offset = r.U32(kZipEndCentralOffset), size = r.U32(kZipEndCentralSize), directoryEnd = at;
  const uint8_t* locator = at >= kZip64LocatorBytes ? FileBytes(c, b, room, at - kZip64LocatorBytes, kZip64LocatorBytes)
                                                     : nullptr;
  if (locator && LeReader(locator, kZip64LocatorBytes).U32(0) == kZip64LocatorSig) {
    const uint64_t record = LeReader(locator, kZip64LocatorBytes).U64(kZip64LocatorOffset);
    const uint64_t locatorAt = at - kZip64LocatorBytes;
    if (record > locatorAt || locatorAt - record < kZip64EndBytes) return EndMatch::kNo;
    const uint8_t* z = FileBytes(c, b, room, record, kZip64EndBytes);
    if (!z) return EndMatch::kMissing;
    LeReader zr(z, kZip64EndBytes);
    if (zr.U32(0) != kZip64EndSig) return EndMatch::kNo;
    offset = zr.U64(kZip64EndCentralOffset);
    size = zr.U64(kZip64EndCentralSize);
    directoryEnd = record;
  } else if (offset == kZipMark32 || size == kZipMark32) {
    return EndMatch::kNo;
  }
  if (offset < kZipLocalBytes || offset >= directoryEnd || size != directoryEnd - offset) return EndMatch::kNo;
  const uint8_t* h = FileBytes(c, b, room, offset, kZipCentralBytes);
  if (!h) return EndMatch::kMissing;
  LeReader hr(h, kZipCentralBytes);
  const uint32_t local = hr.U32(kZipCentralLocalOffset);
  if (hr.U32(0) != kZipCentralSig || (local != 0 && local != kZipMark32)) return EndMatch::kNo;
  end = at + kZipEndBytes + commentLength;
  return EndMatch::kYes;
}

// The search for the end record of an archive whose first member broke, over the view at the
// walk's offset. The archive found is a damaged file that ends with its end record.
int32_t FindEndRecord(CarveCandidate& c, ZipState& st, const View& v, uint32_t& want, const FileEndBuffer& b,
                      uint64_t room) {
  const uint64_t base = c.currentOffset;
  const uint32_t stop = v.cut ? v.avail : v.avail - 3;  // each position with its whole signature
  for (uint32_t i = 0; i < stop; ++i) {
    const void* hit = std::memchr(v.p + i, 'P', stop - i);
    if (!hit) break;
    i = uint32_t(static_cast<const uint8_t*>(hit) - v.p);
    if (i + 4 > v.avail || std::memcmp(v.p + i, "PK\x05\x06", 4) != 0) continue;
    uint64_t end = 0;
    const EndMatch m = MatchEndRecord(c, b, room, base + i, end);
    if (m == EndMatch::kYes) return Broken(c, end);
    if (m == EndMatch::kMissing && room == UINT64_MAX && (i != 0 || v.avail < kZipEndBytes + 0xFFFF)) {
      // The record's comment lies beyond the view: look again with the longest one in view.
      c.currentOffset = base + i;
      want = kZipEndBytes + 0xFFFF;
      return kGoOn;
    }
    if (++st.entries >= kMaxEndRecordTries) return EndNotFound(c, st);
  }
  if (v.cut) return EndNotFound(c, st);
  c.currentOffset = base + stop;
  return kGoOn;
}

// The walk needs `want` bytes from its offset that the buffer does not hold. While they lie
// within the held span, the candidate waits until the window holds the whole file from its start
// up to them, so that the finished file can be read for its properties; past it, for those bytes
// alone. An end search goes no further than the held span.
int32_t WaitForMore(CarveCandidate& c, ZipState& st, uint32_t want) {
  uint64_t upTo = 0, first = 0, end = 0;
  if (__builtin_add_overflow(c.currentOffset, uint64_t(want), &upTo)) return Broken(c, st.recordAt);
  st.savedOffset = c.currentOffset;
  if (upTo <= g_heldBytes) {
    c.currentOffset = 0;
    c.wanted = uint32_t(upTo);
    c.firstNeededLba = c.startLba;
    c.endNeededLba = c.startLba + (upTo >> 9);
    return kEndNeedsMore;
  }
  if (st.phase == kFindingEnd) return EndNotFound(c, st);
  if (__builtin_add_overflow(c.startLba, c.currentOffset >> 9, &first) ||
      __builtin_add_overflow(c.startLba, upTo >> 9, &end))
    return Broken(c, 0);
  c.wanted = want;
  c.firstNeededLba = first;
  c.endNeededLba = end;
  return kEndNeedsMore;
}

}  // namespace

int32_t DetectZipEnd(CarveCandidate& c, const FileEndBuffer& b) {
  HandlerState<ZipState> held(c);
  ZipState& st = *held;
  // A retry: the walk goes on where it ran out of data.
  if (c.wanted != 0) c.currentOffset = st.savedOffset;
  const uint64_t room = InputRoom(c, b);
  uint32_t want = 0;  // 0: the step of the phase
  // A walk that broke in the first member looks for the end record before it gives up.
  auto settle = [&](uint8_t phase, int32_t result) {
    if (result == kEndNotDetected && c.size == 0 && (phase == kMembers || phase == kSearching) && st.recordAt == 0)
      return BeginEndSearch(c, st, false);
    return result;
  };
  // Each step moves the offset forward by at least six bytes, or enters the central directory or
  // the end search, or widens the view once at the same offset, and reads inside the buffer; so
  // the walk ends within the buffer's length.
  for (;;) {
    // The input ended before the record due here: right at it, or inside the member before.
    if (c.currentOffset >= room) {
      if (st.phase == kFindingEnd) return EndNotFound(c, st);
      const int32_t result = settle(st.phase, Broken(c, c.currentOffset == room ? room : st.recordAt));
      if (result != kGoOn) return result;
      continue;
    }
    if (want == 0) want = (st.phase == kSearching || st.phase == kFindingEnd) ? kZipSearchStep : kZipStep;
    const uint8_t* p = nullptr;
    uint32_t avail = 0;
    const int32_t r = ViewWanted(c, b, want, p, avail);
    // Bytes that cannot be had in any window: the end is not known here.
    if (r == kEndNotValid) {
      if (st.phase == kFindingEnd) return EndNotFound(c, st);
      return c.currentOffset == 0 ? kEndNotValid : Broken(c, 0);
    }
    if (r == kEndNeedsMore) return WaitForMore(c, st, want);
    const View v{p, avail, avail < want};
    const uint64_t before = c.currentOffset;
    const uint8_t phase = st.phase;
    const uint32_t wanted = want;
    want = 0;
    int32_t result = kGoOn;
    switch (st.phase) {
      case kMembers: result = PassMember(c, st, v, want); break;
      case kSearching: result = SearchDescriptor(c, st, v); break;
      case kFindingEnd: result = FindEndRecord(c, st, v, want, b, room); break;
      default: result = PassCentral(c, st, v, want, b); break;
    }
    result = settle(phase, result);
    if (result != kGoOn) return result;
    // Every record moves the walk on, enters the central directory or widens the view; a step
    // that did none of these would repeat for ever.
    if (c.currentOffset == before && st.phase == phase && want <= wanted) {
      if (st.phase == kFindingEnd) return EndNotFound(c, st);
      return Broken(c, st.recordAt);
    }
  }
}

uint64_t ZipHeldBytes() { return g_heldBytes; }

void SetZipHeldBytes(uint64_t bytes) { g_heldBytes = bytes != 0 ? std::min(bytes, kDefaultHeldBytes) : kDefaultHeldBytes; }

bool ZipWalkStandsAt(const CarveCandidate& c, uint64_t& at) {
  if (FileEndRuleOf(c.typeId) != &DetectZipEnd || c.status != kEndNeedsMore) return false;
  ZipState st;
  std::memcpy(&st, c.handlerState, sizeof st);
  if (st.phase != kMembers || c.startLba > (UINT64_MAX >> 9)) return false;
  return !__builtin_add_overflow(c.startLba << 9, st.savedOffset, &at);
}
