// The MFT walk counts the records it passes over: those it cannot read, and those whose
// structure fails its checks. The volume is the fixture builder's mkntfs image, held in memory
// with chosen records damaged and chosen sectors failing to read.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/settings.h"
#include "base/lereader.h"
#include "core/diskreader.h"
#include "core/filetree.h"
#include "core/recordtable.h"
#include "parsefilesystem/parsentfs/ntfsrecord.h"
#include "parsefilesystem/parsentfs/ntfsvolume.h"
#include "platform/cstring.h"
#include "scanbase/ntfsscanregistry.h"
#include "scanbase/scanrun.h"
#include "tests/fixtures/failingimage.h"

namespace {

const std::string kImage = std::string(KESTREL_FIXTURE_DIR) + "/ntfs_small.img";

class NtfsWalk : public ::testing::Test {
 public:
  uint8_t* Record(std::vector<uint8_t>& bytes, uint32_t n) {
    return bytes.data() + (mftLba_ + uint64_t(n) * kMftRecordSectors) * 512;
  }
  uint64_t SectorOf(uint32_t record, uint32_t k) const { return mftLba_ + uint64_t(record) * kMftRecordSectors + k; }

 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kImage)) << "the NTFS fixture image is built with the tests";
    std::ifstream in(kImage, std::ios::binary);
    image_.assign(std::istreambuf_iterator<char>(in), {});
    ASSERT_GE(image_.size(), 1u << 20);
    LoadSettingsForTest(u"Tesmur", u"Pro", u"Default-Key: 101\r\nDefault-ParseFileSys: 1\r\n",
                        u"FileLost: FileLost\r\nLocalDisk: Local Disk\r\n");
    ScanRunState = kScanRunning;
    LeReader boot(image_.data(), 512);
    mftLba_ = boot.U64(0x30) * boot.U8(0x0D);
  }
  void TearDown() override {
    FreeAllFileRecords(vol_);
    ResetVolumeContext(ScanTarget());
    ClearKnownMftExtents();
    ScanRunState = kScanStopped;
  }
  // Serves bytes as the scan target, the sectors in bad failing to read, and sets the volume up.
  void Serve(std::vector<uint8_t> bytes, std::set<uint64_t> bad, DiskReader& reader) {
    FreeAllFileRecords(vol_);
    backend_.Serve(std::move(bytes), std::move(bad));
    VolumeContext& target = ScanTarget();
    ResetVolumeContext(target);
    target.devicePath = CString(kFailingImagePath);
    target.sectorCount = image_.size() / 512;
    ASSERT_TRUE(OpenVolumeDevice(target, reader));
    uint8_t boot[512];
    ASSERT_TRUE(reader.ReadSectors(boot, 0, 1));
    ASSERT_TRUE(SetupNtfsVolume(target, reader, boot, 0, target.sectorCount, vol_));
  }
  // Walks the MFT of bytes, the sectors in bad failing to read; mftRecords as the walk takes it.
  void Walk(std::vector<uint8_t> bytes, std::set<uint64_t> bad, uint64_t mftRecords = 0) {
    DiskReader reader;
    Serve(std::move(bytes), std::move(bad), reader);
    DataExtentList mft;
    ASSERT_TRUE(ReadMftDataRuns(reader, vol_, mftLba_, mft));
    ASSERT_EQ(mft.front().startLba, mftLba_);
    // The records the cases damage lie in the MFT's first extent.
    ASSERT_GE(mft.front().sectorCount, 80u * kMftRecordSectors);
    ASSERT_TRUE(WalkMftRecords(nullptr, reader, vol_, mft, mftRecords));
  }
  // Where the MFT ends, as ReadMftDataRuns reads it from record 0 in head, the image's bytes up
  // to there (the volume as its boot sector gives it, without the set-up's reads).
  uint64_t MftEnd(std::vector<uint8_t> head) {
    DiskReader reader;
    FreeAllFileRecords(vol_);
    ResetVolumeContext(vol_);
    std::memcpy(vol_.bootSector, head.data(), 512);
    vol_.sectorCount = image_.size() / 512;
    backend_.Serve(std::move(head), {});
    VolumeContext& target = ScanTarget();
    ResetVolumeContext(target);
    target.devicePath = CString(kFailingImagePath);
    target.sectorCount = vol_.sectorCount;
    EXPECT_TRUE(OpenVolumeDevice(target, reader));
    DataExtentList mft;
    uint64_t records = 1;
    EXPECT_TRUE(ReadMftDataRuns(reader, vol_, mftLba_, mft, &records));
    return records;
  }
  std::vector<uint8_t> image_;
  uint64_t mftLba_ = 0;
  FailingImageBackend backend_;
  VolumeContext vol_;
};

TEST_F(NtfsWalk, CountsRecordsItCannotReadApartFromCorruptOnes) {
  struct Case {
    const char* what;
    void (*damage)(NtfsWalk& t, std::vector<uint8_t>& bytes, std::set<uint64_t>& bad);
    uint32_t unreadable, corrupt;
  };
  const Case cases[] = {
      {"intact", [](NtfsWalk&, std::vector<uint8_t>&, std::set<uint64_t>&) {}, 0, 0},
      {"bad signature, torn write, garbage, impossible sequence array",
       [](NtfsWalk& t, std::vector<uint8_t>& b, std::set<uint64_t>&) {
         std::memcpy(t.Record(b, 20), "BAAD", 4);
         t.Record(b, 21)[0x3FE] ^= 0x5A;  // the second sector did not reach the disk
         std::memcpy(t.Record(b, 22), "\x13\x37\xC0\xDE", 4);
         t.Record(b, 23)[6] = 9;  // nine strides in a 1024-byte record
       },
       0, 4},
      {"one sector of a record, both of another",
       [](NtfsWalk& t, std::vector<uint8_t>&, std::set<uint64_t>& bad) {
         bad.insert(t.SectorOf(30, 1));
         bad.insert(t.SectorOf(31, 0));
         bad.insert(t.SectorOf(31, 1));
       },
       2, 0},
      // More separate stretches in one request than the reader names: the rest is read again.
      {"twenty records with a bad sector each",
       [](NtfsWalk& t, std::vector<uint8_t>&, std::set<uint64_t>& bad) {
         for (uint32_t r = 24; r < 64; r += 2) bad.insert(t.SectorOf(r, r % 4 == 0 ? 0 : 1));
       },
       20, 0},
      // A record that cannot be read is not also corrupt, whatever stands in its place.
      {"unreadable and corrupt together",
       [](NtfsWalk& t, std::vector<uint8_t>& b, std::set<uint64_t>& bad) {
         std::memcpy(t.Record(b, 20), "BAAD", 4);
         std::memcpy(t.Record(b, 40), "BAAD", 4);
         bad.insert(t.SectorOf(40, 0));
         bad.insert(t.SectorOf(70, 1));
       },
       2, 1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = image_;
    std::set<uint64_t> bad;
    c.damage(*this, bytes, bad);
    Walk(std::move(bytes), std::move(bad));
    EXPECT_EQ(vol_.recordsUnreadable, c.unreadable) << c.what;
    EXPECT_EQ(vol_.recordsCorrupt, c.corrupt) << c.what;
    EXPECT_GT(vol_.idLimit, 16u) << c.what;
  }
}

void Put64(uint8_t* at, uint64_t value) { std::memcpy(at, &value, 8); }

// Where the MFT ends: its initialized length, as record 0's $DATA attribute gives it. Sizes
// that contradict each other or the MFT's runs, or a length short of the system files, say
// nothing (0), so a damaged record 0 never turns a volume's live files into an earlier one's.
TEST_F(NtfsWalk, TheMftEndsWhereItsOwnRecordSays) {
  std::vector<uint8_t> record0(Record(image_, 0), Record(image_, 0) + kMftRecordBytes);
  RepairMftRecord(record0);
  const int32_t data = FindAttributeOffset(record0, kAttrData);
  ASSERT_GT(data, 0);
  const uint32_t at = uint32_t(data);
  LeReader attr(std::span<const uint8_t>(record0).subspan(at));
  const uint64_t allocated = attr.U64(0x28), initialized = attr.U64(0x38);
  ASSERT_EQ(attr.U64(0x30), initialized);
  ASSERT_GE(initialized / kMftRecordBytes, 100u);
  struct Case {
    const char* what;
    uint64_t lowestVcn, allocated, size, initialized;
    uint64_t want;
  };
  const uint64_t k = kMftRecordBytes;
  const Case cases[] = {
      {"as written", 0, allocated, initialized, initialized, initialized / k},
      {"shorter than its runs", 0, allocated, 70 * k, 70 * k, 70},
      {"initialized short of its size", 0, allocated, 90 * k, 70 * k, 70},
      {"initialized past its size", 0, allocated, 70 * k, 90 * k, 0},
      {"size past its allocation", 0, 60 * k, 70 * k, 70 * k, 0},
      {"allocation past its runs", 0, allocated + 4096, 70 * k, 70 * k, 0},
      {"fewer records than the system files", 0, allocated, 8 * k, 8 * k, 0},
      {"sizes of a later piece", 1, allocated, 70 * k, 70 * k, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(image_.begin(), image_.begin() + long(Record(image_, 1) - image_.data()));
    uint8_t* a = Record(bytes, 0) + at;
    Put64(a + 0x10, c.lowestVcn);
    Put64(a + 0x28, c.allocated);
    Put64(a + 0x30, c.size);
    Put64(a + 0x38, c.initialized);
    EXPECT_EQ(MftEnd(std::move(bytes)), c.want) << c.what;
  }
}

// Records past the MFT's end belong to an earlier volume: whatever their own flags say they are
// not in use, and a folder number below the end (other than a system folder's) is this volume's
// record, not the folder they were in: they go to a lost folder of that number.
TEST_F(NtfsWalk, RecordsPastTheMftsEndAreAnEarlierVolumesFiles) {
  constexpr uint32_t kEnd = 70;
  Walk(image_, {});
  uint32_t wasInUse = 0;
  std::map<uint32_t, std::pair<uint32_t, uint16_t>> before;  // id: parent, flags
  // By id, which is the record number but for $MFT, $Volume and $AttrDef, stored last.
  for (uint32_t id = kFirstUserMftRecord; id < vol_.idLimit; ++id)
    if (const FileRecord* rec = GetFileRecord(vol_, id, 0); rec && rec->name && rec->name[0] != u'$') {
      before[id] = {uint32_t(rec->parent), uint16_t(rec->flags)};
      wasInUse += id >= kEnd && (rec->flags & kRecInUse);
    }
  ASSERT_GE(wasInUse, 10u);
  Walk(image_, {}, kEnd);
  uint32_t lost = 0, kept = 0;
  std::map<uint32_t, uint32_t> folders;  // folder number: the lost folder made for it
  for (const auto& [id, was] : before) {
    const auto [parent, flags] = was;
    const FileRecord* rec = GetFileRecord(vol_, id, 0);
    ASSERT_NE(rec, nullptr) << id;
    if (id < kEnd) {
      EXPECT_EQ(uint32_t(rec->parent), parent) << id;
      EXPECT_EQ(uint16_t(rec->flags), flags) << id;
      continue;
    }
    EXPECT_FALSE(rec->flags & kRecInUse) << id;
    const bool folderOfThisVolume = parent >= kFirstUserMftRecord && parent < kEnd;
    (folderOfThisVolume ? lost : kept)++;
    if (!folderOfThisVolume) {
      EXPECT_EQ(uint32_t(rec->parent), parent) << id;
      continue;
    }
    // A lost folder under the lost files, named by the number, one for all its files.
    const FileRecord* folder = GetFileRecord(vol_, rec->parent, 0);
    ASSERT_NE(folder, nullptr) << id;
    char name[16];
    snprintf(name, sizeof name, "Dir%08u", parent);
    EXPECT_EQ(CString(folder->name).ToUtf8(), name) << id;
    EXPECT_EQ(uint32_t(folder->parent), kLostFolderId) << id;
    EXPECT_TRUE(folder->flags & kRecDirectory) << id;
    EXPECT_FALSE(folder->flags & kRecInUse) << id;
    const uint32_t lostFolder = rec->parent;
    if (const auto [at, made] = folders.emplace(parent, lostFolder); !made) {
      EXPECT_EQ(at->second, lostFolder) << id;
    }
  }
  EXPECT_GT(lost, 0u);
  EXPECT_GT(kept, 0u);
  EXPECT_FALSE(folders.empty());
}

// The checks on records as read, before the repair.
TEST(NtfsRecordCheck, SignatureSequenceArrayAndSectorTails) {
  struct Case {
    const char* what;
    void (*shape)(uint8_t* r);
    MftRecordCheck want;
  };
  const Case cases[] = {
      {"never written", [](uint8_t* r) { std::memset(r, 0, kMftRecordBytes); }, MftRecordCheck::kEmpty},
      {"intact", [](uint8_t*) {}, MftRecordCheck::kOk},
      {"BAAD", [](uint8_t* r) { std::memcpy(r, "BAAD", 4); }, MftRecordCheck::kCorrupt},
      {"first tail torn", [](uint8_t* r) { r[0x1FF] = 0x77; }, MftRecordCheck::kCorrupt},
      {"second tail torn", [](uint8_t* r) { r[0x3FE] = 0x77; }, MftRecordCheck::kCorrupt},
      {"array of two words", [](uint8_t* r) { r[6] = 2; }, MftRecordCheck::kCorrupt},
      {"array at an odd offset", [](uint8_t* r) { r[4] = 0x31; }, MftRecordCheck::kCorrupt},
      {"array over the first attribute", [](uint8_t* r) { r[4] = 0x34; }, MftRecordCheck::kCorrupt},
      {"array of an older version at 0x2A", [](uint8_t* r) {
         r[4] = 0x2A;
         r[0x2A] = 0x07;
         r[0x2B] = 0x00;
       },
       MftRecordCheck::kOk},
      {"first attribute past the first sector", [](uint8_t* r) { r[0x15] = 0x02; }, MftRecordCheck::kCorrupt},
  };
  for (const Case& c : cases) {
    uint8_t r[kMftRecordBytes] = {};
    std::memcpy(r, "FILE", 4);
    r[4] = 0x30;  // update sequence at 0x30, three words: the number 7 and the two tails
    r[6] = 3;
    r[0x30] = 0x07;
    r[0x14] = 0x38;
    r[0x1FE] = r[0x3FE] = 0x07;
    c.shape(r);
    EXPECT_EQ(CheckMftRecord(r), c.want) << c.what;
  }
}

}  // namespace
