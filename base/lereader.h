// The engine's one reader of bytes that came from a disk or a file: little-endian (and, for
// the formats that store them so, big-endian) numbers read from a span, at fixed offsets or in
// sequence, and sub-spans of it.
//
// Every read is checked against the span. A read that does not fit gives 0 (or an empty span)
// and clears Ok() for good, so a parser reads a group of fields and tests once:
//   LeReader r(record);
//   const uint16_t usaOffset = r.U16(4), usaCount = r.U16(6);
//   if (!r.Ok() || usaCount == 0) return corrupt;
// Nothing here trusts a length or offset read from the data: a sub-span is handed out only
// when it lies wholly inside the span, and no offset arithmetic can wrap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class LeReader {
 public:
  LeReader() = default;
  explicit LeReader(std::span<const uint8_t> bytes) : b_(bytes) {}
  LeReader(const uint8_t* data, size_t size) : b_(data, size) {}

  size_t Size() const { return b_.size(); }
  std::span<const uint8_t> Data() const { return b_; }
  // False once any read went past the end; it stays false.
  bool Ok() const { return ok_; }
  // Whether n bytes at `at` lie inside the span; asks without failing the reader.
  bool Has(size_t at, size_t n) const { return at <= b_.size() && n <= b_.size() - at; }

  // Reads at fixed offsets.
  uint8_t U8(size_t at) { return Need(at, 1) ? b_[at] : 0; }
  uint16_t U16(size_t at) { return uint16_t(Le(at, 2)); }
  uint32_t U32(size_t at) { return uint32_t(Le(at, 4)); }
  uint64_t U64(size_t at) { return Le(at, 8); }
  int16_t I16(size_t at) { return int16_t(U16(at)); }
  int32_t I32(size_t at) { return int32_t(U32(at)); }
  int64_t I64(size_t at) { return int64_t(U64(at)); }
  uint16_t Be16(size_t at) { return uint16_t(Be(at, 2)); }
  uint32_t Be24(size_t at) { return uint32_t(Be(at, 3)); }
  uint32_t Be32(size_t at) { return uint32_t(Be(at, 4)); }
  uint64_t Be64(size_t at) { return Be(at, 8); }
  // A little-endian number of 1 to 8 bytes (run lists store them so); 0 bytes read as 0.
  uint64_t LeN(size_t at, size_t n) { return n <= 8 ? Le(at, n) : Fail(); }
  // The n bytes at `at`, or an empty span (and failed) when they are not all there.
  std::span<const uint8_t> Span(size_t at, size_t n) { return Need(at, n) ? b_.subspan(at, n) : Empty(); }
  // A reader over the n bytes at `at`; a failed empty one (and this one failed) when they are
  // not all there.
  LeReader Sub(size_t at, size_t n) {
    if (Need(at, n)) return LeReader(b_.subspan(at, n));
    LeReader failed;
    failed.ok_ = false;
    return failed;
  }
  // Compares the bytes at `at` with the n bytes of `want`; false (without failing the reader)
  // when they differ or are not all there, so a signature test reads like a field test.
  bool Matches(size_t at, const void* want, size_t n) const {
    if (!Has(at, n)) return false;
    const auto* w = static_cast<const uint8_t*>(want);
    for (size_t i = 0; i < n; ++i)
      if (b_[at + i] != w[i]) return false;
    return true;
  }

  // Reads in sequence from Pos(); a read that does not fit leaves Pos() where it was.
  size_t Pos() const { return pos_; }
  size_t Remaining() const { return pos_ <= b_.size() ? b_.size() - pos_ : 0; }
  void Seek(size_t at) {
    if (at > b_.size()) Fail();
    else pos_ = at;
  }
  void Skip(size_t n) {
    if (Need(pos_, n)) pos_ += n;
  }
  uint8_t ReadU8() { return uint8_t(Next(1, false)); }
  uint16_t ReadU16() { return uint16_t(Next(2, false)); }
  uint32_t ReadU32() { return uint32_t(Next(4, false)); }
  uint64_t ReadU64() { return Next(8, false); }
  uint16_t ReadBe16() { return uint16_t(Next(2, true)); }
  uint32_t ReadBe32() { return uint32_t(Next(4, true)); }
  uint64_t ReadBe64() { return Next(8, true); }
  std::span<const uint8_t> ReadSpan(size_t n) {
    if (!Need(pos_, n)) return Empty();
    const std::span<const uint8_t> s = b_.subspan(pos_, n);
    pos_ += n;
    return s;
  }

 private:
  static std::span<const uint8_t> Empty() { return {}; }
  uint64_t Fail() {
    ok_ = false;
    return 0;
  }
  bool Need(size_t at, size_t n) {
    if (Has(at, n)) return true;
    ok_ = false;
    return false;
  }
  uint64_t Le(size_t at, size_t n) {
    if (!Need(at, n)) return 0;
    uint64_t v = 0;
    for (size_t i = n; i-- > 0;) v = (v << 8) | b_[at + i];
    return v;
  }
  uint64_t Be(size_t at, size_t n) {
    if (!Need(at, n)) return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | b_[at + i];
    return v;
  }
  uint64_t Next(size_t n, bool bigEndian) {
    if (!Need(pos_, n)) return 0;
    const uint64_t v = bigEndian ? Be(pos_, n) : Le(pos_, n);
    pos_ += n;
    return v;
  }

  std::span<const uint8_t> b_;
  size_t pos_ = 0;
  bool ok_ = true;
};
