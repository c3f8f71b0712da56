// The video mode's test of one block over hostile bytes: the input lands in an otherwise zeroed
// block at an offset it chooses (near the block's end, across the slices the block is tested
// in, anywhere), and every box, photo, sample start, pattern and chain start it holds is taken
// as the scan takes it. The block's reads must stay inside it and its hits must come in LBA
// order.
//   u8 switches (bit 0 chains, 1 lengths, 2 twos, 3 ones), u24 offset (little-endian, taken
//   modulo the block's data), then the bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/settings.h"
#include "core/filetypetable.h"
#include "deepscan/deepscansettings.h"
#include "deepscan/deepscanstate.h"
#include "deepscan/pendingwindow.h"
#include "deepscan/scanblockring.h"
#include "deepscan/videoscan.h"
#include "fuzz/fuzzimage.h"
#include "scanbase/carvecandidate.h"
#include "scanbase/scanhitstore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  FuzzEngineInit();
  static const bool types = (InitFileTypeTables(), true);
  (void)types;
  static std::vector<uint8_t> block(kScanBlockBytes);
  VolumeContext& t = ScanTarget();
  ResetVolumeContext(t);
  t.sectorCount = t.deviceSectors = 2 * kScanBlockSectors;
  t.operation = 1;
  DeepScanSettingsRecord() = DeepScanSettings();
  DeepScanSettingsRecord().showWhileScanning = 0;
  VideoFragOptions.VideoSampleSize = data[0] & 1;
  VideoFragOptions.VideoSample20 = (data[0] >> 1) & 1;
  VideoFragOptions.VideoSample02 = (data[0] >> 2) & 1;
  VideoFragOptions.VideoSample01 = (data[0] >> 3) & 1;
  const uint32_t offset = (uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16) % kScanBlockDataBytes;
  // The block stays zeroed between inputs: only what an input wrote is cleared after it.
  static const bool zeroed = (ResetScanBlock(block.data(), kScanBlockSectors), true);
  (void)zeroed;
  ResetScanBlockTrailer(block.data(), kScanBlockSectors);
  SetScanBlockReadResult(block.data(), 1);
  const size_t n = std::min<size_t>(size - 4, kScanBlockDataBytes - offset);
  std::memcpy(block.data() + offset, data + 4, n);

  AllocBlockHitListsFor(2);
  AllocBlockStateMap(2);
  // The pending window is allocated once (a window per input would cost more than the test):
  // it starts over for each input, which leaves no candidate behind.
  BeginPendingWindow();
  ScanProgress progress = MakeScanProgress(kProgressSectorScan);
  ScanVideoBlock(block.data(), progress);
  std::vector<SectorHit> hits;
  CollectAllHits(hits);
  for (size_t i = 1; i < hits.size(); ++i)
    if (uint64_t(hits[i - 1].lba) > uint64_t(hits[i].lba)) abort();
  ResolvePendingAtInputEnd(2 * kScanBlockSectors);
  for (CarveCandidate& c : PendingCandidateList()) {
    c.status = kEndNotValid;
    ResolveCandidate(c);
  }
  PendingCandidateList().clear();
  FreeBlockHitLists();
  FreeBlockStateMap();
  ClearVideoSampleStarts();
  std::memset(block.data() + offset, 0, n);
  return 0;
}
