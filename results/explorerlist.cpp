/*
 * A virtual report list that shows the children of one folder of a volume list, keeping only
 * record ids in m_ids and asking the list for each cell's text and icon as rows are drawn. View
 * messages change the shown key and folder id and call ShowFolder, which refills m_ids, sorts and
 * selects. Each read of a record happens under a VolumeListReadGuard, released before menus,
 * dialogs or shell calls run. Init must run first: it loads the check pictures and seeds the icon
 * cache with the folder and plain file images that GetIconIndex returns as 0 and 1. Right-click
 * stores the target id in m_menuTarget, which the menu commands check again before acting.
 */
#include "results/explorerlist.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "app/settings.h"
#include "base/packedtime.h"
#include "core/checkstate.h"
#include "core/copyout.h"
#include "core/itemquery.h"
#include "core/itemsort.h"
#include "dialogs/mainwnd.h"
#include "platform/afx/afxmsg.h"
#include "platform/fileio.h"
#include "platform/hooks.h"
#include "platform/paint/resstore.h"
#include "platform/wnd/shellapi.h"
#include "results/previewwnd.h"
#include "results/renamedlg.h"
#include "results/resultview.h"
#include "results/viewmessages.h"

namespace {

constexpr int kRowHeight = 25;
// Column i takes kColumnWidths[i] and its header text from the language entry kColumnKeys[i]; both
// InsertColumns and Init apply these widths.
constexpr int kColumnWidths[4] = {280, 100, 160, 160};
const char16_t* const kColumnKeys[4] = {u"Name", u"Size", u"CreateBigTime", u"FixBigTime"};
// The check picture's clickable band, in client pixels.
constexpr int kCheckBandLeft = 8, kCheckBandRight = 20;
// Fills cache slots 0 and 1 so cache index equals image index; it never matches a real extension,
// which GetIconIndex always takes starting with a dot.
const char16_t kNoExtension[] = u"***";

// SHGFI_USEFILEATTRIBUTES lets the shell answer from the extension alone, so no file need exist;
// the caller owns and destroys the returned icon, and failure gives null.
HICON ShellExtensionIcon(const CString& extension) {
  SHFILEINFOW info{};
  if (!SHGetFileInfoW(extension.GetString(), FILE_ATTRIBUTE_NORMAL, &info, sizeof(info),
                      SHGFI_USEFILEATTRIBUTES | SHGFI_ICON | SHGFI_SMALLICON)) {
    return nullptr;
  }
  return info.hIcon;
}

// Atomic so the lookup can be swapped while rows are being drawn; SetExtensionIconHook never
// stores null, so the load in GetIconIndex always yields a callable.
std::atomic<ExtensionIconFn> g_extensionIcon{&ShellExtensionIcon};

// The system directory serves as an existing folder to take the folder icon from; n >= 260 means
// the path did not fit the buffer, so null is returned.
HICON SystemFolderIcon() {
  char16_t dir[260] = {};
  const UINT n = GetSystemDirectoryW(dir, 260);
  if (n == 0 || n >= 260) return nullptr;
  SHFILEINFOW info{};
  if (!SHGetFileInfoW(dir, 0, &info, sizeof(info), SHGFI_SYSICONINDEX | SHGFI_ICON | SHGFI_SMALLICON)) return nullptr;
  return info.hIcon;
}

void Say(const char16_t* key) { ShowMessageBox(GetLangStr(key)); }

}  // namespace

// Passing null restores the shell lookup.
void SetExtensionIconHook(ExtensionIconFn fn) { g_extensionIcon.store(fn ? fn : &ShellExtensionIcon); }

CString FormatResultSize(uint64_t size) {
  // Below a kilobyte the bytes themselves: a 76-byte file is not "1 KB".
  if (size < 1024) return FormatCString(u"%7u B", unsigned(size));
  // Rounds at 500 bytes of remainder, not 512: 1524 bytes is 1 KiB plus 500, giving 2 KB, while
  // 1523 gives 1 KB.
  const uint64_t kib = (size >> 10) + ((size & 1023) >= 500 ? 1 : 0);
  return FormatCString(u"%7llu KB", static_cast<unsigned long long>(kib));
}

// Directories show the count of files below them after the name; files show the name alone.
CString FormatResultName(const FileRecord& r, uint32_t filesShown) {
  const CString name = RecordNameText(&r);
  if (!(r.flags & kRecDirectory)) return name;
  return FormatCString(u"%s     (%s)", name, FileCountText(filesShown));
}

// Truncates to capacity minus one and always terminates: capacity 4 with "abcdef" gives "abc".
void CopyTextToBuffer(const CString& text, char16_t* buffer, int capacity) {
  if (!buffer || capacity <= 0) return;
  const int n = std::min(text.GetLength(), capacity - 1);
  for (int i = 0; i < n; ++i) buffer[i] = text[i];
  buffer[n] = 0;
}

// The list's own notifications are reflected back to it, so it handles its clicks and display
// requests itself.
BEGIN_MESSAGE_MAP(CExplorerListCtrl, CSkinListCtrl)
ON_NOTIFY_REFLECT(NM_DBLCLK, OnNMDblclk)
ON_NOTIFY_REFLECT(LVN_COLUMNCLICK, OnLvnColumnclick)
ON_NOTIFY_REFLECT(NM_CLICK, OnNMClick)
ON_NOTIFY_REFLECT(NM_RCLICK, OnNMRclick)
ON_NOTIFY_REFLECT(LVN_GETDISPINFOW, OnLvnGetdispinfo)
ON_NOTIFY_REFLECT(LVN_ITEMCHANGED, OnLvnItemchanged)
ON_VIEW_MESSAGES()
ON_COMMAND(ID_RESULT_OPEN, OnOpen)
ON_COMMAND(ID_RESULT_RECOVER, OnRecover)
ON_COMMAND(ID_RESULT_SHOWICONS, OnShowIcons)
ON_COMMAND(ID_RESULT_RENAME, OnRename)
ON_COMMAND(ID_RESULT_PREVIEW, OnPreview)
ON_WM_KEYDOWN()
ON_MESSAGE(WM_GETDLGCODE, OnGetDlgCode)
END_MESSAGE_MAP()

CExplorerListCtrl::CExplorerListCtrl() = default;
CExplorerListCtrl::~CExplorerListCtrl() = default;

void CExplorerListCtrl::Init() {
  if (!m_list) m_list = &AppVolumeList();
  SetExtendedStyle(GetExtendedStyle() | LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
  SetRowHeight(kRowHeight);
  // Destroys any separator icon from an earlier Init so calling Init again does not leak it.
  if (m_header.m_hSeparator) DestroyIcon(m_header.m_hSeparator);
  m_header.m_hSeparator = LoadIconW(nullptr, ResourceIdName(171));
  const bool checked = m_checkImages[1].LoadFromResource(173);
  const bool unchecked = m_checkImages[0].LoadFromResource(172);
  const bool partly = m_checkImages[2].LoadFromResource(237);
  // m_bCheckBoxes is set only when all three check pictures loaded; DrawCheckImage draws nothing
  // without it.
  if (checked && unchecked && partly) {
    SetExtendedStyle(GetExtendedStyle() | LVS_EX_CHECKBOXES);
    m_bCheckBoxes = 1;
  }
  InitCtrl(1);
  SetExtendedStyle(GetExtendedStyle() | LVS_EX_CHECKBOXES);
  ModifyStyle(LVS_TYPEMASK, LVS_REPORT);
  // Image 0 the folder, image 1 the plain file; one image per extension follows. The cache
  // holds one entry per image, so a missing picture is replaced rather than left out.
  m_iconCache.clear();
  for (HICON icon : {SystemFolderIcon(), LoadIconW(nullptr, ResourceIdName(182))}) {
    // A missing picture falls back to the shell's icon for a made-up extension, so the cache entry
    // pushed below still lines up with an image.
    if (!icon) icon = ShellExtensionIcon(CString(u".file"));
    AddIcon(icon);
    if (icon) DestroyIcon(icon);
    m_iconCache.emplace_back(kNoExtension);
  }
  InsertColumns();
  for (int i = 0; i < 4; ++i) SetColumnWidth(i, kColumnWidths[i]);
}

void CExplorerListCtrl::InsertColumns() {
  for (int i = 0; i < 4; ++i) InsertColumn(i, GetLangStr(kColumnKeys[i]).GetString(), LVCFMT_LEFT, kColumnWidths[i]);
}

// Out-of-range rows give id 0.
uint32_t CExplorerListCtrl::RowId(int row) const {
  return row >= 0 && size_t(row) < m_ids.size() ? m_ids[size_t(row)] : 0;
}

void CExplorerListCtrl::ListShownChildren(std::vector<uint32_t>& out) {
  out.clear();
  if (!m_list) return;
  // View ids are listed through the view, any other key through the volume.
  if (IsViewId(m_shownKey)) ListViewChildren(*m_list, m_shownKey, m_shownId, out, 0);
  else ListVolumeChildren(*m_list, m_shownKey, m_shownId, out, 0);
}

void CExplorerListCtrl::ShowFolder() {
  // Clearing the sort column makes the name sort below ascending and the next header click sort
  // ascending.
  m_sortColumn = -1;
  m_bPaintThrough = 1;
  if (DeleteAllItems()) FreeAllRowData();
  ListShownChildren(m_ids);
  // The list is virtual: it holds only the count, and text comes from OnLvnGetdispinfo.
  SetItemCountEx(int(m_ids.size()), LVSICF_NOINVALIDATEALL);
  if (m_ids.empty()) return;
  uint32_t first = 0;
  FindFirstPreviewableItem(*m_list, m_ids, m_shownKey, first);
  // Sorting reorders m_ids, so the first previewable item is found again by id afterwards rather
  // than by its position.
  if (m_ids.size() < kAutoSortLimit) SortByColumn(kColumnName);
  for (size_t i = 0; i < m_ids.size(); ++i) {
    if (m_ids[i] != first) continue;
    SetItemState(int(i), LVIS_SELECTED, LVIS_SELECTED);
    break;
  }
}

void CExplorerListCtrl::AppendNewItems() {
  std::vector<uint32_t> fresh;
  ListShownChildren(fresh);
  // Only growth is handled; a listing no longer than the rows shown leaves them as they are.
  if (fresh.size() <= m_ids.size()) return;
  // Each shown id answers one listed id; the listed ids left over are the new ones, in order.
  std::unordered_map<uint32_t, uint32_t> unmatched;
  unmatched.reserve(m_ids.size());
  // A count per id rather than a set keeps duplicates: with m_ids {5,7} and fresh {5,9,7,11}, 5
  // and 7 are matched and 9 then 11 are appended, so rows already shown keep their places.
  for (uint32_t id : m_ids) ++unmatched[id];
  for (uint32_t id : fresh) {
    auto it = unmatched.find(id);
    if (it != unmatched.end() && it->second > 0) --it->second;
    else m_ids.push_back(id);
  }
  SetItemCountEx(int(m_ids.size()), LVSICF_NOINVALIDATEALL);
}

void CExplorerListCtrl::SortByColumn(int column) {
  if (m_ids.empty() || !m_list) return;
  // The same column clicked while ascending turns descending; any other click sorts ascending.
  // Clicking column 1 twice gives 1 then 0.
  const int ascending = column != m_sortColumn || !m_sortAscending ? 1 : 0;
  const bool warn = m_ids.size() >= kSortWarnRows;
  // The wait message is given the row count in tens of thousands, shown before the sort and
  // followed by SortOK after it, even when the sort does not succeed.
  if (warn) ShowMessageBox(FormatCString(GetLangStr(u"WaitSortMinute").GetString(), uint32_t(m_ids.size() / 10000)));
  // The sort state and header arrow change only when SortItemIds succeeds; a negative column sorts
  // nothing.
  if (column >= 0 && SortItemIds(*m_list, m_shownKey, m_ids, uint32_t(column), uint32_t(ascending))) {
    m_sortColumn = column;
    m_sortAscending = ascending;
    m_header.m_sortColumn = column;
    m_header.m_bSortAscending = ascending;
    if (m_header.m_hWnd) m_header.Invalidate(FALSE);
    Repaint();
  }
  if (warn) ShowMessageBox(GetLangStr(u"SortOK"));
}

int CExplorerListCtrl::GetIconIndex(const CString& name, bool isDirectory) {
  if (isDirectory) return 0;
  // dot <= 0 covers names without a dot and names starting with one, such as ".profile", which all
  // get the plain file image.
  const int dot = name.ReverseFind(u'.');
  if (dot <= 0) return 1;
  CString ext = name.Mid(dot);
  // Upper-casing lets ".txt" and ".TXT" share one image.
  ext.MakeUpper();
  for (size_t i = 0; i < m_iconCache.size(); ++i) {
    if (m_iconCache[i] == ext) return int(i);
  }
  HICON icon = g_extensionIcon.load()(ext);
  // The index AddIcon returns must equal the cache size for cache and images to stay paired.
  const int added = AddIcon(icon);
  if (icon) DestroyIcon(icon);
  // Without an image of its own the extension keeps the plain file image; it is asked again
  // next time, so the cache and the image lists stay in step.
  if (added < 0 || size_t(added) != m_iconCache.size()) return 1;
  m_iconCache.push_back(ext);
  return int(m_iconCache.size()) - 1;
}

void CExplorerListCtrl::DrawCheckImage(CDC* dc, int row) {
  if (!m_bCheckBoxes || !dc || row < 0 || size_t(row) >= m_ids.size() || !m_list) return;
  int image = 0;
  {
    VolumeListReadGuard guard(*m_list);
    if (const FileRecord* r = GetItemRecord(*m_list, m_shownKey, m_ids[size_t(row)])) {
      const uint32_t state = GetCheckState(*r);
      // Check state 1 picks the checked picture, 2 the partial one, anything else unchecked,
      // matching the order Init loaded them.
      image = state == 1 ? 1 : state == 2 ? 2 : 0;
    }
  }
  CBitmapDC& pic = m_checkImages[image];
  if (pic.m_bEmpty) return;
  CRect label;
  if (!GetSubItemRect(row, 0, LVIR_LABEL, label)) return;
  // Centres the picture in the label: a 25-pixel label and a 16-pixel picture give 4 pixels above.
  const int y = label.top + (label.Height() - pic.Height()) / 2;
  dc->BitBlt(CheckImageLeft(label.left), y, pic.Width(), pic.Height(), &pic, 0, 0, SRCCOPY);
}

void CExplorerListCtrl::BuildContextMenu(CMenu& menu, bool isDirectory) {
  struct Item {
    UINT command;
    const char16_t* key;
    UINT bitmap;
  };
  static constexpr Item kItems[] = {{ID_RESULT_SHOWICONS, u"ShowIcon", 353}, {ID_RESULT_RECOVER, u"Recover", 351},
                                    {ID_RESULT_OPEN, u"Open", 350},         {ID_RESULT_PREVIEW, u"Preview", 354},
                                    {ID_RESULT_RENAME, u"Rename", 355}};
  for (const Item& item : kItems) {
    // Preview is left out of a folder's menu.
    if (item.command == ID_RESULT_PREVIEW && isDirectory) continue;
    menu.AppendMenu(MF_STRING, item.command, GetLangStr(item.key).GetString());
    if (HBITMAP bm = HelpMenuBitmap(item.bitmap)) SetMenuItemBitmaps(menu, item.command, MF_BYCOMMAND, bm, bm);
  }
}

// ---- Notifications ----

void CExplorerListCtrl::OnLvnGetdispinfo(NMHDR* nm, LRESULT* result) {
  *result = 0;
  auto* di = reinterpret_cast<NMLVDISPINFOW*>(nm);
  // Rows beyond m_ids or an unknown record leave the cell empty.
  if (!m_list || di->item.iItem < 0 || size_t(di->item.iItem) >= m_ids.size()) return;
  CString text, name;
  bool directory = false;
  {
    VolumeListReadGuard guard(*m_list);
    const FileRecord* r = GetItemRecord(*m_list, m_shownKey, m_ids[size_t(di->item.iItem)]);
    if (!r) return;
    directory = (r->flags & kRecDirectory) != 0;
    if (di->item.mask & LVIF_TEXT) {
      switch (di->item.iSubItem) {
        case kColumnName:
          text = FormatResultName(*r, ShownFilesBelow(*m_list, m_shownKey, m_ids[size_t(di->item.iItem)], *r));
          break;
        case kColumnSize:
          text = FormatResultSize(ShownSize(*m_list, m_shownKey, m_ids[size_t(di->item.iItem)], *r));
          break;
        case kColumnCreated: text = PackedTimeToText(r->ctime); break;
        case kColumnModified: text = PackedTimeToText(r->mtime); break;
        default: break;
      }
    }
    // Only the name is copied under the guard; the icon lookup, which may call the shell, runs
    // after the guard is released.
    if (di->item.mask & LVIF_IMAGE) name = RecordNameText(r);
  }
  if (di->item.mask & LVIF_TEXT) CopyTextToBuffer(text, di->item.pszText, di->item.cchTextMax);
  if (di->item.mask & LVIF_IMAGE) di->item.iImage = GetIconIndex(name, directory);
}

// Selection changes need no action here.
void CExplorerListCtrl::OnLvnItemchanged(NMHDR*, LRESULT* result) { *result = 0; }

void CExplorerListCtrl::OnLvnColumnclick(NMHDR* nm, LRESULT* result) {
  *result = 0;
  SortByColumn(reinterpret_cast<NMLISTVIEW*>(nm)->iSubItem);
}

void CExplorerListCtrl::OnNMClick(NMHDR* nm, LRESULT* result) {
  *result = 0;
  const POINT pt = reinterpret_cast<NMITEMACTIVATE*>(nm)->ptAction;
  const int row = HitTest(CPoint(pt.x, pt.y));
  // Only clicks within the check band toggle, and the toggle goes to the model, so the tick drawn
  // always comes from GetCheckState.
  if (row < 0 || pt.x < kCheckBandLeft || pt.x > kCheckBandRight || size_t(row) >= m_ids.size() || !m_list) return;
  ToggleItemCheck(*m_list, nullptr, m_shownKey, m_ids[size_t(row)]);
}

void CExplorerListCtrl::OnNMDblclk(NMHDR*, LRESULT* result) {
  *result = 0;
  OpenRow(GetNextItem(-1, LVNI_SELECTED));
}

int CExplorerListCtrl::KeyboardRow() {
  // The focused row is preferred; without one the first selected row is used.
  const int focused = GetNextItem(-1, LVNI_FOCUSED);
  return focused >= 0 ? focused : GetNextItem(-1, LVNI_SELECTED);
}

void CExplorerListCtrl::OnKeyDown(UINT key, UINT, UINT) {
  const int row = KeyboardRow();
  if (key == VK_SPACE) {
    // The list's own check toggling would bypass the model: the model's tick is the one shown.
    if (row >= 0 && size_t(row) < m_ids.size() && m_list)
      ToggleItemCheck(*m_list, nullptr, m_shownKey, m_ids[size_t(row)]);
    return;
  }
  // Enter opens like a double click; other keys keep the list's default handling.
  if (key == VK_RETURN) {
    OpenRow(row);
    return;
  }
  Default();
}

LRESULT CExplorerListCtrl::OnGetDlgCode(WPARAM, LPARAM msg) {
  LRESULT code = Default();
  const auto* m = reinterpret_cast<const MSG*>(msg);
  // Claims Enter so a containing dialog does not take it as its default button.
  if (m && m->message == WM_KEYDOWN && m->wParam == VK_RETURN) code |= DLGC_WANTMESSAGE;
  return code;
}

// The record is looked up under the guard and released before a folder is requested or a file
// previewed.
void CExplorerListCtrl::OpenRow(int row) {
  if (row < 0 || size_t(row) >= m_ids.size() || !m_list) return;
  const uint32_t id = m_ids[size_t(row)];
  bool exists = false, directory = false;
  {
    VolumeListReadGuard guard(*m_list);
    if (const FileRecord* r = GetItemRecord(*m_list, m_shownKey, id)) {
      exists = true;
      directory = (r->flags & kRecDirectory) != 0;
    }
  }
  if (!exists) return;
  if (directory) RequestOpenFolder(*m_list, m_hWnd, m_shownKey, id);
  else PreviewItem(m_shownKey, id);
}

void CExplorerListCtrl::OnNMRclick(NMHDR* nm, LRESULT* result) {
  *result = 0;
  POINT pt = reinterpret_cast<NMITEMACTIVATE*>(nm)->ptAction;
  const int row = HitTest(CPoint(pt.x, pt.y));
  // Stores the item id, not the row, or -1 over empty space; commands check again that the item
  // exists and otherwise ask the user to right-click one.
  m_menuTarget = row >= 0 && size_t(row) < m_ids.size() ? int32_t(m_ids[size_t(row)]) : -1;
  bool directory = false;
  if (m_menuTarget >= 0 && m_list) {
    VolumeListReadGuard guard(*m_list);
    const FileRecord* r = GetItemRecord(*m_list, m_shownKey, uint32_t(m_menuTarget));
    directory = r && (r->flags & kRecDirectory);
  }
  CMenu menu;
  if (!menu.CreatePopupMenu()) return;
  BuildContextMenu(menu, directory);
  // Bringing the window to the foreground before tracking lets the menu close when the user clicks
  // elsewhere.
  SetForegroundWindow();
  ClientToScreen(&pt);
  menu.TrackPopupMenu(TPM_LEFTALIGN, pt.x, pt.y, this);
  menu.DestroyMenu();
}

// ---- View messages ----

LRESULT CExplorerListCtrl::OnOpenFolder(WPARAM key, LPARAM id) {
  if (!m_list) return 0;
  const uint32_t k = uint32_t(key), i = uint32_t(id);
  // In path and search modes the key follows the request, but view ids, the folder already shown
  // and a list in another mode are ignored; other modes always use their own view id.
  if (m_mode == kModeByPath || m_mode == kModeSearch) {
    if (IsViewId(k) || (k == m_shownKey && i == m_shownId) || m_mode != m_list->mode) return 0;
    m_shownKey = k;
  } else {
    m_shownKey = kViewIdFlag | uint32_t(m_mode);
    if (k != m_shownKey || i == m_shownId) return 0;
  }
  m_shownId = i;
  ShowFolder();
  return 0;
}

LRESULT CExplorerListCtrl::OnCheckChanged(WPARAM key, LPARAM) {
  if (uint32_t(key) == m_shownKey) Repaint();
  return 0;
}

LRESULT CExplorerListCtrl::OnResultsReady(WPARAM key, LPARAM) {
  // Modes from kModeByType up show their view id; others show the key sent, and any new results
  // start at the root.
  m_shownKey = m_mode >= kModeByType ? kViewIdFlag | uint32_t(m_mode) : uint32_t(key);
  m_shownId = kRootId;
  ShowFolder();
  return 0;
}

LRESULT CExplorerListCtrl::OnViewModeChanged(WPARAM mode, LPARAM) {
  if (int32_t(mode) == m_mode) Repaint();
  return 0;
}

LRESULT CExplorerListCtrl::OnSearchDone(WPARAM slot, LPARAM) {
  // Search results replace the shown folder only in search mode.
  if (m_mode != kModeSearch) return 0;
  m_shownKey = uint32_t(slot);
  m_shownId = kRootId;
  ShowFolder();
  return 0;
}

LRESULT CExplorerListCtrl::OnSlotAdded(WPARAM, LPARAM) {
  // Grouped views take the new rows in place, without rebuilding the list.
  if (m_mode >= kModeByType) {
    AppendNewItems();
    RedrawShownFolders();
  }
  return 0;
}

LRESULT CExplorerListCtrl::OnFilesAdded(WPARAM, LPARAM) {
  // In path mode only the find-files slot grows while it is shown.
  if (m_mode == kModeByPath && m_shownKey == kFindFileSlot) {
    AppendNewItems();
    RedrawShownFolders();
  }
  return 0;
}

void CExplorerListCtrl::RedrawShownFolders() {
  if (!m_list || m_ids.empty()) return;
  const int top = std::max(0, GetTopIndex());
  // Only rows on screen are redrawn, clamped to the last row: top 10, 20 per page and 25 ids give
  // rows 10 to 24.
  const int last = int(std::min<int64_t>(int64_t(top) + GetCountPerPage(), int64_t(m_ids.size()) - 1));
  // The senders of these notices have let go of the list: reading it here waits for nobody.
  VolumeListReadGuard guard(*m_list);
  for (int row = top; row <= last; ++row) {
    const FileRecord* r = GetItemRecord(*m_list, m_shownKey, m_ids[size_t(row)]);
    // Only directories are redrawn, as their names carry counts of the files below them.
    if (r && (r->flags & kRecDirectory)) RedrawItems(row, row);
  }
}

LRESULT CExplorerListCtrl::OnItemRenamed(WPARAM, LPARAM) {
  Repaint();
  return 0;
}

// ---- Menu commands ----

namespace {

// Whether the item's record exists (and is a directory).
bool ItemExists(VolumeList* list, uint32_t key, int32_t id, bool* directory = nullptr) {
  // A negative id, as left by a right-click on empty space, never exists.
  if (!list || id < 0) return false;
  VolumeListReadGuard guard(*list);
  const FileRecord* r = GetItemRecord(*list, key, uint32_t(id));
  if (r && directory) *directory = (r->flags & kRecDirectory) != 0;
  return r != nullptr;
}

}  // namespace

void CExplorerListCtrl::OnShowIcons() {
  // The results dialog is two parents up; nothing happens if that window is not one.
  CWnd* pane = GetParent();
  CWnd* view = pane ? pane->GetParent() : nullptr;
  if (auto* results = dynamic_cast<CDorivDlg*>(view ? CWnd::FromHandlePermanent(view->m_hWnd) : nullptr)) {
    results->OnBnClickedShowIcons();
  }
}

void CExplorerListCtrl::OnRecover() {
  if (!ItemExists(m_list, m_shownKey, m_menuTarget)) return Say(u"RightClickToRecover");
  // Recovery acts on the right-clicked item, not the selection.
  RecoverOneItem(*m_list, m_shownKey, uint32_t(m_menuTarget), nullptr);
}

void CExplorerListCtrl::OnOpen() {
  bool directory = false;
  if (!ItemExists(m_list, m_shownKey, m_menuTarget, &directory)) return Say(u"RightClickToOpen");
  if (directory) {
    RequestOpenFolder(*m_list, m_hWnd, m_shownKey, uint32_t(m_menuTarget));
  } else if (!OpenItemViaTempCopy(*m_list, m_shownKey, uint32_t(m_menuTarget), nullptr)) {
    Say(u"OpenFileFailed");
  }
}

void CExplorerListCtrl::OnPreview() {
  if (!ItemExists(m_list, m_shownKey, m_menuTarget)) return Say(u"RightClickToPreview");
  PreviewItem(m_shownKey, uint32_t(m_menuTarget));
}

void CExplorerListCtrl::OnRename() {
  // Renaming checks only that an item was right-clicked; RenameItem's result chooses the message
  // shown.
  if (m_menuTarget < 0 || !m_list) return Say(u"RightClickToRename");
  CString name;
  if (!AskNewName(this, name)) return;
  Say(RenameItem(*m_list, m_shownKey, uint32_t(m_menuTarget), name) ? u"RenameOK" : u"RenameFailed");
}
