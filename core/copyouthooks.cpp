/*
 * Holds the installed copy-out services and the state shared by copy jobs (statistics, last save
 * folder, temporary-copy hook, headless dialog) behind one mutex. Each wrapper copies the services
 * under the lock and calls the chosen member after releasing it; a null member gets its headless
 * default. The headless progress dialog takes two calls in order: create records the status word,
 * and run polls it until the job stops or finishes, then clears it so the next job can create one.
 */
#include "core/copyouthooks.h"

#include <mutex>

#include "core/copyout.h"
#include "platform/sync.h"

std::atomic<uint32_t> CopyOutRunning{0};

namespace {

struct ServiceState {
  std::mutex lock;
  CopyOutServices services;
  // The headless dialog: the status word it watches.
  std::atomic<uint32_t>* headlessStatus = nullptr;
  CopyStatisticsValues stats;
  CString lastSaveFolder;
  TempCopyInUseFn inUse = nullptr;
};
ServiceState& State() {
  // Allocated and never destroyed, so calls made while other statics are torn down at exit still
  // find the state.
  static ServiceState& s = *new ServiceState();
  return s;
}

// The copy lets a service run without the lock held, so a service that installs services or reads
// statistics does not deadlock.
CopyOutServices Snapshot() {
  ServiceState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  return s.services;
}

}  // namespace

void SetCopyOutServices(const CopyOutServices& services) {
  ServiceState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  s.services = services;
}

const CopyOutServices& GetCopyOutServices() { return State().services; }

bool CopyOutCreateProgressDlg(std::atomic<uint32_t>* status, void* owner) {
  const CopyOutServices sv = Snapshot();
  if (sv.createProgressDlg) return sv.createProgressDlg(status, owner);
  ServiceState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  // One headless dialog at a time; a second create before the first run has ended fails, as a real
  // dialog's would while one exists.
  if (s.headlessStatus != nullptr || status == nullptr) return false;
  s.headlessStatus = status;
  return true;
}

bool CopyOutRunProgressDlg() {
  const CopyOutServices sv = Snapshot();
  if (sv.runProgressDlg) return sv.runProgressDlg();
  ServiceState& s = State();
  std::atomic<uint32_t>* status = nullptr;
  {
    std::lock_guard<std::mutex> g(s.lock);
    status = s.headlessStatus;
  }
  if (status == nullptr) return false;
  // Polls every 5 ms; any value other than 2 (stopped) or 3 (done) keeps waiting.
  for (;;) {
    const uint32_t v = status->load();
    if (v == kCopyJobStopped || v == kCopyJobDone) break;
    Sleep(5);
  }
  const bool done = status->load() == kCopyJobDone;
  // Cleared only after the word settles, so a create during the wait is still refused.
  std::lock_guard<std::mutex> g(s.lock);
  s.headlessStatus = nullptr;
  return done;
}

void CopyOutPostProgress(const CopyProgress& rec) {
  const CopyOutServices sv = Snapshot();
  if (sv.postProgress) sv.postProgress(rec);
}

uint32_t CopyOutScanRunState() {
  const CopyOutServices sv = Snapshot();
  return sv.scanRunState ? sv.scanRunState() : 2;
}

bool CopyOutScanResultsEnding() {
  const CopyOutServices sv = Snapshot();
  return sv.scanResultsEnding ? sv.scanResultsEnding() : false;
}

int CopyOutPauseScan() {
  const CopyOutServices sv = Snapshot();
  return sv.pauseScan ? sv.pauseScan() : 0;
}

void CopyOutResumeScan() {
  const CopyOutServices sv = Snapshot();
  if (sv.resumeScan) sv.resumeScan();
}

void CopyOutThreadBegin(const CString& name) {
  const CopyOutServices sv = Snapshot();
  if (sv.threadBegin) sv.threadBegin(name);
}

void CopyOutThreadEnd(const CString& name) {
  const CopyOutServices sv = Snapshot();
  if (sv.threadEnd) sv.threadEnd(name);
}

bool CopyOutSaveParamDlg(void* owner, uint32_t files, uint64_t bytes, RecoverOptions& options) {
  const CopyOutServices sv = Snapshot();
  return sv.saveParamDlg ? sv.saveParamDlg(owner, files, bytes, options) : false;
}

void CopyOutSupportSoftDlg(void* owner, const CString& resultText) {
  const CopyOutServices sv = Snapshot();
  if (sv.supportSoftDlg) sv.supportSoftDlg(owner, resultText);
}

uint32_t CopyOutAskFileExists(const CString& path) {
  const CopyOutServices sv = Snapshot();
  const uint32_t answer = sv.askFileExists ? sv.askFileExists(path) : kExistsKeepBoth;
  // Only overwrite and skip pass through; anything else becomes keep-both, and the for-every-file
  // bit is kept. Example: 0x102 gives 0x102, 0x100 (ask for every file) gives 0x103, 7 gives 3.
  const uint32_t choice = answer & ~kExistsForEveryFile;
  const uint32_t known = choice == kExistsOverwrite || choice == kExistsSkip ? choice : kExistsKeepBoth;
  return known | (answer & kExistsForEveryFile);
}

void SetTempCopyInUseHook(TempCopyInUseFn fn) {
  ServiceState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  s.inUse = fn;
}

bool IsTempCopyInUse(const CString& path) {
  TempCopyInUseFn fn = nullptr;
  {
    ServiceState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    fn = s.inUse;
  }
  return fn ? fn(path) : false;
}

CopyStatisticsValues GetCopyStatistics() {
  ServiceState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  return s.stats;
}

void ResetCopyStatistics() {
  ServiceState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  s.stats = CopyStatisticsValues();
}

// Totals grow with each job, while the last-job values are replaced, so lastFiles shows only this
// job.
void UpdateCopyStatistics(uint32_t files, uint64_t bytes, uint32_t failed, uint32_t result) {
  ServiceState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  s.stats.totalBytes += bytes;
  s.stats.totalFiles += files;
  s.stats.lastBytes = bytes;
  s.stats.lastFiles = files;
  s.stats.lastFailed = failed;
  s.stats.lastResult = result;
}

CString GetLastSaveFolder() {
  ServiceState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  return s.lastSaveFolder;
}

void SetLastSaveFolder(const CString& folder) {
  ServiceState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  s.lastSaveFolder = folder;
}
