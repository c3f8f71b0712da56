// Deleted FAT files read along more than one way.
//
// Deleting a FAT file clears its chain: it is read from its first cluster over the free
// clusters after it (fatextents.h). Where a file it passed over when it was written was deleted
// since, that walk runs on into the other file's clusters, and the clusters the file did write
// may lie further on. So a deleted file whose walk meets other deleted files that may lie where
// their entries put them (their first cluster free and the free clusters from it one run up to
// their size) is tried along the readings that pass over or take each of them, fewest taken
// first (core/readingsearch.h). One whose own bytes close its format at its size
// (core/formatend.h) along a reading is given that reading's runs and counts as read whole:
// what its bytes prove holds against any time. A file no reading confirms keeps the walk it
// had.
#pragma once

#include <cstdint>
#include <unordered_set>

#include "core/diskreader.h"
#include "core/volumecontext.h"

struct FatReadings {
  // Deleted files whose bytes close their format along the runs they have now.
  std::unordered_set<uint32_t> confirmed;
};

// Needs the loaded table. Files already given explicit runs are left alone.
void ResolveFatReadings(DiskReader& reader, VolumeContext& vol, FatReadings& out);
