/*
 * Builds the queue of block start LBAs that the deep scan reads first, and keeps the shared scan
 * state: the target's block range, the next sequential block, the priority deque behind its mutex
 * and the allocation map. BuildScanBlockList runs first. For deleted-file and emptied-Recycle-Bin
 * operations it loads the allocation map and queues only blocks that may hold free clusters.
 * Otherwise it queues the settings' priority range and evenly spaced probe blocks. During reading,
 * QueuePriorityBlock and QueueBlocksNearBootHits add blocks, and ReleaseScanAllocMap frees a table
 * this code loaded.
 */
#include "deepscan/blockqueue.h"

#include <cstring>
#include <vector>

#include "base/heap.h"
#include "base/lereader.h"
#include "base/log.h"
#include "core/diskreader.h"
#include "core/filetypetable.h"
#include "parsefilesystem/parsefat/fatformat.h"
#include "parsefilesystem/parsefat/fatvolume.h"
#include "parsefilesystem/parsentfs/ntfsrecord.h"
#include "parsefilesystem/parsentfs/ntfsvolume.h"
#include "scanbase/ntfsscanregistry.h"
#include "scanbase/scanhitstore.h"

// Stored only by the free-cluster path of BuildScanBlockList, as the number of blocks it queued.
std::atomic<uint32_t> QueuedBlockCount{0};

namespace {

// Probe blocks sit at every multiple of this many sectors, and only on targets larger than
// kProbeMinSectors.
constexpr uint64_t kProbeStep = 0x200000;
constexpr uint64_t kProbeMinSectors = 0x800000;


bool IsFatType(uint32_t type) { return type == kVolTypeFat16 || type == kVolTypeFat32 || type == kVolTypeFat32Rebuilt; }

// The end of [first, first + count), saturated.
uint64_t RangeEnd(uint64_t first, uint64_t count) {
  uint64_t end = 0;
  // For example, first = UINT64_MAX - 1 and count = 5 give UINT64_MAX instead of a wrapped value
  // of 3.
  return __builtin_add_overflow(first, count, &end) ? UINT64_MAX : end;
}

// Loads the allocation map of the target for the deleted-files queue; false when it has none.
bool LoadScanAllocMap(std::atomic<uint32_t>* state, const VolumeContext& target) {
  ScanAllocMapT& m = ScanAllocMap();
  m.fsType = target.type;
  if (target.type == kVolTypeNtfs) {
    m.sectorsPerCluster = VolumeSectorsPerCluster(target);
    m.clusterArea = target.firstLba;
    if (!LoadNtfsBitmap(state)) return false;
    m.buffer = FreeSpaceMap();
    m.length = FreeSpaceMapBytes();
    m.ownsBuffer = false;
    // The NTFS bitmap is borrowed, so ReleaseScanAllocMap never frees it.
    return m.buffer != nullptr;
  }
  if (IsFatType(target.type)) {
    const FatGeometry g = ReadFatGeometry(target);
    m.clusterArea = g.dataStart;
    m.sectorsPerCluster = g.sectorsPerCluster;
    if (target.type == kVolTypeFat32Rebuilt) {
      // A rebuilt FAT32 has no table on the disk to load; its own table serves when present.
      if (target.fatBuffer == nullptr || target.fatBufferSize == 0) return false;
      m.buffer = target.fatBuffer;
      m.length = target.fatBufferSize;
      m.ownsBuffer = false;
      return true;
    }
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    if (!LoadFatForScan(target, buffer, length) || buffer == nullptr) return false;
    m.buffer = buffer;
    m.length = length;
    // A FAT table loaded here is owned by the map and freed by ReleaseScanAllocMap.
    m.ownsBuffer = true;
    return true;
  }
  // exFAT succeeds without a buffer; BlockHasFreeClusters then passes every exFAT block. Other
  // types fall back to the ordinary queue.
  return target.type == kVolTypeExfat;
}

// Whether the FAT shows a free entry among clusters [first, last], or the table ends before them.
bool FatHasFreeEntry(const ScanAllocMapT& m, bool wide, uint64_t first, uint64_t last) {
  const uint64_t entryBytes = wide ? 4 : 2;
  LeReader table(m.buffer, m.buffer ? m.length : 0);
  for (uint64_t c = first; c <= last; ++c) {
    // Past the loaded table nothing is known: the block may hold free clusters, so it is read.
    if (c >= table.Size() / entryBytes) return true;
    // FAT32 entries are 4 bytes with the top 4 bits masked off, so cluster 5 is read at byte 20. A
    // FAT16 entry at the same cluster is read at byte 10.
    const uint32_t v = wide ? (table.U32(c * 4) & 0x0FFFFFFF) : table.U16(c * 2);
    if (v == 0) return true;
  }
  return false;
}

}  // namespace

// These accessors hand out heap objects that are never deleted, so no destructor runs for them at
// exit.
ScanRangeT& ScanRange() {
  static ScanRangeT& r = *new ScanRangeT();
  return r;
}

uint64_t& NextSequentialBlock() {
  static uint64_t& n = *new uint64_t(0);
  return n;
}

std::mutex& PriorityQueueLock() {
  static std::mutex& m = *new std::mutex();
  return m;
}

std::deque<uint64_t>& PriorityBlockQueue() {
  static std::deque<uint64_t>& q = *new std::deque<uint64_t>();
  return q;
}

void QueuePriorityBlock(uint64_t lba) {
  if (ProbeReading.load() == 0) return;
  const ScanRangeT& r = ScanRange();
  // Any sector inside the last block is accepted. The LBA is rounded down to its block start, and
  // duplicates are not removed.
  if (lba < r.firstBlock || lba > r.lastBlock + (kScanBlockSectors - 1)) return;
  std::lock_guard<std::mutex> g(PriorityQueueLock());
  PriorityBlockQueue().push_back(lba / kScanBlockSectors * kScanBlockSectors);
}

void QueueBlocksNearBootHits(std::span<const SectorHit> hits) {
  for (const SectorHit& hit : hits) {
    const uint8_t kind = hit.kind;
    if (kind != kKindNtfsBoot && kind != kKindFat16Boot && kind != kKindFat32Boot) continue;
    // Queues the block before each boot hit, the blocks at and after hit + volume size, and for
    // NTFS also the blocks at and before hit − volume size.
    const uint64_t x = hit.lba;
    if (x > kScanBlockSectors) QueuePriorityBlock(x - kScanBlockSectors);
    const uint8_t* sector = static_cast<const uint8_t*>(hit.detail);
    if (sector == nullptr) continue;
    // FAT volumes below 32 MiB keep their total in the 16-bit field.
    // In 512-byte LBAs: a volume of 4096-byte sectors counts eight of them per sector.
    const uint64_t total = kind == kKindNtfsBoot ? LeReader(sector, kSectorBytes).U64(40) : FatBootTotalSectors(sector);
    // The total is scaled to 512-byte LBAs: 1000 sectors of 4096 bytes give 8000. Huge totals
    // saturate instead of wrapping.
    const uint64_t n = total > UINT64_MAX / 8 ? UINT64_MAX : total * BootSectorScale(sector);
    uint64_t ahead = 0, ahead2 = 0;
    // A total-sector count that wraps points nowhere; the range filter would drop it anyway.
    if (!__builtin_add_overflow(x, n, &ahead)) {
      QueuePriorityBlock(ahead);
      if (!__builtin_add_overflow(ahead, uint64_t(kScanBlockSectors), &ahead2)) QueuePriorityBlock(ahead2);
    }
    // x > n keeps x − n from underflowing, and the second test does the same for the block before
    // it.
    if (kind == kKindNtfsBoot && x > n) {
      QueuePriorityBlock(x - n);
      if (x - n >= kScanBlockSectors) QueuePriorityBlock(x - n - kScanBlockSectors);
    }
  }
}

ScanAllocMapT& ScanAllocMap() {
  static ScanAllocMapT& m = *new ScanAllocMapT();
  return m;
}

void ReleaseScanAllocMap() {
  ScanAllocMapT& m = ScanAllocMap();
  if (m.ownsBuffer && m.buffer != nullptr) FreeMem(const_cast<uint8_t*>(m.buffer));
  // Resetting clears ownsBuffer, so a second release frees nothing.
  m = ScanAllocMapT();
}

bool BlockHasFreeClusters(const VolumeContext& target, uint64_t a) {
  const ScanAllocMapT& m = ScanAllocMap();
  // blockEnd is inclusive: the last sector of the block that starts at a.
  const uint64_t blockEnd = RangeEnd(a, kScanBlockSectors - 1);
  if (target.type == kVolTypeNtfs) return HasFreeNtfsClusters(target, m.buffer, m.length, a, blockEnd);
  if (target.type == kVolTypeExfat) return true;
  if (!IsFatType(target.type)) return false;
  if (target.sectorCount == 0) return false;
  const uint64_t last = RangeEnd(target.firstLba, target.sectorCount - 1);
  if (blockEnd < target.firstLba || a > last) return false;
  const uint64_t spc = m.sectorsPerCluster;
  // Missing geometry, a block touching the reserved area or the volume's last sector, or a missing
  // table all count as free, so such blocks are read.
  if (spc == 0 || a <= m.clusterArea || blockEnd >= last) return true;
  if (m.buffer == nullptr) return true;
  // Data clusters are numbered from 2. With clusterArea = 1000 and 8 sectors per cluster, a = 1016
  // is cluster 4.
  const uint64_t firstCluster = (a - m.clusterArea) / spc + 2;
  const uint64_t lastCluster = (blockEnd - m.clusterArea) / spc + 2;
  return FatHasFreeEntry(m, target.type != kVolTypeFat16, firstCluster, lastCluster);
}

void BuildScanBlockList(std::atomic<uint32_t>* state, const VolumeContext& target, const DeepScanSettings& settings) {
  const uint64_t first = target.firstLba;
  const uint64_t end = RangeEnd(first, target.sectorCount);
  ScanRangeT& r = ScanRange();
  // lastBlock is the block holding the exclusive end, so it may lie one block past the target.
  r.firstBlock = first / kScanBlockSectors * kScanBlockSectors;
  r.lastBlock = end / kScanBlockSectors * kScanBlockSectors;
  NextSequentialBlock() = r.firstBlock;
  // Blocks beyond the device are never read; the bound also keeps hostile ranges short.
  const uint64_t deviceBlocks = DeviceBlockCount(target.deviceSectors);

  if (target.operation == kOperationDeletedFiles || target.operation == kOperationEmptiedRecycleBin) {
    ReleaseScanAllocMap();
    if (LoadScanAllocMap(state, target)) {
      std::vector<uint64_t> blocks;
      // deviceBlocks bounds the loop as well as end, so a range claiming more than the device
      // holds stops at the device.
      for (uint64_t b = first / kScanBlockSectors; b < deviceBlocks && b * kScanBlockSectors < end; ++b)
        if (BlockHasFreeClusters(target, b * kScanBlockSectors)) blocks.push_back(b * kScanBlockSectors);
      std::lock_guard<std::mutex> g(PriorityQueueLock());
      std::deque<uint64_t>& q = PriorityBlockQueue();
      q.assign(blocks.begin(), blocks.end());
      QueuedBlockCount.store(uint32_t(q.size()));
      // The free-cluster list replaces the queue and skips the priority range and the probes.
      return;
    }
    WriteLogFmt(u"Deep scan: no allocation map for type %u, reading the ordinary queue", unsigned(target.type));
  }

  std::lock_guard<std::mutex> g(PriorityQueueLock());
  std::deque<uint64_t>& q = PriorityBlockQueue();
  q.clear();
  if (settings.priorityCount != 0) {
    // The bound is inclusive: start 0 with a count of one block queues blocks 0 and 1.
    const uint64_t lastBlock = RangeEnd(settings.priorityStart, settings.priorityCount) / kScanBlockSectors;
    for (uint64_t b = settings.priorityStart / kScanBlockSectors; b <= lastBlock && b < deviceBlocks; ++b)
      q.push_back(b * kScanBlockSectors);
  }
  if (ProbeReading.load() != 0 && target.sectorCount > kProbeMinSectors) {
    for (uint64_t lba = first / kProbeStep * kProbeStep; lba < end; lba += kProbeStep) {
      if (lba >= first) q.push_back(lba);
      // Stops before lba + kProbeStep would wrap past UINT64_MAX.
      if (lba > UINT64_MAX - kProbeStep) break;
    }
  }
}
