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
};

// The samples of every video and sound track of the moov box's bytes (box header included),
// sorted by offset; empty when the box holds no usable table.
std::vector<QtSample> ParseMoovSamples(const uint8_t* box, size_t bytes);
