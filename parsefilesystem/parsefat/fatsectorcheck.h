// Tests of single FAT sectors that need no volume around them: the deep scan asks them of
// every sector it reads, the FAT parser of the sectors it loads.
#pragma once

#include <cstdint>

// True when the 512 bytes begin a FAT32 table of a volume of this media byte: entry 0 holds the
// media mark (0x0FFFFF00 | media, 28 bits) and entry 1 an end-of-chain mark (bits 3-25 set).
// Bits 27 and 26 of entry 1 are flags a system clears: the first while the volume is in use (a
// card pulled out unmounted keeps it clear), the second after a disk error.
bool BeginsFat32Table(const uint8_t* sector, uint8_t media);
// True when the 512 bytes look like the first sector of a FAT32 allocation table: it begins a
// table of media byte 0xF8 (BeginsFat32Table), and each of entries 2..127 is free (0), an end
// or reserved mark (0x0FFFFFF0..0x0FFFFFFF) or a cluster number 2..0x0FFFFFEF that no earlier
// entry of the sector holds. The value 1 and values with any of the top four bits set are
// refused.
bool IsFat32TableStart(const uint8_t* sector);
