// Ogg: a walk over the pages, each checked against its CRC, up to the page that ends the last
// logical stream. Every stream opens with a page flagged as its beginning, all of them before
// any other page, and closes with a page flagged as its end: the file ends when as many have
// closed as opened. A page that fails its checks is where the file was cut or overwritten: it
// is kept with the pages before.
#include <array>

#include "base/lereader.h"
#include "deepscan/fileendrules.h"

namespace {

// CRC-32 of the pages: polynomial 04C11DB7, not reflected, starting at 0, no final inversion.
constexpr std::array<uint32_t, 256> MakeOggCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n << 24;
    for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    t[n] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kOggCrc = MakeOggCrcTable();

uint32_t OggCrc(const uint8_t* p, uint32_t n) {
  uint32_t c = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // The page's own CRC field (bytes 22-25) counts as zeros.
    const uint8_t b = (i >= 22 && i < 26) ? 0 : p[i];
    c = (c << 8) ^ kOggCrc[((c >> 24) ^ b) & 0xFF];
  }
  return c;
}

constexpr uint32_t kOggHeader = 27;
constexpr uint8_t kBeginsStream = 0x02;
constexpr uint8_t kEndsStream = 0x04;

struct OggState {
  uint32_t opened;   // streams begun
  uint32_t closed;   // streams ended
  uint8_t pastBegin;  // a page that begins no stream was seen: no stream may begin after it
};

}  // namespace

int32_t DetectOggEnd(CarveCandidate& c, const FileEndBuffer& b) {
  HandlerState<OggState> st(c);
  for (;;) {
    const uint8_t* p = nullptr;
    uint32_t avail = 0;
    int32_t r = ViewWanted(c, b, kOggHeader, p, avail);
    if (r != kEndCopied) return r;
    if (avail < kOggHeader) return kEndNeedsMore;
    const bool first = c.currentOffset == 0;
    // Damaged at this page; on the first page it is a page from inside a file and no file's
    // start, sized as before.
    auto broken = [&]() {
      c.size = first ? 0 : c.currentOffset;
      return kEndNotDetected;
    };
    if (std::memcmp(p, "OggS", 4) != 0 || p[4] != 0 || (p[5] & ~0x07) != 0) return broken();
    const uint8_t flags = p[5];
    if ((flags & kBeginsStream) ? st->pastBegin != 0 : st->opened == 0) return broken();
    const uint32_t segments = p[26];
    r = ViewWanted(c, b, kOggHeader + segments, p, avail);
    if (r != kEndCopied) return r;
    if (avail < kOggHeader + segments) return kEndNeedsMore;
    uint32_t body = 0;
    for (uint32_t i = 0; i < segments; ++i) body += p[kOggHeader + i];
    const uint32_t page = kOggHeader + segments + body;
    r = ViewWanted(c, b, page, p, avail);
    if (r != kEndCopied) return r;
    if (avail < page) return kEndNeedsMore;
    if (OggCrc(p, page) != LeReader(p, avail).U32(22)) return broken();
    if (flags & kBeginsStream) {
      ++st->opened;
    } else {
      st->pastBegin = 1;
    }
    c.currentOffset += page;
    if ((flags & kEndsStream) && ++st->closed >= st->opened) {
      c.size = c.currentOffset;
      return kEndKnown;
    }
  }
}
