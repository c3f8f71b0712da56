#include "parsefilesystem/parsefat/fatclaims.h"

#include <algorithm>

#include "core/deletedclaims.h"
#include "parsefilesystem/parsefat/fatformat.h"

void SettleFatDeletedClaims(VolumeContext& vol) {
  const FatGeometry g = ReadFatGeometry(vol);
  if (g.sectorsPerCluster == 0) return;
  DeletedClaimRules rules;
  // A table loaded only in part says nothing of the clusters past it: they count as free, as
  // the deleted files' runs take them.
  if (vol.fatBuffer && vol.fatBufferSize != 0)
    rules.freeSectors = [&](uint64_t lba, uint64_t count) -> uint64_t {
      if (lba < g.dataStart) return 0;
      const uint64_t spc = g.sectorsPerCluster;
      uint64_t pos = lba;
      for (const uint64_t end = lba + count; pos < end;) {
        const uint64_t cluster = (pos - g.dataStart) / spc + 2;
        if (!IsFatClusterInRange(g, cluster) || FatLookup(vol, cluster) != 0) break;
        pos = g.dataStart + (cluster - 1) * spc;
      }
      return std::min(pos - lba, count);
    };
  SettleDeletedClaims(vol, rules);
}
