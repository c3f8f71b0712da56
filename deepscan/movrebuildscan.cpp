// The MP4/MOV rebuild over the hits of a finished video-mode scan: the lists from the hit store,
// the match of every moov, the records and the published "VideoFile" volume.
#include <malloc.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "app/settings.h"
#include "base/log.h"
#include "base/workerpool.h"
#include "core/diskreader.h"
#include "core/filetree.h"
#include "core/filetypetable.h"
#include "core/recordtable.h"
#include "deepscan/carvingconsumer.h"
#include "deepscan/h264decodecheck.h"
#include "deepscan/movrebuild.h"
#include "deepscan/movsamplewalk.h"
#include "deepscan/videoscan.h"
#include "deepscan/mtsrebuild.h"
#include "deepscan/qtbox.h"
#include "deepscan/scanunreadable.h"
#include "deepscan/videohits.h"
#include "platform/thread.h"
#include "scanbase/scanhitstore.h"
#include "scanbase/scanprogress.h"
#include "scanbase/videodetail.h"

namespace {

// The candidate kinds in the order the lists are tried, and their slot in MovHitLists.
constexpr uint8_t kTryKinds[4] = {kKindVideoSampleChain, kKindVideoSample001, kKindVideoSample02, kKindVideoSampleLen};
size_t CandidateSlot(uint8_t kind) { return size_t(kind - kKindVideoSampleChain); }

bool IsCandidateHit(const SectorHit& h, uint8_t kind) {
  if (h.kind != kind || !h.detail) return false;
  return kind != kKindVideoSampleChain || h.endStatus == kHitEndFound;
}

uint32_t CountRecords(const VolumeContext& volume) {
  uint32_t n = 0;
  for (uint32_t id = 1; id < volume.idLimit && id < kRecordIdEnd; ++id)
    if (GetFileRecord(volume, id)) ++n;
  return n;
}

// The video's length grows over the boxes a writer put after its last known one inside the last
// sector (a padding box to whole sectors); read from the scan's device, left as it is when the
// sector cannot be read.
uint64_t WithTrailingBoxes(DiskReader& reader, const std::vector<VideoFragment>& fragments, uint64_t fileBytes) {
  if (fileBytes % 512 == 0 || !IsOpenStorageHandle(reader.handle)) return fileBytes;
  const uint64_t lba = FileSectorLba(fragments, fileBytes);
  uint8_t sector[512];
  if (lba == UINT64_MAX || !reader.ReadSectors(sector, lba, 1)) return fileBytes;
  return fileBytes - fileBytes % 512 + TrailingBoxesEnd(sector, uint32_t(fileBytes % 512));
}

// The device for the checks of the sample walk. Most of its reads are a unit's header here and
// there (one every few KiB through a video's samples): they go through a small window, so the
// walk reads little more than the sectors it looks at; a read of a window or more (a sample
// read whole, a run searched for a lost piece) reads its own sectors at once. The sectors that
// fail are noted: a read that meets one fails, and the rest of what was read stays served.
class ReaderBytes : public VideoByteSource {
 public:
  ReaderBytes(DiskReader& reader, uint64_t sizeBytes) : reader_(reader), size_(sizeBytes), window_(kWindowBytes) {}
  bool Read(uint64_t pos, uint8_t* out, uint32_t n) override {
    if (!IsOpenStorageHandle(reader_.handle) || pos >= size_ || n > size_ - pos) return false;
    if (n >= kWindowBytes) {
      const uint64_t first = pos / 512, end = (pos + n + 511) / 512;
      if (bad_.Meets(first, end)) return false;
      large_.resize(size_t(end - first) * 512);
      const bool read = ReadNoting(large_.data(), first, uint32_t(end - first)) || !bad_.Meets(first, end);
      if (read) std::memcpy(out, large_.data() + (pos - first * 512), n);
      // A moov box read whole (megabytes) is not kept for the reads of a sample or two after it.
      if (large_.capacity() > kKeptLargeBytes) std::vector<uint8_t>().swap(large_);
      return read;
    }
    while (n > 0) {
      const uint64_t start = pos / kWindowBytes * kWindowBytes;
      if (!valid_ || start != windowStart_) {
        const uint64_t bytes = std::min<uint64_t>(kWindowBytes, size_ - start);
        // A window with sectors that cannot be read keeps the others.
        ReadNoting(window_.data(), start / 512, uint32_t((bytes + 511) / 512));
        windowStart_ = start;
        valid_ = true;
      }
      const uint32_t take = uint32_t(std::min<uint64_t>(n, start + kWindowBytes - pos));
      if (bad_.Meets(pos / 512, (pos + take + 511) / 512)) return false;
      std::memcpy(out, window_.data() + (pos - start), take);
      out += take;
      pos += take;
      n -= take;
    }
    return true;
  }
  bool Unreadable(uint64_t pos, uint64_t n) override {
    if (pos >= size_ || n == 0) return false;
    n = std::min(n, size_ - pos);
    // The sectors not read yet are read (a window at a time) to be known.
    uint8_t scratch[kWindowBytes];
    for (uint64_t at = pos; at < pos + n;) {
      const uint32_t take = uint32_t(std::min<uint64_t>(pos + n - at, kWindowBytes - at % kWindowBytes));
      if (!Read(at, scratch, take) && bad_.Meets(at / 512, (at + take + 511) / 512)) return true;
      at += take;
    }
    return false;
  }
  // The sectors found unreadable so far.
  const UnreadableSectors& Bad() const { return bad_; }

 private:
  // Reads the sectors; those it cannot give are noted (all of them when the reader could not
  // say which: a lost device, or more runs than it keeps).
  bool ReadNoting(uint8_t* out, uint64_t lba, uint32_t count) {
    if (reader_.ReadSectors(out, lba, count)) return true;
    uint64_t listed = 0;
    const uint32_t runs = std::min(reader_.unreadableRunCount, kMaxUnreadableRuns);
    for (uint32_t i = 0; i < runs; ++i) listed += reader_.unreadableRuns[i].count;
    if (reader_.unreadableSectors == 0 || listed != reader_.unreadableSectors) {
      bad_.Add(lba, lba + count);
    } else {
      for (uint32_t i = 0; i < runs; ++i)
        bad_.Add(reader_.unreadableRuns[i].lba, reader_.unreadableRuns[i].lba + reader_.unreadableRuns[i].count);
    }
    return false;
  }
  // A page: a larger window mostly copies bytes the walk never looks at (a header lies every
  // few KiB), and while walks run side by side every read waits its turn at the device.
  static constexpr uint64_t kWindowBytes = 4 << 10;
  static constexpr size_t kKeptLargeBytes = 1 << 20;
  DiskReader& reader_;
  uint64_t size_;
  std::vector<uint8_t> window_;
  std::vector<uint8_t> large_;
  uint64_t windowStart_ = 0;
  bool valid_ = false;
  UnreadableSectors bad_;
};

// The head of the video whose moov is M, for the walk: moov first (ftyp and moov share the
// file's first sector) or moov last (ftyp and mdat header there, the mdat ending where the
// samples end). False when no head fits or it was given to another video.
bool HeadForWalk(const MovHitLists& lists, const MovMoovHit& M, uint64_t sampleEnd,
                 const std::vector<uint64_t>& usedHeads, SampleWalkInput& in) {
  auto used = [&](uint64_t lba) { return std::find(usedHeads.begin(), usedHeads.end(), lba) != usedHeads.end(); };
  for (const MovFtypHit& F : lists.ftyps) {
    if (F.lba != M.lba || F.size != M.position % 512 || used(F.lba)) continue;
    in.fileStart = F.lba * 512;
    in.checkedTo = uint64_t(F.size) + M.size;
    in.fileBytes = std::max(sampleEnd, in.checkedTo);
    in.moovLast = false;
    return true;
  }
  for (const MovMdatHit& T : lists.mdats) {
    // The ftyp shares the mdat's sector: whether the mdat ends where the samples end is known
    // before the ftyps are looked through (a card of thousands of movies has thousands of each).
    if (T.position < T.lba * 512 || T.position - T.lba * 512 + T.size != sampleEnd) continue;
    for (const MovFtypHit& F : lists.ftyps) {
      if (F.lba != T.lba || used(F.lba)) continue;
      const uint64_t mdatOffset = T.position - F.lba * 512;
      in.fileStart = F.lba * 512;
      in.checkedTo = mdatOffset + 8;
      in.moovLast = true;
      in.moovOffset = sampleEnd;
      in.moovPosition = M.position;
      in.fileBytes = sampleEnd + M.size;
      return true;
    }
  }
  return false;
}

// The pieces of a walk as fragments of whole sectors in file order.
std::vector<VideoFragment> PiecesToFragments(const std::vector<WalkPiece>& pieces, uint64_t fileBytes) {
  std::vector<VideoFragment> out;
  for (size_t k = 0; k < pieces.size(); ++k) {
    const uint64_t end = k + 1 < pieces.size() ? pieces[k + 1].fileOffset : fileBytes;
    if (end <= pieces[k].fileOffset) return {};
    out.push_back({pieces[k].device / 512, (end - pieces[k].fileOffset + 511) / 512});
  }
  return out;
}

// The samples of the moov M's box, read from the device; empty when it cannot be read or parsed.
// coding, when given, takes its video track's coding. The size comes from a hit (a saved scan's
// among them): it is held to the scan's own limit before the box is sized by it.
std::vector<QtSample> MoovSamplesOf(VideoByteSource& src, const MovMoovHit& M, QtVideoCoding* coding = nullptr) {
  if (M.size < 8 || M.size >= kMoovBoxLimit) return {};
  std::vector<uint8_t> box(M.size);
  if (!src.Read(M.position, box.data(), M.size)) return {};
  return ParseMoovSamples(box.data(), box.size(), coding);
}

// The sample offsets of the moov M: from its hit's table, or read again from its box on the
// device (a table too long to keep); empty when neither gives them.
std::vector<uint32_t> MoovOffsetsOf(VideoByteSource& src, const MovMoovHit& M) {
  std::vector<uint32_t> offsets;
  if (M.table != nullptr) {
    for (const ChunkTable* t : ChunkTablesOf(M.table))
      if (t) offsets.insert(offsets.end(), ChunkTableEntries(t), ChunkTableEntries(t) + t->count);
    return offsets;
  }
  if (M.size < 8 || M.size >= kMoovBoxLimit) return offsets;
  std::vector<uint8_t> box(M.size);
  if (!src.Read(M.position, box.data(), M.size)) return offsets;
  return MoovSampleOffsets(box);
}

// How many sample offsets the moov M gives: those held, those of its hit's table, or those its
// box gave when it was read for the order.
uint64_t MoovSampleCount(const MovMoovHit& M) {
  if (!M.offsets.empty()) return M.offsets.size();
  if (M.table == nullptr) return M.boxSamples;
  uint64_t n = 0;
  for (const ChunkTable* t : ChunkTablesOf(M.table))
    if (t) n += t->count;
  return n;
}

// The file's bytes read through its fragments.
class FragmentBytes : public VideoByteSource {
 public:
  FragmentBytes(VideoByteSource& device, const std::vector<VideoFragment>& fragments)
      : device_(device), fragments_(fragments) {}
  bool Read(uint64_t pos, uint8_t* out, uint32_t n) override {
    uint64_t base = 0;
    for (const VideoFragment& f : fragments_) {
      const uint64_t bytes = f.count * 512;
      while (n > 0 && pos >= base && pos < base + bytes) {
        const uint32_t take = uint32_t(std::min<uint64_t>(n, base + bytes - pos));
        if (!device_.Read(f.start * 512 + (pos - base), out, take)) return false;
        out += take;
        pos += take;
        n -= take;
      }
      base += bytes;
    }
    return n == 0;
  }

 private:
  VideoByteSource& device_;
  const std::vector<VideoFragment>& fragments_;
};

}  // namespace

bool FragmentsMeetUnreadable(const std::vector<VideoFragment>& fragments, const UnreadableSectors& bad) {
  if (bad.Empty()) return false;
  for (size_t k = 0; k < fragments.size(); ++k) {
    const VideoFragment& f = fragments[k];
    const uint64_t end = f.start + f.count;
    const uint64_t after = k + 1 < fragments.size() ? kCutUnreadableReach : 0;
    const uint64_t before = k > 0 ? std::min(f.start, kCutUnreadableReach) : 0;
    if (bad.Meets(f.start - before, end > UINT64_MAX - after ? UINT64_MAX : end + after)) return true;
  }
  return false;
}

bool AnchoredVideoChecksOut(VideoByteSource& src, const MovMoovHit& M, const std::vector<VideoFragment>& fragments) {
  const std::vector<QtSample> samples = MoovSamplesOf(src, M);
  // A moov that cannot be read again gives nothing to check against.
  if (samples.empty()) return true;
  FragmentBytes file(src, fragments);
  // Where the fragments meet, in file offsets.
  std::vector<uint64_t> joins;
  uint64_t end = 0;
  for (const VideoFragment& f : fragments) joins.push_back(end += f.count * 512);
  for (const QtSample& s : samples) {
    if (s.track != kQtTrackVideo) continue;
    uint64_t checked = 0, failed = 0;
    if (!CheckVideoSample(file, s.offset, s.size, checked, failed)) return false;
    // A sample that two fragments share is read whole: a cut inside a unit's coded bytes keeps
    // its unit headers, and only the bytes themselves show foreign ones (zeroed clusters).
    const auto join = std::upper_bound(joins.begin(), joins.end(), s.offset);
    if (join != joins.end() && *join < s.offset + s.size && !VideoSampleBytesClean(file, s.offset, s.size))
      return false;
  }
  return true;
}

namespace {

// A moov's walk, made in its turn or ahead of it.
struct WalkOutcome {
  enum Status { kNoWalk, kNotFollowed, kWalked } status = kNoWalk;
  bool headFound = false;
  bool unreadable = false;  // the walk passed or stopped short of sectors it could not read
  uint64_t sampleEnd = 0;
  SampleWalkInput head;  // the head's fields only (no samples)
  std::vector<WalkPiece> pieces;
};

bool SameHead(const SampleWalkInput& a, const SampleWalkInput& b) {
  return a.fileStart == b.fileStart && a.checkedTo == b.checkedTo && a.fileBytes == b.fileBytes &&
         a.moovLast == b.moovLast && a.moovOffset == b.moovOffset && a.moovPosition == b.moovPosition;
}

// The walk of the moov M against used and the heads given to videos so far; asked, when given,
// takes what the walk asked of used.
void WalkMoov(const MovHitLists& lists, const MovMoovHit& M, VideoByteSource& src, const SampleStartIndex& starts,
              const UsedRanges& used, const std::vector<uint64_t>& usedHeads, UsedRanges* asked, WalkOutcome& out) {
  SampleWalkInput in;
  QtVideoCoding coding;
  in.samples = MoovSamplesOf(src, M, &coding);
  if (in.samples.empty()) return;
  // H.264 frames are decoded where a cut inside one of them must be placed (the frames of one
  // track: the samples of several would mix in one run).
  if ((coding.format == QtType("avc1") || coding.format == QtType("avc3")) && !coding.avcC.empty() &&
      coding.videoTracks == 1) {
    in.decodesClean = [avcC = std::move(coding.avcC)](std::span<const uint8_t> key,
                                                       std::span<const std::span<const uint8_t>> ways) {
      return H264VersionsDecodeClean(avcC, key, ways);
    };
  }
  for (const QtSample& s : in.samples) out.sampleEnd = std::max(out.sampleEnd, s.offset + s.size);
  out.headFound = HeadForWalk(lists, M, out.sampleEnd, usedHeads, in);
  if (!out.headFound) return;
  out.status = WalkVideoSamples(in, starts, used, src, out.pieces, asked, &out.unreadable)
                   ? WalkOutcome::kWalked
                   : WalkOutcome::kNotFollowed;
  out.head.fileStart = in.fileStart;
  out.head.checkedTo = in.checkedTo;
  out.head.fileBytes = in.fileBytes;
  out.head.moovLast = in.moovLast;
  out.head.moovOffset = in.moovOffset;
  out.head.moovPosition = in.moovPosition;
}

// The device ranges a walk asked about, sorted by start, with the furthest end up to each: whether
// a range meets one of them is a search.
class AskedRanges {
 public:
  explicit AskedRanges(UsedRanges asked) : ranges_(std::move(asked)) {
    std::sort(ranges_.begin(), ranges_.end());
    furthest_.reserve(ranges_.size());
    uint64_t end = 0;
    for (const auto& r : ranges_) furthest_.push_back(end = std::max(end, r.second));
  }
  // Whether a range asked about meets the used range r, by the walk's own test of one.
  bool Meets(const std::pair<uint64_t, uint64_t>& r) const {
    const auto below = std::lower_bound(ranges_.begin(), ranges_.end(), r.second,
                                        [](const std::pair<uint64_t, uint64_t>& q, uint64_t v) { return q.first < v; });
    const size_t n = size_t(below - ranges_.begin());
    return n > 0 && furthest_[n - 1] > r.first;
  }

 private:
  UsedRanges ranges_;
  std::vector<uint64_t> furthest_;
};

// A moov of at least this many samples makes lists of several MiB while it is matched or walked.
constexpr uint64_t kGiveBackSamples = uint64_t(256) << 10;

// Gives back to the system what the match or walk of a moov of that many samples freed: the lists
// of a movie of millions of samples (tens of MiB) would otherwise stay with the allocator as free
// memory of its own, which the next movie's lists, made of other sizes, fill only in part. A
// smaller moov's lists are used again by the next ones as they are: giving them back each time
// would only have the system hand out and clear the same pages again, movie after movie.
void GiveBackFreedMemory(uint64_t samples) {
  if (samples >= kGiveBackSamples) malloc_trim(0);
}

// The moov bytes whose walks may run at once (one walk of any size always may): about 4 million
// samples, a few hundred MB while they are walked.
constexpr uint64_t kRunningMoovBytes = uint64_t(16) << 20;

// ReaderBytes over a device opened for it alone, for a thread of its own.
class OwnReaderBytes : public VideoByteSource {
 public:
  explicit OwnReaderBytes(uint64_t sizeBytes) : bytes_(reader_, sizeBytes) {}
  bool Open() { return OpenVolumeDevice(ScanTarget(), reader_) && IsOpenStorageHandle(reader_.handle); }
  bool Read(uint64_t pos, uint8_t* out, uint32_t n) override { return bytes_.Read(pos, out, n); }
  bool Unreadable(uint64_t pos, uint64_t n) override { return bytes_.Unreadable(pos, n); }

 private:
  DiskReader reader_;
  ReaderBytes bytes_;
};

// The walks of the moovs of todo made ahead of their turn on threads of their own, each over a
// device of its own and against the used ranges and heads as they stood when it began. A walk
// in turn takes the one made ahead when it would come out the same: no range added to used since
// meets a range it asked about, and the heads given since leave it the same head. Otherwise it is
// walked again in turn. So the videos come out as when every walk is made in turn.
class WalksAhead {
 public:
  // The walks ahead copy used and usedHeads as they begin; the walk in turn changes them only in
  // Walked.
  WalksAhead(const MovHitLists& lists, const std::vector<size_t>& todo, const SampleStartIndex& starts,
             const UsedRanges& used, const std::vector<uint64_t>& usedHeads, uint64_t deviceBytes, size_t threads)
      : lists_(lists), todo_(todo), starts_(starts), used_(used), usedHeads_(usedHeads), deviceBytes_(deviceBytes),
        window_(2 * threads), made_(todo.size()) {
    // Room for every thread first: a thread started is never dropped by a vector that cannot grow.
    pool_.reserve(threads);
    for (size_t t = 0; t < threads; ++t) {
      try {
        pool_.push_back(LaunchThread([this] { Work(); }));
      } catch (...) {
        break;
      }
    }
  }
  ~WalksAhead() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : pool_) t.join();
  }

  // The k-th walk as it comes out in its turn, against the used ranges and heads as they stand.
  void WalkInTurn(size_t k, VideoByteSource& src, WalkOutcome& out) {
    const MovMoovHit& M = lists_.moovs[todo_[k]];
    std::unique_ptr<Made> made;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (claimed_ <= k) {
        claimed_ = k + 1;  // no walk ahead began it: none will
      } else {
        changed_.wait(lock, [&] { return made_[k] != nullptr; });
        made = std::move(made_[k]);
      }
    }
    if (made && made->ok && StillHolds(*made, M)) {
      out = std::move(made->outcome);
    } else {
      out = WalkOutcome();
      Begin(k);
      try {
        WalkMoov(lists_, M, src, starts_, used_, usedHeads_, nullptr, out);
      } catch (...) {
        End(k);
        throw;
      }
      End(k);
    }
  }

  // After the walk in turn of the k-th moov: change adds what it made to used and usedHeads
  // while no walk ahead copies them.
  template <typename Change>
  void Walked(size_t k, Change&& change) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      change();
      walked_ = k + 1;
    }
    changed_.notify_all();
  }

 private:
  struct Made {
    bool ok = false;  // the walk ran to its end
    WalkOutcome outcome;
    size_t usedSeen = 0;
    std::vector<uint64_t> headsSeen;
    std::unique_ptr<AskedRanges> asked;
  };

  // A walk holds every sample of its moov while it runs (some 20 bytes each, and a moov lists
  // about one per 4 bytes of its box): the walks that run at once are held to a total of moov
  // bytes, so a run of movies with millions of samples each is walked a few at a time at most.
  // One walk always runs, whatever its size.
  uint64_t MoovBytes(size_t k) const { return lists_.moovs[todo_[k]].size; }
  bool Fits(size_t k) const { return runningBytes_ == 0 || runningBytes_ + MoovBytes(k) <= kRunningMoovBytes; }
  void Begin(size_t k) {
    std::lock_guard<std::mutex> lock(mutex_);
    runningBytes_ += MoovBytes(k);
  }
  void End(size_t k) {
    GiveBackFreedMemory(MoovSampleCount(lists_.moovs[todo_[k]]));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      runningBytes_ -= MoovBytes(k);
    }
    changed_.notify_all();
  }

  bool StillHolds(const Made& made, const MovMoovHit& M) const {
    const WalkOutcome& o = made.outcome;
    // No samples, or no head among fewer heads given away: none among more either.
    if (!o.headFound) return true;
    SampleWalkInput head;
    if (!HeadForWalk(lists_, M, o.sampleEnd, usedHeads_, head) || !SameHead(head, o.head)) return false;
    for (size_t r = made.usedSeen; r < used_.size(); ++r)
      if (made.asked->Meets(used_[r])) return false;
    return true;
  }

  void Work() {
    std::unique_ptr<OwnReaderBytes> src;
    try {
      src = std::make_unique<OwnReaderBytes>(deviceBytes_);
      if (!src->Open()) return;
    } catch (...) {
      return;
    }
    for (;;) {
      size_t k = 0;
      std::unique_ptr<Made> made;
      UsedRanges used;
      try {
        made = std::make_unique<Made>();
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] {
          return stop_ || claimed_ >= todo_.size() || (claimed_ < walked_ + window_ && Fits(claimed_));
        });
        if (stop_ || claimed_ >= todo_.size()) return;
        used = used_;
        made->headsSeen = usedHeads_;
        made->usedSeen = used.size();
        k = claimed_++;
        runningBytes_ += MoovBytes(k);
      } catch (...) {
        return;  // nothing claimed: the walks are made in turn
      }
      try {
        UsedRanges asked;
        WalkMoov(lists_, lists_.moovs[todo_[k]], *src, starts_, used, made->headsSeen, &asked, made->outcome);
        made->asked = std::make_unique<AskedRanges>(std::move(asked));
        made->ok = true;
      } catch (...) {
        made->ok = false;  // walked again in turn
      }
      GiveBackFreedMemory(MoovSampleCount(lists_.moovs[todo_[k]]));
      {
        std::lock_guard<std::mutex> lock(mutex_);
        runningBytes_ -= MoovBytes(k);
        made_[k] = std::move(made);
      }
      changed_.notify_all();
    }
  }

  const MovHitLists& lists_;
  const std::vector<size_t>& todo_;
  const SampleStartIndex& starts_;
  const UsedRanges& used_;
  const std::vector<uint64_t>& usedHeads_;
  const uint64_t deviceBytes_;
  const size_t window_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t claimed_ = 0;  // the walks of todo below this are begun, ahead or in turn
  size_t walked_ = 0;   // and below this made in turn
  uint64_t runningBytes_ = 0;  // the moov bytes of the walks running now
  bool stop_ = false;
  std::vector<std::unique_ptr<Made>> made_;
  std::vector<std::thread> pool_;
};

// At most this many walks are made ahead at once.
constexpr size_t kMaxWalkThreads = 8;

// Rebuilds every moov not done whose head is found by following its samples through both
// tracks, handing each video made to add (which adds the video's ranges to used). The walks are
// made ahead on several threads (ahead, when the device can be opened again for them), and the
// videos come out as if each were walked in turn. usedHeads holds the first LBAs of the videos
// made so far: a head another video starts with is not taken again.
template <typename Add>
void WalkMoovSamples(const MovHitLists& lists, VideoByteSource& src, uint64_t deviceSectors, const std::vector<bool>& done,
                     UsedRanges& used, std::vector<uint64_t> usedHeads, bool ahead, Add&& add) {
  const SampleStartIndex starts = IndexSampleStarts(lists.sampleStarts);
  std::vector<size_t> todo;
  for (size_t m = 0; m < lists.moovs.size(); ++m)
    if (!done[m]) todo.push_back(m);
  const size_t cores = UsableCores();
  WalksAhead walks(lists, todo, starts, used, usedHeads, deviceSectors * 512,
                   ahead && cores > 1 && todo.size() > 1 ? std::min(cores, kMaxWalkThreads) : 0);
  for (size_t k = 0; k < todo.size(); ++k) {
    const size_t m = todo[k];
    const MovMoovHit& M = lists.moovs[m];
    WalkOutcome out;
    walks.WalkInTurn(k, src, out);
    walks.Walked(k, [&] {
      if (out.status == WalkOutcome::kNotFollowed)
        WriteLogFmt(u"Moov 0x%I64x: its samples could not be followed", uint64_t(M.lba));
      if (out.status != WalkOutcome::kWalked) return;
      const std::vector<VideoFragment> fragments = PiecesToFragments(out.pieces, out.head.fileBytes);
      if (!ValidVideoFragments(fragments, deviceSectors)) return;
      add(m, fragments, out.head.fileBytes, out.unreadable);
      if (done[m]) usedHeads.push_back(out.head.fileStart / 512);
    });
  }
}

uint64_t DeviceSectors() {
  const VolumeContext& target = ScanTarget();
  return target.deviceSectors != 0 ? target.deviceSectors : TargetEndLba(target);
}

}  // namespace

bool FlattenCandidateTables(const std::vector<SectorHit>& hits, uint8_t kind, MovCandidates& out) {
  // The positions are read from the hits' tables twice (counted, then placed): the candidates are
  // the largest list the rebuild holds, and no second list of them is made on the way.
  out.Build([&](const std::function<void(uint64_t)>& emit) {
    for (const SectorHit& h : hits) {
      if (!IsCandidateHit(h, kind)) continue;
      const uint64_t base = uint64_t(h.lba) * 512;
      for (const ChunkTable* t : ChunkTablesOf(static_cast<const ChunkTableList*>(h.detail))) {
        if (!t) continue;
        const uint32_t* e = ChunkTableEntries(t);
        for (uint32_t i = 0; i < t->count; ++i) emit(base + e[i]);
      }
    }
  });
  return out.Size() != 0;
}

MovHitLists SortMoovHits(const std::vector<SectorHit>& hits) {
  MovHitLists lists;
  for (const SectorHit& h : hits) {
    if (h.kind == kKindMp4Ftyp) {
      lists.ftyps.push_back({h.lba, uint32_t(h.size)});
    } else if (h.kind == kKindMp4Moov && h.endStatus == kHitEndFound && h.detail) {
      const auto* info = static_cast<const MoovInfo*>(h.detail);
      MovMoovHit m;
      m.lba = h.lba;
      m.position = info->position;
      m.size = info->boxSize;
      m.createTime = info->createTime;
      // The table stays in the hit until the moov is matched; a moov without one is read again.
      m.table = info->tables;
      m.lastOffset = LastSampleOffset(h);
      // Without a table, the count its detail keeps stands for it when its box could give that
      // many (a saved scan's detail may say anything); else the box is read for the order.
      if (ChunkTablesOf(info->tables).empty() && info->sampleCount >= kMinMoovSamples &&
          info->sampleCount <= MoovSampleLimit(info->boxSize))
        m.boxSamples = info->sampleCount;
      lists.moovs.push_back(std::move(m));
    } else if (h.kind == kKindMp4Mdat && h.detail) {
      const auto* info = static_cast<const MdatInfo*>(h.detail);
      // The sample offsets are 32-bit, so is the box size they are compared with.
      lists.mdats.push_back({h.lba, info->position, info->size & 0xFFFFFFFFu});
    } else {
      continue;
    }
    LogVideoHit(h);
  }
  WriteLog(u"------------------------------------------------------------------------ \n");
  for (const uint8_t kind : kTryKinds) FlattenCandidateTables(hits, kind, lists.candidates[CandidateSlot(kind)]);
  return lists;
}

uint32_t MatchMoovsToCandidates(MovHitLists& lists, VolumeContext& volume, uint64_t deviceSectors,
                                int32_t editionMode) {
  DiskReader reader;
  if (!ScanTarget().devicePath.IsEmpty() && !OpenVolumeDevice(ScanTarget(), reader)) reader.Close();
  ReaderBytes src(reader, deviceSectors * 512);
  // A moov whose table was left in its box, in a scan saved before its last offset and count
  // were kept, gives them from there, for the order.
  for (MovMoovHit& M : lists.moovs) {
    if (M.table != nullptr || !M.offsets.empty() || M.boxSamples != 0) continue;
    const std::vector<uint32_t> offsets = MoovOffsetsOf(src, M);
    M.lastOffset = offsets.empty() ? 0 : offsets.back();
    M.boxSamples = uint32_t(offsets.size());
  }
  SortMoovsByLastSample(lists.moovs);
  std::vector<bool> done(lists.moovs.size(), false);
  UsedRanges used;
  // An anchored video whose video samples do not all check out where its fragments put them
  // waits: the walk through the sample tables of both tracks may place it; when it cannot, the
  // anchored one is kept as it was.
  struct Waiting {
    std::vector<VideoFragment> fragments;
    uint64_t fileBytes = 0;
  };
  std::vector<Waiting> waiting(lists.moovs.size());
  uint32_t added = 0;
  // The first LBA of every video made: a copy of the same movie elsewhere finds the same head
  // fitting its samples, and must not be given the one another video starts with.
  std::vector<uint64_t> heads;
  // The sectors the scan could not read, with those the rebuild's own reads met.
  UnreadableSectors bad = ScanUnreadableSectors();
  // The sectors of the videos made so far, kept as the same sorted, merged runs.
  UnreadableSectors madeSectors;
  auto add = [&](size_t m, const std::vector<VideoFragment>& fragments, uint64_t fileBytes, bool unreadable) {
    FileRecord rec;
    MakeRebuiltVideoRecord(rec, fragments, lists.moovs[m], WithTrailingBoxes(reader, fragments, fileBytes));
    for (const auto& r : src.Bad().Runs()) bad.Add(r.first, r.second);
    // A video that holds sectors that could not be read, or whose walk could not read where it
    // had to, is no whole file: it is listed damaged, and no copy of it counts as whole.
    if (unreadable || FragmentsMeetUnreadable(fragments, bad)) {
      WriteLogFmt(u"Video of moov 0x%I64x: sectors that could not be read; marked damaged",
                  uint64_t(lists.moovs[m].lba));
      rec.flags = uint16_t(rec.flags | kRecDamaged);
    }
    // A file never holds the same sectors twice: pieces that overlap were fitted to a sample
    // table that does not describe the bytes (an offset changed in the moov), not found.
    if (FragmentsOverlap(fragments)) {
      WriteLogFmt(u"Video of moov 0x%I64x: its fragments overlap; marked damaged", uint64_t(lists.moovs[m].lba));
      rec.flags = uint16_t(rec.flags | kRecDamaged);
    }
    // Nor do two files hold the same sectors: a video that takes some of one made before it was
    // fitted over the other's bytes (a copy of the same movie whose table no longer describes its
    // own), and what its table describes is no file the disk holds.
    if (std::any_of(fragments.begin(), fragments.end(),
                    [&](const VideoFragment& f) { return madeSectors.Meets(f.start, f.start + f.count); })) {
      WriteLogFmt(u"Video of moov 0x%I64x: it takes sectors of a video made before; marked damaged",
                  uint64_t(lists.moovs[m].lba));
      rec.flags = uint16_t(rec.flags | kRecDamaged);
    }
    EnsureCategoryFolder(volume, kRebuiltVideoType);
    if (AddFileRecord(volume, rec, 1) == 0) {
      FreeFileRecord(rec);
      return;
    }
    ++added;
    done[m] = true;
    heads.push_back(fragments.front().start);
    for (const VideoFragment& f : fragments) {
      used.push_back({f.start * 512, (f.start + f.count) * 512});
      madeSectors.Add(f.start, f.start + f.count);
    }
  };

  bool any = false;
  for (const MovCandidates& c : lists.candidates) any = any || c.Left() != 0;
  ScanProgress progress = MakeScanProgress(kProgressVideoRebuild);
  progress.count.total = uint32_t(lists.moovs.size());
  std::vector<uint64_t> anch;
  for (size_t m = 0; any && m < lists.moovs.size(); ++m) {
    MovMoovHit& M = lists.moovs[m];
    progress.count.done = uint32_t(m);
    PostScanProgress(progress);
    // A moov whose samples no kind of candidates is numerous enough to hold is not searched:
    // its offsets are not even read again from its box.
    const uint64_t samples = MoovSampleCount(M);
    if (std::none_of(std::begin(lists.candidates), std::end(lists.candidates),
                     [&](const MovCandidates& c) { return c.Left() >= samples / 2; })) {
      WriteLogFmt(u"Match moov: %u   0x%x   LastSampleFileOffset(MB): %u   too few candidates", unsigned(m),
                  unsigned(M.lba), unsigned((M.offsets.empty() ? M.lastOffset : M.offsets.back()) >> 20));
      continue;
    }
    // The offsets of this moov alone are held while it is matched.
    const bool held = !M.offsets.empty();
    if (!held) M.offsets = MoovOffsetsOf(src, M);
    struct Release {
      MovMoovHit& M;
      bool held;
      ~Release() {
        const uint64_t samples = M.offsets.size();
        if (!held) std::vector<uint32_t>().swap(M.offsets);
        GiveBackFreedMemory(samples);
      }
    } release{M, held};
    const std::vector<uint32_t>& offs = M.offsets;
    WriteLogFmt(u"Match moov: %u   0x%x   LastSampleFileOffset(MB): %u", unsigned(m), unsigned(M.lba),
                unsigned((offs.empty() ? 0u : offs.back()) >> 20));

    MovCandidates* taken = nullptr;
    for (const uint8_t kind : kTryKinds) {
      MovCandidates& c = lists.candidates[CandidateSlot(kind)];
      if (c.Left() < offs.size() / 2) continue;
      if (AnchorTrackChunks(offs, c, anch) && AcceptTrackAnchors(offs, anch)) {
        taken = &c;
        break;
      }
    }
    if (!taken || offs.empty()) continue;
    FillAnchorGaps(offs, *taken, anch);

    WriteLog(u"Moov Mdat match!");
    size_t f = 0, t = 0;
    if (!FindMdatForMoov(lists.ftyps, lists.mdats, M, offs[0], anch[0], editionMode, f, t)) continue;
    // Only a video that is made takes its positions: a moov whose head is gone leaves them to
    // the moov they belong to.
    RemoveUsedCandidates(*taken, anch);
    uint64_t fileBytes = 0;
    const std::vector<VideoFragment> fragments =
        BuildFragmentList(lists.ftyps[f], M, lists.mdats[t], offs, anch, editionMode, &fileBytes);
    if (!ValidVideoFragments(fragments, deviceSectors)) {
      WriteLogFmt(u"Video of moov 0x%I64x dropped: a fragment is empty or lies outside the device", uint64_t(M.lba));
      continue;
    }
    if (!AnchoredVideoChecksOut(src, M, fragments)) {
      waiting[m] = {fragments, fileBytes};
      continue;
    }
    add(m, fragments, fileBytes, false);
  }

  WalkMoovSamples(lists, src, deviceSectors, done, used, heads, IsOpenStorageHandle(reader.handle), add);
  for (size_t m = 0; m < lists.moovs.size(); ++m)
    if (!done[m] && !waiting[m].fragments.empty()) add(m, waiting[m].fragments, waiting[m].fileBytes, false);
  return added;
}

uint32_t MatchMoovToMdat(VolumeContext& volume) {
  std::vector<SectorHit> hits;
  CollectAllHits(hits);
  MovHitLists lists = SortMoovHits(hits);
  lists.sampleStarts = TakeVideoSampleStarts();
  MatchMoovsToCandidates(lists, volume, DeviceSectors(), GetSoftCfgKey() % 100);
  return CountRecords(volume);
}

// The first LBA of every rebuilt video of the volume.
std::vector<uint64_t> RebuiltVideoStarts(const VolumeContext& volume) {
  std::vector<uint64_t> starts;
  for (uint32_t id = 1; id < volume.idLimit && id < kRecordIdEnd; ++id) {
    const FileRecord* rec = GetFileRecord(volume, id);
    if (!rec || rec->typeId != kRebuiltVideoType || !(rec->flags & kRecExtentList) || !rec->blob ||
        rec->blobLength < sizeof(VideoFragment))
      continue;
    VideoFragment first;
    std::memcpy(&first, rec->blob, sizeof first);
    starts.push_back(first.start);
  }
  std::sort(starts.begin(), starts.end());
  return starts;
}

uint32_t FinishRebuiltVideos(VolumeContext& volume) {
  std::vector<SectorHit> hits;
  CollectAllHits(hits);
  const auto& types = FileTypeTable().types;
  const std::vector<uint64_t> rebuilt = RebuiltVideoStarts(volume);
  const UnreadableSectors bad = ScanUnreadableSectors();
  for (const SectorHit& h : hits) {
    // A video carved as the normal mode carves it is kept when the rebuild did not make it: with
    // its end found, and not where a rebuilt video starts. (The hit is packed: its start is
    // copied out before the search takes it by reference.)
    const uint64_t start = h.lba;
    const bool video = IsQtVideoType(h.kind) && h.endStatus == kHitEndFound && h.size != 0 &&
                       !std::binary_search(rebuilt.begin(), rebuilt.end(), start);
    if (!(IsPhotoType(h.kind) || video) || h.endStatus == kHitNotValid) continue;
    FileRecord rec;
    std::memset(static_cast<void*>(&rec), 0, sizeof rec);
    rec.parent = rec.typeId = h.kind;
    rec.lba = h.lba;
    rec.size = h.size;
    rec.flags = kRecInUse;
    // A file over sectors the scan could not read holds zeros there, not its own bytes; one whose
    // data broke its format (cut or overwritten) is the bytes before the break.
    const uint64_t size = h.size;
    if (bad.Meets(start, start + (size + 511) / 512) || IsFileCutAtBreak(h.endStatus, size))
      rec.flags = kRecInUse | kRecDamaged;
    const CString ext = h.kind < types.size() ? types[h.kind].mainExt : CString();
    const CString name(FormatW(u"0x%I64x.%s", uint64_t(h.lba), ext));
    SetRecordName(rec, name.GetString());
    EnsureCategoryFolder(volume, h.kind);
    if (AddFileRecord(volume, rec, 1) == 0) FreeFileRecord(rec);
  }
  return CountRecords(volume);
}

bool RebuildMovFiles(std::atomic<uint32_t>*, std::vector<VolumeContext>& volumes) {
  PostProgressText(GetLangStr(u"ReassemVideo"), GetLangStr(u"HandFoundInfo"), CString());
  VolumeContext volume = MakeVideoFileView(ScanTarget().devicePath);
  MatchMoovToMdat(volume);
  if (FinishRebuiltVideos(volume) == 0) return false;
  volumes.push_back(volume);
  return true;
}
