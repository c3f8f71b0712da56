// Every caption of every dialog and panel fits its control in every shipped language: each
// window is opened as the program opens it, and each visible caption is measured in the font its
// control draws it with, against the room the control leaves it (visible_texts.h says how each
// kind of control lays its caption out). A picture of each window in each language is written
// beside the test program.
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "core/filefilter.h"
#include "core/filetypetable.h"
#include "core/volumecontext.h"
#include "deepscan/devicediscovery.h"
#include "dialogs/aboutdlg.h"
#include "dialogs/deepscansetdlg.h"
#include "dialogs/devseldlg.h"
#include "dialogs/messagedlg.h"
#include "dialogs/scanprogressdlg.h"
#include "dialogs/startmenus.h"
#include "dialogs/supportdlg.h"
#include "dialogs/tests/visible_texts.h"
#include "platform/paint/afxgdi.h"
#include "results/filterdlg.h"
#include "results/jobprogressdlg.h"
#include "results/recoverdlg.h"
#include "results/renamedlg.h"
#include "results/scansavedlg.h"
#include "results/tests/resultfixture.h"
#include "scanbase/scanprogress.h"

namespace results_test {
namespace {

namespace fs = std::filesystem;

struct Language {
  std::string name;  // the table's file name without ".txt", as the base settings name it
  CString table;
};

// Every language table the program ships, as the text a test loads.
std::vector<Language> ShippedLanguages() {
  std::vector<Language> out;
  for (const auto& e : fs::directory_iterator(fs::path(KESTREL_SOURCE_DIR) / "resources/archive/Lang")) {
    if (e.path().extension() != ".txt") continue;
    std::ifstream in(e.path());
    std::string line, all;
    while (std::getline(in, line)) all += line + "\r\n";
    out.push_back({e.path().stem().string(), CString(std::string_view(all))});
  }
  return out;
}

// The pixels of one character drawn in black on white in a face at the windows' text size.
std::vector<COLORREF> DrawnCharacter(const char16_t* face, char16_t c) {
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = 24;
  bmi.bmiHeader.biHeight = 24;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 24;
  bmi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  CBitmap bmp;
  EXPECT_TRUE(bmp.Attach(CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0)));
  CDC dc;
  EXPECT_TRUE(dc.CreateCompatibleDC(nullptr));
  CBitmap* oldBmp = dc.SelectObject(&bmp);
  CFont font;
  EXPECT_TRUE(font.CreateFont(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face));
  CFont* oldFont = dc.SelectObject(&font);
  dc.FillSolidRect(0, 0, 24, 24, RGB(255, 255, 255));
  dc.SetBkMode(TRANSPARENT);
  dc.SetTextColor(RGB(0, 0, 0));
  dc.TextOut(4, 4, CString(std::u16string(1, c)));
  std::vector<COLORREF> pixels;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) pixels.push_back(::GetPixel(dc, x, y));
  dc.SelectObject(oldFont);
  dc.SelectObject(oldBmp);
  return pixels;
}

VolumeContext Device(const char16_t* name, const char16_t* model, const char16_t* path, uint64_t sectors) {
  VolumeContext v;
  v.name = name;
  v.diskModel = model;
  v.volumePath = v.devicePath = path;
  v.sectorCount = sectors;
  v.deviceSectors = sectors + 4096;
  v.targetKind = kTargetDisk;
  return v;
}

// The main window with its result view, the templates of the dialogs, and a dialog of the
// test's own at a time; the table's openers reach them through the public members.
class CaptionFit : public ResultViewTest {
 public:
  struct Window {
    const char* name;
    const char16_t* verCfg;  // edition values the window needs to show all its controls
    std::function<HWND(CaptionFit&)> open;
    const char16_t* brand = u"Tesmur";  // some brands have captions of their own
  };

  CKestrelDlg& Main() { return *dlg_; }
  // A dialog of its own, shown; the test keeps it until the next window.
  template <typename Dlg>
  HWND Show(std::unique_ptr<Dlg> d, UINT templateId, CWnd* parent = nullptr) {
    Dlg& ref = *d;
    owned_ = std::move(d);
    if (!ref.Create(templateId, parent)) return nullptr;
    ref.ShowWindow(SW_SHOW);
    PumpAll();
    return ref.m_hWnd;
  }
  HWND ResultView(int layoutState) {
    view_->ShowResultView(1);
    view_->SetLayoutState(layoutState);
    if (layoutState == 3) Publish(SampleVolume());
    PumpAll();
    return view_->m_hWnd;
  }
  HWND ScanPanel() {
    ResultView(1);
    view_->m_scanProgress.ShowWindow(SW_SHOW);
    PumpAll();
    return view_->m_scanProgress.m_hWnd;
  }
  HWND DeviceSelection() {
    Main().ShowDeviceSelection(1);
    PumpAll();
    return Main().m_devSel.m_hWnd;
  }
  HWND ClassicHover(UINT button, int state = 1) {
    Main().m_classicMenu.SendMessage(WM_SKIN_BUTTON_HOVER, button, state);
    PumpAll();
    return Main().m_classicMenu.m_hWnd;
  }
  HWND ScanSettings(bool general) {
    BuildFileTypeTable();
    VolumeContext t;
    t.deviceSectors = t.sectorCount = 1000000;
    SetScanTarget(t);
    DeepScanSettings values;
    values.scanCount = 1000000;
    HWND h = Show(std::make_unique<CDeepScanSetDlg>(values), IDD_DEEPSCAN_SETTINGS);
    static_cast<CDeepScanSetDlg&>(*owned_).ShowPage(general);
    PumpAll();
    return h;
  }
  // With its advanced options shown.
  HWND RecoverOptions() {
    HWND h = Show(std::make_unique<CSaveParamDlg>(dlg_.get()), IDD_SAVE_PARAM, dlg_.get());
    owned_->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SAVEPARAM_ADVANCED, BN_CLICKED), 0);
    PumpAll();
    return h;
  }
  // A copy under way: every line and the stop button show.
  HWND JobProgress() {
    EmptyScanProgressMailbox();
    HWND h = Show(std::make_unique<CProgressDlg>(dlg_.get(), &jobStatus_), IDD_JOB_PROGRESS, dlg_.get());
    ScanProgress r = MakeScanProgress(kProgressCopy);
    r.copy.bytesTotal = 300ull << 20;
    r.copy.bytesDone = 150ull << 20;
    r.copy.filesTotal = 10;
    r.copy.filesDone = 4;
    r.copy.fileSize = 5ull << 20;
    r.copy.fileDone = 2ull << 20;
    SetProgressText(r, offsetof(ScanProgress, copy.heading), 260, u"Documents/report.docx");
    PostScanProgress(r);
    Advance(300);
    return h;
  }

 protected:
  void SetUp() override {
    ResultViewTest::SetUp();
    std::ofstream(regRoot_ + "/empty.json") << R"({"disks":[],"drives":[]})";
    setenv("KESTREL_MACHINE", (regRoot_ + "/empty.json").c_str(), 1);
    SetDiscoveryDiskDelay(0);
    RegisterFileFilterTemplates();
    RegisterRenameTemplates();
    RegisterSaveParamTemplate();
    RegisterScanSaveTemplates();
    RegisterJobProgressTemplate();
    InstallMessageBox();
    SetMessageBoxHandler(&mainwnd_test::ScriptedBox);
  }
  void TearDown() override {
    CloseOwned();
    EmptyScanProgressMailbox();
    SetScanTarget(VolumeContext());
    SetDiscoveryDiskDelay(0);
    unsetenv("KESTREL_MACHINE");
    ResultViewTest::TearDown();
  }
  void CloseOwned() {
    if (owned_ && owned_->m_hWnd) owned_->DestroyWindow();
    owned_.reset();
    PumpAll();
  }

  std::unique_ptr<CWnd> owned_;
  std::atomic<uint32_t> jobStatus_{0};  // running
};

TEST_F(CaptionFit, EveryCaptionFitsItsControlInEveryShippedLanguage) {
  const Window windows[] = {
      {"start menu", u"Default-ShowServeQQ: 1\r\n", [](CaptionFit& t) { return t.Main().m_hWnd; }},
      {"start menu, Virelmo", u"Default-ShowServeQQ: 1\r\n", [](CaptionFit& t) { return t.Main().m_hWnd; }, u"Virelmo"},
      {"start menu, Pelmar", u"Default-ShowServeQQ: 1\r\n", [](CaptionFit& t) { return t.Main().m_hWnd; }, u"Pelmar"},
      {"classic menu", u"Default-NewMenu: 0\r\n", [](CaptionFit& t) { return t.Main().m_hWnd; }},
      {"classic menu, Virelmo", u"Default-NewMenu: 0\r\n", [](CaptionFit& t) { return t.Main().m_hWnd; }, u"Virelmo"},
      // The help lines under the mouse on each button, and after it left.
      {"classic menu, deleted files", u"Default-NewMenu: 0\r\n",
       [](CaptionFit& t) { return t.ClassicHover(IDC_CLASSIC_DELETED); }},
      {"classic menu, partition files", u"Default-NewMenu: 0\r\n",
       [](CaptionFit& t) { return t.ClassicHover(IDC_CLASSIC_PARTITION); }},
      {"classic menu, device files", u"Default-NewMenu: 0\r\n",
       [](CaptionFit& t) { return t.ClassicHover(IDC_CLASSIC_DEVICE); }},
      {"classic menu, support", u"Default-NewMenu: 0\r\n",
       [](CaptionFit& t) { return t.ClassicHover(IDC_CLASSIC_SUPPORT); }},
      {"classic menu, left", u"Default-NewMenu: 0\r\n",
       [](CaptionFit& t) { return t.ClassicHover(IDC_CLASSIC_DELETED, 2); }},
      // The device selection with the scan-settings check box, and its help lines in the
      // editions and modes that have lines of their own.
      {"device selection", u"Default-SetParam: 1\r\n", [](CaptionFit& t) { return t.DeviceSelection(); }},
      {"device selection, USB edition", u"Default-Key: 191\r\nDefault-ProName: Kestrel Pro\r\n",
       [](CaptionFit& t) { return t.DeviceSelection(); }},
      {"device selection, photo edition", u"Default-Key: 105\r\nDefault-ProName: Kestrel Pro\r\n",
       [](CaptionFit& t) { return t.DeviceSelection(); }},
      {"device selection, video edition", u"Default-Key: 106\r\nDefault-ProName: Kestrel Pro\r\n",
       [](CaptionFit& t) { return t.DeviceSelection(); }},
      {"device selection, MOV videos", u"Default-MovFragRecovery: 1\r\nDefault-ProName: Kestrel Pro\r\n",
       [](CaptionFit& t) { return t.DeviceSelection(); }},
      {"device selection, MTS videos", u"Default-MtsFragRecovery: 1\r\nDefault-ProName: Kestrel Pro\r\n",
       [](CaptionFit& t) { return t.DeviceSelection(); }},
      {"device selection, clone edition", u"Default-Key: 196\r\nDefault-ProName: Kestrel Pro\r\n",
       [](CaptionFit& t) { return t.DeviceSelection(); }},
      {"scan panel", u"", [](CaptionFit& t) { return t.ScanPanel(); }},
      {"results", u"Default-HelpFileSel: http://127.0.0.1/h\r\n", [](CaptionFit& t) { return t.ResultView(3); }},
      {"results, MOV videos", u"Default-MovFragRecovery: 1\r\n", [](CaptionFit& t) { return t.ResultView(3); }},
      {"scan settings", u"Default-HelpParam: http://127.0.0.1/p\r\n",
       [](CaptionFit& t) { return t.ScanSettings(true); }},
      {"scan settings, file types", u"Default-HelpParam: http://127.0.0.1/p\r\n",
       [](CaptionFit& t) { return t.ScanSettings(false); }},
      {"about", u"Default-ServerMail: help@127.0.0.1\r\nDefault-SupporterTelePhone: 1\r\n",
       [](CaptionFit& t) { return t.Show(std::make_unique<CAboutDlg>(), IDD_ABOUT); }},
      {"support", u"", [](CaptionFit& t) { return t.Show(std::make_unique<CSupporterDlg>(), IDD_SUPPORTER); }},
      {"recovery finished", u"",
       [](CaptionFit& t) {
         auto d = std::make_unique<CSupportSoftDlg>();
         d->m_resultText = u"3 files recovered.";
         return t.Show(std::move(d), IDD_SUPPORT_SOFT);
       }},
      {"question", u"",
       [](CaptionFit& t) {
         return t.Show(std::make_unique<CMessageDlg>(GetLangStr(u"SureQuit"), GetLangStr(u"Yes"), GetLangStr(u"No")),
                       IDD_MESSAGE_BOX);
       }},
      {"recovery options", u"Default-ShowSaveSet: 1\r\n", [](CaptionFit& t) { return t.RecoverOptions(); }},
      {"recovery progress", u"", [](CaptionFit& t) { return t.JobProgress(); }},
      {"search", u"",
       [](CaptionFit& t) {
         auto d = std::make_unique<CFileFilterSetDlg>();
         d->m_settings = MakeDefaultFileFilter(2026, 3, 4);
         return t.Show(std::move(d), IDD_FILE_FILTER);
       }},
      {"rename", u"", [](CaptionFit& t) { return t.Show(std::make_unique<CFixFileInfoDlg>(), IDD_RENAME); }},
      {"saved scans", u"",
       [](CaptionFit& t) {
         auto d = std::make_unique<CScanSaveDlg>();
         d->m_present = {Device(u"DISK 1", u"kscan image", u"/DEV/KSCAN1", 1 << 20)};
         return t.Show(std::move(d), IDD_SCAN_SAVE);
       }},
      {"move saved scan", u"",
       [](CaptionFit& t) {
         auto d = std::make_unique<CFixSaveDataDlg>();
         d->m_currentName = u"Disk 1";
         d->m_currentModel = u"Kscan Image";
         return t.Show(std::move(d), IDD_FIX_SAVE_DATA);
       }},
  };
  const std::vector<Language> languages = ShippedLanguages();
  ASSERT_GE(languages.size(), 2u) << "the English and the Chinese edition";
  for (const Language& lang : languages) {
    for (const Window& w : windows) {
      SCOPED_TRACE(std::string(w.name) + ", " + lang.name);
      CloseOwned();
      Close();
      LoadSettingsForTest(w.brand, u"Pro", CString(mainwnd_test::DefaultVerCfg()) + kResultVerCfg + w.verCfg,
                          lang.table);
      BaseCfgTable().Set(u"language:", CString(std::string_view(lang.name)));
      InitFileTypeTables();
      ClassifyAllowed = 1;
      Open();
      view_ = dynamic_cast<CDorivDlg*>(&dlg_->m_resultView);
      ASSERT_NE(view_, nullptr);
      const HWND root = w.open(*this);
      ASSERT_NE(root, nullptr);
      ASSERT_TRUE(::IsWindowVisible(root));
      std::vector<visible_texts::CaptionFit> captions;
      visible_texts::MeasureCaptions(root, root, captions);
      EXPECT_FALSE(captions.empty()) << "no caption measured";
      std::string cut;
      for (const visible_texts::CaptionFit& c : captions)
        if (c.need > c.room) cut += "  " + visible_texts::Describe(c) + "\n";
      EXPECT_TRUE(cut.empty()) << w.name << " (" << lang.name << ") cuts:\n" << cut;
      std::string file = std::string("captions_") + w.name + "_" + lang.name + ".png";
      for (char& c : file)
        if (c == ' ' || c == ',') c = '_';
      EXPECT_TRUE(SaveWindowPng(root, std::string(KESTREL_RESULTS_SHOT_DIR) + "/" + file));
    }
  }
}

// Every character of every shipped table is drawn with a glyph of the faces the windows draw
// in (the dialogs' own face and the skin's Chinese face), never as the box of a missing glyph:
// a caption of boxes would fit its control and still say nothing.
TEST(ShippedLanguageGlyphs, EveryCharacterOfEveryTableHasAGlyph) {
  for (const Language& lang : ShippedLanguages()) {
    std::set<char16_t> chars;
    for (int i = 0; i < lang.table.GetLength(); ++i)
      if (lang.table[i] > 0x7E) chars.insert(lang.table[i]);
    for (const char16_t* face : {u"MS Shell Dlg", u"Microsoft YaHei"}) {
      const std::vector<COLORREF> box = DrawnCharacter(face, u'\u0378');  // unassigned
      std::string missing;
      for (char16_t c : chars)
        if (DrawnCharacter(face, c) == box) missing += CString(std::u16string(1, c)).ToUtf8() + " ";
      EXPECT_EQ(missing, "") << lang.name << " in " << CString(face).ToUtf8();
    }
    if (lang.name == "Chinese") EXPECT_GT(chars.size(), 500u);
  }
}

}  // namespace
}  // namespace results_test
