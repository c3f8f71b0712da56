// The directory walk counts what it passes over: directory clusters it cannot read, and live
// entries, long-name runs and folder chains that fail their checks. The volumes are
// mkfs.vfat/mtools images (tests/fixtures/fatimages.sh) held in memory, with chosen bytes
// damaged and chosen sectors failing to read.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "parsefilesystem/parsefat/tests/fatbytes.h"
#include "parsefilesystem/parsefat/tests/fattestenv.h"
#include "tests/fixtures/failingimage.h"
#include "tests/fixtures/scriptfixture.h"

namespace {

struct Counts {
  uint32_t unreadable = 0, corrupt = 0;
  uint32_t records = 0;
};

class FatWalkCounts : public ::testing::TestWithParam<const char*> {
 public:
  // The image being damaged (the one the backend serves: a 40 MiB copy per case costs more
  // than the walk), its geometry, and the places the cases damage.
  std::vector<uint8_t>& Bytes() { return backend_.image->bytes; }
  FatGeometry g;
  uint32_t docs = 0;  // the first cluster of /Docs, a live folder of one cluster

  uint64_t ClusterLba(uint32_t c) const { return FatClusterLba(g, c); }
  // The first sector of the root directory (the FAT16 root region, the FAT32 root cluster).
  uint64_t RootLba() const { return g.type == kVolTypeFat16 ? g.rootDirLba : FatClusterLba(g, g.rootCluster); }
  // Sets a cluster's entry in the first table copy, or in both.
  void SetFat(uint32_t c, uint32_t value, bool bothCopies) {
    const uint32_t width = g.type == kVolTypeFat16 ? 2 : 4;
    for (uint64_t lba : {g.firstFatLba, g.secondFatLba}) {
      std::memcpy(Bytes().data() + lba * 512 + uint64_t(c) * width, &value, width);
      if (!bothCopies) break;
    }
  }
  // The 32-byte entry that starts with these bytes, searched in the directory areas (file
  // contents are random and never match).
  uint8_t* Entry(const std::string& text) {
    const std::vector<uint8_t> start(text.begin(), text.end());
    std::vector<uint8_t>& bytes = Bytes();
    const auto it = std::search(bytes.begin() + long(g.rootDirLba * 512), bytes.end(), start.begin(), start.end());
    if (it == bytes.end()) {
      ADD_FAILURE() << "no entry " << text;
      static uint8_t spare[32];
      return spare;
    }
    return &*it;
  }

 protected:
  void SetUp() override {
    LoadFatTestSettings();
    const std::string dir = BuildScriptFixture("fatimages.sh", "fat_fixtures");
    ASSERT_FALSE(dir.empty()) << "mkfs.vfat or mtools missing: no FAT fixture images";
    std::ifstream in(dir + "/" + GetParam(), std::ios::binary | std::ios::ate);
    image_.resize(size_t(in.tellg()));
    in.seekg(0).read(reinterpret_cast<char*>(image_.data()), std::streamsize(image_.size()));
    ASSERT_GE(image_.size(), 1u << 20);
    backend_.Serve(image_, {});
    // The intact volume: its geometry and where /Docs lies.
    Counts intact = Walk();
    EXPECT_EQ(intact.unreadable, 0u);
    EXPECT_EQ(intact.corrupt, 0u);
    intact_ = intact.records;
    ASSERT_NE(docs, 0u);
  }
  void TearDown() override {
    FreeAllFileRecords(vol_);
    ResetVolumeContext(vol_);
    ResetVolumeContext(ScanTarget());
    ClearKnownFatLbaList();
  }
  // Parses the volume the backend serves.
  Counts Walk() {
    FreeAllFileRecords(vol_);
    ResetVolumeContext(vol_);
    ClearKnownFatLbaList();
    VolumeContext& target = ScanTarget();
    ResetVolumeContext(target);
    target.devicePath = CString(kFailingImagePath);
    target.targetKind = kTargetImage;
    target.sectorCount = backend_.image->bytes.size() / 512;
    DiskReader reader;
    Counts c;
    if (!OpenVolumeDevice(target, reader)) {
      ADD_FAILURE() << "the image does not open";
      return c;
    }
    uint8_t boot[512];
    // The boot sector is never among the failing ones.
    if (!reader.ReadSectors(boot, 0, 1) || !SetupFatVolume(target, reader, boot, 0, target.sectorCount, vol_)) {
      ADD_FAILURE() << "no FAT volume";
      return c;
    }
    EXPECT_TRUE(ParseFatVolume(&ScanRunState, vol_));
    g = ReadFatGeometry(vol_);
    c.unreadable = vol_.recordsUnreadable;
    c.corrupt = vol_.recordsCorrupt;
    for (uint32_t id = kRootId + 1; id < vol_.idLimit; ++id) {
      const FileRecord* r = GetFileRecord(vol_, id, 0);
      if (!r) continue;
      ++c.records;
      if (r->parent == kRootId && CString(r->name) == CString(u"Docs")) docs = r->firstCluster;
    }
    return c;
  }

  std::vector<uint8_t> image_;
  uint32_t intact_ = 0;
  FailingImageBackend backend_;
  VolumeContext vol_;
};

TEST_P(FatWalkCounts, CountsDirectoryClustersItCannotReadApartFromCorruptEntriesAndChains) {
  struct Case {
    const char* what;
    void (*damage)(FatWalkCounts& t, std::set<uint64_t>& bad);
    uint32_t unreadable, corrupt;
  };
  const Case cases[] = {
      {"a folder's cluster fails to read", [](FatWalkCounts& t, std::set<uint64_t>& bad) { bad.insert(t.ClusterLba(t.docs)); },
       1, 0},
      {"the root's first sector fails to read", [](FatWalkCounts& t, std::set<uint64_t>& bad) { bad.insert(t.RootLba()); },
       1, 0},
      {"a folder's chain loops", [](FatWalkCounts& t, std::set<uint64_t>&) { t.SetFat(t.docs, t.docs, true); }, 0, 1},
      {"a folder's chain leaves the volume",
       [](FatWalkCounts& t, std::set<uint64_t>&) { t.SetFat(t.docs, uint32_t(t.g.clusterCount + 40), true); }, 0, 1},
      {"a folder's chain ends in a bad-cluster mark",
       [](FatWalkCounts& t, std::set<uint64_t>&) { t.SetFat(t.docs, t.g.type == kVolTypeFat16 ? 0xFFF7 : 0x0FFFFFF7, true); },
       0, 1},
      // Where only the first copy is broken the second one's chain is followed: nothing is lost.
      {"the first table copy loops, the second holds",
       [](FatWalkCounts& t, std::set<uint64_t>&) { t.SetFat(t.docs, t.docs, false); }, 0, 0},
      {"a folder's first cluster holds no entries",
       [](FatWalkCounts& t, std::set<uint64_t>&) {
         std::memset(t.Bytes().data() + t.ClusterLba(t.docs) * 512, 0xA7, 512);
       },
       0, 1},
      // Day 0 of a month: no such date.
      {"a live entry's date cannot be",
       [](FatWalkCounts& t, std::set<uint64_t>&) { t.Entry("README  TXT")[24] &= 0xE0; }, 0, 1},
      {"a deleted entry's date cannot be",
       [](FatWalkCounts& t, std::set<uint64_t>&) { t.Entry("\xE5" "ELME   TXT")[24] &= 0xE0; }, 0, 0},
      // "A long file name.txt": the piece with its first characters carries another checksum.
      {"a long name's checksum fails",
       [](FatWalkCounts& t, std::set<uint64_t>&) {
         t.Entry(std::string("\x01" "A\0 \0l\0o\0n\0\x0F\0", 13))[13] ^= 0x55;
       },
       0, 1},
      // A cluster that cannot be read is not also corrupt; the chain it stands in is.
      {"several at once",
       [](FatWalkCounts& t, std::set<uint64_t>& bad) {
         bad.insert(t.ClusterLba(t.docs));
         t.SetFat(t.docs, t.docs, true);
         t.Entry("README  TXT")[24] &= 0xE0;
       },
       1, 2},
  };
  for (const Case& c : cases) {
    std::copy(image_.begin(), image_.end(), Bytes().begin());
    backend_.image->bad.clear();
    c.damage(*this, backend_.image->bad);
    const Counts got = Walk();
    EXPECT_EQ(got.unreadable, c.unreadable) << c.what;
    EXPECT_EQ(got.corrupt, c.corrupt) << c.what;
    // Damage costs what it touches and no more: the walk goes on past it.
    if (c.unreadable == 0) {
      EXPECT_GE(got.records + 8, intact_) << c.what;
    }
  }
}

// A folder's chain that the first table copy ends early while the second goes on: the folder is
// read whole, nothing below it lost.
TEST_P(FatWalkCounts, AFolderTheFirstCopyEndsEarlyIsReadThroughTheSecond) {
  // The FAT16 image's folders take one cluster each: it has no chain to cut.
  if (g.type != kVolTypeFat32) return;
  ASSERT_FALSE(IsFatEndMark(g.type, FatLookup(vol_, g.rootCluster))) << "the root folder takes one cluster";
  SetFat(g.rootCluster, 0x0FFFFFF8, false);
  const Counts got = Walk();
  EXPECT_EQ(got.records, intact_);
  EXPECT_EQ(got.corrupt, 0u);
}

// Deleted folders in free clusters, each naming the next (as a hostile volume makes of all its
// free space), hang from a deleted entry in the root: the walk reads them no deeper than found
// folders nest, so a chain as long as the free space costs no square of its length in paths.
TEST_P(FatWalkCounts, DeletedFoldersNamingEachOtherAreReadToABoundedDepth) {
  constexpr uint32_t kChain = kMaxFoundFolderDepth + 150;
  const uint64_t clusterBytes = uint64_t(g.sectorsPerCluster) * 512;
  const uint32_t first = uint32_t(g.clusterCount + 1 - kChain);
  for (uint32_t k = 0; k < kChain; ++k) {
    ASSERT_EQ(FatLookup(vol_, first + k), 0u) << "the volume's last clusters are free";
    uint8_t* at = Bytes().data() + ClusterLba(first + k) * 512;
    std::memset(at, 0, clusterBytes);
    const ::Entry e = ShortEntry("\xE5" "HAIN   DIR", 0x10, k + 1 < kChain ? first + k + 1 : 0, 0);
    std::memcpy(at, e.data(), e.size());
  }
  // The first free slot of the root takes the deleted entry of the chain's first folder.
  uint8_t* slot = Bytes().data() + RootLba() * 512;
  while (slot[0] != 0) slot += 32;
  const ::Entry head = ShortEntry("\xE5" "HAIN   DIR", 0x10, first, 0);
  std::memcpy(slot, head.data(), head.size());
  const Counts got = Walk();
  EXPECT_GT(got.records, intact_ + kMaxFoundFolderDepth / 2);
  EXPECT_LT(got.records, intact_ + kChain);
  for (uint32_t id = kRootId + 1; id < vol_.idLimit; ++id) {
    const FileRecord* r = GetFileRecord(vol_, id, 0);
    uint32_t depth = 0;
    for (; r && r->id != kRootId && depth <= kChain; ++depth) r = GetFileRecord(vol_, r->parent, 0);
    EXPECT_LE(depth, kMaxFoundFolderDepth + 1) << id;
  }
}

// Live folders nested past the walk's depth bound (no system makes them: a path fits in 260
// characters): the walk stops there, and says so. The last folder it reaches is listed damaged
// and counted corrupt, rather than its contents vanishing without a word.
TEST_P(FatWalkCounts, LiveFoldersNestedPastTheDepthBoundAreSaid) {
  constexpr uint32_t kChain = kMaxTreeDepth + 3;
  const uint64_t clusterBytes = uint64_t(g.sectorsPerCluster) * 512;
  ASSERT_GT(g.clusterCount, kChain + 100u);
  const uint32_t first = uint32_t(g.clusterCount + 1 - kChain);
  for (uint32_t k = 0; k < kChain; ++k) {
    ASSERT_EQ(FatLookup(vol_, first + k), 0u) << "the volume's last clusters are free";
    SetFat(first + k, 0x0FFFFFFF, true);
    uint8_t* at = Bytes().data() + ClusterLba(first + k) * 512;
    std::memset(at, 0, clusterBytes);
    const ::Entry e = k + 1 < kChain ? ShortEntry("NEST    DIR", 0x10, first + k + 1, 0) : ShortEntry("DEEP    TXT", 0x20, 0, 0);
    std::memcpy(at, e.data(), e.size());
  }
  uint8_t* slot = Bytes().data() + RootLba() * 512;
  while (slot[0] != 0) slot += 32;
  const ::Entry head = ShortEntry("NEST    DIR", 0x10, first, 0);
  std::memcpy(slot, head.data(), head.size());
  const Counts got = Walk();
  EXPECT_EQ(got.corrupt, 1u);
  // The one folder listed damaged is the deepest listed, at the bound (a FAT32 root, being a
  // cluster chain of its own, counts one level more), and nothing below it is listed.
  std::vector<uint32_t> damaged;
  for (uint32_t id = kRootId + 1; id < vol_.idLimit; ++id) {
    const FileRecord* r = GetFileRecord(vol_, id, 0);
    if (r && (r->flags & kRecDamaged)) damaged.push_back(uint32_t{r->firstCluster});  // a packed field: copied, never bound
  }
  ASSERT_EQ(damaged.size(), 1u);
  const uint32_t k = damaged[0] - first;
  EXPECT_GE(k + 2, kMaxTreeDepth);
  EXPECT_LT(k, kMaxTreeDepth);
  EXPECT_EQ(got.records, intact_ + k + 1);
}

INSTANTIATE_TEST_SUITE_P(Images, FatWalkCounts, ::testing::Values("fat16.img", "fat32.img"));

}  // namespace
