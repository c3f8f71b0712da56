// The search for chains of length-prefixed samples over a window in pieces, as the video mode
// reads the ring's blocks where they lie: on any bytes it stays inside the window and finds the
// same chains as over the window in one piece. The first input byte picks the piece size, the
// second how far the window is cut; the rest is the window.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "deepscan/samplechain.h"
#include "scanbase/videodetail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint64_t pieceBytes = uint64_t(1024) << (data[0] % 8);
  const std::vector<uint8_t> whole(data + 2, data + size);
  const uint64_t room = std::min<uint64_t>(whole.size(), pieceBytes * ChainWindow::kMaxPieces);
  const uint64_t bytes = room - room * (data[1] % 4) / 8;
  // Each piece in a buffer of its own, as the ring's slots are.
  std::vector<std::vector<uint8_t>> pieces;
  pieces.reserve(ChainWindow::kMaxPieces);
  ChainWindow split;
  split.pieceBytes = pieceBytes;
  split.bytes = bytes;
  for (size_t k = 0; k < ChainWindow::kMaxPieces && k * pieceBytes < room; ++k) {
    const size_t end = size_t(std::min<uint64_t>((k + 1) * pieceBytes, room));
    pieces.emplace_back(whole.begin() + long(k * pieceBytes), whole.begin() + long(end));
    split.pieces[k] = pieces.back().data();
  }
  std::vector<uint32_t> offsets;
  for (uint32_t i = 0; i + 4 <= std::min<uint64_t>(bytes, pieceBytes); ++i)
    if (whole[i] == 0 && whole[i + 1] < 0x20) offsets.push_back(i);
  for (const bool every : {false, true}) {
    // Chains start only in the first piece (the scan's blocks are as large as the part where
    // they may start); the window in one piece would search starts past it, so it is given
    // every start the first piece holds instead of searching every offset of its own.
    ChunkTableList* a = FindChainsIn(split, offsets, every, (data[1] & 0x80) != 0);
    ChunkTableList* b = FindChainsIn(ChainWindow::Whole(0, whole.data(), bytes), offsets, false, (data[1] & 0x80) != 0);
    const auto ta = ChunkTablesOf(a), tb = ChunkTablesOf(b);
    if (ta.size() != tb.size()) abort();
    for (size_t t = 0; t < ta.size(); ++t) {
      if (ta[t]->count != tb[t]->count) abort();
      for (uint32_t e = 0; e < ta[t]->count; ++e)
        if (ChunkTableEntries(ta[t])[e] != ChunkTableEntries(tb[t])[e]) abort();
    }
    FreeChunkTableList(a);
    FreeChunkTableList(b);
  }
  return 0;
}
