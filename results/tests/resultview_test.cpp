// The result view in the main window: its layout states, the classify modes and their panes,
// the selection summary, the header and Back.
#include "results/tests/resultfixture.h"
#include "results/tests/englishtable.h"
#include "dialogs/tests/visible_texts.h"
#include "base/sizetext.h"
#include "core/copyout.h"
#include "core/copyouthooks.h"
#include "scanbase/scanrun.h"
#include "scanbase/scanprogress.h"
#include "base/packedtime.h"
#include "dialogs/scanprogressdlg.h"
#include "deepscan/carvingconsumer.h"
#include "deepscan/scansaveoffer.h"

namespace results_test {
namespace {

RECT RectIn(CWnd& parent, CWnd& child) {
  RECT r{};
  ::GetWindowRect(child.m_hWnd, &r);
  POINT tl{r.left, r.top}, br{r.right, r.bottom};
  ::ScreenToClient(parent.m_hWnd, &tl);
  ::ScreenToClient(parent.m_hWnd, &br);
  return RECT{tl.x, tl.y, br.x - tl.x, br.y - tl.y};  // x, y, width, height
}

bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string Show(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right) + "x" +
         std::to_string(r.bottom);
}

int VisiblePanes(CDorivDlg& v) {
  int n = 0;
  for (CFdrDlg& p : v.m_panes) n += (p.GetStyle() & WS_VISIBLE) ? 1 : 0;
  return n;
}

// The English edition's result view: every caption (the classify buttons' above all) reads
// English and fits its control, at the width the window opens with.
TEST_F(ResultViewTest, EnglishEditionCaptionsFitAndReadEnglish) {
  LoadSettingsForTest(u"Tesmur", u"Pro", CString(mainwnd_test::DefaultVerCfg()) + kResultVerCfg,
                      mainwnd_test::ShippedEnglishTable());
  Close();
  Open();
  view_ = dynamic_cast<CDorivDlg*>(&dlg_->m_resultView);
  ASSERT_NE(view_, nullptr);
  view_->ShowResultView(1);
  view_->SetLayoutState(3);
  Publish(SampleVolume());
  // The end of the scan in the shipped words: count, unit and time read as written English.
  view_->OnScanFinished();
  PumpAll();
  EXPECT_EQ(view_->m_summary.m_text.Find(u"Scan finished: "), 0) << view_->m_summary.m_text.ToUtf8();
  EXPECT_NE(view_->m_summary.m_text.Find(u" files found in "), -1) << view_->m_summary.m_text.ToUtf8();
  std::string cjk, cut;
  visible_texts::CollectCjk(dlg_->m_hWnd, cjk);
  visible_texts::CollectCutCaptions(dlg_->m_hWnd, dlg_->m_hWnd, cut);
  EXPECT_EQ(cjk, "");
  EXPECT_EQ(cut, "");
  EXPECT_TRUE(SaveWindowPng(dlg_->m_hWnd, std::string(KESTREL_RESULTS_SHOT_DIR) + "/english_results.png"));
}

TEST_F(ResultViewTest, LayoutStatesPlaceThePanelTheRowAndTheBottomButtons) {
  view_->MoveWindow(0, 0, 900, 600, TRUE);
  const int cx = 900, cy = 600;
  struct Case {
    int state;
    int panelTop;  // -1: hidden
    int rowTop;
    bool resultControls;
  } cases[] = {{1, cy / 2 - 30, 0, false}, {2, 2, 67, true}, {3, -1, 5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    view_->SetLayoutState(c.state);
    PumpAll();
    if (c.panelTop >= 0) {
      EXPECT_TRUE(view_->m_scanProgress.GetStyle() & WS_VISIBLE);
      EXPECT_TRUE(Same(RectIn(*view_, view_->m_scanProgress), RECT{0, c.panelTop, cx, 60}))
          << Show(RectIn(*view_, view_->m_scanProgress));
    } else {
      EXPECT_FALSE(view_->m_scanProgress.GetStyle() & WS_VISIBLE);
    }
    EXPECT_EQ(bool(view_->m_btnByPath.GetStyle() & WS_VISIBLE), c.resultControls);
    EXPECT_EQ(bool(view_->m_btnRecover.GetStyle() & WS_VISIBLE), c.resultControls);
    EXPECT_TRUE(view_->m_btnBack.GetStyle() & WS_VISIBLE);
    if (c.state == 1) {
      EXPECT_TRUE(Same(RectIn(*view_, view_->m_btnBack), RECT{cx - 96, cy - 40, 88, 32}));
      EXPECT_EQ(VisiblePanes(*view_), 0);
      continue;
    }
    EXPECT_TRUE(Same(RectIn(*view_, view_->m_btnByPath), RECT{15, c.rowTop, 120, 30}));
    EXPECT_TRUE(Same(RectIn(*view_, view_->m_btnByType), RECT{140, c.rowTop, 120, 30}));
    EXPECT_TRUE(Same(RectIn(*view_, view_->m_btnSearch), RECT{515, c.rowTop, 120, 30}));
    EXPECT_TRUE(Same(RectIn(*view_, view_->m_header), RECT{655, c.rowTop, cx - 58 - 655, 30}));
    EXPECT_TRUE(Same(RectIn(*view_, view_->m_btnIcons), RECT{cx - 29, c.rowTop + 1, 24, 24}));
    EXPECT_TRUE(Same(RectIn(*view_, Pane(kModeByPath)), RECT{0, c.rowTop + 30, cx, cy - c.rowTop - 78}));
    EXPECT_TRUE(Same(RectIn(*view_, view_->m_btnBack), RECT{cx - 194, cy - 40, 88, 32}));
    EXPECT_TRUE(Same(RectIn(*view_, view_->m_btnRecover), RECT{cx - 96, cy - 40, 88, 32}));
    // The summary line takes the width the buttons leave it: the video help's place as well
    // where the edition shows no video help.
    EXPECT_FALSE(view_->m_btnVideoHelp.GetStyle() & WS_VISIBLE);
    EXPECT_TRUE(Same(RectIn(*view_, view_->m_summary), RECT{10, cy - 30, cx - 194 - 20, 18}))
        << Show(RectIn(*view_, view_->m_summary));
    EXPECT_EQ(VisiblePanes(*view_), 1);
  }
  // The same state again changes nothing; the scan end relays out even in state 3.
  const int changes = view_->m_layoutChanges;
  view_->SetLayoutState(3);
  EXPECT_EQ(view_->m_layoutChanges, changes);
  view_->DisableResultPanes();
  EXPECT_FALSE(Pane(kModeByType).m_details.IsWindowEnabled());
  view_->OnScanFinished();
  EXPECT_EQ(view_->m_layoutChanges, changes);
  for (CFdrDlg& p : view_->m_panes) EXPECT_TRUE(p.m_details.IsWindowEnabled());
}

TEST_F(ResultViewTest, WithoutClassifiedViewsTheSearchButtonMovesOnlyWhenTheScanDisallowedThem) {
  view_->MoveWindow(0, 0, 900, 600, TRUE);
  // The edition hides the classify buttons: they keep their places, search stays at 515.
  LoadSettingsForTest(u"Tesmur", u"Pro", mainwnd_test::DefaultVerCfg(),
                      CString(mainwnd_test::DefaultLang()) + kResultLang);
  view_->SetLayoutState(3);
  PumpAll();
  EXPECT_FALSE(view_->m_btnByType.GetStyle() & WS_VISIBLE);
  EXPECT_EQ(RectIn(*view_, view_->m_btnSearch).left, 515);
  // The scan disallowed them: search takes the second place.
  ClassifyAllowed = 0;
  view_->OnScanFinished();
  EXPECT_EQ(RectIn(*view_, view_->m_btnSearch).left, 140);
  EXPECT_EQ(RectIn(*view_, view_->m_header).left, 280);
}

TEST_F(ResultViewTest, ClassifyModeSwitchesOncePerChangeAndShowsOnePane) {
  view_->SetLayoutState(3);
  Publish(SampleVolume());
  TakeReceived();
  view_->SetClassifyMode(kModeByPath);  // the current mode: nothing
  EXPECT_TRUE(ReceivedOf(WM_VIEW_MODECHANGED).empty());
  view_->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RESULT_BYTYPE, BN_CLICKED), 0);
  const auto changes = ReceivedOf(WM_VIEW_MODECHANGED);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(int32_t(changes[0].wParam), kModeByType);
  EXPECT_EQ(List().mode, kModeByType);
  EXPECT_EQ(VisiblePanes(*view_), 1);
  EXPECT_TRUE(Pane(kModeByType).GetStyle() & WS_VISIBLE);
  // A value outside the modes shows no pane and leaves the model's mode word alone.
  view_->SetClassifyMode(7);
  EXPECT_EQ(VisiblePanes(*view_), 0);
  EXPECT_EQ(List().mode, kModeByType);
}

TEST_F(ResultViewTest, ANewScanKeepsThePanesHiddenBehindTheCentredPanel) {
  view_->SetLayoutState(3);
  view_->SetClassifyMode(kModeByType);
  // The scan start's order of calls.
  view_->SetLayoutState(1);
  view_->SetClassifyMode(kModeByPath);
  view_->ShowResultView(1);
  EXPECT_EQ(VisiblePanes(*view_), 0);
  view_->SetLayoutState(2);
  EXPECT_TRUE(Pane(kModeByPath).GetStyle() & WS_VISIBLE);
}

TEST_F(ResultViewTest, SummaryCountsCheckedFilesNotFolders) {
  view_->SetLayoutState(3);
  Publish(MakeVolume({{10, 5, u"Dir", true},
                      {20, 10, u"a.jpg", false, 1000},
                      {21, 10, u"b.jpg", false, 2000},
                      {22, 5, u"empty.txt", false, 0},
                      {23, 5, u"none.txt", false, 0}}));
  // A folder checks the files below it: two files, 3000 bytes; the folder itself is no file.
  ToggleItemCheck(List(), nullptr, kFirstScannedSlot, 10);
  EXPECT_EQ(view_->m_selCount, 2u);
  EXPECT_EQ(view_->m_selBytes, 3000u);
  EXPECT_EQ(view_->m_summary.m_text, FormatCString(u"%u files, %s", 2u, FormatByteSize(3000)));
  ToggleItemCheck(List(), nullptr, kFirstScannedSlot, 10);
  // Files of size 0 only: the count goes to Recover, the text asks to choose.
  ToggleItemCheck(List(), nullptr, kFirstScannedSlot, 22);
  ToggleItemCheck(List(), nullptr, kFirstScannedSlot, 23);
  EXPECT_EQ(view_->m_selCount, 2u);
  EXPECT_EQ(view_->m_selBytes, 0u);
  EXPECT_EQ(view_->m_summary.m_text, CString(u"Check files and save"));
}

struct OptionsAsked {
  int calls = 0;
  uint32_t files = 0;
  uint64_t bytes = 0;
} g_asked;
bool RecordOptionsDialog(void*, uint32_t files, uint64_t bytes, RecoverOptions&) {
  ++g_asked.calls;
  g_asked.files = files;
  g_asked.bytes = bytes;
  return false;  // cancelled
}

TEST_F(ResultViewTest, RecoverHandsTheSummaryToTheOptionsDialog) {
  view_->SetLayoutState(3);
  Publish(SampleVolume());
  CopyOutServices services;
  services.saveParamDlg = &RecordOptionsDialog;
  SetCopyOutServices(services);
  g_asked = {};
  ScanRunState.store(kScanStopped);
  ToggleItemCheck(List(), nullptr, kFirstScannedSlot, 10);  // Photos: 3000 + 1024 bytes
  view_->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RESULT_RECOVER, BN_CLICKED), 0);
  SetCopyOutServices(CopyOutServices{});
  EXPECT_EQ(g_asked.calls, 1);
  EXPECT_EQ(g_asked.files, 2u);
  EXPECT_EQ(g_asked.bytes, 4024u);
}

// On a screen of 800 by 600 the header still names the target: the classify buttons take only
// what their captions need, the name goes on a line of its own, shortened in its middle when it
// is still too long; every pane's tab mark stays under its own button. A wide view keeps the
// 125-pixel pitch, with the name on a second line when the first cannot hold it.
TEST_F(ResultViewTest, TheHeaderNamesTheTargetInANarrowWindow) {
  LoadSettingsForTest(u"Tesmur", u"Pro", CString(mainwnd_test::DefaultVerCfg()) + kResultVerCfg,
                      mainwnd_test::ShippedEnglishTable());
  view_->SetTexts();
  const CString longName = u"/home/ann/images/2025-08-02 camera card from the holiday in Brittany.img";
  const struct {
    int cx;
    CString name;
    bool pitch;      // the buttons on the 125-pixel pitch
    int lines;
    bool shortened;  // the name shortened in its middle
  } cases[] = {
      {1124, u"/home/ann/card.img", true, 1, false},
      {794, u"/home/ann/card.img", false, 1, false},
      {794, longName, false, 2, true},
      {1124, longName, true, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cx) + " " + c.name.ToUtf8());
    VolumeContext t;
    t.name = c.name;
    t.sectorCount = t.deviceSectors = 1000;
    SetScanTarget(t);
    view_->ShowResultView(1);
    view_->SetLayoutState(3);
    view_->MoveWindow(0, 0, c.cx, 520, TRUE);
    PumpAll();
    const RECT search = RectIn(*view_, view_->m_btnSearch), header = RectIn(*view_, view_->m_header);
    EXPECT_EQ(search.left == 515, c.pitch) << search.left;
    EXPECT_GE(header.left, search.left + search.right + 20);  // x, y, width, height
    const CString shown = view_->m_header.m_text;
    int lines = 1;
    for (int i = 0; i < shown.GetLength(); ++i) lines += shown[i] == u'\n';
    EXPECT_EQ(lines, c.lines) << shown.ToUtf8();
    EXPECT_EQ(shown.Find(u"\u2026") >= 0, c.shortened) << shown.ToUtf8();
    if (!c.shortened) EXPECT_GE(shown.Find(c.name.GetString()), 0) << shown.ToUtf8();
    // Every line fits the header: nothing of the name is cut at its edge.
    std::string cut;
    visible_texts::CollectCutCaptions(view_->m_hWnd, view_->m_hWnd, cut);
    EXPECT_EQ(cut.find("1131"), std::string::npos) << cut;
    for (int mode : {kModeByPath, kModeSearch}) {
      CSkinButton& b = mode == kModeByPath ? view_->m_btnByPath : view_->m_btnSearch;
      const RECT r = RectIn(*view_, b);
      EXPECT_EQ(Pane(mode).m_tabMarkLeft, r.left + 1) << mode;
      EXPECT_EQ(Pane(mode).m_tabMarkRight, r.left + r.right - 1) << mode;
    }
    if (c.cx == 794 && c.shortened) {
      UpdateAllWindows();
      EXPECT_TRUE(SaveWindowPng(view_->m_hWnd, std::string(KESTREL_RESULTS_SHOT_DIR) + "/results_800.png"));
    }
  }
}

TEST_F(ResultViewTest, HeaderNamesTheDiskOrThePartitionOrTheRecycleBin) {
  VolumeContext t;
  t.name = u"\\\\.\\E:";
  t.sectorCount = 1000;
  t.deviceSectors = 1000;
  EXPECT_EQ(CDorivDlg::HeaderText(t), CString(u"Disk \\\\.\\E:"));
  t.sectorCount = 999;
  EXPECT_EQ(CDorivDlg::HeaderText(t), CString(u"Partition \\\\.\\E:"));
  t.operation = 8;
  EXPECT_EQ(CDorivDlg::HeaderText(t), CString(u"Partition Recycle Bin"));
  // A volume of a listed disk: the disk as its tile numbers it (two volumes of one label).
  t.operation = 2;
  t.targetKind = kTargetDrive;
  t.diskNumber = 3;
  t.name = u"Local Disk (FAT32)";
  EXPECT_EQ(CDorivDlg::HeaderText(t), CString(u"Partition Local Disk (FAT32) on Disk 3"));
}

// Every text the summary line can say is read whole in a main window of 800 by 600, in every
// shipped language and with the longest counts, sizes and times: a text longer than the line
// wraps in the band under the panes, clear of the buttons beside it, instead of being cut.
TEST_F(ResultViewTest, EveryStatusTextIsReadWholeAt800By600) {
  constexpr uint32_t kMostFiles = UINT32_MAX;
  constexpr uint32_t kLongScan = 999 * 3600 + 59 * 60 + 59;
  for (const char* language : {"English", "Chinese"}) {
    for (const bool videoHelp : {true, false}) {
      SCOPED_TRACE(std::string(language) + (videoHelp ? ", with the video help" : ""));
      LoadSettingsForTest(u"Tesmur", u"Pro",
                          CString(mainwnd_test::DefaultVerCfg()) + kResultVerCfg +
                              (videoHelp ? u"Default-HelpFileSel: http://127.0.0.1/h\r\n" : u""),
                          ShippedTableText(language));
      BaseCfgTable().Set(u"language:", CString(std::string_view(language)));
      Close();
      Open();
      view_ = dynamic_cast<CDorivDlg*>(&dlg_->m_resultView);
      ASSERT_NE(view_, nullptr);
      dlg_->MoveWindow(0, 0, 800, 600, TRUE);
      view_->ShowResultView(1);
      view_->SetLayoutState(3);
      Publish(SampleVolume());
      RECT client{};
      view_->GetClientRect(&client);
      ASSERT_LE(client.right, 800);
      const CString finished = ScanFinishedText(kMostFiles, kLongScan);
      const CString texts[] = {
          GetLangStr(u"NoSelFile"),
          GetLangStr(u"SelAndSave"),
          FormatCString(GetLangStr(u"SelFileCount").GetString(), kMostFiles, FormatByteSize(UINT64_MAX)),
          finished + u" " + GetLangStr(u"SelAndSave"),
          finished + u" " + GetLangStr(u"ScanDevGoneNote") + u" " + GetLangStr(u"SelAndSave"),
          GetLangStr(u"ScanNotRun"),
      };
      for (const CString& text : texts) {
        SCOPED_TRACE(text.ToUtf8());
        view_->SetSummary(text);
        PumpAll();
        ASSERT_EQ(view_->m_summary.m_text, text);
        // The whole text in the control's own font and format takes no more than its room.
        std::string cut;
        visible_texts::CollectCutCaptions(view_->m_hWnd, view_->m_hWnd, cut);
        EXPECT_EQ(cut, "");
        // The room lies under the panes, inside the view and left of the buttons.
        const RECT line = RectIn(*view_, view_->m_summary), pane = RectIn(*view_, Pane(kModeByPath));
        const RECT leftmost = RectIn(*view_, videoHelp ? view_->m_btnVideoHelp : view_->m_btnBack);
        EXPECT_TRUE(view_->m_summary.GetStyle() & WS_VISIBLE);
        EXPECT_GE(line.top, pane.top + pane.bottom) << Show(line);
        EXPECT_LE(line.top + line.bottom, client.bottom) << Show(line);
        EXPECT_LE(line.left + line.right, leftmost.left) << Show(line) << " " << Show(leftmost);
      }
      // The longest, as a user sees it.
      UpdateAllWindows();
      EXPECT_TRUE(SaveWindowPng(dlg_->m_hWnd, std::string(KESTREL_RESULTS_SHOT_DIR) + "/status_800_" + language +
                                                  (videoHelp ? "_videohelp" : "") + ".png"));
    }
  }
  BaseCfgTable().Set(u"language:", u"English");
}

int64_t g_viewNow = 5000;
int64_t ViewNow() { return g_viewNow; }
int g_saves = 0;
bool g_saveWorks = true;
bool CountedSave() {
  ++g_saves;
  return g_saveWorks;
}

// Back gives up the results: a running scan asks whether to stop (Escape or the box's close
// keeps it running); a paused scan not saved offers its save; the results of a scan that found
// files ask before they go.
// While the finished scan's end stage replaces the results shown, Recover waits for the new
// ones: the button is disabled from the end stage's start until the scan is reported finished.
TEST_F(ResultViewTest, RecoverWaitsWhileTheScanEndReplacesTheResults) {
  view_->ShowResultView(1);
  dlg_->SendMessage(WM_RESULTS_READY);
  Publish(SampleVolume());
  EXPECT_TRUE(view_->m_btnRecover.IsWindowEnabled());
  dlg_->SendMessage(WM_SCAN_FINISHING);
  EXPECT_FALSE(view_->m_btnRecover.IsWindowEnabled());
  dlg_->SendMessage(WM_SCAN_FINISHED);
  EXPECT_TRUE(view_->m_btnRecover.IsWindowEnabled());
}

TEST_F(ResultViewTest, BackAsksBeforeResultsAreLost) {
  SetSaveScanStateHandler(&CountedSave);
  struct Case {
    const char* what;
    uint32_t state;
    bool files;       // the scan found files
    bool savedPause;  // the paused scan was saved since its pause
    int answer;       // the yes/no box: 1 the first button
    int choice;       // the question with several answers (-1: closed with none)
    bool saveWorks;
    size_t boxes, choices;
    int saves;
    bool leaves;
  } cases[] = {
      {"running, stop", kScanRunning, true, false, 1, 0, true, 0, 1, 0, true},
      {"running, cancel", kScanRunning, true, false, 1, 1, true, 0, 1, 0, false},
      {"running, closed", kScanRunning, true, false, 1, -1, true, 0, 1, 0, false},
      {"paused, save", kScanPaused, true, false, 1, 0, true, 0, 1, 1, true},
      {"paused, save fails", kScanPaused, true, false, 1, 0, false, 1, 1, 1, false},
      {"paused, leave", kScanPaused, true, false, 1, 1, true, 0, 1, 0, true},
      {"paused, cancel", kScanPaused, true, false, 1, 2, true, 0, 1, 0, false},
      {"paused, closed", kScanPaused, true, false, 1, -1, true, 0, 1, 0, false},
      {"paused and saved, no files", kScanPaused, false, true, 1, -1, true, 0, 0, 0, true},
      {"paused and saved, files", kScanPaused, true, true, 1, 1, true, 0, 1, 0, false},
      {"paused and saved, files, leave", kScanPaused, true, true, 1, 0, true, 0, 1, 0, true},
      {"finished, nothing found", kScanInputDone, false, false, 1, -1, true, 0, 0, 0, true},
      {"finished, leave", kScanInputDone, true, false, 1, 0, true, 0, 1, 0, true},
      {"finished, stay", kScanInputDone, true, false, 1, 1, true, 0, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    view_->ShowResultView(1);
    if (c.files) Publish(SampleVolume());
    else ClearVolumeList(List());
    dlg_->m_devSel.ShowWindow(SW_HIDE);
    dlg_->m_devSel.m_refreshNeeded = 0;
    ScanRunState.store(c.state);
    view_->m_scanProgress.m_savedSincePause = c.savedPause;
    mainwnd_test::Rec().boxes.clear();
    mainwnd_test::Rec().choices.clear();
    mainwnd_test::Rec().answer = c.answer;
    mainwnd_test::Rec().choice = c.choice;
    g_saves = 0;
    g_saveWorks = c.saveWorks;
    view_->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RESULT_BACK, BN_CLICKED), 0);
    EXPECT_EQ(mainwnd_test::Rec().boxes.size(), c.boxes)
        << (mainwnd_test::Rec().boxes.empty() ? std::string() : mainwnd_test::Rec().boxes[0].ToUtf8());
    EXPECT_EQ(mainwnd_test::Rec().choices.size(), c.choices);
    EXPECT_EQ(g_saves, c.saves);
    EXPECT_EQ(ScanRunState.load(), c.leaves ? uint32_t(kScanStopped) : c.state);
    EXPECT_EQ(bool(view_->GetStyle() & WS_VISIBLE), !c.leaves);
    EXPECT_EQ(bool(dlg_->m_devSel.GetStyle() & WS_VISIBLE), c.leaves);
  }
  // The first question is the saved-scan one, the last the results' own.
  ScanRunState.store(kScanPaused);
  view_->m_scanProgress.m_savedSincePause = false;
  mainwnd_test::Rec().choice = 2;
  view_->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RESULT_BACK, BN_CLICKED), 0);
  EXPECT_EQ(mainwnd_test::Rec().choices.back(), CString(u"Paused, not saved"));
  ScanRunState.store(kScanInputDone);
  view_->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RESULT_BACK, BN_CLICKED), 0);
  EXPECT_EQ(mainwnd_test::Rec().choices.back(), CString(u"Leave the results?"));

  // Saved with the panel's button while the scan stood (ended, or paused by the user): the
  // question says the saved scan keeps the results. A scan that went on after its save, and a
  // new scan, have results no file holds.
  CScanProgressDlg& panel = view_->m_scanProgress;
  const auto click = [&panel](UINT id) {
    panel.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(::GetDlgItem(panel.m_hWnd, int(id))));
  };
  const auto askedOnBack = [this] {
    view_->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RESULT_BACK, BN_CLICKED), 0);
    return mainwnd_test::Rec().choices.empty() ? CString() : mainwnd_test::Rec().choices.back();
  };
  g_saveWorks = true;
  mainwnd_test::Rec().choice = 1;  // stay with the results
  panel.Reset();
  ScanRunState.store(kScanInputDone);
  EXPECT_EQ(askedOnBack(), CString(u"Leave the results?"));
  click(IDC_SCANPROG_SAVE);
  EXPECT_EQ(askedOnBack(), CString(u"The saved scan keeps them. Leave?"));
  panel.Reset();
  ScanRunState.store(kScanInputDone);
  EXPECT_EQ(askedOnBack(), CString(u"Leave the results?"));
  ScanRunState.store(kScanRunning);
  click(IDC_SCANPROG_PAUSE);
  ASSERT_EQ(ScanRunState.load(), uint32_t(kScanPaused));
  click(IDC_SCANPROG_SAVE);
  EXPECT_EQ(askedOnBack(), CString(u"The saved scan keeps them. Leave?"));
  click(IDC_SCANPROG_PAUSE);  // goes on, then ends
  ScanRunState.store(kScanInputDone);
  EXPECT_EQ(askedOnBack(), CString(u"Leave the results?"));
  // Saved by the "Yes" to the offer at the scan's end; a new scan forgets it.
  SetScanSaveOfferMinimum(0, 0);
  SetScanStateSaver([] { return true; });
  SetSaveFolderDeviceQuery([](const CString&, const VolumeContext&) { return false; });
  ClearScanSaveOfferSkip();
  mainwnd_test::Rec().answer = 1;
  AskSaveScanData();
  mainwnd_test::Rec().choice = 1;
  EXPECT_EQ(askedOnBack(), CString(u"The saved scan keeps them. Leave?"));
  panel.Reset();
  ScanRunState.store(kScanInputDone);
  EXPECT_EQ(askedOnBack(), CString(u"Leave the results?"));
  SetScanStateSaver(nullptr);
  SetSaveFolderDeviceQuery(nullptr);
  SetScanSaveOfferMinimum(kSaveOfferMinSeconds, kSaveOfferMinSectors);
  SetSaveScanStateHandler(nullptr);
  ScanRunState.store(kScanStopped);
}

TEST(ScanFinishedLine, CountsAndTimeInWords) {
  LoadSettingsForTest(u"Tesmur", u"Pro", u"", kResultLang);
  const struct {
    uint64_t files;
    uint32_t seconds;
    const char16_t* text;
  } cases[] = {
      {1234, 192, u"Scan finished: 1,234 files found in 3 min 12 s."},
      {1, 5, u"Scan finished: 1 file found in 5 s."},
      {0, 3725, u"Scan finished: 0 files found in 1 h 2 min."},
      {5000000, 0, u"Scan finished: 5,000,000 files found in 0 s."},
  };
  for (const auto& c : cases) EXPECT_EQ(ScanFinishedText(c.files, c.seconds), CString(c.text));
}

// When the scan ends the progress panel goes: the summary line says what the scan came to, in
// the counts the tree shows, and the tree marks the folder the list shows.
TEST_F(ResultViewTest, ScanEndSaysWhatWasFoundWhereTheTreeAgrees) {
  ScanClock clock;
  clock.nowSeconds = &ViewNow;
  SetScanClock(clock);
  g_viewNow = 4700;
  view_->MoveWindow(0, 0, 1000, 600, TRUE);
  view_->ShowResultView(1);
  view_->SetLayoutState(2);
  Publish(SampleVolume());
  CExplorerTreeCtrl& tree = Pane(kModeByPath).m_tree;
  const HTREEITEM root = tree.GetSelectedItem();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(tree.GetParentItem(root), nullptr);
  CString volumeLabel;
  ASSERT_EQ(GetVolumeSlotLabel(List(), kFirstScannedSlot, volumeLabel), 1);
  EXPECT_EQ(tree.GetItemText(root), volumeLabel);
  EXPECT_EQ(Details(kModeByPath).m_shownKey, kFirstScannedSlot);
  EXPECT_EQ(Details(kModeByPath).m_shownId, kRootId);

  g_viewNow = 5000;
  ScanStartTime = 5000 - 192 - 40;
  ScanPausedSeconds = 40;
  ScanPauseFlag = 0;
  ScanRunState.store(kScanInputDone);
  view_->OnScanFinished();
  // A start time an earlier scan left behind is not this scan's: the time is at most how long
  // the view has shown this scan.
  const CString firstLine = view_->m_summary.m_text;
  ScanStartTime = 0;
  view_->OnScanFinished();
  EXPECT_NE(view_->m_summary.m_text.Find(u" found in 5 min 0 s."), -1) << view_->m_summary.m_text.ToUtf8();
  ScanStartTime = 5000 - 192 - 40;
  view_->OnScanFinished();
  EXPECT_EQ(view_->m_summary.m_text, firstLine);
  // A resumed scan counts the hour it ran before it was saved; the cap above holds this
  // session's time only.
  ScanCarriedSeconds = 3600;
  view_->OnScanFinished();
  EXPECT_NE(view_->m_summary.m_text.Find(u" found in 1 h 3 min."), -1) << view_->m_summary.m_text.ToUtf8();
  ScanStartTime = 0;
  view_->OnScanFinished();
  EXPECT_NE(view_->m_summary.m_text.Find(u" found in 1 h 5 min."), -1) << view_->m_summary.m_text.ToUtf8();
  ScanCarriedSeconds = 0;
  ScanStartTime = 5000 - 192 - 40;
  view_->OnScanFinished();
  EXPECT_EQ(view_->m_summary.m_text, firstLine);
  SetScanClock(ScanClock());
  PumpAll();
  const uint64_t files = CountFoundFiles(List());
  ASSERT_GT(files, 1u);
  const CString said = FormatCString(u"Scan finished: %s files found in 3 min 12 s.", GroupDigits(files));
  EXPECT_EQ(view_->m_summary.m_text, said + u" Check files and save");
  // The volume's row counts the same files.
  EXPECT_NE(tree.GetItemText(root).Find(FormatCString(u"(%u files)", unsigned(files)).GetString()), -1)
      << tree.GetItemText(root).ToUtf8();
  EXPECT_TRUE(view_->m_summary.GetStyle() & WS_VISIBLE);
  EXPECT_FALSE(view_->m_scanProgress.GetStyle() & WS_VISIBLE);

  // Drawn in red, across the line (the caption check below says none of it is cut off).
  const RECT line = RectIn(*view_, view_->m_summary);
  int red = 0, rightmost = 0;
  for (int y = 0; y < line.bottom; ++y) {
    for (int x = 0; x < line.right; ++x) {
      const COLORREF p = GetWindowPixel(view_->m_summary.m_hWnd, x, y);
      if (GetRValue(p) > 160 && GetGValue(p) < 110 && GetBValue(p) < 110) {
        ++red;
        rightmost = std::max(rightmost, x);
      }
    }
  }
  EXPECT_GT(red, 200);
  EXPECT_GT(rightmost, 250);
  std::string cut;
  visible_texts::CollectCutCaptions(view_->m_hWnd, view_->m_hWnd, cut);
  EXPECT_EQ(cut, "");
  EXPECT_TRUE(SaveWindowPng(view_->m_hWnd, std::string(KESTREL_RESULTS_SHOT_DIR) + "/scan_finished.png"));

  // A selection is said instead; without one the end of the scan is said again.
  ToggleItemCheck(List(), nullptr, kFirstScannedSlot, 10);
  EXPECT_EQ(view_->m_summary.m_text.Find(u"Scan finished"), -1);
  ToggleItemCheck(List(), nullptr, kFirstScannedSlot, 10);
  EXPECT_EQ(view_->m_summary.m_text, said + u" Check files and save");
  // A device gone at the end is said after the count, and stays said under a selection's end.
  view_->NoteScanDeviceGone();
  EXPECT_EQ(view_->m_summary.m_text, said + u" The disk is gone. Check files and save");
  ToggleItemCheck(List(), nullptr, kFirstScannedSlot, 10);
  ToggleItemCheck(List(), nullptr, kFirstScannedSlot, 10);
  EXPECT_EQ(view_->m_summary.m_text, said + u" The disk is gone. Check files and save");
  // A new scan forgets it.
  view_->ShowResultView(1);
  EXPECT_EQ(view_->m_summary.m_text, CString(u"Check files and save"));
  ScanRunState.store(kScanStopped);
}

// A scan whose disk could not be opened read nothing (the disk went while a question waited):
// the summary says that it did not run and points to Back, with no count, no time and no call
// to check files, whatever the view showed before; Recover stays off, Back leaves without a
// question, and a new scan forgets it.
TEST_F(ResultViewTest, AScanThatReadNothingIsNotCalledFinished) {
  view_->MoveWindow(0, 0, 1000, 600, TRUE);
  for (const bool shownBefore : {false, true}) {
    SCOPED_TRACE(shownBefore ? "files shown before" : "nothing shown");
    view_->ShowResultView(1);
    view_->SetLayoutState(1);
    if (shownBefore) Publish(SampleVolume());
    else ClearVolumeList(List());
    ScanRunState.store(kScanInputDone);
    dlg_->SendMessage(WM_SCAN_FINISHED, kScanNotRun);
    PumpAll();
    EXPECT_EQ(view_->m_summary.m_text, CString(u"Nothing was scanned. Choose Back."));
    EXPECT_TRUE(view_->m_summary.GetStyle() & WS_VISIBLE);
    EXPECT_FALSE(view_->m_btnRecover.IsWindowEnabled());
    EXPECT_TRUE((view_->m_btnBack.GetStyle() & WS_VISIBLE) && view_->m_btnBack.IsWindowEnabled());
    // A check in the list (of files an earlier parse showed) does not bring a count back.
    if (shownBefore) {
      ToggleItemCheck(List(), nullptr, kFirstScannedSlot, 10);
      EXPECT_EQ(view_->m_summary.m_text, CString(u"Nothing was scanned. Choose Back."));
      ToggleItemCheck(List(), nullptr, kFirstScannedSlot, 10);
    }
  }
  ClearVolumeList(List());
  mainwnd_test::Rec().choices.clear();
  dlg_->m_devSel.ShowWindow(SW_HIDE);
  view_->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RESULT_BACK, BN_CLICKED), 0);
  EXPECT_TRUE(mainwnd_test::Rec().choices.empty());
  EXPECT_TRUE(dlg_->m_devSel.GetStyle() & WS_VISIBLE);
  view_->ShowResultView(1);
  EXPECT_EQ(view_->m_summary.m_text, CString(u"Check files and save"));
  ScanRunState.store(kScanStopped);
}

}  // namespace
}  // namespace results_test
