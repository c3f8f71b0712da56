// A bitmap the driver had not written back when the volume was read (still mounted): the bits of
// deleted files' clusters still set. What no live entry holds is free again, so the deleted files
// come out as they do from the bitmap written back; a cluster a live file holds still takes.
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "parsefilesystem/exfat/tests/exfattestenv.h"
#include "scanbase/scanprogress.h"

namespace {

std::vector<uint8_t> ReadImage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
void WriteImage(const std::string& path, const std::vector<uint8_t>& img) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(img.data()), long(img.size()));
}

struct Verdict {
  bool damaged = false;
  std::string hash;
  bool operator==(const Verdict&) const = default;
};

class ExfatHeldTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    LoadExfatTestSettings();
    ok_ = BuildExfatFixture("exfat_held", 0, image_, items_);
  }
  static void TearDownTestSuite() { remove(image_.c_str()); }
  void SetUp() override {
    ASSERT_TRUE(ok_) << "the fixture builder failed";
    ScanRunState = kScanRunning;
  }
  void TearDown() override { ScanRunState = kScanStopped; }

  // The deleted files of the image as a scan gives them; with stale, the clusters of each also
  // set in the image's bitmap first (and edit applied to the image).
  std::map<std::string, Verdict> Deleted(const std::vector<uint8_t>& img) {
    const std::string path = FixturePath("exfat_held_copy");
    WriteImage(path, img);
    VolumeContext vol;
    ClearKnownExfatDirLbas();
    std::map<std::string, Verdict> out;
    if (SetupImageVolume(path, 0, vol) && ParseExfatVolume(&ScanRunState, vol))
      for (const auto& [p, rec] : RecordsByPath(vol))
        if (!(rec->flags & (kRecInUse | kRecDirectory)))
          out[p] = Verdict{(rec->flags & kRecDamaged) != 0, RecordDataHash(vol, *rec)};
    FreeAllFileRecords(vol);
    remove(path.c_str());
    return out;
  }

  // The bitmap of the image with the bits of the manifest's deleted files set, as a driver
  // leaves it on the disk until it writes its own copy back.
  static void SetDeletedBits(std::vector<uint8_t>& img) {
    ExfatGeometry geo;
    ASSERT_TRUE(ReadExfatGeometry(img.data(), 0, geo));
    const uint8_t* root = img.data() + ExfatClusterLba(geo, geo.rootCluster) * 512;
    uint64_t bitmap = 0;
    for (uint32_t off = 0; off < geo.clusterBytes; off += 32)
      if (root[off] == 0x81) {
        uint32_t c;
        memcpy(&c, root + off + 20, 4);
        bitmap = ExfatClusterLba(geo, c) * 512;
      }
    ASSERT_NE(bitmap, 0u);
    for (const ManifestItem& it : items_) {
      if (!it.deleted || it.cluster < 2) continue;
      const uint64_t clusters = (it.size + geo.clusterBytes - 1) / geo.clusterBytes;
      for (uint64_t k = 0; k < std::max<uint64_t>(clusters, 1); ++k) {
        const uint64_t bit = it.cluster + k - 2;
        img[bitmap + bit / 8] |= uint8_t(1u << (bit % 8));
      }
    }
  }
  const ManifestItem& Item(const std::string& path) {
    for (const auto& it : items_)
      if (it.path == path) return it;
    ADD_FAILURE() << "no manifest item " << path;
    return items_[0];
  }

  static inline bool ok_ = false;
  static inline std::string image_;
  static inline std::vector<ManifestItem> items_;
};

TEST_F(ExfatHeldTest, BitsNoLiveEntryHoldsAreFreeAgain) {
  const std::vector<uint8_t> plain = ReadImage(image_);
  const auto written = Deleted(plain);
  // The fixture's deleted files that the written-back bitmap gives whole: the test needs some.
  int whole = 0;
  for (const auto& [path, v] : written) whole += !v.damaged;
  ASSERT_GE(whole, 2);
  ASSERT_EQ(written.at("/docs/deleted.txt"), (Verdict{false, Item("/docs/deleted.txt").sha256}));

  std::vector<uint8_t> stale = plain;
  SetDeletedBits(stale);
  ASSERT_NE(stale, plain);
  EXPECT_EQ(Deleted(stale), written);
}

TEST_F(ExfatHeldTest, ClustersALiveFileHoldsStayTaken) {
  std::vector<uint8_t> img = ReadImage(image_);
  SetDeletedBits(img);
  // deleted.txt's entry made to name hello.txt's cluster, which hello.txt holds.
  ExfatGeometry geo;
  ASSERT_TRUE(ReadExfatGeometry(img.data(), 0, geo));
  const uint32_t from = Item("/docs/deleted.txt").cluster, to = Item("/hello.txt").cluster;
  bool moved = false;
  for (uint64_t at = ExfatClusterLba(geo, 2) * 512; at + 32 <= img.size() && !moved; at += 32) {
    uint32_t fc;
    memcpy(&fc, &img[at + 20], 4);
    if (img[at] == 0x40 && fc == from) {
      memcpy(&img[at + 20], &to, 4);
      moved = true;
    }
  }
  ASSERT_TRUE(moved);
  const auto out = Deleted(img);
  ASSERT_TRUE(out.count("/docs/deleted.txt"));
  EXPECT_TRUE(out.at("/docs/deleted.txt").damaged);
}

// A live file whose chain ends before its size holds clusters nobody can name: no bit is then
// proven unexplained, and the deleted files stay as the bitmap shows them.
TEST_F(ExfatHeldTest, NothingIsFreedWhenALiveFilesClustersAreNotAllKnown) {
  std::vector<uint8_t> img = ReadImage(image_);
  SetDeletedBits(img);
  ExfatGeometry geo;
  ASSERT_TRUE(ReadExfatGeometry(img.data(), 0, geo));
  const ManifestItem& frag = Item("/frag.bin");
  ASSERT_TRUE(frag.chained);
  const uint32_t end = 0xFFFFFFFF;
  memcpy(&img[geo.fatOffset * 512 + uint64_t(frag.cluster) * 4], &end, 4);
  const auto out = Deleted(img);
  ASSERT_TRUE(out.count("/docs/deleted.txt"));
  EXPECT_TRUE(out.at("/docs/deleted.txt").damaged);
}

}  // namespace
