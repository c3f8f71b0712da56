// MTS fragments: the packet tracker over synthetic streams placed on a disk (starts, phases, the
// tail-sector rule, broken counters, jumps in the reading order, the end of the input), and the
// rebuild that chains fragments into videos.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/settings.h"
#include "core/dataextents.h"
#include "core/filetree.h"
#include "core/filetypetable.h"
#include "core/recordtable.h"
#include "core/volumelist.h"
#include "deepscan/mtspackets.h"
#include "deepscan/mtsrebuild.h"
#include "deepscan/tests/mtsstream.h"
#include "deepscan/tests/videovolume.h"

namespace {

using namespace mtsgen;

// A copy of a field of a packed record, for the comparisons (which bind references).
template <class T>
T V(T v) {
  return v;
}

// Feeds the disk to a tracker in blocks of blockSectors, in the given block order (all blocks in
// turn when empty), then ends the input.
std::vector<MtsFragmentInfo> TrackDisk(const Bytes& disk, uint64_t blockSectors, std::vector<uint64_t> order = {}) {
  const uint64_t sectors = disk.size() / 512;
  const uint64_t blocks = (sectors + blockSectors - 1) / blockSectors;
  if (order.empty())
    for (uint64_t b = 0; b < blocks; ++b) order.push_back(b);
  MtsTracker t;
  std::vector<MtsFragmentInfo> out;
  for (uint64_t b : order) {
    const uint64_t lba = b * blockSectors;
    const uint64_t n = std::min(blockSectors, sectors - lba);
    FeedMtsTracker(t, lba, disk.data() + lba * 512, n * 512, out);
  }
  CloseMtsTracker(t, out);
  return out;
}

MtsFragmentInfo Fragment(uint64_t start, uint64_t end, std::vector<int32_t> first, std::vector<int32_t> last,
                         uint32_t phase = 0) {
  MtsFragmentInfo f{};
  f.state = kMtsInsideStream;
  f.startLba = start;
  f.endLba = end;
  f.phase = phase;
  for (int k = 0; k < 4; ++k) {
    f.startCounters[k] = first[size_t(k)];
    f.lastCounters[k] = last[size_t(k)];
  }
  return f;
}

using VideoVolume = VideoVolumeOf<kMtsFileType>;

Bytes ReadThrough(const Bytes& disk, const std::vector<DataExtent>& extents, uint64_t skip, uint64_t size) {
  Bytes all;
  for (const DataExtent& e : extents)
    all.insert(all.end(), disk.begin() + long(e.startLba * 512), disk.begin() + long((e.startLba + e.sectorCount) * 512));
  if (all.size() < skip + size) return {};
  return Bytes(all.begin() + long(skip), all.begin() + long(skip + size));
}

// The sectors from, to of a stream, placed at lba.
struct Piece {
  uint64_t from, to, lba;
};

Bytes DiskOfPieces(const Bytes& stream, const std::vector<Piece>& pieces) {
  Bytes disk = MakeDisk(6000);
  for (const Piece& p : pieces) Place(disk, p.lba * 512, stream.data() + p.from * 512, (p.to - p.from) * 512);
  return disk;
}

// The fragments make one video: its extents are the pieces in stream order, its bytes the stream.
void ExpectOneVideoOfThePieces(const Bytes& disk, const std::vector<MtsFragmentInfo>& fragments,
                               const std::vector<Piece>& pieces, const Bytes& stream) {
  VideoVolume vol;
  ChainMtsFragments(fragments, vol.v, disk.size() / 512);
  const auto videos = vol.Videos();
  ASSERT_EQ(videos.size(), 1u);
  const auto e = vol.Extents(videos[0]);
  ASSERT_EQ(e.size(), pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_EQ(e[i].startLba, pieces[i].lba);
    EXPECT_EQ(e[i].sectorCount, pieces[i].to - pieces[i].from);
  }
  ASSERT_EQ(V(videos[0]->size), stream.size());
  EXPECT_TRUE(ReadThrough(disk, e, 0, stream.size()) == stream);
}

TEST(MtsTracker, StartKindAndPhase) {
  struct Case {
    uint32_t offset;
    uint32_t state, phase;
  } cases[] = {{0, kMtsFromStreamStart, 0}, {64, kMtsInsideStream, 64}, {128, kMtsInsideStream, 128}};
  const Bytes stream = MakeStream(6144);  // three chunks, 2304 sectors
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    Bytes disk = MakeDisk(4000);
    Place(disk, 10 * 512 + c.offset, stream.data(), stream.size());
    const auto found = TrackDisk(disk, 16384);
    ASSERT_EQ(found.size(), 1u);
    const MtsFragmentInfo& f = found[0];
    EXPECT_EQ(V(f.state), c.state);
    EXPECT_EQ(V(f.phase), c.phase);
    EXPECT_EQ(V(f.startLba), 10u);
    EXPECT_EQ(V(f.endOffset), c.offset + stream.size());
    EXPECT_EQ(V(f.endLba), 10u + 2304u);
    // The stream counts from 0 on every PID; its last counters are those of its last packets.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(V(f.startCounters[k]), 0) << k;
    EXPECT_EQ(V(f.lastCounters[0]), (6144 / 16 - 1) % 16);
  }
}

// Where a stream starts as muxers write it: cameras open it with the program association table
// and a time code near zero; other muxers put the service table's first packet before it and
// start their time codes anywhere. A table packet at counter 0 met inside a stream is no start.
TEST(MtsTracker, StreamStartsAsMuxersWriteThem) {
  struct Case {
    const char* what;
    bool serviceFirst;
    uint8_t timeCode;
    uint8_t patCounter;
    uint32_t state;
  } const cases[] = {
      {"camera", false, 0x00, 0, kMtsFromStreamStart},
      {"service table first", true, 0x0E, 0, kMtsFromStreamStart},
      {"table at counter 0 with a late time code", false, 0x0E, 0, kMtsInsideStream},
      {"service table before a table that goes on", true, 0x0E, 5, kMtsInsideStream},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes stream = MakeStream(2400);
    for (size_t i = 0; i < 2400; ++i) stream[i * 192] = c.timeCode;
    // The table keeps counting from its first packet's counter.
    for (size_t i = 0; i < 2400; i += 16) stream[i * 192 + 7] = uint8_t(0x10 | ((c.patCounter + i / 16) & 15));
    if (c.serviceFirst) {
      Bytes sdt(192, 0xFF);
      const uint8_t head[] = {c.timeCode, 0x12, 0x34, 0x56, 0x47, 0x40, 0x11, 0x10};
      std::memcpy(sdt.data(), head, sizeof head);
      stream.insert(stream.begin(), sdt.begin(), sdt.end());
    }
    Bytes disk = MakeDisk(2000);
    Place(disk, 10 * 512, stream.data(), stream.size());
    const auto found = TrackDisk(disk, 16384);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(V(found[0].state), c.state);
    EXPECT_EQ(V(found[0].startLba), 10u);
    EXPECT_EQ(V(found[0].endOffset), stream.size());
  }
}

// A short clip, or a short piece from inside a stream, in the last sectors of the input (less
// than a chunk of packets after its start) is found and ends with its last whole packet.
TEST(MtsTracker, ShortStreamInTheInputsLastSectors) {
  for (const uint32_t phase : {0u, 64u}) {
    for (const uint64_t blockSectors : {16384u, 100u}) {
      SCOPED_TRACE(testing::Message() << phase << " " << blockSectors);
      const Bytes stream = MakeStream(300);  // 112.5 sectors
      Bytes disk = MakeDisk(10 + 130);
      Place(disk, 10 * 512 + phase, stream.data(), stream.size());
      const auto found = TrackDisk(disk, blockSectors);
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(V(found[0].state), phase == 0 ? kMtsFromStreamStart : kMtsInsideStream);
      EXPECT_EQ(V(found[0].startLba), 10u);
      EXPECT_EQ(V(found[0].phase), phase);
      EXPECT_EQ(V(found[0].endOffset), phase + stream.size());
      EXPECT_LE(V(found[0].endLba), 140u);
    }
  }
  // A stream cut inside its last packet by the device's end keeps its whole packets only.
  const Bytes stream = MakeStream(300);
  Bytes disk = MakeDisk(10 + 112);
  Place(disk, 10 * 512, stream.data(), 112 * 512);
  const auto found = TrackDisk(disk, 16384);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(V(found[0].endOffset), 112u * 512 / 192 * 192);
  EXPECT_LE(V(found[0].endLba), 122u);
}

TEST(MtsTracker, LastSectorCountsFrom320Bytes) {
  // 2055 packets end 320 bytes into a sector, 2052 packets 256 bytes into one.
  struct Case {
    size_t packets;
    uint64_t endLba;
  } cases[] = {{2055, 10 + 2055 * 192 / 512 + 1}, {2052, 10 + 2052 * 192 / 512}, {2056, 10 + 2056 * 192 / 512}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packets);
    Bytes disk = MakeDisk(4000);
    const Bytes stream = MakeStream(c.packets);
    Place(disk, 10 * 512, stream.data(), stream.size());
    const auto found = TrackDisk(disk, 16384);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(V(found[0].endLba), c.endLba);
    EXPECT_EQ(V(found[0].goodBytes), (c.packets - 2048) * 192);
  }
}

TEST(MtsTracker, BrokenCounterEndsTheFragmentAtThatPacket) {
  Bytes stream = MakeStream(5000);
  ASSERT_EQ(PidAt(3002, {}), 0x1011u);
  stream[3002 * 192 + 7] ^= 0x03;
  // A packet without payload may carry any counter: it neither counts nor breaks.
  ASSERT_EQ(2011 % 16, 11);
  stream[2011 * 192 + 7] = 0x27;
  Bytes disk = MakeDisk(4000);
  Place(disk, 10 * 512, stream.data(), stream.size());
  const auto found = TrackDisk(disk, 16384);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(V(found[0].endOffset), 3002u * 192);
  EXPECT_EQ(V(found[0].goodBytes), (3002u - 2048) * 192);
  // The packets after the break, fewer than a chunk, are a fragment of their own up to the end,
  // from the first packet that begins at a packet phase of its sector.
  EXPECT_EQ(V(found[1].startLba), 10u + 3003u * 192 / 512);
  EXPECT_EQ(V(found[1].phase), 3003u * 192 % 512);
  EXPECT_EQ(V(found[1].startLba) * 512 + V(found[1].endOffset), 10u * 512 + 5000u * 192);
}

TEST(MtsTracker, VideoRunningToTheInputEndIsKept) {
  // 5000 packets (1875 sectors) end exactly at the disk's end, in a partial chunk.
  const Bytes stream = MakeStream(5000);
  Bytes disk = MakeDisk(10 + 1875);
  Place(disk, 10 * 512, stream.data(), stream.size());
  for (uint64_t blockSectors : {16384u, 700u}) {
    const auto found = TrackDisk(disk, blockSectors);
    ASSERT_EQ(found.size(), 1u) << blockSectors;
    EXPECT_EQ(V(found[0].endOffset), stream.size());
    EXPECT_EQ(V(found[0].endLba), 10u + 1875u);
  }
}

TEST(MtsTracker, TrackingGoesOnAfterJumpsInTheReadingOrder) {
  // Blocks of 1024 sectors; a stream from block 1 to block 4, another in block 7.
  Bytes disk = MakeDisk(8 * 1024);
  const Bytes a = MakeStream(4 * 1024 * 512 / 192 - 100);
  Place(disk, 1024 * 512, a.data(), a.size());
  const Bytes b = MakeStream(2100);
  Place(disk, 7 * 1024 * 512, b.data(), b.size());
  // A probe block far ahead comes right after block 0, then the pass goes on in order.
  const auto found = TrackDisk(disk, 1024, {0, 7, 1, 2, 3, 4, 5, 6});
  std::vector<uint64_t> starts;
  for (const MtsFragmentInfo& f : found) starts.push_back(V(f.startLba));
  std::sort(starts.begin(), starts.end());
  EXPECT_EQ(starts, (std::vector<uint64_t>{1024, 7 * 1024}));
  for (const MtsFragmentInfo& f : found) {
    if (f.startLba == 1024) EXPECT_EQ(V(f.endOffset), a.size());
    else EXPECT_EQ(V(f.endOffset), b.size());
  }
  // A jump in the middle of a stream closes its fragment with what was held and tracking
  // starts again at the new block.
  const auto split = TrackDisk(disk, 1024, {0, 1, 2, 6, 3, 4, 5});
  ASSERT_GE(split.size(), 2u);
  EXPECT_EQ(V(split[0].startLba), 1024u);
  EXPECT_EQ(V(split[0].endLba), 3u * 1024);
  bool after = false;
  for (const MtsFragmentInfo& f : split) after = after || (f.startLba >= 3 * 1024 && f.endLba <= 5 * 1024);
  EXPECT_TRUE(after);
}

TEST(MtsTracker, CheckNeedsSyncBytesAndRunningCounters) {
  Bytes chunk = MakeStream(2048 + 1);
  int32_t first[4], last[4];
  EXPECT_TRUE(CheckMtsPackets(chunk.data(), 0, first, last));
  EXPECT_EQ(last[1], int32_t(((2048 / 16) * 11 - 1) % 16));
  Bytes noSync = chunk;
  noSync[1000 * 192 + 4] = 0;
  EXPECT_FALSE(CheckMtsPackets(noSync.data(), 0, first, last));
  Bytes second = chunk;
  second[196] = 0;
  EXPECT_FALSE(CheckMtsPackets(second.data(), 0, first, last));
  // An untracked PID's counters are not looked at.
  Bytes other = chunk;
  ASSERT_EQ(PidAt(13, {}), 0x0100u);
  other[13 * 192 + 7] = 0x1F;
  EXPECT_TRUE(CheckMtsPackets(other.data(), 0, first, last));
}

TEST(MtsRebuild, FollowsByCounters) {
  const auto a = Fragment(100, 2200, {0, 0, 0, 0}, {4, 9, 15, -1});
  struct Case {
    std::vector<int32_t> first;
    bool follows;
    uint64_t sectors = 2000;
  } cases[] = {
      {{5, 10, 0, -1}, true},   // subtitles in neither: not compared
      {{5, 10, 0, 0}, true},    // -1 + 1 gives 0
      {{5, 10, 1, -1}, false},  // audio jumps
      {{-1, 10, 0, -1}, false}, // the PAT was seen before but not in this long piece
      {{-1, 10, 0, -1}, true, 767},  // a piece shorter than a chunk may fall between two PATs
      {{-1, 10, 1, -1}, false, 767}, // but the PIDs it carries must continue
      {{-1, -1, -1, -1}, false, 100},  // and it must carry one of them
  };
  for (const Case& c : cases) {
    const auto b = Fragment(5000, 5000 + c.sectors, c.first, {1, 1, 1, 1});
    EXPECT_EQ(MtsFragmentFollows(a, b), c.follows) << c.first[0] << c.first[2] << c.first[3] << " " << c.sectors;
  }
  // The same the other way round: a short piece without the PAT before one that has it.
  const auto shortA = Fragment(100, 244, {-1, 0, 0, 0}, {-1, 9, 15, -1});
  EXPECT_TRUE(MtsFragmentFollows(shortA, Fragment(5000, 7000, {5, 10, 0, -1}, {1, 1, 1, 1})));
  EXPECT_FALSE(MtsFragmentFollows(Fragment(100, 2200, {-1, 0, 0, 0}, {-1, 9, 15, -1}),
                                  Fragment(5000, 7000, {5, 10, 0, -1}, {1, 1, 1, 1})));
  // Fragments without any tracked PID never chain.
  const auto none = Fragment(0, 3000, {-1, -1, -1, -1}, {-1, -1, -1, -1});
  EXPECT_FALSE(MtsFragmentFollows(none, none));
}

TEST(MtsRebuild, ChainsInEitherOrder) {
  const auto a = Fragment(100, 1300, {0, 0, 0, 0}, {4, 9, 15, 2});
  const auto b = Fragment(5000, 6000, {5, 10, 0, 3}, {1, 1, 1, 1});
  for (const auto& list : {std::vector<MtsFragmentInfo>{a, b}, std::vector<MtsFragmentInfo>{b, a}}) {
    VideoVolume vol;
    ChainMtsFragments(list, vol.v, 10000);
    const auto videos = vol.Videos();
    ASSERT_EQ(videos.size(), 1u);
    const auto e = vol.Extents(videos[0]);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].startLba, 100u);
    EXPECT_EQ(e[0].sectorCount, 1200u);
    EXPECT_EQ(e[1].startLba, 5000u);
    EXPECT_EQ(e[1].sectorCount, 1000u);
    EXPECT_EQ(V(videos[0]->size), 2200u * 512);
    EXPECT_EQ(CString(videos[0]->name), CString(u"0x64.mts"));
    EXPECT_EQ(V(videos[0]->flags) & (kRecInUse | kRecExtentList), kRecInUse | kRecExtentList);
  }
}

TEST(MtsRebuild, SizeRuleAndLoneFragments) {
  struct Case {
    uint64_t sectors;
    uint32_t phase;
    size_t videos;
    uint32_t state = kMtsInsideStream;
  } cases[] = {
      {2048, 0, 0},    // exactly 1 MiB is discarded
      {2049, 0, 1},    // one sector more is a video, even alone
      {2049, 128, 1},  // the size leaves out the bytes before the first packet
      // A clip whole from its stream start is a video however short.
      {2048, 0, 1, kMtsFromStreamStart},
      {40, 0, 1, kMtsFromStreamStart},
      {40, 0, 0},
  };
  for (const Case& c : cases) {
    VideoVolume vol;
    MtsFragmentInfo f = Fragment(300, 300 + c.sectors, {0, 0, 0, 0}, {1, 1, 1, 1}, c.phase);
    f.state = c.state;
    ChainMtsFragments({f}, vol.v, 10000);
    const auto videos = vol.Videos();
    ASSERT_EQ(videos.size(), c.videos) << c.sectors << " " << c.phase;
    if (videos.empty()) continue;
    EXPECT_EQ(V(videos[0]->size), c.sectors * 512 - c.phase);
    EXPECT_EQ(V(videos[0]->filesBelow), int32_t(c.phase));
  }
}

TEST(MtsRebuild, FragmentOutsideTheDeviceDropsTheVideo) {
  const auto a = Fragment(100, 3300, {0, 0, 0, 0}, {4, 9, 15, 2});
  struct Case {
    uint64_t start, end;
  } cases[] = {{9000, 8000}, {9000, 9000}, {9000, 10001}};
  for (const Case& c : cases) {
    VideoVolume vol;
    ChainMtsFragments({a, Fragment(c.start, c.end, {5, 10, 0, 3}, {1, 1, 1, 1})}, vol.v, 10000);
    EXPECT_TRUE(vol.Videos().empty()) << c.start << "-" << c.end;
  }
  VideoVolume vol;
  ChainMtsFragments({a, Fragment(9000, 10000, {5, 10, 0, 3}, {1, 1, 1, 1})}, vol.v, 10000);
  EXPECT_EQ(vol.Videos().size(), 1u);
}

// A fragment whose packets stop at sectors the scan could not read, or begin again just after
// them, is whole only where its packets are: its video is marked damaged; sectors away from its
// ends, or before a stream's own start, leave it whole.
TEST(MtsRebuild, AFragmentAtSectorsThatCouldNotBeReadIsDamaged) {
  auto a = Fragment(100, 1300, {0, 0, 0, 0}, {4, 9, 15, 2});
  a.state = kMtsFromStreamStart;
  const auto b = Fragment(5000, 6000, {5, 10, 0, 3}, {1, 1, 1, 1});
  struct Case {
    const char* what;
    uint64_t start, end;  // unreadable sectors [start, end)
    bool damaged;
  } const cases[] = {
      {"right after the first fragment's end", 1300, 1311, true},
      {"in the last sector of its packets", 1299, 1300, true},
      {"a few sectors after its end", 1303, 1310, true},
      {"right before the second, inside a stream", 4989, 5000, true},
      {"after the last fragment's end", 6000, 6001, true},
      {"far from every end", 2000, 2011, false},
      {"before a stream's own start", 90, 100, false},
  };
  for (const Case& c : cases) {
    UnreadableSectors bad;
    bad.Add(c.start, c.end);
    VideoVolume vol;
    ChainMtsFragments({a, b}, vol.v, 10000, bad);
    const auto videos = vol.Videos();
    ASSERT_EQ(videos.size(), 1u) << c.what;
    EXPECT_EQ((V(videos[0]->flags) & kRecDamaged) != 0, c.damaged) << c.what;
  }
}

// A stream whose packets stop at sectors that could not be read ran on past them: its next piece,
// elsewhere among other files, follows nothing now (the packets lost broke the counters) and is
// found as a chain that began inside a stream. That chain is part of a clip, not a whole one.
// A clip from its own stream start elsewhere on the disk stays whole.
TEST(MtsRebuild, APieceCutOffByAReadErrorElsewhereIsNotWhole) {
  auto a = Fragment(100, 1300, {0, 0, 0, 0}, {4, 9, 15, 2});
  a.state = kMtsFromStreamStart;
  // The rest of a's stream, after packets lost at 1300: its counters do not follow a's.
  const auto rest = Fragment(5000, 8000, {9, 3, 7, 12}, {1, 1, 1, 1});
  auto other = Fragment(8500, 9500, {0, 0, 0, 0}, {3, 3, 3, 3});
  other.state = kMtsFromStreamStart;
  UnreadableSectors bad;
  bad.Add(1300, 1311);
  VideoVolume vol;
  ChainMtsFragments({a, rest, other}, vol.v, 10000, bad);
  const auto videos = vol.Videos();
  ASSERT_EQ(videos.size(), 3u);
  for (const auto* v : videos) {
    const bool damaged = (V(v->flags) & kRecDamaged) != 0;
    EXPECT_EQ(damaged, CString(v->name) != CString(u"0x2134.mts")) << CString(v->name).ToUtf8();
  }
}

// A stream cut at sector boundaries into three pieces placed out of order among filler comes
// back whole, with and without a subtitle stream, read in whole blocks or in blocks smaller
// than a chunk.
TEST(MtsRebuild, ScatteredStreamComesBackWhole) {
  for (bool subtitles : {true, false}) {
    for (uint64_t blockSectors : {16384u, 1000u}) {
      SCOPED_TRACE(testing::Message() << subtitles << " " << blockSectors);
      StreamOptions o;
      o.subtitles = subtitles;
      const Bytes stream = MakeStream(9600, o);  // 3600 sectors
      Bytes disk = MakeDisk(9000);
      struct Piece {
        uint64_t from, to, lba;
      } pieces[] = {{0, 1000, 3000}, {1000, 2200, 6000}, {2200, 3600, 100}};
      for (const Piece& p : pieces) Place(disk, p.lba * 512, stream.data() + p.from * 512, (p.to - p.from) * 512);
      VideoVolume vol;
      ChainMtsFragments(TrackDisk(disk, blockSectors), vol.v, 9000);
      const auto videos = vol.Videos();
      ASSERT_EQ(videos.size(), 1u);
      const auto e = vol.Extents(videos[0]);
      ASSERT_EQ(e.size(), 3u);
      for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(e[i].startLba, pieces[i].lba);
        EXPECT_EQ(e[i].sectorCount, pieces[i].to - pieces[i].from);
      }
      ASSERT_EQ(V(videos[0]->size), stream.size());
      EXPECT_TRUE(ReadThrough(disk, e, 0, stream.size()) == stream);
      EXPECT_EQ(CString(videos[0]->name), CString(u"0xBB8.mts"));
    }
  }
}

// Pieces shorter than a chunk of packets (a few clusters among other files) are fragments too:
// a short clip cut into small pieces comes back whole, and so does a clip of fewer packets than
// a chunk lying whole.
TEST(MtsRebuild, ShortPiecesAndShortClips) {
  const Bytes stream = MakeStream(2400);  // 900 sectors
  const std::vector<std::vector<Piece>> layouts = {
      {{0, 8, 100}, {8, 300, 4000}, {300, 340, 1500}, {340, 900, 2500}},
      {{0, 900, 200}},
      {{0, 600, 3000}, {600, 900, 800}},
  };
  for (const auto& pieces : layouts) {
    SCOPED_TRACE(pieces.size());
    const Bytes disk = DiskOfPieces(stream, pieces);
    ExpectOneVideoOfThePieces(disk, TrackDisk(disk, 16384), pieces, stream);
  }
}

// A muxer repeats the program association table only every tenth of a second or so: the last
// piece of a file, or one in its middle, shorter than a chunk of packets may hold none. Such a
// piece still belongs to the stream whose other counters it continues, and the PAT's counter
// runs on across it to the next piece.
TEST(MtsRebuild, ShortPiecesBetweenTwoTables) {
  StreamOptions o;
  o.tableEvery = 1024;  // PAT packets at 0, 1024, 2048 and 3072
  const Bytes stream = MakeStream(4096, o);  // 1536 sectors
  const std::vector<std::vector<Piece>> layouts = {
      {{0, 832, 3000}, {832, 1392, 100}, {1392, 1536, 2000}},  // the last 144 sectors: packets 3712 on
      {{0, 600, 3000}, {600, 700, 5000}, {700, 1536, 100}},    // sectors 600 to 700: packets 1600 to 1866
  };
  for (const auto& pieces : layouts) {
    SCOPED_TRACE(pieces[1].from);
    const Bytes disk = DiskOfPieces(stream, pieces);
    const auto fragments = TrackDisk(disk, 16384);
    ASSERT_EQ(fragments.size(), 3u);
    // One piece holds no PAT packet.
    const auto withoutTable = [](const MtsFragmentInfo& f) { return f.startCounters[0] < 0; };
    ASSERT_EQ(std::count_if(fragments.begin(), fragments.end(), withoutTable), 1);
    ExpectOneVideoOfThePieces(disk, fragments, pieces, stream);
  }
}

}  // namespace
