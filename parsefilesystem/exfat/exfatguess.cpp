#include "parsefilesystem/exfat/exfatguess.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/heap.h"
#include "core/dataextents.h"
#include "core/formatend.h"
#include "core/readingsearch.h"
#include "core/recordtable.h"
#include "parsefilesystem/exfat/exfatbytes.h"
#include "parsefilesystem/exfat/exfatfinetimes.h"
#include "parsefilesystem/exfat/exfatvolume.h"

namespace {

constexpr unsigned kTagGuessRuns = 316;
// A guess passes over at most this many clusters between two of its own.
constexpr uint64_t kMaxPassedClusters = uint64_t(1) << 20;
// Rounds of widening the placed files met: skipping some leads the guess on to others.
constexpr int kMaxWidenings = 8;
// Placed files looked at that hold one cluster.
constexpr uint32_t kMaxOverlaps = 64;

// The clusters [first, end) of a deleted file that its entry places there: the file's
// clusters from fileCluster on.
struct Span {
  uint64_t first = 0, end = 0;
  uint32_t id = 0;
  uint64_t fileCluster = 0;
};

class Guesser {
 public:
  Guesser(DiskReader& reader, VolumeContext& vol, const ExfatGeometry& geo)
      : reader_(reader), search_(reader), vol_(vol), geo_(geo) {}

  void Run(ExfatGuesses& out) {
    std::vector<uint32_t> guessed;
    for (uint32_t id = kRootId + 1; id < vol_.idLimit; ++id)
      if (const FileRecord* rec = GetFileRecord(vol_, id, 0); rec && IsGuessed(*rec)) guessed.push_back(id);
    if (guessed.empty()) return;
    // A guessed file's first cluster gives way to its runs: its set is found by the key.
    for (uint32_t id : guessed) guessedKeys_.push_back(KeyOf(id, *GetFileRecord(vol_, id, 0)));
    Survey();
    for (uint32_t id : guessed) Resolve(id, out);
    JudgeUnsure(out);
  }

 private:
  bool InUse(uint64_t c) const {
    const uint64_t bit = c - 2;
    return bit / 8 >= vol_.bitmapBufferSize || ((vol_.bitmapBuffer[bit / 8] >> (bit % 8)) & 1);
  }
  uint32_t Fat(uint64_t c) const {
    LeReader fat(vol_.fatBuffer, vol_.fatBufferSize);
    return fat.Has(c * 4, 4) ? fat.U32(c * 4) : UINT32_MAX;
  }
  uint64_t ClustersOf(uint64_t size) const { return size / geo_.clusterBytes + (size % geo_.clusterBytes != 0); }

  // A deleted file the FAT linked, of more than one cluster, whose first link is cleared.
  bool IsGuessed(const FileRecord& rec) const {
    const uint16_t flags = rec.flags;
    const uint64_t first = rec.firstCluster, size = rec.size;
    return !(flags & (kRecInUse | kRecExtentList | kRecDirectory)) && (flags & kRecExfatChain) &&
           IsExfatHeapCluster(geo_, first) && std::min<uint64_t>(ClustersOf(size), geo_.clusterCount) > 1 &&
           Fat(first) == 0;
  }

  // The placed deleted files and every deleted entry's first cluster.
  void Survey() {
    for (uint32_t id = kRootId + 1; id < vol_.idLimit; ++id) {
      const FileRecord* rec = GetFileRecord(vol_, id, 0);
      if (!rec || (rec->flags & (kRecInUse | kRecExtentList))) continue;
      const uint16_t flags = rec->flags;
      const uint64_t first = rec->firstCluster, size = rec->size;
      if (!IsExfatHeapCluster(geo_, first)) continue;
      firsts_.push_back(first);
      if ((flags & kRecDirectory) || size == 0 || IsGuessed(*rec)) continue;
      const uint64_t needed = std::min<uint64_t>(ClustersOf(size), geo_.clusterCount);
      if (flags & kRecExfatChain) {
        AddChainSpans(id, first, needed);
      } else {
        AddSpan(id, first, std::min<uint64_t>(first + needed, uint64_t(geo_.clusterCount) + 2));
      }
    }
    std::sort(firsts_.begin(), firsts_.end());
    std::sort(spans_.begin(), spans_.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
    reach_.resize(spans_.size());
    for (size_t i = 0; i < spans_.size(); ++i) reach_[i] = std::max(i ? reach_[i - 1] : 0, spans_[i].end);
  }

  // A placed file counts only while every one of its clusters is free: one that lost a cluster
  // to a later file was deleted before it, and what it holds is no proof against a guess.
  bool AllFree(uint64_t first, uint64_t end) const {
    for (uint64_t c = first; c < end; ++c)
      if (InUse(c)) return false;
    return true;
  }
  void AddSpan(uint32_t id, uint64_t first, uint64_t end) {
    if (end > first && AllFree(first, end)) spans_.push_back(Span{first, end, id, 0});
  }
  // An intact chain: every link leads to a heap cluster not met before, up to the size.
  void AddChainSpans(uint32_t id, uint64_t first, uint64_t needed) {
    std::vector<Span> runs;
    std::unordered_set<uint64_t> seen;
    uint64_t c = first;
    for (uint64_t taken = 0; taken < needed; ++taken) {
      if (!IsExfatHeapCluster(geo_, c) || InUse(c) || !seen.insert(c).second) return;
      if (!runs.empty() && runs.back().end == c) ++runs.back().end;
      else runs.push_back(Span{c, c + 1, id, taken});
      if (taken + 1 < needed) c = Fat(c);  // a cleared link or an end mark leaves the heap: not placed
    }
    spans_.insert(spans_.end(), runs.begin(), runs.end());
  }

  // The placed span holding c: the one of them that reaches furthest; SIZE_MAX for none. Placed
  // files do not overlap unless the volume is damaged; then only the nearest few are looked at.
  size_t SpanAt(uint64_t c) const {
    auto it = std::upper_bound(spans_.begin(), spans_.end(), c, [](uint64_t v, const Span& s) { return v < s.first; });
    size_t best = SIZE_MAX;
    uint32_t looked = 0;
    for (size_t i = size_t(it - spans_.begin()); i-- > 0 && reach_[i] > c && looked++ < kMaxOverlaps;)
      if (spans_[i].end > c && (best == SIZE_MAX || spans_[i].end > spans_[best].end)) best = i;
    return best;
  }
  bool IsOtherFirst(uint64_t c) const { return std::binary_search(firsts_.begin(), firsts_.end(), c); }

  // The guess from first: its first cluster, then the free clusters after it, passing over
  // those in use and the placed spans in skip, until needed clusters are taken. The spans met
  // on the way (other than one holding the first cluster) go to met.
  std::vector<uint64_t> Walk(uint64_t first, uint64_t needed, const std::vector<size_t>& skip,
                             std::vector<size_t>* met) const {
    std::vector<uint64_t> clusters{first};
    const size_t own = SpanAt(first);
    uint64_t passed = 0;
    for (uint64_t c = first + 1; clusters.size() < needed && IsExfatHeapCluster(geo_, c) && passed < kMaxPassedClusters;
         ++c) {
      if (InUse(c)) {
        ++passed;
        continue;
      }
      const size_t s = SpanAt(c);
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

  // The clusters from the first on that follow one another with nothing passed by: no cluster
  // in use between them, no other file's first cluster, no placed file other than one the
  // guess starts in.
  uint64_t CertainClusters(const std::vector<uint64_t>& clusters) const {
    const size_t own = SpanAt(clusters[0]);
    size_t k = 1;
    while (k < clusters.size() && clusters[k] == clusters[0] + k && !IsOtherFirst(clusters[k])) {
      const size_t s = SpanAt(clusters[k]);
      if (s != SIZE_MAX && s != own) break;
      ++k;
    }
    return k;
  }

  DataExtentList Runs(const std::vector<uint64_t>& clusters) const {
    DataExtentList runs;
    const uint64_t spc = uint64_t(1) << geo_.shift;
    for (uint64_t c : clusters) {
      const uint64_t lba = ExfatClusterLba(geo_, c);
      if (!runs.empty() && runs.back().startLba + runs.back().sectorCount == lba)
        runs.back().sectorCount += spc;
      else
        runs.push_back(DataExtent{0, 0, lba, spc});
    }
    return runs;
  }

  void Resolve(uint32_t id, ExfatGuesses& out) {
    FileRecord* rec = GetFileRecord(vol_, id, 0);
    if (!rec) return;
    const uint64_t first = rec->firstCluster, size = rec->size;
    const uint64_t needed = std::min<uint64_t>(ClustersOf(size), geo_.clusterCount);
    // The placed files the guess meets, skipping them or not.
    std::vector<size_t> met;
    const std::vector<uint64_t> natural = Walk(first, needed, {}, &met);
    for (int round = 0; round < kMaxWidenings; ++round) {
      const size_t before = met.size();
      const std::vector<size_t> skip = met;
      Walk(first, needed, skip, &met);
      if (met.size() == before) break;
    }
    // Unconfirmed, the guess passes over every placed file it met.
    const std::vector<uint64_t> passing = Walk(first, needed, met, nullptr);
    DataExtentList chosen = Runs(passing);
    bool confirmed = false;
    search_.NewFile();
    const FormatEnd probe = search_.Check(Runs(natural), size);
    if (probe == FormatEnd::kCloses) {
      chosen = Runs(natural);
      confirmed = true;
    } else if (probe == FormatEnd::kBroken) {
      // Fewest placed files taken first: a guess out-claims none that its bytes do not need.
      auto walk = [&](const std::vector<bool>& take) {
        std::vector<size_t> skip;
        for (size_t i = 0; i < met.size(); ++i)
          if (!take[i]) skip.push_back(met[i]);
        return Runs(Walk(first, needed, skip, nullptr));
      };
      // No reading looks further than the one that passes over every placed file met.
      const uint64_t reach = passing.back() - first + 1;
      confirmed = search_.Search(met.size(), size, reach, walk, chosen);
    }
    SetRuns(*rec, chosen);
    if (confirmed) {
      out.confirmed.insert(id);
      return;
    }
    // Every placed file met may hold this file's bytes, unless it was written after this one:
    // a reading that takes it is as possible as the one that passes it over. So may any other
    // placed file on the same clusters (one deleted before the other took them).
    const uint32_t when = LatestTime(*rec);
    for (size_t s : met) {
      const uint64_t from = spans_[s].first, to = spans_[s].end;
      auto it = std::lower_bound(spans_.begin(), spans_.end(), to, [](const Span& x, uint64_t v) { return x.first < v; });
      uint32_t looked = 0;
      for (size_t i = size_t(it - spans_.begin()); i-- > 0 && reach_[i] > from && looked++ < kMaxOverlaps;) {
        const Span& span = spans_[i];
        if (span.end <= from) continue;
        const FileRecord* placed = GetFileRecord(vol_, span.id, 0);
        if (!placed) continue;
        const uint32_t placedTime = LatestTime(*placed);
        const uint64_t at = span.fileCluster + (std::max(from, span.first) - span.first);
        // A placed file made before the guessed one is not shown newer by a later modification
        // time: a copy keeps its source's.
        if (CreatedBefore(span.id, *placed, id, *rec)) {
          MarkUnsure(span.id, at);
        } else if (when != 0 && placedTime >= when && placedTime <= uint64_t(when) + 1) {
          // In the same second or the next, the entries' 10 ms counts decide, where they are
          // found: only a placed file's time wholly later than every time the guessed file's
          // may be spares it, and one equal to the 10 ms is as unsure as one equal to the second.
          if (!(Stamps(id, *rec).latest.last < Stamps(span.id, *placed).latest.first)) MarkUnsure(span.id, at);
        } else if (!WrittenBefore(when, placedTime)) {
          MarkUnsure(span.id, at);
        }
      }
    }
    // Even a reading that passes nothing by may run where the file did not (over a file live
    // when it was written whose entry is gone now): its bytes are kept, but never as whole.
    rec->flags = uint16_t(rec->flags | kRecDamaged);
    out.certainSectors[id] = CertainClusters(passing) << geo_.shift;
  }

  void MarkUnsure(uint32_t id, uint64_t fileCluster) {
    auto [known, fresh] = unsure_.try_emplace(id, fileCluster);
    if (!fresh) known->second = std::min(known->second, fileCluster);
  }

  static ExfatSetKey KeyOf(uint32_t id, const FileRecord& rec) {
    return ExfatSetKey{id, rec.parent, rec.firstCluster, rec.size, rec.ctime, rec.mtime};
  }

  // The spans of a deleted file's times: to the 10 ms its entry set holds where the set is
  // found in its folder, else to the second. Each folder is read once, on the first question
  // about a file in it, for every guessed and placed file in it.
  ExfatStampSpans Stamps(uint32_t id, const FileRecord& rec) {
    const uint32_t parent = rec.parent;
    if (foldersRead_.insert(parent).second) {
      if (!indexed_) {
        indexed_ = true;
        for (const ExfatSetKey& k : guessedKeys_) setKeys_[k.parent].push_back(k);
        std::unordered_set<uint32_t> placed;
        for (const Span& s : spans_)
          if (const FileRecord* r = GetFileRecord(vol_, s.id, 0); r && placed.insert(s.id).second) {
            const ExfatSetKey key = KeyOf(s.id, *r);
            setKeys_[key.parent].push_back(key);
          }
      }
      if (auto it = setKeys_.find(parent); it != setKeys_.end()) {
        ReadExfatFolderStamps(reader_, vol_, geo_, parent, it->second, stampBudget_, stamps_);
        setKeys_.erase(it);
      }
    }
    if (auto it = stamps_.find(id); it != stamps_.end()) return it->second;
    return ExfatStampSpans{ExfatWholeSecondSpan(LatestTime(rec)), ExfatWholeSecondSpan(rec.ctime)};
  }

  // Whether the placed file's creation stamp (which the driver writes itself when it makes the
  // entry) is wholly before the guessed file's: to the 10 ms the sets hold where the two lie
  // within a second of each other. Unknown creations say nothing.
  bool CreatedBefore(uint32_t placedId, const FileRecord& placed, uint32_t guessedId, const FileRecord& guessed) {
    const uint64_t p = placed.ctime, g = guessed.ctime;
    if (p == 0 || g == 0 || p > g + 1) return false;
    if (p + 1 < g) return true;
    return Stamps(placedId, placed).created.last < Stamps(guessedId, guessed).created.first;
  }

  // A file's time as the settle orders deleted files: the later of its creation (which the
  // driver writes when it makes the entry) and its modification. 0: never set.
  static uint32_t LatestTime(const FileRecord& rec) {
    const uint32_t created = rec.ctime, modified = rec.mtime;
    return std::max(created, modified);
  }
  // Whether a file of time `guessed` was written before one of time `placed` began, so that
  // its bytes never lay where the later file's do. Equal times and unknown ones tell nothing.
  static bool WrittenBefore(uint32_t guessed, uint32_t placed) { return guessed != 0 && guessed < placed; }

  // The placed files a guess may run through keep only what lies before the first cluster of
  // theirs any reading reaches, unless their own bytes close their format at their size: then
  // no reading took them.
  void JudgeUnsure(ExfatGuesses& out) {
    for (const auto& [id, fileCluster] : unsure_) {
      const FileRecord* rec = GetFileRecord(vol_, id, 0);
      DataExtentList runs;
      if (!rec || !GetRecordExtents(vol_, id, runs)) continue;
      const uint64_t size = rec->size;
      search_.NewFile();
      if (search_.Check(runs, size) == FormatEnd::kCloses) continue;
      out.unsure[id] = fileCluster << geo_.shift;
    }
  }

  static void SetRuns(FileRecord& rec, const DataExtentList& runs) {
    const uint64_t bytes = uint64_t(runs.size()) * 16;
    uint8_t* blob = nullptr;
    if (bytes != 0 && bytes <= 0xFFFFFFF0u) {
      blob = static_cast<uint8_t*>(AllocMem(bytes, kTagGuessRuns));
      for (size_t i = 0; i < runs.size(); ++i) {
        std::memcpy(blob + 16 * i, &runs[i].startLba, 8);
        std::memcpy(blob + 16 * i + 8, &runs[i].sectorCount, 8);
      }
    }
    if (rec.blob) FreeMem(rec.blob);
    rec.blob = blob;
    rec.blobLength = blob ? uint32_t(bytes) : 0;
    rec.flags = uint16_t(rec.flags | kRecExtentList);
  }

  DiskReader& reader_;
  ReadingSearch search_;
  VolumeContext& vol_;
  const ExfatGeometry& geo_;
  std::vector<Span> spans_;
  std::vector<uint64_t> reach_;   // the furthest end among spans_[0..i]
  std::vector<uint64_t> firsts_;  // first clusters of every deleted entry
  // Placed files some unconfirmed guess met, and the first of their clusters (in file order)
  // that it met.
  std::unordered_map<uint32_t, uint64_t> unsure_;
  // Finer times of deleted files, read from their folders when a guess meets a placed file
  // written within a second of it.
  std::vector<ExfatSetKey> guessedKeys_;
  bool indexed_ = false;
  std::unordered_map<uint32_t, std::vector<ExfatSetKey>> setKeys_;  // by folder, until it is read
  std::unordered_set<uint32_t> foldersRead_;
  std::unordered_map<uint32_t, ExfatStampSpans> stamps_;
  // All folders read for it together read no more than the volume holds.
  uint64_t stampBudget_ = uint64_t(geo_.clusterCount) << geo_.shift;
};

}  // namespace

void ResolveExfatGuesses(DiskReader& reader, VolumeContext& vol, ExfatGuesses& out) {
  ExfatGeometry geo;
  if (!vol.fatBuffer || vol.fatBufferSize == 0 || !vol.bitmapBuffer || vol.bitmapBufferSize == 0 ||
      !ReadExfatGeometry(vol.bootSector, vol.firstLba, geo))
    return;
  Guesser(reader, vol, geo).Run(out);
}
