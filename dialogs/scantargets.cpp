// The choosers of the scan-target panel's buttons, the targets they make, and the lookup that
// turns the selected element back into a target when a scan starts.
#include "dialogs/scantargets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "app/settings.h"
#include "base/textutil.h"
#include "core/diskreader.h"
#include "dialogs/devpanel.h"
#include "platform/afx/afxfiledlg.h"
#include "platform/afx/afxwin.h"
#include "platform/hooks.h"
#include "platform/storage.h"
#include "platform/textconv.h"
#include "skin/wndhelpers.h"

namespace {

TargetChooserHooks& Hooks() {
  static TargetChooserHooks& h = *new TargetChooserHooks();
  return h;
}

// The pickers of the window layer, for hooks a caller left empty.
bool PickFolder(const CString& title, CString& path) {
  if (Hooks().browseForFolder) return Hooks().browseForFolder(title, path);
  return BrowseForFolder(&path, title);
}

bool PickFile(CString& path) {
  if (Hooks().openFile) return Hooks().openFile(path);
  CFileDialog dlg(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, nullptr);
  if (dlg.DoModal() != IDOK) return false;
  path = dlg.GetPathName();
  return true;
}

bool SameNoCase(const CString& a, const CString& b) {
  CString x = a, y = b;
  x.MakeUpper();
  y.MakeUpper();
  return x == y;
}

char16_t UpperUnit(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

// The kind-1 entry of the letter, or null.
const VolumeContext* DriveOfLetter(const std::vector<VolumeContext>& targets, char16_t letter) {
  for (const VolumeContext& e : targets) {
    if (e.targetKind == kTargetDrive && UpperUnit(e.driveLetter) == UpperUnit(letter)) return &e;
  }
  return nullptr;
}

// The path with links followed and "." and ".." resolved, as the mount table gives its mount
// points; as it is when the system cannot resolve it (a described machine's folders need not
// exist).
std::string ResolvedPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string out(real);
  free(real);
  return out;
}

// Whether the folder lies in the file system mounted at the mount point: a folder below it may
// be the mount point of another file system that no listed drive holds. Taken as true when
// either cannot be looked at.
bool InMountedFileSystem(const std::string& folder, const std::string& mount) {
  struct stat a{}, b{};
  if (::stat(folder.c_str(), &a) != 0 || ::stat(mount.c_str(), &b) != 0) return true;
  return a.st_dev == b.st_dev;
}

// The names of the host path below the mount point, joined by backslashes as the volume's own
// paths are.
CString PathBelowMount(const std::string& path, const std::string& mount) {
  CString out;
  size_t at = mount == "/" ? 0 : mount.size();
  while (at < path.size()) {
    while (at < path.size() && path[at] == '/') ++at;
    const size_t end = std::min(path.find('/', at), path.size());
    if (end > at) {
      if (!out.IsEmpty()) out += u'\\';
      out += CString(std::string_view(path).substr(at, end - at));
    }
    at = end;
  }
  return out;
}

// The kind-1 entry whose mount point is the longest that holds the host path, and the folder's
// path inside that drive's volume.
const VolumeContext* DriveHoldingHostPath(const std::vector<VolumeContext>& targets, const std::string& given,
                                          CString& inVolume) {
  const std::string path = ResolvedPath(given);
  const VolumeContext* best = nullptr;
  std::string bestMount;
  for (const VolumeContext& e : targets) {
    if (e.targetKind != kTargetDrive || e.driveLetter == 0) continue;
    std::string mount = DriveMountPoint(e.driveLetter);
    if (mount.empty()) continue;
    while (mount.size() > 1 && mount.back() == '/') mount.pop_back();
    const bool holds = mount == "/" || path == mount ||
                       (path.size() > mount.size() && path.compare(0, mount.size(), mount) == 0 && path[mount.size()] == '/');
    if (!holds) continue;
    if (!best || mount.size() > bestMount.size()) best = &e, bestMount = mount;
  }
  if (!best || !InMountedFileSystem(path, bestMount)) return nullptr;
  inVolume = PathBelowMount(path, bestMount);
  return best;
}

}  // namespace

void SetTargetChooserHooks(const TargetChooserHooks& hooks) { Hooks() = hooks; }
const TargetChooserHooks& GetTargetChooserHooks() { return Hooks(); }

void ShowPlainMessage(const CString& text) {
  if (Hooks().plainMessage) Hooks().plainMessage(text);
  else ShowMessageBox(text);  // the program's one box, as every other notice
}

void ParseAreaName(uint32_t& kind, CString& name, uint64_t& firstLba) {
  int at = name.Find(u'<');
  uint32_t k = 2;
  if (at <= 0) {
    at = name.Find(u'>');
    k = 3;
  }
  if (at <= 0) return;
  const std::string digits = name.Mid(at + 1).ToUtf8();
  kind = k;
  name = name.Left(at);
  // "%llu": leading digits only, 0 for none.
  firstLba = strtoull(digits.c_str(), nullptr, 10);
}

std::string DriveMountPoint(char16_t letter) { return StorageDriveMountPoint(letter); }

CString TargetNameWithDisk(const VolumeContext& target) {
  const bool volume = target.targetKind == kTargetDrive || target.targetKind == kTargetArea ||
                      target.targetKind == kTargetPartition;
  // Numbers from 64 up name no listed disk (an image file, a drive of an unknown disk).
  if (!volume || target.diskNumber >= 64 || target.name.IsEmpty()) return target.name;
  return FormatCString(GetLangStr(u"NameOnDisk").View(), target.name,
                       FormatCString(GetLangStr(u"PartOnDisk").View(), target.diskNumber));
}

int ResolveFolderTarget(const std::vector<VolumeContext>& targets, const CString& path, VolumeContext& out,
                        const CString& refusal) {
  const VolumeContext* found = nullptr;
  CString inVolume;
  if (path.GetLength() > 2) {
    CString upper = path;
    upper.MakeUpper();
    if (upper == CString(u"ALLRECYCLEBIN")) {
      found = DriveOfLetter(targets, u'C');
      for (const VolumeContext& e : targets) {
        if (!found && e.targetKind == kTargetDrive) found = &e;
      }
    } else if (path[0] == u'/') {
      found = DriveHoldingHostPath(targets, path.ToUtf8(), inVolume);
    } else if (path[1] == u':') {
      found = DriveOfLetter(targets, path[0]);
      inVolume = path.Mid(2);
      inVolume.Replace(u"/", u"\\");
      inVolume.Trim(u"\\");
    }
  }
  if (!found) {
    ShowPlainMessage(refusal.IsEmpty() ? GetLangStr(u"SelInvalidScanDir") : refusal);
    return 0;
  }
  out = *found;
  out.folderInVolume = inVolume;
  return 1;
}

int MakeFolderTarget(const std::vector<VolumeContext>& targets, uint32_t kind, const CString& path, VolumeContext& out,
                     const CString& refusal) {
  if (!ResolveFolderTarget(targets, path, out, refusal)) return 0;
  // The scan keeps to the folder only when the target says it is one: the volume alone would
  // be scanned whole.
  out.targetKind = kind;
  out.sourcePath = path;
  if (kind == kTargetDesktop) out.name = GetLangStr(u"Desktop");
  return 1;
}

int PickFolderTarget(const std::vector<VolumeContext>& targets, VolumeContext& out) {
  CString path;
  if (!PickFolder(GetLangStr(u"SelPath"), path) || path.IsEmpty()) return 0;
  return MakeFolderTarget(targets, kTargetFolder, path, out);
}

CString DesktopFolderPath() {
  const char* home = getenv("HOME");
  const std::string homeDir = home ? home : "";
  if (const char* d = getenv("XDG_DESKTOP_DIR"); d && *d) return CString(std::string_view(d));
  const char* cfg = getenv("XDG_CONFIG_HOME");
  const std::string dirs = (cfg && *cfg ? std::string(cfg) : homeDir + "/.config") + "/user-dirs.dirs";
  std::ifstream in(dirs);
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DESKTOP_DIR=\"";
    if (line.rfind(key, 0) != 0) continue;
    std::string v = line.substr(key.size());
    if (!v.empty() && v.back() == '"') v.pop_back();
    if (v.rfind("$HOME", 0) == 0) v = homeDir + v.substr(5);
    if (!v.empty()) return CString(std::string_view(v));
  }
  return CString(std::string_view(homeDir + "/Desktop"));
}

int MakeDesktopTarget(const std::vector<VolumeContext>& targets, VolumeContext& out) {
  const CString desktop = DesktopFolderPath();
  // The user chose no folder here: the message names the Desktop and where it is.
  return MakeFolderTarget(targets, kTargetDesktop, desktop, out,
                          FormatCString(GetLangStr(u"DesktopNotListed").View(), desktop));
}

int MakeRecycleBinTarget(const std::vector<VolumeContext>& targets, VolumeContext& out) {
  if (!ResolveFolderTarget(targets, u"AllRecycleBin", out)) return 0;
  out.name = GetLangStr(u"RecycleBin");
  out.targetKind = kTargetRecycleBin;
  out.sourcePath = u"AllRecycleBin";
  return 1;
}

int CheckDiskImageFile(const CString& path, VolumeContext& out) {
  const std::string host = path.ToUtf8();
  const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st{};
  const bool ok = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (fd >= 0) ::close(fd);
  if (!ok) {
    ShowMessageBox(GetLangStr(u"OpenFileFailed"));
    return 0;
  }
  const uint64_t length = uint64_t(st.st_size);
  if ((length & ~((1ull << 20) - 1)) < kMinImageBytes) {
    ShowMessageBox(GetLangStr(u"ImgTooSmall"));
    return 0;
  }
  ResetVolumeContext(out);
  out.targetKind = kTargetImage;
  out.diskNumber = kImageDiskNumber;
  int cut = -1;
  for (int i = 0; i < path.GetLength(); ++i) {
    if (path[i] == u'\\' || path[i] == u'/') cut = i;
  }
  const CString fileName = (cut > 0 && cut < path.GetLength() - 1) ? path.Mid(cut + 1) : path;
  out.diskModel = fileName;
  out.name = fileName;
  out.devicePath = path;
  out.sourcePath = path;
  out.removable = (length & ~((1ull << 30) - 1)) < kRemovableImageBytes ? 1 : 0;
  out.deviceSectors = length / 512;
  out.sectorCount = length / 512;
  return 1;
}

// ---- The root's choosers and lookup ----

void CCtrlDev::ReplaceOrAppend(const VolumeContext& target) {
  for (VolumeContext& e : m_targets) {
    if (e.targetKind == target.targetKind) {
      e = target;
      return;
    }
  }
  m_targets.push_back(target);
}

int CCtrlDev::ChooseSavedScan() {
  CString timeText;
  if (!Hooks().chooseSavedScan || !Hooks().chooseSavedScan(m_targets, timeText)) return 0;
  return SetNameByTag(kTagSavedScan, timeText);
}

int CCtrlDev::ChooseFolder() {
  VolumeContext t;
  if (!PickFolderTarget(m_targets, t)) return 0;
  ReplaceOrAppend(t);
  return SetNameByTag(kTagFolder, t.sourcePath);
}

int CCtrlDev::ChooseDiskImage() {
  CString path;
  if (!PickFile(path) || path.IsEmpty()) return 0;
  VolumeContext t;
  if (!CheckDiskImageFile(path, t)) return 0;
  ReplaceOrAppend(t);
  return SetNameByTag(kTagImage, t.sourcePath);
}

int CCtrlDev::ChooseRecycleBin() {
  VolumeContext t;
  if (!MakeRecycleBinTarget(m_targets, t)) return 0;
  ReplaceOrAppend(t);
  return SetNameByTag(kTagRecycleBin, t.sourcePath);
}

int CCtrlDev::ChooseDesktop() {
  VolumeContext t;
  if (!MakeDesktopTarget(m_targets, t)) return 0;
  ReplaceOrAppend(t);
  return SetNameByTag(kTagDesktop, t.sourcePath);
}

int CCtrlDev::GetSelectedTarget(VolumeContext& out) {
  const uint32_t tag = m_selectedId ? FindTag(m_selectedId) : 0;
  CString name;
  if (m_selectedId) GetItemName(m_selectedId, name);
  if (!name.IsEmpty()) {
    const int r = tag == kTagSavedScan ? LoadSavedScanTarget(name, out) : FindTarget(tag, name, out);
    if (r == 1) return 1;
    ShowPlainMessage(GetLangStr(u"PleaseSelScanDev"));
    return 0;
  }
  const char16_t* key = u"PleaseSelScanDev";
  if (tag == kTagSavedScan) key = u"PleaseSelSchedule";
  else if (tag == kTagFolder) key = u"PleaseSelScanDir";
  else if (tag == kTagImage) key = u"PleaseSelImg";
  ShowPlainMessage(GetLangStr(key));
  return 0;
}

int CCtrlDev::FindTarget(uint32_t tag, CString name, VolumeContext& out) {
  uint32_t kind = 0;
  switch (tag) {
    case kTagDrives: kind = kTargetDrive; break;
    case kTagDisks: kind = kTargetDisk; break;
    case kTagFolder: kind = kTargetFolder; break;
    case kTagImage: kind = kTargetImage; break;
    case kTagRecycleBin: kind = kTargetRecycleBin; break;
    case kTagDesktop: kind = kTargetDesktop; break;
    default: break;
  }
  uint64_t lba = 0;
  ParseAreaName(kind, name, lba);
  for (const VolumeContext& e : m_targets) {
    if (e.targetKind != kind) continue;
    bool match = false;
    switch (kind) {
      case kTargetDrive: match = SameNoCase(e.volumePath, name); break;
      case kTargetArea:
      case kTargetPartition: match = SameNoCase(e.devicePath, name) && e.firstLba == lba; break;
      case kTargetDisk:
      case kTargetImage: match = SameNoCase(e.devicePath, name); break;
      case kTargetFolder:
      case kTargetDesktop: match = SameNoCase(e.sourcePath, name); break;
      case kTargetRecycleBin: match = true; break;
      default: break;
    }
    if (match) {
      out = e;
      return 1;
    }
  }
  return 0;
}

namespace {

// The region a scan of first … first + count is saved with: the scan's block that holds its
// start up to the one that holds its end (the index keeps block-aligned regions).
void SavedRegionOf(uint64_t first, uint64_t count, uint64_t& start, uint64_t& length) {
  uint64_t end = 0;
  if (__builtin_add_overflow(first, count, &end)) end = UINT64_MAX;
  start = first / kScanBlockSectors * kScanBlockSectors;
  length = end / kScanBlockSectors * kScanBlockSectors - start;
}

// A whole disk or image goes on over the range its saved scan covered (the deep-scan settings
// may have narrowed it): from the block of the saved start to the end of the saved region's last
// block, within the device. A region that does not lie on the device leaves the whole of it.
void UseSavedRegion(const SavedScanRef& s, VolumeContext& out) {
  uint64_t regionEnd = 0;
  if (s.regionLength == 0 || s.regionStart >= out.sectorCount ||
      __builtin_add_overflow(s.regionStart, s.regionLength, &regionEnd))
    return;
  const uint64_t deviceEnd = out.firstLba + out.sectorCount;
  if (s.regionStart < out.firstLba || regionEnd > deviceEnd) return;
  const uint64_t end = deviceEnd - regionEnd <= kScanBlockSectors ? deviceEnd : regionEnd + kScanBlockSectors;
  out.firstLba = s.regionStart;
  out.sectorCount = end - s.regionStart;
}

}  // namespace

int CCtrlDev::LoadSavedScanTarget(const CString& timeText, VolumeContext& out) {
  std::vector<SavedScanRef> entries;
  if (Hooks().loadScanSaveIndex) Hooks().loadScanSaveIndex(entries);
  for (const SavedScanRef& s : entries) {
    if (s.timeText != timeText) continue;
    bool ok = false;
    if (s.targetKind == kTargetImage) {
      ok = CheckDiskImageFile(s.devicePath, out) == 1;
    } else if (s.targetKind == kTargetFolder || s.targetKind == kTargetDesktop) {
      // The folder the scan was of, on the volume that holds it now.
      ok = MakeFolderTarget(m_targets, s.targetKind, s.sourcePath, out) == 1;
    } else {
      for (const VolumeContext& e : m_targets) {
        if (e.targetKind != s.targetKind) continue;
        bool match = false;
        if (e.targetKind == kTargetDrive) {
          match = SameNoCase(e.volumePath, s.volumePath);
        } else if (e.targetKind == kTargetArea || e.targetKind == kTargetPartition) {
          // A scan saves its region rounded to the scan's blocks, so a partition that does not
          // start on a block boundary (most start at 1 MiB) is found by its rounded region; a
          // saved scan moved to it holds its exact range.
          uint64_t start = 0, length = 0;
          SavedRegionOf(e.firstLba, e.sectorCount, start, length);
          match = SameNoCase(e.devicePath, s.volumePath) &&
                  ((start == s.regionStart && length == s.regionLength) ||
                   (e.firstLba == s.regionStart && e.sectorCount == s.regionLength));
        } else if (e.targetKind == kTargetDisk) {
          match = SameNoCase(e.devicePath, s.devicePath);
        }
        if (match) {
          out = e;
          ok = true;
          break;
        }
      }
    }
    if (ok) {
      if (s.targetKind == kTargetDisk || s.targetKind == kTargetImage) UseSavedRegion(s, out);
      out.scanStateFile = s.dataFile;
      out.operation = s.scanKind;
      return 1;
    }
  }
  ShowMessageBox(GetLangStr(u"LoadScanSaveFailed"));
  return 0;
}
