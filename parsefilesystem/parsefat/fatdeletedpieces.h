// The later clusters of deleted FAT folders. Deleting a folder clears its chain, so the walk of
// its entry reads its first cluster only, and its later clusters turn up as directory runs of
// their own. A run is joined to the deleted folder whose read cluster it continues only where
// the disk proves it: the folder's cluster ends, full, in the first entries of a deleted long
// name, and the run's cluster begins with the rest of that name and its short entry (the same
// checksum, which the short entry can carry). Joined, the name is read whole and the run's files
// are listed in their folder; a run proved for no folder, or matching two, stays a lost folder.
#pragma once

#include <vector>

#include "core/diskreader.h"
#include "core/volumecontext.h"
#include "parsefilesystem/parsefat/fatdirsummary.h"

// Joins what it can of runs (each a single cluster, at a cluster's start) to the volume's deleted
// folders, storing their entries under those folders (linked); the joined runs leave runs.
void JoinDeletedFolderPieces(DiskReader& reader, VolumeContext& vol, std::vector<FatDirRun>& runs);
