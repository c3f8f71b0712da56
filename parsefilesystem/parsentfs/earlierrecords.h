// The search for an earlier volume's MFT records in the free clusters of a volume formatted over
// it: a quick format writes a new MFT where the old one began and leaves every other record of the
// old one where it was, in clusters the new $Bitmap shows free. The sectors are read in order,
// each at most once, and a record is taken wherever it begins: an earlier volume of clusters
// smaller than a record put the pieces of its MFT at any sector.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "core/dataextent.h"
#include "core/diskreader.h"
#include "core/stopword.h"
#include "parsefilesystem/parsentfs/ntfsrecord.h"

// The sectors an MFT's runs cover, sorted and merged, for a quick "is this sector the MFT's"
// however many pieces the MFT is in.
class MftSpans {
 public:
  explicit MftSpans(const DataExtentList& mft);
  bool Holds(uint64_t lba) const;
  // The first sector past the span that holds lba (lba itself when none does).
  uint64_t EndOfSpanAt(uint64_t lba) const;
  // The first sector of the first span that begins after lba, or UINT64_MAX.
  uint64_t NextSpanAfter(uint64_t lba) const;

 private:
  std::vector<std::pair<uint64_t, uint64_t>> spans_;  // [start, end)
};

// Where the search may look: the volume's sectors [first, end), its clusters of spc sectors,
// the $Bitmap (one bit per cluster, 1 in use; none: every cluster counts as free) and its MFT.
struct EarlierSearchArea {
  uint64_t first = 0;
  uint64_t end = 0;
  uint64_t spc = 0;
  const uint8_t* map = nullptr;
  uint64_t mapBytes = 0;
  const MftSpans* mft = nullptr;
};

// Handed every record found, repaired, with its LBA and whether it was sound as read (its
// signature and update sequence whole: CheckMftRecord). Returns false to end the search.
using EarlierRecordSink = std::function<bool(MftRecordBuffer record, uint64_t lba, bool sound)>;

class EarlierRecordSearch {
 public:
  EarlierRecordSearch(DiskReader& reader, const EarlierSearchArea& area, uint32_t recordSectors, StopWord stop,
                      EarlierRecordSink sink);

  // From start forward, for as long as records keep coming: the search ends at the volume's own
  // MFT, after kEarlierRecordGap record slots of free clusters in a row that hold no sound record
  // (or kEarlierGapPerRecord times as many as it has found from this start), or after passing
  // over kEarlierInUseSlots slots of clusters in use. A start inside sectors already read is
  // passed over, and the search ends where such sectors begin.
  void FromStart(uint64_t start);
  // Every free sector of the area not read yet, to its end: no gap rule, one pass.
  void Sweep();

  bool Stopped() const { return stopped_; }
  bool Ended() const { return ended_; }
  // The runs of two or more sound records found back to back, at most kMaxEarlierRanges of them
  // (the longest), for the deep scan to know as MFT sectors already read.
  DataExtentList Ranges() const;

 private:
  uint64_t Scan(uint64_t from, uint64_t limit, bool gapRule);
  uint64_t ScanRun(uint64_t from, uint64_t to, bool gapRule);
  uint64_t NextFree(uint64_t lba, uint64_t limit) const;
  uint64_t FreeEnd(uint64_t lba, uint64_t limit) const;
  void NoteSound(uint64_t lba);
  void FlushRange();

  DiskReader& reader_;
  EarlierSearchArea area_;
  uint32_t recordSectors_;
  StopWord stop_;
  EarlierRecordSink sink_;
  std::vector<uint8_t> buf_;
  std::vector<std::pair<uint64_t, uint64_t>> read_;  // [start, end) handled by FromStart
  // Sectors read past where a search from a start ended (fewer than a record's), by LBA.
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> held_;
  std::vector<std::pair<uint64_t, uint64_t>> ranges_;
  uint64_t rangeStart_ = 0, rangeEnd_ = 0;
  uint64_t missSectors_ = 0, found_ = 0;
  bool stopped_ = false;  // the stop word
  bool ended_ = false;    // the sink
};

// Record slots of free clusters in a row without a sound record that end a search from a start
// (1 MiB of 1024-byte records), or this many times the records it found, whichever is more.
constexpr uint64_t kEarlierRecordGap = 1024;
constexpr uint64_t kEarlierGapPerRecord = 8;
// Slots of clusters in use passed over that end a search from a start.
constexpr uint64_t kEarlierInUseSlots = uint64_t(1) << 17;
// Ranges of records handed to the deep scan: it tests each of its hits against every one.
constexpr size_t kMaxEarlierRanges = 4096;
