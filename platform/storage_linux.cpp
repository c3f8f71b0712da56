// The Linux backend of the storage module: block devices and image files, found through the
// machine description or sysfs, opened read-only.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/blockstack.h"
#include "platform/disknumbers.h"
#include "platform/fileio.h"
#include "platform/machine.h"
#include "platform/mountletters.h"
#include "platform/storage.h"

namespace {

std::mutex& SysRootLock() {
  static std::mutex& m = *new std::mutex;
  return m;
}
std::string& SysRootOverride() {
  static std::string& s = *new std::string;
  return s;
}
// "/sys/block", or the same folder under the root a test named.
std::string SysBlockDir() {
  std::lock_guard<std::mutex> g(SysRootLock());
  return SysRootOverride() + "/sys/block";
}

std::string ReadSysText(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  if (!in) return s;
  std::getline(in, s);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

std::string RealPath(const std::string& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf) == nullptr) return std::string();
  return buf;
}

// The sysfs folder of the whole disk behind a block device number, and its name.
bool SysDiskOf(dev_t rdev, std::string* dir, std::string* name) {
  std::string p = RealPath("/sys/dev/block/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)));
  if (p.empty()) return false;
  if (::access((p + "/partition").c_str(), F_OK) == 0) {
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return false;
    p.resize(slash);
  }
  size_t slash = p.rfind('/');
  *dir = p;
  *name = slash == std::string::npos ? p : p.substr(slash + 1);
  return true;
}

// Vendor, model, bus and removable flag of a whole disk, from its sysfs folder.
StorageDeviceInfo SysDiskInfo(const std::string& dir, const std::string& name) {
  StorageDeviceInfo info;
  info.vendor = ReadSysText(dir + "/device/vendor");
  info.model = ReadSysText(dir + "/device/model");
  // NVMe and memory cards tell their serial; SCSI and ATA disks their world-wide name.
  info.serial = ReadSysText(dir + "/device/serial");
  if (info.serial.empty()) info.serial = ReadSysText(dir + "/device/wwid");
  // A loop device has no hardware to name: the file attached to it names it.
  if (const std::string backing = ReadSysText(dir + "/loop/backing_file"); !backing.empty()) {
    info.vendor = "Loop";
    info.model = backing.substr(backing.rfind('/') + 1);
  }
  info.removable = ReadSysText(dir + "/removable") == "1";
  std::string lbs = ReadSysText(dir + "/queue/logical_block_size");
  unsigned long v = lbs.empty() ? 512 : std::strtoul(lbs.c_str(), nullptr, 10);
  info.logicalSectorSize = (v >= 512 && v <= 4096 && (v & (v - 1)) == 0) ? uint32_t(v) : 512;
  std::string real = RealPath(dir);
  if (real.find("/usb") != std::string::npos) info.busType = kBusUsb;
  else if (name.rfind("nvme", 0) == 0) info.busType = kBusNvme;
  else if (name.rfind("mmcblk", 0) == 0) info.busType = kBusSd;
  else if (real.find("/ata") != std::string::npos) info.busType = kBusSata;
  else info.busType = kBusScsi;
  return info;
}

int64_t PreadFull(int fd, void* buf, size_t n, uint64_t off) {
  size_t total = 0;
  while (total < n) {
    ssize_t r = ::pread(fd, static_cast<uint8_t*>(buf) + total, n - total, off_t(off + total));
    if (r < 0) {
      if (errno == EINTR) continue;
      if (total > 0) break;
      return -int64_t(errno);
    }
    if (r == 0) break;
    total += size_t(r);
  }
  return int64_t(total);
}

class LinuxDevice : public StorageDevice {
 public:
  LinuxDevice(int fd, bool direct, bool isBlock, const std::string& hostPath) :
      fd_(fd), direct_(direct), isBlock_(isBlock), hostPath_(hostPath) {}
  ~LinuxDevice() override {
    ::close(fd_);
    int b = bufferedFd_.load();
    if (b >= 0) ::close(b);
  }

  void SetWindow(uint64_t base, uint64_t length) {
    base_ = base;
    length_ = length;
  }
  void SetPresented(bool p) { presented_ = p; }
  void SetPresetInfo(const StorageDeviceInfo& info) {
    preset_ = info;
    hasPreset_ = true;
  }
  void SetSysDisk(const std::string& dir, const std::string& name) {
    sysDir_ = dir;
    sysName_ = name;
    loopDetachedAtOpen_ = LoopDetached();
  }
  void SetAlignment(uint32_t a) { align_ = a; }

  int64_t Pread(void* buf, uint32_t count, uint64_t offset) override {
    // A described device whose image the description dropped has been pulled.
    if (presented_ && !MachineStillListsImage(hostPath_)) return -ENODEV;
    if (length_ != 0) {
      if (offset >= length_) return 0;
      count = uint32_t(std::min<uint64_t>(count, length_ - offset));
    }
    if (offset > UINT64_MAX - base_) return -EINVAL;
    uint64_t abs = base_ + offset;
    if (direct_.load()) {
      uint64_t a = align_;
      uint64_t start = abs & ~(a - 1);
      uint64_t head = abs - start;
      uint64_t span = (head + count + a - 1) & ~(a - 1);
      int64_t r = PreadFull(fd_, buf, size_t(span), start);
      if (r >= 0) {
        uint64_t avail = uint64_t(r) > head ? std::min<uint64_t>(uint64_t(r) - head, count) : 0;
        if (head != 0 && avail != 0) std::memmove(buf, static_cast<uint8_t*>(buf) + head, size_t(avail));
        return int64_t(avail);
      }
      if (r != -EINVAL) return r;
      // The file system refused direct I/O for this read after all: go on buffered.
      if (!SwitchToBuffered()) return r;
    }
    int fd = bufferedFd_.load();
    return PreadFull(fd >= 0 ? fd : fd_, buf, count, abs);
  }

  bool DiskLength(uint64_t* bytes) override {
    if (!isBlock_ && !presented_) return false;
    if (length_ != 0) {
      *bytes = length_;
      return true;
    }
    uint64_t whole = 0;
    if (isBlock_) {
      if (::ioctl(fd_, BLKGETSIZE64, &whole) != 0) return false;
    } else {
      struct stat st;
      if (::fstat(fd_, &st) != 0) return false;
      whole = uint64_t(st.st_size);
    }
    *bytes = whole > base_ ? whole - base_ : 0;
    return true;
  }

  bool FileSize(uint64_t* bytes) override {
    if (isBlock_ || presented_) return false;
    struct stat st;
    if (::fstat(fd_, &st) != 0) return false;
    *bytes = uint64_t(st.st_size);
    return true;
  }

  bool SeekEnd(uint64_t* bytes) override {
    if (length_ != 0) {
      *bytes = length_;
      return true;
    }
    off_t e = ::lseek(fd_, 0, SEEK_END);
    if (e < 0) return false;
    *bytes = uint64_t(e) > base_ ? uint64_t(e) - base_ : 0;
    return true;
  }

  bool QueryInfo(StorageDeviceInfo* info) override {
    if (hasPreset_) {
      *info = preset_;
      return true;
    }
    if (!sysDir_.empty()) {
      *info = SysDiskInfo(sysDir_, sysName_);
      return true;
    }
    return false;
  }

  bool StillPresent() override {
    if (presented_ && !MachineStillListsImage(hostPath_)) return false;
    struct stat st;
    if (::stat(hostPath_.c_str(), &st) != 0) return false;
    if (!sysName_.empty() && ::access(("/sys/class/block/" + sysName_).c_str(), F_OK) != 0) return false;
    // An image detached (losetup -d) from a loop device that is still open stays readable
    // until its last opener lets go; then the device is empty.
    if (!loopDetachedAtOpen_ && LoopDetached()) return false;
    return true;
  }

  uint32_t PieceBytes() override { return direct_.load() ? 1024u * 1024 : 128u * 1024; }
  uint32_t Parallelism() override { return isBlock_ || direct_.load() ? 1 : 3; }
  // An image file read through the page cache: the data is in memory or on a disk the kernel
  // reads for us, so the read goes straight into the caller's buffer. A device, or an image
  // read past the cache as a stand-in for one, keeps the helper and its time-out.
  bool ReadsOnCaller() override { return !isBlock_ && !direct_.load(); }
  // Only a source read through the page cache gains: the kernel then reads further ahead on
  // this descriptor alone (each opener has its own), so a scan's pass keeps the disk busy while
  // the reader hands a block on. A source read past the cache has no read-ahead to widen.
  void ReadsInOrder() override {
    if (direct_.load()) return;
    const int b = bufferedFd_.load();
    (void)::posix_fadvise(b >= 0 ? b : fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  }

 private:
  bool SwitchToBuffered() {
    std::lock_guard<std::mutex> g(switchLock_);
    if (bufferedFd_.load() < 0) {
      int fd = ::open(hostPath_.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return false;
      bufferedFd_.store(fd);
    }
    direct_.store(false);
    return true;
  }

  // A loop device whose image is detached, or marked to be detached at its last close. A loop
  // set up that way from the start (by mount) is not one whose image went away.
  bool LoopDetached() const {
    if (sysName_.rfind("loop", 0) != 0 || sysDir_.empty()) return false;
    return ReadSysText(sysDir_ + "/loop/backing_file").empty() || ReadSysText(sysDir_ + "/loop/autoclear") == "1";
  }

  int fd_;
  std::atomic<int> bufferedFd_{-1};
  std::mutex switchLock_;
  std::atomic<bool> direct_;
  bool isBlock_;
  bool presented_ = false;
  std::string hostPath_;
  uint64_t base_ = 0;
  uint64_t length_ = 0;
  bool hasPreset_ = false;
  StorageDeviceInfo preset_;
  std::string sysDir_;
  std::string sysName_;
  uint32_t align_ = 4096;
  bool loopDetachedAtOpen_ = false;
};

// Whole disks of the machine in a stable order: sysfs names sorted, virtual devices left out.
// A loop device is a disk while a file is attached to it (sysfs then shows the file in
// loop/backing_file); a loop device with nothing attached is left out.
std::vector<std::string> RealDiskNames() {
  std::vector<std::string> names;
  const std::string block = SysBlockDir();
  DIR* d = ::opendir(block.c_str());
  if (d == nullptr) return names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n.empty() || n[0] == '.') continue;
    for (const char* skip : {"ram", "zram", "dm-", "md", "sr", "fd", "nbd"}) {
      if (n.rfind(skip, 0) == 0) n.clear();
    }
    if (n.empty()) continue;
    if (n.rfind("loop", 0) == 0 && ReadSysText(block + "/" + n + "/loop/backing_file").empty()) continue;
    names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return names;
}

// The disks' numbers, kept for the whole run: a disk keeps its number while it stays attached;
// one that goes (a stick pulled, an image detached) leaves its number empty, so that its path
// opens nothing rather than another disk, and only that disk takes it again. A disk is told from
// the next one the system gives its name (the loop device an image was detached from) by its
// attached file and its serial. The first listing numbers the disks in name order. Entry N is
// the name of PhysicalDriveN, empty for a free number.
std::vector<std::string> RealDiskSlots() {
  static std::mutex& lock = *new std::mutex;
  static DiskNumbers& numbers = *new DiskNumbers;
  static std::string& listedFrom = *new std::string;
  const std::string block = SysBlockDir();
  std::vector<SeenDisk> now;
  for (const std::string& n : RealDiskNames()) {
    const std::string dir = block + "/" + n;
    std::string serial = ReadSysText(dir + "/device/serial");
    if (serial.empty()) serial = ReadSysText(dir + "/device/wwid");
    now.push_back({n, ReadSysText(dir + "/loop/backing_file") + '\n' + serial});
  }
  std::lock_guard<std::mutex> g(lock);
  if (block != listedFrom) {
    numbers = DiskNumbers();
    listedFrom = block;
  }
  KeepDiskNumbers(now, &numbers);
  return numbers.names;
}

using RealMount = LetterMount;

// Mounted block devices as lettered drives. The first listing gives "/" C: and the others follow
// by mount point; from then on a mount keeps its letter while it stays mounted (see
// KeepMountLetters): a letter the device page showed still names the same device after a
// volume was mounted elsewhere. Entry i is the letter C + i; an empty device is a free letter.
std::vector<RealMount> RealLetterMounts() {
  std::vector<RealMount> now;
  {
    std::ifstream in("/proc/self/mounts");
    std::string dev, mp, rest;
    while (in >> dev >> mp && std::getline(in, rest)) {
      // Blanks and the like in a name are escaped as \ooo ("/media/user/SD\040card").
      dev = UnescapeMountField(dev);
      mp = UnescapeMountField(mp);
      if (dev.rfind("/dev/", 0) != 0) continue;
      struct stat st;
      if (::stat(dev.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
      bool seen = false;
      for (const RealMount& m : now) seen = seen || m.device == dev;
      if (!seen) now.push_back({dev, mp});
    }
  }
  std::sort(now.begin(), now.end(), [](const RealMount& a, const RealMount& b) {
    if ((a.mountPoint == "/") != (b.mountPoint == "/")) return a.mountPoint == "/";
    return a.mountPoint < b.mountPoint;
  });
  static std::mutex& lock = *new std::mutex;
  static MountLetters& letters = *new MountLetters;
  std::lock_guard<std::mutex> g(lock);
  KeepMountLetters(now, &letters);
  return letters.slots;
}

// The mount behind a letter now; false for a free letter or one out of range.
bool RealMountOfLetter(char16_t letter, RealMount* out) {
  if (letter < u'C' || letter > u'Z') return false;
  const std::vector<RealMount> mounts = RealLetterMounts();
  const size_t i = size_t(letter - u'C');
  if (i >= mounts.size() || mounts[i].device.empty()) return false;
  *out = mounts[i];
  return true;
}

bool StatvfsSpace(const std::string& folder, uint64_t* freeBytes, uint64_t* totalBytes) {
  std::string p = folder.empty() ? std::string("/") : folder;
  // The nearest existing ancestor answers for a folder that does not exist yet.
  for (;;) {
    struct statvfs sv;
    if (::statvfs(p.c_str(), &sv) == 0) {
      *freeBytes = uint64_t(sv.f_bavail) * uint64_t(sv.f_frsize);
      *totalBytes = uint64_t(sv.f_blocks) * uint64_t(sv.f_frsize);
      return true;
    }
    if (errno != ENOENT && errno != ENOTDIR) return false;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) p = ".";
    else if (slash == 0) {
      if (p == "/") return false;
      p = "/";
    } else p.resize(slash);
  }
}

// A drive letter at the start of a program path: "X:..." or "\\.\X:".
bool DriveLetterOf(const CString& path, char16_t* letter) {
  if (ParseDriveLetterPath(path, letter)) return true;
  if (path.GetLength() >= 2 && path[1] == u':') {
    char16_t c = ToUpperUnit(path[0]);
    if (c >= u'A' && c <= u'Z') {
      *letter = c;
      return true;
    }
  }
  return false;
}

std::shared_ptr<StorageDevice> OpenHost(const std::string& host, const MachineSource* src, DWORD* err) {
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) {
    *err = MapErrnoToWinError(errno, false);
    return nullptr;
  }
  bool isBlock = S_ISBLK(st.st_mode);
  if (!isBlock && !S_ISREG(st.st_mode)) {
    *err = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  // Devices are read past the page cache, as the program always read them. Image files are
  // read through the cache unless the description asks otherwise: a cached image is read
  // several times faster and holds no data that could change underneath.
  bool direct = isBlock || (src != nullptr && src->direct);
  int fd = -1;
  if (direct) {
    fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
    if (fd < 0 && errno == EINVAL) direct = false;
  }
  if (fd < 0 && !direct) fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = MapErrnoToWinError(errno, false);
    return nullptr;
  }
  auto dev = std::make_shared<LinuxDevice>(fd, direct, isBlock, host);
  uint32_t align = 4096;
  if (isBlock) {
    std::string dir, name;
    if (SysDiskOf(st.st_rdev, &dir, &name)) dev->SetSysDisk(dir, name);
    int lbs = 0;
    if (::ioctl(fd, BLKSSZGET, &lbs) == 0 && lbs >= 512 && lbs <= 4096) align = std::max<uint32_t>(512, uint32_t(lbs));
  }
  // Direct reads are aligned to the logical block size; 4096 covers every file system.
  dev->SetAlignment(isBlock ? align : 4096);
  if (src != nullptr) {
    dev->SetWindow(src->offset, src->length);
    dev->SetPresented(true);
    if (src->hasInfo) dev->SetPresetInfo(src->info);
  }
  *err = 0;
  return dev;
}

class LinuxBackend : public StorageBackend {
 public:
  std::shared_ptr<StorageDevice> Open(const CString& path, DWORD* err) override {
    MachineDescription md;
    bool valid = false;
    std::string why;
    bool described = LoadMachineDescription(&md, &valid, &why);
    int n = 0;
    char16_t letter = 0;
    if (ParsePhysicalDrivePath(path, &n)) {
      if (described) {
        if (!valid || size_t(n) >= md.disks.size() || md.disks[size_t(n)].image.empty()) {
          *err = ERROR_FILE_NOT_FOUND;
          return nullptr;
        }
        return OpenHost(md.disks[size_t(n)].image, &md.disks[size_t(n)], err);
      }
      std::vector<std::string> names = RealDiskSlots();
      if (size_t(n) >= names.size() || names[size_t(n)].empty()) {
        *err = ERROR_FILE_NOT_FOUND;
        return nullptr;
      }
      return OpenHost("/dev/" + names[size_t(n)], nullptr, err);
    }
    if (ParseDriveLetterPath(path, &letter)) {
      if (described) {
        auto it = md.drives.find(letter);
        if (!valid || it == md.drives.end() || it->second.image.empty()) {
          *err = ERROR_FILE_NOT_FOUND;
          return nullptr;
        }
        return OpenHost(it->second.image, &it->second, err);
      }
      RealMount m;
      if (!RealMountOfLetter(letter, &m)) {
        *err = ERROR_FILE_NOT_FOUND;
        return nullptr;
      }
      return OpenHost(m.device, nullptr, err);
    }
    return OpenHost(ExistingHostPath(path), nullptr, err);
  }

  bool VolumeSpace(const CString& path, uint64_t* freeBytes, uint64_t* totalBytes) override {
    char16_t letter = 0;
    if (DriveLetterOf(path, &letter)) {
      MachineDescription md;
      bool valid = false;
      std::string why;
      if (LoadMachineDescription(&md, &valid, &why)) {
        auto it = md.drives.find(letter);
        if (!valid || it == md.drives.end() || it->second.mount.empty()) return false;
        return StatvfsSpace(it->second.mount, freeBytes, totalBytes);
      }
      RealMount m;
      if (!RealMountOfLetter(letter, &m)) return false;
      return StatvfsSpace(m.mountPoint, freeBytes, totalBytes);
    }
    if (path.IsEmpty()) return false;
    return StatvfsSpace(HostPath(path), freeBytes, totalBytes);
  }
};

}  // namespace

StorageBackend& LinuxStorageBackend() {
  static LinuxBackend& b = *new LinuxBackend();
  return b;
}

std::vector<StorageDiskEntry> ListStorageDisks() {
  std::vector<StorageDiskEntry> out;
  MachineDescription md;
  bool valid = false;
  std::string why;
  auto add = [&](int index, const std::string& host, uint64_t size, const StorageDeviceInfo& info) {
    StorageDiskEntry e;
    e.index = index;
    e.path = FormatCString(u"\\\\.\\PhysicalDrive%d", index);
    e.hostPath = host;
    e.sizeBytes = size;
    e.info = info;
    out.push_back(std::move(e));
  };
  if (LoadMachineDescription(&md, &valid, &why)) {
    for (size_t i = 0; i < md.disks.size(); ++i) {
      const MachineSource& s = md.disks[i];
      uint64_t size = s.length;
      struct stat st;
      if (size == 0 && ::stat(s.image.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        size = uint64_t(st.st_size) > s.offset ? uint64_t(st.st_size) - s.offset : 0;
      add(int(i), s.image, size, s.info);
    }
    return out;
  }
  std::vector<std::string> names = RealDiskSlots();
  for (size_t i = 0; i < names.size() && i < 64; ++i) {
    if (names[i].empty()) continue;
    std::string dir = SysBlockDir() + "/" + names[i];
    uint64_t sectors = std::strtoull(ReadSysText(dir + "/size").c_str(), nullptr, 10);
    add(int(i), "/dev/" + names[i], sectors <= UINT64_MAX / 512 ? sectors * 512 : 0, SysDiskInfo(dir, names[i]));
  }
  return out;
}

namespace {

// The image's length from offset on (length 0: to its end).
uint64_t SourceLength(const MachineSource& s) {
  if (s.length != 0) return s.length;
  struct stat st;
  if (::stat(s.image.c_str(), &st) != 0) return 0;
  uint64_t size = 0;
  if (S_ISREG(st.st_mode)) {
    size = uint64_t(st.st_size);
  } else if (S_ISBLK(st.st_mode)) {
    int fd = ::open(s.image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      if (::ioctl(fd, BLKGETSIZE64, &size) != 0) size = 0;
      ::close(fd);
    }
  }
  return size > s.offset ? size - s.offset : 0;
}

}  // namespace

std::string StorageDriveMountPoint(char16_t letter) {
  if (letter >= u'a' && letter <= u'z') letter = char16_t(letter - 32);
  MachineDescription md;
  bool valid = false;
  std::string why;
  if (LoadMachineDescription(&md, &valid, &why)) {
    if (!valid) return std::string();
    auto it = md.drives.find(letter);
    return it == md.drives.end() ? std::string() : it->second.mount;
  }
  RealMount m;
  return RealMountOfLetter(letter, &m) ? m.mountPoint : std::string();
}

bool QueryDriveExtent(char16_t letter, StorageDriveExtent* out) {
  *out = StorageDriveExtent();
  MachineDescription md;
  bool valid = false;
  std::string why;
  if (LoadMachineDescription(&md, &valid, &why)) {
    if (!valid) return false;
    auto it = md.drives.find(letter);
    if (it == md.drives.end() || it->second.image.empty()) return false;
    const MachineSource& d = it->second;
    out->lengthBytes = SourceLength(d);
    out->removable = d.hasInfo && d.info.removable;
    std::string img = RealPath(d.image);
    for (size_t i = 0; i < md.disks.size(); ++i) {
      const MachineSource& k = md.disks[i];
      if (img.empty() || RealPath(k.image) != img || d.offset < k.offset) continue;
      uint64_t klen = SourceLength(k);
      if (d.offset - k.offset >= klen) continue;
      out->diskIndex = int(i);
      out->startBytes = d.offset - k.offset;
      if (!d.hasInfo) out->removable = k.hasInfo && k.info.removable;
      break;
    }
    return true;
  }
  RealMount m;
  if (!RealMountOfLetter(letter, &m)) return false;
  struct stat st;
  if (::stat(m.device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
  std::string p = RealPath("/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)));
  if (p.empty()) return false;
  uint64_t sectors = std::strtoull(ReadSysText(p + "/size").c_str(), nullptr, 10);
  out->lengthBytes = sectors <= UINT64_MAX / 512 ? sectors * 512 : 0;
  std::string diskDir = p;
  if (::access((p + "/partition").c_str(), F_OK) == 0) {
    uint64_t start = std::strtoull(ReadSysText(p + "/start").c_str(), nullptr, 10);
    out->startBytes = start <= UINT64_MAX / 512 ? start * 512 : 0;
    size_t slash = p.rfind('/');
    if (slash != std::string::npos) diskDir = p.substr(0, slash);
  }
  size_t slash = diskDir.rfind('/');
  std::string diskName = slash == std::string::npos ? diskDir : diskDir.substr(slash + 1);
  std::vector<std::string> names = RealDiskSlots();
  for (size_t n = 0; n < names.size() && n < 64; ++n) {
    if (!names[n].empty() && names[n] == diskName) out->diskIndex = int(n);
  }
  out->removable = ReadSysText(diskDir + "/removable") == "1";
  return true;
}

bool QueryDiskTrim(int diskIndex) {
  MachineDescription md;
  bool valid = false;
  std::string why;
  if (LoadMachineDescription(&md, &valid, &why)) return false;
  std::vector<std::string> names = RealDiskSlots();
  if (diskIndex < 0 || size_t(diskIndex) >= names.size() || names[size_t(diskIndex)].empty()) return false;
  std::string v = ReadSysText(SysBlockDir() + "/" + names[size_t(diskIndex)] + "/queue/discard_max_bytes");
  return std::strtoull(v.c_str(), nullptr, 10) > 0;
}

std::string StorageStateStamp() {
  std::string s;
  if (const char* name = std::getenv("KESTREL_MACHINE"); name != nullptr && *name != '\0') {
    std::ifstream in(name, std::ios::binary);
    s.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    for (const RealMount& m : RealLetterMounts()) s += m.device + '\t' + m.mountPoint + '\n';
  }
  for (const StorageDiskEntry& d : ListStorageDisks())
    s += std::to_string(d.index) + '\t' + d.hostPath + '\t' + std::to_string(d.sizeBytes) + '\t' + d.info.model + '\t' +
         d.info.serial + '\n';
  return s;
}

void SetSysfsRootForTest(const std::string& root) {
  std::lock_guard<std::mutex> g(SysRootLock());
  SysRootOverride() = root;
}
