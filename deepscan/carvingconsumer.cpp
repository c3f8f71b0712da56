#include "deepscan/carvingconsumer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/heap.h"
#include "base/log.h"
#include "core/carvedname.h"
#include "core/diskreader.h"
#include "core/filetree.h"
#include "core/volumelist.h"
#include "deepscan/carvedfound.h"
#include "deepscan/deepscansettings.h"
#include "deepscan/deepscanstate.h"
#include "deepscan/fileend.h"
#include "deepscan/findfileview.h"
#include "deepscan/keepmetadatahit.h"
#include "deepscan/liveresults.h"
#include "deepscan/partitionwalk.h"
#include "deepscan/pendingwindow.h"
#include "deepscan/scanblockring.h"
#include "deepscan/scanreader.h"
#include "deepscan/scansaveoffer.h"
#include "deepscan/scanunreadable.h"
#include "deepscan/scanthread.h"
#include "deepscan/sectorsignature.h"
#include "parsefilesystem/parsentfs/foundmftrecord.h"
#include "platform/wndcore.h"
#include "scanbase/carvecandidate.h"
#include "scanbase/ntfsscanregistry.h"
#include "scanbase/scanhitstore.h"
#include "scanbase/scanrun.h"

namespace {

constexpr uint32_t kDefaultFinishingPauseMs = 500;
constexpr uint32_t kLastFileType = 176;

std::mutex& HooksLock() {
  static std::mutex& m = *new std::mutex();
  return m;
}
CarvingHooks& Hooks() {
  static CarvingHooks& h = *new CarvingHooks();
  return h;
}
std::atomic<uint32_t> g_finishingPauseMs{kDefaultFinishingPauseMs};

// The eight metadata counts of the progress, in their order: EBR, NTFS boot, FAT boot,
// exFAT boot, MFT record, FAT directory, index record, exFAT directory.
int MetaCountIndex(uint32_t kind) {
  switch (kind) {
    case kSectorPartTable: return 0;
    case kSectorNtfsBoot: return 1;
    case kSectorFat16Boot:
    case kSectorFat32Boot: return 2;
    case kSectorExfatBoot: return 3;
    case kSectorMftRecord: return 4;
    case kSectorFatDirRun: return 5;
    case kSectorIndexRecord: return 6;
    case 231: return 7;
    default: return -1;
  }
}

void AddMetaCount(ScanProgress& rec, int index) {
  uint8_t* p = reinterpret_cast<uint8_t*>(&rec) + offsetof(ScanProgress, scan.metaCounts) + 4 * size_t(index);
  uint32_t c;
  std::memcpy(&c, p, 4);
  ++c;
  std::memcpy(p, &c, 4);
}

void AddFilesFound(ScanProgress& rec, uint32_t n) {
  uint32_t c = rec.scan.filesFound;
  rec.scan.filesFound = c + n;
}

void AddSectorsDone(ScanProgress& rec, uint64_t n) {
  uint64_t c = rec.scan.sectorsDone;
  rec.scan.sectorsDone = c + n;
}

// What a handled block adds to the amount scanned: the target's own sectors of it (a partition
// that starts or ends inside the block has only its part), so that the panel says what a saved
// scan's share says. The deleted-files scans count whole queued blocks, as their total does.
uint64_t SectorsCounted(const VolumeContext& target, uint64_t blockLba) {
  if (target.operation == kOperationDeletedFiles || target.operation == kOperationEmptiedRecycleBin)
    return kScanBlockSectors;
  uint64_t end = 0, blockEnd = 0;
  if (__builtin_add_overflow(target.firstLba, target.sectorCount, &end)) end = UINT64_MAX;
  if (__builtin_add_overflow(blockLba, uint64_t(kScanBlockSectors), &blockEnd)) blockEnd = UINT64_MAX;
  const uint64_t from = std::max(blockLba, target.firstLba), to = std::min(blockEnd, end);
  return to > from ? to - from : 0;
}

// Whether a MFT record at lba lies in an extent of a volume already parsed; the extent last
// matched is tried first, since records of one extent follow each other.
bool InKnownMftExtent(uint64_t lba, size_t& last) {
  const std::vector<MftExtentRange>& ext = KnownMftExtents();
  if (ext.empty()) return false;
  auto inside = [lba](const MftExtentRange& e) { return lba >= e.startLba && lba - e.startLba < e.sectors; };
  if (last < ext.size() && inside(ext[last])) return true;
  for (size_t i = 0; i < ext.size(); ++i) {
    if (inside(ext[i])) {
      last = i;
      return true;
    }
  }
  return false;
}

// The sectors past a found end over which a sector that could not be read still makes the end
// doubtful: an end check reads ahead a page (4 KiB) and takes the zeros given for an unread
// sector as the format's padding or end.
constexpr uint64_t kEndNearUnreadableSectors = 8;

}  // namespace

void MarkHitsNearUnreadable(const UnreadableSectors& bad) {
  if (bad.Empty()) return;
  std::unique_lock<std::shared_mutex> guard(BlockHitListsLock());
  for (HitList& list : BlockHitLists()) {
    for (SectorHit& h : list) {
      if (h.kind > kLastFileType || h.endStatus != kHitEndFound || h.size == 0) continue;
      const uint64_t lba = h.lba;
      const uint64_t sectors = uint64_t(h.size) / kSectorBytes + (uint64_t(h.size) % kSectorBytes != 0);
      uint64_t end = 0;
      if (__builtin_add_overflow(lba, sectors + kEndNearUnreadableSectors, &end)) end = UINT64_MAX;
      // Listed as cut where the read broke: the size found is kept, the file is not whole.
      if (bad.Meets(lba, end)) h.endStatus = 0;
    }
  }
}

// The sector just past the target: its last sector's LBA + 1, on the device's LBA scale.
uint64_t TargetEndLba(const VolumeContext& target) {
  const bool known = target.sectorCount != 0 && target.sectorCount != kUnknownSectorCount;
  const uint64_t sectors = known ? target.sectorCount : target.deviceSectors;
  uint64_t end = 0;
  if (__builtin_add_overflow(target.firstLba, sectors, &end)) return UINT64_MAX;
  return (target.deviceSectors != 0 && end > target.deviceSectors) ? target.deviceSectors : end;
}

// The progress set-up: totals and what a resumed scan has already handled and found.
void InitConsumerProgress(const VolumeContext& target, ScanProgress& progress) {
  ScanProgressSource src;
  src.operation = target.operation;
  src.targetSectors = target.sectorCount;
  src.targetFirstLba = target.firstLba;
  src.rangeFirstBlock = ScanRange().firstBlock;
  src.rangeLastBlock = ScanRange().lastBlock;
  src.blockStates = BlockStateBytes();
  src.blockCount = src.blockStates != nullptr ? BlockStateCount() : 0;
  {
    std::lock_guard<std::mutex> g(PriorityQueueLock());
    src.queuedBlocks.assign(PriorityBlockQueue().begin(), PriorityBlockQueue().end());
  }
  for (const auto& list : BlockHitLists())
    for (const SectorHit& h : list) src.hits.push_back({h.kind, h.lba});
  InitScanProgress(src, progress);
}

void SetCarvingHooks(const CarvingHooks& hooks) {
  std::lock_guard<std::mutex> g(HooksLock());
  Hooks() = hooks;
}

const CarvingHooks& GetCarvingHooks() { return Hooks(); }

void SetScanFinishingPauseMs(uint32_t ms) { g_finishingPauseMs.store(ms != 0 ? ms : kDefaultFinishingPauseMs); }

uint32_t GetScanFinishingPauseMs() { return g_finishingPauseMs.load(); }

void InstallCarvingConsumer() {
  SetScanConsumer(ScanConsumerKind::kCarving, &DiskFileScanHandThread);
  SetAddCarvedFilesHook(&AddCarvedFilesFromHits);
  // Every MFT record found keeps its summary (freed with its hit by the hit store).
  SetFoundMftRecordParser(&SummarizeFoundMftRecord);
  // The scan's start and end make and free the pending window of the end detection.
  DeepScanHooks h = GetDeepScanHooks();
  h.preparePendingWindow = &BeginPendingWindow;
  h.freePendingWindow = &EndPendingWindow;
  SetDeepScanHooks(h);
}

void ScanBlockSectors(std::atomic<uint32_t>* state, ScanProgress& progress, const VolumeContext& target,
                      const uint8_t* data, uint64_t blockLba, std::vector<SectorHit>& hits, uint32_t& mftHits) {
  const uint8_t* const blockEnd = data + kScanBlockDataBytes;
  const SectorFillMapT& fill = SectorFillMap();
  const bool showWhileScanning = ScanOptionOn(DeepScanSettingsRecord().showWhileScanning);
  const CarvingHooks& hooks = Hooks();
  size_t lastExtent = SIZE_MAX;
  for (uint32_t i = 0; i < kScanBlockSectors; ++i) {
    const uint8_t* sector = data + size_t(i) * kSectorBytes;
    const uint64_t lba = blockLba + i;

    if (fill.owned != nullptr && lba >= fill.firstLba && lba - fill.firstLba < fill.count)
      SetSectorFill(lba, ComputeSectorFill(sector));

    uint32_t type = 0;
    if (MatchSectorSignature(sector, type, lba)) {
      CarveCandidate c{};
      c.typeId = int32_t(type);
      c.startLba = lba;
      int32_t status = DetectFileEnd(c, blockLba, data, kScanBlockDataBytes);
      bool pending = false;
      if (status == kEndNeedsMore) {
        pending = AddPendingCandidate(c);
        // A range that cannot be kept is sized open-ended later rather than lost.
        if (!pending) status = c.status = kEndNotDetected;
      }
      const bool fileType = c.typeId >= 0 && uint32_t(c.typeId) <= kLastFileType;
      if (status == kEndKnown || fileType) {
        SectorHit h{};
        h.kind = uint8_t(c.typeId);
        h.endStatus = uint8_t(status);
        h.lba = lba;
        h.size = c.size;
        // A pending candidate keeps its details until it is resolved.
        h.detail = pending ? nullptr : c.details;
        hits.push_back(h);
        if (fileType) AddFilesFound(progress, 1);
      } else if (!pending && c.details != nullptr) {
        FreeMem(c.details);
      }
    }

    uint32_t kind = 0;
    if (ClassifyRawSector(lba, sector, &kind)) {
      if (kind == kSectorMftRecord && InKnownMftExtent(lba, lastExtent)) continue;
      const size_t before = hits.size();
      KeepMetadataHit(target, hits, i, sector, blockEnd, lba, kind);
      if (hits.size() == before) continue;  // refused: no hit, nothing counted
      if (int k = MetaCountIndex(kind); k >= 0) AddMetaCount(progress, k);
      if (showWhileScanning && hooks.addPartitionFromBootHit) hooks.addPartitionFromBootHit(state, sector, lba, kind);
      if (kind == kSectorMftRecord) ++mftHits;
    }
  }
}

bool HandScanBlock(std::atomic<uint32_t>* state, const VolumeContext& target, const uint8_t* block,
                   ScanProgress& progress) {
  NoteScanBlockUnreadable(block);
  if (ScanBlockReadResult(block) == 0) return false;
  const uint64_t blockLba = ScanBlockLba(block);
  std::vector<SectorHit> hits;
  uint32_t mftHits = 0;
  ScanBlockSectors(state, progress, target, block, blockLba, hits, mftHits);
  AdvancePendingWindow(block, blockLba);

  const DeepScanSettings& settings = DeepScanSettingsRecord();
  const CarvingHooks& hooks = Hooks();
  const bool showWhileScanning = ScanOptionOn(settings.showWhileScanning);
  if (showWhileScanning && ScanOptionOn(settings.rebuildNtfsFromRecords) && !IsFolderScanTarget(target) &&
      hooks.mftHitGroups)
    hooks.mftHitGroups(state, blockLba, mftHits, hits);

  StoreBlockHits(blockLba, hits);
  if (showWhileScanning && !hits.empty() && hooks.publishBlockHits) hooks.publishBlockHits(state, blockLba, hits);
  SetBlockState(blockLba / kScanBlockSectors, kBlockHandled);
  if (ProbeReading.load() != 0 && !hits.empty()) {
    if (hooks.markNtfsStartsFromMftHits) hooks.markNtfsStartsFromMftHits(hits);
    QueueBlocksNearBootHits(hits);
  }
  AddSectorsDone(progress, SectorsCounted(target, blockLba));
  PostScanProgress(progress);
  return true;
}

// Whether the scanned device still answers once its input has been read: a disk pulled, or an
// image detached, can no longer be opened, or opens empty (a loop device left with nothing
// attached). The end stage reads the device again and replaces the files shown while scanning
// by what it rebuilds; without the device it would replace them by nothing. The reader stays
// open for the end stage: the system keeps a detached loop device readable until its last
// reader closes it, so the end stage can still read what it needs.
bool TargetStillAnswers(const VolumeContext& target, DiskReader& reader) {
  if (!OpenDeviceByPath(target.devicePath, reader, 1)) return false;
  if (reader.lastLba < 0 || uint64_t(reader.lastLba) < target.firstLba) return false;
  uint8_t sector[kSectorBytes];
  DWORD err = 0;
  return reader.ReadSectors(sector, target.firstLba, 1, &err) || !IsDeviceGoneError(err);
}

UINT DiskFileScanHandThread(LPVOID param) {
  auto* state = static_cast<std::atomic<uint32_t>*>(param);
  OnThreadBegin(u"DiskFileScanHandThread");
  ResetCarvedMovMemory();
  ClearScanUnreadableSectors();

  const VolumeContext target = ScanTarget();
  ScanProgress progress = MakeScanProgress(kProgressSectorScan);
  InitConsumerProgress(target, progress);
  PostScanProgress(progress);

  // Each block is examined in its ring slot; what must outlive it (the pending window's
  // blocks, the hits' details) is copied out on the way.
  const bool inputEnded =
      ConsumeScanBlocks(state, [&](const uint8_t* block) { HandScanBlock(state, target, block, progress); });
  // Files that run up to the end of the target are decided with what was read, before the
  // scan can be saved.
  if (inputEnded) ResolvePendingAtInputEnd(TargetEndLba(target));
  // A file whose bytes or found end meet sectors that could not be read is not known whole.
  MarkHitsNearUnreadable(ScanUnreadableSectors());

  // A device that could not be opened gave not one block: there is no scan to save or to end,
  // and the page must not call it finished.
  const bool readNothing = ScanReadNothing();
  if (!readNothing) AskSaveScanData();
  // Asked only of a scan that read its input to the end: a stopped one has no end stage.
  const bool ended = state->load() == kScanInputDone && !readNothing;
  DiskReader held;
  const bool deviceGone = ended && !TargetStillAnswers(target, held);
  // Still readable now, but going: the end stage reads it while it is held, and the user is
  // told that the files may not be read later.
  const bool deviceGoing = ended && !deviceGone && ScanDeviceWentAway();
  EndDeepScan(deviceGone);

  uint32_t done = kScanInputDone;
  if (state->compare_exchange_strong(done, kScanRunning)) {
    HWND main = AppVolumeList().mainWindow;
    if (readNothing) {
      WriteLogFmt(u"Deep scan: nothing of %s was read; the scan did not run", target.name);
      if (main && IsWindow(main)) SendMessageW(main, WM_SCAN_FINISHED, kScanNotRun, 0);
    } else if (deviceGone) {
      // The files shown while scanning stay the results: each can be recovered while its bytes
      // can still be read, and the main window says that the device is gone.
      WriteLogFmt(u"Deep scan: %s no longer answers at the end; the files shown are kept", target.name);
      if (main && IsWindow(main)) SendMessageW(main, WM_SCAN_FINISHED, kScanDeviceGone, 0);
    } else {
      ScanResultsEnding.store(1);
      if (main && IsWindow(main)) SendMessageW(main, WM_SCAN_FINISHING, 0, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(g_finishingPauseMs.load()));
      std::vector<VolumeContext> partitions;
      bool publish = false;
      if (auto endStage = Hooks().endStage) publish = endStage(state, partitions);
      // What the end stage completed is shown whole even when a stop came during it: the stop
      // ends the work, not the showing of what was found.
      if (publish) PublishScanResults(AppVolumeList(), nullptr, partitions);
      else
        for (VolumeContext& v : partitions) FreeAllFileRecords(v);
      ScanResultsEnding.store(0);
      if (main && IsWindow(main)) SendMessageW(main, WM_SCAN_FINISHED, deviceGoing ? kScanDeviceGone : 0, 0);
    }
    uint32_t running = kScanRunning;
    state->compare_exchange_strong(running, kScanInputDone);
  }
  held.Close();
  // The end stage read the allocation map of the deleted-files operations.
  ReleaseScanAllocMap();
  OnThreadEnd(u"DiskFileScanHandThread");
  return 0;
}
