#include "deepscan/scanunreadable.h"

#include <algorithm>
#include <mutex>

#include "deepscan/scanblockring.h"

void UnreadableSectors::Add(uint64_t start, uint64_t end) {
  if (end <= start) return;
  // The first run that ends at or after start: every run from it that starts at or before end
  // merges with the new one.
  auto first = std::lower_bound(runs_.begin(), runs_.end(), start,
                                [](const std::pair<uint64_t, uint64_t>& r, uint64_t v) { return r.second < v; });
  auto last = first;
  while (last != runs_.end() && last->first <= end) {
    start = std::min(start, last->first);
    end = std::max(end, last->second);
    ++last;
  }
  first = runs_.erase(first, last);
  runs_.insert(first, {start, end});
}

bool UnreadableSectors::Meets(uint64_t start, uint64_t end) const {
  if (end <= start || runs_.empty()) return false;
  const auto it = std::upper_bound(runs_.begin(), runs_.end(), start,
                                   [](uint64_t v, const std::pair<uint64_t, uint64_t>& r) { return v < r.second; });
  return it != runs_.end() && it->first < end;
}

namespace {

std::mutex g_lock;
UnreadableSectors& Noted() {
  static auto& s = *new UnreadableSectors;
  return s;
}

}  // namespace

void NoteScanBlockUnreadable(const uint8_t* block) {
  const int32_t result = ScanBlockReadResult(block);
  if (result == kBlockReadWhole) return;
  const uint64_t lba = ScanBlockLba(block);
  const uint64_t end = lba + kScanBlockSectors;
  std::lock_guard<std::mutex> guard(g_lock);
  if (result == kBlockReadFailed) {
    Noted().Add(lba, end);
    return;
  }
  UnreadableRun runs[kScanBlockRuns];
  const uint32_t n = ScanBlockUnreadableRuns(block, runs, kScanBlockRuns);
  uint64_t listed = 0, lastEnd = lba;
  for (uint32_t i = 0; i < n; ++i) {
    // Runs from a trailer are held to the block they describe.
    const uint64_t s = std::clamp<uint64_t>(runs[i].lba, lba, end);
    const uint64_t e = std::clamp<uint64_t>(runs[i].lba + runs[i].count, s, end);
    Noted().Add(s, e);
    listed += e - s;
    lastEnd = std::max(lastEnd, e);
  }
  if (listed < ScanBlockUnreadableSectors(block)) Noted().Add(lastEnd, end);
}

UnreadableSectors ScanUnreadableSectors() {
  std::lock_guard<std::mutex> guard(g_lock);
  return Noted();
}

void ClearScanUnreadableSectors() {
  std::lock_guard<std::mutex> guard(g_lock);
  Noted() = UnreadableSectors();
}
