// Photoshop documents: a 26-byte header, three sections that each state their length (colour
// mode data, image resources, layers and masks), then the merged picture, whose length follows
// from the header: raw samples, or run-length rows behind a table of their byte counts. A
// picture packed with zip states no length, and its file is left without an end.
#include <algorithm>

#include "base/lereader.h"
#include "deepscan/fileendrules.h"

namespace {

// The counts of the run-length table are read in slices of this many bytes.
constexpr uint32_t kCountSlice = 0x10000;
constexpr uint32_t kMaxChannels = 56;
constexpr uint32_t kMaxSide = 30000;

enum PsdPhase : uint8_t { kPsdHeader, kPsdSections, kPsdCompression, kPsdCounts };

struct PsdState {
  uint64_t dataBytes;  // bytes of packed rows counted so far
  uint32_t rowsLeft;   // byte counts of the table still to read
  uint32_t rowBytes;   // bytes of one unpacked row of one channel
  uint32_t rows;       // channels × height
  uint8_t phase;
  uint8_t sectionsLeft;
};

}  // namespace

int32_t DetectPsdEnd(CarveCandidate& c, const FileEndBuffer& b) {
  HandlerState<PsdState> st(c);
  for (;;) {
    const uint8_t* p = nullptr;
    uint32_t avail = 0;
    switch (st->phase) {
      case kPsdHeader: {
        const int32_t r = ViewWanted(c, b, 26, p, avail);
        if (r != kEndCopied) return r;
        if (avail < 26) return kEndNeedsMore;
        LeReader h(p, avail);
        const uint32_t channels = h.Be16(12), height = h.Be32(14), width = h.Be32(18), depth = h.Be16(22);
        // Version 1 (the large document format has wider lengths, and the matcher does not take
        // it), six reserved zero bytes, and the limits the format sets.
        if (!h.Matches(0, "8BPS", 4) || h.Be16(4) != 1 || h.Be32(6) != 0 || h.Be16(10) != 0) return kEndNotValid;
        if (channels == 0 || channels > kMaxChannels || height == 0 || height > kMaxSide || width == 0 ||
            width > kMaxSide || (depth != 1 && depth != 8 && depth != 16 && depth != 32) || h.Be16(24) > 9)
          return kEndNotValid;
        st->rowBytes = (width * depth + 7) / 8;
        st->rows = channels * height;
        st->sectionsLeft = 3;
        c.currentOffset = 26;
        st->phase = kPsdSections;
        break;
      }
      case kPsdSections: {
        const int32_t r = ViewWanted(c, b, 4, p, avail);
        if (r != kEndCopied) return r;
        if (avail < 4) return kEndNeedsMore;
        c.currentOffset += 4 + uint64_t(LeReader(p, avail).Be32(0));
        if (--st->sectionsLeft == 0) st->phase = kPsdCompression;
        break;
      }
      case kPsdCompression: {
        const int32_t r = ViewWanted(c, b, 2, p, avail);
        if (r != kEndCopied) return r;
        if (avail < 2) return kEndNeedsMore;
        const uint32_t method = LeReader(p, avail).Be16(0);
        c.currentOffset += 2;
        if (method == 0) {
          c.size = c.currentOffset + uint64_t(st->rows) * st->rowBytes;
          return kEndKnown;
        }
        if (method != 1) return kEndNotDetected;
        st->rowsLeft = st->rows;
        st->phase = kPsdCounts;
        break;
      }
      case kPsdCounts: {
        if (st->rowsLeft == 0) {
          c.size = c.currentOffset + st->dataBytes;
          return kEndKnown;
        }
        const uint32_t n = std::min(st->rowsLeft, kCountSlice / 2);
        const int32_t r = ViewWanted(c, b, 2 * n, p, avail);
        if (r != kEndCopied) return r;
        if (avail < 2 * n) return kEndNeedsMore;
        LeReader counts(p, avail);
        // A packed row holds at least one run (two bytes); even an encoder that breaks every
        // literal run at each pair of equal bytes writes no more than four bytes for three. A
        // count outside that is no table of this picture: the file is damaged there.
        const uint32_t most = st->rowBytes + st->rowBytes / 3 + 2;
        for (uint32_t i = 0; i < n; ++i) {
          const uint32_t count = counts.Be16(2 * size_t(i));
          if (count < 2 || count > most) return kEndNotDetected;
          st->dataBytes += count;
        }
        st->rowsLeft -= n;
        c.currentOffset += 2 * n;
        break;
      }
      default:
        return kEndNotValid;
    }
  }
}
