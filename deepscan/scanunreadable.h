// The sectors a video-mode scan could not read. The rebuilds at the scan's end put pieces of
// files together from what the scan saw; a sector the scan could not read is zeros in its
// blocks, and nothing tells whether a file ran on through it or was cut there. So the rebuilds
// are told which sectors those are: a video whose pieces hold such a sector, or that may have
// run on through one where it was cut, is not whole.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// Runs of sectors [start, end), kept sorted and merged.
class UnreadableSectors {
 public:
  void Add(uint64_t start, uint64_t end);
  // Whether a sector of [start, end) is one of them.
  bool Meets(uint64_t start, uint64_t end) const;
  bool Empty() const { return runs_.empty(); }
  const std::vector<std::pair<uint64_t, uint64_t>>& Runs() const { return runs_; }

 private:
  std::vector<std::pair<uint64_t, uint64_t>> runs_;
};

// Notes the sectors of a scan block (kScanBlockBytes with its trailer) that its read could not
// give. A block that kept only its first runs of them counts from the last run to its end as
// unread: what is not known to have been read is not taken as read.
void NoteScanBlockUnreadable(const uint8_t* block);
// The sectors noted since the last clear (at a video-mode scan's start). They are not part of
// saved scan states: a resumed scan knows those of what it read itself.
UnreadableSectors ScanUnreadableSectors();
void ClearScanUnreadableSectors();
