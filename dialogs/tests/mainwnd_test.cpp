// The main window: placement, edition switches, the bottom bar's layout, the close question,
// the start-up ticks on the virtual clock, USB storage events and the scan threads' messages.
#include <thread>

#include "app/onlinecfg.h"
#include "app/runvalues.h"
#include "core/volumecontext.h"
#include "deepscan/carvingconsumer.h"
#include "deepscan/devicediscovery.h"
#include "deepscan/fsonlyscan.h"
#include "dialogs/scanprogressdlg.h"
#include "dialogs/tests/mainwnd_fixture.h"
#include "scanbase/scanrun.h"

namespace mainwnd_test {
namespace {

// Each case gives a screen size and the window rectangle expected on it. On 1920x1080 the window
// keeps 1130x820 and is centred: (1920-1130)/2 = 395 and (1080-820)/2 = 130. On 1024x768 it fills
// the width and stops 40 short of the bottom (768-40 = 728). On 1280x860 the height 820 is exactly
// 860-40, so it sits at the top while still centred across: (1280-1130)/2 = 75.
TEST_F(MainWindowTest, PlacementFollowsTheScreenAndDropsTopmost) {
  const struct {
    int W, H;
    RECT expected;
  } cases[] = {
      {1920, 1080, {395, 130, 395 + 1130, 130 + 820}},
      {1024, 768, {0, 0, 1024, 728}},
      {1280, 860, {75, 0, 75 + 1130, 820}},  // exactly H - 40 high: at the top
      {1130, 900, {0, 40, 1130, 860}},
  };
  for (const auto& c : cases) {
    SetScreenSize(c.W, c.H);
    Open();
    const RECT r = WindowRect();
    EXPECT_EQ(r.left, c.expected.left) << c.W << "x" << c.H;
    EXPECT_EQ(r.top, c.expected.top) << c.W << "x" << c.H;
    EXPECT_EQ(r.right, c.expected.right) << c.W << "x" << c.H;
    EXPECT_EQ(r.bottom, c.expected.bottom) << c.W << "x" << c.H;
    EXPECT_TRUE(IsWindowVisible(dlg_->m_hWnd));
    // Never left above every other program.
    EXPECT_EQ(GetWindowLongPtrW(dlg_->m_hWnd, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    Close();
  }
}

// With the splash on, the window is opened with no size at the screen centre (960,540 on the
// fixture's 1920x1080). It gets its 1130x820 only once the splash is gone, which 3200 ms of the
// virtual clock brings about.
TEST_F(MainWindowTest, WithTheSplashTheWindowWaitsUnseenUntilTheSplashPlacesIt) {
  UseSettings(u"Tesmur", CString(DefaultVerCfg()) + u"Default-Splash: 1\r\n");
  // The fixture switches the splash off in SetUp, so it is switched back on here for this test
  // alone.
  SplashEnabled = 1;
  Open();
  ASSERT_NE(SplashWindow, nullptr);
  RECT r = WindowRect();
  EXPECT_EQ(r.right - r.left, 0);
  EXPECT_EQ(r.bottom - r.top, 0);
  EXPECT_EQ(r.left, 960);
  EXPECT_EQ(r.top, 540);
  Advance(3200);
  EXPECT_EQ(SplashWindow, nullptr);
  r = WindowRect();
  EXPECT_EQ(r.right - r.left, 1130);
  EXPECT_EQ(r.bottom - r.top, 820);
  // Put back to the fixture's value so nothing after this test opens a splash.
  SplashEnabled = 0;
}

TEST_F(MainWindowTest, SplashSwitchedOnButNotShownStillPlacesTheWindow) {
  // "Splash" is "1" but the command line (or a missing picture) gave no splash.
  UseSettings(u"Tesmur", CString(DefaultVerCfg()) + u"Default-Splash: 1\r\n");
  // The setting asks for a splash but none is shown, and the window must still be given its full
  // size at once.
  SplashEnabled = 0;
  Open();
  const RECT r = WindowRect();
  EXPECT_EQ(r.right - r.left, 1130);
  EXPECT_EQ(r.bottom - r.top, 820);
}

// Only the language "EN" leaves the device page in mode 7 with no report. "en" and "English" give
// mode 1, report event 28 "Recovery all file", and set the scan operation to 1. Each case must
// refresh the list exactly once.
TEST_F(MainWindowTest, ShowDevOpensTheDeviceListByLanguage) {
  const struct {
    const char16_t* language;
    uint32_t mode;
    bool reported;
  } cases[] = {{u"EN", 7, false}, {u"en", 1, true}, {u"English", 1, true}};
  for (const auto& c : cases) {
    UseSettings(u"Tesmur", CString(DefaultVerCfg()) + u"Default-ShowDev: 1\r\n", c.language);
    Rec().reports.clear();
    // Cleared before each Open so the check below sees only what that Open wrote.
    ScanTarget().operation = 0;
    Open();
    EXPECT_EQ(dlg_->m_devSel.RecoveryMode, c.mode) << CString(c.language).ToUtf8();
    EXPECT_TRUE(dlg_->m_devSel.IsWindowVisible());
    EXPECT_EQ(dlg_->m_devSel.m_refreshCount, 1);
    const bool reported = !Rec().reports.empty() && Rec().reports[0].first == 28 &&
                          Rec().reports[0].second == CString(u"Recovery all file");
    EXPECT_EQ(reported, c.reported);
    EXPECT_EQ(ScanTarget().operation, c.mode == 1 ? 1u : 0u);
    Close();
  }
}

// Each mode shown sends exactly one report with its text, sets the scan operation (2 gives 5, 6
// gives 7, 1 and 4 give 1), clears the refresh flag and rebuilds the list once more.
TEST_F(MainWindowTest, RecoveryModesReportAndRebuildTheListEveryTime) {
  Open();
  EXPECT_FALSE(dlg_->m_devSel.IsWindowVisible());
  EXPECT_TRUE(dlg_->m_newMenu.IsWindowVisible());
  const struct {
    uint32_t mode;
    const char16_t* text;
    uint32_t operation;
  } cases[] = {{2, u"Recovery del file", 5}, {6, u"Recovery disk file", 7}, {1, u"Recovery all file", 1},
               {4, u"Recovery usb file", 1}};
  int refreshes = 0;
  for (const auto& c : cases) {
    Rec().reports.clear();
    // A value no case expects except mode 2, so the check below shows whether the mode wrote its
    // own. Mode 4 starts from 1 instead.
    ScanTarget().operation = 5;
    if (c.mode == 4) ScanTarget().operation = 1;
    // Raised before each call so the check below proves that showing the page clears it.
    dlg_->m_devSel.m_refreshNeeded = 1;
    dlg_->ShowDeviceSelection(c.mode);
    ASSERT_EQ(Rec().reports.size(), 1u);
    EXPECT_EQ(Rec().reports[0].second, CString(c.text));
    EXPECT_EQ(ScanTarget().operation, c.operation);
    EXPECT_EQ(dlg_->m_devSel.m_refreshCount, ++refreshes);
    EXPECT_EQ(dlg_->m_devSel.m_refreshNeeded, 0u);
    EXPECT_EQ(dlg_->m_devSel.m_shown, 1u);
  }
  // The same mode twice rebuilds twice.
  dlg_->ShowDeviceSelection(2);
  dlg_->ShowDeviceSelection(2);
  EXPECT_EQ(dlg_->m_devSel.m_refreshCount, refreshes + 2);
}

TEST_F(MainWindowTest, BottomBarAndPanelsFollowTheSize) {
  // Without the service button the link starts at 197; with it, it starts at 283, 86 further
  // right. The rest of the bar is placed from the client size either way.
  for (bool service : {false, true}) {
    UseSettings(u"Tesmur", CString(DefaultVerCfg()) + (service ? u"Default-ShowServeQQ: 1\r\n" : u""));
    Open();
    RECT client{};
    dlg_->GetClientRect(&client);
    const int cx = client.right, cy = client.bottom;
    EXPECT_EQ(dlg_->m_btnService.IsWindowVisible() != 0, service);
    const RECT web = ChildRect(dlg_->m_btnWebsite);
    EXPECT_EQ(web.left, 5);
    EXPECT_EQ(web.top, cy - 29);
    EXPECT_EQ(web.right - web.left, 86);
    const RECT link = ChildRect(dlg_->m_link);
    EXPECT_EQ(link.left, service ? 283 : 197);
    EXPECT_EQ(link.right, cx - 120);
    const RECT version = ChildRect(dlg_->m_version);
    EXPECT_EQ(version.left, cx - 72);
    EXPECT_EQ(version.top, cy - 25);
    const RECT panel = ChildRect(dlg_->m_newMenu);
    EXPECT_EQ(panel.left, 3);
    EXPECT_EQ(panel.top, 83);
    EXPECT_EQ(panel.right - panel.left, cx - 6);
    EXPECT_EQ(panel.bottom - panel.top, cy - 116);
    const RECT menu = ChildRect(dlg_->m_btnTopMenu);
    EXPECT_EQ(menu.left, cx - 163);
    EXPECT_EQ(menu.right - menu.left, 56);
    EXPECT_EQ(dlg_->m_version.m_text, CString(u"Ver: 9.0.5"));
    // The panels lie at one place; the later one covers the earlier.
    EXPECT_EQ(ChildRect(dlg_->m_resultView).left, 3);
    Close();
  }
}

TEST_F(MainWindowTest, ClosingAsksUnlessAnUpdateStartedAndEscAsksToo) {
  Open();
  SetAppExiting(false);
  // A box answer of 0 means no, so the window must stay open and the program must not be marked as
  // exiting.
  Rec().answer = 0;
  dlg_->SendMessage(WM_CLOSE);
  EXPECT_EQ(Rec().boxes.size(), 1u);
  EXPECT_EQ(Rec().boxes[0], CString(u"Quit?"));
  EXPECT_FALSE(IsDialogEnded(dlg_->m_hWnd));
  EXPECT_FALSE(IsAppExiting());
  // Esc in the window is the same question, never a silent end.
  dlg_->SendMessage(WM_COMMAND, IDCANCEL);
  EXPECT_EQ(Rec().boxes.size(), 2u);
  EXPECT_FALSE(IsDialogEnded(dlg_->m_hWnd));
  // The same close with the answer yes ends the dialog and marks the program as exiting.
  Rec().answer = 1;
  dlg_->SendMessage(WM_CLOSE);
  EXPECT_TRUE(IsDialogEnded(dlg_->m_hWnd));
  EXPECT_TRUE(IsAppExiting());
  Close();

  SetAppExiting(false);
  // With exit-without-asking set, WM_CLOSE ends the window with no box at all. The flag is cleared
  // again at the end so later tests ask.
  SetExitWithoutAsking(true);
  Rec().boxes.clear();
  Open();
  dlg_->SendMessage(WM_CLOSE);
  EXPECT_TRUE(Rec().boxes.empty());
  EXPECT_TRUE(IsDialogEnded(dlg_->m_hWnd));
  SetExitWithoutAsking(false);
  SetAppExiting(false);
}

// Counts the calls the window makes to the save handler during a quit.
int g_quitSaves = 0;
// What the save handler reports back; false stands for a save that failed.
bool g_quitSaveWorks = true;
bool QuitSave() {
  ++g_quitSaves;
  return g_quitSaveWorks;
}

// A paused scan that was not saved is lost with the program: quitting offers its save instead
// of the plain question, and a save that fails keeps the program open.
TEST_F(MainWindowTest, QuittingWithAPausedScanOffersItsSave) {
  UseSettings(u"Tesmur", DefaultVerCfg());
  LoadSettingsForTest(u"Tesmur", u"Pro", DefaultVerCfg(),
                      CString(DefaultLang()) + u"QuitPausedScan: Paused, save first?\r\nSaveScanNow: Save scan\r\n"
                                               u"SaveScanErr: Not saved\r\n");
  SetSaveScanStateHandler(&QuitSave);
  // choice is the answer scripted for the three-way question: 0 saves, 1 quits without saving, 2
  // cancels, and -1 closes it with no answer. boxes and choices count the plain and three-way
  // questions expected, saves counts calls to QuitSave, and ends tells whether the window must
  // close.
  struct Case {
    const char* what;
    uint32_t state;
    bool saved;
    int choice;
    bool saveWorks;
    size_t boxes, choices;
    int saves;
    bool ends;
  } cases[] = {
      {"running: the plain question", kScanRunning, false, -1, true, 1, 0, 0, true},
      {"paused and saved: the plain question", kScanPaused, true, -1, true, 1, 0, 0, true},
      {"paused: save, then quit", kScanPaused, false, 0, true, 0, 1, 1, true},
      {"paused: the save fails", kScanPaused, false, 0, false, 1, 1, 1, false},
      {"paused: quit without saving", kScanPaused, false, 1, true, 0, 1, 0, true},
      {"paused: cancel", kScanPaused, false, 2, true, 0, 1, 0, false},
      {"paused: closed with no answer", kScanPaused, false, -1, true, 0, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetAppExiting(false);
    Open();
    // Set after Open so the window sees this state only when WM_CLOSE arrives.
    ScanRunState.store(c.state);
    // A pause already saved makes the quit fall back to the plain question.
    dlg_->m_resultView.m_scanProgress.m_savedSincePause = c.saved;
    Rec().boxes.clear();
    Rec().choices.clear();
    Rec().answer = 1;
    Rec().choice = c.choice;
    g_quitSaves = 0;
    // The failing case expects one plain box after the save and the window left open.
    g_quitSaveWorks = c.saveWorks;
    dlg_->SendMessage(WM_CLOSE);
    EXPECT_EQ(Rec().boxes.size(), c.boxes);
    EXPECT_EQ(Rec().choices.size(), c.choices);
    if (c.choices) {
      EXPECT_EQ(Rec().choices[0], CString(u"Paused, save first?"));
    }
    EXPECT_EQ(g_quitSaves, c.saves);
    EXPECT_EQ(IsDialogEnded(dlg_->m_hWnd), c.ends);
    // Stopped before Close so the next case, and later tests, start with no scan.
    ScanRunState.store(kScanStopped);
    Close();
  }
  SetSaveScanStateHandler(nullptr);
  SetAppExiting(false);
}

// The start-up timer ticks every 500 ms of the virtual clock. Tick 1 drops topmost, tick 10 shows
// the update notice and opens its address, tick 60 shows the advert link, and the count stops at
// 120.
TEST_F(MainWindowTest, StartUpTicksRunOnceEach) {
  UseSettings(u"Tesmur", CString(DefaultVerCfg()) + u"Default-Advert: Watch the video*http://127.0.0.1/v\r\n");
  ClearOnlineCfgForTest();
  SetUpdateNotice(2, u"A new version is ready", u"http://127.0.0.1/new");
  Open();
  ::SetWindowPos(dlg_->m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  Advance(500, 500);
  EXPECT_EQ(StartupTicks, 1);
  EXPECT_EQ(GetWindowLongPtrW(dlg_->m_hWnd, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  EXPECT_TRUE(Rec().boxes.empty());
  // Nine ticks after 4500 ms in all: no notice yet.
  Advance(4000, 500);
  EXPECT_EQ(StartupTicks, 9);
  EXPECT_TRUE(Rec().boxes.empty());
  // Tick 10 at 5000 ms: one box with the notice text, and its address opened.
  Advance(500, 500);
  ASSERT_EQ(Rec().boxes.size(), 1u);
  EXPECT_EQ(Rec().boxes[0], CString(u"A new version is ready"));
  ASSERT_EQ(Rec().opened.size(), 1u);
  EXPECT_EQ(Rec().opened[0], CString(u"http://127.0.0.1/new"));
  EXPECT_FALSE(dlg_->m_link.IsWindowVisible());
  // At 30 s, tick 60, the link shows the advert's text up to the '*'.
  Advance(25000, 500);
  EXPECT_EQ(StartupTicks, 60);
  EXPECT_TRUE(dlg_->m_link.IsWindowVisible());
  CString caption;
  dlg_->m_link.GetWindowText(caption);
  EXPECT_EQ(caption, CString(u"Watch the video"));
  Advance(30000, 500);
  EXPECT_EQ(StartupTicks, 120);
  // Five more seconds add no tick, since the timer was stopped at 120.
  Advance(5000, 500);
  EXPECT_EQ(StartupTicks, 120);  // the timer is gone
  EXPECT_EQ(Rec().boxes.size(), 1u);
  ClearOnlineCfgForTest();
}

// A dialog the user opened in the first half second (here any window owned by the main window)
// stays above the main window when tick 1 runs.
TEST_F(MainWindowTest, TickOneLeavesAnOpenDialogAboveTheMainWindow) {
  Open();
  // A popup owned by the main window, placed so that the point 950,560 lies inside it (800..1100
  // by 500..620).
  HWND box = CreateWindowExW(0, u"#32770", u"Box", WS_POPUP | WS_VISIBLE, 800, 500, 300, 120, dlg_->m_hWnd, nullptr,
                             nullptr, nullptr);
  ASSERT_NE(box, nullptr);
  const POINT inside{950, 560};
  ASSERT_EQ(WindowFromPoint(inside), box);
  Advance(500, 500);
  EXPECT_EQ(StartupTicks, 1);
  EXPECT_EQ(WindowFromPoint(inside), box);
  DestroyWindow(box);
}

// String 101 is the About entry. Left as shipped, it is added as the last system menu item with ID
// 16; replaced by an empty string, no item is added.
TEST_F(MainWindowTest, TheSystemMenuEndsWithTheAboutStringUnlessItIsEmpty) {
  const struct {
    const char16_t* text;  // null: the program's own string
    bool added;
  } cases[] = {{nullptr, true}, {u"", false}};
  for (const auto& c : cases) {
    if (c.text) RegisterStringResource(101, c.text);
    Open();
    HMENU sys = ::GetSystemMenu(dlg_->m_hWnd, FALSE);
    ASSERT_NE(sys, nullptr);
    const int n = GetMenuItemCount(sys);
    char16_t text[64] = {};
    GetMenuStringW(sys, UINT(n - 1), text, 64, MF_BYPOSITION);
    EXPECT_EQ(GetMenuItemID(sys, n - 1) == 16, c.added);
    EXPECT_EQ(std::u16string(text) == u"&About Kestrel...", c.added);
    Close();
  }
  // Registers the embedded resources again after string 101 was replaced with an empty one.
  RegisterEmbeddedResources();
}

// An update notice with empty text neither shows a box nor opens its address, even after tick 10
// at 5000 ms.
TEST_F(MainWindowTest, AnEmptyNoticeShowsAndOpensNothing) {
  ClearOnlineCfgForTest();
  SetUpdateNotice(2, u"", u"http://127.0.0.1/new");
  Open();
  Advance(5000, 500);
  EXPECT_EQ(StartupTicks, 10);
  EXPECT_TRUE(Rec().boxes.empty());
  EXPECT_TRUE(Rec().opened.empty());
  ClearOnlineCfgForTest();
}

// The part before '*' becomes the caption. A value starting with '*' or holding no '*' is shown
// whole, and an empty value keeps the link hidden.
TEST_F(MainWindowTest, AdvertValuesBecomeTheLinkCaption) {
  const struct {
    const char16_t* advert;
    const char16_t* caption;  // null: the link stays hidden
  } cases[] = {
      {u"New: video help*http://127.0.0.1/v", u"New: video help"},
      {u"*http://127.0.0.1/v", u"*http://127.0.0.1/v"},
      {u"Only text", u"Only text"},
      {u"", nullptr},
  };
  for (const auto& c : cases) {
    UseSettings(u"Tesmur", CString(DefaultVerCfg()) + u"Default-Advert: " + c.advert + u"\r\n");
    Open();
    dlg_->ShowAdvert();
    EXPECT_EQ(dlg_->m_link.IsWindowVisible() != 0, c.caption != nullptr) << CString(c.advert).ToUtf8();
    if (c.caption) {
      CString caption;
      dlg_->m_link.GetWindowText(caption);
      EXPECT_EQ(caption, CString(c.caption));
    }
    Close();
  }
}

// Paths count as USB storage only if they begin with the USBSTOR component in any case, followed
// by '#' and something more. A bare USB device, a HID device, a path with no '#' and an empty
// string do not count.
TEST(UsbStoragePaths, OnlyUsbStorageInterfacesCount) {
  const struct {
    const char16_t* path;
    bool usb;
  } cases[] = {
      {u"\\\\?\\USBSTOR#Disk&Ven_Kingston&Prod_DT&Rev_1.00#0012&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}", true},
      {u"\\\\?\\usbstor#disk&ven_x#1&0#{53f56307}", true},
      {u"\\\\?\\USB#VID_0951&PID_1666#0012#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", false},
      {u"\\\\?\\HID#VID_046D#7&1#{4d1e55b2}", false},
      {u"\\\\?\\USBSTOR", false},         // no '#'
      {u"\\\\?\\USBSTOR#{guid}", false},  // nothing left after the cut but "USBSTOR": no component
      {u"USB", false},
      {u"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUsbStorageInterfacePath(c.path), c.usb) << CString(c.path).ToUtf8();
}

// Ten arrivals 100 ms apart give a single refresh, and it comes only once a full second has passed
// with no arrival.
TEST_F(MainWindowTest, ABurstOfArrivalsGivesOneRefreshASecondAfterTheLast) {
  Open();
  dlg_->ShowDeviceSelection(2);
  const int before = dlg_->m_devSel.m_refreshCount;
  // The same stick each time, so every arrival is for one USB storage interface.
  const CString usb = UsbStorDevicePath(u"Kestrel", u"Stick", u"1.00", u"0012");
  for (int i = 0; i < 10; ++i) {
    BroadcastDeviceChange(true, usb);
    Advance(100);
  }
  EXPECT_EQ(dlg_->m_devSel.m_refreshCount, before);
  Advance(800);  // 900 ms after the last arrival
  EXPECT_EQ(dlg_->m_devSel.m_refreshCount, before);
  // The refresh reads the machine without a box; the page changes once that is over.
  auto refreshes = [&] {
    WaitForDeviceDiscovery();
    PumpAll();
    return dlg_->m_devSel.m_refreshCount;
  };
  Advance(100);
  EXPECT_EQ(refreshes(), before + 1);
  // Three quiet seconds bring no second refresh.
  Advance(3000);
  EXPECT_EQ(refreshes(), before + 1);
  // Other devices start nothing.
  BroadcastDeviceChange(true, u"\\\\?\\HID#VID_046D#7&1#{4d1e55b2}");
  Advance(2000);
  EXPECT_EQ(refreshes(), before + 1);
}

// While the start menu shows, a removal only marks the list stale and rebuilds nothing; the
// rebuild waits until the device page is shown.
TEST_F(MainWindowTest, ARemovalWhileTheStartMenuShowsOnlyMarksTheList) {
  Open();
  dlg_->m_devSel.m_refreshNeeded = 0;
  BroadcastDeviceChange(false, UsbStorDevicePath(u"Kestrel", u"Stick", u"1.00", u"0012"));
  Advance(1100);
  EXPECT_EQ(dlg_->m_devSel.m_refreshNeeded, 1u);
  EXPECT_EQ(dlg_->m_devSel.m_refreshCount, 0);
  // Shown later, the list is rebuilt anyway.
  dlg_->ShowDeviceSelection(1);
  EXPECT_EQ(dlg_->m_devSel.m_refreshCount, 1);
  // With the device page now showing, the same removal refreshes it after the one-second wait.
  BroadcastDeviceChange(false, UsbStorDevicePath(u"Kestrel", u"Stick", u"1.00", u"0012"));
  Advance(1100);
  WaitForDeviceDiscovery();
  PumpAll();
  EXPECT_EQ(dlg_->m_devSel.m_refreshCount, 2);
}

// A second WM_RESULTS_READY leaves the layout at state 2 with one change. WM_SCAN_FINISHING turns
// the panes off, and WM_SCAN_FINISHED turns them back on.
TEST_F(MainWindowTest, ScanMessagesSwitchTheResultViewOnce) {
  Open();
  dlg_->SendMessage(WM_RESULTS_READY);
  dlg_->SendMessage(WM_RESULTS_READY);
  EXPECT_EQ(dlg_->m_resultView.m_layoutState, 2);
  EXPECT_EQ(dlg_->m_resultView.m_layoutChanges, 1);
  dlg_->SendMessage(WM_SCAN_FINISHING);
  EXPECT_EQ(dlg_->m_resultView.m_panesEnabled, 0);
  dlg_->SendMessage(WM_SCAN_FINISHED);
  EXPECT_EQ(dlg_->m_resultView.m_panesEnabled, 1);
}

TEST_F(MainWindowTest, AScanThatFoundNothingSaysSoOnceItsThreadIsLetGo) {
  Open();
  ScanTarget().name = u"Stick";
  struct Case {
    WPARAM finished;
    const char16_t* box;  // null: none
  };
  // The WPARAM of WM_SCAN_FINISHED picks the box. 0 and kScanNotRun show none, kScanFoundNothing
  // shows the nothing-found text, and kScanDeviceGone puts the target name "Stick" in place of %s.
  for (const Case& c : {Case{0, nullptr}, Case{kScanFoundNothing, u"Nothing was found."},
                        Case{kScanDeviceGone, u"Stick is gone; the files listed stay."},
                        // The reader's box said it already.
                        Case{kScanNotRun, nullptr}}) {
    SCOPED_TRACE(c.finished);
    Rec().boxes.clear();
    dlg_->SendMessage(WM_SCAN_FINISHED, c.finished);
    // Every outcome moves the result view to layout state 3 at once, before any box.
    EXPECT_EQ(dlg_->m_resultView.m_layoutState, 3);
    // The sender (the scan thread) is not held by the box: it comes afterwards.
    EXPECT_TRUE(Rec().boxes.empty());
    // The box is handled only here, after SendMessage has already returned to the sender.
    PumpAll();
    ASSERT_EQ(Rec().boxes.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(Rec().boxes[0], CString(c.box));
    }
  }
}

// The reader thread's SendMessageW returns only once the main thread has handled the message and
// the box has been answered. Yes leaves the scan running; no pauses it and marks it as waiting for
// the device.
TEST_F(MainWindowTest, ALostDeviceHoldsTheReaderUntilTheUserAnswers) {
  Open();
  ScanTarget().name = u"Stick";
  for (int answer : {1, 0}) {
    Rec().boxes.clear();
    Rec().answer = answer;
    // Cleared together with the run state on each round so the second answer is judged on its own.
    dlg_->m_resultView.m_scanProgress.m_waitingForDevice = 0;
    ScanRunState = kScanRunning;
    std::atomic<bool> returned{false};
    std::thread reader([&] {
      SendMessageW(dlg_->m_hWnd, WM_DEVICE_LOST, 0, 0);
      returned = true;
    });
    // The reader's sent message is handled only when this thread pumps sent messages, so it is
    // pumped for up to about two seconds until the reader returns.
    for (int i = 0; i < 2000 && !returned; ++i) {
      PumpSentMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    reader.join();
    ASSERT_EQ(Rec().boxes.size(), 1u);
    // The box joins the target name with the language's "is gone." text.
    EXPECT_EQ(Rec().boxes[0], CString(u"Stick is gone."));
    if (answer) {
      EXPECT_EQ(ScanRunState.load(), uint32_t(kScanRunning));
      EXPECT_EQ(dlg_->m_resultView.m_scanProgress.m_waitingForDevice, 0u);
    } else {
      EXPECT_EQ(ScanRunState.load(), uint32_t(kScanPaused));
      EXPECT_EQ(dlg_->m_resultView.m_scanProgress.m_waitingForDevice, 1u);
    }
  }
  // Stopped so no later test starts with a scan marked as running.
  ScanRunState = kScanStopped;
}

TEST_F(MainWindowTest, ScreenshotOfTheMainWindow) {
  Open();
  UpdateAllWindows();
  const std::string path = std::string(KESTREL_DIALOGS_SHOT_DIR) + "/main_window.png";
  ASSERT_TRUE(SaveWindowPng(dlg_->m_hWnd, path));
  // The banner's blue at the top, the light face below it.
  const COLORREF top = GetWindowPixel(dlg_->m_hWnd, 600, 20);
  EXPECT_GT(GetBValue(top), GetRValue(top) + 40);
  const COLORREF face = GetWindowPixel(dlg_->m_hWnd, 600, 400);
  EXPECT_GT(GetRValue(face), 220);
}

}  // namespace
}  // namespace mainwnd_test
