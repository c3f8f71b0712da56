// The findings of a saved scan held to the disk before the scan takes them up again. A saved
// hit says that a file of its type starts at its LBA and, when its end was found, that the file
// ends where its size puts it; one changed bit in the state file, or a disk written to since the
// save, makes such a hit list another file's bytes as a whole file. So every hit that says its
// end was found is looked at where it says, a sector or a few each, read in LBA order with
// neighbouring reads joined:
//
//   - its start: the signature the carver matched, giving its type (or a type its end rule
//     gives such a file: a RIFF's form, a zip package's members, an OLE document's streams, a
//     camera's maker);
//   - its end, by what its format has there: the end marker right at the size (JPEG, PNG, GIF,
//     PDF, zip end record, RAR end block, MPEG program end, the last transport packet's sync
//     byte, Flash video's last tag size, Ogg's last page); or, for a format whose size comes
//     from its headers, the carver's own end rule run again from the file's start over sectors
//     read as it asks for them (BMP, RIFF, PSD, MIDI, Matroska, ASF, RealMedia, CAB, 7z, CHM,
//     HLP, EPS, drawings, and the top-level boxes of QuickTime-family movies); an OLE document
//     by the last sector its allocation table uses; an MP3 by its frames walked by the carver's
//     rule from its last sectors; a camera RAW by its directories, read as the walk asks;
//   - a movie box of the video mode (ftyp, moov, mdat): its type and size where its position
//     puts it.
//
// A hit whose start is gone is left out; one that starts but does not end as saved is kept as a
// damaged file of its saved size (end status 0), as is one whose sectors cannot be read, and one
// whose end cannot be looked at (a type with no end check, a check that would ask for more than
// a bounded number of reads).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/formatend.h"
#include "core/sectorhit.h"

struct SavedHitDiskCheck {
  uint32_t checked = 0;     // hits looked at
  uint32_t startGone = 0;   // no longer start as saved: left out
  uint32_t endGone = 0;     // start but do not end as saved: kept damaged
  uint32_t unreadable = 0;  // sectors that could not be read: kept damaged
  uint32_t unchecked = 0;   // an end that cannot be looked at within the reads allowed: kept damaged
  bool stopped = false;     // a stop came: the hits are as they were loaded
  uint32_t Mismatched() const { return startGone + endGone; }
};

// Where so many hits no longer match the disk, the state is not this disk's as it is now (a
// damaged file, another disk, a disk written over): at least kManyMismatched of them, and more
// than a quarter of those checked.
constexpr uint32_t kManyMismatched = 4;
bool TooManyMismatched(const SavedHitDiskCheck& check);

// Checks the hits, the device read through read, up to inputEndLba (the sector just past what
// the scan read; UINT64_MAX: no bound but the reads' own), and leaves out or marks damaged those
// that fail (their details freed). state (may be null) is looked at between reads: at 2 the
// check stops with the hits unchanged. progress, when given, is told the hits done.
SavedHitDiskCheck CheckSavedHitsOnDisk(std::vector<SectorHit>& hits, const SectorSource& read, uint64_t inputEndLba,
                                       const std::atomic<uint32_t>* state = nullptr,
                                       void (*progress)(uint32_t done, uint32_t total) = nullptr);
