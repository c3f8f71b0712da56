// Lost FAT directories: directory runs the deep scan found inside a FAT32 volume that no walk
// of the volume reached become folders "Dir%08llu" (the run's cluster) under its root, each
// walked with the FAT parser. A run a walk has already read gets no folder: it would stay empty.
#pragma once

#include <cstdint>
#include <vector>

#include "core/diskreader.h"
#include "core/filetree.h"
#include "core/volumecontext.h"
#include "parsefilesystem/parsefat/fatdirsummary.h"

// The records the folders found in one volume's free space or by a deep scan may add to it.
// Folders of an earlier format or deleted ones hold what was deleted; a hostile volume makes a
// folder of every free cluster (a 1 GiB card of 512-byte clusters would list 28 million
// entries). Runs past the bound are left unread, in the order of their clusters.
constexpr uint32_t kMaxFoundFolderRecords = 1u << 19;

struct FatDirRunLink {
  uint64_t lba;
  uint32_t parentCluster, ownCluster;  // from a "." and ".." summary, else 0
  uint32_t linked;                     // another run of the list is this run's parent
  uint32_t parentIndex;
};

// The runs that fit the parsed volume: in its data area on a cluster boundary, clusters within
// its count, times within its bounds (no upper bound for a logical drive), a "." run at the
// cluster it names. True when any did.
bool FindFatDirHitsInVolume(const std::vector<FatDirRun>& runs, const VolumeContext& vol, bool logicalDrive,
                            std::vector<FatDirRun>& out);
void LinkFatDirRuns(const std::vector<FatDirRun>& runs, std::vector<FatDirRunLink>& links);
// Makes the lost directories of the runs (changed: the runs the walks reached leave it) and
// walks them; the (LBA, id) pairs of the folders made go to lost.
void AddFatDirRunsToVolume(DiskReader& reader, VolumeContext& vol, std::vector<FatDirRun>& runs,
                           std::vector<LostDirEntry>& lost);
// The lost folders of the runs merged into the folders the walks named them by (a "." run made
// a lost folder before the run that lists its folder), with those of earlier runs.
void MergeFatRunFolders(VolumeContext& vol, std::vector<LostDirEntry>& lost);
// Parsed FAT32 volumes (of a split pair the deleted-files copy) get the runs that fit them.
void CompleteKnownFatVolumes(DiskReader& reader, std::vector<FatDirRun>& runs, std::vector<VolumeContext>& volumes,
                             const std::vector<FatDirRun>& read = {});
// Every FAT32 volume, parsed or rebuilt, gets the runs left inside its LBA range.
void CompleteRebuiltFat32Volumes(DiskReader& reader, std::vector<VolumeContext>& volumes, std::vector<FatDirRun>& runs);
