// The search's outcomes, the report of rebuilt videos at the end of a scan, and the pane's
// splitter and face.
#include "base/sizetext.h"
#include "core/checkstate.h"
#include "core/filefilter.h"
#include "results/tests/resultfixture.h"

namespace results_test {
namespace {

void AddRecord(VolumeList& list, uint32_t slot, uint32_t id, uint32_t parent, const char16_t* name, uint16_t flags,
               uint64_t size = 0) {
  VolumeListWriteGuard guard(list);
  AddFileRecord(list.slots[slot], MakeRecord({id, parent, name, flags, 0, Day(2020, 1, 1), size}), 1);
}

class SearchTest : public ResultViewTest {
 protected:
  void SetUp() override {
    ResultViewTest::SetUp();
    saved_ = FileFilter();
    view_->SetLayoutState(3);
    Publish(SampleVolume());
    AddRecord(List(), kFindFileSlot, 300, kRootId, u"carved.jpg", kRecInUse, 100);
    TakeReceived();
  }
  void TearDown() override {
    FileFilter() = saved_;
    ResultViewTest::TearDown();
  }
  void Search(const char16_t* words) {
    FileFilter() = MakeDefaultFileFilter(2030, 1, 1);
    FileFilter().keywords = words;
    mainwnd_test::Rec().boxes.clear();
    view_->ApplySearch();
    PumpAll();
  }
  FileFilterSettings saved_;
};

TEST_F(SearchTest, NoMatchKeepsTheMode) {
  view_->SetClassifyMode(kModeByType);
  TakeReceived();
  Search(u"nothing-like-this");
  EXPECT_EQ(mainwnd_test::Rec().boxes, (std::vector<CString>{u"Nothing found"}));
  EXPECT_EQ(List().mode, kModeByType);
  EXPECT_TRUE(ReceivedOf(WM_VIEW_SEARCHDONE).empty());
}

TEST_F(SearchTest, AMatchOnlyAmongTheFoundFilesRestoresTheMode) {
  view_->SetClassifyMode(kModeByCreation);
  TakeReceived();
  Search(u"carved");
  EXPECT_EQ(mainwnd_test::Rec().boxes, (std::vector<CString>{u"Nothing found"}));
  EXPECT_EQ(List().mode, kModeByCreation);
  EXPECT_TRUE(Pane(kModeByCreation).GetStyle() & WS_VISIBLE);
  EXPECT_TRUE(ReceivedOf(WM_VIEW_SEARCHDONE).empty());
}

TEST_F(SearchTest, AMatchInAVolumeShowsTheSearchPaneWithTheVisibleFilesOnly) {
  Search(u"readme");
  EXPECT_TRUE(mainwnd_test::Rec().boxes.empty());
  const auto done = ReceivedOf(WM_VIEW_SEARCHDONE);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].wParam, WPARAM(kFirstScannedSlot));
  EXPECT_EQ(List().mode, kModeSearch);
  EXPECT_TRUE(Pane(kModeSearch).GetStyle() & WS_VISIBLE);
  EXPECT_FALSE(Pane(kModeByPath).GetStyle() & WS_VISIBLE);
  EXPECT_EQ(RowNames(kModeSearch), (std::vector<CString>{u"readme"}));
  // The by-path list keeps its rows and ignores folders opened in the search mode.
  EXPECT_EQ(Ids(kModeByPath).size(), 3u);
  // A second search of the same mode reaches the list through the search's own message.
  Search(u"jpg");
  EXPECT_EQ(RowNames(kModeSearch), (std::vector<CString>{u"Photos"}));
}

// Every count on screen after a search is the searched one: the folder rows of the tree and the
// details list, the volume's row; the counts of every file come back when the search is left.
TEST_F(SearchTest, CountsFollowTheSearch) {
  const auto treeLabel = [&](uint32_t id) {
    CString text;
    uint32_t state = 0;
    EXPECT_EQ(GetItemLabel(List(), kFirstScannedSlot, id, text, state), 1);
    return text;
  };
  const auto listLabel = [&](uint32_t id) {
    VolumeListReadGuard guard(List());
    const FileRecord* r = GetItemRecord(List(), kFirstScannedSlot, id);
    return r ? FormatResultName(*r, ShownFilesBelow(List(), kFirstScannedSlot, id, *r)) : CString();
  };
  const auto volumeLabel = [&] {
    CString text;
    EXPECT_EQ(GetVolumeSlotLabel(List(), kFirstScannedSlot, text), 1);
    return text;
  };
  const CString allFiles = FormatCString(u"(%u files)", unsigned(List().slots[kFirstScannedSlot].fileCount));
  ASSERT_NE(allFiles, CString(u"(1 files)"));
  EXPECT_EQ(treeLabel(10), CString(u"Photos     (2 files)"));
  EXPECT_NE(volumeLabel().Find(allFiles.GetString()), -1) << volumeLabel().ToUtf8();
  Search(u"b.jpg");
  ASSERT_EQ(List().mode, kModeSearch);
  EXPECT_EQ(treeLabel(10), CString(u"Photos     (1 file)"));
  EXPECT_EQ(listLabel(10), CString(u"Photos     (1 file)"));
  EXPECT_NE(volumeLabel().Find(u"(1 file)"), -1) << volumeLabel().ToUtf8();
  EXPECT_EQ(GetVolumeSlotFileCount(List(), kFirstScannedSlot), 1u) << "the count the row shows";
  // The search tree's row of the volume, as drawn.
  CExplorerTreeCtrl& tree = Pane(kModeSearch).m_tree;
  HTREEITEM volumeRow = nullptr;
  for (HTREEITEM r = tree.GetRootItem(); r; r = tree.GetNextSiblingItem(r))
    if (tree.GetItemText(r) == volumeLabel()) volumeRow = r;
  EXPECT_NE(volumeRow, nullptr) << volumeLabel().ToUtf8();
  // The row of the folder the list shows is the one marked.
  EXPECT_EQ(tree.GetSelectedItem(), volumeRow);
  ASSERT_EQ(RowNames(kModeSearch), (std::vector<CString>{u"Photos"}));
  EXPECT_EQ(Details(kModeSearch).GetItemText(0, kColumnName), CString(u"Photos     (1 file)"));
  view_->MoveWindow(0, 0, 1000, 600, TRUE);
  view_->ShowWindow(SW_SHOW);
  UpdateAllWindows();
  EXPECT_TRUE(SaveWindowPng(view_->m_hWnd, std::string(KESTREL_RESULTS_SHOT_DIR) + "/search_counts.png"));
  Search(u"jpg");
  EXPECT_EQ(treeLabel(10), CString(u"Photos     (2 files)"));
  view_->SetClassifyMode(kModeByPath);
  EXPECT_EQ(treeLabel(10), CString(u"Photos     (2 files)"));
  EXPECT_NE(volumeLabel().Find(allFiles.GetString()), -1) << volumeLabel().ToUtf8();
  EXPECT_EQ(GetVolumeSlotFileCount(List(), kFirstScannedSlot), List().slots[kFirstScannedSlot].fileCount);
}

// Files ticked before a search: the summary line and what a Recover takes are the ticked files
// the search shows, and a folder's size is that of the files shown in it; leaving the search
// brings every ticked file and every size back.
TEST_F(SearchTest, TheSelectionAndFolderSizesFollowTheSearch) {
  const auto summaryOf = [](uint32_t files, uint64_t bytes) {
    return FormatCString(GetLangStr(u"SelFileCount").GetString(), files, FormatByteSize(bytes));
  };
  ASSERT_EQ(ToggleItemCheck(List(), nullptr, kFirstScannedSlot, kRootId), 1);
  PumpAll();
  // The sample's four files: 3000 + 1024 + 0 + 700 bytes.
  EXPECT_EQ(view_->m_selCount, 4u);
  EXPECT_EQ(view_->m_selBytes, 4724u);
  EXPECT_EQ(view_->m_summary.m_text, summaryOf(4, 4724));
  Search(u"b.jpg");
  ASSERT_EQ(List().mode, kModeSearch);
  EXPECT_EQ(view_->m_selCount, 1u);
  EXPECT_EQ(view_->m_selBytes, 3000u);
  EXPECT_EQ(view_->m_summary.m_text, summaryOf(1, 3000));
  ASSERT_EQ(RowNames(kModeSearch), (std::vector<CString>{u"Photos"}));
  EXPECT_EQ(Details(kModeSearch).GetItemText(0, kColumnSize), FormatResultSize(3000));
  // What the Recover button hands to the copy is what the line says.
  CheckAllItems(List(), kModeByPath);
  CheckedTotals walked;
  SumCheckedFiles(List(), kFirstScannedSlot, kRootId, walked);
  EXPECT_EQ(walked.files, view_->m_selCount);
  EXPECT_EQ(walked.bytes, view_->m_selBytes);
  // A second search in the search mode counts again.
  Search(u"jpg");
  EXPECT_EQ(view_->m_selCount, 2u);
  EXPECT_EQ(Details(kModeSearch).GetItemText(0, kColumnSize), FormatResultSize(4024));
  view_->SetClassifyMode(kModeByPath);
  EXPECT_EQ(view_->m_selCount, 4u);
  EXPECT_EQ(view_->m_summary.m_text, summaryOf(4, 4724));
}

class VideoReportTest : public ResultViewTest {
 protected:
  void SetUp() override {
    ResultViewTest::SetUp();
    mov_ = MovFragmentMode;
    mts_ = MtsFragmentMode;
    MovFragmentMode = 0;
    MtsFragmentMode = 0;
    Publish(SampleVolume());
    mainwnd_test::Rec().reports.clear();
    mainwnd_test::Rec().boxes.clear();
  }
  void TearDown() override {
    MovFragmentMode = mov_;
    MtsFragmentMode = mts_;
    ResultViewTest::TearDown();
  }
  // A folder of slot 3 with `extents` children carrying an extent list and `plain` without.
  uint32_t next_ = 400;
  void Folder(uint32_t id, uint32_t extents, uint32_t plain) {
    if (!GetFileRecord(List().slots[kFindFileSlot], id)) AddRecord(List(), kFindFileSlot, id, kRootId, u"Videos", kDirInUse);
    for (uint32_t i = 0; i < extents + plain; ++i) {
      AddRecord(List(), kFindFileSlot, next_++, id, u"v.mp4", uint16_t(kRecInUse | (i < extents ? kRecExtentList : 0)), 10);
    }
  }
  uint32_t mov_ = 0, mts_ = 0;
};

TEST_F(VideoReportTest, RebuiltVideosAreReportedAndTheirFolderOpened) {
  struct Case {
    uint32_t* mode;
    uint32_t folder;
    const char16_t* report;
    const char16_t* message;
  } cases[] = {{&MovFragmentMode, kMovVideoFolderId, u"Rebuild mov: 2", u"2 videos rebuilt"},
               {&MtsFragmentMode, kMtsVideoFolderId, u"Rebuild mts: 2", u"2 MTS videos rebuilt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    Publish(SampleVolume());
    Folder(c.folder, 2, 3);
    *c.mode = 1;
    mainwnd_test::Rec().reports.clear();
    mainwnd_test::Rec().boxes.clear();
    TakeReceived();
    view_->OnScanFinished();
    *c.mode = 0;
    ASSERT_EQ(mainwnd_test::Rec().reports.size(), 1u);
    EXPECT_EQ(mainwnd_test::Rec().reports[0].first, 26u);
    EXPECT_EQ(mainwnd_test::Rec().reports[0].second, CString(c.report));
    EXPECT_EQ(mainwnd_test::Rec().boxes, (std::vector<CString>{c.message}));
    const auto opened = ReceivedOf(WM_VIEW_OPENFOLDER);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].wParam, WPARAM(kFindFileSlot));
    EXPECT_EQ(opened[0].lParam, LPARAM(c.folder));
  }
  // No rebuilt video (only plain children): nothing at all.
  Publish(SampleVolume());
  Folder(kMovVideoFolderId, 0, 2);
  MovFragmentMode = 1;
  mainwnd_test::Rec().reports.clear();
  mainwnd_test::Rec().boxes.clear();
  view_->OnScanFinished();
  EXPECT_TRUE(mainwnd_test::Rec().reports.empty());
  EXPECT_TRUE(mainwnd_test::Rec().boxes.empty());
}

TEST_F(VideoReportTest, PhotoFragmentDiagnosticNeedsFourAndHalfOfBoth) {
  struct Case {
    uint32_t b, beside;
    bool reported;
  } cases[] = {{3, 0, false}, {4, 0, true}, {4, 4, true}, {4, 5, true}, {4, 6, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.b << "/" << c.beside);
    Publish(SampleVolume());
    Folder(201, c.b, 0);
    if (c.beside) Folder(kMovVideoFolderId, c.beside, 0);
    mainwnd_test::Rec().reports.clear();
    view_->OnScanFinished();
    if (!c.reported) {
      EXPECT_TRUE(mainwnd_test::Rec().reports.empty());
      continue;
    }
    ASSERT_EQ(mainwnd_test::Rec().reports.size(), 1u);
    EXPECT_EQ(mainwnd_test::Rec().reports[0].first, 25u);
    EXPECT_EQ(mainwnd_test::Rec().reports[0].second,
              FormatCString(u"Find Canon fragment: %u / %u", c.b, c.b + c.beside));
  }
}

class PaneTest : public ResultViewTest {
 protected:
  void SetUp() override {
    ResultViewTest::SetUp();
    view_->ShowResultView(1);
    view_->SetLayoutState(3);
    view_->OnBnClickedShowDetails();
    PumpAll();
    UpdateAllWindows();
  }
  void Drag(CFdrDlg& pane, int fromX, int toX, int y) {
    pane.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(fromX, y));
    pane.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(toX, y));
    pane.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(toX, y));
  }
};

TEST_F(PaneTest, SplitterDropsOnlyAwayFromTheEdges) {
  CFdrDlg& pane = Pane(kModeByPath);
  RECT rc{};
  pane.GetClientRect(&rc);
  const int cx = rc.right, y = rc.bottom / 2;
  struct Case {
    int to;
    bool taken;
  } cases[] = {{6, false}, {9, false}, {10, true}, {400, true}, {cx - 11, true}, {cx - 10, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    pane.m_treeWidth = 330;
    pane.OnSkinSize(rc.right, rc.bottom);
    const int bar = 5 + 330 + 2;  // between the tree and the list
    ASSERT_EQ(pane.HitTestSplitter(CPoint(bar, y)), 1);
    Drag(pane, bar, c.to, y);
    EXPECT_EQ(pane.m_treeWidth, c.taken ? c.to : 330);
    EXPECT_EQ(pane.m_dragMode, 0);
  }
  // A press beside the bar drags nothing.
  Drag(pane, 200, 400, y);
  EXPECT_EQ(pane.m_treeWidth, 330);
  RECT list{};
  pane.m_details.GetWindowRect(&list);
  pane.ScreenToClient(&list);
  EXPECT_EQ(list.left, 330 + 10);
}

TEST_F(PaneTest, TheDragLineIsGoneAfterTheDrop) {
  CFdrDlg& pane = Pane(kModeByPath);
  RECT rc{};
  pane.GetClientRect(&rc);
  const int y = rc.bottom / 2, bar = 5 + 330 + 2;
  const COLORREF before = GetWindowPixel(pane.m_hWnd, bar, y);
  pane.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(bar, y));
  pane.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(bar + 1, y));
  EXPECT_NE(GetWindowPixel(pane.m_hWnd, bar, y), before);  // the grey line is drawn
  pane.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(bar + 1, y));
  // The line is inverted away before the pane lays out anew; nothing of it is left.
  pane.m_treeWidth = 330;
  pane.OnSkinSize(rc.right, rc.bottom);
  PumpAll();
  UpdateAllWindows();
  EXPECT_EQ(GetWindowPixel(pane.m_hWnd, bar, y), before);
}

TEST_F(PaneTest, FrameAndTabMarkOfEachPane) {
  struct Case {
    int mode;
    int slot;
  } cases[] = {{kModeByPath, 0}, {kModeSearch, 4}, {kModeByType, 1}, {kModeByCreation, 2}, {kModeByModification, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    view_->SetClassifyMode(c.mode);
    PumpAll();
    UpdateAllWindows();
    CFdrDlg& pane = Pane(c.mode);
    EXPECT_EQ(GetWindowPixel(pane.m_hWnd, 0, 200), kPaneFrameColor);
    for (int slot = 0; slot < 5; ++slot) {
      const COLORREF top = GetWindowPixel(pane.m_hWnd, 125 * slot + 60, 0);
      EXPECT_EQ(top, slot == c.slot ? RGB(255, 255, 255) : kPaneFrameColor) << "slot " << slot;
    }
  }
  // Classified views off: only the by-path pane marks its tab.
  ClassifyAllowed = 0;
  for (int mode : {kModeByPath, kModeSearch}) {
    view_->SetClassifyMode(mode);
    CFdrDlg& pane = Pane(mode);
    pane.m_bBackReady = 0;
    pane.Invalidate(FALSE);
    PumpAll();
    UpdateAllWindows();
    const int x = mode == kModeByPath ? 60 : 4 * 125 + 60;
    EXPECT_EQ(GetWindowPixel(pane.m_hWnd, x, 0), mode == kModeByPath ? RGB(255, 255, 255) : kPaneFrameColor);
  }
}

}  // namespace
}  // namespace results_test
