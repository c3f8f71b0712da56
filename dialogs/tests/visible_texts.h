// What a user reads in a window, for the tests of the editions: the texts of every visible
// window with a Chinese, Japanese or Korean character, and the captions their controls cut.
#pragma once

#include <algorithm>
#include <string>

#include "platform/afx/afxwin.h"
#include "platform/wnd/commctrl.h"
#include "platform/wnd/wnd.h"
#include "platform/wndcore.h"
#include "skin/skinbuttons.h"
#include "skin/skinstatic.h"

namespace visible_texts {

// Chinese, Japanese and Korean scripts, their punctuation and the full-width forms.
inline bool IsCjk(char16_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF);
}
inline bool HasCjk(const CString& t) {
  for (int i = 0; i < t.GetLength(); ++i) {
    if (IsCjk(t[i])) return true;
  }
  return false;
}

// Every item of a tree, folded branches included (unfolding them shows them).
inline void CollectTreeCjk(HWND tree, HTREEITEM first, int depth, std::string& out) {
  int n = 0;
  for (HTREEITEM it = first; it != nullptr && n < 5000 && depth < 32; ++n) {
    char16_t text[512] = {};
    TVITEMW item{};
    item.mask = TVIF_TEXT;
    item.hItem = it;
    item.pszText = text;
    item.cchTextMax = 511;
    SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    if (HasCjk(CString(text))) out += "tree item: " + CString(text).ToUtf8() + "\n";
    CollectTreeCjk(tree, reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, LPARAM(it))),
                   depth + 1, out);
    it = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, LPARAM(it)));
  }
}

// Every cell of a list view and the titles of its columns.
inline void CollectListCjk(HWND list, std::string& out) {
  int columns = 0;
  for (; columns < 64; ++columns) {
    char16_t title[256] = {};
    LVCOLUMNW c{};
    c.mask = LVCF_TEXT;
    c.pszText = title;
    c.cchTextMax = 255;
    if (!SendMessageW(list, LVM_GETCOLUMNW, WPARAM(columns), reinterpret_cast<LPARAM>(&c))) break;
    if (HasCjk(CString(title))) out += "column: " + CString(title).ToUtf8() + "\n";
  }
  const int rows = int(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int r = 0; r < rows && r < 5000; ++r) {
    for (int c = 0; c < std::max(columns, 1); ++c) {
      char16_t text[512] = {};
      LVITEMW item{};
      item.iSubItem = c;
      item.pszText = text;
      item.cchTextMax = 511;
      SendMessageW(list, LVM_GETITEMTEXTW, WPARAM(r), reinterpret_cast<LPARAM>(&item));
      if (HasCjk(CString(text))) out += "list cell: " + CString(text).ToUtf8() + "\n";
    }
  }
}

// Every visible window under (and including) the root with its text, every item of its trees
// and every cell of its lists.
inline void CollectCjk(HWND root, std::string& out) {
  if (root == nullptr || !::IsWindowVisible(root)) return;
  char16_t buf[1024] = {};
  GetWindowTextW(root, buf, 1023);
  if (HasCjk(CString(buf))) out += "window " + std::to_string(GetDlgCtrlID(root)) + ": " + CString(buf).ToUtf8() + "\n";
  const CString cls = GetWindowClassName(root);
  if (cls.CompareNoCase(WC_TREEVIEW) == 0)
    CollectTreeCjk(root, reinterpret_cast<HTREEITEM>(SendMessageW(root, TVM_GETNEXTITEM, TVGN_ROOT, 0)), 0, out);
  else if (cls.CompareNoCase(WC_LISTVIEW) == 0)
    CollectListCjk(root, out);
  for (HWND c = GetWindow(root, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) CollectCjk(c, out);
}

// The labels of a menu.
inline void CollectMenuCjk(HMENU menu, std::string& out) {
  if (menu == nullptr) return;
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count && i < 200; ++i) {
    char16_t buf[512] = {};
    GetMenuStringW(menu, UINT(i), buf, 511, MF_BYPOSITION);
    if (HasCjk(CString(buf))) out += "menu item: " + CString(buf).ToUtf8() + "\n";
  }
}

// Every visible single-line caption under the root that is wider, in the control's own font,
// than the control: such a caption is cut ("By modification t…").
inline void CollectCutCaptions(HWND root, HWND top, std::string& out) {
  if (root == nullptr || !::IsWindowVisible(root)) return;
  if (root != top) {
    char16_t buf[1024] = {};
    const int n = GetWindowTextW(root, buf, 1023);
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(root, WM_GETFONT, 0, 0));
    CWnd* w = CWnd::FromHandle(root);
    // A skinned button keeps 8 pixels clear at its right edge and centres the caption, beside
    // its icon when it has one.
    int margin = 0;
    if (auto* b = dynamic_cast<CSkinButton*>(w)) {
      if (b->m_pFont) font = HFONT(b->m_pFont->GetSafeHandle());
      margin = 16 + (b->m_hIcon ? b->m_iconSize + b->m_iconSize / 8 : 0);
    }
    if (auto* t = dynamic_cast<CTransparentStatic*>(w); t && t->m_pFont) font = HFONT(t->m_pFont->GetSafeHandle());
    // A control without a font of its own draws with the font a new device context has.
    if (n > 0 && std::u16string(buf).find(u'\n') == std::u16string::npos) {
      RECT r{};
      GetClientRect(root, &r);
      HDC dc = CreateCompatibleDC(nullptr);
      if (font != nullptr) SelectObject(dc, font);
      SIZE z{};
      GetTextExtentPoint32W(dc, buf, n, &z);
      DeleteDC(dc);
      // Check boxes and radio buttons draw their box left of the text.
      const LONG_PTR style = GetWindowLongPtrW(root, GWL_STYLE);
      const int type = int(style & 0xF);
      const int box = (type == BS_AUTOCHECKBOX || type == BS_CHECKBOX || type == BS_AUTORADIOBUTTON ||
                       type == BS_RADIOBUTTON) && !(style & BS_OWNERDRAW) ? 16 : 0;
      if (z.cx + box + margin > r.right - r.left)
        out += CString(buf).ToUtf8() + " (" + std::to_string(z.cx + box + margin) + " > " +
               std::to_string(r.right - r.left) + ")\n";
    }
  }
  for (HWND c = GetWindow(root, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) CollectCutCaptions(c, top, out);
}

}  // namespace visible_texts
