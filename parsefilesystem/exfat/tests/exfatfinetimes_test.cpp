// Deleted files' times to 10 ms: the span of an entry's later stamp, and the sets read back from
// a folder on a small image file (a set across two clusters, sets that must not count).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/packedtime.h"
#include "parsefilesystem/exfat/exfatfinetimes.h"
#include "parsefilesystem/exfat/tests/exfattestenv.h"

namespace {

void Put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { Put16(p, v), Put16(p + 2, v >> 16); }
void Put64(uint8_t* p, uint64_t v) { Put32(p, uint32_t(v)), Put32(p + 4, uint32_t(v >> 32)); }

// 2023-07-15 06:20:30 as a wall time without a UTC offset (so read as it stands).
constexpr uint32_t kStamp = ((2023u - 1980) << 9 | 7 << 5 | 15) << 16 | (6u << 11 | 20 << 5 | 15);
constexpr uint8_t kNone = 0xFF;  // no stamp at all

// The instant `second` (30 or 31) and `hundredths` of 06:20 on that day, as a span bound.
uint64_t At(uint32_t second, uint32_t hundredths) { return uint64_t(PackTime(2023, 7, 15, 6, 20, second)) << 8 | hundredths; }

// A file entry stamped kStamp with these 10 ms counts (kNone: that stamp unset).
void PutFileEntry(uint8_t* e, uint8_t type, uint8_t createdCount, uint8_t modifiedCount) {
  memset(e, 0, 32);
  e[0] = type;
  e[1] = 2;
  Put16(e + 4, 0x20);
  if (createdCount != kNone) Put32(e + 8, kStamp), e[20] = createdCount;
  if (modifiedCount != kNone) Put32(e + 12, kStamp), e[21] = modifiedCount;
}

TEST(ExfatStampSpans, TheLaterStampToTenMillisecondsAndACountPast199AsTheWholeStep) {
  const struct {
    uint8_t created, modified;
    uint64_t first, last;
    ExfatTimeSpan creation;
  } cases[] = {
      {0, kNone, At(30, 0), At(30, 0), {At(30, 0), At(30, 0)}},
      {137, 0, At(31, 37), At(31, 37), {At(31, 37), At(31, 37)}},  // the creation is the later one
      {0, 199, At(31, 99), At(31, 99), {At(30, 0), At(30, 0)}},    // the last 10 ms of the step
      {120, 137, At(31, 37), At(31, 37), {At(31, 20), At(31, 20)}},  // one second: the hundredths decide
      {200, kNone, At(30, 0), At(31, 99), {At(30, 0), At(31, 99)}},  // no count: anywhere in the two seconds
      {250, 150, At(31, 50), At(31, 99), {At(30, 0), At(31, 99)}},   // a count of the other stamp bounds it below
      {kNone, kNone, 0, 0, {}},
  };
  for (const auto& c : cases) {
    uint8_t e[32];
    PutFileEntry(e, 0x05, c.created, c.modified);
    const ExfatTimeSpan span = ExfatLatestStampSpan(e);
    EXPECT_EQ(span.first, c.first) << int(c.created) << " " << int(c.modified);
    EXPECT_EQ(span.last, c.last) << int(c.created) << " " << int(c.modified);
    EXPECT_EQ(ExfatCreationStampSpan(e), c.creation) << int(c.created) << " " << int(c.modified);
  }
  EXPECT_EQ(ExfatWholeSecondSpan(PackTime(2023, 7, 15, 6, 20, 31)), (ExfatTimeSpan{At(31, 0), At(31, 99)}));
  EXPECT_EQ(ExfatWholeSecondSpan(0), ExfatTimeSpan{});
}

// A heap of 16 clusters of 4 KiB after 16 sectors; the root folder runs from cluster 2 to 7.
class ExfatFolderStampsTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kHeapSectors = 16;

  void SetUp() override {
    LoadExfatTestSettings();
    geo_.firstLba = 0;
    geo_.heapOffset = kHeapSectors;
    geo_.clusterCount = 16;
    geo_.rootCluster = 2;
    geo_.shift = 3;
    geo_.clusterBytes = 4096;
    geo_.volumeLength = kHeapSectors + 16 * 8;
    image_.assign(geo_.volumeLength * 512, 0);
    fat_.assign(18 * 4, 0);
    Put32(&fat_[2 * 4], 7);
    Put32(&fat_[7 * 4], 0xFFFFFFFF);
    vol_.fatBuffer = fat_.data();
    vol_.fatBufferSize = uint32_t(fat_.size());
  }
  void TearDown() override {
    vol_.fatBuffer = nullptr;
    ResetVolumeContext(vol_);
    if (!path_.empty()) unlink(path_.c_str());
  }

  uint8_t* Entry(uint32_t cluster, uint32_t index) {
    return image_.data() + (kHeapSectors + (cluster - 2) * 8) * 512 + index * 32;
  }
  // A deleted (or live) set: file entry, stream entry; no name entries are needed here.
  void PutSet(uint8_t* file, uint8_t* stream, bool deleted, uint32_t cluster, uint64_t size, uint8_t count) {
    PutFileEntry(file, deleted ? 0x05 : 0x85, count, count);
    memset(stream, 0, 32);
    stream[0] = deleted ? 0x40 : 0xC0;
    Put64(stream + 8, size);
    Put32(stream + 20, cluster);
  }
  // The key of a file as the walk stored it from a set with this count (which adds the odd
  // second).
  static ExfatSetKey Key(uint32_t id, uint32_t cluster, uint8_t count, uint64_t size = 100) {
    const uint32_t packed = PackTime(2023, 7, 15, 6, 20, 30 + count / 100);
    return ExfatSetKey{id, kRootId, cluster, size, packed, packed};
  }
  std::unordered_map<uint32_t, ExfatStampSpans> Read(const std::vector<ExfatSetKey>& keys, uint64_t& budget) {
    path_ = FixturePath("exfat_stamps");
    FILE* f = fopen(path_.c_str(), "wb");
    EXPECT_TRUE(f && fwrite(image_.data(), 1, image_.size(), f) == image_.size());
    if (f) fclose(f);
    VolumeContext target;
    target.devicePath = CString(Utf8ToUtf16(path_));
    target.targetKind = kTargetImage;
    target.sectorCount = image_.size() / 512;
    DiskReader reader;
    std::unordered_map<uint32_t, ExfatStampSpans> out;
    if (!OpenVolumeDevice(target, reader)) {
      ADD_FAILURE() << "the image does not open";
      return out;
    }
    ReadExfatFolderStamps(reader, vol_, geo_, kRootId, keys, budget, out);
    return out;
  }

  ExfatGeometry geo_;
  VolumeContext vol_;
  std::vector<uint8_t> image_, fat_;
  std::string path_;
};

TEST_F(ExfatFolderStampsTest, SetsAreFoundAlongTheChainAndOnlyTheOnesThatTellCount) {
  PutSet(Entry(2, 0), Entry(2, 1), true, 10, 100, 137);
  // Two deleted sets that both fit file 2, with other counts: neither is trusted.
  PutSet(Entry(2, 2), Entry(2, 3), true, 11, 100, 110);
  PutSet(Entry(2, 4), Entry(2, 5), true, 11, 100, 120);
  // A live set whose fields fit file 3 is no deleted file's.
  PutSet(Entry(2, 6), Entry(2, 7), false, 12, 100, 140);
  // File 4: its size differs from the set's.
  PutSet(Entry(2, 8), Entry(2, 9), true, 13, 200, 150);
  // File 5's set begins in the last entry of cluster 2 and goes on in cluster 7, its next;
  // deleted name entries fill the space before it.
  for (uint32_t i = 10; i < 127; ++i) Entry(2, i)[0] = 0x41;
  PutSet(Entry(2, 127), Entry(7, 0), true, 14, 100, 160);
  // File 6 lies past the first unused entry: not read.
  PutSet(Entry(7, 2), Entry(7, 3), true, 15, 100, 170);
  uint64_t budget = 1000;
  const auto found = Read({Key(1, 10, 137), Key(2, 11, 110), Key(3, 12, 140), Key(4, 13, 150), Key(5, 14, 160), Key(6, 15, 170)}, budget);
  EXPECT_EQ(found.size(), 2u);
  ASSERT_TRUE(found.count(1));
  EXPECT_EQ(found.at(1).latest, (ExfatTimeSpan{At(31, 37), At(31, 37)}));
  ASSERT_TRUE(found.count(5));
  EXPECT_EQ(found.at(5).latest, (ExfatTimeSpan{At(31, 60), At(31, 60)}));
  // Both clusters were read, in 8-sector pieces.
  EXPECT_EQ(budget, 1000u - 16);
}

TEST_F(ExfatFolderStampsTest, NothingIsReadPastTheBudget) {
  PutSet(Entry(2, 0), Entry(2, 1), true, 10, 100, 137);
  PutSet(Entry(7, 0), Entry(7, 1), true, 11, 100, 137);
  uint64_t budget = 8;  // the first cluster only
  const auto found = Read({Key(1, 10, 137), Key(2, 11, 137)}, budget);
  EXPECT_TRUE(found.count(1));
  EXPECT_FALSE(found.count(2));
  EXPECT_EQ(budget, 0u);
}

}  // namespace
