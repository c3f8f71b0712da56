#include "deepscan/videoscan.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <thread>

#include "app/settings.h"
#include "base/heap.h"
#include "base/lereader.h"
#include "base/log.h"
#include "base/workerpool.h"
#include "core/filetypetable.h"
#include "core/volumelist.h"
#include "deepscan/bytemasks.h"
#include "deepscan/carvingconsumer.h"
#include "deepscan/deepscanstate.h"
#include "deepscan/fileend.h"
#include "deepscan/fileendrules.h"
#include "deepscan/h264decodecheck.h"
#include "deepscan/movrebuild.h"
#include "deepscan/movsamplewalk.h"
#include "deepscan/pendingwindow.h"
#include "deepscan/qtbox.h"
#include "deepscan/samplechain.h"
#include "deepscan/scanblockring.h"
#include "deepscan/scanreader.h"
#include "deepscan/scansaveoffer.h"
#include "deepscan/scanunreadable.h"
#include "deepscan/scanthread.h"
#include "deepscan/sectorsignature.h"
#include "deepscan/videohits.h"
#include "platform/thread.h"
#include "platform/wndcore.h"
#include "scanbase/carvecandidate.h"
#include "scanbase/scanhitstore.h"
#include "scanbase/scanrun.h"
#include "scanbase/videodetail.h"

namespace {

constexpr unsigned kMdatInfoTag = 4112;

std::atomic<VideoRebuild> g_rebuild{nullptr};

// The sample starts found so far; written by the consumer thread, read by its rebuild.
std::mutex g_startsLock;
std::vector<uint64_t> g_sampleStarts;

struct SampleSwitches {
  bool chains;  // "VideoSampleSize": kind 203
  bool ones;    // "VideoSample01": kind 206
  bool twos;    // "VideoSample02": kind 205
  bool lengths; // "VideoSample20": kind 204
};

SampleSwitches TakeSwitches() {
  return {VideoFragOptions.VideoSampleSize != 0, VideoFragOptions.VideoSample01 != 0,
          VideoFragOptions.VideoSample02 != 0, VideoFragOptions.VideoSample20 != 0};
}

// The photo types the video mode still carves: JPEG (46) and TIFF-like raw files (51).
uint32_t PhotoTypeAt(const uint8_t* s) {
  if (s[0] == 0xFF && s[1] == 0xD8 && s[2] == 0xFF) {
    switch (s[3]) {
      case 0xDB: case 0xE0: case 0xE1: case 0xEB: case 0xEE: case 0xFE: case 0xC4: case 0xE9: return 46;
      default: return 0;
    }
  }
  if (std::memcmp(s, "II*\0", 4) == 0 || std::memcmp(s, "MM\0*", 4) == 0 || std::memcmp(s, "IIRO", 4) == 0 ||
      std::memcmp(s, "IIU\0", 4) == 0)
    return 51;
  return 0;
}

void AddFilesFound(ScanProgress& rec, uint32_t n) {
  uint32_t c = rec.scan.filesFound;
  rec.scan.filesFound = c + n;
}

void AddSectorsDone(ScanProgress& rec, uint64_t n) {
  uint64_t c = rec.scan.sectorsDone;
  rec.scan.sectorsDone = c + n;
}

void CarvePhotoAt(uint64_t base, const uint8_t* block, uint32_t sector, uint32_t type, std::vector<SectorHit>& hits) {
  CarveCandidate c{};
  c.typeId = int32_t(type);
  c.startLba = base + sector;
  int32_t status = DetectFileEnd(c, base, block, kScanBlockDataBytes);
  bool pending = false;
  if (status == kEndNeedsMore) {
    pending = AddPendingCandidate(c);
    // A range that cannot be kept is sized open-ended later rather than lost.
    if (!pending) status = c.status = kEndNotDetected;
  }
  // A candidate still waiting keeps its details until it is resolved.
  hits.push_back({uint8_t(c.typeId), uint8_t(status), c.startLba, c.size, pending ? nullptr : c.details});
}

// A QuickTime-family video whose head starts the sector is carved as the normal mode carves it:
// a video the rebuild cannot place is still offered whole where it lies.
void CarveVideoAt(uint64_t base, const uint8_t* block, uint32_t sector, std::vector<SectorHit>& hits) {
  uint32_t type = 0;
  if (!MatchSectorSignature(block + sector * kSectorBytes, type, base + sector) || !IsQtVideoType(int32_t(type))) return;
  CarvePhotoAt(base, block, sector, type, hits);
}

// Appends one offset to a pattern list while it is below the cap, and one more past it, which
// tells the block's merge that the cap was passed (it logs that once and drops the extra one).
void KeepPatternOffset(std::vector<uint32_t>& list, uint32_t offset) {
  if (list.size() <= kSampleOffsetsPerBlock) list.push_back(offset);
}

// The tests of an offset that starts with a zero byte: the three sample patterns (behind their
// switches), the sample starts of the rebuild by sample tables and, with the chain switch, the
// offsets where a chain of samples may start (a unit length the chain search follows), so that
// the search reads only those instead of the whole block again.
struct ZeroLedFinds {
  std::vector<uint32_t> lists[3];
  std::vector<uint64_t> starts;
  std::vector<uint32_t> chainStarts;
};

void TestZeroLedOffset(std::span<const uint8_t> whole, uint32_t off, uint64_t base, const SampleSwitches& sw,
                       ZeroLedFinds& out) {
  const uint8_t* p = whole.data() + off;
  const bool patterns = sw.lengths || sw.twos || sw.ones;
  if (p[1] < 0x10 && out.starts.size() < kSampleStartsPerBlock && IsSampleStartAt(whole.subspan(off)))
    out.starts.push_back(base * kSectorBytes + off);
  uint32_t v;
  std::memcpy(&v, p, 4);
  v = __builtin_bswap32(v);
  if (sw.chains && p[1] < 0x20 && off + 4 <= kChainStartBytes && v >= kMinChainUnit && v <= kMaxChainUnit)
    out.chainStarts.push_back(off);
  if (!patterns || p[1] != 0) return;  // every pattern starts with two zero bytes
  if (sw.lengths && off % 4 == 0 && (v == 32 || v == 36 || v == 40))
    KeepPatternOffset(out.lists[0], off);
  if (sw.twos && v == 2) KeepPatternOffset(out.lists[1], off);
  if (sw.ones && p[2] == 1) KeepPatternOffset(out.lists[2], off);
}

// What the byte scan of a block, or of a slice of it, finds.
struct BlockByteFinds {
  ZeroLedFinds finds;
  std::vector<uint32_t> sectors, boxOffsets;
};

// Box types are read at letter positions 4 to kVideoScanOffsets + 3.
constexpr uint32_t kBlockScanEnd = kVideoScanOffsets + 4;

// The sector start at `at` (a multiple of 512): a photo or a QuickTime-family video may open there.
[[gnu::noinline]] void TestSectorStart(const uint8_t* block, uint32_t at, std::vector<uint32_t>& sectors) {
  if (at < kScanBlockDataBytes && (PhotoTypeAt(block + at) != 0 || std::memcmp(block + at + 4, "ftyp", 4) == 0))
    sectors.push_back(at / kSectorBytes);
}

// The offsets of the 64 bytes from at that the masks mark: a box whose type begins at a marked
// letter, a zero-led test at a marked zero.
[[gnu::noinline]] void TestChunk(std::span<const uint8_t> whole, uint32_t at, const ChunkMasks& c, uint64_t base,
                                 const SampleSwitches& sw, BlockByteFinds& out) {
  const uint8_t* block = whole.data();
  for (uint64_t bits = c.letters; bits != 0; bits &= bits - 1) {
    const uint32_t q = at + uint32_t(__builtin_ctzll(bits));
    if (q < 4 || q >= kBlockScanEnd) continue;
    uint32_t type;
    std::memcpy(&type, block + q, 4);
    type = __builtin_bswap32(type);
    if (type == kQtFtyp || type == kQtMoov || type == kQtMdat) out.boxOffsets.push_back(q - 4);
  }
  // Sixty-four zeros that four more follow hold no offset with a nonzero byte close enough.
  uint32_t after;
  std::memcpy(&after, block + at + 64, 4);
  if (c.zeros == ~uint64_t(0) && after == 0) return;
  for (uint64_t bits = c.zeros; bits != 0; bits &= bits - 1) {
    const uint32_t off = at + uint32_t(__builtin_ctzll(bits));
    if (off >= kVideoScanOffsets) break;
    uint32_t next;
    std::memcpy(&next, block + off + 1, 4);
    if (next != 0) TestZeroLedOffset(whole, off, base, sw, out.finds);
  }
}

// The loop over the chunks of [from, end), the masks made by Masks.
template <ChunkMasks (*Masks)(const uint8_t*)>
inline void ScanChunksWith(std::span<const uint8_t> whole, uint64_t base, const SampleSwitches& sw, uint32_t from,
                           uint32_t end, BlockByteFinds& out) {
  for (uint32_t at = from; at < end; at += 64) {
    if (at % kSectorBytes == 0) TestSectorStart(whole.data(), at, out.sectors);
    const ChunkMasks c = Masks(whole.data() + at);
    if ((c.zeros | c.letters) != 0) TestChunk(whole, at, c, base, sw, out);
  }
}

// The loop for each way of making the masks, compiled apart so that the masks are made inline
// (flatten; the tests of the chunks stay calls), with the AVX2 instructions only in the loop
// that runs where the processor has them.
#ifdef KESTREL_BYTEMASKS_X86
__attribute__((target("avx2"), flatten)) void ScanChunksAvx2(std::span<const uint8_t> whole, uint64_t base,
                                                             const SampleSwitches& sw, uint32_t from, uint32_t end,
                                                             BlockByteFinds& out) {
  ScanChunksWith<ChunkMasksAvx2>(whole, base, sw, from, end, out);
}
#endif

// One pass over the block for what the video scan tests: the sector starts that may open a photo
// or a QuickTime-family video (sectors, ascending), the offsets that start with a zero byte
// (TestZeroLedOffset) and the boxes, whose types begin "ft" (ftyp), "mo" (moov) or "md" (mdat),
// so only the offsets four bytes before those letters are tested (boxOffsets, ascending). Each
// byte is read once, in order, from memory the reader has just filled.
//
// The block is read sixty-four bytes at a time as two masks (bytemasks.h), each byte compared
// with the one after it. A stretch with no zero byte that a byte below 0x20 follows (every
// zero-led test needs its second byte below 0x20) and no first two letters of a box type is
// passed over whole, and so are zeros that no nonzero byte follows closely (every zero-led test
// needs one within five bytes of its first).
//
// This is the scan's hottest loop: a checked reader per chunk would slow it, so the block's
// bounds are checked once here and the chunks are read raw; every read lies within 68 bytes
// after the last chunk's start, which is at most kBlockScanEnd.
//
// The block is scanned in slices [from, to), on several threads; a slice starts at a sector
// start, so each offset is tested in exactly one slice, as it would be in one pass.
void ScanBlockBytes(std::span<const uint8_t> whole, uint64_t base, const SampleSwitches& sw, uint32_t from,
                    uint32_t to, BlockByteFinds& out) {
  if (whole.size() < uint64_t(kBlockScanEnd) + 64 + 68 || from % kSectorBytes != 0) return;
  const uint32_t end = std::min(to, kBlockScanEnd);
#ifdef KESTREL_BYTEMASKS_X86
  if (HasAvx2()) return ScanChunksAvx2(whole, base, sw, from, end, out);
  ScanChunksWith<ChunkMasksSse2>(whole, base, sw, from, end, out);
#else
  ScanChunksWith<ChunkMasksPlain>(whole, base, sw, from, end, out);
#endif
}

// The slices of a block's scan: a MiB each.
constexpr uint32_t kBlockSliceBytes = 1u << 20;
constexpr uint32_t kBlockSlices = kBlockScanEnd / kBlockSliceBytes;  // the last takes the rest
static_assert(kBlockSliceBytes % kSectorBytes == 0 && kBlockSlices > 0);

// The finds of the slices put together in the order of their offsets, as one pass over the whole
// block makes them, with the caps of the lists applied to the whole block.
void MergeSlices(std::vector<BlockByteFinds>& slices, uint64_t base, BlockByteFinds& out) {
  static constexpr uint8_t kKinds[3] = {kKindVideoSampleLen, kKindVideoSample02, kKindVideoSample001};
  out = std::move(slices[0]);
  for (size_t k = 1; k < slices.size(); ++k) {
    const BlockByteFinds& s = slices[k];
    auto append = [](auto& to, const auto& from) { to.insert(to.end(), from.begin(), from.end()); };
    for (int i = 0; i < 3; ++i) append(out.finds.lists[i], s.finds.lists[i]);
    append(out.finds.starts, s.finds.starts);
    append(out.finds.chainStarts, s.finds.chainStarts);
    append(out.sectors, s.sectors);
    append(out.boxOffsets, s.boxOffsets);
  }
  for (int i = 0; i < 3; ++i) {
    std::vector<uint32_t>& list = out.finds.lists[i];
    if (list.size() <= kSampleOffsetsPerBlock) continue;
    WriteLogFmt(u"Video sample offsets: block 0x%I64x kind %u keeps its first %u offsets", base, unsigned(kKinds[i]),
                unsigned(kSampleOffsetsPerBlock));
    list.resize(kSampleOffsetsPerBlock);
  }
  if (out.finds.starts.size() > kSampleStartsPerBlock) out.finds.starts.resize(kSampleStartsPerBlock);
}

// The threads that share a block's scan with the consumer thread (and the chain search of the
// block held longest) while it consumes the scan's blocks; none elsewhere (a test's one block).
// With the reader's thread and the consumer's, at most kMaxBlockThreads run.
thread_local WorkerPool* g_blockPool = nullptr;
constexpr size_t kMaxBlockThreads = 8;

// The chain search of the oldest held block, made on the pool while the newest block is scanned.
struct ChainSearch {
  bool made = false;
  ChunkTableList* found = nullptr;
};

// The block's own chain candidate: it wants the 32 MiB from the block's start and is decided
// once they have all been read. It carries the offsets where its chains may start (a block so
// full of them that the list would pass the cap carries none and is searched whole).
SectorHit OpenChainCandidate(uint64_t base, const std::vector<uint32_t>& chainStarts) {
  CarveCandidate c{};
  c.typeId = kKindVideoSampleChain;
  if (chainStarts.size() <= kChainStartsPerBlock) {
    ChunkTableList* list = nullptr;
    AppendChunkTable(list, MakeChunkTable(chainStarts, 0));
    c.details = list;
  }
  c.status = kEndNeedsMore;
  c.startLba = base;
  c.wanted = kChainWindowBytes;
  c.firstNeededLba = base;
  c.endNeededLba = base + (kChainWindowBytes >> 9);
  if (!AddPendingCandidate(c)) FreeChunkTableList(static_cast<ChunkTableList*>(c.details));
  return {kKindVideoSampleChain, kHitNotValid, base, 0, nullptr};
}

}  // namespace

void SetVideoRebuild(VideoRebuild rebuild) { g_rebuild.store(rebuild); }

std::vector<uint64_t> TakeVideoSampleStarts() {
  std::vector<uint64_t> out;
  {
    std::lock_guard<std::mutex> guard(g_startsLock);
    out.swap(g_sampleStarts);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void ClearVideoSampleStarts() {
  std::lock_guard<std::mutex> guard(g_startsLock);
  std::vector<uint64_t>().swap(g_sampleStarts);
}

std::vector<uint64_t> CopyVideoSampleStarts() {
  std::vector<uint64_t> out;
  {
    std::lock_guard<std::mutex> guard(g_startsLock);
    out = g_sampleStarts;
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void AddVideoSampleStarts(std::span<const uint64_t> starts) {
  std::lock_guard<std::mutex> guard(g_startsLock);
  g_sampleStarts.insert(g_sampleStarts.end(), starts.begin(), starts.end());
}

void InstallVideoScanConsumer() {
  SetVideoRebuild(&RebuildMovFiles);
  SetScanConsumer(ScanConsumerKind::kVideoFragments, &VideoFragmentScanHandThread);
  SetPendingWindowHooks(&BeginPendingWindow, &EndPendingWindow);
}

void MatchQtAtomAt(uint64_t base, std::span<const uint8_t> block, uint32_t offset, std::vector<SectorHit>& hits,
                   ScanProgress& progress) {
  LeReader r(block);
  const uint32_t size = r.Be32(offset);
  const uint32_t type = r.Be32(size_t(offset) + 4);
  if (!r.Ok() || size == 0) return;
  const uint64_t lba = base + offset / kSectorBytes;
  if (type == kQtFtyp) {
    if (offset % kSectorBytes != 0 || size > kMaxFtypBox) return;
    hits.push_back({kKindMp4Ftyp, 0, lba, size, nullptr});
    AddFilesFound(progress, 1);
  } else if (type == kQtMoov) {
    if (size >= kMoovBoxLimit) return;
    CarveCandidate c{};
    c.typeId = kKindMp4Moov;
    c.startLba = lba;
    c.currentOffset = offset % kSectorBytes;
    int32_t status = DetectFileEnd(c, base, block.data(), std::min<size_t>(block.size(), kScanBlockDataBytes));
    bool pending = false;
    if (status == kEndNeedsMore) {
      pending = AddPendingCandidate(c);
      if (!pending) status = c.status = kEndNotValid;
    }
    hits.push_back({kKindMp4Moov, uint8_t(status), lba, 0, pending ? nullptr : c.details});
  } else if (type == kQtMdat) {
    const uint64_t large = r.Be64(size_t(offset) + 8);
    if (size == 1 && !r.Ok()) return;
    auto* info = static_cast<MdatInfo*>(AllocMem(sizeof(MdatInfo), kMdatInfoTag));
    info->position = base * kSectorBytes + offset;
    info->size = size == 1 ? large : size;
    hits.push_back({kKindMp4Mdat, kHitEndFound, lba, 0, info});
  }
}

void AddSampleCandidateHits(uint64_t base, std::vector<SectorHit>& hits, const std::vector<uint32_t> (&lists)[3]) {
  static constexpr uint8_t kKinds[3] = {kKindVideoSampleLen, kKindVideoSample02, kKindVideoSample001};
  for (int i = 0; i < 3; ++i) {
    ChunkTable* t = MakeBlockOffsetTable(lists[i]);
    if (!t) continue;
    ChunkTableList* list = nullptr;
    AppendChunkTable(list, t);
    hits.push_back({kKinds[i], kHitEndFound, base, 0, list});
  }
}

namespace {

// The byte scan of the block, its slices on the pool when the scan has one; alongside, when
// given, runs on the pool as well, beside the slices.
BlockByteFinds ScanBlockBytesOf(std::span<const uint8_t> bytes, uint64_t base, const SampleSwitches& sw,
                                const std::function<void()>& alongside) {
  std::vector<BlockByteFinds> slices(kBlockSlices);
  const size_t extra = alongside ? 1 : 0;
  auto job = [&](size_t i) {
    if (i < extra) {
      alongside();
      return;
    }
    const size_t k = i - extra;
    const uint32_t from = uint32_t(k) * kBlockSliceBytes;
    ScanBlockBytes(bytes, base, sw, from, k + 1 == kBlockSlices ? kBlockScanEnd : from + kBlockSliceBytes, slices[k]);
  };
  if (g_blockPool) {
    g_blockPool->Run(kBlockSlices + extra, job);
  } else {
    for (size_t i = 0; i < kBlockSlices + extra; ++i) job(i);
  }
  BlockByteFinds out;
  MergeSlices(slices, base, out);
  return out;
}

int ScanVideoBlockWith(const uint8_t* block, ScanProgress& progress, VideoChainStarts* chains,
                       const std::function<void()>& alongside) {
  const uint64_t base = ScanBlockLba(block);
  const SampleSwitches sw = TakeSwitches();
  const std::span<const uint8_t> bytes(block, kScanBlockBytes);
  BlockByteFinds scanned = ScanBlockBytesOf(bytes, base, sw, alongside);
  ZeroLedFinds& finds = scanned.finds;
  const std::vector<uint32_t>& sectors = scanned.sectors;
  const std::vector<uint32_t>& boxOffsets = scanned.boxOffsets;
  std::vector<SectorHit> hits;
  for (const uint32_t sector : sectors) {
    const uint32_t first = sector * kSectorBytes;
    if (const uint32_t type = PhotoTypeAt(block + first)) CarvePhotoAt(base, block, sector, type, hits);
    if (std::memcmp(block + first + 4, "ftyp", 4) == 0) CarveVideoAt(base, block, sector, hits);
  }
  // The boxes after the sector starts, merged in LBA order (a sector's own hits first).
  std::vector<SectorHit> boxes;
  for (const uint32_t off : boxOffsets) MatchQtAtomAt(base, bytes, off, boxes, progress);
  if (!boxes.empty()) {
    std::vector<SectorHit> merged;
    merged.reserve(hits.size() + boxes.size());
    std::merge(hits.begin(), hits.end(), boxes.begin(), boxes.end(), std::back_inserter(merged),
               [](const SectorHit& a, const SectorHit& b) { return a.lba < b.lba; });
    hits.swap(merged);
  }

  // The hits that speak for the whole block (LBA = the block's first) go first, so the block's
  // list stays in LBA order.
  std::vector<SectorHit> whole;
  if (sw.chains && chains) {
    // The consumer holds the block and searches its chains once the blocks after it are read.
    chains->wanted = true;
    chains->everyOffset = finds.chainStarts.size() > kChainStartsPerBlock;
    chains->offsets.swap(finds.chainStarts);
    whole.push_back({kKindVideoSampleChain, kHitNotValid, base, 0, nullptr});
  } else if (sw.chains) {
    whole.push_back(OpenChainCandidate(base, finds.chainStarts));
  }
  {
    std::lock_guard<std::mutex> guard(g_startsLock);
    g_sampleStarts.insert(g_sampleStarts.end(), finds.starts.begin(), finds.starts.end());
  }
  AddSampleCandidateHits(base, whole, finds.lists);
  hits.insert(hits.begin(), whole.begin(), whole.end());

  // Pending candidates, among them moov parses and chain searches of earlier blocks, are tried
  // again on the window of recent blocks.
  AdvancePendingWindow(block, base);
  StoreBlockHits(base, hits);
  SetBlockState(base / kScanBlockSectors, kBlockHandled);
  AddSectorsDone(progress, kScanBlockSectors);
  PostScanProgress(progress);
  if (ScanOptionOn(DeepScanSettingsRecord().showWhileScanning)) ShowVideoModeHits(hits);
  return 1;
}

}  // namespace

int ScanVideoBlock(const uint8_t* block, ScanProgress& progress) { return ScanVideoBlock(block, progress, nullptr); }

int ScanVideoBlock(const uint8_t* block, ScanProgress& progress, VideoChainStarts* chains) {
  return ScanVideoBlockWith(block, progress, chains, {});
}

namespace {

// A block the consumer holds in the ring while the sample chains that start in it are followed
// through the blocks after it.
struct HeldBlock {
  const uint8_t* data;
  uint64_t lba;
  VideoChainStarts chains;
};

// The chain search of the oldest held block, over it and the held blocks that follow it in turn,
// the window cut at stopLba (where the input, or the run of blocks read in turn, ends).
ChunkTableList* SearchOldestChains(const std::deque<HeldBlock>& held, uint64_t stopLba) {
  const HeldBlock& b = held.front();
  ChainWindow w;
  w.lba = b.lba;
  w.pieceBytes = kScanBlockDataBytes;
  uint64_t bytes = 0;
  for (size_t k = 0; k < held.size() && k < ChainWindow::kMaxPieces; ++k) {
    if (held[k].lba != b.lba + k * kScanBlockSectors) break;
    w.pieces[k] = held[k].data;
    bytes += kScanBlockDataBytes;
  }
  bytes = std::min<uint64_t>(bytes, kChainWindowBytes);
  w.bytes = stopLba > b.lba ? std::min<uint64_t>(bytes, (stopLba - b.lba) * kSectorBytes) : 0;
  return FindChainsIn(w, b.chains.offsets, b.chains.everyOffset, PaddedChainsWanted());
}

// The oldest held block's chains decided (searched now, or taken from the search made while the
// newest block was scanned); its hit takes the chains found. The block is given back to the ring.
void DecideOldestChains(std::deque<HeldBlock>& held, uint64_t stopLba, ChainSearch* made = nullptr) {
  const HeldBlock& b = held.front();
  if (b.chains.wanted) {
    CarveCandidate c{};
    c.typeId = kKindVideoSampleChain;
    c.startLba = b.lba;
    c.details = made && made->made ? made->found : SearchOldestChains(held, stopLba);
    c.status = c.details ? kEndKnown : kEndNotValid;
    ResolveCandidate(c);
  }
  held.pop_front();
  EndTakeScanBlock();
}

// Every held block's chain search, with what is held up to stopLba; all given back.
void DecideHeldChains(std::deque<HeldBlock>& held, uint64_t stopLba) {
  while (!held.empty()) DecideOldestChains(held, stopLba);
}

// The consumer's loop (as ConsumeScanBlocks) holding each block in the ring until the chains
// that start in it have been followed through the 32 MiB from its start: the chain search reads
// the ring's blocks where they lie, instead of a copy of every block in the pending window.
// False when the scan was stopped (the held blocks are given back undecided, as pending
// candidates are then dropped).
bool ConsumeVideoBlocks(const std::atomic<uint32_t>* state, ScanProgress& progress, uint64_t inputEndLba) {
  constexpr uint32_t kRingEmptyWaitMs = 100;
  constexpr uint64_t kWindowBlocks = (kChainWindowBytes + kScanBlockDataBytes - 1) / kScanBlockDataBytes;
  static_assert(kWindowBlocks <= kMaxHeldScanBlocks && kWindowBlocks <= ChainWindow::kMaxPieces);
  std::deque<HeldBlock> held;
  for (;;) {
    const uint32_t s = state->load();
    if (s == kScanStopped) {
      while (!held.empty()) {
        held.pop_front();
        EndTakeScanBlock();
      }
      return false;
    }
    const uint8_t* block = BeginHoldScanBlock();
    if (block == nullptr) {
      if (s == kScanInputDone) {
        DecideHeldChains(held, inputEndLba);
        return true;
      }
      WaitForScanBlock(kRingEmptyWaitMs);
      continue;
    }
    const uint64_t lba = ScanBlockLba(block);
    NoteScanBlockUnreadable(block);
    // A block that does not follow the held ones (one before it could not be read, or the
    // reader jumped ahead): the chains held get what was read in turn.
    if (!held.empty() && lba != held.back().lba + kScanBlockSectors)
      DecideHeldChains(held, held.back().lba + kScanBlockSectors);
    // A block whose read failed holds zeros: it is left unhandled, so a saved scan reads it
    // again, as the carving consumer leaves it.
    if (ScanBlockReadResult(block) == 0) {
      DecideHeldChains(held, lba);
      EndTakeScanBlock();
      continue;
    }
    // The block joins the held ones before it is scanned: when it fills the window, the oldest
    // block's chains are searched through it while it is scanned, and decided after.
    held.push_back({block, lba, {}});
    ChainSearch oldest;
    std::function<void()> alongside;
    if (held.size() == kWindowBlocks && held.front().chains.wanted) {
      alongside = [&] {
        oldest.found = SearchOldestChains(held, UINT64_MAX);
        oldest.made = true;
      };
    }
    ScanVideoBlockWith(block, progress, &held.back().chains, alongside);
    if (held.size() == kWindowBlocks) DecideOldestChains(held, UINT64_MAX, &oldest);
  }
}

}  // namespace

UINT VideoFragmentScanHandThread(LPVOID param) {
  auto* state = static_cast<std::atomic<uint32_t>*>(param);
  OnThreadBegin(u"VideoFragmentScanHandThread");
  // The sample starts were cleared at the scan's start, before a saved scan's were loaded.
  ClearScanUnreadableSectors();
  const VolumeContext target = ScanTarget();
  ScanProgress progress = MakeScanProgress(kProgressSectorScan);
  InitConsumerProgress(target, progress);
  PostScanProgress(progress);

  bool inputEnded = false;
  {
    // The decoder the rebuild checks its cuts with is loaded while the blocks are read (when no
    // thread can be had for it, the first check loads it).
    struct Loading {
      std::thread thread;
      ~Loading() {
        if (thread.joinable()) thread.join();
      }
    } loading;
    try {
      loading.thread = LaunchThread(&LoadH264Decoder);
    } catch (...) {
    }
    WorkerPool pool(std::min(UsableCores(), kMaxBlockThreads) - 1);
    g_blockPool = &pool;
    struct Unset {
      ~Unset() { g_blockPool = nullptr; }
    } unset;
    inputEnded = ConsumeVideoBlocks(state, progress, TargetEndLba(target));
  }
  // Photos and sample chains that run up to the end of the target are decided with what was
  // read.
  if (inputEnded) ResolvePendingAtInputEnd(TargetEndLba(target));

  // A device that could not be opened gave not one block: nothing to save, rebuild or call
  // finished.
  const bool readNothing = ScanReadNothing();
  if (!readNothing) AskSaveScanData();
  EndDeepScan();

  uint32_t done = kScanInputDone;
  if (state->compare_exchange_strong(done, kScanRunning)) {
    HWND main = AppVolumeList().mainWindow;
    if (readNothing) {
      if (main && IsWindow(main)) SendMessageW(main, WM_SCAN_FINISHED, kScanNotRun, 0);
    } else {
      ScanResultsEnding.store(1);
      if (main && IsWindow(main)) SendMessageW(main, WM_SCAN_FINISHING, 0, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(GetScanFinishingPauseMs()));
      std::vector<VolumeContext> volumes;
      bool publish = false;
      if (VideoRebuild rebuild = g_rebuild.load()) publish = rebuild(state, volumes);
      if (publish) PublishScanResults(AppVolumeList(), state, volumes);
      ScanResultsEnding.store(0);
      if (main && IsWindow(main)) SendMessageW(main, WM_SCAN_FINISHED, 0, 0);
    }
    uint32_t running = kScanRunning;
    state->compare_exchange_strong(running, kScanInputDone);
  }
  OnThreadEnd(u"VideoFragmentScanHandThread");
  return 0;
}
