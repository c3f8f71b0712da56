// The drawn buttons that render through a memory DC: the nine-grid push button (CSkinButton),
// the text link (CHyperlinkButton) and the check box / radio button (CSkinCRButton).
#include <algorithm>

#include "platform/afx/afxmsg.h"
#include "platform/paint/resstore.h"
#include "skin/skinbuttons.h"

namespace {

// The memory DC of a control at its client size, with a font and a transparent background.
bool PrepareControlDc(CWnd* wnd, CBitmapDC& mem, HFONT font) {
  RECT rc{};
  wnd->GetClientRect(&rc);
  if (!mem.Create(rc.right, rc.bottom)) return false;
  // An explicit font wins, then the window's WM_GETFONT font; with neither, the DC keeps its
  // default font.
  if (!font) font = reinterpret_cast<HFONT>(wnd->SendMessage(WM_GETFONT));
  if (font) ::SelectObject(mem.m_hDC, font);
  mem.SetBkMode(TRANSPARENT);
  return true;
}

// The skin under the control, or the dialog colour where the parent is not skinned.
void Underlay(CBitmapDC& mem, CWnd* wnd) {
  if (CopyParentBackground(&mem, wnd)) return;
  mem.FillSolidRect(0, 0, mem.Width(), mem.Height(), GetSysColor(COLOR_BTNFACE));
}

// The whole memory DC is copied to the item DC at its origin, covering everything drawn there.
void BlitToItem(const DRAWITEMSTRUCT* dis, CBitmapDC& mem) {
  ::BitBlt(dis->hDC, 0, 0, mem.Width(), mem.Height(), mem.m_hDC, 0, 0, SRCCOPY);
}

// The disabled caption colour shared by links and check buttons; CSkinButton uses its own
// m_disabledColor.
constexpr COLORREF kDisabledText = RGB(172, 168, 153);

}  // namespace

// ---- CSkinButton ----

BEGIN_MESSAGE_MAP(CSkinButton, CSkinHoverButton)
ON_WM_SIZE()
END_MESSAGE_MAP()

CSkinButton::~CSkinButton() {
  m_mem.Release();  // the caption font may be selected into it
  delete m_pFont;
  if (m_hIcon) DestroyIcon(m_hIcon);
}

void CSkinButton::PreSubclassWindow() {
  ModifyStyle(0, BS_OWNERDRAW | WS_CLIPSIBLINGS);
  // A subclassed window gets a default set of five resource pictures, passed in the order normal,
  // hover, down, disabled, focus.
  if (m_hWnd) SetBitmaps(157, 158, 155, 154, 156);
  CButton::PreSubclassWindow();
}

bool CSkinButton::SetBitmaps(UINT normal, UINT hover, UINT down, UINT disabled, UINT focus) {
  RECT rc{};
  // Before the window exists rc stays empty and the pictures are stretched to zero size;
  // PrepareStateImages stretches them again at paint time.
  if (m_hWnd) GetClientRect(&rc);
  const UINT ids[5] = {normal, hover, down, disabled, focus};
  bool ok = true;
  for (int i = 0; i < 5; ++i) {
    // Each load and stretch runs even after a failure; ok only records it.
    ok = m_pictures[i].SetBitmapResource(ids[i]) && ok;
    ok = m_pictures[i].Stretch(rc.right, rc.bottom) && ok;
  }
  m_keyColor = RGB(255, 0, 255);
  // Clearing m_bPrepared makes the next DrawItem re-render the pictures and rebuild the window
  // region.
  m_bPrepared = 0;
  return ok;
}

BOOL CSkinButton::SetIcon(UINT iconId, int size) {
  // The old icon goes first; a failed load leaves no icon and keeps the previous m_iconSize.
  if (m_hIcon) DestroyIcon(m_hIcon);
  m_hIcon = static_cast<HICON>(LoadImageW(nullptr, ResourceIdName(iconId), IMAGE_ICON, size, size, 0));
  if (!m_hIcon) return FALSE;
  m_iconSize = size;
  m_bPrepared = 0;
  return TRUE;
}

bool CSkinButton::PrepareStateImages() {
  RECT rc{};
  GetClientRect(&rc);
  bool ok = true;
  // Only normal, hover and down decide success; the disabled and focus stretch results below are
  // ignored.
  for (int i = kPicNormal; i <= kPicDown; ++i) ok = m_pictures[i].Stretch(rc.right, rc.bottom) && ok;
  // The optional pictures are rendered whenever they are loaded, so a button whose pictures were
  // set before it had a size still shows its disabled and focus looks.
  for (int i = kPicDisabled; i <= kPicFocus; ++i) {
    if (!m_pictures[i].m_source.m_bEmpty) m_pictures[i].Stretch(rc.right, rc.bottom);
  }
  // On failure m_bPrepared stays 0, so DrawItem paints nothing and tries again on the next paint.
  if (!ok) return false;
  // The region is cut from the stretched normal picture, so it follows the current size.
  if (HRGN rgn = CreateRegionFromBitmap(m_pictures[kPicNormal].m_target, m_keyColor)) ::SetWindowRgn(m_hWnd, rgn, TRUE);
  m_bPrepared = 1;
  return true;
}

bool CSkinButton::PrepareMemoryDC() {
  m_bMemReady = PrepareControlDc(this, m_mem, m_pFont ? HFONT(*m_pFont) : nullptr) ? 1 : 0;
  return m_bMemReady != 0;
}

// Icon, an s/8 gap and caption are centred together, then moved s/8 left, but never closer than 5
// to the edge. With w=100, cx=40, s=16: (100-58)/2-2 = 19, so the caption starts at 37. With w=50
// the formula gives -6 and 5 is used.
int CSkinButton::IconX(int w, int cx, int s) { return std::max(5, (w - (cx + s + s / 8)) / 2 - s / 8); }

int CSkinButton::WidthForCaption(int least) const {
  CString text;
  GetWindowText(text);
  if (text.IsEmpty()) return least;
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT font = m_pFont ? HFONT(*m_pFont) : reinterpret_cast<HFONT>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0));
  if (font) SelectObject(dc, font);
  SIZE ext{};
  GetTextExtentPoint32W(dc, text.GetString(), text.GetLength(), &ext);
  DeleteDC(dc);
  // DrawItem keeps 8 pixels clear at the right edge; a centred caption as many on the left.
  int w = std::max(least, int(ext.cx) + 16);
  // With an icon, the width grows one pixel at a time until the caption ends at most 8 pixels from
  // the right. For a 40-pixel caption, a 16-pixel icon and least 0: start at 56; IconX stays 5, so
  // the caption ends at 63, and w stops at 71, where 63 no longer exceeds 63.
  if (m_hIcon) {
    const int s = m_iconSize;
    while (IconX(w, ext.cx, s) + s + s / 8 + ext.cx > w - 8) ++w;
  }
  return w;
}

void CSkinButton::OnSize(UINT, int, int) {
  // Default runs first; then both caches are marked stale so the next DrawItem rebuilds pictures,
  // region and memory DC at the new size.
  Default();
  m_bMemReady = 0;
  m_bPrepared = 0;
}

void CSkinButton::DrawItem(DRAWITEMSTRUCT* dis) {
  if (!dis) return;
  // Pictures are prepared before the memory DC; either failing skips this paint.
  if (!m_bPrepared && !PrepareStateImages()) return;
  if (!m_bMemReady && !PrepareMemoryDC()) return;
  const int W = m_mem.Width(), H = m_mem.Height();
  SkinButtonState st;
  st.heldDown = m_bHeldDown != 0;
  st.hover = m_bHover != 0;
  st.itemState = dis->itemState;
  // Availability is judged on the stretched targets, so a disabled or focus picture that was never
  // rendered counts as missing.
  st.haveDisabled = !m_pictures[kPicDisabled].m_bTargetEmpty;
  st.haveFocus = !m_pictures[kPicFocus].m_bTargetEmpty;
  CStretchDC& pic = m_pictures[ChooseSkinPicture(st)];
  Underlay(m_mem, this);
  m_mem.TransparentBlt(0, 0, W, H, &pic, 0, 0, W, H, m_keyColor);
  CString text;
  GetWindowText(text);
  const SIZE ext = m_mem.GetTextExtent(text);
  const bool pressed = (dis->itemState & ODS_SELECTED) != 0;
  // Without an icon the caption is centred: W 80 and a 50-pixel caption give x 15.
  int x = (W - ext.cx) / 2;
  if (m_hIcon) {
    const int s = m_iconSize;
    const int ix = IconX(W, ext.cx, s);
    // The icon is centred vertically one pixel low, and a press moves it one more pixel right and
    // down.
    DrawIconEx(m_mem.m_hDC, ix + (pressed ? 1 : 0), (H - s) / 2 + 1 + (pressed ? 1 : 0), m_hIcon, s, s, 0, nullptr,
               DI_NORMAL);
    x = ix + s + s / 8;
  }
  if (!text.IsEmpty()) {
    // A set m_captionX overrides the computed start; the right edge keeps 8 pixels clear, and long
    // captions end in an ellipsis.
    RECT r{m_captionX != -1 ? m_captionX : x, (H - ext.cy) / 2, W - 8, 0};
    r.bottom = r.top + ext.cy;
    m_mem.SetTextColor((dis->itemState & ODS_DISABLED) ? m_disabledColor : m_captionColor);
    m_mem.DrawText(text, &r, DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
  }
  if (dis->itemState & ODS_FOCUS) DrawSkinFocus(m_mem.m_hDC, RECT{0, 0, W, H});
  BlitToItem(dis, m_mem);
}

// ---- CHyperlinkButton ----

BEGIN_MESSAGE_MAP(CHyperlinkButton, CSkinHoverButton)
ON_WM_SETCURSOR()
ON_WM_SIZE()
END_MESSAGE_MAP()

CHyperlinkButton::CHyperlinkButton() : CSkinHoverButton(false) { m_hHand = LoadCursorW(nullptr, IDC_HAND); }

CHyperlinkButton::~CHyperlinkButton() {
  // The memory DC is released before the owned font it may hold is deleted.
  m_mem.Release();
  delete m_pFont;
}

void CHyperlinkButton::PreSubclassWindow() {
  ModifyStyle(0, BS_OWNERDRAW | WS_CLIPSIBLINGS);
  // A copy of the window's font is kept for drawing when no m_pFont is set; it is made only when
  // GetObjectW fills the whole LOGFONTW.
  if (auto f = reinterpret_cast<HFONT>(SendMessage(WM_GETFONT))) {
    LOGFONTW lf{};
    if (GetObjectW(f, sizeof lf, &lf) == int(sizeof lf)) m_windowFont.CreateFontIndirect(&lf);
  }
  CButton::PreSubclassWindow();
}

BOOL CHyperlinkButton::OnSetCursor(CWnd*, UINT, UINT) {
  ::SetCursor(m_hHand);
  return TRUE;
}

void CHyperlinkButton::OnSize(UINT, int, int) {
  Default();
  m_bMemReady = 0;
}

void CHyperlinkButton::DrawItem(DRAWITEMSTRUCT* dis) {
  if (!dis) return;
  if (!m_bMemReady) {
    HFONT f = m_pFont ? HFONT(*m_pFont) : HFONT(m_windowFont);
    m_bMemReady = PrepareControlDc(this, m_mem, f) ? 1 : 0;
    if (!m_bMemReady) return;
  }
  Underlay(m_mem, this);
  CString text;
  GetWindowText(text);
  if (!text.IsEmpty()) {
    RECT r{0, 0, m_mem.Width(), m_mem.Height()};
    if (dis->itemState & ODS_DISABLED) {
      m_lastColor = kDisabledText;
    } else if (dis->itemState & ODS_SELECTED) {
      OffsetRect(&r, 1, 1);  // the colour stays as the last drawing left it
    } else {
      // Normal drawing records the hover or normal colour, so a press right after hovering keeps
      // the hover colour and only shifts the text one pixel.
      m_lastColor = m_bHover ? m_hoverColor : m_normalColor;
    }
    m_mem.SetTextColor(m_lastColor);
    m_mem.DrawText(text, &r, DT_VCENTER | DT_SINGLELINE);
  }
  if (dis->itemState & ODS_FOCUS) DrawSkinFocus(m_mem.m_hDC, RECT{0, 0, m_mem.Width(), m_mem.Height()});
  BlitToItem(dis, m_mem);
}

// ---- CSkinCRButton ----

BEGIN_MESSAGE_MAP(CSkinCRButton, CSkinHoverButton)
ON_MESSAGE(BM_SETCHECK, OnSetCheck)
ON_MESSAGE(BM_GETCHECK, OnGetCheck)
ON_MESSAGE(WM_SKIN_RADIO_UNCHECK, OnRadioUncheck)
ON_MESSAGE(WM_GETDLGCODE, OnGetDlgCode)
ON_MESSAGE(BM_CLICK, OnClick)
ON_WM_LBUTTONUP()
ON_WM_LBUTTONDBLCLK()
ON_WM_KEYDOWN()
ON_WM_SIZE()
END_MESSAGE_MAP()

CSkinCRButton::~CSkinCRButton() {
  m_mem.Release();
  delete m_pFont;
}

void CSkinCRButton::PreSubclassWindow() {
  const DWORD style = GetStyle();
  // The kind is read before BS_OWNERDRAW is added, because its bits overlap the button-type bits
  // tested here; the check-box test comes first.
  if ((style & BS_AUTOCHECKBOX) == BS_AUTOCHECKBOX) m_kind = kCheckBox;
  else if ((style & BS_AUTORADIOBUTTON) == BS_AUTORADIOBUTTON) m_kind = kRadio;
  else m_kind = kPlain;
  ModifyStyle(0, BS_OWNERDRAW | WS_CLIPSIBLINGS);
  if (m_kind == kCheckBox) SetCheckBitmaps(172, 173);
  else if (m_kind == kRadio) SetCheckBitmaps(176, 177);
  CButton::PreSubclassWindow();
}

bool CSkinCRButton::SetCheckBitmaps(UINT uncheckedId, UINT checkedId) {
  // Check pictures use black as the key colour, replacing the magenta default.
  m_keyColor = RGB(0, 0, 0);
  bool ok = true;
  // The same picture fills all five state slots, so only the check state changes the look.
  for (int i = 0; i < 5; ++i) {
    ok = m_unchecked[i].LoadFromResource(uncheckedId) && ok;
    ok = m_checked[i].LoadFromResource(checkedId) && ok;
  }
  return ok;
}

LRESULT CSkinCRButton::OnSetCheck(WPARAM state, LPARAM) {
  // A plain button never becomes checked, and any nonzero state, indeterminate included, stores 1.
  m_check = (m_kind != kPlain && state != 0) ? 1 : 0;
  if (m_kind == kRadio && m_check) {
    HWND dlg = ::GetParent(m_hWnd);
    // The walk of the group comes back to this button; the bound keeps a broken tree finite.
    HWND o = ::GetNextDlgGroupItem(dlg, m_hWnd, FALSE);
    for (int guard = 0; o && o != m_hWnd && guard < 10000; ++guard) {
      // The message is sent, so the other radios are unchecked before this call returns.
      SendMessageW(o, WM_SKIN_RADIO_UNCHECK, 0, 0);
      o = ::GetNextDlgGroupItem(dlg, o, FALSE);
    }
  }
  Invalidate(TRUE);
  return 0;
}

LRESULT CSkinCRButton::OnGetCheck(WPARAM, LPARAM) { return m_check; }

LRESULT CSkinCRButton::OnRadioUncheck(WPARAM, LPARAM) {
  // Only a checked radio reacts; check boxes ignore the group message.
  if (m_kind == kRadio && m_check) {
    m_check = 0;
    Invalidate(TRUE);
  }
  return 0;
}

void CSkinCRButton::Toggle() {
  // A check box flips; a radio always becomes checked, so clicking a checked radio keeps it
  // checked; a plain button does nothing.
  if (m_kind == kCheckBox) SendMessage(BM_SETCHECK, m_check ? 0 : 1);
  else if (m_kind == kRadio) SendMessage(BM_SETCHECK, 1);
}

void CSkinCRButton::OnLButtonUp(UINT, CPoint pt) {
  RECT rc{};
  GetClientRect(&rc);
  // Releasing outside the client area, after dragging off, does not toggle.
  if (PtInRect(&rc, pt)) Toggle();
  Default();
}

// The double-click becomes a button-down, so the next button-up toggles again; the base
// double-click handling is skipped.
void CSkinCRButton::OnLButtonDblClk(UINT flags, CPoint pt) {
  // A quick second click is a second click.
  SendMessage(WM_LBUTTONDOWN, flags, MAKELPARAM(pt.x, pt.y));
}

LRESULT CSkinCRButton::OnGetDlgCode(WPARAM, LPARAM msg) {
  if (m_kind == kPlain) return Default();
  LRESULT code = DLGC_BUTTON | (m_kind == kRadio ? DLGC_RADIOBUTTON : 0);
  const auto* m = reinterpret_cast<const MSG*>(msg);
  // Return is claimed only when the pending message is its key-down, so that key reaches OnKeyDown
  // instead of the dialog.
  if (m && m->message == WM_KEYDOWN && m->wParam == VK_RETURN) code |= DLGC_WANTALLKEYS;
  return code;
}

LRESULT CSkinCRButton::OnClick(WPARAM, LPARAM) {
  if (!IsWindowEnabled()) return 0;
  Toggle();
  return Default();
}

void CSkinCRButton::OnKeyDown(UINT key, UINT, UINT) {
  // Space toggles on key-down. Return on a check box or radio goes through BM_CLICK, which toggles
  // in OnClick, and skips Default.
  if (key == VK_SPACE) Toggle();
  if (key == VK_RETURN && m_kind != kPlain) {
    SendMessage(BM_CLICK);
    return;
  }
  Default();
}

void CSkinCRButton::OnSize(UINT, int, int) {
  Default();
  m_bMemReady = 0;
}

void CSkinCRButton::DrawItem(DRAWITEMSTRUCT* dis) {
  if (!dis) return;
  // The state is read back through BM_GETCHECK, which OnGetCheck answers from m_check.
  const bool checked = SendMessage(BM_GETCHECK) == 1;
  if (!m_bMemReady) {
    m_bMemReady = PrepareControlDc(this, m_mem, nullptr) ? 1 : 0;
    if (!m_bMemReady) return;
  }
  Underlay(m_mem, this);
  CBitmapDC* set = checked ? m_checked : m_unchecked;
  SkinButtonState st;
  st.hover = m_bHover != 0;
  st.itemState = dis->itemState;
  st.haveDisabled = !set[kPicDisabled].m_bEmpty;
  st.haveFocus = !set[kPicFocus].m_bEmpty;
  CBitmapDC& pic = set[ChooseSkinPicture(st)];
  const int H = m_mem.Height();
  if (!pic.m_bEmpty) {
    // Both sets are placed using the height of the unchecked normal picture, so checked and
    // unchecked pictures share one vertical position.
    m_mem.TransparentBlt(0, (H - m_unchecked[kPicNormal].Height()) / 2, pic.Width(), pic.Height(), &pic, 0, 0,
                         pic.Width(), pic.Height(), m_keyColor);
  }
  CString text;
  GetWindowText(text);
  if (!text.IsEmpty()) {
    const SIZE ext = m_mem.GetTextExtent(text);  // in the window's font
    // The caption starts at m_captionX, 17 by default, and its box is exactly the measured extent
    // wide.
    RECT r{m_captionX, (H - ext.cy) / 2, m_captionX + ext.cx, 0};
    r.bottom = r.top + ext.cy;
    m_mem.SetTextColor((dis->itemState & ODS_DISABLED) ? kDisabledText : m_captionColor);
    ScopedSelect font(m_mem.m_hDC, m_pFont ? m_pFont->m_hObject : nullptr);
    m_mem.DrawText(text, &r, DT_VCENTER | DT_SINGLELINE);
  }
  if (dis->itemState & ODS_FOCUS) DrawSkinFocus(m_mem.m_hDC, RECT{0, 0, m_mem.Width(), m_mem.Height()});
  BlitToItem(dis, m_mem);
}
