/*
 * Three skinned controls keep the system's behaviour through Default and add their own drawing.
 * CTransparentStatic draws its text into a memory picture that is first filled from the parent's
 * background; the picture is rebuilt after a resize or a new text. CSkinEdit paints a flat frame
 * after the non-client paint and on mouse enter and leave. It filters input twice: OnChar drops
 * single keys, and OnTextUpdate checks the whole text and restores m_lastValid when the check
 * fails. CSxGroupBox moves its window text into m_caption and paints a chamfered frame broken by
 * the caption, and refusals are reported through a replaceable warning handler.
 */
#include "skin/skinstatic.h"

#include "platform/afx/afxmsg.h"
#include "platform/hooks.h"

namespace {

void DefaultWarning(const CString& text) { ShowMessageBox(text); }
// Used by every CSkinEdit. SetEditWarningHandler swaps it, and passing null brings back the
// message box.
EditWarningHandler g_warning = &DefaultWarning;

constexpr COLORREF kEditFrame = RGB(202, 204, 207);
// The button alignment bits are left 0x100, right 0x200 and centre 0x300, which is both bits.
// Masking a style with 0x300 gives one of these, or 0 for none.
constexpr DWORD BS_RIGHT_ALIGN = 0x200;
constexpr DWORD BS_CENTER_ALIGN = 0x300;

}  // namespace

// ---- CTransparentStatic ----

BEGIN_MESSAGE_MAP(CTransparentStatic, CStatic)
ON_WM_PAINT()
ON_WM_SIZE()
ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CTransparentStatic::~CTransparentStatic() {
  m_mem.Release();
  // The control owns any font placed in m_pFont.
  delete m_pFont;
}

void CTransparentStatic::PreSubclassWindow() {
  ModifyStyle(0, WS_CLIPSIBLINGS);
  CStatic::PreSubclassWindow();
}

void CTransparentStatic::SetText(const CString& text) {
  m_text = text;
  SetWindowText(text);
  // The picture is remade at the next paint, with the current font and text colour.
  m_bMemReady = 0;
  ::InvalidateRect(m_hWnd, nullptr, FALSE);
}

// For example, SS_RIGHT with SS_NOPREFIX gives DT_EDITCONTROL, DT_WORDBREAK, DT_NOPREFIX and
// DT_RIGHT. SS_CENTERIMAGE centres vertically only for the other alignment types, while
// m_bSingleLine forces vertical centring for all of them.
UINT CTransparentStatic::TextFormat() const {
  UINT fmt = DT_EDITCONTROL | DT_WORDBREAK;
  if (m_bEndEllipsis) fmt |= DT_END_ELLIPSIS;
  if (GetStyle() & SS_NOPREFIX) fmt |= DT_NOPREFIX;
  const DWORD type = GetStyle() & SS_TYPEMASK;
  if (type == SS_CENTER) fmt |= DT_CENTER;
  else if (type == SS_RIGHT) fmt |= DT_RIGHT;
  else if (GetStyle() & SS_CENTERIMAGE) fmt |= DT_VCENTER | DT_SINGLELINE;
  if (m_bSingleLine) fmt |= DT_VCENTER | DT_SINGLELINE;
  return fmt;
}

int CTransparentStatic::WrappedTextHeight(const CString& text, int width) const {
  // Empty text, or a width of zero or less, measures 0.
  if (text.IsEmpty() || width <= 0) return 0;
  // A memory DC compatible with the screen is enough for measuring.
  HDC dc = ::CreateCompatibleDC(nullptr);
  if (dc == nullptr) return 0;
  HFONT f = m_pFont ? HFONT(*m_pFont) : reinterpret_cast<HFONT>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0));
  HGDIOBJ old = f ? ::SelectObject(dc, f) : nullptr;
  RECT r{0, 0, width, 0};
  // Single-line, vertical centring and the ellipsis are removed so the text always wraps.
  // DT_CALCRECT keeps the width, sets the bottom to the wrapped height and draws nothing.
  const UINT fmt = (TextFormat() & ~UINT(DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS)) | DT_WORDBREAK | DT_CALCRECT;
  ::DrawTextW(dc, text.GetString(), text.GetLength(), &r, fmt);
  // The old font goes back in before the DC is deleted.
  if (old) ::SelectObject(dc, old);
  ::DeleteDC(dc);
  return int(r.bottom - r.top);
}

void CTransparentStatic::OnSize(UINT, int, int) {
  Default();
  // The picture no longer fits, so the next paint makes it at the new size.
  m_bMemReady = 0;
}

void CTransparentStatic::OnPaint() {
  CPaintDC dc(this);
  RECT rc{};
  GetClientRect(&rc);
  if (!m_bMemReady) {
    if (!m_mem.Create(rc.right, rc.bottom)) return;
    m_mem.SetBkMode(TRANSPARENT);
    HFONT f = m_pFont ? HFONT(*m_pFont) : reinterpret_cast<HFONT>(SendMessage(WM_GETFONT));
    if (f) ::SelectObject(m_mem.m_hDC, f);
    m_mem.SetTextColor(m_textColor);
    m_bMemReady = 1;
  }
  // The parent's background is copied at every paint, so the text always sits on the current skin.
  // If the copy fails, the button face colour fills the picture.
  if (!CopyParentBackground(&m_mem, this)) m_mem.FillSolidRect(&rc, GetSysColor(COLOR_BTNFACE));
  // Text never given through SetText is read from the window once.
  if (m_text.IsEmpty()) GetWindowText(m_text);
  RECT tr = rc;
  // The text is drawn into a copy of the client rectangle, then the whole picture is blitted.
  m_mem.DrawText(m_text, &tr, TextFormat());
  dc.BitBlt(0, 0, rc.right, rc.bottom, &m_mem, 0, 0, SRCCOPY);
}

// ---- CSkinEdit ----

void SetEditWarningHandler(EditWarningHandler h) { g_warning = h ? h : &DefaultWarning; }

BEGIN_MESSAGE_MAP(CSkinEdit, CEdit)
ON_MESSAGE(WM_NCPAINT, OnNcPaint)
ON_WM_SETCURSOR()
ON_WM_MOUSELEAVE()
ON_WM_CHAR()
ON_EN_UPDATE_REFLECT(OnTextUpdate)
END_MESSAGE_MAP()

void CSkinEdit::PreSubclassWindow() {
  ModifyStyle(0, WS_CLIPSIBLINGS);
  CEdit::PreSubclassWindow();
}

void CSkinEdit::DrawFrame() {
  CWindowDC dc(this);
  // Nothing is drawn if no window DC is obtained.
  if (!dc.m_hDC) return;
  RECT wr{};
  GetWindowRect(&wr);
  const int w = wr.right - wr.left, h = wr.bottom - wr.top;
  // Both edges in one colour give a flat 1-pixel frame over the outermost pixels.
  dc.Draw3dRect(0, 0, w, h, kEditFrame, kEditFrame);
  if (m_topJoined == 1 || m_topJoined == 2) {
    CPen white(PS_SOLID, 1, RGB(255, 255, 255));
    ScopedSelect pen(dc.m_hDC, white.m_hObject);
    dc.MoveTo(m_topJoined == 1 ? 16 : 121, 0);
    // LineTo stops short of its end point, which gives the ranges noted on m_topJoined.
    dc.LineTo(m_topJoined == 1 ? 114 : 219, 0);
  }
}

LRESULT CSkinEdit::OnNcPaint(WPARAM, LPARAM) {
  // Drawn after the default non-client paint so the frame lies on top.
  Default();
  DrawFrame();
  return 0;
}

BOOL CSkinEdit::OnSetCursor(CWnd*, UINT, UINT) {
  // The first cursor message after the mouse enters starts leave tracking; Default still sets the
  // cursor.
  if (!m_bTracking) {
    m_bTracking = 1;
    TRACKMOUSEEVENT tme{sizeof(TRACKMOUSEEVENT), TME_LEAVE, m_hWnd, 1};
    TrackMouseEvent(&tme);
    DrawFrame();
  }
  return BOOL(Default());
}

void CSkinEdit::OnMouseLeave() {
  m_bTracking = 0;
  DrawFrame();
}

bool CSkinEdit::Refused(char16_t c) const {
  // Without non-ASCII permission, every code above 128 is refused.
  if (!m_bAllowNonAscii && c > 128) return true;
  for (char16_t f : m_forbidden) {
    if (f == c) return true;
  }
  return false;
}

void CSkinEdit::Warn() const {
  if (!m_warning.IsEmpty()) g_warning(m_warning);
}

void CSkinEdit::OnChar(UINT ch, UINT, UINT) {
  const auto c = char16_t(ch);
  // A refused non-ASCII key is dropped without a warning, while a forbidden one warns.
  if (!m_bAllowNonAscii && c > 128) return;
  for (char16_t f : m_forbidden) {
    if (f == c) {
      Warn();
      return;
    }
  }
  // The text before this key becomes the fallback, then the default handling inserts the key.
  GetWindowText(m_lastValid);
  Default();
}

void CSkinEdit::OnTextUpdate() {
  // The restore below sets the text again, which comes back here: the restored text stands.
  if (m_restoring) return;
  CString text;
  GetWindowText(text);
  bool refuse = false;
  // Text that arrives without OnChar, such as a paste, is checked character by character, and the
  // first refused character warns once.
  for (int i = 0; i < text.GetLength() && !refuse; ++i) {
    if (Refused(text[i])) {
      Warn();
      refuse = true;
    }
  }
  // A negative m_longestLine means no limit.
  if (!refuse && m_longestLine >= 0) {
    const int lines = GetLineCount();
    char16_t buf[1001];
    // Each line is read into a buffer of up to 1000 characters, and any line longer than
    // m_longestLine refuses the text.
    for (int i = 0; i < lines && !refuse; ++i) refuse = GetLine(i, buf, 1000) > m_longestLine;
  }
  if (!refuse) {
    // Accepted text becomes the new fallback.
    m_lastValid = text;
    return;
  }
  int start = 0, end = 0;
  GetSel(start, end);
  m_restoring = true;
  SetWindowText(m_lastValid);
  m_restoring = false;
  // The caret moves back by the length removed. From "abc", a paste giving "abXYc" with start 4
  // puts it at 4 + (3 - 5) = 2; it never goes below 0.
  const int caret = std::max(0, start + (m_lastValid.GetLength() - text.GetLength()));
  SendMessage(EM_SETSEL, WPARAM(caret), LPARAM(caret));
  // Keeps the caret in view.
  SendMessage(EM_SCROLLCARET);
}

// ---- CSxGroupBox ----

BEGIN_MESSAGE_MAP(CSxGroupBox, CButton)
ON_WM_PAINT()
ON_WM_SIZE()
ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

CSxGroupBox::CSxGroupBox()
    : m_frameColor(GetSysColor(COLOR_BTNSHADOW)),
      m_frameColor2(GetSysColor(COLOR_BTNHIGHLIGHT)),
      m_shadowColor(GetSysColor(COLOR_BTNSHADOW)),
      m_highlightColor(GetSysColor(COLOR_BTNHIGHLIGHT)) {
  // A fixed caption font of height 10, selected only while painting.
  m_captionFont.CreateFont(10, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 3, 2, 2, 0, u"MS Sans Serif");
}

void CSxGroupBox::PreSubclassWindow() {
  ModifyStyle(0, WS_CLIPSIBLINGS);
  // Alignment falls back to left when the style sets neither bit.
  const DWORD align = GetStyle() & BS_CENTER_ALIGN;
  m_align = align == BS_CENTER_ALIGN ? 0x300 : align == BS_RIGHT_ALIGN ? 0x200 : 0x100;
  ComputeFrameRect();
  // The caption is hidden when either extended-style bit in 0xC0 is set.
  m_bCaptionHidden = (GetExStyle() & 0xC0) ? 1 : 0;
  GetWindowText(m_caption);
  // The window text moves to m_caption and is emptied, so the button's default painting has no
  // text to show.
  SetWindowText(u"");
  // The controls inside the group draw over it.
  ::SetWindowPos(m_hWnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  CButton::PreSubclassWindow();
}

// For example, WS_EX_CLIENTEDGE with 2-pixel edges shrinks each side by 3, then moves the left
// edge in by one more.
void CSxGroupBox::ComputeFrameRect() {
  RECT r{};
  GetWindowRect(&r);
  ScreenToClient(&r);
  const DWORD ex = GetExStyle();
  const int cxEdge = GetSystemMetrics(SM_CXEDGE), cyEdge = GetSystemMetrics(SM_CYEDGE);
  if (ex & WS_EX_DLGMODALFRAME) {
    InflateRect(&r, -2 * cxEdge, -2 * cyEdge);
    r.left += 1;
  }
  if (ex & WS_EX_CLIENTEDGE) {
    InflateRect(&r, -(cxEdge + 1), -(cyEdge + 1));
    r.left += 1;
    if (ex & WS_EX_DLGMODALFRAME) r.right += 1;
  }
  if (ex & WS_EX_STATICEDGE) {
    InflateRect(&r, -2 * GetSystemMetrics(SM_CXBORDER), -2 * GetSystemMetrics(SM_CYBORDER));
    r.left += 1;
  }
  m_frame = r;
}

void CSxGroupBox::OnSize(UINT, int, int) {
  Default();
  ComputeFrameRect();
}

HBRUSH CSxGroupBox::CtlColor(CDC*, UINT) {
  // Each colour query repaints the parent with erasing, and returning null keeps the default
  // brush.
  if (HWND parent = ::GetParent(m_hWnd)) ::InvalidateRect(parent, nullptr, TRUE);
  return nullptr;
}

void CSxGroupBox::OnPaint() {
  CString text;
  GetWindowText(text);
  // Text set after subclassing is moved into m_caption the same way.
  if (!text.IsEmpty()) {
    m_caption = text;
    SetWindowText(u"");
  }
  CPaintDC dc(this);
  const int saved = dc.SaveDC();
  CopyParentBackground(&dc, this);
  const CString caption = m_caption.IsEmpty() ? CString() : u" " + m_caption + u" ";
  // The height is measured in the DC's current font, before the caption font is selected.
  const int h0 = dc.GetTextExtent(caption).cy;
  dc.SelectObject(&m_captionFont);
  const SIZE ext = dc.GetTextExtent(caption);
  const int L0 = m_frame.left, T0 = m_frame.top, R0 = m_frame.right;
  // The top line runs through the caption's middle: a top of 0 and a height of 13 give y = 5.
  const int y = caption.IsEmpty() ? T0 : T0 + h0 / 2 - 1;
  int x = L0 + m_margin;
  // With margin 8, a left caption starts at L0 + 8 and a right caption ends 8 before R0. Centred,
  // L0 0, R0 200 and width 60 give x = 70 and e = 130.
  if (m_align == 0x200) x = R0 - m_margin - ext.cx;
  else if (m_align == 0x300) x = L0 + (R0 - L0 - ext.cx) / 2;
  const int e = x + ext.cx;
  const int L = L0 + 1, R = R0 - 1, B = m_frame.bottom - 1;
  const bool enabled = IsWindowEnabled();
  // A disabled box draws its frame in the shadow colour.
  LOGBRUSH lb{BS_SOLID, enabled ? m_frameColor : m_shadowColor, 0};
  CPen pen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_SQUARE, m_penWidth, &lb);
  dc.SelectObject(&pen);
  // Only the chamfered style draws a frame.
  if (m_frameStyle == 0x8000) {
    // Starts at the caption's left end, runs round the box with 2-pixel corner cuts and stops at
    // the caption's right end, leaving the caption's gap open.
    const POINT pts[] = {{x, y},     {L + 2, y}, {L, y + 2},     {L, B - 2}, {L + 2, B},
                         {R - 2, B}, {R, B - 2}, {R, y + 2}, {R - 2, y}, {e, y}};
    dc.Polyline(pts, int(sizeof pts / sizeof pts[0]));
  }
  if (!caption.IsEmpty() && !m_bCaptionHidden) {
    dc.SetTextColor(m_captionColor);
    dc.SetBkMode(TRANSPARENT);
    if (enabled) {
      RECT r{x, y - m_raise, e, y};
      dc.DrawText(caption, &r, DT_SINGLELINE | DT_VCENTER | DT_NOCLIP);
    } else {
      // A disabled caption is drawn embossed by DrawState, centred on y.
      dc.DrawState(POINT{x, y - ext.cy / 2}, ext, caption.GetString(), DSS_DISABLED, TRUE, caption.GetLength());
    }
  }
  // Restores the DC's pen and font before the local pen is destroyed.
  dc.RestoreDC(saved);
}
