// The $Bitmap's answer to "which of these sectors are free", as the settling of deleted files'
// claims asks it: clusters of 8 sectors from LBA 1000, bits least significant first.
#include "parsefilesystem/parsentfs/ntfsclaims.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(NtfsFreeSectors, LeadingFreeSectorsOfAStretch) {
  // Clusters 0-7 free, 8 used, 9-23 free, 24-31 used; the map ends after cluster 31.
  const std::vector<uint8_t> map = {0x00, 0x01, 0x00, 0xFF};
  struct Case {
    const char* what;
    uint64_t lba, count, free;
  };
  const Case cases[] = {
      {"a free byte passed whole", 1000, 64, 64},
      {"up to the used cluster 8", 1000, 200, 64},
      {"inside a free cluster, up to cluster 8", 1003, 100, 61},
      {"starting in the used cluster", 1066, 10, 0},
      {"free clusters 9 to 23", 1072, 120, 120},
      {"running into cluster 24", 1072, 200, 120},
      {"past the map counts as used", 1000 + 32 * 8, 8, 0},
      {"before the volume", 990, 8, 0},
      {"nothing asked", 1000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(NtfsFreeSectors(map.data(), map.size(), 1000, 8, c.lba, c.count), c.free);
  }
  EXPECT_EQ(NtfsFreeSectors(nullptr, 0, 1000, 8, 1000, 8), 0u);
  EXPECT_EQ(NtfsFreeSectors(map.data(), map.size(), 1000, 0, 1000, 8), 0u);
  EXPECT_EQ(NtfsFreeSectors(map.data(), map.size(), 1000, 8, UINT64_MAX - 4, 8), 0u);
}

// The $Bitmap is written in 8-byte words, its bits past the last cluster set; those stand for
// no cluster, and the last sectors before the backup boot sector are no file's of this volume.
TEST(NtfsFreeSectors, BitsPastTheLastClusterAreCleared) {
  struct Case {
    const char* what;
    uint64_t totalSectors;  // the boot sector's count
    uint8_t spc;
    std::vector<uint8_t> want;
  };
  const Case cases[] = {
      // 103 sectors of clusters of 8: 12 clusters, sectors 96-102 in none.
      {"inside a byte", 103, 8, {0xFF, 0x0F, 0, 0, 0, 0, 0, 0}},
      {"on a byte's end", 128, 8, {0xFF, 0xFF, 0, 0, 0, 0, 0, 0}},
      {"the map's last bit", 64 * 8, 8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"no size: left alone", 0, 8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VolumeContext vol;
    vol.bootSector[0x0B] = 0x00;
    vol.bootSector[0x0C] = 0x02;
    vol.bootSector[0x0D] = c.spc;
    for (int i = 0; i < 8; ++i) vol.bootSector[0x28 + i] = uint8_t(c.totalSectors >> (8 * i));
    std::vector<uint8_t> map(8, 0xFF);
    ClearBitsPastLastCluster(vol, map.data(), map.size());
    EXPECT_EQ(map, c.want);
    // What lies past the last cluster is free to the claims.
    if (c.totalSectors == 103) {
      EXPECT_EQ(NtfsFreeSectors(map.data(), map.size(), 0, 8, 96, 7), 7u);
    }
  }
}

}  // namespace
