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
// fill its place, or before the comment's first byte that is not text. One whose end lies beyond
// the window (larger than 96 MiB), or that breaks in its first member, is a file whose end is not
// known.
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
};

enum ZipFlag : uint8_t {
  kSawRiffData = 1,       // "content/riffData.cdr"
  kSawDataList = 2,       // "content/dataFileList.dat"
  kSawLinks = 4,          // "links.xml" or "META-INF/links.xml"
  kMemberZip64 = 8,       // the member passed has Zip64 sizes (and so 64-bit descriptor sizes)
  kMemberDescriptor = 16, // the member passed has a data descriptor behind its data
  kSawSignature = 32,     // the central directory's digital signature was passed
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
  uint32_t entries;    // central headers passed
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
    // A first header that is no archive's start: bytes that merely begin like one.
    if (!sane) return at == 0 ? kEndNotValid : Broken(c, st.recordAt);
    uint64_t packed = r.U32(kZipLocalPacked);
    const bool sizeMarked = r.U32(kZipLocalSize) == kZipMark32, packedMarked = packed == kZipMark32;
    st.flags &= uint8_t(~(kMemberZip64 | kMemberDescriptor));
    if (sizeMarked || packedMarked) {
      const uint32_t headerBytes = kZipLocalBytes + uint32_t(nameLength) + extraLength;
      if (v.avail < headerBytes) {
        if (v.cut) return Broken(c, at);
        want = headerBytes;  // the extra field lies beyond the view: look again with it all
        return kGoOn;
      }
      Zip64Values z;
      if (!ReadZip64Extra({v.p + kZipLocalBytes + nameLength, extraLength}, sizeMarked, packedMarked, false, z))
        return Broken(c, st.recordAt);
      if (packedMarked) packed = z.packed;
      st.flags |= kMemberZip64;
    }
    GetZipSubtype(v.p, v.avail, c, st);
    st.recordAt = at;
    st.dataAt = at + kZipLocalBytes + nameLength + extraLength;
    if (flags & kZipFlagDescriptor) {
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
    const bool wide = st.flags & kMemberZip64;
    const uint32_t bytes = (wide ? kZip64DescriptorBytes : kZipDescriptorBytes) - (sig == kZipDescriptorSig ? 0 : 4);
    const uint32_t sizeAt = sig == kZipDescriptorSig ? 8 : 4;
    if (v.avail >= bytes) {
      const uint64_t stated = wide ? r.U64(sizeAt) : r.U32(sizeAt);
      if (stated == at - st.dataAt) {
        st.flags &= uint8_t(~kMemberDescriptor);
        c.currentOffset = at + bytes;
        return kGoOn;
      }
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
  const bool wide = st.flags & kMemberZip64;
  const uint32_t withSig = wide ? kZip64DescriptorBytes : kZipDescriptorBytes, without = withSig - 4;
  LeReader r(v.p, v.avail);
  auto size = [&](uint32_t at) -> uint64_t { return wide ? r.U64(at) : r.U32(at); };
  const uint32_t first = base == st.dataAt ? 0 : kDescriptorRoom;
  const uint32_t stop = v.cut ? v.avail : v.avail - kDescriptorRoom;
  for (uint32_t i = first; i < stop; ++i) {
    if (v.p[i] != 'P' || i + 4 > v.avail || v.p[i + 1] != 'K') continue;
    const uint32_t sig = r.U32(i);
    const uint64_t pos = base + i;
    if (sig == kZipDescriptorSig && i + withSig <= v.avail && size(i + 8) == pos - st.dataAt) {
      c.currentOffset = pos + withSig;
    } else if ((sig == kZipLocalSig || sig == kZipCentralSig) && pos - st.dataAt >= without && i >= without &&
               size(i - without + 4) == pos - without - st.dataAt) {
      c.currentOffset = pos;
    } else {
      continue;
    }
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

}  // namespace

int32_t DetectZipEnd(CarveCandidate& c, const FileEndBuffer& b) {
  HandlerState<ZipState> held(c);
  ZipState& st = *held;
  // A retry: the walk goes on where it ran out of data.
  if (c.wanted != 0) c.currentOffset = st.savedOffset;
  const uint64_t room = InputRoom(c, b);
  uint32_t want = kZipStep;
  // Each step moves the offset forward by at least six bytes, or enters the central directory or
  // widens the view once at the same offset, and reads inside the buffer; so the walk ends within
  // the buffer's length.
  for (;;) {
    // The input ended before the record due here: right at it, or inside the member before.
    if (c.currentOffset >= room) return Broken(c, c.currentOffset == room ? room : st.recordAt);
    const uint8_t* p = nullptr;
    uint32_t avail = 0;
    const int32_t r = ViewWanted(c, b, want, p, avail);
    // Bytes that cannot be had in any window: the end is not known here.
    if (r == kEndNotValid) return c.currentOffset == 0 ? kEndNotValid : Broken(c, 0);
    if (r == kEndNeedsMore) {
      // The candidate waits until the window holds the whole file from its start up to the
      // missing bytes, so that the finished file can be read for its properties.
      const uint64_t upTo = c.currentOffset + want;
      if (upTo > kMaxWantedBytes) return Broken(c, 0);
      st.savedOffset = c.currentOffset;
      c.currentOffset = 0;
      c.wanted = uint32_t(upTo);
      c.firstNeededLba = c.startLba;
      c.endNeededLba = c.startLba + (upTo >> 9);
      return kEndNeedsMore;
    }
    const View v{p, avail, avail < want};
    const uint64_t before = c.currentOffset;
    const uint8_t phase = st.phase;
    const uint32_t wanted = want;
    want = kZipStep;
    int32_t result = kGoOn;
    switch (st.phase) {
      case kMembers: result = PassMember(c, st, v, want); break;
      case kSearching: result = SearchDescriptor(c, st, v); break;
      default: result = PassCentral(c, st, v, want, b); break;
    }
    if (result != kGoOn) return result;
    // Every record moves the walk on, enters the central directory or widens the view; a step
    // that did none of these would repeat for ever.
    if (c.currentOffset == before && st.phase == phase && want <= wanted) return Broken(c, st.recordAt);
  }
}
