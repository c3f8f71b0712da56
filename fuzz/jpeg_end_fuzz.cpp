// End detection of JPEG pictures: the marker walk, the Exif directories, the end-marker search
// and the decode of the coded data; and the decode check alone on the file as it is (the bytes
// after the first, which chooses the start sector), so that bytes the walk refuses reach the
// decoder and the walk of our own too.
#include "core/jpegdecodecheck.h"
#include "fuzz/fileendfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFileEnd(46, data, size);
  if (size < 2) return 0;
  const std::span<const uint8_t> file(data + 1, size - 1);
  for (const JpegDecodeResult& r : {CheckJpegDecodes(file), CheckJpegDecodesByLibrary(file)})
    if (r.verdict == JpegDecodeVerdict::kBroken && (r.breakAt == 0 || r.breakAt > file.size())) abort();
  return 0;
}
