// Whether coded H.264 samples decode without error: the test that tells where a file system cut
// a video inside one frame's coded bytes. Nothing in those bytes marks them as the file's own
// (they are entropy-coded, as another file's compressed data is); only decoding them against
// the frames before them shows whether they continue the picture or break it.
//
// The samples come from the disk and are hostile: the work is bounded by the number of samples
// and bytes and by the picture size, and every doubt answers false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// At most this many samples and bytes are decoded in one check, and no picture larger than
// this many pixels (a hostile parameter set could claim any size).
constexpr size_t kMaxDecodeSamples = 300;
constexpr uint64_t kMaxDecodeBytes = 32u << 20;
constexpr int64_t kMaxDecodePixels = 4096 * 2304;

// samples: the length-prefixed units of consecutive access units in decode order, the first
// a sync sample; avcC: the decoder configuration (the payload of the track's avcC box). True
// when the last sample decodes with no error at all, its picture comes out unmarked, and it
// needs its last bytes (without the last 64 bytes of its last unit it no longer decodes
// cleanly); false for a configuration or a sample the decoder refuses, a picture that does not
// come out, or more work than the bounds allow. Of the samples before the last, only those other
// pictures refer to are decoded. Each call has a decoder of its own, so calls on several threads
// at once do not meet.
bool H264LastSampleDecodesClean(std::span<const uint8_t> avcC, std::span<const std::span<const uint8_t>> samples);
