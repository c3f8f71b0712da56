// MPEG transport streams: camcorder clips (192-byte packets, a 4-byte time code before each
// 188-byte packet) and plain streams (188-byte packets). Every packet begins with the sync byte
// 0x47, so the stream ends at the first packet position without it. A clip written right after
// another one on the disk would run on into it: the program association table's continuity
// counter, which runs on by one from packet to packet of a stream, breaks there, and ends the
// stream too.
#include "deepscan/fileendrules.h"

namespace {

constexpr uint8_t kSync = 0x47;
// Packets read per step; a step wants all of them and is read in place.
constexpr uint32_t kStepPackets = 2048;
// A stream is taken with at least this many packets.
constexpr uint32_t kMinPackets = 2;

struct MtsEndState {
  uint32_t packetBytes;  // 0 until the layout was read from the first packets
  uint32_t syncOffset;   // where the sync byte lies in a packet: 4 or 0
  int32_t patCounter;    // the last continuity counter of the table, -1 before it appeared
  uint32_t packets;
};

// The layout of the stream at the file's first byte: 192-byte packets with the time code, or
// 188-byte packets. False when neither has its first two sync bytes.
bool ReadLayout(const uint8_t* p, uint32_t avail, uint32_t& packetBytes, uint32_t& syncOffset) {
  if (avail >= 197 && p[4] == kSync && p[196] == kSync) {
    packetBytes = 192;
    syncOffset = 4;
    return true;
  }
  if (avail >= 189 && p[0] == kSync && p[188] == kSync) {
    packetBytes = 188;
    syncOffset = 0;
    return true;
  }
  return false;
}

// One packet (its header at h); false when it does not continue the stream.
bool TakePacket(const uint8_t* h, int32_t& patCounter) {
  if (h[0] != kSync) return false;
  const uint32_t pid = uint32_t(h[1] & 0x1F) << 8 | h[2];
  // Only packets with payload run their counter on.
  if (pid == 0 && (h[3] & 0x10) != 0) {
    const int32_t cc = h[3] & 0x0F;
    if (patCounter >= 0 && cc != ((patCounter + 1) & 15)) return false;
    patCounter = cc;
  }
  return true;
}

}  // namespace

int32_t DetectMtsEnd(CarveCandidate& c, const FileEndBuffer& b) {
  HandlerState<MtsEndState> st(c);
  if (st->packetBytes == 0) st->patCounter = -1;
  for (;;) {
    // A stream that runs to the end of the input ends there.
    if (b.inputEndLba != kNoInputEnd && c.startLba <= (UINT64_MAX >> 9) && b.inputEndLba <= (UINT64_MAX >> 9) &&
        (c.startLba << 9) + c.currentOffset >= (b.inputEndLba << 9))
      break;
    const uint32_t want = (st->packetBytes != 0 ? st->packetBytes : 192) * kStepPackets;
    const uint8_t* p = nullptr;
    uint32_t avail = 0;
    const int32_t got = ViewWanted(c, b, want, p, avail);
    if (got != kEndCopied) return got;
    if (st->packetBytes == 0 && !ReadLayout(p, avail, st->packetBytes, st->syncOffset)) return kEndNotValid;
    uint32_t at = 0;
    bool broken = false;
    for (; at + st->packetBytes <= avail; at += st->packetBytes) {
      if (!TakePacket(p + at + st->syncOffset, st->patCounter)) {
        broken = true;
        break;
      }
      ++st->packets;
    }
    c.currentOffset += at;
    // A short view is the end of the input; a part packet there is not a packet.
    if (broken || avail < want) break;
  }
  if (st->packets < kMinPackets) return kEndNotValid;
  c.size = c.currentOffset;
  return kEndKnown;
}
