// The exFAT directory entry as the parsers read it: 32 bytes, 16 to a sector.
#pragma once

#include <cstdint>

#include "base/lereader.h"

namespace exfat {

constexpr uint32_t kEntryBytes = 32;
constexpr uint32_t kEntriesPerSector = 16;

// The fields of the 32-byte directory entry at e.
inline LeReader DirEntry(const uint8_t* e) { return LeReader(e, kEntryBytes); }

}  // namespace exfat
