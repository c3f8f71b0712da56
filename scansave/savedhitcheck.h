// The limits a loaded scan state is held to: those the scan itself keeps on what it finds. A
// scan-state file is hostile input like a disk, and the rebuilds after a load size buffers by
// what its hits say (a moov box is read whole by its size), so a hit or a record that the scan
// could not have made is refused before anything uses it.
#pragma once

#include <cstdint>

#include "core/filerecord.h"
#include "core/sectorhit.h"
#include "platform/cstring.h"

// Why the loaded hit is not one the scan makes (a text for the log naming the field and its
// limit); empty when it is. deviceSectors is the size of the disk the state is loaded for (0:
// not known, positions are then held to nothing but their own sector).
//   - its kind is one a scan makes (a file type a signature or an end rule gives, or a sector
//     kind), and its end status one an end rule leaves (0, 3, 5 or 6);
//   - a file hit whose end was found has a size (but for the drawing type, whose end rule marks
//     a drawing it cannot size that way);
//   - every hit lies on the disk, and a file hit that is listed (not waiting for data nor
//     found invalid) lies on it whole;
//   - an "ftyp" is 1 to kMaxFtypBox bytes;
//   - a parsed "moov" lies in its hit's sector and on the disk, its box is 8 bytes to below
//     kMoovBoxLimit, and it carries one table of kMinMoovSamples to MoovSampleLimit(box) offsets;
//   - an "mdat" lies in its hit's sector and on the disk, and has a size;
//   - the positions of the sample-start hits lie in the bytes the scan searched for them (the
//     block, or a chain's window), a block's pattern table holding at most
//     kStoredSampleOffsetsPerBlock of them;
//   - an MTS fragment starts at its hit's sector with a packet phase of 0, 64 or 128 and ends
//     after its start, on the disk;
//   - an MFT-record summary's name and run list are no longer than one record holds.
CString SavedHitRefusal(const SectorHit& hit, uint64_t deviceSectors);

// The same for a stored index-entry record: its data's LBA (0 until a carved file gave it one)
// lies on the disk.
CString SavedRecordRefusal(const FileRecord& rec, uint64_t deviceSectors);
