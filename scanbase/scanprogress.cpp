/*
 * Carries progress from the worker threads to the windows and builds the scan's timing texts. A
 * worker fills a zeroed ScanProgress and posts it into a one-slot mailbox. A record posted while
 * another waits is dropped, and the window thread's TakeScanProgress empties the slot. The timing
 * functions read the scan clock, which SetScanClock may replace, together with the start, pause
 * and carried seconds kept here and in the run state. InitScanProgress recounts a scan's done
 * sectors and found hits and sets BaseDoneSectors, and the rate and the remaining time are
 * reckoned from that base.
 */
#include "scanbase/scanprogress.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>

#include "app/settings.h"
#include "base/packedtime.h"
#include "core/diskreader.h"
#include "scanbase/scanrun.h"
#include "platform/sync.h"

std::atomic<int64_t> ScanStartTime{0};
std::atomic<uint32_t> ScanPausedSeconds{0};
std::atomic<uint32_t> ScanCarriedSeconds{0};
// Done sectors as InitScanProgress counted them at this session's start; the rate subtracts it so
// that sectors done in earlier sessions are not counted as read in this one.
std::atomic<uint64_t> BaseDoneSectors{0};
RemainTimeState RemainTimeEstimate;

namespace {

// The mailbox keeps its kind word apart as well, so a poster can test for a full slot without
// the lock and without racing the copy.
struct Mailbox {
  // Guards rec: the poster, the taker and the emptier each copy under it.
  std::mutex lock;
  // Nonzero while rec holds a record not yet taken; posters read it without taking the lock.
  std::atomic<uint32_t> kind{0};
  // Counts every post, whether it was kept or dropped.
  std::atomic<uint64_t> offered{0};
  ScanProgress rec{};
};
Mailbox& TheMailbox() {
  // Allocated once and never destroyed, so it is not torn down by static destruction at exit.
  static Mailbox& m = *new Mailbox();
  return m;
}

int64_t DefaultNowSeconds() {
  // Both starting points are fixed at the first call. Afterwards the result advances only with the
  // monotonic clock, so a change of the wall clock does not move it.
  static const int64_t wallAtStart = int64_t(std::time(nullptr));
  static const auto monoAtStart = std::chrono::steady_clock::now();
  auto since = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - monoAtStart);
  return wallAtStart + int64_t(since.count());
}
uint32_t DefaultTick() { return GetTickCount(); }

// Replacement clocks, where null selects the defaults above; they are atomic so that SetScanClock
// can swap them while other threads read the time.
std::atomic<int64_t (*)()> g_now{nullptr};
std::atomic<uint32_t (*)()> g_tick{nullptr};

// Metadata kinds in the order of the eight counts of a kind-2 record.
int MetaIndexOf(uint8_t kind) {
  // Kinds 226 and 227 share slot 2. Any kind not listed returns -1 and is not counted.
  switch (kind) {
    case 222: return 0;
    case 223: return 1;
    case 226:
    case 227: return 2;
    case 230: return 3;
    case 224: return 4;
    case 229: return 5;
    case 225: return 6;
    case 231: return 7;
    default: return -1;
  }
}

bool BlockHandledOrBeyond(const ScanProgressSource& src, uint64_t blockStart) {
  uint64_t block = blockStart / kScanBlockSectors;
  // A block past the state array, or a missing array, is reported as handled, so the caller counts
  // it as done.
  if (block >= src.blockCount || src.blockStates == nullptr) return true;
  // The scan's reader marks blocks while the progress is counted: read as the reader writes.
  return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(src.blockStates[block])).load(std::memory_order_relaxed) == 2;
}

}  // namespace

ScanProgress MakeScanProgress(uint32_t kind) {
  ScanProgress r;
  std::memset(&r, 0, sizeof r);
  r.kind = kind;
  return r;
}

void SetProgressText(ScanProgress& rec, size_t byteOffset, size_t units, std::u16string_view text) {
  // The field must lie wholly inside the record and hold at least its terminator. With 64 units, a
  // 70-character text keeps 63 characters and a zero in unit 63.
  if (units == 0 || byteOffset > sizeof(ScanProgress) || units > (sizeof(ScanProgress) - byteOffset) / 2) return;
  size_t n = std::min(text.size(), units - 1);
  uint8_t* p = reinterpret_cast<uint8_t*>(&rec) + byteOffset;
  std::memset(p, 0, units * 2);
  std::memcpy(p, text.data(), n * 2);
}

std::u16string GetProgressText(const ScanProgress& rec, size_t byteOffset, size_t units) {
  std::u16string s;
  // A zero units count needs no test here: the loop simply does not run and the result is empty.
  if (byteOffset > sizeof(ScanProgress) || units > (sizeof(ScanProgress) - byteOffset) / 2) return s;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&rec) + byteOffset;
  for (size_t i = 0; i < units; ++i) {
    char16_t c;
    std::memcpy(&c, p + 2 * i, 2);
    if (c == 0) break;
    s += c;
  }
  return s;
}

uint64_t ScanProgressPostsOffered() { return TheMailbox().offered.load(); }

void PostScanProgress(const ScanProgress& rec) {
  Mailbox& m = TheMailbox();
  m.offered.fetch_add(1, std::memory_order_relaxed);
  // A full slot drops the new record instead of waiting; the window thread sees later posts once
  // it has emptied the slot.
  if (m.kind.load(std::memory_order_acquire) != 0) return;
  std::lock_guard<std::mutex> g(m.lock);
  std::memcpy(&m.rec, &rec, sizeof rec);
  // The kind word is stored last, with release, so a poster that sees it as nonzero knows the copy
  // is complete.
  m.kind.store(rec.kind, std::memory_order_release);
}

void PostProgressText(const CString& heading, const CString& line1, const CString& line2) {
  ScanProgress r = MakeScanProgress(kProgressText);
  SetProgressText(r, offsetof(ScanProgress, text.heading), 64, heading.View());
  SetProgressText(r, offsetof(ScanProgress, text.line1), 128, line1.View());
  if (!line2.IsEmpty()) SetProgressText(r, offsetof(ScanProgress, text.line2), 128, line2.View());
  PostScanProgress(r);
}

bool TakeScanProgress(ScanProgress& out) {
  Mailbox& m = TheMailbox();
  std::lock_guard<std::mutex> g(m.lock);
  // Tested under the lock, so a record that is still being copied in is never taken half-written.
  if (m.rec.kind == 0) return false;
  std::memcpy(&out, &m.rec, sizeof out);
  m.rec.kind = 0;
  // Clearing the kind word reopens the slot for the next post.
  m.kind.store(0, std::memory_order_release);
  return true;
}

void EmptyScanProgressMailbox() {
  Mailbox& m = TheMailbox();
  std::lock_guard<std::mutex> g(m.lock);
  std::memset(&m.rec, 0, sizeof m.rec);
  m.kind.store(0, std::memory_order_release);
}

ScanProgress& ParseProgress() {
  // A single record that lives for the whole program, allocated once and never destroyed.
  static ScanProgress& r = *new ScanProgress(MakeScanProgress(kProgressParse));
  return r;
}

void ResetParseProgress() { ParseProgress() = MakeScanProgress(kProgressParse); }

void SetScanClock(const ScanClock& clock) {
  g_now.store(clock.nowSeconds);
  g_tick.store(clock.tickMs);
}

int64_t ScanClockNow() {
  auto f = g_now.load();
  return f != nullptr ? f() : DefaultNowSeconds();
}

uint32_t ScanClockTick() {
  auto f = g_tick.load();
  return f != nullptr ? f() : DefaultTick();
}

uint32_t ScanElapsedSeconds() {
  // Net time: a clock that went back, or a pause total above the elapsed time, means no time
  // has passed, rather than a wrapped count of about 136 years. A pause still running counts as
  // paused, so the time stands still while the scan does.
  const int64_t now = ScanClockNow();
  const int64_t diff = now - ScanStartTime.load();
  const uint64_t gross = diff > 0 ? uint64_t(diff) : 0;
  uint64_t paused = ScanPausedSeconds.load();
  if (ScanPauseFlag.load() != 0) {
    const int64_t running = now - ScanPauseStartTime();
    if (running > 0) paused += uint64_t(running);
  }
  const uint64_t net = gross > paused ? gross - paused : 0;
  return net > UINT32_MAX ? UINT32_MAX : uint32_t(net);
}

uint32_t WithCarriedSeconds(uint32_t sessionSeconds) {
  // The sum is made in 64 bits and clamped, so 4294967000 carried seconds plus 1000 session
  // seconds gives UINT32_MAX instead of wrapping.
  const uint64_t total = uint64_t(ScanCarriedSeconds.load()) + sessionSeconds;
  return total > UINT32_MAX ? UINT32_MAX : uint32_t(total);
}

bool FormatScanRateText(uint64_t done, uint64_t total, CString& text) {
  // The rate divides the sectors read since this session began (BaseDoneSectors on) by this
  // session's time; only the time shown counts the sessions before a resume.
  const uint32_t elapsed = ScanElapsedSeconds();
  // With no net time, no rate can be divided out, so nothing is appended.
  if (elapsed == 0) return false;
  text += GetLangStr(u"ElapsedTime") + u": " + FormatDuration(WithCarriedSeconds(elapsed)) + u"     ";
  uint64_t base = BaseDoneSectors.load();
  // The rate and the remaining time need more than a minute of net time and some sectors moved in
  // this session.
  if (elapsed > 60 && done > base) {
    uint64_t moved = done - base;
    // The remaining time is formatted only when the per-second rate is nonzero, so its own
    // division by the rate has a divisor.
    if (moved / elapsed != 0) FormatRemainTimeText(done, total, elapsed, text);
    // Moved sectors are divided by 2048 per MB. With 12,500,000 sectors in 61 s this gives 6103 /
    // 61 = 100 MB/s, and 100 × 60 / 1024 = 5 GB per minute.
    uint64_t mbps = (moved / 2048) / elapsed;
    uint32_t mb = mbps > UINT32_MAX ? UINT32_MAX : uint32_t(mbps);
    text.AppendFormat(u"%s: %u MB/%s", GetLangStr(u"Rate"), mb, GetLangStr(u"Sec"));
    uint64_t gbPerMin = (uint64_t(mb) * 60) / 1024;
    if (gbPerMin > 2) text.AppendFormat(u"  %u GB/%s", uint32_t(gbPerMin), GetLangStr(u"Min"));
  }
  uint64_t reads = BlockReads.load();
  if (reads != 0) {
    // Failures are clamped to the read count so the percentage stays within 0–100: 3 failures in
    // 1000 reads gives 997 × 100 / 1000 = 99 %.
    uint64_t failed = std::min<uint64_t>(BlockReadFailures.load(), reads);
    uint32_t success = uint32_t((reads - failed) * 100 / reads);
    text.AppendFormat(u"   %s: %u%%", GetLangStr(u"ReadSuccessRate"), success);
  }
  return true;
}

uint32_t SmoothRemainTime(uint32_t estimate) {
  RemainTimeState& st = RemainTimeEstimate;
  uint32_t now = ScanClockTick();
  uint32_t shown = st.shownSeconds;
  // The band is reckoned in 64 bits. For a shown value of 600 the band is 660, so an estimate of
  // 640 is held and counted down, while 700 or 500 replaces it.
  uint32_t band = uint32_t(uint64_t(shown) * 110 / 100);
  if (shown < estimate && estimate < band) {
    // The unsigned difference stays correct when the millisecond tick wraps around.
    if (now - st.tick > 2000) {
      st.tick = now;
      if (st.shownSeconds != 0) --st.shownSeconds;
    }
  } else {
    st.shownSeconds = estimate;
    st.tick = now;
  }
  return st.shownSeconds;
}

void FormatRemainTimeText(uint64_t done, uint64_t total, uint32_t elapsed, CString& text) {
  uint64_t base = BaseDoneSectors.load();
  uint64_t rate = (elapsed != 0 && done > base) ? (done - base) / elapsed : 0;
  // Nothing remains when done has passed the total or no rate can be reckoned.
  uint64_t remaining = (total < done || rate == 0) ? 0 : (total - done) / rate;
  uint32_t rem = uint32_t(remaining);
  // When total is 0 or done has reached it, fraction is 1.0 and the estimate is rem itself. At
  // fraction 0.2, rem 1000 becomes 1000 × 0.06 + 700 = 760.
  double fraction = (total != 0 && done < total) ? double(done) / double(total) : 1.0;
  // An early estimate is shortened by up to 30 %, a late one not at all.
  uint32_t estimate = uint32_t(double(rem) * 0.3 * fraction + double(rem) * 0.7);
  uint32_t shown = SmoothRemainTime(estimate);
  text += GetLangStr(u"RemainTime") + u": " + FormatDuration(shown) + u"     ";
}

void InitScanProgress(const ScanProgressSource& src, ScanProgress& rec) {
  uint64_t total = 0, done = 0;
  // Operations 2 and 5 scan queued blocks, so their totals are whole queued blocks. A block
  // outside the range, or one already handled, counts as done.
  if (src.operation == 2 || src.operation == 5) {
    total = uint64_t(src.queuedBlocks.size()) * kScanBlockSectors;
    for (uint64_t start : src.queuedBlocks) {
      bool outside = start < src.rangeFirstBlock || start > src.rangeLastBlock;
      if (outside || BlockHandledOrBeyond(src, start)) done += kScanBlockSectors;
    }
  } else {
    total = src.targetSectors;
    uint64_t end = 0;
    if (__builtin_add_overflow(src.targetFirstLba, src.targetSectors, &end)) end = UINT64_MAX;
    if (src.rangeFirstBlock <= src.rangeLastBlock) {
      // Only the target's own sectors of each block count: a range that starts or ends inside a
      // block (a partition at 1 MiB) has that much of it, and the block after a range that ends
      // on a block boundary none.
      for (uint64_t start = src.rangeFirstBlock; start < end; start += kScanBlockSectors) {
        if (BlockHandledOrBeyond(src, start)) {
          // Clips the last block to the end of the target. A target starting at LBA 2048 whose
          // range starts at block 0 adds kScanBlockSectors − 2048 sectors for a handled first
          // block.
          const uint64_t blockEnd = end - start > kScanBlockSectors ? start + kScanBlockSectors : end;
          const uint64_t from = std::max(start, src.targetFirstLba);
          if (blockEnd > from) done += blockEnd - from;
        }
        // Stops after the block that starts at rangeLastBlock. Testing by difference avoids
        // computing start plus a block past the end.
        if (src.rangeLastBlock - start < kScanBlockSectors) break;
      }
    }
  }
  rec.scan.sectorsTotal = total;
  rec.scan.sectorsDone = done;
  // The recount becomes the base, so sectors found already done do not inflate this session's
  // rate.
  BaseDoneSectors.store(done);

  uint32_t n = uint32_t(std::min<size_t>(src.hits.size(), UINT32_MAX));
  // The bound is inclusive and reaches one whole block past the last block start.
  uint64_t hitEnd = src.rangeLastBlock + kScanBlockSectors;
  for (uint32_t i = 0; i < n; ++i) {
    // A recount line is posted for hit 0 and then for every 787th hit.
    if (i % 787 == 0) {
      CString line = FormatCString(u"%s: %u / %u", GetLangStr(u"SectorInfo"), i, n);
      PostProgressText(GetLangStr(u"ProcessSectorInfo"), line, CString());
    }
    const ProgressHit& h = src.hits[i];
    if (h.lba < src.rangeFirstBlock || h.lba > hitEnd) continue;
    // Kinds up to 176 count as found files; metadata kinds are counted per slot below.
    if (h.kind <= 176) {
      rec.scan.filesFound = rec.scan.filesFound + 1;
    } else if (int k = MetaIndexOf(h.kind); k >= 0) {
      uint32_t c;
      // The count is read and written through memcpy instead of through a reference to the packed
      // member.
      std::memcpy(&c, reinterpret_cast<uint8_t*>(&rec) + offsetof(ScanProgress, scan.metaCounts) + 4 * k, 4);
      ++c;
      std::memcpy(reinterpret_cast<uint8_t*>(&rec) + offsetof(ScanProgress, scan.metaCounts) + 4 * k, &c, 4);
    }
  }
}
