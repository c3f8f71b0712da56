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
#include <vector>

// At most this many samples and bytes are decoded in one check, and no picture larger than
// this many pixels (a hostile parameter set could claim any size).
constexpr size_t kMaxDecodeSamples = 300;
constexpr uint64_t kMaxDecodeBytes = 32u << 20;
constexpr int64_t kMaxDecodePixels = 4096 * 2304;
// At most this many bytes of a key frame and the versions of one sample are judged in one call
// (each version is decoded twice: whole and shortened).
constexpr uint64_t kMaxVersionBytes = 2 * kMaxDecodeBytes;

// samples: the length-prefixed units of consecutive access units in decode order, the first
// a sync sample; avcC: the decoder configuration (the payload of the track's avcC box). True
// when the last sample decodes with no error at all, its picture comes out unmarked, and it
// needs its last bytes (without the last 64 bytes of its last unit it no longer decodes
// cleanly); false for a configuration or a sample the decoder refuses, a picture that does not
// come out, or more work than the bounds allow. Of the samples before the last, only those other
// pictures refer to are decoded. Each call has a decoder of its own, so calls on several threads
// at once do not meet.
bool H264LastSampleDecodesClean(std::span<const uint8_t> avcC, std::span<const std::span<const uint8_t>> samples);

// The same judgement for several versions of one sample (the ways a cut could make it up), in
// one decoder run: key, the sync sample its run starts with (empty when the sample is one
// itself), is decoded once, then every version, then the versions without their last bytes
// (of many versions, only the clean ones, in a second run after the key). A version is judged
// by the picture it makes: clean, and broken without its last bytes. The
// frames between the key and the sample are not decoded: the decoder stands in copies of the
// key for them (the gap in frame numbers), and a foreign byte breaks the entropy-coded syntax
// whatever the reference pictures hold. The versions follow one another as pictures of the same
// frame number, which the decoder takes with a complaint about its reference list and nothing
// that touches the next one's syntax. Only the units a version's sample may hold pass to the
// decoder (its slices; no parameter sets, no key-frame slice in a version that is none), so
// foreign bytes read as units cannot change how the versions after it are read. One flag per
// version; all false for a configuration the decoder refuses, more versions than
// kMaxDecodeSamples or more bytes than kMaxVersionBytes.
std::vector<bool> H264VersionsDecodeClean(std::span<const uint8_t> avcC, std::span<const uint8_t> key,
                                          std::span<const std::span<const uint8_t>> versions);

// Loads the decoder's libraries now; otherwise the first check loads them. A scan that will check
// cuts loads them on a thread of its own while it reads. Safe on any thread, any number of times.
void LoadH264Decoder();
