/*
 * Checked reads of a TIFF structure held in memory or fetched on demand. Bytes tests every request
 * against length before it asks the fetch object or points into base. U16, U32, ReadTiffEntry,
 * TiffText and ReadTiffArrayAt all read through it, so a read past the end gives false, nullptr or
 * an empty string. TiffWalkGuard records the directory offsets already entered, so a walk can
 * refuse a repeat and stops once its table is full.
 */
#include "deepscan/tiffwalk.h"

#include <algorithm>

#include "base/lereader.h"
#include "base/textutil.h"

namespace {
constexpr int kMaxTextChars = 64;
}  // namespace

const uint8_t* TiffBytes::Bytes(uint64_t at, uint64_t n) const {
  // Written as length - at < n, not at + n > length, so a huge n cannot wrap the sum; with length
  // 100, at 98 and n 4, 2 < 4 and the read is refused.
  if (at > length || length - at < n) return nullptr;
  if (fetch != nullptr) return fetch->Get(at, uint32_t(n));
  return base != nullptr ? base + at : nullptr;
}

bool TiffBytes::U16(uint64_t at, uint16_t& v) const {
  const uint8_t* p = Bytes(at, 2);
  if (p == nullptr) return false;
  v = bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
  return true;
}

bool TiffBytes::U32(uint64_t at, uint32_t& v) const {
  const uint8_t* p = Bytes(at, 4);
  if (p == nullptr) return false;
  v = bigEndian ? LeReader(p, 4).Be32(0) : LeReader(p, 4).U32(0);
  return true;
}

uint32_t TiffTypeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

bool ReadTiffEntry(const TiffBytes& t, uint64_t at, TiffEntry& e) {
  // All twelve bytes are checked once here, so the four reads below cannot fail and their results
  // go unchecked.
  if (at > t.length || t.length - at < 12) return false;
  t.U16(at, e.tag);
  t.U16(at + 2, e.type);
  t.U32(at + 4, e.count);
  t.U32(at + 8, e.value);
  e.valueAt = at + 8;
  // The count is widened before the multiply, so a count near 2^32 times 8 cannot overflow; an
  // unknown type has size 0, which gives 0 bytes and an inline value.
  e.bytes = uint64_t(e.count) * TiffTypeSize(e.type);
  return true;
}

CString TiffText(const TiffBytes& t, const TiffEntry& e) {
  const uint64_t at = e.DataAt();
  if (at >= t.length) return CString();
  // Three limits apply: a count of 10 at offset 95 of 100 bytes gives min(10, 5, 64) = 5 bytes.
  const uint64_t n = std::min<uint64_t>({uint64_t(e.count), t.length - at, kMaxTextChars});
  const uint8_t* p = t.Bytes(at, n);
  if (p == nullptr || n == 0) return CString();
  const char* text = reinterpret_cast<const char*>(p);
  return AnsiInBufToCString(text, size_t(n), text, kMaxTextChars);
}

bool ReadTiffArrayAt(const TiffBytes& t, const TiffEntry& e, uint32_t index, uint32_t& v) {
  if ((e.type != 3 && e.type != 4 && e.type != 13) || index >= e.count) return false;
  const uint32_t size = TiffTypeSize(e.type);
  // Inline elements lie in the value field in the file's byte order, a SHORT in its first two
  // bytes; reading the field as one 32-bit number would shift a big-endian SHORT.
  const uint64_t at = e.DataAt() + uint64_t(index) * size;
  if (e.type == 3) {
    uint16_t s = 0;
    if (!t.U16(at, s)) return false;
    v = s;
    return true;
  }
  return t.U32(at, v);
}

bool TiffWalkGuard::Enter(uint64_t offset) {
  // A full table refuses every further offset, new ones too, which ends the walk after 64
  // directories.
  if (count_ >= kMaxDirectories) return false;
  for (uint32_t i = 0; i < count_; ++i)
    if (seen_[i] == offset) return false;
  seen_[count_++] = offset;
  return true;
}
