// The exFAT directory entry as the parsers read it: 32 bytes, 16 to a sector.
#pragma once

#include <cstdint>

#include "base/lereader.h"
#include "base/packedtime.h"

namespace exfat {

constexpr uint32_t kEntryBytes = 32;
constexpr uint32_t kEntriesPerSector = 16;

// The fields of the 32-byte directory entry at e.
inline LeReader DirEntry(const uint8_t* e) { return LeReader(e, kEntryBytes); }

// A file entry's timestamp as packed local time: 0 (never set) stays 0. The stamp is a wall
// time in two-second steps; the 10 ms count (0..199) adds the odd second. Its UTC-offset byte,
// when bit 7 says it is valid, gives the zone that wrote it (15-minute steps, signed 7 bits), so
// the instant is known; without it the stamp is read as local wall time, as FAT's are.
inline uint32_t ExfatStampToPacked(uint32_t stamp, uint8_t tenMs, uint8_t utcOffset) {
  if (stamp == 0) return 0;
  const uint32_t time = stamp & 0xFFFF, date = stamp >> 16;
  const uint32_t second = (time & 31) * 2 + (tenMs < 200 ? tenMs / 100u : 0u);
  const uint32_t year = (date >> 9) + 1980, month = (date >> 5) & 15, day = date & 31;
  if (!(utcOffset & 0x80)) return PackTime(year, month, day, time >> 11, (time >> 5) & 63, second);
  const int32_t quarters = (utcOffset & 0x40) ? int32_t(utcOffset & 0x7F) - 128 : int32_t(utcOffset & 0x7F);
  return PackTimeAtUtcOffset(year, month, day, time >> 11, (time >> 5) & 63, second, quarters * 15);
}

// The creation (at 8) and modification (at 12) times of a file entry at e, with their 10 ms
// counts (20, 21) and UTC offsets (22, 23).
inline uint32_t ExfatCreationTime(const uint8_t* e) {
  LeReader r = DirEntry(e);
  return ExfatStampToPacked(r.U32(8), r.U8(20), r.U8(22));
}
inline uint32_t ExfatModificationTime(const uint8_t* e) {
  LeReader r = DirEntry(e);
  return ExfatStampToPacked(r.U32(12), r.U8(21), r.U8(23));
}

}  // namespace exfat
