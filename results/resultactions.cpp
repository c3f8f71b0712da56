// What the result view's buttons do beyond layout: the selection summary, Recover, Back, the
// search, the video help page and the report of rebuilt videos at the end of a scan.
#include "app/settings.h"
#include "app/weblink.h"
#include "base/packedtime.h"
#include "base/sizetext.h"
#include "core/checkstate.h"
#include "core/copyout.h"
#include "core/filefilter.h"
#include "core/itemquery.h"
#include "core/recordtable.h"
#include "deepscan/devicediscovery.h"
#include "deepscan/scansaveoffer.h"
#include "deepscan/scanstatesave.h"
#include "dialogs/mainwnd.h"
#include "platform/hooks.h"
#include "results/filterdlg.h"
#include "results/resultview.h"
#include "scanbase/scanrun.h"

namespace {

// Slot 3's folder of photo fragments the carving keeps apart, and the one beside it.
constexpr uint32_t kCanonFragmentFolderId = 201;

bool IsModeValue(int32_t mode) { return mode >= kModeByPath && mode <= kModeByModification; }

// The child count of a named record of slot 3 read straight from its table; 0 when missing.
uint32_t NamedChildCount(const VolumeContext& v, uint32_t id) {
  if (v.idLimit <= id) return 0;
  const FileRecord* r = GetFileRecord(v, id, 1);
  if (!r || r->id != id || (r->flags & kRecUnnamed) || !r->name) return 0;
  return r->childCount;
}

}  // namespace

SelectionSummary CountCheckedFiles(VolumeList& list) {
  const CheckedTotals t = SumFilesCheckedForRecovery(list);
  return SelectionSummary{t.files, t.bytes};
}

bool CountRebuiltVideos(VolumeList& list, uint32_t& count, uint32_t folderId) {
  count = 0;
  std::vector<uint32_t> children;
  if (!ListVolumeChildren(list, kFindFileSlot, folderId, children, 0)) return false;
  VolumeListReadGuard guard(list);
  for (uint32_t id : children) {
    // In search mode only visible records are found.
    const FileRecord* r = GetItemRecord(list, kFindFileSlot, id);
    if (r && (r->flags & kRecExtentList)) ++count;
  }
  return true;
}

uint64_t CountFoundFiles(VolumeList& list) {
  uint64_t files = 0;
  const uint32_t slots = std::min(list.slotCount, kVolumeSlotMax);
  for (uint32_t s = kFindFileSlot; s < slots; ++s) {
    VolumeListReadGuard guard(list);
    files += list.slots[s].fileCount;
  }
  return files;
}

CString ScanFinishedText(uint64_t files, uint32_t seconds) {
  const CString count = FormatCString(GetLangCountStr(u"FoundFiles", files).View(), GroupDigits(files));
  const CString time = FormatDurationWords(seconds, GetLangStr(u"Hour"), GetLangStr(u"Min"), GetLangStr(u"Sec"));
  return FormatCString(GetLangStr(u"ScanFinishedText").View(), count, time);
}

void CDorivDlg::ShowSummary() {
  if (m_scanNotRun) {
    SetSummary(GetLangStr(u"ScanNotRun"));
  } else if (m_selBytes != 0) {
    SetSummary(FormatCString(GetLangStr(u"SelFileCount").GetString(), m_selCount, FormatByteSize(m_selBytes)));
  } else if (!m_finishedText.IsEmpty()) {
    SetSummary(m_finishedText + u" " + GetLangStr(u"SelAndSave"));
  } else {
    SetSummary(GetLangStr(u"SelAndSave"));
  }
}

void CDorivDlg::RefreshSelection() {
  const SelectionSummary sum = CountCheckedFiles(*m_list);
  m_selCount = sum.files;
  m_selBytes = sum.bytes;
  ShowSummary();
}

LRESULT CDorivDlg::OnCheckChanged(WPARAM, LPARAM) {
  RefreshSelection();
  return 0;
}

void CDorivDlg::OnBnClickedRecover() { RecoverCheckedItems(*m_list, m_selCount, m_selBytes); }

bool CDorivDlg::ConfirmLeavingResults() {
  if (m_scanProgress.HasUnsavedPause()) {
    const int answer = ShowChoiceBox(GetLangStr(u"LeavePausedScan"),
                                     {GetLangStr(u"SaveScanNow"), GetLangStr(u"LeaveScan"), GetLangStr(u"Cancel")});
    if (answer == 0 && !m_scanProgress.SaveScan()) {
      ShowMessageBox(ScanSaveFailureText(u"SaveScanErr"));
      return false;
    }
    if (answer != 0 && answer != 1) return false;
    // Answered here: the scan's end does not offer the save a second time.
    SkipNextScanSaveOffer();
    return true;
  }
  if (CountFoundFiles(*m_list) == 0) return true;
  // Saved while it stood, or by the answer to the offer at its end: the saved scan brings these
  // results back without reading the disk.
  const bool saved = m_scanProgress.m_savedSincePause || ScanSavedAtItsEnd();
  const char16_t* question = saved ? u"LeaveSavedScan" : u"LeaveFinishedScan";
  return ShowChoiceBox(GetLangStr(question), {GetLangStr(u"LeaveScan"), GetLangStr(u"Cancel")}) == 0;
}

void CDorivDlg::OnBnClickedBack() {
  if (ScanRunState.load() == kScanRunning) {
    // Stopping is the answer to name: Escape and the box's close keep the scan running, as they
    // do for every other question that would give up results.
    if (ShowChoiceBox(GetLangStr(u"StopRunningScan"), {GetLangStr(u"Stop"), GetLangStr(u"Cancel")}) != 0) return;
  } else if (!ConfirmLeavingResults()) {
    return;
  }
  ScanRunState.store(kScanStopped);
  if (auto* main = dynamic_cast<CKestrelDlg*>(GetParent())) {
    CDevSelDlg& devSel = main->m_devSel;
    devSel.ShowWindow(SW_SHOW);
    devSel.m_shown = 1;
    // A disk or a mount that changed while the results showed is read again: the tiles must
    // name the disks and volumes there are now.
    if (devSel.m_refreshNeeded || DevicesChangedSinceDiscovery()) {
      devSel.m_refreshNeeded = 0;
      devSel.RefreshDeviceList();
    } else {
      devSel.m_devWnd.m_root.Build(devSel.m_targets);
    }
    RECT rc{};
    devSel.GetClientRect(&rc);
    devSel.OnSkinSize(rc.right, rc.bottom);
  }
  ShowResultView(0);
}

void CDorivDlg::OnBnClickedSearch() {
  if (RunFileFilterDialog(this)) ApplySearch();
}

void CDorivDlg::ApplySearch() {
  ParseFileFilterText();
  bool matched = false;
  {
    VolumeListWriteGuard guard(*m_list);
    const uint32_t slots = std::min(m_list->slotCount, kVolumeSlotMax);
    for (uint32_t s = kFindFileSlot; s < slots; ++s) {
      VolumeContext& v = m_list->slots[s];
      for (uint32_t id = 0; id < v.idLimit; ++id) {
        if (FileRecord* r = GetFileRecord(v, id, 0)) MatchFileFilter(r);
      }
      MarkVisibleDirectories(v, kRootId, &m_list->searchShownBelow[s]);
      const FileRecord* root = GetFileRecord(v, kRootId, 0);
      matched = matched || (root && (root->flags & kRecVisible));
    }
  }
  // What is shown has changed (in the search mode at once): so have the ticked files that a
  // Recover takes, whatever comes of the search.
  if (!matched) {
    ShowMessageBox(GetLangStr(u"NoFileFilter"));
    RefreshSelection();
    return;
  }
  const int32_t saved = m_list->mode;
  {
    VolumeListWriteGuard guard(*m_list);
    m_list->mode = kModeSearch;
  }
  std::vector<uint32_t> found;
  ListVisibleVolumeSlots(*m_list, found);
  if (!found.empty()) {
    // The folders' ticks follow the files the search shows before the search tree is built.
    CheckAllItems(*m_list, kModeSearch);
    NotifyVolumeListeners(*m_list, nullptr, WM_VIEW_SEARCHDONE, WPARAM(found.back()), 0);
    SetClassifyMode(kModeSearch);
    RefreshSelection();
    return;
  }
  // Only the found-files slot matched: it has no root of its own in the search pane.
  ShowMessageBox(GetLangStr(u"NoFileFilter"));
  if (IsModeValue(saved)) {
    VolumeListWriteGuard guard(*m_list);
    m_list->mode = saved;
  }
  RefreshSelection();
}

void CDorivDlg::OnBnClickedVideoHelp() {
  CString address = GetSoftCfg(u"VideoHelp");
  if (address.IsEmpty()) address = GetSoftCfg(u"WEB");
  OpenUrl(address);
}

void CDorivDlg::ReportVideoResults() {
  if (MovFragmentMode) ReportMovRebuild();
  else if (MtsFragmentMode) ReportMtsRebuild();
  else ReportCanonFragments();
}

void CDorivDlg::ReportMovRebuild() {
  ReportRebuiltVideos(kMovVideoFolderId, u"Rebuild mov: %u", GetLangStr(u"MovVideosRebuilt"));
}

void CDorivDlg::ReportMtsRebuild() {
  ReportRebuiltVideos(kMtsVideoFolderId, u"Rebuild mts: %u", GetLangStr(u"MtsVideosRebuilt"));
}

void CDorivDlg::ReportRebuiltVideos(uint32_t folderId, const char16_t* reportFormat, const CString& messageFormat) {
  uint32_t count = 0;
  if (!CountRebuiltVideos(*m_list, count, folderId) || count == 0) return;
  SendEventReport(26, FormatCString(reportFormat, count), true);
  bool folder = false;
  {
    VolumeListReadGuard guard(*m_list);
    const FileRecord* r = GetItemRecord(*m_list, kFindFileSlot, folderId);
    folder = r && (r->flags & kRecDirectory) && m_list->slotCount > kFindFileSlot;
  }
  if (folder) NotifyVolumeListeners(*m_list, nullptr, WM_VIEW_OPENFOLDER, kFindFileSlot, folderId);
  ShowMessageBox(FormatCString(messageFormat.View(), count));
}

void CDorivDlg::ReportCanonFragments() {
  uint32_t b = 0, c = 0;
  {
    VolumeListReadGuard guard(*m_list);
    if (m_list->slotCount <= kFindFileSlot) return;
    const VolumeContext& v = m_list->slots[kFindFileSlot];
    if (v.idLimit <= kCanonFragmentFolderId) return;
    b = NamedChildCount(v, kCanonFragmentFolderId);
    if (b == 0) return;
    c = b + NamedChildCount(v, kMovVideoFolderId);
  }
  if (b >= 4 && b >= c / 2) SendEventReport(25, FormatCString(u"Find Canon fragment: %u / %u", b, c), true);
}
