// The photos the video mode carves beside its movies, as it lists them at its end: a photo whose
// end was found is whole, one whose data broke its format (cut, overwritten, or a saved size
// that no longer meets its end on the disk) is listed damaged, and one that is no valid file
// is not listed.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "core/volumelist.h"
#include "deepscan/movrebuild.h"
#include "deepscan/tests/videovolume.h"
#include "scanbase/scanhitstore.h"

namespace {

TEST(VideoModePhotos, APhotoCutAtABreakIsListedDamaged) {
  VideoVolumeOf<46> volume;
  AllocBlockHitListsFor(1);
  const std::vector<SectorHit> hits = {{46, kHitEndFound, 100, 9000, nullptr},
                                       {46, 0, 200, 5000, nullptr},
                                       {46, kHitNotValid, 300, 7000, nullptr}};
  StoreBlockHits(0, hits);
  FinishRebuiltVideos(volume.v);
  std::map<uint64_t, bool> damaged;  // by LBA
  for (FileRecord* r : volume.Videos()) {
    const uint64_t lba = r->lba;  // a packed field: copied before the map takes it by reference
    damaged[lba] = (r->flags & kRecDamaged) != 0;
  }
  FreeBlockHitLists();
  EXPECT_EQ(damaged, (std::map<uint64_t, bool>{{100, false}, {200, true}}));
}

}  // namespace
