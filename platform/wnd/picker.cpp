// The folder picker and the file-open dialog: one modal dialog of the program's own. The
// folder picker shows the folders as a tree that fills each branch when it is first opened;
// the file dialog lists one folder (".." to go up, folders first, then files) with each file's
// size and modification time, and opens in the folder of the file last chosen (kept for the
// session and, in the user's state folder, for later runs). Both keep an
// editable path, and refuses within the dialog what cannot be taken, so that it stays open for the
// user (and a scripted answer that is refused ends the dialog as cancelled instead of
// waiting for a second one).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/comobj.h"
#include "platform/fileio.h"
#include "platform/userdirs.h"
#include "platform/wnd/commctrl.h"
#include "platform/wnd/commdlg.h"
#include "platform/wnd/controls.h"
#include "platform/wnd/dialog.h"
#include "platform/wnd/shellapi.h"

struct ITEMIDLIST {
  char16_t path[1];  // the path's characters and its zero, allocated to fit
};

namespace {

constexpr int kIdTitle = 100, kIdFolder = 101, kIdList = 102, kIdNameLabel = 103, kIdName = 104, kIdStatus = 105,
              kIdNewFolder = 106;
constexpr UINT kScripted = WM_APP + 0x51;
// A folder with more entries than this shows only the first ones (sorted), so that a huge
// folder cannot stall the dialog.
constexpr size_t kMaxEntries = 20000;

struct Entry {
  std::string name;
  bool folder = false;
  bool known = false;  // the time below was read
  bool sized = false;  // a plain file: the size below is its length
  uint64_t size = 0;
  int64_t mtime = 0;   // seconds since 1970
};

struct Picker {
  bool fileMode = false;
  bool fileMustExist = false;
  size_t maxChars = MAX_PATH;  // the longest path (without its zero) the caller can take
  std::string folder;          // the folder shown (host path, no trailing slash except "/")
  std::vector<Entry> entries;  // as listed, ".." first when there is a parent
  std::string chosen;          // the result
  std::optional<CString> script;
  std::string initialName;  // put into the name field of the file dialog at its start
  std::string defaultExt;   // given to a typed file name that has no extension
  // The folder tree: each item's lParam indexes its path here.
  std::vector<std::string> treePaths;
  std::vector<bool> treeFilled;
  // The folder picker's caller, told when the window is up (BFFM_INITIALIZED).
  BFFCALLBACK callback = nullptr;
  LPARAM callbackData = 0;
};

struct Scripts {
  std::mutex m;
  std::deque<std::optional<CString>> answers;
  CString lastRefusal;
  HWND open = nullptr;
};
Scripts& TheScripts() {
  static Scripts& s = *new Scripts;
  return s;
}

std::string Parent(const std::string& folder) {
  const size_t slash = folder.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return folder.substr(0, slash);
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// An absolute path with "." and ".." taken out and slashes single; `text` is taken from
// `folder` when it is relative. Links are not followed: the user sees the path they typed.
std::string Normalise(const std::string& folder, const std::string& text) {
  const std::string whole = !text.empty() && text[0] == '/' ? text : Join(folder, text);
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= whole.size()) {
    const size_t slash = std::min(whole.find('/', i), whole.size());
    const std::string seg = whole.substr(i, slash - i);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = slash + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

bool IsFolder(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- The folder last used by the file dialog ----

std::mutex& LastFolderLock() {
  static std::mutex& m = *new std::mutex;
  return m;
}
std::string& SessionFolder() {
  static std::string& s = *new std::string;
  return s;
}
// The file that keeps it for later runs: one line, the folder's host path.
std::string KeptFolderFile() {
  const CString state = GetUserDir(UserDir::kState);
  return state.IsEmpty() ? std::string() : HostPath(state) + "FileDialogFolder";
}

// The folder of the last chosen file: this session's, else the one kept from an earlier run;
// empty when neither exists any more.
std::string LastUsedFolder() {
  {
    std::lock_guard<std::mutex> g(LastFolderLock());
    if (!SessionFolder().empty() && IsFolder(SessionFolder())) return SessionFolder();
  }
  const std::string file = KeptFolderFile();
  std::string kept;
  if (FILE* f = file.empty() ? nullptr : fopen(file.c_str(), "re")) {
    char line[4096];
    if (fgets(line, sizeof line, f)) kept = line;
    fclose(f);
  }
  while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r')) kept.pop_back();
  return !kept.empty() && kept[0] == '/' && IsFolder(kept) ? kept : std::string();
}

void RememberFolder(const std::string& folder) {
  {
    std::lock_guard<std::mutex> g(LastFolderLock());
    if (SessionFolder() == folder) return;
    SessionFolder() = folder;
  }
  const std::string file = KeptFolderFile();
  if (file.empty() || !MakeUserFolder(FromHostPath(file.substr(0, file.rfind('/') + 1)))) return;
  // Written beside and renamed over, so that two programs never leave half a line.
  const std::string temporary = file + "." + std::to_string(getpid());
  FILE* f = fopen(temporary.c_str(), "we");
  if (!f) return;
  const bool ok = fprintf(f, "%s\n", folder.c_str()) > 0;
  if (fclose(f) == 0 && ok && ::rename(temporary.c_str(), file.c_str()) == 0) return;
  ::unlink(temporary.c_str());
}

// ---- Sizes and times as the list shows them ----

// "512 B", "2.0 KB", "64 GB": below ten with one decimal, in units of 1024; every size in one
// style, so that an empty file reads "0 B" beside "256 MB".
CString SizeText(uint64_t bytes) {
  if (bytes < 1024) return FromHostPath(std::to_string(bytes) + " B");
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  double v = double(bytes) / 1024;
  size_t u = 0;
  while (v >= 1024 && u + 1 < sizeof kUnits / sizeof kUnits[0]) v /= 1024, ++u;
  char text[32];
  if (v < 10) snprintf(text, sizeof text, "%.1f %s", v, kUnits[u]);
  else snprintf(text, sizeof text, "%.0f %s", v, kUnits[u]);
  return FromHostPath(text);
}

// The local time as "2026-03-05 14:07".
CString TimeText(int64_t seconds) {
  const time_t t = time_t(seconds);
  struct tm lt{};
  if (!localtime_r(&t, &lt)) return CString();
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M", &lt);
  return FromHostPath(text);
}

bool IsFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool NoCaseLess(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

void List(Picker& p) {
  p.entries.clear();
  std::vector<Entry> found;
  if (DIR* d = opendir(p.folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.empty() || name[0] == '.') continue;  // hidden ones, "." and ".." stay out
      // What a link points to is what the user opens: its size and time are the target's.
      struct stat st{};
      const bool known = ::stat(Join(p.folder, name).c_str(), &st) == 0;
      const bool folder = known && S_ISDIR(st.st_mode);
      const bool sized = known && S_ISREG(st.st_mode);
      if (folder || p.fileMode)
        found.push_back(Entry{name, folder, known, sized, sized ? uint64_t(st.st_size) : 0, known ? int64_t(st.st_mtime) : 0});
      if (found.size() >= kMaxEntries) break;
    }
    closedir(d);
  }
  std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
    if (a.folder != b.folder) return a.folder;
    return NoCaseLess(a.name, b.name);
  });
  if (p.folder != "/") p.entries.push_back(Entry{"..", true});
  p.entries.insert(p.entries.end(), found.begin(), found.end());
}

Picker* PickerOf(HWND dlg) { return reinterpret_cast<Picker*>(GetWindowLongPtrW(dlg, GWLP_USERDATA)); }

void Status(HWND dlg, const char16_t* text) {
  SetDlgItemTextW(dlg, kIdStatus, text);
  std::lock_guard<std::mutex> g(TheScripts().m);
  TheScripts().lastRefusal = text;
}

void Show(HWND dlg, Picker& p) {
  List(p);
  SetDlgItemTextW(dlg, kIdFolder, FromHostPath(p.folder).GetString());
  HWND list = GetDlgItem(dlg, kIdList);
  SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  for (size_t i = 0; i < p.entries.size(); ++i) {
    const Entry& e = p.entries[i];
    CString text = FromHostPath(e.name);
    if (e.folder && e.name != "..") text += u"/";
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM | LVIF_IMAGE;
    item.iItem = int(i);
    item.iImage = e.folder ? kShellIconFolder : kShellIconFile;
    item.pszText = const_cast<char16_t*>(text.GetString());
    item.lParam = LPARAM(i);
    const int row = int(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    if (row < 0 || !e.known) continue;
    // Size (plain files only: a device or a pipe has no length to show) and modification time
    // in the columns beside the name.
    const CString columns[2] = {e.sized ? SizeText(e.size) : CString(), TimeText(e.mtime)};
    for (int c = 0; c < 2; ++c) {
      LVITEMW sub{};
      sub.iSubItem = c + 1;
      sub.pszText = const_cast<char16_t*>(columns[c].GetString());
      SendMessageW(list, LVM_SETITEMTEXTW, WPARAM(row), reinterpret_cast<LPARAM>(&sub));
    }
  }
  if (!p.fileMode) SetDlgItemTextW(dlg, kIdName, FromHostPath(p.folder).GetString());
  SetDlgItemTextW(dlg, kIdStatus, u"");
}

void GoInto(HWND dlg, Picker& p, const std::string& folder) {
  p.folder = folder;
  Show(dlg, p);
}


// ---- The folder tree ----

std::vector<std::string> SubFolders(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.empty() || name[0] == '.') continue;
      if (IsFolder(Join(folder, name))) names.push_back(name);
      if (names.size() >= kMaxEntries) break;
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end(), NoCaseLess);
  return names;
}

HTREEITEM AddTreeItem(HWND tree, Picker& p, HTREEITEM parent, const std::string& path, const std::string& name) {
  p.treePaths.push_back(path);
  p.treeFilled.push_back(false);
  const CString text = FromHostPath(name);
  TVINSERTSTRUCTW ins{};
  ins.hParent = parent;
  ins.hInsertAfter = TVI_LAST;
  ins.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  ins.item.pszText = const_cast<char16_t*>(text.GetString());
  ins.item.lParam = LPARAM(p.treePaths.size() - 1);
  ins.item.cChildren = 1;  // known when the branch is first opened
  ins.item.iImage = kShellIconFolder;
  ins.item.iSelectedImage = kShellIconFolderOpen;
  return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)));
}

size_t TreeIndex(HWND tree, HTREEITEM item) {
  TVITEMW it{};
  it.mask = TVIF_PARAM | TVIF_HANDLE;
  it.hItem = item;
  if (!item || !SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it))) return SIZE_MAX;
  return size_t(it.lParam);
}

// Puts the folders of the item's folder under it, once.
void FillBranch(HWND tree, Picker& p, HTREEITEM item) {
  const size_t i = TreeIndex(tree, item);
  if (i >= p.treePaths.size() || p.treeFilled[i]) return;
  p.treeFilled[i] = true;
  const std::string folder = p.treePaths[i];
  const std::vector<std::string> names = SubFolders(folder);
  for (const std::string& name : names) AddTreeItem(tree, p, item, Join(folder, name), name);
  if (names.empty()) {
    TVITEMW it{};
    it.mask = TVIF_CHILDREN | TVIF_HANDLE;
    it.hItem = item;
    it.cChildren = 0;
    SendMessageW(tree, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it));
  }
}

HTREEITEM ChildNamed(HWND tree, Picker& p, HTREEITEM parent, const std::string& path) {
  for (auto c = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, LPARAM(parent))); c;
       c = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, LPARAM(c)))) {
    const size_t i = TreeIndex(tree, c);
    if (i < p.treePaths.size() && p.treePaths[i] == path) return c;
  }
  return nullptr;
}

// Opens the branches down to the folder and selects it; the deepest folder on the way that
// the tree has when the folder itself is not there.
void SelectInTree(HWND tree, Picker& p, const std::string& folder) {
  auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
  std::string at = "/";
  size_t pos = 1;
  while (item && pos <= folder.size() && folder != at) {
    const size_t slash = std::min(folder.find('/', pos), folder.size());
    const std::string next = folder.substr(0, slash);
    FillBranch(tree, p, item);
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, LPARAM(item));
    HTREEITEM child = ChildNamed(tree, p, item, next);
    if (!child) break;
    item = child;
    at = next;
    pos = slash + 1;
  }
  if (item) {
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, LPARAM(item));
    SendMessageW(tree, TVM_ENSUREVISIBLE, 0, LPARAM(item));
  }
}

void FillTree(HWND dlg, Picker& p) {
  HWND tree = GetDlgItem(dlg, kIdList);
  void* icons = nullptr;
  if (SHGetImageList(SHIL_SMALL, IID_IImageList, &icons) == S_OK) {
    SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(icons));
  }
  AddTreeItem(tree, p, TVI_ROOT, "/", "/");
  SelectInTree(tree, p, p.folder);
  // The start folder shows open, with as many of its folders below it as fit.
  auto sel = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
  if (!sel) return;
  FillBranch(tree, p, sel);
  SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, LPARAM(sel));
  HTREEITEM last = nullptr;
  for (auto c = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, LPARAM(sel))); c;
       c = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, LPARAM(c)))) {
    last = c;
  }
  if (last) SendMessageW(tree, TVM_ENSUREVISIBLE, 0, LPARAM(last));
  SendMessageW(tree, TVM_ENSUREVISIBLE, 0, LPARAM(sel));
}

// OK: the typed path is taken, gone into (a folder in file mode), or refused with a word why.
bool Accept(HWND dlg, Picker& p) {
  const std::string text = HostPath(GetWindowTextString(GetDlgItem(dlg, kIdName)));
  if (text.empty()) {
    Status(dlg, p.fileMode ? u"Type or choose a file." : u"Type or choose a folder.");
    return false;
  }
  std::string path = Normalise(p.folder, text);
  if (p.fileMode && !p.defaultExt.empty() && !IsFolder(path) &&
      path.find('.', path.rfind('/') + 1) == std::string::npos) {
    path += "." + p.defaultExt;
  }
  if (p.fileMode && IsFolder(path)) {
    GoInto(dlg, p, path);
    SetDlgItemTextW(dlg, kIdName, u"");
    return false;
  }
  if (FromHostPath(path).GetLength() > int(p.maxChars)) {
    Status(dlg, u"The path is too long.");
    return false;
  }
  if (!p.fileMode && !IsFolder(path)) {
    Status(dlg, u"The folder does not exist.");
    return false;
  }
  if (p.fileMode && !IsFolder(Parent(path))) {
    Status(dlg, u"The folder does not exist.");
    return false;
  }
  if (p.fileMode && p.fileMustExist && !IsFile(path)) {
    Status(dlg, u"The file does not exist.");
    return false;
  }
  p.chosen = path;
  EndDialog(dlg, IDOK);
  return true;
}

void MakeNewFolder(HWND dlg, Picker& p) {
  std::string path = Join(p.folder, "New Folder");
  for (int n = 2; n < 1000 && ::access(path.c_str(), F_OK) == 0; ++n) {
    path = Join(p.folder, "New Folder (" + std::to_string(n) + ")");
  }
  if (::mkdir(path.c_str(), 0755) != 0) {
    Status(dlg, u"A folder cannot be made here.");
    return;
  }
  if (!p.fileMode) {
    // The new folder joins the branch of the folder it was made in, and is selected.
    HWND tree = GetDlgItem(dlg, kIdList);
    auto sel = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    const size_t i = TreeIndex(tree, sel);
    if (i < p.treePaths.size()) {
      if (p.treeFilled[i]) {
        TVITEMW it{};
        it.mask = TVIF_CHILDREN | TVIF_HANDLE;
        it.hItem = sel;
        it.cChildren = 1;
        SendMessageW(tree, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it));
        AddTreeItem(tree, p, sel, path, path.substr(path.rfind('/') + 1));
      }
      SelectInTree(tree, p, path);
    }
    SetDlgItemTextW(dlg, kIdName, FromHostPath(path).GetString());
    return;
  }
  Show(dlg, p);
  SetDlgItemTextW(dlg, kIdName, FromHostPath(path).GetString());
  const std::string name = path.substr(path.rfind('/') + 1);
  for (size_t i = 0; i < p.entries.size(); ++i) {
    if (p.entries[i].name != name) continue;
    LVITEMW item{};
    item.stateMask = item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendDlgItemMessageW(dlg, kIdList, LVM_SETITEMSTATE, i, reinterpret_cast<LPARAM>(&item));
    SendDlgItemMessageW(dlg, kIdList, LVM_ENSUREVISIBLE, i, FALSE);
  }
}

LRESULT Proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  Picker* p = PickerOf(dlg);
  switch (msg) {
    case WM_INITDIALOG: {
      p = reinterpret_cast<Picker*>(lParam);
      SetWindowLongPtrW(dlg, GWLP_USERDATA, lParam);
      if (!p->fileMode) {
        SetDlgItemTextW(dlg, kIdName, FromHostPath(p->folder).GetString());
        FillTree(dlg, *p);
      }
      HWND list = p->fileMode ? GetDlgItem(dlg, kIdList) : nullptr;
      RECT rc{};
      GetClientRect(list, &rc);
      if (list) {
        // Name takes what the size and date columns leave.
        const int sizeWidth = 80, dateWidth = 120;
        const struct {
          const char16_t* title;
          int width, format;
        } columns[] = {{u"Name", std::max(80, int(rc.right) - sizeWidth - dateWidth - 4), LVCFMT_LEFT},
                       {u"Size", sizeWidth, LVCFMT_RIGHT},
                       {u"Date modified", dateWidth, LVCFMT_LEFT}};
        for (int c = 0; c < 3; ++c) {
          LVCOLUMNW col{};
          col.mask = LVCF_WIDTH | LVCF_TEXT | LVCF_FMT;
          col.cx = columns[c].width;
          col.fmt = columns[c].format;
          col.pszText = const_cast<char16_t*>(columns[c].title);
          SendMessageW(list, LVM_INSERTCOLUMNW, WPARAM(c), reinterpret_cast<LPARAM>(&col));
        }
        void* icons = nullptr;
        if (SHGetImageList(SHIL_SMALL, IID_IImageList, &icons) == S_OK) {
          SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(icons));
        }
        Show(dlg, *p);
        SetDlgItemTextW(dlg, kIdName, FromHostPath(p->initialName).GetString());
      }
      if (p->callback) p->callback(dlg, BFFM_INITIALIZED, 0, p->callbackData);
      {
        std::lock_guard<std::mutex> g(TheScripts().m);
        TheScripts().open = dlg;
        if (!TheScripts().answers.empty()) {
          p->script = TheScripts().answers.front();
          TheScripts().answers.pop_front();
          PostMessageW(dlg, kScripted, p->script ? 1 : 0, 0);
        }
      }
      SetFocus(GetDlgItem(dlg, kIdName));
      return FALSE;
    }
    case BFFM_SETSELECTIONW: {
      // A path (wParam TRUE) to an existing folder becomes the folder shown and chosen.
      if (!p || p->fileMode || !wParam || !lParam) return TRUE;
      const std::string folder = Normalise(p->folder, HostPath(CString(reinterpret_cast<const char16_t*>(lParam))));
      if (!IsFolder(folder)) return TRUE;
      p->folder = folder;
      SelectInTree(GetDlgItem(dlg, kIdList), *p, folder);
      SetDlgItemTextW(dlg, kIdName, FromHostPath(p->folder).GetString());
      return TRUE;
    }
    case kScripted:
      if (!p) return TRUE;
      if (wParam) {
        SetDlgItemTextW(dlg, kIdName, p->script->GetString());
        if (!Accept(dlg, *p) && !IsDialogEnded(dlg)) EndDialog(dlg, IDCANCEL);
      } else {
        EndDialog(dlg, IDCANCEL);
      }
      return TRUE;
    case WM_NOTIFY: {
      const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
      if (!p || hdr->idFrom != UINT_PTR(kIdList)) return FALSE;
      if (!p->fileMode) {
        const auto* nm = reinterpret_cast<const NMTREEVIEWW*>(lParam);
        if (hdr->code == TVN_ITEMEXPANDINGW && (nm->action & TVE_ACTIONMASK) == TVE_EXPAND) {
          FillBranch(hdr->hwndFrom, *p, nm->itemNew.hItem);
        } else if (hdr->code == TVN_SELCHANGEDW) {
          const size_t i = TreeIndex(hdr->hwndFrom, nm->itemNew.hItem);
          if (i < p->treePaths.size()) {
            p->folder = p->treePaths[i];
            SetDlgItemTextW(dlg, kIdName, FromHostPath(p->folder).GetString());
            SetDlgItemTextW(dlg, kIdFolder, FromHostPath(p->folder).GetString());
          }
        }
        return FALSE;
      }
      if (hdr->code == LVN_ITEMCHANGED) {
        const auto* nm = reinterpret_cast<const NMLISTVIEW*>(lParam);
        if (nm->iItem < 0 || size_t(nm->iItem) >= p->entries.size() || !(nm->uNewState & LVIS_SELECTED)) return FALSE;
        const Entry& e = p->entries[size_t(nm->iItem)];
        if (e.name == "..") return FALSE;
        if (!p->fileMode) SetDlgItemTextW(dlg, kIdName, FromHostPath(Join(p->folder, e.name)).GetString());
        else if (!e.folder) SetDlgItemTextW(dlg, kIdName, FromHostPath(e.name).GetString());
      } else if (hdr->code == NM_DBLCLK) {
        const auto* nm = reinterpret_cast<const NMITEMACTIVATE*>(lParam);
        if (nm->iItem < 0 || size_t(nm->iItem) >= p->entries.size()) return FALSE;
        const Entry e = p->entries[size_t(nm->iItem)];
        if (e.name == "..") GoInto(dlg, *p, Parent(p->folder));
        else if (e.folder) GoInto(dlg, *p, Join(p->folder, e.name));
        else Accept(dlg, *p);
      }
      return FALSE;
    }
    case WM_COMMAND:
      if (!p) return FALSE;
      switch (LOWORD(wParam)) {
        case IDOK:
          Accept(dlg, *p);
          return TRUE;
        case IDCANCEL:
          EndDialog(dlg, IDCANCEL);
          return TRUE;
        case kIdNewFolder:
          MakeNewFolder(dlg, *p);
          return TRUE;
        default:
          return FALSE;
      }
    case WM_DESTROY: {
      std::lock_guard<std::mutex> g(TheScripts().m);
      if (TheScripts().open == dlg) TheScripts().open = nullptr;
      return FALSE;
    }
    default:
      return FALSE;
  }
}

DlgTemplate MakeTemplate(const CString& title, const CString& text, bool fileMode) {
  DlgTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
  // The file dialog is wider: its list has size and date columns beside the names.
  const int w = fileMode ? 360 : 260;
  t.cx = w;
  t.cy = 214;
  t.title = title;
  auto add = [&t](int id, const char16_t* cls, DWORD style, const CString& s, int x, int y, int cx, int cy,
                  DWORD ex = 0) { t.items.push_back(DlgItemTemplate{id, cls, style | WS_VISIBLE, ex, s, x, y, cx, cy}); };
  add(kIdTitle, u"Static", SS_LEFT, text, 7, 6, w - 14, 16);
  add(kIdFolder, u"Static", SS_LEFTNOWORDWRAP, u"", 7, 24, w - 14, 9);
  if (!fileMode) {
    add(kIdList, WC_TREEVIEW,
        WS_TABSTOP | WS_BORDER | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS, u"", 7, 36, w - 14,
        112);
  } else {
    add(kIdList, WC_LISTVIEW, WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_SHAREIMAGELISTS,
        u"", 7, 36, w - 14, 112);
  }
  add(kIdNameLabel, u"Static", SS_LEFT, fileMode ? u"File name:" : u"Folder:", 7, 154, 40, 9);
  add(kIdName, WC_EDIT, WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, u"", 48, 152, w - 55, 13);
  add(kIdStatus, u"Static", SS_LEFTNOWORDWRAP, u"", 48, 168, w - 55, 9);
  if (!fileMode) add(kIdNewFolder, u"Button", WS_TABSTOP | BS_PUSHBUTTON, u"Make New Folder", 7, 190, 80, 16);
  add(IDOK, u"Button", WS_TABSTOP | BS_DEFPUSHBUTTON, u"OK", w - 115, 190, 50, 16);
  add(IDCANCEL, u"Button", WS_TABSTOP | BS_PUSHBUTTON, u"Cancel", w - 57, 190, 50, 16);
  return t;
}

// The folder a picker opens in: the caller's initial folder when it exists, else (for the file
// dialog) the folder last used, else the home folder.
std::string StartFolder(const char16_t* initial, bool lastUsed) {
  if (initial && *initial) {
    char cwd[4096];
    const std::string base = getcwd(cwd, sizeof cwd) ? cwd : "/";
    const std::string f = Normalise(base, HostPath(CString(initial)));
    if (IsFolder(f)) return f;
  }
  if (lastUsed) {
    const std::string last = LastUsedFolder();
    if (!last.empty()) return last;
  }
  if (const char* home = std::getenv("HOME"); home && *home == '/' && IsFolder(home)) return Normalise("/", home);
  return "/";
}

}  // namespace

PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info) {
  if (!info) return nullptr;
  InitWindowLayer();
  Picker p;
  p.folder = StartFolder(nullptr, false);
  p.callback = info->lpfn;
  p.callbackData = info->lParam;
  const DlgTemplate t = MakeTemplate(u"Browse For Folder", info->lpszTitle ? info->lpszTitle : u"", false);
  if (DialogBoxIndirectParamW(nullptr, &t, info->hwndOwner, &Proc, reinterpret_cast<LPARAM>(&p)) != IDOK) return nullptr;
  const CString path = FromHostPath(p.chosen);
  auto* item = static_cast<ITEMIDLIST*>(CoTaskMemAlloc((size_t(path.GetLength()) + 1) * sizeof(char16_t)));
  if (!item) return nullptr;
  std::memcpy(item->path, path.GetString(), (size_t(path.GetLength()) + 1) * sizeof(char16_t));
  if (info->pszDisplayName) {
    const int slash = path.ReverseFind(u'/');
    const CString name = slash >= 0 && path.GetLength() > 1 ? path.Mid(slash + 1) : path;
    const int n = std::min(name.GetLength(), MAX_PATH - 1);
    std::memcpy(info->pszDisplayName, name.GetString(), size_t(n) * sizeof(char16_t));
    info->pszDisplayName[n] = 0;
  }
  return item;
}

BOOL SHGetPathFromIDListW(PIDLIST_ABSOLUTE item, char16_t* path) {
  if (!item || !path) return FALSE;
  size_t n = 0;
  while (item->path[n] && n < size_t(MAX_PATH) - 1) ++n;
  if (item->path[n]) return FALSE;  // longer than a caller's buffer
  std::memcpy(path, item->path, (n + 1) * sizeof(char16_t));
  return TRUE;
}

namespace {

BOOL RunFileDialog(OPENFILENAMEW* ofn, bool save) {
  if (!ofn || !ofn->lpstrFile || ofn->nMaxFile < 2) return FALSE;
  InitWindowLayer();
  Picker p;
  p.fileMode = true;
  p.fileMustExist = !save && (ofn->Flags & OFN_FILEMUSTEXIST) != 0;
  p.maxChars = ofn->nMaxFile - 1;
  p.folder = StartFolder(ofn->lpstrInitialDir, true);
  // A starting name: a path's folder becomes the folder shown when it exists.
  size_t n = 0;
  while (n < ofn->nMaxFile && ofn->lpstrFile[n]) ++n;
  std::string start = n < ofn->nMaxFile ? HostPath(CString(std::u16string(ofn->lpstrFile, n))) : std::string();
  const size_t slash = start.rfind('/');
  if (slash != std::string::npos) {
    const std::string folder = Normalise(p.folder, start.substr(0, slash + 1));
    if (IsFolder(folder)) p.folder = folder;
    start = start.substr(slash + 1);
  }
  p.initialName = start;
  if (ofn->lpstrDefExt) {
    std::string ext = HostPath(CString(ofn->lpstrDefExt));
    while (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    if (ext.find('/') == std::string::npos) p.defaultExt = ext;
  }
  const CString fallback = save ? CString(u"Save As") : CString(u"Open");
  const CString title = ofn->lpstrTitle && *ofn->lpstrTitle ? CString(ofn->lpstrTitle) : fallback;
  const DlgTemplate t = MakeTemplate(title, u"", true);
  if (DialogBoxIndirectParamW(nullptr, &t, ofn->hwndOwner, &Proc, reinterpret_cast<LPARAM>(&p)) != IDOK) return FALSE;
  RememberFolder(Parent(p.chosen));
  const CString path = FromHostPath(p.chosen);
  std::memcpy(ofn->lpstrFile, path.GetString(), (size_t(path.GetLength()) + 1) * sizeof(char16_t));
  const int cut = path.ReverseFind(u'/');
  const CString name = path.Mid(cut + 1);
  ofn->nFileOffset = WORD(cut + 1);
  const int dot = name.ReverseFind(u'.');
  ofn->nFileExtension = WORD(dot > 0 ? cut + 1 + dot + 1 : 0);
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) {
    const int k = std::min<int>(name.GetLength(), int(ofn->nMaxFileTitle) - 1);
    std::memcpy(ofn->lpstrFileTitle, name.GetString(), size_t(k) * sizeof(char16_t));
    ofn->lpstrFileTitle[k] = 0;
  }
  return TRUE;
}

}  // namespace

BOOL GetOpenFileNameW(OPENFILENAMEW* ofn) { return RunFileDialog(ofn, false); }

BOOL GetSaveFileNameW(OPENFILENAMEW* ofn) { return RunFileDialog(ofn, true); }

void PushPickerAnswerForTest(const CString* answer) {
  std::lock_guard<std::mutex> g(TheScripts().m);
  TheScripts().answers.push_back(answer ? std::optional<CString>(*answer) : std::nullopt);
}

CString LastPickerRefusalForTest() {
  std::lock_guard<std::mutex> g(TheScripts().m);
  return TheScripts().lastRefusal;
}

HWND OpenPickerForTest() {
  std::lock_guard<std::mutex> g(TheScripts().m);
  return TheScripts().open;
}

void ForgetFileDialogFolderForTest(bool alsoTheKeptOne) {
  {
    std::lock_guard<std::mutex> g(LastFolderLock());
    SessionFolder().clear();
  }
  if (alsoTheKeptOne && !KeptFolderFile().empty()) ::unlink(KeptFolderFile().c_str());
}
