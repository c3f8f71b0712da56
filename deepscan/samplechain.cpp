#include "deepscan/samplechain.h"

#include <algorithm>
#include <cstring>

#include "app/settings.h"
#include "deepscan/fileendrules.h"
#include "scanbase/videodetail.h"

ChainWindow ChainWindow::Whole(uint64_t lba, const uint8_t* data, uint64_t bytes) {
  ChainWindow w;
  w.lba = lba;
  w.pieces[0] = data;
  w.pieceBytes = data ? bytes : 0;
  w.bytes = data ? bytes : 0;
  return w;
}

bool ChainWindow::Read(uint64_t at, uint8_t* out, uint32_t n) const {
  if (n > 4 || at > bytes || bytes - at < n || pieceBytes == 0) return false;
  for (uint32_t k = 0; k < n; ++k) {
    const uint64_t piece = (at + k) / pieceBytes;
    if (piece >= kMaxPieces || !pieces[piece]) return false;
    out[k] = pieces[piece][(at + k) % pieceBytes];
  }
  return true;
}

namespace {

// The length field at window offset at: a unit of interest's length, read whole inside the
// window. Inside one piece (nearly always) it is read in place.
bool LengthAt(const ChainWindow& w, uint64_t at, uint32_t& length) {
  uint8_t b[4];
  const uint64_t piece = w.pieceBytes ? at / w.pieceBytes : 0;
  if (at <= w.bytes && w.bytes - at >= 4 && piece < ChainWindow::kMaxPieces && w.pieces[piece] &&
      at % w.pieceBytes + 4 <= w.pieceBytes) {
    std::memcpy(b, w.pieces[piece] + at % w.pieceBytes, 4);
  } else if (!w.Read(at, b, 4)) {
    return false;
  }
  length = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  return length >= kMinChainUnit && length <= kMaxChainUnit;
}

uint64_t Occupied(uint32_t length, bool padded) {
  const uint64_t n = uint64_t(length) + 4;
  return padded ? (n + 7) & ~uint64_t(7) : n;
}

// A unit at p is recorded when the two after it have lengths of interest too. Each length is
// read once: the unit's two followers become the next unit and its first follower.
bool Follow(const ChainWindow& w, uint64_t p, bool padded, std::vector<ChainUnit>& units) {
  bool recorded = false;
  uint32_t l1 = 0, l2 = 0, l3 = 0;
  if (!LengthAt(w, p, l1)) return false;
  uint64_t next = p + Occupied(l1, padded);
  if (!LengthAt(w, next, l2)) return false;
  // Every step moves on by more than 8 KiB, so the walk ends within the window.
  for (;;) {
    const uint64_t after = next + Occupied(l2, padded);
    if (!LengthAt(w, after, l3)) break;
    units.push_back({w.lba + p / 512, uint32_t(p % 512), l1 + 4});
    recorded = true;
    p = next, l1 = l2;
    next = after, l2 = l3;
  }
  return recorded;
}

// One bit per start position, kept between calls (one candidate is searched at a time, on the
// consumer's thread) so a search costs no fresh memory.
std::vector<uint64_t>& VisitedMap() {
  thread_local std::vector<uint64_t> map(kChainStartBytes / 64);
  return map;
}

}  // namespace

bool FollowSampleChain(uint64_t windowLba, const uint8_t* window, uint64_t windowBytes, uint64_t position,
                       std::vector<ChainUnit>& units) {
  return Follow(ChainWindow::Whole(windowLba, window, windowBytes), position, false, units);
}

bool FollowPaddedSampleChain(uint64_t windowLba, const uint8_t* window, uint64_t windowBytes, uint64_t position,
                             std::vector<ChainUnit>& units) {
  return Follow(ChainWindow::Whole(windowLba, window, windowBytes), position, true, units);
}

bool PaddedChainsWanted() {
  const uint32_t mode = uint32_t(GetSoftCfgKey()) % 100;
  return mode == 4 || mode == 18;
}

ChunkTableList* FindChainsIn(const ChainWindow& window, std::span<const uint32_t> given, bool everyOffset, bool padded) {
  std::vector<uint64_t>& visited = VisitedMap();
  std::fill(visited.begin(), visited.end(), 0);
  std::vector<ChainUnit> units;
  std::vector<uint32_t> positions;
  ChunkTableList* list = nullptr;
  uint64_t kept = 0;
  const uint64_t starts = std::min<uint64_t>({window.bytes, kChainStartBytes, window.pieceBytes});
  // The scan of the first piece below reads it raw (a reader per byte would slow it); each of
  // its reads is bounded by starts, which that piece holds.
  const uint8_t* w = window.pieces[0];
  if (!w || starts < 4) return nullptr;
  auto follow = [&](uint64_t i) {
    if (visited[i >> 6] >> (i & 63) & 1) return;
    uint8_t head[4];
    if (!window.Read(i, head, 4) || (uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3]) < kMinChainUnit)
      return;
    units.clear();
    Follow(window, i, false, units);
    if (units.size() < kMinChainUnits && padded) Follow(window, i, true, units);
    if (units.size() < kMinChainUnits) return;
    positions.clear();
    for (const ChainUnit& u : units) positions.push_back(uint32_t((u.lba - window.lba) * 512 + u.offset));
    // A plain and a padded walk from the same start may meet the same units.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    // Every unit of a chain is marked, so no later start follows the rest of a chain again (each
    // would add a copy of its tail: tables growing with the square of the chain's length).
    for (uint32_t p : positions)
      if (p < kChainStartBytes) visited[p >> 6] |= uint64_t(1) << (p & 63);
    if (ChunkTable* t = MakeChunkTable(positions, kMinChainUnits)) {
      AppendChunkTable(list, t);
      kept += positions.size();
    }
  };
  if (!everyOffset) {
    for (const uint32_t offset : given) {
      if (kept >= kChainPositionsPerBlock) break;
      const uint64_t i = offset;
      // The offsets come from the scan of this block; each is checked before it is read.
      if (i + 4 > starts || w[i] != 0 || w[i + 1] >= 0x20) continue;
      follow(i);
    }
    return list;
  }
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  for (uint64_t i = 0; i + 4 <= starts && kept < kChainPositionsPerBlock; ++i) {
    // A length from 8193 to 0x1FFFFF has a zero first byte and a second byte below 0x20: eight
    // bytes without a zero are passed over at once.
    if (i % 8 == 0 && i + 8 <= starts) {
      uint64_t word;
      std::memcpy(&word, w + i, 8);
      // A length of at least 8193 also has a nonzero byte among its second and third: zeros
      // that no nonzero byte follows within two bytes start nothing either.
      uint8_t after[2] = {1, 1};
      if (word == 0 && !window.Read(i + 8, after, 2)) after[0] = after[1] = 1;
      if (((word - kOnes) & ~word & kHighs) == 0 || (after[0] | after[1]) == 0) {
        i += 7;
        continue;
      }
    }
    if (w[i] != 0 || w[i + 1] >= 0x20) continue;
    follow(i);
  }
  return list;
}

int32_t FindSampleChains(CarveCandidate& c, const FileEndBuffer& b) {
  const uint8_t* w = nullptr;
  uint32_t avail = 0;
  // Read in place: once the input has ended, the chains of what was read are searched.
  const int32_t r = ViewWanted(c, b, kChainWindowBytes, w, avail);
  if (r != kEndCopied) return r;
  // The offsets the block scan found where a chain may start, when it kept them: only those are
  // followed. A candidate without them searches its block byte by byte.
  const ChunkTable* given = nullptr;
  if (const auto* carried = static_cast<const ChunkTableList*>(c.details)) {
    const auto tables = ChunkTablesOf(carried);
    if (tables.size() == 1 && tables[0]) given = tables[0];
  }
  const std::span<const uint32_t> offsets = given ? std::span<const uint32_t>(ChunkTableEntries(given), given->count)
                                                 : std::span<const uint32_t>();
  ChunkTableList* list =
      FindChainsIn(ChainWindow::Whole(c.startLba, w, avail), offsets, given == nullptr, PaddedChainsWanted());
  if (c.details) FreeChunkTableList(static_cast<ChunkTableList*>(c.details));
  c.details = list;
  return list ? kEndKnown : kEndNotValid;
}
