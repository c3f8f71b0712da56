#include "parsefilesystem/parsefat/fatreadings.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/heap.h"
#include "core/dataextents.h"
#include "core/formatend.h"
#include "core/readingsearch.h"
#include "core/recordtable.h"
#include "parsefilesystem/parsefat/fatformat.h"

namespace {

constexpr unsigned kTagReadingRuns = 320;
// A walk passes over at most this many clusters in use (as the plain walk of fatextents.cpp).
constexpr uint64_t kMaxPassedClusters = uint64_t(1) << 20;
// Files tried on one volume: a bound on the reads a hostile volume can ask for.
constexpr uint32_t kMaxTriedFiles = 4096;
// Rounds of widening the placed files met: passing over some leads the walk on to others.
constexpr int kMaxWidenings = 8;
// Placed files looked at that hold one cluster.
constexpr uint32_t kMaxOverlaps = 64;

// The clusters [first, end) of a deleted file that may lie there as its entry places it.
struct Span {
  uint64_t first = 0, end = 0;
  uint32_t id = 0;
};

struct Candidate {
  uint32_t id = 0;
  uint64_t first = 0, needed = 0, size = 0;
};

class Reader {
 public:
  Reader(DiskReader& reader, VolumeContext& vol, const FatGeometry& g) : search_(reader), vol_(vol), g_(g) {}

  void Run(FatReadings& out) {
    std::vector<Candidate> candidates;
    const uint64_t clusterBytes = uint64_t(g_.sectorsPerCluster) * kSectorBytes;
    for (uint32_t id = kRootId + 1; id < vol_.idLimit; ++id) {
      const FileRecord* rec = GetFileRecord(vol_, id, 0);
      if (!rec) continue;
      const uint16_t flags = rec->flags;
      const uint64_t first = rec->firstCluster, size = rec->size;
      if ((flags & (kRecInUse | kRecExtentList | kRecDirectory)) || size == 0 || !IsFatClusterInRange(g_, first) ||
          InUse(first))
        continue;
      const uint64_t needed = std::min<uint64_t>(size / clusterBytes + (size % clusterBytes != 0), g_.clusterCount);
      // One run from the first cluster, every cluster free: where its entry puts it.
      uint64_t end = first + 1;
      while (end - first < needed && IsFatClusterInRange(g_, end) && !InUse(end)) ++end;
      if (end - first == needed) spans_.push_back(Span{first, end, id});
      if (needed > 1) candidates.push_back(Candidate{id, first, needed, size});
    }
    if (candidates.empty() || spans_.empty()) return;
    std::sort(spans_.begin(), spans_.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
    reach_.resize(spans_.size());
    for (size_t i = 0; i < spans_.size(); ++i) reach_[i] = std::max(i ? reach_[i - 1] : 0, spans_[i].end);
    uint32_t tried = 0;
    for (const Candidate& c : candidates)
      if (Resolve(c, out) && ++tried >= kMaxTriedFiles) break;
  }

 private:
  bool InUse(uint64_t c) const { return FatLookup(vol_, c) != 0; }

  // The placed span holding c, other than the file's own: the one of them that reaches
  // furthest; SIZE_MAX for none. Placed files overlap where one was written into the other's
  // clusters; then only the nearest few are looked at. A file's own span is no proof of
  // anything: one written around files deleted since lies in one free run now.
  size_t SpanAt(uint64_t c, uint32_t self) const {
    auto it = std::upper_bound(spans_.begin(), spans_.end(), c, [](uint64_t v, const Span& s) { return v < s.first; });
    size_t best = SIZE_MAX;
    uint32_t looked = 0;
    for (size_t i = size_t(it - spans_.begin()); i-- > 0 && reach_[i] > c && looked++ < kMaxOverlaps;)
      if (spans_[i].end > c && spans_[i].id != self && (best == SIZE_MAX || spans_[i].end > spans_[best].end))
        best = i;
    return best;
  }

  // The walk from first: its first cluster, then the free clusters after it, passing over
  // those in use and the placed spans in skip, until needed are taken. The spans met on the
  // way (other than one holding the first cluster) go to met.
  std::vector<uint64_t> Walk(uint32_t self, uint64_t first, uint64_t needed, const std::vector<size_t>& skip,
                             std::vector<size_t>* met) const {
    std::vector<uint64_t> clusters{first};
    const size_t own = SpanAt(first, self);
    uint64_t passed = 0;
    for (uint64_t c = first + 1; clusters.size() < needed && IsFatClusterInRange(g_, c) && passed < kMaxPassedClusters;
         ++c) {
      if (InUse(c)) {
        ++passed;
        continue;
      }
      const size_t s = SpanAt(c, self);
      if (s != SIZE_MAX && s != own) {
        if (met && met->size() < ReadingSearch::kMaxTriedSpans && std::find(met->begin(), met->end(), s) == met->end())
          met->push_back(s);
        if (std::find(skip.begin(), skip.end(), s) != skip.end()) {
          passed += spans_[s].end - c;
          c = spans_[s].end - 1;
          continue;
        }
      }
      clusters.push_back(c);
    }
    return clusters;
  }

  DataExtentList Runs(const std::vector<uint64_t>& clusters) const {
    DataExtentList runs;
    for (uint64_t c : clusters) {
      const uint64_t lba = FatClusterLba(g_, c);
      if (!runs.empty() && runs.back().startLba + runs.back().sectorCount == lba)
        runs.back().sectorCount += g_.sectorsPerCluster;
      else
        runs.push_back(DataExtent{0, 0, lba, g_.sectorsPerCluster});
    }
    return runs;
  }

  // True when the file's bytes were read.
  bool Resolve(const Candidate& f, FatReadings& out) {
    std::vector<size_t> met;
    const std::vector<uint64_t> natural = Walk(f.id, f.first, f.needed, {}, &met);
    // A walk that meets no placed file has no other reading.
    if (met.empty()) return false;
    for (int round = 0; round < kMaxWidenings; ++round) {
      const size_t before = met.size();
      const std::vector<size_t> skip = met;
      Walk(f.id, f.first, f.needed, skip, &met);
      if (met.size() == before) break;
    }
    search_.NewFile();
    const FormatEnd probe = search_.Check(Runs(natural), f.size);
    if (probe == FormatEnd::kCloses) {
      out.confirmed.insert(f.id);
      return true;
    }
    if (probe != FormatEnd::kBroken) return true;
    // Fewest placed files taken first: a reading takes no more of them than its bytes need.
    auto walk = [&](const std::vector<bool>& take) {
      std::vector<size_t> skip;
      for (size_t i = 0; i < met.size(); ++i)
        if (!take[i]) skip.push_back(met[i]);
      return Runs(Walk(f.id, f.first, f.needed, skip, nullptr));
    };
    // No reading looks further than the one that passes over every placed file met.
    const std::vector<uint64_t> passing = Walk(f.id, f.first, f.needed, met, nullptr);
    DataExtentList found;
    if (search_.Search(met.size(), f.size, passing.back() - f.first + 1, walk, found))
      if (FileRecord* rec = GetFileRecord(vol_, f.id, 0)) {
        SetRuns(*rec, found);
        out.confirmed.insert(f.id);
      }
    return true;
  }

  static void SetRuns(FileRecord& rec, const DataExtentList& runs) {
    const uint64_t bytes = uint64_t(runs.size()) * 16;
    if (bytes == 0 || bytes > 0xFFFFFFF0u) return;
    uint8_t* blob = static_cast<uint8_t*>(AllocMem(bytes, kTagReadingRuns));
    for (size_t i = 0; i < runs.size(); ++i) {
      std::memcpy(blob + 16 * i, &runs[i].startLba, 8);
      std::memcpy(blob + 16 * i + 8, &runs[i].sectorCount, 8);
    }
    if (rec.blob) FreeMem(rec.blob);
    rec.blob = blob;
    rec.blobLength = uint32_t(bytes);
    rec.flags = uint16_t(rec.flags | kRecExtentList);
  }

  ReadingSearch search_;
  VolumeContext& vol_;
  const FatGeometry& g_;
  std::vector<Span> spans_;
  std::vector<uint64_t> reach_;  // the furthest end among spans_[0..i]
};

}  // namespace

void ResolveFatReadings(DiskReader& reader, VolumeContext& vol, FatReadings& out) {
  const FatGeometry g = ReadFatGeometry(vol);
  if (g.sectorsPerCluster == 0 || !vol.fatBuffer || vol.fatBufferSize == 0) return;
  Reader(reader, vol, g).Run(out);
}
