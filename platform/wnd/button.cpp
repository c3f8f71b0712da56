// The "Button" control: push, default push, check box, radio button, group box and owner-drawn
// buttons, with mouse capture while pressed, the space bar, and BN_CLICKED to the parent. Its
// state lives in the window's own data.
#include <cmath>

#include "platform/paint/gdi.h"
#include "platform/wnd/controls.h"
#include "platform/wnd/dialog.h"
#include "platform/wnd/wndobj.h"

namespace {

// Per-window state of one button. `check` holds the BST_ value, which BM_SETCHECK keeps within
// 0..2. `pushed` only sets how the button is drawn, and the space bar or BM_SETSTATE can set it
// without the mouse. `tracking` means a mouse press is under way, and only a button-up or a loss
// of capture ends it.
struct ButtonState : WindowData {
  WPARAM check = BST_UNCHECKED;
  bool pushed = false;    // drawn pressed
  bool tracking = false;  // the mouse went down on it
  bool focus = false;
  HFONT font = nullptr;
};

// ButtonProc holds the returned pointer for the whole message, so the state stays reachable while
// handlers send further messages.
std::shared_ptr<ButtonState> State(HWND h) { return EnsureWindowData<ButtonState>(h); }

DWORD Kind(HWND h) { return StyleOf(h) & BS_TYPEMASK; }

// The control ID goes in the low word and the code in the high word of wParam, with the button's
// handle as lParam. A button without a parent sends nothing.
void Notify(HWND h, WORD code) {
  HWND p = GetParent(h);
  if (p) SendMessageW(p, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(h), code), reinterpret_cast<LPARAM>(h));
}

// The automatic kinds change their check through BM_SETCHECK, which also repaints, before
// BN_CLICKED goes out. A parent that reads BM_GETCHECK in its handler therefore sees the new
// state. Plain check boxes, radio buttons and push buttons only notify.
void Click(HWND h) {
  const DWORD k = Kind(h);
  if (k == BS_AUTOCHECKBOX) {
    SendMessageW(h, BM_SETCHECK, State(h)->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
  } else if (k == BS_AUTO3STATE) {
    // Cycles 0 → 1 → 2 → 0: unchecked, checked, indeterminate, then unchecked again.
    SendMessageW(h, BM_SETCHECK, (State(h)->check + 1) % 3, 0);
  } else if (k == BS_AUTORADIOBUTTON) {
    // The other automatic radio buttons of the group go off.
    HWND dlg = GetParent(h);
    SendMessageW(h, BM_SETCHECK, BST_CHECKED, 0);
    // Walks the dialog group from this button until it wraps back to `h` or runs out. Only other
    // automatic radio buttons are cleared; plain BS_RADIOBUTTON members keep their check.
    for (HWND o = GetNextDlgGroupItem(dlg, h, FALSE); o && o != h; o = GetNextDlgGroupItem(dlg, o, FALSE)) {
      if (GetWindowClassName(o).CompareNoCase(WC_BUTTON) == 0 && Kind(o) == BS_AUTORADIOBUTTON) {
        SendMessageW(o, BM_SETCHECK, BST_UNCHECKED, 0);
      }
    }
  }
  Notify(h, BN_CLICKED);
}

// Push buttons ask the parent with WM_CTLCOLORBTN, all other kinds with WM_CTLCOLORSTATIC. The
// reply may be null, and the fills that use it skip drawing then.
HBRUSH ParentBrush(HWND h, HDC dc) {
  HWND p = GetParent(h);
  const UINT msg = (Kind(h) == BS_PUSHBUTTON || Kind(h) == BS_DEFPUSHBUTTON) ? WM_CTLCOLORBTN : WM_CTLCOLORSTATIC;
  if (!p) return GetSysColorBrush(COLOR_BTNFACE);
  return reinterpret_cast<HBRUSH>(SendMessageW(p, msg, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(h)));
}

void DrawButton(HWND h, HDC dc) {
  // A copy, so that nothing the parent does in WM_DRAWITEM or WM_CTLCOLOR* changes what this paint
  // shows.
  const ButtonState st = *State(h);
  const DWORD style = StyleOf(h);
  const DWORD k = style & BS_TYPEMASK;
  const bool enabled = !(style & WS_DISABLED);
  RECT rc{};
  GetClientRect(h, &rc);
  // Owner-drawn buttons hand all of their drawing to the parent. With no parent nothing is drawn,
  // and no font has been selected yet, so none needs restoring.
  if (k == BS_OWNERDRAW) {
    DRAWITEMSTRUCT dis{};
    dis.CtlType = ODT_BUTTON;
    dis.CtlID = UINT(GetDlgCtrlID(h));
    dis.itemAction = ODA_DRAWENTIRE;
    dis.itemState = (st.pushed ? ODS_SELECTED : 0) | (st.focus ? ODS_FOCUS : 0) | (enabled ? 0 : ODS_DISABLED);
    dis.hwndItem = h;
    dis.hDC = dc;
    dis.rcItem = rc;
    if (HWND p = GetParent(h)) SendMessageW(p, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
    return;
  }
  HFONT font = st.font ? st.font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  HGDIOBJ oldFont = SelectObject(dc, font);
  HBRUSH bg = ParentBrush(h, dc);
  CString text = GetWindowTextString(h);
  // Runs after ParentBrush, so an enabled button's text takes the colour that the parent's
  // WM_CTLCOLOR handler set on the DC.
  const COLORREF textColour = enabled ? GetTextColor(dc) : GetSysColor(COLOR_GRAYTEXT);
  SetBkMode(dc, TRANSPARENT);
  if (k == BS_PUSHBUTTON || k == BS_DEFPUSHBUTTON) {
    FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
    RECT r = rc;
    // The default button, and the focused one, get a 1-pixel dark frame, and the bevel is drawn
    // inside it. For a 75×23 client area the bevel then spans 1,1 to 74,22.
    if (k == BS_DEFPUSHBUTTON || st.focus) {
      FrameRect(dc, &r, GetSysColorBrush(COLOR_3DDKSHADOW));
      InflateRect(&r, -1, -1);
    }
    const COLORREF hi = GetSysColor(COLOR_BTNHIGHLIGHT), sh = GetSysColor(COLOR_BTNSHADOW);
    // Four 1-pixel strips along the top, left, bottom and right edges. Raised means highlight on
    // the top and left and shadow on the bottom and right; pressed swaps the two.
    RECT t{r.left, r.top, r.right, r.top + 1}, l{r.left, r.top, r.left + 1, r.bottom};
    RECT b{r.left, r.bottom - 1, r.right, r.bottom}, rr{r.right - 1, r.top, r.right, r.bottom};
    FillSolidRectDc(dc, &t, st.pushed ? sh : hi);
    FillSolidRectDc(dc, &l, st.pushed ? sh : hi);
    FillSolidRectDc(dc, &b, st.pushed ? hi : sh);
    FillSolidRectDc(dc, &rr, st.pushed ? hi : sh);
    RECT tr = rc;
    // Pressed text moves one pixel right and down, so the face looks sunk.
    if (st.pushed) OffsetRect(&tr, 1, 1);
    SetTextColor(dc, enabled ? GetSysColor(COLOR_BTNTEXT) : GetSysColor(COLOR_GRAYTEXT));
    DrawTextW(dc, text.GetString(), text.GetLength(), &tr, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    if (st.focus) {
      // The dark outline alone also marks the default button: the dotted line inside tells
      // which button has the keys when the default is another one.
      RECT f = rc;
      InflateRect(&f, -4, -4);
      // Skipped when the inset rectangle is empty, which happens when the button is 8 pixels or
      // less in either direction.
      if (f.right > f.left && f.bottom > f.top) DrawFocusRect(dc, &f);
    }
  } else if (k == BS_GROUPBOX) {
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    RECT frame = rc;
    // The frame starts half a line down, so its top edge runs through the middle of the caption.
    frame.top += tm.tmHeight / 2;
    FrameRect(dc, &frame, GetSysColorBrush(COLOR_BTNSHADOW));
    if (!text.IsEmpty()) {
      SIZE sz{};
      GetTextExtentPoint32W(dc, text.GetString(), text.GetLength(), &sz);
      // The strip from x = 8 to 8 + width + 4 is filled with the parent's brush to hide the frame
      // line. The text at x = 10 leaves 2 pixels clear on each side.
      RECT tr{8, 0, 8 + sz.cx + 4, tm.tmHeight};
      if (bg) FillRect(dc, &tr, bg);
      SetTextColor(dc, textColour);
      TextOutW(dc, 10, 0, text.GetString(), text.GetLength());
    }
  } else {
    if (bg) FillRect(dc, &rc, bg);
    const int box = 13;
    // Centres the 13-pixel box vertically. A client height of 20 gives y = 3.
    const int y = (rc.bottom - box) / 2;
    const bool radio = k == BS_RADIOBUTTON || k == BS_AUTORADIOBUTTON;
    if (radio) {
      // A disc row by row: the outline ring, the face, and the dot when checked.
      auto disc = [&](double radius, COLORREF c) {
        // Each row spans centre ± √(r² − dy²), rounded. For radius 6.2 the top row (dy = −6) gives
        // half ≈ 1.56, which fills x = 4 through 8. The discs are drawn largest first, so each
        // later one paints over the middle of the one before.
        const double centre = (box - 1) / 2.0;
        for (int row = 0; row < box; ++row) {
          const double dy = row - centre;
          if (dy * dy > radius * radius) continue;
          const double half = std::sqrt(radius * radius - dy * dy);
          RECT r{LONG(std::lround(centre - half)), y + row, LONG(std::lround(centre + half)) + 1, y + row + 1};
          FillSolidRectDc(dc, &r, c);
        }
      };
      disc(6.2, GetSysColor(COLOR_BTNSHADOW));
      disc(5.2, GetSysColor(COLOR_WINDOW));
      if (st.check) disc(2.2, GetSysColor(COLOR_WINDOWTEXT));
    } else {
      RECT br{0, y, box, y + box};
      FillRect(dc, &br, GetSysColorBrush(COLOR_WINDOW));
      FrameRect(dc, &br, GetSysColorBrush(COLOR_BTNSHADOW));
      if (st.check) {
        RECT m = br;
        // The mark is the box inset by 3 pixels on each side, a 7×7 square. It is grey for
        // indeterminate.
        InflateRect(&m, -3, -3);
        FillSolidRectDc(dc, &m, st.check == BST_INDETERMINATE ? GetSysColor(COLOR_GRAYTEXT) : GetSysColor(COLOR_WINDOWTEXT));
      }
    }
    RECT tr{box + 4, 0, rc.right, rc.bottom};
    SetTextColor(dc, textColour);
    DrawTextW(dc, text.GetString(), text.GetLength(), &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    if (st.focus) {
      SIZE sz{};
      GetTextExtentPoint32W(dc, text.GetString(), text.GetLength(), &sz);
      // Frames only the text's own extent, centred vertically and one pixel outside it, not the
      // whole area to the right of the box.
      RECT fr{tr.left - 1, (rc.bottom - sz.cy) / 2 - 1, tr.left + sz.cx + 1, (rc.bottom + sz.cy) / 2 + 1};
      FrameRect(dc, &fr, GetSysColorBrush(COLOR_BTNSHADOW));
    }
  }
  SelectObject(dc, oldFont);
}

// Invalidates without erasing; WM_ERASEBKGND is a no-op here in any case.
void Repaint(HWND h) { InvalidateRect(h, nullptr, FALSE); }

}  // namespace

LRESULT ButtonProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  const std::shared_ptr<ButtonState> st = State(h);
  ButtonState& s = *st;
  switch (msg) {
    case WM_GETDLGCODE: {
      const DWORD k = Kind(h);
      if (k == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      // Owner-drawn buttons count as non-default push buttons for the dialog manager.
      if (k == BS_PUSHBUTTON || k == BS_OWNERDRAW) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      if (k == BS_RADIOBUTTON || k == BS_AUTORADIOBUTTON) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      if (k == BS_GROUPBOX) return DLGC_STATIC;
      return DLGC_BUTTON;
    }
    case WM_NCHITTEST:
      // A group box is transparent to hit-testing, so clicks inside its frame do not stop at it.
      if (Kind(h) == BS_GROUPBOX) return HTTRANSPARENT;
      return DefWindowProcW(h, msg, w, l);
    case WM_SETFONT:
      // Only the handle is stored; the button never deletes the font. A non-zero lParam asks for a
      // repaint.
      s.font = reinterpret_cast<HFONT>(w);
      if (l) Repaint(h);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(s.font);
    case WM_SETTEXT: {
      LRESULT r = DefWindowProcW(h, msg, w, l);
      // Unlike Repaint, this invalidation also erases.
      InvalidateRect(h, nullptr, TRUE);
      return r;
    }
    case WM_ENABLE: Repaint(h); return 0;
    case WM_ERASEBKGND: return 1;  // the paint covers everything
    case WM_PAINT:
    case WM_PRINTCLIENT: {
      // A DC in wParam (WM_PRINTCLIENT, or a WM_PAINT given one) is drawn into directly, without
      // BeginPaint.
      if (w) {
        DrawButton(h, reinterpret_cast<HDC>(w));
        return 0;
      }
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      if (dc) DrawButton(h, dc);
      // EndPaint runs even when BeginPaint gave no DC.
      EndPaint(h, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:  // a quick second click is a second click
      if (Kind(h) == BS_GROUPBOX) return 0;
      // Focus is taken before capture; WM_SETFOCUS repaints and may send BN_SETFOCUS. With
      // BS_NOTIFY a double-click sends BN_DOUBLECLICKED now, and the following button-up still
      // sends BN_CLICKED.
      SetFocus(h);
      SetCapture(h);
      s.pushed = true, s.tracking = true;
      Repaint(h);
      if (msg == WM_LBUTTONDBLCLK && (StyleOf(h) & BS_NOTIFY)) Notify(h, BN_DOUBLECLICKED);
      return 0;
    case WM_MOUSEMOVE: {
      if (!s.tracking) return 0;
      RECT rc{};
      GetClientRect(h, &rc);
      const bool inside = PtInRect(&rc, POINT{GET_X_LPARAM(l), GET_Y_LPARAM(l)}) != 0;
      // The pressed look follows whether the pointer is inside, and the button repaints only when
      // that changes.
      if (inside != s.pushed) {
        s.pushed = inside;
        Repaint(h);
      }
      return 0;
    }
    case WM_LBUTTONUP: {
      if (!s.tracking) return 0;
      // The state is cleared before ReleaseCapture, so the WM_CAPTURECHANGED this causes finds
      // `tracking` false and does nothing. A release outside the client area gives no click.
      s.pushed = false, s.tracking = false;
      if (GetCapture() == h) ReleaseCapture();
      Repaint(h);
      RECT rc{};
      GetClientRect(h, &rc);
      if (PtInRect(&rc, POINT{GET_X_LPARAM(l), GET_Y_LPARAM(l)})) Click(h);
      return 0;
    }
    case WM_CAPTURECHANGED:
      // lParam names the window that gets capture. Losing capture to another window cancels the
      // press without a click.
      if (s.tracking && reinterpret_cast<HWND>(l) != h) {
        s.pushed = false, s.tracking = false;
        Repaint(h);
      }
      return 0;
    case WM_KEYDOWN:
      if (w == VK_SPACE) {
        // Key repeats only repaint again. The click waits for the key-up.
        s.pushed = true;
        Repaint(h);
      }
      return 0;
    case WM_KEYUP:
      // The click happens only if the button is still pushed. A focus loss in between, which
      // clears `pushed` unless the mouse holds it, cancels the press.
      if (w == VK_SPACE && s.pushed) {
        s.pushed = false;
        Repaint(h);
        Click(h);
      }
      return 0;
    case WM_SETFOCUS:
      s.focus = true;
      Repaint(h);
      if (StyleOf(h) & BS_NOTIFY) Notify(h, BN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      // Keeps `pushed` only for a mouse press still being tracked; a space-bar press ends here.
      s.focus = false, s.pushed = s.tracking && s.pushed;
      Repaint(h);
      if (StyleOf(h) & BS_NOTIFY) Notify(h, BN_KILLFOCUS);
      return 0;
    case BM_GETCHECK: return LRESULT(s.check);
    case BM_SETCHECK: {
      const DWORD k = Kind(h);
      WPARAM v = w;
      // Indeterminate is allowed only for three-state kinds, and any value above 2 becomes
      // checked, so w = 5 checks the box. BM_SETCHECK itself sends no notification.
      if (k != BS_3STATE && k != BS_AUTO3STATE && v == BST_INDETERMINATE) v = BST_CHECKED;
      if (v > BST_INDETERMINATE) v = BST_CHECKED;
      s.check = v;
      Repaint(h);
      return 0;
    }
    case BM_GETSTATE: return LRESULT(s.check | (s.pushed ? BST_PUSHED : 0) | (s.focus ? BST_FOCUS : 0));
    case BM_SETSTATE:
      // Changes only the look; `tracking` stays as it was, and no click follows.
      s.pushed = w != 0;
      Repaint(h);
      return 0;
    case BM_SETSTYLE:
      // Replaces only the BS_TYPEMASK bits of the style and keeps every other bit.
      SetWindowLongPtrW(h, GWL_STYLE, LONG_PTR((StyleOf(h) & ~BS_TYPEMASK) | (DWORD(w) & BS_TYPEMASK)));
      if (l) Repaint(h);
      return 0;
    case BM_CLICK:
      // Clicks at once, without drawing a press, and does nothing for a disabled button.
      if (IsWindowEnabled(h)) Click(h);
      return 0;
    default: return DefWindowProcW(h, msg, w, l);
  }
}
