// Reading a deleted file whose chain is gone along the ways the disk allows.
//
// Such a file is read from its first cluster over the free clusters after it. Deleted files
// placed by their own entries that this walk meets were either written over by this file (it is
// read through them) or were live when it was written (it passed over them): each way is a
// reading, and only the file's own bytes can say which one is its (core/formatend.h). The
// readings of one file share most of their clusters, so their sectors are read once and kept
// while that file is judged.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "core/dataextent.h"
#include "core/diskreader.h"
#include "core/formatend.h"

class ReadingSearch {
 public:
  // volumeBudget: the bytes all checks of one volume may judge; once spent, a file gets its
  // first reading judged and no others.
  explicit ReadingSearch(DiskReader& reader, uint64_t volumeBudget = uint64_t(4) << 30);

  // Starts on another file: the sectors kept for the one before are dropped.
  void NewFile();
  // Whether the runs read a file of size bytes whole by its own format.
  FormatEnd Check(const DataExtentList& runs, uint64_t size);
  // Tries the readings that take some of n placed files met (take[i]: the i-th is read through,
  // else passed over), fewest taken first and never all (that is the first reading, checked
  // apart). walk gives a reading's runs, looking at no more than walkClusters clusters. True
  // with the runs of the first reading whose bytes close the format at size.
  bool Search(size_t n, uint64_t size, uint64_t walkClusters,
              const std::function<DataExtentList(const std::vector<bool>& take)>& walk, DataExtentList& found);

  // Placed files met along one walk that are tried both ways: enough for a file written around
  // a few dozen others.
  static constexpr size_t kMaxTriedSpans = 24;

 private:
  bool ReadCached(uint8_t* dst, uint64_t lba, uint32_t count);

  DiskReader& reader_;
  uint64_t budget_;
  std::unordered_map<uint64_t, std::vector<uint8_t>> sectors_;  // by LBA, 512 bytes each
  uint64_t cachedBytes_ = 0;
};
