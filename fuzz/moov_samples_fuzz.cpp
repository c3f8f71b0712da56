// The parse of every track's samples from a moov box, and the walk that follows them over a
// device: the input is the moov box's bytes (parsed as found) and, after it, the device the walk
// reads, with the candidate sample starts found in it as the scan finds them. The samples come
// back in file order, and a walk that succeeds gives pieces in file order from the file's start
// that lie on the device. Where the moov gives an H.264 configuration, the walk decodes frames
// with it as the rebuild does.
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "deepscan/h264decodecheck.h"
#include "deepscan/moovsamples.h"
#include "deepscan/movsamplewalk.h"

namespace {

class Bytes : public VideoByteSource {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Read(uint64_t pos, uint8_t* out, uint32_t n) override {
    if (pos > size_ || n > size_ - pos) return false;
    std::memcpy(out, data_ + pos, n);
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // The first two bytes split the input into the moov and the device.
  const size_t split = std::min<size_t>(size - 2, size_t(data[0]) << 8 | data[1]);
  const uint8_t* moov = data + 2;
  QtVideoCoding coding;
  const auto samples = ParseMoovSamples(moov, split, &coding);
  for (size_t i = 1; i < samples.size(); ++i)
    if (samples[i].offset < samples[i - 1].offset) abort();
  if (coding.avcC.size() > kMaxAvcConfig) abort();
  const uint8_t* device = moov + split;
  const size_t deviceBytes = size - 2 - split;
  std::vector<uint64_t> starts;
  for (size_t p = 0; p + 5 <= deviceBytes; ++p)
    if (IsSampleStartAt(std::span(device + p, deviceBytes - p))) starts.push_back(p);
  Bytes src(device, deviceBytes);
  SampleWalkInput in;
  in.samples = samples;
  in.checkedTo = 8;
  for (const QtSample& s : samples) in.fileBytes = std::max(in.fileBytes, s.offset + s.size);
  in.moovLast = (data[1] & 1) != 0;
  in.moovOffset = in.fileBytes;
  in.moovPosition = uint64_t(data[0]) * 512;
  if (!coding.avcC.empty()) {
    in.decodesClean = [&](std::span<const uint8_t> key, std::span<const std::span<const uint8_t>> ways) {
      return H264VersionsDecodeClean(coding.avcC, key, ways);
    };
  }
  std::vector<WalkPiece> pieces;
  if (WalkVideoSamples(in, IndexSampleStarts(starts), {}, src, pieces)) {
    if (pieces.empty() || pieces[0].fileOffset != 0) abort();
    for (size_t i = 1; i < pieces.size(); ++i)
      if (pieces[i].fileOffset <= pieces[i - 1].fileOffset || pieces[i].device % 512 != 0) abort();
  }
  return 0;
}
