// What a user reads in a window, for the tests of the editions: the texts of every visible
// window with a Chinese, Japanese or Korean character, and the captions their controls cut.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/afx/afxwin.h"
#include "platform/wnd/commctrl.h"
#include "platform/wnd/wnd.h"
#include "platform/wndcore.h"
#include "skin/skinbuttons.h"
#include "skin/skindialog.h"
#include "skin/skinfonts.h"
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

// One caption as its control draws it: the text, the width (or for a wrapping text, the height)
// it takes in the control's own font, and the room the control leaves it.
struct CaptionFit {
  int id = 0;
  std::string text;
  int need = 0;
  int room = 0;
  bool height = false;  // a wrapping text: need and room are heights
};

inline SIZE TextExtent(HFONT font, const CString& text) {
  HDC dc = CreateCompatibleDC(nullptr);
  if (font != nullptr) SelectObject(dc, font);
  SIZE z{};
  GetTextExtentPoint32W(dc, text.GetString(), text.GetLength(), &z);
  DeleteDC(dc);
  return z;
}

// The size a text takes when drawn wrapping into `width` pixels with the format's other flags.
inline RECT WrappedRect(HFONT font, const CString& text, int width, UINT format) {
  HDC dc = CreateCompatibleDC(nullptr);
  if (font != nullptr) SelectObject(dc, font);
  RECT r{0, 0, width, 0};
  DrawTextW(dc, text.GetString(), text.GetLength(), &r, (format & ~UINT(DT_VCENTER | DT_END_ELLIPSIS)) | DT_CALCRECT);
  DeleteDC(dc);
  return r;
}

// A text drawn in the given room, on one line or wrapping into the control's height.
inline CaptionFit FitText(int id, const CString& text, HFONT font, int room, int roomHeight, bool singleLine,
                          UINT format = DT_WORDBREAK | DT_EDITCONTROL) {
  CaptionFit f{id, text.ToUtf8(), 0, room, false};
  if (singleLine) {
    f.need = TextExtent(font, text).cx;
    return f;
  }
  const RECT r = WrappedRect(font, text, room, format);
  if (r.right - r.left > room) {  // a word longer than the line
    f.need = r.right - r.left;
    return f;
  }
  f.height = true;
  f.need = r.bottom - r.top;
  f.room = roomHeight;
  return f;
}

// How each kind of control draws its caption: the font it selects and the part of its client
// area the text may take (the skinned push button keeps 8 pixels clear at its right edge and
// centres the caption, beside its icon when it has one; the tab button writes 60 pixels in; check
// boxes and radio buttons start their text after the box). Returns false for a window without a
// caption of its own.
inline bool MeasureCaption(HWND h, CaptionFit& out) {
  CWnd* w = CWnd::FromHandle(h);
  RECT rc{};
  GetClientRect(h, &rc);
  const int W = rc.right - rc.left, H = rc.bottom - rc.top;
  const int id = GetDlgCtrlID(h);
  char16_t buf[1024] = {};
  GetWindowTextW(h, buf, 1023);
  const CString text(buf);
  HFONT windowFont = reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0));
  const auto single = [](const CString& t) { return t.Find(u'\n') < 0; };
  if (auto* b = dynamic_cast<CSkinButton*>(w)) {
    if (text.IsEmpty()) return false;
    const HFONT font = b->m_pFont ? HFONT(b->m_pFont->GetSafeHandle()) : windowFont;
    const int cx = TextExtent(font, text).cx;
    // Centred, the caption keeps 8 pixels each side (the right margin, and as much on the left).
    int room = W - 16;
    if (b->m_captionX != -1) {
      room = W - 8 - b->m_captionX;
    } else if (b->m_hIcon) {
      const int s = b->m_iconSize;
      room = W - 8 - (CSkinButton::IconX(W, cx, s) + s + s / 8);
    }
    out = CaptionFit{id, text.ToUtf8(), cx, room};
    return true;
  }
  if (dynamic_cast<CTabButton*>(w)) {
    if (text.IsEmpty()) return false;
    CFont font;
    CreateSkinFont(u"MenuNom", &font);
    out = FitText(id, text, HFONT(font.GetSafeHandle()), W - 60, H, true);
    return true;
  }
  if (dynamic_cast<CBmpButton*>(w)) {
    if (text.IsEmpty() || H <= 150) return false;  // no caption under a small picture
    CFont font;
    CreateSkinFont(u"MenuBtn", &font);
    out = FitText(id, text, HFONT(font.GetSafeHandle()), 138, 20, true);
    return true;
  }
  if (auto* l = dynamic_cast<CHyperlinkButton*>(w)) {
    if (text.IsEmpty()) return false;
    const HFONT font = l->m_pFont ? HFONT(l->m_pFont->GetSafeHandle()) : HFONT(l->m_windowFont.GetSafeHandle());
    out = FitText(id, text, font, W, H, true);
    return true;
  }
  if (auto* c = dynamic_cast<CSkinCRButton*>(w)) {
    if (text.IsEmpty()) return false;
    const HFONT font = c->m_pFont ? HFONT(c->m_pFont->GetSafeHandle()) : windowFont;
    out = FitText(id, text, font, W - c->m_captionX, H, true);
    return true;
  }
  if (auto* g = dynamic_cast<CSxGroupBox*>(w)) {
    // The frame takes the caption over on its first paint, padded with a blank each side, and
    // writes it from the margin to the frame's rounded corner.
    const CString caption = g->m_caption.IsEmpty() ? text : g->m_caption;
    if (caption.IsEmpty() || g->m_bCaptionHidden) return false;
    out = FitText(id, u" " + caption + u" ", HFONT(g->m_captionFont.GetSafeHandle()),
                  g->m_frame.right - g->m_frame.left - 2 * g->m_margin, H, true);
    out.text = caption.ToUtf8();
    return true;
  }
  if (auto* s = dynamic_cast<CTransparentStatic*>(w)) {
    const CString shown = s->m_text.IsEmpty() ? text : s->m_text;
    if (shown.IsEmpty()) return false;
    const HFONT font = s->m_pFont ? HFONT(s->m_pFont->GetSafeHandle()) : windowFont;
    const UINT format = s->TextFormat();
    out = FitText(id, shown, font, W, H, (format & DT_SINGLELINE) != 0 && single(shown), format);
    return true;
  }
  if (text.IsEmpty()) return false;
  const CString cls = GetWindowClassName(h);
  const LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
  // The platform's own controls draw in the stock GUI font when they were given none.
  const HFONT font = windowFont ? windowFont : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  if (cls.CompareNoCase(u"Button") == 0) {
    const int type = int(style & 0xF);
    if (type == BS_OWNERDRAW) return false;
    if (type == BS_GROUPBOX) out = FitText(id, text, font, W - 14, H, true);
    else if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) out = FitText(id, text, font, W - 4, H, true);
    else out = FitText(id, text, font, W - 17, H, true);  // the 13-pixel box and its gap
    return true;
  }
  if (cls.CompareNoCase(u"Static") == 0) {
    const DWORD type = DWORD(style & SS_TYPEMASK);
    if (type != SS_LEFT && type != SS_CENTER && type != SS_RIGHT && type != SS_LEFTNOWORDWRAP) return false;
    const bool oneLine = type == SS_LEFTNOWORDWRAP || (style & SS_CENTERIMAGE);
    out = FitText(id, text, font, W, H, oneLine && single(text), DT_WORDBREAK);
    return true;
  }
  return false;
}

// A skinned dialog's title, written in its title font from its left edge (after the icon) to
// the first of its caption buttons; reported as control 0.
inline bool MeasureTitle(HWND h, CaptionFit& out) {
  auto* d = dynamic_cast<CSkinDialogEx*>(CWnd::FromHandle(h));
  if (d == nullptr || d->m_title.IsEmpty()) return false;
  RECT rc{};
  GetClientRect(h, &rc);
  int right = rc.right - 8;
  for (CBmpButton* b : {&d->m_btnClose, &d->m_btnMax, &d->m_btnMin, &d->m_btnMenu}) {
    if (b->m_hWnd == nullptr || !::IsWindowVisible(b->m_hWnd)) continue;
    RECT br{};
    ::GetWindowRect(b->m_hWnd, &br);
    POINT tl{br.left, br.top};
    ::ScreenToClient(h, &tl);
    right = std::min(right, int(tl.x) - 4);
  }
  out = CaptionFit{0, d->m_title.ToUtf8(), TextExtent(HFONT(d->m_titleFont.GetSafeHandle()), d->m_title).cx,
                   right - d->m_titleX};
  return true;
}

// Every visible caption under the root, the root's title included, measured.
inline void MeasureCaptions(HWND root, HWND top, std::vector<CaptionFit>& out) {
  if (root == nullptr || !::IsWindowVisible(root)) return;
  CaptionFit f;
  if (root != top ? MeasureCaption(root, f) : MeasureTitle(root, f)) out.push_back(f);
  for (HWND c = GetWindow(root, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) MeasureCaptions(c, top, out);
}

inline std::string Describe(const CaptionFit& f) {
  return "control " + std::to_string(f.id) + " \"" + f.text + "\": " + (f.height ? "height " : "width ") +
         std::to_string(f.need) + " > " + std::to_string(f.room);
}

// Every visible caption under the root that its control cuts ("By modification t…"), a line each.
inline void CollectCutCaptions(HWND root, HWND top, std::string& out) {
  std::vector<CaptionFit> all;
  MeasureCaptions(root, top, all);
  for (const CaptionFit& f : all)
    if (f.need > f.room) out += Describe(f) + "\n";
}

}  // namespace visible_texts
