// A disk held in memory for the video walks' tests, and how their pieces print.
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "deepscan/movsamplewalk.h"

inline std::ostream& operator<<(std::ostream& o, const WalkPiece& p) {
  return o << "(" << p.fileOffset << "->" << p.device << ")";
}

class MemSource : public VideoByteSource {
 public:
  explicit MemSource(const std::vector<uint8_t>& disk) : disk_(disk) {}
  bool Read(uint64_t pos, uint8_t* out, uint32_t n) override {
    if (pos > disk_.size() || n > disk_.size() - pos) return false;
    std::memcpy(out, disk_.data() + pos, n);
    return true;
  }

 private:
  const std::vector<uint8_t>& disk_;
};
