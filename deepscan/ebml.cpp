/*
 * Decodes the variable-length numbers of EBML. The count of leading zero bits in the first byte
 * gives the number's length in bytes. An element ID keeps that length marker in its value, while a
 * size has it removed. IsEbmlUnknownSize then tests a decoded size for the all-ones value of its
 * length.
 */
#include "deepscan/ebml.h"

#include "base/lereader.h"

bool ReadEbmlNumber(const uint8_t* p, size_t avail, bool isId, uint32_t& length, uint64_t& value) {
  if (!p) return false;
  LeReader r(p, avail);
  const uint8_t first = r.U8(0);
  if (!r.Ok() || first == 0) return false;
  // first is 1…255 here, so its 32-bit clz is 24…31 and n is 1…8; e.g. 0x1A has clz 27, giving n =
  // 4.
  const uint32_t n = uint32_t(__builtin_clz(uint32_t(first))) - 23;  // 1 … 8
  // Only lengths 1, 2, 4 and 8 are accepted; 3, 5, 6 and 7 fail even when the marker bit is valid.
  if (n != 1 && n != 2 && n != 4 && n != 8) return false;
  const std::span<const uint8_t> bytes = r.Span(0, n);
  if (!r.Ok()) return false;
  // For a size, 0xFF >> n clears the marker bit and the zeros above it; e.g. n = 2 and first 0x41
  // leave 0x01.
  uint64_t v = isId ? first : (first & (0xFFu >> n));
  for (uint32_t i = 1; i < n; ++i) v = (v << 8) | bytes[i];
  length = n;
  value = v;
  return true;
}

bool IsEbmlUnknownSize(uint32_t length, uint64_t value) {
  if (length == 0 || length > 8) return false;
  // The all-ones value of the length's 7·length data bits, e.g. 0x7F for length 1.
  const uint64_t all = (length == 8) ? 0x00FFFFFFFFFFFFFFull : ((1ull << (7 * length)) - 1);
  return value == all;
}
