#include "dialogs/scanprogressdlg.h"

#include <algorithm>

#include "dialogs/panels.h"
#include "app/settings.h"
#include "base/sizetext.h"
#include "deepscan/deepscansettings.h"
#include "deepscan/scansaveoffer.h"
#include "deepscan/scanstatesave.h"
#include "platform/afx/afxmsg.h"
#include "platform/hooks.h"
#include "scanbase/scanrun.h"
#include "skin/skinfonts.h"

// Advanced once per background draw by OnDrawBackground and kept in 0 to 7, so it picks one of
// eight frames.
std::atomic<uint32_t> ScanAnimFrame{0};

namespace {

// Null until SetSaveScanStateHandler stores a function; SaveScan loads it atomically and falls
// back to SaveScanState while it is null.
std::atomic<SaveScanStateFn> g_saveScanState{nullptr};

// For example, 10 blocks read show as 10 × 8,389,120 = 83,891,200 bytes.
constexpr uint64_t kImageBlockBytes = 0x800200;  // a block of the image writer: 8 MiB and its trailer

// Compares the base configuration's Version value with one fixed name; the pause and save button
// captions depend on the result.
bool IsCloneEdition() { return GetBaseCfg(u"Version") == CString(u"VuzuDazuv"); }

CString Lang(const char16_t* key) { return GetLangStr(key); }

// The bar of a sector range: whole MiB done of whole MiB in all, once there is more than one.
int SectorBar(uint64_t done, uint64_t total) {
  // Clamping keeps the bar at 100 or below even if the done count runs past the total.
  if (done > total) done = total;
  if (total <= 2048) return -1;
  return int((done / 2048) * 100 / (total / 2048));
}

// A zero whole gives -1, which leaves the bar unchanged. The product is taken in 64 bits.
int Percent(uint64_t part, uint64_t whole) { return whole == 0 ? -1 : int(part * 100 / whole); }

}  // namespace

void SetSaveScanStateHandler(SaveScanStateFn fn) { g_saveScanState.store(fn); }

ProgressView RenderScanProgress(const ScanProgress& rec, const SignatureFilesShown& shown) {
  ProgressView v;
  // The default case leaves both set flags false and the bar at -1, so the record changes nothing
  // on the panel.
  switch (rec.kind) {
    case kProgressParse: {
      const ProgressParseCounts p = rec.parse;
      v.setLine1 = v.setLine2 = true;
      v.line1 = Lang(u"WaitParseData");
      v.line2 = FormatCString(u"%s: %u   %s: %u       %s: %u   %s: %u", Lang(u"FindFileNum"), p.filesInUse,
                              Lang(u"DirFind"), p.dirsInUse, Lang(u"FindDelFile"), p.deletedFiles, Lang(u"FindDelDir"),
                              p.deletedDirs);
      break;
    }
    case kProgressSectorScan:
    case kProgressMtsScan: {
      const uint64_t total = rec.scan.sectorsTotal;
      const uint64_t done = rec.scan.sectorsDone > total ? total : rec.scan.sectorsDone;
      v.setLine1 = v.setLine2 = true;
      v.line1WhenChanged = true;
      if (rec.kind == kProgressSectorScan) {
        // The scan counts every signature it meets, the starts of files a parsed volume lists
        // already and files still waiting for their end among them. While the files are listed
        // as they are found, the line counts what the row of that name shows; otherwise the
        // scan's own count stands, and the first line says when the files come.
        const bool listed = shown.listedWhileScanning;
        // The MustScanEnd setting chooses between two texts that say when the listed files can be
        // recovered.
        const char16_t* first = IsSoftCfgOn(u"MustScanEnd") ? u"RecoverWait" : u"RecoverImmediately";
        v.line1 = Lang(listed ? first : u"ListedAtScanEnd");
        v.line2 = FormatCString(u"%s: %u MB / %u MB     %s: %u     ", Lang(u"ScanRange"), uint32_t(done / 2048),
                                uint32_t(total / 2048), Lang(u"FindFile"), listed ? shown.rowCount : rec.scan.filesFound);
      } else {
        v.line1 = Lang(u"MtsScanWait");
        v.line2 = FormatCString(u"%s: %u MB / %u MB     %s: %u     ", Lang(u"ScanRange"), uint32_t(done / 2048),
                                uint32_t(total / 2048), Lang(u"MtsFragmentsFound"), rec.scan.filesFound);
      }
      CString rate;
      // The rate text is appended only when FormatScanRateText reports that it produced one.
      if (FormatScanRateText(done, total, rate)) v.line2 += rate;
      v.bar = SectorBar(done, total);
      break;
    }
    case kProgressReadState:
    case kProgressSaveState: {
      v.setLine1 = v.setLine2 = true;
      v.line1 = Lang(rec.kind == kProgressReadState ? u"ReadSectorInfo" : u"SaveSectorInfo");
      v.line2 = FormatCString(u"%s: %u / %u", Lang(u"SectorInfo"), rec.count.done, rec.count.total);
      // In 64 bits: a hundred times 43 million items no longer fits in 32.
      v.bar = Percent(rec.count.done, rec.count.total);
      break;
    }
    case kProgressSorting:
      v.setLine1 = v.setLine2 = true;
      v.line1 = Lang(u"WaitSortFile");
      v.line2 = FormatCString(u"%s: %u    %s: %u", Lang(u"NumberFileSorted"), rec.count.done, Lang(u"TotalFiles"),
                              rec.count.total);
      break;
    case kProgressText:
      v.setLine1 = v.setLine2 = true;
      // Both texts are read from the record at their field offsets, with 64 given for the heading
      // and 128 for the line.
      v.line1 = CString(GetProgressText(rec, offsetof(ScanProgress, text) + offsetof(ProgressTexts, heading), 64));
      v.line2 = CString(GetProgressText(rec, offsetof(ScanProgress, text) + offsetof(ProgressTexts, line1), 128));
      break;
    case kProgressVideoRebuild:
      v.setLine1 = v.setLine2 = true;
      v.line1 = Lang(u"VideoRebuildWait");
      v.line2 = FormatCString(u"%s: %u    %s: %u", Lang(u"VideosRebuilt"), rec.count.done, Lang(u"TotalFiles"),
                              rec.count.total);
      v.bar = Percent(rec.count.done, rec.count.total);
      break;
    case kProgressDiskImage: {
      const uint64_t good = rec.image.blocksRead, failed = rec.image.blocksFailed, expected = rec.image.blocksExpected;
      // Share of good blocks among those tried, 100 before any block is tried. For example, 3 good
      // and 1 failed give 300 / 4 = 75.
      const uint32_t rate = good + failed == 0 ? 100 : uint32_t(good * 100 / (good + failed));
      v.setLine1 = true;
      v.line1 = FormatCString(u"%s: %s   %s: %s   %s: %s   %s: %u%%", Lang(u"ImageGood"),
                              FormatByteSize(good * kImageBlockBytes), Lang(u"ImageFailed"),
                              FormatByteSize(failed * kImageBlockBytes), Lang(u"ImageTotal"),
                              FormatByteSize(expected * kImageBlockBytes), Lang(u"ImageRate"), rate);
      // Failed blocks count as progress too, so the bar reaches 100 once every expected block was
      // tried.
      v.bar = Percent(good + failed, expected);
      break;
    }
    default:
      break;
  }
  return v;
}

BEGIN_MESSAGE_MAP(CScanProgressDlg, CSkinChildDialog)
ON_WM_TIMER()
ON_WM_CTLCOLOR()
ON_BN_CLICKED(IDC_SCANPROG_PAUSE, OnBnClickedPause)
ON_BN_CLICKED(IDC_SCANPROG_SAVE, OnBnClickedSaveProgress)
END_MESSAGE_MAP()

CScanProgressDlg::CScanProgressDlg() : CSkinChildDialog(IDD_SCAN_PROGRESS) {}

void CScanProgressDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, IDC_SCANPROG_BAR, m_bar);
  DDX_Control(dx, IDC_SCANPROG_LINE1, m_line1);
  DDX_Control(dx, IDC_SCANPROG_LINE2, m_line2);
  DDX_Control(dx, IDC_SCANPROG_PAUSE, m_btnPause);
  DDX_Control(dx, IDC_SCANPROG_SAVE, m_btnSave);
  DDX_Control(dx, IDC_SCANPROG_ANALYSE, m_btnAnalyse);
}

BOOL CScanProgressDlg::OnInitDialog() {
  CSkinChildDialog::OnInitDialog();
  // OnTimer handles this id; the same id is used again by kScanProgressTimer.
  SetTimer(kScanProgressTimer, 200, nullptr);
  m_line1.m_textColor = RGB(255, 0, 0);
  m_line1.m_bMemReady = 0;
  m_line1.Invalidate(FALSE);
  SetLine(m_line1, CString());
  SetLine(m_line2, CString());
  m_bar.SetRange(0, 100);
  m_frames.LoadFromResource(279);
  for (CSkinButton* b : {&m_btnPause, &m_btnSave, &m_btnAnalyse}) CopyFontObject(&SkinMinBtnFont(), &b->m_pFont);
  // The analyse button is created but kept hidden; the template also leaves out WS_VISIBLE for it.
  m_btnAnalyse.ShowWindow(SW_HIDE);
  SetCaptions();
  return TRUE;
}

void CScanProgressDlg::SetCaptions() {
  m_btnPause.SetWindowText(PauseCaption());
  m_btnSave.SetWindowText(Lang(IsCloneEdition() ? u"Stop" : u"SaveProgress"));
}

CString CScanProgressDlg::PauseCaption() const { return Lang(IsCloneEdition() ? u"PauseScan" : u"Pause"); }

namespace {
constexpr int kLinesLeft = 70, kLinesTop = 23, kLineHeight = 15, kLineGap = 3, kPanelHeight = 60;
int LineHeight(const CTransparentStatic& line, int width) {
  return std::max(kLineHeight, line.WrappedTextHeight(line.m_text, width));
}
}  // namespace

void CScanProgressDlg::OnSkinSize(int w, int) {
  // A size message can arrive before DoDataExchange attaches the controls; moving unattached
  // controls is skipped.
  if (!m_btnPause.m_hWnd) return;
  // The bar and the lines start at x = 70 and are w - 160 wide; the buttons sit in the last 80
  // pixels.
  m_bar.MoveWindow(kLinesLeft, 5, w - 160, 15, TRUE);
  m_btnPause.MoveWindow(w - 80, 5, 72, 22, TRUE);
  m_btnSave.MoveWindow(w - 80, 32, 72, 22, TRUE);
  PlaceLines(w);
}

int CScanProgressDlg::NeededHeight(int width) const {
  if (!m_line1.m_hWnd || !m_line2.m_hWnd) return kPanelHeight;
  const int lines = LineHeight(m_line1, width - 160) + kLineGap + LineHeight(m_line2, width - 160);
  return std::max(kPanelHeight, kLinesTop + lines + 4);
}

void CScanProgressDlg::PlaceLines(int width) {
  if (!m_line1.m_hWnd || !m_line2.m_hWnd) return;
  // A line longer than the panel is wide (the rate and the times beside the amount scanned, in a
  // window 800 pixels wide) wraps, and the line under it moves down.
  const int h1 = LineHeight(m_line1, width - 160), h2 = LineHeight(m_line2, width - 160);
  m_line1.MoveWindow(kLinesLeft, kLinesTop, width - 160, h1, TRUE);
  m_line2.MoveWindow(kLinesLeft, kLinesTop + h1 + kLineGap, width - 160, h2, TRUE);
}

void CScanProgressDlg::SetLine(CTransparentStatic& line, const CString& text) {
  line.SetText(text);
  if (!m_hWnd) return;
  RECT rc{};
  GetClientRect(&rc);
  // When the height must change, the parent view lays the panel out again, which places the lines,
  // so this returns early. Without a result-view parent, the lines are placed within the current
  // height.
  if (NeededHeight(rc.right) != rc.bottom) {
    if (auto* view = dynamic_cast<CResultViewBase*>(GetParent())) {
      view->ScanPanelHeightChanged();
      return;
    }
  }
  PlaceLines(rc.right);
}

void CScanProgressDlg::OnDrawBackground(CDC* dc) {
  RECT rc{};
  GetClientRect(&rc);
  CPen pen(PS_SOLID, 1, RGB(0xCA, 0xCC, 0xCF));
  CPen* old = dc->SelectObject(&pen);
  dc->Rectangle(&rc);
  dc->SelectObject(old);
  // The frames are 48-pixel squares side by side in m_frames, so frame f is read from x = f × 48.
  const uint32_t frame = (ScanAnimFrame.load() + 1) % 8;
  ScanAnimFrame.store(frame);
  // If the frame bitmap failed to load, the border is drawn without the animation.
  if (!m_frames.m_bEmpty) dc->BitBlt(9, 9, 48, 48, &m_frames, int(frame) * 48, 0, SRCCOPY);
}

HBRUSH CScanProgressDlg::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) {
  HBRUSH brush = CSkinChildDialog::OnCtlColor(dc, wnd, ctlColor);
  // Static controls get a white background and a white brush to match the panel.
  if (ctlColor == CTLCOLOR_STATIC) {
    dc->SetBkColor(RGB(255, 255, 255));
    brush = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  }
  return brush;
}

SignatureFilesShown CScanProgressDlg::ShownSignatureFiles() {
  SignatureFilesShown shown;
  shown.listedWhileScanning = ScanOptionOn(DeepScanSettingsRecord().showWhileScanning);
  if (shown.listedWhileScanning)
    shown.rowCount = GetVolumeSlotFileCount(m_list != nullptr ? *m_list : AppVolumeList(), kFindFileSlot);
  return shown;
}

void CScanProgressDlg::UpdateProgress() {
  ScanProgress rec;
  // With no new record, the line is still kept in step with the row count, for example during a
  // slow block.
  if (!TakeScanProgress(rec)) {
    RefreshSignatureCount();
    return;
  }
  const SignatureFilesShown shown = ShownSignatureFiles();
  const ProgressView v = RenderScanProgress(rec, shown);
  m_showsScanRecord = rec.kind == kProgressSectorScan;
  if (m_showsScanRecord) {
    m_lastScanRecord = rec;
    m_shownRowCount = shown.rowCount;
  }
  if (v.setLine1 && (!v.line1WhenChanged || m_line1.m_text != v.line1)) {
    SetLine(m_line1, v.line1);
    ++m_line1Sets;
  }
  if (v.setLine2) SetLine(m_line2, v.line2);
  // A bar of -1 means the record carries no position.
  if (v.bar >= 0) m_bar.SetPos(v.bar);
}

void CScanProgressDlg::RefreshSignatureCount() {
  if (!m_showsScanRecord || !m_line2.m_hWnd) return;
  const SignatureFilesShown shown = ShownSignatureFiles();
  if (!shown.listedWhileScanning || shown.rowCount == m_shownRowCount) return;
  m_shownRowCount = shown.rowCount;
  SetLine(m_line2, RenderScanProgress(m_lastScanRecord, shown).line2);
}

void CScanProgressDlg::OnTimer(UINT_PTR id) {
  if (id == kScanProgressTimer) {
    const uint32_t state = ScanRunState.load();
    if (state == kScanRunning) {
      UpdateProgress();
      // Every running tick makes the panel draw again, and each background draw advances the
      // animation.
      m_bBackReady = 0;
      Invalidate(FALSE);
    } else if (state == kScanPaused) {
      // The block in hand when the pause came still adds its files to the results: the count
      // follows them (the records wait in the mailbox until the scan goes on).
      RefreshSignatureCount();
    }
  }
  // Default runs for every timer id, including this one.
  Default();
}

int CScanProgressDlg::PauseScan() {
  if (!::PauseScan()) return 0;
  if (m_btnPause.m_hWnd) m_btnPause.SetWindowText(Lang(u"ContinueScan"));
  ShowPaused(true);
  return 1;
}

int CScanProgressDlg::ResumeScan() {
  ::ResumeScan();
  // What the scan finds from now on is in no saved file.
  m_savedSincePause = false;
  if (m_btnPause.m_hWnd) m_btnPause.SetWindowText(PauseCaption());
  ShowPaused(false);
  return 1;
}

void CScanProgressDlg::ShowPaused(bool paused) {
  // Whatever was saved before now describes a scan that has run on, so the saved flag is cleared.
  if (paused) m_savedSincePause = false;
  if (!m_line1.m_hWnd) return;
  const CString word = Lang(u"ScanPaused");
  if (paused) {
    // A repeated pause does not overwrite the remembered text with the paused word itself.
    if (m_line1.m_text != word) m_line1BeforePause = m_line1.m_text;
    SetLine(m_line1, word);
  } else if (m_line1.m_text == word) {
    SetLine(m_line1, m_line1BeforePause);
  }
}

void CScanProgressDlg::Reset() {
  if (m_hWnd) {
    m_btnPause.SetWindowText(PauseCaption());
    SetLine(m_line1, CString());
    SetLine(m_line2, CString());
    m_bar.SetPos(0);
    Invalidate(TRUE);
  }
  // The scan thread has already started: a state it set (input finished, or a stop of its own)
  // must stand, or its consumer would wait for an end that has passed.
  uint32_t paused = kScanPaused;
  // Only paused turns into running; any other state the scan thread set is left as it is.
  ScanRunState.compare_exchange_strong(paused, kScanRunning);
  m_waitingForDevice = 0;
  m_showsScanRecord = false;
  m_shownRowCount = 0;
  m_savedSincePause = false;
  // Also clears the record of a scan saved at its end, so the new scan starts with nothing saved.
  ForgetScanSavedAtItsEnd();
}

void CScanProgressDlg::OnBnClickedPause() {
  // Only a running or paused scan is toggled: once the input is finished (or a stop was asked
  // for) setting "running" again would leave the end of the scan waiting for ever.
  const uint32_t s = ScanRunState.load();
  // Same steps as PauseScan, but the caption key depends on the edition.
  if (s == kScanRunning) {
    if (::PauseScan()) {
      m_btnPause.SetWindowText(Lang(IsCloneEdition() ? u"ContinueScan" : u"Continue"));
      ShowPaused(true);
    }
  } else if (s == kScanPaused) {
    ResumeScan();
  }
}

bool CScanProgressDlg::SaveScan() {
  // For example, when the scan was running it is paused, saved and resumed, and the saved flag
  // stays false. When it was already paused, a successful save sets the flag, so HasUnsavedPause
  // turns false.
  const int paused = PauseScan();
  const SaveScanStateFn save = g_saveScanState.load();
  const bool saved = save != nullptr ? save() : SaveScanState();
  if (paused) ResumeScan();
  else if (saved) m_savedSincePause = true;
  return saved;
}

bool CScanProgressDlg::HasUnsavedPause() const { return ScanRunState.load() == kScanPaused && !m_savedSincePause; }

void CScanProgressDlg::OnBnClickedSaveProgress() {
  if (!SaveScan()) {
    ShowMessageBox(ScanSaveFailureText(u"SaveScanErr"));
    return;
  }
  // Where it went: the user may want to keep, move or delete the file.
  const CString file = LastSavedScanFile();
  // The file name, when known, is placed into the success text so the user can find the file.
  ShowMessageBox(file.IsEmpty() ? Lang(u"SaveScanOK") : FormatCString(Lang(u"SaveScanOKIn").View(), file));
}

void RegisterScanProgressTemplate() {
  DlgTemplate t;
  t.style = WS_CHILD;
  // These are dialog-template units, not pixels; OnSkinSize moves the controls in pixels
  // afterwards.
  t.cx = 530;
  t.cy = 50;
  const DWORD button = WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW;
  t.items = {
      {int(IDC_SCANPROG_BAR), PROGRESS_CLASS, WS_VISIBLE, 0, u"", 47, 3, 400, 10},
      {int(IDC_SCANPROG_LINE1), WC_STATIC, WS_VISIBLE, 0, u"", 47, 15, 400, 10},
      {int(IDC_SCANPROG_LINE2), WC_STATIC, WS_VISIBLE, 0, u"", 47, 27, 400, 10},
      {int(IDC_SCANPROG_PAUSE), WC_BUTTON, button, 0, u"", 470, 3, 50, 14},
      {int(IDC_SCANPROG_SAVE), WC_BUTTON, button, 0, u"", 470, 21, 50, 14},
      {int(IDC_SCANPROG_ANALYSE), WC_BUTTON, WS_TABSTOP | BS_OWNERDRAW, 0, u"", 400, 21, 50, 14},
  };
  RegisterDialogTemplate(IDD_SCAN_PROGRESS, t);
}
