// Deleted exFAT files whose chain is gone, read on a guess.
//
// A file that the FAT links (its NoFatChain flag clear) was written in pieces. Some drivers
// clear its chain when they delete it (exfat-fuse frees the clusters and zeroes their FAT
// entries), and then nothing on the disk says where its pieces after its first cluster lay:
// they are guessed from the free clusters that follow it. The guess is wrong wherever the
// volume changed: a file that was live when this one was written (its clusters passed over
// then, free now) is read as this file's, and where a file written since took this file's
// clusters, the guess runs on into clusters that never were its.
//
// So a guessed file counts as whole only where its own bytes say so (core/formatend.h), along
// one of the readings the disk allows: each deleted file that its entry places on the guess's
// way (one run or an intact chain, every cluster free) either passed over or taken
// (core/readingsearch.h). A deleted file placed by its entry is never out-claimed by a reading
// its bytes do not confirm. Any other guessed file is damaged and keeps the run from its first
// cluster up to where the guess first passes something by: a cluster in use, another file's
// first cluster, a placed file. One whose guess passes nothing by keeps all of it, damaged
// still: its pieces may have lain around something that left no trace (a file live then whose
// entry another took since).
//
// Nor is a placed file such a guess met whole on that account: unless its times show it was
// written after the guessed file (the driver writes the creation time itself; within a second,
// to the 10 ms its entries hold: exfatfinetimes.h), the readings that take it are as possible as
// the one that passes it over, and its clusters may hold the guessed file's bytes. Unless its
// own bytes close its format, it keeps only what lies before the first of its clusters a
// reading reaches.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "core/diskreader.h"
#include "core/volumecontext.h"

struct ExfatGuesses {
  // Guessed files no reading of which their bytes confirm (marked damaged): the sectors they
  // keep.
  std::unordered_map<uint32_t, uint64_t> certainSectors;
  // Guessed files whose bytes confirm the reading they were given.
  std::unordered_set<uint32_t> confirmed;
  // Placed deleted files a guess no bytes confirm may run through, not written after it, whose
  // own bytes close no format: the sectors they keep (marked damaged by the settle).
  std::unordered_map<uint32_t, uint64_t> unsure;
};

// Gives every guessed deleted file of the volume (loaded FAT and allocation bitmap; its first
// FAT entry free; more than one cluster) the runs of its reading as an explicit extent list,
// and says which of them are confirmed. Files already given explicit runs are left alone.
void ResolveExfatGuesses(DiskReader& reader, VolumeContext& vol, ExfatGuesses& out);
