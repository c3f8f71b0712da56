// PNG and GIF: walks over the chunks or blocks up to the end marker the format closes every
// file with (the IEND chunk, the trailer byte). A walk that meets bytes no encoder writes stops
// there: the file is damaged (overwritten, or a fragment whose rest lies elsewhere) and is kept
// with the bytes before, never as a file whose end was found.
#include <array>

#include "base/lereader.h"
#include "deepscan/fileendrules.h"

namespace {

// ---------------------------------------------------------------- CRC-32 (PNG chunks)

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[n] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

uint32_t CrcUpdate(uint32_t crc, const uint8_t* p, uint64_t n) { return FeCrc32(crc, p, n); }

}  // namespace

uint32_t FeCrc32(uint32_t crc, const uint8_t* p, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) crc = kCrcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

namespace {

// ---------------------------------------------------------------- PNG

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// The chunk data is checked against its CRC in slices of this size, so that a large chunk
// needs no larger view than this.
constexpr uint32_t kPngSlice = 0x100000;

enum PngPhase : uint8_t { kPngStart, kPngHeader, kPngData, kPngCrc };

struct PngState {
  uint64_t chunkStart;  // offset of the chunk's length field
  uint32_t crc;         // running CRC over the chunk's type and data
  uint32_t left;        // data bytes of the chunk not yet in the CRC
  uint32_t type;        // the chunk's type, big-endian
  uint8_t phase;
};

bool IsChunkTypeByte(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

constexpr uint32_t kIhdr = 0x49484452;
constexpr uint32_t kIend = 0x49454E44;

// The file is damaged at offset at: kept with the bytes before it.
int32_t Damaged(CarveCandidate& c, uint64_t at) {
  c.size = at;
  return kEndNotDetected;
}

// ---------------------------------------------------------------- GIF

enum GifPhase : uint8_t { kGifStart, kGifBlock, kGifCodeSize, kGifSubBlocks };

struct GifState {
  uint8_t phase;
};

// The colour table behind a descriptor whose flags are f: 3 × 2^(size + 1) bytes when present.
uint32_t ColourTableBytes(uint8_t f) { return (f & 0x80) ? 3u << ((f & 7) + 1) : 0; }

}  // namespace

int32_t DetectPngEnd(CarveCandidate& c, const FileEndBuffer& b) {
  HandlerState<PngState> st(c);
  for (;;) {
    const uint8_t* p = nullptr;
    uint32_t avail = 0;
    switch (st->phase) {
      case kPngStart: {
        const int32_t r = ViewWanted(c, b, 16, p, avail);
        if (r != kEndCopied) return r;
        if (avail < 16) return kEndNeedsMore;
        // The signature, then the header chunk with its fixed 13 bytes of data.
        LeReader head(p, avail);
        if (!head.Matches(0, kPngSignature, 8) || head.Be32(8) != 13 || head.Be32(12) != kIhdr)
          return kEndNotValid;
        c.currentOffset = 8;
        st->phase = kPngHeader;
        break;
      }
      case kPngHeader: {
        const int32_t r = ViewWanted(c, b, 8, p, avail);
        if (r != kEndCopied) return r;
        if (avail < 8) return kEndNeedsMore;
        LeReader chunk(p, avail);
        const uint32_t length = chunk.Be32(0);
        if (length > 0x7FFFFFFF || !IsChunkTypeByte(p[4]) || !IsChunkTypeByte(p[5]) || !IsChunkTypeByte(p[6]) ||
            !IsChunkTypeByte(p[7]))
          return Damaged(c, c.currentOffset);
        st->chunkStart = c.currentOffset;
        st->type = chunk.Be32(4);
        st->crc = CrcUpdate(0xFFFFFFFFu, p + 4, 4);
        st->left = length;
        c.currentOffset += 8;
        st->phase = kPngData;
        break;
      }
      case kPngData: {
        if (st->left != 0) {
          const uint32_t n = std::min(st->left, kPngSlice);
          const int32_t r = ViewWanted(c, b, n, p, avail);
          if (r != kEndCopied) return r;
          if (avail < n) return kEndNeedsMore;
          st->crc = CrcUpdate(st->crc, p, n);
          st->left -= n;
          c.currentOffset += n;
          break;
        }
        st->phase = kPngCrc;
        break;
      }
      case kPngCrc: {
        const int32_t r = ViewWanted(c, b, 4, p, avail);
        if (r != kEndCopied) return r;
        if (avail < 4) return kEndNeedsMore;
        // A chunk whose CRC does not match holds bytes that are not its own: the file is kept
        // up to where they were found, the end of the chunk's data.
        if (LeReader(p, avail).Be32(0) != (st->crc ^ 0xFFFFFFFFu)) return Damaged(c, c.currentOffset);
        c.currentOffset += 4;
        if (st->type == kIend) {
          c.size = c.currentOffset;
          return kEndKnown;
        }
        st->phase = kPngHeader;
        break;
      }
      default:
        return kEndNotValid;
    }
  }
}

int32_t DetectGifEnd(CarveCandidate& c, const FileEndBuffer& b) {
  HandlerState<GifState> st(c);
  for (;;) {
    const uint8_t* p = nullptr;
    uint32_t avail = 0;
    switch (st->phase) {
      case kGifStart: {
        const int32_t r = ViewWanted(c, b, 13, p, avail);
        if (r != kEndCopied) return r;
        if (avail < 13) return kEndNeedsMore;
        if (std::memcmp(p, "GIF87a", 6) != 0 && std::memcmp(p, "GIF89a", 6) != 0) return kEndNotValid;
        // The header and logical screen descriptor, then the global colour table.
        c.currentOffset = 13 + ColourTableBytes(p[10]);
        st->phase = kGifBlock;
        break;
      }
      case kGifBlock: {
        const int32_t r = ViewWanted(c, b, 1, p, avail);
        if (r != kEndCopied) return r;
        if (avail < 1) return kEndNeedsMore;
        if (p[0] == 0x3B) {
          c.size = c.currentOffset + 1;
          return kEndKnown;
        }
        if (p[0] == 0x21) {
          const int32_t r2 = ViewWanted(c, b, 2, p, avail);
          if (r2 != kEndCopied) return r2;
          if (avail < 2) return kEndNeedsMore;
          // Graphic control, comment, application and plain-text extensions: what encoders write.
          const uint8_t label = p[1];
          if (label != 0xF9 && label != 0xFE && label != 0xFF && label != 0x01) return Damaged(c, c.currentOffset);
          c.currentOffset += 2;
          st->phase = kGifSubBlocks;
          break;
        }
        if (p[0] == 0x2C) {
          // The image descriptor (10 bytes); the code size of the compressed data (2-8) follows.
          const int32_t r2 = ViewWanted(c, b, 10, p, avail);
          if (r2 != kEndCopied) return r2;
          if (avail < 10) return kEndNeedsMore;
          // The code size stands behind the local colour table.
          c.currentOffset += 10 + ColourTableBytes(p[9]);
          st->phase = kGifCodeSize;
          break;
        }
        return Damaged(c, c.currentOffset);
      }
      case kGifCodeSize: {
        const int32_t r = ViewWanted(c, b, 1, p, avail);
        if (r != kEndCopied) return r;
        if (avail < 1) return kEndNeedsMore;
        if (p[0] < 2 || p[0] > 8) return Damaged(c, c.currentOffset);
        c.currentOffset += 1;
        st->phase = kGifSubBlocks;
        break;
      }
      case kGifSubBlocks: {
        // Sub-blocks of 1-255 bytes behind their length byte, closed by a length of 0.
        const int32_t r = ViewWanted(c, b, 1, p, avail);
        if (r != kEndCopied) return r;
        if (avail < 1) return kEndNeedsMore;
        c.currentOffset += 1 + uint64_t(p[0]);
        if (p[0] == 0) st->phase = kGifBlock;
        break;
      }
      default:
        return kEndNotValid;
    }
  }
}
