/*
 * Lets the user pick a saved scan to resume, delete one, or move one onto another drive or disk,
 * and plugs that chooser into the target chooser's hooks. InstallSavedScanChooser registers both
 * dialog templates and sets the hooks. ChooseSavedScan runs CScanSaveDlg, which reads the index
 * and lists only the entries whose data file still exists, keeping m_entries and m_positions in
 * step with the rows. Resume checks the entry's source file or device before returning the row,
 * and Delete works by the entry's index position. Fix runs CFixSaveDataDlg to pick a device, then
 * RetargetScanSave copies the data file and rewrites the index.
 */
#include "results/scansavedlg.h"

#include <algorithm>
#include <cstring>

#include "app/edition.h"
#include "app/settings.h"
#include "base/packedtime.h"
#include "base/pathutil.h"
#include "base/sizetext.h"
#include "base/textutil.h"
#include "core/devicelists.h"
#include "dialogs/scantargets.h"
#include "platform/afx/afxmsg.h"
#include "platform/fileio.h"
#include "platform/hooks.h"
#include "platform/paint/resstore.h"
#include "platform/wnd/dialog.h"
#include "scansave/diskfingerprint.h"
#include "scansave/scanstatefile.h"
#include "skin/langcaptions.h"

namespace {

constexpr UINT kListIcon = 171;

// Copies the text with its terminator; false when it had to be cut.
template <size_t N>
bool PutText(char16_t (&field)[N], const CString& text) {
  // Example: N = 4 and text "abcde" gives n = 3, so three char16_t (6 bytes) are copied, field[3]
  // stays 0 and the result is false. Empty text leaves the field all zero and returns true.
  const std::u16string_view v = text.View();
  const size_t n = std::min(v.size(), N - 1);
  // The whole field is zeroed first, so the terminator and every char16_t after the text are zero
  // whatever the field held before.
  std::memset(field, 0, sizeof field);
  if (n != 0) std::memcpy(field, v.data(), n * 2);
  return v.size() <= N - 1;
}

// Shared by both dialogs' lists: full-row selection, gridlines, 25-pixel rows and one icon.
void SetUpList(CSkinListCtrl& list) {
  list.SetExtendedStyle(list.GetExtendedStyle() | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  list.SetRowHeight(25);
  list.AddIcon(LoadIconW(nullptr, ResourceIdName(kListIcon)));
  list.InitCtrl(0);
}

// The result of DeleteFileW is ignored; callers cannot tell whether the file went.
void FileRemove(const CString& path) { ::DeleteFileW(path); }

}  // namespace

// Kinds 1 to 6 give the start menu tab names; 0 or any other value gives an empty string, which
// leaves the list cell blank.
CString ScanModeName(uint32_t kind) {
  // The names of the start menu's modes.
  switch (kind) {
    case 1:
      return GetLangStr(u"MenuTabDeep");
    case 2:
      return GetLangStr(u"MenuTabDeleted");
    case 3:
      return GetLangStr(u"MenuTabFormat");
    case 4:
      return GetLangStr(u"MenuTabUsb");
    case 5:
      return GetLangStr(u"MenuTabRecycle");
    case 6:
      return GetLangStr(u"MenuTabPartition");
    default:
      return CString();
  }
}

bool UpdateEntryForDevice(ScanSaveEntry& e, const VolumeContext& device, const CString& newDataPath) {
  // Works on a copy, so e changes only when every path fits; a cut name or model still counts as
  // success.
  ScanSaveEntry n = e;
  n.regionStart = device.firstLba;
  n.regionLength = device.sectorCount;
  n.deviceSectors = device.deviceSectors;
  PutText(n.savedAt, GetNowText());
  // Name and model are only shown and compared; the paths must hold whole.
  PutText(n.name, device.name);
  PutText(n.model, device.diskModel);
  if (!PutText(n.volumePath, device.volumePath) || !PutText(n.devicePath, device.devicePath) ||
      !PutText(n.dataPath, newDataPath))
    return false;
  e = n;
  return true;
}

// Returns 1 on success and 0 otherwise; on every failure path the list is left as it was.
int RetargetScanSave(std::vector<ScanSaveEntry>& list, int row, const VolumeContext& device, const CString& newDataPath) {
  if (row < 0 || size_t(row) >= list.size()) return 0;
  const CString oldPath = EntryText(list[size_t(row)].dataPath);
  ScanSaveEntry moved = list[size_t(row)];
  if (!UpdateEntryForDevice(moved, device, newDataPath)) return 0;
  // Taken from the updated entry, so this is the new device's model as its field holds it (cut
  // when too long).
  const std::u16string identity(EntryText(moved.model).View());
  // A scan saved of another disk fits this one only when the user says so; the copy then
  // carries this device's fingerprint, so it loads here.
  DiskFingerprint saved, now;
  bool present = false;
  // When this device's fingerprint cannot be taken, or the saved one cannot be read or is absent,
  // no question is asked and the move goes on.
  const bool haveNow = TakeDiskFingerprint(device, now);
  if (haveNow && ReadScanStateFingerprint(oldPath, present, saved) == ScanStateResult::kOk && present &&
      !FingerprintsMatch(saved, now) &&
      !ShowMessageBox(GetLangStr(u"SaveDataMoveOtherDisk"), GetLangStr(u"Yes"), GetLangStr(u"No")))
    return 0;
  // The copy first: an index naming a file that was never written would lose the saved scan
  // from the list.
  if (!RetargetScanSaveFile(oldPath, newDataPath, identity, haveNow ? &now : nullptr)) return 0;
  // The index is written from a copy and the caller's list replaced only once the write succeeded;
  // a failed write also removes the new data file.
  std::vector<ScanSaveEntry> next = list;
  next[size_t(row)] = moved;
  if (!WriteScanSaveIndex(next)) {
    FileRemove(newDataPath);
    return 0;
  }
  list = std::move(next);
  return 1;
}

// ---- The device picker of a move ----

BEGIN_MESSAGE_MAP(CFixSaveDataDlg, CSkinDialogEx)
ON_BN_CLICKED(IDC_FSD_APPLY, OnBnClickedApply)
ON_BN_CLICKED(IDC_FSD_CLOSE, OnBnClickedClose)
END_MESSAGE_MAP()

CFixSaveDataDlg::CFixSaveDataDlg(CWnd* parent) : CSkinDialogEx(IDD_FIX_SAVE_DATA, parent) {}

// The device list binds IDC_SS_LIST, the same ID as the saved-scan list, and the template below
// reuses it.
void CFixSaveDataDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, IDC_SS_LIST, m_list);
  DDX_Control(dx, IDC_FSD_NAME, m_name);
  DDX_Control(dx, IDC_FSD_MODEL, m_model);
  DDX_Control(dx, IDC_FSD_PATH, m_path);
  DDX_Control(dx, IDC_FSD_PROMPT, m_prompt);
  DDX_Control(dx, IDC_FSD_APPLY, m_btnApply);
  DDX_Control(dx, IDC_FSD_CLOSE, m_btnClose);
}

// m_currentName, m_currentModel and m_currentPath must be set before DoModal (PickRetargetDevice
// does so), since they are only read here.
BOOL CFixSaveDataDlg::OnInitDialog() {
  CSkinDialogEx::OnInitDialog();
  SetAppIcon();
  SetTitle(GetLangStr(u"FixScanSave"));
  SetUpList(m_list);
  const CString headers[5] = {GetLangStr(u"FixColName"), GetLangStr(u"FixColModel"), GetLangStr(u"FixColPath"),
                              GetLangStr(u"FixColStart"), GetLangStr(u"Size")};
  const int widths[5] = {150, 180, 100, 80, 80};
  for (int i = 0; i < 5; ++i) m_list.InsertColumn(i, headers[i], LVCFMT_LEFT, widths[i]);
  SetLangCaptions(this, {{int(IDC_FSD_PROMPT), u"FixPrompt"}, {int(IDC_FSD_APPLY), u"FixApply"}, {int(IDC_FSD_CLOSE), u"Close"}});
  const std::vector<VolumeContext> drives = CopyDriveList();
  for (size_t i = 0; i < drives.size(); ++i) {
    // Drives smaller than kMinRetargetDriveSectors get no row; disks are all listed. Each row
    // keeps its kind and its index in the copied list, which OnBnClickedModify uses against a
    // fresh copy of the same list.
    if (drives[i].sectorCount >= kMinRetargetDriveSectors) AddDeviceRow(drives[i], {RetargetDevice::kDrive, uint32_t(i)});
  }
  const std::vector<VolumeContext> disks = CopyDiskList();
  for (size_t i = 0; i < disks.size(); ++i) AddDeviceRow(disks[i], {RetargetDevice::kDisk, uint32_t(i)});
  m_name.SetText(GetLangStr(u"FixCurrentName") + u" " + m_currentName);
  m_model.SetText(GetLangStr(u"FixCurrentModel") + u" " + m_currentModel);
  m_path.SetText(GetLangStr(u"FixCurrentPath") + u" " + m_currentPath);
  return TRUE;
}

// The row is appended at the end; when InsertItem fails the device gets neither a row nor a
// mapping.
void CFixSaveDataDlg::AddDeviceRow(const VolumeContext& device, RetargetDevice which) {
  const int row = m_list.InsertItem(m_list.GetItemCount(), device.name);
  if (row < 0) return;
  m_list.SetItemText(row, 1, device.diskModel);
  m_list.SetItemText(row, 2, device.devicePath);
  m_list.SetItemText(row, 3, FormatSectorSize(device.firstLba));
  m_list.SetItemText(row, 4, FormatSectorSize(device.sectorCount));
  // m_rowDevices grows to reach the row, so it is indexed by row number even when some inserts
  // failed.
  if (size_t(row) >= m_rowDevices.size()) m_rowDevices.resize(size_t(row) + 1);
  m_rowDevices[size_t(row)] = which;
}

// Order: a selection is required, then confirmation, then the row must map to a drive or disk;
// otherwise an index error is shown and the dialog stays open.
void CFixSaveDataDlg::OnBnClickedApply() {
  const int row = m_list.GetSelectionMark();
  if (row < 0) {
    ShowMessageBox(GetLangStr(u"FixSelDevice"));
    return;
  }
  if (!ShowMessageBox(GetLangStr(u"FixSure"), GetLangStr(u"Ok"), GetLangStr(u"Cancel"))) return;
  if (size_t(row) < m_rowDevices.size() && m_rowDevices[size_t(row)].kind != RetargetDevice::kNone) {
    m_chosen = m_rowDevices[size_t(row)];
    EndDialog(IDOK);
    return;
  }
  ShowMessageBox(GetLangStr(u"FixIndexErr"));
}

// Ends with IDCANCEL, so PickRetargetDevice reports that nothing was chosen.
void CFixSaveDataDlg::OnBnClickedClose() { EndDialog(IDCANCEL); }

// ---- The saved-scan list ----

BEGIN_MESSAGE_MAP(CScanSaveDlg, CSkinDialogEx)
ON_BN_CLICKED(IDOK, OnBnClickedLoad)
ON_BN_CLICKED(IDC_SS_DELETE, OnBnClickedDelete)
ON_BN_CLICKED(IDC_SS_FIX, OnBnClickedModify)
END_MESSAGE_MAP()

CScanSaveDlg::CScanSaveDlg(CWnd* parent) : CSkinDialogEx(IDD_SCAN_SAVE, parent) {}

void CScanSaveDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, IDC_SS_LIST, m_list);
  DDX_Control(dx, IDOK, m_btnLoad);
  DDX_Control(dx, IDCANCEL, m_btnCancel);
  DDX_Control(dx, IDC_SS_DELETE, m_btnDelete);
  DDX_Control(dx, IDC_SS_FIX, m_btnModify);
}

// The list is built and filled before the button texts are set; the Fix button is hidden when the
// brand check holds.
BOOL CScanSaveDlg::OnInitDialog() {
  CSkinDialogEx::OnInitDialog();
  SetAppIcon();
  SetTitle(GetLangStr(u"LoadScanSave"));
  m_btnLoad.SetBitmaps(374, 373, 373, 374, 374);
  m_btnLoad.m_captionColor = RGB(255, 255, 255);
  m_btnLoad.m_disabledColor = 0x99A8AC;
  InitList();
  FillList();
  m_btnDelete.SetWindowText(GetLangStr(u"Delete"));
  m_btnModify.SetWindowText(GetLangStr(u"Fix"));
  m_btnLoad.SetWindowText(GetLangStr(u"Resume"));
  m_btnCancel.SetWindowText(GetLangStr(u"Cancel"));
  if (IsOstrelBrand()) m_btnModify.ShowWindow(SW_HIDE);
  return TRUE;
}

// Five or six columns depending on the brand check; FillList tests the same condition so each text
// lands in its column. Example: without the mode column, the scanned share goes to column 1.
void CScanSaveDlg::InitList() {
  SetUpList(m_list);
  int column = 0;
  m_list.InsertColumn(column++, GetLangStr(u"ScanSaveTime"), LVCFMT_LEFT, 120);
  if (!IsOstrelBrand()) m_list.InsertColumn(column++, GetLangStr(u"RecoveryMode"), LVCFMT_LEFT, 100);
  // The shares are short ("100%"): the room goes to the data file's path.
  m_list.InsertColumn(column++, GetLangStr(u"PercentScanned"), LVCFMT_LEFT, 75);
  m_list.InsertColumn(column++, GetLangStr(u"ReadSuccessRate"), LVCFMT_LEFT, 75);
  m_list.InsertColumn(column++, GetLangStr(u"DevDesc"), LVCFMT_LEFT, 150);
  m_list.InsertColumn(column, GetLangStr(u"SavePath"), LVCFMT_LEFT, 250);
}

void CScanSaveDlg::FillList() {
  m_list.DeleteAllItems();
  m_list.FreeAllRowData();
  std::vector<ScanSaveEntry> all;
  std::vector<uint32_t> positions;
  // positions gives each entry's place in the index, which Delete needs once some entries are
  // skipped.
  LoadScanSaveIndex(all, positions);
  m_entries.clear();
  m_positions.clear();
  const bool ostrel = IsOstrelBrand();
  // Bounded by both vectors in case they differ in length.
  for (size_t i = 0; i < all.size() && i < positions.size(); ++i) {
    const ScanSaveEntry& e = all[i];
    // Rows and entries stay in step: an entry gets a row only when its file is still there.
    if (!FileExists(EntryText(e.dataPath))) continue;
    const int row = m_list.InsertItem(m_list.GetItemCount(), EntryText(e.savedAt));
    // A failed insert also skips the entry, keeping rows and entries in step.
    if (row < 0) continue;
    int column = 1;
    if (!ostrel) m_list.SetItemText(row, column++, ScanModeName(e.operation));
    m_list.SetItemText(row, column++, EntryText(e.donePercent));
    m_list.SetItemText(row, column++, EntryText(e.readPercent));
    m_list.SetItemText(row, column++, EntryText(e.name));
    m_list.SetItemText(row, column, EntryText(e.dataPath));
    m_entries.push_back(e);
    m_positions.push_back(positions[i]);
  }
  FitColumns();
  SelectRow(0);
}

// Each column needs the larger of its heading width + 20 and its widest cell + 14. When the sum
// exceeds the list's client width, list and dialog grow by the excess, capped by the work area.
void CScanSaveDlg::FitColumns() {
  const int columns = m_list.GetHeaderCtrl() ? m_list.GetHeaderCtrl()->GetItemCount() : 0;
  if (columns <= 0) return;
  // The room a text takes in a cell (its margins) and in a heading (margins and sort mark).
  constexpr int kCellPad = 14, kHeadPad = 20;
  std::vector<int> need(size_t(columns), 0);
  for (int c = 0; c < columns; ++c) {
    char16_t heading[256] = {};
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT;
    col.pszText = heading;
    col.cchTextMax = 255;
    int w = m_list.GetColumn(c, &col) ? m_list.GetStringWidth(heading) + kHeadPad : 0;
    for (int row = 0; row < m_list.GetItemCount(); ++row)
      w = std::max(w, m_list.GetStringWidth(m_list.GetItemText(row, c).GetString()) + kCellPad);
    need[size_t(c)] = w;
  }
  int total = 0;
  for (int w : need) total += w;
  RECT client{};
  m_list.GetClientRect(&client);
  int grow = total - client.right;
  if (grow > 0) {
    // Wider, as far as the screen's work area lets the dialog be.
    RECT work{}, win{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    GetWindowRect(&win);
    // Example: need 900 and client 820 give grow 80; with a 1920-pixel work area and a 760-pixel
    // window the cap is 1144, so grow stays 80.
    grow = std::min(grow, int(work.right - work.left) - int(win.right - win.left) - 16);
    if (grow > 0) {
      RECT lr{};
      m_list.GetWindowRect(&lr);
      ScreenToClient(&lr);
      m_list.MoveWindow(lr.left, lr.top, lr.right - lr.left + grow, lr.bottom - lr.top, TRUE);
      for (CWnd* b : {static_cast<CWnd*>(&m_btnLoad), static_cast<CWnd*>(&m_btnDelete),
                      static_cast<CWnd*>(&m_btnModify), static_cast<CWnd*>(&m_btnCancel)}) {
        if (!b->m_hWnd) continue;
        RECT br{};
        b->GetWindowRect(&br);
        ScreenToClient(&br);
        // Buttons shift right by the same amount so they stay under the grown list's right edge.
        b->MoveWindow(br.left + grow, br.top, br.right - br.left, br.bottom - br.top, TRUE);
      }
      // The dialog moves left by half the growth, but not past the work area's left edge.
      const int left = std::max(int(work.left), int(win.left) - grow / 2);
      MoveWindow(left, win.top, win.right - win.left + grow, win.bottom - win.top, TRUE);
      m_list.GetClientRect(&client);
    }
  }
  // The data file's column takes what the others leave (on a screen too narrow even for the
  // grown dialog, its path is cut at the end of the list).
  int others = 0;
  for (int c = 0; c + 1 < columns; ++c) others += need[size_t(c)];
  const int rest = std::max(0, int(client.right) - others);
  for (int c = 0; c + 1 < columns; ++c) m_list.SetColumnWidth(c, need[size_t(c)]);
  // Example: client 900 and others 700 give the path column 200. When the others fill the client,
  // rest is 0 and the column gets its need, capped at 60.
  m_list.SetColumnWidth(columns - 1, std::max(rest, std::min(need.back(), 60)));
}

void CScanSaveDlg::SelectRow(int row) {
  // The first row is chosen from the start (the only one of a list of one), so Resume needs no
  // click first; after a delete the row that took the deleted one's place is.
  const int count = m_list.GetItemCount();
  if (count <= 0) return;
  // After the last row is deleted, row equals the new count and is clamped to count - 1.
  row = std::clamp(row, 0, count - 1);
  m_list.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  m_list.SetSelectionMark(row);
}

// Returns 1 when some present device matches the entry on name, model and device path, all
// compared case-insensitively; m_present is filled by ChooseSavedScan before DoModal.
int CScanSaveDlg::FindEntryDevice(const ScanSaveEntry& e) const {
  const CString name = EntryText(e.name), model = EntryText(e.model), path = EntryText(e.devicePath);
  for (const VolumeContext& d : m_present) {
    if (IsSameNoCase(d.name, name) && IsSameNoCase(d.diskModel, model) && IsSameNoCase(d.devicePath, path)) return 1;
  }
  return 0;
}

// Returns 1 when the entry can be resumed, else 0 after telling the user why. Folder, desktop and
// image scans need their source file; every other kind needs a matching present device.
int CScanSaveDlg::CheckEntry(int row) {
  if (row < 0 || size_t(row) >= m_entries.size()) return 0;
  const ScanSaveEntry& e = m_entries[size_t(row)];
  const CString data = EntryText(e.dataPath);
  if (!FileExists(data)) {
    ShowMessageBox(GetLangStr(u"LoadSSFNoSave") + data);
    return 0;
  }
  switch (e.targetKind) {
    case kTargetFolder:
    case kTargetDesktop:
    case kTargetImage: {
      const CString source = EntryText(e.sourcePath);
      if (FileExists(source)) return 1;
      ShowMessageBox(GetLangStr(u"LoadSSFNoLocal") + source);
      return 0;
    }
    default:
      if (FindEntryDevice(e)) return 1;
      ShowMessageBox(GetLangStr(u"LoadSSFNoDev"));
      return 0;
  }
}

void CScanSaveDlg::OnBnClickedLoad() {
  const int row = m_list.GetSelectionMark();
  if (row < 0) {
    ShowMessageBox(GetLangStr(u"SelScanSave"));
    return;
  }
  if (CheckEntry(row) != 1) return;
  // The question names the row's saved time (column 0).
  const CString question = FormatCString(GetLangStr(u"SureLoadScanSave").View(), m_list.GetItemText(row, 0));
  if (!ShowMessageBox(question, GetLangStr(u"Yes"), GetLangStr(u"No"))) return;
  // m_chosen is a row index, which is also an index into m_entries; ChooseSavedScan reads the
  // entry from it.
  m_chosen = row;
  EndDialog(IDOK);
}

void CScanSaveDlg::OnBnClickedDelete() {
  const int row = m_list.GetSelectionMark();
  if (row < 0) {
    ShowMessageBox(GetLangStr(u"SelScanSave"));
    return;
  }
  if (size_t(row) >= m_entries.size()) return;
  const CString question = FormatCString(GetLangStr(u"SureDelScanSave").View(), m_list.GetItemText(row, 0));
  if (!ShowMessageBox(question, GetLangStr(u"Yes"), GetLangStr(u"No"))) return;
  // By the entry's own position in the index: the row number counts only the listed entries.
  const uint32_t position = m_positions[size_t(row)];
  if (!DeleteScanSaveAt(position, m_entries[size_t(row)])) {
    ShowMessageBox(GetLangStr(u"DelFailed"));
    return;
  }
  // The list, entries and positions lose the same row so they stay in step.
  m_list.DeleteItem(row);
  m_entries.erase(m_entries.begin() + row);
  m_positions.erase(m_positions.begin() + row);
  // The index shrank by one, so later positions move down. Example: positions 0, 2, 5 and deleting
  // the row at position 2 leave 0 and 4.
  for (uint32_t& p : m_positions)
    if (p > position) --p;
  SelectRow(row);
  ShowMessageBox(GetLangStr(u"DelOK"));
}

// False when the picker was closed; otherwise out holds the kind and list index of the chosen
// device.
bool CScanSaveDlg::PickRetargetDevice(const ScanSaveEntry& e, RetargetDevice& out) {
  CFixSaveDataDlg dlg(this);
  dlg.m_currentName = EntryText(e.name);
  dlg.m_currentModel = EntryText(e.model);
  dlg.m_currentPath = EntryText(e.devicePath);
  if (dlg.DoModal() != IDOK) return false;
  out = dlg.m_chosen;
  return true;
}

void CScanSaveDlg::OnBnClickedModify() {
  const int row = m_list.GetSelectionMark();
  if (row < 0) {
    ShowMessageBox(GetLangStr(u"SelScanSave"));
    return;
  }
  if (size_t(row) >= m_entries.size()) return;
  RetargetDevice which;
  if (!PickRetargetDevice(m_entries[size_t(row)], which)) return;
  CString newPath;
  // The list is copied again by kind; a kNone pick fetches the drive list but fails the check
  // below.
  const std::vector<VolumeContext> devices = which.kind == RetargetDevice::kDisk ? CopyDiskList() : CopyDriveList();
  // Needs a valid pick, an index inside the fresh list and a new data file name; otherwise Fix
  // reports failure.
  bool ok = which.kind != RetargetDevice::kNone && which.position < devices.size() && MakeScanSaveFileName(newPath);
  if (ok) {
    std::vector<ScanSaveEntry> list = m_entries;
    ok = RetargetScanSave(list, row, devices[which.position], newPath) == 1;
  }
  if (!ok) {
    ShowPlainMessage(GetLangStr(u"FixFailed"));
    return;
  }
  ShowPlainMessage(GetLangStr(u"FixOK"));
  // Refilled so the rows show the rewritten index.
  FillList();
}

// ---- Templates and the panel's chooser ----

void RegisterScanSaveTemplates() {
  const DWORD button = WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW;
  const DWORD list = WS_VISIBLE | WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS;
  DlgTemplate d;
  d.style = WS_POPUP | WS_SYSMENU | DS_MODALFRAME;
  d.cx = 500;
  d.cy = 250;
  d.title = u"";
  d.items = {
      {int(IDC_SS_LIST), WC_LISTVIEW, list, 0, u"", 7, 30, 486, 180},
      {IDOK, WC_BUTTON, button, 0, u"", 263, 222, 54, 18},
      {int(IDC_SS_DELETE), WC_BUTTON, button, 0, u"", 321, 222, 54, 18},
      {int(IDC_SS_FIX), WC_BUTTON, button, 0, u"", 379, 222, 54, 18},
      {IDCANCEL, WC_BUTTON, button, 0, u"", 437, 222, 54, 18},
  };
  RegisterDialogTemplate(IDD_SCAN_SAVE, d);

  DlgTemplate f;
  f.style = WS_POPUP | WS_SYSMENU | DS_MODALFRAME;
  f.cx = 370;
  f.cy = 250;
  f.title = u"";
  f.items = {
      {int(IDC_FSD_NAME), WC_STATIC, WS_VISIBLE, 0, u"", 10, 30, 350, 10},
      {int(IDC_FSD_MODEL), WC_STATIC, WS_VISIBLE, 0, u"", 10, 44, 350, 10},
      {int(IDC_FSD_PATH), WC_STATIC, WS_VISIBLE, 0, u"", 10, 58, 350, 10},
      {int(IDC_FSD_PROMPT), WC_STATIC, WS_VISIBLE, 0, u"", 10, 76, 350, 10},
      {int(IDC_SS_LIST), WC_LISTVIEW, list, 0, u"", 10, 90, 350, 126},
      {int(IDC_FSD_APPLY), WC_BUTTON, button, 0, u"", 248, 224, 54, 18},
      {int(IDC_FSD_CLOSE), WC_BUTTON, button, 0, u"", 306, 224, 54, 18},
  };
  RegisterDialogTemplate(IDD_FIX_SAVE_DATA, f);
}

namespace {

// Returns the chosen entry's saved time text; false on cancel or an out-of-range choice.
bool ChooseSavedScan(const std::vector<VolumeContext>& present, CString& timeText) {
  CScanSaveDlg dlg(AfxGetMainWnd());
  dlg.m_present = present;
  if (dlg.DoModal() != IDOK || dlg.m_chosen < 0 || size_t(dlg.m_chosen) >= dlg.m_entries.size()) return false;
  timeText = EntryText(dlg.m_entries[size_t(dlg.m_chosen)].savedAt);
  return true;
}

// Copies every index entry, including those whose data file is gone, unlike FillList. out is
// cleared first, so a failed read leaves it empty.
bool LoadSavedScanRefs(std::vector<SavedScanRef>& out) {
  std::vector<ScanSaveEntry> list;
  out.clear();
  if (!LoadScanSaveIndex(list)) return false;
  for (const ScanSaveEntry& e : list) {
    SavedScanRef r;
    r.scanKind = e.operation;
    r.regionStart = e.regionStart;
    r.regionLength = e.regionLength;
    r.timeText = EntryText(e.savedAt);
    r.volumePath = EntryText(e.volumePath);
    r.devicePath = EntryText(e.devicePath);
    r.targetKind = e.targetKind;
    r.sourcePath = EntryText(e.sourcePath);
    r.dataFile = EntryText(e.dataPath);
    out.push_back(r);
  }
  return true;
}

}  // namespace

void InstallSavedScanChooser() {
  RegisterScanSaveTemplates();
  // Only the two saved-scan hooks are replaced; the others keep what the chooser already had.
  TargetChooserHooks hooks = GetTargetChooserHooks();
  hooks.chooseSavedScan = &ChooseSavedScan;
  hooks.loadScanSaveIndex = &LoadSavedScanRefs;
  SetTargetChooserHooks(hooks);
}
