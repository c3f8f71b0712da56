#include "deepscan/movsamplewalk.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "base/lereader.h"
#include "deepscan/h264decodecheck.h"

namespace {

constexpr uint64_t kSector = 512;
// A sample larger than this is not read whole for its check.
constexpr uint32_t kMaxCheckedSample = 0x800000;
// Video samples that must pass at a continuation (fewer where the file has fewer left).
constexpr size_t kContinuationSamples = 4;
// Pieces a video may be cut into before the walk gives up.
constexpr size_t kMaxPieces = 4096;
// Zeros in a row that mark a zeroed cluster next to a cut.
constexpr uint64_t kZeroRun = 64;
// A piece lost between two found ones (inside one unit's coded bytes) is looked for this far
// around them, and only when it is at most this long.
constexpr uint64_t kLostPieceWindow = 32u << 20;
constexpr uint64_t kMaxLostPiece = 4u << 20;
// The zeroed-cluster ends a search for a lost piece weighs, at most.
constexpr size_t kMaxLostPieceStarts = 4096;
// The sector boundaries a cut is chosen among, and the sound frames that choose it, at most.
constexpr uint64_t kMaxCutChoices = 8192;
// Sound frames that must check out before a track is taken for AAC, and that must pass together
// where the piece holding a file's last frames is looked for by them alone.
constexpr size_t kAacCheckFrames = 8;
constexpr size_t kTailPlaceFrames = 3;
// The cuts inside one video sample that are decoded, at most, and the alignment they need where
// the shift between the pieces allows it: clusters hold 4 KiB at least on the cards cameras
// write (a smaller cluster's cut is not found this way, and the choice falls back).
constexpr size_t kMaxDecodedCuts = 32;
constexpr int kDecodedCutAlignment = 12;
// The decoding that places one cut, and that follows one video, at most, weighed as the coded
// bytes of each way of making up the sample together with every sample from its key frame (the
// check decodes far less: the key frame once or twice, each way once or twice).
constexpr uint64_t kMaxDecodedPerCut = 64u << 20;
constexpr uint64_t kMaxDecodedPerVideo = 256u << 20;

uint64_t CeilSector(uint64_t v) { return (v + kSector - 1) / kSector * kSector; }

// The larger the power of two that divides a cut, the likelier it is a cluster boundary.
int Alignment(uint64_t c) { return c == 0 ? 64 : __builtin_ctzll(c); }

// Inside a coded unit three bytes 00 00 00, 00 00 01 or 00 00 02 never occur (the writer puts
// an escape byte into them); foreign bytes such as zero-filled clusters break that at once.
bool UnitBreakAt(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] <= 2; }

// The first byte of an AAC frame: a single or a channel-pair element with tag 0, or a fill.
bool LooksLikeAacStart(uint8_t b) { return b == 0x00 || b == 0x01 || b == 0x20 || b == 0x21 || b == 0xDE; }

// The last two bytes of an AAC frame: its last element is the END element (bits 111), followed
// by zero bits to the byte's end, so the last set bit closes a run of three.
bool AacFrameEndsWith(uint8_t prev, uint8_t last) {
  if (last == 0) return false;
  return (((uint32_t(prev) << 8 | last) >> __builtin_ctz(last)) & 7) == 7;
}

// Reads up to n bytes at pos, as far as the device gives them (to the end of the last sector
// it gives once a read fails); the count read.
size_t ReadUpTo(VideoByteSource& src, uint64_t pos, uint8_t* out, size_t n) {
  constexpr size_t kChunk = 65536;
  size_t done = 0;
  while (done < n) {
    const size_t take = std::min(kChunk, n - done);
    if (src.Read(pos + done, out + done, uint32_t(take))) {
      done += take;
      continue;
    }
    // Sector by sector up to the first that cannot be read (the steps follow the device's sectors).
    for (size_t step = 0; step < take;) {
      const uint64_t at = pos + done + step;
      const size_t part = std::min<size_t>(kSector - at % kSector, take - step);
      if (!src.Read(at, out + done + step, uint32_t(part))) return done + step;
      step += part;
    }
    return done + take;
  }
  return done;
}

// As ReadUpTo, but the sectors on the device that cannot be read are taken as bytes that no
// coded unit rules out (0xFF): they neither end the bytes read nor point at a cut.
size_t ReadThrough(VideoByteSource& src, uint64_t pos, uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    done += ReadUpTo(src, pos + done, out + done, n - done);
    if (done >= n) break;
    const uint64_t at = pos + done;
    const size_t part = std::min<size_t>(kSector - at % kSector, n - done);
    if (!src.Unreadable(at, part)) break;
    std::memset(out + done, 0xFF, part);
    done += part;
  }
  return done;
}

// The used ranges as one walk asks about them: whether a device range meets one. With asked,
// each range asked about is noted (past a bound, one range over the whole device stands for the
// rest).
class UsedAsk {
 public:
  UsedAsk(const UsedRanges& used, UsedRanges* asked) : used_(used), asked_(asked) {}
  // Whether [start, end) meets a used range.
  bool Meets(uint64_t start, uint64_t end) const {
    Note(start, end);
    for (const auto& r : used_)
      if (start < r.second && end > r.first) return true;
    return false;
  }
  bool Holds(uint64_t pos) const {
    Note(pos, pos + 1);
    for (const auto& r : used_)
      if (pos >= r.first && pos < r.second) return true;
    return false;
  }

 private:
  static constexpr size_t kMaxAsked = 1u << 20;
  void Note(uint64_t start, uint64_t end) const {
    if (!asked_ || asked_->size() > kMaxAsked) return;
    if (asked_->size() == kMaxAsked) {
      asked_->push_back({0, UINT64_MAX});
      return;
    }
    // An empty range (or one that wraps) is noted as running to the end: noting more than was
    // asked can only make a walk made ahead be walked again.
    asked_->push_back({start, end > start ? end : UINT64_MAX});
  }
  const UsedRanges& used_;
  UsedRanges* asked_;
};

// The one device position in the windows [lo, hi) where bytes bytes of coded data lie between
// zeroed clusters (kZeroRun zeros right before and right after), holding no three bytes a unit
// never holds; UINT64_MAX when there is none or more than one. Only sector starts are tried,
// and none that lies in used.
uint64_t FindLostPiece(VideoByteSource& src, const UsedAsk& used,
                       std::vector<std::pair<uint64_t, uint64_t>> windows, uint64_t bytes) {
  constexpr uint64_t kChunk = 1u << 20;
  std::sort(windows.begin(), windows.end());
  std::vector<uint64_t> starts;
  std::vector<uint8_t> buf(kChunk);
  uint64_t searched = 0;  // the device below this was searched in an earlier window
  for (const auto& [from, hi] : windows) {
    const uint64_t lo = std::max<uint64_t>({from / kSector * kSector, kSector, searched});
    // Chunks overlap by a sector, so the zeros before each sector start are in the chunk.
    for (uint64_t at = lo - kSector; at < hi; at += kChunk - kSector) {
      const size_t got = ReadUpTo(src, at, buf.data(), kChunk);
      for (size_t k = kSector; k + 3 <= got && at + k < hi; k += kSector) {
        bool zero = true;
        for (size_t j = k - kZeroRun; j < k && zero; ++j) zero = buf[j] == 0;
        if (!zero || UnitBreakAt(&buf[k])) continue;
        // Too many places to weigh: none is taken.
        if (starts.size() == kMaxLostPieceStarts) return UINT64_MAX;
        starts.push_back(at + k);
      }
      if (got < kChunk) break;
    }
    searched = std::max(searched, hi);
  }
  uint64_t found = UINT64_MAX;
  std::vector<uint8_t> piece(bytes + kZeroRun);
  for (const uint64_t p : starts) {
    if (ReadUpTo(src, p, piece.data(), piece.size()) != piece.size()) continue;
    bool ok = true;
    for (size_t k = 0; k + 3 <= bytes && ok; ++k) ok = !UnitBreakAt(&piece[k]);
    for (size_t k = bytes; k < piece.size() && ok; ++k) ok = piece[k] == 0;
    // Another video's bytes are not taken (asked last, of the places whose bytes fit).
    if (!ok || used.Meets(p, p + bytes)) continue;
    if (found != UINT64_MAX) return UINT64_MAX;  // two fit: neither is taken
    found = p;
  }
  return found;
}

struct Mapping {
  uint64_t fileOffset, device;
  bool Place(uint64_t offset, uint64_t& pos) const {
    if (offset < fileOffset) return false;
    return !__builtin_add_overflow(device, offset - fileOffset, &pos);
  }
};

bool SampleAt(VideoByteSource& src, const Mapping& m, const QtSample& s) {
  uint64_t pos = 0, checked = 0, failed = 0;
  return m.Place(s.offset, pos) && CheckVideoSample(src, pos, s.size, checked, failed);
}

bool AacAt(VideoByteSource& src, const Mapping& m, const QtSample& s) {
  uint64_t pos = 0;
  uint8_t b = 0;
  return s.size != 0 && m.Place(s.offset, pos) && src.Read(pos, &b, 1) && LooksLikeAacStart(b);
}

// As AacAt, but a frame whose first byte the device cannot give passes: the piece that holds it
// is taken to run on through the sectors it cannot read.
bool AacAtOrUnreadable(VideoByteSource& src, const Mapping& m, const QtSample& s) {
  uint64_t pos = 0;
  uint8_t b = 0;
  if (s.size == 0 || !m.Place(s.offset, pos)) return false;
  if (src.Read(pos, &b, 1)) return LooksLikeAacStart(b);
  return src.Unreadable(pos, 1);
}

// The end of an AAC frame where m places it (its last two bytes; a frame of one byte is its END
// element alone).
bool AacEndAt(VideoByteSource& src, const Mapping& m, const QtSample& s) {
  uint64_t pos = 0;
  uint8_t b[2] = {0, 0};
  if (s.size == 0 || !m.Place(s.offset + s.size - std::min<uint32_t>(s.size, 2), pos)) return false;
  if (s.size == 1) return src.Read(pos, b + 1, 1) && AacFrameEndsWith(0, b[1]);
  return src.Read(pos, b, 2) && AacFrameEndsWith(b[0], b[1]);
}

// A whole AAC frame where m places it: its first element and its END element.
bool AacFrameAt(VideoByteSource& src, const Mapping& m, const QtSample& s) {
  return AacAt(src, m, s) && AacEndAt(src, m, s);
}

// The one place within the windows where every frame passes as an AAC frame (and the frame
// given as ended there ends as one), as the device position of the first frame's first byte;
// UINT64_MAX when there is none or more than one. A piece starts at a sector boundary, so the
// first frame is looked for at its own offset inside each sector; no place inside used is taken.
uint64_t FindFramesPlace(VideoByteSource& src, const UsedAsk& used,
                         std::vector<std::pair<uint64_t, uint64_t>> windows, const std::vector<QtSample>& frames,
                         const QtSample* endedHere) {
  constexpr uint64_t kChunk = 1u << 20;
  if (frames.empty()) return UINT64_MAX;
  const QtSample& first = frames.front();
  const uint64_t from = endedHere ? endedHere->offset + endedHere->size - std::min<uint32_t>(endedHere->size, 2)
                                  : first.offset;
  const uint64_t to = frames.back().offset + frames.back().size;
  std::sort(windows.begin(), windows.end());
  std::vector<uint8_t> buf(kChunk);
  uint64_t searched = 0, found = UINT64_MAX;
  for (const auto& [lo, hi] : windows) {
    for (uint64_t at = std::max(lo / kSector * kSector, searched); at < hi; at += kChunk) {
      const size_t got = ReadUpTo(src, at, buf.data(), kChunk);
      for (size_t k = first.offset % kSector; k < got && at + k < hi; k += kSector) {
        // The mapping starts at the first byte checked, which may lie before the first frame.
        if (!LooksLikeAacStart(buf[k]) || at + k < first.offset - from) continue;
        const Mapping m{from, at + k - (first.offset - from)};
        uint64_t start = 0, end = 0;
        if (!m.Place(from, start) || !m.Place(to, end)) continue;
        bool ok = !endedHere || AacEndAt(src, m, *endedHere);
        for (size_t f = 0; f < frames.size() && ok; ++f) ok = AacFrameAt(src, m, frames[f]);
        ok = ok && !used.Meets(start, end);
        if (!ok) continue;
        if (found != UINT64_MAX) return UINT64_MAX;  // two fit: neither is taken
        found = at + k;
      }
      if (got < kChunk) break;
    }
    searched = std::max(searched, hi);
  }
  return found;
}

// Reads the file's bytes [offset, offset + n): those below from where the pieces place them,
// the rest where after places them.
bool ReadFileBytes(VideoByteSource& src, const std::vector<WalkPiece>& pieces, uint64_t from, const Mapping& after,
                   uint64_t offset, uint8_t* out, uint64_t n) {
  while (n > 0) {
    uint64_t pos = 0, take = n;
    if (offset >= from) {
      if (!after.Place(offset, pos)) return false;
    } else {
      size_t p = pieces.size();
      while (p > 0 && pieces[p - 1].fileOffset > offset) --p;
      if (p == 0 || !Mapping{pieces[p - 1].fileOffset, pieces[p - 1].device}.Place(offset, pos)) return false;
      const uint64_t end = std::min(from, p < pieces.size() ? pieces[p].fileOffset : UINT64_MAX);
      take = std::min(n, end - offset);
    }
    if (ReadUpTo(src, pos, out, size_t(take)) != take) return false;
    out += take;
    offset += take;
    n -= take;
  }
  return true;
}

// Which way of making up the video sample video[v] decodes cleanly after the last sync sample
// before it (read where the pieces place it): taking its bytes from each cut of cuts on where
// next places them, or (whole) taking it wholly where the pieces place it. The index into cuts
// of the one that does, cuts.size() when only the whole sample does; SIZE_MAX when none or
// several do, or the run from the sync sample is too long to decode. The cuts at the likeliest
// cluster boundary (their alignment, up to alignCap, the highest) and the whole sample are
// decoded first: one of them that alone decodes cleanly is taken; otherwise the other cuts are
// decoded too, and the one way of all that decodes cleanly is taken. The decoding is taken from
// budget; none is done when it would be more than the budget holds.
size_t DecodedCut(VideoByteSource& src, const SampleWalkInput& in, const std::vector<uint32_t>& video, size_t v,
                  const std::vector<WalkPiece>& pieces, const Mapping& next, const std::vector<uint64_t>& cuts,
                  bool whole, int alignCap, uint64_t& budget) {
  size_t first = v;
  while (!in.samples[video[first]].sync) {
    if (first == 0 || v - first + 1 >= kMaxDecodeSamples) return SIZE_MAX;
    --first;
  }
  uint64_t bytes = 0;
  for (size_t k = first; k <= v; ++k) bytes += in.samples[video[k]].size;
  const uint64_t work = bytes * (cuts.size() + (whole ? 1 : 0));
  if (bytes > kMaxDecodeBytes || work > kMaxDecodedPerCut || work > budget) return SIZE_MAX;
  budget -= work;
  std::vector<uint8_t> key;
  if (first < v) {
    const QtSample& k = in.samples[video[first]];
    key.resize(k.size);
    if (!ReadFileBytes(src, pieces, UINT64_MAX, next, k.offset, key.data(), k.size)) return SIZE_MAX;
  }
  const QtSample& s = in.samples[video[v]];
  int top = -1;
  for (const uint64_t c : cuts) top = std::max(top, std::min(Alignment(c), alignCap));
  // The ways of one stage (indices into cuts, cuts.size() for the whole sample), read and
  // decoded: the indices of those that decode cleanly.
  auto cleanWays = [&](bool likeliest) {
    std::vector<std::vector<uint8_t>> ways;
    std::vector<size_t> wayOf;
    for (size_t i = 0; i < cuts.size() + (whole ? 1 : 0); ++i) {
      const bool atTop = i == cuts.size() || std::min(Alignment(cuts[i]), alignCap) == top;
      if (atTop != likeliest) continue;
      const uint64_t c = i < cuts.size() ? cuts[i] : UINT64_MAX;
      const Mapping after = i < cuts.size() ? Mapping{c, next.device + c - next.fileOffset} : next;
      std::vector<uint8_t> mine(s.size);
      if (!ReadFileBytes(src, pieces, c, after, s.offset, mine.data(), s.size)) continue;
      ways.push_back(std::move(mine));
      wayOf.push_back(i);
    }
    std::vector<size_t> out;
    if (ways.empty()) return out;
    const std::vector<std::span<const uint8_t>> spans(ways.begin(), ways.end());
    const std::vector<bool> clean = in.decodesClean(key, spans);
    for (size_t w = 0; w < clean.size() && w < wayOf.size(); ++w)
      if (clean[w]) out.push_back(wayOf[w]);
    return out;
  };
  std::vector<size_t> found = cleanWays(true);
  if (found.size() == 1) return found[0];
  const std::vector<size_t> others = cleanWays(false);
  found.insert(found.end(), others.begin(), others.end());
  return found.size() == 1 ? found[0] : SIZE_MAX;  // two decode: neither is taken
}

}  // namespace

bool IsSampleStartAt(std::span<const uint8_t> bytes) {
  LeReader p(bytes);
  if (!p.Has(0, 5) || p.U8(0) != 0 || p.U8(1) >= 0x10) return false;
  const uint32_t length = p.Be32(0);
  if (length < 16) return false;
  switch (p.U8(4)) {
    case 0x01: case 0x21: case 0x41: case 0x61: case 0x05: case 0x25: case 0x45: case 0x65: case 0x06:
      return true;
    default:
      return false;
  }
}

bool CheckVideoSample(VideoByteSource& src, uint64_t pos, uint32_t size, uint64_t& checked, uint64_t& failedAt) {
  checked = 0;
  failedAt = 0;
  if (size < 5 || size > kMaxCheckedSample) return false;
  // Only the unit headers are read, each where the one before it says: a sample that runs past
  // the device's end (a piece cut at the end of an image) fails at the first header it cannot
  // read, as it fails at a header that foreign bytes break.
  uint64_t at = 0;
  while (at < size) {
    failedAt = at;
    uint8_t h[5];
    uint64_t where = 0;
    if (size - at < 5 || __builtin_add_overflow(pos, at, &where) || !src.Read(where, h, 5)) return false;
    const uint64_t length = LeReader(h, sizeof h).Be32(0);
    // The unit header's forbidden bit is 0; a unit holds its header byte at least.
    if (length == 0 || (h[4] & 0x80) != 0 || length > size - at - 4) return false;
    checked = at + 5;
    at += 4 + length;
  }
  return true;
}

bool VideoSampleBytesClean(VideoByteSource& src, uint64_t pos, uint32_t size) {
  if (size < 5 || size > kMaxCheckedSample) return false;
  std::vector<uint8_t> bytes(size);
  if (!src.Read(pos, bytes.data(), size)) return false;
  LeReader r(bytes.data(), bytes.size());
  for (uint64_t at = 0; at < size;) {
    if (size - at < 5) return false;
    const uint64_t length = r.Be32(size_t(at));
    if (length == 0 || length > size - at - 4) return false;
    for (uint64_t k = at + 4; k + 3 <= at + 4 + length; ++k)
      if (UnitBreakAt(&bytes[k])) return false;
    at += 4 + length;
  }
  return true;
}

SampleStartIndex IndexSampleStarts(const std::vector<uint64_t>& starts) {
  SampleStartIndex index;
  index.bySector.assign(kSector, {});
  for (uint64_t p : starts) index.bySector[p % kSector].push_back(p);
  return index;
}

namespace {

// Whether the sound frames of the file read as AAC frames: every one before the last video
// sample that lies wholly inside one of the pieces passes, and there are enough of them to tell
// (a track of another coding, or an encoder that begins its frames otherwise, is not checked).
bool AacTrackChecks(VideoByteSource& src, const SampleWalkInput& in, const std::vector<uint32_t>& sound,
                    uint64_t lastVideo, const std::vector<WalkPiece>& pieces) {
  size_t passed = 0;
  for (size_t k : sound) {
    const QtSample& s = in.samples[k];
    if (s.offset >= lastVideo) break;
    size_t p = pieces.size();
    while (p > 0 && pieces[p - 1].fileOffset > s.offset) --p;
    if (p == 0 || (p < pieces.size() && s.offset + s.size > pieces[p].fileOffset)) continue;
    if (!AacFrameAt(src, Mapping{pieces[p - 1].fileOffset, pieces[p - 1].device}, s)) return false;
    ++passed;
  }
  return passed >= kAacCheckFrames;
}

}  // namespace

bool WalkVideoSamples(const SampleWalkInput& in, const SampleStartIndex& starts, const UsedRanges& usedRanges,
                      VideoByteSource& src, std::vector<WalkPiece>& pieces, UsedRanges* asked,
                      bool* metUnreadable) {
  const UsedAsk used(usedRanges, asked);
  bool unreadable = false;
  if (metUnreadable) *metUnreadable = false;
  struct Report {
    bool& from;
    bool* to;
    ~Report() {
      if (to) *to = from;
    }
  } report{unreadable, metUnreadable};
  pieces.assign(1, {0, in.fileStart});
  if (in.fileStart % kSector != 0) return false;
  // The samples of each track by their index (4 bytes each, a moov lists millions), counted
  // first so that the lists are not grown by doubling.
  if (in.samples.size() > UINT32_MAX) return false;
  const size_t videoCount = size_t(std::count_if(in.samples.begin(), in.samples.end(),
                                                 [](const QtSample& s) { return s.track == kQtTrackVideo; }));
  std::vector<uint32_t> video, sound;
  video.reserve(videoCount);
  sound.reserve(in.samples.size() - videoCount);
  for (size_t i = 0; i < in.samples.size(); ++i)
    (in.samples[i].track == kQtTrackVideo ? video : sound).push_back(uint32_t(i));
  if (video.empty()) return false;

  Mapping cur{0, in.fileStart};
  uint64_t good = in.checkedTo;  // file bytes below this lie where the current pieces put them
  bool goodInUnit = false;       // good lies just past a passed unit header, inside its unit
  uint64_t decodeBudget = kMaxDecodedPerVideo;
  // A cut at file offset c between the current piece and the next one (next), which bytes up to
  // file offset to placed: where the current piece holds sectors between the two that cannot be
  // read, the file may well have run on through them; where the next one holds such sectors in
  // the bytes from good to the cut, it may well have begun before them. (Bounded as the cut
  // choices are.)
  auto cutAtUnreadable = [&](uint64_t c, uint64_t to, const Mapping* next) {
    constexpr uint64_t kReach = kMaxCutChoices * kSector;
    uint64_t at = 0;
    if (to > c && cur.Place(c, at) && src.Unreadable(at, std::min(to - c, kReach))) unreadable = true;
    const uint64_t from = c - std::min(c - std::min(good, c), kReach);
    if (next && from < c && next->fileOffset >= from && next->device >= next->fileOffset - from &&
        src.Unreadable(next->device - (next->fileOffset - from), c - from))
      unreadable = true;
  };

  // The cut between good and limit (a sector boundary) that the sound samples confirm best,
  // given the mapping after it; UINT64_MAX when there is none. With decode, a cut inside a video
  // sample is held to the one under which the sample decodes cleanly, where exactly one does
  // (decoding costs, so it is done for the next piece's chosen place only).
  auto chooseCut = [&](uint64_t limit, const Mapping& next, int* cleanOut = nullptr, int* scoreOut = nullptr,
                       uint64_t* zeroRunsOut = nullptr, bool decode = false) {
    uint64_t best = UINT64_MAX;
    if (limit < CeilSector(good) || (limit - CeilSector(good)) / kSector > kMaxCutChoices) return best;
    // The sound frames between the two: under the right cut, each lies where its mapping says.
    std::vector<const QtSample*> between;
    for (size_t k : sound) {
      const QtSample& s = in.samples[k];
      if (s.offset < good) continue;
      if (s.offset > limit || between.size() >= kMaxCutChoices) break;
      between.push_back(&s);
    }
    // The coded unit the cut lies in, from good to its end as its length gives it: read as the
    // current piece places it and as the next one does. A cut is clean when the bytes it takes
    // from each (and the few across it) hold none of the sequences a unit never holds.
    std::vector<uint8_t> mine, theirs;
    size_t mineEnd = 0;      // the bytes of mine the device holds
    size_t theirsStart = 0;  // the first byte of theirs the device holds
    if (goodInUnit && good >= 5) {
      uint64_t at = 0, q = 0;
      uint8_t len[4];
      uint64_t unitEnd = good;
      if (cur.Place(good - 5, at) && src.Read(at, len, 4)) unitEnd = good - 1 + LeReader(len, sizeof len).Be32(0);
      unitEnd = std::min({unitEnd, good + kMaxCheckedSample, limit + 4});
      // The next piece's reading of the unit starts at the device's start where the piece lies
      // that close to it: it gives no bytes before, and no cut lies before them.
      bool placed = true;
      if (good >= next.fileOffset)
        placed = !__builtin_add_overflow(next.device, good - next.fileOffset, &q);
      else if (next.device >= next.fileOffset - good)
        q = next.device - (next.fileOffset - good);
      else
        theirsStart = (next.fileOffset - good) - next.device;
      if (unitEnd > good && theirsStart < unitEnd - good && placed && cur.Place(good, at)) {
        mine.resize(unitEnd - good);
        theirs.assign(mine.size(), 0xFF);
        // The current piece cannot run past the device's end: a cut lies before the bytes it
        // cannot give. A unit that the next piece cannot give whole gives nothing to weigh.
        // Sectors that cannot be read end neither: the file may run on through them.
        mineEnd = ReadThrough(src, at, mine.data(), mine.size());
        if (mineEnd == 0 || ReadThrough(src, q, theirs.data() + theirsStart, theirs.size() - theirsStart) !=
                                theirs.size() - theirsStart)
          mine.clear(), theirs.clear(), theirsStart = 0;
      }
    }
    const size_t n = mine.size();
    // firstMine: the first break in the current piece's reading; lastTheirs: the last in the
    // next piece's (each as the offset of its first byte from good).
    size_t firstMine = SIZE_MAX, lastTheirs = SIZE_MAX;
    for (size_t k = 0; k + 3 <= mineEnd; ++k)
      if (UnitBreakAt(&mine[k])) {
        firstMine = k;
        break;
      }
    for (size_t k = n >= 3 ? n - 3 + 1 : 0; k-- > theirsStart;)
      if (UnitBreakAt(&theirs[k])) {
        lastTheirs = k;
        break;
      }
    // Where a run of zeros (a zeroed cluster, at least kZeroRun bytes) ends right at a sector
    // boundary on the next piece's side, or begins right at one on the current piece's side,
    // that boundary is where the foreign bytes meet the file's: the cut the bytes themselves
    // point at. (A few zeros are no such run: another file's header may begin with them.)
    auto zeros = [](const std::vector<uint8_t>& v, uint64_t from, uint64_t to) {
      if (to > v.size() || from > to) return false;
      for (uint64_t k = from; k < to; ++k)
        if (v[k] != 0) return false;
      return true;
    };
    uint64_t tightTheirs = UINT64_MAX;
    if (lastTheirs != SIZE_MAX) {
      const uint64_t c = CeilSector(good + lastTheirs + 1);
      if (good + lastTheirs + 3 >= c && c - good >= kZeroRun && zeros(theirs, c - good - kZeroRun, c - good))
        tightTheirs = c;
    }
    uint64_t tightMine = UINT64_MAX;
    if (firstMine != SIZE_MAX) {
      const uint64_t c = (good + firstMine + 2) / kSector * kSector;
      if (c >= good + firstMine && c - good + kZeroRun <= mineEnd && zeros(mine, c - good, c - good + kZeroRun))
        tightMine = c;
    }
    auto clean = [&](uint64_t c) {
      if (n == 0) return true;
      const uint64_t cut = c - good;  // bytes taken from the current piece
      if (cut > n) return firstMine == SIZE_MAX && mineEnd == n;
      if (cut > mineEnd || cut < theirsStart) return false;
      if (firstMine != SIZE_MAX && firstMine + 3 <= cut) return false;
      if (lastTheirs != SIZE_MAX && lastTheirs >= cut) return false;
      // The sequences across the cut: two bytes on either side.
      for (uint64_t k = cut >= 2 ? cut - 2 : 0; k < cut && k + 3 <= n; ++k) {
        uint8_t t[3];
        for (int j = 0; j < 3; ++j) t[j] = k + j < cut ? mine[k + j] : theirs[k + j];
        if (UnitBreakAt(t)) return false;
      }
      return true;
    };
    // A cluster holds as many bytes as the shift between the two pieces is a multiple of, at most:
    // a cut's alignment beyond that says nothing.
    const uint64_t shiftNext = next.device - next.fileOffset, shiftCur = cur.device - cur.fileOffset;
    const uint64_t shift = shiftNext > shiftCur ? shiftNext - shiftCur : shiftCur - shiftNext;
    const int alignCap = Alignment(shift);
    // Where the cut lies inside one video sample's coded units, the bytes cannot tell a cut from
    // its neighbours among foreign compressed data, but the sample decodes cleanly only under the
    // right one: when exactly one of the ways to make it up does, the cut is held to it.
    uint64_t onlyCut = UINT64_MAX, wholeFrom = 0;
    if (decode && in.decodesClean && goodInUnit) {
      size_t v = video.size();
      while (v > 0 && in.samples[video[v - 1]].offset >= good) --v;
      const QtSample* V = v > 0 ? &in.samples[video[v - 1]] : nullptr;
      if (V && good <= V->offset + V->size) {
        const uint64_t vEnd = V->offset + V->size;
        auto usable = [&](uint64_t c) { return c > cur.fileOffset && c + next.device >= next.fileOffset; };
        std::vector<uint64_t> cuts;
        for (uint64_t c = CeilSector(good); c < vEnd && c <= limit && cuts.size() <= kMaxDecodedCuts; c += kSector)
          if (usable(c) && Alignment(c) >= std::min(alignCap, kDecodedCutAlignment) && clean(c)) cuts.push_back(c);
        const uint64_t firstAfter = std::max(CeilSector(good), CeilSector(vEnd));
        const bool whole = firstAfter <= limit && usable(firstAfter);
        if (!cuts.empty() && cuts.size() + whole >= 2 && cuts.size() <= kMaxDecodedCuts) {
          const size_t r = DecodedCut(src, in, video, v - 1, pieces, next, cuts, whole, alignCap, decodeBudget);
          if (r < cuts.size()) onlyCut = cuts[r];
          else if (r == cuts.size()) wholeFrom = vEnd;
        }
      }
    }
    int bestClean = -1, bestTight = -1, bestScore = -1, bestAlign = -1;
    for (uint64_t c = CeilSector(good); c <= limit; c += kSector) {
      if (c <= cur.fileOffset || c + next.device < next.fileOffset) continue;
      if ((onlyCut != UINT64_MAX && c != onlyCut) || c < wholeFrom) continue;
      const Mapping after{c, next.device + c - next.fileOffset};
      const int isClean = clean(c) ? 1 : 0;
      int score = 0;
      for (const QtSample* s : between)
        score += (s->offset < c ? AacAtOrUnreadable(src, cur, *s) : AacAt(src, after, *s)) ? 1 : 0;
      const int align = std::min(Alignment(c), alignCap);
      const int tight = isClean && (c == tightTheirs || c == tightMine) ? 1 : 0;
      // The clean cut first, then the one foreign bytes meet, then the one the sound frames
      // confirm best, then the likeliest cluster boundary; among equals the latest, which keeps
      // the current piece running as far as the bytes allow, as the file lies when it is read
      // straight on.
      if (std::tie(isClean, tight, score, align) >= std::tie(bestClean, bestTight, bestScore, bestAlign)) {
        best = c;
        bestClean = isClean;
        bestTight = tight;
        bestScore = score;
        bestAlign = align;
      }
    }
    if (zeroRunsOut) zeroRunsOut[0] = tightMine, zeroRunsOut[1] = tightTheirs;
    if (cleanOut) *cleanOut = bestClean;
    if (scoreOut) *scoreOut = bestScore;
    return best;
  };

  for (size_t vi = 0; vi < video.size();) {
    const QtSample& s = in.samples[video[vi]];
    uint64_t pos = 0, checked = 0, failed = 0;
    if (!cur.Place(s.offset, pos)) return false;
    if (CheckVideoSample(src, pos, s.size, checked, failed)) {
      if (s.offset + checked > good) good = s.offset + checked, goodInUnit = true;
      ++vi;
      continue;
    }
    // A header the device cannot give is no cut: the piece is taken to run on through it (the
    // bytes checked stay where they were: a cut found later may still lie before it), and what
    // the walk makes is no longer the file whole.
    if (src.Unreadable(pos + failed, std::min<uint64_t>(5, s.size - std::min<uint64_t>(failed, s.size)))) {
      unreadable = true;
      ++vi;
      continue;
    }
    if (pieces.size() >= kMaxPieces) return false;
    const uint64_t failAt = s.offset + failed;
    if (failed != 0 && s.offset + checked > good) good = s.offset + checked, goodInUnit = true;
    if (starts.bySector.size() != kSector) return false;
    // A header inside the sample failed: the rest of the sample from it lies in the next piece,
    // whose place the candidate unit starts give. The rest must be a run of units that ends
    // exactly at the sample's end (a length of 32 bits that foreign bytes match by chance once
    // in billions), so a piece is found even when it ends before the next sample starts (the
    // tail of a frame of several slices); the video samples after it only rank the places.
    if (failed != 0) {
      const uint64_t rest = s.size - failed;
      const uint64_t limit = failAt + 4;
      uint64_t best = UINT64_MAX, bestCut = UINT64_MAX, bestChecked = 0;
      std::tuple<size_t, int, int> bestRank{0, -1, -1};
      for (uint64_t x : starts.bySector[failAt % kSector]) {
        uint64_t here = 0, restChecked = 0, restFailed = 0;
        if (cur.Place(failAt, here) && here == x) continue;
        if (!CheckVideoSample(src, x, uint32_t(rest), restChecked, restFailed)) continue;
        // Another video's bytes are not taken. (Asked only of the places whose bytes fit: what a
        // walk asks of the used ranges decides whether a walk made ahead still holds.)
        if (used.Holds(x)) continue;
        const Mapping next{failAt, x};
        size_t run = 1;
        for (size_t k = vi + 1; k < video.size() && k <= vi + kContinuationSamples; ++k, ++run)
          if (!SampleAt(src, next, in.samples[video[k]])) break;
        if (run < std::get<0>(bestRank)) continue;
        int clean = -1, score = -1;
        const uint64_t c = chooseCut(limit, next, &clean, &score);
        if (c == UINT64_MAX || clean == 0) continue;
        const std::tuple<size_t, int, int> rank{run, clean, score};
        if (rank > bestRank) {
          best = x;
          bestCut = c;
          bestChecked = restChecked;
          bestRank = rank;
        }
      }
      if (best != UINT64_MAX) {
        int clean = -1;
        const uint64_t c = chooseCut(limit, Mapping{failAt, best}, &clean, nullptr, nullptr, true);
        if (c != UINT64_MAX && clean == 1) bestCut = c;
      }
      if (best != UINT64_MAX && bestCut + best >= failAt) {
        const Mapping next{failAt, best};
        cutAtUnreadable(bestCut, failAt + 5, &next);
        cur = {bestCut, best + bestCut - failAt};
        pieces.push_back({cur.fileOffset, cur.device});
        good = failAt + bestChecked;
        goodInUnit = true;
        ++vi;
        continue;
      }
    }
    // The first video sample wholly after the cut: this one when its first header failed.
    size_t anchor = failed == 0 ? vi : vi + 1;
    if (anchor >= video.size()) return false;
    const QtSample& a = in.samples[video[anchor]];
    const uint64_t limit = std::min<uint64_t>(failAt + 4, a.offset);
    if (CeilSector(good) > limit) return false;
    // The anchor sample must pass whole where a candidate puts it (its unit lengths fill its
    // size exactly); of several places, the one where most of the samples after it pass too.
    // The piece may be shorter than those samples, so they only rank the places.
    uint64_t best = UINT64_MAX, bestCut = UINT64_MAX;
    // A place ranks by the video samples that pass there, then by whether a cut exists that
    // takes no bytes a coded unit never holds, then by the sound frames that the cut confirms.
    std::tuple<size_t, int, int> bestRank{0, -1, -1};
    // The place whose samples pass best but that no single cut joins, where a zero run ends the
    // current piece's bytes and another begins the next one's: a piece between them is lost.
    uint64_t gapPlace = UINT64_MAX, gapRuns[2] = {UINT64_MAX, UINT64_MAX};
    size_t gapRun = 0;
    for (uint64_t x : starts.bySector[a.offset % kSector]) {
      if (x < a.offset - std::min<uint64_t>(a.offset, limit)) continue;
      // The place that just failed is not taken, nor another video's bytes (asked last, of the
      // places whose bytes fit).
      uint64_t here = 0;
      if (cur.Place(a.offset, here) && here == x) continue;
      // The first unit's length must fit the sample before the sample is read whole.
      uint8_t head[4];
      if (!src.Read(x, head, 4) || uint64_t(LeReader(head, sizeof head).Be32(0)) + 4 > a.size) continue;
      const Mapping next{a.offset, x};
      size_t run = 0;
      for (size_t k = anchor; k < video.size() && k < anchor + kContinuationSamples; ++k, ++run)
        if (!SampleAt(src, next, in.samples[video[k]])) break;
      if (run == 0 || run < std::get<0>(bestRank) || used.Holds(x)) continue;
      int clean = -1, score = -1;
      uint64_t runs[2];
      const uint64_t c = chooseCut(limit, next, &clean, &score, runs);
      // A place that no cut joins without bytes a coded unit never holds is not the file's
      // alone.
      if (c != UINT64_MAX && clean == 0 && run > gapRun && runs[0] != UINT64_MAX && runs[1] != UINT64_MAX &&
          runs[0] < runs[1]) {
        gapPlace = x, gapRun = run, gapRuns[0] = runs[0], gapRuns[1] = runs[1];
      }
      if (c == UINT64_MAX || clean == 0) continue;
      // Among places that verify equally the first found stays.
      const std::tuple<size_t, int, int> rank{run, clean, score};
      if (rank > bestRank) {
        best = x;
        bestCut = c;
        bestRank = rank;
      }
    }
    // Among zeroed clusters a piece that lies wholly inside one unit's coded bytes is found by
    // its length: the zero runs give where the current piece ends and where the next begins,
    // and one run of coded bytes of just that length between zeroed clusters nearby is it. The
    // next piece's samples must all pass, and two such runs leave the video unmade.
    if (best == UINT64_MAX && gapPlace != UINT64_MAX &&
        gapRun >= std::min<size_t>(kContinuationSamples, video.size() - anchor) &&
        gapRuns[0] > cur.fileOffset && gapRuns[1] <= limit && gapRuns[1] - gapRuns[0] <= kMaxLostPiece &&
        gapRuns[1] + gapPlace >= a.offset) {
      const uint64_t c1 = gapRuns[0], c2 = gapRuns[1];
      uint64_t endCur = 0;
      const uint64_t startNext = gapPlace + c2 - a.offset;
      if (!cur.Place(c1, endCur)) return false;
      cutAtUnreadable(c1, failAt + 5, nullptr);
      auto around = [](uint64_t p) {
        return std::pair<uint64_t, uint64_t>{p - std::min(p, kLostPieceWindow), p + kLostPieceWindow};
      };
      const uint64_t lost = FindLostPiece(src, used, {around(endCur), around(startNext)}, c2 - c1);
      if (lost == UINT64_MAX || pieces.size() + 2 > kMaxPieces) return false;
      pieces.push_back({c1, lost});
      cur = {c2, startNext};
      pieces.push_back({cur.fileOffset, cur.device});
      goodInUnit = false;
      vi = anchor;
      continue;
    }
    if (best == UINT64_MAX) return false;
    int decodedClean = -1;
    const uint64_t decoded = chooseCut(limit, Mapping{a.offset, best}, &decodedClean, nullptr, nullptr, true);
    const uint64_t c = decoded != UINT64_MAX && decodedClean == 1 ? decoded : bestCut;
    if (c + best < a.offset) return false;
    const Mapping next{a.offset, best};
    cutAtUnreadable(c, failAt + 5, &next);
    cur = {c, best - (a.offset - c)};
    pieces.push_back({cur.fileOffset, cur.device});
    goodInUnit = false;
    vi = anchor;
  }

  // The sound frames after the last video sample close the file (up to a moov placed last), and
  // no video sample vouches for them. Where the track's frames in the pieces found all check out
  // as AAC frames (so the check fits its encoder), these must pass too: where one fails, the
  // file was cut before it, and the piece that holds the rest is found by those frames alone.
  const uint64_t lastVideo = in.samples[video.back()].offset;
  size_t failing = sound.size();
  for (size_t k = 0; k < sound.size() && failing == sound.size(); ++k) {
    const QtSample& s = in.samples[sound[k]];
    if (s.offset <= lastVideo || AacFrameAt(src, cur, s)) continue;
    // A frame the device cannot give is no cut either.
    uint64_t at = 0;
    if (cur.Place(s.offset, at) && src.Unreadable(at, s.size)) {
      unreadable = true;
      continue;
    }
    failing = k;
  }
  if (failing < sound.size() && AacTrackChecks(src, in, sound, lastVideo, pieces)) {
    const QtSample& f = in.samples[sound[failing]];
    const bool startFailed = !AacAt(src, cur, f);
    std::vector<QtSample> frames;
    for (size_t k = startFailed ? failing : failing + 1; k < sound.size(); ++k) frames.push_back(in.samples[sound[k]]);
    // Fewer frames could fit random bytes somewhere near by chance.
    if (frames.size() < kTailPlaceFrames || pieces.size() >= kMaxPieces) return false;
    std::vector<std::pair<uint64_t, uint64_t>> windows;
    for (const WalkPiece& p : pieces)
      windows.push_back({p.device - std::min(p.device, kLostPieceWindow), p.device + kLostPieceWindow});
    const uint64_t at = FindFramesPlace(src, used, windows, frames, startFailed ? nullptr : &f);
    if (at == UINT64_MAX) return false;
    const Mapping next{frames.front().offset, at};
    // The cut lies before the first byte that failed.
    const uint64_t failByte = startFailed ? f.offset : f.offset + f.size - std::min<uint32_t>(f.size, 2);
    int clean = -1;
    const uint64_t c = chooseCut(failByte, next, &clean, nullptr, nullptr, true);
    if (c == UINT64_MAX || clean == 0 || c + at < next.fileOffset) return false;
    cutAtUnreadable(c, failByte + 2, &next);
    cur = {c, at - (next.fileOffset - c)};
    pieces.push_back({cur.fileOffset, cur.device});
  }

  // Moov-last: the moov closes the file; where it lies apart, the last cut is between the last
  // checked bytes and the moov.
  if (in.moovLast) {
    uint64_t here = 0;
    if (!cur.Place(in.moovOffset, here)) return false;
    if (here != in.moovPosition) {
      if (in.moovPosition < in.moovOffset % kSector || (in.moovPosition - in.moovOffset) % kSector != 0 ||
          in.moovPosition < in.moovOffset - std::min(in.moovOffset, CeilSector(good)))
        return false;
      const Mapping next{in.moovOffset, in.moovPosition};
      int clean = -1;
      const uint64_t c = chooseCut(in.moovOffset, next, &clean, nullptr, nullptr, true);
      if (c == UINT64_MAX || clean == 0) return false;
      cutAtUnreadable(c, in.moovOffset, &next);
      pieces.push_back({c, in.moovPosition - (in.moovOffset - c)});
    }
  }
  return true;
}
