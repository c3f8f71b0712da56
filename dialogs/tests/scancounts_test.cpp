// The counts on screen while a scan runs describe the same files: the progress panel's count of
// the files found by signature is the count the results' row of that name shows, on every tick
// of the panel, while the row grows between two records and while the scan is paused; a scan that
// lists its files only at its end says so, and counts the signatures it met.
#include <string>

#include "core/filetypetable.h"
#include "core/volumelist.h"
#include "deepscan/deepscansettings.h"
#include "deepscan/findfileview.h"
#include "dialogs/tests/mainwnd_fixture.h"
#include "scanbase/scanprogress.h"
#include "scanbase/scanrun.h"

namespace mainwnd_test {
namespace {

class ScanCounts : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    LoadSettingsForTest(u"Tesmur", u"Pro", CString(DefaultVerCfg()) + u"Default-Key: 101\r\nDefault-ShowAllFile: 1\r\n",
                        CString(DefaultLang()) + ShippedEnglishTable());
    InitFileTypeTables();
    SetAddCarvedFilesHook(&AddCarvedFilesFromHits);
    DeepScanSettingsRecord().showWhileScanning = 1;
    Open();
    view_ = dynamic_cast<CDorivDlg*>(&dlg_->m_resultView);
    ASSERT_NE(view_, nullptr);
    view_->MoveWindow(0, 0, 1000, 600, TRUE);
    view_->ShowResultView(1);
    view_->SetLayoutState(2);
    ScanRunState.store(kScanRunning);
    ScanStartTime.store(ScanClockNow());
    ScanPausedSeconds.store(0);
    EmptyScanProgressMailbox();
    // A scan's start: the results hold the empty row of the files found by signature.
    ResetVolumeList(AppVolumeList(), nullptr, 1);
    PumpAll();
  }
  void TearDown() override {
    ScanRunState.store(kScanStopped);
    ScanPauseFlag.store(0);
    DeepScanSettingsRecord().showWhileScanning = 1;
    MainWindowTest::TearDown();
    ClearVolumeList(AppVolumeList());
    SetAddCarvedFilesHook(nullptr);
  }
  CScanProgressDlg& Panel() { return view_->m_scanProgress; }
  // The count the panel shows, after the name of the row.
  long PanelCount() { return NumberAfter(Panel().m_line2.m_text, GetLangStr(u"FindFile") + u": "); }
  // The count the by-path tree's row of the files found by signature shows.
  long RowCount() { return TreeRootCount(*view_, GetLangStr(u"FindFile")); }
  // Complete JPEG files carved at the sectors, listed as the scan's consumer lists a block's files.
  static void ListCarved(std::initializer_list<uint32_t> lbas) {
    std::vector<SectorHit> hits;
    for (uint32_t lba : lbas) hits.push_back(SectorHit{46, kHitEndFound, lba, 4096, nullptr});
    AddCarvedHitsToFindView(AppVolumeList(), hits);
  }
  static ScanProgress SectorScan(uint32_t signatures) {
    ScanProgress r = MakeScanProgress(kProgressSectorScan);
    r.scan.sectorsTotal = 131072;
    r.scan.sectorsDone = 32768;
    r.scan.filesFound = signatures;
    return r;
  }

  CDorivDlg* view_ = nullptr;
};

TEST_F(ScanCounts, PanelCountsWhatTheFoundFilesRowShows) {
  // The scan met 11 signatures, all where files of a parsed volume start: that volume's rows
  // list them, the row of the files found by signature lists none.
  PostScanProgress(SectorScan(11));
  Advance(200);
  EXPECT_EQ(RowCount(), 0);
  EXPECT_EQ(PanelCount(), 0) << Panel().m_line2.m_text.ToUtf8();
  EXPECT_EQ(Panel().m_line1.m_text, GetLangStr(u"RecoverImmediately"));

  // A block lists three carved files; its record has not come yet: the next tick counts them.
  ListCarved({100, 200, 300});
  EXPECT_EQ(RowCount(), 3);
  Advance(200);
  EXPECT_EQ(PanelCount(), 3) << Panel().m_line2.m_text.ToUtf8();
  const int line1Sets = Panel().m_line1Sets;

  // Paused: the block in hand still lists two; the records wait, the count follows the row.
  ASSERT_EQ(Panel().PauseScan(), 1);
  ListCarved({400, 500});
  PostScanProgress(SectorScan(40));
  Advance(200);
  EXPECT_EQ(RowCount(), 5);
  EXPECT_EQ(PanelCount(), 5) << Panel().m_line2.m_text.ToUtf8();
  EXPECT_EQ(Panel().m_line1.m_text, GetLangStr(u"ScanPaused"));
  EXPECT_EQ(Panel().m_line1Sets, line1Sets);
  EXPECT_NE(Panel().m_line2.m_text.Find(u"Scanned: 16 MB / 64 MB"), -1) << Panel().m_line2.m_text.ToUtf8();
  UpdateAllWindows();
  EXPECT_TRUE(SaveWindowPng(dlg_->m_hWnd, std::string(KESTREL_DIALOGS_SHOT_DIR) + "/scan_counts_paused.png"));

  // Going on: the waiting record is shown, with the row's count rather than the scan's 40.
  ASSERT_EQ(Panel().ResumeScan(), 1);
  Advance(200);
  EXPECT_EQ(PanelCount(), 5) << Panel().m_line2.m_text.ToUtf8();
  EXPECT_EQ(RowCount(), 5);

  // A scan that lists its files only when it ends says so, and counts the signatures it met.
  DeepScanSettingsRecord().showWhileScanning = 0;
  PostScanProgress(SectorScan(12));
  Advance(200);
  EXPECT_EQ(Panel().m_line1.m_text, GetLangStr(u"ListedAtScanEnd"));
  EXPECT_EQ(PanelCount(), 12) << Panel().m_line2.m_text.ToUtf8();
  // A new scan shows nothing of the last one's count.
  DeepScanSettingsRecord().showWhileScanning = 1;
  Panel().Reset();
  ListCarved({600});
  Advance(200);
  EXPECT_EQ(Panel().m_line2.m_text, CString());
}

}  // namespace
}  // namespace mainwnd_test
