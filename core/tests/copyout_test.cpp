// Copy-out of found files: a fake device whose sector N holds the number N, volumes of records
// with explicit runs on it, and the dialogs answered by script.
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/settings.h"
#include "base/heap.h"
#include "base/packedtime.h"
#include "base/pathutil.h"
#include "base/textutil.h"
#include "core/carvedname.h"
#include "core/checkstate.h"
#include "core/copyout.h"
#include "core/copyouthooks.h"
#include "core/copyrun.h"
#include "core/diskidentity.h"
#include "core/filetree.h"
#include "core/itemquery.h"
#include "core/recordtable.h"
#include "core/tests/coretestenv.h"
#include "core/tests/fakestorage.h"
#include "core/tests/recordfixture.h"
#include "core/volumelist.h"
#include "platform/fileio.h"
#include "platform/hooks.h"
#include "platform/userdirs.h"
#include "platform/wintime.h"
#include "tests/fixtures/scopedenv.h"

namespace fs = std::filesystem;

namespace {

const char16_t kCopyLang[] =
    u"Open: open\r\nRecover: recover\r\n"
    u"MustScanEndToHand: wait before you %s\r\n"
    u"WaitHandLastData: the scan is ending\r\n"
    u"SelRecoverFile: tick files\r\n"
    u"RecoverTerminat: stopped\r\n"
    u"RecoverEncountErr: %u reads failed\r\n"
    u"RecoverTotalInfo: %u files (%s)\r\n"
    u"RecoverFailedFiles: %u failed\r\n"
    u"RecoverFailedMore: and %u more\r\n"
    u"RecoverSkippedFiles: %u skipped\r\n"
    u"RecoverReplacedFiles: %u replaced\r\n"
    u"RecoverZeroSectors: %I64u zero sectors\r\n"
    u"RecoverDevOpenFailed: cannot open %s\r\n"
    u"RecoverDeviceLost: lost %s\r\n"
    u"RecoverOtherDisk: other disk at %s\r\n"
    u"RecoverDiskFull: target full\r\n"
    u"RecoverDirFailed: no folder %s\r\n"
    u"TempCopyErrIn: no copy in %s: %s\r\n"
    u"ErrNotFolder: not a folder\r\n"
    u"RecoverDirOnSource: on source\r\n"
    u"RecoverNoSpace: needs %s, free %s\r\n"
    u"CloseTempFileToOpenNew: close temp files\r\n"
    u"UsbNeedRetry: gone\r\nRetry: Retry\r\nCancel: Cancel\r\n"
    u"Files: Files\r\nFileLost: Lost\r\n";

// What the scripted dialogs saw.
struct Script {
  std::vector<std::u16string> boxes;
  std::vector<bool> answers;  // message box answers in turn; false after the end
  size_t nextAnswer = 0;
  RecoverOptions options;
  bool paramOk = true;
  std::vector<std::u16string> support;
  std::vector<std::u16string> shellOpened;
  uint32_t scanState = 2;
  bool resultsEnding = false;
  int pauses = 0;
  std::atomic<std::atomic<uint32_t>*> status{nullptr};
  // Runs in place of the dialog's loop when set.
  bool (*runDialog)() = nullptr;
  std::mutex progressLock;
  CopyProgress lastProgress{};
  int posts = 0;
};
Script* g_script = nullptr;

bool Box(const CString& text, const CString&, const CString&) {
  g_script->boxes.push_back(text.Str());
  const size_t i = g_script->nextAnswer++;
  return i < g_script->answers.size() && g_script->answers[i];
}
bool ShellOpenRec(const CString& target) {
  g_script->shellOpened.push_back(target.Str());
  return true;
}
bool ParamDlg(void*, uint32_t, uint64_t, RecoverOptions& o) {
  o = g_script->options;
  return g_script->paramOk;
}
void SupportDlg(void*, const CString& text) { g_script->support.push_back(text.Str()); }
uint32_t ScanState() { return g_script->scanState; }
bool ResultsEnding() { return g_script->resultsEnding; }
int Pause() {
  ++g_script->pauses;
  return 0;
}
void Post(const CopyProgress& p) {
  std::lock_guard<std::mutex> g(g_script->progressLock);
  g_script->lastProgress = p;
  ++g_script->posts;
}
bool CreateDlg(std::atomic<uint32_t>* s, void*) {
  g_script->status.store(s);
  return true;
}
bool RunDlg() {
  if (g_script->runDialog) return g_script->runDialog();
  std::atomic<uint32_t>* s = g_script->status.load();
  while (s->load() != kCopyJobDone && s->load() != kCopyJobStopped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return s->load() == kCopyJobDone;
}

// The bytes a run of the fake device holds.
std::string DeviceBytes(uint64_t lba, uint64_t sectors) {
  std::string out(sectors * 512, '\0');
  for (uint64_t i = 0; i < sectors; ++i) FillLbaSector(reinterpret_cast<uint8_t*>(out.data()) + i * 512, lba + i);
  return out;
}

// Where a file that was not copied whole is kept: its name marked incomplete, the extension last.
fs::path Incomplete(const fs::path& p) {
  return p.parent_path() / (p.stem().string() + " (incomplete)" + p.extension().string());
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Item {
  uint32_t id;
  uint32_t parent;
  const char16_t* name;
  bool dir = false;
  uint64_t size = 0;
  std::vector<std::pair<uint64_t, uint64_t>> runs = {};  // (LBA, sectors)
  uint32_t ctime = 0;
  uint32_t mtime = 0;
  uint16_t extraFlags = 0;
};

class CopyOut : public ::testing::Test {
 protected:
  void SetUp() override {
    InitCoreFileTypeTables();
    LoadSettingsForTest(u"Tesmur", u"Pro", u"Default-Key: 101\r\nDefault-SaveDir: Recovered\r\n",
                        CString(kCoreTestLang) + kCopyLang);
    script = std::make_unique<Script>();
    g_script = script.get();
    SetMessageBoxHandler(&Box);
    SetShellOpenHandler(&ShellOpenRec);
    CopyOutServices sv;
    sv.saveParamDlg = &ParamDlg;
    sv.supportSoftDlg = &SupportDlg;
    sv.scanRunState = &ScanState;
    sv.scanResultsEnding = &ResultsEnding;
    sv.pauseScan = &Pause;
    sv.createProgressDlg = &CreateDlg;
    sv.runProgressDlg = &RunDlg;
    sv.postProgress = &Post;
    SetCopyOutServices(sv);
    device = std::make_shared<FakeDevice>(100000);
    backend.Add("fake0", device);
    SetStorageBackend(&backend);
    ResetVolumeContext(ScanTarget());
    ScanTarget().devicePath = u"fake0";
    ScanTarget().name = u"FakeDisk";
    ScanTarget().sectorCount = 100000;
    root = fs::temp_directory_path() / ("kestrel_copyout_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "out");
    script->options.folder = CString(FromHostPath((root / "out").string()));
    script->options.errorChoice = kErrorKeepPart;
    ResetVolumeList(list, nullptr, 0);
  }
  void TearDown() override {
    // A worker left running by a stop ends before the list goes.
    for (int i = 0; i < 5000 && CopyOutRunning.load() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ClearVolumeList(list);
    SetCopyWriteHook(nullptr);
    SetTempCopyInUseHook(nullptr);
    SetCopyOutServices(CopyOutServices());
    SetStorageBackend(nullptr);
    SetMessageBoxHandler(nullptr);
    SetShellOpenHandler(nullptr);
    ResetVolumeContext(ScanTarget());
    ClearTempCopies();
    ForgetScannedDisks();
    SetDiskPathListForTest(nullptr);
    fs::remove_all(root);
    g_script = nullptr;
  }

  // Adds a volume of the items (parents first), every item ticked; returns its slot.
  uint32_t AddVolume(const std::vector<Item>& items, const char16_t* label = u"Data", uint32_t type = kVolTypeNtfs,
                     uint64_t sectors = 0) {
    VolumeContext v;
    ResetVolumeContext(v);
    v.type = type;
    v.sectorCount = sectors;
    v.label = label;
    CreateRootAndLostFolders(v);
    for (const Item& it : items) {
      FileRecord r = MakeRecord({it.id, it.parent, it.name, uint16_t(kRecInUse | (it.dir ? kRecDirectory : 0)), 0,
                                 it.ctime, it.dir ? 0 : it.size});
      r.mtime = it.mtime;
      r.flags = uint16_t(r.flags | it.extraFlags);
      if (!it.runs.empty()) {
        r.flags = uint16_t(r.flags | kRecExtentList);
        r.blob = static_cast<uint8_t*>(AllocMem(it.runs.size() * 16, 1));
        for (size_t i = 0; i < it.runs.size(); ++i) {
          std::memcpy(r.blob + 16 * i, &it.runs[i].first, 8);
          std::memcpy(r.blob + 16 * i + 8, &it.runs[i].second, 8);
        }
        r.blobLength = uint32_t(it.runs.size() * 16);
      }
      AddFileRecord(v, r, 1);
    }
    AddScannedVolume(list, nullptr, v, 0);
    const uint32_t slot = list.slotCount - 1;
    SetSubtreeCheck(list, slot, kRootId, 1);
    return slot;
  }
  fs::path Out() const { return root / "out" / "Recovered"; }
  // The folder name a slot's files go to.
  std::string SlotName(uint32_t slot) {
    const std::vector<CString> names = VolumeSlotFolderNames(list);
    return slot < names.size() ? names[slot].ToUtf8() : std::string();
  }
  fs::path SlotDir(const fs::path& base, uint32_t slot) { return base / "Recovered" / SlotName(slot); }

  std::unique_ptr<Script> script;
  std::shared_ptr<FakeDevice> device;
  FakeBackend backend;
  std::unique_ptr<VolumeList> owned = std::make_unique<VolumeList>();
  VolumeList& list = *owned;
  fs::path root;
};

int64_t MtimeOf(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? int64_t(st.st_mtime) : -1;
}

int64_t PackedToUnix(uint32_t packed) {
  FILETIME ft{};
  EXPECT_TRUE(PackedTimeToFileTime(packed, ft));
  return FileTimeToUnix(ft);
}

TEST_F(CopyOut, CheckedItemsLandInLabelFoldersWithTheirBytesAndTimes) {
  const uint32_t t1 = PackTime(2021, 3, 6, 5, 6, 7), t2 = PackTime(2021, 3, 7, 8, 9, 10);
  const uint32_t s1 = AddVolume({{10, 5, u"docs", true},
             {11, 10, u"a.txt", false, 1000, {{200, 4}}, t1, t2},                 // 1000 bytes of a 4-sector run
             {12, 5, u"big.bin", false, 5000000, {{1000, 5000}, {9000, 5000}}, t1, t2},  // two runs, two chunks
             {13, 5, u"empty.txt", false, 0, {}, t1, t2},
             {14, 5, u"notime.txt", false, 10, {{300, 1}}, 0, t2}},
            u"Data");
  const uint32_t s2 = AddVolume({{10, 5, u"other.bin", false, 600, {{500, 2}}, t1, t2}}, u"Second");
  ASSERT_EQ(RecoverCheckedItems(list, 0, 0), 1);

  const fs::path first = Out() / SlotName(s1), second = Out() / SlotName(s2);
  // The folder is named after the volume, without the file count the tree shows.
  EXPECT_EQ(SlotName(s1), "Data");
  ASSERT_TRUE(fs::is_directory(first)) << "label folders: " << fs::directory_iterator(Out())->path();
  EXPECT_EQ(ReadAll(first / "docs" / "a.txt"), DeviceBytes(200, 4).substr(0, 1000));
  EXPECT_EQ(ReadAll(first / "big.bin"), (DeviceBytes(1000, 5000) + DeviceBytes(9000, 5000)).substr(0, 5000000));
  EXPECT_EQ(ReadAll(second / "other.bin"), DeviceBytes(500, 2).substr(0, 600));
  EXPECT_EQ(MtimeOf(first / "docs" / "a.txt"), PackedToUnix(t2));
  // An empty file and a record without a creation time keep the times their creation gave them.
  EXPECT_EQ(fs::file_size(first / "empty.txt"), 0u);
  EXPECT_GT(MtimeOf(first / "empty.txt"), PackedToUnix(t2) + 86400);
  EXPECT_GT(MtimeOf(first / "notime.txt"), PackedToUnix(t2) + 86400);

  const CopyStatisticsValues st = GetCopyStatistics();
  EXPECT_EQ(st.lastFiles, 5u);
  {
    // The last progress record: every file handled, every byte counted, the last file named.
    std::lock_guard<std::mutex> g(script->progressLock);
    const CopyProgress p = script->lastProgress;
    EXPECT_EQ(p.kind, 3u);
    EXPECT_EQ(p.filesTotal, 5u);
    EXPECT_EQ(p.filesDone, 5u);
    EXPECT_EQ(p.bytesTotal, 5001610u);
    EXPECT_EQ(p.bytesDone, 5001610u);
    EXPECT_EQ(std::u16string(CString(p.name).Str()), u"other.bin");
    EXPECT_GE(script->posts, 6);
  }
  EXPECT_EQ(st.lastBytes, 1000u + 5000000u + 10u + 600u);
  ASSERT_EQ(script->support.size(), 1u);
  EXPECT_EQ(script->support[0], u"5 files (4.77 MB)");
  EXPECT_TRUE(script->boxes.empty());
  EXPECT_EQ(GetLastSaveFolder().Str(), CString(FromHostPath(Out().string())).Str());
}

// Two volumes of one name keep their files apart, and a later recovery of only the second one
// into the same target, with "Overwrite", replaces its files in its own folder.
TEST_F(CopyOut, SameNamedVolumesKeepTheirOwnFoldersOnEveryRecovery) {
  const uint32_t s1 = AddVolume({{10, 5, u"a.txt", false, 10, {{1, 1}}}}, u"");
  const uint32_t s2 = AddVolume({{10, 5, u"a.txt", false, 20, {{2, 1}}}}, u"");
  const uint32_t s3 = AddVolume({{10, 5, u"b.txt", false, 30, {{3, 1}}}}, u"Data");
  ASSERT_EQ(RecoverCheckedItems(list, 0, 0), 1);
  EXPECT_EQ(SlotName(s1), "NTFS");
  EXPECT_EQ(SlotName(s2), "NTFS (2)");
  EXPECT_EQ(ReadAll(Out() / "NTFS" / "a.txt"), DeviceBytes(1, 1).substr(0, 10));
  EXPECT_EQ(ReadAll(Out() / "NTFS (2)" / "a.txt"), DeviceBytes(2, 1).substr(0, 20));
  EXPECT_EQ(ReadAll(Out() / "Data" / "b.txt"), DeviceBytes(3, 1).substr(0, 30));

  SetSubtreeCheck(list, s1, kRootId, 0);
  SetSubtreeCheck(list, s3, kRootId, 0);
  { std::ofstream(Out() / "NTFS (2)" / "a.txt") << "old"; }
  script->options.existsChoice = kExistsOverwrite;
  ASSERT_EQ(RecoverCheckedItems(list, 0, 0), 1);
  EXPECT_EQ(ReadAll(Out() / "NTFS (2)" / "a.txt"), DeviceBytes(2, 1).substr(0, 20));
  EXPECT_EQ(ReadAll(Out() / "NTFS" / "a.txt"), DeviceBytes(1, 1).substr(0, 10));
  std::vector<std::string> made;
  for (const auto& e : fs::recursive_directory_iterator(Out())) made.push_back(fs::relative(e.path(), Out()).string());
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"Data", "Data/b.txt", "NTFS", "NTFS (2)", "NTFS (2)/a.txt", "NTFS/a.txt"}));
}

TEST_F(CopyOut, SaveFolderAndSelection) {
  // A chosen folder already named like the save folder gets no second level.
  fs::create_directories(root / "out" / "Recovered");
  RecoverJob* job = NewRecoverJob(1);
  CopyToWBuf(job->folder, kRecoverFolderUnits, CString(FromHostPath((root / "out" / "Recovered").string())));
  CString folder;
  ASSERT_TRUE(PrepareSaveFolder(*job, folder));
  EXPECT_EQ(folder.ToUtf8(), (root / "out" / "Recovered").string());
  ReleaseJob(job);

  FileRecord r = MakeRecord({20, 5, u"x", 0});
  const struct {
    uint16_t bits;
    int withFlag;
  } cases[] = {{0, 0}, {kRecChecked, 1}, {kRecPartChecked, 1}, {kRecChecked | kRecPartChecked, 0}};
  for (const auto& c : cases) {
    r.flags = c.bits;
    EXPECT_EQ(IsItemSelectedForCopy(&r, 1), c.withFlag) << c.bits;
    EXPECT_EQ(IsItemSelectedForCopy(&r, 0), 1);
  }
  EXPECT_EQ(IsItemSelectedForCopy(nullptr, 0), 0);
  FreeMem(r.name);

  // Nothing ticked: the user is asked to tick files and nothing runs.
  const uint32_t slot = AddVolume({{10, 5, u"a.bin", false, 10, {{1, 1}}}});
  SetSubtreeCheck(list, slot, kRootId, 0);
  EXPECT_EQ(RecoverCheckedItems(list, 0, 0), 0);
  EXPECT_EQ(script->boxes, std::vector<std::u16string>{u"tick files"});
}

TEST_F(CopyOut, ClashingNamesAreNumberedAndNeverOverwritten) {
  const fs::path dir = root / "clash";
  fs::create_directories(dir);
  { std::ofstream(dir / "Photo.JPG") << "original"; }
  const CString base = CString(FromHostPath((dir / "Photo.JPG").string()));
  for (const char* want : {"Photo (1).jpg", "Photo (2).jpg"}) {
    CString p = base;
    const int fd = CreateUniqueTargetFile(p);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(fs::path(p.ToUtf8()).filename().string(), want);
  }
  EXPECT_EQ(ReadAll(dir / "Photo.JPG"), "original");
  // Without an extension the number goes at the end.
  { std::ofstream(dir / "README") << "x"; }
  CString p = CString(FromHostPath((dir / "README").string()));
  int fd = CreateUniqueTargetFile(p);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(fs::path(p.ToUtf8()).filename().string(), "README (1)");
  // With every number taken the file fails; nothing is replaced.
  for (int n = 3; n <= 1023; ++n) std::ofstream(dir / ("Photo (" + std::to_string(n) + ").jpg")) << "taken";
  p = base;
  EXPECT_EQ(CreateUniqueTargetFile(p), -1);
  EXPECT_EQ(ReadAll(dir / "Photo (1023).jpg"), "taken");

  // Two records of one name in one folder.
  const uint32_t slot = AddVolume({{10, 5, u"Photo.JPG", false, 10, {{1, 1}}}, {11, 5, u"Photo.JPG", false, 20, {{2, 1}}}});
  ASSERT_EQ(RecoverCheckedItems(list, 0, 0), 1);
  EXPECT_EQ(ReadAll(Out() / SlotName(slot) / "Photo.JPG"), DeviceBytes(1, 1).substr(0, 10));
  EXPECT_EQ(ReadAll(Out() / SlotName(slot) / "Photo (1).jpg"), DeviceBytes(2, 1).substr(0, 20));
}

// A second recovery into the same folder meets the first one's files: the file-exists choice
// decides, and "ask" asks once per clash on the copy's own thread. Whatever the choice, two found
// files of one name in one job are both kept, a folder is never replaced, and neither is the
// image being scanned when it lies in the target folder under a found file's name.
std::vector<std::u16string> g_asked;
std::vector<uint32_t> g_askAnswers;
uint32_t AskExists(const CString& path) {
  g_asked.push_back(fs::path(path.ToUtf8()).filename().u16string());
  const size_t i = g_asked.size() - 1;
  return i < g_askAnswers.size() ? g_askAnswers[i] : 99;  // an answer it does not know keeps both
}

TEST_F(CopyOut, TheFileExistsChoiceIsTheOneApplied) {
  CopyOutServices sv = GetCopyOutServices();
  sv.askFileExists = &AskExists;
  SetCopyOutServices(sv);
  const uint32_t slot = AddVolume({{10, 5, u"a.txt", false, 10, {{1, 1}}},
                                   {11, 5, u"b.txt", false, 10, {{2, 1}}},
                                   {12, 5, u"c.txt", false, 10, {{3, 1}}},
                                   {13, 5, u"twin.txt", false, 10, {{4, 1}}},
                                   {14, 5, u"twin.txt", false, 20, {{5, 1}}},
                                   {15, 5, u"dir.txt", false, 10, {{6, 1}}}});
  const std::vector<std::u16string> everyClash{u"a.txt", u"b.txt", u"c.txt", u"twin.txt", u"twin.txt"};
  const struct {
    uint32_t choice;
    std::vector<uint32_t> answers;  // for a.txt, b.txt, c.txt and the twins in turn under "ask"
    bool replacedA, numberedA;      // a.txt holds the found file / a numbered a.txt beside it
    const char* report;             // the skipped line of the report, or nothing
    size_t asked;                   // the clashes asked about, in order
    const char* replaced;           // the replaced line of the report, or nothing
  } cases[] = {
      // a.txt, b.txt, the link c.txt and the old twin.txt; the second twin is kept beside the
      // first, which this job wrote.
      {kExistsOverwrite, {}, true, false, nullptr, 0, "4 replaced"},
      {kExistsSkip, {}, false, false, "5 skipped", 0, nullptr},  // both twins meet the old twin.txt
      {kExistsAsk, {kExistsOverwrite, kExistsSkip, kExistsKeepBoth}, true, false, "1 skipped", 5, "1 replaced"},
      {kExistsAsk, {99}, false, true, nullptr, 5, nullptr},
      // An answer for every file is asked once and holds for the rest of the job.
      {kExistsAsk, {kExistsSkip | kExistsForEveryFile}, false, false, "5 skipped", 1, nullptr},
      {kExistsAsk, {kExistsKeepBoth, kExistsSkip | kExistsForEveryFile, kExistsOverwrite}, false, true, "4 skipped", 2,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice);
    fs::remove_all(root / "out");
    const fs::path dir = Out() / SlotName(slot);
    fs::create_directories(dir / "dir.txt");
    for (const char* name : {"a.txt", "b.txt", "twin.txt"}) std::ofstream(dir / name) << "old";
    // c.txt is a link to a file elsewhere: a replace removes the link, never what it points to.
    std::ofstream(root / "elsewhere.txt") << "old";
    fs::create_symlink(root / "elsewhere.txt", dir / "c.txt");
    script->options.existsChoice = c.choice;
    script->support.clear();
    g_asked.clear();
    g_askAnswers = c.answers;
    ASSERT_EQ(RecoverCheckedItems(list, 0, 0), 1);

    const std::string fresh = DeviceBytes(1, 1).substr(0, 10);
    EXPECT_EQ(ReadAll(dir / "a.txt"), c.replacedA ? fresh : "old");
    EXPECT_EQ(fs::exists(dir / "a (1).txt"), c.numberedA);
    if (c.numberedA) {
      EXPECT_EQ(ReadAll(dir / "a (1).txt"), fresh);
    }
    EXPECT_EQ(ReadAll(root / "elsewhere.txt"), "old");
    EXPECT_EQ(fs::is_symlink(dir / "c.txt"), c.choice != kExistsOverwrite);
    // Asked for each clash with a file that was there before (both twins meet the old twin.txt,
    // which keeping both leaves in place), never for the folder, until an answer holds for all.
    EXPECT_EQ(g_asked, std::vector<std::u16string>(everyClash.begin(), everyClash.begin() + c.asked));
    // The folder of a found file's name stays; the file goes beside it.
    EXPECT_TRUE(fs::is_directory(dir / "dir.txt"));
    EXPECT_EQ(ReadAll(dir / "dir (1).txt"), DeviceBytes(6, 1).substr(0, 10));
    // The second twin never replaces the first, which this job wrote.
    if (c.choice == kExistsOverwrite) {
      EXPECT_EQ(ReadAll(dir / "twin.txt"), DeviceBytes(4, 1).substr(0, 10));
      EXPECT_EQ(ReadAll(dir / "twin (1).txt"), DeviceBytes(5, 1).substr(0, 20));
    }
    EXPECT_EQ(GetCopyStatistics().lastFailed, 0u);
    ASSERT_EQ(script->support.size(), 1u);
    const std::u16string& report = script->support[0];
    if (c.report) EXPECT_NE(report.find(CString(c.report).Str()), std::u16string::npos) << CString(report).ToUtf8();
    else EXPECT_EQ(report.find(u"skipped"), std::u16string::npos) << CString(report).ToUtf8();
    if (c.replaced) EXPECT_NE(report.find(CString(c.replaced).Str()), std::u16string::npos) << CString(report).ToUtf8();
    else EXPECT_EQ(report.find(u"replaced"), std::u16string::npos) << CString(report).ToUtf8();
    fs::remove(root / "elsewhere.txt");
  }
}

// The scanned image lies in the target folder under a found file's name: "replace" keeps it and
// numbers the new file; the link test above already showed a link is removed, not followed.
TEST_F(CopyOut, ReplaceNeverRemovesTheScannedImage) {
  const uint32_t slot = AddVolume({{10, 5, u"disk.img", false, 10, {{1, 1}}}});
  const fs::path dir = Out() / SlotName(slot);
  fs::create_directories(dir);
  const fs::path image = dir / "disk.img";
  { std::ofstream(image) << std::string(4096, 'x'); }
  ScanTarget().devicePath = CString(FromHostPath(image.string()));
  backend.Add(image.string(), device);
  script->options.existsChoice = kExistsOverwrite;
  // The target folder's parent is not the image, so the folder is accepted.
  ASSERT_EQ(RecoverCheckedItems(list, 0, 0), 1);
  EXPECT_EQ(ReadAll(image), std::string(4096, 'x'));
  EXPECT_EQ(ReadAll(dir / "disk (1).img"), DeviceBytes(1, 1).substr(0, 10));
}

TEST_F(CopyOut, HostileNamesStayInsideTheTarget) {
  const uint32_t slot = AddVolume({{10, 5, u"..", true},
             {11, 10, u"..", false, 10, {{1, 1}}},
             {12, 5, u"a/b", false, 10, {{2, 1}}},
             {13, 5, u".", false, 10, {{3, 1}}},
             {14, 5, u"c\\d", false, 10, {{4, 1}}}},
            u"../x");
  ASSERT_EQ(RecoverCheckedItems(list, 0, 0), 1);
  // Everything sits below the save folder; the label's own separators are repaired too.
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(root))
    found.push_back(fs::relative(e.path(), root).string());
  std::sort(found.begin(), found.end());
  const std::string v = "out/Recovered/" + SlotName(slot);
  EXPECT_EQ(SlotName(slot).rfind(".._x", 0), 0u);
  const std::vector<std::string> want = {"out", "out/Recovered", v, v + "/_", v + "/_ (1)", v + "/_/_", v + "/a_b",
                                         v + "/c_d"};
  EXPECT_EQ(found, want);
  EXPECT_EQ(GetCopyStatistics().lastFiles, 4u);
}

// A file of 20000 sectors whose sector 10000 (in the second 4 MiB chunk) cannot be read.
TEST_F(CopyOut, ReadErrorChoices) {
  const uint64_t size = 20000 * 512 - 100;
  const std::string data = DeviceBytes(2000, 20000).substr(0, size);
  device->FailAt(2000 + 10000);
  const struct {
    uint32_t choice;
    uint64_t length;
  } cases[] = {{kErrorEmptyFile, 0}, {kErrorKeepPart, 10000 * 512}, {kErrorWriteZeros, size}, {3, 10000 * 512}};
  uint32_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice);
    ClearVolumeList(list);
    ResetVolumeList(list, nullptr, 0);
    script->boxes.clear();
    script->support.clear();
    script->options.folder = CString(FromHostPath((root / ("out" + std::to_string(n++))).string()));
    script->options.errorChoice = c.choice;
    const uint32_t slot = AddVolume({{10, 5, u"f.bin", false, size, {{2000, 20000}}}, {11, 5, u"g.bin", false, 10, {{1, 1}}}});
    ASSERT_EQ(RecoverCheckedItems(list, 0, 0), 1);
    const fs::path dir = SlotDir(fs::path(script->options.folder.ToUtf8()), slot);
    // A file not copied whole never keeps its own name: removed when the choice is to empty
    // it, kept as an incomplete part when the choice is to keep what was copied, and then with
    // every byte before the bad sector, not only the pieces read before the one that held it.
    const bool part = c.choice != kErrorEmptyFile && c.choice != kErrorWriteZeros;
    const std::string got = ReadAll(part ? Incomplete(dir / "f.bin") : dir / "f.bin");
    ASSERT_EQ(got.size(), c.length);
    EXPECT_EQ(fs::exists(dir / "f.bin"), c.choice == kErrorWriteZeros);
    EXPECT_EQ(fs::exists(Incomplete(dir / "f.bin")), part);
    if (c.choice == kErrorWriteZeros) {
      std::string want = data;
      std::memset(want.data() + 10000 * 512, 0, 512);  // exactly the one unreadable sector
      EXPECT_TRUE(got == want);
    } else {
      EXPECT_TRUE(got == data.substr(0, c.length));
    }
    // The next file is copied; the damaged one is reported, never counted as recovered.
    EXPECT_EQ(ReadAll(dir / "g.bin").size(), 10u);
    EXPECT_EQ(GetCopyStatistics().lastFiles, 1u);
    ASSERT_FALSE(script->boxes.empty());
    EXPECT_NE(script->boxes.back().find(u"1 failed"), std::u16string::npos);
    if (c.choice == kErrorWriteZeros) {
      EXPECT_NE(script->boxes.back().find(u"1 zero sectors"), std::u16string::npos);
    }
    EXPECT_NE(script->boxes.front().find(u"reads failed"), std::u16string::npos);
  }
}

TEST_F(CopyOut, ShortRunsAndUnreadableResidentDataAreReadFailures) {
  for (uint32_t choice : {kErrorEmptyFile, kErrorKeepPart, kErrorWriteZeros}) {
    SCOPED_TRACE(choice);
    ClearVolumeList(list);
    ResetVolumeList(list, nullptr, 0);
    script->boxes.clear();
    script->options.folder = CString(FromHostPath((root / ("o" + std::to_string(choice))).string()));
    script->options.errorChoice = choice;
    // Runs of 2 sectors for 3000 bytes; a resident file whose MFT record is not there (the
    // fake sectors hold numbers, not a record): its 1024 record bytes must never be copied.
    const uint32_t slot = AddVolume({{10, 5, u"short.bin", false, 3000, {{700, 2}}}, {11, 5, u"res.txt", false, 40, {}, 0, 0, kRecResident}});
    ASSERT_EQ(RecoverCheckedItems(list, 0, 0), 1);
    const fs::path dir = SlotDir(fs::path(script->options.folder.ToUtf8()), slot);
    const std::string s = ReadAll(choice == kErrorKeepPart ? Incomplete(dir / "short.bin") : dir / "short.bin");
    const std::string r = ReadAll(dir / "res.txt");
    const uint64_t wantShort[] = {0, 1024, 3000}, wantRes[] = {0, 0, 40};
    // Only the full-size copies with zeros keep their names; an empty failure leaves nothing.
    EXPECT_EQ(fs::exists(dir / "short.bin"), choice == kErrorWriteZeros);
    EXPECT_EQ(fs::exists(dir / "res.txt"), choice == kErrorWriteZeros);
    EXPECT_FALSE(fs::exists(Incomplete(dir / "res.txt")));
    EXPECT_EQ(s.size(), wantShort[choice]);
    EXPECT_EQ(r.size(), wantRes[choice]);
    if (choice == kErrorWriteZeros) {
      EXPECT_TRUE(s.substr(0, 1024) == DeviceBytes(700, 2));
      EXPECT_TRUE(IsZero(reinterpret_cast<const uint8_t*>(s.data()) + 1024, 3000 - 1024));
      EXPECT_TRUE(IsZero(reinterpret_cast<const uint8_t*>(r.data()), r.size()));
    }
    EXPECT_EQ(GetCopyStatistics().lastFiles, 0u);
    ASSERT_FALSE(script->boxes.empty());
    EXPECT_NE(script->boxes.back().find(u"2 failed"), std::u16string::npos);
  }
}

TEST_F(CopyOut, SizesFromBrokenRecordsNeverWrapNorFillTheTarget) {
  // A size of nearly 2^64 on a volume of 100,000 sectors, and a size flagged as damage: each
  // copy stops at what its runs hold and fails; what the job reports as recovered is the one
  // whole file and its bytes, not the parts kept of the failed ones.
  for (uint32_t choice : {kErrorKeepPart, kErrorWriteZeros}) {
    SCOPED_TRACE(choice);
    ClearVolumeList(list);
    ResetVolumeList(list, nullptr, 0);
    script->boxes.clear();
    script->options.folder = CString(FromHostPath((root / ("w" + std::to_string(choice))).string()));
    script->options.errorChoice = choice;
    const uint32_t slot = AddVolume({{10, 5, u"wraps.bin", false, UINT64_MAX - 100, {{700, 4}}},
                                     {11, 5, u"damaged.bin", false, 1ull << 40, {{800, 2}}, 0, 0, kRecDamaged},
                                     {12, 5, u"fine.bin", false, 1000, {{900, 2}}}},
                                    u"Data", kVolTypeNtfs, 100000);
    ASSERT_EQ(RecoverCheckedItems(list, 0, 0), 1);
    const fs::path dir = SlotDir(fs::path(script->options.folder.ToUtf8()), slot);
    EXPECT_TRUE(ReadAll(Incomplete(dir / "wraps.bin")) == DeviceBytes(700, 4));
    EXPECT_TRUE(ReadAll(Incomplete(dir / "damaged.bin")) == DeviceBytes(800, 2));
    EXPECT_FALSE(fs::exists(dir / "wraps.bin")) << "a part never passes for the file";
    EXPECT_EQ(ReadAll(dir / "fine.bin").size(), 1000u);
    const CopyStatisticsValues st = GetCopyStatistics();
    EXPECT_EQ(st.lastFiles, 1u);
    EXPECT_EQ(st.lastFailed, 2u);
    EXPECT_EQ(st.lastBytes, 1000u);
    ASSERT_FALSE(script->boxes.empty());
    EXPECT_NE(script->boxes.back().find(u"2 failed"), std::u16string::npos);
  }
}

TEST_F(CopyOut, ACarvedFileCutAtABreakIsNotRecoveredInFull) {
  // Two carved pictures, one ended, one kept only up to the bytes before its break: the cut one
  // is counted failed, as a file cut by a bad sector is, and its part is kept as incomplete.
  AddFindFileSlot(list, 0);
  {
    VolumeListWriteGuard guard(list);
    ASSERT_EQ(AddCarvedFileRecord(list.slots[kFindFileSlot], 2000, 3000, 46, nullptr), 1);
    ASSERT_EQ(AddCarvedFileRecord(list.slots[kFindFileSlot], 3000, 700, 46, nullptr, true), 1);
  }
  SetSubtreeCheck(list, kFindFileSlot, kRootId, 1);
  ASSERT_EQ(RecoverCheckedItems(list, 0, 0), 1);
  const CopyStatisticsValues st = GetCopyStatistics();
  EXPECT_EQ(st.lastFiles, 1u);
  EXPECT_EQ(st.lastFailed, 1u);
  std::map<std::string, std::string> written;
  for (const auto& e : fs::recursive_directory_iterator(Out()))
    if (e.is_regular_file()) written[e.path().filename().string()] = ReadAll(e.path());
  ASSERT_EQ(written.size(), 2u);
  for (const auto& [name, bytes] : written) {
    const bool cut = name.find("(incomplete)") != std::string::npos;
    EXPECT_TRUE(bytes == DeviceBytes(cut ? 3000 : 2000, cut ? 2 : 6).substr(0, cut ? 700 : 3000)) << name;
  }
}

TEST_F(CopyOut, HolesStayHolesAndUnreadableRunsAreNeverZeros) {
  const uint64_t hole = 20000;  // sectors: 10 MiB nobody wrote
  for (uint32_t choice : {kErrorKeepPart, kErrorWriteZeros}) {
    SCOPED_TRACE(choice);
    ClearVolumeList(list);
    ResetVolumeList(list, nullptr, 0);
    script->options.folder = CString(FromHostPath((root / ("h" + std::to_string(choice))).string()));
    script->options.errorChoice = choice;
    const uint32_t slot = AddVolume({{10, 5, u"sparse.bin", false, (2 + hole + 2) * 512, {{100, 2}, {kHoleLbaBase, hole}, {200, 2}}},
                                     {11, 5, u"tail hole.bin", false, (2 + hole) * 512, {{100, 2}, {kHoleLbaBase, hole}}},
                                     {12, 5, u"outside.bin", false, 6 * 512, {{100, 2}, {kUnreadableLba, 2}, {200, 2}}}});
    ASSERT_EQ(RecoverCheckedItems(list, 0, 0), 1);
    const fs::path dir = SlotDir(fs::path(script->options.folder.ToUtf8()), slot);
    const std::string zeros(hole * 512, '\0');
    EXPECT_TRUE(ReadAll(dir / "sparse.bin") == DeviceBytes(100, 2) + zeros + DeviceBytes(200, 2));
    EXPECT_TRUE(ReadAll(dir / "tail hole.bin") == DeviceBytes(100, 2) + zeros);
    struct stat st;
    ASSERT_EQ(::stat((dir / "sparse.bin").c_str(), &st), 0);
    EXPECT_LT(uint64_t(st.st_blocks) * 512, hole * 512 / 2);  // the hole takes no space
    // A run outside the volume fails the file under every choice and is never written as zeros.
    EXPECT_TRUE(ReadAll(Incomplete(dir / "outside.bin")) == DeviceBytes(100, 2));
    EXPECT_FALSE(fs::exists(dir / "outside.bin"));
    EXPECT_EQ(GetCopyStatistics().lastFailed, 1u);
  }
}

TEST_F(CopyOut, AJobLargerThanTheTargetsFreeSpaceIsRefusedBeforeItStarts) {
  // The fake storage answers 123456789 free bytes for folders on drive E.
  script->options.folder = u"E:\\rescue";
  AddVolume({{10, 5, u"big.bin", false, 200000000, {{100, 2}}}, {11, 5, u"small.bin", false, 10, {{1, 1}}}});
  EXPECT_EQ(RecoverCheckedItems(list, 0, 0), 0);
  ASSERT_EQ(script->boxes.size(), 1u);
  EXPECT_NE(script->boxes[0].find(u"needs"), std::u16string::npos);
  EXPECT_FALSE(fs::exists("E:\\rescue"));
}

TEST_F(CopyOut, TheSpaceCheckCountsWhatDamagedFilesCanGive) {
  // One entry claiming 2^50 bytes (flagged as damage), one 2^62 on a volume of 100,000 sectors
  // and one a little under 2^64: summed as claimed they refuse any job for want of space, or
  // wrap round to a small figure. Each can give only what its runs hold.
  const uint32_t slot = AddVolume({{10, 5, u"damaged.bin", false, 1ull << 50, {{800, 2}}, 0, 0, kRecDamaged},
                                   {11, 5, u"huge.bin", false, 1ull << 62, {{700, 4}}},
                                   {12, 5, u"wraps.bin", false, UINT64_MAX - 100, {{600, 1}}},
                                   {13, 5, u"fine.bin", false, 1000, {{900, 2}}}},
                                  u"Data", kVolTypeNtfs, 100000);
  const uint64_t want = 2 * 512 + 4 * 512 + 512 + 1000;
  CheckedTotals checked;
  for (uint32_t id = 10; id <= 13; ++id) SumCheckedFiles(list, slot, id, checked);
  EXPECT_EQ(checked.files, 4u);
  EXPECT_EQ(checked.bytes, want);
  int32_t count = 0;
  uint64_t bytes = 0;
  SumVolumeItemFiles(list, slot, kRootId, count, bytes);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(bytes, want);
}

TEST_F(CopyOut, TheSelectionLineCountsADamagedFileAtTheSizeTheListShows) {
  // A damaged file of 260,000 bytes whose runs hold two sectors: the selection line counts it
  // with its listed size next to the whole one, while the space check counts what it can give.
  const uint32_t slot = AddVolume({{10, 5, u"damaged.doc", false, 260000, {{800, 2}}, 0, 0, kRecDamaged},
                                   {11, 5, u"fine.bin", false, 1000, {{900, 2}}}},
                                  u"Data", kVolTypeNtfs, 100000);
  const CheckedTotals shown = SumFilesCheckedForRecovery(list);
  EXPECT_EQ(shown.files, 2u);
  EXPECT_EQ(shown.bytes, 261000u);
  CheckedTotals copied;
  for (uint32_t id : {10u, 11u}) SumCheckedFiles(list, slot, id, copied);
  EXPECT_EQ(copied.files, 2u);
  EXPECT_EQ(copied.bytes, 2u * 512 + 1000);
}

TEST_F(CopyOut, LostDeviceStopsTheJobUnderEveryChoice) {
  for (uint32_t choice : {kErrorKeepPart, kErrorWriteZeros}) {
    SCOPED_TRACE(choice);
    ClearVolumeList(list);
    ResetVolumeList(list, nullptr, 0);
    script->boxes.clear();
    script->support.clear();
    script->answers.clear();  // the retry question is answered Cancel
    script->nextAnswer = 0;
    auto gone = std::make_shared<FakeDevice>(100000);
    gone->Vanish();
    backend.Add("fake0", gone);
    script->options.folder = CString(FromHostPath((root / ("g" + std::to_string(choice))).string()));
    script->options.errorChoice = choice;
    const uint32_t slot = AddVolume({{10, 5, u"a.bin", false, 5000, {{100, 10}}}, {11, 5, u"b.bin", false, 5000, {{200, 10}}}});
    ASSERT_EQ(RecoverCheckedItems(list, 0, 0), 1);
    const fs::path dir = SlotDir(fs::path(script->options.folder.ToUtf8()), slot);
    // No file of zeros: the first file got nothing (so nothing is left of it) and the job
    // ended there.
    EXPECT_FALSE(fs::exists(dir / "a.bin"));
    EXPECT_FALSE(fs::exists(Incomplete(dir / "a.bin")));
    EXPECT_FALSE(fs::exists(dir / "b.bin"));
    ASSERT_GE(script->boxes.size(), 2u);
    EXPECT_EQ(script->boxes[0], u"FakeDisk gone");
    EXPECT_NE(script->boxes.back().find(u"lost FakeDisk"), std::u16string::npos);
    EXPECT_EQ(GetCopyStatistics().lastFiles, 0u);
  }
}

TEST_F(CopyOut, DeviceThatCannotBeOpenedNeverCompletes) {
  const uint32_t slot = AddVolume({{10, 5, u"a.bin", false, 10, {{1, 1}}}});
  backend.QueueOpenResults({ERROR_FILE_NOT_FOUND});
  EXPECT_EQ(RecoverOneItem(list, slot, 10, nullptr), 0);
  EXPECT_EQ(script->boxes, std::vector<std::u16string>{u"cannot open FakeDisk"});
  EXPECT_TRUE(script->support.empty());
  EXPECT_FALSE(fs::exists(Out() / "a.bin"));
}

// The scanned disk went away and another one took its name (a loop device attached afresh, a
// stick in the same port): its size tells it apart, and nothing is copied from it. The scanned
// disk attached again, a scan that recorded no size, or a drive scanned by its letter (whose
// recorded size is its file system's), recovers as before.
TEST_F(CopyOut, ADiskOfAnotherSizeUnderTheScannedNameIsNotReadFrom) {
  struct Case {
    uint64_t scanned;  // the size the scan recorded (0: none)
    uint64_t now;      // the size the name leads to at the recovery
    char16_t letter;   // the drive letter the scan went through (0: a disk)
    bool recovered;
  };
  const uint32_t slot = AddVolume({{10, 5, u"a.bin", false, 1024, {{100, 2}}}});
  for (const Case& c : {Case{100000, 50000, 0, false}, Case{100000, 400000, 0, false}, Case{100000, 100000, 0, true},
                        Case{0, 50000, 0, true}, Case{99000, 100000, u'E', true}}) {
    SCOPED_TRACE(std::to_string(c.scanned) + " -> " + std::to_string(c.now));
    script->boxes.clear();
    fs::remove_all(Out());
    fs::create_directories(Out());
    backend.Add("fake0", std::make_shared<FakeDevice>(c.now));
    ScanTarget().deviceSectors = c.scanned;
    ScanTarget().driveLetter = c.letter;
    EXPECT_EQ(RecoverOneItem(list, slot, 10, nullptr), c.recovered ? 1 : 0);
    if (c.recovered) {
      EXPECT_EQ(ReadAll(Out() / "a.bin"), DeviceBytes(100, 2));
    } else {
      EXPECT_EQ(script->boxes, std::vector<std::u16string>{u"other disk at FakeDisk"});
      EXPECT_FALSE(fs::exists(Out() / "a.bin"));
      EXPECT_FALSE(fs::exists(Incomplete(Out() / "a.bin")));
    }
  }
}

// What the report says matches what was written: the files that failed are named by the paths
// they were meant to take (a few of them, then how many more), and the total counts the bytes
// of the files written whole, not of every file ticked.
TEST_F(CopyOut, TheReportNamesTheFailedFilesAndCountsOnlyTheBytesWritten) {
  struct Case {
    uint32_t failing;  // files of 100,000 bytes that cannot be read
    size_t named;      // how many of them the report names
  };
  device->FailAt(5000);
  uint32_t n = 0;
  for (const Case& c : {Case{2, 2}, Case{12, kFailedNamesShown}}) {
    SCOPED_TRACE(c.failing);
    ClearVolumeList(list);
    ResetVolumeList(list, nullptr, 0);
    script->boxes.clear();
    script->support.clear();
    script->options.folder = CString(FromHostPath((root / ("r" + std::to_string(n++))).string()));
    std::vector<Item> items{{10, 5, u"DCIM", true}, {11, 10, u"100CANON", true}, {12, 5, u"whole.bin", false, 3000, {{100, 6}}}};
    for (uint32_t i = 0; i < c.failing; ++i)
      items.push_back({20 + i, 11, nullptr, false, 100000, {{4900, 200}}});
    std::vector<std::u16string> names;
    for (uint32_t i = 0; i < c.failing; ++i) names.push_back(u"IMG_" + std::u16string(1, char16_t(u'A' + i)) + u".JPG");
    for (uint32_t i = 0; i < c.failing; ++i) items[3 + i].name = names[i].c_str();
    AddVolume(items, u"Card");
    ASSERT_EQ(RecoverCheckedItems(list, 0, 0), 1);

    const CopyStatisticsValues st = GetCopyStatistics();
    EXPECT_EQ(st.lastFiles, 1u);
    EXPECT_EQ(st.lastBytes, 3000u);
    ASSERT_EQ(script->support.size(), 1u);
    EXPECT_EQ(script->support[0], u"1 files (2.93 KB)");
    ASSERT_FALSE(script->boxes.empty());
    const std::u16string& box = script->boxes.back();
    EXPECT_NE(box.find(FormatCString(u"%u failed", c.failing).Str()), std::u16string::npos) << CString(box).ToUtf8();
    for (uint32_t i = 0; i < c.failing; ++i) {
      const std::u16string line = u"\n    Card/DCIM/100CANON/" + names[i];
      EXPECT_EQ(box.find(line) != std::u16string::npos, i < c.named) << CString(names[i]).ToUtf8();
    }
    const std::u16string more = FormatCString(u"and %u more", uint32_t(c.failing - c.named)).Str();
    EXPECT_EQ(box.find(more) != std::u16string::npos, c.failing > c.named);
  }
}

// Folders are left only where something went into them: a recovery from a disk that cannot be
// read leaves no empty tree behind, a folder whose files all failed goes, and a folder that was
// there before (empty or not) and one that holds anything stay.
TEST_F(CopyOut, NoEmptyFoldersAreLeftWhereFilesDidNotCome) {
  const std::vector<Item> tree{{10, 5, u"DCIM", true},
                               {11, 10, u"100CANON", true},
                               {12, 11, u"IMG_1.JPG", false, 1000, {{100, 2}}},
                               {13, 5, u"Documents", true},
                               {14, 13, u"a.txt", false, 1000, {{5000, 2}}},
                               {15, 13, u"b.txt", false, 1000, {{300, 2}}}};
  struct Case {
    const char* name;
    bool gone;        // the disk cannot be opened
    uint64_t badLba;  // a sector that cannot be read (0: none)
    std::vector<std::string> left;
  };
  const std::vector<Case> cases{
      {"disk gone", true, 0, {"before", "before/kept.txt", "old"}},
      {"one folder's files fail", false, 100,
       {"before", "before/kept.txt", "old", "out", "out/Card", "out/Card/Documents",
        "out/Card/Documents/a.txt", "out/Card/Documents/b.txt"}},
      {"one of two files fails", false, 5000,
       {"before", "before/kept.txt", "old", "out", "out/Card", "out/Card/DCIM", "out/Card/DCIM/100CANON",
        "out/Card/DCIM/100CANON/IMG_1.JPG", "out/Card/Documents", "out/Card/Documents/b.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearVolumeList(list);
    ResetVolumeList(list, nullptr, 0);
    script->boxes.clear();
    const fs::path top = root / "pick";
    fs::remove_all(top);
    // The save folder's parent existed, and so did an empty folder and one with a file in it.
    fs::create_directories(top / "old");
    fs::create_directories(top / "before");
    std::ofstream(top / "before" / "kept.txt") << "x";
    script->options.folder = CString(FromHostPath(top.string()));
    script->options.errorChoice = kErrorEmptyFile;
    auto disk = std::make_shared<FakeDevice>(100000);
    if (c.badLba != 0) disk->FailAt(c.badLba);
    backend.Add("fake0", disk);
    if (c.gone) backend.QueueOpenResults({ERROR_FILE_NOT_FOUND});
    AddVolume(tree, u"Card");
    // The save folder is named "out" here, under the chosen one.
    SoftCfgTable().Set(u"Default-SaveDir:", u"out");
    ASSERT_EQ(RecoverCheckedItems(list, 0, 0), 1);
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(top)) left.push_back(fs::relative(e.path(), top).string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
  }
  backend.Add("fake0", device);
}

// A disk detached and attached again comes back under another name, and another disk may take
// its old one: the disk is found by its size, its first sectors and its serial, and read from
// under its new name. A disk that only looks alike (another serial, other sectors) or two that
// are alike are never read from.
TEST_F(CopyOut, TheScannedDiskIsFoundAgainUnderAnotherName) {
  // A disk of the same size whose every byte differs from the scanned one's.
  struct OtherBytes : FakeDevice {
    using FakeDevice::FakeDevice;
    int64_t Pread(void* buf, uint32_t count, uint64_t offset) override {
      const int64_t n = FakeDevice::Pread(buf, count, offset);
      for (int64_t i = 0; i < n; ++i) static_cast<uint8_t*>(buf)[i] ^= 0x5A;
      return n;
    }
  };
  auto disk = [](const char* serial = nullptr) {
    auto d = std::make_shared<FakeDevice>(100000);
    if (serial) {
      d->hasInfo_ = true;
      d->info_.serial = serial;
    }
    return std::shared_ptr<StorageDevice>(d);
  };
  const std::shared_ptr<StorageDevice> none;
  struct Case {
    const char* name;
    std::shared_ptr<StorageDevice> oldName, drive3, drive4;
    bool recovered;
  };
  const std::vector<Case> cases{
      {"old name empty", none, disk(), none, true},
      {"old name taken by a smaller disk", std::make_shared<FakeDevice>(50000), disk(), none, true},
      {"old name taken by a disk of the same size", std::make_shared<OtherBytes>(100000), disk(), none, true},
      {"only a look-alike of the same size", none, std::make_shared<OtherBytes>(100000), none, false},
      {"two copies alike", none, disk(), disk(), false},
      {"the copy with the serial", none, disk("S2"), disk("S1"), true},
  };
  // The machine shows no disks of its own: only the fake ones below are attached.
  const fs::path machine = root / "machine.json";
  std::ofstream(machine) << R"({"disks":[],"drives":[]})";
  ScopedEnv described("KESTREL_MACHINE", machine.string());
  const uint32_t slot = AddVolume({{10, 5, u"a.bin", false, 1024, {{100, 2}}}});
  static std::vector<CString> attached;
  attached = {u"\\\\.\\PhysicalDrive0", u"\\\\.\\PhysicalDrive3", u"\\\\.\\PhysicalDrive4"};
  SetDiskPathListForTest([] { return attached; });
  ScanTarget().devicePath = u"\\\\.\\PhysicalDrive0";
  ScanTarget().deviceSectors = 100000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script->boxes.clear();
    fs::remove_all(Out());
    // At the scan's start the name led to the scanned disk (the one with the serial S1).
    backend.Add("\\\\.\\PhysicalDrive0", disk("S1"));
    RememberScannedDisk(ScanTarget().devicePath);
    backend.Add("\\\\.\\PhysicalDrive0", c.oldName ? c.oldName : std::make_shared<FakeDevice>(0));
    if (!c.oldName) backend.QueueOpenResults({ERROR_FILE_NOT_FOUND});
    backend.Add("\\\\.\\PhysicalDrive3", c.drive3 ? c.drive3 : std::make_shared<FakeDevice>(7));
    backend.Add("\\\\.\\PhysicalDrive4", c.drive4 ? c.drive4 : std::make_shared<FakeDevice>(9));
    EXPECT_EQ(RecoverOneItem(list, slot, 10, nullptr), c.recovered ? 1 : 0);
    if (c.recovered) {
      EXPECT_TRUE(ReadAll(Out() / "a.bin") == DeviceBytes(100, 2));
      EXPECT_TRUE(script->boxes.empty());
    } else {
      EXPECT_FALSE(fs::exists(Out() / "a.bin"));
      EXPECT_EQ(script->boxes.size(), 1u);
    }
  }
}

TEST_F(CopyOut, WriteFailuresFailTheFileAndAFullTargetStopsTheJob) {
  static std::atomic<int> writes{0};
  static std::atomic<int> failErrno{EIO};
  const struct {
    int err;
    bool secondCopied;
    const char16_t* text;
  } cases[] = {{EIO, true, u"1 failed"}, {ENOSPC, false, u"target full"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    ClearVolumeList(list);
    ResetVolumeList(list, nullptr, 0);
    script->boxes.clear();
    script->options.folder = CString(FromHostPath((root / ("w" + std::to_string(n++))).string()));
    writes = 0;
    failErrno = c.err;
    // The first write fails; later ones pass.
    SetCopyWriteHook([](int fd, const void* buf, unsigned long count) -> long {
      if (writes.fetch_add(1) == 0) {
        errno = failErrno.load();
        return -1;
      }
      return long(::write(fd, buf, count));
    });
    const uint32_t slot = AddVolume({{10, 5, u"a.bin", false, 100, {{1, 1}}}, {11, 5, u"b.bin", false, 100, {{2, 1}}}});
    ASSERT_EQ(RecoverCheckedItems(list, 0, 0), 1);
    const fs::path dir = SlotDir(fs::path(script->options.folder.ToUtf8()), slot);
    EXPECT_EQ(fs::exists(dir / "b.bin"), c.secondCopied);
    EXPECT_EQ(GetCopyStatistics().lastFiles, c.secondCopied ? 1u : 0u);
    ASSERT_FALSE(script->boxes.empty());
    EXPECT_NE(script->boxes.back().find(c.text), std::u16string::npos);
  }
}

TEST_F(CopyOut, StopEndsTheJobBeforeTheNextChunk) {
  // The second chunk's read waits until the test has pressed stop.
  device->Stall(3000 + 8192);
  script->options.errorChoice = kErrorKeepPart;
  const uint32_t slot = AddVolume({{10, 5, u"big.bin", false, 30000 * 512, {{3000, 30000}}}, {11, 5, u"next.bin", false, 10, {{1, 1}}}});
  std::thread stopper([this] {
    while (device->Reads() == 0 || !CopyOutRunning.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Give the first chunk time to reach the stall, then stop and let the read finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    g_script->status.load()->store(kCopyJobStopped);
    device->Release();
  });
  EXPECT_EQ(RecoverCheckedItems(list, 0, 0), 1);
  stopper.join();
  for (int i = 0; i < 5000 && CopyOutRunning.load() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(script->boxes, std::vector<std::u16string>{u"stopped"});
  const fs::path dir = Out() / SlotName(slot);
  // At most the chunk in flight was written after the stop; the next file never started.
  EXPECT_FALSE(fs::exists(dir / "big.bin"));
  EXPECT_LE(fs::exists(Incomplete(dir / "big.bin")) ? fs::file_size(Incomplete(dir / "big.bin")) : 0,
            uint64_t(2) * 8192 * 512);
  EXPECT_FALSE(fs::exists(dir / "next.bin"));
}

TEST_F(CopyOut, RefusedWhileAScanRunsOrOnTheSource) {
  // The edition loader keeps only the keys it knows; the value is put in directly.
  SoftCfgTable().Set(u"Default-MustScanEnd:", u"1");
  const uint32_t slot = AddVolume({{10, 5, u"a.bin", false, 10, {{1, 1}}}});
  script->scanState = 1;
  EXPECT_EQ(RecoverOneItem(list, slot, 10, nullptr), 0);
  EXPECT_EQ(RecoverCheckedItems(list, 0, 0), 0);
  EXPECT_EQ(OpenItemViaTempCopy(list, slot, 10, nullptr), 0);
  EXPECT_EQ(script->boxes, (std::vector<std::u16string>{u"wait before you recover", u"wait before you recover",
                                                        u"wait before you open"}));
  script->boxes.clear();
  script->scanState = 3;

  // An image file as the source: a folder at or through the image is refused.
  const fs::path image = root / "disk.img";
  { std::ofstream(image) << std::string(4096, 'x'); }
  ScanTarget().devicePath = CString(FromHostPath(image.string()));
  EXPECT_TRUE(TargetLiesOnSource(CString(FromHostPath(image.string()))));
  EXPECT_TRUE(TargetLiesOnSource(CString(FromHostPath((image / "sub").string()))));
  EXPECT_FALSE(TargetLiesOnSource(CString(FromHostPath((root / "out").string()))));
  // The same file under another name: a hard link is the image itself.
  const fs::path link = root / "other.qzd";
  ASSERT_EQ(::link(image.c_str(), link.c_str()), 0);
  EXPECT_TRUE(TargetLiesOnSource(CString(FromHostPath(link.string()))));
  script->options.folder = CString(FromHostPath((image / "sub").string()));
  EXPECT_EQ(RecoverCheckedItems(list, 0, 0), 0);
  EXPECT_EQ(script->boxes, std::vector<std::u16string>{u"on source"});
}

// The end stage of a finished scan reads as a running scan that takes no pause, and frees the
// records shown when it publishes its own: no copy starts until the new results are there,
// whatever the edition says about copying during a scan.
TEST_F(CopyOut, RefusedWhileTheScanEndReplacesTheResults) {
  const uint32_t slot = AddVolume({{10, 5, u"a.bin", false, 10, {{1, 1}}}});
  script->scanState = 0;
  script->resultsEnding = true;
  EXPECT_EQ(RecoverOneItem(list, slot, 10, nullptr), 0);
  EXPECT_EQ(RecoverCheckedItems(list, 0, 0), 0);
  EXPECT_EQ(OpenItemViaTempCopy(list, slot, 10, nullptr), 0);
  EXPECT_EQ(script->boxes, std::vector<std::u16string>(3, u"the scan is ending"));
  EXPECT_EQ(script->pauses, 0);
  EXPECT_EQ(script->status.load(), nullptr);
  EXPECT_FALSE(fs::exists(Out() / SlotName(slot)));

  // Once the results are published the same recovery runs (pausing the scan that still runs).
  script->boxes.clear();
  script->resultsEnding = false;
  EXPECT_EQ(RecoverCheckedItems(list, 0, 0), 1);
  EXPECT_EQ(script->pauses, 1);
  EXPECT_EQ(ReadAll(Out() / SlotName(slot) / "a.bin"), DeviceBytes(1, 1).substr(0, 10));
}

TEST_F(CopyOut, OpenMakesATemporaryCopyAndPurgesOldOnes) {
  // The copies go to this run's folder in the user's cache folder, never beside the program.
  SetProgramDirOverride(CString(FromHostPath((root / "prog").string() + "/")));
  fs::create_directories(root / "prog");
  SetUserDirsOverride(CString(FromHostPath((root / "home").string())));
  const uint32_t slot = AddVolume({{10, 5, u"Photo.JPG", false, 700, {{40, 2}}, PackTime(2020, 1, 1, 0, 0, 0),
                                    PackTime(2020, 1, 2, 0, 0, 0)},
                                   {11, 5, u"dir", true}});
  const fs::path temp = root / "home" / "cache" / "kestrel" / "DataRecoveryTemp" / std::to_string(getpid());
  EXPECT_EQ(TempCopyFolder(), CString(FromHostPath(temp.string() + "/")));
  // The first copy is "still open" when the second is made: it stays and the new one is numbered.
  SetTempCopyInUseHook([](const CString&) { return true; });
  ASSERT_EQ(OpenItemViaTempCopy(list, slot, 10, nullptr), 1);
  ASSERT_EQ(OpenItemViaTempCopy(list, slot, 10, nullptr), 1);
  ASSERT_EQ(script->shellOpened.size(), 2u);
  EXPECT_EQ(CString(script->shellOpened[0]).ToUtf8(), (temp / "Photo.JPG").string());
  EXPECT_EQ(CString(script->shellOpened[1]).ToUtf8(), (temp / "Photo (1).jpg").string());
  EXPECT_EQ(ReadAll(temp / "Photo (1).jpg"), DeviceBytes(40, 2).substr(0, 700));
  // A folder cannot be opened.
  EXPECT_EQ(OpenItemViaTempCopy(list, slot, 11, nullptr), 0);

  // Copies no longer in use are deleted; more than ten in use refuse a new one.
  SetTempCopyInUseHook(nullptr);
  EXPECT_EQ(PurgeTempCopies(), 1);
  EXPECT_FALSE(fs::exists(temp / "Photo.JPG"));
  EXPECT_EQ(TempCopyCount(), 0u);
  SetTempCopyInUseHook([](const CString&) { return true; });
  for (int i = 0; i < 11; ++i) {
    const fs::path p = temp / ("t" + std::to_string(i));
    std::ofstream(p) << "x";
    AddTempCopy(CString(FromHostPath(p.string())), 1);
  }
  script->boxes.clear();
  EXPECT_EQ(OpenItemViaTempCopy(list, slot, 10, nullptr), 0);
  EXPECT_EQ(script->boxes, std::vector<std::u16string>{u"close temp files"});
  EXPECT_TRUE(fs::is_empty(root / "prog"));

  // The end of the run takes the folder with it, copies in use or not.
  RemoveTempCopyFolder();
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(TempCopyCount(), 0u);
  SetTempCopyInUseHook(nullptr);

  // A cache folder that cannot be made is named with the reason; the caller has nothing to add.
  fs::remove_all(root / "home");
  fs::create_directories(root / "home");
  std::ofstream(root / "home" / "cache") << "a file";
  script->boxes.clear();
  EXPECT_EQ(OpenItemViaTempCopy(list, slot, 10, nullptr), -1);
  const std::string parent = (root / "home" / "cache" / "kestrel" / "DataRecoveryTemp").string();
  ASSERT_EQ(script->boxes.size(), 1u);
  EXPECT_EQ(CString(script->boxes[0]).ToUtf8(), "no copy in " + parent + ": not a folder");
  SetProgramDirOverride(CString());
  SetUserDirsOverride(CString());
}

TEST_F(CopyOut, ProgressText) {
  CopyProgress p = MakeCopyProgress();
  p.bytesDone = 2048;
  p.bytesTotal = 4096;
  p.filesDone = 1;
  p.filesTotal = 2;
  CString t;
  EXPECT_NE(FormatCopyProgress(t, p).Str().find(u" copy data: 2.00 KB / 4.00 KB     File num: 1 / 2"),
            std::u16string::npos);
}

}  // namespace

namespace {

// A view item: its own record's data, under the name the record has; a view folder with the
// files it shows.
TEST_F(CopyOut, ViewItemsCopyTheRecordsTheyShow) {
  LoadSettingsForTest(u"Tesmur", u"Pro",
                      u"Default-Key: 101\r\nDefault-SaveDir: Recovered\r\nDefault-ClassifyFile: 1\r\nDefault-ShowAllFile: 1\r\n",
                      CString(kCoreTestLang) + kCopyLang);
  ClassifyAllowed = 1;
  ClearVolumeList(list);
  ResetVolumeList(list, nullptr, 0);
  const uint32_t slot = AddVolume({{10, 5, u"dir", true}, {11, 10, u"a1.jpg", false, 700, {{60, 2}}}});
  uint32_t fileNode = 0, folderNode = 0, recordId = 0;
  {
    VolumeListReadGuard guard(list);
    for (uint32_t id = 1; id < list.slots[slot].idLimit; ++id) {
      const FileRecord* r = GetFileRecord(list.slots[slot], id, 0);
      if (r && !(r->flags & kRecDirectory) && NameOf(r) == u"a1.jpg") recordId = id;
    }
    const VolumeContext& view = list.views[0];
    for (uint32_t id = 1; id < view.idLimit && recordId; ++id) {
      const ViewNode* n = GetViewNode(view, id);
      if (n && Val(n->slot) == slot && Val(n->recordId) == recordId && id != kRootId) {
        fileNode = id;
        folderNode = n->parent;
      }
    }
  }
  ASSERT_NE(fileNode, 0u);
  ASSERT_EQ(RecoverOneItem(list, kViewIdFlag, fileNode, nullptr), 1);
  EXPECT_EQ(ReadAll(Out() / "a1.jpg"), DeviceBytes(60, 2).substr(0, 700));
  CString folderName;
  {
    VolumeListReadGuard guard(list);
    folderName = RecordNameText(GetItemRecord(list, kViewIdFlag, folderNode));
  }
  ASSERT_FALSE(folderName.IsEmpty());
  ASSERT_EQ(RecoverOneItem(list, kViewIdFlag, folderNode, nullptr), 1);
  EXPECT_EQ(ReadAll(Out() / folderName.ToUtf8() / "a1.jpg"), DeviceBytes(60, 2).substr(0, 700));
}

// A file recovered on its own from where it is seen (the preview) lands where the recovery of the
// ticked files puts it: in its volume's folder, in its own folders; so does the file a view
// item shows. Recovered again, it meets its earlier copy there.
TEST_F(CopyOut, OneFileSeenOnItsOwnGoesWhereTheTickedRecoveryPutsIt) {
  LoadSettingsForTest(u"Tesmur", u"Pro",
                      u"Default-Key: 101\r\nDefault-SaveDir: Recovered\r\nDefault-ClassifyFile: 1\r\nDefault-ShowAllFile: 1\r\n",
                      CString(kCoreTestLang) + kCopyLang);
  ClassifyAllowed = 1;
  ClearVolumeList(list);
  ResetVolumeList(list, nullptr, 0);
  const uint32_t slot = AddVolume({{10, 5, u"docs", true},
                                   {11, 10, u"my:notes", true},  // a colon is a blank in a folder name
                                   {12, 11, u"deep.txt", false, 300, {{70, 1}}},
                                   {13, 5, u"top.txt", false, 200, {{80, 1}}}},
                                  u"Data");
  const auto recordOf = [&](const char16_t* name) {
    VolumeListReadGuard guard(list);
    for (uint32_t id = 1; id < list.slots[slot].idLimit; ++id)
      if (NameOf(GetFileRecord(list.slots[slot], id, 0)) == name) return id;
    return 0u;
  };
  const uint32_t deep = recordOf(u"deep.txt"), top = recordOf(u"top.txt");
  ASSERT_NE(deep, 0u);
  // Where the ticked recovery puts them, in a folder of its own.
  const fs::path ticked = root / "ticked";
  fs::create_directories(ticked);
  script->options.folder = CString(FromHostPath(ticked.string()));
  ASSERT_EQ(RecoverCheckedItems(list, 0, 0), 1);
  const fs::path deepPath = SlotDir(ticked, slot) / "docs" / "my notes" / "deep.txt";
  ASSERT_EQ(ReadAll(deepPath), DeviceBytes(70, 1).substr(0, 300));
  ASSERT_EQ(ReadAll(SlotDir(ticked, slot) / "top.txt"), DeviceBytes(80, 1).substr(0, 200));

  script->options.folder = CString(FromHostPath((root / "out").string()));
  script->options.existsChoice = kExistsOverwrite;
  ASSERT_EQ(RecoverOneItemInPlace(list, slot, deep, nullptr), 1);
  ASSERT_EQ(RecoverOneItemInPlace(list, slot, top, nullptr), 1);
  // The view item: the node of view 0 that shows top.txt.
  uint32_t node = 0;
  {
    VolumeListReadGuard guard(list);
    const VolumeContext& view = list.views[0];
    for (uint32_t id = 1; id < view.idLimit && !node; ++id) {
      const ViewNode* n = GetViewNode(view, id);
      if (n && id != kRootId && Val(n->slot) == slot && Val(n->recordId) == top) node = id;
    }
  }
  ASSERT_NE(node, 0u);
  { std::ofstream(SlotDir(root / "out", slot) / "top.txt") << "old"; }
  ASSERT_EQ(RecoverOneItemInPlace(list, kViewIdFlag, node, nullptr), 1);
  std::vector<std::string> made, want;
  for (const auto& e : fs::recursive_directory_iterator(root / "out" / "Recovered"))
    made.push_back(fs::relative(e.path(), root / "out").string());
  for (const auto& e : fs::recursive_directory_iterator(ticked / "Recovered"))
    want.push_back(fs::relative(e.path(), ticked).string());
  std::sort(made.begin(), made.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(made, want);
  EXPECT_EQ(ReadAll(SlotDir(root / "out", slot) / "docs" / "my notes" / "deep.txt"), DeviceBytes(70, 1).substr(0, 300));
  EXPECT_EQ(ReadAll(SlotDir(root / "out", slot) / "top.txt"), DeviceBytes(80, 1).substr(0, 200));
  // The plain one-item recovery is unchanged: the item straight into the save folder.
  ASSERT_EQ(RecoverOneItem(list, slot, deep, nullptr), 1);
  EXPECT_EQ(ReadAll(Out() / "deep.txt"), DeviceBytes(70, 1).substr(0, 300));
}

}  // namespace

namespace {

// Image bytes that differ from image to image at every offset.
std::string ImageBytes(char tag, uint64_t sectors) {
  std::string out(sectors * 512, '\0');
  for (size_t i = 0; i < out.size(); ++i) out[i] = char(tag + (i * 7) % 251);
  return out;
}

// Two volumes on two image files, as a scan of several drives leaves them: the scan target is
// the last image, and each slot names its own. Every way of copying reads a slot's files from
// its own image, and a folder inside either image is refused.
TEST_F(CopyOut, EachVolumeIsReadFromItsOwnDevice) {
  SetStorageBackend(nullptr);
  const fs::path imgA = root / "a.img", imgB = root / "b.img";
  const std::string bytesA = ImageBytes('A', 64), bytesB = ImageBytes('b', 64);
  std::ofstream(imgA, std::ios::binary) << bytesA;
  std::ofstream(imgB, std::ios::binary) << bytesB;
  const uint32_t slotA = AddVolume({{10, 5, u"fromA.bin", false, 1000, {{10, 2}}}}, u"A");
  const uint32_t slotB = AddVolume({{10, 5, u"fromB.bin", false, 1000, {{10, 2}}}}, u"B");
  const CString pathA = CString(FromHostPath(imgA.string())), pathB = CString(FromHostPath(imgB.string()));
  for (auto [slot, path, name] : {std::tuple{slotA, pathA, u"ImageA"}, std::tuple{slotB, pathB, u"ImageB"}}) {
    list.slots[slot].devicePath = path;
    list.slots[slot].name = name;
    list.slots[slot].firstLba = 0;
    list.slots[slot].sectorCount = 64;
  }
  ScanTarget().devicePath = pathB;
  ScanTarget().name = u"ImageB";
  ScanTarget().sectorCount = 64;
  const std::string wantA = bytesA.substr(10 * 512, 1000), wantB = bytesB.substr(10 * 512, 1000);

  ASSERT_EQ(RecoverCheckedItems(list, 0, 0), 1);
  EXPECT_TRUE(ReadAll(Out() / SlotName(slotA) / "fromA.bin") == wantA);
  EXPECT_TRUE(ReadAll(Out() / SlotName(slotB) / "fromB.bin") == wantB);
  EXPECT_EQ(GetCopyStatistics().lastFiles, 2u);

  ASSERT_EQ(RecoverOneItem(list, slotA, 10, nullptr), 1);
  EXPECT_TRUE(ReadAll(Out() / "fromA.bin") == wantA);

  SetUserDirsOverride(CString(FromHostPath((root / "home").string())));
  ASSERT_EQ(OpenItemViaTempCopy(list, slotA, 10, nullptr), 1);
  EXPECT_TRUE(ReadAll(fs::path(TempCopyFolder().ToUtf8()) / "fromA.bin") == wantA);
  EXPECT_TRUE(script->boxes.empty());

  // The image of the first volume is not the scan target, yet a folder inside it is refused.
  script->options.folder = CString(FromHostPath((imgA / "sub").string()));
  EXPECT_EQ(RecoverCheckedItems(list, 0, 0), 0);
  EXPECT_EQ(RecoverOneItem(list, slotA, 10, nullptr), 0);
  EXPECT_EQ(script->boxes, (std::vector<std::u16string>{u"on source", u"on source"}));
  // A device that cannot be opened is named, and the job does not pass for complete.
  script->boxes.clear();
  script->options.folder = CString(FromHostPath((root / "out2").string()));
  fs::remove(imgA);
  EXPECT_EQ(RecoverOneItem(list, slotA, 10, nullptr), 0);
  EXPECT_EQ(script->boxes, std::vector<std::u16string>{u"cannot open ImageA"});
  SetUserDirsOverride(CString());
}

TEST_F(CopyOut, TemporaryFolderIsCheckedBeforeItIsMade) {
  const uint32_t slot = AddVolume({{10, 5, u"a.bin", false, 10, {{1, 1}}}});
  // The user's cache folder lies inside the image being recovered.
  const fs::path image = root / "disk.img";
  std::ofstream(image) << std::string(4096, 'x');
  ScanTarget().devicePath = CString(FromHostPath(image.string()));
  SetUserDirsOverride(CString(FromHostPath((image / "home").string())));
  EXPECT_EQ(OpenItemViaTempCopy(list, slot, 10, nullptr), 0);
  EXPECT_EQ(script->boxes, std::vector<std::u16string>{u"on source"});
  SetUserDirsOverride(CString());
}

// A block device as the source: a folder on the device itself is refused, one on an unrelated
// device is not, and neither is one on a file system with no disk under it (a tmpfs).
TEST_F(CopyOut, FoldersOnTheSourceDeviceAreRefusedForABlockDeviceSource) {
  struct stat rootSt;
  struct statfs shmFs;
  ASSERT_EQ(::stat(root.c_str(), &rootSt), 0);
  if (major(rootSt.st_dev) == 0) GTEST_SKIP() << "the test folder has no block device";
  const fs::path node = root / "srcdev";
  if (::mknod(node.c_str(), S_IFBLK | 0600, rootSt.st_dev) != 0) GTEST_SKIP() << "cannot make a device node";
  VolumeContext src;
  ResetVolumeContext(src);
  src.devicePath = CString(FromHostPath(node.string()));
  EXPECT_TRUE(TargetLiesOnSources(CString(FromHostPath((root / "out").string())), {src}));
  if (::statfs("/dev/shm", &shmFs) == 0 && shmFs.f_type == TMPFS_MAGIC) {
    EXPECT_FALSE(TargetLiesOnSources(u"/dev/shm/kestrel_out", {src}));
  }
  // A loop device node (present in sysfs, unrelated to the test folder's disk).
  struct stat loopSys;
  if (::stat("/sys/dev/block/7:0", &loopSys) == 0 && rootSt.st_dev != makedev(7, 0)) {
    const fs::path loop = root / "loopdev";
    ASSERT_EQ(::mknod(loop.c_str(), S_IFBLK | 0600, makedev(7, 0)), 0);
    src.devicePath = CString(FromHostPath(loop.string()));
    EXPECT_FALSE(TargetLiesOnSources(CString(FromHostPath((root / "out").string())), {src}));
  }
}

}  // namespace
