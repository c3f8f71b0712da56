// The deep scan's saving and loading of its state: what a save writes from the hit lists, the
// block map and the index-entry records, and how a load puts it back (map bytes other than
// "handled" read again, hits in any order or beyond the device, records replacing the list),
// the offer of the newest saved scan of the target, and the save job with its index entry.
#include "deepscan/scanstatesave.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "base/heap.h"
#include "base/log.h"
#include "core/filetypetable.h"
#include "deepscan/blockqueue.h"
#include "deepscan/deepscanstate.h"
#include "deepscan/pendingwindow.h"
#include "deepscan/progressdlg.h"
#include "deepscan/scanblockring.h"
#include "parsefilesystem/parsentfs/indxrecord.h"
#include "platform/fileio.h"
#include "platform/userdirs.h"
#include "platform/hooks.h"
#include "platform/textconv.h"
#include "scanbase/scanhitstore.h"
#include "scanbase/scanprogress.h"
#include "scanbase/scanrun.h"
#include "scansave/bufferedscanfile.h"
#include "scansave/scansaveidx.h"
#include "scansave/scanstatefile.h"

namespace {

constexpr uint64_t kBlock = 16384;

int g_questions = 0;
bool g_answer = true;
bool CountingBox(const CString&, const CString&, const CString&) {
  ++g_questions;
  return g_answer;
}

class ScanStateSave : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/scanstatesave-XXXXXX";
    dir = mkdtemp(t);
    SetProgramDirOverride(CString(Utf8ToUtf16(dir)));
    SetUserDirsOverride(CString(Utf8ToUtf16(dir + "/home")));
    LoadSettingsForTest(u"Tesmur", u"Pro", u"Default-Key: 101\r\n", u"UseSaveData: use it?\r\n");
    SetMessageBoxHandler(&CountingBox);
    g_questions = 0;
    g_answer = true;
    VolumeContext& t0 = ScanTarget();
    ResetVolumeContext(t0);
    t0.name = u"Disk 0";
    t0.diskModel = u"Model X";
    t0.devicePath = u"/dev/fake0";
    t0.sectorCount = t0.deviceSectors = 4 * kBlock;
    AllocBlockHitListsFor(4);
    AllocBlockStateMap(4);
  }
  void TearDown() override {
    SetScanClock(ScanClock());
    ScanCarriedSeconds = 0;
    FreeBlockHitLists();
    FreeBlockStateMap();
    ClearIndxFileList();
    SetMessageBoxHandler(nullptr);
    SetProgramDirOverride(CString());
    SetUserDirsOverride(CString());
    ResetVolumeContext(ScanTarget());
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  CString Path(const char* name) const { return CString(Utf8ToUtf16(dir + "/" + name)); }

  std::string dir;
};

void* Sector(uint8_t fill) {
  void* p = AllocMem(512, 1);
  std::memset(p, fill, 512);
  return p;
}

TEST_F(ScanStateSave, ASavedScanComesBackIntoTheListsTheMapAndTheRecords) {
  StoreBlockHit({kKindMbr, 0, 0, 512, Sector(1)});
  StoreBlockHit({46, 5, 10, 9000, nullptr});
  StoreBlockHit({kKindNtfsBoot, 0, 2 * kBlock + 63, 512, Sector(2)});
  SetBlockState(0, kBlockHandled);
  SetBlockState(1, kBlockTaken);
  SetBlockState(2, kBlockHandled);
  {
    std::lock_guard<std::mutex> g(IndxFileListLock());
    FileRecord r{};
    r.id = 40;
    SetRecordName(r, u"found.txt");
    IndxFileList().push_back(r);
  }
  const CString path = Path("Save_x.dat");
  ASSERT_TRUE(WriteCurrentScanState(path));

  // A new scan of the same target.
  FreeBlockHitLists();
  AllocBlockHitListsFor(4);
  ClearIndxFileList();
  std::atomic<uint32_t> state{kScanRunning};
  ASSERT_TRUE(LoadDiskScanDataCore(&state, path));
  EXPECT_EQ(BlockStateCount(), 4u);
  EXPECT_EQ(GetBlockState(0), kBlockHandled);
  EXPECT_EQ(GetBlockState(1), kBlockUnread) << "taken but never handled: read again";
  EXPECT_EQ(GetBlockState(2), kBlockHandled);
  std::vector<SectorHit> hits;
  CollectAllHits(hits);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].kind, kKindMbr);
  EXPECT_EQ(static_cast<uint8_t*>(hits[0].detail)[100], 1);
  EXPECT_EQ(static_cast<void*>(hits[1].detail), nullptr);
  EXPECT_EQ(uint64_t(hits[2].lba), 2 * kBlock + 63);
  std::lock_guard<std::mutex> g(IndxFileListLock());
  ASSERT_EQ(IndxFileList().size(), 1u);
  EXPECT_EQ(std::u16string(IndxFileList()[0].rec.name), u"found.txt");
}

int64_t g_clock = 0;
int64_t TestClock() { return g_clock; }

// A saved scan's running time goes on across a resume: the save writes this session's net time
// with what the scan carried in, the load hands it to the next session's clock, and a second
// save of the resumed scan writes the whole. A load that fails carries nothing over.
TEST_F(ScanStateSave, TheRunningTimeGoesOnAcrossAResume) {
  ScanClock clock;
  clock.nowSeconds = &TestClock;
  SetScanClock(clock);
  g_clock = 10000;
  ScanStartTime = 10000 - 700;
  ScanPausedSeconds = 100;
  ScanPauseFlag = 0;
  ScanCarriedSeconds = 0;
  SetBlockState(0, kBlockHandled);
  const CString first = Path("Save_1.dat"), second = Path("Save_2.dat");
  ASSERT_TRUE(WriteCurrentScanState(first));

  // The next session, as a scan's start leaves it before the load.
  FreeBlockHitLists();
  AllocBlockHitListsFor(4);
  g_clock = 20000;
  ScanStartTime = 20000;
  ScanPausedSeconds = 0;
  std::atomic<uint32_t> state{kScanRunning};
  ASSERT_TRUE(LoadDiskScanDataCore(&state, first));
  EXPECT_EQ(ScanCarriedSeconds.load(), 600u);
  g_clock = 20045;
  ASSERT_TRUE(WriteCurrentScanState(second));
  LoadedScanState saved;
  ASSERT_EQ(LoadScanStateFile(second, 0, nullptr, saved), ScanStateResult::kOk);
  EXPECT_EQ(saved.header.elapsedSeconds, 645u);

  // A map longer than the device + 1 is refused: the scan then starts afresh at 0.
  ScanStateHeader h;
  h.blockMap.assign(6, 2);
  h.elapsedSeconds = 999;
  ASSERT_EQ(WriteScanStateFile(first, h, {}, {}), ScanStateResult::kOk);
  EXPECT_FALSE(LoadDiskScanDataCore(&state, first));
  EXPECT_EQ(ScanCarriedSeconds.load(), 0u);
}

TEST_F(ScanStateSave, HitsOutOfOrderAreSortedAndAStateHoldingWhatIsNotOnTheDiskIsRefused) {
  ScanStateHeader h;
  h.blockMap = {2, 2, 2, 2, 2};  // one byte more than the device: allowed, ignored
  std::vector<SectorHit> hits = {{kKindEbr, 0, 3 * kBlock, 512, Sector(3)},
                                 {kKindMbr, 0, 5, 512, Sector(4)},
                                 {kKindMbr, 0, 3 * kBlock + 1, 512, Sector(6)}};
  const CString path = Path("Save_y.dat");
  ASSERT_EQ(WriteScanStateFile(path, h, hits, {}), ScanStateResult::kOk);
  for (SectorHit& x : hits) FreeSectorInfo(x);
  std::atomic<uint32_t> state{kScanRunning};
  ASSERT_TRUE(LoadDiskScanDataCore(&state, path));
  std::vector<SectorHit> back;
  CollectAllHits(back);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(uint64_t(back[0].lba), 5u);
  EXPECT_EQ(uint64_t(back[1].lba), 3 * kBlock);
  EXPECT_EQ(uint64_t(back[2].lba), 3 * kBlock + 1) << "one list for block 3, in file order";

  // A hit past the device, one that runs past its end, one of a kind no scan makes: the state
  // is not this disk's scan as saved. It is refused whole, with its own message, and nothing
  // of it is taken.
  LoadSettingsForTest(u"Tesmur", u"Pro", u"Default-Key: 101\r\n", u"SaveDataDamaged: damaged\r\n");
  std::vector<CString> told;
  static std::vector<CString>* g_told = nullptr;
  g_told = &told;
  SetMessageBoxHandler([](const CString& text, const CString&, const CString&) {
    g_told->push_back(text);
    return false;
  });
  const std::vector<SectorHit> damage = {{kKindEbr, 0, 40 * kBlock, 0, nullptr},
                                         {46, kHitEndFound, 4 * kBlock - 1, 513, nullptr},
                                         {20, kHitEndFound, 7, 512, nullptr}};
  for (const SectorHit& bad : damage) {
    SCOPED_TRACE(unsigned(bad.kind));
    h.blockMap.assign(4, 2);
    hits = {{kKindMbr, 0, 9, 512, Sector(8)}, bad};
    if (bad.kind == kKindEbr) hits[1].detail = Sector(5);
    ASSERT_EQ(WriteScanStateFile(path, h, hits, {}), ScanStateResult::kOk);
    for (SectorHit& x : hits) FreeSectorInfo(x);
    told.clear();
    EXPECT_EQ(LoadSavedScanState(&state, path), SavedScanLoad::kDamaged);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], CString(u"damaged"));
    std::vector<SectorHit> now;
    CollectAllHits(now);
    EXPECT_EQ(now.size(), 3u) << "the lists as they were";
  }
  SetMessageBoxHandler(&CountingBox);

  // A map longer than the device + 1 is refused before anything changes.
  h.blockMap.assign(6, 2);
  ASSERT_EQ(WriteScanStateFile(path, h, {}, {}), ScanStateResult::kOk);
  EXPECT_FALSE(LoadDiskScanDataCore(&state, path));
  back.clear();
  CollectAllHits(back);
  EXPECT_EQ(back.size(), 3u);
  // A stop during the load stores nothing more and frees what it read.
  h.blockMap.assign(4, 2);
  hits = {{kKindMbr, 0, 7, 512, Sector(7)}};
  ASSERT_EQ(WriteScanStateFile(path, h, hits, {}), ScanStateResult::kOk);
  for (SectorHit& x : hits) FreeSectorInfo(x);
  state.store(kScanStopped);
  EXPECT_FALSE(LoadDiskScanDataCore(&state, path));
}

// A state cut short in its records (a save whose last pages never reached the disk): its hits
// are whole, but the files the lost records name would never be found again, as the map marks
// their blocks handled. It is refused whole, with the damaged message, like one cut in its hits.
TEST_F(ScanStateSave, AStateCutInItsRecordsIsRefusedWhole) {
  StoreBlockHit({kKindMbr, 0, 0, 512, Sector(1)});
  SetBlockState(0, kBlockHandled);
  SetBlockState(1, kBlockHandled);
  {
    std::lock_guard<std::mutex> g(IndxFileListLock());
    for (const char16_t* name : {u"first.jpg", u"second.jpg"}) {
      FileRecord r{};
      r.id = 40;
      SetRecordName(r, name);
      IndxFileList().push_back(r);
    }
  }
  const CString path = Path("Save_cut.dat");
  ASSERT_TRUE(WriteCurrentScanState(path));
  const std::string host = Utf16ToUtf8(std::u16string(path.GetString()));
  const uintmax_t whole = std::filesystem::file_size(host);
  // Fingerprint and running time (168 bytes), then the second record's name and a little of it.
  std::filesystem::resize_file(host, whole - 168 - 20 - 40);

  FreeBlockHitLists();
  AllocBlockHitListsFor(4);
  FreeBlockStateMap();
  AllocBlockStateMap(4);
  ClearIndxFileList();
  LoadSettingsForTest(u"Tesmur", u"Pro", u"Default-Key: 101\r\n", u"SaveDataDamaged: damaged\r\n");
  static std::vector<CString>* g_told = nullptr;
  std::vector<CString> told;
  g_told = &told;
  SetMessageBoxHandler([](const CString& text, const CString&, const CString&) {
    g_told->push_back(text);
    return false;
  });
  std::atomic<uint32_t> state{kScanRunning};
  EXPECT_EQ(LoadSavedScanState(&state, path), SavedScanLoad::kDamaged);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], CString(u"damaged"));
  std::vector<SectorHit> hits;
  CollectAllHits(hits);
  EXPECT_TRUE(hits.empty());
  EXPECT_EQ(GetBlockState(0), kBlockUnread) << "no block marked handled";
  std::lock_guard<std::mutex> g(IndxFileListLock());
  EXPECT_TRUE(IndxFileList().empty());
}

// Where a resumed scan goes on: the first block of its range that the saved map does not mark
// handled (blocks taken but not handled are read again), and the share of the range's sectors
// that lie in handled blocks.
TEST_F(ScanStateSave, AResumedScanGoesOnAtTheFirstBlockNotHandled) {
  VolumeContext target = ScanTarget();
  target.sectorCount = target.deviceSectors = 8 * kBlock;
  const struct {
    const char* what;
    std::vector<uint8_t> map;
    uint64_t first, count;  // the target's range
    uint64_t resume;
    uint32_t percent;
  } cases[] = {
      {"paused in block 3", {2, 2, 2, 1, 2, 0, 0, 0}, 0, 8 * kBlock, 3 * kBlock, 50},
      {"nothing read", {0, 0, 0, 0, 0, 0, 0, 0}, 0, 8 * kBlock, 0, 0},
      {"all read", {2, 2, 2, 2, 2, 2, 2, 2}, 0, 8 * kBlock, 8 * kBlock, 100},
      {"a map shorter than the device", {2, 2}, 0, 8 * kBlock, 2 * kBlock, 25},
      // The handled blocks 2 and 3 hold 2 blocks less 100 sectors of the range's 4 blocks.
      {"a range from inside block 2", {0, 0, 2, 2, 0, 0, 0, 0}, 2 * kBlock + 100, 4 * kBlock, 4 * kBlock, 49},
      {"a range inside one unread block", {2, 0, 2}, kBlock + 10, 20, kBlock + 10, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScanStateHeader h;
    h.blockMap = c.map;
    const CString path = Path("Save_r.dat");
    ASSERT_EQ(WriteScanStateFile(path, h, {}, {}), ScanStateResult::kOk);
    target.firstLba = c.first;
    target.sectorCount = c.count;
    SavedScanResume r;
    ASSERT_TRUE(ReadSavedScanResume(path, target, r));
    EXPECT_EQ(r.resumeLba, c.resume);
    EXPECT_EQ(r.donePercent, c.percent);
  }
  // A file that is missing, or whose map is longer than the device allows, says nothing.
  SavedScanResume r;
  EXPECT_FALSE(ReadSavedScanResume(Path("none.dat"), target, r));
  ScanStateHeader h;
  h.blockMap.assign(10, 2);
  ASSERT_EQ(WriteScanStateFile(Path("Save_long.dat"), h, {}, {}), ScanStateResult::kOk);
  EXPECT_FALSE(ReadSavedScanResume(Path("Save_long.dat"), target, r));
}

// The saved-scan list says the share of the target the saved scan holds, the figure the resumed
// scan starts from: blocks after a file still waiting for its end are read again by a resume and
// are not in it, and a partition that starts inside a block has that block in its share.
TEST_F(ScanStateSave, TheListSaysTheShareTheResumedScanStartsFrom) {
  FreeBlockHitLists();
  FreeBlockStateMap();
  AllocBlockHitListsFor(20);
  const struct {
    const char* what;
    uint64_t first, count;  // the target's range
    uint32_t handled;       // blocks 0 … handled - 1 are handled
    uint64_t pendingStart;  // UINT64_MAX: no file waits
    const char16_t* listed;
  } cases[] = {
      {"whole disk, nothing waiting", 0, 20 * kBlock, 12, UINT64_MAX, u"60%"},
      {"whole disk, a file from block 9 waits", 0, 20 * kBlock, 12, 9 * kBlock + 100, u"45%"},
      // Blocks 2 to 6 hold 5 blocks less 2048 sectors of the partition's 10 blocks: 48.75 %.
      {"a partition from inside block 2", 2 * kBlock + 2048, 10 * kBlock, 7, UINT64_MAX, u"48%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AllocBlockStateMap(20);
    for (uint32_t b = 0; b < c.handled; ++b) SetBlockState(b, kBlockHandled);
    PendingCandidateList().clear();
    if (c.pendingStart != UINT64_MAX) {
      CarveCandidate waiting;
      waiting.typeId = 59;
      waiting.startLba = c.pendingStart;
      waiting.status = kEndNeedsMore;
      waiting.firstNeededLba = waiting.endNeededLba = 14 * kBlock;
      ASSERT_TRUE(AddPendingCandidate(waiting));
    }
    VolumeContext& t = ScanTarget();
    t.deviceSectors = 20 * kBlock;
    t.firstLba = c.first;
    t.sectorCount = c.count;
    ScanRange().firstBlock = c.first / kBlock * kBlock;
    ScanRange().lastBlock = (c.first + c.count) / kBlock * kBlock;
    std::atomic<uint32_t> status{kJobRunning};
    SaveDiskScanDataThread(&status);
    ASSERT_EQ(status.load(), kJobDone);
    const CString saved = LastSavedScanFile();
    std::vector<ScanSaveEntry> list;
    ASSERT_TRUE(LoadScanSaveIndex(list));
    const ScanSaveEntry* entry = nullptr;
    for (const ScanSaveEntry& e : list)
      if (EntryText(e.dataPath) == saved) entry = &e;
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(EntryText(entry->donePercent), CString(c.listed));
    SavedScanResume resume;
    ASSERT_TRUE(ReadSavedScanResume(saved, t, resume));
    EXPECT_EQ(EntryText(entry->donePercent), FormatCString(u"%u%%", resume.donePercent));
    // The resumed scan's progress panel starts from the saved map with the same figure.
    BufferedScanFile f;
    ASSERT_TRUE(f.OpenRead(saved));
    ScanStateHeader h;
    ASSERT_EQ(ReadScanStateHeader(f, 21, h), ScanStateResult::kOk);
    ScanProgressSource src;
    src.operation = 3;
    src.targetFirstLba = t.firstLba;
    src.targetSectors = t.sectorCount;
    src.rangeFirstBlock = ScanRange().firstBlock;
    src.rangeLastBlock = ScanRange().lastBlock;
    src.blockStates = h.blockMap.data();
    src.blockCount = h.blockMap.size();
    ScanProgress panel = MakeScanProgress(kProgressSectorScan);
    InitScanProgress(src, panel);
    EXPECT_EQ(EntryText(entry->donePercent),
              FormatCString(u"%u%%", uint32_t(panel.scan.sectorsDone * 100 / panel.scan.sectorsTotal)));
    FreeBlockStateMap();
  }
  PendingCandidateList().clear();
}

int g_pointerErrors = 0;
void CountPointerErrors(const CString& line) {
  if (line.Find(u"Pointer error") >= 0) ++g_pointerErrors;
}

// A scan saved after its input ended (the progress panel's Save while the end stage runs, or a
// scan paused then) finds its block map freed with the scan's end. The save still writes the map
// the scan ended with: the list says the share it handled, a load reads none of it again, and
// the save meets no missing map. The next scan's map replaces the ended one.
TEST_F(ScanStateSave, ASaveAfterTheScanEndedKeepsWhatItHandled) {
  StoreBlockHit({kKindMbr, 0, 0, 512, Sector(1)});
  for (uint64_t b = 0; b < 3; ++b) SetBlockState(b, kBlockHandled);
  ScanRange().firstBlock = 0;
  ScanRange().lastBlock = 4 * kBlock;
  ReaderDone.store(1);
  EndDeepScan(true);
  ASSERT_EQ(BlockStateBytes(), nullptr);
  g_pointerErrors = 0;
  SetLogSink(&CountPointerErrors);
  std::atomic<uint32_t> status{kJobRunning};
  SaveDiskScanDataThread(&status);
  SetLogSink(nullptr);
  ASSERT_EQ(status.load(), kJobDone);
  EXPECT_EQ(g_pointerErrors, 0);
  std::vector<ScanSaveEntry> list;
  ASSERT_TRUE(LoadScanSaveIndex(list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(EntryText(list[0].donePercent), u"75%");

  std::atomic<uint32_t> state{kScanRunning};
  ASSERT_TRUE(LoadDiskScanDataCore(&state, EntryText(list[0].dataPath)));
  EXPECT_EQ(GetBlockState(0), kBlockHandled);
  EXPECT_EQ(GetBlockState(2), kBlockHandled);
  EXPECT_EQ(GetBlockState(3), kBlockUnread);
  FreeBlockStateMap();
  std::vector<uint8_t> map;
  CopyScanBlockMap(map);
  EXPECT_TRUE(map.empty()) << "the load's map replaced the ended scan's";
}

TEST_F(ScanStateSave, TheSaveJobWritesTheDataFileThenItsEntryAndTheNewestIsOffered) {
  StoreBlockHit({kKindMbr, 0, 0, 512, Sector(1)});
  SetBlockState(0, kBlockHandled);
  ScanRange().firstBlock = 0;
  ScanRange().lastBlock = 4 * kBlock;
  std::atomic<uint32_t> status{kJobRunning};
  SaveDiskScanDataThread(&status);
  ASSERT_EQ(status.load(), kJobDone);
  ASSERT_TRUE(SaveScanState()) << "through the job-progress dialog";

  std::vector<ScanSaveEntry> list;
  ASSERT_TRUE(LoadScanSaveIndex(list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(EntryText(list[0].donePercent), u"25%");
  SortScanSaveEntries(list);

  CString chosen;
  VolumeContext t = ScanTarget();
  t.name = u"DISK 0";
  ASSERT_TRUE(ChooseScanSaveToLoad(t, chosen));
  EXPECT_EQ(g_questions, 1);
  EXPECT_EQ(chosen, EntryText(list[0].dataPath));
  g_answer = false;
  EXPECT_FALSE(ChooseScanSaveToLoad(t, chosen));
  t.devicePath = u"/dev/other";
  EXPECT_FALSE(ChooseScanSaveToLoad(t, chosen));
  EXPECT_EQ(g_questions, 2) << "no question without a saved scan of the target";
  t.scanStateFile = u"/picked/from/the/list.dat";
  ASSERT_TRUE(ChooseScanSaveToLoad(t, chosen));
  EXPECT_EQ(chosen, t.scanStateFile);

  // A save whose index cannot be written leaves no data file behind.
  ScanTarget().devicePath = CString(std::u16string(200, u'd'));
  status.store(kJobRunning);
  SaveDiskScanDataThread(&status);
  EXPECT_EQ(status.load(), kJobStopped);
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir + "/home/data/kestrel/ScanSave"))
    files += e.path().extension() == ".dat";
  EXPECT_EQ(files, 2u);
  EXPECT_FALSE(std::filesystem::exists(dir + "/ScanSave")) << "nothing is written beside the program";
}

TEST_F(ScanStateSave, AFailedSaveNamesTheFolderAndTheReason) {
  LoadSettingsForTest(u"Tesmur", u"Pro", u"Default-Key: 101\r\n",
                      u"SaveScanErr: Not saved.\r\nSaveScanErrIn: Not saved in %s: %s.\r\n"
                      u"ErrNotFolder: a part of the path is a file\r\nErrNameTooLong: the path is too long\r\n");
  ScanRange().firstBlock = 0;
  ScanRange().lastBlock = 4 * kBlock;
  // The user's data folder is a file: the saved-scan folder cannot be made in it.
  std::filesystem::create_directories(dir + "/home");
  std::ofstream(dir + "/home/data") << "not a folder";
  std::atomic<uint32_t> status{kJobRunning};
  SaveDiskScanDataThread(&status);
  ASSERT_EQ(status.load(), kJobStopped);
  EXPECT_EQ(ScanSaveFailureText(u"SaveScanErr"),
            CString(Utf8ToUtf16("Not saved in " + dir + "/home/data/kestrel/ScanSave: a part of the path is a file.")));

  // A path the index cannot hold is said as such.
  std::filesystem::remove(dir + "/home/data");
  ScanTarget().devicePath = CString(std::u16string(200, u'd'));
  status.store(kJobRunning);
  SaveDiskScanDataThread(&status);
  ASSERT_EQ(status.load(), kJobStopped);
  EXPECT_EQ(ScanSaveFailureText(u"SaveScanErr"),
            CString(Utf8ToUtf16("Not saved in " + dir + "/home/data/kestrel/ScanSave: the path is too long.")));

  // After a save that worked (or one that never ran) the plain text stands.
  ScanTarget().devicePath = u"/dev/fake0";
  status.store(kJobRunning);
  SaveDiskScanDataThread(&status);
  ASSERT_EQ(status.load(), kJobDone);
  EXPECT_EQ(ScanSaveFailureText(u"SaveScanErr"), CString(u"Not saved."));
}

}  // namespace
