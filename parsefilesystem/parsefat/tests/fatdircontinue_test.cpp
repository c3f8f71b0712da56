#include "parsefilesystem/parsefat/fatdircontinue.h"

#include <gtest/gtest.h>

#include <memory>

#include "parsefilesystem/parsefat/tests/fatbytes.h"
#include "parsefilesystem/parsefat/tests/fattestenv.h"

namespace {

// An image of 512-byte clusters whose cluster 2 is sector 0; a folder "HEAD" at cluster 10 in
// the root, whose first cluster is full, and clusters elsewhere that may continue it.
constexpr uint32_t kHead = 10;

Entry File(const char* name11, uint32_t cluster, uint32_t size) { return ShortEntry(name11, 0x20, cluster, size); }
Entry Folder(const char* name11, uint32_t cluster) { return ShortEntry(name11, 0x10, cluster, 0); }

// "." and ".." of a folder.
std::vector<Entry> FolderStart(uint32_t own, uint32_t parent) {
  return {ShortEntry(".          ", 0x10, own, 0), ShortEntry("..         ", 0x10, parent, 0)};
}
// A subfolder's first cluster: "." and ".." and one file.
std::vector<Entry> Subfolder(uint32_t own, uint32_t parent) {
  auto e = FolderStart(own, parent);
  e.push_back(File("MAP     PNG", own + 100, 3000));
  return e;
}

// The head's full first cluster: "." and "..", files, and the given entries at its end.
std::vector<Entry> FullHead(const std::vector<Entry>& last) {
  std::vector<Entry> e = FolderStart(kHead, 0);
  for (uint32_t i = 0; e.size() + last.size() < 16; ++i) {
    char name[12];
    snprintf(name, sizeof name, "FILE%04uTXT", i);
    e.push_back(File(name, 0, 0));
  }
  e.insert(e.end(), last.begin(), last.end());
  return e;
}

class FatContinuationTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadFatTestSettings(); }
  void TearDown() override { ClearKnownFatLbaList(); }
  // Writes the entries as cluster c and keeps its run with the summary the scan would keep.
  void Put(uint32_t c, const std::vector<Entry>& entries) {
    img.WriteEntries(c - 2, entries);
    const auto bytes = Join(entries);
    std::vector<uint8_t> sector(512, 0);
    std::copy(bytes.begin(), bytes.end(), sector.begin());
    infos.push_back(std::make_unique<FatDirHitInfo>());
    ASSERT_TRUE(SummarizeFatDirSector(sector.data(), *infos.back()));
    runs.push_back(FatDirRun{uint64_t(c - 2), 1, infos.back().get()});
  }
  // What the finder gives after the head's first cluster.
  uint32_t NextAfterHead(const std::vector<Entry>& head, uint32_t headCluster = kHead) {
    std::sort(runs.begin(), runs.end(), [](const FatDirRun& a, const FatDirRun& b) { return a.lba < b.lba; });
    DiskReader reader;
    EXPECT_TRUE(OpenDeviceByPath(CString(Utf8ToUtf16(img.path())), reader, 1));
    FatContinuationFinder finder(reader, runs, 0, 1);
    auto bytes = Join(head);
    bytes.resize(512, 0);
    return finder.Next(headCluster, headCluster, bytes.data(), 512);
  }
  ImageFile img{"continue.img", 128};
  std::vector<std::unique_ptr<FatDirHitInfo>> infos;
  std::vector<FatDirRun> runs;
};

// A long name cut by the end of the head's cluster: the cluster whose first entries finish it.
TEST_F(FatContinuationTest, ALongNameCutByTheClusterEnd) {
  const Entry photo = File("HOLIDA~5JPG", 60, 900);
  const auto name = LfnRun(u"holiday picture 04.jpg", photo);  // 0x42, 0x01, then the short entry
  const auto head = FullHead({name[0]});
  Put(40, {File("OTHER   TXT", 61, 10)});    // starts whole: not the rest of the name
  Put(30, {name[1], photo, File("NEXT    JPG", 62, 10)});
  EXPECT_EQ(NextAfterHead(head), 30u);
  // The same start twice: nothing tells which one goes on.
  Put(50, {name[1], photo});
  EXPECT_EQ(NextAfterHead(head), 0u);
  // Nor does a cluster whose name part carries another checksum.
  runs.clear();
  Entry other = name[1];
  other[13] ^= 1;
  Put(30, {other, photo});
  EXPECT_EQ(NextAfterHead(head), 0u);
}

// A cluster listing subfolders whose ".." entries name the head continues it, wherever it lies.
TEST_F(FatContinuationTest, SubfoldersNameTheFolderTheirClusterContinues) {
  const auto head = FullHead({});
  Put(20, Subfolder(20, kHead));              // the subfolder "TRIP"
  Put(77, {Folder("TRIP       ", 20), File("GONE    JPG", 90, 100)});
  EXPECT_EQ(NextAfterHead(head), 77u);
  // Another folder does not take it, and a head whose listing ended goes on nowhere.
  EXPECT_EQ(NextAfterHead(head, 11), 0u);
  auto ended = FullHead({});
  ended.resize(10);
  EXPECT_EQ(NextAfterHead(ended), 0u);
  // A child of the root names cluster 0: the root's cluster 2.
  Put(21, Subfolder(21, 0));
  Put(78, {Folder("TOP        ", 21)});
  EXPECT_EQ(NextAfterHead(head, 2), 78u);
}

TEST_F(FatContinuationTest, SubfoldersThatNameTwoParentsProveNothing) {
  Put(20, Subfolder(20, kHead));
  Put(21, Subfolder(21, 15));
  Put(77, {Folder("TRIP       ", 20), Folder("MAPS       ", 21)});
  EXPECT_EQ(NextAfterHead(FullHead({})), 0u);
  EXPECT_EQ(NextAfterHead(FullHead({}), 15), 0u);
}

// A writer that takes the next free cluster puts the folder's next cluster right behind the data
// of its last entry, or, where it places a file's data before the entry, right behind the data
// of the cluster's own first file, which follows the last entry's; the cluster right behind the
// head's own cluster proves nothing, and neither do two clusters that fit.
TEST_F(FatContinuationTest, TheClusterBehindTheLastFilesData) {
  const auto head = FullHead({File("LAST    BIN", 40, 1500)});  // clusters 40, 41, 42
  Put(kHead + 1, {File("NEIGHBORTXT", 95, 10)});
  EXPECT_EQ(NextAfterHead(head), 0u);
  Put(45, {File("AFTER   TXT", 43, 1000)});  // its data at 43 and 44
  EXPECT_EQ(NextAfterHead(head), 45u);
  Put(43 + 60, {File("ELSE    TXT", 43, 1000)});  // the same first file, but not right behind it
  EXPECT_EQ(NextAfterHead(head), 45u);
  Put(43, {File("AFTER   TXT", 44, 10)});
  EXPECT_EQ(NextAfterHead(head), 0u);
  runs.clear();
  Put(43, {File("AFTER   TXT", 44, 10)});
  EXPECT_EQ(NextAfterHead(head), 43u);
  // Not when it starts inside a long name begun elsewhere.
  runs.pop_back();
  const Entry f = File("AFTER~1 TXT", 44, 10);
  const auto name = LfnRun(u"a name of more than thirteen characters.txt", f);
  Put(43, {name[1], name[2], name[3], f});
  EXPECT_EQ(NextAfterHead(head), 0u);
}


// The root's first cluster holds no "." entries and, without a label, is a run like any later
// cluster, and the ".." of its subfolders names it: it is still not where the root goes on.
TEST_F(FatContinuationTest, TheRootIsNotItsOwnContinuation) {
  std::vector<Entry> root{Folder("TOP        ", 21)};
  for (uint32_t i = 0; root.size() < 16; ++i) {
    char name[12];
    snprintf(name, sizeof name, "ROOT%04uTXT", i);
    root.push_back(File(name, 0, 0));
  }
  Put(2, root);
  Put(21, Subfolder(21, 0));
  Put(22, Subfolder(22, 0));
  Put(78, {Folder("MORE       ", 22)});
  EXPECT_EQ(NextAfterHead(root, 2), 78u);
}

}  // namespace
