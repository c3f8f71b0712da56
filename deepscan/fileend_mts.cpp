// MPEG transport streams: camcorder clips (192-byte packets, a 4-byte time code before each
// 188-byte packet) and plain streams (188-byte packets). Every packet begins with the sync byte
// 0x47, so the stream ends at the first packet position without it. A clip written right after
// another one on the disk would run on into it: the program association table's continuity
// counter, which runs on by one from packet to packet of a stream, breaks there, and ends the
// stream too. Foreign data behind a stream has a 0x47 where the next packet would begin one time
// in 256: once the stream's program map was read, a packet must also carry one of the stream's
// own packet ids (its tables, its programs' streams, the null packets), without the error flag
// and with a valid field layout, or the stream ended before it. A recording also carries
// packets its maps never list (conditional-access messages, another broadcast system's tables,
// a packet that came with a reception error): one such packet is the stream's when the packet
// right behind it passes the checks, which foreign data all but never gives.
//
// A camcorder clip ends where its muxer finished it: the last packet of every elementary stream
// closes a PES packet, which ends with the packet (stuffing in its adaptation field pads the
// rest), and null packets fill the last aligned unit. A clip cut where a file system cut it (its
// other clusters elsewhere) stops in the middle of a PES packet: when that cut falls on the end
// of an aligned unit, the unit rule cannot tell, and the open PES packet does.
#include "base/lereader.h"
#include "deepscan/fileendrules.h"

namespace {

constexpr uint8_t kSync = 0x47;
// Packets read per step; a step wants all of them and is read in place.
constexpr uint32_t kStepPackets = 2048;
// A stream is taken with at least this many packets.
constexpr uint32_t kMinPackets = 2;
constexpr uint32_t kAlignedUnitBytes = 32 * 192;
// Packet ids a stream may use beyond its tables: more than this and the ids are not checked.
constexpr uint32_t kMaxPids = 14;
constexpr uint32_t kNullPid = 0x1FFF;
constexpr uint32_t kLastTablePid = 0x1F;  // ids 0 to 0x1F carry the standard tables

struct MtsEndState {
  uint16_t packetBytes;  // 0 until the layout was read from the first packets
  uint8_t syncOffset;    // where the sync byte lies in a packet: 4 or 0
  int8_t patCounter;     // the last continuity counter of the table, -1 before it appeared
  uint32_t packets;
  uint16_t pids[kMaxPids];  // program map ids from the association table, stream ids from the maps
  uint8_t pidCount;
  uint8_t mapRead;    // a program map was read: packets are checked against the ids
  uint8_t tooMany;    // more ids than the list holds: they are not checked
  uint8_t pesClosed;  // the last packet with payload (null packets aside) closed a PES packet
};
static_assert(sizeof(MtsEndState) <= sizeof(CarveCandidate::handlerState));

// The layout of the stream at the file's first byte: 192-byte packets with the time code, or
// 188-byte packets. False when neither has its first two sync bytes.
bool ReadLayout(const uint8_t* p, uint32_t avail, uint16_t& packetBytes, uint8_t& syncOffset) {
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

// The CRC the table sections end with (polynomial 0x04C11DB7, not reflected): 0 over a whole
// section with its CRC.
uint32_t SectionCrc(const uint8_t* p, uint32_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < n; ++i) {
    crc ^= uint32_t(p[i]) << 24;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

void AddPid(MtsEndState& st, uint32_t pid) {
  if (pid <= kLastTablePid || pid == kNullPid) return;
  for (uint32_t i = 0; i < st.pidCount; ++i)
    if (st.pids[i] == pid) return;
  if (st.pidCount == kMaxPids) {
    st.tooMany = 1;
    return;
  }
  st.pids[st.pidCount++] = uint16_t(pid);
}

bool KnownPid(const MtsEndState& st, uint32_t pid) {
  if (pid <= kLastTablePid || pid == kNullPid) return true;
  for (uint32_t i = 0; i < st.pidCount; ++i)
    if (st.pids[i] == pid) return true;
  return false;
}

// A table section that starts in this packet (h: its 188 bytes) and lies whole in it, with a
// valid CRC: the association table adds its program map ids, a program map its clock and stream
// ids. Sections that continue in later packets are left alone.
void ReadTables(MtsEndState& st, const uint8_t* h) {
  if ((h[1] & 0x40) == 0 || (h[3] & 0x10) == 0) return;
  uint32_t at = 4;
  if ((h[3] & 0x20) != 0) at += 1u + h[4];  // the adaptation field
  if (at >= 188) return;
  at += 1u + h[at];  // the pointer field
  if (at + 3 > 188) return;
  const uint8_t* s = h + at;
  const uint32_t total = 3u + (uint32_t(s[1] & 0x0F) << 8 | s[2]);
  if ((s[1] & 0x80) == 0 || at + total > 188 || total < 16 || SectionCrc(s, total) != 0) return;
  LeReader section(s, total - 4);  // the section before its CRC
  if (s[0] == 0x00) {
    for (size_t e = 8; section.Has(e, 4); e += 4)
      if (section.Be16(e) != 0) AddPid(st, section.Be16(e + 2) & 0x1FFFu);
  } else if (s[0] == 0x02) {
    AddPid(st, section.Be16(8) & 0x1FFFu);
    // The stream entries follow the program descriptors, whose length the map states.
    for (size_t e = 12 + (section.Be16(10) & 0x0FFFu); section.Has(e, 5); e += 5u + (section.Be16(e + 3) & 0x0FFFu))
      AddPid(st, section.Be16(e + 1) & 0x1FFFu);
    st.mapRead = 1;
  }
}

// Whether the packet (its header at h) passes the checks of its ids: always before a program
// map was read; afterwards without the error flag, with a valid field layout, and with an id
// the stream announced.
bool PassesIdChecks(const MtsEndState& st, const uint8_t* h) {
  if (st.mapRead == 0 || st.tooMany != 0) return true;
  const uint32_t pid = uint32_t(h[1] & 0x1F) << 8 | h[2];
  return (h[1] & 0x80) == 0 && (h[3] & 0x30) != 0 && KnownPid(st, pid);
}

// One packet (its header at h, 188 bytes) whose id checks were settled; false when it does
// not continue the stream.
bool TakePacket(MtsEndState& st, const uint8_t* h) {
  if (h[0] != kSync) return false;
  const uint32_t pid = uint32_t(h[1] & 0x1F) << 8 | h[2];
  // Only packets with payload run their counter on.
  if (pid == 0 && (h[3] & 0x10) != 0) {
    const int32_t cc = h[3] & 0x0F;
    if (st.patCounter >= 0 && cc != ((st.patCounter + 1) & 15)) return false;
    st.patCounter = int8_t(cc);
  }
  ReadTables(st, h);
  return true;
}

// Whether the packet (its 188 bytes at h) closes the PES packet it carries: the payload ends
// short of the packet's end, the adaptation field padding it with stuffing. A PES packet that
// exactly fills its last packet needs none, and looks open; a muxer rarely ends a stream so.
bool ClosesPes(const uint8_t* h) {
  if ((h[3] & 0x30) != 0x30) return false;  // no adaptation field, or no payload
  const uint32_t length = h[4];
  if (length == 0) return true;  // the length byte alone is one byte of stuffing
  if (length > 182) return false;  // leaves no payload
  // The adaptation field's own parts, from its flags: the two clock references, the splice
  // countdown, private data and the extension, each with its length where it has one.
  const uint8_t flags = h[5];
  uint32_t used = 1;
  if (flags & 0x10) used += 6;
  if (flags & 0x08) used += 6;
  if (flags & 0x04) used += 1;
  if ((flags & 0x02) && used < length) used += 1u + h[5 + used];
  if ((flags & 0x01) && used < length) used += 1u + h[5 + used];
  return used < length;
}

void NotePesEnd(MtsEndState& st, const uint8_t* h) {
  const uint32_t pid = uint32_t(h[1] & 0x1F) << 8 | h[2];
  if (pid == kNullPid || (h[3] & 0x10) == 0) return;
  st.pesClosed = ClosesPes(h) ? 1 : 0;
}

}  // namespace

int32_t DetectMtsEnd(CarveCandidate& c, const FileEndBuffer& b) {
  HandlerState<MtsEndState> st(c);
  MtsEndState& stream = *st.operator->();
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
      const uint8_t* h = p + at + st->syncOffset;
      if (h[0] == kSync && !PassesIdChecks(stream, h)) {
        // A stray packet: the stream's only when a packet that passes follows right behind it.
        const uint32_t nextAt = at + st->packetBytes;
        if (nextAt + st->packetBytes > avail) {
          // The next packet is in the next step, unless the input ends here.
          broken = avail < want;
          break;
        }
        const uint8_t* n = p + nextAt + st->syncOffset;
        if (n[0] != kSync || !PassesIdChecks(stream, n)) {
          broken = true;
          break;
        }
      }
      if (!TakePacket(stream, h)) {
        broken = true;
        break;
      }
      NotePesEnd(stream, h);
      ++st->packets;
    }
    c.currentOffset += at;
    // A short view is the end of the input; a part packet there is not a packet.
    if (broken || avail < want) break;
  }
  if (st->packets < kMinPackets) return kEndNotValid;
  c.size = c.currentOffset;
  // A camcorder clip is written in aligned units of 32 packets: one that stops inside a unit
  // was cut or overwritten there, and its last packet holds bytes that are not its own. One
  // that stops on a unit's end with a PES packet open was cut there: the rest of its packets
  // lie elsewhere.
  if (st->packetBytes == 192 && (c.size % kAlignedUnitBytes != 0 || st->pesClosed == 0)) return kEndNotDetected;
  return kEndKnown;
}
