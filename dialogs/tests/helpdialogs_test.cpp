// Help menus and links, the About box, the support and recovery-finished dialogs, and the
// web-page dialog with the functions its page can call.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <unistd.h>

#include "app/aboutpage.h"
#include "app/onlinecfg.h"
#include "app/servicedll.h"
#include "app/weblink.h"
#include "core/copyout.h"
#include "dialogs/aboutdlg.h"
#include "dialogs/supportdlg.h"
#include "dialogs/tests/mainwnd_fixture.h"
#include "dialogs/webdlg.h"
#include "platform/fileio.h"
#include "platform/webview/webviewlib.h"
#include "platform/wnd/wndobj.h"

namespace mainwnd_test {
namespace {

std::vector<UINT> g_menuIds;
std::vector<CString> g_menuTexts;
std::vector<HBITMAP> g_menuBitmaps;  // each item's unchecked bitmap
UINT g_menuChoice = 0;
int g_menusShown = 0;
// Stands for the user: reads the menu as it is shown and picks g_menuChoice (0 cancels).
UINT ScriptedMenu(HMENU menu, HWND, void*) {
  ++g_menusShown;
  g_menuIds.clear();
  g_menuTexts.clear();
  g_menuBitmaps.clear();
  std::vector<MenuItemInfo> items;
  ReadMenuItems(menu, &items);
  for (const MenuItemInfo& it : items) {
    g_menuIds.push_back(UINT(it.id));
    g_menuTexts.push_back(it.text);
    g_menuBitmaps.push_back(it.unchecked);
    EXPECT_EQ(it.checked, it.unchecked);  // one picture for both states
  }
  return g_menuChoice;
}

// Runs the action on the test thread; true when a box showed over the main window meanwhile
// (it is closed with OK from another thread, as the About box is modal).
bool ShowsABox(CWnd* main, const std::function<void()>& action) {
  std::atomic<bool> stop{false};
  std::atomic<HWND> seen{nullptr};
  std::thread closer([&] {
    while (!stop) {
      HWND p = GetLastActivePopup(main->m_hWnd);
      if (p && p != main->m_hWnd && IsWindowVisible(p)) {
        seen = p;
        PostMessageW(p, WM_COMMAND, IDOK, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  action();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  closer.join();
  return seen.load() != nullptr;
}

class HelpMenuTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    g_menuIds.clear();
    g_menuChoice = 0;
    g_menusShown = 0;
    SetMenuChoiceHook(&ScriptedMenu, nullptr);
  }
  void TearDown() override {
    SetMenuChoiceHook(nullptr, nullptr);
    MainWindowTest::TearDown();
  }
};

// The help menu's Help and Questions pages live on the maker's site, for which the program
// ships a loopback placeholder: their entries are left out, "About us" stays.
TEST_F(HelpMenuTest, TheHelpMenuOpensBelowTheMenuButtonWithOnlyTheEntriesThatLeadSomewhere) {
  Open();
  g_menuChoice = ID_MENU_ABOUTUS;
  g_menuIds.clear();
  EXPECT_TRUE(ShowsABox(dlg_.get(), [&] {
    dlg_->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_MAIN_MENU, BN_CLICKED), LPARAM(dlg_->m_btnTopMenu.m_hWnd));
    PumpAll();
  }));
  EXPECT_EQ(g_menuIds, (std::vector<UINT>{1136}));
  ASSERT_EQ(g_menuTexts.size(), 1u);
  EXPECT_EQ(g_menuTexts[0], CString(u"About us")) << "a menu of one entry is not numbered";
  EXPECT_EQ(g_menuBitmaps, (std::vector<HBITMAP>{HelpMenuBitmap(393)}));
  EXPECT_NE(g_menuBitmaps[0], nullptr);
  EXPECT_TRUE(Rec().opened.empty());
  // The commands themselves open no placeholder either, however they arrive.
  dlg_->SendMessage(WM_COMMAND, ID_MENU_SOFTHELP);
  dlg_->SendMessage(WM_COMMAND, ID_MENU_COMMUNITY);
  EXPECT_TRUE(Rec().opened.empty());
}

// The menus' pictures are loaded once: showing a menu again uses the same bitmaps, so nothing
// piles up however often the menus are opened. A cancelled menu sends no command.
TEST_F(HelpMenuTest, MenusShownAgainReuseTheirBitmapsAndCancelSendsNothing) {
  Open();
  std::vector<HBITMAP> first;
  for (int k = 0; k < 3; ++k) {
    dlg_->SendMessage(WM_SKIN_CAPTION_MENU);
    PumpAll();
    if (k == 0) first = g_menuBitmaps;
    EXPECT_EQ(g_menuBitmaps, first);
  }
  EXPECT_EQ(g_menusShown, 3);
  EXPECT_TRUE(Rec().opened.empty());
  dlg_->SendMessage(WM_RBUTTONDOWN, 0, MAKELPARAM(300, 300));
  PumpAll();
  ASSERT_EQ(g_menuBitmaps.size(), 8u);
  EXPECT_EQ(g_menuBitmaps[0], first[0]);  // "About" and "About us" share picture 393
  EXPECT_NE(g_menuBitmaps[1], nullptr);
  EXPECT_EQ(g_menuBitmaps[2], nullptr);
}

TEST_F(HelpMenuTest, RightClickMenusFollowTheBrand) {
  const struct {
    const char16_t* brand;
    size_t entries;
  } cases[] = {{u"Tesmur", 8}, {u"Drevask", 8}, {u"Pelmar", 2}, {u"Corvinth", 2}, {u"Ostrel", 0}, {u"Other", 0}};
  for (const auto& c : cases) {
    UseSettings(c.brand, DefaultVerCfg());
    Open();
    g_menuIds.clear();
    g_menusShown = 0;
    // Entry 4 of the full menu is "How to find the files"; the short menu has no such entry.
    g_menuChoice = c.entries == 8 ? 1156 : 1135;
    Rec().opened.clear();
    dlg_->SendMessage(WM_RBUTTONDOWN, 0, MAKELPARAM(300, 300));
    PumpAll();
    EXPECT_EQ(g_menusShown, c.entries ? 1 : 0) << CString(c.brand).ToUtf8();
    EXPECT_EQ(g_menuIds.size(), c.entries) << CString(c.brand).ToUtf8();
    if (c.entries) {
      EXPECT_EQ(g_menuIds[0], 1136u);
      EXPECT_EQ(g_menuIds[1], 1135u);
      EXPECT_EQ(g_menuTexts[0], CString(u"1. About"));
      EXPECT_EQ(g_menuTexts[1], CString(u"2. Website"));
      const CString want = c.entries == 2 ? CString(u"https://kestrel.example.org/")
                           : CString(c.brand) == CString(u"Drevask")
                               ? CString(u"https://kestrel.example.org/help/21findfile.html")
                               : CString(u"https://kestrel.example.org/help/FindFile.html");
      ASSERT_EQ(Rec().opened.size(), 1u) << CString(c.brand).ToUtf8();
      EXPECT_EQ(Rec().opened[0], want);
    }
    if (c.entries == 8) {
      EXPECT_EQ(g_menuIds[3], 1156u);
    }
    Close();
  }
}

TEST_F(HelpMenuTest, HelpCommandsOpenTheirPagesByBrand) {
  const struct {
    UINT command;
    const char16_t* page;
    const char16_t* drevaskPage;
  } cases[] = {
      {1155, u"help/helpvideo.html", u"help/helpvideo.html"}, {1156, u"help/FindFile.html", u"help/21findfile.html"},
      {1157, u"help/fileerr.html", u"help/25fileerr.html"},   {1158, u"help/clone.html", u"help/26clone.html"},
      {1159, u"help/mov.html", u"help/23mov.html"},           {1160, u"help/mts.html", u"help/24mts.html"},
  };
  for (const char16_t* brand : {u"Tesmur", u"Drevask"}) {
    UseSettings(brand, DefaultVerCfg());
    Open();
    for (const auto& c : cases) {
      Rec().opened.clear();
      dlg_->SendMessage(WM_COMMAND, c.command);
      ASSERT_EQ(Rec().opened.size(), 1u);
      const CString page = CString(brand) == CString(u"Drevask") ? c.drevaskPage : c.page;
      EXPECT_EQ(Rec().opened[0], CString(u"https://kestrel.example.org/") + page);
    }
    Rec().opened.clear();
    dlg_->SendMessage(WM_COMMAND, ID_MENU_WEBSITE);
    dlg_->SendMessage(WM_COMMAND, ID_MENU_COMMUNITY);
    EXPECT_EQ(Rec().opened, (std::vector<CString>{u"https://kestrel.example.org/"}));
    Close();
  }
  // An empty "Web" leaves a bare page path, which is not an address: nothing opens.
  UseSettings(u"Tesmur", u"Default-Web:\r\n");
  Open();
  Rec().opened.clear();
  dlg_->SendMessage(WM_COMMAND, 1156);
  EXPECT_TRUE(Rec().opened.empty());
}

// As shipped, the website is a loopback placeholder: no website button, no menu entry that
// opens a page, no website row in About; the About entries stay.
TEST_F(HelpMenuTest, ThePlaceholderWebsiteIsOfferedNowhere) {
  for (const char16_t* web : {u"http://127.0.0.1/", u""}) {
    UseSettings(u"Tesmur", CString(DefaultVerCfg()) + u"Default-Web: " + web + u"\r\n");
    Open();
    EXPECT_FALSE(dlg_->m_btnWebsite.GetStyle() & WS_VISIBLE);
    g_menuIds.clear();
    g_menuChoice = 0;
    dlg_->SendMessage(WM_RBUTTONDOWN, 0, MAKELPARAM(300, 300));
    PumpAll();
    EXPECT_EQ(g_menuIds, (std::vector<UINT>{1136}));
    for (UINT command : {ID_MENU_WEBSITE, 1155u, 1156u, 1160u}) dlg_->SendMessage(WM_COMMAND, command);
    dlg_->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_MAIN_WEBSITE, BN_CLICKED), 0);
    EXPECT_TRUE(Rec().opened.empty());
    CAboutDlg about;
    ASSERT_TRUE(about.Create(IDD_ABOUT));
    EXPECT_FALSE(about.m_website.GetStyle() & WS_VISIBLE);
    about.DestroyWindow();
    Close();
  }
  // A real address brings the button back.
  UseSettings(u"Tesmur", DefaultVerCfg());
  Open();
  EXPECT_TRUE(dlg_->m_btnWebsite.GetStyle() & WS_VISIBLE);
}

TEST_F(HelpMenuTest, OnlyTheSystemMenusAboutRangeOpensTheAboutBox) {
  Open();
  for (UINT id : {16u, 17u, 31u, 32u}) {
    EXPECT_EQ(ShowsABox(dlg_.get(), [&] { dlg_->SendMessage(WM_SYSCOMMAND, id, 0); }), id >= 16 && id <= 31) << id;
  }
}

// The About item is the system menu's last entry; chosen there, it arrives as system command 16.
TEST_F(HelpMenuTest, TheSystemMenusAboutItemOpensTheAboutBox) {
  Open();
  HMENU sys = GetSystemMenu(dlg_->m_hWnd, FALSE);
  const int n = GetMenuItemCount(sys);
  ASSERT_GE(n, 2);
  EXPECT_EQ(GetMenuItemID(sys, n - 1), 16u);
  EXPECT_TRUE(GetMenuState(sys, UINT(n - 2), MF_BYPOSITION) & MF_SEPARATOR);
  g_menuChoice = 16;
  EXPECT_TRUE(ShowsABox(dlg_.get(), [&] {
    TrackSystemMenu(dlg_->m_hWnd, POINT{400, 300});
    PumpAll();
  }));
  EXPECT_EQ(g_menusShown, 1);
}

// ---- About ----

class AboutTest : public MainWindowTest {};

TEST_F(AboutTest, RowsFollowBrandAndEditionAndCloseUp) {
  const struct {
    const char16_t* brand;
    const char16_t* mail;
    bool developer, serviceCode, mailRow, company;
  } cases[] = {
      {u"Tesmur", u"help@example.org", true, true, true, true},
      {u"Tesmur", u"help@127.0.0.1", true, true, false, true},  // a placeholder leads nowhere
      {u"Tesmur", u"-", true, true, false, true},
      {u"Tesmur", u"", true, true, false, true},
      {u"Ostrel", u"help@example.org", false, false, true, false},
      {u"Virelmo", u"help@example.org", false, false, false, true},
      {u"Pelmar", u"x", false, false, false, true},
  };
  for (const auto& c : cases) {
    UseSettings(c.brand, CString(DefaultVerCfg()) + u"Default-ServerMail: " + c.mail +
                             u"\r\nDefault-SoftCreater: Kestrel Software\r\n");
    CAboutDlg about;
    ASSERT_TRUE(about.Create(IDD_ABOUT));
    const std::string tag = CString(c.brand).ToUtf8() + "/" + CString(c.mail).ToUtf8();
    auto shown = [](CWnd& w) { return (w.GetStyle() & WS_VISIBLE) != 0; };
    EXPECT_EQ(shown(about.m_developer), c.developer) << tag;
    EXPECT_EQ(shown(about.m_serviceCode), c.serviceCode) << tag;
    EXPECT_EQ(shown(about.m_mail), c.mailRow) << tag;
    EXPECT_EQ(shown(about.m_company), c.company) << tag;
    EXPECT_TRUE(shown(about.m_website)) << tag;
    if (c.mailRow) EXPECT_EQ(about.m_mail.m_text, CString(u": ") + c.mail) << tag;
    // The rows shown follow each other at one pitch, the button under the last, the box under it.
    CWnd* rows[] = {&about.m_name,    &about.m_versionRow, &about.m_date,      &about.m_company,
                    &about.m_website, &about.m_mail,       &about.m_developer, &about.m_serviceCode};
    std::vector<int> tops;
    for (CWnd* row : rows) {
      if (!shown(*row)) continue;
      RECT r{};
      row->GetWindowRect(&r);
      tops.push_back(r.top);
      EXPECT_FALSE(static_cast<CTransparentStatic*>(row)->m_text.Right(2) == CString(u": ")) << tag;
    }
    ASSERT_GE(tops.size(), 4u);
    for (size_t i = 2; i < tops.size(); ++i) EXPECT_EQ(tops[i] - tops[i - 1], tops[1] - tops[0]) << tag;
    RECT ok{}, box{};
    about.m_ok.GetWindowRect(&ok);
    about.GetWindowRect(&box);
    EXPECT_GT(ok.top, tops.back() + (tops[1] - tops[0])) << tag;
    EXPECT_LT(ok.top - tops.back(), 3 * (tops[1] - tops[0])) << tag;
    EXPECT_GT(box.bottom, ok.bottom) << tag;
    EXPECT_LT(box.bottom - ok.bottom, 40) << tag;
    EXPECT_EQ(about.m_versionRow.m_text.Right(12), CString(u": 9.0.5  Pro"));
    about.DestroyWindow();
  }
}

TEST_F(AboutTest, TheBuildDateIsWrittenTheEnglishWayOnlyForEN) {
  for (const auto& [language, date] : {std::pair{u"EN", u"19/02/2024"}, std::pair{u"en", u"2024.02.19"},
                                       std::pair{u"English", u"2024.02.19"}}) {
    UseSettings(u"Tesmur", DefaultVerCfg(), language);
    EXPECT_EQ(FormatBuildDate(), CString(date));
  }
}

// ---- Support dialogs ----

class SupportTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    ClearOnlineCfgForTest();
    ResetCopyStatistics();
  }
  void TearDown() override {
    ClearOnlineCfgForTest();
    ResetCopyStatistics();
    MainWindowTest::TearDown();
  }
  static void Links(std::vector<LinkEntry> links) {
    std::lock_guard<std::mutex> g(OnlineCfgLock);
    LinkList = std::move(links);
  }
};

TEST_F(SupportTest, LinksShowOnlyAfterLargeRecoveriesAndGrowTheDialog) {
  const struct {
    uint32_t files;
    uint64_t bytes;
    std::vector<LinkEntry> links;
    int width, height;
    int linkRows, descriptionRows;
  } cases[] = {
      {30, 40u << 20, {{u"Guide", u"http://127.0.0.1/g"}}, 300, 145, 0, 0},
      {31, 16u << 20, {{u"Guide", u"http://127.0.0.1/g"}}, 300, 145, 0, 0},
      {31, 20u << 20, {}, 300, 145, 0, 0},
      {31, 20u << 20, {{u"Guide", u"http://127.0.0.1/g"}}, 400, 155, 1, 0},
      {31, 20u << 20, {{u"Guide", u"http://127.0.0.1/g"}, {u"Call us any time", u""}}, 400, 175, 1, 1},
  };
  for (const auto& c : cases) {
    ResetCopyStatistics();
    UpdateCopyStatistics(c.files, c.bytes);
    Links(c.links);
    CSupportSoftDlg d;
    d.m_resultText = u"31 files recovered";
    ASSERT_TRUE(d.Create(IDD_SUPPORT_SOFT));
    RECT r{};
    d.GetWindowRect(&r);
    EXPECT_EQ(r.right - r.left, c.width) << c.files << " " << c.bytes;
    EXPECT_EQ(r.bottom - r.top, c.height) << c.files << " " << c.bytes;
    EXPECT_EQ(int(d.m_linkAddresses.size()), c.linkRows);
    if (c.linkRows) {
      RECT l{};
      d.m_links[0].GetWindowRect(&l);
      EXPECT_EQ(l.top - r.top, 85);
      EXPECT_EQ(l.right - l.left, 370);
    }
    if (c.descriptionRows) {
      RECT t{};
      d.m_descriptions[0].GetWindowRect(&t);
      EXPECT_EQ(t.top - r.top, 105);
      EXPECT_EQ(d.m_descriptions[0].m_text, CString(u"Call us any time"));
    }
    EXPECT_EQ(d.m_result.m_text, CString(u"31 files recovered"));
    d.DestroyWindow();
  }
}

TEST_F(SupportTest, LinkButtonKOpensTheKthLinkAndTheFolderButtonItsFolder) {
  UpdateCopyStatistics(40, 64u << 20);
  Links({{u"One", u"http://127.0.0.1/1"}, {u"Text", u""}, {u"Two", u"https://127.0.0.1/2"}, {u"Bad", u"file:///etc/passwd"}});
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / ("recovered" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  SetLastSaveFolder(CString(FromHostPath(folder.string())));
  CSupportSoftDlg d;
  d.m_resultText = u"40 files recovered (64.00 MB).";
  ASSERT_TRUE(d.Create(IDD_SUPPORT_SOFT));
  for (int k = 0; k < 5; ++k) d.SendMessage(WM_COMMAND, MAKEWPARAM(kSupportLinkIds[k], BN_CLICKED));
  EXPECT_EQ(Rec().opened, (std::vector<CString>{u"http://127.0.0.1/1", u"https://127.0.0.1/2"}));
  Rec().opened.clear();
  d.SendMessage(WM_COMMAND, MAKEWPARAM(1056, BN_CLICKED));
  EXPECT_EQ(Rec().opened, (std::vector<CString>{CString(FromHostPath(folder.string()))}));
  std::filesystem::remove_all(folder);
  d.ShowWindow(SW_SHOW);
  UpdateAllWindows();
  SaveWindowPng(d.m_hWnd, std::string(KESTREL_DIALOGS_SHOT_DIR) + "/support_soft.png");
  d.DestroyWindow();
  SetLastSaveFolder(CString());
}

// A recovery that wrote nothing removed the folder it made: no button offers to open it, and
// Return closes the box instead of failing to open a folder that is not there.
TEST_F(SupportTest, NothingWrittenOffersNoFolderToOpen) {
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / ("written" + std::to_string(::getpid()));
  for (const bool written : {true, false}) {
    SCOPED_TRACE(written);
    std::filesystem::remove_all(folder);
    if (written) std::filesystem::create_directories(folder);
    SetLastSaveFolder(CString(FromHostPath(folder.string())));
    Rec().opened.clear();
    CSupportSoftDlg d;
    d.m_resultText = written ? u"1 file recovered (3 KB)." : u"0 files recovered (0 B).";
    ASSERT_TRUE(d.Create(IDD_SUPPORT_SOFT));
    d.ShowWindow(SW_SHOW);
    UpdateAllWindows();
    EXPECT_EQ(d.m_openFolder.IsWindowVisible() != FALSE, written);
    // Return answers the focused button: the folder's when there is one, else Close.
    InjectKeyPress(VK_RETURN);
    MSG m;
    for (int guard = 0; guard < 10000 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); ++guard) {
      if (!AfxPreTranslateMessage(&m)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
    }
    EXPECT_EQ(Rec().opened.size(), written ? 1u : 0u);
    if (!written) {
      EXPECT_EQ(::GetFocus(), d.m_close.m_hWnd);
      EXPECT_EQ(LOWORD(d.SendMessage(DM_GETDEFID, 0, 0)), IDCANCEL);
      RECT box{}, close{};
      d.GetClientRect(&box);
      d.m_close.GetWindowRect(&close);
      d.ScreenToClient(&close);
      EXPECT_NEAR(close.left, box.right - close.right, 1) << "Close stands centred";
      SaveWindowPng(d.m_hWnd, std::string(KESTREL_DIALOGS_SHOT_DIR) + "/support_soft_nothing_written.png");
    }
    if (::IsWindow(d.m_hWnd)) d.DestroyWindow();
  }
  std::filesystem::remove_all(folder);
  SetLastSaveFolder(CString());
}

// A result of more than one line (the files skipped beside those recovered) is read whole: the
// box grows by the lines it takes, and the buttons stay below them.
TEST_F(SupportTest, AResultOfSeveralLinesIsShownWhole) {
  ResetCopyStatistics();
  UpdateCopyStatistics(0, 0);
  Links({});
  const struct {
    CString text;
    bool taller;
  } cases[] = {
      {u"0 files recovered (0 B).", false},
      {u"0 files recovered (0 B).\n7 files were left out: files of the same names were already in the folder.", true},
  };
  int oneLineHeight = 0;
  for (const auto& c : cases) {
    CSupportSoftDlg d;
    d.m_resultText = c.text;
    ASSERT_TRUE(d.Create(IDD_SUPPORT_SOFT));
    d.ShowWindow(SW_SHOW);
    UpdateAllWindows();
    RECT box{}, result{}, button{};
    d.GetWindowRect(&box);
    d.m_result.GetWindowRect(&result);
    d.m_close.GetWindowRect(&button);
    if (!c.taller) oneLineHeight = box.bottom - box.top;
    else EXPECT_GT(box.bottom - box.top, oneLineHeight);
    EXPECT_LE(result.right, box.right);
    EXPECT_LE(result.bottom, button.top);
    // The result's last line has ink: nothing of it is cut off.
    const int lastLine = result.bottom - result.top - 8;
    int ink = 0;
    for (int x = 0; x < result.right - result.left; ++x) ink += GetRValue(GetWindowPixel(d.m_result.m_hWnd, x, lastLine)) < 128;
    EXPECT_GT(ink, 0) << c.text.ToUtf8();
    if (c.taller) SaveWindowPng(d.m_hWnd, std::string(KESTREL_DIALOGS_SHOT_DIR) + "/support_soft_skipped.png");
    d.DestroyWindow();
  }
}

TEST_F(SupportTest, TheConsultButtonOpensOnlyAWebAccount) {
  for (const auto& [qq, opened] : {std::pair{u"http://127.0.0.1/chat", true}, std::pair{u"12345", false}}) {
    UseSettings(u"Tesmur", CString(DefaultVerCfg()) + u"Default-QQ: " + qq + u"\r\n");
    Open();  // the dialog centres itself on the main window
    Rec().opened.clear();
    CSupporterDlg d;
    ASSERT_TRUE(d.Create(IDD_SUPPORTER));
    RECT r{};
    d.GetWindowRect(&r);
    EXPECT_EQ(r.right - r.left, 340);
    EXPECT_EQ(r.bottom - r.top, 255);
    d.SendMessage(WM_COMMAND, MAKEWPARAM(1131, BN_CLICKED));
    EXPECT_EQ(Rec().opened.size(), opened ? 1u : 0u);
    d.DestroyWindow();
    Close();
  }
}

// ---- The web-page dialog ----

class WebDialogTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    RegisterWebViewStandIn();
    ResetWebViewStandInForTest();
    ASSERT_TRUE(LoadWebViewLibrary());
    Open();
  }
  void TearDown() override {
    SetWebViewContentSizeForTest(0, 0);
    MainWindowTest::TearDown();
  }
  // The file address of a page written into the test's folder.
  static CString Page(const std::string& name, const std::string& html) {
    const std::string dir = ::testing::TempDir() + "webdlg_pages_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/" + name, std::ios::binary) << html;
    return CString(FromHostPath("file://" + dir + "/" + name));
  }
  static CString AboutPage() { return Page("about.html", "<html><body><p>About</p></body></html>"); }
  // Runs ShowWebDlg on this thread; `during` runs inside its modal loop once the page loaded.
  void ShowAndRun(const CString& url, int w, int h, std::function<void(CWebDlg&)> during) {
    const UINT_PTR timer = 0x7777;
    struct Ctx {
      std::function<void(CWebDlg&)> fn;
      bool done = false;
    };
    static Ctx* ctx = nullptr;
    Ctx c{std::move(during)};
    ctx = &c;
    UseVirtualMessageClock(false);
    // A timer of the main window steps in once the dialog runs.
    ::SetTimer(dlg_->m_hWnd, timer, 10, [](HWND hwnd, UINT, UINT_PTR id, DWORD) {
      if (!CurrentWebDlg || ctx->done) return;
      ::KillTimer(hwnd, id);
      ctx->done = true;
      CWebDlg& d = *CurrentWebDlg;
      ctx->fn(d);
      // A failed step may have skipped the close the test meant to cause: close the dialog
      // so that the failure is reported instead of the modal loop waiting for ever.
      if (::testing::Test::HasFailure() && CurrentWebDlg == &d) d.PostMessage(WM_CLOSE_WEB);
    });
    ShowWebDlg(url, w, h);
    UseVirtualMessageClock(true);
    ::KillTimer(dlg_->m_hWnd, timer);
    EXPECT_TRUE(c.done);
    ctx = nullptr;
  }
};

TEST_F(WebDialogTest, APageShowsAtItsSizeOrTheRequestedOne) {
  for (const auto& [content, expected] : {std::pair{SIZE{0, 0}, SIZE{755, 480}}, std::pair{SIZE{500, 300}, SIZE{500, 300}},
                                          std::pair{SIZE{0, 350}, SIZE{755, 350}}}) {
    SetWebViewContentSizeForTest(content.cx, content.cy);
    ShowAndRun(AboutPage(), 755, 480, [&](CWebDlg& d) {
      PumpAll();  // the page finishes loading
      RECT r{};
      d.GetWindowRect(&r);
      EXPECT_EQ(r.right - r.left, expected.cx) << content.cx << "x" << content.cy;
      EXPECT_EQ(r.bottom - r.top, expected.cy) << content.cx << "x" << content.cy;
      RECT v{};
      ::GetWindowRect(WebViewWindowForTest(d.m_view), &v);
      EXPECT_EQ(v.right - v.left, expected.cx);
      EXPECT_EQ(CString(std::string_view(WebViewUrlForTest(d.m_view))), AboutPage());
      d.PostMessage(WM_CLOSE_WEB);
    });
  }
  EXPECT_EQ(CurrentWebDlg, nullptr);
  EXPECT_EQ(LiveWebViewsForTest(), 0);
}

TEST_F(WebDialogTest, ASecondPageLoadsIntoTheOpenDialog) {
  const CString two = Page("two.html", "<html><body>Two</body></html>");
  ShowAndRun(Page("one.html", "<html><body>One</body></html>"), 755, 480, [&](CWebDlg& d) {
    CWebDlg* before = CurrentWebDlg;
    EXPECT_TRUE(ShowWebDlg(two, 600, 400));  // returns at once
    EXPECT_EQ(CurrentWebDlg, before);
    EXPECT_EQ(CString(std::string_view(WebViewUrlForTest(d.m_view))), two);
    EXPECT_EQ(LiveWebViewsForTest(), 1);
    d.PostMessage(WM_CLOSE_WEB);
  });
  const auto loads = WebViewLoadsForTest();
  ASSERT_GE(loads.size(), 2u);
  EXPECT_EQ(CString(std::string_view(loads.back())), two);
}

TEST_F(WebDialogTest, PageFunctionsCopyOpenAndClose) {
  ShowAndRun(AboutPage(), 755, 480, [&](CWebDlg& d) {
    // An empty text is an empty Unicode text: two zero bytes.
    ASSERT_TRUE(CallBoundWebFunctionForTest(d.m_view, "jsCopyTextData", {CString(u"")}));
    ASSERT_TRUE(OpenClipboard(nullptr));
    HGLOBAL mem = GetClipboardData(CF_UNICODETEXT);
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(GlobalSize(mem), 2u);
    const auto* p = static_cast<const uint8_t*>(GlobalLock(mem));
    EXPECT_EQ(p[0] | p[1], 0);
    GlobalUnlock(mem);
    CloseClipboard();
    ASSERT_TRUE(CallBoundWebFunctionForTest(d.m_view, "jsCopyTextData", {CString(u"序列号 K-1")}));
    CString text;
    EXPECT_TRUE(GetClipboardText(&text));
    EXPECT_EQ(text, CString(u"序列号 K-1"));
    // Only web addresses leave the program.
    for (const char16_t* url : {u"https://127.0.0.1/buy", u"file:///etc/passwd", u"/usr/bin/xterm", u"javascript:x"}) {
      CallBoundWebFunctionForTest(d.m_view, "wc_OpenUrl", {CString(url)});
    }
    CallBoundWebFunctionForTest(d.m_view, "jsAboutDlgNotify", {2, CString(u"http://127.0.0.1/about2")});
    CallBoundWebFunctionForTest(d.m_view, "jsAboutDlgNotify", {2, CString(u"calc.exe")});
    CallBoundWebFunctionForTest(d.m_view, "jsAboutDlgNotify", {5, CString(u"http://127.0.0.1/x")});
    EXPECT_EQ(Rec().opened, (std::vector<CString>{u"https://127.0.0.1/buy", u"http://127.0.0.1/about2"}));
    // Closing is posted: the page's function returns first.
    CallBoundWebFunctionForTest(d.m_view, "wc_close", {0});
    EXPECT_EQ(CurrentWebDlg, &d);
  });
  EXPECT_EQ(CurrentWebDlg, nullptr);
}

TEST_F(WebDialogTest, ANotifyToCloseWithoutAWebDialogGoesToTheMainWindow) {
  MainWebView().address = u"http://127.0.0.1/embedded";
  // Bound by an earlier dialog of this run.
  ShowAndRun(AboutPage(), 755, 480, [&](CWebDlg& d) { d.PostMessage(WM_CLOSE_WEB); });
  ASSERT_EQ(CurrentWebDlg, nullptr);
  ASSERT_TRUE(CallBoundWebFunctionForTest(nullptr, "jsAboutDlgNotify", {-1}));
  EXPECT_FALSE(MainWebView().address.IsEmpty());
  PumpAll();
  EXPECT_TRUE(MainWebView().address.IsEmpty());
}

// A real click of the mouse on the link or clickable element of the view's page that shows
// the text.
void ClickOnPage(wkeWebView view, const char* text) {
  POINT p{};
  ASSERT_TRUE(WebViewLinkPointForTest(view, text, &p)) << text;
  ::ClientToScreen(WebViewWindowForTest(view), &p);
  InjectMouseMove(p.x, p.y);
  InjectMouseButton(0, true, p.x, p.y);
  InjectMouseButton(0, false, p.x, p.y);
  PumpAll();
}

// The service library as far as About asks it: its page table answers one address and notes
// what it was asked.
class FakePages final : public IServicePages {
 public:
  const char16_t* Select(int) override { return u""; }
  const char16_t* PageAddress(const char16_t* page, int flags) override {
    asked.push_back(CString(page) + FormatCString(u" %d", flags));
    return address.GetString();
  }
  CString address;
  std::vector<CString> asked;
};
class FakeService final : public IServiceInterface {
 public:
  void Release() override {}
  void SetConfigPath(const char16_t*) override {}
  void SetProduct(const char16_t*, const char16_t*, const char16_t*, const char16_t*, const char16_t*) override {}
  void Start() override {}
  IServicePages* Pages() override { return &pages; }
  IServiceVersion* LatestVersion() override { return nullptr; }
  IServiceVersion* InstalledVersion() override { return nullptr; }
  void SetSecondAddress(const char16_t*, int) override {}
  FakePages pages;
};
FakeService g_service;
IServiceInterface* FakeExport() { return &g_service; }

// What an About entry showed: the web-page dialog (with its size and page) or the program's own
// About box. Each is read and closed from a timer of the main window, inside its modal loop.
struct Shown {
  bool web = false, ownBox = false;
  SIZE size{};
  std::string text;
};
Shown* g_shown = nullptr;

class AboutEntryTest : public WebDialogTest {
 protected:
  void SetUp() override {
    WebDialogTest::SetUp();
    // The holder as the library's export fills it.
    ServiceDll.module = reinterpret_cast<HMODULE>(&g_service);
    ServiceDll.exportFn = &FakeExport;
    g_service.pages.asked.clear();
    SetMenuChoiceHook(&ScriptedMenu, nullptr);
    // The dialog keeps the size it was asked for, whatever the test pages measure.
    SetWebViewContentSizeForTest(0, 0);
  }
  void TearDown() override {
    SetMenuChoiceHook(nullptr, nullptr);
    ServiceDll = ServiceDllHolder();
    WebDialogTest::TearDown();
  }
  Shown Run(const std::function<void()>& choose) {
    Shown shown;
    g_shown = &shown;
    UseVirtualMessageClock(false);
    ::SetTimer(dlg_->m_hWnd, 0x7778, 10, [](HWND, UINT, UINT_PTR, DWORD) {
      if (!g_shown || g_shown->web || g_shown->ownBox) return;
      if (CWebDlg* d = CurrentWebDlg) {
        PumpAll();  // the page loads (or fails, and the dialog ends)
        if (CurrentWebDlg != d || !::IsWindowVisible(d->m_hWnd)) return;
        RECT r{};
        d->GetWindowRect(&r);
        g_shown->web = true;
        g_shown->size = SIZE{r.right - r.left, r.bottom - r.top};
        g_shown->text = WebViewTextForTest(d->m_view);
        d->PostMessage(WM_CLOSE_WEB);
        return;
      }
      HWND p = GetLastActivePopup(AfxGetMainWnd()->m_hWnd);
      if (p && p != AfxGetMainWnd()->m_hWnd && ::IsWindowVisible(p) && GetDlgItem(p, 1002)) {
        g_shown->ownBox = true;
        ::PostMessageW(p, WM_COMMAND, IDOK, 0);
      }
    });
    choose();
    PumpAll();
    UseVirtualMessageClock(true);
    ::KillTimer(dlg_->m_hWnd, 0x7778);
    g_shown = nullptr;
    return shown;
  }
};

// About in the help menu and in the right-click menu shows the service library's page
// "default" in a web-page dialog of 755 by 480; a page that cannot be shown, or none, gives the
// program's own About box, as does the system menu's About item, which asks for no page.
TEST_F(AboutEntryTest, AboutShowsTheServicePageOrElseTheOwnBox) {
  const CString good = Page("about.html", "<html><body><p>About Kestrel</p></body></html>");
  const CString failingScript = Page("script.html", "<html><body><script>nothing();</script><p>Still here</p></body></html>");
  g_menuChoice = ID_MENU_ABOUTUS;
  auto helpMenu = [&] { dlg_->SendMessage(WM_COMMAND, MAKEWPARAM(ID_MENU_ABOUTUS, 0), 0); };
  auto rightClick = [&] { dlg_->SendMessage(WM_RBUTTONDOWN, 0, MAKELPARAM(300, 300)); };
  auto systemMenu = [&] { dlg_->SendMessage(WM_SYSCOMMAND, kSysCommandAbout, 0); };
  struct Row {
    const char* what;
    std::function<void()> choose;
    CString address;
    bool web;
    const char* text;  // what the page says
  };
  const Row rows[] = {
      {"help menu", helpMenu, good, true, "About Kestrel"},
      {"right-click menu", rightClick, good, true, "About Kestrel"},
      {"a page whose script fails", helpMenu, failingScript, true, "Still here"},
      {"no address", helpMenu, u"", false, ""},
      {"a missing file", helpMenu, Page("x.html", "") + u"-missing", false, ""},
      {"an address not loaded here", helpMenu, u"http://www.example.com/about", false, ""},
      {"a loopback server that does not answer", rightClick, u"http://127.0.0.1:1/about", false, ""},
      {"the system menu", systemMenu, good, false, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    g_service.pages.address = r.address;
    g_service.pages.asked.clear();
    Rec().opened.clear();
    const Shown shown = Run(r.choose);
    EXPECT_EQ(shown.web, r.web);
    EXPECT_EQ(shown.ownBox, !r.web);
    if (r.web) {
      EXPECT_EQ(shown.size.cx, 755);
      EXPECT_EQ(shown.size.cy, 480);
      EXPECT_NE(shown.text.find(r.text), std::string::npos) << shown.text;
    }
    const bool system = std::string(r.what) == "the system menu";
    EXPECT_EQ(g_service.pages.asked, system ? std::vector<CString>{} : std::vector<CString>{u"default 0"});
    EXPECT_EQ(CurrentWebDlg, nullptr);
    EXPECT_TRUE(Rec().opened.empty());
  }
  EXPECT_EQ(LiveWebViewsForTest(), 0);
}

// The About page the program ships, with texts that hold markup and quotes: it is 755 by 480,
// says them as they are, copies them, opens the website in the browser and closes.
TEST_F(WebDialogTest, TheAboutPageSaysCopiesOpensAndCloses) {
  ResetWebViewStandInForTest();  // the page's own size
  AboutPageTexts t;
  t.title = u"About";
  t.name = u"Kestrel <b>\"Data\"</b> 'R' \\ 恢复";
  t.version = u"Version: 9.0.5 Pro";
  t.web = u"http://127.0.0.1/?a=1&b='2'";
  t.copy = u"Copy";
  t.close = u"Close";
  bool reached = false;
  ShowAndRun(Page("shipped.html", AboutPageHtml(t)), 755, 480, [&](CWebDlg& d) {
    PumpAll();
    RECT r{};
    d.GetWindowRect(&r);
    EXPECT_EQ(r.right - r.left, 755);
    EXPECT_EQ(r.bottom - r.top, 480);
    const std::string text = WebViewTextForTest(d.m_view);
    EXPECT_NE(text.find(t.name.ToUtf8()), std::string::npos) << text;
    EXPECT_NE(text.find("Version: 9.0.5 Pro"), std::string::npos) << text;
    SaveWindowPng(d.m_hWnd, std::string(KESTREL_DIALOGS_SHOT_DIR) + "/about_page.png");
    ClickOnPage(d.m_view, "Copy");
    CString copied;
    EXPECT_TRUE(GetClipboardText(&copied));
    EXPECT_EQ(copied, t.name + u"\n" + t.version + u"\n" + t.web);
    ClickOnPage(d.m_view, "http://127.0.0.1/");
    EXPECT_EQ(Rec().opened, (std::vector<CString>{t.web}));
    reached = true;
    ClickOnPage(d.m_view, "Close");
  });
  EXPECT_TRUE(reached);
  EXPECT_EQ(CurrentWebDlg, nullptr);
}

// A page opens an address in the user's browser once for each click or key of the user's, and
// never by itself: a page that asks for ever as it loads opens nothing (and its script is
// stopped), and a click whose handler asks a thousand times opens one.
TEST_F(WebDialogTest, APageOpensOneAddressPerUserAction) {
  ResetWebViewStandInForTest();
  SetWebViewScriptTimeLimitForTest(200);
  const CString url = Page("greedy.html",
                           "<html><body><script>for (;;) { wc_OpenUrl('http://127.0.0.1/p'); "
                           "jsAboutDlgNotify(2, 'http://127.0.0.1/n'); }</script>"
                           "<p><a href=\"#\" onclick=\"for (var i = 0; i < 1000; ++i) wc_OpenUrl('http://127.0.0.1/a' + i); "
                           "return false\">Open</a></p>"
                           "<p><a href=\"javascript:for (var i = 0; i < 1000; ++i) jsAboutDlgNotify(2, 'http://127.0.0.1/b' + i)\">"
                           "Notify</a></p></body></html>");
  bool reached = false;
  ShowAndRun(url, 600, 400, [&](CWebDlg& d) {
    PumpAll();  // the page loads; its scripts run until they are stopped
    EXPECT_TRUE(Rec().opened.empty());
    ClickOnPage(d.m_view, "Open");
    ClickOnPage(d.m_view, "Notify");
    ClickOnPage(d.m_view, "Open");
    EXPECT_EQ(Rec().opened, (std::vector<CString>{u"http://127.0.0.1/a0", u"http://127.0.0.1/b0", u"http://127.0.0.1/a0"}));
    reached = true;
    d.PostMessage(WM_CLOSE_WEB);
  });
  EXPECT_TRUE(reached);
}


// A real page in the dialog: it takes the page's size, and its links call the program.
TEST_F(WebDialogTest, APagesLinksCopyOpenAndClose) {
  ResetWebViewStandInForTest();  // the page's own size
  const std::string dir = ::testing::TempDir() + "webdlg_page_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/about.html")
      << "<html><head><title>About</title></head><body style=\"background-color:#eef4ff\">"
         "<h2>Kestrel</h2><p>Serial: K-1</p>"
         "<p><a href=\"kestrel-call:jsCopyTextData?K-1%20%E5%BA%8F\">Copy the serial</a></p>"
         "<p><a href=\"kestrel-call:wc_OpenUrl?http%3A%2F%2F127.0.0.1%2Fshop\">Open the shop</a></p>"
         "<p><a href=\"kestrel-call:wc_close\">Close</a></p></body></html>";
  bool reached = false;
  ShowAndRun(CString(FromHostPath("file://" + dir + "/about.html")), 600, 400, [&](CWebDlg& d) {
    PumpAll();  // the page finishes loading and the dialog takes its size
    RECT r{};
    d.GetWindowRect(&r);
    EXPECT_EQ(r.right - r.left, 600);
    EXPECT_GT(r.bottom - r.top, 100);
    EXPECT_LT(r.bottom - r.top, 400);
    SaveWindowPng(d.m_hWnd, std::string(KESTREL_DIALOGS_SHOT_DIR) + "/web_dialog.png");
    ClickOnPage(d.m_view, "Copy the serial");
    CString text;
    EXPECT_TRUE(GetClipboardText(&text));
    EXPECT_EQ(text, CString(u"K-1 序"));
    ClickOnPage(d.m_view, "Open the shop");
    EXPECT_EQ(Rec().opened, (std::vector<CString>{u"http://127.0.0.1/shop"}));
    reached = true;
    ClickOnPage(d.m_view, "Close");
  });
  EXPECT_TRUE(reached);
  EXPECT_EQ(CurrentWebDlg, nullptr);  // the page closed it
}

// A browser that only notes the addresses it is asked to open, one a line, found by the
// desktop opener on PATH as the user's browser would be; PATH comes back at the end.
class StandInBrowser {
 public:
  StandInBrowser() {
    dir_ = ::testing::TempDir() + "webdlg_browser_" + std::to_string(getpid());
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << dir_ << "/opened'\n";
    std::filesystem::permissions(dir_ + "/xdg-open", std::filesystem::perms::owner_all);
    if (const char* p = std::getenv("PATH")) path_ = p;
    setenv("PATH", (dir_ + ":" + path_).c_str(), 1);
    InstallDesktopOpener();
  }
  ~StandInBrowser() {
    setenv("PATH", path_.c_str(), 1);
    SetShellOpenHandler(&RecordOpen);
  }
  // The addresses opened so far, once there are `count` of them (or after 10 s).
  std::vector<std::string> Opened(size_t count) const {
    std::vector<std::string> lines;
    for (int i = 0; i < 1000; ++i) {
      lines.clear();
      std::ifstream in(dir_ + "/opened");
      for (std::string l; std::getline(in, l);) lines.push_back(l);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
  }

 private:
  std::string dir_, path_;
};

// The About page as a page written for a browser: an inline script copies the serial (and the
// bound functions' declared argument counts) when the page has loaded, a click handler and a javascript: link (reached with Tab and Return) open
// addresses in the user's browser, and a click handler closes the dialog. Return on the link
// is the page's, not the dialog's OK.
TEST_F(WebDialogTest, APagesScriptsCopyOpenAndClose) {
  ResetWebViewStandInForTest();  // the page's own size
  const std::string dir = ::testing::TempDir() + "webdlg_script_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/about.html")
      << "<html><head><title>About</title><script>jsCopyTextData('K-1 \u5e8f ' + [jsCopyTextData.length, "
         "jsAboutDlgNotify.length, wc_OpenUrl.length, wc_close.length].join(), 0);</script></head>"
         "<body style=\"background-color:#eef4ff\"><h2>Kestrel</h2><p>Serial: K-1</p>"
         "<p><a href=\"#\" onclick=\"wc_OpenUrl('http://127.0.0.1/shop'); return false\">Open the shop</a></p>"
         "<p><a href=\"javascript:jsAboutDlgNotify(2, 'http://127.0.0.1/about2')\">Read more</a></p>"
         "<p><span onclick=\"wc_close(0)\">Close</span></p></body></html>";
  StandInBrowser browser;
  bool reached = false;
  ShowAndRun(CString(FromHostPath("file://" + dir + "/about.html")), 600, 400, [&](CWebDlg& d) {
    PumpAll();  // the page finishes loading and its script runs
    CString text;
    EXPECT_TRUE(GetClipboardText(&text));
    EXPECT_EQ(text, CString(u"K-1 \u5e8f 2,1,1,1"));  // with the declared argument counts
    ClickOnPage(d.m_view, "Open the shop");
    EXPECT_EQ(browser.Opened(1), (std::vector<std::string>{"http://127.0.0.1/shop"}));
    ::SetFocus(WebViewWindowForTest(d.m_view));
    InjectKeyPress(VK_TAB);
    InjectKeyPress(VK_TAB);
    PumpAll();
    EXPECT_EQ(WebViewFocusForTest(d.m_view), "Read more");
    InjectKeyPress(VK_RETURN);
    PumpAll();
    EXPECT_EQ(CurrentWebDlg, &d);
    EXPECT_EQ(browser.Opened(2), (std::vector<std::string>{"http://127.0.0.1/shop", "http://127.0.0.1/about2"}));
    reached = true;
    ClickOnPage(d.m_view, "Close");
  });
  EXPECT_TRUE(reached);
  EXPECT_EQ(CurrentWebDlg, nullptr);  // the page closed it
}

// The main window's embedded view runs its page's scripts too, and its page closes it through
// the main window when no web dialog is open.
TEST_F(WebDialogTest, TheEmbeddedViewsPageRunsAndClosesIt) {
  // The bindings come with the first web dialog of the run.
  ShowAndRun(AboutPage(), 755, 480, [&](CWebDlg& d) { d.PostMessage(WM_CLOSE_WEB); });
  ASSERT_EQ(CurrentWebDlg, nullptr);
  const std::string dir = ::testing::TempDir() + "webdlg_embedded_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::string url = "file://" + dir + "/news.html";
  std::ofstream(dir + "/news.html") << "<html><body><script>jsCopyTextData('from the embedded page', 0);</script>"
                                       "<p><a href=\"javascript:jsAboutDlgNotify(-1)\">Close the news</a></p></body></html>";
  const WebViewLibrary& w = WebView();
  MainWebViewRecord& r = MainWebView();
  r.view = w.createWebWindow(WKE_WINDOW_TYPE_CONTROL, dlg_->m_hWnd, 10, 10, 400, 200);
  ASSERT_NE(r.view, nullptr);
  r.address = CString(std::string_view(url));
  w.loadUrl(r.view, url.c_str());
  w.showWindow(r.view, true);
  PumpAll();
  CString text;
  EXPECT_TRUE(GetClipboardText(&text));
  EXPECT_EQ(text, CString(u"from the embedded page"));
  ClickOnPage(r.view, "Close the news");
  EXPECT_EQ(r.view, nullptr);
  EXPECT_TRUE(r.address.IsEmpty());
  EXPECT_EQ(LiveWebViewsForTest(), 0);
}

// The finish box with what a recovery says at its end (the total, the files left out, the
// files not recovered by name): every label lies inside the box, a long line widens it as far
// as an 800 by 600 screen lets and the rest wraps, a list taller than the screen keeps the
// buttons on it, and the buttons stand centred under the text.
TEST_F(SupportTest, TheFinishBoxHoldsItsTextsAndCentresItsButtons) {
  auto failed = [](const CString& name, int count) {
    CString text = u"1,210 files recovered (1.21 GB).\n12 files could not be recovered in full.";
    for (int i = 0; i < count; ++i) text += u"\n    " + name + CString(std::to_string(i).c_str()) + u".JPG";
    return text + u"\nand 4 more files.";
  };
  const struct {
    const char* shot;
    CString text;
    bool wider;
  } cases[] = {
      {"support_soft_short.png", u"31 files recovered (64.00 MB).", false},
      {"support_soft_failed_files.png", failed(u"\u2026/Pictures/Holidays 2026/Day trip to the coast & back/IMG_2026_07_14_13", 8),
       true},
      {"support_soft_unbroken_name.png",
       failed(u"\u2026/IMG_2026_07_14_coast_and_back_again_with_the_whole_family_and_the_dog_and_the_cat_and_the_"
              u"WWWWWWWWWW_", 8), true},
      {"support_soft_tall.png", failed(u"DCIM/IMG_", 60), false},
  };
  // An 800 by 600 screen, the previous one back however the test ends.
  struct ScreenBack {
    SIZE was;
    ~ScreenBack() { SetScreenSize(was.cx, was.cy); }
  } back{{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}};
  SetScreenSize(800, 600);
  Links({});
  // Files were written: the folder they went to is there, and its button with it.
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / ("finish" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  SetLastSaveFolder(CString(FromHostPath(folder.string())));
  for (const auto& c : cases) {
    CSupportSoftDlg d;
    d.m_resultText = c.text;
    ASSERT_TRUE(d.Create(IDD_SUPPORT_SOFT)) << c.shot;
    d.ShowWindow(SW_SHOW);
    UpdateAllWindows();
    SaveWindowPng(d.m_hWnd, std::string(KESTREL_DIALOGS_SHOT_DIR) + "/" + c.shot);
    RECT client{}, window{};
    d.GetClientRect(&client);
    d.GetWindowRect(&window);
    EXPECT_LE(window.right - window.left, 600) << c.shot;
    EXPECT_LE(window.bottom - window.top, 600) << c.shot;
    EXPECT_EQ(window.right - window.left > 300, c.wider) << c.shot;
    auto inBox = [&](CWnd& w) {
      RECT r{};
      w.GetWindowRect(&r);
      d.ScreenToClient(&r);
      EXPECT_GE(r.left, 0) << c.shot;
      EXPECT_LE(r.right, client.right) << c.shot;
      EXPECT_LE(r.bottom, client.bottom) << c.shot;
      return r;
    };
    const RECT heading = inBox(d.m_heading), result = inBox(d.m_result);
    const RECT open = inBox(d.m_openFolder), close = inBox(d.m_close);
    EXPECT_LE(heading.bottom, result.top) << c.shot;
    EXPECT_LE(result.bottom, open.top) << c.shot;
    EXPECT_LE(std::abs(open.left + close.right - client.right), 1) << c.shot;
    // The result's ink: none at the box's edge, and its last line is there (nothing cut off
    // at the bottom of a box that fits its text).
    int inkRight = INT32_MIN, inkBottom = INT32_MIN;
    for (int y = 0; y < result.bottom - result.top; ++y) {
      for (int x = 0; x < result.right - result.left; ++x) {
        if (GetRValue(GetWindowPixel(d.m_result.m_hWnd, x, y)) >= 128) continue;
        inkRight = std::max(inkRight, x), inkBottom = std::max(inkBottom, y);
      }
    }
    EXPECT_LT(result.left + inkRight, client.right - result.left) << c.shot;
    EXPECT_GT(inkBottom, result.bottom - result.top - 16) << c.shot;
    // A name with "&" shows it: the box draws names as they are.
    EXPECT_NE(d.m_result.TextFormat() & DT_NOPREFIX, 0u) << c.shot;
    d.DestroyWindow();
  }
  std::filesystem::remove_all(folder);
  SetLastSaveFolder(CString());
}

}  // namespace
}  // namespace mainwnd_test
