/*
 * Keeps the one installed result-view maker in a file-scope variable: SetResultViewMaker stores it
 * and registers its templates, MakeResultView builds the view from it, and RegisterPanelTemplates
 * registers every panel's templates.
 */
#include "dialogs/panels.h"

#include <cstdlib>

#include "base/log.h"
#include "dialogs/deepscansetdlg.h"

namespace {

ResultViewMaker g_resultViewMaker;

}  // namespace

void SetResultViewMaker(const ResultViewMaker& maker) {
  g_resultViewMaker = maker;
  if (maker.registerTemplates) maker.registerTemplates();
}

std::unique_ptr<CResultViewBase> MakeResultView() {
  if (g_resultViewMaker.make) {
    // A maker that returns null counts as no maker, so it also reaches the log line and the abort.
    if (std::unique_ptr<CResultViewBase> view = g_resultViewMaker.make()) return view;
  }
  WriteLog(u"The main window was made before its result view was installed");
  std::abort();
}

void RegisterPanelTemplates() {
  if (g_resultViewMaker.registerTemplates) g_resultViewMaker.registerTemplates();
  RegisterStartMenuTemplates();
  RegisterDeviceSelectionTemplate();
  RegisterDeepScanSettingsTemplates();
  RegisterScanProgressTemplate();
}
