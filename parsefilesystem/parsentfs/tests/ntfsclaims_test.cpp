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

}  // namespace
