#include "core/jpeghuffmanscan.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

namespace {

// The walk's inner steps are inlined into its loop, which keeps its bit state in registers.
#define KESTREL_INLINE inline __attribute__((always_inline))

// Codes and their extra bits of up to this many bits are resolved by one look-up.
constexpr int kLook = 11;
constexpr uint32_t kLookSize = 1u << kLook;

// A table as the walk uses it. fast (AC tables only): the code and its extra bits in one (bits
// 0-4 their length, bits 5-9 how far the coefficient index moves, bit 10 the end of the block),
// 0 where they need more than kLook bits. code: the code alone (bits 0-3 its length, the symbol
// above), 0 where the code is longer than kLook bits. A DC code is looked up alone, as its extra
// bits are a value the walk keeps.
struct Table {
  uint16_t fast[kLookSize];
  uint16_t code[kLookSize];
  int32_t maxcode[17];
  int32_t valoffset[17];
  uint8_t symbols[256];
};

// The decoder's own checks: at most 256 codes, none of them all ones or past its length, no DC
// symbol above 15.
bool Build(const HuffmanTableDef& def, bool dc, Table& t) {
  if (!def.counts || !def.symbols) return false;
  uint32_t total = 0;
  for (int l = 0; l < 16; ++l) total += def.counts[l];
  if (total > 256) return false;
  std::memcpy(t.symbols, def.symbols, total);
  if (dc)
    for (uint32_t i = 0; i < total; ++i)
      if (t.symbols[i] > 15) return false;
  std::memset(t.fast, 0, sizeof t.fast);
  std::memset(t.code, 0, sizeof t.code);
  int32_t code = 0;
  uint32_t p = 0;
  for (int l = 1; l <= 16; ++l) {
    const uint32_t n = def.counts[l - 1];
    if (n == 0) {
      t.maxcode[l] = -1;
      t.valoffset[l] = 0;
    } else {
      t.valoffset[l] = int32_t(p) - code;
      for (uint32_t i = 0; i < n; ++i, ++p, ++code) {
        if (code >= (1 << l)) return false;
        if (l > kLook) continue;
        const uint8_t sym = t.symbols[p];
        const uint32_t first = uint32_t(code) << (kLook - l), count = 1u << (kLook - l);
        const uint32_t extra = sym & 15u, run = sym >> 4;
        uint16_t fast = 0;
        if (!dc && l + int(extra) <= kLook) {
          const uint32_t move = extra ? run + 1 : (run == 15 ? 16 : 0);
          fast = uint16_t((l + int(extra)) | move << 5 | (extra == 0 && run != 15 ? 1u << 10 : 0u));
        }
        for (uint32_t e = 0; e < count; ++e) {
          t.code[first + e] = uint16_t(l | sym << 4);
          t.fast[first + e] = fast;
        }
      }
      t.maxcode[l] = code - 1;
    }
    if (code >= (1 << l)) return false;
    code <<= 1;
  }
  return true;
}

bool HasFF(uint64_t w) { return ((~w - 0x0101010101010101ull) & w & 0x8080808080808080ull) != 0; }

// The coded bits, read past stuffed zero bytes up to the first marker (or the data's end), where
// it stops: the bits it has then are all there are. The n bits held are the top bits of buf,
// zeros below them.
class Bits {
 public:
  Bits(const uint8_t* p, uint64_t pos, uint64_t end) : p_(p), pos_(pos), end_(end) {}

  // At least 57 bits, unless the data stop first.
  KESTREL_INLINE void Fill() {
    while (n_ <= 56 && !stopped_) {
      if (end_ - pos_ >= 8) {
        uint64_t w = 0;
        std::memcpy(&w, p_ + pos_, 8);
        w = __builtin_bswap64(w);
        if (!HasFF(w)) {
          // As many whole bytes as fit below the bits held.
          const int take = (64 - n_) / 8;
          const uint64_t bytes = take == 8 ? w : w & ~(~0ull >> (8 * take));
          buf_ |= n_ == 0 ? bytes : bytes >> n_;
          n_ += 8 * take;
          pos_ += uint64_t(take);
          continue;
        }
      }
      if (pos_ >= end_) {
        Stop(end_);
        break;
      }
      const uint8_t c = p_[pos_];
      if (c == 0xFF) {
        uint64_t j = pos_ + 1;
        while (j < end_ && p_[j] == 0xFF) ++j;
        if (j >= end_ || p_[j] != 0x00) {
          Stop(pos_);
          break;
        }
        pos_ = j + 1;  // a stuffed zero (fill bytes before it are taken as decoders take them)
      } else {
        ++pos_;
      }
      buf_ |= uint64_t(c) << (56 - n_);
      n_ += 8;
    }
  }
  // The next kLook bits (zeros past the data).
  uint32_t Look() const { return uint32_t(buf_ >> (64 - kLook)); }
  // The next 16 bits (zeros past the data).
  uint32_t Peek16() const { return uint32_t(buf_ >> 48); }
  // False when the bits are not there: the data stopped short.
  KESTREL_INLINE bool Drop(int m) {
    if (m > n_) return false;
    buf_ <<= m;
    n_ -= m;
    return true;
  }
  int Have() const { return n_; }
  bool Stopped() const { return stopped_; }
  // Where the bits stopped: the marker's first byte, or the data's end. The next byte to read
  // otherwise.
  uint64_t StopAt() const { return stopped_ ? stopAt_ : pos_; }
  // The byte that holds the next bit (about: a stuffed zero byte counts once).
  uint64_t Position() const { return pos_ - uint64_t((n_ + 7) / 8); }
  // Goes on after the marker that ends at next.
  void Resume(uint64_t next) {
    pos_ = next;
    buf_ = 0;
    n_ = 0;
    stopped_ = false;
  }

 private:
  void Stop(uint64_t at) {
    stopped_ = true;
    stopAt_ = at;
  }
  const uint8_t* p_;
  uint64_t pos_, end_;
  uint64_t buf_ = 0;
  int n_ = 0;
  bool stopped_ = false;
  uint64_t stopAt_ = 0;
};

// A code longer than kLook bits, as the decoder finds it: -1 where none of 16 bits or fewer is in
// the table.
KESTREL_INLINE int LongCode(const Table& t, uint32_t peek, int& length) {
  for (int l = kLook + 1; l <= 16; ++l) {
    const int32_t code = int32_t(peek >> (16 - l));
    if (code <= t.maxcode[l]) {
      length = l;
      return t.symbols[(code + t.valoffset[l]) & 0xFF];
    }
  }
  return -1;
}

// One code's symbol, its bits dropped; -1 for a code not in the table or bits not there.
KESTREL_INLINE int Symbol(Bits& b, const Table& t) {
  const uint32_t peek = b.Peek16();
  const uint16_t e = t.code[peek >> (16 - kLook)];
  int length = e & 15;
  int sym = e >> 4;
  if (length == 0) sym = LongCode(t, peek, length);
  if (sym < 0 || !b.Drop(length)) return -1;
  return sym;
}

// One block. pred: the DC value of the component's last block, which this one's difference
// continues; dcLimit: the largest DC value it may reach (0: no limit).
KESTREL_INLINE bool Block(Bits& b, const Table& dc, const Table& ac, int32_t& pred, int32_t dcLimit) {
  if (b.Have() < 32) b.Fill();
  const int size = Symbol(b, dc);
  if (size < 0) return false;
  if (size != 0) {
    int32_t diff = int32_t(b.Peek16() >> (16 - size));
    if (!b.Drop(size)) return false;
    if (diff < (1 << (size - 1))) diff -= (1 << size) - 1;
    pred += diff;
    if (dcLimit != 0 && (pred > dcLimit || pred < -dcLimit)) return false;
  }
  for (int k = 1; k < 64;) {
    if (b.Have() < 32) b.Fill();
    const uint16_t e = ac.fast[b.Look()];
    if (e != 0) {
      if (!b.Drop(e & 31)) return false;
      if (e & (1u << 10)) break;
      k += (e >> 5) & 31;
    } else {
      const int sym = Symbol(b, ac);
      if (sym < 0) return false;
      const int run = sym >> 4, size = sym & 15;
      if (size != 0) {
        if (!b.Drop(size)) return false;
        k += run + 1;
      } else if (run == 15) {
        k += 16;
      } else {
        break;
      }
    }
    // A run of zeros past the block's last coefficient: k is one past the coefficient written.
    if (k > 64) return false;
  }
  return true;
}

// The marker the walk stopped at: its code, with next just past it; 0 where the data ended.
uint8_t MarkerAt(std::span<const uint8_t> bytes, uint64_t at, uint64_t& next) {
  uint64_t j = at + 1;
  while (j < bytes.size() && bytes[j] == 0xFF) ++j;
  if (at >= bytes.size() || j >= bytes.size()) return 0;
  next = j + 1;
  return bytes[j];
}

HuffmanScanResult Broken(uint64_t at, bool ranOut = false) { return {HuffmanScan::kBroken, at, ranOut}; }

// Whole bytes from the walk's position up to the next marker, as a decoder skips them looking
// for one (a stuffed zero byte counts with its 0xFF), counted up to limit + 1: limit + 1 where
// there are more or no marker comes; at receives the marker's first byte.
uint64_t BytesBeforeMarker(std::span<const uint8_t> bytes, const Bits& b, uint64_t limit, uint64_t& at) {
  uint64_t left = uint64_t(b.Have() / 8);
  at = b.StopAt();
  if (b.Stopped()) return left;
  while (left <= limit && at < bytes.size()) {
    if (bytes[at] != 0xFF) {
      ++left;
      ++at;
      continue;
    }
    uint64_t j = at + 1;
    while (j < bytes.size() && bytes[j] == 0xFF) ++j;
    if (j < bytes.size() && bytes[j] != 0x00) return left;
    left += j + 1 - at;
    at = j + 1;
  }
  return limit + 1;
}

}  // namespace

HuffmanScanResult ScanHuffmanData(std::span<const uint8_t> bytes, uint64_t from, const HuffmanScanLayout& layout,
                                  uint32_t tailSlack) {
  HuffmanScanResult unsure;
  if (layout.blocksInMcu == 0 || layout.blocksInMcu > kMaxBlocksInMcu || from > bytes.size()) return unsure;
  // The tables the blocks use, built once.
  auto tables = std::make_unique<Table[]>(8);
  bool built[8] = {};
  const Table* dc[kMaxBlocksInMcu];
  const Table* ac[kMaxBlocksInMcu];
  for (uint32_t i = 0; i < layout.blocksInMcu; ++i) {
    const uint32_t d = layout.dcTable[i], a = layout.acTable[i];
    if (d > 3 || a > 3) return unsure;
    if (!built[d] && !(built[d] = Build(layout.dc[d], true, tables[d]))) return unsure;
    if (!built[4 + a] && !(built[4 + a] = Build(layout.ac[a], false, tables[4 + a]))) return unsure;
    dc[i] = &tables[d];
    ac[i] = &tables[4 + a];
  }

  Bits b(bytes.data(), from, bytes.size());
  uint32_t toGo = layout.restartInterval;
  uint32_t nextRestart = 0;
  int32_t pred[4] = {};  // each component's DC prediction, reset at every restart marker
  for (uint64_t m = 0; m < layout.mcus; ++m) {
    if (layout.restartInterval != 0 && toGo == 0) {
      // The interval's data end with the padding of their last byte, then its restart marker.
      b.Fill();
      const uint64_t end = b.Position();
      if (!b.Stopped() || b.Have() >= 8) return Broken(end);
      uint64_t next = 0;
      const uint8_t marker = MarkerAt(bytes, b.StopAt(), next);
      if (marker == 0) return Broken(bytes.size(), true);
      if (marker != 0xD0 + nextRestart) return Broken(end);
      b.Resume(next);
      std::fill(std::begin(pred), std::end(pred), 0);
      nextRestart = (nextRestart + 1) & 7;
      toGo = layout.restartInterval;
    }
    const uint64_t start = b.Position();
    for (uint32_t i = 0; i < layout.blocksInMcu; ++i) {
      if (!Block(b, *dc[i], *ac[i], pred[layout.component[i] & 3], layout.dcLimit[i])) {
        uint64_t next = 0;
        if (b.Stopped() && MarkerAt(bytes, b.StopAt(), next) == 0) return Broken(bytes.size(), true);
        return Broken(start);
      }
    }
    --toGo;
  }

  // After the last block: the padding, at most tailSlack bytes, then the end marker (restart
  // markers are passed over as decoders pass over them).
  uint64_t at = 0;
  if (BytesBeforeMarker(bytes, b, tailSlack, at) > tailSlack)
    return at >= bytes.size() ? Broken(bytes.size(), true) : Broken(b.Position());
  for (;;) {
    uint64_t next = 0;
    const uint8_t marker = MarkerAt(bytes, at, next);
    if (marker == 0) return Broken(bytes.size(), true);
    if (marker == 0xD9) return {HuffmanScan::kClean, 0, false};
    if (marker < 0xD0 || marker > 0xD7) return unsure;
    if (next >= bytes.size() || bytes[next] != 0xFF) return unsure;
    at = next;
  }
}
