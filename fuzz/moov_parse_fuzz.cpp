// The parse of a "moov" box into the sample offsets of its first video track: the input is the
// box's bytes, parsed directly and also as the video scan meets it (kind 201 at a sector, its
// size read from the box).
#include <cstdlib>

#include "deepscan/qtbox.h"
#include "fuzz/fileendfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (MoovInfo* info = ParseMoovBox({data, size}, 4096)) {
    // A parsed movie counts at least the minimum samples, and carries them as one table when they
    // are fewer than the scan keeps, with the last offset it keeps besides.
    const auto tables = ChunkTablesOf(info->tables);
    const uint32_t n = info->sampleCount;
    if (n < kMinMoovSamples || info->boxSize != size || tables.size() != (n < kKeptMoovSamples ? 1u : 0u)) abort();
    if (!tables.empty() && (tables[0]->count != n || ChunkTableEntries(tables[0])[n - 1] != info->lastSampleOffset))
      abort();
    FreeMoovInfo(info);
  }
  FuzzFileEnd(201, data, size);
  return 0;
}
