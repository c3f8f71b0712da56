// Chains of length-prefixed video samples in raw data: camera video stores each frame as one or
// more units of a 4-byte big-endian length and that many bytes, back to back, so a run of
// plausible lengths that each point at the next is very likely a run of frames. The video mode
// searches the chains that start in each 8 MiB block (kind 203) through the 32 MiB from the
// block's start once they are all read (or once no more of them will come: the input ended, a
// block was not read): over the ring's blocks it holds, or as the end rule of a chain candidate
// (FindSampleChains) over the pending window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "scanbase/videodetail.h"

// One unit of a chain: the LBA and the offset in that sector of its length field, and the
// unit's whole length (the prefix value + 4).
struct ChainUnit {
  uint64_t lba;
  uint32_t offset;
  uint32_t length;
};
static_assert(sizeof(ChainUnit) == 16);

// Unit lengths a frame of interest may have: more than 8 KiB, less than 2 MiB.
constexpr uint32_t kMinChainUnit = 8193;
constexpr uint32_t kMaxChainUnit = 0x1FFFFF;
// The part of a chain candidate's window (kChainWindowBytes, scanbase/videodetail.h) in which
// chains may start: its own block (the next block's starts are the next candidate's, so every
// byte is searched once).
constexpr uint32_t kChainStartBytes = 0x800000;
// A chain candidate carries at most this many offsets of possible starts; a block with more is
// searched whole.
constexpr uint32_t kChainStartsPerBlock = 0x40000;
// A chain gives a table only with at least this many units.
constexpr uint32_t kMinChainUnits = 5;
// A block's chains keep at most about this many positions (the search stops once they reach it):
// units of more than 8 KiB put a real video's samples far fewer to a block, while data dense
// with small length-prefixed units (movies of millions of tiny samples) would otherwise give
// a chain at nearly every unit, and the hits would grow with every such movie scanned.
constexpr uint32_t kChainPositionsPerBlock = 0x10000;

// The bytes a chain search reads: the window from its first sector on, in consecutive pieces of
// pieceBytes each (the last may end sooner): one piece where the window was copied whole, or
// the scan's own blocks where the video mode holds them in the ring. The first piece holds at
// least the part where chains may start (kChainStartBytes, or the whole window when shorter).
struct ChainWindow {
  static constexpr size_t kMaxPieces = 4;
  uint64_t lba = 0;
  const uint8_t* pieces[kMaxPieces] = {};
  uint64_t pieceBytes = 0;
  uint64_t bytes = 0;  // readable from the window's start, at most pieceBytes × kMaxPieces
  // The window held in one piece.
  static ChainWindow Whole(uint64_t lba, const uint8_t* data, uint64_t bytes);
  // n bytes (at most 4) at offset at into out, across pieces; false unless they are all inside.
  bool Read(uint64_t at, uint8_t* out, uint32_t n) const;
};

// The sample chains that start at the given offsets of the window's first piece (with
// everyOffset, at every offset of it where a length may stand instead), each followed through
// the window, plainly and, with padded, padded to 8 bytes where the plain walk gives too few
// units; every unit of a chain taken is passed over as a start. The search stops once its chains
// hold kChainPositionsPerBlock positions. Null when no chain of kMinChainUnits units or more was
// found.
ChunkTableList* FindChainsIn(const ChainWindow& window, std::span<const uint32_t> given, bool everyOffset, bool padded);
// Whether chains are followed padded to 8 bytes (the edition modes that ask for it).
bool PaddedChainsWanted();

// From the unit at position (a byte offset from windowLba × 512; the window holds windowBytes):
// while the unit there and the two that follow it all have their length fields inside the
// window and lengths in [kMinChainUnit, kMaxChainUnit], the unit is recorded and the walk moves
// to the next one. So k consecutive valid units record k - 2. True when at least one was.
bool FollowSampleChain(uint64_t windowLba, const uint8_t* window, uint64_t windowBytes, uint64_t position,
                       std::vector<ChainUnit>& units);
// The same for streams that pad every unit to a multiple of 8 bytes: a unit of length L occupies
// L + 4 rounded up to a multiple of 8, counted from the unit's own position.
bool FollowPaddedSampleChain(uint64_t windowLba, const uint8_t* window, uint64_t windowBytes, uint64_t position,
                             std::vector<ChainUnit>& units);
