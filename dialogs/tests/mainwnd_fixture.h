// The main window made modeless on the test thread, with the program's settings, pictures and
// templates, the real result view, scripted message boxes, and recorders for event reports and
// opened addresses.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/settings.h"
#include "dialogs/mainwnd.h"
#include "dialogs/messagedlg.h"
#include "platform/hooks.h"
#include "results/resultview.h"
// The registry store of the run (platform/registry.h clashes with the storage layer's codes).
void SetRegistryRootOverride(const CString& dir);
#include "skin/splash.h"
#include "skin/tests/skin_art.h"
#include "skin/tests/skin_test_util.h"

namespace mainwnd_test {

struct Recorded {
  std::vector<std::pair<unsigned, CString>> reports;
  std::vector<CString> opened;
  std::vector<CString> boxes;
  std::atomic<int> answer{1};
  std::vector<CString> choices;   // the questions with several answers
  std::atomic<int> choice{-1};    // the answer given to them (-1: closed with none)
};
inline Recorded& Rec() {
  static Recorded r;
  return r;
}
inline void RecordReport(unsigned code, const CString& text, bool) { Rec().reports.push_back({code, text}); }
inline bool RecordOpen(const CString& target) {
  Rec().opened.push_back(target);
  return true;
}
inline bool ScriptedBox(const CString& text, const CString&, const CString&) {
  Rec().boxes.push_back(text);
  return Rec().answer.load() != 0;
}

inline int ScriptedChoice(const CString& text, const std::vector<CString>&) {
  Rec().choices.push_back(text);
  return Rec().choice.load();
}

inline const char16_t* DefaultVerCfg() {
  return u"Default-LocalName: Kestrel Data Recovery\r\nDefault-Web: https://kestrel.example.org/\r\nDefault-NewMenu: 1\r\n"
         u"Default-ShowDev: 0\r\nDefault-ShowServeQQ: 0\r\nDefault-Splash: 0\r\nDefault-Company: Kestrel\r\n";
}
// The shipped English table as the language text of a test ("\r\n" lines).
inline CString ShippedEnglishTable() {
  std::ifstream in(std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() /
                   "resources/archive/Lang/English.txt");
  std::string line, all;
  while (std::getline(in, line)) all += line + "\r\n";
  return CString(std::string_view(all));
}

inline const char16_t* DefaultLang() {
  return u"SureQuit: Quit?\r\nExit: Exit\r\nCancel: Cancel\r\nWebsite: Website\r\nVersion: Ver\r\n"
         u"UsbNeedRetry: is gone.\r\nRetry: Retry\r\nAbout: About\r\nSoftHelp: Help\r\nQuestion: Questions\r\n"
         u"AboutUs: About us\r\nOK: OK\r\nMessage: Message\r\nRecoverOK: Recovery finished\r\n"
         u"RecoverEnd: Recovery finished!\r\nGoRecoveryFolder: Open folder\r\nClose: Close\r\n"
         u"ScanFoundNothing: Nothing was found.\r\nScanDevGone: %s is gone; the files listed stay.\r\nTutorialSteps: Choose, scan, recover.\r\n"
         u"Tutorial: Tutorial\r\nVideoHelp: Video tutorial\r\nClassicHelp5: damaged cards\r\n"
         u"ClassicLeave5: repartitioned disks\r\nClassicDevice1: whole device\r\nClassicSupport2: read it\r\n";
}

// The number that follows `after` in text ("Scanned: " in "Scanned: 16 MB / 64 MB"); -1 when
// none does.
inline long NumberAfter(const CString& text, const CString& after) {
  const int at = text.Find(after.GetString());
  if (at < 0) return -1;
  int i = at + after.GetLength();
  if (i >= text.GetLength() || text[i] < u'0' || text[i] > u'9') return -1;
  long n = 0;
  for (; i < text.GetLength() && text[i] >= u'0' && text[i] <= u'9'; ++i) n = n * 10 + (text[i] - u'0');
  return n;
}

// The count in the text of the result view's first by-path tree root that holds `name` (3 for
// "00 Files found by signature  (3 files)"); -1 when no root holds it.
inline long TreeRootCount(CResultViewBase& view, const CString& name) {
  auto* results = dynamic_cast<CDorivDlg*>(&view);
  if (results == nullptr) return -1;
  CExplorerTreeCtrl& tree = results->Pane(kModeByPath)->m_tree;
  for (HTREEITEM r = tree.GetRootItem(); r; r = tree.GetNextSiblingItem(r)) {
    const CString text = tree.GetItemText(r);
    if (text.Find(name.GetString()) >= 0) return NumberAfter(text.Mid(text.Find(name.GetString())), u"(");
  }
  return -1;
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitWindowLayer();
    SetScreenSize(1920, 1080);
    char tmpl[] = "/tmp/kestrel-mainwnd-XXXXXX";
    regRoot_ = mkdtemp(tmpl);
    SetRegistryRootOverride(CString(regRoot_.c_str()));
    // The window never reads this computer's disks and mounts: tests running beside this one
    // attach and mount loop devices, and the device page would refresh for each change. A test
    // that describes a machine of its own sets its own.
    if (std::getenv("KESTREL_MACHINE") == nullptr) {
      std::ofstream(regRoot_ + "/no-disks.json") << R"({"disks":[],"drives":[]})";
      setenv("KESTREL_MACHINE", (regRoot_ + "/no-disks.json").c_str(), 0);
      ownMachine_ = true;
    }
    UseSettings(u"Tesmur", DefaultVerCfg());
    LoadSkinArt();
    RegisterMainWindowTemplates();
    // The main window holds the results library's view, as in the program (the test program
    // sits above both layers; the dialogs library itself never reaches up).
    InstallResultView();
    Rec().reports.clear();
    Rec().opened.clear();
    Rec().boxes.clear();
    Rec().answer = 1;
    Rec().choices.clear();
    Rec().choice = -1;
    SetMessageBoxHandler(&ScriptedBox);
    SetChoiceBoxHandler(&ScriptedChoice);
    SetEventReportHandler(&RecordReport);
    SetShellOpenHandler(&RecordOpen);
    SplashEnabled = 0;
    StartupTicks = 0;
    UseVirtualMessageClock(true);
  }
  void TearDown() override {
    Close();
    UseVirtualMessageClock(false);
    SetMessageBoxHandler(nullptr);
    SetChoiceBoxHandler(nullptr);
    SetEventReportHandler(nullptr);
    SetShellOpenHandler(nullptr);
    SetRegistryRootOverride(CString());
    if (ownMachine_) unsetenv("KESTREL_MACHINE");
    ownMachine_ = false;
    SetScreenSize(1280, 800);
    (void)!system(("rm -rf '" + regRoot_ + "'").c_str());
  }
  static void UseSettings(const CString& brand, const CString& verCfg, const CString& language = u"English") {
    LoadSettingsForTest(brand, u"Pro", verCfg, DefaultLang());
    BaseCfgTable().Set(u"language:", language);
  }
  void Open() {
    dlg_ = std::make_unique<CKestrelDlg>();
    app_.m_pMainWnd = dlg_.get();
    ASSERT_TRUE(dlg_->Create(IDD_MAIN_WINDOW));
    PumpAll();
  }
  void Close() {
    if (dlg_ && dlg_->m_hWnd) dlg_->DestroyWindow();
    app_.m_pMainWnd = nullptr;
    dlg_.reset();
  }
  // Moves the virtual clock on in steps and handles what fell due after each.
  static void Advance(int ms, int step = 100) {
    for (int t = 0; t < ms; t += step) {
      AdvanceVirtualMessageClock(uint64_t(step));
      PumpAll();
    }
  }
  RECT WindowRect() const {
    RECT r{};
    ::GetWindowRect(dlg_->m_hWnd, &r);
    return r;
  }
  RECT ChildRect(CWnd& w) const {
    RECT r{};
    ::GetWindowRect(w.m_hWnd, &r);
    POINT tl{r.left, r.top}, br{r.right, r.bottom};
    ::ScreenToClient(dlg_->m_hWnd, &tl);
    ::ScreenToClient(dlg_->m_hWnd, &br);
    return RECT{tl.x, tl.y, br.x, br.y};
  }

  CWinApp app_;
  std::unique_ptr<CKestrelDlg> dlg_;
  std::string regRoot_;
  bool ownMachine_ = false;
};

}  // namespace mainwnd_test
