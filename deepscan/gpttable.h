// The partition entry array of a GPT disk, chosen the way the table's two copies allow: the
// primary header's array where the header and the array's checksum hold, else the backup
// header's (at the place the primary names, or in the disk's last sector), else the entries as
// they stand where the primary header puts them (at the table's LBA 2 when it names nothing).
#pragma once

#include <cstdint>
#include <vector>

#include "core/diskreader.h"

struct GptEntryArray {
  std::vector<uint8_t> bytes;  // count * entryBytes bytes
  uint32_t entryBytes = 0;     // 128 or more; each entry's first and last LBA at 32 and 40
  uint32_t count = 0;
};

// Whether "EFI PART" begins the last whole sectorBytes-byte sector the reader reaches: where a
// disk of that sector size keeps its backup header.
bool GptBackupSignatureAt(DiskReader& reader, uint32_t sectorBytes);

// The entry array the walk reads (see above). False, with out empty, when no array could be read.
bool ReadGptEntryArray(DiskReader& reader, uint32_t sectorBytes, GptEntryArray& out);
