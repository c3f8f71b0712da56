// The later clusters of folders in a FAT32 volume rebuilt without any allocation table.
//
// A directory cluster that does not start with "." and ".." continues some folder's listing.
// With no table to say whose, it is joined only where the disk proves it:
// - its first entries finish a long name that the folder's last cluster read began (the
//   sequence number and the checksum of the short name go on across the boundary);
// - a subfolder listed in it names the folder as its parent in its own ".." entry, and no
//   subfolder names another;
// - it lies where a writer that takes the next free cluster put it: right after the data of the
//   last file or folder that the folder's last cluster read lists, or right after the data of
//   its own first file when that data follows the former (a writer that places a file's data
//   before its entry).
// Each only after a cluster the folder filled to its last entry: a folder whose listing ended
// goes on nowhere. A cluster proved for no folder, or for two, stays a lost folder.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/diskreader.h"
#include "parsefilesystem/parsefat/fatdirsummary.h"
#include "parsefilesystem/parsefat/fatvolume.h"

class FatContinuationFinder : public FatDirContinuation {
 public:
  // The continuation clusters among the runs of a volume whose cluster 2 lies at start: run
  // starts that are not "." or label sectors, and the cluster starts inside runs, none read yet
  // and none the root's first cluster.
  // At most maxClusters of them are held (the first entry of each and what its subfolders say).
  FatContinuationFinder(DiskReader& reader, const std::vector<FatDirRun>& runs, uint64_t start, uint32_t spc,
                        uint32_t rootCluster = 2, size_t maxClusters = 65536);
  uint32_t Next(uint32_t head, uint32_t tail, const uint8_t* tailBytes, uint32_t length) override;
  size_t size() const { return clusters_.size(); }

 private:
  struct Cluster {
    uint32_t number;
    uint32_t owner;  // the folder its subfolders' ".." entries name; 0 none, kNoOwner for two
    bool taken;
    std::array<uint8_t, 32> first;       // its first entry
    std::array<uint8_t, 32> firstShort;  // its first short entry (zeros: none)
  };
  static constexpr uint32_t kNoOwner = 0xFFFFFFFFu;
  uint32_t Take(Cluster* c);
  uint64_t BehindData(const uint8_t* entry) const;
  uint32_t spc_;
  std::vector<Cluster> clusters_;  // ascending by number
};
