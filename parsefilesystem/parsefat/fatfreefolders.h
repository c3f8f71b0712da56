// Folders in the clusters a FAT32 volume's table calls free, which no walk from the root
// reaches: the folders of an earlier format of the volume (a card formatted again keeps its
// data), and the later clusters of a deleted folder (its chain was cleared with it, so the walk
// of its entry reads its first cluster only). The file-system scan reads the free clusters for
// directory sectors as the deep scan reads every sector, and makes the runs it finds lost
// folders of the volume. What they list was deleted from the volume as it is now.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/diskreader.h"
#include "core/volumecontext.h"

// For a parsed FAT32 volume whose table is loaded; a stop request ends the reading, keeping
// what was found. The faults the walks of those folders meet are no faults of the volume: its
// counts of corrupt and unreadable entries stay as its own walk left them.
void AddFreeClusterFolders(std::atomic<uint32_t>* state, DiskReader& reader, VolumeContext& vol);
