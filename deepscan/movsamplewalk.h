// The rebuild of a cut MP4/MOV video by its own sample tables. The moov gives the offset and the
// size of every sample of the video and sound tracks; the file's head gives where offset 0 lies.
// From there each video sample is checked where the current piece puts it: an H.264 sample is a
// run of length-prefixed units whose lengths add up to the sample's size exactly, which foreign
// data fails at once. Where a sample fails, the file was cut at a sector boundary between the
// last bytes that passed and the failing ones; the rest of the file lies elsewhere, and the
// candidate sample starts found by the scan give the places to test: the failing sample and the
// ones after it must all pass there. The cut is then put at the sector boundary that the sound
// samples in between confirm best, and among equals at the one a cluster boundary would be.
// Where it lies inside one video sample's coded units and the video's frames can be decoded,
// the one cut under which that sample decodes cleanly is taken.
//
// Everything read comes from the device through a VideoByteSource; positions from the moov and
// the scan are checked against the device's size before use.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "deepscan/moovsamples.h"

class VideoByteSource {
 public:
  virtual ~VideoByteSource() = default;
  // n bytes at device byte position pos; false past the device's end or on a read error.
  virtual bool Read(uint64_t pos, uint8_t* out, uint32_t n) = 0;
  // Whether a sector of the n bytes at pos lies on the device but cannot be read. A read that
  // fails there says nothing of what the bytes are: they are no cut and no foreign data.
  virtual bool Unreadable(uint64_t pos, uint64_t n) {
    (void)pos;
    (void)n;
    return false;
  }
};

struct SampleWalkInput {
  std::vector<QtSample> samples;  // sorted by offset
  uint64_t fileStart = 0;         // device byte position of file offset 0, a sector start
  uint64_t checkedTo = 0;         // the head's bytes below this offset lie at fileStart
  uint64_t fileBytes = 0;         // the file's length
  // Moov-last: the moov's offset in the file and its device position (it may lie apart).
  bool moovLast = false;
  uint64_t moovOffset = 0;
  uint64_t moovPosition = 0;
  // Which versions of a video sample (the ways the cuts that the structure of the bytes cannot
  // tell apart make it up) decode with no error, each after the sync sample its run starts with
  // (empty when the sample is one itself); empty where the video's coding has no such test.
  std::function<std::vector<bool>(std::span<const uint8_t>, std::span<const std::span<const uint8_t>>)>
      decodesClean;
};

// One piece of the file: from its file offset on, the bytes lie at device position device.
struct WalkPiece {
  uint64_t fileOffset;
  uint64_t device;
  bool operator==(const WalkPiece&) const = default;
};

// Device ranges [start, end) in bytes already given to a video, which no other one takes.
using UsedRanges = std::vector<std::pair<uint64_t, uint64_t>>;

// A video sample of size bytes at device position pos: the length-prefixed units fill it exactly.
// checked: the bytes from pos that passed (up to the end of the last unit header that did);
// failedAt: the offset from pos of the first header that failed (or could not be read), or size
// when every header passed but some of the sample's bytes could not be read (past the device).
bool CheckVideoSample(VideoByteSource& src, uint64_t pos, uint32_t size, uint64_t& checked, uint64_t& failedAt);

// The coded bytes of the units of a video sample of size bytes at pos (as their length fields,
// which are skipped, give them) hold none of the three-byte sequences 00 00 00, 00 00 01 and
// 00 00 02, which a writer's units never hold and zeroed clusters do. False as well when the
// sample cannot be read whole or its units do not fill it.
bool VideoSampleBytesClean(VideoByteSource& src, uint64_t pos, uint32_t size);

// The candidate device positions of sample starts, by their offset inside a sector.
struct SampleStartIndex {
  std::vector<std::vector<uint64_t>> bySector;  // 512 ascending lists
};
SampleStartIndex IndexSampleStarts(const std::vector<uint64_t>& starts);

// Follows the samples from the head; true with the pieces in file order (the first at offset 0).
// Where the bytes a check needs cannot be read, the current piece is taken to run on through
// them (nothing tells otherwise) and metUnreadable, when given, is set: the pieces are then the
// likeliest reading, not a whole file. It is set as well where a cut lies before sectors of the
// current piece that cannot be read, up to the bytes that placed the cut. asked, when given, takes every device range [start, end) the walk asked used about: the walk
// depends on used only through those answers, and a range added to used changes one only where
// it meets one of these ranges. So a walk made against fewer ranges comes out as it would
// against more when none of the ranges added meets one it asked about.
bool WalkVideoSamples(const SampleWalkInput& in, const SampleStartIndex& starts, const UsedRanges& used,
                      VideoByteSource& src, std::vector<WalkPiece>& pieces, UsedRanges* asked = nullptr,
                      bool* metUnreadable = nullptr);

// The device positions in the scanned data where a video sample may begin: a 4-byte length below
// 1 MiB (and at least 16) followed by the header of a coded picture or its supplement unit.
// bytes run from the position on; fewer than 5 of them start no sample.
bool IsSampleStartAt(std::span<const uint8_t> bytes);
