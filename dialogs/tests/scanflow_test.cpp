// The scan journey through the windows: a machine whose two disks are the fixtures' NTFS and FAT
// images (each also a lettered drive), listed by the device selection with their sizes and file
// systems; a drive chosen with the mouse and scanned with the real deep scan to its end, its
// progress arriving in order; a second scan paused, resumed and stopped.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/diskimage.h"
#include "core/filetypetable.h"
#include "core/volumelist.h"
#include "deepscan/sectorsignature.h"
#include "deepscan/carvingconsumer.h"
#include "deepscan/deepscanstate.h"
#include "deepscan/deepscansettings.h"
#include "deepscan/devicediscovery.h"
#include "deepscan/diskimagescan.h"
#include "deepscan/liveresults.h"
#include "deepscan/progressdlg.h"
#include "deepscan/scanblockring.h"
#include "deepscan/scanreader.h"
#include "core/diskreader.h"
#include "dialogs/deepscansetdlg.h"
#include "dialogs/tests/mainwnd_fixture.h"
#include "parsefilesystem/exfat/exfatextents.h"
#include "parsefilesystem/parsefat/fatextentprovider.h"
#include "parsefilesystem/parsentfs/ntfsextents.h"
#include "platform/fileio.h"
#include "platform/userdirs.h"
#include "scanbase/scanhitstore.h"
#include "scansave/scansaveidx.h"
#include "scanbase/scanprogress.h"
#include "scanbase/scanrun.h"
#include "tests/fixtures/scriptfixture.h"

namespace mainwnd_test {
namespace {

namespace fs = std::filesystem;

uint64_t FileSectors(const std::string& p) {
  struct stat st{};
  return stat(p.c_str(), &st) == 0 ? uint64_t(st.st_size) / 512 : 0;
}

// The program's own English texts, so the screenshots read as a user sees them.
CString ProgramEnglishTexts() {
  std::ifstream in(fs::path(::kestrel_test::SourceDir()) / "resources/archive/Lang/English.txt");
  std::string line, all;
  while (std::getline(in, line)) all += line + "\r\n";
  return CString(std::string_view(all));
}

std::atomic<int> g_readDelayMs{0};
DWORD SlowReads(DWORD timeout, DWORD) {
  if (int ms = g_readDelayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return timeout;
}

class ScanJourney : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    const std::string ntfs = std::string(KESTREL_FIXTURE_DIR) + "/ntfs_small.img";
    const std::string fatDir = BuildScriptFixture("fatimages.sh", "fat_fixtures");
    if (!fs::exists(ntfs) || fatDir.empty()) GTEST_SKIP() << "fixture images missing";
    // The NTFS volume goes onto a 96 MiB disk, the FAT32 one is the 110 MiB image.
    fat_ = fatDir + "/fat32big.img";
    dir_ = regRoot_ + "/machine";
    fs::create_directories(dir_);
    ntfs_ = dir_ + "/ntfs.img";
    ASSERT_EQ(system(("cp --sparse=always '" + ntfs + "' '" + ntfs_ + "'").c_str()), 0);
    fs::resize_file(ntfs_, 96ull << 20);
    std::ofstream(dir_ + "/machine.json") << "{\"disks\":[{\"image\":\"" << ntfs_ << "\",\"model\":\"Fixture NTFS\"},"
                                          << "{\"image\":\"" << fat_ << "\",\"model\":\"Fixture FAT\",\"bus\":\"usb\"}],"
                                          << "\"drives\":[{\"letter\":\"E\",\"image\":\"" << ntfs_ << "\"},"
                                          << "{\"letter\":\"F\",\"image\":\"" << fat_ << "\"}]}";
    setenv("KESTREL_MACHINE", (dir_ + "/machine.json").c_str(), 1);
    SetUserDirsOverride(CString(std::string_view(dir_)));
    LoadSettingsForTest(u"Tesmur", u"Pro",
                        CString(DefaultVerCfg()) + u"Default-Key: 101\r\nDefault-ParseFileSys: 1\r\nDefault-ShowAllFile: 1\r\n",
                        CString(DefaultLang()) + ProgramEnglishTexts());
    SetDiscoveryDiskDelay(0);
    SetScanPauseStepMs(10);
    SetScanFinishingPauseMs(1);
    InitFileTypeTables();
    InitSectorSignatureMatcher();
    // The parsers' data extents, as the program installs them at start: a found file's data is
    // known where it lies.
    InitNtfsExtentProvider();
    InitFatExtentProvider();
    InitExfatExtentProvider();
    InstallCarvingConsumer();
    InstallScanResults();
    SetReadTimeoutHook(&SlowReads);
    Rec().answer = 0;  // no saved scan offered is taken, no save at the end
  }
  void TearDown() override {
    WaitForScanEnd(std::chrono::seconds(60));
    SetReadTimeoutHook(nullptr);
    g_readDelayMs = 0;
    unsetenv("KESTREL_MACHINE");
    SetUserDirsOverride(CString());
    MainWindowTest::TearDown();
    ClearVolumeList(AppVolumeList());
    FreeBlockHitLists();
  }
  // Pumps the window's messages (the scan threads send theirs) and notes every progress record.
  void PumpFor(std::chrono::milliseconds span, bool takeRecords = true) {
    const auto end = std::chrono::steady_clock::now() + span;
    do {
      PumpAll();
      ScanProgress rec;
      if (takeRecords && TakeScanProgress(rec)) records_.push_back(rec);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < end);
  }
  bool ScanThreadsDone() const { return WorkerThreadCount() == 0 && !ScanBlockRingExists(); }
  bool WaitForScanEnd(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      PumpFor(std::chrono::milliseconds(20));
      // A busy machine may not have run the scan thread yet: until it counts itself in, no
      // thread and no ring mean a scan about to start, not one over.
      if (ScanRunState.load() != kScanRunning && ScanThreadsDone()) return true;
    }
    return false;
  }
  CCtrlBase* ItemNamed(uint32_t groupTag, const CString& name) {
    CCtrlGroup* g = dlg_->m_devSel.m_devWnd.m_root.Group(groupTag);
    if (!g) return nullptr;
    for (auto& c : g->m_children)
      if (c->m_name == name) return c.get();
    return nullptr;
  }
  void ClickItem(CCtrlBase* item) {
    CDevWnd& host = dlg_->m_devSel.m_devWnd;
    const LPARAM at = MAKELPARAM(item->m_rect.left + 30, item->m_rect.top + 30);
    host.SendMessage(WM_MOUSEMOVE, 0, at);
    host.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, at);
    host.SendMessage(WM_LBUTTONUP, 0, at);
    PumpAll();
  }
  uint64_t LastDone() const {
    for (auto it = records_.rbegin(); it != records_.rend(); ++it)
      if (it->kind == kProgressSectorScan) return it->scan.sectorsDone;
    return 0;
  }
  // An edition whose device list offers the scan-settings box, with the box ready and no
  // settings given yet.
  static void OfferScanSettings() {
    LoadSettingsForTest(u"Tesmur", u"Pro",
                        CString(DefaultVerCfg()) +
                            u"Default-Key: 101\r\nDefault-ParseFileSys: 1\r\nDefault-ShowAllFile: 1\r\nDefault-SetParam: 1\r\n",
                        CString(DefaultLang()) + ProgramEnglishTexts());
    InitFileTypeTables();
    RegisterDeepScanSettingsTemplates();
    InstallDeepScanSettingsDialog();
    ScanSettingsValid.store(0);
  }
  std::string ntfs_, fat_, dir_;
  std::vector<ScanProgress> records_;
};

TEST_F(ScanJourney, ListChooseScanToTheEnd) {
  Open();
  dlg_->ShowDeviceSelection(1);
  PumpAll();
  ASSERT_TRUE(dlg_->m_devSel.IsWindowVisible());
  // Both disks and both drives, with their sizes and file systems.
  auto* e = static_cast<CCtrlPartInfo*>(ItemNamed(kTagDrives, u"\\\\.\\E:"));
  auto* f = static_cast<CCtrlPartInfo*>(ItemNamed(kTagDrives, u"\\\\.\\F:"));
  ASSERT_NE(e, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_GE(e->m_text.Find(u"(E: NTFS)"), 0) << e->m_text.ToUtf8();
  EXPECT_GE(f->m_text.Find(u"(F: FAT32)"), 0) << f->m_text.ToUtf8();
  EXPECT_EQ(e->m_sectorCount, FileSectors(ntfs_));
  EXPECT_EQ(f->m_sectorCount, FileSectors(fat_));
  auto* d0 = static_cast<CCtrlDiskInfo*>(ItemNamed(kTagDisks, u"\\\\.\\PhysicalDrive0"));
  auto* d1 = static_cast<CCtrlDiskInfo*>(ItemNamed(kTagDisks, u"\\\\.\\PhysicalDrive1"));
  ASSERT_NE(d0, nullptr);
  ASSERT_NE(d1, nullptr);
  EXPECT_EQ(d0->m_deviceSectors, FileSectors(ntfs_));
  EXPECT_EQ(d1->m_deviceSectors, FileSectors(fat_));
  EXPECT_GE(d1->m_model.Find(u"Fixture FAT"), 0);
  EXPECT_TRUE(Rec().boxes.empty());

  // The FAT drive, then Scan: the deep recovery of the whole drive starts at once.
  ClickItem(f);
  EXPECT_TRUE(f->m_selected);
  PumpAll();
  EXPECT_TRUE(SaveWindowPng(dlg_->m_hWnd, std::string(KESTREL_DIALOGS_SHOT_DIR) + "/device_selection.png"));
  // What the drive listing posted (a drive found) is no record of the scan.
  for (ScanProgress stale; TakeScanProgress(stale);) {
  }
  records_.clear();
  dlg_->m_devSel.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_DEVSEL_SCAN, BN_CLICKED), 0);
  EXPECT_FALSE(dlg_->m_devSel.IsWindowVisible());
  EXPECT_TRUE(dlg_->m_resultView.IsWindowVisible());
  EXPECT_EQ(ScanTarget().driveLetter, u'F');
  EXPECT_EQ(ScanTarget().operation, 1u);
  ASSERT_TRUE(WaitForScanEnd(std::chrono::seconds(120)));
  PumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(ScanRunState.load(), uint32_t(kScanInputDone));
  EXPECT_EQ(dlg_->m_resultView.m_layoutState, 3);

  // The preparation's records (texts, the parse of the drive's own file system) come first,
  // then one unbroken run of sector-scan records counting up over the drive, then the end
  // stage's records.
  ASSERT_FALSE(records_.empty());
  size_t first = records_.size(), last = 0;
  for (size_t i = 0; i < records_.size(); ++i) {
    if (records_[i].kind != kProgressSectorScan) continue;
    first = std::min(first, i);
    last = i;
  }
  ASSERT_LT(first, records_.size());
  uint64_t done = 0;
  size_t counted = 0;
  for (size_t i = first; i <= last; ++i) {
    const ScanProgress& r = records_[i];
    if (r.kind == kProgressText) continue;
    ASSERT_EQ(r.kind, uint32_t(kProgressSectorScan)) << "record " << i << " inside the sector scan";
    ++counted;
    EXPECT_GE(r.scan.sectorsDone, done);
    done = r.scan.sectorsDone;
    EXPECT_EQ(r.scan.sectorsTotal, FileSectors(fat_));
  }
  for (size_t i = 0; i < first; ++i) {
    EXPECT_TRUE(records_[i].kind == kProgressText || records_[i].kind == kProgressParse)
        << "record " << i << " of kind " << records_[i].kind << " before the sector scan";
  }
  EXPECT_LT(last + 1, records_.size()) << "no record of the end stage";
  // The mailbox keeps one record and drops what comes while it is full, so the last count seen
  // may fall short of the end; on a busy machine the scan's first record (nothing done yet) may
  // be the only one this test sees of a drive this small.
  if (counted > 1) EXPECT_GT(done, 0u);
  // The drive's files are in the results.
  VolumeListReadGuard guard(AppVolumeList());
  uint32_t files = 0;
  for (uint32_t s = 0; s < AppVolumeList().slotCount; ++s) files += AppVolumeList().slots[s].fileCount;
  EXPECT_GT(files, 0u);
  bool fatVolume = false;
  for (uint32_t s = 0; s < AppVolumeList().slotCount; ++s)
    fatVolume = fatVolume || AppVolumeList().slots[s].name.Find(u"(F: FAT32)") >= 0;
  EXPECT_TRUE(fatVolume);
}

// The places a page offers follow the mode chosen on the start menu, whatever was scanned
// before: a Formatted drive scan (whose operation wants a whole volume, and offers no folder)
// leaves the Deleted files and Deep recovery pages offering "A folder" and "Desktop" again.
TEST_F(ScanJourney, ThePlacesFollowTheChosenModeWhateverWasScannedBefore) {
  Open();
  CDevSelDlg& page = dlg_->m_devSel;
  auto openMode = [&](UINT tab) {
    dlg_->m_newMenu.SendMessage(WM_COMMAND, MAKEWPARAM(tab, BN_CLICKED), 0);
    dlg_->m_newMenu.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_MENU_START, BN_CLICKED), 0);
    PumpAll();
  };
  auto places = [&] {
    std::vector<uint32_t> tags;
    if (CCtrlGroup* g = page.m_devWnd.m_root.Group(kTagButtons))
      for (size_t k = 1; k < g->m_children.size(); ++k) tags.push_back(g->m_children[k]->m_tag);
    return tags;
  };
  auto back = [&] {
    page.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_DEVSEL_BACK, BN_CLICKED), LPARAM(page.m_btnBack.m_hWnd));
    PumpAll();
    ASSERT_TRUE(dlg_->m_newMenu.IsWindowVisible());
  };
  const std::vector<uint32_t> all = {kTagDesktop, kTagRecycleBin, kTagFolder, kTagSavedScan, kTagImage};
  const std::vector<uint32_t> wholeOnly = {kTagRecycleBin, kTagSavedScan, kTagImage};
  openMode(IDC_MENU_TAB_FIRST + 1);
  EXPECT_EQ(places(), all) << "a fresh Deleted files page";
  back();

  // A Formatted drive scan of drive E: to its end.
  openMode(IDC_MENU_TAB_FIRST + 2);
  EXPECT_EQ(page.RecoveryMode, 3u);
  EXPECT_EQ(places(), wholeOnly) << "the Formatted drive page";
  CCtrlBase* e = ItemNamed(kTagDrives, u"\\\\.\\E:");
  ASSERT_NE(e, nullptr);
  ClickItem(e);
  page.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_DEVSEL_SCAN, BN_CLICKED), 0);
  ASSERT_TRUE(dlg_->m_resultView.IsWindowVisible());
  EXPECT_EQ(ScanTarget().operation, 3u);

  // Back to the device page (the scan stopped: what it left is the same), Back to the start
  // menu.
  Rec().choice = 0;
  dlg_->m_resultView.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RESULT_BACK, BN_CLICKED), 0);
  ASSERT_TRUE(WaitForScanEnd(std::chrono::seconds(60)));
  PumpAll();
  ASSERT_TRUE(page.IsWindowVisible());
  EXPECT_EQ(places(), wholeOnly) << "the Formatted drive page, back from its results";
  back();
  ASSERT_EQ(ScanTarget().operation, 3u) << "what the last scan left";
  openMode(IDC_MENU_TAB_FIRST + 1);
  EXPECT_EQ(places(), all) << "Deleted files after a Formatted drive scan";
  back();
  openMode(IDC_MENU_TAB_FIRST);
  EXPECT_EQ(places(), all) << "Deep recovery after a Formatted drive scan";
  back();
  openMode(IDC_MENU_TAB_FIRST + 2);
  EXPECT_EQ(places(), wholeOnly) << "Formatted drive again";
}

// Disks and mounts that change while the program runs: the page shown again (Back from the
// results) or left open reads them again, and a disk that changed after its tile was drawn (the
// FAT disk swapped for an image of another size under its number) is never scanned as the tile
// showed it: the page says so and offers Refresh.
TEST_F(ScanJourney, TheDevicePageFollowsChangedDisksAndNeverScansOneWithAnotherSize) {
  const std::string other = dir_ + "/other.img";
  std::ofstream(other).close();
  fs::resize_file(other, 40ull << 20);
  const std::string machine = dir_ + "/machine.json";
  auto describe = [&](const std::string& secondDisk, bool thirdDisk) {
    std::ofstream(machine) << "{\"disks\":[{\"image\":\"" << ntfs_ << "\",\"model\":\"Fixture NTFS\"},"
                           << "{\"image\":\"" << secondDisk << "\",\"model\":\"Fixture FAT\",\"bus\":\"usb\"}"
                           << (thirdDisk ? ",{\"image\":\"" + other + "\",\"model\":\"Third disk\"}" : std::string())
                           << "],\"drives\":[{\"letter\":\"E\",\"image\":\"" << ntfs_ << "\"}]}";
  };
  Open();
  dlg_->ShowDeviceSelection(1);
  PumpAll();
  CDevSelDlg& page = dlg_->m_devSel;
  auto* d1 = static_cast<CCtrlDiskInfo*>(ItemNamed(kTagDisks, u"\\\\.\\PhysicalDrive1"));
  ASSERT_NE(d1, nullptr);
  ASSERT_EQ(d1->m_deviceSectors, FileSectors(fat_));
  ClickItem(d1);

  // Swapped under the page: Scan reads nothing; Cancel leaves the page as it is, Refresh
  // reads it again.
  describe(other, false);
  Rec().boxes.clear();
  Rec().answer = 0;
  const int refreshes = page.m_refreshCount;
  page.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_DEVSEL_SCAN, BN_CLICKED), 0);
  ASSERT_EQ(Rec().boxes.size(), 1u);
  EXPECT_GE(Rec().boxes[0].Find(u"changed"), 0) << Rec().boxes[0].ToUtf8();
  EXPECT_TRUE(page.IsWindowVisible());
  EXPECT_NE(ScanRunState.load(), uint32_t(kScanRunning));
  EXPECT_EQ(page.m_refreshCount, refreshes);
  Rec().answer = 1;
  page.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_DEVSEL_SCAN, BN_CLICKED), 0);
  PumpAll();
  EXPECT_EQ(page.m_refreshCount, refreshes + 1);
  EXPECT_NE(ScanRunState.load(), uint32_t(kScanRunning));
  d1 = static_cast<CCtrlDiskInfo*>(ItemNamed(kTagDisks, u"\\\\.\\PhysicalDrive1"));
  ASSERT_NE(d1, nullptr);
  EXPECT_EQ(d1->m_deviceSectors, FileSectors(other));
  EXPECT_EQ(ItemNamed(kTagDrives, u"\\\\.\\F:"), nullptr);

  // While the page shows, a disk that comes is on it within the watch's next look, read with no
  // box over the page, which changes in place: the disk chosen stays chosen. Nothing changed,
  // nothing is read again.
  Rec().answer = 0;
  page.SendMessage(WM_TIMER, kDeviceWatchTimer, 0);
  EXPECT_EQ(page.m_refreshCount, refreshes + 1);
  d1 = static_cast<CCtrlDiskInfo*>(ItemNamed(kTagDisks, u"\\\\.\\PhysicalDrive1"));
  ClickItem(d1);
  const int scrolled = page.m_devWnd.ScrollTop();
  static std::atomic<int> boxes{0};
  boxes = 0;
  SetProgressDlgFactory([](void*) -> ProgressDlgRunner* {
    ++boxes;
    return new HeadlessProgressRunner();
  });
  describe(other, true);
  page.SendMessage(WM_TIMER, kDeviceWatchTimer, 0);
  EXPECT_TRUE(page.QuietRefreshRunning() || page.m_refreshCount == refreshes + 2);
  WaitForDeviceDiscovery();
  PumpAll();
  SetProgressDlgFactory(nullptr);
  EXPECT_EQ(boxes.load(), 0) << "a box came over the page";
  EXPECT_EQ(page.m_refreshCount, refreshes + 2);
  EXPECT_FALSE(page.QuietRefreshRunning());
  EXPECT_NE(ItemNamed(kTagDisks, u"\\\\.\\PhysicalDrive2"), nullptr);
  d1 = static_cast<CCtrlDiskInfo*>(ItemNamed(kTagDisks, u"\\\\.\\PhysicalDrive1"));
  ASSERT_NE(d1, nullptr);
  EXPECT_EQ(page.m_devWnd.m_root.m_selectedId, d1->m_id);
  EXPECT_TRUE(d1->m_selected);
  EXPECT_EQ(page.m_devWnd.ScrollTop(), scrolled);

  // Back from the results to a machine that changed meanwhile: the page is read again.
  page.ShowWindow(SW_HIDE);
  page.m_shown = 0;
  dlg_->m_resultView.ShowResultView(1);
  describe(fat_, false);
  dlg_->m_resultView.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RESULT_BACK, BN_CLICKED), 0);
  PumpAll();
  EXPECT_TRUE(page.IsWindowVisible());
  EXPECT_EQ(page.m_refreshCount, refreshes + 3);
  EXPECT_EQ(ItemNamed(kTagDisks, u"\\\\.\\PhysicalDrive2"), nullptr);
  d1 = static_cast<CCtrlDiskInfo*>(ItemNamed(kTagDisks, u"\\\\.\\PhysicalDrive1"));
  ASSERT_NE(d1, nullptr);
  EXPECT_EQ(d1->m_deviceSectors, FileSectors(fat_));
}

std::vector<uint8_t> FileBytes(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

CString& ImageAnswer() {
  static CString answer;
  return answer;
}
bool AnswerImagePath(const CString&, CString& chosen) {
  chosen = ImageAnswer();
  return !chosen.IsEmpty();
}

// The disk-image edition: Scan asks where the image goes (a cancel starts nothing), then the
// scan copies the whole chosen disk into that file and says so at its end.
TEST_F(ScanJourney, PauseButtonCaptionsFitTheButton) {
  // The panel's pause button is 72 pixels wide; a caption wider than that loses its first and
  // last letters ("Continue scan" read "ontinue ...").
  Open();
  CScanProgressDlg& panel = dlg_->m_resultView.m_scanProgress;
  panel.ShowWindow(SW_SHOW);
  PumpAll();
  ASSERT_NE(panel.m_btnPause.m_pFont, nullptr);
  RECT r{};
  panel.m_btnPause.GetClientRect(&r);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, panel.m_btnPause.m_pFont->GetSafeHandle());
  for (const char16_t* key : {u"Pause", u"Continue", u"PauseScan", u"ContinueScan"}) {
    const CString text = GetLangStr(key);
    SIZE z{};
    ASSERT_TRUE(GetTextExtentPoint32W(dc, text.GetString(), text.GetLength(), &z));
    EXPECT_LE(z.cx, r.right - r.left - 4) << text.ToUtf8();
  }
  DeleteDC(dc);
}

TEST_F(ScanJourney, CloneEditionImagesTheChosenDisk) {
  LoadSettingsForTest(u"Tesmur", u"VuzuDazuv", CString(DefaultVerCfg()) + u"Default-Key: 101\r\n",
                      CString(DefaultLang()) + ProgramEnglishTexts());
  InstallDiskImageConsumer();
  SetProgramDirOverride(CString(std::string_view(dir_)));
  DiskImageServices sv;
  sv.saveAsDialog = &AnswerImagePath;
  SetDiskImageServices(sv);
  const std::string image = dir_ + "/Copy.QZD";
  Open();
  dlg_->ShowDeviceSelection(1);
  PumpAll();
  CCtrlBase* disk = ItemNamed(kTagDisks, u"\\\\.\\PhysicalDrive1");
  ASSERT_NE(disk, nullptr);
  ClickItem(disk);

  ImageAnswer() = CString();
  dlg_->m_devSel.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_DEVSEL_SCAN, BN_CLICKED), 0);
  ASSERT_EQ(Rec().boxes.size(), 1u);
  EXPECT_GE(Rec().boxes[0].Find(u"free to hold the disk image"), 0) << "the notice of the room the image needs";
  EXPECT_TRUE(dlg_->m_devSel.IsWindowVisible()) << "cancelled: no scan";
  EXPECT_EQ(WorkerThreadCount(), 0);

  ImageAnswer() = CString(std::string_view(image));
  dlg_->m_devSel.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_DEVSEL_SCAN, BN_CLICKED), 0);
  EXPECT_FALSE(dlg_->m_devSel.IsWindowVisible());
  EXPECT_EQ(GetDiskImagePath(), ImageAnswer());
  ASSERT_TRUE(WaitForScanEnd(std::chrono::seconds(120)));
  PumpFor(std::chrono::milliseconds(50));
  EXPECT_TRUE(FileBytes(image) == FileBytes(fat_)) << "the image is the disk byte for byte";
  ASSERT_FALSE(Rec().boxes.empty());
  EXPECT_EQ(Rec().boxes.back().Left(17), CString(u"Imaging complete.")) << Rec().boxes.back().ToUtf8();
  const std::vector<uint8_t> clone = FileBytes(dir_ + "/state/kestrel/ClonePath.txt");
  EXPECT_EQ(clone.size(), size_t(ImageAnswer().GetLength()) * 2);

  SetDiskImageServices(DiskImageServices());
  SetProgramDirOverride(CString());
}

// The scan-parameters box asks for the settings at the scan start: the range typed there is the
// range scanned, and the file types cleared there are cleared for the scan.
TEST_F(ScanJourney, SettingsAskedAtTheStartNarrowTheScan) {
  OfferScanSettings();
  Open();
  dlg_->ShowDeviceSelection(1);
  PumpAll();
  CDevSelDlg& sel = dlg_->m_devSel;
  ASSERT_TRUE(sel.m_chkParam.IsWindowVisible());
  const size_t boxes = Rec().boxes.size();
  sel.m_chkParam.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  sel.m_chkParam.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  PumpAll();
  EXPECT_EQ(AskScanSettings.load(), 1u);
  // The box's meaning is a help line, never a box that takes the next click.
  EXPECT_EQ(Rec().boxes.size(), boxes);
  EXPECT_TRUE(sel.m_lines[1].IsWindowVisible());
  EXPECT_EQ(sel.m_lines[1].m_text, GetLangStr(u"ClickScanSetParam"));
  // The two lines stand between the panel and the button row, the panel ending just above
  // them.
  const auto inPage = [&](CWnd& w) {
    RECT r{};
    w.GetWindowRect(&r);
    sel.ScreenToClient(&r);
    return r;
  };
  EXPECT_LE(inPage(sel.m_devWnd).bottom, inPage(sel.m_lines[0]).top);
  EXPECT_GE(inPage(sel.m_devWnd).bottom, inPage(sel.m_lines[0]).top - 12);
  EXPECT_LT(inPage(sel.m_lines[0]).bottom, inPage(sel.m_lines[1]).top + 1);
  EXPECT_LE(inPage(sel.m_lines[1]).bottom, inPage(sel.m_btnScan).top);
  ClickItem(ItemNamed(kTagDrives, u"\\\\.\\F:"));
  // Reads that take a little while spread the reader's records out, so the mailbox (one record,
  // later ones dropped while it is full) hands this test some of the sector scan's.
  g_readDelayMs = 20;

  // The dialog is modal: a timer of the main window fills it in once it shows.
  static int32_t cleared;
  static bool filled;
  cleared = 0;
  filled = false;
  UseVirtualMessageClock(false);
  ::SetTimer(dlg_->m_hWnd, 0x7778, 10, [](HWND hwnd, UINT, UINT_PTR id, DWORD) {
    auto* d = dynamic_cast<CDeepScanSetDlg*>(CWnd::FromHandlePermanent(GetActiveWindow()));
    if (!d || filled) return;
    ::KillTimer(hwnd, id);
    filled = true;
    d->m_general.m_edits[0].SetWindowText(u"2048");
    d->m_general.m_edits[1].SetWindowText(u"20480");
    d->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_DSS_TAB_FILES, BN_CLICKED), 0);
    CFileFormatTreeCtrl& tree = d->m_files.m_tree;
    HTREEITEM photos = tree.FindItem(DWORD_PTR(7));
    cleared = 7;
    tree.ToggleItem(photos);
    d->SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  });
  sel.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_DEVSEL_SCAN, BN_CLICKED), 0);
  UseVirtualMessageClock(true);
  ::KillTimer(dlg_->m_hWnd, 0x7778);
  ASSERT_TRUE(filled);
  EXPECT_FALSE(sel.IsWindowVisible());
  EXPECT_EQ(ScanTarget().firstLba, 2048u);
  EXPECT_EQ(ScanTarget().sectorCount, 20480u);
  EXPECT_EQ(DeepScanSettingsRecord().scanCount, 20480u);
  EXPECT_EQ(FileTypeTable().categories[size_t(cleared)].checkState, 0);
  for (int32_t t : FileTypeTable().categories[size_t(cleared)].typeIds) EXPECT_EQ(FileTypeTable().types[size_t(t)].enabled, 0);
  ASSERT_TRUE(WaitForScanEnd(std::chrono::seconds(120)));
  bool sawScan = false;
  for (const ScanProgress& r : records_) {
    if (r.kind != kProgressSectorScan) continue;
    sawScan = true;
    EXPECT_EQ(r.scan.sectorsTotal, 20480u);
  }
  EXPECT_TRUE(sawScan);
  AskScanSettings.store(0);
  InitFileTypeTables();
}

// The settings' caption x and Esc close them as Cancel: no scan starts and the last target
// stays. Its "Scan with defaults" scans (as OK does, above).
TEST_F(ScanJourney, SettingsClosedByTheirXOrEscStartNoScan) {
  OfferScanSettings();
  AskScanSettings.store(1);
  Open();
  dlg_->ShowDeviceSelection(1);
  PumpAll();
  CDevSelDlg& sel = dlg_->m_devSel;
  ClickItem(ItemNamed(kTagDrives, u"\\\\.\\F:"));
  const VolumeContext before = CopyScanTarget();
  // How the dialog is answered, once it shows; what RunDeepScanSettingsDialog gives for it.
  static std::string how;
  static bool answered;
  static int ticksAfter;
  const struct {
    const char* how;
    ScanSettingsAnswer want;
  } cases[] = {{"x", ScanSettingsAnswer::kNoScan},
               {"esc", ScanSettingsAnswer::kNoScan},
               {"defaults", ScanSettingsAnswer::kDefaults}};
  UseVirtualMessageClock(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    how = c.how;
    answered = false;
    ticksAfter = 0;
    ::SetTimer(dlg_->m_hWnd, 0x7779, 10, [](HWND, UINT, UINT_PTR, DWORD) {
      auto* d = dynamic_cast<CDeepScanSetDlg*>(CWnd::FromHandlePermanent(GetActiveWindow()));
      if (!d || !d->IsWindowVisible()) return;
      if (answered) {
        // Still open long after its answer: the answer was lost; end it so the test can say so.
        if (++ticksAfter > 300) d->EndDialog(IDABORT);
        return;
      }
      answered = true;
      // A real click (press and release) at the middle of a button, or a real key.
      auto click = [](CWnd& b) {
        RECT r{};
        b.GetWindowRect(&r);
        const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
        InjectMouseMove(x, y);
        InjectMouseButton(0, true, x, y);
        InjectMouseButton(0, false, x, y);
      };
      if (how == "x") click(d->m_btnClose);
      else if (how == "esc") InjectKeyPress(VK_ESCAPE, 0x1B);
      else click(d->m_btnScanDefaults);
    });
    if (c.want == ScanSettingsAnswer::kNoScan) {
      sel.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_DEVSEL_SCAN, BN_CLICKED), 0);
      ::KillTimer(dlg_->m_hWnd, 0x7779);
      ASSERT_TRUE(answered);
      EXPECT_TRUE(sel.IsWindowVisible()) << "the device selection stays";
      EXPECT_EQ(WorkerThreadCount(), 0u);
      EXPECT_NE(ScanRunState.load(), uint32_t(kScanRunning));
      EXPECT_EQ(ScanTarget().devicePath, before.devicePath);
      EXPECT_EQ(ScanTarget().sectorCount, before.sectorCount);
    } else {
      DeepScanSettings values;
      values.scanCount = 1000;
      EXPECT_EQ(RunDeepScanSettingsDialog(values), c.want);
      ::KillTimer(dlg_->m_hWnd, 0x7779);
      EXPECT_TRUE(answered);
    }
  }
  UseVirtualMessageClock(true);
  AskScanSettings.store(0);
}

TEST_F(ScanJourney, PauseResumeStop) {
  // A disk of 2 GiB (sparse): the stop must come while reading still has far to go, even when a
  // loaded machine makes every wait below long.
  fs::resize_file(ntfs_, 2048ull << 20);
  Open();
  dlg_->ShowDeviceSelection(1);
  PumpAll();
  CCtrlBase* disk = ItemNamed(kTagDisks, u"\\\\.\\PhysicalDrive0");
  ASSERT_NE(disk, nullptr);
  g_readDelayMs = 40;  // each chunk of a block waits: a block takes over 300 ms
  ClickItem(disk);
  dlg_->m_devSel.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_DEVSEL_SCAN, BN_CLICKED), 0);
  // Running: the done count moves.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (LastDone() == 0 && std::chrono::steady_clock::now() < until) PumpFor(std::chrono::milliseconds(20));
  ASSERT_GT(LastDone(), 0u);
  ASSERT_EQ(dlg_->m_resultView.m_scanProgress.PauseScan(), 1);
  EXPECT_EQ(ScanRunState.load(), uint32_t(kScanPaused));
  // The reader holds: once the block in hand and the ring are through, nothing more is read.
  // A loaded machine may take longer to finish the block in hand: wait until the count rests.
  uint64_t held = LastDone();
  const auto rest = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    held = LastDone();
    PumpFor(std::chrono::milliseconds(600));
  } while (LastDone() != held && std::chrono::steady_clock::now() < rest);
  EXPECT_EQ(LastDone(), held);
  EXPECT_LT(held, FileSectors(ntfs_));
  EXPECT_EQ(dlg_->m_resultView.m_scanProgress.PauseScan(), 0);  // already paused: not ours to resume
  // Save while paused: the scan state goes into a data file and the index in the user's data
  // folder, and the user's pause stays.
  CScanProgressDlg& progress = dlg_->m_resultView.m_scanProgress;
  progress.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SCANPROG_SAVE, BN_CLICKED), LPARAM(progress.m_btnSave.m_hWnd));
  ASSERT_FALSE(Rec().boxes.empty());
  std::vector<ScanSaveEntry> saved;
  ASSERT_TRUE(LoadScanSaveIndex(saved));
  ASSERT_EQ(saved.size(), 1u);
  // The message says which file holds it.
  EXPECT_EQ(Rec().boxes.back(), FormatCString(GetLangStr(u"SaveScanOKIn").View(), EntryText(saved[0].dataPath)));
  EXPECT_TRUE(fs::exists(EntryText(saved[0].dataPath).ToUtf8()));
  EXPECT_EQ(EntryText(saved[0].devicePath), CString(u"\\\\.\\PhysicalDrive0"));
  EXPECT_EQ(ScanRunState.load(), uint32_t(kScanPaused));
  EXPECT_TRUE(fs::exists(dir_ + "/data/kestrel/ScanSave/ScanSave.idx"));
  dlg_->m_resultView.m_scanProgress.ResumeScan();
  EXPECT_EQ(ScanRunState.load(), uint32_t(kScanRunning));
  // Reading goes on; on a loaded machine the next count may take a while to arrive.
  const auto moved = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (LastDone() == held && std::chrono::steady_clock::now() < moved) PumpFor(std::chrono::milliseconds(20));
  EXPECT_GT(LastDone(), held);
  // The progress panel shows the running scan: its 200 ms tick takes the records now.
  CScanProgressDlg& panel = dlg_->m_resultView.m_scanProgress;
  EXPECT_TRUE(panel.IsWindowVisible());
  // It shows the next record the reader posts, which a loaded machine may take a while to send.
  const auto shown = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    AdvanceVirtualMessageClock(200);
    PumpFor(std::chrono::milliseconds(150), false);
  } while (panel.m_line2.m_text.Find(u"Scanned") < 0 && std::chrono::steady_clock::now() < shown);
  EXPECT_GT(int(panel.m_bar.SendMessage(PBM_GETPOS)), 0);
  EXPECT_GE(panel.m_line2.m_text.Find(u"Scanned"), 0) << panel.m_line2.m_text.ToUtf8();
  EXPECT_TRUE(SaveWindowPng(dlg_->m_hWnd, std::string(KESTREL_DIALOGS_SHOT_DIR) + "/scan_running.png"));
  // Stop: the scan ends before the end of the disk and every scan thread leaves.
  ScanRunState.store(kScanStopped);
  ASSERT_TRUE(WaitForScanEnd(std::chrono::seconds(60)));
  EXPECT_LT(LastDone(), FileSectors(ntfs_));
  EXPECT_EQ(WorkerThreadCount(), 0);
}

// The counts of a real scan agree at a pause. The disk holds the FAT32 fixture, whose deleted
// PHOTO.JPG begins with a JPEG signature, and past the volume a photo that only its signature
// finds. Paused once the scan has read past both and the blocks in hand are through, the panel
// counts what the row of the files found by signature lists (the photo), not every signature the
// scan met: with "Remove duplicate files" on, PHOTO.JPG is listed among the volume's deleted
// files only.
TEST_F(ScanJourney, CountsAgreeAtAPause) {
  const std::string disk = dir_ + "/counts.img";
  ASSERT_EQ(system(("cp --sparse=always '" + fat_ + "' '" + disk + "'").c_str()), 0);
  fs::resize_file(disk, 512ull << 20);
  const std::vector<uint8_t> photo =
      FileBytes((fs::path(::kestrel_test::SourceDir()) / "tests/fixtures/carvesamples/photo_plain.jpg").string());
  ASSERT_FALSE(photo.empty());
  {
    std::fstream f(disk, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(112) << 20);  // the volume ends at 110 MiB
    f.write(reinterpret_cast<const char*>(photo.data()), std::streamsize(photo.size()));
    ASSERT_TRUE(f.good());
  }
  std::ofstream(dir_ + "/machine.json") << "{\"disks\":[{\"image\":\"" << disk << "\",\"model\":\"Fixture counts\"}],"
                                        << "\"drives\":[{\"letter\":\"F\",\"image\":\"" << disk << "\"}]}";
  DeepScanSettingsRecord().showWhileScanning = 1;  // the results are listed as the scan finds them
  DeepScanSettingsRecord().removeDuplicates = 1;
  ScanSettingsValid.store(1);  // the settings above are the user's, not defaults for a first scan
  Open();
  dlg_->ShowDeviceSelection(1);
  PumpAll();
  CCtrlBase* item = ItemNamed(kTagDisks, u"\\\\.\\PhysicalDrive0");
  ASSERT_NE(item, nullptr);
  g_readDelayMs = 20;
  ClickItem(item);
  dlg_->m_devSel.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_DEVSEL_SCAN, BN_CLICKED), 0);
  // The panel's own ticks take the records: it says how far the scan has read.
  CScanProgressDlg& panel = dlg_->m_resultView.m_scanProgress;
  const CString scanned = GetLangStr(u"ScanRange") + u": ";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (NumberAfter(panel.m_line2.m_text, scanned) < 128 && std::chrono::steady_clock::now() < until) {
    AdvanceVirtualMessageClock(200);
    PumpFor(std::chrono::milliseconds(20), false);
  }
  ASSERT_GE(NumberAfter(panel.m_line2.m_text, scanned), 128) << panel.m_line2.m_text.ToUtf8();
  ASSERT_EQ(panel.PauseScan(), 1);
  // The blocks the reader handed over before the pause are handled: their files reach the rows.
  const auto handled = [] {
    const uint8_t* states = BlockStateBytes();
    return states == nullptr ? 0 : std::count(states, states + BlockStateCount(), uint8_t(kBlockHandled));
  };
  const auto rest = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  long before = -1;
  while (handled() != before && std::chrono::steady_clock::now() < rest) {
    before = handled();
    PumpFor(std::chrono::milliseconds(600), false);
  }
  AdvanceVirtualMessageClock(200);
  PumpAll();

  const CString found = GetLangStr(u"FindFile");
  const long row = TreeRootCount(dlg_->m_resultView, found);
  EXPECT_EQ(NumberAfter(panel.m_line2.m_text, found + u": "), row) << panel.m_line2.m_text.ToUtf8();
  EXPECT_EQ(row, long(GetVolumeSlotFileCount(AppVolumeList(), kFindFileSlot)));
  EXPECT_GE(row, 1) << "the photo past the volume";
  EXPECT_GT(panel.m_lastScanRecord.scan.filesFound, uint32_t(row)) << "the scan met PHOTO.JPG's signature as well";
  EXPECT_GE(TreeRootCount(dlg_->m_resultView, GetLangStr(u"DelFile")), 1) << "PHOTO.JPG among the deleted files";
  EXPECT_EQ(panel.m_line1.m_text, GetLangStr(u"ScanPaused"));
  UpdateAllWindows();
  EXPECT_TRUE(SaveWindowPng(dlg_->m_hWnd, std::string(KESTREL_DIALOGS_SHOT_DIR) + "/scan_counts_real.png"));
  ScanRunState.store(kScanStopped);
  ASSERT_TRUE(WaitForScanEnd(std::chrono::seconds(60)));
  DeepScanSettingsRecord().removeDuplicates = 0;
}

// Runs a shell script; true when it ended with 0.
bool RunScript(const std::string& script) {
  std::string quoted;
  for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return system(("sh -c '" + quoted + "'").c_str()) == 0;
}

// A USB stick that nobody mounted (an image attached as a disk with no drive) is offered in the
// Deleted files mode beside a mounted drive, named by its label and file system, and scanned for
// its deleted files; the mounted drive shows where it is mounted. The USB mode offers the stick's
// volume as well.
TEST_F(ScanJourney, AnUnmountedStickIsOfferedAndScannedForDeletedFiles) {
  const std::string fatDir = BuildScriptFixture("fatimages.sh", "fat_fixtures");
  const std::string stick = dir_ + "/stick.img", mount = dir_ + "/media/fixture";
  fs::create_directories(mount);
  // The FAT32 fixture as the first partition of a stick, where formatting tools put it.
  ASSERT_TRUE(RunScript("set -e; truncate -s 64M '" + stick +
                        "'; printf 'label: dos\\nlabel-id: 0x4b455321\\nstart=2048,size=98304,type=c\\n' | "
                        "sfdisk -q --no-reread --no-tell-kernel '" + stick + "'; dd if='" + fatDir +
                        "/fat32.img' of='" + stick + "' bs=512 seek=2048 conv=notrunc,sparse status=none"));
  std::ofstream(dir_ + "/machine.json") << "{\"disks\":[{\"image\":\"" << ntfs_ << "\",\"model\":\"Fixture NTFS\"},"
                                        << "{\"image\":\"" << stick << "\",\"model\":\"Stick\",\"bus\":\"usb\","
                                        << "\"removable\":true}],"
                                        << "\"drives\":[{\"letter\":\"E\",\"image\":\"" << ntfs_ << "\",\"mount\":\""
                                        << mount << "\"}]}";
  const CString volume = VolumePathWithoutLetter(1, 2048);
  Open();
  for (const uint32_t mode : {4u, 2u}) {  // USB stick or card, then Deleted files
    SCOPED_TRACE(mode);
    dlg_->ShowDeviceSelection(mode);
    PumpAll();
    EXPECT_TRUE(Rec().boxes.empty()) << Rec().boxes.front().ToUtf8();
    auto* item = static_cast<CCtrlPartInfo*>(ItemNamed(kTagDrives, volume));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->m_text, CString(u"KESTREL32 (FAT32)"));
    EXPECT_TRUE(item->m_mountPoint.IsEmpty());
    EXPECT_NE(item->m_freeSectors, kUnknownFreeSectors);  // its allocation table was read
    auto* e = static_cast<CCtrlPartInfo*>(ItemNamed(kTagDrives, u"\\\\.\\E:"));
    if (mode == 4) {
      EXPECT_EQ(e, nullptr);  // a fixed disk's drive is no USB stick
      continue;
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_mountPoint, CString(std::string_view(mount)));
  }
  auto* item = ItemNamed(kTagDrives, volume);
  ClickItem(item);
  UpdateAllWindows();
  EXPECT_TRUE(SaveWindowPng(dlg_->m_hWnd, std::string(KESTREL_DIALOGS_SHOT_DIR) + "/device_selection_unmounted.png"));
  // The mount point is drawn after the drive's name: grey text where the name's line ends.
  auto* e = static_cast<CCtrlPartInfo*>(ItemNamed(kTagDrives, u"\\\\.\\E:"));
  bool grey = false;
  for (int x = e->m_rect.right - 70; x < e->m_rect.right - 6 && !grey; ++x)
    for (int y = e->m_rect.top + 4; y < e->m_rect.top + 18 && !grey; ++y) {
      POINT pt{x, y};
      ClientToScreen(dlg_->m_devSel.m_devWnd.m_hWnd, &pt);
      ScreenToClient(dlg_->m_hWnd, &pt);
      const COLORREF c = GetWindowPixel(dlg_->m_hWnd, pt.x, pt.y);
      grey = GetRValue(c) == GetGValue(c) && GetGValue(c) == GetBValue(c) && GetRValue(c) < 0xC0;
    }
  EXPECT_TRUE(grey) << "no mount point after the drive's name";

  dlg_->m_devSel.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_DEVSEL_SCAN, BN_CLICKED), 0);
  EXPECT_EQ(ScanTarget().volumePath, volume);
  EXPECT_EQ(ScanTarget().devicePath, CString(u"\\\\.\\PhysicalDrive1"));
  EXPECT_EQ(ScanTarget().operation, 2u);  // the deleted-files operation, not a whole deep scan
  ASSERT_TRUE(WaitForScanEnd(std::chrono::seconds(120)));
  PumpFor(std::chrono::milliseconds(50));
  // The volume's deleted files (DELME.TXT and "Deleted long name.bin" among them) are listed
  // under the stick's own name.
  EXPECT_GE(TreeRootCount(dlg_->m_resultView, u"KESTREL32 " + GetLangStr(u"DelFile")), 2);
  UpdateAllWindows();
  EXPECT_TRUE(SaveWindowPng(dlg_->m_hWnd, std::string(KESTREL_DIALOGS_SHOT_DIR) + "/unmounted_stick_scanned.png"));
}

// The files found by their signatures are listed while the first scan runs, as the scan finds
// them, and not only at its end: a disk holding an unmounted FAT32 stick of pictures (whose
// files the scan parses too) is paused once the scan has read past the stick, and the row of
// the files found by signature counts each picture.
TEST_F(ScanJourney, SignatureFindsAreListedWhileTheFirstScanRuns) {
  const std::string disk = dir_ + "/pictures.img", pics = dir_ + "/pics";
  const std::string samples = (fs::path(::kestrel_test::SourceDir()) / "tests/fixtures").string();
  const char* pictures[] = {"carvesamples/photo_plain.jpg", "carvesamples/photo_exif.jpg", "pictures/quad.png",
                            "pictures/quad.gif", "pictures/quad.bmp"};
  std::string copy;
  for (const char* p : pictures) copy += "mcopy -m -i '" + pics + "' '" + samples + "/" + p + "' ::/; ";
  ASSERT_TRUE(RunScript("set -e; " + std::string("export SOURCE_DATE_EPOCH=1577934245 MTOOLS_SKIP_CHECK=1; ") +
                        "truncate -s 40M '" + pics + "'; mkfs.vfat --invariant -F 32 -n CAMERA '" + pics +
                        "' >/dev/null; " + copy + "truncate -s 2G '" + disk +
                        "'; printf 'label: dos\\nlabel-id: 0x4b455322\\nstart=2048,size=81920,type=c\\n' | "
                        "sfdisk -q --no-reread --no-tell-kernel '" + disk + "'; dd if='" + pics + "' of='" + disk +
                        "' bs=512 seek=2048 conv=notrunc,sparse status=none"));
  std::ofstream(dir_ + "/machine.json") << "{\"disks\":[{\"image\":\"" << disk << "\",\"model\":\"Camera card\"}]}";
  DeepScanSettingsRecord().showWhileScanning = 1;
  DeepScanSettingsRecord().removeDuplicates = 0;
  Open();
  dlg_->ShowDeviceSelection(1);
  PumpAll();
  CCtrlBase* item = ItemNamed(kTagDisks, u"\\\\.\\PhysicalDrive0");
  ASSERT_NE(item, nullptr);
  g_readDelayMs = 20;
  ClickItem(item);
  dlg_->m_devSel.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_DEVSEL_SCAN, BN_CLICKED), 0);
  CScanProgressDlg& panel = dlg_->m_resultView.m_scanProgress;
  const CString scanned = GetLangStr(u"ScanRange") + u": ";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (NumberAfter(panel.m_line2.m_text, scanned) < 96 && std::chrono::steady_clock::now() < until) {
    AdvanceVirtualMessageClock(200);
    PumpFor(std::chrono::milliseconds(20), false);
  }
  ASSERT_GE(NumberAfter(panel.m_line2.m_text, scanned), 96) << panel.m_line2.m_text.ToUtf8();
  ASSERT_EQ(panel.PauseScan(), 1);
  const auto handled = [] {
    const uint8_t* states = BlockStateBytes();
    return states == nullptr ? 0 : std::count(states, states + BlockStateCount(), uint8_t(kBlockHandled));
  };
  const auto rest = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  long before = -1;
  while (handled() != before && std::chrono::steady_clock::now() < rest) {
    before = handled();
    PumpFor(std::chrono::milliseconds(600), false);
  }
  AdvanceVirtualMessageClock(200);
  PumpAll();
  EXPECT_EQ(ScanRunState.load(), uint32_t(kScanPaused)) << "the scan is still to go on";
  const long row = TreeRootCount(dlg_->m_resultView, GetLangStr(u"FindFile"));
  EXPECT_EQ(row, long(std::size(pictures)));
  EXPECT_EQ(row, long(GetVolumeSlotFileCount(AppVolumeList(), kFindFileSlot)));
  EXPECT_EQ(NumberAfter(panel.m_line2.m_text, GetLangStr(u"FindFile") + u": "), row) << panel.m_line2.m_text.ToUtf8();
  UpdateAllWindows();
  EXPECT_TRUE(SaveWindowPng(dlg_->m_hWnd, std::string(KESTREL_DIALOGS_SHOT_DIR) + "/signature_finds_while_scanning.png"));
  ScanRunState.store(kScanStopped);
  ASSERT_TRUE(WaitForScanEnd(std::chrono::seconds(60)));
}

}  // namespace
}  // namespace mainwnd_test
