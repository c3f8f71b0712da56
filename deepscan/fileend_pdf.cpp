// PDF: the file ends with its last "%%EOF" line. Writers that update a file append objects, a
// cross-reference section and a trailer behind the old end, each closed by a "%%EOF" of its
// own, and linearized files carry one early; so the search goes on past an "%%EOF" only while
// what follows it opens such a section, and never past the first later sector at which a file
// of a known type starts, nor past a bound. A file with no "%%EOF" before another file starts,
// or whose last section was opened and not closed before it, is damaged: kept as the bytes
// before that file. One that reaches the bound or the end of the input so is sized like a type
// without an end rule.
//
// An "%%EOF" found is not yet the file's end: a file cut in two with other bytes between its
// pieces ends with its own "%%EOF" far past its true size. Its cross-reference tables name
// every object's place; where the objects do not stand there in the bytes carved, the file is
// damaged, kept as the bytes before the first object that does not (or, when the tables cannot
// say where it breaks, as the bytes up to that end line: still a damaged file, never a whole
// one).
#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

#include "core/formatend.h"
#include "deepscan/fileendrules.h"
#include "deepscan/sectorsignature.h"

namespace {

constexpr uint32_t kPdfGrowth = 0x800000;
constexpr uint32_t kPdfLimit = 0x4000000;
constexpr uint64_t kBlockSectors = 16384;
constexpr char kEof[] = "%%EOF";
constexpr uint32_t kEofLength = 5;

struct PdfState {
  uint32_t search;      // where the search for "%%EOF" stands
  uint32_t lastEnd;     // just past the last "%%EOF" line found; 0 before the first
  uint32_t nextSector;  // the next sector whose start is tested for another file's signature
  uint8_t checkLast;    // the bytes behind lastEnd are still to be judged
  uint8_t reopened;     // a section of the file follows lastEnd: the file goes on past it
};

enum class Follows { kUpdate, kEnd, kUnknown };

bool IsPdfSpace(uint8_t b) { return b == ' ' || b == '\t' || b == '\r' || b == '\n' || b == '\f'; }
bool IsDigit(uint8_t b) { return b >= '0' && b <= '9'; }

// Whether the n bytes at p, just behind an "%%EOF" line, open another section of the file: an
// object ("12 0 obj") or a cross-reference table, after at most a few blank bytes.
Follows UpdateFollows(const uint8_t* p, uint64_t n) {
  constexpr uint64_t kMaxBlank = 64;
  uint64_t i = 0;
  while (i < n && i < kMaxBlank && IsPdfSpace(p[i])) ++i;
  if (i == kMaxBlank) return Follows::kEnd;
  if (i == n) return Follows::kUnknown;
  if (p[i] == 'x') {
    if (n - i < 4) return Follows::kUnknown;
    return std::memcmp(p + i, "xref", 4) == 0 ? Follows::kUpdate : Follows::kEnd;
  }
  // Object number, generation and "obj", with blanks between.
  for (int part = 0; part < 2; ++part) {
    const uint64_t from = i;
    while (i < n && i - from < 10 && IsDigit(p[i])) ++i;
    if (i == n) return Follows::kUnknown;
    if (i == from || !IsPdfSpace(p[i])) return Follows::kEnd;
    const uint64_t blanks = i;
    while (i < n && i - blanks < 8 && IsPdfSpace(p[i])) ++i;
    if (i == n) return Follows::kUnknown;
  }
  if (n - i < 3) return Follows::kUnknown;
  return std::memcmp(p + i, "obj", 3) == 0 ? Follows::kUpdate : Follows::kEnd;
}

// A sector at which another file's signature stands may be a picture or font the document holds
// in a stream (a JPEG is kept byte for byte). When the sector at offset lies inside the data of
// the last stream opened before it, returns the offset just past that stream's "endstream": the
// stream's direct length must end there, or, with a length given as an object of its own, it is
// the first "endstream" behind the sector. 0 when the sector is not shown to be inside a stream
// that closes within the n bytes at p: it then bounds the document as another file's start.
// kStreamGoesOn when the stream the sector lies in closes past those bytes, if at all.
constexpr uint64_t kStreamGoesOn = UINT64_MAX;

uint64_t StreamHolding(const uint8_t* p, uint64_t n, uint64_t offset) {
  constexpr uint64_t kMaxLookBack = uint64_t(16) << 20;
  constexpr uint64_t kMaxDictionary = 4096;
  constexpr char kStream[] = "stream";
  constexpr uint64_t kStreamLength = 6;
  constexpr char kEndStream[] = "endstream";
  constexpr uint64_t kEndStreamLength = 9;
  const uint64_t lowest = offset > kMaxLookBack ? offset - kMaxLookBack : 0;
  // The last "stream" keyword before the sector; when it closes a stream ("endstream") the
  // sector lies between objects.
  uint64_t at = UINT64_MAX;
  for (uint64_t q = offset; q > lowest + kStreamLength;) {
    --q;
    if (p[q] == 'm' && std::memcmp(p + q + 1 - kStreamLength, kStream, kStreamLength) == 0) {
      at = q + 1 - kStreamLength;
      break;
    }
  }
  if (at == UINT64_MAX || (at >= 3 && std::memcmp(p + at - 3, "end", 3) == 0)) return 0;
  uint64_t data = at + kStreamLength;
  if (data + 1 < n && p[data] == '\r' && p[data + 1] == '\n') data += 2;
  else if (data < n && p[data] == '\n') data += 1;
  else return 0;
  if (data > offset) return 0;
  // The stream's dictionary: its /Length, searched back from the keyword.
  const uint64_t from = at > kMaxDictionary ? at - kMaxDictionary : 0;
  const std::string_view dict(reinterpret_cast<const char*>(p + from), size_t(at - from));
  // The last "/Length" key, not "/Length1" and its kin (a font's own lengths).
  size_t key = dict.rfind("/Length");
  while (key != std::string_view::npos && key + 7 < dict.size() && IsDigit(uint8_t(dict[key + 7])))
    key = key == 0 ? std::string_view::npos : dict.rfind("/Length", key - 1);
  if (key == std::string_view::npos || dict.find("obj", key) != std::string_view::npos) return 0;
  size_t v = key + 7;
  while (v < dict.size() && IsPdfSpace(uint8_t(dict[v]))) ++v;
  uint64_t length = 0, digits = 0;
  for (; v < dict.size() && IsDigit(uint8_t(dict[v])) && digits < 12; ++v, ++digits)
    length = length * 10 + uint64_t(dict[v] - '0');
  if (digits == 0) return 0;
  // "/Length 12 0 R": a length kept as an object of its own.
  size_t r = v;
  while (r < dict.size() && IsPdfSpace(uint8_t(dict[r]))) ++r;
  const bool indirect = r < dict.size() && IsDigit(uint8_t(dict[r]));
  if (!indirect) {
    if (data + length <= offset) return 0;
    if (length > n - data || n - (data + length) < kEndStreamLength + 2) return kStreamGoesOn;
    uint64_t end = data + length;
    for (int i = 0; i < 2 && end < n && IsPdfSpace(p[end]); ++i) ++end;
    if (n - end < kEndStreamLength || std::memcmp(p + end, kEndStream, kEndStreamLength) != 0) return 0;
    return end + kEndStreamLength;
  }
  const void* hit = memmem(p + offset, size_t(n - offset), kEndStream, kEndStreamLength);
  return hit ? uint64_t(static_cast<const uint8_t*>(hit) - p) + kEndStreamLength : kStreamGoesOn;
}

}  // namespace

int32_t DetectPdfEnd(CarveCandidate& c, const FileEndBuffer& b) {
  HandlerState<PdfState> st(c);
  if (c.wanted == 0) {
    // First look: everything from the file's start to the end of the buffer's first block.
    const uint64_t blockStop = b.lba + kBlockSectors;
    c.wanted = c.startLba < blockStop ? uint32_t((blockStop - c.startLba) * 512) : uint32_t(kBlockSectors * 512);
  }
  if (c.wanted > kPdfLimit) return kEndNotValid;
  // p: the file's bytes from its start, at least up to the last "%%EOF" line found.
  auto finish = [&c, &st](const uint8_t* p, uint64_t fileAt) {
    // No end line, or a section that was opened and never closed: the file was cut or its rest
    // overwritten. Where another file starts first, the document is damaged, kept as the bytes
    // before that file; otherwise it is sized like a type without an end rule.
    if (st->lastEnd == 0 || st->reopened) {
      if (fileAt != 0) c.size = fileAt;
      return kEndNotDetected;
    }
    uint64_t breakAt = UINT64_MAX;
    if (CheckFormatEndInMemory(std::span<const uint8_t>(p, st->lastEnd), &breakAt) != FormatEnd::kCloses) {
      // A pointer read as 0 (its digits damaged) names the file's own head, no place where it
      // breaks; and a damaged file keeps bytes, or it would be sized up to the next file.
      c.size = breakAt != 0 && breakAt < st->lastEnd ? breakAt : st->lastEnd;
      return kEndNotDetected;
    }
    c.size = st->lastEnd;
    return kEndKnown;
  };
  for (;;) {
    const uint32_t requested = c.wanted;
    const uint8_t* p = nullptr;
    uint32_t avail = 0;
    const int32_t r = ViewWanted(c, b, requested, p, avail);
    if (r != kEndCopied) return r;
    const bool last = avail < requested || requested >= kPdfLimit;

    // The search stops at the next sector at which another file starts.
    uint64_t bound = avail;
    bool boundByFile = false;
    uint64_t k = std::max<uint64_t>(1, st->nextSector);  // the file's own first sector is not looked at
    for (; (k + 1) * 512 <= avail; ++k) {
      if (SectorStartsFile(p + k * 512)) {
        // A picture the document keeps in a stream is no file after it: the search goes on
        // behind the stream. (A document cut inside such a stream still breaks: its cross-reference
        // tables are checked at its end.)
        const uint64_t past = StreamHolding(p, avail, k * 512);
        if (past == kStreamGoesOn && !last) {
          bound = k * 512;  // looked at again once more of the file is in view
          break;
        }
        if (past != 0 && past != kStreamGoesOn) {
          k = (past + 511) / 512 - 1;
          continue;
        }
        bound = k * 512;
        boundByFile = true;
        break;
      }
    }
    st->nextSector = uint32_t(k);

    for (;;) {
      if (st->checkLast) {
        const Follows f = UpdateFollows(p + st->lastEnd, bound - std::min<uint64_t>(bound, st->lastEnd));
        if (f == Follows::kEnd) return finish(p, 0);
        if (f == Follows::kUnknown) break;
        st->checkLast = 0;
        st->reopened = 1;
      }
      if (st->search >= bound) break;
      const void* hit = memmem(p + st->search, size_t(bound - st->search), kEof, kEofLength);
      if (!hit) {
        // The marker may straddle the end of what was searched.
        if (bound - st->search > kEofLength) st->search = uint32_t(bound - (kEofLength - 1));
        break;
      }
      uint64_t end = uint64_t(static_cast<const uint8_t*>(hit) - p) + kEofLength;
      // Its line end, CR LF, LF or CR, belongs to the file; wait for it at the end of a view.
      if (end + 2 > bound && !boundByFile && !last) {
        st->search = uint32_t(end - kEofLength);
        break;
      }
      if (end < bound && p[end] == '\r') ++end;
      if (end < bound && p[end] == '\n') ++end;
      st->lastEnd = uint32_t(end);
      st->search = uint32_t(end);
      st->checkLast = 1;
      st->reopened = 0;
    }
    if (boundByFile || last) return finish(p, boundByFile ? bound : 0);
    c.wanted = std::min(kPdfLimit, requested + kPdfGrowth);
  }
}
