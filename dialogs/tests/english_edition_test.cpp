// The English edition as a user opens it: every window of the start menus, the device
// selection, the scan settings with their file-type tree, the About and support boxes, the help
// menus and the scan panel shows only texts of the English table, and every drawn help text is
// English too.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "core/filetypetable.h"
#include "core/volumecontext.h"
#include "dialogs/aboutdlg.h"
#include "dialogs/deepscansetdlg.h"
#include "dialogs/devseldlg.h"
#include "dialogs/scanprogressdlg.h"
#include "dialogs/startmenus.h"
#include "dialogs/supportdlg.h"
#include "dialogs/tests/mainwnd_fixture.h"
#include "dialogs/tests/visible_texts.h"
#include "deepscan/devicediscovery.h"
#include "scanbase/scanprogress.h"

using namespace mainwnd_test;
using namespace visible_texts;

namespace {

class EnglishEdition : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    std::ofstream(regRoot_ + "/empty.json") << R"({"disks":[],"drives":[]})";
    setenv("KESTREL_MACHINE", (regRoot_ + "/empty.json").c_str(), 1);
    SetDiscoveryDiskDelay(0);
  }
  void TearDown() override {
    if (settings_ && settings_->m_hWnd) settings_->DestroyWindow();
    settings_.reset();
    unsetenv("KESTREL_MACHINE");
    MainWindowTest::TearDown();
  }
  // The shipped English table alone: a text missing there must not be hidden by a test's own.
  void OpenEdition(const CString& verCfg, const CString& brand = u"Tesmur") {
    LoadSettingsForTest(brand, u"Pro", CString(DefaultVerCfg()) + verCfg, ShippedEnglishTable());
    Open();
  }
  static std::string Cjk(HWND root) {
    std::string out;
    CollectCjk(root, out);
    return out;
  }
  static std::string Cut(HWND root) {
    std::string out;
    CollectCutCaptions(root, root, out);
    return out;
  }
  static std::string Cjk(const CString& drawn) { return HasCjk(drawn) ? "drawn: " + drawn.ToUtf8() + "\n" : ""; }
  void Click(CWnd& panel, UINT id) {
    panel.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(::GetDlgItem(panel.m_hWnd, int(id))));
    PumpAll();
  }
  std::unique_ptr<CDeepScanSetDlg> settings_;
};

TEST_F(EnglishEdition, StartMenusShowOnlyEnglish) {
  OpenEdition(u"");
  CVorMenuDlg& menu = dlg_->m_newMenu;
  ASSERT_TRUE(menu.IsWindowVisible());
  EXPECT_EQ(Cjk(dlg_->m_hWnd), "");
  ASSERT_EQ(menu.m_features.size(), 6u);
  for (UINT tab = IDC_MENU_TAB_FIRST; tab <= IDC_MENU_TAB_LAST; ++tab) {
    Click(menu, tab);
    const MenuFeatureText& f = menu.m_features[tab - IDC_MENU_TAB_FIRST];
    std::string drawn = Cjk(f.title) + Cjk(f.heading);
    for (const CString& l : f.lines) drawn += Cjk(l);
    EXPECT_EQ(drawn, "") << "tab " << tab;
    EXPECT_FALSE(f.title.IsEmpty()) << "tab " << tab;
    CString caption;
    menu.GetDlgItem(int(tab))->GetWindowText(caption);
    EXPECT_FALSE(caption.IsEmpty()) << "tab " << tab;
  }
  CString start;
  menu.m_btnStart.GetWindowText(start);
  EXPECT_EQ(start, CString(u"Start recovery"));
  EXPECT_EQ(Cut(dlg_->m_hWnd), "");
  EXPECT_TRUE(SaveWindowPng(dlg_->m_hWnd, std::string(KESTREL_DIALOGS_SHOT_DIR) + "/english_start_menu.png"));

  // The device selection that the start button opens.
  Click(menu, IDC_MENU_START);
  ASSERT_TRUE(dlg_->m_devSel.IsWindowVisible());
  EXPECT_EQ(Cjk(dlg_->m_hWnd), "");
}

TEST_F(EnglishEdition, ClassicMenuAndItsHelpLinesShowOnlyEnglish) {
  OpenEdition(u"Default-NewMenu: 0\r\n");
  CMainMenuDlg& menu = dlg_->m_classicMenu;
  ASSERT_TRUE(menu.IsWindowVisible());
  const auto lines = [&] {
    std::string out;
    for (const CTransparentStatic& l : menu.m_lines) out += Cjk(l.m_text);
    return out;
  };
  EXPECT_EQ(Cjk(dlg_->m_hWnd) + lines(), "");
  for (UINT id : {IDC_CLASSIC_DELETED, IDC_CLASSIC_PARTITION, IDC_CLASSIC_DEVICE, IDC_CLASSIC_SUPPORT}) {
    menu.SendMessage(WM_SKIN_BUTTON_HOVER, id, 1);
    EXPECT_EQ(lines(), "") << id;
    EXPECT_FALSE(menu.m_lines[1].m_text.IsEmpty()) << id;
  }
}

TEST_F(EnglishEdition, ScanSettingsShowOnlyEnglishOnBothPages) {
  OpenEdition(u"");
  // The table is built once per process from the language then loaded: built again here from
  // the English table, as the program builds it at start.
  BuildFileTypeTable();
  RegisterDeepScanSettingsTemplates();
  VolumeContext t;
  t.deviceSectors = t.sectorCount = 1000000;
  SetScanTarget(t);
  DeepScanSettings values;
  values.scanCount = 1000000;
  settings_ = std::make_unique<CDeepScanSetDlg>(values);
  ASSERT_TRUE(settings_->Create(IDD_DEEPSCAN_SETTINGS, nullptr));
  settings_->ShowWindow(SW_SHOW);
  PumpAll();
  EXPECT_EQ(Cjk(settings_->m_hWnd), "");
  EXPECT_EQ(Cut(settings_->m_hWnd), "");
  // The buttons say what they do: both start the scan.
  CString ok, close;
  settings_->m_btnOk.GetWindowText(ok);
  settings_->m_btnScanDefaults.GetWindowText(close);
  EXPECT_EQ(ok, CString(u"Scan"));
  EXPECT_EQ(close, CString(u"Scan with defaults"));
  EXPECT_TRUE(SaveWindowPng(settings_->m_hWnd, std::string(KESTREL_DIALOGS_SHOT_DIR) + "/english_scan_settings.png"));
  settings_->ShowPage(false);
  PumpAll();
  // The file-type tree with every type under its category.
  EXPECT_EQ(Cjk(settings_->m_hWnd), "");
  EXPECT_TRUE(SaveWindowPng(settings_->m_hWnd, std::string(KESTREL_DIALOGS_SHOT_DIR) + "/english_scan_settings_files.png"));
}

TEST_F(EnglishEdition, AboutSupportAndFinishBoxesShowOnlyEnglish) {
  // The house brand shows every row of the About box, the service code included.
  OpenEdition(u"Default-ServerMail: help@127.0.0.1\r\nDefault-SupporterTelePhone: 1\r\n");
  {
    CAboutDlg about;
    ASSERT_TRUE(about.Create(IDD_ABOUT));
    about.ShowWindow(SW_SHOW);
    PumpAll();
    ASSERT_TRUE(about.m_serviceCode.GetStyle() & WS_VISIBLE);
    EXPECT_EQ(Cjk(about.m_hWnd), "");
    EXPECT_EQ(Cjk(about.m_serviceCode.m_text), "");
    // Every row shows its caption and value whole, below the caption bar.
    EXPECT_EQ(Cut(about.m_hWnd), "");
    RECT box{}, first{};
    about.GetWindowRect(&box);
    about.m_name.GetWindowRect(&first);
    EXPECT_GE(first.top - box.top, 34) << "the first row lies under the caption bar";
    EXPECT_TRUE(SaveWindowPng(about.m_hWnd, std::string(KESTREL_DIALOGS_SHOT_DIR) + "/english_about.png"));
    about.DestroyWindow();
  }
  {
    CSupporterDlg support;
    ASSERT_TRUE(support.Create(IDD_SUPPORTER));
    support.ShowWindow(SW_SHOW);
    PumpAll();
    EXPECT_EQ(Cjk(support.m_hWnd), "");
    // Its title and lines are drawn, not windows of their own.
    std::string drawn = Cjk(support.m_title);
    for (const CString& l : support.m_lines) drawn += Cjk(l);
    EXPECT_EQ(drawn, "");
    EXPECT_FALSE(support.m_lines[0].IsEmpty());
    EXPECT_TRUE(SaveWindowPng(support.m_hWnd, std::string(KESTREL_DIALOGS_SHOT_DIR) + "/english_support.png"));
    support.DestroyWindow();
  }
  {
    CSupportSoftDlg finished;
    finished.m_resultText = u"3 files recovered.";
    ASSERT_TRUE(finished.Create(IDD_SUPPORT_SOFT));
    finished.ShowWindow(SW_SHOW);
    PumpAll();
    EXPECT_EQ(Cjk(finished.m_hWnd), "");
    finished.DestroyWindow();
  }
}

// The help menus of the house brand and the main window's service button of every brand.
TEST_F(EnglishEdition, HelpMenusAndServiceButtonShowOnlyEnglish) {
  for (const char16_t* brand : {u"Tesmur", u"Drevask", u"Pelmar", u"Virelmo", u"Ostrel"}) {
    OpenEdition(u"", brand);
    std::string menus;
    for (const HelpMenuEntry& e : HelpMenuEntries()) menus += Cjk(e.text);
    for (const HelpMenuEntry& e : RightClickMenuEntries()) {
      menus += Cjk(e.text);
      EXPECT_FALSE(e.text.IsEmpty()) << e.command;
    }
    EXPECT_EQ(menus, "") << CString(brand).ToUtf8();
    EXPECT_EQ(Cjk(dlg_->m_hWnd), "") << CString(brand).ToUtf8();
    CString service;
    dlg_->m_btnService.GetWindowText(service);
    EXPECT_FALSE(service.IsEmpty()) << CString(brand).ToUtf8();
    Close();
  }
}

// Every kind of record the scan panel shows, with counts in every field, reads English.
TEST_F(EnglishEdition, ScanPanelLinesShowOnlyEnglish) {
  OpenEdition(u"");
  for (uint32_t kind = kProgressEmpty; kind <= kProgressDiskImage; ++kind) {
    ScanProgress rec = MakeScanProgress(kind);
    for (size_t i = 0; i < sizeof(rec.raw); i += 4) rec.raw[i] = 3;
    if (kind == kProgressText) {
      SetProgressText(rec, offsetof(ScanProgress, text) + offsetof(ProgressTexts, heading), 64, u"Heading");
      SetProgressText(rec, offsetof(ScanProgress, text) + offsetof(ProgressTexts, line1), 128, u"Line");
    }
    // Listed while scanning or only at the end, the line reads English either way.
    for (const bool listed : {true, false}) {
      const ProgressView v = RenderScanProgress(rec, SignatureFilesShown{listed, 3});
      EXPECT_EQ(Cjk(v.line1) + Cjk(v.line2), "") << "kind " << kind << " listed " << listed;
    }
  }
}

}  // namespace
