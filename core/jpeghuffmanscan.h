// The coded data of a sequential Huffman-coded JPEG scan walked code by code, without the
// pictures they stand for: the fast path of the JPEG decode check (jpegdecodecheck.h), for the
// pictures cameras and most editors write (one scan holding every component). A library decoder
// spends most of its time on the same codes, and more on what it makes of them.
//
// The rules are the decoder's: every code must be in its table; the data must hold every block
// of the picture; between restart intervals nothing but the padding of the last byte may stand
// before the restart marker due next; after the last block at most tailSlack bytes before the end
// marker. Two more are the format's, which a decoder passes over but no encoder breaks: no
// coefficient lies past the block's 64th, and no DC value lies beyond what 8-bit samples give.
// Text and other data decode as codes in most tables for as long as they run; these two are what
// notices them within a few blocks rather than at the next marker. Internal to core.
#pragma once

#include <cstdint>
#include <span>

// A Huffman table as its segment gives it: the number of codes of each length 1 to 16, and the
// symbols in order (as many as those numbers add up to).
struct HuffmanTableDef {
  const uint8_t* counts = nullptr;   // 16 entries
  const uint8_t* symbols = nullptr;  // up to 256 entries
};

constexpr uint32_t kMaxBlocksInMcu = 10;

struct HuffmanScanLayout {
  uint64_t mcus = 0;              // in the whole scan
  uint32_t restartInterval = 0;   // MCUs per interval, 0 for none
  uint32_t blocksInMcu = 0;       // 1 to kMaxBlocksInMcu
  uint8_t dcTable[kMaxBlocksInMcu] = {};  // 0-3 for each block of an MCU
  uint8_t acTable[kMaxBlocksInMcu] = {};
  uint8_t component[kMaxBlocksInMcu] = {};  // 0-3: whose DC prediction the block continues
  // The largest DC value (quantized) the block's component can hold; 0 for no check.
  uint16_t dcLimit[kMaxBlocksInMcu] = {};
  HuffmanTableDef dc[4], ac[4];  // the tables the blocks name must be given
};

enum class HuffmanScan : uint8_t {
  kClean,
  kBroken,  // at: where the data stop being the picture's (see below)
  kUnsure,  // a table the decoder would refuse, or a marker behind the scan other than the end
};

struct HuffmanScanResult {
  HuffmanScan verdict = HuffmanScan::kUnsure;
  // kBroken: the offset of the byte in which the MCU that failed began (or where the interval
  // or the scan should have ended); the data's length when they ran out.
  uint64_t at = 0;
  bool ranOut = false;
};

// bytes: the whole file; from: the offset of the scan's first coded byte.
HuffmanScanResult ScanHuffmanData(std::span<const uint8_t> bytes, uint64_t from, const HuffmanScanLayout& layout,
                                  uint32_t tailSlack);
