// Decoding H.264 frames to place a cut inside one frame's coded bytes: the decoder check on the
// ffmpeg-made sample video and on garbage, and the walk through a cut video that uses it among
// random filler, where nothing in the bytes themselves tells the right cut.
#include "deepscan/h264decodecheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "deepscan/moovsamples.h"
#include "deepscan/movsamplewalk.h"
#include "deepscan/qtbox.h"
#include "deepscan/tests/videomemsource.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Be32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The sample video (moov last: ftyp, free, mdat, moov), its samples and its coding.
struct Movie {
  Bytes file;
  size_t moovAt = 0;
  std::vector<QtSample> samples;
  QtVideoCoding coding;
  std::vector<QtSample> Video() const {
    std::vector<QtSample> v;
    for (const QtSample& s : samples)
      if (s.track == kQtTrackVideo) v.push_back(s);
    return v;
  }
  std::span<const uint8_t> Of(const QtSample& s) const { return std::span(file).subspan(s.offset, s.size); }
};

Movie LoadMovie() {
  Movie m;
  std::ifstream f(std::string(KESTREL_CARVE_SAMPLES) + "/qt_moovlast.mp4", std::ios::binary);
  m.file.assign(std::istreambuf_iterator<char>(f), {});
  while (m.moovAt + 8 <= m.file.size() && std::memcmp(&m.file[m.moovAt + 4], "moov", 4) != 0)
    m.moovAt += Be32(m.file, m.moovAt);
  if (m.moovAt + 8 <= m.file.size())
    m.samples = ParseMoovSamples(&m.file[m.moovAt], Be32(m.file, m.moovAt), &m.coding);
  return m;
}

// The H.264 track's coding and sync samples come out of the moov: the format, the decoder
// configuration, and the key frames (the first and the tenth of fifteen).
TEST(H264DecodeCheck, MoovGivesCodingAndSyncSamples) {
  const Movie m = LoadMovie();
  ASSERT_FALSE(m.samples.empty());
  EXPECT_EQ(m.coding.format, QtType("avc1"));
  EXPECT_EQ(m.coding.videoTracks, 1u);
  ASSERT_GE(m.coding.avcC.size(), 7u);
  EXPECT_EQ(m.coding.avcC[0], 1);  // configuration version
  const auto video = m.Video();
  ASSERT_EQ(video.size(), 15u);
  for (size_t i = 0; i < video.size(); ++i) {
    EXPECT_EQ(video[i].sync, i == 0 || i == 9) << i;
  }
}

// Each frame of the video decodes cleanly after the frames from its key frame; a frame with a
// cluster of foreign bytes inside its slice, or one whose slice runs on past its coded data (the
// decoder would not read those bytes), does not; nor do garbage, an empty, foreign or cut
// configuration, or more samples than the bound.
TEST(H264DecodeCheck, JudgesFramesAndGarbage) {
  const Movie m = LoadMovie();
  const auto video = m.Video();
  ASSERT_EQ(video.size(), 15u);
  const std::span<const uint8_t> avcC = m.coding.avcC;
  std::vector<std::span<const uint8_t>> run;
  for (size_t i = 0; i < video.size(); ++i) {
    if (video[i].sync) run.clear();
    run.push_back(m.Of(video[i]));
    EXPECT_TRUE(H264LastSampleDecodesClean(avcC, run)) << i;
  }

  std::mt19937 rng(7);
  auto random = [&](size_t n) {
    Bytes b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
  };
  const std::vector<std::span<const uint8_t>> refs = {m.Of(video[0]), m.Of(video[1])};
  const Bytes frame(m.Of(video[2]).begin(), m.Of(video[2]).end());
  // 4 KiB of foreign bytes in the middle of the frame's slice.
  {
    Bytes broken = frame;
    const Bytes foreign = random(4096);
    std::memcpy(&broken[frame.size() / 2 - 2048], foreign.data(), foreign.size());
    auto samples = refs;
    samples.push_back(broken);
    EXPECT_FALSE(H264LastSampleDecodesClean(avcC, samples));
  }
  // The slice made 512 foreign bytes longer (its length field says so): the picture is complete
  // before those bytes are read, and a slice whose last bytes are not needed is not the frame's.
  {
    size_t last = 0;
    for (size_t at = 0; at < frame.size(); at += 4 + Be32(frame, at)) last = at;
    Bytes longer = frame;
    const Bytes foreign = random(512);
    longer.insert(longer.end(), foreign.begin(), foreign.end());
    const uint32_t length = Be32(frame, last) + 512;
    for (int k = 0; k < 4; ++k) longer[last + k] = uint8_t(length >> (24 - 8 * k));
    auto samples = refs;
    samples.push_back(longer);
    EXPECT_FALSE(H264LastSampleDecodesClean(avcC, samples));
  }
  // Garbage: random configurations and samples of many sizes, empty ones, a cut configuration.
  for (size_t n : {0u, 1u, 5u, 64u, 3000u, 20000u}) {
    const Bytes junk = random(n), junkConfig = random(n % 40 + 1);
    const std::vector<std::span<const uint8_t>> one = {junk};
    EXPECT_FALSE(H264LastSampleDecodesClean(avcC, one)) << n;
    EXPECT_FALSE(H264LastSampleDecodesClean(junkConfig, one)) << n;
    EXPECT_FALSE(H264LastSampleDecodesClean(avcC.first(std::min<size_t>(n, 8)), run)) << n;
    const std::vector<std::span<const uint8_t>> realFrame = {m.Of(video[0])};
    EXPECT_FALSE(H264LastSampleDecodesClean(junkConfig, realFrame)) << n;
  }
  EXPECT_FALSE(H264LastSampleDecodesClean(avcC, {}));
  EXPECT_FALSE(H264LastSampleDecodesClean({}, run));
  // More samples than the bound: not decoded at all.
  const std::vector<std::span<const uint8_t>> tooMany(kMaxDecodeSamples + 1, m.Of(video[0]));
  EXPECT_FALSE(H264LastSampleDecodesClean(avcC, tooMany));
}

// The first picture parameter set of a decoder configuration as a length-prefixed unit, its
// entropy coding switched: the flag is the third bit of its payload when the set and its
// sequence set are both number 0 (each written as the single bit 1).
Bytes SwitchedPictureParameterSet(const Bytes& avcC) {
  size_t at = 6;
  for (int n = avcC[5] & 0x1F; n > 0 && at + 2 <= avcC.size(); --n) at += 2 + (size_t(avcC[at]) << 8 | avcC[at + 1]);
  if (at + 3 > avcC.size() || avcC[at] == 0) return {};
  const size_t length = size_t(avcC[at + 1]) << 8 | avcC[at + 2];
  if (at + 3 + length > avcC.size() || length < 2 || (avcC[at + 4] & 0xC0) != 0xC0) return {};
  Bytes unit = {0, 0, uint8_t(length >> 8), uint8_t(length)};
  unit.insert(unit.end(), avcC.begin() + long(at + 3), avcC.begin() + long(at + 3 + length));
  unit[5] ^= 0x20;
  return unit;
}

// Several versions of one frame judged in one decoder run after its key frame, as a cut could
// make them up: the frame's own bytes, a cluster of foreign bytes inside its slice, its slice run
// on past its coded data, and its slice with foreign bytes from a cluster boundary on (the
// foreign bytes holding what reads as units: parameter sets, a key-frame slice). Each is judged
// as it is alone after its whole run, wherever it stands among the others; so are the versions
// of a key frame, which need no run.
TEST(H264DecodeCheck, VersionsOfAFrameAreJudgedInOneRun) {
  const Movie m = LoadMovie();
  const auto video = m.Video();
  ASSERT_EQ(video.size(), 15u);
  const std::span<const uint8_t> avcC = m.coding.avcC;
  std::mt19937 rng(11);
  auto random = [&](size_t n) {
    Bytes b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
  };
  size_t judged = 0;
  for (size_t k = 0; k < video.size(); ++k) {
    const Bytes own(m.Of(video[k]).begin(), m.Of(video[k]).end());
    std::vector<Bytes> ways = {own};
    Bytes middle = own;
    const Bytes foreign = random(std::min<size_t>(4096, own.size() / 2));
    std::memcpy(&middle[own.size() / 2 - foreign.size() / 2], foreign.data(), foreign.size());
    ways.push_back(middle);
    size_t last = 0;
    for (size_t at = 0; at < own.size(); at += 4 + Be32(own, at)) last = at;
    Bytes longer = own;
    const Bytes tail = random(512);
    longer.insert(longer.end(), tail.begin(), tail.end());
    const uint32_t length = Be32(own, last) + 512;
    for (int b = 0; b < 4; ++b) longer[last + b] = uint8_t(length >> (24 - 8 * b));
    ways.push_back(longer);
    // The last unit cut in the middle, and foreign bytes behind it that read as a unit: the
    // video's own picture parameter set with its entropy coding switched (what would make every
    // slice read after it read wrongly).
    const size_t from = last + 4 + (own.size() - last - 4) / 2;
    Bytes units(own.begin(), own.begin() + long(from));
    const uint32_t shorter = uint32_t(from - last - 4);
    for (int b = 0; b < 4; ++b) units[last + b] = uint8_t(shorter >> (24 - 8 * b));
    const Bytes pps = SwitchedPictureParameterSet(m.coding.avcC);
    ASSERT_FALSE(pps.empty());
    units.insert(units.end(), pps.begin(), pps.end());
    ways.push_back(units);
    // Each alone, after the samples from its key frame.
    size_t first = k;
    while (!video[first].sync) --first;
    std::vector<std::span<const uint8_t>> run;
    for (size_t i = first; i < k; ++i) run.push_back(m.Of(video[i]));
    std::vector<bool> alone;
    for (const Bytes& w : ways) {
      auto one = run;
      one.push_back(w);
      alone.push_back(H264LastSampleDecodesClean(avcC, one));
    }
    EXPECT_TRUE(alone[0]) << k;
    const std::span<const uint8_t> key = first < k ? m.Of(video[first]) : std::span<const uint8_t>();
    // In the given order and in the reverse one; and a few of them (shortened in the same run).
    for (int order = 0; order < 3; ++order) {
      std::vector<std::span<const uint8_t>> spans(ways.begin(), ways.end());
      std::vector<bool> want = alone;
      if (order == 1) {
        std::reverse(spans.begin(), spans.end());
        std::reverse(want.begin(), want.end());
      } else if (order == 2) {
        spans.erase(spans.begin() + 1);
        want.erase(want.begin() + 1);
      }
      EXPECT_EQ(H264VersionsDecodeClean(avcC, key, spans), want) << "frame " << k << ", order " << order;
    }
    judged += ways.size();
  }
  EXPECT_GE(judged, 60u);
  // Nothing to judge, a configuration that is none, more versions than the bound.
  const Bytes junk = random(3000);
  const std::vector<std::span<const uint8_t>> one = {junk};
  EXPECT_TRUE(H264VersionsDecodeClean(avcC, m.Of(video[0]), {}).empty());
  EXPECT_EQ(H264VersionsDecodeClean(random(20), m.Of(video[0]), one), std::vector<bool>{false});
  EXPECT_EQ(H264VersionsDecodeClean({}, m.Of(video[0]), one), std::vector<bool>{false});
  const std::vector<std::span<const uint8_t>> tooMany(kMaxDecodeSamples + 1, m.Of(video[1]));
  EXPECT_EQ(H264VersionsDecodeClean(avcC, m.Of(video[0]), tooMany), std::vector<bool>(tooMany.size(), false));
}

// The sample video cut at a 4 KiB cluster boundary inside a frame's slice, its two pieces among
// random bytes (another file's compressed clusters): the walk through its samples puts the cut
// where it was, for every frame a cluster boundary falls in. Without the decoder the bytes and
// the sound frames cannot tell those cuts from their neighbours.
TEST(H264DecodeCheck, WalkPlacesCutsInsideFramesAmongRandomBytes) {
  const Movie m = LoadMovie();
  ASSERT_EQ(m.Video().size(), 15u);
  constexpr uint64_t kCluster = 4096;
  const uint64_t firstSample = m.samples.front().offset;
  size_t cases = 0, exact = 0, exactWithout = 0;
  for (const QtSample& s : m.Video()) {
    // The cluster boundaries inside the frame's coded bytes, past the header of its last unit.
    size_t last = s.offset;
    for (size_t at = s.offset; at < s.offset + s.size; at += 4 + Be32(m.file, at)) last = at;
    for (uint64_t cut = (last + 5 + kCluster - 1) / kCluster * kCluster; cut < s.offset + s.size; cut += kCluster) {
      // The first piece, then random clusters, then the rest of the file.
      const uint64_t deviceA = 16 * kCluster, gap = (1 + cases % 3) * kCluster;
      const uint64_t deviceB = deviceA + cut + gap;
      Bytes disk(deviceB + (m.file.size() - cut) + 16 * kCluster);
      std::mt19937 rng{uint32_t(cut)};
      for (auto& b : disk) b = uint8_t(rng());
      std::memcpy(&disk[deviceA], m.file.data(), cut);
      std::memcpy(&disk[deviceB], m.file.data() + cut, m.file.size() - cut);
      std::vector<uint64_t> starts;
      for (uint64_t p = 0; p + 5 <= disk.size(); ++p)
        if (IsSampleStartAt(std::span(disk).subspan(p))) starts.push_back(p);
      SampleWalkInput in;
      in.samples = m.samples;
      in.fileStart = deviceA;
      in.checkedTo = firstSample;
      in.fileBytes = m.file.size();
      in.moovLast = true;
      in.moovOffset = m.moovAt;
      in.moovPosition = deviceB + (m.moovAt - cut);
      const std::vector<WalkPiece> want = {{0, deviceA}, {cut, deviceB}};
      MemSource src(disk);
      std::vector<WalkPiece> got;
      ASSERT_TRUE(WalkVideoSamples(in, IndexSampleStarts(starts), {}, src, got)) << cut;
      exactWithout += got == want;
      in.decodesClean = [&](std::span<const uint8_t> key, std::span<const std::span<const uint8_t>> ways) {
        return H264VersionsDecodeClean(m.coding.avcC, key, ways);
      };
      got.clear();
      ASSERT_TRUE(WalkVideoSamples(in, IndexSampleStarts(starts), {}, src, got)) << cut;
      EXPECT_EQ(got, want) << "cut at " << cut << " in the frame at " << s.offset;
      exact += got == want;
      ++cases;
    }
  }
  EXPECT_GE(cases, 10u);
  EXPECT_EQ(exact, cases);
  // The cases are ones the structure alone gets wrong.
  EXPECT_LT(exactWithout, cases);
}

}  // namespace
