// The main window driven by keys alone: Tab and Shift+Tab walk every control of the shown page
// with the focus framed, the arrows move within the modes and the device tiles, Return starts
// the chosen mode and scans the chosen tile, Escape goes back, and the caption buttons never
// take the focus. Each step's picture goes to the build folder (keys_*.png).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/filetypetable.h"
#include "core/volumecontext.h"
#include "deepscan/carvingconsumer.h"
#include "deepscan/devicediscovery.h"
#include "deepscan/liveresults.h"
#include "deepscan/scanblockring.h"
#include "deepscan/scanreader.h"
#include "deepscan/sectorsignature.h"
#include "parsefilesystem/parsefat/fatextentprovider.h"
#include "results/resultview.h"
#include "scanbase/scanhitstore.h"
#include "dialogs/tests/mainwnd_fixture.h"
#include "platform/userdirs.h"
#include "scanbase/scanrun.h"
#include "tests/fixtures/scriptfixture.h"

namespace mainwnd_test {
namespace {

namespace fs = std::filesystem;

class KeysAlone : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    const std::string fatDir = BuildScriptFixture("fatimages.sh", "fat_fixtures");
    if (fatDir.empty()) GTEST_SKIP() << "fixture images missing";
    // Two drives of one small FAT16 image and its disk: the tiles to choose between.
    const std::string img = fatDir + "/fat16small.img";
    if (!fs::exists(img)) GTEST_SKIP() << "fixture image missing";
    dir_ = regRoot_ + "/machine";
    fs::create_directories(dir_);
    std::ofstream(dir_ + "/machine.json") << "{\"disks\":[{\"image\":\"" << img << "\",\"model\":\"Fixture FAT\"}],"
                                          << "\"drives\":[{\"letter\":\"E\",\"image\":\"" << img << "\"},"
                                          << "{\"letter\":\"F\",\"image\":\"" << img << "\"}]}";
    setenv("KESTREL_MACHINE", (dir_ + "/machine.json").c_str(), 1);
    SetUserDirsOverride(CString(std::string_view(dir_)));
    LoadSettingsForTest(u"Tesmur", u"Pro", CString(DefaultVerCfg()) + u"Default-Key: 101\r\nDefault-ParseFileSys: 1\r\nDefault-ShowAllFile: 1\r\n",
                        CString(DefaultLang()) + ShippedEnglishTable());
    BaseCfgTable().Set(u"language:", u"English");
    SetDiscoveryDiskDelay(0);
    SetScanPauseStepMs(10);
    SetScanFinishingPauseMs(1);
    InitFileTypeTables();
    InitSectorSignatureMatcher();
    InitFatExtentProvider();
    InstallCarvingConsumer();
    InstallScanResults();
    Rec().answer = 0;
  }
  void TearDown() override {
    if (ScanRunState.load() == kScanRunning) ScanRunState.store(kScanStopped);
    WaitForScanEnd();
    unsetenv("KESTREL_MACHINE");
    SetUserDirsOverride(CString());
    MainWindowTest::TearDown();
    ClearVolumeList(AppVolumeList());
    FreeBlockHitLists();
  }
  // Handles the window's messages (the scan threads send theirs) until the scan is over.
  static bool WaitForScanEnd() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < end) {
      PumpKeys();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // Until the scan thread counts itself in, no thread and no ring mean a scan about to start.
      if (ScanRunState.load() != kScanRunning && WorkerThreadCount() == 0 && !ScanBlockRingExists()) {
        PumpKeys();
        return true;
      }
    }
    return false;
  }
  // A key pressed and its messages handled as the program's loop handles them.
  static void Press(UINT vk, bool shift = false) {
    if (shift) InjectKey(VK_SHIFT, true);
    InjectKeyPress(vk);
    if (shift) InjectKey(VK_SHIFT, false);
    PumpKeys();
  }
  static void PumpKeys() {
    MSG m;
    for (int guard = 0; guard < 100000 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); ++guard) {
      if (!AfxPreTranslateMessage(&m)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
    }
  }
  // Whether the window's focus frame shows: the blue line just inside its edges, the white one
  // inside that.
  static bool FocusFramed(HWND h) {
    RECT r{};
    ::GetClientRect(h, &r);
    UpdateAllWindows();
    return GetWindowPixel(h, 1, r.bottom / 2) == kSkinFocusColor && GetWindowPixel(h, r.right / 2, 1) == kSkinFocusColor &&
           GetWindowPixel(h, r.right - 2, r.bottom / 2) == kSkinFocusColor && GetWindowPixel(h, 2, r.bottom / 2) == kSkinFocusInner;
  }
  bool IsCaptionButton(HWND h) const {
    for (CWnd* b : {&dlg_->m_btnClose, &dlg_->m_btnMax, &dlg_->m_btnMin, &dlg_->m_btnMenu}) {
      if (b->m_hWnd == h) return true;
    }
    return false;
  }
  // The windows Tab visits from the focus until it comes back to where it started (at most 40).
  std::vector<HWND> TabRound(bool shift = false) {
    std::vector<HWND> seen;
    const HWND start = ::GetFocus();
    for (int i = 0; i < 40; ++i) {
      Press(VK_TAB, shift);
      seen.push_back(::GetFocus());
      if (seen.back() == start) break;
    }
    return seen;
  }
  void Shot(const char* name) {
    UpdateAllWindows();
    EXPECT_TRUE(SaveWindowPng(dlg_->m_hWnd, std::string(KESTREL_DIALOGS_SHOT_DIR) + "/" + name));
  }
  CCtrlBase* Tile(const CString& name) {
    CCtrlGroup* g = dlg_->m_devSel.m_devWnd.m_root.Group(kTagDrives);
    if (!g) return nullptr;
    for (auto& c : g->m_children)
      if (c->m_name == name) return c.get();
    return nullptr;
  }
  bool TileFramed(const CCtrlBase* tile) {
    UpdateAllWindows();
    HWND host = dlg_->m_devSel.m_devWnd.m_hWnd;
    const RECT& r = tile->m_rect;
    return GetWindowPixel(host, r.left + 1, (r.top + r.bottom) / 2) == kSkinFocusColor &&
           GetWindowPixel(host, (r.left + r.right) / 2, r.bottom - 2) == kSkinFocusColor;
  }
  std::string dir_;
};

TEST_F(KeysAlone, TheStartMenuIsWalkedAndItsModeStartedByKeys) {
  Open();
  CVorMenuDlg& menu = dlg_->m_newMenu;
  ASSERT_TRUE(menu.IsWindowVisible());
  // The chosen mode has the focus from the start, and it is seen.
  ASSERT_EQ(::GetFocus(), menu.m_tabs[0].m_hWnd);
  EXPECT_TRUE(FocusFramed(menu.m_tabs[0].m_hWnd));
  // The arrows move the choice with the focus, round the column.
  const struct {
    UINT key;
    int tab;
  } arrows[] = {{VK_DOWN, 1}, {VK_DOWN, 2}, {VK_UP, 1}, {VK_UP, 0}, {VK_UP, 5}, {VK_DOWN, 0}, {VK_DOWN, 1}, {VK_DOWN, 2}};
  for (const auto& a : arrows) {
    Press(a.key);
    EXPECT_EQ(::GetFocus(), menu.m_tabs[a.tab].m_hWnd) << a.tab;
    EXPECT_EQ(menu.SelectedTab(), IDC_MENU_TAB_FIRST + UINT(a.tab));
  }
  EXPECT_TRUE(FocusFramed(menu.m_tabs[2].m_hWnd));
  EXPECT_FALSE(FocusFramed(menu.m_tabs[1].m_hWnd));
  Shot("keys_start_menu.png");

  // Tab goes round every control of the page once: the chosen tab (no other), the start and
  // tutorial buttons, the website and menu buttons; never a caption button. Shift+Tab goes the
  // same way back.
  const std::vector<HWND> round = TabRound();
  ASSERT_FALSE(round.empty());
  EXPECT_EQ(round.back(), menu.m_tabs[2].m_hWnd) << "Tab did not come back to the chosen mode";
  const std::vector<HWND> want = {menu.m_btnStart.m_hWnd, menu.m_btnTutorial.m_hWnd, dlg_->m_btnWebsite.m_hWnd,
                                  dlg_->m_btnTopMenu.m_hWnd, menu.m_tabs[2].m_hWnd};
  EXPECT_EQ(round, want);
  std::vector<HWND> back = TabRound(true);
  std::vector<HWND> reversed(want.rbegin() + 1, want.rend());
  reversed.push_back(menu.m_tabs[2].m_hWnd);
  EXPECT_EQ(back, reversed);
  // On the start button its frame shows; from the menu button the arrows stay off the caption
  // buttons, so Space there presses nothing of the frame.
  Press(VK_TAB);
  ASSERT_EQ(::GetFocus(), menu.m_btnStart.m_hWnd);
  EXPECT_TRUE(FocusFramed(menu.m_btnStart.m_hWnd));
  Shot("keys_start_button.png");
  ::SetFocus(dlg_->m_btnTopMenu.m_hWnd);
  for (UINT key : {VK_DOWN, VK_RIGHT, VK_UP, VK_LEFT}) {
    Press(key);
    EXPECT_FALSE(IsCaptionButton(::GetFocus())) << key;
  }
  // A click on a caption button leaves the focus where it was.
  ::SetFocus(menu.m_tabs[2].m_hWnd);
  dlg_->m_btnMax.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
  EXPECT_EQ(::GetFocus(), menu.m_tabs[2].m_hWnd);
  dlg_->m_btnMax.SendMessage(WM_CAPTURECHANGED, 0, 0);
  ::ReleaseCapture();

  // Return on the chosen mode opens its devices, as Start recovery does; the menu is put away
  // and the focus is on the tiles, framed on the first.
  Press(VK_RETURN);
  EXPECT_EQ(dlg_->m_devSel.RecoveryMode, 3u);
  ASSERT_TRUE(dlg_->m_devSel.IsWindowVisible());
  EXPECT_FALSE(menu.IsWindowVisible());
  CDevWnd& tiles = dlg_->m_devSel.m_devWnd;
  EXPECT_EQ(::GetFocus(), tiles.m_hWnd);
  CCtrlBase* e = Tile(u"\\\\.\\E:");
  CCtrlBase* f = Tile(u"\\\\.\\F:");
  ASSERT_NE(e, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(TileFramed(e));
  // Escape goes back to the menu, to the mode it started.
  Press(VK_ESCAPE);
  EXPECT_TRUE(menu.IsWindowVisible());
  EXPECT_FALSE(dlg_->m_devSel.IsWindowVisible());
  EXPECT_EQ(::GetFocus(), menu.m_tabs[2].m_hWnd);
  EXPECT_TRUE(Rec().boxes.empty()) << "Escape on the device page asked something";
  // On the start menu Escape still asks before the program closes.
  Press(VK_ESCAPE);
  EXPECT_EQ(Rec().boxes.size(), 1u);
  EXPECT_TRUE(menu.IsWindowVisible());
}

TEST_F(KeysAlone, TheClassicMenuIsWalkedByKeysToo) {
  CString cfg = CString(DefaultVerCfg()) + u"Default-Key: 101\r\n";
  cfg.Replace(u"Default-NewMenu: 1", u"Default-NewMenu: 0");
  LoadSettingsForTest(u"Tesmur", u"Pro", cfg, CString(DefaultLang()) + ShippedEnglishTable());
  Open();
  CMainMenuDlg& menu = dlg_->m_classicMenu;
  ASSERT_TRUE(menu.IsWindowVisible());
  // The menu's own first focus stands, and shows.
  ASSERT_EQ(::GetFocus(), menu.m_btnPartition.m_hWnd);
  EXPECT_TRUE(FocusFramed(menu.m_btnPartition.m_hWnd));
  Press(VK_RIGHT);
  EXPECT_EQ(::GetFocus(), menu.m_btnDevice.m_hWnd);
  Press(VK_LEFT);
  Press(VK_LEFT);
  EXPECT_EQ(::GetFocus(), menu.m_btnDeleted.m_hWnd);
  EXPECT_TRUE(FocusFramed(menu.m_btnDeleted.m_hWnd));
  EXPECT_FALSE(FocusFramed(menu.m_btnPartition.m_hWnd));
  Shot("keys_classic_menu.png");
  // Return presses the focused picture button: its mode's devices, the tiles focused.
  Press(VK_RETURN);
  ASSERT_TRUE(dlg_->m_devSel.IsWindowVisible());
  EXPECT_EQ(dlg_->m_devSel.RecoveryMode, 2u);
  EXPECT_EQ(::GetFocus(), dlg_->m_devSel.m_devWnd.m_hWnd);
  Press(VK_ESCAPE);
  EXPECT_TRUE(menu.IsWindowVisible());
  EXPECT_TRUE(::IsChild(menu.m_hWnd, ::GetFocus()));
}

// A click on a tile takes the focus frame with it, whether the tiles had the focus before (the
// first one framed, none chosen) or a button of the page had it: never two tiles framed.
TEST_F(KeysAlone, TheFocusFrameFollowsAClickOnATile) {
  for (const bool fromButton : {false, true}) {
    SCOPED_TRACE(fromButton);
    Open();
    Press(VK_RETURN);
    CDevSelDlg& page = dlg_->m_devSel;
    ASSERT_TRUE(page.IsWindowVisible());
    CDevWnd& tiles = page.m_devWnd;
    CCtrlBase* e = Tile(u"\\\\.\\E:");
    CCtrlBase* f = Tile(u"\\\\.\\F:");
    ASSERT_NE(e, nullptr);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(TileFramed(e));
    if (fromButton) {
      page.m_btnRefresh.SetFocus();
      ASSERT_FALSE(TileFramed(e));
    }
    const LPARAM at = MAKELPARAM((f->m_rect.left + f->m_rect.right) / 2, (f->m_rect.top + f->m_rect.bottom) / 2);
    tiles.SendMessage(WM_MOUSEMOVE, 0, at);
    tiles.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, at);
    tiles.SendMessage(WM_LBUTTONUP, 0, at);
    EXPECT_EQ(::GetFocus(), tiles.m_hWnd);
    EXPECT_EQ(tiles.m_root.FocusedElement(), f->m_id);
    EXPECT_TRUE(TileFramed(f));
    EXPECT_FALSE(TileFramed(e));
    if (!fromButton) Shot("keys_tile_clicked.png");
    Close();
  }
}

TEST_F(KeysAlone, TilesAreChosenByArrowsAndReturnScansTheChosenOne) {
  Open();
  Press(VK_RETURN);  // the first mode: every listed target
  CDevSelDlg& page = dlg_->m_devSel;
  ASSERT_TRUE(page.IsWindowVisible());
  CDevWnd& tiles = page.m_devWnd;
  ASSERT_EQ(::GetFocus(), tiles.m_hWnd);
  CCtrlBase* e = Tile(u"\\\\.\\E:");
  CCtrlBase* f = Tile(u"\\\\.\\F:");
  ASSERT_NE(e, nullptr);
  ASSERT_NE(f, nullptr);
  CCtrlGroup* disks = tiles.m_root.Group(kTagDisks);
  ASSERT_NE(disks, nullptr);
  ASSERT_EQ(disks->ItemCount(), 1u);
  CCtrlBase* disk = disks->m_children[1].get();
  CCtrlBase* disksHeading = disks->m_children[0].get();
  // Each key, the tile it leads to and whether that tile is then the chosen target.
  const struct {
    UINT key;
    CCtrlBase* to;
    bool chosen;
  } steps[] = {
      {VK_RIGHT, f, true},    {VK_LEFT, e, true},    {VK_DOWN, disksHeading, false}, {VK_DOWN, disk, true},
      {VK_UP, disksHeading, false}, {VK_UP, e, true}, {VK_HOME, tiles.m_root.Group(kTagDrives)->m_children[0].get(), false},
      {VK_RIGHT, e, true},    {VK_RIGHT, f, true},
  };
  for (const auto& s : steps) {
    Press(s.key);
    EXPECT_EQ(tiles.m_root.FocusedElement(), s.to->m_id) << s.key;
    if (s.chosen) EXPECT_EQ(tiles.m_root.m_selectedId, s.to->m_id) << s.key;
  }
  EXPECT_TRUE(TileFramed(f));
  EXPECT_FALSE(TileFramed(e));
  EXPECT_TRUE(f->m_selected);
  Shot("keys_device_page.png");
  // Space on a heading closes its group, and again opens it.
  Press(VK_UP);
  Press(VK_UP);
  ASSERT_EQ(tiles.m_root.FocusedElement(), tiles.m_root.Group(kTagDrives)->m_children[0]->m_id);
  Press(VK_SPACE);
  EXPECT_FALSE(tiles.m_root.Group(kTagDrives)->Header()->m_expanded);
  Press(VK_RETURN);
  EXPECT_TRUE(tiles.m_root.Group(kTagDrives)->Header()->m_expanded);
  EXPECT_TRUE(dlg_->m_devSel.IsWindowVisible()) << "Return on a heading started a scan";
  Press(VK_RIGHT);
  Press(VK_RIGHT);
  ASSERT_EQ(tiles.m_root.m_selectedId, f->m_id);

  // Tab leaves the tiles for the page's buttons, each framed, and comes back round to them.
  const std::vector<HWND> round = TabRound();
  ASSERT_FALSE(round.empty());
  EXPECT_EQ(round.back(), tiles.m_hWnd);
  for (HWND h : {page.m_btnRefresh.m_hWnd, page.m_btnBack.m_hWnd, page.m_btnScan.m_hWnd}) {
    EXPECT_NE(std::find(round.begin(), round.end(), h), round.end());
  }
  for (HWND h : round) {
    EXPECT_FALSE(IsCaptionButton(h));
    EXPECT_TRUE(::IsWindowVisible(h));
  }
  while (::GetFocus() != page.m_btnScan.m_hWnd && round.size() < 40) Press(VK_TAB);
  EXPECT_TRUE(FocusFramed(page.m_btnScan.m_hWnd));
  Shot("keys_scan_button.png");
  Press(VK_TAB, true);
  Press(VK_TAB, true);
  Press(VK_TAB, true);
  ASSERT_EQ(::GetFocus(), tiles.m_hWnd);

  // Return on the chosen tile scans it, as Scan does; the focus goes on to the result page.
  Press(VK_RETURN);
  EXPECT_FALSE(page.IsWindowVisible());
  ASSERT_TRUE(dlg_->m_resultView.IsWindowVisible());
  EXPECT_EQ(ScanTarget().driveLetter, u'F');
  HWND focus = ::GetFocus();
  ASSERT_NE(focus, nullptr);
  EXPECT_TRUE(::IsChild(dlg_->m_resultView.m_hWnd, focus));
  EXPECT_TRUE(::IsWindowVisible(focus));
  EXPECT_TRUE(FocusFramed(focus));
  Shot("keys_scanning.png");

  // The results: Tab walks the folder tree, the file list and the page's buttons; the tree
  // shows where the keys are.
  ASSERT_TRUE(WaitForScanEnd());
  auto& view = dynamic_cast<CDorivDlg&>(dlg_->m_resultView);
  CFdrDlg* pane = view.Pane(kModeByPath);
  ASSERT_NE(pane, nullptr);
  const std::vector<HWND> results = TabRound();
  for (HWND h : {pane->m_tree.m_hWnd, view.m_btnRecover.m_hWnd, view.m_btnBack.m_hWnd, view.m_btnSearch.m_hWnd}) {
    EXPECT_NE(std::find(results.begin(), results.end(), h), results.end());
  }
  for (HWND h : results) {
    EXPECT_FALSE(IsCaptionButton(h));
    EXPECT_TRUE(::IsWindowVisible(h) && ::IsWindowEnabled(h));
  }
  for (size_t i = 0; i < 40 && ::GetFocus() != pane->m_tree.m_hWnd; ++i) Press(VK_TAB);
  ASSERT_EQ(::GetFocus(), pane->m_tree.m_hWnd);
  Press(VK_DOWN);
  Shot("keys_results_tree.png");
  for (size_t i = 0; i < 40 && ::GetFocus() != view.m_btnRecover.m_hWnd; ++i) Press(VK_TAB);
  EXPECT_TRUE(FocusFramed(view.m_btnRecover.m_hWnd));
  Shot("keys_results_recover.png");
  // Escape on the result page is Back, which asks first (answered: go back).
  Rec().answer = 0;
  Rec().choice = 0;
  Press(VK_ESCAPE);
  EXPECT_EQ(Rec().choices.size(), 1u);
  EXPECT_TRUE(page.IsWindowVisible());
  EXPECT_FALSE(dlg_->m_resultView.IsWindowVisible());
  EXPECT_EQ(::GetFocus(), tiles.m_hWnd);
}

}  // namespace
}  // namespace mainwnd_test
