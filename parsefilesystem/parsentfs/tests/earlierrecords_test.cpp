// The search for an earlier volume's MFT records over a volume held in memory that counts how
// often each sector is read: records are found wherever they begin (an odd sector, across a
// request's end, past clusters in use), each free sector is read once at most however the
// sectors are filled, and clusters in use and the volume's own MFT are never read.
#include "parsefilesystem/parsentfs/earlierrecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "core/diskreader.h"
#include "core/volumecontext.h"
#include "platform/cstring.h"
#include "tests/fixtures/failingimage.h"

namespace {

constexpr uint64_t kSectors = 24576;  // three requests of the search and more

class CountingImage : public FailingImage {
 public:
  std::vector<uint32_t> reads = std::vector<uint32_t>(kSectors, 0);
  int64_t Pread(void* buf, uint32_t count, uint64_t offset) override {
    for (uint64_t s = offset / 512; s < (offset + count + 511) / 512 && s < reads.size(); ++s) ++reads[s];
    return FailingImage::Pread(buf, count, offset);
  }
};

// A whole 1024-byte record numbered number at sector lba: its update sequence ends both sectors.
void PutRecord(std::vector<uint8_t>& bytes, uint64_t lba, uint32_t number) {
  uint8_t* r = bytes.data() + lba * 512;
  std::memset(r, 0, 1024);
  std::memcpy(r, "FILE", 4);
  const auto put16 = [&](uint32_t at, uint16_t v) { std::memcpy(r + at, &v, 2); };
  const auto put32 = [&](uint32_t at, uint32_t v) { std::memcpy(r + at, &v, 4); };
  put16(0x04, 0x30);
  put16(0x06, 3);
  put16(0x14, 0x38);
  put32(0x1C, 1024);
  put32(0x2C, number);
  put16(0x30, 0x0707);
  put32(0x38, 0xFFFFFFFF);
  put16(510, 0x0707);
  put16(1022, 0x0707);
}

struct Found {
  uint64_t lba;
  uint32_t number;
  bool sound;
};

class EarlierSearch : public ::testing::Test {
 protected:
  // Serves bytes and runs fn over a search of clusters of spc sectors, the map (null: all free)
  // and the MFT's extents; returns what it found.
  template <typename Fn>
  std::vector<Found> Run(std::vector<uint8_t> bytes, uint64_t spc, const std::vector<uint8_t>* map,
                         const DataExtentList& mftRuns, Fn fn, DataExtentList* ranges = nullptr) {
    auto image = std::make_shared<CountingImage>();
    image->bytes = std::move(bytes);
    backend_.image = image;
    image_ = image;
    VolumeContext target;
    ResetVolumeContext(target);
    target.devicePath = CString(kFailingImagePath);
    target.sectorCount = kSectors;
    DiskReader reader;
    EXPECT_TRUE(OpenVolumeDevice(target, reader));
    const MftSpans spans(mftRuns);
    EarlierSearchArea area;
    area.first = 0;
    area.end = kSectors;
    area.spc = spc;
    area.map = map ? map->data() : nullptr;
    area.mapBytes = map ? map->size() : 0;
    area.mft = &spans;
    std::vector<Found> found;
    EarlierRecordSearch search(reader, area, 2, nullptr, [&](MftRecordBuffer r, uint64_t lba, bool sound) {
      uint32_t number = 0;
      std::memcpy(&number, r.data() + 0x2C, 4);
      found.push_back(Found{lba, number, sound});
      return true;
    });
    fn(search);
    if (ranges) *ranges = search.Ranges();
    return found;
  }
  uint32_t MostReads() const { return *std::max_element(image_->reads.begin(), image_->reads.end()); }
  uint64_t ReadsIn(uint64_t from, uint64_t to) const {
    uint64_t n = 0;
    for (uint64_t s = from; s < to; ++s) n += image_->reads[s];
    return n;
  }

  FailingImageBackend backend_;
  std::shared_ptr<CountingImage> image_;
};

std::vector<uint64_t> SoundAt(const std::vector<Found>& found) {
  std::vector<uint64_t> out;
  for (const Found& f : found)
    if (f.sound) out.push_back(f.lba);
  return out;
}

// One pass over every free sector: records at an odd sector, across the end of a request of
// the search (8192 sectors), back to back, and after clusters in use are all found; none inside
// clusters in use or the MFT, which are not read at all.
TEST_F(EarlierSearch, SweepFindsRecordsWhereverTheyBeginReadingEachFreeSectorOnce) {
  std::vector<uint8_t> bytes(kSectors * 512, 0);
  const std::vector<uint64_t> want = {101, 8191, 8193, 12000, 20001};
  for (size_t i = 0; i < want.size(); ++i) PutRecord(bytes, want[i], uint32_t(40 + i));
  PutRecord(bytes, 5000, 90);   // in clusters in use
  PutRecord(bytes, 16400, 91);  // in the MFT
  // Clusters of 2 sectors; clusters 2400-2599 (sectors 4800-5199) in use.
  std::vector<uint8_t> map(kSectors / 2 / 8, 0);
  for (uint64_t c = 2400; c < 2600; ++c) map[c / 8] |= uint8_t(1u << (c % 8));
  const DataExtentList mft = {DataExtent{0, 0, 16384, 64}};
  DataExtentList ranges;
  const std::vector<Found> found =
      Run(bytes, 2, &map, mft, [](EarlierRecordSearch& s) { s.Sweep(); }, &ranges);
  EXPECT_EQ(SoundAt(found), want);
  EXPECT_EQ(found.size(), want.size());
  EXPECT_EQ(MostReads(), 1u);
  EXPECT_EQ(ReadsIn(4800, 5200), 0u);
  EXPECT_EQ(ReadsIn(16384, 16448), 0u);
  EXPECT_EQ(ReadsIn(0, 4800) + ReadsIn(5200, 16384) + ReadsIn(16448, kSectors), kSectors - 400 - 64);
  // The two records back to back make the one range the deep scan is told of.
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].startLba, 8191u);
  EXPECT_EQ(ranges[0].sectorCount, 4u);
}

// Free space holding a sector that begins "FILE" with a record's size every third sector: torn
// records all, handed on but no reason to go on; the search from a start stops after its gap,
// reading no sector twice, and a sweep afterwards reads the rest once.
TEST_F(EarlierSearch, SignaturesEveryThirdSectorAreReadOnce) {
  std::vector<uint8_t> bytes(kSectors * 512, 0);
  for (uint64_t s = 0; s + 1 < kSectors; s += 3) {
    std::memcpy(bytes.data() + s * 512, "FILE", 4);
    const uint32_t size = 1024;
    std::memcpy(bytes.data() + s * 512 + 0x1C, &size, 4);
  }
  PutRecord(bytes, 20000, 77);  // far past the gap
  const DataExtentList mft = {DataExtent{0, 0, 0, 64}};
  std::vector<Found> found = Run(bytes, 1, nullptr, mft, [](EarlierRecordSearch& s) { s.FromStart(64); });
  EXPECT_EQ(MostReads(), 1u);
  EXPECT_TRUE(SoundAt(found).empty());
  // The gap of 1024 slots without a whole record, not the whole volume.
  EXPECT_LT(ReadsIn(0, kSectors), 2048u + 8192u);
  EXPECT_GE(found.size(), 600u);
  found = Run(bytes, 1, nullptr, mft, [](EarlierRecordSearch& s) {
    s.FromStart(64);
    s.Sweep();
  });
  EXPECT_EQ(MostReads(), 1u);
  EXPECT_EQ(ReadsIn(64, kSectors), kSectors - 64);
  EXPECT_EQ(SoundAt(found), std::vector<uint64_t>{20000});
}

// Whole records keep the search from a start going: it ends after a stretch without them eight
// times as long as what it found (at least 1024 slots). A record past that is left to a sweep,
// which reads nothing the search from the start read.
TEST_F(EarlierSearch, FromAStartRecordsKeepTheSearchGoing) {
  std::vector<uint8_t> bytes(kSectors * 512, 0);
  std::vector<uint64_t> want;
  const auto piece = [&](uint64_t at, uint32_t records) {
    for (uint32_t k = 0; k < records; ++k) {
      PutRecord(bytes, at + 2 * k, uint32_t(want.size()) + 16);
      want.push_back(at + 2 * k);
    }
  };
  piece(1000, 200);         // sectors 1000-1399
  piece(1400 + 3000, 20);   // 1500 slots on: within 8 x 200
  PutRecord(bytes, 4440 + 4000, 900);  // 2000 slots on: past 8 x 220
  const DataExtentList mft = {DataExtent{0, 0, 0, 1000}};
  std::vector<Found> found = Run(bytes, 1, nullptr, mft, [](EarlierRecordSearch& s) { s.FromStart(1000); });
  EXPECT_EQ(SoundAt(found), want);
  EXPECT_LT(ReadsIn(0, kSectors), 4440u + 2 * 1760 + 8192);
  found = Run(bytes, 1, nullptr, mft, [](EarlierRecordSearch& s) {
    s.FromStart(1000);
    s.Sweep();
  });
  want.push_back(4440 + 4000);
  EXPECT_EQ(SoundAt(found), want);
  EXPECT_EQ(MostReads(), 1u);
  EXPECT_EQ(ReadsIn(0, 1000), 0u);  // the MFT
}

}  // namespace
