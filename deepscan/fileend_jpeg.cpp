// JPEG: a walk over the marker segments up to the start of scan, with the camera's maker,
// model and date read from an Exif APP1 segment on the way, then a walk over the entropy-coded
// data behind it up to the end-of-image marker, and last a decode of that data, which alone
// tells the picture's own data from another's. Everything is read in place in the block or
// window; only the details outlive it.
#include <algorithm>

#include "base/lereader.h"
#include "core/carvedname.h"
#include "core/jpegdecodecheck.h"
#include "deepscan/fileendrules.h"
#include "deepscan/jpegexif.h"
#include "deepscan/tiffwalk.h"

namespace {

constexpr uint32_t kJpegGrowth = 0x800000;
constexpr uint32_t kJpegFirstLimit = 0x10000000;
constexpr uint32_t kJpegLimit = 0x20000000;
constexpr uint64_t kBlockSectors = 16384;

constexpr uint8_t kExifHead[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr uint8_t kTiffLittle[8] = {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00};
constexpr uint8_t kTiffBig[8] = {0x4D, 0x4D, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08};

struct JpegState {
  uint32_t search;  // where the walk over the scans stands; 0 until the start of scan
  uint8_t nextRestart;  // the restart marker the scan expects next (0-7)
};

// The markers that may stand between the scans of a progressive or multi-scan picture, each
// the head of a segment with a length: tables, restart interval, line count, another start of
// scan, application data and comments.
bool IsBetweenScansMarker(uint8_t m) {
  return m == 0xC4 || m == 0xCC || m == 0xDB || m == 0xDA || m == 0xDC || m == 0xDD || m == 0xFE ||
         (m >= 0xE0 && m <= 0xEF);
}

// Whether a segment's length fits its marker where the format fixes it.
bool SegmentLengthFits(uint8_t marker, uint16_t length, const uint8_t* payload, uint64_t payloadAvail) {
  if (length < 2) return false;
  switch (marker) {
    case 0xDA:
      // Component count 1-4, two bytes each, and three bytes of spectral and bit positions.
      if (payloadAvail < 1) return true;  // decided once the byte is there
      return payload[0] >= 1 && payload[0] <= 4 && length == 6 + 2 * payload[0];
    case 0xDC:
    case 0xDD:
      return length == 4;
    case 0xC4:
      return length >= 2 + 17;
    case 0xDB:
      return length >= 2 + 65;
    default:
      return true;
  }
}

enum class ScanWalk { kEnd, kBroken, kMore };

// Walks the scans from pos: bytes of entropy-coded data, in which FF stands only before 00
// (a stuffed byte), before the restart marker due next, before further FF fill bytes, before a
// between-scans segment (which the next marker follows), or before the end-of-image marker. Ends with pos just after the end
// marker (kEnd), at the FF that breaks the format (kBroken), or at the first byte still to be
// read (kMore, possibly past len when a segment is skipped).
ScanWalk WalkScans(const uint8_t* p, uint64_t len, uint64_t& pos, uint8_t& nextRestart) {
  for (;;) {
    if (pos >= len) return ScanWalk::kMore;
    const void* hit = std::memchr(p + pos, 0xFF, size_t(len - pos));
    if (!hit) {
      pos = len;
      return ScanWalk::kMore;
    }
    const uint64_t ff = uint64_t(static_cast<const uint8_t*>(hit) - p);
    uint64_t m = ff + 1;
    while (m < len && p[m] == 0xFF) ++m;
    if (m >= len) {
      pos = ff;
      return ScanWalk::kMore;
    }
    const uint8_t marker = p[m];
    if (marker == 0x00) {
      // A stuffed byte; fill bytes before it break the format.
      if (m != ff + 1) {
        pos = ff;
        return ScanWalk::kBroken;
      }
      pos = m + 1;
      continue;
    }
    if (marker >= 0xD0 && marker <= 0xD7) {
      if (marker != 0xD0 + nextRestart) {
        pos = ff;
        return ScanWalk::kBroken;
      }
      nextRestart = uint8_t((nextRestart + 1) & 7);
      pos = m + 1;
      continue;
    }
    if (marker == 0xD9) {
      pos = m + 1;
      return ScanWalk::kEnd;
    }
    if (!IsBetweenScansMarker(marker)) {
      pos = ff;
      return ScanWalk::kBroken;
    }
    if (len - m < 4) {
      pos = ff;
      return ScanWalk::kMore;
    }
    const uint16_t length = LeReader(p, len).Be16(m + 1);
    if (!SegmentLengthFits(marker, length, p + m + 3, len - m - 3)) {
      pos = ff;
      return ScanWalk::kBroken;
    }
    if (marker == 0xDA) {
      nextRestart = 0;
      pos = m + 1 + length;
      continue;
    }
    // Only a start of scan is followed by coded data: any other segment by the next marker.
    const uint64_t next = m + 1 + length;
    if (next >= len) {
      pos = ff;
      return ScanWalk::kMore;
    }
    if (p[next] != 0xFF) {
      pos = ff;
      return ScanWalk::kBroken;
    }
    pos = next;
  }
}

// The Exif block of an APP1 segment whose marker byte is at m: "Exif" 00 00 and a TIFF header
// whose first directory follows it at offset 8.
void ReadExifSegment(const uint8_t* p, uint64_t len, uint64_t m, uint16_t segmentLength, ExifTexts& texts) {
  const uint64_t exif = m + 3;
  if (segmentLength < 32 || len - exif <= 16) return;
  if (std::memcmp(p + exif, kExifHead, 6) != 0) return;
  const uint8_t* tiff = p + exif + 6;
  const bool little = std::memcmp(tiff, kTiffLittle, 8) == 0;
  if (!little && std::memcmp(tiff, kTiffBig, 8) != 0) return;
  TiffBytes t{tiff, len - (exif + 6), !little};
  TiffWalkGuard guard;
  WalkJpegSegments(t, 8, int64_t(segmentLength) - 14, texts, guard, 0);
}

}  // namespace

int32_t WalkJpegMarkers(CarveCandidate& c, const uint8_t* p, uint64_t len, uint64_t& sos, uint64_t* brokeAt) {
  ExifTexts texts;
  uint64_t cur = 0;
  uint32_t segments = 0;
  uint64_t at = 0;  // where the marker being read begins
  sos = 0;
  if (brokeAt != nullptr) *brokeAt = 0;
  for (;;) {
    at = cur;
    if (cur >= len) return kEndNeedsMore;
    if (p[cur] != 0xFF) break;
    while (cur < len && p[cur] == 0xFF) ++cur;
    if (cur >= len) return kEndNeedsMore;
    const uint8_t marker = p[cur];
    if (marker == 0xDA) {
      sos = cur;
      return kEndKnown;
    }
    if (marker == 0xD8) {
      ++cur;
      continue;
    }
    const uint64_t left = len - cur - 1;
    if (marker == 0xE1) {
      // The segment's length and the bytes behind it may lie in data still to come.
      if (left < 3) return kEndNeedsMore;
      ReadExifSegment(p, len, cur, LeReader(p, len).Be16(cur + 1), texts);
      // Every APP1 segment packs what the walk has found so far; the block it replaces is freed.
      ReplaceCandidateDetails(c, PackDocumentMetadata(texts.maker, texts.model, CString(), texts.date));
    }
    if (left < 2) return kEndNeedsMore;
    const uint16_t length = LeReader(p, len).Be16(cur + 1);
    if (length == 0) break;
    cur += 1 + uint64_t(length);
    ++segments;
  }
  // A byte that is no marker, or a zero length: not a JPEG, unless the walk stands so close to
  // the end of the data that what follows may still change the picture. Where a whole segment
  // came first, a picture's headers began here and were cut or written over: the caller may
  // keep the bytes walked.
  if (len - cur <= 2) return kEndNeedsMore;
  if (brokeAt != nullptr && segments != 0) *brokeAt = at;
  return kEndNotValid;
}

int32_t DetectJpegEnd(CarveCandidate& c, const FileEndBuffer& b) {
  HandlerState<JpegState> st(c);
  if (c.wanted == 0) {
    // First look: everything from the file's start to the end of the buffer's first block.
    const uint64_t blockStop = b.lba + kBlockSectors;
    c.wanted = c.startLba < blockStop ? uint32_t((blockStop - c.startLba) * 512) : uint32_t(kBlockSectors * 512);
  }
  if (c.wanted > kJpegFirstLimit) return kEndNotValid;
  for (;;) {
    const uint32_t requested = c.wanted;
    const uint8_t* p = nullptr;
    uint32_t avail = 0;
    const int32_t r = ViewWanted(c, b, requested, p, avail);
    if (r != kEndCopied) return r;
    if (st->search == 0) {
      uint64_t sos = 0;
      uint64_t brokeAt = 0;
      const int32_t walked = WalkJpegMarkers(c, p, avail, sos, &brokeAt);
      if (sos == 0 && walked == kEndNotValid && brokeAt != 0) {
        // A photo's header segments run into bytes that are no marker (its next piece lies
        // elsewhere): a real picture's start, kept as a damaged file of the bytes walked.
        c.size = brokeAt;
        return kEndNotDetected;
      }
      if (sos == 0 && walked != kEndNeedsMore) return walked;
      // The walk over the scans starts at the FF before the start-of-scan marker.
      if (sos != 0) st->search = uint32_t(sos - 1);
      st->nextRestart = 0;
    }
    if (st->search != 0) {
      uint64_t pos = st->search;
      uint8_t nextRestart = st->nextRestart;
      const ScanWalk w = WalkScans(p, avail, pos, nextRestart);
      if (w == ScanWalk::kEnd || w == ScanWalk::kBroken) {
        // Another picture's data, text or a file system's block lists behind a cut pass the
        // walk; decoding shows where the data stop being this picture's.
        const JpegDecodeResult d = CheckJpegDecodes({p, size_t(pos)});
        if (w == ScanWalk::kEnd && d.verdict != JpegDecodeVerdict::kBroken) {
          c.size = pos;
          return kEndKnown;
        }
        // Bytes that no encoder writes, or data that do not decode: the picture was
        // overwritten or cut there (a fragment). It is kept as a damaged file of the bytes
        // before, never as one whose end was found.
        c.size = d.verdict == JpegDecodeVerdict::kBroken ? std::min(pos, d.breakAt) : pos;
        return kEndNotDetected;
      }
      if (pos > UINT32_MAX) return kEndNotValid;
      st->search = uint32_t(pos);
      st->nextRestart = nextRestart;
    }
    // The input ended before the picture did.
    if (avail < requested) return kEndNeedsMore;
    if (requested > kJpegLimit - kJpegGrowth) return kEndNeedsMore;
    c.wanted = requested + kJpegGrowth;
  }
}
