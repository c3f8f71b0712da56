// QuickTime boxes: the top-level walk that ends carved MOV/MP4 files, and the parse of a moov
// box into the sample offsets of its first video track, over well-formed and hostile boxes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

#include "base/heap.h"
#include "base/heap_testing.h"
#include "base/packedtime.h"
#include "deepscan/fileend.h"
#include "deepscan/qtbox.h"
#include "deepscan/tests/qtboxbuilder.h"
#include "scanbase/videodetail.h"
#include "tests/fixtures/shellrun.h"

namespace {

using namespace qtb;

constexpr uint64_t kBufferLba = 1000;

struct WalkResult {
  int32_t status;
  uint64_t size;
  int32_t type;
  uint64_t firstNeeded;
};

// The file at the start of a buffer of `sectors` sectors (zeros after it).
WalkResult Walk(const Bytes& file, uint64_t sectors, int32_t type = 72, bool atInputEnd = false) {
  Bytes buffer(sectors * 512, 0);
  std::memcpy(buffer.data(), file.data(), std::min(file.size(), buffer.size()));
  CarveCandidate c{};
  c.typeId = type;
  c.startLba = kBufferLba;
  const int32_t r = atInputEnd ? DetectFileEndAtInputEnd(c, kBufferLba, buffer.data(), buffer.size(), kBufferLba + sectors)
                               : DetectFileEnd(c, kBufferLba, buffer.data(), buffer.size());
  return {r, c.size, c.typeId, c.firstNeededLba};
}

const Bytes kFtyp = Box("ftyp", Cat({Text("isom"), Be32(512), Text("isomiso2avc1mp41")}));
// A movie box whose tables read: its header and a track (of no samples, so any media data holds).
const Bytes kMoov = Moov(Cat({Mvhd(100, 1000, 2000), Trak("vide", Cat({Stsc({}), Stsz({}), Stco({})}))}));
const Bytes kMdat = Box("mdat", Bytes(3000, 0x55));

TEST(WalkQtAtoms, EndsWhereTheBoxesEnd) {
  struct Case {
    const char* what;
    Bytes file;
    int32_t status;
    uint64_t size;
  };
  const Bytes zeroBox = Be32(0);
  const std::vector<Case> cases = {
      {"ftyp mdat moov, then size 0", Cat({kFtyp, kMdat, kMoov, Box("free", {}, 0)}), kEndKnown,
       kFtyp.size() + kMdat.size() + kMoov.size()},
      {"a second mdat before any moov: the first without its moov", Cat({kFtyp, kMdat, kMdat, kMoov}),
       kEndNotDetected, kFtyp.size() + kMdat.size()},
      {"ftyp moov mdat mdat: ends at the second mdat", Cat({kFtyp, kMoov, kMdat, kMdat}), kEndKnown,
       kFtyp.size() + kMoov.size() + kMdat.size()},
      {"fragments: each mdat behind its moof",
       Cat({kFtyp, kMoov, Box("moof", Bytes(40)), kMdat, Box("moof", Bytes(40)), kMdat, kMdat}), kEndKnown,
       kFtyp.size() + kMoov.size() + 2 * (48 + kMdat.size())},
      {"a second moov ends it", Cat({kFtyp, kMoov, kMdat, kMoov, kMdat}), kEndKnown,
       kFtyp.size() + kMoov.size() + kMdat.size()},
      {"a type that is not four letters or digits", Cat({kFtyp, kMoov, kMdat, Box("\xA9too", Bytes(20))}),
       kEndKnown, kFtyp.size() + kMoov.size() + kMdat.size()},
      {"a box smaller than its header", Cat({kFtyp, kMoov, kMdat, Box("free", {}, 4), Box("free", {})}), kEndKnown,
       kFtyp.size() + kMoov.size() + kMdat.size()},
      {"a 64-bit size smaller than its header", Cat({kFtyp, kMoov, kMdat, Box64("free", 15, {}), Box("free", {})}),
       kEndKnown, kFtyp.size() + kMoov.size() + kMdat.size()},
      {"a 64-bit size is walked whole", Cat({kFtyp, kMoov, Box64("mdat", 16 + 100, Bytes(100)), Box("uuid", Bytes(8))}),
       kEndKnown, kFtyp.size() + kMoov.size() + 116 + 16},
      {"a QuickTime preview (pnot and its PICT) between the boxes",
       Cat({kFtyp, kMoov, Box("pnot", Bytes(12)), Box("PICT", Bytes(200)), kMdat}), kEndKnown,
       kFtyp.size() + kMoov.size() + 20 + 208 + kMdat.size()},
      // A movie without its index or without its data is no whole file: the bytes walked are
      // kept as a damaged one.
      {"no mdat", Cat({kFtyp, kMoov}), kEndNotDetected, kFtyp.size() + kMoov.size()},
      {"no moov", Cat({kFtyp, kMdat}), kEndNotDetected, kFtyp.size() + kMdat.size()},
      {"no moov, foreign bytes behind", Cat({kFtyp, kMdat, Text("cluster record partition journal")}),
       kEndNotDetected, kFtyp.size() + kMdat.size()},
      // A movie writer's brand box is a movie's head even when nothing of the movie follows it.
      {"a brand box alone", Cat({kFtyp, Text("cluster record partition journal")}), kEndNotDetected, kFtyp.size()},
  };
  for (const Case& k : cases) {
    const WalkResult r = Walk(k.file, 64);
    EXPECT_EQ(r.status, k.status) << k.what;
    if (k.status != kEndNotValid) {
      EXPECT_EQ(r.size, k.size) << k.what;
    }
    EXPECT_EQ(r.type, 72) << k.what << ": an MP4 stays an MP4";
  }
}

// A size of 0, 7 or 0xFFFFFFFF in a movie writer's brand box, or in the movie box behind it, as
// a bad read leaves it: the movie's head is there, so it is a damaged file of the bytes before
// the break (behind a brand box whose size is not its own, the walk goes on from the first box
// behind its brands); a brand box of a brand no movie writer uses is no file.
TEST(WalkQtAtoms, ABoxSizeReadWrongLeavesADamagedMovie) {
  auto sized = [](Bytes box, uint32_t size) {
    const Bytes s = Be32(size);
    std::copy(s.begin(), s.end(), box.begin());
    return box;
  };
  const Bytes tail = Text("cluster record partition journal");
  for (const uint32_t size : {7u, 0u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(size);
    const Bytes moovFirst = Cat({sized(kFtyp, size), kMoov, kMdat, tail});
    WalkResult r = Walk(moovFirst, 64);
    EXPECT_EQ(r.status, kEndNotDetected);
    EXPECT_EQ(r.size, kFtyp.size() + kMoov.size() + kMdat.size());
    r = Walk(Cat({kFtyp, sized(kMoov, size), kMdat, tail}), 64);
    EXPECT_EQ(r.status, kEndNotDetected);
    EXPECT_EQ(r.size, kFtyp.size());
    r = Walk(Cat({kFtyp, kMdat, sized(kMoov, size), tail}), 64);
    EXPECT_EQ(r.status, kEndNotDetected);
    EXPECT_EQ(r.size, kFtyp.size() + kMdat.size());
    EXPECT_EQ(r.type, 72);
  }
  // The movie box's size read larger: over the zeros behind a movie whose index is last, or over
  // what follows the index: its tables do not read there, so the movie is the bytes before it.
  for (const uint32_t more : {1u, 3u, 7u, 1u << 20}) {
    SCOPED_TRACE(more);
    WalkResult r = Walk(Cat({kFtyp, kMdat, sized(kMoov, uint32_t(kMoov.size()) + more)}), 4096);
    EXPECT_EQ(r.status, kEndNotDetected);
    EXPECT_EQ(r.size, kFtyp.size() + kMdat.size());
    r = Walk(Cat({kFtyp, sized(kMoov, uint32_t(kMoov.size()) + more), kMdat, tail}), 4096);
    EXPECT_EQ(r.status, kEndNotDetected);
    EXPECT_EQ(r.size, kFtyp.size());
  }
  // A 64-bit size read wrong sends the walk further than any box is looked for: the movie breaks
  // at that box.
  const WalkResult far = Walk(Cat({kFtyp, kMoov, Box64("mdat", uint64_t(1) << 50, Bytes(100)), tail}), 64);
  EXPECT_EQ(far.status, kEndNotDetected);
  EXPECT_EQ(far.size, kFtyp.size() + kMoov.size());
  const Bytes otherBrand = Box("ftyp", Cat({Text("qwrt"), Be32(0), Text("qwrt")}));
  EXPECT_EQ(Walk(Cat({otherBrand, tail}), 64, 67).status, kEndNotValid);
  EXPECT_EQ(Walk(Cat({sized(otherBrand, 0), kMoov, kMdat}), 64, 67).status, kEndNotValid);
}

// What lies behind a movie on a disk is no box of it, even where it reads as a size and four
// letters: the walk ends at the movie's last box, whatever follows.
TEST(WalkQtAtoms, ForeignBytesBehindTheLastBoxAreNoBox) {
  const Bytes movie = Cat({kFtyp, kMoov, kMdat});
  struct Case {
    const char* what;
    Bytes behind;
  };
  const std::vector<Case> cases = {
      {"text", Text("of cluster record partition journal directory ")},
      {"a small size and four letters, then zeros", Cat({Be32(16), Text("abcd"), Bytes(8, 0x41), Bytes(64)})},
      {"a box type inside the movie, not at its top level", Cat({Be32(24), Text("trak"), Bytes(16, 0x41), Bytes(64)})},
      {"a free box of 3 GiB", Cat({Be32(0xC0000000u), Text("free"), Bytes(64, 0x41)})},
      {"a second brand box", Cat({kFtyp, Bytes(64)})},
  };
  for (const Case& k : cases) {
    const WalkResult r = Walk(Cat({movie, k.behind}), 64);
    EXPECT_EQ(r.status, kEndKnown) << k.what;
    EXPECT_EQ(r.size, movie.size()) << k.what;
  }
  // The boxes a movie may carry at its top level behind the media data are walked.
  const Bytes tail = Cat({Box("free", Bytes(100)), Box("udta", Bytes(40)), Box("uuid", Bytes(32)),
                          Box("mfra", Cat({Be32(16), Text("mfro"), Bytes(4), Be32(24)})), Box("skip", {})});
  const WalkResult r = Walk(Cat({movie, tail, Be32(16), Text("abcd"), Bytes(64)}), 64);
  EXPECT_EQ(r.status, kEndKnown);
  EXPECT_EQ(r.size, movie.size() + tail.size());
}

// Movies as ffmpeg writes them, with a sound track, the index first and last, in both
// containers: each ends where the file ends with text or the start of a box-like run behind it.
TEST(WalkQtAtoms, RealMoviesEndWhereTheFileEnds) {
  const std::string dir = std::string(KESTREL_FIXTURE_DIR) + "/qtwalk/" + std::to_string(getpid());
  std::system(("mkdir -p '" + dir + "'").c_str());
  struct Movie {
    const char* name;
    const char* options;
    int32_t type;
  };
  const Movie movies[] = {
      {"last.mp4", "", 72},
      {"first.mp4", "-movflags +faststart", 72},
      {"clip.mov", "", 67},
      // A fragment at every keyframe (every fifth frame): a "moof" and an "mdat" each.
      {"fragments.mp4", "-g 5 -movflags frag_keyframe+empty_moov", 72},
  };
  const Bytes behind[] = {
      Text("volume sector cluster record partition journal directory allocation bitmap"),
      Cat({Be32(0x200), Text("olum"), Bytes(0x200, 0x20)}),
  };
  for (const Movie& m : movies) {
    const std::string path = dir + "/" + m.name;
    const std::string cmd = std::string(kFfmpeg) + "-f lavfi -i testsrc=duration=1:size=160x120:rate=15 "
                            "-f lavfi -i sine=duration=1 -c:v libx264 -preset ultrafast -c:a aac " +
                            std::string(m.options) + kFfmpegOneThread + "'" + path + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(path, std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(f), {}};
    ASSERT_GT(file.size(), 1000u);
    for (const Bytes& b : behind) {
      const WalkResult r = Walk(Cat({file, b}), file.size() / 512 + 8, m.type);
      EXPECT_EQ(r.status, kEndKnown) << m.name;
      EXPECT_EQ(r.size, file.size()) << m.name;
    }
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

// A box of exactly 4 GiB has 0 in its low 32 bits: the walk moves 4 GiB on and waits for the
// header there instead of reading the same box for ever.
TEST(WalkQtAtoms, SizesAreFull64Bit) {
  const Bytes file = Cat({kFtyp, kMoov, Box64("mdat", 0x100000000ull, Bytes(64))});
  const WalkResult r = Walk(file, 64);
  ASSERT_EQ(r.status, kEndNeedsMore);
  EXPECT_EQ(r.firstNeeded, kBufferLba + (kFtyp.size() + kMoov.size() + 0x100000000ull) / 512);

  // The 32-bit form of a size just below 4 GiB, likewise.
  const Bytes big = Cat({kFtyp, kMoov, Box("mdat", Bytes(64), 0xFFFFFFF0)});
  EXPECT_EQ(Walk(big, 64).firstNeeded, kBufferLba + (kFtyp.size() + kMoov.size() + 0xFFFFFFF0ull) / 512);
}

// A file whose boxes run past the block waits for the next block and resumes where it stopped;
// one that ends exactly at the end of the input is decided there.
TEST(WalkQtAtoms, ResumesAcrossBlocksAndEndsAtTheInputEnd) {
  Bytes file = Cat({kFtyp, kMoov, Box("mdat", Bytes(4096 - kFtyp.size() - kMoov.size() - 8, 0x11))});
  ASSERT_EQ(file.size(), 4096u);
  Bytes buffer(16 * 512, 0);
  std::memcpy(buffer.data(), file.data(), file.size());
  CarveCandidate c{};
  c.typeId = 71;
  c.startLba = kBufferLba;
  EXPECT_EQ(DetectFileEnd(c, kBufferLba, buffer.data(), 4096), kEndNeedsMore);
  // The bytes from the file's first sector stay needed: its samples are read once it ends.
  EXPECT_EQ(c.firstNeededLba, kBufferLba);
  EXPECT_EQ(c.endNeededLba, kBufferLba + 8);
  EXPECT_EQ(DetectFileEnd(c, kBufferLba, buffer.data(), buffer.size()), kEndKnown);
  EXPECT_EQ(c.size, 4096u);

  const WalkResult atEnd = Walk(file, 8, 72, true);
  EXPECT_EQ(atEnd.status, kEndKnown);
  EXPECT_EQ(atEnd.size, 4096u);

  // The end of the disk cut the media data: damaged, with the bytes up to that end.
  const WalkResult cut = Walk(file, 6, 72, true);
  EXPECT_EQ(cut.status, kEndNotDetected);
  EXPECT_EQ(cut.size, 6u * 512);
}

// A run of box-like bytes does not keep the walk going for ever.
TEST(WalkQtAtoms, ManySmallBoxesEndTheWalk) {
  Bytes file = Cat({kFtyp, kMoov, kMdat});
  const Bytes free = Box("free", {});
  for (int i = 0; i < 20000; ++i) file.insert(file.end(), free.begin(), free.end());
  const WalkResult r = Walk(file, file.size() / 512 + 2);
  EXPECT_EQ(r.status, kEndKnown);
  EXPECT_LT(r.size, file.size());
}

// Parses a moov given as its bytes at device position 0x1234.
MoovInfo* Parse(const Bytes& moov) { return ParseMoovBox({moov.data(), moov.size()}, 0x1234); }

std::vector<uint32_t> Offsets(const MoovInfo* info) {
  const ChunkTable* t = ChunkTablesOf(info->tables)[0];
  return std::vector<uint32_t>(ChunkTableEntries(t), ChunkTableEntries(t) + t->count);
}

TEST(ParseMoov, SampleOffsetsFollowTheSampleToChunkRuns) {
  // Chunks 1-2 hold two samples each, chunks 3-4 one: c0, c0+s0, c1, c1+s2, c2, c3.
  const Bytes tables = Cat({Stsc({{1, 2}, {3, 1}}), Stsz({10, 20, 30, 40, 50, 60}), Stco({1000, 5000, 9000, 13000})});
  MoovInfo* info = Parse(Moov(Cat({Mvhd(100, 1000, 7000), Trak("vide", tables)})));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(Offsets(info), (std::vector<uint32_t>{1000, 1010, 5000, 5030, 9000, 13000}));
  EXPECT_EQ(uint64_t(info->position), 0x1234u);
  EXPECT_EQ(info->boxSize, uint32_t(Moov(Cat({Mvhd(100, 1000, 7000), Trak("vide", tables)})).size()));
  // The track's media header is walked last: 5000 / 1000.
  EXPECT_EQ(info->durationSeconds, 5u);
  FreeMoovInfo(info);

  // The low 32 bits of 64-bit chunk offsets.
  const Bytes wide = Cat({Stsc({{1, 1}}), Stsz({9, 9, 9, 9, 9}), Co64({0x100000010ull, 0x20, 0x30, 0x40, 0x50})});
  info = Parse(Moov(Trak("vide", wide)));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(Offsets(info), (std::vector<uint32_t>{0x10, 0x20, 0x30, 0x40, 0x50}));
  FreeMoovInfo(info);
}

// A movie of kKeptMoovSamples samples or more carries no table in its hit, only its last offset
// and its count: what the scan holds per movie stays a few KiB, and the offsets are read again
// from the box. One sample fewer keeps its table.
TEST(ParseMoov, ALongMovieLeavesItsTableInItsBox) {
  constexpr uint32_t kPerChunk = 1024;
  for (const uint32_t count : {kKeptMoovSamples - 1, kKeptMoovSamples}) {
    SCOPED_TRACE(count);
    const uint32_t chunks = (count + kPerChunk - 1) / kPerChunk;
    Bytes sizes = Cat({Be32(0), Be32(count)}), offsets = Be32(chunks);
    sizes.reserve(sizes.size() + 4 * size_t(count));
    for (uint32_t i = 0; i < count; ++i) sizes.insert(sizes.end(), {0, 0, 0, uint8_t(4 + i % 2)});
    for (uint32_t c = 0; c < chunks; ++c) offsets = Cat({offsets, Be32(4096 + c * 8192)});
    std::vector<std::pair<uint32_t, uint32_t>> runs = {{1, kPerChunk}};
    if (count % kPerChunk != 0) runs.push_back({chunks, count % kPerChunk});
    const Bytes stbl = Cat({Stsc(runs), FullBox("stsz", 0, sizes), FullBox("stco", 0, offsets)});
    const Bytes moov = Moov(Cat({Mvhd(0, 1000, 1000), Trak("vide", stbl)}));
    MoovInfo* info = Parse(moov);
    ASSERT_NE(info, nullptr);
    const auto tables = ChunkTablesOf(info->tables);
    if (count < kKeptMoovSamples) {
      ASSERT_EQ(tables.size(), 1u);
      EXPECT_EQ(tables[0]->count, count);
    } else {
      EXPECT_TRUE(tables.empty());
    }
    const uint32_t last = info->lastSampleOffset, counted = info->sampleCount;
    FreeMoovInfo(info);
    const std::vector<uint32_t> again = MoovSampleOffsets(moov);
    ASSERT_EQ(again.size(), count);
    EXPECT_EQ(counted, count);
    EXPECT_EQ(last, again.back());
    EXPECT_EQ(again[1], 4096u + 4);
    // The last chunk's last sample: the sizes before it alternate 4 and 5 from an even sample.
    const uint32_t inLast = count - (chunks - 1) * kPerChunk;
    EXPECT_EQ(again.back(), 4096 + (chunks - 1) * 8192 + (inLast - 1) / 2 * 9 + (inLast - 1) % 2 * 4);
  }
}

TEST(ParseMoov, TheVideoTrackIsFoundBehindASoundTrack) {
  const Bytes sound = Trak("soun", Cat({Stsc({{1, 3}}), StszUniform(4, 9), Stco({100, 200, 300})}));
  MoovInfo* info = Parse(Moov(Cat({Mvhd(0, 1, 1), sound, SimpleVideoTrak(6)})));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(Offsets(info), (std::vector<uint32_t>{4096, 14096, 24096, 34096, 44096, 54096}));
  FreeMoovInfo(info);
  // Only the first video track counts.
  info = Parse(Moov(Cat({SimpleVideoTrak(6, 100), SimpleVideoTrak(7, 900)})));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(Offsets(info).front(), 100u);
  EXPECT_EQ(Offsets(info).size(), 6u);
  FreeMoovInfo(info);
}

TEST(ParseMoov, UnusableMoovsGiveNothing) {
  struct Case {
    const char* what;
    Bytes moov;
  };
  const std::vector<Case> cases = {
      {"four samples", Moov(SimpleVideoTrak(4))},
      {"sound only", Moov(Trak("soun", Cat({Stsc({{1, 1}}), Stsz({5, 5, 5, 5, 5}), Stco({1, 2, 3, 4, 5})})))},
      {"more sizes than the chunks hold", Moov(Trak("vide", Cat({Stsc({{1, 1}}), Stsz({5, 5, 5, 5, 5, 5}), Stco({1, 2, 3, 4, 5})})))},
      {"first chunks going back", Moov(Trak("vide", Cat({Stsc({{3, 1}, {1, 2}}), Stsz({1, 2, 3, 4, 5, 6}), Stco({1, 2, 3, 4})})))},
      {"first chunk 0", Moov(Trak("vide", Cat({Stsc({{0, 2}, {2, 1}}), Stsz({1, 2, 3, 4, 5, 6}), Stco({1, 2, 3, 4})})))},
      {"the last run starting past the chunks", Moov(Trak("vide", Cat({Stsc({{9, 1}}), Stsz({1, 2, 3, 4, 5}), Stco({1, 2, 3, 4, 5})})))},
  };
  for (const Case& k : cases) {
    MoovInfo* info = Parse(k.moov);
    EXPECT_EQ(info, nullptr) << k.what;
    FreeMoovInfo(info);
  }
}

// Creation times: seconds since 1904 as the program has always counted them; 0 wraps to 2040.
TEST(ParseMoov, CreationTimesAndVersions) {
  const char* tz = getenv("TZ");
  const std::string saved = tz ? tz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  MoovInfo* info = Parse(Moov(Cat({Mvhd(0, 600, 6000), Trak("vide", Cat({Stsc({{1, 1}}), Stsz({1, 1, 1, 1, 1}),
                                                                            Stco({1, 2, 3, 4, 5})}), 0, 0, 9)})));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ((info->createTime >> 26) + 1980, 2040u);
  EXPECT_EQ(info->durationSeconds, 0u) << "a media header with time scale 0 gives 0";
  FreeMoovInfo(info);

  // 2016-05-07 08:09:10 UTC as seconds since 1904; the program's epoch puts it 8 hours earlier.
  const uint32_t stamp = 3545453350u;
  info = Parse(Moov(Cat({SimpleVideoTrak(5), Mvhd(stamp, 1000, 61500), Mvhd(7, 1, 1, 1)})));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->createTime, PackTime(2016, 5, 7, 0, 9, 10));
  EXPECT_EQ(info->durationSeconds, 61u) << "the version-1 header after it is passed over";
  FreeMoovInfo(info);
  if (tz) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// Hostile sample tables: counts past their boxes, counts that overflow 32 bits, a uniform size
// claiming four billion samples, children that claim more than their parents hold, nesting
// without end. Every read stays inside the moov (the sanitizer build checks) and the work stays
// small.
TEST(ParseMoov, HostileTablesStayInsideTheirBoxes) {
  const auto started = std::chrono::steady_clock::now();
  const Bytes good = Cat({Stsc({{1, 1}}), Stsz({5, 5, 5, 5, 5}), Stco({1, 2, 3, 4, 5})});
  struct Case {
    const char* what;
    Bytes moov;
  };
  // Entry counts whose byte counts wrap in 32 bits to a small number.
  const Bytes stcoWrap = FullBox("stco", 0, Cat({Be32(0x40000001), Be32(1), Be32(2), Be32(3), Be32(4), Be32(5)}));
  const Bytes co64Wrap = FullBox("co64", 0, Cat({Be32(0x20000001), Be64(1), Be64(2)}));
  const Bytes stscWrap = FullBox("stsc", 0, Cat({Be32(0x15555556), Be32(1), Be32(1), Be32(1)}));
  const Bytes stszWrap = FullBox("stsz", 0, Cat({Be32(0), Be32(0x40000001), Be32(5), Be32(5)}));
  Bytes nested = SimpleVideoTrak(6);
  for (int i = 0; i < 2000; ++i) nested = Box("trak", nested);
  const std::vector<Case> cases = {
      {"stco count wraps", Moov(Trak("vide", Cat({Stsc({{1, 1}}), Stsz({5, 5, 5, 5, 5}), stcoWrap})))},
      {"co64 count wraps", Moov(Trak("vide", Cat({Stsc({{1, 1}}), Stsz({5, 5, 5, 5, 5}), co64Wrap})))},
      {"stsc count wraps", Moov(Trak("vide", Cat({stscWrap, Stsz({5, 5, 5, 5, 5}), Stco({1, 2, 3, 4, 5})})))},
      {"stsz count wraps", Moov(Trak("vide", Cat({Stsc({{1, 1}}), stszWrap, Stco({1, 2, 3, 4, 5})})))},
      {"four billion uniform samples in one chunk",
       Moov(Trak("vide", Cat({Stsc({{1, 0xFFFFFFFF}}), StszUniform(1, 0xFFFFFFFF), Stco({1})})))},
      {"uniform samples with runs that would wrap",
       Moov(Trak("vide", Cat({Stsc({{1, 0xFFFFFFFF}, {0xFFFFFFFF, 0xFFFFFFFF}}), StszUniform(7, 0xFFFFFFFF), Stco({1, 2})})))},
      {"a child larger than its parent", Moov(Box("trak", Box("mdia", good), 30))},
      {"a sample table past the moov", Box("moov", Trak("vide", good), 40)},
      {"nesting two thousand deep", Moov(nested)},
  };
  const uint64_t before = GetHeapUsageTotal();
  for (const Case& k : cases) {
    // The moov on a heap block of its exact size, so a read past it is caught.
    const Bytes m = k.moov;
    const size_t claimed = std::min<size_t>(m.size(), std::max<uint32_t>(8, uint32_t(m[0]) << 24 | uint32_t(m[1]) << 16 | uint32_t(m[2]) << 8 | m[3]));
    std::vector<uint8_t> exact(m.begin(), m.begin() + long(claimed));
    MoovInfo* info = ParseMoovBox({exact.data(), exact.size()}, 0);
    EXPECT_EQ(info, nullptr) << k.what;
    FreeMoovInfo(info);
  }
  EXPECT_EQ(GetHeapUsageTotal(), before);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

// The stored sample table ends inside the moov: what lies after the moov's end is not read,
// even when it would make the table whole.
TEST(ParseMoov, ChildrenAreCutAtTheirParentsEnd) {
  const Bytes stco = Stco({100, 200, 300, 400, 500});
  const Bytes track = Trak("vide", Cat({Stsc({{1, 1}}), Stsz({5, 5, 5, 5, 5}), stco}));
  const Bytes whole = Moov(track);
  MoovInfo* info = ParseMoovBox({whole.data(), whole.size()}, 0);
  ASSERT_NE(info, nullptr);
  FreeMoovInfo(info);
  // The same bytes, but the moov says it ends 8 bytes before the last two entries.
  info = ParseMoovBox({whole.data(), whole.size() - 8}, 0);
  EXPECT_EQ(info, nullptr);
  FreeMoovInfo(info);
}

// The moov end rule: the box size from the block, the box read in place, the MoovInfo as the
// candidate's details; a box that runs past the data waits for it.
TEST(ParseMoov, TheEndRuleParsesInPlaceAndWaitsForLongBoxes) {
  const Bytes moov = Moov(SimpleVideoTrak(80));
  ASSERT_GT(moov.size(), 512u);
  Bytes buffer(8 * 512, 0);
  std::memcpy(buffer.data() + 512 + 100, moov.data(), moov.size());
  CarveCandidate c{};
  c.typeId = 201;
  c.startLba = kBufferLba + 1;
  c.currentOffset = 100;
  ASSERT_EQ(DetectFileEnd(c, kBufferLba, buffer.data(), 2 * 512), kEndNeedsMore);
  EXPECT_EQ(c.firstNeededLba, kBufferLba + 1);
  ASSERT_EQ(DetectFileEnd(c, kBufferLba, buffer.data(), buffer.size()), kEndKnown);
  ASSERT_NE(c.details, nullptr);
  const auto* info = static_cast<MoovInfo*>(c.details);
  EXPECT_EQ(uint64_t(info->position), (kBufferLba + 1) * 512 + 100);
  EXPECT_EQ(Offsets(info).size(), 80u);
  EXPECT_EQ(c.size, 0u);
  FreeMoovInfo(static_cast<MoovInfo*>(c.details));

  // A size field below a header, or cut by the end of the input, is no moov.
  for (uint32_t size : {0u, 7u}) {
    Bytes bad = buffer;
    const Bytes field = Be32(size);
    std::memcpy(bad.data() + 512 + 100, field.data(), 4);
    CarveCandidate d{};
    d.typeId = 201;
    d.startLba = kBufferLba + 1;
    d.currentOffset = 100;
    EXPECT_EQ(DetectFileEnd(d, kBufferLba, bad.data(), bad.size()), kEndNotValid) << size;
  }
  CarveCandidate e{};
  e.typeId = 201;
  e.startLba = kBufferLba + 1;
  e.currentOffset = 100;
  EXPECT_EQ(DetectFileEndAtInputEnd(e, kBufferLba, buffer.data(), 2 * 512, kBufferLba + 2), kEndNotValid);
}

}  // namespace
