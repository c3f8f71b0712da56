#include "deepscan/scansaveoffer.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/runvalues.h"
#include "app/settings.h"
#include "base/log.h"
#include "core/diskreader.h"
#include "deepscan/deepscanstate.h"
#include "deepscan/scanstatesave.h"
#include "platform/blockstack.h"
#include "platform/fileio.h"
#include "platform/hooks.h"
#include "platform/machine.h"
#include "platform/storage.h"
#include "scanbase/scanprogress.h"
#include "scanbase/scanrun.h"
#include "scansave/scansaveidx.h"

namespace {

constexpr unsigned kReportScanMinutes = 22;

std::atomic<ScanStateSaver> g_saver{nullptr};
std::atomic<int64_t> g_minSeconds{kSaveOfferMinSeconds};
std::atomic<uint64_t> g_minSectors{kSaveOfferMinSectors};
std::atomic<bool> g_skipOffer{false};
std::atomic<bool> g_savedAtEnd{false};
// The seconds the end-of-scan offer took when it asked; -1 while it is not asking.
std::atomic<int64_t> g_askedSeconds{-1};

// The host path behind a program device path: a described or sysfs disk for
// "\\.\PhysicalDriveN", the disk holding a lettered drive for "\\.\X:" (a save anywhere on that
// disk counts), else the path itself (an image file or a block device).
bool HostPathOf(const CString& devicePath, std::string& host) {
  int index = -1;
  char16_t letter = 0;
  if (ParseDriveLetterPath(devicePath, &letter)) {
    StorageDriveExtent ext;
    if (!QueryDriveExtent(letter, &ext) || ext.diskIndex < 0) return false;
    index = ext.diskIndex;
  } else if (!ParsePhysicalDrivePath(devicePath, &index)) {
    host = devicePath.ToUtf8();
    return !host.empty();
  }
  for (const StorageDiskEntry& d : ListStorageDisks()) {
    if (d.index == index) {
      host = d.hostPath;
      return !host.empty();
    }
  }
  return false;
}

bool SameFileIn(const std::vector<struct stat>& files, const struct stat& st) {
  for (const struct stat& f : files)
    if (f.st_dev == st.st_dev && f.st_ino == st.st_ino) return true;
  return false;
}

bool LinuxSaveFolderOnDevice(const CString& folder, const VolumeContext& target) {
  std::string host;
  if (!HostPathOf(target.devicePath, host)) return true;
  struct stat src {};
  if (stat(host.c_str(), &src) != 0) return true;
  if (!S_ISREG(src.st_mode) && !S_ISBLK(src.st_mode)) return true;

  // The folder, or its nearest existing ancestor (the save creates what is missing).
  std::string path = folder.ToUtf8();
  struct stat dst {};
  for (int up = 0; up < 64; ++up) {
    if (!path.empty() && stat(path.c_str(), &dst) == 0) break;
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || path.empty()) return true;
    path = slash == 0 ? "/" : path.substr(0, slash);
    if (up == 63) return true;
  }
  const FolderStorage under = StorageOfFileSystem(dst.st_dev, ReadMountInfo());
  // An image file changes only through a file system kept in it (mounted by a FUSE driver
  // straight from the file, or through a loop device over it).
  // A file system mounted from a file since renamed or removed may be kept in this image.
  if (S_ISREG(src.st_mode)) return under.sourceGone || SameFileIn(under.files, src);
  if (dst.st_dev == src.st_rdev) return true;
  // A folder whose disk cannot be traced may lie on the scanned device: no offer.
  if (under.untraced) return true;
  // A tmpfs or a network share lies on no disk.
  if (under.blockDirs.empty() && under.files.empty()) return false;
  const std::string device = SysfsBlockDir(src.st_rdev);
  if (device.empty()) return true;
  for (const std::string& u : under.blockDirs)
    if (BlockDirsRelated(u, device)) return true;
  // A loop device: a file system kept in its file, however it was mounted.
  std::vector<std::string> dirs;
  CollectUnderlyingBlockDirs(device, dirs);
  for (const std::string& d : dirs) {
    struct stat backing;
    if (LoopBackingFile(d, &backing) && SameFileIn(under.files, backing)) return true;
  }
  return false;
}

std::atomic<SaveFolderDeviceQuery> g_query{&LinuxSaveFolderOnDevice};

}  // namespace

void SetScanStateSaver(ScanStateSaver saver) { g_saver.store(saver); }

void SetScanSaveOfferMinimum(int64_t seconds, uint64_t sectors) {
  g_minSeconds.store(seconds);
  g_minSectors.store(sectors);
}

void SetSaveFolderDeviceQuery(SaveFolderDeviceQuery query) {
  g_query.store(query != nullptr ? query : &LinuxSaveFolderOnDevice);
}

bool SaveFolderOnScannedDevice(const CString& folder, const VolumeContext& target) {
  return g_query.load()(folder, target);
}

bool CanOfferScanSave() {
  const VolumeContext target = ScanTarget();
  if (SaveFolderOnScannedDevice(GetScanSaveFolder(), target)) {
    WriteLog(u"Scan save not offered: the save folder lies on the scanned device");
    return false;
  }
  return true;
}

uint32_t ScanSecondsToSave() {
  const int64_t asked = g_askedSeconds.load();
  return asked >= 0 ? uint32_t(asked) : WithCarriedSeconds(ScanElapsedSeconds());
}

void SkipNextScanSaveOffer() { g_skipOffer.store(true); }
void ClearScanSaveOfferSkip() { g_skipOffer.store(false); }

bool ScanSavedAtItsEnd() { return g_savedAtEnd.load(); }
void ForgetScanSavedAtItsEnd() { g_savedAtEnd.store(false); }

void AskSaveScanData() {
  g_savedAtEnd.store(false);
  if (g_skipOffer.exchange(false)) return;
  if (IsAppExiting()) return;
  const int64_t now = ScanClockNow();
  if (ScanPauseFlag.load() != 0) {
    // The running pause counts; its start moves to now so that a later resume adds the rest only.
    const int64_t paused = now - ScanPauseStartTime();
    if (paused > 0) ScanPausedSeconds.fetch_add(uint32_t(paused > int64_t(UINT32_MAX) ? UINT32_MAX : paused));
    SetScanPauseStartTime(now);
  }
  const int64_t net = now - ScanStartTime.load() - int64_t(ScanPausedSeconds.load());
  if (net < g_minSeconds.load()) return;
  if (!CanOfferScanSave()) return;
  SendEventReport(kReportScanMinutes, FormatCString(u"Scan minute: %u", uint32_t(net / 60)), true);

  uint64_t handled = 0;
  const uint64_t blocks = BlockStateCount();
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint8_t s = GetBlockState(b);
    if (s == kBlockTaken) SetBlockState(b, kBlockUnread);
    else if (s == kBlockHandled) ++handled;
  }
  if (handled * kScanBlockSectors < g_minSectors.load()) return;

  const ScanStateSaver saver = g_saver.load();
  if (saver == nullptr) {
    WriteLog(u"Scan save not offered: no scan-state writer");
    return;
  }
  const int64_t session = std::clamp<int64_t>(net, 0, UINT32_MAX);
  g_askedSeconds.store(WithCarriedSeconds(uint32_t(session)));
  if (ShowMessageBox(GetLangStr(u"IfSaveScanData"), GetLangStr(u"Yes"), GetLangStr(u"No"))) {
    if (saver()) g_savedAtEnd.store(true);
    else ShowMessageBox(ScanSaveFailureText(u"SaveScanDataFailed"));
  }
  g_askedSeconds.store(-1);
}
