#include "deepscan/bytemasks.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

// The vector masks mark what the byte-by-byte ones mark, on random bytes, on bytes drawn from
// the values the tests turn on (zeros, bytes just below and at 0x20, the letters, 0x80 and up,
// where a signed comparison would go wrong), and with the byte after the chunk deciding its
// last bit.
TEST(ChunkMasks, VectorMasksMarkWhatTheBytesSay) {
  std::mt19937 rng(5);
  const uint8_t picks[] = {0, 0, 0x1F, 0x20, 0x21, 'f', 't', 'm', 'o', 'd', 0x7F, 0x80, 0x9F, 0xFF};
  std::vector<uint8_t> buf(65 + 64);
  for (int round = 0; round < 20000; ++round) {
    for (auto& b : buf) b = round % 2 ? uint8_t(rng()) : picks[rng() % sizeof picks];
    for (size_t at : {size_t(0), size_t(1 + round % 63)}) {
      const ChunkMasks want = ChunkMasksPlain(buf.data() + at);
#ifdef KESTREL_BYTEMASKS_X86
      ASSERT_EQ(ChunkMasksSse2(buf.data() + at), want) << round;
      if (HasAvx2()) {
        ASSERT_EQ(ChunkMasksAvx2(buf.data() + at), want) << round;
      }
#endif
    }
  }
  buf.assign(buf.size(), 0);
  buf[64] = 0x20;  // the last zero is followed by a byte that is not below 0x20
  EXPECT_EQ(ChunkMasksPlain(buf.data()).zeros, ~uint64_t(0) >> 1);
  buf[0] = 'm', buf[1] = 'd', buf[63] = 'f', buf[64] = 't';
  EXPECT_EQ(ChunkMasksPlain(buf.data()).letters, (uint64_t(1) << 63) | 1);
}
