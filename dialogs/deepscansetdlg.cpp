/*
 * A modal deep-scan settings box with two child pages that share one tab strip. The general page
 * edits the scan and priority ranges in sectors plus eleven option bytes, and the file-type page
 * is a tree of categories and types with check boxes. CDeepScanSetDlg holds the values in m_values
 * and each page reads from it through m_owner. The tree works on a FileFormatChecks copy of the
 * file-type table, and OnOK writes that copy back only after the ranges pass their checks.
 * RunDeepScanSettingsDialog turns the modal result into a ScanSettingsAnswer, and the dialog
 * templates are built in code rather than loaded from resources.
 */
#include "dialogs/deepscansetdlg.h"

#include <cstdlib>

#include "app/settings.h"
#include "app/weblink.h"
#include "base/packedtime.h"
#include "base/sizetext.h"
#include "core/diskreader.h"
#include "core/volumecontext.h"
#include "deepscan/scanstatesave.h"
#include "platform/afx/afxmsg.h"
#include "platform/hooks.h"
#include "skin/langcaptions.h"

namespace {

// The four edits in order: scan start, scan size, priority start, priority size. The index i means
// the same in m_edits, m_gb, OnEditChanged, FillRanges and the texts given to RangeTextsError.
constexpr UINT kEditIds[4] = {IDC_DSS_SCAN_START, IDC_DSS_SCAN_SIZE, IDC_DSS_PRIO_START, IDC_DSS_PRIO_SIZE};
constexpr UINT kGbIds[4] = {IDC_DSS_SCAN_START_GB, IDC_DSS_SCAN_SIZE_GB, IDC_DSS_PRIO_START_GB, IDC_DSS_PRIO_SIZE_GB};

// Only ASCII digits pass, with no sign or spaces. An empty text passes too, and ReadU64 then reads
// it as 0.
bool IsDigits(const CString& t) {
  for (int i = 0; i < t.GetLength(); ++i) {
    if (t[i] < u'0' || t[i] > u'9') return false;
  }
  return true;
}

// Callers check the text with ReadSectorText first, so it holds at most 12 digits and fits in 64
// bits.
uint64_t ReadU64(const CString& t) { return t.IsEmpty() ? 0 : strtoull(t.ToUtf8().c_str(), nullptr, 10); }

// The number beside the edit is in sectors: the label says so and gives the bytes it comes to.
CString SizeText(uint64_t sectors) {
  // A sector is 512 bytes here (shift by 9), and the product is capped at UINT64_MAX rather than
  // wrapping. For example, 2048 sectors comes to 1048576 bytes.
  const uint64_t bytes = sectors > (UINT64_MAX >> 9) ? UINT64_MAX : sectors << 9;
  return FormatCString(GetLangStr(u"SectorsOf").View(), FormatByteSize(bytes));
}

// The option bytes behind the boxes, in the order of kOptionBoxIds.
uint8_t* OptionByte(DeepScanSettings& s, int i) {
  // The order must match kOptionBoxIds, because box i and byte i are paired. There is no bounds
  // check, and every caller passes 0 to 10.
  uint8_t* bytes[11] = {&s.clusterAlignedStarts, &s.showAllFiles,      &s.useFat,          &s.useNtfs,
                        &s.useExfat,             &s.useGpt,            &s.rereadAfterFailure, &s.preciseOffice,
                        &s.fixIllegalNames,      &s.removeDuplicates,  &s.showWhileScanning};
  return bytes[i];
}

// The boxes that may be forced by the operation (shown disabled): show all files, exFAT, GPT,
// precise office analysis.
bool MayBeForced(int i) { return i == 1 || i == 4 || i == 5 || i == 7; }

}  // namespace

// Accepts an empty text or up to 12 digits. When sizeText is given, it also builds the label for
// the value, so "2048" yields the text for 1 MiB.
bool ReadSectorText(const CString& text, CString* sizeText) {
  if (text.GetLength() > 12 || !IsDigits(text)) return false;
  if (sizeText) *sizeText = SizeText(ReadU64(text));
  return true;
}

CString RangeTextsError(const CString texts[4]) {
  // The fields are checked in edit order and only the first fault's message is returned. An empty
  // string means all four are acceptable.
  if (!ReadSectorText(texts[0], nullptr)) return GetLangStr(u"ScanLbaErr");
  // The scan size must also be longer than four characters: "9999" is refused and "10000" is
  // accepted.
  if (!ReadSectorText(texts[1], nullptr) || texts[1].GetLength() <= 4) return GetLangStr(u"ScanSizeErr");
  if (!ReadSectorText(texts[2], nullptr)) return GetLangStr(u"PriorityLbaErr");
  if (!ReadSectorText(texts[3], nullptr)) return GetLangStr(u"PrioritySizeErr");
  return CString();
}

// Clamps the priority range into the scan range. For example, with scan 100+50 the end is 150, so
// priority 40+80 becomes 100+50.
void FitPriorityRange(DeepScanSettings& s) {
  if (s.priorityStart < s.scanStart) s.priorityStart = s.scanStart;
  // If start plus count wraps around, the end is taken as UINT64_MAX.
  const uint64_t end = s.scanStart + s.scanCount < s.scanStart ? UINT64_MAX : s.scanStart + s.scanCount;
  if (s.priorityStart > end) s.priorityStart = end;
  if (s.priorityCount > end - s.priorityStart) s.priorityCount = end - s.priorityStart;
}

// Written so that start+count is never formed. On a 1000-sector device, 900+100 passes, 900+101
// fails, and a start of 1000 fails even with a count of 0.
bool ScanRangeOnDevice(uint64_t start, uint64_t count, uint64_t deviceSectors) {
  return start < deviceSectors && count <= deviceSectors - start;
}

// ---- The file-type checks ----

void FileFormatChecks::LoadFromTable() {
  // The page edits these copies; the shared table sees changes only through StoreToTable when OK
  // succeeds.
  CopyFileCategories(categories, 1);
  CopyFileTypes(types, 1);
}

void FileFormatChecks::StoreToTable() const {
  // Only the category check states and the type enabled flags are written back. Rows whose index
  // lies beyond either table are skipped.
  FileTypeTableData& t = FileTypeTable();
  for (const FileCategoryRow& c : categories) {
    if (c.id >= 0 && size_t(c.id) < t.categories.size()) t.categories[size_t(c.id)].checkState = c.checkState;
  }
  for (size_t i = 0; i < types.size() && i < t.types.size(); ++i) t.types[i].enabled = types[i].enabled;
}

// Gives 0 for an id outside the category range or beyond the copied rows, as TypeEnabled does for
// types.
int FileFormatChecks::CategoryCheck(int32_t id) const {
  return id >= kFirstFileCategory && id <= kLastFileCategory && size_t(id) < categories.size()
             ? categories[size_t(id)].checkState
             : 0;
}

int FileFormatChecks::TypeEnabled(int32_t id) const {
  return id >= kFirstFileType && id < kFileTypeCount && size_t(id) < types.size() ? types[size_t(id)].enabled : 0;
}

bool FileFormatChecks::SetCategoryCheck(int32_t id, int value) {
  if (id < kFirstFileCategory || id > kLastFileCategory || size_t(id) >= categories.size()) return false;
  categories[size_t(id)].checkState = value;
  return true;
}

bool FileFormatChecks::SetTypeEnabled(int32_t id, int value) {
  if (id < kFirstFileType || id >= kFileTypeCount || size_t(id) >= types.size()) return false;
  types[size_t(id)].enabled = value;
  return true;
}

bool FileFormatChecks::GetCategoryState(int32_t id, int* state) const {
  if (id < kFirstFileCategory || id > kLastFileCategory || size_t(id) >= categories.size()) return false;
  int on = 0, off = 0;
  // Counts the member types that are on and off. All on gives 1, none on gives 0, and a mix gives
  // 2 (partly). A category with no types counts as all on.
  for (int32_t t : categories[size_t(id)].typeIds) (TypeEnabled(t) ? on : off)++;
  *state = off == 0 ? 1 : on == 0 ? 0 : 2;
  return true;
}

int FileFormatChecks::ToggleCategory(int32_t id) {
  // Unchecked and partly both become checked, and checked becomes unchecked. Every member type is
  // then set to the same value.
  const int value = (CategoryCheck(id) == 0 || CategoryCheck(id) == 2) ? 1 : 0;
  if (!SetCategoryCheck(id, value)) return 0;
  for (int32_t t : categories[size_t(id)].typeIds) SetTypeEnabled(t, value);
  return value;
}

int FileFormatChecks::ToggleType(int32_t id) {
  const int value = TypeEnabled(id) ? 0 : 1;
  if (!SetTypeEnabled(id, value)) return 0;
  // After the flip, the type's category check is recomputed from all its members and stored only
  // if it differs. An out-of-range category is left alone.
  const int32_t cat = types[size_t(id)].category;
  int state = 0;
  if (GetCategoryState(cat, &state) && state != CategoryCheck(cat)) SetCategoryCheck(cat, state);
  return value;
}

// ---- The tree of the file-type page ----

BEGIN_MESSAGE_MAP(CFileFormatTreeCtrl, CTreeCtrl)
ON_WM_LBUTTONDOWN()
ON_WM_KEYDOWN()
ON_NOTIFY_REFLECT(NM_CLICK, OnNMClick)
END_MESSAGE_MAP()

void CFileFormatTreeCtrl::SetItemStateImage(HTREEITEM item, int state) {
  // The state image index is the check value plus one: 1 unchecked, 2 checked, 3 partly. Index 0
  // would show no box.
  SetItemState(item, INDEXTOSTATEIMAGEMASK(UINT(state)), TVIS_STATEIMAGEMASK);
}

void CFileFormatTreeCtrl::FillFromFormatTable(FileFormatChecks* checks) {
  m_checks = checks;
  m_hitItem = nullptr;
  m_hitFlags = 0;
  DeleteAllItems();
  for (int32_t cat = kFirstFileCategory; cat <= kLastFileCategory; ++cat) {
    if (size_t(cat) >= checks->categories.size()) break;
    // Each root item's data is its category id and each child's data is its type id. ToggleItem
    // tells them apart by range alone, testing the category range first.
    HTREEITEM root = InsertItem(TVIF_TEXT | TVIF_PARAM | TVIF_STATE, checks->categories[size_t(cat)].name.GetString(), 0,
                                0, INDEXTOSTATEIMAGEMASK(UINT(checks->CategoryCheck(cat) + 1)), TVIS_STATEIMAGEMASK,
                                LPARAM(cat), TVI_ROOT, TVI_LAST);
    // Every category walks the whole type list and keeps the rows whose category field matches it.
    for (int32_t id = kFirstFileType; id < kFileTypeCount && size_t(id) < checks->types.size(); ++id) {
      const FileTypeRow& row = checks->types[size_t(id)];
      if (row.category != cat) continue;
      const CString text = row.description + u"   (" + row.extList + u")";
      InsertItem(TVIF_TEXT | TVIF_PARAM | TVIF_STATE, text.GetString(), 0, 0,
                 INDEXTOSTATEIMAGEMASK(UINT(checks->TypeEnabled(id) + 1)), TVIS_STATEIMAGEMASK, LPARAM(id), root,
                 TVI_LAST);
    }
  }
}

// Searches only the two levels the tree is built with, and returns the first item whose data
// matches.
HTREEITEM CFileFormatTreeCtrl::FindItem(DWORD_PTR data) const {
  for (HTREEITEM r = GetRootItem(); r; r = GetNextSiblingItem(r)) {
    if (GetItemData(r) == data) return r;
    for (HTREEITEM c = GetChildItem(r); c; c = GetNextSiblingItem(c)) {
      if (GetItemData(c) == data) return c;
    }
  }
  return nullptr;
}

void CFileFormatTreeCtrl::SyncStateImages() {
  for (HTREEITEM r = GetRootItem(); r; r = GetNextSiblingItem(r)) {
    // The item data is cast back to the id it was stored as in FillFromFormatTable.
    SetItemStateImage(r, m_checks->CategoryCheck(int32_t(GetItemData(r))) + 1);
    for (HTREEITEM c = GetChildItem(r); c; c = GetNextSiblingItem(c))
      SetItemStateImage(c, m_checks->TypeEnabled(int32_t(GetItemData(c))) + 1);
  }
}

// Both toggles repaint every box from the checks rather than only the item and its parent or
// children: a type can stand in the list of a category other than the one it is shown under,
// and its box must still show what OK will store.
void CFileFormatTreeCtrl::ToggleCategory(HTREEITEM, int32_t categoryId) {
  m_checks->ToggleCategory(categoryId);
  SyncStateImages();
}

void CFileFormatTreeCtrl::ToggleType(HTREEITEM, int32_t typeId) {
  m_checks->ToggleType(typeId);
  SyncStateImages();
}

bool CFileFormatTreeCtrl::ToggleItem(HTREEITEM item) {
  if (!m_checks || !item) return false;
  const DWORD_PTR id = GetItemData(item);
  // The id range decides the action; an id outside both ranges leaves the checks unchanged and
  // returns false.
  if (id >= DWORD_PTR(kFirstFileCategory) && id <= DWORD_PTR(kLastFileCategory)) {
    ToggleCategory(item, int32_t(id));
  } else if (id >= DWORD_PTR(kFirstFileType) && id < DWORD_PTR(kFileTypeCount)) {
    ToggleType(item, int32_t(id));
  } else {
    return false;
  }
  return true;
}

void CFileFormatTreeCtrl::OnLButtonDown(UINT, CPoint pt) {
  // NM_CLICK carries no point, so the hit item and flags are taken here, before the tree's default
  // handling, for OnNMClick to use.
  m_hitItem = HitTest(pt, &m_hitFlags);
  Default();
}

void CFileFormatTreeCtrl::OnNMClick(NMHDR*, LRESULT* result) {
  // Only a click on the state icon toggles; clicks on the text or the expand button fall through
  // with a result of 0.
  const bool onBox = m_hitItem && (m_hitFlags & TVHT_ONITEMSTATEICON);
  // Handled: the tree must not flip the box a second time.
  *result = onBox && ToggleItem(m_hitItem) ? 1 : 0;
  // Cleared so that a later notification cannot reuse a stale hit.
  m_hitItem = nullptr;
  m_hitFlags = 0;
}

void CFileFormatTreeCtrl::OnKeyDown(UINT key, UINT, UINT) {
  // The tree's own Space would step a box through all four pictures, "partly" included, past
  // the checks; it follows the same rules as a click instead.
  if (key == VK_SPACE && m_checks) {
    // With no selection GetSelectedItem gives null, and ToggleItem then does nothing. Space is
    // swallowed either way.
    ToggleItem(GetSelectedItem());
    return;
  }
  Default();
}

// ---- The general page ----

BEGIN_MESSAGE_MAP(CDeepScanNormalSetDlg, CSkinChildDialog)
ON_EN_CHANGE(IDC_DSS_SCAN_START, OnEnChangeScanStart)
ON_EN_CHANGE(IDC_DSS_SCAN_SIZE, OnEnChangeScanSize)
ON_EN_CHANGE(IDC_DSS_PRIO_START, OnEnChangePriorityStart)
ON_EN_CHANGE(IDC_DSS_PRIO_SIZE, OnEnChangePrioritySize)
END_MESSAGE_MAP()

CDeepScanNormalSetDlg::CDeepScanNormalSetDlg(CDeepScanSetDlg* owner) : CSkinChildDialog(IDD_DEEPSCAN_GENERAL), m_owner(owner) {}

void CDeepScanNormalSetDlg::DoDataExchange(CDataExchange* dx) {
  for (int i = 0; i < 4; ++i) {
    // Edit i and its size label i follow the order of kEditIds and kGbIds.
    DDX_Control(dx, int(kEditIds[i]), m_edits[i]);
    DDX_Control(dx, int(kGbIds[i]), m_gb[i]);
  }
  for (int i = 0; i < 11; ++i) DDX_Control(dx, int(kOptionBoxIds[i]), m_boxes[i]);
  DDX_Control(dx, IDC_DSS_SMART, m_smart);
  DDX_Control(dx, IDC_DSS_RESUME, m_resume);
}

BOOL CDeepScanNormalSetDlg::OnInitDialog() {
  CSkinChildDialog::OnInitDialog();
  SetLangCaptions(this, {{1069, u"ScanStart"},
                         {1071, u"ScanSize"},
                         {1074, u"PriorityStart"},
                         {1076, u"PrioritySize"},
                         {int(kOptionBoxIds[0]), u"OptClusterAlign"},
                         {int(kOptionBoxIds[1]), u"OptShowAllFiles"},
                         {int(kOptionBoxIds[2]), u"OptParseFat"},
                         {int(kOptionBoxIds[3]), u"OptParseNtfs"},
                         {int(kOptionBoxIds[4]), u"OptParseExfat"},
                         {int(kOptionBoxIds[5]), u"OptParseGpt"},
                         {int(kOptionBoxIds[6]), u"OptReread"},
                         {int(kOptionBoxIds[7]), u"OptPreciseOffice"},
                         {int(kOptionBoxIds[8]), u"OptFixNames"},
                         {int(kOptionBoxIds[9]), u"OptNoDuplicates"},
                         {int(kOptionBoxIds[10]), u"OptShowWhileScanning"},
                         {int(IDC_DSS_SMART), u"OptSmartScan"}});
  FillRanges();
  FillOptions();
  const int32_t key = GetSoftCfgKey();
  // The smart-scan box is shown only for configuration keys 101, 102 and 107; for every other key
  // it stays hidden.
  m_smart.ShowWindow(key == 101 || key == 102 || key == 107 ? SW_SHOW : SW_HIDE);
  ShowResumedScan();
  return TRUE;
}

void CDeepScanNormalSetDlg::ShowResumedScan() {
  const VolumeContext target = CopyScanTarget();
  SavedScanResume resume;
  // Without a saved-state file, or when it cannot be read for this target, the note stays hidden
  // and all four edits stay enabled.
  if (target.scanStateFile.IsEmpty() || !ReadSavedScanResume(target.scanStateFile, target, resume)) return;
  // The place in whole MB, as the progress panel counts what was scanned, so that the two can be
  // compared at a glance.
  const CString place = FormatCString(u"%llu MB", static_cast<unsigned long long>(resume.resumeLba / 2048));
  m_resume.m_textColor = RGB(0x20, 0x50, 0xA0);
  m_resume.SetText(FormatCString(GetLangStr(u"ResumeScanFrom").View(), place,
                                 GroupDigits(resume.resumeLba), resume.donePercent));
  m_resume.ShowWindow(SW_SHOW);
  // Only the scan start and size edits are disabled; the priority range stays editable for a
  // resumed scan.
  for (int i = 0; i < 2; ++i) m_edits[i].EnableWindow(FALSE);
}

void CDeepScanNormalSetDlg::FillRanges() {
  const DeepScanSettings& s = m_owner->m_values;
  const uint64_t values[4] = {s.scanStart, s.scanCount, s.priorityStart, s.priorityCount};
  for (int i = 0; i < 4; ++i) {
    m_edits[i].SetWindowText(FormatCString(u"%llu", (unsigned long long)values[i]));
    // Each label shows the value converted to bytes, as SizeText builds it.
    m_gb[i].SetText(SizeText(values[i]));
  }
}

void CDeepScanNormalSetDlg::FillOptions() {
  DeepScanSettings& s = m_owner->m_values;
  for (int i = 0; i < 11; ++i) {
    const uint8_t v = *OptionByte(s, i);
    // Only bit 0 decides the check. For the four boxes that may be forced, a value of at least
    // kOptionForced also disables the box.
    m_boxes[i].SetCheck((v & 1) ? 1 : 0);
    if (MayBeForced(i) && v >= kOptionForced) m_boxes[i].EnableWindow(FALSE);
  }
}

CString CDeepScanNormalSetDlg::EditText(UINT id) const {
  CString t;
  for (int i = 0; i < 4; ++i) {
    // An id not in kEditIds leaves the text empty.
    if (kEditIds[i] == id) m_edits[i].GetWindowText(t);
  }
  return t;
}

void CDeepScanNormalSetDlg::OnEditChanged(int i) {
  CString gb;
  // Runs on every edit change. A bad text shows its message at once and leaves the label with its
  // last good text. The stricter size rule of RangeTextsError applies only when OK is pressed.
  if (ReadSectorText(EditText(kEditIds[i]), &gb)) {
    m_gb[i].SetText(gb);
    return;
  }
  ShowMessageBox(i == 0   ? GetLangStr(u"ScanLbaErr")
                 : i == 1 ? GetLangStr(u"ScanRangeErr")
                 : i == 2 ? GetLangStr(u"PriorityLbaErr")
                          : GetLangStr(u"PriorityRangeErr"));
}

void CDeepScanNormalSetDlg::OnEnChangeScanStart() { OnEditChanged(0); }
void CDeepScanNormalSetDlg::OnEnChangeScanSize() { OnEditChanged(1); }
void CDeepScanNormalSetDlg::OnEnChangePriorityStart() { OnEditChanged(2); }
void CDeepScanNormalSetDlg::OnEnChangePrioritySize() { OnEditChanged(3); }

bool CDeepScanNormalSetDlg::ValidateRanges() {
  CString texts[4];
  for (int i = 0; i < 4; ++i) texts[i] = EditText(kEditIds[i]);
  const CString error = RangeTextsError(texts);
  if (error.IsEmpty()) return true;
  ShowMessageBox(error);
  return false;
}

bool CDeepScanNormalSetDlg::ReadSettings(DeepScanSettings& out) {
  // Starting from the owner's values carries over every field this page does not edit, including
  // the forced option bytes.
  out = m_owner->m_values;
  if (!ValidateRanges()) return false;
  out.scanStart = ReadU64(EditText(IDC_DSS_SCAN_START));
  out.scanCount = ReadU64(EditText(IDC_DSS_SCAN_SIZE));
  out.priorityStart = ReadU64(EditText(IDC_DSS_PRIO_START));
  out.priorityCount = ReadU64(EditText(IDC_DSS_PRIO_SIZE));
  // The priority range is clamped after all four numbers are read, so a priority range outside the
  // scan range is silently narrowed rather than refused.
  FitPriorityRange(out);
  for (int i = 0; i < 11; ++i) {
    uint8_t* b = OptionByte(out, i);
    // An option the operation forces keeps its value; the first eight only ever are.
    if (i < 8 && *b >= kOptionForced) continue;
    *b = m_boxes[i].GetCheck() ? 1 : 0;
  }
  return true;
}

void CDeepScanNormalSetDlg::OnDrawBackground(CDC* dc) {
  RECT rc{};
  GetClientRect(&rc);
  CPen pen(PS_SOLID, 1, RGB(0xCA, 0xCC, 0xCF));
  CPen* old = dc->SelectObject(&pen);
  // The frame stays open under the general tab.
  dc->MoveTo(rc.left + 16, rc.top);
  dc->LineTo(rc.left, rc.top);
  dc->LineTo(rc.left, rc.bottom - 1);
  dc->LineTo(rc.right - 1, rc.bottom - 1);
  dc->LineTo(rc.right - 1, rc.top);
  dc->LineTo(rc.left + 89, rc.top);
  dc->SelectObject(old);
}

// ---- The file-type page ----

CDeepScanFileSetDlg::CDeepScanFileSetDlg(CDeepScanSetDlg* owner) : CSkinChildDialog(IDD_DEEPSCAN_FILES), m_owner(owner) {}

void CDeepScanFileSetDlg::DoDataExchange(CDataExchange* dx) { DDX_Control(dx, IDC_DSS_TREE, m_tree); }

BOOL CDeepScanFileSetDlg::OnInitDialog() {
  CSkinChildDialog::OnInitDialog();
  m_checks.LoadFromTable();
  // The state images come from bitmap 129 in 16-pixel cells, with white as the mask colour.
  m_tree.m_stateImages.Create(129, 16, 2, RGB(255, 255, 255));
  m_tree.SetImageList(&m_tree.m_stateImages, TVSIL_STATE);
  m_tree.FillFromFormatTable(&m_checks);
  return TRUE;
}

void CDeepScanFileSetDlg::OnDrawBackground(CDC* dc) {
  RECT rc{};
  GetClientRect(&rc);
  CPen pen(PS_SOLID, 1, RGB(0xCA, 0xCC, 0xCF));
  CPen* old = dc->SelectObject(&pen);
  // Here the opening runs from x = 96 to 169, under the file-type tab.
  dc->MoveTo(rc.left + 96, rc.top);
  dc->LineTo(rc.left, rc.top);
  dc->LineTo(rc.left, rc.bottom - 1);
  dc->LineTo(rc.right - 1, rc.bottom - 1);
  dc->LineTo(rc.right - 1, rc.top);
  dc->LineTo(rc.left + 169, rc.top);
  dc->SelectObject(old);
}

// ---- The dialog ----

BEGIN_MESSAGE_MAP(CDeepScanSetDlg, CSkinDialogEx)
ON_BN_CLICKED(IDC_DSS_TAB_GENERAL, OnBnClickedGeneralTab)
ON_BN_CLICKED(IDC_DSS_TAB_FILES, OnBnClickedFileTab)
ON_BN_CLICKED(IDC_DSS_REFERENCE, OnBnClickedReference)
ON_BN_CLICKED(IDC_DSS_SCAN_DEFAULTS, OnBnClickedScanDefaults)
END_MESSAGE_MAP()

CDeepScanSetDlg::CDeepScanSetDlg(const DeepScanSettings& values, CWnd* parent)
    : CSkinDialogEx(IDD_DEEPSCAN_SETTINGS, parent), m_values(values), m_general(this), m_files(this) {}

void CDeepScanSetDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, IDC_DSS_TAB_GENERAL, m_tabGeneral);
  DDX_Control(dx, IDC_DSS_TAB_FILES, m_tabFiles);
  DDX_Control(dx, IDC_DSS_REFERENCE, m_btnReference);
  DDX_Control(dx, IDC_DSS_DEFAULTS, m_btnDefaults);
  DDX_Control(dx, IDOK, m_btnOk);
  DDX_Control(dx, IDC_DSS_SCAN_DEFAULTS, m_btnScanDefaults);
  DDX_Control(dx, IDC_DSS_ADVICE, m_advice);
}

BOOL CDeepScanSetDlg::OnInitDialog() {
  CSkinDialogEx::OnInitDialog();
  SetAppIcon();
  SetTitle(GetLangStr(u"ParamSet"));
  // Both buttons start the scan: OK with the settings shown, the other with the defaults.
  SetLangCaptions(this, {{int(IDC_DSS_TAB_GENERAL), u"ScanSetGeneral"},
                         {int(IDC_DSS_TAB_FILES), u"ScanSetFiles"},
                         {int(IDC_DSS_REFERENCE), u"ScanSetHelp"},
                         {int(IDC_DSS_DEFAULTS), u"ScanSetDefaults"},
                         {IDOK, u"ScanWithSettings"},
                         {int(IDC_DSS_SCAN_DEFAULTS), u"ScanWithDefaults"},
                         {int(IDC_DSS_ADVICE), u"ScanSetAdvice"}});
  for (CSkinButton* tab : {&m_tabGeneral, &m_tabFiles}) {
    tab->SetBitmaps(250, 251, 249, 250, 250);
    tab->m_captionColor = 0;
    tab->m_disabledColor = RGB(0xAC, 0xA8, 0x99);
    tab->Invalidate(TRUE);
  }
  m_advice.m_textColor = RGB(255, 0, 0);
  m_advice.m_bMemReady = 0;
  m_advice.Invalidate(FALSE);
  m_general.Create(IDD_DEEPSCAN_GENERAL, this);
  m_files.Create(IDD_DEEPSCAN_FILES, this);
  // Both pages share one rectangle, and ShowPage hides one and shows the other.
  for (CSkinChildDialog* page : {static_cast<CSkinChildDialog*>(&m_general), static_cast<CSkinChildDialog*>(&m_files)}) {
    // Tall enough for the two lines of a resumed scan's note below the options.
    page->MoveWindow(10, 70, 500, 242, TRUE);
  }
  m_tabGeneral.MoveWindow(25, 45, 75, 25, TRUE);
  m_tabFiles.MoveWindow(105, 45, 75, 25, TRUE);
  // The general page first, with its tab held down, rather than both pages on top of another.
  ShowPage(true);
  // Focus is set here by hand, so OnInitDialog returns FALSE to keep the dialog manager from
  // moving it.
  m_btnOk.SetFocus();
  if (GetSoftCfg(u"HelpParam").IsEmpty()) m_btnReference.ShowWindow(SW_HIDE);
  // The defaults button is always hidden; its template item is not visible either.
  m_btnDefaults.ShowWindow(SW_HIDE);
  return FALSE;
}

void CDeepScanSetDlg::ShowPage(bool general) {
  m_tabGeneral.m_bHeldDown = general ? 1 : 0;
  m_tabFiles.m_bHeldDown = general ? 0 : 1;
  m_tabGeneral.Invalidate(FALSE);
  m_tabFiles.Invalidate(FALSE);
  m_general.ShowWindow(general ? SW_SHOW : SW_HIDE);
  m_files.ShowWindow(general ? SW_HIDE : SW_SHOW);
}

void CDeepScanSetDlg::OnBnClickedGeneralTab() { ShowPage(true); }
void CDeepScanSetDlg::OnBnClickedFileTab() { ShowPage(false); }
void CDeepScanSetDlg::OnBnClickedReference() { OpenUrl(GetSoftCfg(u"HelpParam")); }

void CDeepScanSetDlg::OnOK() {
  DeepScanSettings s;
  // If validation fails, the message has already been shown and the dialog stays open.
  if (!m_general.ReadSettings(s)) return;
  // A range past the device would have the scan index its per-block maps beyond their end.
  const VolumeContext target = CopyScanTarget();
  if (!ScanRangeOnDevice(s.scanStart, s.scanCount, target.deviceSectors)) {
    ShowMessageBox(FormatCString(GetLangStr(u"ScanRangeOverDevice").View(), FormatSectorSize(target.deviceSectors)));
    return;
  }
  // The settings record is stored before ScanSettingsValid is raised. The file-type checks reach
  // the table only on this path.
  m_values = s;
  DeepScanSettingsRecord() = s;
  ScanSettingsValid.store(1);
  m_files.m_checks.StoreToTable();
  VolumeContext& t = ScanTarget();
  t.firstLba = s.scanStart;
  t.sectorCount = s.scanCount;
  // Runs after the target's first LBA and sector count take the new range.
  UpdateSmallChunkReads(t);
  EndDialog(IDOK);
}

void CDeepScanSetDlg::OnBnClickedScanDefaults() { EndDialog(IDC_DSS_SCAN_DEFAULTS); }

ScanSettingsAnswer RunDeepScanSettingsDialog(DeepScanSettings& values) {
  CDeepScanSetDlg dlg(values);
  const INT_PTR r = dlg.DoModal();
  // Only OK copies the edited values back to the caller. The scan-with-defaults button maps to
  // kDefaults, and closing or Esc maps to kNoScan.
  if (r == IDOK) {
    values = dlg.m_values;
    return ScanSettingsAnswer::kEdited;
  }
  return r == INT_PTR(IDC_DSS_SCAN_DEFAULTS) ? ScanSettingsAnswer::kDefaults : ScanSettingsAnswer::kNoScan;
}

// Installs this dialog as the one the scan start calls for its settings.
void InstallDeepScanSettingsDialog() { SetDeepScanSettingsDialog(&RunDeepScanSettingsDialog); }

void RegisterDeepScanSettingsTemplates() {
  DlgTemplate d;
  d.style = WS_POPUP | WS_SYSMENU | DS_MODALFRAME;
  d.cx = 348;
  d.cy = 244;
  d.title = u"Settings";
  const DWORD button = WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW;
  d.items = {
      {int(IDC_DSS_TAB_GENERAL), WC_BUTTON, button, 0, u"", 17, 30, 50, 16},
      {int(IDC_DSS_TAB_FILES), WC_BUTTON, button, 0, u"", 70, 30, 50, 16},
      {int(IDC_DSS_REFERENCE), WC_BUTTON, button, 0, u"", 10, 220, 50, 16},
      {int(IDC_DSS_DEFAULTS), WC_BUTTON, WS_TABSTOP | BS_OWNERDRAW, 0, u"", 70, 220, 50, 16},
      {IDOK, WC_BUTTON, button, 0, u"", 178, 220, 76, 16},
      {int(IDC_DSS_SCAN_DEFAULTS), WC_BUTTON, button, 0, u"", 262, 220, 76, 16},
      {int(IDC_DSS_ADVICE), WC_STATIC, WS_VISIBLE, 0, u"", 10, 208, 328, 10},
  };
  RegisterDialogTemplate(IDD_DEEPSCAN_SETTINGS, d);

  DlgTemplate g;
  g.style = WS_CHILD | DS_CONTROL;  // Enter and Esc are the settings dialog's
  g.cx = 340;
  g.cy = 160;
  const int labelIds[4] = {1069, 1071, 1074, 1076};
  for (int i = 0; i < 4; ++i) {
    // Four rows 16 dialog units apart starting at y 8, each holding a label, an edit and a size
    // label.
    const int y = 8 + 16 * i;
    g.items.push_back({labelIds[i], WC_STATIC, WS_VISIBLE, 0, u"", 8, y + 2, 60, 10});
    g.items.push_back({int(kEditIds[i]), WC_EDIT, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0, u"", 70, y, 120, 12});
    g.items.push_back({int(kGbIds[i]), WC_STATIC, WS_VISIBLE, 0, u"", 196, y + 2, 136, 10});
  }
  for (int i = 0; i < 11; ++i) {
    // Three columns 110 units apart and rows 16 apart from y 76. Box 10 lands in column 1, row 3,
    // at x 118 and y 124, which leaves column 2 of that row (x 228) for the smart-scan box.
    g.items.push_back({int(kOptionBoxIds[i]), WC_BUTTON, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, u"",
                       8 + 110 * (i % 3), 76 + 16 * (i / 3), 105, 12});
  }
  // Created hidden; OnInitDialog shows it only for certain configuration keys.
  g.items.push_back({int(IDC_DSS_SMART), WC_BUTTON, WS_TABSTOP | BS_AUTOCHECKBOX, 0, u"", 228, 124, 105, 12});
  // Kept clear of the dialog's frame on the right, as the lines above it are.
  g.items.push_back({int(IDC_DSS_RESUME), WC_STATIC, 0, 0, u"", 8, 137, 316, 20});
  RegisterDialogTemplate(IDD_DEEPSCAN_GENERAL, g);

  DlgTemplate f;
  f.style = WS_CHILD | DS_CONTROL;
  f.cx = 358;
  f.cy = 151;
  // TVS_CHECKBOXES gives each item a state image. OnInitDialog swaps in its own three-state list,
  // and clicks and Space are routed through the checks instead of the tree's own flipping.
  f.items = {{int(IDC_DSS_TREE), WC_TREEVIEW,
              WS_VISIBLE | WS_TABSTOP | WS_BORDER | TVS_HASLINES | TVS_HASBUTTONS | TVS_LINESATROOT | TVS_CHECKBOXES, 0,
              u"", 4, 4, 326, 143}};
  RegisterDialogTemplate(IDD_DEEPSCAN_FILES, f);
}
