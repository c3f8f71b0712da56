// One damaged directory entry costs that entry at most (a date that cannot be costs only the
// date): the first sector of a folder is taken as directory entries by a vote of its entries,
// and the entries are then read one by one. The volumes are made by mkfs.vfat and filled by
// mtools; one entry is then damaged in place.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "parsefilesystem/parsefat/fatvalidate.h"
#include "parsefilesystem/parsefat/tests/fatbytes.h"
#include "parsefilesystem/parsefat/tests/fattestenv.h"
#include "tests/fixtures/shellrun.h"

namespace {

std::string PathOf(const VolumeContext& vol, const FileRecord* rec) {
  std::string path;
  for (uint32_t depth = 0; rec && rec->id != kRootId && depth < 64; ++depth) {
    path = "/" + CString(rec->name).ToUtf8() + path;
    rec = GetFileRecord(vol, rec->parent, 0);
  }
  return path;
}

enum class Damage { kMonth13, kHour24, kQuestionMark, kFolderSize, kLabelAsLongName, kDay0, kHour27, kAllDatesFfff };

// Damages the directory entry whose 11 name bytes are name11; false when it is not found.
bool DamageEntry(const std::string& image, const char* name11, Damage how) {
  std::vector<uint8_t> b;
  {
    std::ifstream in(image, std::ios::binary);
    b.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (size_t pos = 0; pos + 32 <= b.size(); pos += 32) {
    uint8_t* e = b.data() + pos;
    if (std::memcmp(e, name11, 11) != 0) continue;
    switch (how) {
      case Damage::kMonth13: Put16(e + 24, uint16_t((FatEntry(e).U16(24) & ~0x01E0) | (13 << 5))); break;
      case Damage::kHour24: Put16(e + 22, uint16_t((FatEntry(e).U16(22) & 0x07FF) | (24 << 11))); break;
      case Damage::kQuestionMark: e[1] = '?'; break;
      case Damage::kFolderSize: Put32(e + 28, 4096); break;
      case Damage::kLabelAsLongName: e[11] = 0x0F; break;
      case Damage::kDay0:
        for (size_t at : {16, 18, 24}) Put16(e + at, uint16_t(FatEntry(e).U16(at) & ~0x1F));
        break;
      case Damage::kHour27:
        for (size_t at : {14, 22}) Put16(e + at, uint16_t((FatEntry(e).U16(at) & 0x07FF) | (27 << 11)));
        break;
      case Damage::kAllDatesFfff:
        for (size_t at : {14, 16, 18, 22, 24}) Put16(e + at, 0xFFFF);
        break;
    }
    std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(std::streamoff(pos));
    out.write(reinterpret_cast<const char*>(e), 32);
    return bool(out);
  }
  return false;
}

class FatDirVote : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = (testing::TempDir().empty() ? std::string("/tmp/") : testing::TempDir()) + "kfatvote_" +
           std::to_string(getpid());
    // Both volumes: a label, ROOT1.TXT, LATE.TXT and PHOTOS with A.TXT, B.TXT, C.TXT and SUB,
    // which holds D.TXT.
    std::string script = "set -e; " + std::string(kFixedToolClock) + "mkdir -p '" + dir_ + "'; cd '" + dir_ +
                         "'; printf x > f.txt; "
                         "truncate -s 16M f16.img; mkfs.vfat --invariant -F 16 -g 16/32 -n CARD f16.img >/dev/null; "
                         "truncate -s 40M f32.img; mkfs.vfat --invariant -F 32 -n CARD f32.img >/dev/null; ";
    for (const std::string img : {"f16.img", "f32.img"}) {
      script += "mcopy -i " + img + " f.txt ::/ROOT1.TXT; mmd -i " + img + " ::/PHOTOS; ";
      for (const char* f : {"A", "B", "C"}) script += "mcopy -i " + img + " f.txt ::/PHOTOS/" + f + ".TXT; ";
      script += "mmd -i " + img + " ::/PHOTOS/SUB; mcopy -i " + img + " f.txt ::/PHOTOS/SUB/D.TXT; ";
      script += "mcopy -i " + img + " f.txt ::/LATE.TXT; ";
    }
    ASSERT_EQ(system(("sh -c \"" + script + "\"").c_str()), 0);
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) {
      EXPECT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
    }
  }
  void SetUp() override { LoadFatTestSettings(); }
  void TearDown() override {
    FreeAllFileRecords(vol_);
    ResetVolumeContext(vol_);
  }
  std::set<std::string> Listing(const std::string& image) {
    std::set<std::string> paths;
    LoadFatTestSettings();  // a new scan: no directory sector is known from the last parse
    EXPECT_TRUE(SetupImageVolume(image, vol_));
    EXPECT_TRUE(ParseFatVolume(&ScanRunState, vol_));
    for (uint32_t id = kRootId + 1; id < vol_.idLimit; ++id)
      if (const FileRecord* r = GetFileRecord(vol_, id, 0)) paths.insert(PathOf(vol_, r));
    FreeAllFileRecords(vol_);
    ResetVolumeContext(vol_);
    return paths;
  }
  static std::string dir_;
  VolumeContext vol_;
};

std::string FatDirVote::dir_;

TEST_F(FatDirVote, OneDamagedEntryCostsThatEntryOnly) {
  const std::set<std::string> all = {"/ROOT1.TXT",    "/LATE.TXT",     "/PHOTOS",     "/PHOTOS/A.TXT",
                                     "/PHOTOS/B.TXT", "/PHOTOS/C.TXT", "/PHOTOS/SUB", "/PHOTOS/SUB/D.TXT"};
  const struct {
    const char* image;
    const char* name11;
    Damage how;
    std::vector<std::string> lost;
  } cases[] = {
      // in the FAT16 root region and the FAT32 root cluster; a date that cannot be costs the
      // date only (the entry is kept without it), a name that cannot be the entry
      {"f16.img", "ROOT1   TXT", Damage::kMonth13, {}},
      {"f32.img", "ROOT1   TXT", Damage::kHour24, {}},
      {"f32.img", "ROOT1   TXT", Damage::kQuestionMark, {"/ROOT1.TXT"}},
      {"f16.img", "CARD       ", Damage::kLabelAsLongName, {}},
      {"f32.img", "CARD       ", Damage::kLabelAsLongName, {}},
      // A folder's size is read by no system: the folder and all below it stay.
      {"f16.img", "PHOTOS     ", Damage::kFolderSize, {}},
      {"f32.img", "PHOTOS     ", Damage::kFolderSize, {}},
      // in a folder's first cluster
      {"f16.img", "A       TXT", Damage::kQuestionMark, {"/PHOTOS/A.TXT"}},
      {"f32.img", "B       TXT", Damage::kMonth13, {}},
      {"f32.img", "C       TXT", Damage::kHour24, {}},
      {"f16.img", "SUB        ", Damage::kFolderSize, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.image) + " " + c.name11);
    const std::string copy = dir_ + "/damaged.img";
    ASSERT_EQ(system(("cp '" + dir_ + "/" + c.image + "' '" + copy + "'").c_str()), 0);
    ASSERT_TRUE(DamageEntry(copy, c.name11, c.how));
    std::set<std::string> want = all;
    for (const std::string& l : c.lost) want.erase(l);
    EXPECT_EQ(Listing(copy), want);
  }
}

// Every entry of a folder's first sector with a date that cannot be (month 13, day 0, hour 27,
// every field 0xFFFF): the entries are sound all the same, the folder and the volume are read,
// and only the dates are lost. In the FAT16 root region, the FAT32 root cluster, and a folder's
// first cluster.
TEST_F(FatDirVote, AFolderOfOnlyImpossibleDatesIsStillAFolder) {
  const std::set<std::string> all = {"/ROOT1.TXT",    "/LATE.TXT",     "/PHOTOS",     "/PHOTOS/A.TXT",
                                     "/PHOTOS/B.TXT", "/PHOTOS/C.TXT", "/PHOTOS/SUB", "/PHOTOS/SUB/D.TXT"};
  const struct {
    const char* image;
    std::vector<std::pair<const char*, Damage>> entries;
  } cases[] = {
      {"f16.img",
       {{"ROOT1   TXT", Damage::kMonth13}, {"PHOTOS     ", Damage::kDay0}, {"LATE    TXT", Damage::kAllDatesFfff}}},
      {"f32.img",
       {{"ROOT1   TXT", Damage::kHour27}, {"PHOTOS     ", Damage::kAllDatesFfff}, {"LATE    TXT", Damage::kMonth13}}},
      {"f32.img", {{"A       TXT", Damage::kMonth13}, {"B       TXT", Damage::kDay0}, {"C       TXT", Damage::kHour27},
                   {"SUB        ", Damage::kAllDatesFfff}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.image) + " " + c.entries.front().first);
    const std::string copy = dir_ + "/damaged.img";
    ASSERT_EQ(system(("cp '" + dir_ + "/" + c.image + "' '" + copy + "'").c_str()), 0);
    for (const auto& [name11, how] : c.entries) ASSERT_TRUE(DamageEntry(copy, name11, how)) << name11;
    EXPECT_EQ(Listing(copy), all);
  }
}

TEST(FatDirVoteSector, VotesOfTheEntries) {
  auto file = [](const char* name11) {
    std::array<uint8_t, 32> e{};
    std::memcpy(e.data(), name11, 11);
    e[11] = 0x20;
    Put16(e.data() + 24, uint16_t((44 << 9) | (5 << 5) | 17));
    Put16(e.data() + 26, 5);
    Put32(e.data() + 28, 100);
    return e;
  };
  auto sector = [](const std::vector<std::array<uint8_t, 32>>& entries) {
    std::array<uint8_t, 512> s{};
    for (size_t i = 0; i < entries.size(); ++i) std::memcpy(s.data() + i * 32, entries[i].data(), 32);
    return s;
  };
  auto bad = file("BAD     TXT");
  bad[1] = '*';
  auto dot = file(".          "), dotdot = file("..         ");
  dot[11] = dotdot[11] = 0x10;
  Put32(dot.data() + 28, 0), Put32(dotdot.data() + 28, 0);
  std::array<uint8_t, 32> text{};
  std::memcpy(text.data(), "The quick brown fox jumps over t", 32);
  const auto good = file("GOOD    TXT");
  // Dates that cannot be: month 13, day 0, hour 27, every field 0xFFFF.
  auto dated = [&](const char* name11, size_t at, uint16_t value) {
    auto e = file(name11);
    Put16(e.data() + at, value);
    return e;
  };
  const auto month13 = dated("M13     TXT", 24, uint16_t((44 << 9) | (13 << 5) | 17));
  const auto day0 = dated("DAY0    TXT", 24, uint16_t((44 << 9) | (5 << 5)));
  const auto hour27 = dated("H27     TXT", 22, uint16_t(27 << 11));
  auto ffff = file("FFFF    TXT");
  for (size_t at : {14, 16, 18, 22, 24}) Put16(ffff.data() + at, 0xFFFF);
  const struct {
    const char* what;
    std::array<uint8_t, 512> s;
    bool entries;
  } cases[] = {
      {"empty", sector({}), true},
      {"one bad of three", sector({good, bad, good}), true},
      {"one bad of two", sector({bad, good}), true},
      {"dot entries then bad ones", sector({dot, dotdot, bad, bad, bad}), true},
      {"only a bad entry", sector({bad}), false},
      {"two bad of three", sector({bad, good, bad}), false},
      {"every entry with a date that cannot be", sector({month13, day0, hour27, ffff}), true},
      {"text", sector({text, text, text, text, text, text, text, text, text, text, text, text, text, text, text, text}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(FatDirSectorVote(c.s.data()), c.entries) << c.what;
  auto tail = sector({good});
  tail[100] = 1;  // bytes behind the end mark of an otherwise empty sector
  EXPECT_TRUE(FatDirSectorVote(tail.data()));
  tail = sector({});
  tail[100] = 1;
  EXPECT_FALSE(FatDirSectorVote(tail.data()));
}

}  // namespace
