#include "core/formatend.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <zlib.h>

#include "core/formatbytes.h"
#include "core/zipend.h"

namespace {

// No format here has more boxes, chunks or members than this before its end; a file that does
// is not judged.
constexpr uint32_t kMaxSteps = kFormatMaxSteps;
using Bytes = FormatBytes;

bool IsJpegStandalone(uint8_t m) { return m == 0x01 || (m >= 0xD0 && m <= 0xD7); }

// One image from its SOI on: segments up to each scan, the scan's entropy-coded bytes (where a
// 0xFF is followed only by a stuffed 0x00, a restart marker or fill) to the next marker, and so
// on to the end marker. Returns the position right after the end marker, or 0 when the
// structure breaks.
uint64_t WalkJpegImage(Bytes& b, uint64_t pos) {
  pos += 2;  // SOI
  for (uint32_t steps = 0; steps < kMaxSteps; ++steps) {
    if (b.At(pos) != 0xFF) return 0;
    uint8_t m = b.At(pos + 1);
    while (m == 0xFF && b.Ok()) m = b.At(++pos + 1);  // fill bytes before a marker
    if (!b.Ok() || m == 0x00 || m == 0xD8) return 0;
    if (m == 0xD9) return pos + 2;
    if (IsJpegStandalone(m)) {
      pos += 2;
      continue;
    }
    const uint32_t length = b.Be16(pos + 2);
    if (!b.Ok() || length < 2 || pos + 2 + length > b.size()) return 0;
    pos += 2 + length;
    if (m != 0xDA) continue;
    // Entropy-coded data to the next marker.
    for (;; ++pos) {
      if (b.At(pos) != 0xFF) {
        if (!b.Ok()) return 0;
        continue;
      }
      const uint8_t next = b.At(pos + 1);
      if (!b.Ok()) return 0;
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        ++pos;
        continue;
      }
      break;
    }
  }
  return 0;
}

FormatEnd CheckJpeg(Bytes& b) {
  if (b.size() > kMaxFormatEndScan) return FormatEnd::kUnknown;
  uint64_t pos = 0;
  // Some cameras follow the main picture with further whole pictures (a preview, the other
  // half of a stereo pair): each starts right where the one before ends.
  for (uint32_t images = 0; images < 64; ++images) {
    const uint64_t end = WalkJpegImage(b, pos);
    if (end == 0) return FormatEnd::kBroken;
    if (end == b.size()) return FormatEnd::kCloses;
    if (b.At(end) != 0xFF || b.At(end + 1) != 0xD8) return FormatEnd::kBroken;
    pos = end;
  }
  return FormatEnd::kBroken;
}

bool IsBoxTypeChar(uint8_t c) { return c >= 0x20 && c <= 0x7E; }

// A movie box held in memory, read box by box.
class MovieBytes {
 public:
  explicit MovieBytes(std::vector<uint8_t> bytes) : b_(std::move(bytes)) {}
  uint64_t size() const { return b_.size(); }
  bool Has(uint64_t pos, uint64_t n) const { return pos <= b_.size() && b_.size() - pos >= n; }
  uint32_t Be32(uint64_t pos) const {
    return Has(pos, 4) ? uint32_t(b_[pos]) << 24 | uint32_t(b_[pos + 1]) << 16 | uint32_t(b_[pos + 2]) << 8 | b_[pos + 3]
                       : 0;
  }
  uint64_t Be64(uint64_t pos) const { return uint64_t(Be32(pos)) << 32 | Be32(pos + 4); }
  uint8_t U8(uint64_t pos) const { return Has(pos, 1) ? b_[pos] : 0; }
  bool Is(uint64_t pos, const char* type) const { return Has(pos, 4) && std::memcmp(&b_[pos], type, 4) == 0; }

  // The payload [start, end) of the first child of [from, to) of the given type (a 32-bit or
  // 64-bit sized box); false when there is none or a box on the way does not fit.
  bool Child(uint64_t from, uint64_t to, const char* type, uint64_t& start, uint64_t& end) const {
    for (uint64_t pos = from; to - pos >= 8 && pos < to;) {
      uint64_t length = Be32(pos), header = 8;
      if (length == 1) {
        if (to - pos < 16) return false;
        length = Be64(pos + 8);
        header = 16;
      }
      if (length < header || length > to - pos) return false;
      if (Is(pos + 4, type)) {
        start = pos + header;
        end = pos + length;
        return true;
      }
      pos += length;
    }
    return false;
  }
  bool Path(uint64_t from, uint64_t to, std::initializer_list<const char*> types, uint64_t& start, uint64_t& end) const {
    start = from;
    end = to;
    for (const char* type : types)
      if (!Child(start, end, type, start, end)) return false;
    return true;
  }

 private:
  std::vector<uint8_t> b_;
};

// What a track's samples are checked for where they lie: H.264 and H.265 samples are made of
// length-prefixed units that fill them exactly; samples of other codecs whose frames open with a
// fixed mark (a JPEG's start and end markers, a ProRes frame's "icpf", an MPEG-4 or H.263
// picture's start code, an MP3 or AC-3 frame's sync word) must open with it. An AAC frame of a
// standard channel layout opens with its first channel's element (instance 0), or with a data or
// fill element (encoders put their name there), and closes with the end element. Sound as Opus
// or PCM has no such mark: its samples are only checked to lie inside the media data.
enum class SampleMark : uint8_t { kNone, kJpeg, kProRes, kStartCode, kH263, kMp3, kAc3, kAac };

struct TrackCheck {
  uint32_t lengthBytes = 0;  // of the units' lengths; 0: not walked in units
  SampleMark mark = SampleMark::kNone;
};

// An MPEG-4 sample entry's decoder configuration ("esds"): the object type, and for AAC the
// audio object type and channel configuration of its AudioSpecificConfig (0 when not there).
struct EsdsInfo {
  uint32_t object = 0, audioObject = 0, channels = 0;
};

EsdsInfo ReadEsds(const MovieBytes& m, uint64_t from, uint64_t to) {
  EsdsInfo info;
  uint64_t s = 0, e = 0;
  if (!m.Child(from, to, "esds", s, e)) return info;
  uint64_t p = s + 4;  // version and flags
  auto descriptor = [&](uint8_t tag) {
    if (p >= e || m.U8(p) != tag) return false;
    ++p;
    for (int i = 0; i < 4 && p < e; ++i)
      if ((m.U8(p++) & 0x80) == 0) return p < e;
    return false;
  };
  if (!descriptor(0x03)) return info;
  const uint8_t flags = m.U8(p + 2);
  p += 3;
  if (flags & 0x80) p += 2;             // the stream it depends on
  if (flags & 0x40) p += 1 + m.U8(p);   // a URL
  if (flags & 0x20) p += 2;             // the clock reference's stream
  if (!descriptor(0x04)) return info;
  info.object = m.U8(p);
  p += 13;
  if (!descriptor(0x05) || !m.Has(p, 2)) return info;
  const uint32_t bits = m.U8(p) << 8 | m.U8(p + 1);
  info.audioObject = bits >> 11;
  if (info.audioObject == 31 || ((bits >> 7) & 15) == 15) return info;  // rarer forms: not read
  info.channels = (bits >> 3) & 15;
  return info;
}

TrackCheck ReadTrackCheck(const MovieBytes& m, uint64_t stbl, uint64_t stblEnd, bool& known) {
  known = true;
  TrackCheck t;
  uint64_t s = 0, e = 0;
  if (!m.Child(stbl, stblEnd, "stsd", s, e) || s + 16 > e) return t;
  const uint64_t entry = s + 8, entryEnd = std::min<uint64_t>(e, entry + m.Be32(entry));
  uint64_t c = 0, ce = 0;
  auto is = [&](const char* type) { return m.Is(entry + 4, type); };
  if ((is("avc1") || is("avc3")) && m.Child(entry + 86, entryEnd, "avcC", c, ce)) {
    t.lengthBytes = (m.U8(c + 4) & 3) + 1;
  } else if ((is("hvc1") || is("hev1")) && m.Child(entry + 86, entryEnd, "hvcC", c, ce)) {
    t.lengthBytes = (m.U8(c + 21) & 3) + 1;
  } else if (is("jpeg") || is("mjpa")) {
    t.mark = SampleMark::kJpeg;
  } else if (is("apch") || is("apcn") || is("apcs") || is("apco") || is("ap4h") || is("ap4x")) {
    t.mark = SampleMark::kProRes;
  } else if (is("mp4v")) {
    if (ReadEsds(m, entry + 86, entryEnd).object == 0x20) t.mark = SampleMark::kStartCode;
  } else if (is("s263") || is("h263")) {
    t.mark = SampleMark::kH263;
  } else if (is(".mp3")) {
    t.mark = SampleMark::kMp3;
  } else if (is("mp4a")) {
    // Sound entries of version 0 (ISO files) hold 28 bytes before their boxes; QuickTime's
    // versions 1 and 2 hold 16 and 36 more.
    const uint32_t version = m.Be32(entry + 16) >> 16;
    const uint64_t boxes = entry + 36 + (version == 1 ? 16 : version == 2 ? 36 : 0);
    EsdsInfo esds = ReadEsds(m, boxes, entryEnd);
    uint64_t w = 0, we = 0;  // QuickTime keeps it in a "wave" box
    if (esds.object == 0 && m.Child(boxes, entryEnd, "wave", w, we)) esds = ReadEsds(m, w, we);
    if (esds.object == 0x69 || esds.object == 0x6B) t.mark = SampleMark::kMp3;
    // AAC (Main, LC, and LC carrying SBR or PS) with a standard channel layout.
    const bool aac = esds.audioObject == 1 || esds.audioObject == 2 || esds.audioObject == 5 || esds.audioObject == 29;
    if (esds.object == 0x40 && aac && esds.channels >= 1 && esds.channels <= 7) t.mark = SampleMark::kAac;
  } else if (is("ac-3") || is("ec-3")) {
    t.mark = SampleMark::kAc3;
  }
  if (t.lengthBytes == 3) known = false;  // no such length size
  return t;
}

// Checks samples against the file's bytes: inside a media-data box, and made as their track's
// codec makes them. Breaks ends at the lowest sample start that does not hold.
class SampleChecker {
 public:
  SampleChecker(Bytes& b, const std::vector<std::pair<uint64_t, uint64_t>>& mdats)
      : b_(b), mdats_(mdats), walk_(b.size() <= kMaxFormatEndScan) {}

  // False when the sample at [at, at + n) does not hold; its start then lowers breakAt.
  bool Holds(uint64_t at, uint64_t n, const TrackCheck& t, uint64_t& breakAt) {
    // An empty sample (a frame a writer dropped) has nothing to check but its place.
    const bool ok = InMdat(at, n) && (!walk_ || n == 0 || (Units(at, n, t.lengthBytes) && Mark(at, n, t.mark)));
    if (!ok) breakAt = std::min(breakAt, at);
    else samplesEnd_ = std::max(samplesEnd_, at + n);
    return ok;
  }
  // Samples of one size (sound as PCM has millions) are checked only to lie in the media data.
  bool RunHolds(uint64_t at, uint64_t n, uint64_t& breakAt) {
    if (InMdat(at, n)) {
      samplesEnd_ = std::max(samplesEnd_, at + n);
      return true;
    }
    breakAt = std::min(breakAt, at);
    return false;
  }
  bool Walks(const TrackCheck& t) const { return walk_ && (t.lengthBytes != 0 || t.mark != SampleMark::kNone); }
  // Some samples were not placed (runs of unknown sizes, more than a check looks at): where the
  // samples end is then not known.
  void SomeUnplaced() { allPlaced_ = false; }
  // The end of the last sample in the file, once every sample was placed; 0 otherwise.
  uint64_t SamplesEnd() const { return allPlaced_ ? samplesEnd_ : 0; }

 private:
  bool InMdat(uint64_t at, uint64_t n) const {
    for (const auto& [start, end] : mdats_)
      if (at >= start && at <= end && end - at >= n) return true;
    return false;
  }
  // Whether the length-prefixed units of the sample fill it exactly.
  bool Units(uint64_t at, uint64_t n, uint32_t lengthBytes) {
    if (lengthBytes == 0) return true;
    uint64_t unit = at;
    while (unit < at + n) {
      if (at + n - unit < lengthBytes + 1u) return false;
      uint64_t length = 0;
      for (uint32_t i = 0; i < lengthBytes; ++i) length = length << 8 | b_.At(unit + i);
      unit += lengthBytes;
      // An empty unit, one that runs past its sample, or one whose forbidden bit is set.
      if (!b_.Ok() || length == 0 || length > at + n - unit || (b_.At(unit) & 0x80)) return false;
      unit += length;
    }
    return true;
  }
  bool Mark(uint64_t at, uint64_t n, SampleMark mark) {
    switch (mark) {
      case SampleMark::kNone: return true;
      case SampleMark::kJpeg: {
        if (n < 4 || b_.At(at) != 0xFF || b_.At(at + 1) != 0xD8 || b_.At(at + 2) != 0xFF) return false;
        // Its end marker closes the frame, behind which some writers pad a few bytes.
        for (uint64_t q = at + n - 1; q > at + 2 && at + n - q <= 1024; --q)
          if (b_.At(q) == 0xD9 && b_.At(q - 1) == 0xFF) return true;
        return false;
      }
      case SampleMark::kProRes: return n >= 8 && b_.Is(at + 4, "icpf", 4);
      case SampleMark::kStartCode: return n >= 4 && b_.At(at) == 0 && b_.At(at + 1) == 0 && b_.At(at + 2) == 1;
      case SampleMark::kH263: return n >= 3 && b_.At(at) == 0 && b_.At(at + 1) == 0 && (b_.At(at + 2) & 0xFC) == 0x80;
      case SampleMark::kMp3: return n >= 4 && b_.At(at) == 0xFF && (b_.At(at + 1) & 0xE0) == 0xE0;
      case SampleMark::kAc3: return n >= 2 && b_.At(at) == 0x0B && b_.At(at + 1) == 0x77;
      case SampleMark::kAac: {
        if (n < 2) return true;
        const uint8_t first = b_.At(at), element = first >> 5;
        // A single or paired channel element of instance 0, a data element, a fill element.
        if (!(((element == 0 || element == 1) && (first & 0x1E) == 0) || element == 4 || element == 6)) return false;
        // The frame closes with the end element (three 1 bits) and fewer than 8 zero bits of
        // alignment (a few zero bytes behind it, as a writer might pad, are let pass).
        uint64_t q = at + n - 1;
        while (q > at + 1 && at + n - 1 - q < 16 && b_.At(q) == 0) --q;
        const uint8_t last = b_.At(q), before = b_.At(q - 1);
        if (last == 0) return false;
        const int t = __builtin_ctz(last);
        for (int k = t + 1; k <= t + 2; ++k)
          if (!(k <= 7 ? (last >> k) & 1 : (before >> (k - 8)) & 1)) return false;
        return true;
      }
    }
    return true;
  }

  Bytes& b_;
  const std::vector<std::pair<uint64_t, uint64_t>>& mdats_;
  const bool walk_;
  uint64_t samplesEnd_ = 0;
  bool allPlaced_ = true;
};

// A track's first sample that does not hold is where another file's bytes start, unless its
// samples hold again behind it: a table entry read wrong misplaces a sample or a chunk, and the
// samples of the next chunks are where the tables put them. Samples that hold this many times
// past the break clear it; a break that runs this many samples long stops the track's walk.
constexpr uint32_t kHoldAgainSamples = 4;
constexpr uint32_t kBreakRunSamples = 256;

class TrackBreak {
 public:
  // Notes a sample checked at `at`; false once the walk should stop.
  bool Saw(uint64_t at, bool holds) {
    if (!holds) {
      if (at_ == UINT64_MAX) at_ = at;
      again_ = 0;
      return ++failing_ < kBreakRunSamples;
    }
    failing_ = 0;
    if (at_ != UINT64_MAX && at > at_ && ++again_ >= kHoldAgainSamples) at_ = UINT64_MAX;
    return true;
  }
  uint64_t At() const { return at_; }

 private:
  uint64_t at_ = UINT64_MAX;  // the first sample of a break the samples did not get past
  uint32_t again_ = 0, failing_ = 0;
};

// Where a movie's samples lie: every sample of every track inside a media-data box, made as its
// codec makes it (SampleChecker). A cluster of another file inside the media data breaks them
// where a sample or unit starts. Each track is walked past its samples that do not hold, so
// breakAt ends at the lowest sample start of all tracks behind which the samples never hold
// again (TrackBreak). Each track's check is noted by its track number for the movie fragments
// that follow.
bool SamplesHold(Bytes& b, const MovieBytes& m, SampleChecker& check,
                 std::vector<std::pair<uint32_t, TrackCheck>>& tracks, uint64_t& breakAt) {
  bool hold = true;
  uint64_t samplesSeen = 0;
  for (uint64_t pos = 0, start = 0, end = 0; m.Child(pos, m.size(), "trak", start, end); pos = end) {
    uint64_t s = 0, e = 0, stbl = 0, stblEnd = 0;
    if (!m.Path(start, end, {"mdia", "minf", "stbl"}, stbl, stblEnd)) return false;
    bool known = true;
    const TrackCheck t = ReadTrackCheck(m, stbl, stblEnd, known);
    if (!known) return false;
    if (m.Child(start, end, "tkhd", s, e)) tracks.push_back({m.Be32(s + (m.U8(s) == 1 ? 20 : 12)), t});
    const bool walk = check.Walks(t);
    uint64_t sz = 0, szEnd = 0, sc = 0, scEnd = 0, co = 0, coEnd = 0;
    if (!m.Child(stbl, stblEnd, "stsz", sz, szEnd) || !m.Child(stbl, stblEnd, "stsc", sc, scEnd)) return false;
    const bool wide = !m.Child(stbl, stblEnd, "stco", co, coEnd);
    if (wide && !m.Child(stbl, stblEnd, "co64", co, coEnd)) return false;
    const uint32_t uniform = m.Be32(sz + 4), samples = m.Be32(sz + 8);
    const uint32_t chunks = m.Be32(co + 4), runs = m.Be32(sc + 4);
    // A track of one size for every sample (sound as PCM has millions) is walked chunk by
    // chunk, so only a table of sizes bounds the count.
    if ((uniform == 0 && !m.Has(sz + 12, uint64_t(samples) * 4)) || !m.Has(co + 8, uint64_t(chunks) * (wide ? 8 : 4)) ||
        !m.Has(sc + 8, uint64_t(runs) * 12) || (uniform == 0 && samples > kMaxSteps) || chunks > kMaxSteps)
      return false;
    uint32_t sample = 0, run = 0;
    bool broken = false, stop = false;
    TrackBreak trackBreak;
    // Each sample's break is its own start; the track's is what TrackBreak keeps.
    uint64_t ignored = UINT64_MAX;
    for (uint32_t chunk = 1; chunk <= chunks && sample < samples && !stop; ++chunk) {
      while (run + 1 < runs && m.Be32(sc + 8 + uint64_t(run + 1) * 12) <= chunk) ++run;
      const uint32_t perChunk = runs ? m.Be32(sc + 8 + uint64_t(run) * 12 + 4) : 0;
      uint64_t at = wide ? m.Be64(co + 8 + uint64_t(chunk - 1) * 8) : m.Be32(co + 8 + uint64_t(chunk - 1) * 4);
      if (uniform != 0 && !walk) {
        const uint32_t n = std::min(perChunk, samples - sample);
        const bool holds = check.RunHolds(at, uint64_t(n) * uniform, ignored);
        broken |= !holds;
        stop = !trackBreak.Saw(at, holds);
        sample += n;
        if (++samplesSeen > kMaxSteps) {  // judged on what was looked at
          check.SomeUnplaced();
          breakAt = std::min(breakAt, trackBreak.At());
          return hold && !broken;
        }
        continue;
      }
      for (uint32_t k = 0; k < perChunk && sample < samples; ++k, ++sample) {
        const uint64_t n = uniform ? uniform : m.Be32(sz + 12 + uint64_t(sample) * 4);
        const bool holds = check.Holds(at, n, t, ignored);
        broken |= !holds;
        stop = !trackBreak.Saw(at, holds);
        // The rest of a chunk behind a sample that does not hold is misplaced with it.
        if (!holds) {
          sample += perChunk - k;
          break;
        }
        at += n;
        if (++samplesSeen > kMaxSteps) {  // judged on what was looked at
          check.SomeUnplaced();
          breakAt = std::min(breakAt, trackBreak.At());
          return hold && !broken;
        }
      }
    }
    breakAt = std::min(breakAt, trackBreak.At());
    if (broken || sample < samples) hold = false;
  }
  return hold && b.Ok();
}

// The samples of one movie fragment ("moof", its bytes in m, at moofAt in the file): each track
// fragment's runs ("trun") place their samples from the fragment's base, by the sizes they or
// the defaults ("tfhd", the movie's "trex") give. Runs whose samples have no size known are not
// looked at.
constexpr uint64_t kUnknownPlace = UINT64_MAX;

bool FragmentHolds(const MovieBytes& m, uint64_t moofAt, SampleChecker& check,
                   const std::vector<std::pair<uint32_t, TrackCheck>>& tracks,
                   const std::vector<std::pair<uint32_t, uint32_t>>& trexSizes, uint64_t& breakAt, uint64_t& seen) {
  // Where the data of the track fragment before ends: the base of one that names none, unless
  // it says its base is the fragment's start.
  uint64_t dataEnd = moofAt;
  for (uint64_t pos = 0, start = 0, end = 0; m.Child(pos, m.size(), "traf", start, end); pos = end) {
    uint64_t h = 0, he = 0;
    if (!m.Child(start, end, "tfhd", h, he) || he - h < 8) return false;
    const uint32_t flags = m.Be32(h) & 0xFFFFFF, track = m.Be32(h + 4);
    uint64_t f = h + 8, base = (flags & 0x020000) ? moofAt : dataEnd;
    if (flags & 0x01) {
      base = m.Be64(f);
      f += 8;
    }
    if (flags & 0x02) f += 4;
    if (flags & 0x08) f += 4;
    uint32_t defaultSize = 0;
    for (const auto& [id, size] : trexSizes)
      if (id == track) defaultSize = size;
    if (flags & 0x10) defaultSize = m.Be32(f);
    TrackCheck t;
    for (const auto& [id, c] : tracks)
      if (id == track) t = c;
    uint64_t at = base;
    for (uint64_t rpos = start, rs = 0, re = 0; m.Child(rpos, end, "trun", rs, re); rpos = re) {
      const uint32_t rflags = m.Be32(rs) & 0xFFFFFF, count = m.Be32(rs + 4);
      uint64_t r = rs + 8;
      if (rflags & 0x01) {
        at = base == kUnknownPlace ? kUnknownPlace : base + uint64_t(int64_t(int32_t(m.Be32(r))));
        r += 4;
      }
      if (rflags & 0x04) r += 4;
      // Each sample's row: duration, size, flags and time offset, each where its flag is set.
      const uint64_t row = 4 * uint64_t(__builtin_popcount(rflags & 0xF00));
      if (count > kMaxSteps || !m.Has(r, uint64_t(count) * row) || r + uint64_t(count) * row > re) return false;
      // A run whose samples have no size known, or that follows one, is not looked at; the
      // place where its data ends is then unknown.
      if ((!(rflags & 0x200) && defaultSize == 0) || at == kUnknownPlace) {
        at = kUnknownPlace;
        check.SomeUnplaced();
        continue;
      }
      for (uint32_t i = 0; i < count; ++i, r += row) {
        const uint64_t n = (rflags & 0x200) ? m.Be32(r + ((rflags & 0x100) ? 4 : 0)) : defaultSize;
        if (!check.Holds(at, n, t, breakAt)) return false;
        at += n;
        if (++seen > kMaxSteps) {  // judged on what was looked at
          check.SomeUnplaced();
          return true;
        }
      }
    }
    dataEnd = at;
  }
  return true;
}

// A fragmented movie's index at its end ("mfra"): it closes with an "mfro" that states its
// size, and every fragment its tables ("tfra") name starts where they say.
bool FragmentIndexHolds(Bytes& b, uint64_t at, uint64_t length,
                        const std::vector<std::pair<uint64_t, uint64_t>>& moofs) {
  constexpr uint64_t kMaxIndex = uint64_t(16) << 20;
  if (length < 24 || length > kMaxIndex) return length >= 24;
  std::vector<uint8_t> bytes;
  if (!b.Copy(at + 8, length - 8, bytes)) return false;
  const MovieBytes m(std::move(bytes));
  const uint64_t ro = m.size() - 16;
  if (m.Be32(ro) != 16 || !m.Is(ro + 4, "mfro") || m.Be32(ro + 12) != length) return false;
  for (uint64_t p = 0, s = 0, e = 0; m.Child(p, ro, "tfra", s, e); p = e) {
    const bool wide = m.U8(s) == 1;
    const uint32_t sizes = m.Be32(s + 8), entries = m.Be32(s + 12);
    const uint64_t row = (wide ? 16 : 8) + ((sizes >> 4) & 3) + ((sizes >> 2) & 3) + (sizes & 3) + 3;
    if (entries > kMaxSteps || !m.Has(s + 16, uint64_t(entries) * row) || s + 16 + uint64_t(entries) * row > e)
      return false;
    for (uint64_t i = 0, r = s + 16; i < entries; ++i, r += row) {
      const uint64_t moof = wide ? m.Be64(r + 8) : m.Be32(r + 4);
      if (std::find_if(moofs.begin(), moofs.end(), [moof](const auto& f) { return f.first == moof; }) == moofs.end())
        return false;
    }
  }
  return true;
}

// The largest movie box read for its sample tables.
constexpr uint64_t kMaxMovieBox = uint64_t(64) << 20;

// Whether the boxes of [from, to) fill it exactly: each at least its header, inside the range,
// its type printable. Old QuickTime writers close a list with a 32-bit zero; zeros of any other
// length are a size read too large over the padding behind the file. A size read wrong (one bit
// flipped, a digit of another file) leaves the boxes behind it unread, and their tables with
// them, so such a range is no index that could be checked.
bool BoxesFill(const MovieBytes& m, uint64_t from, uint64_t to) {
  uint64_t pos = from;
  for (uint32_t steps = 0; pos < to && to - pos >= 8; ++steps) {
    if (steps == kMaxSteps) return false;
    uint64_t length = m.Be32(pos), header = 8;
    if (length == 1) {
      if (to - pos < 16) return false;
      length = m.Be64(pos + 8);
      header = 16;
    }
    if (length < header || length > to - pos) return false;
    for (uint64_t i = 4; i < 8; ++i)
      if (!IsBoxTypeChar(m.U8(pos + i))) return false;
    pos += length;
  }
  if (pos == to) return true;
  if (to - pos != 4) return false;
  return m.Be32(pos) == 0;
}

// Whether the movie box's tables can be read as they were written: its boxes, and those of
// every track down to its sample tables, fill their parents exactly, and it has a track. A
// movie whose index is not so read cannot show that its media data is its own.
bool MovieTablesRead(const MovieBytes& m) {
  if (!BoxesFill(m, 0, m.size())) return false;
  bool track = false;
  for (uint64_t pos = 0, start = 0, end = 0; m.Child(pos, m.size(), "trak", start, end); pos = end) {
    track = true;
    if (!BoxesFill(m, start, end)) return false;
    uint64_t s = start, e = end;
    for (const char* inner : {"mdia", "minf", "stbl"})
      if (!m.Child(s, e, inner, s, e) || !BoxesFill(m, s, e)) return false;
  }
  return track;
}

// How far around the place where a movie's boxes stop fitting a resync looks for the boxes that
// fill it, and how many box steps all its tries may take together.
constexpr uint64_t kMovieResyncBytes = uint64_t(64) << 10;
constexpr uint32_t kMovieResyncSteps = 1u << 20;

// Whether the movie box's own size is in doubt: its boxes do not fill it, and no run of boxes
// that does starts within kMovieResyncBytes of the place where they stopped fitting (behind the
// header of the last box that fit). A box inside it read a few bytes long or short leaves the
// boxes behind it, or those inside it, where they were written, so such a run is found there;
// a movie box read too large runs over bytes that are not boxes of its own, and one read too
// small ends inside its last box, so no run reaches its end.
bool MovieSizeInDoubt(const MovieBytes& m) {
  const uint64_t end = m.size();
  uint32_t budget = kMovieResyncSteps;
  uint64_t lastFit = UINT64_MAX;
  // Walks a run of boxes from q, each at least its header and of a text type: true when it
  // fills [q, end) (a 32-bit zero may close it); q is left where it stopped.
  auto fills = [&](uint64_t& q, bool first) {
    while (q < end && end - q >= 8) {
      if (budget == 0) return false;
      --budget;
      uint64_t length = m.Be32(q), header = 8;
      if (length == 1) {
        if (end - q < 16) return false;
        length = m.Be64(q + 8);
        header = 16;
      }
      if (length < header || length > end - q) return false;
      // QuickTime's user data names its texts with a leading "©".
      for (uint64_t i = 4; i < 8; ++i)
        if (!IsBoxTypeChar(m.U8(q + i)) && m.U8(q + i) != 0xA9) return false;
      if (first) lastFit = q;
      q += length;
    }
    return q == end || (end - q == 4 && m.Be32(q) == 0);
  };
  uint64_t stopped = 0;
  if (fills(stopped, true)) return false;
  uint64_t from = lastFit == UINT64_MAX ? 1 : lastFit + 8;
  if (stopped > kMovieResyncBytes) from = std::max(from, stopped - kMovieResyncBytes);
  const uint64_t to = std::min(end, stopped + kMovieResyncBytes);
  for (uint64_t q = from; q < to && end - q >= 8; ++q) {
    uint64_t run = q;
    if (fills(run, false)) return false;
  }
  return true;
}

FormatEnd CheckQuickTime(Bytes& b, uint64_t& breakAt) {
  uint64_t movieBox = 0, movie = 0, movieEnd = 0;
  std::vector<std::pair<uint64_t, uint64_t>> mdats, moofs;
  std::pair<uint64_t, uint64_t> mfra{0, 0};
  bool lastSizedMdat = false;  // the last box is media data of a stated size
  uint64_t pos = 0;
  for (uint32_t steps = 0; steps < kMaxSteps && pos < b.size(); ++steps) {
    if (b.size() - pos < 8) return FormatEnd::kBroken;
    uint64_t length = b.Be32(pos), header = 8;
    for (int i = 4; i < 8; ++i)
      if (!IsBoxTypeChar(b.At(pos + i))) return FormatEnd::kBroken;
    if (!b.Ok()) return FormatEnd::kBroken;
    if (length == 1) {
      if (b.size() - pos < 16) return FormatEnd::kBroken;
      length = b.Be64(pos + 8);
      header = 16;
      if (!b.Ok() || length < 16) return FormatEnd::kBroken;
    } else if (length == 0) {
      length = b.size() - pos;  // the last box runs to the end of the file
    } else if (length < 8) {
      return FormatEnd::kBroken;
    }
    if (length > b.size() - pos) return FormatEnd::kBroken;
    if (b.Is(pos + 4, "moov", 4) && movieEnd == 0) {
      movieBox = pos;
      movie = pos + header;
      movieEnd = pos + length;
    }
    lastSizedMdat = b.Is(pos + 4, "mdat", 4) && b.Be32(pos) != 0;
    if (b.Is(pos + 4, "mdat", 4)) mdats.push_back({pos + header, pos + length});
    if (b.Is(pos + 4, "moof", 4) && header == 8) moofs.push_back({pos, length});
    if (b.Is(pos + 4, "mfra", 4) && header == 8) mfra = {pos, length};
    pos += length;
  }
  if (pos != b.size() || movieEnd == 0) return FormatEnd::kBroken;
  // An index too large to read is one whose samples cannot be checked.
  if (movieEnd - movie > kMaxMovieBox) return FormatEnd::kBroken;
  std::vector<uint8_t> bytes;
  if (!b.Copy(movie, movieEnd - movie, bytes)) return FormatEnd::kBroken;
  const MovieBytes m(std::move(bytes));
  if (!MovieTablesRead(m)) {
    // A movie box whose size is not its own: nothing from it on is known to be the movie's. A
    // box inside it read wrong leaves the movie's boxes where they were: damaged, not cut.
    if (MovieSizeInDoubt(m)) breakAt = std::min(breakAt, movieBox);
    return FormatEnd::kBroken;
  }
  SampleChecker check(b, mdats);
  std::vector<std::pair<uint32_t, TrackCheck>> tracks;
  bool hold = SamplesHold(b, m, check, tracks, breakAt);
  // A fragmented movie: the samples of each fragment, with the defaults its movie box sets.
  std::vector<std::pair<uint32_t, uint32_t>> trexSizes;
  uint64_t mvex = 0, mvexEnd = 0;
  if (m.Child(0, m.size(), "mvex", mvex, mvexEnd))
    for (uint64_t p = mvex, s = 0, e = 0; m.Child(p, mvexEnd, "trex", s, e); p = e)
      if (e - s >= 24) trexSizes.push_back({m.Be32(s + 4), m.Be32(s + 16)});
  uint64_t seen = 0;
  for (const auto& [at, length] : moofs) {
    if (length > kMaxMovieBox || seen > kMaxSteps) {
      check.SomeUnplaced();
      break;
    }
    std::vector<uint8_t> fragment;
    if (!b.Copy(at + 8, length - 8, fragment)) return FormatEnd::kBroken;
    if (!FragmentHolds(MovieBytes(std::move(fragment)), at, check, tracks, trexSizes, breakAt, seen)) hold = false;
  }
  if (mfra.second != 0 && !FragmentIndexHolds(b, mfra.first, mfra.second, moofs)) {
    hold = false;
    breakAt = std::min(breakAt, mfra.first);
  }
  // Media data that closes the file and states more bytes than its samples fill: a size read
  // wrong, or the writer's, runs on over whatever followed the movie on the disk; where the
  // movie's own bytes end is then not known beyond its last sample.
  const uint64_t samplesEnd = check.SamplesEnd();
  if (hold && lastSizedMdat && samplesEnd > mdats.back().first && samplesEnd < mdats.back().second) {
    hold = false;
    breakAt = std::min(breakAt, samplesEnd);
  }
  return hold && b.Ok() ? FormatEnd::kCloses : FormatEnd::kBroken;
}

const std::array<uint32_t, 256>& CrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

bool IsPngTypeChar(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

FormatEnd CheckPng(Bytes& b) {
  if (b.size() > kMaxFormatEndScan) return FormatEnd::kUnknown;
  const auto& crcTable = CrcTable();
  uint64_t pos = 8;
  for (uint32_t steps = 0; steps < kMaxSteps; ++steps) {
    if (b.size() - pos < 12) return FormatEnd::kBroken;
    const uint64_t length = b.Be32(pos);
    if (!b.Ok() || length > 0x7FFFFFFFu || length > b.size() - pos - 12) return FormatEnd::kBroken;
    uint32_t crc = 0xFFFFFFFFu;
    for (uint64_t i = 0; i < 4 + length; ++i) {
      const uint8_t c = b.At(pos + 4 + i);
      if (i < 4 && !IsPngTypeChar(c)) return FormatEnd::kBroken;
      crc = crcTable[(crc ^ c) & 0xFF] ^ (crc >> 8);
    }
    if (!b.Ok() || (crc ^ 0xFFFFFFFFu) != b.Be32(pos + 8 + length)) return FormatEnd::kBroken;
    const bool end = b.Is(pos + 4, "IEND", 4);
    pos += 12 + length;
    if (end) return pos == b.size() ? FormatEnd::kCloses : FormatEnd::kBroken;
  }
  return FormatEnd::kBroken;
}

bool IsPdfSpace(uint8_t c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == 0; }

// A decimal number of 1 to maxDigits digits at pos, which moves past it.
bool PdfNumber(Bytes& b, uint64_t& pos, uint32_t maxDigits, uint64_t& value) {
  value = 0;
  uint32_t digits = 0;
  for (; pos < b.size() && digits < maxDigits; ++pos, ++digits) {
    const uint8_t c = b.At(pos);
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  return digits != 0 && b.Ok();
}

void SkipPdfSpace(Bytes& b, uint64_t& pos, uint32_t most) {
  for (uint32_t i = 0; i < most && pos < b.size() && IsPdfSpace(b.At(pos)); ++i) ++pos;
}

// "N G obj" at offset, after at most a few blanks (some writers count a line end in); with
// number UINT64_MAX any object will do, else it must be that object and generation.
bool PdfObjectAt(Bytes& b, uint64_t offset, uint64_t number, uint64_t generation) {
  uint64_t p = offset, n = 0, g = 0;
  SkipPdfSpace(b, p, 4);
  if (!PdfNumber(b, p, 10, n) || p >= b.size() || !IsPdfSpace(b.At(p))) return false;
  SkipPdfSpace(b, p, 8);
  if (!PdfNumber(b, p, 5, g) || p >= b.size() || !IsPdfSpace(b.At(p))) return false;
  SkipPdfSpace(b, p, 8);
  return b.Is(p, "obj", 3) && (number == UINT64_MAX || (n == number && g == generation));
}

struct PdfObjectPlace {
  uint64_t offset, number, generation;
};

// The cross-reference table at pos ("xref", subsections of 20-byte entries, "trailer"): its
// objects in use appended to places, and prev set to the trailer's /Prev (the section of the
// update before), UINT64_MAX when it names none, and trailerAt to where its "trailer" stands.
// False when no such table stands there.
bool ReadXrefTable(Bytes& b, uint64_t pos, std::vector<PdfObjectPlace>& places, uint64_t& prev,
                   uint64_t* trailerAt = nullptr) {
  prev = UINT64_MAX;
  if (!b.Is(pos, "xref", 4)) return false;
  pos += 4;
  for (;;) {
    SkipPdfSpace(b, pos, 64);
    if (b.Is(pos, "trailer", 7)) break;
    uint64_t first = 0, count = 0;
    if (!PdfNumber(b, pos, 10, first) || pos >= b.size() || b.At(pos) != ' ') return false;
    SkipPdfSpace(b, pos, 8);
    if (!PdfNumber(b, pos, 10, count) || places.size() > kMaxSteps || count > kMaxSteps - places.size())
      return false;
    // Each entry: ten digits of offset, five of generation, "n" (in use) or "f" (free) and a
    // two-byte line end; writers that end lines with one byte are read as well.
    for (uint64_t i = 0; i < count; ++i) {
      SkipPdfSpace(b, pos, 4);
      uint64_t offset = 0, generation = 0;
      if (!PdfNumber(b, pos, 10, offset) || b.At(pos) != ' ') return false;
      ++pos;
      if (!PdfNumber(b, pos, 5, generation) || b.At(pos) != ' ') return false;
      const uint8_t kind = b.At(++pos);
      ++pos;
      if (!b.Ok() || (kind != 'n' && kind != 'f')) return false;
      if (kind == 'n' && offset != 0) places.push_back({offset, first + i, generation});
    }
  }
  if (trailerAt) *trailerAt = pos;
  // The trailer's dictionary, up to the pointer that follows it.
  const uint64_t stop = std::min<uint64_t>(b.size(), pos + 4096);
  for (uint64_t p = pos + 7; p + 5 <= stop && !b.Is(p, "startxref", 9); ++p) {
    if (!b.Is(p, "/Prev", 5)) continue;
    uint64_t q = p + 5, value = 0;
    SkipPdfSpace(b, q, 8);
    if (PdfNumber(b, q, 19, value)) prev = value;
    break;
  }
  return b.Ok();
}

// The place right after "N G obj" at offset (with the blanks before it as PdfObjectAt takes
// them), or UINT64_MAX when no object starts there.
uint64_t PdfObjectBody(Bytes& b, uint64_t offset) {
  if (!PdfObjectAt(b, offset, UINT64_MAX, 0)) return UINT64_MAX;
  uint64_t p = offset;
  while (p + 3 <= b.size() && !b.Is(p, "obj", 3)) ++p;
  return p + 3;
}

// The value behind a name in a dictionary's text ("/W [1 3 1]" gives "[1 3 1"), or an empty view
// when the name is not there; a name that merely begins with it ("/Width") is not it.
std::string_view PdfValue(std::string_view dict, std::string_view name) {
  for (size_t at = dict.find(name); at != std::string_view::npos; at = dict.find(name, at + 1)) {
    const size_t end = at + name.size();
    if (end < dict.size() && std::isalnum(static_cast<unsigned char>(dict[end]))) continue;
    size_t v = end;
    while (v < dict.size() && IsPdfSpace(uint8_t(dict[v]))) ++v;
    size_t stop = v;
    if (stop < dict.size() && dict[stop] == '/') {
      ++stop;  // a name: up to the next blank or delimiter
      while (stop < dict.size() && std::isalnum(static_cast<unsigned char>(dict[stop]))) ++stop;
    } else if (stop < dict.size() && dict[stop] == '[') {
      while (stop < dict.size() && dict[stop] != ']') ++stop;
    } else {
      while (stop < dict.size() && !IsPdfSpace(uint8_t(dict[stop])) && dict[stop] != '/' && dict[stop] != '>') ++stop;
    }
    return dict.substr(v, stop - v);
  }
  return {};
}

// The numbers of a value ("[0 12 20 3" gives 0, 12, 20, 3); at most most of them.
std::vector<uint64_t> PdfNumbers(std::string_view value, size_t most) {
  std::vector<uint64_t> out;
  for (size_t i = 0; i < value.size() && out.size() < most;) {
    if (value[i] < '0' || value[i] > '9') {
      ++i;
      continue;
    }
    uint64_t n = 0;
    uint32_t digits = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
      if (++digits <= 19) n = n * 10 + uint64_t(value[i] - '0');
    out.push_back(n);
  }
  return out;
}

// Moves pos past blanks and comment lines, at most 4096 bytes.
void SkipPdfSpaceAndComments(Bytes& b, uint64_t& pos) {
  const uint64_t stop = std::min<uint64_t>(b.size(), pos + 4096);
  while (pos < stop) {
    const uint8_t c = b.At(pos);
    if (IsPdfSpace(c)) {
      ++pos;
    } else if (c == '%') {
      while (pos < stop && b.At(pos) != '\n' && b.At(pos) != '\r') ++pos;
    } else {
      break;
    }
  }
}

bool IsPdfDelimiter(uint8_t c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}

// Moves pos from the "<<" that opens a dictionary past the ">>" that closes it, over nested
// dictionaries, strings and comments; false when it does not close within 64 KiB, or a word in
// it is none a dictionary holds: outside strings only names, numbers, references and the
// keywords true, false and null stand there, in printable characters.
bool SkipPdfDictionary(Bytes& b, uint64_t& pos) {
  if (!b.Is(pos, "<<", 2)) return false;
  const uint64_t stop = std::min<uint64_t>(b.size(), pos + 65536);
  uint32_t depth = 0;
  while (pos < stop && b.Ok()) {
    const uint8_t c = b.At(pos);
    if (c == '<' && b.Is(pos, "<<", 2)) {
      ++depth;
      pos += 2;
    } else if (c == '>' && b.Is(pos, ">>", 2)) {
      pos += 2;
      if (--depth == 0) return true;
    } else if (c == '<') {  // a hex string
      for (++pos; pos < stop && b.At(pos) != '>'; ++pos)
        if (!std::isxdigit(b.At(pos)) && !IsPdfSpace(b.At(pos))) return false;
      ++pos;
    } else if (c == '(') {  // a literal string: balanced parentheses, backslash escapes
      uint32_t open = 0;
      for (; pos < stop; ++pos) {
        const uint8_t d = b.At(pos);
        if (d == '\\') ++pos;
        else if (d == '(') ++open;
        else if (d == ')' && --open == 0) break;
      }
      ++pos;
    } else if (c == '%') {
      while (pos < stop && b.At(pos) != '\n' && b.At(pos) != '\r') ++pos;
    } else if (c == '/') {  // a name
      ++pos;
      while (pos < stop && !IsPdfSpace(b.At(pos)) && !IsPdfDelimiter(b.At(pos))) {
        if (b.At(pos) < 0x21 || b.At(pos) > 0x7E) return false;
        ++pos;
      }
    } else if (IsPdfSpace(c) || c == '[' || c == ']') {
      ++pos;
    } else {
      // A number, a reference's R or a keyword; anything else is no dictionary's.
      std::string word;
      while (pos < stop && word.size() < 32 && !IsPdfSpace(b.At(pos)) && !IsPdfDelimiter(b.At(pos)))
        word.push_back(char(b.At(pos++)));
      const bool number = !word.empty() && word.find_first_not_of("0123456789.+-") == std::string::npos;
      if (!number && word != "R" && word != "true" && word != "false" && word != "null") return false;
    }
  }
  return false;
}

// Where the stream object whose data begins at data ends: past "endstream" and "endobj" behind
// the data's length (a number written in the dictionary); 0 when the keywords are not there,
// UINT64_MAX when the length is an object of its own.
uint64_t PdfStreamObjectEnd(Bytes& b, uint64_t data, std::string_view lengthValue) {
  const std::vector<uint64_t> length = PdfNumbers(lengthValue, 2);
  if (length.size() != 1) return UINT64_MAX;
  if (length[0] > b.size() || data > b.size() - length[0]) return 0;
  uint64_t q = data + length[0];
  SkipPdfSpace(b, q, 2);
  if (!b.Is(q, "endstream", 9)) return 0;
  q += 9;
  SkipPdfSpace(b, q, 8);
  return b.Is(q, "endobj", 6) ? q + 6 : 0;
}

enum class XrefStream { kRead, kNone, kUnread };

// The largest cross-reference stream read, packed and unpacked.
constexpr uint64_t kMaxXrefStreamBytes = uint64_t(16) << 20;

// The cross-reference stream at pos ("N G obj << /Type /XRef ... >> stream"): the objects its
// rows put at a place appended to places, prev set to its /Prev. kNone when no such stream
// stands there, or its rows do not unpack; kUnread for a stream packed in a way not read here
// (filters other than Flate, predictors other than PNG rows), which is then judged by its place.
// objectEnd, when given, receives where the stream's object ends ("endobj" behind its data, by a
// length written in its dictionary), 0 when its data does not end there, or UINT64_MAX when
// that is not known.
XrefStream ReadXrefStream(Bytes& b, uint64_t pos, std::vector<PdfObjectPlace>& places, uint64_t& prev,
                          uint64_t* objectEnd = nullptr) {
  prev = UINT64_MAX;
  if (objectEnd) *objectEnd = UINT64_MAX;
  const uint64_t body = PdfObjectBody(b, pos);
  if (body == UINT64_MAX) return XrefStream::kNone;
  // The dictionary up to the "stream" keyword.
  std::string dict;
  uint64_t p = body;
  for (; p < b.size() && dict.size() < 65536 && !b.Is(p, "stream", 6); ++p) dict.push_back(char(b.At(p)));
  if (!b.Is(p, "stream", 6)) return XrefStream::kNone;
  // The dictionary closes right before its stream: bytes of another file joined inside it do
  // not read as one.
  uint64_t d = body;
  SkipPdfSpaceAndComments(b, d);
  if (!SkipPdfDictionary(b, d)) return XrefStream::kNone;
  SkipPdfSpace(b, d, 8);
  if (d != p) return XrefStream::kNone;
  p += 6;
  if (b.Is(p, "\r\n", 2)) p += 2;
  else if (b.Is(p, "\n", 1)) p += 1;
  else return XrefStream::kNone;
  if (PdfValue(dict, "/Type") != "/XRef") return XrefStream::kNone;
  if (objectEnd) *objectEnd = PdfStreamObjectEnd(b, p, PdfValue(dict, "/Length"));
  const std::vector<uint64_t> w = PdfNumbers(PdfValue(dict, "/W"), 4);
  const std::vector<uint64_t> size = PdfNumbers(PdfValue(dict, "/Size"), 1);
  std::vector<uint64_t> index = PdfNumbers(PdfValue(dict, "/Index"), 2 * 4096);
  const std::vector<uint64_t> prevs = PdfNumbers(PdfValue(dict, "/Prev"), 1);
  if (!prevs.empty()) prev = prevs[0];
  if (w.size() != 3 || size.empty() || w[0] > 8 || w[1] > 8 || w[2] > 8 || index.size() % 2 != 0)
    return XrefStream::kNone;
  if (index.empty()) index = {0, size[0]};
  const uint64_t row = w[0] + w[1] + w[2];
  uint64_t rows = 0;
  for (size_t i = 1; i < index.size(); i += 2) rows += std::min<uint64_t>(index[i], kMaxSteps);
  if (row == 0 || rows > kMaxSteps - std::min<uint64_t>(places.size(), kMaxSteps)) return XrefStream::kNone;
  // Filter: none or Flate (alone, or alone in an array); rows as PNG rows (a filter byte before
  // each) or plain.
  std::string_view filter = PdfValue(dict, "/Filter");
  while (!filter.empty() && (filter.front() == '[' || IsPdfSpace(uint8_t(filter.front())))) filter.remove_prefix(1);
  while (!filter.empty() && IsPdfSpace(uint8_t(filter.back()))) filter.remove_suffix(1);
  const bool flate = filter == "/FlateDecode";
  if (!filter.empty() && !flate) return XrefStream::kUnread;
  const std::vector<uint64_t> predictor = PdfNumbers(PdfValue(dict, "/Predictor"), 1);
  const bool pngRows = !predictor.empty() && predictor[0] >= 10;
  if (!predictor.empty() && predictor[0] != 1 && !pngRows) return XrefStream::kUnread;
  const std::vector<uint64_t> columns = PdfNumbers(PdfValue(dict, "/Columns"), 1);
  if (pngRows && !columns.empty() && columns[0] != row) return XrefStream::kUnread;
  const uint64_t stride = row + (pngRows ? 1 : 0);
  if (rows > kMaxXrefStreamBytes / stride) return XrefStream::kNone;
  std::vector<uint8_t> packed, rowsData(size_t(rows * stride));
  if (flate) {
    // Unpacked a piece at a time, up to the rows the dictionary counts (more may follow) or the
    // stream's end; fewer rows are a stream that is not whole.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return XrefStream::kUnread;
    z.next_out = rowsData.data();
    z.avail_out = uInt(rowsData.size());
    for (uint64_t in = p; z.avail_out != 0 && in < b.size() && in - p < kMaxXrefStreamBytes;) {
      const uint64_t n = std::min<uint64_t>(kFormatWindow, b.size() - in);
      if (!b.Copy(in, n, packed)) break;
      in += n;
      z.next_in = packed.data();
      z.avail_in = uInt(n);
      const int r = inflate(&z, Z_NO_FLUSH);
      if (r != Z_OK) break;
    }
    const bool whole = z.avail_out == 0;
    inflateEnd(&z);
    if (!whole) return XrefStream::kNone;
  } else if (!b.Copy(p, rowsData.size(), rowsData)) {
    return XrefStream::kNone;
  }
  std::vector<uint8_t> above(size_t(row), 0), line(size_t(row), 0);
  uint64_t at = 0;
  for (size_t s = 0; s + 1 < index.size(); s += 2) {
    for (uint64_t i = 0; i < std::min<uint64_t>(index[s + 1], kMaxSteps); ++i, at += stride) {
      const uint8_t* src = rowsData.data() + at;
      if (pngRows) {
        const uint8_t kind = *src++;
        for (size_t k = 0; k < line.size(); ++k) {
          const int left = k ? line[k - 1] : 0, up = above[k], corner = k ? above[k - 1] : 0;
          int pred = 0;
          if (kind == 1) pred = left;
          else if (kind == 2) pred = up;
          else if (kind == 3) pred = (left + up) / 2;
          else if (kind == 4) {
            const int e = left + up - corner, pa = std::abs(e - left), pb = std::abs(e - up), pc = std::abs(e - corner);
            pred = (pa <= pb && pa <= pc) ? left : (pb <= pc ? up : corner);
          } else if (kind != 0) {
            return XrefStream::kNone;
          }
          line[k] = uint8_t(src[k] + pred);
        }
        above = line;
      } else {
        std::memcpy(line.data(), src, line.size());
      }
      auto field = [&](size_t from, uint64_t width) {
        uint64_t v = 0;
        for (uint64_t k = 0; k < width; ++k) v = v << 8 | line[from + k];
        return v;
      };
      const uint64_t type = w[0] == 0 ? 1 : field(0, w[0]);
      const uint64_t offset = field(size_t(w[0]), w[1]), generation = field(size_t(w[0] + w[1]), w[2]);
      if (type == 1 && offset != 0) places.push_back({offset, index[s] + i, generation});
    }
  }
  return XrefStream::kRead;
}

// The last cross-reference table before limit (a line "xref"), searched back at most 8 MiB;
// UINT64_MAX when there is none.
uint64_t FindXrefTableBefore(Bytes& b, uint64_t limit) {
  const uint64_t lowest = limit > (uint64_t(8) << 20) ? limit - (uint64_t(8) << 20) : 0;
  for (uint64_t p = limit; p > lowest + 4;) {
    --p;
    if (b.At(p) != 'f' || !b.Is(p - 3, "xref", 4)) continue;
    const uint64_t at = p - 3;
    if ((at == 0 || b.At(at - 1) == '\n' || b.At(at - 1) == '\r') && at + 4 < b.size() && IsPdfSpace(b.At(at + 4)))
      return at;
  }
  return UINT64_MAX;
}

// The last cross-reference stream object before limit (an object whose dictionary names the
// type /XRef), searched back at most 8 MiB; UINT64_MAX when there is none.
uint64_t FindXrefStreamBefore(Bytes& b, uint64_t limit) {
  const uint64_t lowest = limit > (uint64_t(8) << 20) ? limit - (uint64_t(8) << 20) : 0;
  for (uint64_t p = std::min(limit, b.size()); p > lowest + 5 && b.Ok();) {
    --p;
    if (b.At(p) != '/' || !b.Is(p, "/XRef", 5) || (p + 5 < b.size() && std::isalnum(b.At(p + 5)))) continue;
    // The "N G obj" its dictionary belongs to.
    const uint64_t low = p > 4096 ? p - 4096 : 0;
    uint64_t q = p;
    while (q > low + 3 && !b.Is(q - 3, "obj", 3)) --q;
    if (q <= low + 3) continue;
    uint64_t start = q - 3;
    for (int part = 0; part < 2; ++part) {
      while (start > 0 && IsPdfSpace(b.At(start - 1))) --start;
      while (start > 0 && b.At(start - 1) >= '0' && b.At(start - 1) <= '9') --start;
    }
    if (PdfObjectAt(b, start, UINT64_MAX, 0)) return start;
  }
  return UINT64_MAX;
}

// "%%EOF" at the end (blanks after it allowed), and the "startxref" before it naming a place
// that holds a cross-reference table ("xref") or stream ("N G obj"). Each table, and those of
// the updates before it (named by /Prev), must put every object in use where its "N G obj"
// stands: a file cut and joined with other bytes keeps its end and its tables, but its objects
// from the cut on are not where they say. Cross-reference streams are read where they are
// packed with Flate, as writers pack them.
FormatEnd CheckPdf(Bytes& b, uint64_t& breakAt) {
  const uint64_t tail = std::min<uint64_t>(b.size(), 1024);
  const uint64_t from = b.size() - tail;
  uint64_t end = b.size();
  while (end > from && IsPdfSpace(b.At(end - 1))) --end;
  if (!b.Ok() || end - from < 5 || !b.Is(end - 5, "%%EOF", 5)) return FormatEnd::kBroken;
  uint64_t at = UINT64_MAX;
  for (uint64_t p = end - 5; p >= from + 9 && p > from; --p)
    if (b.Is(p - 9, "startxref", 9)) {
      at = p;
      break;
    }
  if (at == UINT64_MAX) return FormatEnd::kBroken;
  const uint64_t pointer = at - 9;
  while (at < end && IsPdfSpace(b.At(at))) ++at;
  uint64_t offset = 0;
  if (!PdfNumber(b, at, 19, offset)) return FormatEnd::kBroken;
  std::vector<PdfObjectPlace> places;
  std::vector<uint64_t> sections;
  bool hold = true;
  // The section that lies last in the file, and where its trailer ("trailer" of a table) or its
  // object's end (a stream) stands: the final pointer follows it.
  uint64_t lastSection = 0, lastTrailer = UINT64_MAX, lastObjectEnd = UINT64_MAX;
  for (uint64_t section = offset; section != UINT64_MAX;) {
    // A /Prev that leads back to a section already read, or more updates than writers make.
    if (sections.size() == 256 || std::find(sections.begin(), sections.end(), section) != sections.end())
      return FormatEnd::kBroken;
    sections.push_back(section);
    uint64_t prev = UINT64_MAX, trailerAt = UINT64_MAX, objectEnd = UINT64_MAX;
    if (section < b.size() && ReadXrefTable(b, section, places, prev, &trailerAt)) {
      if (section >= lastSection) {
        lastSection = section;
        lastTrailer = trailerAt;
        lastObjectEnd = UINT64_MAX;
      }
      section = prev;
      continue;
    }
    const XrefStream stream =
        section < b.size() ? ReadXrefStream(b, section, places, prev, &objectEnd) : XrefStream::kNone;
    if (stream != XrefStream::kNone && section >= lastSection) {
      lastSection = section;
      lastTrailer = UINT64_MAX;
      lastObjectEnd = objectEnd;
    }
    if (stream == XrefStream::kRead) {
      section = prev;
      continue;
    }
    if (stream == XrefStream::kUnread) break;
    // The section is not where its pointer says: bytes before it are another file's or
    // missing. The last table before the final pointer still says where the objects should
    // stand; with no table at all, nothing tells where the break lies.
    hold = false;
    if (sections.size() == 1) {
      places.clear();
      // An object stands at the pointer but reads as no cross-reference stream (other bytes
      // joined inside it): the file holds up to it.
      if (section < b.size() && PdfObjectAt(b, section, UINT64_MAX, 0)) {
        breakAt = std::min(breakAt, section);
        break;
      }
      const uint64_t table = FindXrefTableBefore(b, pointer);
      if (table == UINT64_MAX || !ReadXrefTable(b, table, places, prev)) {
        places.clear();
        const uint64_t stream = FindXrefStreamBefore(b, pointer);
        if (stream == UINT64_MAX || ReadXrefStream(b, stream, places, prev) != XrefStream::kRead)
          return FormatEnd::kBroken;
      }
    }
    // A pointer to the file's first byte, where its header stands, is a number read wrong (its
    // digits zeroed), not a place the file moved from: the objects alone say where it breaks.
    if (section != 0) breakAt = std::min(breakAt, section);
    break;
  }
  // The last section's trailer, or its stream object, runs on to the final pointer without a
  // byte between that is not its own: a file cut behind its last table and joined with other
  // bytes keeps its pointer, its table and every object in place.
  if (hold && lastTrailer != UINT64_MAX) {
    uint64_t q = lastTrailer + 7;
    SkipPdfSpaceAndComments(b, q);
    const bool closes = SkipPdfDictionary(b, q);
    SkipPdfSpaceAndComments(b, q);
    if (!closes || q != pointer) {
      hold = false;
      breakAt = std::min(breakAt, lastTrailer);
    }
  } else if (hold && lastObjectEnd != UINT64_MAX) {
    uint64_t q = lastObjectEnd;
    if (q != 0) SkipPdfSpaceAndComments(b, q);
    if (q != pointer) {
      hold = false;
      breakAt = std::min(breakAt, lastObjectEnd != 0 ? lastObjectEnd : lastSection);
    }
  }
  // Every object in use, in the order of their places; the first not found is the break.
  std::sort(places.begin(), places.end(),
            [](const PdfObjectPlace& x, const PdfObjectPlace& y) { return x.offset < y.offset; });
  // Some writers count a line end more or less before an object: a place a few bytes off still
  // names its object, while bytes of another file do not hold that very object there.
  auto near = [&](const PdfObjectPlace& place) {
    const uint64_t from = place.offset > 8 ? place.offset - 8 : 0;
    for (uint64_t q = from; q <= place.offset + 8 && q < b.size(); ++q)
      if ((q == 0 || IsPdfSpace(b.At(q - 1))) && PdfObjectAt(b, q, place.number, place.generation)) return true;
    return false;
  };
  for (const PdfObjectPlace& place : places) {
    if (place.offset < b.size() && (PdfObjectAt(b, place.offset, place.number, place.generation) || near(place)))
      continue;
    breakAt = std::min(breakAt, place.offset);
    hold = false;
    break;
  }
  return hold && b.Ok() ? FormatEnd::kCloses : FormatEnd::kBroken;
}

bool IsQuickTimeStart(Bytes& b) {
  static const char* const kFirst[] = {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot"};
  for (const char* type : kFirst)
    if (b.Is(4, type, 4)) return true;
  return false;
}

}  // namespace

namespace {

FormatEnd Judge(Bytes& b, uint64_t* breakAtOut) {
  uint64_t breakAt = UINT64_MAX;
  FormatEnd verdict = FormatEnd::kUnknown;
  if (b.At(0) == 0xFF && b.At(1) == 0xD8 && b.At(2) == 0xFF)
    verdict = CheckJpeg(b);
  else if (b.Is(0, "\x89PNG\r\n\x1a\n", 8))
    verdict = CheckPng(b);
  else if (b.Is(0, "%PDF-", 5))
    verdict = CheckPdf(b, breakAt);
  else if (b.Is(0, "PK\x03\x04", 4))
    verdict = CheckZipEnd(b);
  else if (IsQuickTimeStart(b))
    verdict = CheckQuickTime(b, breakAt);
  // A read that failed part-way judges nothing.
  if (!b.Ok() && verdict != FormatEnd::kUnknown) verdict = FormatEnd::kBroken;
  if (breakAtOut) *breakAtOut = verdict == FormatEnd::kBroken ? breakAt : UINT64_MAX;
  return verdict;
}

}  // namespace

FormatEnd CheckFormatEnd(const FormatByteSource& read, uint64_t size, uint64_t* breakAt) {
  if (breakAt) *breakAt = UINT64_MAX;
  if (size < 8) return FormatEnd::kUnknown;
  Bytes b(read, size);
  return Judge(b, breakAt);
}

FormatEnd CheckFormatEndInMemory(std::span<const uint8_t> bytes, uint64_t* breakAt) {
  if (breakAt) *breakAt = UINT64_MAX;
  if (bytes.size() < 8) return FormatEnd::kUnknown;
  Bytes b(bytes);
  return Judge(b, breakAt);
}

FormatEnd CheckRunsFormatEnd(const SectorSource& readSectors, const DataExtentList& extents, uint64_t size,
                             uint64_t* breakAt) {
  if (breakAt) *breakAt = UINT64_MAX;
  // Where each run begins in the file.
  std::vector<uint64_t> starts;
  uint64_t at = 0;
  for (const DataExtent& e : extents) {
    starts.push_back(at);
    at += std::min(e.sectorCount, (UINT64_MAX - at) / kSectorBytes) * kSectorBytes;
  }
  if (extents.empty() || at < size) return FormatEnd::kBroken;
  std::vector<uint8_t> sectors;
  const FormatByteSource read = [&](uint64_t offset, uint8_t* dst, uint64_t count) -> uint64_t {
    uint64_t done = 0;
    auto it = std::upper_bound(starts.begin(), starts.end(), offset);
    for (size_t i = size_t(it - starts.begin()) - 1; i < extents.size() && done < count; ++i) {
      const DataExtent& e = extents[i];
      if (IsHoleExtent(e) || IsUnreadableExtent(e)) return done;
      const uint64_t within = offset + done - starts[i];
      const uint64_t runBytes = i + 1 < starts.size() ? starts[i + 1] - starts[i] : at - starts[i];
      if (within >= runBytes) continue;
      const uint64_t n = std::min(runBytes - within, count - done);
      const uint64_t first = within / kSectorBytes, last = (within + n + kSectorBytes - 1) / kSectorBytes;
      sectors.resize(size_t(last - first) * kSectorBytes);
      if (!readSectors(sectors.data(), e.startLba + first, uint32_t(last - first))) return done;
      std::memcpy(dst + done, sectors.data() + within % kSectorBytes, n);
      done += n;
    }
    return done;
  };
  return CheckFormatEnd(read, size, breakAt);
}

FormatEnd CheckExtentsFormatEnd(DiskReader& reader, const DataExtentList& extents, uint64_t size, uint64_t* breakAt) {
  return CheckRunsFormatEnd(
      [&reader](uint8_t* dst, uint64_t lba, uint32_t count) { return reader.ReadSectors(dst, lba, count); }, extents,
      size, breakAt);
}

namespace {

enum class NamedStart : uint8_t { kNone, kJpeg, kPng, kZip };

// The format a name's extension gives, among those whose first bytes are fixed.
NamedStart StartOfName(const char16_t* name) {
  if (name == nullptr) return NamedStart::kNone;
  const char16_t* dot = nullptr;
  for (const char16_t* p = name; *p; ++p)
    if (*p == u'.') dot = p;
  if (dot == nullptr) return NamedStart::kNone;
  char ext[6] = {};
  for (int i = 0; i < 5; ++i) {
    const char16_t c = dot[1 + i];
    if (c == 0) break;
    if (c > 0x7F) return NamedStart::kNone;
    ext[i] = char(c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c);
    if (i == 4 && dot[6] != 0) return NamedStart::kNone;
  }
  static const std::pair<const char*, NamedStart> kNames[] = {
      {"jpg", NamedStart::kJpeg},  {"jpeg", NamedStart::kJpeg}, {"jpe", NamedStart::kJpeg},
      {"png", NamedStart::kPng},   {"zip", NamedStart::kZip},   {"docx", NamedStart::kZip},
      {"xlsx", NamedStart::kZip},  {"pptx", NamedStart::kZip},  {"odt", NamedStart::kZip},
      {"ods", NamedStart::kZip},   {"odp", NamedStart::kZip},   {"epub", NamedStart::kZip}};
  for (const auto& [text, kind] : kNames)
    if (std::strcmp(ext, text) == 0) return kind;
  return NamedStart::kNone;
}

}  // namespace

bool HeadDeniesName(const char16_t* name, const uint8_t* head, uint64_t n) {
  if (head == nullptr || n < 8) return false;
  switch (StartOfName(name)) {
    case NamedStart::kJpeg:
      return !(head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF);
    case NamedStart::kPng:
      return std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0;
    case NamedStart::kZip:
      // A local header, or the end record of an empty archive, or a spanned archive's mark.
      return !(head[0] == 'P' && head[1] == 'K' &&
               ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6) || (head[2] == 7 && head[3] == 8)));
    case NamedStart::kNone:
      break;
  }
  return false;
}

bool ExtentsHeadDeniesName(DiskReader& reader, const DataExtentList& extents, uint64_t size, const char16_t* name) {
  if (size < 8 || extents.empty() || StartOfName(name) == NamedStart::kNone) return false;
  const DataExtent& first = extents.front();
  if (first.sectorCount == 0 || IsHoleExtent(first) || IsUnreadableExtent(first)) return false;
  uint8_t sector[kSectorBytes];
  if (!reader.ReadSectors(sector, first.startLba, 1)) return false;
  return HeadDeniesName(name, sector, std::min<uint64_t>(size, kSectorBytes));
}
