// Allocation bits a driver has not written back yet.
//
// A driver may keep the allocation bitmap in memory and write it to the disk only when the
// volume is unmounted: read while still mounted, the bitmap shows the clusters of the files
// deleted since in use, and every one of them would look written over. A bit that no live
// entry's clusters explain proves no reuse.
#pragma once

#include <cstdint>

#include "core/diskreader.h"
#include "core/volumecontext.h"
#include "parsefilesystem/exfat/exfatvolume.h"

// Clears, in the loaded bitmap (vol.bitmapBuffer), the bits of the clusters a deleted entry
// names (its first cluster and length, and the chain the FAT still gives it) that nothing live
// holds: no live file or directory, nor the root directory, the bitmap or the up-case table.
// Bits no deleted entry names stay set. Nothing is cleared unless every live directory was read
// (the caller knows) and every live file's clusters are known to its size. Returns the number
// of bits cleared.
uint64_t ClearUnheldExfatBits(DiskReader& reader, VolumeContext& vol, const ExfatGeometry& geo);
