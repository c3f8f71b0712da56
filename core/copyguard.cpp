// A copy must never write into what it recovers from: the target folder is refused when it lies
// on the scanned image file or device, however its file system reaches them (a loop device, a
// FUSE driver mounting the image file itself, an image inside a file system of the disk).
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "core/copyout.h"
#include "core/volumecontext.h"
#include "platform/blockstack.h"
#include "platform/fileio.h"
#include "platform/machine.h"
#include "platform/storage.h"

namespace {

std::string Real(const std::string& p) {
  char buf[PATH_MAX];
  return ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  if (in) std::getline(in, s);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The nearest part of the path that exists (the folder may not be made yet).
std::string ExistingAncestor(std::string p) {
  if (p.empty()) p.assign(1, '.');
  for (int step = 0; step < 4096; ++step) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) return p;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    p.erase(slash == 0 ? 1 : slash);
  }
  return "/";
}

bool IsPartitionDir(const std::string& sys) { return !sys.empty() && ::access((sys + "/partition").c_str(), F_OK) == 0; }

std::string ParentDir(const std::string& sys) {
  const size_t slash = sys.rfind('/');
  return slash == std::string::npos ? std::string() : sys.substr(0, slash);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The image files behind a block device and every device it is built on.
std::vector<struct stat> BackingFiles(const std::vector<std::string>& sysDirs) {
  std::vector<struct stat> out;
  struct stat st;
  for (const std::string& d : sysDirs)
    if (LoopBackingFile(d, &st)) out.push_back(st);
  return out;
}
std::vector<struct stat> BackingFiles(const std::string& sys) {
  std::vector<std::string> dirs;
  CollectUnderlyingBlockDirs(sys, dirs);
  return BackingFiles(dirs);
}

bool AnySameFile(const std::vector<struct stat>& files, const struct stat& st) {
  for (const struct stat& f : files)
    if (SameFile(f, st)) return true;
  return false;
}

struct SourceDevice {
  std::string host;
  bool window = false;      // a lettered drive: a stretch of the disk
  uint64_t startBytes = 0;  // where that stretch starts
};

std::vector<SourceDevice> SourcesOf(const VolumeContext& t) {
  std::vector<SourceDevice> out;
  int n = -1;
  char16_t letter = 0;
  if (ParsePhysicalDrivePath(t.devicePath, &n)) {
    for (const StorageDiskEntry& d : ListStorageDisks())
      if (d.index == n) out.push_back({d.hostPath});
  } else if (ParseDriveLetterPath(t.devicePath, &letter)) {
    StorageDriveExtent ext;
    if (QueryDriveExtent(letter, &ext) && ext.diskIndex >= 0) {
      for (const StorageDiskEntry& d : ListStorageDisks())
        if (d.index == ext.diskIndex) out.push_back({d.hostPath, true, ext.startBytes});
    }
  } else if (!t.devicePath.IsEmpty()) {
    out.push_back({ExistingHostPath(t.devicePath)});
  }
  if (!t.sourcePath.IsEmpty() && t.sourcePath != t.devicePath) out.push_back({ExistingHostPath(t.sourcePath)});
  return out;
}

// under: what a write at dir reaches (the storage of its file system, or of the device it is).
bool LiesOnSource(const std::string& dir, const struct stat& st, const FolderStorage& under,
                  const VolumeContext& target) {
  const std::string realDir = Real(dir);
  for (const SourceDevice& src : SourcesOf(target)) {
    struct stat ss;
    if (src.host.empty() || ::stat(src.host.c_str(), &ss) != 0) continue;
    if (S_ISREG(ss.st_mode)) {
      // The same file by any name: a hard link or a bind-mounted path has another spelling.
      if (SameFile(st, ss)) return true;
      // A loop device over the image, or a folder on a file system kept in it (mounted through
      // a loop device, or straight from the file by a FUSE driver).
      if (AnySameFile(under.files, ss)) return true;
      const std::string image = Real(src.host);
      // A path through the image.
      if (!image.empty() && realDir == image) return true;
      // A file system mounted from a file since renamed or removed: it may be this image.
      if (under.sourceGone) return true;
    } else if (S_ISBLK(ss.st_mode)) {
      // A file system on the device, or the device node itself under another name.
      if (st.st_dev == ss.st_rdev || (S_ISBLK(st.st_mode) && st.st_rdev == ss.st_rdev)) return true;
      // Whatever cannot be traced may lie on the source: refused rather than written to.
      if (under.untraced) return true;
      const std::string srcSys = SysfsBlockDir(ss.st_rdev);
      // The image file a loop device reads is the source itself, under any name, and so is
      // another loop device over the same file or a file system kept in that file.
      const std::vector<struct stat> srcFiles = BackingFiles(srcSys);
      if (S_ISREG(st.st_mode) && AnySameFile(srcFiles, st)) return true;
      for (const struct stat& f : under.files)
        if (AnySameFile(srcFiles, f)) return true;
      // A file system with no disk under it (a tmpfs, a network share) is no part of any.
      if (under.blockDirs.empty() && under.files.empty()) continue;
      if (srcSys.empty()) return true;
      for (const std::string& d : under.blockDirs) {
        if (!src.window) {
          // A whole disk: every partition on it belongs to the source; a partition: itself.
          if (BlockDirsRelated(d, srcSys)) return true;
          continue;
        }
        // A drive: the partition of the disk that starts where the drive does.
        if (d == srcSys) return true;
        if (IsPartitionDir(d) && ParentDir(d) == srcSys) {
          const unsigned long long start = std::strtoull(FirstLine(d + "/start").c_str(), nullptr, 10);
          if (start * 512 == src.startBytes) return true;
        }
      }
    }
  }
  return false;
}

}  // namespace

bool TargetLiesOnSources(const CString& folder, const std::vector<VolumeContext>& sources) {
  const std::string dir = ExistingAncestor(HostPath(folder));
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return false;
  // A block device as the target is written itself; a folder or a file, through its file system.
  const std::string mounts = ReadMountInfo();
  const FolderStorage under =
      S_ISBLK(st.st_mode) ? StorageOfBlockDevice(st.st_rdev, mounts) : StorageOfFileSystem(st.st_dev, mounts);
  for (const VolumeContext& s : sources)
    if (LiesOnSource(dir, st, under, s)) return true;
  return false;
}

bool TargetLiesOnSource(const CString& folder) { return TargetLiesOnSources(folder, {CopyScanTarget()}); }

bool PathIsSourceFile(const CString& path, const VolumeContext& source) {
  struct stat st;
  if (::stat(ExistingHostPath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  for (const SourceDevice& src : SourcesOf(source)) {
    struct stat ss;
    if (src.host.empty() || ::stat(src.host.c_str(), &ss) != 0) continue;
    if (S_ISREG(ss.st_mode) && SameFile(st, ss)) return true;
    if (S_ISBLK(ss.st_mode) && AnySameFile(BackingFiles(SysfsBlockDir(ss.st_rdev)), st)) return true;
  }
  return false;
}
