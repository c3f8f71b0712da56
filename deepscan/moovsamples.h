// Every sample of the video and sound tracks of a moov box: its file offset, its size and its
// track kind, for the rebuild that follows a cut video through its samples on the disk.
//
// The box comes from raw data: every count is checked against the bytes of its box, chunk runs
// are clamped at the chunks that exist, and the samples placed are bounded by the box's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum : uint8_t { kQtTrackVideo = 1, kQtTrackSound = 2 };

struct QtSample {
  uint64_t offset;  // from the start of the file
  uint32_t size;
  uint8_t track;    // kQtTrackVideo or kQtTrackSound
  bool sync = true; // a video sample its track's sync table lists (every one when it has none)
};

// The coding of a moov's first video track with a sample description: its format (such as
// "avc1") and, for H.264, the decoder configuration (the avcC box's payload); and how many video
// tracks the moov has (their samples come out together).
struct QtVideoCoding {
  uint32_t format = 0;
  std::vector<uint8_t> avcC;
  uint32_t videoTracks = 0;
};
// The most bytes of a decoder configuration kept: real ones hold a few parameter sets.
constexpr size_t kMaxAvcConfig = 0x10000;

// The samples of every video and sound track of the moov box's bytes (box header included),
// sorted by offset; empty when the box holds no usable table. coding, when given, takes the
// coding of the first video track.
std::vector<QtSample> ParseMoovSamples(const uint8_t* box, size_t bytes, QtVideoCoding* coding = nullptr);
