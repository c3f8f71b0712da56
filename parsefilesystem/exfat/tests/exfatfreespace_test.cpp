// The free space of an exFAT volume counted from its allocation bitmap, on volumes mkfs.exfat
// made, against what dump.exfat reads from the same bitmap; and the bitmap's hostile cases:
// bits past the last cluster, a length past the cluster count, a bitmap outside the heap.
#include <bit>
#include <fstream>
#include <iterator>

#include "base/lereader.h"
#include "parsefilesystem/exfat/tests/exfattestenv.h"

namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
void WriteAll(const std::string& path, const std::vector<uint8_t>& img) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(img.data()), long(img.size()));
}

// dump.exfat's "Free Clusters:" figure; -1 when it gives none.
long DumpedFreeClusters(const std::string& image) {
  FILE* p = popen(("dump.exfat '" + image + "' 2>/dev/null").c_str(), "r");
  if (!p) return -1;
  long free = -1;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    const char* at = strstr(line, "Free Clusters:");
    if (at) free = strtol(at + strlen("Free Clusters:"), nullptr, 10);
  }
  pclose(p);
  return free;
}

// The 0x81 entry of the root's first sector, as mkfs.exfat writes it.
uint8_t* BitmapEntry(std::vector<uint8_t>& img, const ExfatGeometry& geo) {
  uint8_t* root = img.data() + ExfatClusterLba(geo, geo.rootCluster) * 512;
  for (int i = 0; i < 16; ++i)
    if (root[i * 32] == 0x81) return root + i * 32;
  ADD_FAILURE() << "no bitmap entry in the root's first sector";
  return root;
}

TEST(ExfatFreeSpace, CountedFromTheBitmapAsTheToolsReadIt) {
  LoadExfatTestSettings();
  // 8204 KiB: mkfs.exfat gives 1539 clusters of 4 KiB, so the bitmap's last byte maps only
  // three clusters and its five other bits lie past the volume's end.
  const std::string image = FixturePath("exfat_free");
  ASSERT_EQ(system(("truncate -s 8204K '" + image + "' && mkfs.exfat -L FREE '" + image + "' >/dev/null").c_str()), 0);
  const std::vector<uint8_t> fresh = ReadAll(image);
  ExfatGeometry geo;
  ASSERT_TRUE(ReadExfatGeometry(fresh.data(), 0, geo));
  ASSERT_EQ(geo.clusterCount, 1539u) << "mkfs.exfat chose another layout";
  const uint64_t clusterSectors = uint64_t(1) << geo.shift;
  const long freshFree = DumpedFreeClusters(image);
  ASSERT_GT(freshFree, 0);

  const struct {
    const char* what;
    void (*damage)(std::vector<uint8_t>&, const ExfatGeometry&);
    long free;  // clusters; -1: as dump.exfat reads the changed image; -2: unknown
  } cases[] = {
      {"as made", [](std::vector<uint8_t>&, const ExfatGeometry&) {}, -1},
      {"eighty clusters more in use",
       [](std::vector<uint8_t>& img, const ExfatGeometry& g) {
         uint8_t* e = BitmapEntry(img, g);
         const uint64_t at = ExfatClusterLba(g, LeReader(e, 32).U32(20)) * 512;
         std::memset(img.data() + at + 100, 0xFF, 10);
       },
       -1},
      {"the last byte all ones: only its three clusters count",
       [](std::vector<uint8_t>& img, const ExfatGeometry& g) {
         uint8_t* e = BitmapEntry(img, g);
         const uint64_t at = ExfatClusterLba(g, LeReader(e, 32).U32(20)) * 512;
         img[at + (g.clusterCount - 1) / 8] = 0xFF;
       },
       freshFree - 3},
      {"a length of four gigabytes",
       [](std::vector<uint8_t>& img, const ExfatGeometry& g) {
         uint8_t* e = BitmapEntry(img, g);
         for (int i = 24; i < 32; ++i) e[i] = 0xFF;
       },
       freshFree},
      {"a length of one byte: the clusters it does not map are in use",
       [](std::vector<uint8_t>& img, const ExfatGeometry& g) {
         uint8_t* e = BitmapEntry(img, g);
         std::memset(e + 24, 0, 8);
         e[24] = 1;
       },
       -3},
      {"a bitmap at cluster 1, outside the heap",
       [](std::vector<uint8_t>& img, const ExfatGeometry& g) {
         uint8_t* e = BitmapEntry(img, g);
         std::memset(e + 20, 0, 4);
         e[20] = 1;
       },
       -2},
      {"no bitmap entry",
       [](std::vector<uint8_t>& img, const ExfatGeometry& g) { BitmapEntry(img, g)[0] = 0x05; }, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> img = fresh;
    c.damage(img, geo);
    WriteAll(image, img);
    VolumeContext vol;
    ASSERT_TRUE(SetupImageVolume(image, 0, vol));
    uint64_t want = kUnknownFreeSectors;
    if (c.free == -1) want = uint64_t(DumpedFreeClusters(image)) * clusterSectors;
    else if (c.free == -3) {
      // The first byte as mkfs.exfat left it, every other cluster in use.
      const uint8_t first = fresh[ExfatClusterLba(geo, LeReader(BitmapEntry(img, geo), 32).U32(20)) * 512];
      want = uint64_t(8 - std::popcount(first)) * clusterSectors;
    } else if (c.free >= 0) want = uint64_t(c.free) * clusterSectors;
    EXPECT_EQ(vol.freeSectors, want);
  }
  remove(image.c_str());
}

}  // namespace
