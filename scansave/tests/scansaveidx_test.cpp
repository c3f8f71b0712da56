/*
 * Checks the scan-save index. Each test points the program folder and the user's folders into a
 * temporary folder, makes data files and entries through the index functions, and then reads the
 * index file's bytes itself: an 8-byte header, then entries of one fixed size. The tests cover the
 * layout and the shares an entry holds, lookup by target, deletion by visible position, damaged
 * indexes, an index that is a FIFO, and an index found beside the program. Save and ReadAll let a
 * test choose an entry's saving time by rewriting the whole index.
 */
#include "scansave/scansaveidx.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "app/strutil.h"
#include "base/pathutil.h"
#include "platform/fileio.h"
#include "platform/userdirs.h"
#include "scansave/tests/scansavetestutil.h"

namespace {

class ScanSaveIndex : public ::testing::Test {
 protected:
  // The program folder and the user's folders apart, as on a machine where the program was
  // set up by someone else.
  void SetUp() override {
    std::filesystem::create_directories(dir.path + "/prog");
    SetProgramDirOverride(CString(Utf8ToUtf16(dir.path + "/prog")));
    SetUserDirsOverride(CString(Utf8ToUtf16(dir.path + "/home")));
  }
  // Both overrides get empty paths before dir's folder is removed along with the fixture.
  void TearDown() override {
    SetProgramDirOverride(CString());
    SetUserDirsOverride(CString());
  }

  // Within the region the map reads {2, 2, 1, 0}, and the first test expects 50% done from it. The
  // same test expects 75% read from 4 block reads with 1 failure. deviceSectors spans the map's
  // five blocks of 16384 sectors.
  ScanSaveSource Source(const char16_t* name = u"Disk 0") {
    ScanSaveSource s;
    s.target.name = name;
    s.target.diskModel = u"Kscan Image";
    s.target.devicePath = u"\\\\.\\PhysicalDrive0";
    s.target.deviceSectors = 5 * 16384;
    s.target.operation = 1;
    s.target.targetKind = 1;
    s.regionEnd = 4 * 16384;
    s.blockMap = map;
    s.blockMapBytes = sizeof map;
    s.blockReads = 4;
    s.blockReadFailures = 1;
    return s;
  }
  // A data file and its entry, with a saving time of our choosing.
  CString Save(const char* file, const char16_t* when, const char16_t* name = u"Disk 0") {
    // The data file is given four bytes so that it exists, because an entry whose data file is
    // gone drops out of the list.
    const CString path = JoinPath(GetScanSaveFolder(), CString(Utf8ToUtf16(file)));
    EXPECT_TRUE(AppendScanSaveEntry(path, Source(name)));
    PutFileBytes(path, {'Q', 'Z', 'D', '4'});
    std::vector<ScanSaveEntry> all;
    ReadAll(all);
    // savedAt is zeroed first, so the copied UTF-16 text, which carries no terminator, ends in
    // zeros. The whole index is then rewritten with the changed last entry.
    std::memset(all.back().savedAt, 0, sizeof all.back().savedAt);
    std::memcpy(all.back().savedAt, when, std::char_traits<char16_t>::length(when) * 2);
    EXPECT_TRUE(WriteScanSaveIndex(all));
    return path;
  }
  void ReadAll(std::vector<ScanSaveEntry>& all) {
    const std::vector<uint8_t> b = FileBytes(GetScanSaveIndexPath());
    // Entries start after the 8-byte header, and the division leaves out a trailing part shorter
    // than one entry. The index must hold at least its header.
    all.resize((b.size() - 8) / sizeof(ScanSaveEntry));
    std::memcpy(all.data(), b.data() + 8, all.size() * sizeof(ScanSaveEntry));
  }

  TempFolder dir;
  uint8_t map[5] = {2, 2, 1, 0, 2};
};

TEST_F(ScanSaveIndex, AnEntryHoldsTheTargetAndItsShares) {
  const CString data = JoinPath(GetScanSaveFolder(), u"Save_20260101_120000.dat");
  ASSERT_TRUE(AppendScanSaveEntry(data, Source()));
  const std::vector<uint8_t> b = FileBytes(GetScanSaveIndexPath());
  // One save gives the header plus one entry of 2180 bytes.
  ASSERT_EQ(b.size(), 8u + 2180u);
  EXPECT_EQ(std::memcmp(b.data(), "QZIDX5\0\0", 8), 0);
  ScanSaveEntry e;
  std::memcpy(&e, b.data() + 8, sizeof e);
  EXPECT_EQ(uint64_t(e.regionLength), 4u * 16384);
  EXPECT_EQ(EntryText(e.readPercent), u"75%");
  EXPECT_EQ(EntryText(e.donePercent), u"50%") << "2 of the region's 4 blocks";
  // 19 characters is the length of a text such as "2026-01-01 10:00:00", which Save writes.
  EXPECT_EQ(EntryText(e.savedAt).GetLength(), 19);
  EXPECT_EQ(EntryText(e.model), u"Kscan Image");
  EXPECT_EQ(EntryText(e.dataPath), data);

  EXPECT_EQ(ComputeDonePercent(map, 5, 16384, 16384), 0u) << "a region of no blocks";
  EXPECT_EQ(ComputeDonePercent(nullptr, 0, 0, 16384), 100u);
  // The map covers only blocks 0 and 1, both 2, while the region spans four blocks, so 2 done of 4
  // gives 50%.
  EXPECT_EQ(ComputeDonePercent(map, 2, 0, 4 * 16384), 50u) << "blocks past the map are not handled";
  EXPECT_EQ(ComputeReadPercent(0, 0), 100u);
  EXPECT_EQ(ComputeReadPercent(3, 7), 100u);
  // A share just under 100% is expected as 99, not rounded up.
  EXPECT_EQ(ComputeReadPercent(0xFFFFFFFF, 1), 99u) << "64-bit arithmetic";
}

TEST_F(ScanSaveIndex, PathsThatDoNotFitTheirFieldsRefuseTheSave) {
  // 260 characters before the file name make the data path too long for its field, and a
  // 128-character device path is refused the same way. Neither refusal creates the index.
  const CString longData = JoinPath(GetScanSaveFolder(), CString(std::u16string(260, u'd')) + u"Save_1.dat");
  EXPECT_FALSE(AppendScanSaveEntry(longData, Source()));
  ScanSaveSource s = Source();
  s.target.devicePath = CString(std::u16string(128, u'p'));
  EXPECT_FALSE(AppendScanSaveEntry(JoinPath(GetScanSaveFolder(), u"Save_2.dat"), s));
  EXPECT_FALSE(PathExists(GetScanSaveIndexPath()));
  // A 300-character name does not refuse the save.
  s = Source(std::u16string(300, u'n').c_str());
  EXPECT_TRUE(AppendScanSaveEntry(JoinPath(GetScanSaveFolder(), u"Save_3.dat"), s)) << "a long name is only shown";
}

TEST_F(ScanSaveIndex, TheNewestSaveOfTheTargetIsFoundIgnoringCase) {
  // There are two saves of Disk 0 at different times and a newer save of Disk 1. The lookup must
  // find the newest save of the matching target, not the newest overall.
  Save("Save_a.dat", u"2026-01-01 10:00:00");
  const CString newer = Save("Save_b.dat", u"2026-03-01 09:00:00");
  Save("Save_c.dat", u"2026-05-01 09:00:00", u"Disk 1");
  std::vector<ScanSaveEntry> list;
  ASSERT_TRUE(LoadScanSaveIndex(list));
  ASSERT_EQ(list.size(), 3u);
  // The list is sorted before the search. The target's name and model differ from the saved ones
  // only in case.
  SortScanSaveEntries(list);
  VolumeContext t = Source(u"DISK 0").target;
  t.diskModel = u"kscan image";
  // at starts at a value no entry has, so the check shows it was set.
  uint32_t at = 99;
  ASSERT_TRUE(FindSaveForTarget(list, t, at));
  EXPECT_EQ(EntryText(list[at].dataPath), newer);
  // With a different device path no entry matches, even though the name and model still do.
  t.devicePath = u"/dev/other";
  EXPECT_FALSE(FindSaveForTarget(list, t, at));
}

TEST_F(ScanSaveIndex, DeletedDataFilesDropOutAndPositionsCountVisibleEntries) {
  const CString a = Save("Save_a.dat", u"2026-01-01 10:00:00");
  const CString b = Save("Save_b.dat", u"2026-01-02 10:00:00");
  const CString c = Save("Save_c.dat", u"2026-01-03 10:00:00");
  // With a's data file gone, only b and c are listed, so visible position 1 is c.
  ASSERT_EQ(unlink(a.ToUtf8().c_str()), 0);  // removed by hand
  std::vector<ScanSaveEntry> list;
  ASSERT_TRUE(LoadScanSaveIndex(list));
  ASSERT_EQ(list.size(), 2u);
  ASSERT_TRUE(DeleteScanSave(1)) << "the second visible entry is c";
  EXPECT_FALSE(PathExists(c));
  EXPECT_TRUE(PathExists(b));
  ASSERT_TRUE(LoadScanSaveIndex(list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(EntryText(list[0].dataPath), b);
  EXPECT_FALSE(DeleteScanSave(1)) << "outside the list: nothing changes";

  // An entry whose path is not a data-file name is never deleted.
  std::vector<ScanSaveEntry> all;
  ReadAll(all);
  const CString other = dir.File("precious.txt");
  PutFileBytes(other, {1});
  // The field is zeroed before the new path is copied, so nothing of the old path is left after
  // it.
  std::memset(all[1].dataPath, 0, sizeof all[1].dataPath);
  std::memcpy(all[1].dataPath, other.GetString(), size_t(other.GetLength()) * 2);
  ASSERT_TRUE(WriteScanSaveIndex(all));
  EXPECT_FALSE(DeleteScanSave(0));
  EXPECT_TRUE(PathExists(other));
}

TEST_F(ScanSaveIndex, DamagedIndexesNeverBlockSaving) {
  Save("Save_a.dat", u"2026-01-01 10:00:00");
  Save("Save_b.dat", u"2026-01-02 10:00:00");
  // Cut inside the second entry: the whole first entry is kept, the list shows nothing until
  // the next save rewrites the index.
  std::vector<uint8_t> b = FileBytes(GetScanSaveIndexPath());
  // This keeps the header, all 2180 bytes of the first entry and 1000 bytes of the second.
  b.resize(8 + 2180 + 1000);
  PutFileBytes(GetScanSaveIndexPath(), b);
  std::vector<ScanSaveEntry> list;
  // A cut entry fails the whole load and blocks deletion. The next save still writes, and the list
  // then holds a and c.
  EXPECT_FALSE(LoadScanSaveIndex(list));
  EXPECT_FALSE(DeleteScanSave(0));
  const CString c = Save("Save_c.dat", u"2026-01-03 10:00:00");
  ASSERT_TRUE(LoadScanSaveIndex(list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(EntryText(list[1].dataPath), c);

  // A bad first byte: the index is replaced by one holding only the new entry.
  b = FileBytes(GetScanSaveIndexPath());
  // With the first byte changed, the old entries are lost. The next save leaves one entry: 8 +
  // 2180 bytes.
  b[0] = 'X';
  PutFileBytes(GetScanSaveIndexPath(), b);
  EXPECT_FALSE(LoadScanSaveIndex(list));
  Save("Save_d.dat", u"2026-01-04 10:00:00");
  EXPECT_EQ(FileBytes(GetScanSaveIndexPath()).size(), 8u + 2180u);
  // Byte 7 is not looked at.
  b = FileBytes(GetScanSaveIndexPath());
  b[7] = 9;
  PutFileBytes(GetScanSaveIndexPath(), b);
  EXPECT_TRUE(LoadScanSaveIndex(list));
}

// An index that is a FIFO never holds the list or a save: it is neither read (an open would
// wait for a writer) nor replaced by a plain file; the saves' files stay where they are.
TEST_F(ScanSaveIndex, AnIndexThatIsAFifoIsNeitherWaitedOnNorReplaced) {
  // The save runs before the FIFO takes the index's name, so the data file exists while the four
  // calls run.
  const CString data = Save("Save_a.dat", u"2026-01-01 10:00:00");
  const std::string index = GetScanSaveIndexPath().ToUtf8();
  ASSERT_EQ(std::remove(index.c_str()), 0);
  ASSERT_EQ(mkfifo(index.c_str(), 0600), 0);
  bool listed = true, appended = true, rewritten = true;
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  EXPECT_TRUE(EndsWithoutWaitingOn(index, [&] {
    std::vector<ScanSaveEntry> list;
    listed = LoadScanSaveIndex(list) || ReadScanSaveIndexFile(buffer, length);
    appended = AppendScanSaveEntry(JoinPath(GetScanSaveFolder(), u"Save_b.dat"), Source());
    rewritten = WriteScanSaveIndex({});
  }));
  EXPECT_FALSE(listed);
  EXPECT_FALSE(appended);
  EXPECT_FALSE(rewritten);
  struct stat st;
  // lstat must still find the FIFO at the name, not a plain file that a rename would leave.
  ASSERT_EQ(lstat(index.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(PathExists(data));
  EXPECT_FALSE(PathExists(GetScanSaveIndexPath() + u".part"));
}

// Scans saved beside the program by earlier versions: listed and loadable while the user has no
// index of their own; the user's first index takes them along, and nothing beside the program
// is ever written.
TEST_F(ScanSaveIndex, ScansSavedBesideTheProgramStayListed) {
  const std::string oldFolder = dir.path + "/prog/ScanSave";
  std::filesystem::create_directories(oldFolder);
  const CString oldData = CString(Utf8ToUtf16(oldFolder + "/Save_20250101_080000.dat"));
  PutFileBytes(oldData, {'Q', 'Z', 'D', '4'});
  ScanSaveEntry e;
  ASSERT_TRUE(FillScanSaveEntry(e, oldData, Source(u"Old disk")));
  // The index beside the program is built by hand: the magic, then one entry's raw bytes made by
  // FillScanSaveEntry.
  std::vector<uint8_t> index = {'Q', 'Z', 'I', 'D', 'X', '5', 0, 0};
  index.insert(index.end(), reinterpret_cast<const uint8_t*>(&e), reinterpret_cast<const uint8_t*>(&e) + sizeof e);
  const CString oldIndex = CString(Utf8ToUtf16(oldFolder + "/ScanSave.idx"));
  PutFileBytes(oldIndex, index);
  ASSERT_EQ(GetOldScanSaveIndexPath(), oldIndex);
  // The user's folder lies under the home override, apart from the program folder.
  EXPECT_EQ(GetScanSaveFolder(), CString(Utf8ToUtf16(dir.path + "/home/data/kestrel/ScanSave")));

  std::vector<ScanSaveEntry> list;
  ASSERT_TRUE(LoadScanSaveIndex(list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(EntryText(list[0].dataPath), oldData);
  EXPECT_EQ(ReadScanSaveIndexPath(), oldIndex) << "the user has no index yet";

  // The first save makes the user's index, and that index takes the old entry along at position 0.
  const CString fresh = Save("Save_b.dat", u"2026-02-01 10:00:00");
  EXPECT_EQ(ReadScanSaveIndexPath(), GetScanSaveIndexPath());
  ASSERT_TRUE(LoadScanSaveIndex(list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(EntryText(list[0].dataPath), oldData) << "in the user's index now, still where it was saved";
  EXPECT_EQ(EntryText(list[1].dataPath), fresh);
  EXPECT_EQ(FileBytes(oldIndex), index) << "the index beside the program is left as it was";

  // The old scan can be deleted from the list (its file where it lies, for one who may).
  ASSERT_TRUE(DeleteScanSave(0));
  EXPECT_FALSE(PathExists(oldData));
  ASSERT_TRUE(LoadScanSaveIndex(list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(EntryText(list[0].dataPath), fresh);
  std::vector<std::string> progFiles;
  // Only the folder and its old index may remain beside the program: the old data file is gone and
  // nothing new was written there.
  for (const auto& f : std::filesystem::recursive_directory_iterator(dir.path + "/prog"))
    progFiles.push_back(f.path().filename().string());
  EXPECT_EQ(progFiles, std::vector<std::string>({"ScanSave", "ScanSave.idx"}));
}

TEST_F(ScanSaveIndex, DataFileNames) {
  CString path;
  ASSERT_TRUE(MakeScanSaveFileName(path));
  EXPECT_TRUE(IsScanSaveFileName(path));
  EXPECT_EQ(path.Left(GetScanSaveFolder().GetLength()), GetScanSaveFolder());
  // A name taken within the same second gets a number.
  ASSERT_EQ(CreateDirRecursive(GetScanSaveFolder()), 0);
  PutFileBytes(path, {1});
  CString second;
  ASSERT_TRUE(MakeScanSaveFileName(second));
  EXPECT_NE(second, path);
  EXPECT_TRUE(IsScanSaveFileName(second));
  // The expected results accept any case in the "Save_" prefix and the ".dat" extension, and an
  // empty part after the underscore. They refuse another prefix, another extension and a shortened
  // extension.
  struct Case {
    const char16_t* path;
    bool ok;
  } cases[] = {{u"/x/Save_1.dat", true}, {u"/x/save_1.DAT", true}, {u"SAVE_.dat", true}, {u"s_1.dat", false},
               {u"/x/Save_1.txt", false}, {u"/x/Safe_1.dat", false}, {u"/Save_.d", false}};
  for (const Case& c : cases) EXPECT_EQ(IsScanSaveFileName(c.path), c.ok) << CString(c.path).ToUtf8();
}

}  // namespace
