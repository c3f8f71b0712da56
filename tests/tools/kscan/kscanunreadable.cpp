// "--unreadable=LBA[-LBA][,...]": sectors of the image that fail with EIO, as a damaged disk's
// do. The image is read through the storage layer as always; this backend stands between, and
// every read that touches one of the sectors fails. The machine description's disks and drives
// (kscan deep) are windows into the image: their offsets are added before the sectors are
// looked up, so a sector fails the same through every one of them.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "platform/machine.h"
#include "platform/storage.h"
#include "tests/tools/kscan/kscan.h"

namespace {

class FailingWindow : public StorageDevice {
 public:
  FailingWindow(std::shared_ptr<StorageDevice> inner, uint64_t base, const std::set<uint64_t>& bad)
      : inner_(std::move(inner)), base_(base), bad_(bad) {}
  int64_t Pread(void* buf, uint32_t count, uint64_t offset) override {
    if (count != 0 && offset <= UINT64_MAX - base_ - count) {
      const uint64_t first = (base_ + offset) / 512, last = (base_ + offset + count - 1) / 512;
      const auto it = bad_.lower_bound(first);
      if (it != bad_.end() && *it <= last) return -EIO;
    }
    return inner_->Pread(buf, count, offset);
  }
  bool DiskLength(uint64_t* bytes) override { return inner_->DiskLength(bytes); }
  bool FileSize(uint64_t* bytes) override { return inner_->FileSize(bytes); }
  bool SeekEnd(uint64_t* bytes) override { return inner_->SeekEnd(bytes); }
  bool QueryInfo(StorageDeviceInfo* info) override { return inner_->QueryInfo(info); }
  bool StillPresent() override { return inner_->StillPresent(); }
  uint32_t PieceBytes() override { return inner_->PieceBytes(); }
  uint32_t Parallelism() override { return inner_->Parallelism(); }
  bool ReadsOnCaller() override { return inner_->ReadsOnCaller(); }

 private:
  std::shared_ptr<StorageDevice> inner_;
  uint64_t base_;
  const std::set<uint64_t>& bad_;
};

class FailingBackend : public StorageBackend {
 public:
  std::set<uint64_t> bad;

  std::shared_ptr<StorageDevice> Open(const CString& path, DWORD* err) override {
    std::shared_ptr<StorageDevice> dev = LinuxStorageBackend().Open(path, err);
    if (!dev) return dev;
    return std::make_shared<FailingWindow>(std::move(dev), WindowOffset(path), bad);
  }
  bool VolumeSpace(const CString& path, uint64_t* freeBytes, uint64_t* totalBytes) override {
    return LinuxStorageBackend().VolumeSpace(path, freeBytes, totalBytes);
  }

 private:
  // Where a described disk or drive begins in its image; 0 for a path opened as it is.
  static uint64_t WindowOffset(const CString& path) {
    MachineDescription md;
    bool valid = false;
    std::string why;
    int disk = 0;
    char16_t letter = 0;
    if (!LoadMachineDescription(&md, &valid, &why) || !valid) return 0;
    if (ParsePhysicalDrivePath(path, &disk) && size_t(disk) < md.disks.size()) return md.disks[size_t(disk)].offset;
    if (ParseDriveLetterPath(path, &letter) && md.drives.count(letter)) return md.drives.at(letter).offset;
    return 0;
  }
};

}  // namespace

bool KscanFailSectors(const std::string& list) {
  // Lives as long as the process: readers opened through it may outlive any scope.
  static FailingBackend& backend = *new FailingBackend;
  for (size_t at = 0; at < list.size();) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    const std::string item = list.substr(at, end - at);
    char* rest = nullptr;
    const uint64_t first = strtoull(item.c_str(), &rest, 0);
    uint64_t last = first;
    if (*rest == '-') last = strtoull(rest + 1, &rest, 0);
    if (item.empty() || *rest != 0 || last < first || last - first > (1u << 24)) return false;
    for (uint64_t s = first; s <= last; ++s) backend.bad.insert(s);
    at = end + 1;
  }
  SetStorageBackend(&backend);
  return true;
}
