// Device discovery over a machine description: two disk images and three drives that are
// windows into the first, listed in the order the device selection shows them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>

#include "app/settings.h"
#include "core/devicelists.h"
#include "core/volumelist.h"
#include "deepscan/devicediscovery.h"
#include "deepscan/fsrecognize.h"
#include "deepscan/partitionwalk.h"
#include "deepscan/progressdlg.h"
#include "platform/textconv.h"
#include "tests/fixtures/shellrun.h"

namespace {

void Put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
void Put64(uint8_t* p, uint64_t v) { for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i)); }

void NtfsBoot(uint8_t* s, uint64_t total) {
  std::memset(s, 0, 512);
  s[0] = 0xEB; s[1] = 0x52; s[2] = 0x90;
  std::memcpy(s + 3, "NTFS    ", 8);
  s[0x0C] = 0x02; s[0x0D] = 8; s[0x15] = 0xF8; s[0x18] = 63; s[0x1A] = 255; s[0x40] = 0xF6;
  Put64(s + 0x28, total);
  Put64(s + 0x30, 4);
  Put64(s + 0x38, total / 16);
  s[510] = 0x55; s[511] = 0xAA;
}

class Discovery : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = (testing::TempDir().empty() ? std::string("/tmp/") : testing::TempDir()) + "kdisc_" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p '" + dir_ + "'").c_str()), 0);
    MakeImage("d0.img", 2200000);
    MakeImage("d1.img", 400000);
    uint8_t mbr[512] = {};
    auto entry = [&](int i, uint8_t type, uint32_t start, uint32_t count) {
      uint8_t* e = mbr + 0x1BE + 16 * i;
      e[4] = type; Put32(e + 8, start); Put32(e + 12, count);
    };
    entry(0, 0x07, 2048, 204800);
    entry(1, 0x07, 600000, 204800);
    entry(2, 0x07, 1000000, 204800);
    mbr[510] = 0x55; mbr[511] = 0xAA;
    Write("d0.img", 0, mbr);
    uint8_t s[512];
    NtfsBoot(s, 204799);
    Write("d0.img", 2048 + 204799, s);  // C: boot sector lost, backup at its end is good
    Write("d0.img", 1000000, s);        // a partition no drive covers
    std::ofstream(dir_ + "/machine.json") << R"({
      "disks": [ {"image": "d0.img", "model": "Disk Zero", "bus": "sata"},
                 {"image": "d1.img", "model": "Disk One", "bus": "sata"} ],
      "drives": [ {"letter": "E", "image": "d0.img", "offset": 307200000, "length": 104857600},
                  {"letter": "C", "image": "d0.img", "offset": 1048576, "length": 104857600},
                  {"letter": "D", "image": "d0.img", "offset": 819200000, "length": 104857600} ] })";
    setenv("KESTREL_MACHINE", (dir_ + "/machine.json").c_str(), 1);
    LoadSettingsForTest(u"Tesmur", u"Pro", u"Default-Key: 101\r\n", u"LocalDisk: Local Disk\r\n");
    SetDiscoveryDiskDelay(0);
    ScanTarget().operation = 0;
  }
  void TearDown() override {
    unsetenv("KESTREL_MACHINE");
    ClearDeviceLists();
    ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  void MakeImage(const char* name, uint64_t sectors) {
    std::string p = dir_ + "/" + name;
    FILE* f = fopen(p.c_str(), "wb");
    fclose(f);
    ASSERT_EQ(truncate(p.c_str(), off_t(sectors * 512)), 0);
  }
  void Write(const char* name, uint64_t lba, const uint8_t* s) {
    FILE* f = fopen((dir_ + "/" + name).c_str(), "r+b");
    fseeko(f, off_t(lba * 512), SEEK_SET);
    fwrite(s, 1, 512, f);
    fclose(f);
  }
  std::string dir_;
};

TEST_F(Discovery, ListsInOrder) {
  std::atomic<uint32_t> status{kJobRunning};
  GetAllPartInfoThread(&status);
  EXPECT_EQ(status.load(), kJobDone);
  std::vector<VolumeContext> disks = CopyDiskList(), drives = CopyDriveList();
  ASSERT_EQ(disks.size(), 2u);
  EXPECT_EQ(disks[0].diskNumber, 0u);
  EXPECT_EQ(disks[1].diskNumber, 1u);
  EXPECT_EQ(disks[1].deviceSectors, 400000u);
  EXPECT_EQ(disks[0].targetKind, uint32_t(kTargetDisk));

  struct Want { char16_t letter; uint32_t disk; uint64_t first; uint64_t count; uint32_t kind; uint32_t type; };
  const Want want[] = {
      {u'C', 0, 0, 204800, kTargetDrive, kVolTypeNtfs},
      {u'D', 0, 0, 204800, kTargetDrive, 0},
      {u'E', 0, 0, 204800, kTargetDrive, 0},
      // The NTFS volume no drive covers is a drive without a letter, read on its disk. It ends
      // where its boot sector says, before the partition's last sector.
      {0, 0, 1000000, 204799, kTargetDrive, kVolTypeNtfs},
      {0, 0, 206848, 600000 - 206848, kTargetArea, 0},  // the gap before E, probed
      {0, 0, 804800, 1000000 - 804800, kTargetArea, 0},
      {0, 0, 1204799, 1600000 - 1204799, kTargetArea, 0},
      {0, 0, 1804800, 2200000 - 1804800, kTargetArea, 0},
      {0, 1, 0, 400000, kTargetArea, 0},  // the disk without drives, whole
  };
  ASSERT_EQ(drives.size(), std::size(want));
  for (size_t i = 0; i < drives.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(drives[i].driveLetter, want[i].letter);
    EXPECT_EQ(drives[i].diskNumber, want[i].disk);
    EXPECT_EQ(drives[i].firstLba, want[i].first);
    EXPECT_EQ(drives[i].sectorCount, want[i].count);
    EXPECT_EQ(drives[i].targetKind, want[i].kind);
    EXPECT_EQ(drives[i].type, want[i].type);
  }
  EXPECT_EQ(drives[0].diskStartLba, 2048u);
  EXPECT_EQ(drives[0].name, CString(u"Local Disk (C: NTFS)"));
  EXPECT_EQ(drives[0].volumePath, CString(u"\\\\.\\C:"));
  EXPECT_EQ(drives[0].logicalDrive, 1u);
  EXPECT_EQ(drives[1].name, CString(u"(D:)"));

  // Drives on a stretch of a disk, and the hook the volume list uses.
  std::vector<VolumeContext> found;
  EXPECT_TRUE(FindDriveVolumesInRange(0, 0, 1000000, found));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].driveLetter, u'C');
  EXPECT_EQ(found[1].driveLetter, u'E');
  ScanTarget().logicalDrive = 1;
  ScanTarget().driveLetter = u'D';
  EXPECT_TRUE(FindDriveVolumesInRange(5, 0, 1, found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].driveLetter, u'D');
  ScanTarget().logicalDrive = 0;
  ScanTarget().driveLetter = 0;

  std::vector<VolumeContext> targets;
  CollectScanTargets(targets, 1);
  ASSERT_EQ(targets.size(), drives.size() + disks.size());
  for (size_t i = 0; i < targets.size(); ++i) EXPECT_EQ(targets[i].mark, i < 4 ? 1u : 0u) << i;
}

// A removable disk up to 0x10DFFFFF sectors lists its uncovered areas as they are; one sector
// more and its partition table is walked.
TEST_F(Discovery, RemovableBoundary) {
  VolumeContext disk;
  disk.devicePath = CString(Utf8ToUtf16(dir_ + "/d0.img"));
  disk.diskNumber = 7;
  disk.removable = 1;
  disk.sectorCount = 2200000;
  for (uint64_t size : {uint64_t(0x10DFFFFF), uint64_t(0x10E00000)}) {
    disk.deviceSectors = size;
    std::vector<VolumeContext> drives;
    AddHiddenPartitions({disk}, drives);
    bool walked = false;
    for (const VolumeContext& v : drives) walked = walked || (v.firstLba == 1000000 && v.type == kVolTypeNtfs);
    if (size == 0x10DFFFFF) {
      ASSERT_EQ(drives.size(), 1u);
      EXPECT_EQ(drives[0].sectorCount, size);
      EXPECT_FALSE(walked);
    } else {
      EXPECT_TRUE(walked);
    }
  }
}

TEST_F(Discovery, CollectRemovableTargets) {
  std::ofstream(dir_ + "/machine.json") << R"({
      "disks": [ {"image": "d0.img", "model": "Fixed", "bus": "sata"},
                 {"image": "d1.img", "model": "Stick", "bus": "usb", "removable": true} ],
      "drives": [ {"letter": "C", "image": "d0.img", "offset": 1048576, "length": 104857600},
                  {"letter": "F", "image": "d1.img", "offset": 0, "length": 0, "bus": "usb", "removable": true} ] })";
  std::atomic<uint32_t> status{kJobRunning};
  GetAllPartInfoThread(&status);
  ASSERT_EQ(status.load(), kJobDone);
  std::vector<VolumeContext> targets;
  CollectScanTargets(targets, 3);
  ASSERT_GE(targets.size(), 4u);
  EXPECT_EQ(targets[0].driveLetter, u'C');
  EXPECT_EQ(targets[1].driveLetter, u'F');
  uint32_t marked = 0;
  for (const VolumeContext& t : targets) {
    if (t.mark) {
      ++marked;
      EXPECT_EQ(t.removable, 1u);
    }
  }
  EXPECT_EQ(marked, 2u);  // the stick's drive and its disk
  EXPECT_EQ(targets.back().targetKind, uint32_t(kTargetDisk));
}

// Free space is known only where a file system answered: the drive with a mount folder has the
// folder's figures, the drive without one, the partition whose allocation map cannot be read and
// the unrecognised partition keep it unknown, never 0 (which would read as a full drive).
TEST_F(Discovery, FreeSpaceOnlyWhereAFileSystemAnswers) {
  ASSERT_EQ(system(("mkdir -p '" + dir_ + "/mnt'").c_str()), 0);
  uint8_t bare[512] = {};
  bare[510] = 0x55;
  bare[511] = 0xAA;
  Write("d0.img", 1600000, bare);  // a boot signature and no file system we read
  uint8_t mbr[512] = {};
  FILE* f = fopen((dir_ + "/d0.img").c_str(), "rb");
  ASSERT_EQ(fread(mbr, 1, 512, f), 512u);
  fclose(f);
  uint8_t* e3 = mbr + 0x1BE + 48;
  e3[4] = 0x07;
  Put32(e3 + 8, 1600000);
  Put32(e3 + 12, 204800);
  Write("d0.img", 0, mbr);
  std::ofstream(dir_ + "/machine.json") << R"({
      "disks": [ {"image": "d0.img", "model": "Disk Zero", "bus": "sata"} ],
      "drives": [ {"letter": "C", "image": "d0.img", "offset": 1024000000, "length": 102400000, "mount": "mnt"},
                  {"letter": "E", "image": "d0.img", "offset": 307200000, "length": 104857600} ] })";
  std::atomic<uint32_t> status{kJobRunning};
  GetAllPartInfoThread(&status);
  ASSERT_EQ(status.load(), kJobDone);
  struct statvfs st {};
  ASSERT_EQ(statvfs((dir_ + "/mnt").c_str(), &st), 0);
  bool sawNtfs = false, sawBare = false;
  for (const VolumeContext& v : CopyDriveList()) {
    SCOPED_TRACE(v.name.ToUtf8() + " at " + std::to_string(v.firstLba));
    if (v.driveLetter == u'C') {
      EXPECT_EQ(v.sectorCount, uint64_t(st.f_blocks) * st.f_frsize / 512);
      EXPECT_NE(v.freeSectors, kUnknownFreeSectors);
      EXPECT_LE(v.freeSectors, v.sectorCount);
    } else if (v.driveLetter == u'E') {
      EXPECT_EQ(v.sectorCount, 204800u);
      EXPECT_EQ(v.freeSectors, kUnknownFreeSectors);
    } else if (v.targetKind == kTargetPartition || v.targetKind == kTargetDrive) {
      // The NTFS volume no drive covers is a drive without a letter.
      sawNtfs = sawNtfs || (v.type == kVolTypeNtfs && v.targetKind == kTargetDrive);
      sawBare = sawBare || (v.type == 0 && v.firstLba == 1600000 && v.targetKind == kTargetPartition);
      EXPECT_EQ(v.freeSectors, kUnknownFreeSectors);
    }
  }
  EXPECT_TRUE(sawNtfs);
  EXPECT_TRUE(sawBare);
}

TEST_F(Discovery, StoppedJobPublishesNothing) {
  std::atomic<uint32_t> status{kJobStopped};
  GetAllPartInfoThread(&status);
  EXPECT_EQ(status.load(), kJobStopped);
  EXPECT_TRUE(CopyDiskList().empty());
  EXPECT_TRUE(CopyDriveList().empty());
  // A later discovery started on its thread waits for the previous one and publishes.
  std::atomic<uint32_t> again{kJobRunning};
  StartDeviceDiscovery(&again);
  WaitForDeviceDiscovery();
  EXPECT_EQ(again.load(), kJobDone);
  EXPECT_EQ(CopyDiskList().size(), 2u);
}

TEST_F(Discovery, NoDiskEndsWithStatusTwo) {
  std::ofstream(dir_ + "/machine.json") << R"({"disks": [], "drives": []})";
  std::atomic<uint32_t> status{kJobRunning};
  GetAllPartInfoThread(&status);
  EXPECT_EQ(status.load(), kJobStopped);
  EXPECT_TRUE(CopyDiskList().empty());
}

// Volumes the system has not mounted, made the way the formatting tools make them: each disk of
// the machine holds one or more, and only one of them has a drive letter. Every NTFS, FAT and
// exFAT volume no lettered drive covers is a drive without a letter, read on its disk.
class UnmountedVolumes : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = (testing::TempDir().empty() ? std::string("/tmp/") : testing::TempDir()) + "kunmounted_" +
           std::to_string(getpid());
    // stick.img: a USB stick, MBR, FAT32 "STICK" at 2048. bare.img: NTFS "Data" over the whole
    // disk, no table. lost.img: the same with its main boot sector zeroed (the backup at its
    // end proves it). two.img: GPT, a FAT16 partition at 2048 (mounted as E:) and an exFAT
    // "CARD" at 34816. blank.img: nothing.
    const std::string script =
        "set -e; " + std::string(kFixedToolClock) + "mkdir -p '" + dir_ + "'; cd '" + dir_ + "'; "
        "truncate -s 40M f32.img; mkfs.vfat --invariant -F 32 -n STICK f32.img >/dev/null; "
        "truncate -s 64M stick.img; printf 'label: dos\\nlabel-id: 0x4b455311\\nstart=2048,size=81920,type=c\\n' | "
        "sfdisk -q --no-reread --no-tell-kernel stick.img; "
        "dd if=f32.img of=stick.img bs=512 seek=2048 conv=notrunc,sparse status=none; "
        "truncate -s 24M bare.img; mkntfs -T -F -Q -q -L Data bare.img >/dev/null 2>&1; "
        "cp --sparse=always bare.img lost.img; dd if=/dev/zero of=lost.img bs=512 count=1 conv=notrunc status=none; "
        "truncate -s 16M f16.img; mkfs.vfat --invariant -F 16 -n MOUNTED f16.img >/dev/null; "
        "truncate -s 24M x.img; mkfs.exfat -L CARD x.img >/dev/null; "
        "truncate -s 64M two.img; printf 'label: gpt\\nlabel-id: 4B455354-0000-4000-8000-000000000010\\n"
        "start=2048,size=32768,uuid=4B455354-0000-4000-8000-000000000011\\n"
        "start=34816,size=49152,uuid=4B455354-0000-4000-8000-000000000012\\n' | sfdisk -q --no-reread --no-tell-kernel two.img; "
        "dd if=f16.img of=two.img bs=512 seek=2048 conv=notrunc,sparse status=none; "
        "dd if=x.img of=two.img bs=512 seek=34816 conv=notrunc,sparse status=none; "
        "truncate -s 64M blank.img";
    ASSERT_EQ(system(("sh -c \"" + script + "\"").c_str()), 0);
    std::ofstream(dir_ + "/machine.json") << R"({
      "disks": [ {"image": "stick.img", "model": "Stick", "bus": "usb", "removable": true},
                 {"image": "bare.img", "model": "Bare", "bus": "sata"},
                 {"image": "lost.img", "model": "Lost", "bus": "sata"},
                 {"image": "two.img", "model": "Two", "bus": "sata"},
                 {"image": "blank.img", "model": "Blank", "bus": "sata"} ],
      "drives": [ {"letter": "E", "image": "two.img", "offset": 1048576, "length": 16777216} ] })";
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) {
      EXPECT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
    }
  }
  void SetUp() override {
    setenv("KESTREL_MACHINE", (dir_ + "/machine.json").c_str(), 1);
    LoadSettingsForTest(u"Tesmur", u"Pro", u"Default-Key: 101\r\n", u"LocalDisk: Local Disk\r\n");
    SetDiscoveryDiskDelay(0);
    ScanTarget() = VolumeContext();
  }
  void TearDown() override {
    unsetenv("KESTREL_MACHINE");
    ScanTarget() = VolumeContext();
    ClearDeviceLists();
  }
  static std::string dir_;
};
std::string UnmountedVolumes::dir_;

TEST_F(UnmountedVolumes, EveryReadableVolumeIsADrive) {
  std::atomic<uint32_t> status{kJobRunning};
  GetAllPartInfoThread(&status);
  ASSERT_EQ(status.load(), kJobDone);
  const std::vector<VolumeContext> drives = CopyDriveList();
  struct Want {
    uint32_t disk;
    uint64_t first;
    uint32_t type;
    const char16_t* title;
    uint32_t removable;
  };
  // The lettered drive first, then the volumes without a letter disk by disk.
  const Want want[] = {
      {3, 2048, kVolTypeFat16, u"MOUNTED (E: FAT16)", 0},
      {0, 2048, kVolTypeFat32, u"STICK (FAT32)", 1},
      {1, 0, kVolTypeNtfs, u"Data (NTFS)", 0},
      {2, 0, kVolTypeNtfs, u"Data (NTFS)", 0},  // read through its backup boot sector
      {3, 34816, kVolTypeExfat, u"CARD (exFAT)", 0},
  };
  std::vector<VolumeContext> shown;
  for (const VolumeContext& d : drives)
    if (d.targetKind == kTargetDrive) shown.push_back(d);
  ASSERT_EQ(shown.size(), std::size(want));
  for (size_t i = 0; i < shown.size(); ++i) {
    const VolumeContext& d = shown[i];
    SCOPED_TRACE(d.name.ToUtf8());
    EXPECT_EQ(d.diskNumber, want[i].disk);
    EXPECT_EQ(d.diskStartLba, want[i].first);
    EXPECT_EQ(d.type, want[i].type);
    EXPECT_EQ(d.name, CString(want[i].title));
    EXPECT_EQ(d.removable, want[i].removable);
    EXPECT_EQ(d.logicalDrive, 1u);
    if (i == 0) continue;
    // Read on its disk, where it starts there.
    EXPECT_EQ(d.driveLetter, 0);
    EXPECT_EQ(d.devicePath, FormatCString(u"\\\\.\\PhysicalDrive%u", want[i].disk));
    EXPECT_EQ(d.firstLba, want[i].first);
    EXPECT_EQ(d.volumePath, VolumePathWithoutLetter(want[i].disk, want[i].first));
    EXPECT_GT(d.sectorCount, 0u);
    EXPECT_GT(d.deviceSectors, d.firstLba + d.sectorCount - 1);
  }
  // A volume no area or partition repeats; the blank disk is there whole, as before.
  for (const VolumeContext& d : drives) {
    if (d.targetKind == kTargetDrive) continue;
    SCOPED_TRACE(std::to_string(d.diskNumber) + " at " + std::to_string(d.firstLba));
    EXPECT_NE(d.type, uint32_t(kVolTypeFat32));
    EXPECT_NE(d.type, uint32_t(kVolTypeNtfs));
    EXPECT_NE(d.type, uint32_t(kVolTypeExfat));
  }
  bool blank = false;
  for (const VolumeContext& d : drives) blank = blank || (d.diskNumber == 4 && d.targetKind == kTargetArea);
  EXPECT_TRUE(blank);
}

// Which modes offer them: the drive modes (filter 1) and deep recovery (4) as drives, the USB
// mode (3) the removable stick's; the lost-partition mode (2) keeps to what no drive is.
TEST_F(UnmountedVolumes, OfferedByTheDriveModes) {
  const CString stick = VolumePathWithoutLetter(0, 2048), card = VolumePathWithoutLetter(3, 34816);
  const struct {
    int filter;
    bool stick, card;
  } cases[] = {{1, true, true}, {4, true, true}, {3, true, false}, {2, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    // Marks stay until the next discovery: each filter gets lists of its own.
    std::atomic<uint32_t> status{kJobRunning};
    GetAllPartInfoThread(&status);
    ASSERT_EQ(status.load(), kJobDone);
    std::vector<VolumeContext> targets;
    CollectScanTargets(targets, c.filter);
    bool stickMarked = false, cardMarked = false;
    for (const VolumeContext& t : targets) {
      stickMarked = stickMarked || (t.mark && t.volumePath == stick);
      cardMarked = cardMarked || (t.mark && t.volumePath == card);
    }
    EXPECT_EQ(stickMarked, c.stick);
    EXPECT_EQ(cardMarked, c.card);
  }
}

// The scan of a drive without a letter finds that very drive, not the first one without a
// letter; a scan of its whole disk finds it among the disk's drives.
TEST_F(UnmountedVolumes, FoundByTheirVolumePath) {
  std::atomic<uint32_t> status{kJobRunning};
  GetAllPartInfoThread(&status);
  ASSERT_EQ(status.load(), kJobDone);
  VolumeContext card;
  for (const VolumeContext& d : CopyDriveList())
    if (d.volumePath == VolumePathWithoutLetter(3, 34816)) card = d;
  ASSERT_EQ(card.type, uint32_t(kVolTypeExfat));
  ScanTarget() = card;
  std::vector<VolumeContext> found;
  ASSERT_TRUE(FindDriveVolumesInRange(card.diskNumber, card.firstLba, card.sectorCount, found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].volumePath, card.volumePath);
  ScanTarget() = VolumeContext();
  ASSERT_TRUE(FindDriveVolumesInRange(3, 0, 131072, found));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].driveLetter, u'E');
  EXPECT_EQ(found[1].volumePath, card.volumePath);
}

// Areas between drives: nested drives do not move the covered end back; thresholds.
TEST(DiscoveryAreas, UnassignedAreas) {
  VolumeContext disk;
  disk.diskNumber = 3;
  disk.deviceSectors = 2000000;
  auto drive = [](uint64_t start, uint64_t count) {
    VolumeContext d;
    d.diskNumber = 3;
    d.diskStartLba = start;
    d.sectorCount = count;
    return d;
  };
  std::vector<VolumeContext> areas;
  // out of order, the second nested inside the first
  FindUnassignedDiskAreas(disk, {drive(100000, 50000), drive(0, 1000000)}, areas);
  ASSERT_EQ(areas.size(), 1u);
  EXPECT_EQ(areas[0].firstLba, 1000000u);
  EXPECT_EQ(areas[0].sectorCount, 1000000u);
  areas.clear();
  disk.deviceSectors = 1200000;
  FindUnassignedDiskAreas(disk, {drive(0, 1000000)}, areas);
  ASSERT_EQ(areas.size(), 1u);
  EXPECT_EQ(areas[0].sectorCount, 200000u);
  areas.clear();
  ScanTarget().operation = 1;
  FindUnassignedDiskAreas(disk, {drive(0, 1000000)}, areas);
  ScanTarget().operation = 0;
  EXPECT_TRUE(areas.empty());
}

TEST(DiscoveryTitle, Labels) {
  const std::u16string longest(31, u'x'), tooLong(32, u'x');
  const CString letterless = VolumePathWithoutLetter(1, 2048);
  const struct {
    CString path;
    std::u16string label;
    const char16_t* fs;
    std::u16string title;
  } cases[] = {
      {u"\\\\.\\F:", u"Data", u"NTFS", u"Data (F: NTFS)"},
      {u"\\\\.\\F:", longest, u"NTFS", longest + u" (F: NTFS)"},
      // A label too long to be one is left out, and so is its blank.
      {u"\\\\.\\F:", tooLong, u"NTFS", u"(F: NTFS)"},
      {u"", u"", u"NTFS", u"(*: NTFS)"},
      // A drive whose file system is not known: no blank before the bracket's end.
      {u"\\\\.\\E:", u"", u"", u"(E:)"},
      {u"\\\\.\\E:", u"USB", u"", u"USB (E:)"},
      // A drive without a letter: its label and file system.
      {letterless, u"STICK", u"FAT32", u"STICK (FAT32)"},
      {letterless, tooLong, u"NTFS", u"(NTFS)"},
  };
  for (const auto& c : cases) {
    VolumeContext v;
    v.volumePath = c.path;
    v.label = CString(c.label.c_str());
    v.fsName = c.fs;
    EXPECT_EQ(FormatVolumeTitle(v), CString(c.title.c_str())) << CString(c.title.c_str()).ToUtf8();
  }
}

// Small volumes (cards, small partitions) get their file system and label like any other: a
// 16 MiB and a 64 MiB FAT16 volume as mkfs.vfat makes them.
TEST(DiscoverySmallVolumes, DetectedLikeAnyOther) {
  const std::string dir = (testing::TempDir().empty() ? std::string("/tmp/") : testing::TempDir()) + "kdiscsmall_" +
                          std::to_string(getpid());
  LoadSettingsForTest(u"Tesmur", u"Pro", u"Default-Key: 101\r\n", u"LocalDisk: Local Disk\r\n");
  for (const uint64_t mib : {16u, 64u}) {
    SCOPED_TRACE(mib);
    const std::string img = dir + "/v" + std::to_string(mib) + ".img";
    ASSERT_EQ(system(("mkdir -p '" + dir + "' && truncate -s " + std::to_string(mib) + "M '" + img +
                      "' && mkfs.vfat --invariant -F 16 -n SMALLCARD '" + img + "' >/dev/null")
                         .c_str()),
              0);
    VolumeContext e;
    e.devicePath = CString(Utf8ToUtf16(img));
    e.sectorCount = mib * 2048;
    DiskReader reader;
    ASSERT_TRUE(OpenVolumeDevice(e, reader));
    FillDriveFromBootSector(reader, e);
    EXPECT_EQ(e.type, uint32_t(kVolTypeFat16));
    EXPECT_EQ(e.fsName, CString(u"FAT16"));
    EXPECT_EQ(e.label, CString(u"SMALLCARD"));
  }
  EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

}  // namespace
