// The byte reader of the format-end checks: a file read through a source in windows, or bytes
// already in memory read in place. Internal to core's format checks (formatend.cpp, zipend.cpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "core/formatend.h"

constexpr uint32_t kFormatWindow = 64 * 1024;
// No format here has more boxes, chunks or members than this before its end; a file that does
// is not judged.
constexpr uint32_t kFormatMaxSteps = 1u << 20;

// Reads the file through a window of kFormatWindow bytes, so byte-by-byte scans cost one source
// read per window. A read past the size or one the source cannot give fails; Ok() then reads
// false.
class FormatBytes {
 public:
  FormatBytes(const FormatByteSource& read, uint64_t size) : read_(&read), size_(size), buf_(kFormatWindow) {}
  // Bytes already in memory are read in place.
  explicit FormatBytes(std::span<const uint8_t> bytes) : size_(bytes.size()), mem_(bytes.data()) {}

  uint64_t size() const { return size_; }
  bool Ok() const { return ok_; }

  // The byte at pos; 0 with Ok() false past the size or at a failed read.
  uint8_t At(uint64_t pos) {
    if (mem_ && pos < size_) return mem_[pos];
    if (pos >= size_ || mem_ || !Load(pos)) {
      ok_ = false;
      return 0;
    }
    return buf_[pos - start_];
  }
  uint32_t Be16(uint64_t pos) { return uint32_t(At(pos)) << 8 | At(pos + 1); }
  uint32_t Be32(uint64_t pos) { return Be16(pos) << 16 | Be16(pos + 2); }
  uint64_t Be64(uint64_t pos) { return uint64_t(Be32(pos)) << 32 | Be32(pos + 4); }
  uint32_t Le16(uint64_t pos) { return uint32_t(At(pos)) | uint32_t(At(pos + 1)) << 8; }
  uint32_t Le32(uint64_t pos) { return Le16(pos) | Le16(pos + 2) << 16; }
  uint64_t Le64(uint64_t pos) { return uint64_t(Le32(pos)) | uint64_t(Le32(pos + 4)) << 32; }
  // Copies n bytes from pos into out; false past the size or at a failed read.
  bool Copy(uint64_t pos, uint64_t n, std::vector<uint8_t>& out) {
    if (pos > size_ || size_ - pos < n) return false;
    out.resize(size_t(n));
    if (mem_) {
      if (n != 0) std::memcpy(out.data(), mem_ + pos, size_t(n));
      return true;
    }
    if (n != 0 && (*read_)(pos, out.data(), n) != n) {
      ok_ = false;
      return false;
    }
    return true;
  }
  // True when the n bytes at pos equal text.
  bool Is(uint64_t pos, const char* text, uint32_t n) {
    if (pos > size_ || size_ - pos < n) return false;
    for (uint32_t i = 0; i < n; ++i)
      if (At(pos + i) != uint8_t(text[i])) return false;
    return ok_;
  }

 private:
  bool Load(uint64_t pos) {
    if (have_ != 0 && pos >= start_ && pos - start_ < have_) return true;
    start_ = pos - pos % kFormatWindow;
    const uint64_t want = std::min<uint64_t>(kFormatWindow, size_ - start_);
    have_ = (*read_)(start_, buf_.data(), want);
    if (have_ > want) have_ = 0;
    return pos - start_ < have_;
  }

  const FormatByteSource* read_ = nullptr;
  const uint64_t size_;
  const uint8_t* mem_ = nullptr;
  std::vector<uint8_t> buf_;
  uint64_t start_ = 0, have_ = 0;
  bool ok_ = true;
};
