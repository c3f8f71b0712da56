// The MP4/MOV fragment rebuild on synthetic tracks: sample offsets of a moov, the positions where
// a scan would have found them on the disk, and the box hits of the file's head.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/settings.h"
#include "core/dataextents.h"
#include "core/filetree.h"
#include "core/filetypetable.h"
#include "core/recordtable.h"
#include "core/volumelist.h"
#include "deepscan/moovsamples.h"
#include "deepscan/movrebuild.h"
#include "deepscan/movsamplewalk.h"
#include "deepscan/mtsrebuild.h"
#include "deepscan/scanunreadable.h"
#include "deepscan/tests/videovolume.h"
#include "platform/textconv.h"

// Fragments print as (start, count) in failure messages.
inline std::ostream& operator<<(std::ostream& o, const VideoFragment& f) {
  return o << "(" << f.start << "," << f.count << ")";
}

namespace {

// n samples of 9 000 to 40 000 bytes from file offset first on.
std::vector<uint32_t> Offsets(uint32_t n, uint32_t first = 0x400, uint32_t seed = 7) {
  std::vector<uint32_t> o;
  uint32_t at = first, x = seed;
  for (uint32_t i = 0; i < n; ++i) {
    o.push_back(at);
    x = x * 1103515245u + 12345u;
    at += 9000 + (x >> 8) % 31000;
  }
  return o;
}

// A piece of the file from sample `from` on, placed so that the file would start at fileStart.
struct Piece {
  uint32_t from;
  uint64_t fileStart;
};
std::vector<uint64_t> Place(const std::vector<uint32_t>& offs, const std::vector<Piece>& pieces) {
  std::vector<uint64_t> anch(offs.size());
  for (size_t i = 0; i < offs.size(); ++i) {
    uint64_t start = 0;
    for (const Piece& p : pieces)
      if (p.from <= i) start = p.fileStart;
    anch[i] = start + offs[i];
  }
  return anch;
}

MovCandidates Candidates(std::vector<uint64_t> positions) {
  MovCandidates c;
  c.Assign(positions);
  return c;
}

using VideoVolume = VideoVolumeOf<kRebuiltVideoType>;

std::vector<VideoFragment> Fragments(const std::vector<DataExtent>& extents) {
  std::vector<VideoFragment> out;
  for (const DataExtent& x : extents) out.push_back({x.startLba, x.sectorCount});
  return out;
}


constexpr uint64_t kMiB = 1 << 20;

// Tracks too short for the search: 5 samples end by the failures (the loop bound wraps), 6 and
// 7 anchor nothing and are rejected; 3 and 4 samples (only a damaged saved scan gives them)
// never read past the offsets.
TEST(MovAnchor, ShortTracks) {
  struct Case {
    uint32_t n;
    bool anchored;
  } cases[] = {{3, false}, {4, false}, {5, false}, {6, true}, {7, true}, {8, true}};
  for (const Case& c : cases) {
    const auto offs = Offsets(c.n);
    const MovCandidates P = Candidates(Place(offs, {{0, 100 * kMiB}}));
    std::vector<uint64_t> anch;
    EXPECT_EQ(AnchorTrackChunks(offs, P, anch), c.anchored) << c.n;
    const bool any = std::any_of(anch.begin(), anch.end(), [](uint64_t a) { return a != 0; });
    EXPECT_EQ(any, c.n == 8) << c.n;
    EXPECT_EQ(c.anchored && AcceptTrackAnchors(offs, anch), c.n == 8) << c.n;
  }
}

TEST(MovAnchor, AcceptNeedsAQuarterAndAnEarlyFirst) {
  const auto offs = Offsets(100);
  const auto truth = Place(offs, {{0, 100 * kMiB}});
  struct Case {
    uint32_t first, count;
    bool accepted;
  } cases[] = {{1, 24, false}, {1, 25, true}, {50, 25, true}, {51, 25, false}, {51, 49, false}};
  for (const Case& c : cases) {
    std::vector<uint64_t> anch(100, 0);
    for (uint32_t i = c.first; i < c.first + c.count; ++i) anch[i] = truth[i];
    EXPECT_EQ(AcceptTrackAnchors(offs, anch), c.accepted) << c.first << " " << c.count;
    if (c.accepted) {
      EXPECT_EQ(anch, truth) << "samples before the first and after the last follow them";
    }
  }
}

// A track in four pieces out of file order. The scan finds no piece's last two samples (a
// chain records its units but the last two) and a few positions of other data; the search steps
// three samples at a time, so it lands past the first samples of a piece, which still must get
// that piece's placement.
TEST(MovAnchor, EveryPieceOfAScatteredTrackIsPlaced) {
  const auto offs = Offsets(80);
  const std::vector<Piece> pieces = {{0, 300 * kMiB}, {19, 40 * kMiB}, {41, 900 * kMiB}, {60, 7 * kMiB}};
  for (uint32_t shift = 0; shift < 3; ++shift) {
    std::vector<Piece> moved = pieces;
    for (size_t k = 1; k < moved.size(); ++k) moved[k].from += shift;
    const auto placed = Place(offs, moved);
    std::vector<uint64_t> found;
    for (size_t i = 0; i < offs.size(); ++i) {
      const bool lastTwo = std::any_of(moved.begin(), moved.end(), [&](const Piece& p) {
        return i + 1 == p.from || i + 2 == p.from;
      });
      if (!lastTwo && i + 2 < offs.size()) found.push_back(placed[i]);
      found.push_back(placed[i] + 777 + i);  // other data
    }
    MovCandidates P = Candidates(found);
    std::vector<uint64_t> anch;
    ASSERT_TRUE(AnchorTrackChunks(offs, P, anch)) << shift;
    ASSERT_TRUE(AcceptTrackAnchors(offs, anch)) << shift;
    FillAnchorGaps(offs, P, anch);
    EXPECT_EQ(anch, placed) << shift;
    // The video's positions are no longer offered; the other data's stay, and so does the
    // evidence of where pieces start.
    const size_t before = P.Size();
    RemoveUsedCandidates(P, anch);
    EXPECT_EQ(P.Left(), offs.size());
    EXPECT_EQ(P.Size(), before);
  }
}

// Two copies of one track (the same offsets), the second in two pieces: the first search takes
// one copy, the next finds the other and never a position taken, and the track's search after
// both ends without a placement.
TEST(MovAnchor, ATakenCopyIsNotOfferedAgain) {
  const auto offs = Offsets(60);
  const auto a = Place(offs, {{0, 10 * kMiB}});
  const auto b = Place(offs, {{0, 50 * kMiB}, {30, 3 * kMiB}});
  std::vector<uint64_t> all(a);
  all.insert(all.end(), b.begin(), b.end());
  for (uint64_t k = 0; k < 200; ++k) all.push_back(20 * kMiB + k * 4099);  // other data
  MovCandidates P = Candidates(all);
  std::vector<std::vector<uint64_t>> made;
  for (int round = 0; round < 2; ++round) {
    std::vector<uint64_t> anch;
    ASSERT_TRUE(AnchorTrackChunks(offs, P, anch) && AcceptTrackAnchors(offs, anch)) << round;
    FillAnchorGaps(offs, P, anch);
    RemoveUsedCandidates(P, anch);
    made.push_back(anch);
  }
  EXPECT_TRUE((made[0] == a && made[1] == b) || (made[0] == b && made[1] == a));
  EXPECT_EQ(P.Left(), 200u);
  std::vector<uint64_t> anch;
  EXPECT_FALSE(AnchorTrackChunks(offs, P, anch) && AcceptTrackAnchors(offs, anch));
}

// The anchoring search stated plainly over one ascending list of every position: each position
// at the sample's offset inside a sector in turn, the next three samples looked up from it on,
// then the walk along the placement found. The held candidates must anchor as it does.
bool PlainAnchors(const std::vector<uint32_t>& offs, const std::vector<uint64_t>& P, const std::vector<bool>& taken,
                  std::vector<uint64_t>& anch) {
  // The index of value at or after from, not taken; *stop where the search stopped.
  auto seek = [&](size_t from, uint64_t value, size_t* stop) {
    const size_t at = size_t(std::lower_bound(P.begin() + long(std::min(from, P.size())), P.end(), value) - P.begin());
    if (stop) *stop = at;
    return at < P.size() && P[at] == value && !taken[at] ? at : SIZE_MAX;
  };
  size_t left = 0;
  for (const bool t : taken) left += t ? 0 : 1;
  const uint32_t n = uint32_t(offs.size());
  anch.assign(n, 0);
  uint32_t b = 1, failures = 0;
  bool any = false;
  while (b < uint32_t(n - 6)) {
    if (!any && b > kMaxFirstAnchored) return false;
    size_t found = SIZE_MAX;
    if (uint64_t(b) + 4 < n && left != 0) {
      for (size_t d = 0; d < P.size() && found == SIZE_MAX; ++d) {
        if (P[d] % 512 != offs[b] % 512 || taken[d]) continue;
        size_t from = d + 1;
        bool ok = true;
        for (uint32_t k = 1; k <= 3 && ok; ++k) ok = seek(from, P[d] + uint64_t(offs[b + k]) - offs[b], &from) != SIZE_MAX;
        if (ok) found = d;
      }
    }
    if (found == SIZE_MAX) {
      if (++failures > kMaxAnchorFailures) return false;
      b += 3;
      continue;
    }
    anch[b] = P[found];
    any = true;
    failures = 0;
    uint32_t j = b, misses = 0;
    size_t e = found;
    for (uint32_t l = b + 1; l < n; ++l) {
      const size_t at = seek(e + 1, P[e] + uint64_t(offs[l]) - offs[j], nullptr);
      if (at != SIZE_MAX) {
        anch[l] = P[at];
        j = l;
        e = at;
        misses = 0;
      } else if (++misses >= kMaxWalkMisses) {
        break;
      }
    }
    b = j + 1;
  }
  return true;
}

// Tracks whose offsets step back or stand still here and there, placed in pieces among other
// positions (some past 2 TiB, where an LBA no longer fits in 32 bits, and some near the end of
// the 64-bit range), some of the positions taken: the candidates held by sector offset anchor
// every track as the plain search over one list does, and find, take and count as it would.
TEST(MovAnchor, HeldCandidatesAnchorAsThePlainSearch) {
  uint64_t x = 12345;
  auto next = [&] { return x = x * 6364136223846793005ull + 1442695040888963407ull, x >> 33; };
  size_t anchored = 0;
  for (int round = 0; round < 60; ++round) {
    const bool wide = round % 3 == 2;
    std::vector<uint32_t> offs = Offsets(40 + uint32_t(next() % 200), 0x400, uint32_t(round + 1));
    for (size_t i = 1; i < offs.size(); ++i)
      if (next() % 23 == 0) offs[i] = offs[i - 1] - (next() % 2 == 0 ? 0 : uint32_t(next() % 5000));
    const uint64_t base = (wide ? uint64_t(3) << 40 : uint64_t(64) << 20) + next() % 4096 * 512;
    std::vector<uint64_t> all = Place(offs, {{0, base}, {uint32_t(offs.size() / 2), base + 900 * kMiB + next() % 512}});
    // Samples lost from the scan, and positions of other data (some at the same sector offsets).
    for (uint64_t& p : all)
      if (next() % 9 == 0) p = next() % (uint64_t(1) << 36);
    for (int k = 0; k < 400; ++k) all.push_back(k % 2 ? next() % (uint64_t(1) << 34) : base + next() % (1u << 30));
    all.push_back(UINT64_MAX - next() % 4096);
    std::vector<uint64_t> P(all);
    std::sort(P.begin(), P.end());
    P.erase(std::unique(P.begin(), P.end()), P.end());
    MovCandidates held = Candidates(all);
    ASSERT_EQ(held.Size(), P.size()) << round;
    std::vector<bool> taken(P.size(), false);
    for (size_t i = 0; i < P.size(); ++i) {
      if (next() % 11 != 0) continue;
      taken[i] = true;
      held.Take(held.Find(P[i]));
    }
    for (size_t i = 0; i < P.size(); ++i) ASSERT_EQ(held.Free(P[i]), !taken[i]) << round << " " << P[i];
    EXPECT_EQ(held.Find(P.back() + 1 == 0 ? 1 : P.back() + 1), SIZE_MAX);
    std::vector<uint64_t> want, got;
    const bool plain = PlainAnchors(offs, P, taken, want);
    ASSERT_EQ(AnchorTrackChunks(offs, held, got), plain) << round;
    ASSERT_EQ(got, want) << round;
    std::vector<uint64_t> accepted(want);
    anchored += plain && AcceptTrackAnchors(offs, accepted);
    RemoveUsedCandidates(held, got);
    size_t left = 0;
    for (size_t i = 0; i < P.size(); ++i) {
      if (!taken[i] && std::find(got.begin(), got.end(), P[i]) != got.end()) taken[i] = true;
      left += taken[i] ? 0 : 1;
    }
    EXPECT_EQ(held.Left(), left) << round;
  }
  // The cases are not all failures: most tracks are taken.
  EXPECT_GT(anchored, 30u);
}

// A moov-first file at LBA lba: ftyp of 0x18 bytes, the moov, the mdat header right after it
// and n samples; the mdat may lie apart from the head (dataLba, 0: right after).
struct MoovFirst {
  MovFtypHit F;
  MovMoovHit M;
  MovMdatHit T;
  std::vector<uint32_t> offs;
  uint64_t fileBytes;
  MoovFirst(uint64_t lba, uint32_t moovSize, uint32_t n, uint64_t dataLba = 0) {
    const uint32_t mdatOffset = 0x18 + moovSize;
    offs = Offsets(n, mdatOffset + 8);
    F = {lba, 0x18};
    M.lba = lba;
    M.position = lba * 512 + 0x18;
    M.size = moovSize;
    M.offsets = offs;
    const uint64_t mdatPos = dataLba ? dataLba * 512 + mdatOffset % 512 : lba * 512 + mdatOffset;
    T = {mdatPos / 512, mdatPos, offs.back() + 20000 - mdatOffset};
    fileBytes = mdatOffset + T.size;
  }
  // The device position of the file's start as the data places it.
  uint64_t DataStart() const { return T.position - (offs[0] - 8); }
};

// A moov-last file at LBA lba: ftyp of 0x14 bytes, an 8-byte "wide" box, the mdat, then the moov
// (at moovLba when it lies apart, with the same offset in its sector).
struct MoovLast {
  MovFtypHit F;
  MovMoovHit M;
  MovMdatHit T;
  std::vector<uint32_t> offs;
  uint64_t moovOffset;
  MoovLast(uint64_t lba, uint32_t n, uint32_t moovSize, uint64_t moovLba = 0, uint32_t seed = 7) {
    offs = Offsets(n, 0x24, seed);
    F = {lba, 0x14};
    T = {lba, lba * 512 + 0x1C, offs.back() + 20000 - 0x1C};
    moovOffset = 0x1C + T.size;
    M.position = moovLba ? moovLba * 512 + moovOffset % 512 : lba * 512 + moovOffset;
    M.lba = M.position / 512;
    M.size = moovSize;
    M.offsets = offs;
  }
};

uint64_t Ceil(uint64_t bytes) { return (bytes + 511) / 512; }

// The head of a moov-first file: ftyp and moov filling whole sectors (0x400) apart from the data
// are a fragment of their own; a head ending inside a sector (0x3F0) runs on into the data
// (outside the loose-head edition mode); a contiguous video is one fragment.
TEST(MovFragments, MoovFirstHead) {
  struct Case {
    uint32_t moovSize;  // h = 0x18 + moovSize
    uint64_t dataLba;
    int32_t edition;
    std::vector<VideoFragment> want;  // {0, 0}: the data fragment, worked out below
  } cases[] = {
      {0x3E8, 5000, 1, {{1000, 2}, {5000, 0}}},
      {0x3D8, 5000, 1, {{1000, 0}}},
      {0x3D8, 5000, kEditionLooseHead, {{1000, 1}, {5000, 0}}},
      {0x3E8, 0, 1, {{1000, 0}}},
      {0x3D8, 0, 1, {{1000, 0}}},
  };
  for (const Case& c : cases) {
    const MoovFirst f(1000, c.moovSize, 30, c.dataLba);
    const auto anch = Place(f.offs, {{0, f.DataStart()}});
    auto want = c.want;
    VideoFragment& data = want.back();
    data.count = Ceil(f.DataStart() + f.fileBytes) - data.start;
    EXPECT_EQ(BuildFragmentList(f.F, f.M, f.T, f.offs, anch, c.edition), want) << std::hex << c.moovSize << " " << c.dataLba;
  }
}

// A cut lies at the first sector boundary after the start of the last sample before it, also
// when that sample starts right on a boundary (the sample is in the earlier piece).
TEST(MovFragments, CutFollowsTheStartOfTheLastSampleOfAPiece) {
  for (bool aligned : {false, true}) {
    MoovFirst f(1000, 0x3D8, 30);
    if (aligned) {
      const uint32_t delta = (512 - f.offs[10] % 512) % 512;
      f.offs = f.M.offsets = Offsets(30, f.offs[0] + delta);
      f.M.size += delta;
      f.T.position += delta;
      f.T.lba = f.T.position / 512;
      f.fileBytes += delta;
      ASSERT_EQ(f.offs[10] % 512, 0u);
    }
    const uint64_t cut = (f.offs[10] / 512 + 1) * 512;
    const uint64_t secondStart = 7000 * 512 - cut;
    const auto anch = Place(f.offs, {{0, 1000 * 512}, {11, secondStart}});
    const std::vector<VideoFragment> want = {{1000, cut / 512}, {7000, Ceil(secondStart + f.fileBytes) - 7000}};
    EXPECT_EQ(BuildFragmentList(f.F, f.M, f.T, f.offs, anch, 1), want) << aligned;
  }
}

// The end of a moov-last file counts the boxes before the mdat; its moov, when it lies apart
// from the data (after or before it on the device), is the last fragment. A moov-first file whose ftyp, moov and mdat header share
// a sector is not taken for moov-last.
TEST(MovFragments, FileEndAndMoovApart) {
  for (uint64_t moovLba : {uint64_t(0), uint64_t(9000), uint64_t(700)}) {
    // A moov size for which the three boxes alone end one sector short of the file.
    MoovLast probe(2000, 40, 1500);
    const uint32_t moovSize = 1500 + uint32_t((512 + 4 - (probe.moovOffset + 1500) % 512) % 512);
    const MoovLast f(2000, 40, moovSize, moovLba);
    ASSERT_EQ((f.moovOffset + f.M.size) % 512, 4u);
    const auto anch = Place(f.offs, {{0, 2000 * 512}});
    const uint64_t end = Ceil(f.moovOffset + f.M.size);
    std::vector<VideoFragment> want = {{2000, end}};
    if (moovLba) {
      const uint64_t k = Ceil(f.M.position % 512 + f.M.size);
      want = {{2000, end - k}, {moovLba + 0, k}};
    }
    EXPECT_EQ(BuildFragmentList(f.F, f.M, f.T, f.offs, anch, 1), want) << moovLba;
  }
  const MoovFirst small(3000, 0x100, 30);
  ASSERT_EQ(small.T.lba, small.F.lba);
  const auto anch = Place(small.offs, {{0, 3000 * 512}});
  const std::vector<VideoFragment> want = {{3000, Ceil(small.fileBytes)}};
  EXPECT_EQ(BuildFragmentList(small.F, small.M, small.T, small.offs, anch, 1), want);
}

// A rebuilt video is as long as its boxes, not its sectors: the length ends with the last box
// (in both layouts), and the record's size is that length, not the fragments' whole sectors.
TEST(MovFragments, VideoEndsWithItsLastBox) {
  const MoovLast last(2000, 40, 1501);
  const MoovFirst first(3000, 0x100, 30);
  struct Case {
    const char* what;
    MovFtypHit F;
    MovMoovHit M;
    MovMdatHit T;
    std::vector<uint32_t> offs;
    uint64_t lba, bytes;
  } const cases[] = {
      {"moov last", last.F, last.M, last.T, last.offs, 2000, last.moovOffset + last.M.size},
      {"moov first", first.F, first.M, first.T, first.offs, 3000, first.fileBytes},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.bytes % 512, 0u) << c.what;
    const auto anch = Place(c.offs, {{0, c.lba * 512}});
    uint64_t bytes = 0;
    const auto fragments = BuildFragmentList(c.F, c.M, c.T, c.offs, anch, 1, &bytes);
    EXPECT_EQ(bytes, c.bytes) << c.what;
    FileRecord rec;
    MakeRebuiltVideoRecord(rec, fragments, c.M, bytes);
    EXPECT_EQ(rec.size, c.bytes) << c.what;
    FreeFileRecord(rec);
  }
}

// The boxes a writer puts after the last one inside the last sector (padding to whole sectors)
// belong to the video; what is no box does not.
TEST(MovFragments, TrailingBoxesInTheLastSector) {
  auto sector = [](uint32_t at, uint32_t size, const char* type) {
    std::vector<uint8_t> s(512, 0xEE);
    if (at + 8 <= 512) {
      s[at] = uint8_t(size >> 24), s[at + 1] = uint8_t(size >> 16), s[at + 2] = uint8_t(size >> 8), s[at + 3] = uint8_t(size);
      std::memcpy(&s[at + 4], type, 4);
    }
    return s;
  };
  struct Case {
    uint32_t at, size;
    const char* type;
    uint32_t want;
  } const cases[] = {
      {100, 412, "free", 512},  // a padding box to the sector's end
      {100, 40, "skip", 140},   // a box, then bytes that are none
      {100, 413, "free", 100},  // a box running past the sector is not taken here
      {100, 7, "free", 100},    // a size below a box header
      {100, 40, "fr\xEE\x65", 100},  // a type that is no box type
      {508, 8, "free", 508},    // no room for a header
  };
  for (const Case& c : cases) EXPECT_EQ(TrailingBoxesEnd(sector(c.at, c.size, c.type), c.at), c.want) << c.at << " " << c.size;
  // The byte after the end of a file lies in the fragment that holds it.
  const std::vector<VideoFragment> frags = {{100, 4}, {900, 2}};
  EXPECT_EQ(FileSectorLba(frags, 3 * 512 + 7), 103u);
  EXPECT_EQ(FileSectorLba(frags, 4 * 512), 900u);
  EXPECT_EQ(FileSectorLba(frags, 6 * 512), UINT64_MAX);
}

// Sectors that could not be read inside a fragment, or close to a cut on either side of it,
// leave the video not whole; far from the cuts, or past the file's last sector, they do not.
TEST(MovFragments, UnreadableSectorsInOrNextToACut) {
  const std::vector<VideoFragment> frags = {{1000, 100}, {5000, 300}};
  struct Case {
    const char* what;
    uint64_t start, end;
    bool meets;
  } const cases[] = {
      {"inside the first", 1050, 1051, true},
      {"inside the last", 5299, 5300, true},
      {"right after the first's end", 1100, 1111, true},
      {"just within the reach after it", 1100 + kCutUnreadableReach - 1, 1100 + kCutUnreadableReach, true},
      {"just past that reach", 1100 + kCutUnreadableReach, 1100 + kCutUnreadableReach + 1, false},
      {"right before the second's start", 4989, 5000, true},
      {"before the head", 900, 1000, false},
      {"after the last", 5300, 5400, false},
  };
  for (const Case& c : cases) {
    UnreadableSectors bad;
    bad.Add(c.start, c.end);
    EXPECT_EQ(FragmentsMeetUnreadable(frags, bad), c.meets) << c.what;
  }
  EXPECT_FALSE(FragmentsMeetUnreadable(frags, UnreadableSectors()));
}

TEST(MovFragments, EveryFragmentMustLieOnTheDevice) {
  struct Case {
    std::vector<VideoFragment> f;
    bool valid;
  } cases[] = {
      {{{10, 5}, {100, 900}}, true},
      {{{10, 5}, {100, 901}}, false},
      {{{10, 0}}, false},
      {{{1000, 1}}, false},
      {{{10, ~0ull - 5}}, false},  // an end before the start, counted unsigned
      {{}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidVideoFragments(c.f, 1000), c.valid) << c.f.size();
}

TEST(MovMdat, HeadOfEachLayout) {
  const MoovFirst first(1000, 0x3D8, 30);
  const MoovLast last(4000, 30, 1500, 9000);
  std::vector<MovFtypHit> ftyps = {{50, 0x18}, first.F, last.F};
  std::vector<MovMdatHit> mdats = {{60, 60 * 512 + 0x20, 123}, first.T, last.T};
  size_t f = 99, t = 99;
  // Moov-first: the mdat right after the moov where the data places the file.
  ASSERT_TRUE(FindMdatForMoov(ftyps, mdats, first.M, first.offs[0], first.DataStart() + first.offs[0], 1, f, t));
  EXPECT_EQ(f, 1u);
  EXPECT_EQ(t, 1u);
  // The same moov over data placed elsewhere (another copy of the movie): its head cannot lie
  // apart from that data.
  MoovFirst other(2000, 0x3D8, 30);
  mdats.push_back(other.T);
  EXPECT_FALSE(FindMdatForMoov(ftyps, mdats, first.M, first.offs[0], other.DataStart() + first.offs[0], 1, f, t));
  mdats.pop_back();
  // No mdat after the moov: only the loose-head edition takes one shortly before the data.
  const uint64_t p = 8000 * 512 + first.offs[0];
  mdats.push_back({8000, 8000 * 512 + first.offs[0] - 8, first.T.size});
  EXPECT_FALSE(FindMdatForMoov(ftyps, mdats, first.M, first.offs[0], p, 1, f, t));
  ASSERT_TRUE(FindMdatForMoov(ftyps, mdats, first.M, first.offs[0], p, kEditionLooseHead, f, t));
  EXPECT_EQ(t, 3u);
  // Moov-last: ftyp and mdat in the sector where the file starts.
  ASSERT_TRUE(FindMdatForMoov(ftyps, mdats, last.M, last.offs[0], 4000 * 512 + last.offs[0], 1, f, t));
  EXPECT_EQ(f, 2u);
  EXPECT_EQ(t, 2u);
  // Neither: the mdat whose size is closest above the last sample offset, with an ftyp.
  mdats.push_back({70, 70 * 512, last.offs.back() + 5000});
  mdats.push_back({50, 50 * 512 + 0x18, last.offs.back() + 3000});
  ASSERT_TRUE(FindMdatForMoov(ftyps, mdats, last.M, last.offs[0], 123 * 512 + last.offs[0], 1, f, t));
  EXPECT_EQ(t, 5u);
  EXPECT_EQ(f, 0u);
}

// The whole match: a list holding fewer positions than half the samples is not tried; two moovs
// over the same positions give one video, that of the smaller last sample offset; a video
// running past the device is dropped.
TEST(MovMatch, ListsMoovsAndTheDevice) {
  const MoovLast longer(4000, 100, 1500, 0, 3);
  MoovLast shorter = longer;
  shorter.M.offsets.resize(60);
  shorter.M.createTime = 0x12345678;
  shorter.M.position += 512 * 2000;
  shorter.M.lba += 2000;
  const auto anch = Place(longer.offs, {{0, 4000 * 512}});
  struct Case {
    std::vector<MovMoovHit> moovs;
    size_t found;  // positions of samples 1 … found
    uint64_t deviceSectors;
    size_t videos;
  } cases[] = {
      {{longer.M}, 49, 100000, 0},
      {{longer.M}, 50, 100000, 1},
      {{longer.M, shorter.M}, 99, 100000, 1},
      {{longer.M}, 99, 4500, 0},
  };
  for (const Case& c : cases) {
    VideoVolume vol;
    MovHitLists lists;
    lists.ftyps = {longer.F};
    lists.mdats = {longer.T};
    lists.moovs = c.moovs;
    lists.candidates[3] = Candidates(std::vector<uint64_t>(anch.begin() + 1, anch.begin() + 1 + long(c.found)));
    EXPECT_EQ(MatchMoovsToCandidates(lists, vol.v, c.deviceSectors, 1), c.videos) << c.found;
    const auto videos = vol.Videos();
    ASSERT_EQ(videos.size(), c.videos);
    if (videos.empty()) continue;
    EXPECT_EQ(videos[0]->flags, kRecInUse | kRecExtentList);
    const auto fragments = Fragments(vol.Extents(videos[0]));
    ASSERT_FALSE(fragments.empty());
    EXPECT_EQ(fragments[0].start, 4000u);
    uint64_t sectors = 0;
    for (const VideoFragment& x : fragments) sectors += x.count;
    // The video ends with its last box, inside its last sector.
    EXPECT_LE(uint64_t(videos[0]->size), sectors * 512);
    EXPECT_GT(uint64_t(videos[0]->size), sectors * 512 - 512);
    if (c.moovs.size() == 1) {
      EXPECT_EQ(fragments.size(), 1u);
    } else {
      // The shorter movie took the positions (with the head both share; its own moov ends it).
      EXPECT_EQ(uint32_t(videos[0]->ctime), shorter.M.createTime);
      EXPECT_EQ(fragments.back().start, shorter.M.lba);
    }
  }
}

// An ffmpeg-made moov-last file cut at a 4 KiB cluster boundary inside its first frame's coded
// bytes, its second piece (which holds the moov) elsewhere among zeroed clusters. The anchoring
// of the sample positions gives the file's head eight sectors of its own; every unit header
// checks out there, but the frame the two fragments share then holds zeroed-cluster bytes, so
// the anchored video is not taken and the walk through the sample tables, which reads the cut
// where the zeros meet the coded bytes, gives the video exactly. So it does when the moov's hit
// carries no table (a movie of millions of samples): its offsets are read from its box on the
// disk, and emptied again once it is matched.
TEST(MovMatch, AnAnchoredCutThroughZerosIsLeftToTheWalk) {
  std::ifstream in(std::string(KESTREL_CARVE_SAMPLES) + "/qt_moovlast.mp4", std::ios::binary);
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};
  ASSERT_GT(file.size(), 100000u);
  auto be32 = [&](size_t at) { return uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 8 | file[at + 3]; };
  uint64_t ftypSize = 0, mdatAt = 0, mdatSize = 0, moovAt = 0, moovSize = 0;
  for (size_t at = 0; at + 8 <= file.size() && be32(at) >= 8; at += be32(at)) {
    if (!std::memcmp(&file[at + 4], "ftyp", 4)) ftypSize = be32(at);
    if (!std::memcmp(&file[at + 4], "mdat", 4)) mdatAt = at, mdatSize = be32(at);
    if (!std::memcmp(&file[at + 4], "moov", 4)) moovAt = at, moovSize = be32(at);
  }
  ASSERT_TRUE(ftypSize && mdatSize && moovSize && mdatAt < 512 && moovAt > mdatAt);
  const auto samples = ParseMoovSamples(&file[moovAt], moovSize);
  std::vector<uint32_t> offs;
  for (const QtSample& q : samples)
    if (q.track == kQtTrackVideo) offs.push_back(uint32_t(q.offset));
  ASSERT_GE(offs.size(), 10u);
  // Inside the first frame's picture unit, past its two unit headers.
  constexpr uint64_t kCut = 8192, kHead = 100, kTail = 600, kSectors = 1000;
  ASSERT_TRUE(offs[0] + 700 < kCut && kCut + 600 < offs[1]);

  std::vector<uint8_t> disk(kSectors * 512, 0);
  std::memcpy(&disk[kHead * 512], file.data(), kCut);
  std::memcpy(&disk[kTail * 512], file.data() + kCut, file.size() - kCut);
  const std::string path =
      (std::filesystem::temp_directory_path() / ("movmatch" + std::to_string(getpid()) + ".img")).string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(disk.data()), long(disk.size()));
  VolumeContext& target = ScanTarget();
  target.devicePath = target.name = CString(Utf8ToUtf16(path));
  target.sectorCount = target.deviceSectors = kSectors;

  for (const bool inBox : {false, true}) {
    SCOPED_TRACE(inBox ? "offsets in the box" : "offsets held");
    VideoVolume vol;
    MovHitLists lists;
    lists.ftyps = {{kHead, uint32_t(ftypSize)}};
    lists.mdats = {{kHead, kHead * 512 + mdatAt, mdatSize}};
    MovMoovHit M;
    M.position = kTail * 512 + (moovAt - kCut);
    M.lba = M.position / 512;
    M.size = uint32_t(moovSize);
    if (!inBox) M.offsets = offs;
    lists.moovs = {M};
    std::vector<uint64_t> positions;
    for (const uint32_t o : offs) positions.push_back(o < kCut ? kHead * 512 + o : kTail * 512 + (o - kCut));
    lists.candidates[0] = Candidates(positions);
    for (uint64_t p = 0; p + 5 <= disk.size(); ++p)
      if (IsSampleStartAt(std::span(disk).subspan(p))) lists.sampleStarts.push_back(p);

    EXPECT_EQ(MatchMoovsToCandidates(lists, vol.v, kSectors, 1), 1u);
    EXPECT_EQ(lists.moovs[0].offsets.empty(), inBox);
    EXPECT_EQ(lists.moovs[0].lastOffset, inBox ? offs.back() : 0u);
    const auto videos = vol.Videos();
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_EQ(Fragments(vol.Extents(videos[0])),
              (std::vector<VideoFragment>{{kHead, kCut / 512}, {kTail, (file.size() - kCut + 511) / 512}}));
    EXPECT_EQ(uint64_t(videos[0]->size), file.size());
  }
  ResetVolumeContext(target);
  std::filesystem::remove(path);
}

}  // namespace
