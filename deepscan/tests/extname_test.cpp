// Linux ext volumes are named on their tiles by their own superblock: volumes as mkfs.ext2,
// mkfs.ext3 and mkfs.ext4 make them (1 KiB and 4 KiB blocks, with and without a label), and
// superblocks that must not pass for a volume.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/settings.h"
#include "deepscan/devicediscovery.h"
#include "deepscan/extname.h"
#include "platform/textconv.h"

namespace {

TEST(ExtName, VolumesAsTheToolsMakeThemAreNamedNotRead) {
  const std::string dir = (testing::TempDir().empty() ? std::string("/tmp/") : testing::TempDir()) + "kextname_" +
                          std::to_string(getpid());
  LoadSettingsForTest(u"Tesmur", u"Pro", u"Default-Key: 101\r\n", u"LocalDisk: Local Disk\r\n");
  ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
  const struct {
    const char* mkfs;
    const char* options;
    const char16_t* fs;
    const char16_t* title;
  } cases[] = {
      {"mkfs.ext2", "-b 1024 -L SMALL", u"ext2", u"SMALL (D: ext2)"},
      {"mkfs.ext2", "", u"ext2", u"Local Disk (D: ext2)"},
      {"mkfs.ext3", "-L Journal", u"ext3", u"Journal (D: ext3)"},
      {"mkfs.ext4", "-b 4096 -L 'home data'", u"ext4", u"home data (D: ext4)"},
      {"mkfs.ext4", "-O ^has_journal", u"ext4", u"Local Disk (D: ext4)"},
      {"mkfs.ext4", "-L 'Ünïcødé'", u"ext4", u"Ünïcødé (D: ext4)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mkfs) + " " + c.options);
    const std::string img = dir + "/v.img";
    ASSERT_EQ(system(("rm -f '" + img + "' && truncate -s 16M '" + img + "' && " + c.mkfs + " -q -F " + c.options +
                      " '" + img + "' >/dev/null 2>&1")
                         .c_str()),
              0);
    VolumeContext e;
    e.devicePath = CString(Utf8ToUtf16(img));
    e.volumePath = u"\\\\.\\D:";
    e.sectorCount = 16 * 2048;
    DiskReader reader;
    ASSERT_TRUE(OpenVolumeDevice(e, reader));
    FillDriveFromBootSector(reader, e);
    EXPECT_EQ(e.fsName, CString(c.fs));
    EXPECT_EQ(FormatVolumeTitle(e), CString(c.title));
    // Named only: nothing takes it for a volume whose files the program reads.
    EXPECT_EQ(e.type, uint32_t(kVolTypeNone));
  }
  EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

// A superblock of a plain ext2 volume, as the cases below change it.
std::vector<uint8_t> Superblock() {
  std::vector<uint8_t> sb(kExtSuperblockBytes, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) sb[at + i] = uint8_t(v >> (8 * i));
  };
  put32(0x00, 4096);  // inodes
  put32(0x04, 16384);  // blocks
  put32(0x18, 0);      // 1 KiB blocks
  sb[0x38] = 0x53;
  sb[0x39] = 0xEF;
  put32(0x4C, 1);  // dynamic revision
  put32(0x60, 0x2);  // file type in directory entries
  std::memcpy(sb.data() + 0x78, "CARD", 4);
  return sb;
}

TEST(ExtName, OnlyAVolumesSuperblockIsNamed) {
  const struct {
    const char* what;
    size_t at;
    std::vector<uint8_t> bytes;
    const char16_t* fs;  // nullptr: not named
    const char16_t* label;
  } cases[] = {
      {"plain", 0, {}, u"ext2", u"CARD"},
      {"no magic", 0x38, {0x53, 0xEE}, nullptr, u""},
      {"no inodes", 0x00, {0, 0, 0, 0}, nullptr, u""},
      {"no blocks", 0x04, {0, 0, 0, 0}, nullptr, u""},
      {"blocks of 128 KiB", 0x18, {7}, nullptr, u""},
      {"an unknown revision", 0x4C, {2}, nullptr, u""},
      {"an external journal", 0x60, {0x0A}, nullptr, u""},
      {"a journal", 0x5C, {0x04}, u"ext3", u"CARD"},
      {"extents", 0x60, {0x42}, u"ext4", u"CARD"},
      {"huge files", 0x64, {0x08}, u"ext4", u"CARD"},
      // The first revision has no feature fields: whatever lies there is not read as features.
      {"revision 0 with bytes in the feature fields", 0x4C, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF},
       u"ext2", u"CARD"},
      {"a label of sixteen characters", 0x78, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'},
       u"ext2", u"ABCDEFGHIJKLMNOP"},
      {"a control character ends the label", 0x78, {'O', 'K', 0x0A, 'X'}, u"ext2", u"OK"},
      {"invalid UTF-8 in the label", 0x78, {'A', 0xC3, 0x28, 0}, u"ext2", u"A\uFFFD("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> sb = Superblock();
    std::copy(c.bytes.begin(), c.bytes.end(), sb.begin() + long(c.at));
    ExtVolumeName name;
    const bool named = NameExtSuperblock(sb, &name);
    EXPECT_EQ(named, c.fs != nullptr);
    if (!named || !c.fs) continue;
    EXPECT_EQ(CString(name.fsName), CString(c.fs));
    EXPECT_EQ(name.label, CString(c.label));
  }
  // Fewer bytes than a superblock: nothing is read past them.
  const std::vector<uint8_t> whole = Superblock();
  ExtVolumeName name;
  EXPECT_FALSE(NameExtSuperblock(std::span<const uint8_t>(whole.data(), 0x7F), &name));
}

}  // namespace
