// kscan parts and kscan fs on a disk image partitioned by sfdisk, with NTFS volumes made by
// mkntfs and a FAT32 volume made by mkfs.fat spliced into its partitions; the second NTFS
// volume's boot sector is then destroyed and found again from its backup at the volume's end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/diskreader.h"
#include "deepscan/fsrecognize.h"
#include "platform/textconv.h"
#include "tests/fixtures/shellrun.h"

namespace {

class KscanParts : public testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("sfdisk") || !HaveTool("mkntfs") || !HaveTool("mkfs.fat")) GTEST_SKIP() << "sfdisk, mkntfs or mkfs.fat missing";
    dir_ = (testing::TempDir().empty() ? std::string("/tmp/") : testing::TempDir()) + "kparts_" + std::to_string(getpid());
    img_ = dir_ + "/d.img";
    const std::string script =
        "set -e; mkdir -p '" + dir_ + "'; cd '" + dir_ + "'; truncate -s 400M d.img; "
        "printf 'label: dos\\nlabel-id: 0x4b455304\\nstart=2048,size=204800,type=7\\nstart=300000,size=204800,type=7\\nstart=700000,size=110000,type=c\\n' | "
        "sfdisk -q --no-reread --no-tell-kernel d.img; "
        "for n in 1 2; do truncate -s 100M v$n.img; mkntfs -F -Q -q -H 255 -S 63 -L Vol$n v$n.img >/dev/null 2>&1; done; "
        "dd if=v1.img of=d.img bs=512 seek=2048 conv=notrunc,sparse status=none; "
        "dd if=v2.img of=d.img bs=512 seek=300000 conv=notrunc,sparse status=none; "
        "truncate -s 56320000 v3.img; mkfs.fat --invariant -F 32 -h 700000 -n FATVOL v3.img >/dev/null 2>&1; "
        "dd if=v3.img of=d.img bs=512 seek=700000 conv=notrunc,sparse status=none";
    ASSERT_EQ(system(("sh -c \"" + Escape(script) + "\"").c_str()), 0);
  }
  void TearDown() override {
    if (!dir_.empty()) {
      EXPECT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
    }
  }
  static std::string Escape(const std::string& s) {
    std::string o;
    for (char c : s) {
      if (c == '"' || c == '\\' || c == '$') {
      o += '\\';
    }
      o += c;
    }
    return o;
  }
  std::string dir_, img_;
};

TEST_F(KscanParts, PrintsPartitionsAndParsesEveryNtfsVolume) {
  std::string parts = CaptureOutput(std::string(KSCAN_TOOL) + " parts '" + img_ + "'");
  EXPECT_NE(parts.find("{\"start\":2048,\"sectors\":204799,\"kind\":\"partition\",\"type\":12,\"fs\":\"NTFS\"}"),
            std::string::npos) << parts;
  EXPECT_NE(parts.find("{\"start\":300000,\"sectors\":204799,\"kind\":\"partition\",\"type\":12,\"fs\":\"NTFS\"}"),
            std::string::npos) << parts;
  EXPECT_NE(parts.find("{\"start\":700000,\"sectors\":109984,\"kind\":\"partition\",\"type\":11,\"fs\":\"FAT32\"}"),
            std::string::npos) << parts;
  // the gap before the FAT32 partition is probed and has no boot sector; the 93153 sectors
  // between the NTFS partitions are too few
  EXPECT_NE(parts.find("{\"start\":504800,\"sectors\":195200,\"kind\":\"area\""), std::string::npos) << parts;
  EXPECT_EQ(parts.find("{\"start\":206847,"), std::string::npos) << parts;

  std::string fs = CaptureOutput(std::string(KSCAN_TOOL) + " fs '" + img_ + "'");
  EXPECT_NE(fs.find("{\"volume\":2048,\"path\":\"/$MFT\""), std::string::npos) << fs.substr(0, 400);
  EXPECT_NE(fs.find("{\"volume\":300000,\"path\":\"/$MFT\""), std::string::npos) << fs.substr(0, 400);
}

TEST_F(KscanParts, DamagedBootSectorFoundFromBackup) {
  ASSERT_EQ(system(("dd if=/dev/zero of='" + img_ + "' bs=512 seek=300000 count=1 conv=notrunc status=none").c_str()), 0);
  VolumeContext v;
  v.devicePath = CString(Utf8ToUtf16(img_));
  v.firstLba = 300000;
  v.sectorCount = 204800;
  DiskReader r;
  ASSERT_TRUE(OpenVolumeDevice(v, r));
  uint32_t type = 0;
  ASSERT_TRUE(DetectVolumeFileSystem(r, v, &type));
  EXPECT_EQ(type, uint32_t(kVolTypeNtfs));
  EXPECT_EQ(std::memcmp(v.bootSector + 3, "NTFS", 4), 0);
  // The partition's first sector no longer names a file system: the walk takes the backup.
  std::string parts = CaptureOutput(std::string(KSCAN_TOOL) + " parts '" + img_ + "'");
  EXPECT_NE(parts.find("{\"start\":300000,\"sectors\":204799,\"kind\":\"partition\",\"type\":12,\"fs\":\"NTFS\"}"),
            std::string::npos) << parts;
  std::string fs = CaptureOutput(std::string(KSCAN_TOOL) + " fs '" + img_ + "'");
  EXPECT_NE(fs.find("{\"volume\":300000,\"path\":\"/$MFT\""), std::string::npos) << fs.substr(0, 400);
}

}  // namespace

namespace {

TEST(KscanCarve, ImagesSmallerThanOneSectorSayWhy) {
  const std::string dir = (testing::TempDir().empty() ? std::string("/tmp/") : testing::TempDir());
  for (size_t bytes : {size_t(0), size_t(511)}) {
    const std::string img = dir + "kcarve_small_" + std::to_string(getpid()) + "_" + std::to_string(bytes) + ".img";
    FILE* f = fopen(img.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string data(bytes, 'x');
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    const std::string out = CaptureOutput(std::string(KSCAN_TOOL) + " carve '" + img + "'");
    EXPECT_NE(out.find("image smaller than one sector"), std::string::npos) << bytes << ": " << out;
    unlink(img.c_str());
  }
}

// A volume without files is not taken by the volume list: kscan copy frees it and ends with
// nothing recovered (a leak shows under the sanitizer build as a LeakSanitizer report).
TEST(KscanCopy, AVolumeWithoutFilesIsFreed) {
  ASSERT_TRUE(HaveTool("mkfs.fat"));
  const std::string dir = (testing::TempDir().empty() ? std::string("/tmp/") : testing::TempDir()) + "kcopyempty_" +
                          std::to_string(getpid());
  ASSERT_EQ(system(("mkdir -p '" + dir + "' && truncate -s 40M '" + dir + "/v.img' && mkfs.fat --invariant -F 32 '" + dir +
                    "/v.img' >/dev/null 2>&1").c_str()),
            0);
  const std::string out = CaptureOutput(std::string(KSCAN_TOOL) + " copy '" + dir + "/v.img' '" + dir + "/out' 2>&1; echo rc=$?");
  EXPECT_EQ(out.find("LeakSanitizer"), std::string::npos) << out;
  EXPECT_NE(out.find("{\"recovered\":0,\"bytes\":0,\"failed\":0}"), std::string::npos) << out;
  EXPECT_NE(out.find("rc=1"), std::string::npos) << out;
  EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

// Inputs no scan can use, for every command that reads an image: each says what is wrong with
// its input instead of blocking on a FIFO or blaming a later step.
TEST(KscanInputs, UnusableInputsSayWhatIsWrong) {
  const std::string dir = (testing::TempDir().empty() ? std::string("/tmp/") : testing::TempDir()) + "kinputs_" +
                          std::to_string(getpid());
  ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
  const std::string empty = dir + "/empty.img", small = dir + "/small.img", fifo = dir + "/fifo";
  { FILE* f = fopen(empty.c_str(), "wb"); ASSERT_NE(f, nullptr); fclose(f); }
  {
    FILE* f = fopen(small.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string data(511, 'x');
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
  }
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const std::string& path;
    const char* why;
  } inputs[] = {{empty, "image smaller than one sector: it is empty"},
                {small, "image smaller than one sector\""},
                {fifo, "not a regular file or a block device"}};
  const char* commands[] = {"carve I", "sigs I", "cat I 5", "copy I D/out", "image I D/out.qzd", "doctext I 0",
                            "fs I", "parts I", "deep I"};
  for (const auto& in : inputs) {
    for (std::string c : commands) {
      c.replace(c.find('I'), 1, "'" + in.path + "'");
      if (c.find('D') != std::string::npos) c.replace(c.find('D'), 1, dir);
      // A command that opened the FIFO would block: the time-out turns that into a failure.
      const std::string out = CaptureOutput("timeout 60 " + std::string(KSCAN_TOOL) + " " + c + " 2>&1");
      EXPECT_NE(out.find(in.why), std::string::npos) << c << ": " << out;
    }
  }
  EXPECT_NE(access((dir + "/out.qzd").c_str(), F_OK), 0) << "no image was written";
  EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

}  // namespace

namespace {

// A sector that cannot be read, under every command that reads the disk: each says what it
// could not read and ends non-zero; the same commands on the intact disk end 0. The sector lies
// in a file's data, which every one of them reads (the scans read the whole disk).
TEST(KscanUnreadable, EveryCommandThatReadsTheDiskSaysWhatItCouldNotRead) {
  if (!HaveTool("mkfs.fat") || !HaveTool("mcopy")) GTEST_SKIP() << "mkfs.fat or mcopy missing";
  const std::string dir = (testing::TempDir().empty() ? std::string("/tmp/") : testing::TempDir()) + "kunread_" +
                          std::to_string(getpid());
  ASSERT_EQ(system((std::string(kFixedToolClock) + "mkdir -p '" + dir + "' && cd '" + dir + "' && truncate -s 16M v.img && " +
                    "mkfs.fat --invariant -F 16 v.img >/dev/null 2>&1 && head -c 20000 /dev/zero | tr '\\0' 'K' > k.txt && " +
                    "MTOOLS_SKIP_CHECK=1 mcopy -i v.img k.txt ::/").c_str()),
            0);
  const std::string where = CaptureOutput("LC_ALL=C grep -obUa KKKKKKKK '" + dir + "/v.img' | head -1 | cut -d: -f1");
  const uint64_t bad = strtoull(where.c_str(), nullptr, 10) / 512 + 2;
  ASSERT_GT(bad, 2u);
  const std::string img = "'" + dir + "/v.img'";
  const struct {
    std::string args;
    bool summary;  // the command prints a summary line
  } commands[] = {{"sigs " + img, true},
                  {"carve " + img, true},
                  {"deep " + img, true},
                  {"fs " + img, false},
                  {"copy " + img + " '" + dir + "/out'", false}};
  for (const auto& c : commands) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(system(("rm -rf '" + dir + "/out'").c_str()), 0);
    const std::string clean = CaptureOutput(std::string(KSCAN_TOOL) + " " + c.args + " 2>&1; echo rc=$?");
    EXPECT_NE(clean.find("rc=0"), std::string::npos) << clean;
    EXPECT_EQ(clean.find("could not be read"), std::string::npos) << clean;
    EXPECT_EQ(system(("rm -rf '" + dir + "/out'").c_str()), 0);
    const std::string out =
        CaptureOutput(std::string(KSCAN_TOOL) + " --unreadable=" + std::to_string(bad) + " " + c.args + " 2>&1; echo rc=$?");
    EXPECT_NE(out.find("rc=1"), std::string::npos) << out;
    EXPECT_NE(out.find("sectors could not be read"), std::string::npos) << out;
    if (c.summary) {
      // The summary counts every sector a read could not give, whoever read it, as the closing
      // line does; the scan's own count of the one bad sector stands beside it.
      const size_t said = out.find(" sectors could not be read");
      ASSERT_NE(said, std::string::npos) << out;
      const size_t from = out.rfind(' ', said - 1) + 1;
      const std::string lost = out.substr(from, said - from);
      EXPECT_NE(out.find("\"unreadable\":" + lost + ","), std::string::npos) << out;
      EXPECT_NE(out.find("\"scan_unreadable\":1"), std::string::npos) << out;
    }
  }
  EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

}  // namespace
