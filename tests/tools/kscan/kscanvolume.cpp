/*
 * Opens a disk image as the scan target and parses one volume on it. KscanOpenImageTarget installs
 * the data-extent providers and recycle-bin repair, points ScanTarget at the image and opens a
 * reader that sizes it. KscanParseVolumeAt then recognises the file system at the first LBA, sets
 * the volume up, closes the reader and runs the file-system parse. KscanOpenVolume chains the two
 * with the --first-lba value, so the target's sector count is set before the parse step checks
 * against it.
 */
#include "tests/tools/kscan/kscanvolume.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/heap.h"
#include "core/diskreader.h"
#include "core/filetree.h"
#include "core/recordtable.h"
#include "core/recyclebin.h"
#include "deepscan/fsrecognize.h"
#include "parsefilesystem/exfat/exfatextents.h"
#include "parsefilesystem/parsefat/fatextentprovider.h"
#include "parsefilesystem/parsentfs/ntfsextents.h"
#include "platform/textconv.h"
#include "tests/tools/kscan/kscan.h"
#include "scanbase/scanrun.h"

bool KscanOpenImageTarget(const char* command, const std::string& image, DiskReader& reader) {
  if (!KscanCheckInput(image)) return false;
  InitNtfsExtentProvider();
  InstallRecycleBinRepair();
  InitFatExtentProvider();
  InitExfatExtentProvider();

  VolumeContext& target = ScanTarget();
  target.devicePath = CString(Utf8ToUtf16(image));
  target.sourcePath = target.devicePath;
  target.name = target.devicePath;
  target.diskNumber = kImageDiskNumber;
  target.targetKind = kTargetImage;
  if (!OpenDeviceByPath(target.devicePath, reader, 1)) {
    fprintf(stderr, "kscan %s: cannot open %s\n", command, image.c_str());
    return false;
  }
  // Integer division drops any trailing partial sector of the image.
  target.sectorCount = reader.sizeBytes / kSectorBytes;
  target.deviceSectors = target.sectorCount;
  return true;
}

uint64_t KscanFirstLba(const std::vector<std::string>& args, bool* given) {
  uint64_t firstLba = 0;
  if (given) *given = false;
  // Starts at 1 because args[0] is the image; a later --first-lba overrides an earlier one, base 0
  // takes "0x800" as 2048, and text that is no number gives 0.
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--first-lba") {
      firstLba = strtoull(args[i + 1].c_str(), nullptr, 0);
      if (given) *given = true;
    }
  }
  return firstLba;
}

bool KscanParseVolumeAt(const char* command, DiskReader& reader, uint64_t firstLba, VolumeContext& vol) {
  VolumeContext& target = ScanTarget();
  // Also keeps the sector counts below from wrapping when they subtract firstLba.
  if (firstLba >= target.sectorCount) {
    fprintf(stderr, "kscan %s: first LBA beyond the image\n", command);
    return false;
  }
  uint8_t boot[512] = {};
  // A failed read and an unrecognised boot sector both leave type at 0.
  uint32_t type = reader.ReadSectors(boot, firstLba, 1) ? ProbeBootSector(boot) : 0;
  if (type == 0) {
    // A main boot sector that names no file system: its backup may.
    VolumeContext probe;
    probe.firstLba = firstLba;
    probe.sectorCount = target.sectorCount - firstLba;
    if (DetectVolumeFileSystem(reader, probe, &type)) std::memcpy(boot, probe.bootSector, sizeof boot);
  }
  if (type == 0) {
    fprintf(stderr, "kscan %s: no NTFS, FAT or exFAT volume at LBA %llu\n", command, (unsigned long long)firstLba);
    return false;
  }
  SetupVolumeOfType(type, target, reader, boot, firstLba, target.sectorCount - firstLba, vol);
  // The caller's reader is closed once the volume is set up, so it is no longer open on return.
  reader.Close();
  // Set to running before the parse, which is given the state's address.
  ScanRunState = kScanRunning;
  // The file-system scan: a FAT32 volume's free clusters are read for folders no walk reaches.
  if (ParseVolumeFileSystem(&ScanRunState, vol, true) <= 0) {
    fprintf(stderr, "kscan %s: the volume could not be parsed\n", command);
    FreeAllFileRecords(vol);
    return false;
  }
  return true;
}

bool KscanOpenVolume(const char* command, const std::vector<std::string>& args, VolumeContext& vol) {
  DiskReader reader;
  // The parse runs only when the image opened; args must hold the image path at index 0.
  return KscanOpenImageTarget(command, args[0], reader) && KscanParseVolumeAt(command, reader, KscanFirstLba(args), vol);
}

