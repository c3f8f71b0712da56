#include "core/ziprecords.h"

#include "base/lereader.h"

namespace {

constexpr uint16_t kMaxVersionNeeded = 100;  // version 10.0; the format is at 6.3
constexpr uint16_t kMaxNameLength = 4096;
constexpr uint16_t kZip64ExtraId = 1;

bool MethodIsKnown(uint16_t method) {
  switch (method) {
    // Stored, shrunk, reduced (1-4), imploded, deflated, deflate64, PKWARE DCL, bzip2, LZMA,
    // IBM CMPSC, IBM TERSE, IBM LZ77, Zstandard (old and new number), MP3, XZ, JPEG, WavPack,
    // PPMd, AES-encrypted.
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 8: case 9: case 10: case 12: case 14:
    case 16: case 18: case 19: case 20: case 93: case 94: case 95: case 96: case 97: case 98: case 99:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool ZipHeaderFieldsAreSane(uint16_t versionNeeded, uint16_t method, uint16_t nameLength) {
  // The version's high byte names a host system in "version made by" only; some writers put one
  // into "version needed" as well, so only its low byte is judged.
  return (versionNeeded & 0xFF) <= kMaxVersionNeeded && MethodIsKnown(method) && nameLength != 0 &&
         nameLength <= kMaxNameLength;
}

bool ReadZip64Extra(std::span<const uint8_t> extra, bool sizeMarked, bool packedMarked, bool offsetMarked,
                    Zip64Values& out) {
  LeReader r(extra);
  // Each field is an id, a length and that many bytes; the list moves at least 4 bytes a step.
  for (size_t at = 0; r.Has(at, 4);) {
    const uint16_t id = r.U16(at), length = r.U16(at + 2);
    if (!r.Has(at + 4, length)) return false;
    if (id == kZip64ExtraId) {
      size_t q = at + 4;
      const size_t end = q + length;
      auto take = [&](bool marked, uint64_t& value) {
        if (!marked) return true;
        if (end - q < 8) return false;
        value = r.U64(q);
        q += 8;
        return true;
      };
      return take(sizeMarked, out.size) && take(packedMarked, out.packed) && take(offsetMarked, out.localOffset);
    }
    at += 4 + size_t(length);
  }
  return false;
}

size_t ZipCommentTextBytes(std::span<const uint8_t> comment) {
  size_t n = 0;
  for (const uint8_t c : comment) {
    const bool text = c >= 0x20 || c == '\t' || c == '\n' || c == '\r' || c == 0x0C || c == 0x1A || c == 0x1B;
    if (!text) break;
    ++n;
  }
  return n;
}
