// The four panels the main window hosts at one place, as far as the main window reaches into
// them: the two start menus (startmenus.h), the device selection panel (devseldlg.h), and the
// result view with its scan progress panel.
#pragma once

#include <cstdint>
#include <memory>

#include "dialogs/devseldlg.h"
#include "dialogs/scanprogressdlg.h"
#include "dialogs/startmenus.h"
#include "skin/skindialog.h"

constexpr UINT IDD_RESULT_VIEW = 278;

// The result view as the main window and the scan start reach it: the scan progress panel it
// holds, its layout state and the calls of a scan's course. The results library builds the
// view and installs its maker at start-up (it sits above this layer).
class CResultViewBase : public CSkinChildDialog {
 public:
  CResultViewBase() : CSkinChildDialog(IDD_RESULT_VIEW) {}
  // 0 start, 1 scanning, 2 scanning with results below the progress panel, 3 results final.
  virtual void SetLayoutState(int state) = 0;
  // The classification the panes show (-2 by path); the view shown for a new scan.
  virtual void SetClassifyMode(int mode) = 0;
  virtual void ShowResultView(int show) = 0;
  // The end-of-scan stage began / ended: the result panes' controls are disabled / enabled.
  virtual void DisableResultPanes() = 0;
  virtual void OnScanFinished() = 0;
  // After OnScanFinished: the scanned device no longer answered at the end of the scan.
  virtual void NoteScanDeviceGone() {}
  // After OnScanFinished: the scan's device could not be opened and nothing was read.
  virtual void NoteScanNotRun() {}
  // What the view's Back button does (Esc on the view).
  virtual void GoBack() {}
  // The progress panel's lines need another height (m_scanProgress.NeededHeight).
  virtual void ScanPanelHeightChanged() {}

  CScanProgressDlg m_scanProgress;
  int m_layoutState = 0;
  int m_layoutChanges = 0;  // layouts made, for the curious
  int m_panesEnabled = 1;
  int m_classifyMode = 3;
};

// The maker of the result view and the registration of its dialog template.
struct ResultViewMaker {
  std::unique_ptr<CResultViewBase> (*make)() = nullptr;
  void (*registerTemplates)() = nullptr;
};
// Installs the maker (and registers its templates at once).
void SetResultViewMaker(const ResultViewMaker& maker);
// The view the installed maker makes. The main window cannot be without one: making it before
// the maker is installed is a fault of the start-up, and ends the program with a log line.
std::unique_ptr<CResultViewBase> MakeResultView();

// Registers the panels' dialog templates.
void RegisterPanelTemplates();
