#include "parsefilesystem/parsentfs/earlierrecords.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "base/lereader.h"
#include "scanbase/scanrun.h"

namespace {

// Sectors read in one request.
constexpr uint32_t kSearchChunkSectors = 8192;

bool StopAsked(StopWord stop) { return stop && stop->load() == kScanStopped; }

}  // namespace

MftSpans::MftSpans(const DataExtentList& mft) {
  std::vector<std::pair<uint64_t, uint64_t>> all;
  for (const DataExtent& e : mft) {
    if (IsHoleExtent(e) || IsUnreadableExtent(e) || e.sectorCount == 0) continue;
    const uint64_t end = e.sectorCount > UINT64_MAX - e.startLba ? UINT64_MAX : e.startLba + e.sectorCount;
    all.emplace_back(e.startLba, end);
  }
  std::sort(all.begin(), all.end());
  for (const auto& span : all)
    if (!spans_.empty() && span.first <= spans_.back().second)
      spans_.back().second = std::max(spans_.back().second, span.second);
    else
      spans_.push_back(span);
}

bool MftSpans::Holds(uint64_t lba) const { return EndOfSpanAt(lba) != lba; }

uint64_t MftSpans::EndOfSpanAt(uint64_t lba) const {
  auto it = std::upper_bound(spans_.begin(), spans_.end(), std::make_pair(lba, UINT64_MAX));
  return it != spans_.begin() && std::prev(it)->second > lba ? std::prev(it)->second : lba;
}

uint64_t MftSpans::NextSpanAfter(uint64_t lba) const {
  auto it = std::upper_bound(spans_.begin(), spans_.end(), std::make_pair(lba, UINT64_MAX));
  return it == spans_.end() ? UINT64_MAX : it->first;
}

EarlierRecordSearch::EarlierRecordSearch(DiskReader& reader, const EarlierSearchArea& area, uint32_t recordSectors,
                                         StopWord stop, EarlierRecordSink sink)
    : reader_(reader), area_(area), recordSectors_(recordSectors), stop_(stop), sink_(std::move(sink)) {
  if (recordSectors_ == 0 || recordSectors_ > kSearchChunkSectors) ended_ = true;
  if (area_.spc == 0 || area_.first >= area_.end) ended_ = true;
  buf_.resize(size_t(kSearchChunkSectors) * kSectorBytes);
}

// The first sector at or after lba, below limit, in a free cluster (limit when none); the MFT is
// left to the caller.
uint64_t EarlierRecordSearch::NextFree(uint64_t lba, uint64_t limit) const {
  if (!area_.map) return std::min(lba, limit);
  uint64_t cluster = (lba - area_.first) / area_.spc;
  while (true) {
    if (cluster / 8 >= area_.mapBytes) return limit;
    const uint8_t bits = area_.map[cluster / 8];
    // A byte of clusters in use is passed over whole.
    if (bits == 0xFF && cluster % 8 == 0) {
      cluster += 8;
    } else if ((bits >> (cluster % 8)) & 1) {
      ++cluster;
    } else {
      break;
    }
    if (cluster > (limit - area_.first) / area_.spc) return limit;
  }
  return std::min(limit, std::max(lba, area_.first + cluster * area_.spc));
}

void EarlierRecordSearch::NoteSound(uint64_t lba) {
  ++found_;
  if (rangeEnd_ == lba && rangeEnd_ != 0) {
    rangeEnd_ += recordSectors_;
    return;
  }
  FlushRange();
  rangeStart_ = lba;
  rangeEnd_ = lba + recordSectors_;
}

void EarlierRecordSearch::FlushRange() {
  if (rangeEnd_ - rangeStart_ >= 2ull * recordSectors_) ranges_.emplace_back(rangeStart_, rangeEnd_);
  rangeStart_ = rangeEnd_ = 0;
  // Past the cap the shortest are let go; a run of few records never makes a volume of its own.
  if (ranges_.size() >= 2 * kMaxEarlierRanges) {
    std::nth_element(ranges_.begin(), ranges_.begin() + kMaxEarlierRanges, ranges_.end(),
                     [](const auto& a, const auto& b) { return a.second - a.first > b.second - b.first; });
    ranges_.resize(kMaxEarlierRanges);
  }
}

DataExtentList EarlierRecordSearch::Ranges() const {
  std::vector<std::pair<uint64_t, uint64_t>> all = ranges_;
  if (rangeEnd_ - rangeStart_ >= 2ull * recordSectors_) all.emplace_back(rangeStart_, rangeEnd_);
  if (all.size() > kMaxEarlierRanges) {
    std::nth_element(all.begin(), all.begin() + kMaxEarlierRanges, all.end(),
                     [](const auto& a, const auto& b) { return a.second - a.first > b.second - b.first; });
    all.resize(kMaxEarlierRanges);
  }
  std::sort(all.begin(), all.end());
  DataExtentList out;
  for (const auto& [start, end] : all) out.push_back(DataExtent{0, 0, start, end - start});
  return out;
}

// Reads [from, to), sectors all free and none the MFT's, in requests of kSearchChunkSectors. A
// record that begins in a request's last sectors is read whole with the next request: the
// sectors it has are kept at the buffer's front, not read again.
uint64_t EarlierRecordSearch::ScanRun(uint64_t from, uint64_t to, bool gapRule) {
  const uint32_t rs = recordSectors_;
  const uint32_t recordBytes = rs * kSectorBytes;
  uint64_t bufLba = from, next = from;
  uint32_t have = 0;
  // Where a record goes on from the last one (or from the run's start) slot by slot: a record
  // there is taken on its signature; elsewhere it must also give its own size at 0x1C.
  uint64_t slot = from;
  const auto gap = [&] { return std::max(kEarlierRecordGap, found_ * kEarlierGapPerRecord) * rs; };
  // Sectors a search from a start read but did not reach before its gap ended it: the sweep
  // takes them from here.
  if (!gapRule && !held_.empty() && held_.front().first == from) {
    const auto& [lba, bytes] = held_.front();
    have = uint32_t(std::min<uint64_t>(bytes.size() / kSectorBytes, to - from));
    std::memcpy(buf_.data(), bytes.data(), uint64_t(have) * kSectorBytes);
    next = from + have;
    held_.erase(held_.begin());
  }
  while (true) {
    if (StopAsked(stop_)) {
      stopped_ = true;
      return bufLba;
    }
    uint64_t want = std::min<uint64_t>(kSearchChunkSectors - have, to - next);
    if (gapRule) {
      // No further than the gap can reach without a record, so that where it ends nothing
      // was read beyond what was looked at (but a record's first sectors, kept for the sweep).
      const uint64_t reach = gap() - std::min(gap(), missSectors_) + rs - 1;
      want = std::min<uint64_t>(want, reach > have ? reach - have : 0);
    }
    if (next < to && want != 0) {
      const uint32_t n = uint32_t(want);
      uint8_t* into = buf_.data() + uint64_t(have) * kSectorBytes;
      std::memset(into, 0, uint64_t(n) * kSectorBytes);
      reader_.ReadSectors(into, next, n);  // what cannot be read stays zeros
      have += n;
      next += n;
    }
    uint32_t s = 0;
    while (s + rs <= have) {
      uint8_t* at = buf_.data() + uint64_t(s) * kSectorBytes;
      const uint64_t lba = bufLba + s;
      const bool candidate = std::memcmp(at, "FILE", 4) == 0 &&
                             (lba == slot || LeReader(at, kSectorBytes).U32(0x1C) == recordBytes);
      if (candidate) {
        const MftRecordBuffer r(at, recordBytes);
        const bool sound = CheckMftRecord(r) == MftRecordCheck::kOk;
        RepairMftRecord(r);
        if (sound) {
          missSectors_ = 0;
          NoteSound(lba);
        } else {
          missSectors_ += rs;
        }
        s += rs;
        slot = lba + rs;
        if (!sink_(r, lba, sound)) {
          ended_ = true;
          return lba + rs;
        }
      } else {
        ++s;
        ++missSectors_;
        if (lba + 1 == slot + rs) slot += rs;
      }
      if (gapRule && missSectors_ >= gap()) {
        if (have > s)
          held_.emplace_back(bufLba + s, std::vector<uint8_t>(buf_.begin() + ptrdiff_t(uint64_t(s) * kSectorBytes),
                                                              buf_.begin() + ptrdiff_t(uint64_t(have) * kSectorBytes)));
        return bufLba + s;
      }
    }
    if (next >= to) {
      // Too few sectors left for a record.
      missSectors_ += have - s;
      return to;
    }
    std::memmove(buf_.data(), buf_.data() + uint64_t(s) * kSectorBytes, uint64_t(have - s) * kSectorBytes);
    bufLba += s;
    have -= s;
  }
}

// The end of the free clusters that begin at lba, at most limit.
uint64_t EarlierRecordSearch::FreeEnd(uint64_t lba, uint64_t limit) const {
  if (!area_.map) return limit;
  uint64_t cluster = (lba - area_.first) / area_.spc + 1;
  const uint64_t last = (limit - area_.first) / area_.spc;
  while (cluster <= last && cluster / 8 < area_.mapBytes) {
    const uint8_t bits = area_.map[cluster / 8];
    // A byte of free clusters is passed over whole.
    if (bits == 0 && cluster % 8 == 0)
      cluster += 8;
    else if (!((bits >> (cluster % 8)) & 1))
      ++cluster;
    else
      break;
  }
  return std::min(limit, area_.first + cluster * area_.spc);
}

// The free sectors of [from, limit) outside the MFT, in order; returns where it stopped, every
// sector before that handled. With gapRule (a search from a start) the MFT and the rules of
// FromStart end it; without, the MFT is passed over.
uint64_t EarlierRecordSearch::Scan(uint64_t from, uint64_t limit, bool gapRule) {
  limit = std::min(limit, area_.end);
  uint64_t lba = std::max(from, area_.first);
  uint64_t inUse = 0;
  FlushRange();
  while (lba < limit && !stopped_ && !ended_) {
    if (area_.mft->Holds(lba)) {
      if (gapRule) break;
      lba = area_.mft->EndOfSpanAt(lba);
      continue;
    }
    const uint64_t until = std::min(limit, area_.mft->NextSpanAfter(lba));
    const uint64_t free = NextFree(lba, until);
    if (free != lba) {
      inUse += free - lba;
      if (gapRule && inUse / recordSectors_ > kEarlierInUseSlots) break;
      lba = free;
      continue;
    }
    const uint64_t runEnd = FreeEnd(lba, until);
    lba = ScanRun(lba, runEnd, gapRule);
    if (lba != runEnd) break;
  }
  FlushRange();
  return std::min(lba, limit);
}

void EarlierRecordSearch::FromStart(uint64_t start) {
  if (stopped_ || ended_ || start < area_.first || start >= area_.end) return;
  uint64_t limit = area_.end;
  for (const auto& [a, b] : read_) {
    if (start >= a && start < b) return;
    if (a > start) limit = std::min(limit, a);
  }
  missSectors_ = 0;
  found_ = 0;
  const uint64_t reached = Scan(start, limit, true);
  if (reached > start) read_.emplace_back(start, reached);
}

void EarlierRecordSearch::Sweep() {
  if (stopped_ || ended_) return;
  std::sort(read_.begin(), read_.end());
  std::sort(held_.begin(), held_.end());
  uint64_t from = area_.first;
  missSectors_ = 0;
  for (const auto& [a, b] : read_) {
    if (a > from) Scan(from, a, false);
    from = std::max(from, b);
  }
  Scan(from, area_.end, false);
}
