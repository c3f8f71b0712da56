// Formats whose header states the file's size: BMP, CHM, HLP, EPS (DOS binary), RIFF, cabinets
// and 7z archives; and MIDI, whose header counts the track chunks that follow it.
#include "base/lereader.h"
#include "deepscan/fileendrules.h"

namespace {

// {7C01FD10-7BAA-11D0-9E0C-00A0C922E6EC} and {7C01FD11-...}, in their stored byte order.
constexpr uint8_t kChmGuid0[16] = {0x10, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11,
                                   0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};
constexpr uint8_t kChmGuid1[16] = {0x11, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11,
                                   0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};

}  // namespace

int32_t DetectBmpEnd(CarveCandidate& c, const FileEndBuffer& b) {
  uint8_t h[256];
  const int32_t got = CopyWanted(c, b, sizeof h, h);
  if (got != kEndCopied) return got;
  LeReader r(h, sizeof h);
  // Only the two header sizes whose files state their size reliably end here; the matcher also
  // lets 12 and 108 through, which are left without an end.
  const uint32_t headerSize = r.U32(14);
  if (r.U16(6) != 0 || r.U16(8) != 0 || (headerSize != 40 && headerSize != 124)) return kEndNotValid;
  // A stated size that cannot hold the 14-byte file header and the info header is damaged:
  // the file is kept open-ended rather than listed empty or cut short.
  const uint32_t size = r.U32(2);
  if (size < 14 + headerSize) return kEndNotDetected;
  c.size = size;
  return kEndKnown;
}

int32_t DetectChmEnd(CarveCandidate& c, const FileEndBuffer& b) {
  uint8_t h[256];
  const int32_t got = CopyWanted(c, b, sizeof h, h);
  if (got != kEndCopied) return got;
  LeReader r(h, sizeof h);
  // The second GUID is FD11 in the published layout; some compilers write FD10 there again, and
  // their files are as valid.
  if (std::memcmp(h + 24, kChmGuid0, 16) != 0) return kEndNotValid;
  if (std::memcmp(h + 40, kChmGuid1, 16) != 0 && std::memcmp(h + 40, kChmGuid0, 16) != 0) return kEndNotValid;
  // The low half of the file length in the header section behind the 96-byte header. A length
  // that does not reach past the header and that field itself is damaged: open-ended instead.
  const uint32_t size = r.U32(104);
  if (size < 108 || size < r.U32(8)) return kEndNotDetected;
  c.size = size;
  return kEndKnown;
}

int32_t DetectHlpEnd(CarveCandidate& c, const FileEndBuffer& b) {
  uint8_t h[256];
  const int32_t got = CopyWanted(c, b, sizeof h, h);
  if (got != kEndCopied) return got;
  LeReader r(h, sizeof h);
  const uint32_t fileSize = r.U32(12);
  if (fileSize < 512 || fileSize < r.U32(4)) return kEndNotValid;
  c.size = fileSize;
  return kEndKnown;
}

int32_t DetectEpsEnd(CarveCandidate& c, const FileEndBuffer& b) {
  uint8_t h[512];
  const int32_t got = CopyWanted(c, b, sizeof h, h);
  if (got != kEndCopied) return got;
  LeReader r(h, sizeof h);
  // Bytes 28-29 are the checksum word FFFF; 30-31 the first bytes after the 30-byte header.
  if (h[28] != 0xFF || h[29] != 0xFF) return kEndNotValid;
  // PostScript offset and length; the 64-bit sums below cannot wrap.
  const uint64_t psEnd = uint64_t(r.U32(4)) + r.U32(8);
  uint64_t size = 0;
  if ((h[30] == 0x25 && h[31] == 0x21) || (h[30] == 0 && h[31] == 0)) {
    // Metafile and TIFF preview offset and length; the PostScript part lies inside them.
    size = uint64_t(r.U32(12)) + r.U32(16) + r.U32(20) + r.U32(24);
    if (psEnd > size) return kEndNotDetected;
  } else if (h[30] == 0x49 && h[31] == 0x49) {
    size = psEnd;
  } else {
    return kEndNotValid;
  }
  // The header and the two bytes just checked behind it belong to the file: a smaller stated
  // size is damaged, and the file is kept open-ended.
  if (size < 32) return kEndNotDetected;
  c.size = size;
  return kEndKnown;
}

int32_t DetectRiffEnd(CarveCandidate& c, const FileEndBuffer& b) {
  uint8_t h[32];
  const int32_t got = CopyWanted(c, b, sizeof h, h);
  if (got != kEndCopied) return got;
  LeReader r(h, sizeof h);
  // The chunk size counts every byte behind the eight of its own header: the file ends there,
  // not at the next sector boundary, whose slack belongs to whatever lay there before.
  c.size = uint64_t(r.U32(4)) + 8;
  if (std::memcmp(h + 8, "WAVEfmt ", 8) == 0)
    c.typeId = 53;
  else if (std::memcmp(h + 8, "AVI LIST", 8) == 0)
    c.typeId = 73;
  else if (std::memcmp(h + 8, "ACON", 4) == 0)
    c.typeId = 85;
  else if (std::memcmp(h + 8, "CDR", 3) == 0)
    c.typeId = 118;
  return kEndKnown;
}

int32_t DetectCabEnd(CarveCandidate& c, const FileEndBuffer& b) {
  uint8_t h[36];
  const int32_t got = CopyWanted(c, b, sizeof h, h);
  if (got != kEndCopied) return got;
  LeReader r(h, sizeof h);
  // The matcher also lets other installers' cabinets through; only this layout states its size.
  if (std::memcmp(h, "MSCF", 4) != 0) return kEndNotDetected;
  const uint32_t size = r.U32(8);
  const uint32_t filesAt = r.U32(16);
  // Version 1.3, at least one folder and one file, and the file entries inside the stated size.
  if (h[24] != 3 || h[25] != 1 || r.U16(26) == 0 || r.U16(28) == 0) return kEndNotValid;
  if (filesAt < sizeof h || filesAt >= size) return kEndNotDetected;
  c.size = size;
  return kEndKnown;
}

int32_t DetectSevenZipEnd(CarveCandidate& c, const FileEndBuffer& b) {
  uint8_t h[32];
  const int32_t got = CopyWanted(c, b, sizeof h, h);
  if (got != kEndCopied) return got;
  LeReader r(h, sizeof h);
  if (h[5] != 0x1C || h[6] != 0) return kEndNotValid;
  // The start header (where the header at the archive's end lies, and its size) carries its own
  // CRC: a size is taken only from one that passes.
  if ((FeCrc32(0xFFFFFFFFu, h + 12, 20) ^ 0xFFFFFFFFu) != r.U32(8)) return kEndNotDetected;
  const uint64_t offset = r.U64(12), length = r.U64(20);
  uint64_t size = 0;
  if (__builtin_add_overflow(offset, length, &size) || __builtin_add_overflow(size, uint64_t(32), &size))
    return kEndNotDetected;
  c.size = size;
  return kEndKnown;
}

namespace {

struct MidiState {
  uint32_t tracksLeft;  // track chunks still to come; 0 before the header was read
};

bool IsChunkLetter(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9'); }

}  // namespace

int32_t DetectMidiEnd(CarveCandidate& c, const FileEndBuffer& b) {
  HandlerState<MidiState> st(c);
  const uint8_t* p = nullptr;
  uint32_t avail = 0;
  if (st->tracksLeft == 0) {
    const int32_t r = ViewWanted(c, b, 14, p, avail);
    if (r != kEndCopied) return r;
    if (avail < 14) return kEndNeedsMore;
    // The header chunk: its length 6, a format 0-2 and the number of track chunks that follow.
    LeReader header(p, avail);
    if (std::memcmp(p, "MThd", 4) != 0 || header.Be32(4) != 6 || header.Be16(8) > 2 || header.Be16(10) == 0)
      return kEndNotValid;
    st->tracksLeft = header.Be16(10);
    c.currentOffset = 14;
  }
  for (;;) {
    const int32_t r = ViewWanted(c, b, 8, p, avail);
    if (r != kEndCopied) return r;
    if (avail < 8) return kEndNeedsMore;
    if (!IsChunkLetter(p[0]) || !IsChunkLetter(p[1]) || !IsChunkLetter(p[2]) || !IsChunkLetter(p[3])) {
      // Bytes that are no chunk: the file is damaged there and kept with the bytes before.
      c.size = c.currentOffset;
      return kEndNotDetected;
    }
    c.currentOffset += 8 + uint64_t(LeReader(p, avail).Be32(4));
    // Chunks of other kinds may stand between the tracks; the last track ends the file.
    if (std::memcmp(p, "MTrk", 4) == 0 && --st->tracksLeft == 0) {
      c.size = c.currentOffset;
      return kEndKnown;
    }
  }
}
