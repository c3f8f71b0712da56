#include "deepscan/diskimagescan.h"

#include <atomic>

#include "app/settings.h"
#include "base/log.h"
#include "core/copyout.h"
#include "core/diskimage.h"
#include "core/diskreader.h"
#include "deepscan/deepscanstate.h"
#include "deepscan/scanblockring.h"
#include "deepscan/scanthread.h"
#include "platform/hooks.h"
#include "scanbase/scanprogress.h"
#include "scanbase/scanrun.h"

namespace {

constexpr uint32_t kRingEmptyWaitMs = 100;

bool TakeRingBlock(void*, const uint8_t** data, uint64_t* lba, ImageBlockRead* read) {
  const uint8_t* block = BeginTakeScanBlock();
  if (block == nullptr) return false;
  *data = block;
  *lba = ScanBlockLba(block);
  read->readOk = ScanBlockReadResult(block) != kBlockReadFailed;
  read->unreadableSectors = read->readOk ? ScanBlockUnreadableSectors(block) : 0;
  read->runCount = read->readOk ? ScanBlockUnreadableRuns(block, read->runs, kMaxUnreadableRuns) : 0;
  return true;
}

// The source's last part sector, read from the source itself: no sector read reaches it.
bool ReadSourceTail(void* context, uint8_t* buf, uint64_t offset, uint32_t bytes) {
  DiskReader& reader = *static_cast<DiskReader*>(context);
  CSectionLock lock(SectorReadLock());
  return IsOpenStorageHandle(reader.handle) && reader.ReadAt(buf, offset, bytes) != 0;
}
void ReleaseRingBlock(void*) { EndTakeScanBlock(); }
void WaitRing(void*) { WaitForScanBlock(kRingEmptyWaitMs); }
void PostImageProgress(void*, const ImageCounts& c) {
  ScanProgress p = MakeScanProgress(kProgressDiskImage);
  p.image.blocksRead = c.blocksRead;
  p.image.blocksFailed = c.blocksFailed;
  p.image.blocksExpected = c.blocksExpected;
  PostScanProgress(p);
}

}  // namespace

UINT VuzuDazuvHandThread(LPVOID param) {
  auto* state = static_cast<std::atomic<uint32_t>*>(param);
  OnThreadBegin(u"VuzuDazuvHandThread");
  const VolumeContext target = ScanTarget();
  const CString path = GetDiskImagePath();
  ImageBlockSource source;
  source.take = &TakeRingBlock;
  source.release = &ReleaseRingBlock;
  source.wait = &WaitRing;
  source.progress = &PostImageProgress;
  // An image file need not be a whole number of sectors: its every byte is imaged.
  DiskReader tailReader;
  uint64_t bytes = target.deviceSectors * kSectorBytes;
  if (target.targetKind == kTargetImage && OpenDeviceByPath(target.devicePath, tailReader, 1) &&
      tailReader.sizeBytes > bytes && tailReader.sizeBytes - bytes < kSectorBytes) {
    bytes = tailReader.sizeBytes;
    source.readTail = &ReadSourceTail;
    source.context = &tailReader;
  }
  // The path was checked when it was chosen; what it names may have changed since (a link
  // made meanwhile), and the image file is truncated the moment it is created.
  ImageWriteResult r;
  if (TargetLiesOnSource(path)) {
    WriteLog(u"Disk image refused on its source: " + path);
    state->store(2);
  } else {
    r = WriteImageBlocks(state, path, source, bytes);
  }
  tailReader.Close();
  EndDeepScan();
  ShowMessageBox(ImageClosingMessage(r, path), GetLangStr(u"OK"));
  OnThreadEnd(u"VuzuDazuvHandThread");
  return 0;
}

void InstallDiskImageConsumer() { SetScanConsumer(ScanConsumerKind::kDiskImage, &VuzuDazuvHandThread); }
