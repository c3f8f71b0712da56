// The decode check of H.264 samples read from a disk: the input is a decoder configuration (a
// two-byte big-endian length, then its bytes) and samples (each a three-byte big-endian length,
// then its bytes), as the rebuild hands over the avcC box and the samples from a moov's tables.
// Whatever the bytes, the check answers within its bounds without a crash or a leak; so does
// the check of several versions of one sample, given the first sample as their key frame.
#include <cstdint>
#include <span>
#include <vector>

#include "deepscan/h264decodecheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::span<const uint8_t> in(data, size);
  size_t at = 2;
  const size_t configBytes = std::min<size_t>(size - at, size_t(data[0]) << 8 | data[1]);
  const auto config = in.subspan(at, configBytes);
  at += configBytes;
  std::vector<std::span<const uint8_t>> samples;
  while (size - at >= 3) {
    const size_t n = std::min<size_t>(size - at - 3, size_t(data[at]) << 16 | size_t(data[at + 1]) << 8 | data[at + 2]);
    samples.push_back(in.subspan(at + 3, n));
    at += 3 + n;
  }
  H264LastSampleDecodesClean(config, samples);
  // The same samples as versions of one sample after the first as its key frame.
  if (!samples.empty()) H264VersionsDecodeClean(config, samples[0], std::span(samples).subspan(1));
  return 0;
}
