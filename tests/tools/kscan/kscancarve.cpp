/*
 * Runs a headless deep scan of a disk image and turns its hits into a list of carved files.
 * KscanRunCarve checks and opens the image, makes it the scan target through
 * KscanPrepareImageScan, installs the carving consumer and hands control to KscanRunScan.
 * KscanRunScan runs the reader on a thread and polls from a message-only window whose procedure,
 * KscanMainProc, counts the scan's messages in g_counts and answers device loss with the scripted
 * answer. Afterwards the hits are gathered: in video mode each file hit is sized directly,
 * otherwise the carved-file view is built and matched back to the hits by LBA. The hit lists stay
 * alive until KscanEndCarve releases them.
 */
#include "tests/tools/kscan/kscancarve.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/filetree.h"
#include "core/filetypetable.h"
#include "core/recordtable.h"
#include "core/volumelist.h"
#include "deepscan/carvingconsumer.h"
#include "deepscan/deepscanstate.h"
#include "deepscan/findfileview.h"
#include "deepscan/scanend.h"
#include "deepscan/scanblockring.h"
#include "deepscan/scanreader.h"
#include "deepscan/scanthread.h"
#include "parsefilesystem/parsentfs/indxrecord.h"
#include "platform/wndcore.h"
#include "scanbase/scanhitstore.h"
#include "scanbase/scanrun.h"
#include "tests/tools/kscan/kscan.h"

namespace {
// KscanMainProc increments these and KscanRunCarve and KscanMessagesHeard read them; nothing in
// this file resets them, so a second run in one process sees the first run's counts added in.
KscanHeard g_counts;
}  // namespace

// Each counted message returns 0; every other message goes to DefWindowProcW.
LRESULT KscanMainProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_DEVICE_LOST: KscanDeviceLost(); return 0;
    case WM_SCAN_FINISHING: ++g_counts.finishing; return 0;
    case WM_SCAN_FINISHED: ++g_counts.finished; return 0;
    case WM_RESULTS_READY: ++g_counts.resultsReady; return 0;
    case WM_VIEW_FILESADDED: ++g_counts.filesAdded; return 0;
    default: return DefWindowProcW(h, msg, w, l);
  }
}

const KscanHeard& KscanMessagesHeard() { return g_counts; }

void KscanDeviceLost() {
  fprintf(stderr, "kscan: device lost, answered %s\n", KscanAnswerYes() ? "retry" : "stop");
  // With "yes" the run state is left untouched so the scan goes on retrying; only "no" stores
  // kScanStopped.
  if (!KscanAnswerYes()) ScanRunState.store(kScanStopped);
}

void KscanPrepareImageScan(const CString& path, uint64_t sizeBytes) {
  InitFileTypeTables();
  VolumeContext& target = ScanTarget();
  ResetVolumeContext(target);
  target.name = path;
  target.devicePath = path;
  target.sourcePath = path;
  // Integer division drops a trailing partial sector: with kSectorBytes of 512, a 1,000,000-byte
  // image gives 1953 sectors and the last 64 bytes are never scanned.
  target.sectorCount = sizeBytes / kSectorBytes;
  target.deviceSectors = target.sectorCount;
  target.targetKind = kTargetImage;
  target.diskNumber = kImageDiskNumber;
  target.operation = 1;
  // The whole record is reset to the defaults before showWhileScanning is cleared, so no setting
  // from an earlier command carries into this scan.
  DeepScanSettingsRecord() = DeepScanSettings();
  DeepScanSettingsRecord().showWhileScanning = 0;
}

double KscanRunScan(WNDPROC proc, const char16_t* className) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.lpszClassName = className;
  RegisterClassW(&wc);
  HWND main = CreateWindowExW(0, className, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  AppVolumeList().mainWindow = main;
  AppVolumeList().AddListener(main);

  const auto start = std::chrono::steady_clock::now();
  // The state is running before the thread starts, so the scan never sees a stale stopped state.
  ScanRunState.store(kScanRunning);
  std::atomic<bool> readerEnded{false};
  std::thread scan([&] {
    DiskScanAndViewThread(&ScanRunState);
    readerEnded = true;
  });
  // The consumer frees the ring when it closes the scan, and leaves the worker count last.
  while (!readerEnded.load() || ScanBlockRingExists() || WorkerThreadCount() != 0) {
    PumpSentMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  scan.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The volume list drops the handle before the window is destroyed.
  AppVolumeList().mainWindow = nullptr;
  DestroyWindow(main);
  return seconds;
}

bool KscanRunCarve(const std::string& pathText, KscanCarveRun& run) {
  if (!KscanCheckInput(pathText)) return false;
  const CString path(pathText);
  if (!OpenDeviceByPath(path, run.reader, 1)) {
    printf("{\"error\":\"cannot open\",\"path\":\"%s\"}\n", pathText.c_str());
    return false;
  }
  // Rejects images that would give a sector count of 0.
  if (run.reader.sizeBytes < kSectorBytes) {
    printf("{\"error\":\"image smaller than one sector\",\"path\":\"%s\"}\n", pathText.c_str());
    return false;
  }
  KscanPrepareImageScan(path, run.reader.sizeBytes);
  run.sectors = ScanTarget().sectorCount;
  InstallCarvingConsumer();
  SetScanFinishingPauseMs(1);
  run.seconds = KscanRunScan(&KscanMainProc, u"KscanCarveMain");
  run.finishing = g_counts.finishing;
  run.finished = g_counts.finished;

  CollectAllHits(run.hits);
  std::vector<SectorHit> files;
  for (const SectorHit& h : run.hits)
    if (h.kind <= 176) files.push_back(h);
  // A stable sort keeps scan order among hits at one LBA, so the lower_bound below finds the first
  // of them.
  std::stable_sort(files.begin(), files.end(), [](const SectorHit& a, const SectorHit& b) { return a.lba < b.lba; });
  if (run.videoMode) {
    for (size_t i = 0; i < files.size(); ++i) {
      KscanCarvedFile f;
      f.hit = files[i];
      // A found end of size 0 (a drawing whose header states none) is sized like a file without
      // end detection.
      f.endKnown = files[i].endStatus == kHitEndFound && files[i].size != 0;
      f.damaged = IsFileCutAtBreak(files[i].endStatus, files[i].size);
      if (f.endKnown || f.damaged) {
        f.size = files[i].size;
      } else {
        // Worked example: hits at LBA 100 and 140 give the first a size of (140 − 100) ×
        // kSectorBytes, 40 sectors; the last hit runs to the image's end.
        const uint64_t next = i + 1 < files.size() ? files[i + 1].lba : run.sectors;
        f.size = (next - files[i].lba) * kSectorBytes;
      }
      run.files.push_back(f);
    }
    return true;
  }
  // The carved-file view the end stage builds, from the hits as the end stage takes them.
  std::vector<SectorHit> hits;
  CollectResultHits(ScanTarget(), hits);
  std::vector<VolumeContext> result;
  BuildFindFileView(path, hits, result);
  const VolumeContext& view = result.front();
  // Directories, kinds above 176 and records whose LBA matches no file hit are skipped, so only
  // files both the view and the hits hold are listed; the size and damaged mark come from the
  // record, not from the hit.
  for (uint32_t id = 0; id < view.idLimit; ++id) {
    const FileRecord* rec = GetFileRecord(view, id);
    if (rec == nullptr || (rec->flags & kRecDirectory) || rec->typeId > 176) continue;
    const uint64_t lba = rec->lba;
    auto at = std::lower_bound(files.begin(), files.end(), lba, [](const SectorHit& h, uint64_t l) { return h.lba < l; });
    if (at == files.end() || at->lba != lba) continue;
    KscanCarvedFile f;
    f.hit = *at;
    f.size = rec->size;
    f.endKnown = at->endStatus == kHitEndFound && at->size != 0;
    f.damaged = (rec->flags & kRecDamaged) != 0;
    run.files.push_back(f);
  }
  // run.files keeps copies of the values, so every built volume's records can be freed here.
  for (VolumeContext& v : result) FreeAllFileRecords(v);
  // Record ids need not follow LBA order, so the list is sorted again.
  std::stable_sort(run.files.begin(), run.files.end(),
                   [](const KscanCarvedFile& a, const KscanCarvedFile& b) { return a.hit.lba < b.hit.lba; });
  return true;
}

// A carve runs no end stage, which would take the index-entry files the scan kept: they are let
// go here with the hits.
void KscanEndCarve() {
  FreeBlockHitLists();
  ClearIndxFileList();
}
