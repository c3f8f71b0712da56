// kscan fs, parts and deep on volumes made the way the formatting tools make them on image
// files and small cards: mkntfs without geometry options (0 sectors per track, 0 heads) and with
// the 32/64 geometry of NVMe disks, and a 16 MiB FAT16 card volume of 32 sectors per track and
// 16 heads, each bare and as partitions of an MBR disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <utility>
#include <vector>
#include <string>
#include <unistd.h>

#include "tests/fixtures/shellrun.h"

namespace {

class RealVolumes : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = (testing::TempDir().empty() ? std::string("/tmp/") : testing::TempDir()) + "krealvol_" +
           std::to_string(getpid());
    // d.img: a 16 MiB FAT16 partition at 2048 and an 80 MiB NTFS partition at 40960.
    const std::string script =
        "set -e; " + std::string(kFixedToolClock) + "mkdir -p '" + dir_ + "'; cd '" + dir_ + "'; "
        "truncate -s 80M n0.img; mkntfs -T -F -Q -q -L Plain n0.img >/dev/null 2>&1; "
        "truncate -s 80M n64.img; mkntfs -T -F -Q -q -H 64 -S 32 -L Nvme n64.img >/dev/null 2>&1; "
        "truncate -s 16M f16.img; mkfs.vfat --invariant -F 16 -g 16/32 -n CARD f16.img >/dev/null; "
        "printf 'hello card' > a.txt; mmd -i f16.img ::/DCIM; mcopy -i f16.img a.txt ::/DCIM/HELLO.TXT; "
        "truncate -s 128M d.img; "
        "printf 'label: dos\\nlabel-id: 0x4b455301\\nstart=2048,size=32768,type=6\\nstart=40960,size=163840,type=7\\n' | "
        "sfdisk -q --no-reread --no-tell-kernel d.img; "
        "dd if=f16.img of=d.img bs=512 seek=2048 conv=notrunc,sparse status=none; "
        "dd if=n0.img of=d.img bs=512 seek=40960 conv=notrunc,sparse status=none; "
        "cp --sparse=always d.img nombr.img; dd if=/dev/zero of=nombr.img bs=512 count=1 conv=notrunc status=none; "
        // g.img: the same partitions in a GPT; e.img: the FAT16 volume as a logical partition at 4096.
        "truncate -s 128M g.img e.img; "
        "printf 'label: gpt\\nlabel-id: 4B455354-0000-4000-8000-000000000000\\n"
        "start=2048,size=32768,uuid=4B455354-0000-4000-8000-000000000001\\n"
        "start=40960,size=163840,uuid=4B455354-0000-4000-8000-000000000002\\n' | "
        "sfdisk -q --no-reread --no-tell-kernel g.img; "
        "printf 'label: dos\\nlabel-id: 0x4b455302\\ne.img1 : start=2048,size=36864,type=5\\ne.img2 : start=40960,size=163840,type=7\\ne.img5 : start=4096,size=32768,type=6\\n' | "
        "sfdisk -q --no-reread --no-tell-kernel e.img; "
        "for d in g e; do dd if=n0.img of=$d.img bs=512 seek=40960 conv=notrunc,sparse status=none; done; "
        "dd if=f16.img of=g.img bs=512 seek=2048 conv=notrunc,sparse status=none; "
        "dd if=f16.img of=e.img bs=512 seek=4096 conv=notrunc,sparse status=none; "
        "truncate -s 40M f32.img; mkfs.vfat --invariant -F 32 -n BIG f32.img >/dev/null; mcopy -i f32.img a.txt ::/HELLO.TXT; "
        "'" + Tool("exfatfixture") + "' x.img x.manifest >/dev/null; "
        // p.img: NTFS, FAT32 and exFAT partitions of an MBR disk.
        "truncate -s 160M p.img; "
        "printf 'label: dos\\nlabel-id: 0x4b455303\\nstart=2048,size=163840,type=7\\nstart=165888,size=81920,type=c\\nstart=247808,size=32768,type=7\\n' | "
        "sfdisk -q --no-reread --no-tell-kernel p.img; "
        "dd if=n0.img of=p.img bs=512 seek=2048 conv=notrunc,sparse status=none; "
        "dd if=f32.img of=p.img bs=512 seek=165888 conv=notrunc,sparse status=none; "
        "dd if=x.img of=p.img bs=512 seek=247808 conv=notrunc,sparse status=none; "
        // many.img: a card of 120 files of one cluster each (nearly every FAT entry an end mark),
        // at 2048 of a disk without a table.
        "truncate -s 16M card.img; mkfs.vfat --invariant -F 16 -g 16/32 -n MANY card.img >/dev/null; mkdir many; "
        "for i in $(seq 1 120); do printf $i > many/S$i.TXT; done; mcopy -i card.img many/* ::/; "
        "truncate -s 20M many.img; dd if=card.img of=many.img bs=512 seek=2048 conv=notrunc status=none; "
        "truncate -s 44M inuse.img; dd if=f32.img of=inuse.img bs=512 seek=2048 conv=notrunc,sparse status=none";
    ASSERT_EQ(system(("sh -c '" + Quote(script) + "'").c_str()), 0);
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) {
      EXPECT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
    }
  }
  static std::string Quote(const std::string& s) {
    std::string o;
    for (char c : s) o += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return o;
  }
  static std::string Kscan(const std::string& args) { return CaptureOutput(std::string(KSCAN_TOOL) + " " + args + " 2>/dev/null"); }
  static std::string Tool(const char* name) {
    const std::string kscan = KSCAN_TOOL;
    return kscan.substr(0, kscan.rfind('/') + 1) + name;
  }
  static std::string Img(const char* name) { return "'" + dir_ + "/" + name + "'"; }
  // The "path":"..." of the first live file of the exFAT fixture's manifest.
  static std::string ExfatFile() {
    std::ifstream m(dir_ + "/x.manifest");
    std::string line;
    while (std::getline(m, line))
      if (line.find("\"dir\":false,\"deleted\":false") != std::string::npos) return line.substr(1, line.find(",\"size\"") - 1);
    return std::string();
  }
  static std::string dir_;
};

std::string RealVolumes::dir_;

bool Has(const std::string& out, const std::string& what) { return out.find(what) != std::string::npos; }

uint32_t ReadU32(const std::string& path, uint64_t offset) {
  std::ifstream f(path, std::ios::binary);
  uint8_t b[4] = {};
  f.seekg(std::streamoff(offset));
  f.read(reinterpret_cast<char*>(b), 4);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

std::vector<uint8_t> LeBytes(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// Writes bytes at offset of the file.
bool Patch(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(std::streamoff(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(f);
}

TEST_F(RealVolumes, BareVolumesAreParsedWhateverTheirGeometry) {
  const struct {
    const char* image;
    const char* item;
  } cases[] = {
      {"n0.img", "{\"path\":\"/$MFT\""},
      {"n64.img", "{\"path\":\"/$MFT\""},
      {"f16.img", "{\"path\":\"/DCIM/HELLO.TXT\",\"size\":10,"},
  };
  for (const auto& c : cases) {
    const std::string out = Kscan("fs " + Img(c.image));
    EXPECT_TRUE(Has(out, c.item)) << c.image << ": " << out.substr(0, 300);
  }
}

TEST_F(RealVolumes, PartitionWalkListsAndParsesThem) {
  const struct {
    const char* disk;
    uint64_t fatStart;
  } cases[] = {{"d.img", 2048}, {"g.img", 2048}, {"e.img", 4096}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disk);
    const std::string fat = std::to_string(c.fatStart);
    const std::string parts = Kscan("parts " + Img(c.disk));
    EXPECT_TRUE(Has(parts, "{\"start\":" + fat + ",\"sectors\":32768,\"kind\":\"partition\",\"type\":10,\"fs\":\"FAT16\"}"))
        << parts;
    EXPECT_TRUE(Has(parts, "{\"start\":40960,\"sectors\":163839,\"kind\":\"partition\",\"type\":12,\"fs\":\"NTFS\"}"))
        << parts;
    const std::string fs = Kscan("fs " + Img(c.disk));
    EXPECT_TRUE(Has(fs, "{\"volume\":" + fat + ",\"path\":\"/DCIM/HELLO.TXT\"")) << fs.substr(0, 300);
    EXPECT_TRUE(Has(fs, "{\"volume\":40960,\"path\":\"/$MFT\"")) << fs.substr(0, 300);
  }
}

// A GPT disk made by sgdisk with NTFS, FAT32 and exFAT partitions, whose primary entry array
// (and header) were overwritten: the backup header's array names the partitions, which parts
// lists and fs parses. Random bytes from a fixed key, the same on every run.
TEST_F(RealVolumes, GptWithADamagedPrimaryTableIsReadThroughItsBackup) {
  const std::string exfatFile = ExfatFile();
  ASSERT_FALSE(exfatFile.empty());
  const std::string gpt = dir_ + "/gpt.img";
  const std::string script =
      "set -e; cd '" + dir_ + "'; rm -f gpt.img; truncate -s 160M gpt.img; "
      "sgdisk -U 4B455354-0000-4000-8000-000000000020 -n 1:2048:+163840 -n 2:165888:+81920 -n 3:247808:+32768 "
      "-u 1:4B455354-0000-4000-8000-000000000021 -u 2:4B455354-0000-4000-8000-000000000022 "
      "-u 3:4B455354-0000-4000-8000-000000000023 gpt.img >/dev/null 2>&1; "
      "dd if=n0.img of=gpt.img bs=512 seek=2048 conv=notrunc,sparse status=none; "
      "dd if=f32.img of=gpt.img bs=512 seek=165888 conv=notrunc,sparse status=none; "
      "dd if=x.img of=gpt.img bs=512 seek=247808 conv=notrunc,sparse status=none; "
      "openssl enc -aes-128-ctr -pass pass:gpt -nosalt -pbkdf2 < /dev/zero 2>/dev/null | head -c 16896 > noise.bin";
  ASSERT_EQ(system(("sh -c '" + Quote(script) + "'").c_str()), 0);
  std::vector<uint8_t> noise(16896);
  {
    std::ifstream f(dir_ + "/noise.bin", std::ios::binary);
    f.read(reinterpret_cast<char*>(noise.data()), std::streamsize(noise.size()));
    ASSERT_TRUE(bool(f));
  }
  auto bytes = [&](size_t from, size_t n) {
    return std::vector<uint8_t>(noise.begin() + long(from), noise.begin() + long(from + n));
  };
  const struct {
    const char* what;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> patches;  // byte offset, new bytes
  } cases[] = {
      {"512 random bytes over LBA 2", {{1024, bytes(0, 512)}}},
      {"header checksum and every entry sector", {{512 + 16, bytes(0, 4)}, {1024, bytes(512, 16384)}}},
      {"header and entries", {{512, bytes(0, 16896)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string copy = dir_ + "/gptdamaged.img";
    ASSERT_EQ(system(("cp --sparse=always '" + gpt + "' '" + copy + "'").c_str()), 0);
    for (const auto& [offset, patch] : c.patches) ASSERT_TRUE(Patch(copy, offset, patch));
    const std::string parts = Kscan("parts '" + copy + "'");
    for (const char* want : {"{\"start\":2048,\"sectors\":163839,\"kind\":\"partition\",\"type\":12,\"fs\":\"NTFS\"}",
                             "{\"start\":165888,\"sectors\":81920,\"kind\":\"partition\",\"type\":11,\"fs\":\"FAT32\"}",
                             "{\"start\":247808,\"sectors\":32768,\"kind\":\"partition\",\"type\":4,\"fs\":\"exFAT\"}"})
      EXPECT_TRUE(Has(parts, want)) << want << "\n" << parts;
    const std::string fs = Kscan("fs '" + copy + "' --no-hash");
    EXPECT_TRUE(Has(fs, "{\"volume\":2048,\"path\":\"/$MFT\"")) << fs.substr(0, 300);
    EXPECT_TRUE(Has(fs, "{\"volume\":165888,\"path\":\"/HELLO.TXT\"")) << fs.substr(0, 300);
    EXPECT_TRUE(Has(fs, "{\"volume\":247808," + exfatFile)) << fs.substr(0, 300);
  }
}

TEST_F(RealVolumes, DeepScanTakesTheirBootSectorsWithoutATable) {
  const std::string out = Kscan("deep " + Img("nombr.img"));
  EXPECT_TRUE(Has(out, "\"fs\":\"FAT16\",\"first_lba\":2048,")) << out.substr(0, 600);
  EXPECT_TRUE(Has(out, "\"fs\":\"NTFS\",\"first_lba\":40960,")) << out.substr(0, 600);
  EXPECT_TRUE(Has(out, "/DCIM/HELLO.TXT\"")) << out.substr(0, 600);
  // A table whose chains nearly all end after one cluster is still a table.
  const std::string many = Kscan("deep " + Img("many.img"));
  EXPECT_TRUE(Has(many, "\"fs\":\"FAT16\",\"first_lba\":2048,")) << many.substr(0, 600);
  EXPECT_TRUE(Has(many, "\"path\":\"/S120.TXT\",\"size\":3,")) << many.substr(0, 600);
  // A FAT32 card pulled out while in use: the system cleared the in-use flag of its tables'
  // entry 1.
  const std::string inuse = dir_ + "/inuse.img";
  const uint64_t fat = (2048 + (ReadU32(dir_ + "/f32.img", 0x0E) & 0xFFFF)) * 512;
  ASSERT_TRUE(Patch(inuse, fat + 4, LeBytes(0x07FFFFFF)));
  ASSERT_TRUE(Patch(inuse, fat + uint64_t(ReadU32(dir_ + "/f32.img", 0x24)) * 512 + 4, LeBytes(0x07FFFFFF)));
  const std::string card = Kscan("deep '" + inuse + "'");
  EXPECT_TRUE(Has(card, "\"fs\":\"FAT32\",\"first_lba\":2048,")) << card.substr(0, 600);
  EXPECT_TRUE(Has(card, "\"path\":\"/HELLO.TXT\"")) << card.substr(0, 600);
}

// A small NTFS volume whose boot sector and backup are both lost is rebuilt from its MFT,
// though the MFT holds far fewer records than the deep scan wants of stray ones: its own record
// places it, its $Bitmap sizes it. Volumes of 512-byte, 4 KiB and 64 KiB clusters, three files
// put in by ntfscp, at 2048 of a disk without a table. The mirror (a copy of the MFT's first
// records) gives no second volume.
TEST_F(RealVolumes, SmallNtfsVolumesWithoutBootSectorsAreRebuiltFromTheirMft) {
  for (const char* cluster : {"512", "4096", "65536"}) {
    SCOPED_TRACE(cluster);
    const std::string img = dir_ + "/small" + cluster + ".img";
    const std::string disk = dir_ + "/smalldisk" + cluster + ".img";
    const std::string script =
        "set -e; cd '" + dir_ + "'; rm -f '" + img + "'; truncate -s 40M '" + img + "'; " +
        "mkntfs -T -F -Q -q -c " + cluster + " '" + img + "' >/dev/null 2>&1; " +
        "for i in 1 2 3; do openssl enc -aes-128-ctr -pass pass:s$i -nosalt -pbkdf2 < /dev/zero 2>/dev/null | "
        "head -c $((i * 3000 + 7)) > s$i.bin; "
        "ntfscp -f '" + img + "' s$i.bin s$i.bin >/dev/null 2>&1; done; "
        "dd if=/dev/zero of='" + img + "' bs=512 count=1 conv=notrunc status=none; "
        "dd if=/dev/zero of='" + img + "' bs=512 seek=81919 count=1 conv=notrunc status=none; "
        "rm -f '" + disk + "'; truncate -s 44M '" + disk + "'; "
        "dd if='" + img + "' of='" + disk + "' bs=512 seek=2048 conv=notrunc,sparse status=none";
    ASSERT_EQ(system(("sh -c '" + Quote(script) + "'").c_str()), 0);
    EXPECT_FALSE(Has(Kscan("fs '" + img + "'"), "\"path\""));
    const std::string out = Kscan("deep '" + disk + "'");
    // Its $Bitmap has a bit for each of its clusters, up to the 40 MiB it was made in.
    EXPECT_TRUE(Has(out, "\"fs\":\"NTFS\",\"first_lba\":2048,\"sectors\":81920,")) << out.substr(0, 600);
    size_t volumes = 0;
    for (size_t at = out.find("\"fs\":\"NTFS\""); at != std::string::npos; at = out.find("\"fs\":\"NTFS\"", at + 1)) ++volumes;
    EXPECT_EQ(volumes, 1u) << out.substr(0, 600);
    for (int i = 1; i <= 3; ++i) {
      const std::string name = "s" + std::to_string(i) + ".bin";
      const std::string sum = CaptureOutput("sha256sum '" + dir_ + "/" + name + "'").substr(0, 64);
      EXPECT_TRUE(Has(out, "\"path\":\"/" + name + "\"")) << name << ": " << out.substr(0, 600);
      EXPECT_TRUE(Has(out, "\"sha256\":\"" + sum + "\"")) << name;
    }
  }
}

// A main boot sector that still passes its signature test but is damaged gives way to its
// backup; one that is lost altogether is found from the backup as well.
TEST_F(RealVolumes, DamagedMainBootSectorsGiveWayToTheirBackups) {
  const std::string exfatFile = ExfatFile();
  ASSERT_FALSE(exfatFile.empty());
  const std::vector<uint8_t> doubledFatSize = LeBytes(2 * ReadU32(dir_ + "/f32.img", 0x24));
  const struct {
    const char* what;
    const char* image;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> patches;  // byte offset, new bytes
    std::string item;
  } cases[] = {
      {"FAT32 root cluster out of range", "f32.img", {{0x2C, {0xF0, 0xFF, 0xFF, 0x0F}}}, "{\"path\":\"/HELLO.TXT\""},
      {"FAT32 without a FAT size", "f32.img", {{0x24, {0, 0, 0, 0}}}, "{\"path\":\"/HELLO.TXT\""},
      // a size that still fits the volume: only the second table copy, not where it says, tells
      {"FAT32 FAT size doubled", "f32.img", {{0x24, doubledFatSize}}, "{\"path\":\"/HELLO.TXT\""},
      {"FAT32 boot sector lost", "f32.img", {{0, std::vector<uint8_t>(512, 0)}}, "{\"path\":\"/HELLO.TXT\""},
      // a root cluster moved: the boot region's checksum no longer holds
      {"exFAT boot region checksum", "x.img", {{0x60, {0x77, 0x01, 0, 0}}}, "{" + exfatFile},
      {"NTFS MFT and mirror moved", "n0.img", {{0x30, {0x00, 0x10}}, {0x38, {0x00, 0x20}}}, "{\"path\":\"/$MFT\""},
      {"NTFS boot sector lost", "n0.img", {{0, std::vector<uint8_t>(512, 0)}}, "{\"path\":\"/$MFT\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string copy = dir_ + "/damaged.img";
    ASSERT_EQ(system(("cp --sparse=always '" + dir_ + "/" + c.image + "' '" + copy + "'").c_str()), 0);
    for (const auto& [offset, bytes] : c.patches) ASSERT_TRUE(Patch(copy, offset, bytes));
    const std::string out = Kscan("fs '" + copy + "'");
    EXPECT_TRUE(Has(out, c.item)) << out.substr(0, 300);
  }
}

// The same in partitions: the walk lists the volume and fs parses it from the backup, and the
// deep scan of the disk without its table proves it at its start from the backup's hit.
TEST_F(RealVolumes, DamagedMainBootSectorsInPartitionsGiveWayToTheirBackups) {
  const std::vector<uint8_t> zeros(512, 0);
  const uint64_t ntfs = 2048, fat = 165888, exfat = 247808;
  const std::string exfatFile = ExfatFile();
  ASSERT_FALSE(exfatFile.empty());
  const struct {
    const char* what;
    uint64_t start;
    const char* fs;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> patches;  // byte offset in the volume, new bytes
    std::string item;
  } cases[] = {
      {"NTFS boot sector lost", ntfs, "NTFS", {{0, zeros}}, "\"path\":\"/$MFT\""},
      {"FAT32 boot sector lost", fat, "FAT32", {{0, zeros}}, "\"path\":\"/HELLO.TXT\""},
      {"FAT32 FAT size doubled", fat, "FAT32", {{0x24, LeBytes(2 * ReadU32(dir_ + "/f32.img", 0x24))}},
       "\"path\":\"/HELLO.TXT\""},
      {"exFAT boot sector lost", exfat, "exFAT", {{0, zeros}}, exfatFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string copy = dir_ + "/damaged.img";
    ASSERT_EQ(system(("cp --sparse=always '" + dir_ + "/p.img' '" + copy + "'").c_str()), 0);
    for (const auto& [offset, bytes] : c.patches) ASSERT_TRUE(Patch(copy, c.start * 512 + offset, bytes));
    const std::string start = std::to_string(c.start);
    const std::string parts = Kscan("parts '" + copy + "'");
    const size_t line = parts.find("{\"start\":" + start + ",");
    EXPECT_TRUE(line != std::string::npos &&
                Has(parts.substr(line, parts.find('\n', line) - line), "\"fs\":\"" + std::string(c.fs) + "\"}"))
        << parts;
    const std::string fs = Kscan("fs '" + copy + "' --no-hash");
    EXPECT_TRUE(Has(fs, "{\"volume\":" + start + "," + c.item)) << fs.substr(0, 300);
    ASSERT_TRUE(Patch(copy, 0, zeros));
    const std::string deep = Kscan("deep '" + copy + "'");
    EXPECT_TRUE(Has(deep, "\"first_lba\":" + start + ",")) << deep.substr(0, 600);
    EXPECT_TRUE(Has(deep, c.item)) << deep.substr(0, 600);
  }
}

// An exFAT main boot region rewritten consistently (its checksum made to match) but wrong: its
// root cluster names a file's data, or its heap offset moved so that the root it names holds
// no folder. The backup region (sectors 12 to 23) is intact and describes the volume: fs lists
// the files through it, bare and in a partition, and the deep scan of the disk without its table
// proves the volume at its start.
TEST_F(RealVolumes, ExfatMainRegionWithoutARootFolderGivesWayToItsBackup) {
  const std::string exfatFile = ExfatFile();
  ASSERT_FALSE(exfatFile.empty());
  // The first cluster of that file, from the builder's manifest.
  uint32_t fileCluster = 0;
  {
    std::ifstream m(dir_ + "/x.manifest");
    std::string line;
    while (fileCluster == 0 && std::getline(m, line))
      if (line.find(exfatFile) != std::string::npos)
        fileCluster = uint32_t(std::stoul(line.substr(line.find("\"cluster\":") + 10)));
  }
  ASSERT_GE(fileCluster, 2u);
  const uint32_t heap = ReadU32(dir_ + "/x.img", 0x58);
  const struct {
    const char* what;
    uint32_t offset;
    uint32_t value;
  } cases[] = {
      {"root cluster on a file's data", 0x60, fileCluster},
      {"heap offset moved", 0x58, heap + 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The main region with the field changed and its checksum made again over sectors 0 to 10.
    std::vector<uint8_t> region(12 * 512);
    {
      std::ifstream f(dir_ + "/x.img", std::ios::binary);
      f.read(reinterpret_cast<char*>(region.data()), std::streamsize(region.size()));
    }
    const std::vector<uint8_t> value = LeBytes(c.value);
    std::copy(value.begin(), value.end(), region.begin() + c.offset);
    uint32_t sum = 0;
    for (size_t i = 0; i < 11 * 512; ++i)
      if (i != 106 && i != 107 && i != 112) sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + region[i];
    for (size_t w = 11 * 512; w < 12 * 512; w += 4) {
      const std::vector<uint8_t> word = LeBytes(sum);
      std::copy(word.begin(), word.end(), region.begin() + long(w));
    }
    const std::string bare = dir_ + "/damaged.img", disk = dir_ + "/damageddisk.img";
    ASSERT_EQ(system(("cp --sparse=always '" + dir_ + "/x.img' '" + bare + "'").c_str()), 0);
    ASSERT_EQ(system(("cp --sparse=always '" + dir_ + "/p.img' '" + disk + "'").c_str()), 0);
    ASSERT_TRUE(Patch(bare, 0, region));
    ASSERT_TRUE(Patch(disk, 247808 * 512, region));
    const std::string fs = Kscan("fs '" + bare + "' --no-hash");
    EXPECT_TRUE(Has(fs, "{" + exfatFile)) << fs.substr(0, 300);
    const std::string parts = Kscan("fs '" + disk + "' --no-hash");
    EXPECT_TRUE(Has(parts, "{\"volume\":247808," + exfatFile)) << parts.substr(0, 300);
    ASSERT_TRUE(Patch(disk, 0, std::vector<uint8_t>(512, 0)));
    const std::string deep = Kscan("deep '" + disk + "'");
    EXPECT_TRUE(Has(deep, "\"fs\":\"exFAT\",\"first_lba\":247808,")) << deep.substr(0, 600);
    EXPECT_TRUE(Has(deep, exfatFile)) << deep.substr(0, 600);
  }
}

// Carved items of a deep scan are named by the file-type tables: a JPEG as .jpg, an MP4 as
// ffmpeg writes it (brand isom, with sound) as .mp4, not as a QuickTime movie.
TEST_F(RealVolumes, DeepScanNamesCarvedItemsWithTheirExtensions) {
  const std::string script =
      "set -e; cd '" + dir_ + "'; "
      + std::string(kFfmpeg) + "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440 -t 2 "
      "-c:v libx264 -pix_fmt yuv420p -c:a aac" + kFfmpegOneThread + "c.mp4; " +
      kFfmpeg + "-f lavfi -i testsrc=size=160x120 -frames:v 1" + kFfmpegOneThread + "c.jpg; "
      "truncate -s 8M c.img; dd if=c.mp4 of=c.img bs=512 seek=100 conv=notrunc status=none; "
      "dd if=c.jpg of=c.img bs=512 seek=8000 conv=notrunc status=none";
  ASSERT_EQ(system(("sh -c '" + Quote(script) + "'").c_str()), 0);
  const std::string out = Kscan("deep " + Img("c.img"));
  EXPECT_TRUE(Has(out, ".mp4\",\"size\":")) << out;
  EXPECT_TRUE(Has(out, ".jpg\",\"size\":")) << out;
  EXPECT_FALSE(Has(out, ".\",\"size\":")) << out;  // a name without its extension
  EXPECT_FALSE(Has(out, ".mov\",\"size\":")) << out;
}

}  // namespace
