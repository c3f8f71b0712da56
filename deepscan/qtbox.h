// QuickTime boxes (MOV, MP4 and their kin): each box starts with a big-endian 32-bit size and a
// four-letter type; a size of 1 means a 64-bit size follows the type; container boxes hold
// further boxes. Here: the box types the deep scan tests, and the parse of a "moov" box into the
// sample positions of its first video track.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "scanbase/videodetail.h"

constexpr uint32_t QtType(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
         uint32_t(uint8_t(t[3]));
}
constexpr uint32_t kQtFtyp = QtType("ftyp");
constexpr uint32_t kQtMoov = QtType("moov");
constexpr uint32_t kQtMdat = QtType("mdat");

// True when each of the four bytes is an ASCII letter or digit.
bool IsKnownQtAtom(uint32_t type);

// Seconds from the box's epoch to 1970 as the program has always taken them: 8 hours less than
// the true 1904 → 1970 offset. Video names depend on it, so it stays.
constexpr uint32_t kQtEpochTo1970 = 2082873600u;

// The sample limits of a moov (kMinMoovSamples, kMaxMoovSamples, MoovSampleLimit) are in
// scanbase/videodetail.h.

// One run of the sample-to-chunk table: chunks firstChunk (0-based) … firstChunk + chunks - 1
// hold samplesPerChunk samples each.
struct StscEntry {
  uint32_t firstChunk;
  uint32_t samplesPerChunk;
  uint32_t chunks;
};
static_assert(sizeof(StscEntry) == 12);

// A run of sample sizes: count samples of one size (a uniform size, or equal sizes in a row), or
// count sizes of an explicit table read where it lies, big-endian, in the box being parsed (a
// table of millions of samples is not copied).
struct SampleSizeRun {
  uint32_t size;
  uint64_t count;
  const uint8_t* table = nullptr;
  uint32_t SizeAt(uint64_t k) const {
    if (!table) return size;
    const uint8_t* p = table + 4 * k;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  }
};

// The state of one moov parse. Each sample table box starts with empty lists until the table of
// the first video track was built.
struct MoovParseState {
  uint32_t trackKind = 0;  // of the last handler box: 0 other, 1 video, 2 sound, 3 subtitle
  bool built = false;      // the video sample table was built
  uint64_t createTime = 0; // seconds since 1970, from the last mvhd or mdhd walked
  uint32_t duration = 0;   // whole seconds, likewise
  std::vector<StscEntry> stsc;
  std::vector<SampleSizeRun> sizes;
  uint64_t sizeCount = 0;  // samples the size runs describe
  std::vector<uint32_t> chunkOffsets;
  std::vector<uint32_t> sampleOffsets;
  uint64_t sampleLimit = kMaxMoovSamples;  // the most offsets the build may place
};

// Walks the boxes that fill `boxes` into the state (containers recursively, at most a few
// levels).
void WalkMoovAtoms(MoovParseState& st, std::span<const uint8_t> boxes, int depth = 0);
// The sample-to-chunk box (its bytes, header included): false, adding nothing, when its count
// does not fit the box or its first-chunk numbers are not 1-based and non-decreasing.
bool ParseStscAtom(MoovParseState& st, std::span<const uint8_t> box);
// The sample-size box (its bytes, header included): false when its count does not fit the box.
bool ParseStszAtom(MoovParseState& st, std::span<const uint8_t> box);
// Places every sample of the video track: the first sample of each chunk at the chunk's offset,
// each further one after the one before it. False unless the last handler was video, the table
// was not built yet and all three lists hold something.
bool BuildVideoSampleOffsets(MoovParseState& st);

// The whole parse of a moov box's bytes: the new MoovInfo (position and size filled in, list
// owned), or null when the box yields no video track of at least kMinMoovSamples samples whose
// offsets and sizes agree. The list holds the track's sample offsets when they are fewer than
// kKeptMoovSamples; otherwise it is null (MoovSampleOffsets reads them again from the box). The
// last offset and the count are filled in either way.
MoovInfo* ParseMoovBox(std::span<const uint8_t> box, uint64_t position);
// The sample offsets of the first video track of a moov box's bytes, as ParseMoovBox finds them;
// empty where it finds none.
std::vector<uint32_t> MoovSampleOffsets(std::span<const uint8_t> box);

// The packed local time of a movie's creation time (seconds since 1970).
uint32_t PackMoovTime(uint64_t seconds);
