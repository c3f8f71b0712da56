// The two masks the video scan's block test is built on, of 64 bytes at once, a bit per byte
// (bit k for the byte at p + k): the zero bytes that a byte below 0x20 follows, where a
// length-prefixed sample or a sample pattern may start, and the bytes that begin a box type
// the scan looks for with the byte after them ("ft", "mo", "md"). Each reads p[0] to p[64].
//
// The same masks three ways: byte by byte, with the SSE2 every x86-64 processor has, and with
// AVX2 for the processors that have it (a loop that calls it is compiled for AVX2 as well, and
// chosen only where __builtin_cpu_supports("avx2") says so).
#pragma once

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#define KESTREL_BYTEMASKS_X86 1
#endif

struct ChunkMasks {
  uint64_t zeros;    // a zero byte that a byte below 0x20 follows
  uint64_t letters;  // 'f' before 't', 'm' before 'o' or 'd'
  bool operator==(const ChunkMasks&) const = default;
};

inline ChunkMasks ChunkMasksPlain(const uint8_t* p) {
  ChunkMasks c{0, 0};
  for (int k = 0; k < 64; ++k) {
    const uint8_t v = p[k], n = p[k + 1];
    if (v == 0 && n < 0x20) c.zeros |= uint64_t(1) << k;
    if ((v == 'f' && n == 't') || (v == 'm' && (n == 'o' || n == 'd'))) c.letters |= uint64_t(1) << k;
  }
  return c;
}

#ifdef KESTREL_BYTEMASKS_X86
inline ChunkMasks ChunkMasksSse2(const uint8_t* p) {
  const __m128i zero = _mm_setzero_si128(), below = _mm_set1_epi8(0x1F);
  const __m128i f = _mm_set1_epi8('f'), t = _mm_set1_epi8('t'), m = _mm_set1_epi8('m');
  const __m128i o = _mm_set1_epi8('o'), d = _mm_set1_epi8('d');
  ChunkMasks c{0, 0};
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k + 1));
    // n below 0x20: n is its own minimum with 0x1F.
    const __m128i zeros = _mm_and_si128(_mm_cmpeq_epi8(v, zero), _mm_cmpeq_epi8(_mm_min_epu8(n, below), n));
    const __m128i letters =
        _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(v, f), _mm_cmpeq_epi8(n, t)),
                     _mm_and_si128(_mm_cmpeq_epi8(v, m), _mm_or_si128(_mm_cmpeq_epi8(n, o), _mm_cmpeq_epi8(n, d))));
    c.zeros |= uint64_t(uint32_t(_mm_movemask_epi8(zeros)) & 0xFFFFu) << (16 * k);
    c.letters |= uint64_t(uint32_t(_mm_movemask_epi8(letters)) & 0xFFFFu) << (16 * k);
  }
  return c;
}

__attribute__((target("avx2"))) inline ChunkMasks ChunkMasksAvx2(const uint8_t* p) {
  const __m256i zero = _mm256_setzero_si256(), below = _mm256_set1_epi8(0x1F);
  const __m256i f = _mm256_set1_epi8('f'), t = _mm256_set1_epi8('t'), m = _mm256_set1_epi8('m');
  const __m256i o = _mm256_set1_epi8('o'), d = _mm256_set1_epi8('d');
  ChunkMasks c{0, 0};
  for (int k = 0; k < 2; ++k) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
    const __m256i n = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k + 1));
    const __m256i zeros =
        _mm256_and_si256(_mm256_cmpeq_epi8(v, zero), _mm256_cmpeq_epi8(_mm256_min_epu8(n, below), n));
    const __m256i letters = _mm256_or_si256(
        _mm256_and_si256(_mm256_cmpeq_epi8(v, f), _mm256_cmpeq_epi8(n, t)),
        _mm256_and_si256(_mm256_cmpeq_epi8(v, m), _mm256_or_si256(_mm256_cmpeq_epi8(n, o), _mm256_cmpeq_epi8(n, d))));
    c.zeros |= uint64_t(uint32_t(_mm256_movemask_epi8(zeros))) << (32 * k);
    c.letters |= uint64_t(uint32_t(_mm256_movemask_epi8(letters))) << (32 * k);
  }
  return c;
}

inline bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif
