#include "core/readingsearch.h"

#include <algorithm>
#include <cstring>

#include "core/dataextents.h"

namespace {

// Sectors kept for one file's readings; past this they are read each time.
constexpr uint64_t kMaxCachedBytes = uint64_t(64) << 20;
// Readings judged for one file, and the bytes they may judge together: many readings of a
// small file, few of a large one.
constexpr uint32_t kMaxReadings = 4096;
constexpr uint64_t kMaxFileBytes = uint64_t(256) << 20;
// Clusters the walks of one file's readings may look at together.
constexpr uint64_t kMaxWalkClusters = uint64_t(1) << 28;

}  // namespace

ReadingSearch::ReadingSearch(DiskReader& reader, uint64_t volumeBudget) : reader_(reader), budget_(volumeBudget) {}

void ReadingSearch::NewFile() {
  sectors_.clear();
  cachedBytes_ = 0;
}

bool ReadingSearch::ReadCached(uint8_t* dst, uint64_t lba, uint32_t count) {
  bool all = true;
  for (uint32_t i = 0; i < count && all; ++i) all = sectors_.count(lba + i) != 0;
  if (all) {
    for (uint32_t i = 0; i < count; ++i) std::memcpy(dst + uint64_t(i) * kSectorBytes, sectors_[lba + i].data(), kSectorBytes);
    return true;
  }
  if (!reader_.ReadSectors(dst, lba, count)) return false;
  for (uint32_t i = 0; i < count && cachedBytes_ + kSectorBytes <= kMaxCachedBytes; ++i) {
    auto [it, fresh] = sectors_.try_emplace(lba + i);
    if (!fresh) continue;
    it->second.assign(dst + uint64_t(i) * kSectorBytes, dst + uint64_t(i + 1) * kSectorBytes);
    cachedBytes_ += kSectorBytes;
  }
  return true;
}

FormatEnd ReadingSearch::Check(const DataExtentList& runs, uint64_t size) {
  budget_ -= std::min(budget_, size);
  return CheckRunsFormatEnd(
      [this](uint8_t* dst, uint64_t lba, uint32_t count) { return ReadCached(dst, lba, count); }, runs, size);
}

bool ReadingSearch::Search(size_t n, uint64_t size, uint64_t walkClusters,
                           const std::function<DataExtentList(const std::vector<bool>& take)>& walk,
                           DataExtentList& found) {
  if (size == 0) return false;
  // The first reading, judged apart, counts as one.
  uint32_t readings = 1;
  const uint64_t byBytes = kMaxFileBytes / size, byWalks = kMaxWalkClusters / std::max<uint64_t>(walkClusters, 1);
  const uint32_t maxReadings = uint32_t(std::clamp<uint64_t>(std::min(byBytes, byWalks), 1, kMaxReadings));
  for (size_t taken = 0; taken < n && readings < maxReadings && budget_ >= size; ++taken) {
    std::vector<bool> take(n, false);
    std::fill(take.end() - long(taken), take.end(), true);
    do {
      DataExtentList runs = walk(take);
      ++readings;
      if (Check(runs, size) == FormatEnd::kCloses) {
        found = std::move(runs);
        return true;
      }
    } while (readings < maxReadings && budget_ >= size && std::next_permutation(take.begin(), take.end()));
  }
  return false;
}
