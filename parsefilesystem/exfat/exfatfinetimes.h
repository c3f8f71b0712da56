// Deleted exFAT files' times to 10 ms, read back from their entry sets.
//
// A file entry stamps its creation and modification in two-second steps, with a count of 10 ms
// (0 to 199) for the rest of the step; drivers that keep a finer clock write it (others leave
// it at 0 or 100, the odd second). A FileRecord keeps whole seconds only, so where two deleted
// files' times fall in the same second or the next, which was written first is read back from
// their sets. A count beyond 199 is no count: its stamp may lie anywhere in its two-second step.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/diskreader.h"
#include "core/volumecontext.h"
#include "parsefilesystem/exfat/exfatvolume.h"

// The instants a time may be, in hundredths: a packed time (base/packedtime.h) shifted left by
// 8 bits with the hundredths of its second below. It orders as the packed times do.
struct ExfatTimeSpan {
  uint64_t first = 0, last = 0;
  bool operator==(const ExfatTimeSpan&) const = default;
};

// The span of the later of a file entry's two stamps (creation at 8, modification at 12, their
// 10 ms counts at 20 and 21, UTC offsets at 22 and 23); {0, 0} when neither is set.
ExfatTimeSpan ExfatLatestStampSpan(const uint8_t* fileEntry);
// The span of its creation stamp alone; {0, 0} when it is not set.
ExfatTimeSpan ExfatCreationStampSpan(const uint8_t* fileEntry);

// What a deleted file's entry set says of its times.
struct ExfatStampSpans {
  ExfatTimeSpan latest;   // the later of its creation and modification
  ExfatTimeSpan created;  // its creation, which the driver stamps itself (a copy keeps its
                          // source's modification time, never this)
  bool operator==(const ExfatStampSpans&) const = default;
};
// A packed time known to the second only.
ExfatTimeSpan ExfatWholeSecondSpan(uint32_t packed);

// What identifies a deleted file's entry set in its folder: its first cluster and length (the
// stream entry) and its stamps as the record holds them.
struct ExfatSetKey {
  uint32_t id = 0, parent = 0, firstCluster = 0;
  uint64_t size = 0;
  uint32_t ctime = 0, mtime = 0;
};

// Adds to `out` the stamp spans of the given deleted files of folder `parent` (the root, or a
// folder record's clusters as the walk reads them), read from their sets up to the folder's
// first unused entry. A file whose set is not found, or is found twice with other stamps, is
// left out. budgetSectors is lowered by the sectors read; the reading stops where it would go
// below 0.
void ReadExfatFolderStamps(DiskReader& reader, VolumeContext& vol, const ExfatGeometry& geo, uint32_t parent,
                           const std::vector<ExfatSetKey>& keys, uint64_t& budgetSectors,
                           std::unordered_map<uint32_t, ExfatStampSpans>& out);
