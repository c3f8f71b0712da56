// The parser on real images made by mkfs.vfat and mtools (tests/fixtures/fatimages.sh): the
// listing, times and file data against the manifest the builder wrote.
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "parsefilesystem/parsefat/fatextents.h"
#include "parsefilesystem/parsefat/tests/fattestenv.h"
#include "tests/fixtures/scriptfixture.h"

namespace fs = std::filesystem;

namespace {

// One tab-separated line of a manifest, holding a path, size, hash, deleted flag, time text and
// folder flag.
struct ManifestLine {
  std::string path;
  uint64_t size = 0;
  bool deleted = false;
  std::string mtime;
  bool dir = false;
};

// The FAT images and their manifests.
std::string FixtureDir() {
  // The fixture is built once for the process and then reused. SetUp treats an empty result as
  // missing tools.
  static const std::string dir = BuildScriptFixture("fatimages.sh", "fat_fixtures");
  return dir;
}

std::vector<ManifestLine> ReadManifest(const std::string& path) {
  std::vector<ManifestLine> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string size, sha, del, dir;
    ManifestLine m;
    std::getline(s, m.path, '\t');
    std::getline(s, size, '\t');
    std::getline(s, sha, '\t');
    std::getline(s, del, '\t');
    std::getline(s, m.mtime, '\t');
    std::getline(s, dir, '\t');
    // A size field that is not a number makes std::stoull throw. A flag is true only when it is
    // exactly "1".
    m.size = std::stoull(size);
    m.deleted = del == "1";
    m.dir = dir == "1";
    lines.push_back(m);
  }
  return lines;
}

std::string PathOf(const VolumeContext& vol, const FileRecord* rec) {
  std::string path;
  // The walk stops after 64 levels, so a parent loop cannot run forever.
  for (uint32_t depth = 0; rec && rec->id != kRootId && depth < 64; ++depth) {
    path = "/" + CString(rec->name).ToUtf8() + path;
    rec = GetFileRecord(vol, rec->parent, 0);
  }
  return path;
}

std::string PackedText(uint32_t p) {
  char b[32];
  // Fields from the top bit down: 6 bits of years since 1980, then month (4), day (5), hour (5),
  // minute (6) and second (6). p = 0 gives "1980-00-00 00:00:00".
  snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (p >> 26), (p >> 22) & 0xF, (p >> 17) & 0x1F,
           (p >> 12) & 0x1F, (p >> 6) & 0x3F, p & 0x3F);
  return b;
}

std::string ReadFileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The record's data as the program reads it: its extents through the sector reader, cut to size.
std::string ReadRecordData(const VolumeContext& vol, const FileRecord& rec) {
  DataExtentList ext;
  // An empty string is returned when the extents or the device cannot be had.
  if (!GetFatFileExtents(vol, rec, ext)) return std::string();
  DiskReader reader;
  if (!OpenVolumeDevice(vol, reader)) return std::string();
  std::string data;
  for (const DataExtent& e : ext) {
    std::string buf(e.sectorCount * 512, '\0');
    EXPECT_TRUE(reader.ReadSectors(buf.data(), e.startLba, uint32_t(e.sectorCount)));
    data += buf;
    // Reading stops once enough bytes are in hand. For example, with a size of 1000, two sectors
    // give 1024 bytes.
    if (data.size() >= rec.size) break;
  }
  // The slack of the last sector is cut off, 1024 down to 1000 in that example. If the extents are
  // short, the data is padded with zeros.
  data.resize(rec.size);
  return data;
}

class FatImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadFatTestSettings();
    dir_ = FixtureDir();
    if (dir_.empty()) GTEST_SKIP() << "mkfs.vfat or mtools missing: no FAT fixture images";
  }
  void TearDown() override {
    FreeAllFileRecords(vol_);
    ResetVolumeContext(vol_);
  }
  // The record pointers stay valid until TearDown frees the records.
  std::map<std::string, const FileRecord*> Parse(const std::string& image) {
    EXPECT_TRUE(SetupImageVolume(dir_ + "/" + image, vol_));
    EXPECT_TRUE(ParseFatVolume(&ScanRunState, vol_));
    std::map<std::string, const FileRecord*> byPath;
    for (uint32_t id = kRootId + 1; id < vol_.idLimit; ++id)
      if (const FileRecord* r = GetFileRecord(vol_, id, 0)) byPath[PathOf(vol_, r)] = r;
    return byPath;
  }
  // Every manifest line is found with its size, kind, deletion state, time and data; nothing
  // else is listed.
  void CheckAgainstManifest(const std::string& image) {
    auto byPath = Parse(image);
    const std::string stem = image.substr(0, image.size() - 4);
    size_t matched = 0;
    for (const ManifestLine& m : ReadManifest(dir_ + "/" + image + ".manifest")) {
      std::string path = m.path;
      if (m.deleted && !byPath.count(path)) {
        // A short name without a long name loses its first character to the deleted-name mark.
        const size_t slash = path.rfind('/');
        // For example, "/PHOTO.JPG" becomes "/!HOTO.JPG".
        path = path.substr(0, slash + 1) + "!" + path.substr(slash + 2);
      }
      SCOPED_TRACE(image + ": " + path);
      ASSERT_TRUE(byPath.count(path));
      const FileRecord* r = byPath[path];
      ++matched;
      EXPECT_EQ(bool(r->flags & kRecDirectory), m.dir);
      EXPECT_EQ(!(r->flags & kRecInUse), m.deleted);
      if (m.dir) continue;
      EXPECT_EQ(uint64_t(r->size), m.size);
      EXPECT_EQ(PackedText(r->mtime), m.mtime);
      if (m.size) {
        EXPECT_EQ(ReadRecordData(vol_, *r), ReadFileBytes(fs::path(dir_) / ("src-" + stem) / m.path.substr(1)));
      }
    }
    // If the counts are equal, the parser listed nothing beyond the manifest's lines.
    EXPECT_EQ(matched, byPath.size());
  }
  std::string dir_;
  VolumeContext vol_;
};

TEST_F(FatImageTest, Fat16ListingTimesAndDataEqualTheManifest) {
  CheckAgainstManifest("fat16.img");
  EXPECT_EQ(vol_.type, uint32_t(kVolTypeFat16));
  EXPECT_EQ(vol_.name, CString(u"FAT16VOL"));
}

TEST_F(FatImageTest, Fat32ListingTimesAndDataEqualTheManifest) {
  CheckAgainstManifest("fat32.img");
  EXPECT_EQ(vol_.type, uint32_t(kVolTypeFat32));
  EXPECT_EQ(vol_.name, CString(u"KESTREL32"));
  EXPECT_GT(vol_.freeSectors, 0u);
  EXPECT_LT(vol_.freeSectors, vol_.sectorCount);
}

TEST_F(FatImageTest, SmallFat16TakesItsSizeFromTheSixteenBitTotal) {
  CheckAgainstManifest("fat16small.img");
  ASSERT_EQ(LeReader(vol_.bootSector).U32(0x20), 0u);  // mkfs.vfat leaves the 32-bit total empty
  EXPECT_EQ(vol_.sectorCount, LeReader(vol_.bootSector).U16(0x13));
  EXPECT_GT(ReadFatGeometry(vol_).clusterCount, 0u);
  EXPECT_EQ(vol_.name, CString(u"Local Disk"));  // no label written
}

TEST_F(FatImageTest, Fat12IsNotRecognised) {
  uint8_t boot[512];
  std::ifstream(dir_ + "/fat12.img", std::ios::binary).read(reinterpret_cast<char*>(boot), 512);
  // The FAT12 image passes neither boot-sector check, so no volume is set up from it.
  EXPECT_FALSE(IsFat16BootSector(boot));
  EXPECT_FALSE(IsFat32BootSector(boot));
  EXPECT_FALSE(SetupImageVolume(dir_ + "/fat12.img", vol_));
}

TEST_F(FatImageTest, SecondParseInOneScanYieldsNothing) {
  // LoadFatTestSettings runs only in SetUp, so both parses share one scan's state.
  auto first = Parse("fat32.img");
  EXPECT_GT(first.size(), 5u);
  FreeAllFileRecords(vol_);
  ResetVolumeContext(vol_);
  auto second = Parse("fat32.img");
  EXPECT_TRUE(second.empty());
}

bool JpegMatcher(const uint8_t* s, uint32_t& type, uint64_t) {
  // FF D8 FF are the first bytes of a JPEG stream.
  if (s[0] == 0xFF && s[1] == 0xD8 && s[2] == 0xFF) {
    type = GetTypeIdByExtension(u"x.jpg");
    return true;
  }
  // A non-match still sets a type before it returns false.
  type = 234;
  return false;
}

TEST_F(FatImageTest, DeletedFileAboveBankTwoGetsItsHighWordBack) {
  SetSectorSignatureMatcher(&JpegMatcher);
  auto byPath = Parse("fat32big.img");
  ASSERT_TRUE(byPath.count("/!HOTO.JPG"));
  const FileRecord* photo = byPath["/!HOTO.JPG"];
  // A first cluster in [0x20000, 0x30000) has 2 in its high 16 bits.
  EXPECT_GE(uint64_t(photo->firstCluster), 0x20000u);
  EXPECT_LT(uint64_t(photo->firstCluster), 0x30000u);
  // The record's LBA must be the cluster's own sector as the volume geometry gives it.
  EXPECT_EQ(uint64_t(photo->lba), FatClusterLba(ReadFatGeometry(vol_), uint64_t(photo->firstCluster)));
  EXPECT_EQ(ReadRecordData(vol_, *photo), ReadFileBytes(fs::path(dir_) / "src-fat32big/PHOTO.JPG"));
  // The live fillers keep their clusters.
  EXPECT_EQ(uint64_t(byPath["/FILLER1.BIN"]->firstCluster), 3u);
  // The matcher is removed, so later tests run without it.
  SetSectorSignatureMatcher(nullptr);
}

}  // namespace
