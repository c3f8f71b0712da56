// The result view: the main window's panel in which the user works with what a scan found,
// while it runs and after it ended. It holds the scan progress panel, five result panes (one
// per classify mode: by path, search result, by type, by creation and by modification time, of
// which the current mode's is seen), the classify and search buttons, the view switch, the
// header naming the target, the selection summary and the Back, Recover and video help
// buttons.
#pragma once

#include <cstdint>
#include <vector>

#include "core/volumelist.h"
#include "dialogs/panels.h"
#include "results/fdrdlg.h"
#include "skin/skinbuttons.h"
#include "skin/skinstatic.h"

constexpr UINT IDC_RESULT_BACK = 1000;
constexpr UINT IDC_RESULT_VIDEOHELP = 1001;
constexpr UINT IDC_RESULT_RECOVER = 1011;
constexpr UINT IDC_RESULT_SUMMARY = 1050;
constexpr UINT IDC_RESULT_BYPATH = 1106;
constexpr UINT IDC_RESULT_BYTYPE = 1107;
constexpr UINT IDC_RESULT_BYMTIME = 1108;
constexpr UINT IDC_RESULT_SEARCH = 1109;
constexpr UINT IDC_RESULT_BYCTIME = 1110;
constexpr UINT IDC_RESULT_ACCESSTIME = 1111;
constexpr UINT IDC_RESULT_DETAILS = 1113;
constexpr UINT IDC_RESULT_ICONS = 1114;
constexpr UINT IDC_RESULT_HEADER = 1131;

// The folders of slot 3 that hold rebuilt MP4/MOV and MTS videos.
constexpr uint32_t kMovVideoFolderId = 67;
constexpr uint32_t kMtsVideoFolderId = 88;

// The ticked files a Recover takes, and their bytes: those shown (a search hides the others),
// counted as the copy counts them (core/checkstate.h).
struct SelectionSummary {
  uint32_t files = 0;
  uint64_t bytes = 0;
};
SelectionSummary CountCheckedFiles(VolumeList& list);
// The files the tree's volume rows count, summed over every volume: what a scan found.
uint64_t CountFoundFiles(VolumeList& list);
// The line shown when a scan ends: "Scan finished: 1,234 files found in 3 min 12 s."
CString ScanFinishedText(uint64_t files, uint32_t seconds);
// False when the folder of slot 3 cannot be listed; else the children that carry an explicit
// extent list (and, in search mode, are visible).
bool CountRebuiltVideos(VolumeList& list, uint32_t& count, uint32_t folderId);

class CDorivDlg : public CResultViewBase {
 public:
  // The model the view shows; null: the application's.
  explicit CDorivDlg(VolumeList* list = nullptr);
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnSkinSize(int cx, int cy) override;
  void OnDrawBackground(CDC* dc) override;

  void SetLayoutState(int state) override;
  void SetClassifyMode(int mode) override;
  void ShowResultView(int show) override;
  void DisableResultPanes() override;
  void OnScanFinished() override;
  void NoteScanDeviceGone() override;
  void NoteScanNotRun() override;
  void GoBack() override { OnBnClickedBack(); }
  void ScanPanelHeightChanged() override { Relayout(); }
  void ShowResultControls(bool show);
  void SetTexts();
  void ReportVideoResults();
  void ReportMovRebuild();
  void ReportMtsRebuild();
  void OnBnClickedShowIcons();
  void OnBnClickedShowDetails();
  // The program's filter (as the search dialog left it) applied to the model; the search's
  // outcome.
  void ApplySearch();
  // The summary line gets the text and the room it needs to be read whole.
  void SetSummary(const CString& text);

  // The pane of a mode (-2 … 2); null for other values.
  CFdrDlg* Pane(int mode);
  // The header text for a scan target: what is recovered (a disk or a partition), a blank,
  // the target's name.
  static CString HeaderText(const VolumeContext& target);
  static CString HeaderLabel(const VolumeContext& target);
  static CString HeaderName(const VolumeContext& target);
  // The header text as it fits a header that many pixels wide: whole on one line when it fits,
  // else on two lines (the label, then the target's name), the name shortened in its middle
  // with "…" when even a line of its own cannot hold it.
  CString FitHeaderText(const CString& label, const CString& name, int width);

  VolumeList* m_list;
  uint32_t m_selCount = 0;
  uint64_t m_selBytes = 0;
  CFont m_btnFont;
  CTransparentStatic m_header;
  int m_panelHeight = 60;
  int m_panelTop = 0;
  int m_resultsTop = 0;
  CFdrDlg m_panes[5];
  CSkinButton m_btnByPath, m_btnSearch, m_btnByType, m_btnByCTime, m_btnByMTime, m_btnVideoHelp, m_btnBack,
      m_btnRecover;
  CTransparentStatic m_summary;
  // What the last scan came to, said on the summary line while nothing is checked; empty
  // while a scan runs.
  CString m_finishedText;
  // The last scan read nothing (its device could not be opened): the summary says so, and
  // neither a count nor a time nor a call to check files.
  bool m_scanNotRun = false;
  // The header's label and the target's name; what is shown of them fits the header
  // (ShowHeaderText).
  CString m_headerLabel, m_headerName;
  // When the view was shown for the scan (scan clock): the scan cannot have run longer, whatever
  // start time an earlier scan left behind.
  int64_t m_shownAt = 0;
  CBmpButton m_btnDetails, m_btnIcons;

 protected:
  void OnBnClickedByPath() { SetClassifyMode(kModeByPath); }
  void OnBnClickedByType() { SetClassifyMode(kModeByType); }
  void OnBnClickedByCreateTime() { SetClassifyMode(kModeByCreation); }
  void OnBnClickedByModifyTime() { SetClassifyMode(kModeByModification); }
  void OnBnClickedSearch();
  void OnBnClickedRecover();
  void OnBnClickedBack();
  void OnBnClickedVideoHelp();
  void OnBnClickedAccessTime() {}
  LRESULT OnCheckChanged(WPARAM, LPARAM);
  BOOL OnEraseBkgnd(CDC*) { return FALSE; }
  DECLARE_MESSAGE_MAP()

 private:
  void ReportRebuiltVideos(uint32_t folderId, const char16_t* reportFormat, const CString& messageFormat);
  void ReportCanonFragments();
  // Before results are given up: a paused scan not saved offers to save it; the results of a
  // scan offer to stay. False when the user chose to stay.
  bool ConfirmLeavingResults();
  // The summary line: the selection, else the end of the scan, else how to go on.
  void ShowSummary();
  void PlaceSummary();
  // The header gets what of its text fits it.
  void ShowHeaderText();
  // Pixels a text takes in the control's font; in the header's.
  static int TextWidth(CWnd& w, const CString& text);
  int HeaderTextWidth(const CString& text);
  // Counts the ticked files a Recover takes (those shown) and shows them on the summary line.
  void RefreshSelection();
  void Relayout();
};

void RegisterResultViewTemplates();
// Makes the main window build this view (and registers its templates).
void InstallResultView();
