// A disk held in memory for the video walks' tests, and how their pieces print.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "deepscan/movsamplewalk.h"

inline std::ostream& operator<<(std::ostream& o, const WalkPiece& p) {
  return o << "(" << p.fileOffset << "->" << p.device << ")";
}

// Sectors [badStart, badEnd) fail as a damaged disk's do.
class MemSource : public VideoByteSource {
 public:
  explicit MemSource(const std::vector<uint8_t>& disk, uint64_t badStart = 0, uint64_t badEnd = 0)
      : disk_(disk), badStart_(badStart), badEnd_(badEnd) {}
  bool Read(uint64_t pos, uint8_t* out, uint32_t n) override {
    if (pos > disk_.size() || n > disk_.size() - pos || Unreadable(pos, n)) return false;
    std::memcpy(out, disk_.data() + pos, n);
    return true;
  }
  bool Unreadable(uint64_t pos, uint64_t n) override {
    if (n == 0 || pos >= disk_.size()) return false;
    const uint64_t end = (std::min<uint64_t>(pos + n, disk_.size()) + 511) / 512;
    return pos / 512 < badEnd_ && end > badStart_;
  }

 private:
  const std::vector<uint8_t>& disk_;
  uint64_t badStart_, badEnd_;
};
