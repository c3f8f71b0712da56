#include "deepscan/devicediscovery.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/settings.h"
#include "base/textutil.h"
#include "core/devicelists.h"
#include "core/volumelist.h"
#include "deepscan/extname.h"
#include "deepscan/fsrecognize.h"
#include "deepscan/partitionwalk.h"
#include "deepscan/progressdlg.h"
#include "platform/machine.h"
#include "platform/storage.h"
#include "platform/thread.h"
#include "scanbase/scanprogress.h"
#include "scanbase/scanrun.h"

namespace {

constexpr uint64_t kRemovableAreaLimit = 0x10DFFFFF;

std::atomic<uint32_t>& DiskDelay() {
  static std::atomic<uint32_t>& d = *new std::atomic<uint32_t>(0);
  return d;
}

// The disks and mounts as the last discovery found them (taken as it began, so a change made
// while it ran shows as a change afterwards).
struct DiscoveredStamp {
  std::mutex m;
  bool known = false;
  std::string stamp;
};
DiscoveredStamp& LastStamp() {
  static DiscoveredStamp& s = *new DiscoveredStamp();
  return s;
}

struct DiscoveryThread {
  std::mutex m;
  std::thread t;
  std::atomic<bool> running{false};
};
DiscoveryThread& TheThread() {
  static DiscoveryThread& d = *new DiscoveryThread();
  return d;
}

std::atomic<uint32_t>& RefusedDisks() {
  static std::atomic<uint32_t>& n = *new std::atomic<uint32_t>(0);
  return n;
}

bool Stopped(std::atomic<uint32_t>* status) { return status != nullptr && status->load() == kJobStopped; }

// What a drive without a letter is called in the program: "\\?\Volume{PhysicalDrive1@2048}".
constexpr std::u16string_view kLetterlessPrefix = u"\\\\?\\Volume{PhysicalDrive";

bool IsLetterlessVolumePath(const CString& path) {
  return path.GetLength() > int(kLetterlessPrefix.size()) && path.Left(int(kLetterlessPrefix.size())) == CString(kLetterlessPrefix);
}

uint64_t SaturatedEnd(uint64_t first, uint64_t count) {
  uint64_t end = 0;
  return __builtin_add_overflow(first, count, &end) ? UINT64_MAX : end;
}

bool IsReadableVolumeType(uint32_t type) {
  return type == kVolTypeNtfs || type == kVolTypeFat16 || type == kVolTypeFat32 || type == kVolTypeExfat;
}

// Whether a lettered drive of the disk covers any of [first, first + count): the system has
// mounted that volume (or one where it lies) already.
bool LetteredDriveCovers(const std::vector<VolumeContext>& drives, uint32_t diskNumber, uint64_t first, uint64_t count) {
  const uint64_t end = SaturatedEnd(first, count);
  for (const VolumeContext& d : drives) {
    if (d.driveLetter == 0 || d.diskNumber != diskNumber) continue;
    if (d.diskStartLba < end && first < SaturatedEnd(d.diskStartLba, d.sectorCount)) return true;
  }
  return false;
}

// The volumes of a disk as its sectors show them: the whole disk when it is one volume (a stick
// formatted without a table, an image of one volume), else every partition its tables name (or
// a stretch between their entries begins with) that holds a file system the parsers read.
// *mediaRemovable is set when the device reports removable media.
std::vector<VolumeContext> ReadableVolumesOfDisk(const VolumeContext& disk, bool* mediaRemovable) {
  std::vector<VolumeContext> out;
  *mediaRemovable = false;
  if (disk.deviceSectors == 0) return out;
  DiskReader reader;
  if (!OpenVolumeDevice(disk, reader)) return out;
  StorageDeviceInfo info;
  if (StorageDevice* dev = StorageDeviceOf(reader.handle); dev != nullptr && dev->QueryInfo(&info))
    *mediaRemovable = info.removable;
  uint8_t first[512] = {};
  const bool bare = reader.ReadSectors(first, 0, 1) && ProbeBootSector(first) != kVolTypeNone;
  bool walked = false;
  if (!bare) {
    std::vector<VolumeContext> areas(1, disk), found;
    areas[0].firstLba = 0;
    areas[0].sectorCount = disk.deviceSectors;
    areas[0].targetKind = kTargetArea;
    walked = FindDiskPartitions(disk, areas, found);
    for (VolumeContext& v : found)
      if (v.targetKind == kTargetPartition && IsReadableVolumeType(v.type)) out.push_back(std::move(v));
  }
  // No table was walked: the disk may still be one volume, whose main boot sector may be lost
  // while its backup proves it.
  if (!walked) {
    VolumeContext v;
    if (ProbePartition(disk, reader, 0, disk.deviceSectors, v) && v.targetKind == kTargetPartition &&
        IsReadableVolumeType(v.type))
      out.push_back(std::move(v));
  }
  return out;
}

void FillLogicalDrive(const std::vector<VolumeContext>& disks, const StorageDriveExtent& ext, char16_t letter,
                      VolumeContext& e) {
  ResetVolumeContext(e);
  e.targetKind = kTargetDrive;
  e.driveLetter = letter;
  e.volumePath = FormatCString(u"\\\\.\\%c:", letter);
  e.firstLba = 0;
  e.diskStartLba = ext.startBytes / kSectorBytes;
  // Size and free space come from one answer of the mounted file system. A drive that is not
  // mounted (or whose file system does not answer) keeps its free space unknown: it must not
  // look full.
  uint64_t total = 0, freeBytes = 0;
  if (StorageDriveSpace(letter, &freeBytes, &total) && total > 0) {
    e.sectorCount = total / kSectorBytes;
    e.freeSectors = std::min(freeBytes, total) / kSectorBytes;
  }
  if (e.sectorCount == 0) e.sectorCount = ext.lengthBytes / kSectorBytes;
  e.diskNumber = ext.diskIndex >= 0 ? uint32_t(ext.diskIndex) : UINT32_MAX;
  for (const VolumeContext& d : disks) {
    if (d.diskNumber != e.diskNumber) continue;
    e.diskModel = d.diskModel;
    e.name = d.name;
    e.trimEnabled = d.trimEnabled;
    e.devicePath = e.volumePath;
    e.deviceSectors = e.sectorCount;
    e.removable = ext.removable ? 1 : 0;
    e.logicalDrive = 1;
    // The file system is named by its own boot sector: nothing outside it is asked.
    DiskReader reader;
    if (OpenVolumeDevice(e, reader)) FillDriveFromBootSector(reader, e);
  }
  e.name = FormatVolumeTitle(e);
}

}  // namespace

void SetDiscoveryDiskDelay(uint32_t ms) { DiskDelay().store(ms); }

CString VolumePathWithoutLetter(uint32_t diskNumber, uint64_t firstLba) {
  return FormatCString(u"%s%u@%llu}", CString(kLetterlessPrefix), diskNumber, (unsigned long long)firstLba);
}

CString FormatVolumeTitle(const VolumeContext& e) {
  // "Label (E: NTFS)"; a part that is missing takes its blank with it: "(E: NTFS)", "USB (E:)",
  // never "(E: )".
  CString t;
  if (e.label.GetLength() >= 1 && e.label.GetLength() <= 31) t = e.label + u" ";
  if (e.driveLetter == 0 && IsLetterlessVolumePath(e.volumePath)) {
    // No letter to give: "STICK (FAT32)".
    if (!e.fsName.IsEmpty()) t += CString(u"(") + e.fsName + u")";
    TrimBlanks(t);
    return t;
  }
  char16_t letter = e.volumePath.GetLength() > 4 ? e.volumePath[4] : u'*';
  t += FormatCString(u"(%c:", letter);
  if (!e.fsName.IsEmpty()) t += CString(u" ") + e.fsName;
  t += u")";
  return t;
}

uint32_t RefusedDiskCount() { return RefusedDisks().load(); }

bool EnumPhysicalDisks(std::vector<VolumeContext>& disks) {
  uint32_t refused = 0;
  // The wait box names each disk as this system does ("/dev/loop6"), not by the program's
  // own path for it.
  std::vector<CString> shownNames(64);
  for (const StorageDiskEntry& e : ListStorageDisks())
    if (e.index >= 0 && e.index < 64) shownNames[size_t(e.index)] = CString(e.hostPath);
  for (uint32_t n = 0; n < 64; ++n) {
    CString path = FormatCString(u"\\\\.\\PhysicalDrive%u", n);
    if (!shownNames[n].IsEmpty())
      PostProgressText(GetLangStr(u"Message"), GetLangStr(u"WaiteGetDevInfo"), shownNames[n]);
    DiskReader reader;
    if (!OpenDeviceByPath(path, reader, 1)) {
      // A disk that is there but may not be read by this user is told apart from no disk, so
      // the user can be told what to do.
      DWORD err = 0;
      StorageHandle h = StorageOpen(path, &err);
      if (IsOpenStorageHandle(h)) StorageClose(h);
      else if (err == ERROR_ACCESS_DENIED) ++refused;
      continue;
    }
    const uint64_t sectors = reader.GetSizeBytes(path) / kSectorBytes;
    if (sectors == 0) continue;
    if (uint32_t ms = DiskDelay().load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    VolumeContext d;
    d.targetKind = kTargetDisk;
    d.diskNumber = n;
    CString model;
    if (!reader.GetModelName(model) || model.IsEmpty()) model = path;
    d.name = model;
    d.diskModel = model;
    d.devicePath = path;
    d.sectorCount = sectors;
    d.deviceSectors = sectors;
    d.removable = reader.IsUsbBus() ? 1 : 0;
    d.trimEnabled = QueryDiskTrim(int(n)) ? 1 : 0;
    disks.push_back(std::move(d));
  }
  RefusedDisks().store(refused);
  return !disks.empty();
}

void EnumLogicalDrives(const std::vector<VolumeContext>& disks, std::vector<VolumeContext>& drives,
                       std::atomic<uint32_t>* status) {
  for (char16_t letter = u'C'; letter <= u'Z'; ++letter) {
    if (Stopped(status)) return;
    StorageDriveExtent ext;
    if (!QueryDriveExtent(letter, &ext)) continue;
    DiskReader probe;
    if (!OpenDeviceByPath(FormatCString(u"\\\\.\\%c:", letter), probe, 1)) continue;
    probe.Close();
    VolumeContext e;
    FillLogicalDrive(disks, ext, letter, e);
    drives.push_back(e);
    ScanProgress rec = MakeScanProgress(5);
    uint32_t found = 0;
    for (const VolumeContext& v : drives) found += v.driveLetter != 0 ? 1 : 0;
    rec.part.drivesFound = found;
    rec.part.letter = letter;
    SetProgressText(rec, offsetof(ScanProgress, part) + offsetof(ProgressPartitions, fsName), 128,
                    std::u16string_view(e.fsName.GetString(), size_t(e.fsName.GetLength())));
    SetProgressText(rec, offsetof(ScanProgress, part) + offsetof(ProgressPartitions, label), 128,
                    std::u16string_view(e.label.GetString(), size_t(e.label.GetLength())));
    PostScanProgress(rec);
  }
}

void FillDriveFromBootSector(DiskReader& reader, VolumeContext& e) {
  // Every volume, a 16 MiB card as well as a disk, gets its file system and label.
  if (e.sectorCount == 0) return;
  uint32_t type = 0;
  if (!DetectVolumeFileSystem(reader, e, &type)) {
    // A volume of a file system the program names but does not read (a Linux ext volume)
    // still says which it is; its type stays none, so nothing treats it as readable.
    ExtVolumeName ext;
    if (!ReadExtVolumeName(reader, e, &ext)) return;
    e.label = ext.label.IsEmpty() ? GetLangStr(u"LocalDisk") : ext.label;
    e.fsName = CString(ext.fsName);
    return;
  }
  e.type = type;
  e.label = CString();
  ReadVolumeLabelOfType(type, reader, e);
  if (e.label.IsEmpty()) e.label = GetLangStr(u"LocalDisk");
  e.fsName = CString(FsNameOfType(type));
  e.volumeSerial = ReadVolumeSerial(e);
}

void AddVolumesWithoutLetters(const std::vector<VolumeContext>& disks, std::vector<VolumeContext>& drives,
                              std::atomic<uint32_t>* status) {
  std::vector<VolumeContext> add;
  for (const VolumeContext& disk : disks) {
    if (Stopped(status)) break;
    bool mediaRemovable = false;
    for (VolumeContext& v : ReadableVolumesOfDisk(disk, &mediaRemovable)) {
      if (LetteredDriveCovers(drives, disk.diskNumber, v.firstLba, v.sectorCount)) continue;
      v.targetKind = kTargetDrive;
      v.logicalDrive = 1;
      v.driveLetter = 0;
      v.diskNumber = disk.diskNumber;
      v.diskModel = disk.diskModel;
      v.devicePath = disk.devicePath;
      v.deviceSectors = disk.deviceSectors;
      v.trimEnabled = disk.trimEnabled;
      v.diskStartLba = v.firstLba;
      v.removable = disk.removable != 0 || mediaRemovable ? 1 : 0;
      v.volumePath = VolumePathWithoutLetter(disk.diskNumber, v.firstLba);
      if (v.label.IsEmpty()) v.label = GetLangStr(u"LocalDisk");
      v.fsName = CString(FsNameOfType(v.type));
      v.volumeSerial = ReadVolumeSerial(v);
      v.name = FormatVolumeTitle(v);
      add.push_back(std::move(v));
    }
  }
  for (VolumeContext& v : add) drives.push_back(std::move(v));
}

void FindUnassignedDiskAreas(const VolumeContext& disk, const std::vector<VolumeContext>& drives,
                             std::vector<VolumeContext>& areas) {
  std::vector<std::pair<uint64_t, uint64_t>> pairs;
  for (const VolumeContext& d : drives) {
    if (d.diskNumber != disk.diskNumber) continue;
    uint64_t end = d.diskStartLba + d.sectorCount;
    pairs.push_back({d.diskStartLba, end < d.diskStartLba ? UINT64_MAX : end});
  }
  std::sort(pairs.begin(), pairs.end());
  const uint64_t threshold = ScanTarget().operation == 1 ? kMinDeepPartitionSectors : kMinPartitionSectors;
  auto add = [&](uint64_t first, uint64_t count) {
    VolumeContext a = disk;
    a.firstLba = first;
    a.sectorCount = count;
    a.targetKind = kTargetArea;
    areas.push_back(std::move(a));
  };
  uint64_t cur = 0;
  for (const auto& [start, end] : pairs) {
    if (start > cur && start - cur > threshold) add(cur, start - cur);
    // A drive nested in an earlier one must not move the covered end back.
    cur = std::max(cur, end);
  }
  if (cur < disk.deviceSectors && disk.deviceSectors - cur > threshold) add(cur, disk.deviceSectors - cur);
}

void AddHiddenPartitions(const std::vector<VolumeContext>& disks, std::vector<VolumeContext>& drives) {
  for (const VolumeContext& disk : disks) {
    std::vector<VolumeContext> areas;
    FindUnassignedDiskAreas(disk, drives, areas);
    if (areas.empty()) continue;
    if (disk.removable != 0 && disk.deviceSectors <= kRemovableAreaLimit) {
      for (const VolumeContext& a : areas) drives.push_back(a);
      continue;
    }
    std::vector<VolumeContext> out;
    FindDiskPartitions(disk, areas, out);
    if (out.empty()) out = areas;  // a table that is not walked leaves the areas as they are
    for (const VolumeContext& v : out) drives.push_back(v);
  }
}

void AddDisksWithoutDrives(const std::vector<VolumeContext>& disks, std::vector<VolumeContext>& drives) {
  std::vector<VolumeContext> add;
  for (const VolumeContext& disk : disks) {
    bool any = false;
    for (const VolumeContext& d : drives) any = any || d.diskNumber == disk.diskNumber;
    if (any) continue;
    VolumeContext w = disk;
    w.firstLba = 0;
    w.sectorCount = disk.deviceSectors;
    w.targetKind = kTargetArea;
    add.push_back(std::move(w));
  }
  for (VolumeContext& w : add) drives.push_back(std::move(w));
}

uint32_t GetAllPartInfoThread(void* job) {
  auto* status = static_cast<std::atomic<uint32_t>*>(job);
  const CString name(u"GetAllPartInfoThread");
  OnThreadBegin(name);
  ClearDeviceLists();
  {
    std::string stamp = StorageStateStamp();
    DiscoveredStamp& last = LastStamp();
    std::lock_guard<std::mutex> l(last.m);
    last.stamp = std::move(stamp);
    last.known = true;
  }
  std::vector<VolumeContext> disks, drives;
  if (!EnumPhysicalDisks(disks)) {
    status->store(kJobStopped);
    OnThreadEnd(name);
    return 0;
  }
  EnumLogicalDrives(disks, drives, status);
  // The volumes without a letter cover their stretch of the disk: the partition walk then
  // lists only what lies outside every volume.
  AddVolumesWithoutLetters(disks, drives, status);
  AddHiddenPartitions(disks, drives);
  AddDisksWithoutDrives(disks, drives);
  // A stopped job leaves the lists empty: the dialog has gone and nobody waits for them.
  if (PublishDeviceLists(std::move(disks), std::move(drives), [&] { return Stopped(status); })) {
    uint32_t running = kJobRunning;
    status->compare_exchange_strong(running, kJobDone);
  }
  OnThreadEnd(name);
  return 0;
}

void StartDeviceDiscovery(std::atomic<uint32_t>* status, std::function<void()> ended) {
  DiscoveryThread& d = TheThread();
  std::lock_guard<std::mutex> l(d.m);
  if (d.t.joinable()) d.t.join();
  d.running.store(true);
  d.t = LaunchThread([status, &d, ended = std::move(ended)] {
    GetAllPartInfoThread(status);
    d.running.store(false);
    if (ended) ended();
  });
}

bool DeviceDiscoveryRunning() { return TheThread().running.load(); }

bool DevicesChangedSinceDiscovery() {
  DiscoveredStamp& last = LastStamp();
  {
    std::lock_guard<std::mutex> l(last.m);
    if (!last.known) return false;
  }
  std::string now = StorageStateStamp();
  std::lock_guard<std::mutex> l(last.m);
  return now != last.stamp;
}

bool TargetStillAsShown(const VolumeContext& shown) {
  if (shown.targetKind == kTargetDrive && shown.driveLetter != 0) {
    // A lettered drive: the letter must still name a volume at the same place of the same
    // disk, of the same size.
    StorageDriveExtent ext;
    if (!QueryDriveExtent(shown.driveLetter, &ext)) return false;
    if (ext.diskIndex >= 0 && shown.diskNumber != UINT32_MAX && uint32_t(ext.diskIndex) != shown.diskNumber) return false;
    if (ext.diskIndex >= 0 && ext.startBytes / kSectorBytes != shown.diskStartLba) return false;
    std::vector<VolumeContext> disks;
    {
      DeviceListsLock lock;
      disks = DiskList();
    }
    VolumeContext now;
    FillLogicalDrive(disks, ext, shown.driveLetter, now);
    return now.sectorCount == shown.sectorCount;
  }
  int n = 0;
  if (!ParsePhysicalDrivePath(shown.devicePath, &n)) return true;  // an image file, a folder: no disk to change
  DiskReader reader;
  if (!OpenDeviceByPath(shown.devicePath, reader, 1)) return false;
  return reader.GetSizeBytes(shown.devicePath) / kSectorBytes == shown.deviceSectors;
}

void WaitForDeviceDiscovery() {
  DiscoveryThread& d = TheThread();
  std::lock_guard<std::mutex> l(d.m);
  if (d.t.joinable()) d.t.join();
}

void CollectScanTargets(std::vector<VolumeContext>& out, int filter) {
  out.clear();
  DeviceListsLock lock;
  for (VolumeContext& d : DriveList()) {
    bool mark = true;
    switch (filter) {
      case 1: case 4: mark = !d.volumePath.IsEmpty(); break;
      case 2: mark = d.volumePath.IsEmpty(); break;
      case 3: mark = d.removable != 0; break;
      default: break;
    }
    if (mark) d.mark = 1;
  }
  for (VolumeContext& d : DiskList()) {
    bool mark = true;
    switch (filter) {
      case 1: mark = false; break;
      case 3: mark = d.removable != 0; break;
      default: break;
    }
    if (mark) d.mark = 1;
  }
  for (const VolumeContext& d : DriveList()) out.push_back(d);
  for (const VolumeContext& d : DiskList()) out.push_back(d);
}

bool FindDriveVolumesInRange(uint32_t diskNumber, uint64_t start, uint64_t count, std::vector<VolumeContext>& out) {
  out.clear();
  const VolumeContext target = ScanTarget();
  DeviceListsLock lock;
  if (target.logicalDrive != 0) {
    for (const VolumeContext& d : DriveList()) {
      const bool same = target.driveLetter != 0 ? d.driveLetter == target.driveLetter
                                                : d.driveLetter == 0 && !d.volumePath.IsEmpty() &&
                                                      d.volumePath == target.volumePath;
      if (same) {
        out.push_back(d);
        break;
      }
    }
    return !out.empty();
  }
  const uint64_t end = start + count < start ? UINT64_MAX : start + count;
  for (const VolumeContext& d : DriveList())
    if (d.diskNumber == diskNumber && d.logicalDrive != 0 && d.diskStartLba >= start && d.diskStartLba < end)
      out.push_back(d);
  return !out.empty();
}

namespace {
void DriveVolumesHook(uint32_t diskNumber, uint64_t firstLba, uint64_t sectorCount, std::vector<VolumeContext>& drives) {
  FindDriveVolumesInRange(diskNumber, firstLba, sectorCount, drives);
}
}  // namespace

void InstallDriveVolumesHook() { SetFindDriveVolumesHook(&DriveVolumesHook); }

namespace {
// The volume list asks for drives as soon as discovery code is part of the program.
const bool kDriveVolumesHookInstalled = (InstallDriveVolumesHook(), true);
}  // namespace
