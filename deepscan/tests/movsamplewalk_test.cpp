// The rebuild of cut videos by their sample tables: synthetic files of length-prefixed video
// samples and sound frames, cut at cluster boundaries and placed among random filler, followed
// through both tracks; and the moov parse of every track of the ffmpeg-made samples.
#include "deepscan/movsamplewalk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "deepscan/moovsamples.h"
#include "deepscan/tests/videomemsource.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file: a 64-byte head, then video samples of 2 000 to 9 000 bytes (or of minSize and up to
// 7 000 more: frames of a high rate), one unit each or two for every fifth (or as many slices
// each as given), with two or three
// sound frames after each (with aac, each ends as an AAC frame ends: its END element and zero
// bits). A unit's coded bytes hold no 00 00 00, 00 00 01 or 00 00 02, as a writer's never do.
struct File {
  Bytes bytes;
  std::vector<QtSample> samples;
};

// Sound frames of 200 to 400 bytes appended to the file.
void AddSoundFrames(File& f, uint32_t n, std::mt19937& rng, bool aac) {
  for (uint32_t a = 0; a < n; ++a) {
    const uint64_t s = f.bytes.size();
    const uint32_t asize = 200 + rng() % 200;
    f.bytes.resize(s + asize);
    for (uint64_t k = s; k < s + asize; ++k) f.bytes[k] = uint8_t(rng());
    f.bytes[s] = (a % 2) ? 0x21 : 0x00;
    if (aac) f.bytes[s + asize - 1] = 0x70;
    f.samples.push_back({s, asize, kQtTrackSound});
  }
}

File MakeFile(uint32_t frames, uint32_t seed, uint32_t minSize = 2000, uint32_t slices = 0, bool aac = false) {
  std::mt19937 rng(seed);
  File f;
  f.bytes.assign(64, 0x11);
  for (uint32_t i = 0; i < frames; ++i) {
    const uint32_t size = minSize + rng() % 7000;
    const uint64_t at = f.bytes.size();
    f.bytes.resize(at + size);
    for (uint64_t k = at; k < at + size; ++k) f.bytes[k] = uint8_t(rng());
    for (uint64_t k = at + 2; k < at + size; ++k)
      if (f.bytes[k - 2] == 0 && f.bytes[k - 1] == 0 && f.bytes[k] <= 2) f.bytes[k] = 3;
    auto unit = [&](uint64_t p, uint32_t length) {
      f.bytes[p] = uint8_t(length >> 24), f.bytes[p + 1] = uint8_t(length >> 16);
      f.bytes[p + 2] = uint8_t(length >> 8), f.bytes[p + 3] = uint8_t(length);
      f.bytes[p + 4] = 0x41;
    };
    if (slices > 1) {
      // Frames coded in slices of equal length (the last takes the rest), as cameras code them.
      const uint32_t each = size / slices;
      for (uint32_t k = 0; k < slices; ++k) unit(at + k * each, (k + 1 < slices ? each : size - k * each) - 4);
    } else if (i % 5 == 0) {
      unit(at, 600 - 4);
      unit(at + 600, size - 600 - 4);
    } else {
      unit(at, size - 4);
    }
    f.samples.push_back({at, size, kQtTrackVideo});
    AddSoundFrames(f, 2 + rng() % 2, rng, aac);
  }
  return f;
}

// The candidate sample starts of the disk, found as the scan finds them.
SampleStartIndex StartsOf(const Bytes& disk) {
  std::vector<uint64_t> out;
  for (uint64_t p = 0; p + 5 <= disk.size(); ++p)
    if (IsSampleStartAt(std::span(disk).subspan(p))) out.push_back(p);
  return IndexSampleStarts(out);
}

struct Placed {
  uint64_t from;    // file offset
  uint64_t device;  // byte position on the disk
};

// The pieces on a disk of random bytes, or of zeros (the free clusters of a new card).
Bytes Disk(const File& f, const std::vector<Placed>& pieces, uint64_t bytes, uint32_t seed, bool zeros = false) {
  std::mt19937 rng(seed);
  Bytes disk(bytes);
  for (auto& b : disk) b = zeros ? 0 : uint8_t(rng());
  for (size_t k = 0; k < pieces.size(); ++k) {
    const uint64_t end = k + 1 < pieces.size() ? pieces[k + 1].from : f.bytes.size();
    std::memcpy(&disk[pieces[k].device], &f.bytes[pieces[k].from], end - pieces[k].from);
  }
  return disk;
}

SampleWalkInput Input(const File& f, uint64_t fileStart) {
  SampleWalkInput in;
  in.samples = f.samples;
  in.fileStart = fileStart;
  in.checkedTo = 64;
  in.fileBytes = f.bytes.size();
  return in;
}

// Cuts at cluster boundaries anywhere in a sample (in a unit's bytes, between units, among the
// sound frames) come back at the cluster boundary where the pieces were cut, in any order on the
// disk; a contiguous file is one piece.
TEST(SampleWalk, CutsAtClusterBoundariesAreFollowed) {
  const File f = MakeFile(120, 3);  // about 680 KB
  constexpr uint64_t kCluster = 16384;
  struct Case {
    const char* what;
    std::vector<Placed> pieces;  // file order
  } const cases[] = {
      {"contiguous", {{0, 40 * kCluster}}},
      {"two pieces, the second first on the disk", {{0, 60 * kCluster}, {5 * kCluster, 2 * kCluster}}},
      {"four pieces", {{0, 3 * kCluster}, {9 * kCluster, 90 * kCluster}, {17 * kCluster, 40 * kCluster},
                       {30 * kCluster, 120 * kCluster}}},
      {"one-cluster piece", {{0, 200 * kCluster}, {12 * kCluster, 150 * kCluster}, {13 * kCluster, 10 * kCluster}}},
  };
  for (const Case& c : cases) {
    const Bytes disk = Disk(f, c.pieces, 240 * kCluster, 9);
    MemSource src(disk);
    std::vector<WalkPiece> got;
    ASSERT_TRUE(WalkVideoSamples(Input(f, c.pieces[0].device), StartsOf(disk), {}, src, got)) << c.what;
    std::vector<WalkPiece> want;
    for (const Placed& p : c.pieces) want.push_back({p.from, p.device});
    EXPECT_EQ(got, want) << c.what;
  }
}

// Sectors that cannot be read are no cut: wherever they lie in the file's pieces (in a unit
// header, in coded bytes, next to a cut on either side), the walk takes the pieces as they lie
// and says that it met them, or, where they hide every sample that would show where a piece
// lies, follows nothing; sectors of the filler that it cannot read leave the file whole.
TEST(SampleWalk, SectorsThatCannotBeReadAreNoCut) {
  const File f = MakeFile(120, 3);
  constexpr uint64_t kCluster = 16384, kSector = 512;
  const std::vector<Placed> pieces = {{0, 60 * kCluster}, {5 * kCluster, 2 * kCluster}};
  const Bytes disk = Disk(f, pieces, 240 * kCluster, 9);
  struct Case {
    const char* what;
    uint64_t bad;  // the first of 11 sectors that cannot be read, a byte position
    bool met;
    bool followed = true;
  } const cases[] = {
      {"inside the first piece", 62 * kCluster + 3 * kSector, true},
      {"16 sectors into the second piece", 2 * kCluster + 16 * kSector, true},
      {"at the second piece's start", 2 * kCluster, true, false},
      {"the last sectors of the first piece", 65 * kCluster - 11 * kSector, true},
      {"deep in the second piece", 20 * kCluster + 7 * kSector, true},
      {"in the filler", 150 * kCluster, false},
  };
  for (const Case& c : cases) {
    const Bytes seen = [&] {
      Bytes d = disk;  // the scan found zeros where it could not read
      std::memset(&d[c.bad], 0, 11 * kSector);
      return d;
    }();
    MemSource src(disk, c.bad / kSector, c.bad / kSector + 11);
    std::vector<WalkPiece> got;
    bool met = !c.met;
    const bool followed = WalkVideoSamples(Input(f, pieces[0].device), StartsOf(seen), {}, src, got, nullptr, &met);
    ASSERT_EQ(followed, c.followed) << c.what;
    if (!followed) continue;
    std::vector<WalkPiece> want;
    for (const Placed& p : pieces) want.push_back({p.from, p.device});
    EXPECT_EQ(got, want) << c.what;
    EXPECT_EQ(met, c.met) << c.what;
  }
}

// Frames of 60 to 67 KB, each one unit, cut inside their coded bytes at 4 KiB clusters: the
// units' lengths and the sound frames allow the cut anywhere in the frame, but the bytes of a
// unit never hold three bytes 00 00 0x (x up to 2), so where the pieces lie among zeroed
// clusters only the true cut reads none of those zeros as coded bytes.
TEST(SampleWalk, CutsInsideLargeFramesAmongZeroedClusters) {
  const File f = MakeFile(40, 21, 60000);  // about 2.6 MB
  constexpr uint64_t kCluster = 4096;
  // Cut points 20 KB or more into a frame, each an odd multiple of 4 KiB: never the boundary of
  // larger alignment in its frame that an aligned guess would take.
  std::vector<uint64_t> cuts;
  size_t seen = 0;
  for (const QtSample& q : f.samples) {
    if (q.track != kQtTrackVideo || (seen++ != 3 && seen != 12 && seen != 26)) continue;
    const uint64_t k = (q.offset + 20000) / kCluster + 1;
    cuts.push_back((k | 1) * kCluster);
  }
  ASSERT_EQ(cuts.size(), 3u);
  const std::vector<Placed> pieces = {{0, 100 * kCluster},
                                      {cuts[0], 900 * kCluster},
                                      {cuts[1], 500 * kCluster},
                                      {cuts[2], 1400 * kCluster}};
  std::vector<WalkPiece> want;
  for (const Placed& p : pieces) want.push_back({p.from, p.device});
  Bytes disk = Disk(f, pieces, 2200 * kCluster, 6, true);
  {
    MemSource src(disk);
    std::vector<WalkPiece> got;
    ASSERT_TRUE(WalkVideoSamples(Input(f, pieces[0].device), StartsOf(disk), {}, src, got));
    EXPECT_EQ(got, want);
  }
  // A leftover copy of the second piece's bytes from one cluster on, earlier on the disk: its
  // samples pass as well as the true piece's, but no cut joins it to the first piece without
  // zeros read as coded bytes.
  std::memcpy(&disk[300 * kCluster], &f.bytes[cuts[0] + kCluster], 120 * kCluster);
  MemSource src(disk);
  std::vector<WalkPiece> got;
  ASSERT_TRUE(WalkVideoSamples(Input(f, pieces[0].device), StartsOf(disk), {}, src, got));
  EXPECT_EQ(got, want);
}

// A cut inside a frame's coded bytes, with each piece next to foreign bytes of a different kind.
// The large frames (60 to 67 KB, one unit each) leave several 4 KiB boundaries in the unit
// where the cut could lie by the lengths alone; the true cut is an odd multiple of 4 KiB, so a
// guess by alignment misses it.
TEST(SampleWalk, CutInsideAFrameMeetsForeignBytes) {
  const File f = MakeFile(40, 21, 60000);
  constexpr uint64_t kCluster = 4096;
  uint64_t cut = 0;
  size_t seen = 0;
  for (const QtSample& q : f.samples)
    if (q.track == kQtTrackVideo && seen++ == 7) cut = (((q.offset + 30000) / kCluster) | 1) * kCluster;
  ASSERT_NE(cut, 0u);
  const uint64_t deviceB = 64 * kCluster;
  const std::vector<WalkPiece> want = {{0, 1024 * kCluster}, {cut, deviceB}};
  const std::vector<Placed> pieces = {{0, want[0].device}, {cut, deviceB}};

  // Among zeroed clusters, with a cluster of another file's (high-entropy) bytes right after
  // the first piece: the zeros before the second piece end where the cut is.
  {
    Bytes disk = Disk(f, pieces, 1024 * kCluster + cut + 8 * kCluster, 0, true);
    std::mt19937 rng(5);
    for (uint64_t k = want[0].device + cut; k < want[0].device + cut + 8 * kCluster; ++k) disk[k] = uint8_t(rng());
    MemSource src(disk);
    std::vector<WalkPiece> got;
    ASSERT_TRUE(WalkVideoSamples(Input(f, want[0].device), StartsOf(disk), {}, src, got));
    EXPECT_EQ(got, want);
  }
  // The same with another file's head 8 KiB after the first piece: the zeros its first box
  // size begins with are no zeroed cluster, and the cut stays where the zeros before the second
  // piece end.
  {
    Bytes disk = Disk(f, pieces, 1024 * kCluster + cut + 8 * kCluster, 0, true);
    std::mt19937 rng(6);
    for (uint64_t k = want[0].device + cut; k < want[0].device + cut + 8 * kCluster; ++k) disk[k] = uint8_t(rng());
    const uint8_t box[] = {0, 0, 0, 0x20, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0};
    std::memcpy(&disk[want[0].device + cut + 2 * kCluster], box, sizeof box);
    MemSource src(disk);
    std::vector<WalkPiece> got;
    ASSERT_TRUE(WalkVideoSamples(Input(f, want[0].device), StartsOf(disk), {}, src, got));
    EXPECT_EQ(got, want);
  }
  // Among zeroed clusters with the second piece one cluster from the device's start: read as it
  // places them, the frame's bytes before the cut begin before the device does, and the zeros
  // that the device holds of them still end at the cut.
  {
    const std::vector<Placed> nearStart = {{0, want[0].device}, {cut, kCluster}};
    const Bytes disk = Disk(f, nearStart, 1024 * kCluster + cut + 8 * kCluster, 0, true);
    MemSource src(disk);
    std::vector<WalkPiece> got;
    ASSERT_TRUE(WalkVideoSamples(Input(f, want[0].device), StartsOf(disk), {}, src, got));
    const std::vector<WalkPiece> wantNear = {{0, want[0].device}, {cut, kCluster}};
    EXPECT_EQ(got, wantNear);
  }
  // Among random bytes, with the first piece at the very end of the device (an image that ends
  // with it): the frame the cut lies in runs past the device's end where the first piece puts
  // it, yet the second piece is found; the cut lies no later than the device's end (where in
  // the frame's coded bytes it lies, random bytes do not tell).
  {
    const Bytes disk = Disk(f, pieces, want[0].device + cut, 3);
    MemSource src(disk);
    std::vector<WalkPiece> got;
    ASSERT_TRUE(WalkVideoSamples(Input(f, want[0].device), StartsOf(disk), {}, src, got));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], want[0]);
    EXPECT_LE(got[1].fileOffset, cut);
    EXPECT_EQ(got[1].device - got[1].fileOffset, deviceB - cut);
  }
}

// A piece that holds no unit header (one cluster inside a large frame) is not placed by the
// sample tables. Among zeroed clusters the zero runs around the pieces on either side give its
// length, and the one run of coded bytes of that length between zeroed clusters nearby is it;
// where it is gone, or where two such runs fit, the walk fails rather than give a video with a
// hole of foreign bytes, or with bytes that may be another's.
TEST(SampleWalk, PieceInsideAFrameAmongZeroedClusters) {
  const File f = MakeFile(40, 21, 60000);
  constexpr uint64_t kCluster = 4096;
  uint64_t cut = 0;
  size_t seen = 0;
  for (const QtSample& q : f.samples)
    if (q.track == kQtTrackVideo && seen++ == 9) cut = ((q.offset + 20000) / kCluster) * kCluster;
  ASSERT_NE(cut, 0u);
  const std::vector<Placed> pieces = {{0, 10 * kCluster}, {cut, 900 * kCluster}, {cut + 2 * kCluster, 400 * kCluster}};
  std::vector<WalkPiece> want;
  for (const Placed& p : pieces) want.push_back({p.from, p.device});
  Bytes disk = Disk(f, pieces, 1600 * kCluster, 0, true);
  {
    MemSource src(disk);
    std::vector<WalkPiece> got;
    ASSERT_TRUE(WalkVideoSamples(Input(f, pieces[0].device), StartsOf(disk), {}, src, got));
    EXPECT_EQ(got, want);
  }
  // A copy of the lost piece's bytes elsewhere: two runs fit.
  std::memcpy(&disk[1200 * kCluster], &f.bytes[cut], 2 * kCluster);
  {
    MemSource src(disk);
    std::vector<WalkPiece> got;
    EXPECT_FALSE(WalkVideoSamples(Input(f, pieces[0].device), StartsOf(disk), {}, src, got))
        << ::testing::PrintToString(got);
  }
  // The lost piece overwritten by zeros (and its copy gone): nothing fits.
  std::memset(&disk[1200 * kCluster], 0, 2 * kCluster);
  std::memset(&disk[900 * kCluster], 0, 2 * kCluster);
  {
    MemSource src(disk);
    std::vector<WalkPiece> got;
    EXPECT_FALSE(WalkVideoSamples(Input(f, pieces[0].device), StartsOf(disk), {}, src, got))
        << ::testing::PrintToString(got);
  }
}

// A frame coded in four slices, cut inside its second slice; the next piece holds the rest of
// the frame (the headers of its last two slices) and its sound frames but ends just before the
// next frame starts. The rest of the frame's units, ending exactly at its end, place that piece;
// the next frame's start alone would skip it. Among zeroed clusters every cut is exact; among
// random bytes each piece lies where it is (where in a slice's coded bytes a cut falls, nothing
// in random bytes tells).
TEST(SampleWalk, PieceHoldingNoSampleStartIsFoundByItsSlices) {
  const File f = MakeFile(40, 33, 60000, 4);
  constexpr uint64_t kCluster = 4096;
  QtSample frame{}, after{};
  size_t seen = 0;
  for (const QtSample& q : f.samples) {
    if (q.track != kQtTrackVideo) continue;
    if (seen == 11) frame = q;
    if (seen++ == 12) after = q;
  }
  const uint32_t slice = frame.size / 4;
  const uint64_t c1 = (((frame.offset + slice + slice / 2) / kCluster) | 1) * kCluster;
  const uint64_t c2 = after.offset / kCluster * kCluster;
  ASSERT_GT(c1, frame.offset + slice + 5);
  ASSERT_LT(c1 + 4, frame.offset + 2 * slice);
  ASSERT_GT(c2, frame.offset + 3 * slice + 5);
  const std::vector<Placed> pieces = {{0, 40 * kCluster}, {c1, 1000 * kCluster}, {c2, 300 * kCluster}};
  std::vector<WalkPiece> want;
  for (const Placed& p : pieces) want.push_back({p.from, p.device});
  for (const bool zeros : {true, false}) {
    const Bytes disk = Disk(f, pieces, 1400 * kCluster, 8, zeros);
    MemSource src(disk);
    std::vector<WalkPiece> got;
    ASSERT_TRUE(WalkVideoSamples(Input(f, pieces[0].device), StartsOf(disk), {}, src, got)) << zeros;
    if (zeros) {
      EXPECT_EQ(got, want);
      continue;
    }
    ASSERT_EQ(got.size(), want.size()) << ::testing::PrintToString(got);
    for (size_t k = 0; k < got.size(); ++k)
      EXPECT_EQ(got[k].device - got[k].fileOffset, want[k].device - want[k].fileOffset) << k;
  }
}

// The moov of a moov-last file may lie apart from the data: the last cut lies before it.
TEST(SampleWalk, MoovApartClosesTheFile) {
  File f = MakeFile(60, 5);
  const uint64_t moovOffset = f.bytes.size();
  f.bytes.resize(moovOffset + 700, 0x6D);
  constexpr uint64_t kCluster = 8192;
  const uint64_t cut = moovOffset / kCluster * kCluster;
  const std::vector<Placed> pieces = {{0, 10 * kCluster}, {cut, 100 * kCluster}};
  const Bytes disk = Disk(f, pieces, 120 * kCluster, 4);
  MemSource src(disk);
  SampleWalkInput in = Input(f, pieces[0].device);
  in.moovLast = true;
  in.moovOffset = moovOffset;
  in.moovPosition = 100 * kCluster + (moovOffset - cut);
  in.fileBytes = f.bytes.size();
  std::vector<WalkPiece> got;
  ASSERT_TRUE(WalkVideoSamples(in, StartsOf(disk), {}, src, got));
  const std::vector<WalkPiece> want = {{0, 10 * kCluster}, {cut, 100 * kCluster}};
  EXPECT_EQ(got, want);
  // A moov whose position cannot follow the data at a sector boundary ends the walk.
  in.moovPosition += 3;
  EXPECT_FALSE(WalkVideoSamples(in, StartsOf(disk), {}, src, got));
}

// The last sound frames of a file, after its last video sample, in a piece of their own: no video
// sample leads there, so where the track's frames read as AAC frames the piece is found by those
// frames (their first element and their END element), among zeroed clusters and among random
// bytes alike. Where that piece is gone the walk fails rather than end the file with foreign
// bytes; frames that do not read as AAC frames (another coding) are not held to it.
TEST(SampleWalk, LastSoundFramesInAPieceOfTheirOwn) {
  constexpr uint64_t kCluster = 2048;
  auto make = [](bool aac) {
    File f = MakeFile(40, 17, 2000, 0, aac);
    std::mt19937 rng(99);
    AddSoundFrames(f, 12, rng, aac);
    return f;
  };
  const File f = make(true);
  uint64_t lastVideoEnd = 0;
  for (const QtSample& q : f.samples)
    if (q.track == kQtTrackVideo) lastVideoEnd = q.offset + q.size;
  const uint64_t cut = (lastVideoEnd + 300 + kCluster - 1) / kCluster * kCluster;
  ASSERT_LT(cut + 1500, f.bytes.size());
  const std::vector<Placed> pieces = {{0, 20 * kCluster}, {cut, 400 * kCluster}};
  const std::vector<WalkPiece> want = {{0, 20 * kCluster}, {cut, 400 * kCluster}};
  for (const bool zeros : {true, false}) {
    Bytes disk = Disk(f, pieces, 500 * kCluster, 12, zeros);
    {
      MemSource src(disk);
      std::vector<WalkPiece> got;
      ASSERT_TRUE(WalkVideoSamples(Input(f, pieces[0].device), StartsOf(disk), {}, src, got)) << zeros;
      EXPECT_EQ(got, want) << zeros;
    }
    std::mt19937 rng(3);
    for (uint64_t k = 400 * kCluster; k < 401 * kCluster; ++k) disk[k] = uint8_t(rng());
    MemSource src(disk);
    std::vector<WalkPiece> got;
    EXPECT_FALSE(WalkVideoSamples(Input(f, pieces[0].device), StartsOf(disk), {}, src, got)) << zeros;
  }
  for (const bool aac : {true, false}) {
    const File whole = make(aac);
    const Bytes disk = Disk(whole, {{0, 3 * kCluster}}, 200 * kCluster, 5);
    MemSource src(disk);
    std::vector<WalkPiece> got;
    ASSERT_TRUE(WalkVideoSamples(Input(whole, 3 * kCluster), StartsOf(disk), {}, src, got)) << aac;
    EXPECT_EQ(got, (std::vector<WalkPiece>{{0, 3 * kCluster}})) << aac;
  }
}

// Where the rest of a file is gone, or given to another video already, the walk fails rather
// than take foreign bytes.
TEST(SampleWalk, MissingOrTakenContinuationFails) {
  const File f = MakeFile(80, 7);
  constexpr uint64_t kCluster = 16384;
  const std::vector<Placed> pieces = {{0, 2 * kCluster}, {6 * kCluster, 50 * kCluster}};
  Bytes disk = Disk(f, pieces, 90 * kCluster, 2);
  MemSource src(disk);
  std::vector<WalkPiece> got;
  const auto starts = StartsOf(disk);
  EXPECT_TRUE(WalkVideoSamples(Input(f, 2 * kCluster), starts, {}, src, got));
  EXPECT_FALSE(WalkVideoSamples(Input(f, 2 * kCluster), starts, {{50 * kCluster, 51 * kCluster}}, src, got));
  EXPECT_FALSE(WalkVideoSamples(Input(f, 2 * kCluster), SampleStartIndex{}, {}, src, got));
  // A file start that is no sector start, or samples lying past the device, give nothing.
  EXPECT_FALSE(WalkVideoSamples(Input(f, 2 * kCluster + 1), starts, {}, src, got));
  SampleWalkInput far = Input(f, 2 * kCluster);
  far.samples[3].offset = UINT64_MAX - 10;
  EXPECT_FALSE(WalkVideoSamples(far, starts, {}, src, got));
}

// A walk depends on the used ranges only through what it asks of them: a used range that meets
// none of the ranges it asked about leaves it as it was (so a walk made ahead, against fewer
// used ranges, stands for the walk in turn). Clusters of each disk, among them every piece and
// the copy of one, are tried as the one range used; some change the walk, and each of those
// meets a range it asked about. Cases: pieces placed by their samples among random bytes, a lost
// piece found by its length whose copy makes two fit, and last sound frames found by themselves.
TEST(SampleWalk, AWalkDependsOnlyOnTheUsedRangesItAskedAbout) {
  struct Case {
    const char* what;
    File f;
    uint64_t cluster;
    std::vector<Placed> pieces;
    uint64_t clusters;
    bool zeros;
    uint64_t copyFrom = 0, copyTo = 0, copyBytes = 0;  // a copy of file bytes elsewhere
  };
  std::vector<Case> cases;
  cases.push_back({"four pieces among random bytes", MakeFile(120, 3), 16384,
                   {{0, 3 * 16384}, {9 * 16384, 90 * 16384}, {17 * 16384, 40 * 16384}, {30 * 16384, 120 * 16384}},
                   240, false});
  {
    File f = MakeFile(40, 21, 60000);
    uint64_t cut = 0;
    size_t seen = 0;
    for (const QtSample& q : f.samples)
      if (q.track == kQtTrackVideo && seen++ == 9) cut = ((q.offset + 20000) / 4096) * 4096;
    cases.push_back({"a lost piece and its copy among zeros", f, 4096,
                     {{0, 10 * 4096}, {cut, 900 * 4096}, {cut + 2 * 4096, 400 * 4096}}, 1600, true, cut,
                     1200 * 4096, 2 * 4096});
  }
  {
    File f = MakeFile(40, 17, 2000, 0, true);
    std::mt19937 rng(99);
    AddSoundFrames(f, 12, rng, true);
    uint64_t lastVideoEnd = 0;
    for (const QtSample& q : f.samples)
      if (q.track == kQtTrackVideo) lastVideoEnd = q.offset + q.size;
    const uint64_t cut = (lastVideoEnd + 300 + 2047) / 2048 * 2048;
    cases.push_back({"last sound frames apart among zeros", f, 2048, {{0, 20 * 2048}, {cut, 400 * 2048}}, 500, true});
  }
  for (const Case& c : cases) {
    Bytes disk = Disk(c.f, c.pieces, c.clusters * c.cluster, 7, c.zeros);
    if (c.copyBytes) std::memcpy(&disk[c.copyTo], &c.f.bytes[c.copyFrom], c.copyBytes);
    MemSource src(disk);
    const SampleStartIndex starts = StartsOf(disk);
    const SampleWalkInput in = Input(c.f, c.pieces[0].device);
    std::vector<WalkPiece> first;
    UsedRanges asked;
    const bool walked = WalkVideoSamples(in, starts, {}, src, first, &asked);
    std::vector<uint64_t> tried;
    for (uint64_t k = 0; k < c.clusters; k += 8) tried.push_back(k);
    for (const Placed& p : c.pieces) tried.push_back(p.device / c.cluster);
    if (c.copyBytes) tried.push_back(c.copyTo / c.cluster);
    size_t changed = 0, untouched = 0;
    for (const uint64_t k : tried) {
      const std::pair<uint64_t, uint64_t> range{k * c.cluster, (k + 1) * c.cluster};
      bool meets = false;
      for (const auto& q : asked) meets = meets || (q.first < range.second && q.second > range.first);
      std::vector<WalkPiece> got;
      const bool ok = WalkVideoSamples(in, starts, {range}, src, got);
      if (ok != walked || (ok && got != first)) {
        ++changed;
        EXPECT_TRUE(meets) << c.what << ": cluster " << k;
      }
      untouched += meets ? 0 : 1;
    }
    EXPECT_GT(changed, 0u) << c.what;
    EXPECT_GT(untouched, tried.size() / 2) << c.what;
  }
}

// The head of a file in the last clusters of a device, cut inside a frame whose rest would lie
// past the device's end: the frame's headers that are there pass, and the file goes on where
// the next frame is found.
TEST(SampleWalk, AHeadAtTheDevicesEndIsFollowed) {
  const File f = MakeFile(120, 3);
  constexpr uint64_t kCluster = 16384;
  // A cluster boundary inside a video sample's coded bytes, past its unit headers.
  uint64_t cut = 0;
  for (const QtSample& s : f.samples)
    if (cut == 0 && s.track == kQtTrackVideo && s.offset > 3 * kCluster) {
      const uint64_t boundary = (s.offset + 600 + 5 + kCluster - 1) / kCluster * kCluster;
      if (boundary + 1000 < s.offset + s.size) cut = boundary;
    }
  ASSERT_NE(cut, 0u);
  const std::vector<Placed> pieces = {{0, 60 * kCluster}, {cut, 2 * kCluster}};
  const Bytes disk = Disk(f, pieces, 60 * kCluster + cut, 4);  // the device ends with the head
  MemSource src(disk);
  std::vector<WalkPiece> got;
  ASSERT_TRUE(WalkVideoSamples(Input(f, 60 * kCluster), StartsOf(disk), {}, src, got));
  EXPECT_EQ(got, (std::vector<WalkPiece>{{0, 60 * kCluster}, {cut, 2 * kCluster}}));
}

TEST(SampleWalk, VideoSampleCheck) {
  Bytes d(64, 0);
  auto put = [&](size_t at, uint32_t v, uint8_t h) {
    d[at] = uint8_t(v >> 24), d[at + 1] = uint8_t(v >> 16), d[at + 2] = uint8_t(v >> 8), d[at + 3] = uint8_t(v);
    d[at + 4] = h;
  };
  MemSource src(d);
  uint64_t checked = 0, failed = 0;
  put(0, 20, 0x65);  // 24 bytes
  put(24, 36, 0x41);  // 40 bytes
  EXPECT_TRUE(CheckVideoSample(src, 0, 64, checked, failed));
  EXPECT_EQ(checked, 29u);
  EXPECT_FALSE(CheckVideoSample(src, 0, 63, checked, failed));  // the last unit runs past the size
  EXPECT_EQ(failed, 24u);
  put(24, 36, 0xC1);  // forbidden bit set
  EXPECT_FALSE(CheckVideoSample(src, 0, 64, checked, failed));
  EXPECT_EQ(checked, 5u);
  EXPECT_FALSE(CheckVideoSample(src, 60, 64, checked, failed));  // past the device
}

Bytes ReadSample(const std::string& name) {
  std::ifstream f(std::string(KESTREL_CARVE_SAMPLES) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Every sample of both tracks of a camera-like file, in file order: the video and sound samples
// tile the mdat, and each video sample is a run of units that fills it.
TEST(MoovSamples, BothTracksOfFfmpegFiles) {
  for (const char* name : {"qt_moovlast.mp4", "qt_moovfirst.mov"}) {
    const Bytes file = ReadSample(name);
    ASSERT_FALSE(file.empty()) << name;
    size_t at = 0;
    while (at + 8 <= file.size() && std::memcmp(&file[at + 4], "moov", 4) != 0)
      at += (size_t(file[at]) << 24) | (size_t(file[at + 1]) << 16) | (size_t(file[at + 2]) << 8) | file[at + 3];
    ASSERT_LT(at + 8, file.size()) << name;
    const size_t size = (size_t(file[at]) << 24) | (size_t(file[at + 1]) << 16) | (size_t(file[at + 2]) << 8) | file[at + 3];
    const auto samples = ParseMoovSamples(&file[at], size);
    ASSERT_FALSE(samples.empty()) << name;
    size_t video = 0;
    MemSource src(file);
    for (size_t i = 0; i < samples.size(); ++i) {
      if (i + 1 < samples.size()) {
        EXPECT_LE(samples[i].offset + samples[i].size, samples[i + 1].offset) << name << i;
      }
      if (samples[i].track != kQtTrackVideo) continue;
      ++video;
      uint64_t checked = 0, failed = 0;
      EXPECT_TRUE(CheckVideoSample(src, samples[i].offset, samples[i].size, checked, failed)) << name << " " << i;
    }
    EXPECT_GT(video, 10u) << name;
  }
  // Tables cut short or empty give what they can describe, never more.
  const Bytes file = ReadSample("qt_moovlast.mp4");
  for (size_t cut = 0; cut < 400; cut += 7) ParseMoovSamples(file.data() + file.size() - 400, cut);
}

}  // namespace
