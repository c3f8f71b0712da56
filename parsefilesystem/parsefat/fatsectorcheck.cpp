#include "parsefilesystem/parsefat/fatsectorcheck.h"

#include <algorithm>
#include <cstring>

#include "base/lereader.h"

bool BeginsFat32Table(const uint8_t* sector, uint8_t media) {
  LeReader s(sector, 512);
  return (s.U32(0) & 0x0FFFFFFF) == (0x0FFFFF00u | media) && (s.U32(4) & 0x03FFFFF8) == 0x03FFFFF8;
}

bool IsFat32TableStart(const uint8_t* sector) {
  LeReader s(sector, 512);
  if (!BeginsFat32Table(sector, 0xF8)) return false;
  // A cluster can be the successor of one cluster only: a repeated number is a damaged or a
  // foreign sector, never the start of a table.
  uint32_t clusters[126];
  int n = 0;
  for (int i = 2; i < 128; ++i) {
    const uint32_t e = s.U32(4 * i);
    if (e == 0 || (e >= 0x0FFFFFF0 && e <= 0x0FFFFFFF)) continue;
    if (e == 1 || e > 0x0FFFFFFF) return false;
    clusters[n++] = e;
  }
  std::sort(clusters, clusters + n);
  return std::adjacent_find(clusters, clusters + n) == clusters + n;
}
