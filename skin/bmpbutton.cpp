// The picture rule, hover tracking, and the picture buttons sized to their pictures
// (CBmpButton, CTabButton).
#include "platform/afx/afxmsg.h"
#include "skin/skinbuttons.h"
#include "skin/skinfonts.h"

// Tests run in a fixed order and the first hit wins. With ODS_DISABLED|ODS_FOCUS, no disabled
// picture, no hover and a focus picture present, the focus picture is returned; a selected tab
// gets the down picture even when disabled.
SkinPicture ChooseSkinPicture(const SkinButtonState& s) {
  if (s.selected) return kPicDown;
  if ((s.itemState & ODS_DISABLED) && s.haveDisabled) return kPicDisabled;
  if (s.heldDown) return kPicDown;
  if (s.itemState & ODS_SELECTED) return kPicDown;
  if (s.hover) return kPicHover;
  if ((s.itemState & ODS_FOCUS) && s.haveFocus) return kPicFocus;
  return kPicNormal;
}

// ---- Hover tracking ----

BEGIN_MESSAGE_MAP(CSkinHoverButton, CButton)
ON_WM_ERASEBKGND()
ON_WM_MOUSEMOVE()
ON_WM_MOUSELEAVE()
END_MESSAGE_MAP()

void CSkinHoverButton::TrackHover() {
  // This runs once per entry: later moves return here until EndHover clears the flag, so the leave
  // request and the hover message are not repeated.
  if (m_bHover) return;
  m_bHover = 1;
  // TME_LEAVE asks for a single WM_MOUSELEAVE; once it arrives the request is gone, which is why
  // EndHover must clear m_bHover so the next move asks again.
  TRACKMOUSEEVENT tme{sizeof(TRACKMOUSEEVENT), TME_LEAVE, m_hWnd, 1};
  TrackMouseEvent(&tme);
  Invalidate(TRUE);
  if (m_notify) {
    // Entering is posted with 1, while EndHover sends leaving with 2.
    if (HWND parent = ::GetParent(m_hWnd)) PostMessageW(parent, WM_SKIN_BUTTON_HOVER, WPARAM(GetDlgCtrlID()), 1);
  }
}

void CSkinHoverButton::EndHover() {
  m_bHover = 0;
  Invalidate(FALSE);
  if (m_notify) {
    if (HWND parent = ::GetParent(m_hWnd)) SendMessageW(parent, WM_SKIN_BUTTON_HOVER, WPARAM(GetDlgCtrlID()), 2);
  }
}

void CSkinHoverButton::OnMouseMove(UINT, CPoint) {
  TrackHover();
  if (m_notify) ::SetCursor(LoadCursorW(nullptr, IDC_HAND));
  Default();
}

void CSkinHoverButton::OnMouseLeave() {
  EndHover();
  Default();
}

// Copies the skin under the button into dc, or fills with the dialog colour where there is no
// skinned parent, so key-coloured picture pixels show something sensible.
static void DrawUnderlay(HDC dc, HWND button, int w, int h) {
  if (CopyParentBackground(dc, button)) return;
  RECT r{0, 0, w, h};
  FillSolidRectDc(dc, &r, GetSysColor(COLOR_BTNFACE));
}

// ---- CBmpButton ----

void CBmpButton::PreSubclassWindow() {
  ModifyStyle(0, BS_OWNERDRAW | WS_CLIPSIBLINGS);
  CButton::PreSubclassWindow();
}

bool CBmpButton::SizeToPicture() {
  // With no normal picture, or before the window exists, nothing is resized and false is returned,
  // so loading before subclassing reports failure.
  if (m_pictures[kPicNormal].m_bEmpty || !m_hWnd) return false;
  return ::SetWindowPos(m_hWnd, nullptr, 0, 0, m_pictures[kPicNormal].Width(), m_pictures[kPicNormal].Height(),
                        SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE) != FALSE;
}

bool CBmpButton::LoadBitmaps(UINT normal, UINT hover, UINT down, UINT disabled) {
  // Each load runs even after an earlier one failed, because the call stands left of && ok; ok
  // ends false if any step failed.
  bool ok = m_pictures[kPicNormal].LoadFromResource(normal);
  ok = m_pictures[kPicHover].LoadFromResource(hover) && ok;
  ok = m_pictures[kPicDown].LoadFromResource(down) && ok;
  ok = m_pictures[kPicDisabled].LoadFromResource(disabled) && ok;
  ok = SizeToPicture() && ok;
  m_keyColor = RGB(255, 0, 255);
  if (!m_pictures[kPicNormal].m_bEmpty && m_hWnd) {
    // The region is cut from the normal picture only, leaving out its key-coloured pixels; once
    // SetWindowRgn succeeds the system owns the handle.
    if (HRGN rgn = CreateRegionFromBitmap(m_pictures[kPicNormal].m_bitmap, m_keyColor)) ::SetWindowRgn(m_hWnd, rgn, TRUE);
  }
  return ok;
}

// The normal image also fills the disabled and focus slots and the hover image the down slot, so a
// press looks like hover; unlike LoadBitmaps, no window region is set.
bool CBmpButton::SetSkinImages(const SkinImageData* normal, const SkinImageData* hover) {
  bool ok = m_pictures[kPicNormal].LoadFromImage(normal);
  ok = m_pictures[kPicDisabled].LoadFromImage(normal) && ok;
  ok = m_pictures[kPicFocus].LoadFromImage(normal) && ok;
  ok = m_pictures[kPicHover].LoadFromImage(hover) && ok;
  ok = m_pictures[kPicDown].LoadFromImage(hover) && ok;
  return SizeToPicture() && ok;
}

void CBmpButton::DrawItem(DRAWITEMSTRUCT* dis) {
  if (!dis) return;
  SkinButtonState st;
  st.hover = m_bHover != 0;
  st.itemState = dis->itemState;
  st.haveDisabled = !m_pictures[kPicDisabled].m_bEmpty;
  st.haveFocus = !m_pictures[kPicFocus].m_bEmpty;
  CBitmapDC* pic = &m_pictures[ChooseSkinPicture(st)];
  // An empty chosen slot falls back to the normal picture; if that is empty too, only the underlay
  // is drawn.
  if (pic->m_bEmpty) pic = &m_pictures[kPicNormal];
  const int w = dis->rcItem.right - dis->rcItem.left, h = dis->rcItem.bottom - dis->rcItem.top;
  DrawUnderlay(dis->hDC, m_hWnd, w, h);
  if (!pic->m_bEmpty) {
    ::TransparentBlt(dis->hDC, 0, 0, pic->Width(), pic->Height(), pic->m_hDC, 0, 0, pic->Width(), pic->Height(),
                     m_keyColor);
  }
  if (dis->itemState & ODS_FOCUS) DrawSkinFocus(dis->hDC, dis->rcItem);
  CString text;
  GetWindowText(text);
  // The caption is drawn only on buttons taller than 150 pixels: height 151 draws it, 150 does
  // not.
  if (text.IsEmpty() || h <= 150) return;
  CFont font;
  CreateSkinFont(u"MenuBtn", &font);
  ScopedSelect sel(dis->hDC, font.m_hObject);
  const int oldMode = ::SetBkMode(dis->hDC, TRANSPARENT);
  // The caption box is fixed at 138 by 20 pixels, starting 136 down, whatever the button's size.
  RECT r{0, 136, 138, 156};
  DrawTextW(dis->hDC, text.GetString(), text.GetLength(), &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
  ::SetBkMode(dis->hDC, oldMode);
}

// ---- CCaptionButton ----

BEGIN_MESSAGE_MAP(CCaptionButton, CBmpButton)
ON_MESSAGE(WM_GETDLGCODE, OnGetDlgCode)
ON_WM_SETFOCUS()
END_MESSAGE_MAP()

void CCaptionButton::OnSetFocus(CWnd* old) {
  // A click gave it the focus: handed back to where it was in this window, else to the dialog,
  // which gives it to a control of its own.
  HWND back = old ? old->m_hWnd : nullptr;
  // Focus goes to the parent when there was no previous window, it was this button, it was
  // destroyed, or it sits under another top-level window.
  if (!back || back == m_hWnd || !::IsWindow(back) || GetAncestor(back, GA_ROOT) != GetAncestor(m_hWnd, GA_ROOT)) {
    back = ::GetParent(m_hWnd);
  }
  if (back) ::SetFocus(back);
}

// ---- CTabButton ----

bool CTabButton::SetSkinImages(const SkinImageData* normal, const SkinImageData* hover, const SkinImageData* selected) {
  // Any missing image fails before a slot is touched.
  if (!normal || !hover || !selected) return false;
  bool ok = m_pictures[kPicNormal].LoadFromImage(normal);
  ok = m_pictures[kPicDisabled].LoadFromImage(normal) && ok;
  ok = m_pictures[kPicFocus].LoadFromImage(normal) && ok;
  ok = m_pictures[kPicHover].LoadFromImage(hover) && ok;
  // The selected image fills the down slot, so a selected tab and a pressed one look the same.
  ok = m_pictures[kPicDown].LoadFromImage(selected) && ok;
  return SizeToPicture() && ok;
}

BEGIN_MESSAGE_MAP(CTabButton, CBmpButton)
ON_MESSAGE(WM_GETDLGCODE, OnGetDlgCode)
END_MESSAGE_MAP()

void CTabButton::DrawItem(DRAWITEMSTRUCT* dis) {
  if (!dis) return;
  SkinButtonState st;
  st.selected = m_bSelected != 0;
  st.hover = m_bHover != 0;
  st.itemState = dis->itemState;
  st.haveDisabled = !m_pictures[kPicDisabled].m_bEmpty;
  st.haveFocus = !m_pictures[kPicFocus].m_bEmpty;
  const SkinPicture chosen = ChooseSkinPicture(st);
  CBitmapDC* pic = &m_pictures[chosen];
  if (pic->m_bEmpty) pic = &m_pictures[kPicNormal];
  RECT rc = dis->rcItem;
  DrawUnderlay(dis->hDC, m_hWnd, rc.right - rc.left, rc.bottom - rc.top);
  if (!pic->m_bEmpty) {
    ::TransparentBlt(dis->hDC, 0, 0, pic->Width(), pic->Height(), pic->m_hDC, 0, 0, pic->Width(), pic->Height(),
                     m_keyColor);
  }
  CString text;
  GetWindowText(text);
  CFont font;
  CreateSkinFont(u"MenuNom", &font);
  ScopedSelect sel(dis->hDC, font.m_hObject);
  const int oldMode = ::SetBkMode(dis->hDC, TRANSPARENT);
  // The colour follows the chosen picture: the first one whenever the down slot won, by selection
  // or press, else the second.
  const COLORREF oldColor = ::SetTextColor(dis->hDC, chosen == kPicDown ? RGB(35, 143, 229) : RGB(63, 64, 66));
  // The focus mark covers the whole item and is drawn before the caption, which lands over it.
  if (dis->itemState & ODS_FOCUS) DrawSkinFocus(dis->hDC, rc);
  rc.left += 60;
  DrawTextW(dis->hDC, text.GetString(), text.GetLength(), &rc, DT_VCENTER | DT_SINGLELINE);
  ::SetTextColor(dis->hDC, oldColor);
  ::SetBkMode(dis->hDC, oldMode);
}
