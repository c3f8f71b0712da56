#include "deepscan/scanstatesave.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <new>
#include <vector>

#include "app/folderproblem.h"
#include "app/settings.h"
#include "base/heap.h"
#include "base/log.h"
#include "core/diskreader.h"
#include "deepscan/blockqueue.h"
#include "deepscan/carvingconsumer.h"
#include "deepscan/deepscanstate.h"
#include "deepscan/pendingwindow.h"
#include "deepscan/progressdlg.h"
#include "deepscan/savedhitdisk.h"
#include "deepscan/scansaveoffer.h"
#include "deepscan/videoscan.h"
#include "parsefilesystem/exfat/exfatdirhitinfo.h"
#include "parsefilesystem/parsefat/fatdirhitinfo.h"
#include "parsefilesystem/parsentfs/indxrecord.h"
#include "platform/hooks.h"
#include "platform/thread.h"
#include "platform/userdirs.h"
#include "scanbase/scanhitstore.h"
#include "scanbase/scanprogress.h"
#include "scanbase/scanrun.h"
#include "scansave/diskfingerprint.h"
#include "scansave/scansaveidx.h"
#include "scansave/scanstatefile.h"

// The data file stores these summaries byte for byte.
static_assert(sizeof(FatDirHitInfo) == kFatDirHitInfoBytes);
static_assert(sizeof(ExfatDirHitInfo) == kExfatDirHitInfoBytes);
static_assert(offsetof(ExfatDirHitInfo, entryCount) == kExfatDirHitEntryCountAt);

namespace {

constexpr unsigned kReportLoadScanState = 28;
constexpr unsigned kStatusTag = 2112;

// Why the last save failed: the folder it was to go to and the errno; set by the worker, read
// by the window that shows the outcome (possibly after it stopped waiting for the worker).
// The outcome of the last save job: where it could not write and why, or the file it wrote.
struct SaveFailure {
  std::mutex lock;
  CString folder;
  int error = 0;
  CString saved;
};
SaveFailure& TheSaveFailure() {
  static SaveFailure& f = *new SaveFailure;
  return f;
}
void SetSavedPath(const CString& path) {
  SaveFailure& f = TheSaveFailure();
  std::lock_guard<std::mutex> g(f.lock);
  f.saved = path;
}
void SetSaveFailure(const CString& folder, int error) {
  SaveFailure& f = TheSaveFailure();
  std::lock_guard<std::mutex> g(f.lock);
  f.folder = folder;
  f.error = error;
  if (!folder.IsEmpty() || error != 0) f.saved.Empty();
}

void PostCount(uint32_t kind, uint32_t done, uint32_t total) {
  ScanProgress p = MakeScanProgress(kind);
  p.count.done = done;
  p.count.total = total;
  PostScanProgress(p);
}
void PostSaving(uint32_t done, uint32_t total) { PostCount(kProgressSaveState, done, total); }
void PostLoading(uint32_t done, uint32_t total) { PostCount(kProgressReadState, done, total); }

// Frees the details of hits that were not handed to the hit lists.
void FreeHits(std::vector<SectorHit>& hits, size_t from) {
  for (size_t i = from; i < hits.size(); ++i) FreeSectorInfo(hits[i]);
  hits.clear();
}

struct StoreStop {
  const std::atomic<uint32_t>* state;
  size_t asked = 0;  // hits looked at before the stop
};

SavedScanLoad LoadCore(std::atomic<uint32_t>* state, const CString& path, SavedHitDiskCheck* checkOut);

// A state of another disk, or a damaged one, is refused with its own message; the scan then
// starts afresh.
int LoadSavedScan(std::atomic<uint32_t>* state) {
  CString path;
  if (!ChooseScanSaveToLoad(ScanTarget(), path)) return 0;
  switch (LoadCore(state, path, nullptr)) {
    case SavedScanLoad::kLoaded: return 1;
    case SavedScanLoad::kOtherDisk: case SavedScanLoad::kDamaged: return 0;
    default: return -1;
  }
}

bool SaveCurrentScanState() { return SaveScanState(); }

}  // namespace

bool WriteCurrentScanState(const CString& path, std::vector<uint8_t>* savedMap) {
  const VolumeContext target = ScanTarget();
  ScanStateHeader header;
  header.identity = target.diskModel.View();
  header.hasFingerprint = TakeDiskFingerprint(target, header.fingerprint);
  header.elapsedSeconds = ScanSecondsToSave();
  CopyScanBlockMap(header.blockMap);
  header.nextLba = NextSequentialBlock();
  header.regionStart = ScanRange().firstBlock;
  header.regionEnd = ScanRange().lastBlock;

  // A scan stopped part-way leaves files whose end detection waits for later blocks; that state
  // lives in memory only. The saved scan resumes at the block where the earliest of them starts:
  // from there on the blocks count as unread and their hits are left out, so those files are
  // carved again exactly as an uninterrupted scan carves them.
  const uint64_t pending = EarliestPendingStartLba();
  const uint64_t resumeBlock = pending == UINT64_MAX ? UINT64_MAX : pending >> kHitBlockShift;
  for (uint64_t b = resumeBlock; b < header.blockMap.size(); ++b) header.blockMap[size_t(b)] = kBlockUnread;
  if (savedMap != nullptr) *savedMap = header.blockMap;

  // The scan is paused or ended: nothing changes the lists meanwhile, and the guard keeps it so.
  HitListsReadGuard hitsGuard;
  std::vector<SectorHit> hits;
  CollectAllHits(hits);
  if (resumeBlock != UINT64_MAX)
    std::erase_if(hits, [&](const SectorHit& h) { return (h.lba >> kHitBlockShift) >= resumeBlock; });
  // The video mode's sample starts of the blocks kept: the rebuild of cut videos needs them, and
  // only a read of every block finds them again.
  header.videoSampleStarts = CopyVideoSampleStarts();
  if (resumeBlock != UINT64_MAX)
    std::erase_if(header.videoSampleStarts,
                  [&](uint64_t p) { return (p / kSectorBytes >> kHitBlockShift) >= resumeBlock; });
  std::lock_guard<std::mutex> recordsGuard(IndxFileListLock());
  const ScanStateResult r = WriteScanStateFile(path, header, hits, IndxFileList(), &PostSaving);
  if (r != ScanStateResult::kOk) WriteLog(u"Scan state not written: " + path);
  return r == ScanStateResult::kOk;
}

UINT SaveDiskScanDataThread(LPVOID param) {
  auto* status = static_cast<std::atomic<uint32_t>*>(param);
  OnThreadBegin(u"SaveDiskScanDataThread");
  SetSaveFailure(CString(), 0);
  SetSavedPath(CString());
  ClearLastFileError();
  const CString folder = GetScanSaveFolder();
  CString path;
  bool ok = !folder.IsEmpty() && MakeUserFolder(folder);
  int failedErrno = ok ? 0 : errno;
  ok = ok && MakeScanSaveFileName(path);
  // The data file comes first: an index entry is only ever written for a whole file.
  // The list's share scanned is that of the map the file holds: blocks after a file still waiting
  // for its end are read again by a resume, and a resumed scan counts them as not scanned.
  std::vector<uint8_t> savedMap;
  ok = ok && WriteCurrentScanState(path, &savedMap);
  if (ok) {
    ScanSaveSource src;
    src.target = ScanTarget();
    src.regionStart = ScanRange().firstBlock;
    src.regionEnd = ScanRange().lastBlock;
    src.blockMap = savedMap.data();
    src.blockMapBytes = savedMap.size();
    src.blockReads = BlockReads.load();
    src.blockReadFailures = BlockReadFailures.load();
    if (!AppendScanSaveEntry(path, src)) {
      ScanSaveEntry probe;
      // A path the index cannot hold is the reason, not anything the folder shows.
      if (!FillScanSaveEntry(probe, path, src)) failedErrno = ENAMETOOLONG;
      WriteLog(u"Scan state removed: its index entry could not be written");
      unlink(path.ToUtf8().c_str());
      ok = false;
    }
  }
  if (ok) SetSavedPath(path);
  if (!ok && !folder.IsEmpty()) {
    if (failedErrno == 0) failedErrno = LastFileError();
    failedErrno = FolderWriteProblem(folder, failedErrno);
    SetSaveFailure(folder, failedErrno);
    WriteLog(FormatCString(u"Scan not saved in %s: errno %d", folder, failedErrno));
  }
  status->store(ok ? kJobDone : kJobStopped);
  OnThreadEnd(u"SaveDiskScanDataThread");
  return 0;
}

void ForgetLastScanSave() {
  SetSaveFailure(CString(), 0);
  SetSavedPath(CString());
}

bool SaveScanState() {
  ForgetLastScanSave();
  auto* status = new (AllocMem(sizeof(std::atomic<uint32_t>), kStatusTag)) std::atomic<uint32_t>(kJobRunning);
  if (!CreateProgressDlg(status, nullptr)) {
    FreeMem(status);
    return false;
  }
  if (AfxBeginThread(&SaveDiskScanDataThread, status) == nullptr) status->store(kJobStopped);
  const bool done = RunProgressDlg();
  // After a stop the worker still writes to the end and stores its status: the word stays.
  if (done) FreeMem(status);
  return done;
}

CString ScanSaveFailureText(const char16_t* plainKey) {
  SaveFailure& f = TheSaveFailure();
  std::lock_guard<std::mutex> g(f.lock);
  if (f.folder.IsEmpty()) return GetLangStr(plainKey);
  return FolderProblemMessage(u"SaveScanErrIn", f.folder, f.error);
}

CString LastSavedScanFile() {
  SaveFailure& f = TheSaveFailure();
  std::lock_guard<std::mutex> g(f.lock);
  return f.saved;
}

bool ChooseScanSaveToLoad(const VolumeContext& target, CString& path) {
  if (!target.scanStateFile.IsEmpty()) {
    path = target.scanStateFile;
    return true;
  }
  std::vector<ScanSaveEntry> list;
  if (!LoadScanSaveIndex(list)) return false;
  SortScanSaveEntries(list);
  uint32_t at = 0;
  if (!FindSaveForTarget(list, target, at)) return false;
  if (!ShowMessageBox(GetLangStr(u"UseSaveData"), GetLangStr(u"Yes"), GetLangStr(u"No"))) return false;
  path = EntryText(list[at].dataPath);
  return true;
}

bool SavedScanFitsTarget(const CString& path, const VolumeContext& target) {
  bool present = false;
  DiskFingerprint saved, now;
  if (ReadScanStateFingerprint(path, present, saved) != ScanStateResult::kOk || !present) return true;
  // A target that cannot be read now cannot be told apart; the load finds out on its own.
  if (!TakeDiskFingerprint(target, now) || FingerprintsMatch(saved, now)) return true;
  WriteLog(u"Scan state of another disk refused: " + path);
  ShowMessageBox(GetLangStr(u"SaveDataOtherDisk"));
  return false;
}

bool LoadDiskScanDataCore(std::atomic<uint32_t>* state, const CString& path) {
  return LoadCore(state, path, nullptr) == SavedScanLoad::kLoaded;
}

SavedScanLoad LoadSavedScanState(std::atomic<uint32_t>* state, const CString& path, SavedHitDiskCheck* check) {
  return LoadCore(state, path, check);
}

namespace {

// Holds the loaded hits to the target's disk as it is now (savedhitdisk.h). A disk that cannot
// be opened is not looked at: the scan that follows reads nothing of it either.
SavedHitDiskCheck CheckLoadedHits(std::atomic<uint32_t>* state, const VolumeContext& target,
                                  std::vector<SectorHit>& hits) {
  SavedHitDiskCheck check;
  DiskReader reader;
  if (!OpenVolumeDevice(target, reader)) {
    WriteLog(u"Scan state: the disk cannot be opened; its findings are not checked against it");
    return check;
  }
  const SectorSource read = [&reader](uint8_t* dst, uint64_t lba, uint32_t count) {
    return reader.ReadSectors(dst, lba, count) != 0;
  };
  check = CheckSavedHitsOnDisk(hits, read, TargetEndLba(target), state, &PostLoading);
  WriteLogFmt(u"Scan state checked against the disk: %u hits, %u no longer start there, %u do not end there, "
              u"%u unreadable, %u not checked at their end",
              check.checked, check.startGone, check.endGone, check.unreadable, check.unchecked);
  return check;
}

SavedScanLoad LoadCore(std::atomic<uint32_t>* state, const CString& path, SavedHitDiskCheck* checkOut) {
  SendEventReport(kReportLoadScanState, u"LoadDiskScanDataCore begin", true);
  // A scan that does not resume a save starts its clock at 0.
  ScanCarriedSeconds.store(0);
  const VolumeContext target = ScanTarget();
  // Same model and size is not the same disk: the state's sectors must be this disk's.
  if (!SavedScanFitsTarget(path, target)) {
    SendEventReport(kReportLoadScanState, u"LoadDiskScanDataCore end", true);
    return SavedScanLoad::kOtherDisk;
  }
  const uint64_t deviceBlocks = DeviceBlockCount(target.deviceSectors);
  LoadedScanState loaded;
  const ScanStateResult r =
      LoadScanStateFile(path, deviceBlocks + 1, state, loaded, &PostLoading, target.deviceSectors);
  // A file whose items or records do not fit it (cut short), that holds findings no scan of
  // this disk makes, or that goes on past its lists (a list blanked by a save cut short) is not
  // the scan that was saved: taking the rest would list files that are not on the disk, or mark
  // blocks handled whose findings are lost (the files of records cut off would never be found
  // again). Nothing of it is taken, and the user is told.
  if (r == ScanStateResult::kDamaged || (loaded.hitsComplete && loaded.Damaged())) {
    WriteLogFmt(u"Scan state damaged (%u hits and %u records refused%s%s): %s", loaded.refusedHits,
                loaded.refusedRecords, loaded.unexplainedTail ? u", bytes after its lists" : u"",
                r == ScanStateResult::kDamaged ? u", cut short" : u"", path.GetString());
    ShowMessageBox(GetLangStr(u"SaveDataDamaged"));
    SendEventReport(kReportLoadScanState, u"LoadDiskScanDataCore end", true);
    return SavedScanLoad::kDamaged;
  }
  // A file said to be whole is only taken as such while the disk still holds it where the state
  // says: one changed bit of a saved LBA or size would list another file's bytes as a whole file.
  // Where many no longer match, the state is not of this disk as it is now, and is refused as a
  // damaged one is.
  SavedHitDiskCheck check;
  if (loaded.hitsComplete) check = CheckLoadedHits(state, target, loaded.hits);
  if (checkOut != nullptr) *checkOut = check;
  if (TooManyMismatched(check)) {
    WriteLogFmt(u"Scan state refused: %u of %u findings no longer match the disk: %s", check.Mismatched(),
                check.checked, path.GetString());
    ShowMessageBox(GetLangStr(u"SaveDataDamaged"));
    SendEventReport(kReportLoadScanState, u"LoadDiskScanDataCore end", true);
    return SavedScanLoad::kDamaged;
  }
  bool ok = false;
  if (loaded.hitsComplete && !check.stopped) {
    // The map covers the device whatever the file held. Only handled blocks stay handled: a
    // block taken but never handled must be read again, or its data would never be examined.
    AllocBlockStateMap(deviceBlocks);
    uint8_t* map = BlockStateBytes();
    const size_t n = std::min<size_t>(loaded.header.blockMap.size(), size_t(deviceBlocks));
    for (size_t b = 0; b < n && map != nullptr; ++b)
      map[b] = loaded.header.blockMap[b] == kBlockHandled ? kBlockHandled : kBlockUnread;

    // The lists take the hits block by block; a file may hold them in any order, and hits
    // beyond the device have no list.
    std::vector<SectorHit>& hits = loaded.hits;
    const uint64_t lists = BlockHitListCount();
    size_t kept = 0;
    for (SectorHit& h : hits) {
      if ((h.lba >> kHitBlockShift) < lists) hits[kept++] = h;
      else FreeSectorInfo(h);
    }
    hits.resize(kept);
    std::stable_sort(hits.begin(), hits.end(), [](const SectorHit& a, const SectorHit& b) {
      return (a.lba >> kHitBlockShift) < (b.lba >> kHitBlockShift);
    });
    StoreStop stop{state};
    ok = StoreHitsByBlockUntil(hits, [](void* c) {
      auto* s = static_cast<StoreStop*>(c);
      if (s->state != nullptr && s->state->load() == kScanStopped) return true;
      ++s->asked;
      return false;
    }, &stop);
    FreeHits(hits, ok ? hits.size() : stop.asked);

    if (ok) AddVideoSampleStarts(loaded.header.videoSampleStarts);

    // The records read (all of them, or those before a stop) replace the list.
    {
      std::lock_guard<std::mutex> g(IndxFileListLock());
      std::vector<ListedFileRecord>& list = IndxFileList();
      for (FileRecord& rec : list) FreeFileRecord(rec);
      list = std::move(loaded.records);
      loaded.records.clear();
    }
    // Only a stop ends the records early here: those read so far replace the list.
    if (r != ScanStateResult::kOk) WriteLog(u"Scan state records not read whole: " + path);
  }
  if (ok) {
    // The clock of the resumed scan goes on from the time the save had run.
    ScanCarriedSeconds.store(loaded.header.elapsedSeconds);
    WriteLog(u"Scan state loaded: " + path);
    if (check.Mismatched() != 0)
      ShowMessageBox(FormatCString(GetLangStr(u"SaveDataChanged").View(), check.Mismatched()));
  }
  SendEventReport(kReportLoadScanState, u"LoadDiskScanDataCore end", true);
  return ok ? SavedScanLoad::kLoaded : SavedScanLoad::kFailed;
}

}  // namespace

bool ReadSavedScanResume(const CString& path, const VolumeContext& target, SavedScanResume& out) {
  BufferedScanFile f;
  if (!f.OpenRead(path)) return false;
  ScanStateHeader header;
  const uint64_t deviceBlocks = DeviceBlockCount(target.deviceSectors);
  if (ReadScanStateHeader(f, deviceBlocks + 1, header) != ScanStateResult::kOk) return false;
  uint64_t end = 0;
  if (__builtin_add_overflow(target.firstLba, target.sectorCount, &end)) end = UINT64_MAX;
  // Every block that holds a sector of the range, as the resumed scan reads them; the map's
  // bytes past its end count as not handled, as the load takes them.
  const uint64_t firstBlock = target.firstLba >> kHitBlockShift;
  const uint64_t partial = (end & (kScanBlockSectors - 1)) != 0 ? 1 : 0;
  const uint64_t endBlock = std::min(deviceBlocks, (end >> kHitBlockShift) + partial);
  uint64_t resume = UINT64_MAX;
  for (uint64_t b = firstBlock; b < endBlock && resume == UINT64_MAX; ++b) {
    if (b >= header.blockMap.size() || header.blockMap[size_t(b)] != kBlockHandled) resume = b;
  }
  out.resumeLba = resume == UINT64_MAX ? end : std::max(target.firstLba, resume << kHitBlockShift);
  // Counted as the saved-scan list counts it, so that both say one figure of the scan.
  out.donePercent = HandledRangePercent(header.blockMap.data(), header.blockMap.size(), target.firstLba,
                                        target.sectorCount, deviceBlocks);
  return true;
}

void InstallScanStateFiles() {
  SetScanStateSaver(&SaveCurrentScanState);
  SetScanStateLoadHook(&LoadSavedScan);
}
