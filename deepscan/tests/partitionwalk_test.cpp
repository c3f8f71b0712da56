// Partition walk, file-system recognition and the raw-sector classifier, on hand-built sectors
// and on sparse images partitioned by sfdisk and sgdisk at test time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <zlib.h>

#include "core/diskreader.h"
#include "deepscan/fsrecognize.h"
#include "deepscan/partitionwalk.h"
#include "platform/textconv.h"

namespace {

void Put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
void Put64(uint8_t* p, uint64_t v) { for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i)); }

void NtfsBoot(uint8_t* s, uint64_t total) {
  std::memset(s, 0, 512);
  s[0] = 0xEB; s[1] = 0x52; s[2] = 0x90;
  std::memcpy(s + 3, "NTFS    ", 8);
  s[0x0B] = 0x00; s[0x0C] = 0x02; s[0x0D] = 8; s[0x15] = 0xF8; s[0x18] = 63; s[0x1A] = 255; s[0x40] = 0xF6;
  Put64(s + 0x28, total);
  Put64(s + 0x30, 4);  // MFT at cluster 4: sector 32 of the volume
  Put64(s + 0x38, 2);  // its mirror at cluster 2
  s[510] = 0x55; s[511] = 0xAA;
}
void FatLike(uint8_t* s, bool fat32) {
  std::memset(s, 0, 512);
  s[0] = 0xEB; s[0x0C] = 2; s[0x0D] = 8; s[0x10] = 2; s[0x15] = 0xF8; s[0x18] = 63;
  // one reserved sector, 512 root entries, 60000 sectors, FATs of 32 sectors
  s[0x0E] = 1; s[0x12] = 2; s[0x13] = 0x60; s[0x14] = 0xEA; s[0x16] = 32;
  std::memcpy(s + (fat32 ? 0x52 : 0x36), fat32 ? "FAT32" : "FAT16", 5);
  s[510] = 0x55; s[511] = 0xAA;
}
void ExfatBoot(uint8_t* s) {
  std::memset(s, 0, 512);
  s[0] = 0xEB; std::memcpy(s + 3, "EXFAT   ", 8); s[0x6C] = 9; s[0x6D] = 3;
  s[510] = 0x55; s[511] = 0xAA;
}
// The first 512 bytes of the boot sectors of volumes of 4096-byte sectors (mkntfs -s 4096,
// mkfs.vfat -S 4096, mkfs.exfat on such a disk): the sizes count those sectors.
void NtfsBoot4k(uint8_t* s, uint64_t total) {
  NtfsBoot(s, total);
  s[0x0B] = 0x00; s[0x0C] = 0x10; s[0x0D] = 1; s[0x40] = 0x01;  // 4096-byte clusters and records
}
void Fat32Boot4k(uint8_t* s) {
  FatLike(s, true);
  s[0x0B] = 0x00; s[0x0C] = 0x10; s[0x0D] = 1;
}
void ExfatBoot4k(uint8_t* s) {
  ExfatBoot(s);
  s[0x6C] = 12; s[0x6D] = 0;
}
// A 4096-byte MFT record's first sector: its update sequence of nine words puts the first
// attribute at 0x48.
void MftRecord4k(uint8_t* s, uint16_t firstAttribute) {
  std::memcpy(s, "FILE", 4);
  s[0x14] = uint8_t(firstAttribute); Put32(s + 0x18, 0x1A0); Put32(s + 0x1C, 0x1000); Put32(s + 0x48, 0x10);
}
void Entry(uint8_t* sector, int i, uint8_t boot, uint8_t type, uint32_t start, uint32_t count) {
  uint8_t* e = sector + 0x1BE + 16 * i;
  e[0] = boot; e[4] = type; Put32(e + 8, start); Put32(e + 12, count);
  sector[510] = 0x55; sector[511] = 0xAA;
}


class Image {
 public:
  explicit Image(const std::string& tag, uint64_t sectors) {
    path_ = (testing::TempDir().empty() ? "/tmp/" : testing::TempDir()) + "kpw_" + std::to_string(getpid()) + "_" + tag + ".img";
    FILE* f = fopen(path_.c_str(), "wb");
    fclose(f);
    truncate(path_.c_str(), off_t(sectors * 512));
  }
  ~Image() { unlink(path_.c_str()); }
  void Write(uint64_t lba, const uint8_t* s) {
    FILE* f = fopen(path_.c_str(), "r+b");
    fseeko(f, off_t(lba * 512), SEEK_SET);
    fwrite(s, 1, 512, f);
    fclose(f);
  }
  void Read(uint64_t lba, uint8_t* s) {
    FILE* f = fopen(path_.c_str(), "rb");
    fseeko(f, off_t(lba * 512), SEEK_SET);
    ASSERT_EQ(fread(s, 1, 512, f), 512u);
    fclose(f);
  }
  bool Run(const std::string& tool, const std::string& script) {
    std::string cmd = "printf '" + script + "' | " + tool + " '" + path_ + "' >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
  }
  VolumeContext Disk() const {
    VolumeContext d;
    d.devicePath = CString(Utf8ToUtf16(path_));
    d.targetKind = kTargetDisk;
    FILE* f = fopen(path_.c_str(), "rb");
    fseeko(f, 0, SEEK_END);
    d.sectorCount = d.deviceSectors = uint64_t(ftello(f)) / 512;
    fclose(f);
    return d;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::vector<VolumeContext> WalkWhole(const VolumeContext& disk, bool* walked) {
  std::vector<VolumeContext> areas(1, disk), out;
  areas[0].targetKind = kTargetArea;
  *walked = FindDiskPartitions(disk, areas, out);
  return out;
}

bool HaveTool(const char* t) { return system((std::string("command -v ") + t + " >/dev/null 2>&1").c_str()) == 0; }

class PartitionWalk : public testing::Test {
 protected:
  // The walk's minimum partition size follows the target's operation, which other suites set.
  void SetUp() override { ScanTarget().operation = 0; }
};

TEST_F(PartitionWalk, ClassifiesSectorsByTable) {
  struct Case { const char* what; uint64_t lba; void (*fill)(uint8_t*); uint32_t kind; };
  const Case cases[] = {
      {"ntfs boot", 100, [](uint8_t* s) { NtfsBoot(s, 204800); }, kSectorNtfsBoot},
      {"ntfs boot with a usable table", 100, [](uint8_t* s) { NtfsBoot(s, 204800); Entry(s, 1, 0, 7, 2048, 204800); }, kSectorPartTable},
      {"same at lba 0", 0, [](uint8_t* s) { NtfsBoot(s, 204800); Entry(s, 1, 0, 7, 2048, 204800); }, kSectorMbr},
      {"fat16", 9, [](uint8_t* s) { FatLike(s, false); }, kSectorFat16Boot},
      {"fat32", 9, [](uint8_t* s) { FatLike(s, true); }, kSectorFat32Boot},
      {"exfat", 9, [](uint8_t* s) { ExfatBoot(s); }, kSectorExfatBoot},
      {"zero first word", 9, [](uint8_t* s) { NtfsBoot(s, 1); s[0] = s[1] = s[2] = s[3] = 0; }, kSectorNothing},
      {"table entry too small", 0, [](uint8_t* s) { s[0] = 1; Entry(s, 0, 0, 7, 2048, 1000); }, kSectorNothing},
      {"table entry bad boot flag", 0, [](uint8_t* s) { s[0] = 1; Entry(s, 0, 0x81, 7, 2048, 204800); }, kSectorNothing},
      {"mft record", 9, [](uint8_t* s) { std::memcpy(s, "FILE", 4); s[0x14] = 0x38; Put32(s + 0x1C, 0x400); Put32(s + 0x18, 0x1A0); Put32(s + 0x38, 0x10); }, kSectorMftRecord},
      {"mft record odd used size", 9, [](uint8_t* s) { std::memcpy(s, "FILE", 4); s[0x14] = 0x38; Put32(s + 0x1C, 0x400); Put32(s + 0x18, 0x1A1); Put32(s + 0x38, 0x10); }, kSectorNothing},
      {"index record", 9, [](uint8_t* s) { std::memcpy(s, "INDX", 4); }, kSectorIndexRecord},
      {"mft record of 4096 bytes", 9, [](uint8_t* s) { MftRecord4k(s, 0x48); }, kSectorMftRecord},
      {"4096-byte record, attribute inside its sequence", 9, [](uint8_t* s) { MftRecord4k(s, 0x38); }, kSectorNothing},
      {"exfat of 4096-byte sectors", 9, [](uint8_t* s) { ExfatBoot4k(s); }, kSectorExfatBoot},
      {"exfat of 8192-byte sectors", 9, [](uint8_t* s) { ExfatBoot4k(s); s[0x6C] = 13; }, kSectorNothing},
      {"exfat clusters past 32 MiB", 9, [](uint8_t* s) { ExfatBoot4k(s); s[0x6D] = 14; }, kSectorNothing},
      {"gpt header at 1", 1, [](uint8_t* s) { std::memcpy(s, "EFI PART", 8); }, kSectorGptHeader},
      {"gpt header at 8 (4096-byte sectors)", 8, [](uint8_t* s) { std::memcpy(s, "EFI PART", 8); }, kSectorGptHeader},
      {"gpt header at 5", 5, [](uint8_t* s) { std::memcpy(s, "EFI PART", 8); }, kSectorNothing},
  };
  for (const Case& c : cases) {
    uint8_t s[512] = {};
    c.fill(s);
    uint32_t kind = 0;
    EXPECT_EQ(ClassifyRawSector(c.lba, s, &kind), c.kind != kSectorNothing) << c.what;
    EXPECT_EQ(kind, c.kind) << c.what;
  }
}

TEST_F(PartitionWalk, DetectsFromBootSectorOrBackups) {
  Image img("detect", 300000);
  uint8_t s[512];
  NtfsBoot(s, 299999);
  img.Write(299999, s);  // sector 0 destroyed, the backup at the end is good
  VolumeContext v = img.Disk();
  DiskReader r;
  ASSERT_TRUE(OpenVolumeDevice(v, r));
  uint32_t type = 0;
  ASSERT_TRUE(DetectVolumeFileSystem(r, v, &type));
  EXPECT_EQ(type, uint32_t(kVolTypeNtfs));
  EXPECT_EQ(std::memcmp(v.bootSector, s, 512), 0);

  // Sector 6 passing both FAT tests is FAT32; exFAT's backup at 12.
  uint8_t z[512] = {};
  img.Write(299999, z);
  FatLike(s, true);
  std::memcpy(s + 0x36, "FAT16", 5);
  img.Write(6, s);
  ASSERT_TRUE(DetectVolumeFileSystem(r, v, &type));
  EXPECT_EQ(type, uint32_t(kVolTypeFat32));
  img.Write(6, z);
  ExfatBoot(s);
  img.Write(12, s);
  ASSERT_TRUE(DetectVolumeFileSystem(r, v, &type));
  EXPECT_EQ(type, uint32_t(kVolTypeExfat));
  img.Write(12, z);
  EXPECT_FALSE(DetectVolumeFileSystem(r, v, &type));
  EXPECT_EQ(type, 0u);

  // Volumes of 4096-byte sectors keep their backups where those sectors put them: NTFS in the
  // last 4096 bytes, FAT32 at byte 6 x 4096 (LBA 48), exFAT at 12 x 4096 (LBA 96). A backup at
  // the place a 512-byte sector would have is another volume's, or none.
  const struct {
    const char* what;
    uint64_t lba;
    void (*fill)(uint8_t*);
    uint32_t type;
  } backups[] = {
      {"ntfs in the last 4096 bytes", 299992, [](uint8_t* b) { NtfsBoot4k(b, 37499); }, kVolTypeNtfs},
      {"fat32 at 48", 48, &Fat32Boot4k, kVolTypeFat32},
      {"exfat at 96", 96, &ExfatBoot4k, kVolTypeExfat},
      {"fat32 of 4096-byte sectors at 6", 6, &Fat32Boot4k, kVolTypeNone},
      {"exfat of 4096-byte sectors at 12", 12, &ExfatBoot4k, kVolTypeNone},
      {"ntfs of 4096-byte sectors in the last 512 bytes", 299999, [](uint8_t* b) { NtfsBoot4k(b, 37499); },
       kVolTypeNone},
  };
  for (const auto& c : backups) {
    c.fill(s);
    img.Write(c.lba, s);
    EXPECT_EQ(DetectVolumeFileSystem(r, v, &type), c.type != kVolTypeNone) << c.what;
    EXPECT_EQ(type, c.type) << c.what;
    img.Write(c.lba, z);
  }
  v.sectorCount = 0;  // no last sector to try
  EXPECT_FALSE(DetectVolumeFileSystem(r, v, &type));
}

// A disk of 4096-byte logical sectors counts its tables' LBAs in them: its GPT header stands at
// byte 4096, its entries from byte 8192; an MBR-only image whose entries start volumes only when
// read in 4096-byte sectors is read so. The walk gives 512-byte LBAs.
TEST_F(PartitionWalk, TablesCountTheDisksSectorSize) {
  const struct {
    const char* what;
    uint32_t sectorBytes;
    bool gpt;
  } cases[] = {{"GPT of 4096-byte sectors", 4096, true},
               {"GPT of 512-byte sectors", 512, true},
               {"MBR of 4096-byte sectors", 4096, false},
               {"MBR of 512-byte sectors", 512, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t unit = c.sectorBytes / 512;
    Image img("units", 8 * (256 + 25600 + 256));
    uint8_t s[512] = {};
    Entry(s, 0, 0, c.gpt ? 0xEE : 0x07, c.gpt ? 1 : 256, c.gpt ? 0xFFFFFFFF : 25600);
    img.Write(0, s);
    if (c.gpt) {
      std::memset(s, 0, 512);
      std::memcpy(s, "EFI PART", 8);
      img.Write(unit, s);
      std::memset(s, 0, 512);
      Put64(s + 32, 256);
      Put64(s + 40, 256 + 25599);
      img.Write(2 * unit, s);
    }
    if (unit == 8) NtfsBoot4k(s, 25599);
    else NtfsBoot(s, 25599);
    img.Write(256 * unit, s);
    DiskReader r;
    ASSERT_TRUE(OpenVolumeDevice(img.Disk(), r));
    EXPECT_EQ(DiskTableSectorBytes(r), c.sectorBytes);
    bool walked = false;
    const std::vector<VolumeContext> out = WalkWhole(img.Disk(), &walked);
    ASSERT_TRUE(walked);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0].firstLba, 256 * unit);
    EXPECT_EQ(out[0].type, uint32_t(kVolTypeNtfs));
    EXPECT_EQ(out[0].sectorCount, 25599 * unit);
  }
}

TEST_F(PartitionWalk, MbrWithGapAndThreeLogicals) {
  if (!HaveTool("sfdisk")) GTEST_SKIP() << "sfdisk missing";
  Image img("mbr", 2200000);
  ASSERT_TRUE(img.Run("sfdisk -q --no-reread --no-tell-kernel",
                      "label: dos\\nlabel-id: 0x4b455305\\nstart=2048,size=204800,type=7\\nstart=600000,size=204800,type=7\\n"
                      "start=1000000,size=1100000,type=5\\nstart=1002048,size=204800,type=7\\n"
                      "start=1300000,size=204800,type=83\\nstart=1600000,size=204800,type=83\\n"));
  uint8_t s[512];
  NtfsBoot(s, 204799);
  img.Write(1300000, s);  // the second logical holds an NTFS volume
  bool walked = false;
  std::vector<VolumeContext> out = WalkWhole(img.Disk(), &walked);
  ASSERT_TRUE(walked);
  auto at = [&](uint64_t lba) -> const VolumeContext* {
    for (const VolumeContext& v : out) if (v.firstLba == lba) return &v;
    return nullptr;
  };
  ASSERT_TRUE(at(2048));
  EXPECT_EQ(at(2048)->sectorCount, 204800u);
  ASSERT_TRUE(at(206848)) << "the gap between the primaries is probed";
  EXPECT_EQ(at(206848)->sectorCount, 600000u - 206848u);
  ASSERT_TRUE(at(1002048));
  ASSERT_TRUE(at(1300000));
  EXPECT_EQ(at(1300000)->type, uint32_t(kVolTypeNtfs));
  EXPECT_EQ(at(1300000)->targetKind, uint32_t(kTargetPartition));
  ASSERT_TRUE(at(1600000)) << "the third logical is found through the second link";
  for (size_t i = 1; i < out.size(); ++i) EXPECT_LE(out[i - 1].firstLba, out[i].firstLba);

  // A partition mounted as a drive lies in no area: probed but not kept.
  VolumeContext disk = img.Disk();
  std::vector<VolumeContext> areas(1, disk), out2;
  areas[0].firstLba = 600000;
  areas[0].sectorCount = disk.sectorCount - 600000;
  ASSERT_TRUE(FindDiskPartitions(disk, areas, out2));
  for (const VolumeContext& v : out2) EXPECT_GE(v.firstLba, 600000u);
}

TEST_F(PartitionWalk, TablesThatAreNotWalked) {
  Image img("nowalk", 400000);
  uint8_t s[512] = {};
  Entry(s, 1, 0, 7, 2048, 204800);  // first entry empty, second valid
  img.Write(0, s);
  bool walked = true;
  WalkWhole(img.Disk(), &walked);
  EXPECT_FALSE(walked);
  uint8_t z[512] = {};
  img.Write(0, z);
  WalkWhole(img.Disk(), &walked);
  EXPECT_FALSE(walked);
}

TEST_F(PartitionWalk, ExtendedChainLoopsEnd) {
  Image img("ebrloop", 3000000);
  uint8_t mbr[512] = {};
  Entry(mbr, 0, 0, 0x05, 2048, 2900000);
  img.Write(0, mbr);
  // EBR at 2048 links to the EBR at 2048 + 300000, which links back to the first.
  uint8_t a[512] = {}, b[512] = {};
  Entry(a, 0, 0, 0x07, 2048, 204800);
  Entry(a, 1, 0, 0x05, 300000, 400000);
  Entry(b, 0, 0, 0x07, 2048, 204800);
  Entry(b, 1, 0, 0x05, 0, 400000);
  // a hostile count that would wrap 32 bits: start + count is kept in 64 bits
  Entry(b, 2, 0, 0x07, 0xFFFF0000u, 0xFFFF0000u);
  img.Write(2048, a);
  img.Write(302048, b);
  bool walked = false;
  std::vector<VolumeContext> out = WalkWhole(img.Disk(), &walked);
  ASSERT_TRUE(walked);
  int logicals = 0;
  for (const VolumeContext& v : out) logicals += (v.firstLba == 4096 || v.firstLba == 304096) ? 1 : 0;
  EXPECT_EQ(logicals, 2);
  EXPECT_LT(out.size(), 16u);
}

TEST_F(PartitionWalk, GptKeepsEntryOrderThenAreas) {
  if (!HaveTool("sgdisk")) GTEST_SKIP() << "sgdisk missing";
  Image img("gpt", 1000000);
  std::string cmd = "sgdisk -U 4B455354-0000-4000-8000-000000000010 -n 2:501760:+204800 -n 1:2048:206847 "
                    "-u 1:4B455354-0000-4000-8000-000000000011 -u 2:4B455354-0000-4000-8000-000000000012 '" +
                    img.path() + "' >/dev/null 2>&1";
  ASSERT_EQ(system(cmd.c_str()), 0);
  bool walked = false;
  std::vector<VolumeContext> out = WalkWhole(img.Disk(), &walked);
  ASSERT_TRUE(walked);
  ASSERT_GE(out.size(), 2u);
  // entry 1 (2048..206847) comes first as the first table entry, not by start
  EXPECT_EQ(out[0].firstLba, 2048u);
  EXPECT_EQ(out[0].sectorCount, 204800u);
  EXPECT_EQ(out[1].firstLba, 501760u);
  for (size_t i = 2; i < out.size(); ++i) EXPECT_EQ(out[i].targetKind, uint32_t(kTargetArea));
  // A GPT entry beyond the disk is skipped. It is written into both copies of the array, whose
  // checksums then fail: nothing proves either, and the entries at LBA 2 are read as they stand.
  uint8_t s[512];
  for (uint64_t array : {uint64_t(2), uint64_t(1000000 - 33)}) {
    img.Read(array, s);
    Put64(s + 128 + 40, 5000000);
    img.Write(array, s);
  }
  out = WalkWhole(img.Disk(), &walked);
  for (const VolumeContext& v : out) EXPECT_NE(v.firstLba, 501760u);
}

// A GPT with both copies, as a partitioning tool writes it, on a disk of `sectors` table
// sectors of unit x 512 bytes: the primary header at table sector 1 with its 128 entries from 2,
// the backup entries before the backup header in the last sector. Each entry names its first
// and last table sector.
void WriteGpt(Image& img, uint64_t unit, uint64_t sectors, const std::vector<std::pair<uint64_t, uint64_t>>& parts) {
  std::vector<uint8_t> entries(128 * 128, 0);
  for (size_t i = 0; i < parts.size(); ++i) {
    uint8_t* e = entries.data() + 128 * i;
    std::memset(e, 0xA2, 16);  // a type GUID
    e[16] = uint8_t(i + 1);
    Put64(e + 32, parts[i].first);
    Put64(e + 40, parts[i].second);
  }
  const uint32_t arrayCrc = uint32_t(crc32(0, entries.data(), uInt(entries.size())));
  const uint64_t arraySectors = entries.size() / (unit * 512);
  auto header = [&](uint64_t mine, uint64_t other, uint64_t array) {
    uint8_t h[512] = {};
    std::memcpy(h, "EFI PART", 8);
    Put32(h + 8, 0x00010000);
    Put32(h + 12, 92);
    Put64(h + 24, mine);
    Put64(h + 32, other);
    Put64(h + 40, 2 + arraySectors);
    Put64(h + 48, sectors - 2 - arraySectors);
    Put64(h + 72, array);
    Put32(h + 80, 128);
    Put32(h + 84, 128);
    Put32(h + 88, arrayCrc);
    Put32(h + 16, uint32_t(crc32(0, h, 92)));
    img.Write(mine * unit, h);
  };
  uint8_t mbr[512] = {};
  Entry(mbr, 0, 0, 0xEE, 1, uint32_t(std::min<uint64_t>(sectors - 1, 0xFFFFFFFF)));
  img.Write(0, mbr);
  const uint64_t backupArray = sectors - 1 - arraySectors;
  for (uint64_t k = 0; k < entries.size() / 512; ++k) {
    img.Write(2 * unit + k, entries.data() + 512 * k);
    img.Write(backupArray * unit + k, entries.data() + 512 * k);
  }
  header(1, sectors - 1, 2);
  header(sectors - 1, 1, backupArray);
}

// An entry array whose checksum fails is as lost as a header whose checksum fails: the backup
// header's array names the partitions. Only where neither copy holds are the entries at LBA 2
// taken as they stand. The damaged primary array here names a partition of its own (at LBA
// 25000), so the listing shows which array the walk read.
TEST_F(PartitionWalk, GptWithDamagedPrimaryTakesTheBackupArray) {
  enum Damage : uint32_t {
    kArray = 1,         // the primary entries overwritten
    kHeaderCrc = 2,     // the primary header's checksum no longer holds
    kHeaderLost = 4,    // the primary header zeroed
    kBackupArray = 8,   // the backup entries overwritten as well
    kBackupHeader = 16, // the backup header names a huge array (its own checksum made to hold)
  };
  const struct {
    const char* what;
    uint64_t unit;
    uint32_t damage;
    bool tableRead;  // the partition both copies name is listed, else the overwritten entries
  } cases[] = {
      {"intact", 1, 0, true},
      {"primary entries overwritten", 1, kArray, true},
      {"primary header checksum and entries", 1, kArray | kHeaderCrc, true},
      {"primary header lost, entries overwritten", 1, kArray | kHeaderLost, true},
      {"4096-byte sectors, primary entries overwritten", 8, kArray, true},
      {"4096-byte sectors, primary header lost and entries overwritten", 8, kArray | kHeaderLost, true},
      {"both arrays overwritten", 1, kArray | kBackupArray, false},
      {"backup header names a huge array", 1, kArray | kBackupHeader, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t sectors = 300000 / c.unit, volume = 2048;
    Image img("gptbackup", sectors * c.unit);
    WriteGpt(img, c.unit, sectors, {{2048 / c.unit, 2048 / c.unit + 230000 / c.unit - 1}});
    uint8_t s[512];
    if (c.unit == 8) NtfsBoot4k(s, 230000 / 8 - 1);
    else NtfsBoot(s, 230000 - 1);
    img.Write(volume, s);
    // The overwriting bytes: one entry naming LBAs 25000 up to 275000, in table sectors.
    std::vector<uint8_t> other(512, 0x5A);
    Put64(other.data() + 32, 25000 / c.unit);
    Put64(other.data() + 40, (25000 + 250000) / c.unit);
    std::memset(other.data() + 128, 0, 384);
    if (c.damage & kArray) img.Write(2 * c.unit, other.data());
    if (c.damage & kBackupArray) img.Write((sectors - 33) * c.unit, other.data());
    uint8_t h[512];
    img.Read(c.unit, h);
    if (c.damage & kHeaderCrc) h[16] ^= 0xFF;
    if (c.damage & kHeaderLost) std::memset(h, 0, 512);
    img.Write(c.unit, h);
    if (c.damage & kBackupHeader) {
      img.Read((sectors - 1) * c.unit, h);
      Put32(h + 80, 0xFFFFFFFF);
      Put32(h + 16, 0);
      Put32(h + 16, uint32_t(crc32(0, h, 92)));
      img.Write((sectors - 1) * c.unit, h);
    }
    DiskReader r;
    ASSERT_TRUE(OpenVolumeDevice(img.Disk(), r));
    EXPECT_EQ(DiskTableSectorBytes(r), c.unit * 512);
    bool walked = false;
    const std::vector<VolumeContext> out = WalkWhole(img.Disk(), &walked);
    ASSERT_TRUE(walked);
    ASSERT_FALSE(out.empty());
    if (c.tableRead) {
      EXPECT_EQ(out[0].firstLba, volume);
      EXPECT_EQ(out[0].type, uint32_t(kVolTypeNtfs));
      EXPECT_EQ(out[0].targetKind, uint32_t(kTargetPartition));
    } else {
      EXPECT_EQ(out[0].firstLba, 25000u);
    }
  }
}

TEST_F(PartitionWalk, BackupNtfsHitGivesTrueStartOnce) {
  Image img("hits", 600000);
  uint8_t s[512];
  NtfsBoot(s, 204800);
  img.Write(100000, s);
  img.Write(304800, s);
  // The MFT the boot sector names: records that carry their own numbers.
  for (uint32_t k = 0; k < 64; ++k) {
    uint8_t rec[512] = {'F', 'I', 'L', 'E'};
    Put32(rec + 0x2C, k);
    img.Write(100032 + 2 * k, rec);
  }
  VolumeContext disk = img.Disk();
  DiskReader r;
  ASSERT_TRUE(OpenVolumeDevice(disk, r));
  uint8_t* saved = new uint8_t[512];
  std::memcpy(saved, s, 512);
  std::vector<SectorHit> hits = {{kSectorNtfsBoot, 0, 304800, 512, saved}, {kSectorNtfsBoot, 0, 100000, 512, saved}};
  std::vector<VolumeContext> out;
  FindVolumesFromBootHits(r, hits, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].firstLba, 100000u);
  EXPECT_EQ(out[0].sectorCount, 204800u);
  EXPECT_EQ(out[0].type, uint32_t(kVolTypeNtfs));

  // A partition-table hit names a partition only when its first sector is a boot sector.
  uint8_t* ebr = new uint8_t[512]();
  Entry(ebr, 0, 0, 0x07, 50000, 204800);
  Entry(ebr, 1, 0, 0x07, 400000, 150000);
  std::vector<SectorHit> mh = {{kSectorPartTable, 0, 50000, 512, ebr}};
  std::vector<VolumeContext> parts;
  FindPartitionsFromMbrHits(r, mh, parts);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].firstLba, 100000u);
  EXPECT_EQ(parts[0].type, uint32_t(kVolTypeNtfs));
  // A small entry counts when its first sector is a boot sector.
  uint8_t small[512];
  NtfsBoot(small, 19999);
  img.Write(500000, small);
  Entry(ebr, 2, 0, 0x07, 450000, 20000);
  Entry(ebr, 3, 0, 0x07, 460000, 20000);  // nothing at 510000
  parts.clear();
  FindPartitionsFromMbrHits(r, mh, parts);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1].firstLba, 500000u);
  EXPECT_EQ(parts[1].sectorCount, 20000u);
  delete[] saved;
  delete[] ebr;
}

TEST_F(PartitionWalk, SmallFat16HitTakesItsTotalFromTheShortField) {
  // A FAT16 volume below 32 MiB keeps its total in the 16-bit field at 0x13.
  uint8_t s[512];
  FatLike(s, false);
  s[0x0E] = 1;                 // one reserved sector: the FAT follows the boot sector
  s[0x11] = 0; s[0x12] = 2;    // 512 root entries
  s[0x13] = 0x00; s[0x14] = 0x80;  // 32768 sectors
  s[0x16] = 32;                // sectors per FAT
  Image img("fat16hit", 200000);
  img.Write(5000, s);
  uint8_t fat[512] = {0xF8, 0xFF, 0xFF, 0xFF};
  img.Write(5001, fat);
  VolumeContext disk = img.Disk();
  DiskReader r;
  ASSERT_TRUE(OpenVolumeDevice(disk, r));
  uint8_t* saved = new uint8_t[512];
  std::memcpy(saved, s, 512);
  std::vector<SectorHit> hits = {{kSectorFat16Boot, 0, 5000, 512, saved}};
  std::vector<VolumeContext> out;
  FindVolumesFromBootHits(r, hits, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].firstLba, 5000u);
  EXPECT_EQ(out[0].sectorCount, 32768u);
  delete[] saved;
}

}  // namespace
