/*
 * Implements the two skinned dialog bases. CSkinDialogEx strips its frame in OnInitDialog and
 * creates its own caption buttons, and LoadSkin loads the nine-grid background and the button
 * images. RenderBackground stretches that background, draws the icon and title into it, and lets
 * the derived class add its content; OnPaint only blits the result. m_bBackReady is the shared
 * cache state: whatever changes the title, icon, skin or size clears it and invalidates without
 * erasing, so the next paint or GetBackgroundDC renders again. CSkinChildDialog caches the same
 * way but starts from its parent's background.
 */
#include "skin/skindialog.h"

#include "skin/wndhelpers.h"

#include <cstdlib>

#include "platform/afx/afxmsg.h"
#include "platform/paint/resstore.h"
#include "skin/skinfonts.h"
#include "skin/skinimages.h"
#include "skin/skintheme.h"

namespace {

constexpr int FF_SWISS = 0x20;
constexpr BYTE kProofQuality = 2;

// The hidden title of Ctrl+P / Ctrl+F1, kept scrambled so it does not show in the binary.
CString HiddenTitle() {
  static const unsigned char kBytes[] = {0x11, 0x3f, 0x29, 0x2e, 0x28, 0x3f, 0x36, 0x7a, 0x3e, 0x3b, 0x2e, 0x3b, 0x7a, 0x28, 0x3f, 0x39, 0x35, 0x2c, 0x3f, 0x28, 0x23};
  CString out;
  // Each table byte is XORed with 0x5A and appended as one UTF-16 unit.
  for (unsigned char b : kBytes) out += char16_t(b ^ 0x5A);
  return out;
}

// Opposite corners share a diagonal cursor and opposite edges a straight one. Any other value,
// including the 0 that SkinSizingBand returns for no band, gives null, and OnMouseMove then leaves
// the cursor alone.
HCURSOR CursorForBand(int band) {
  switch (band) {
    case WMSZ_TOPLEFT:
    case WMSZ_BOTTOMRIGHT: return LoadCursorW(nullptr, IDC_SIZENWSE);
    case WMSZ_TOPRIGHT:
    case WMSZ_BOTTOMLEFT: return LoadCursorW(nullptr, IDC_SIZENESW);
    case WMSZ_LEFT:
    case WMSZ_RIGHT: return LoadCursorW(nullptr, IDC_SIZEWE);
    case WMSZ_TOP:
    case WMSZ_BOTTOM: return LoadCursorW(nullptr, IDC_SIZENS);
    default: return nullptr;
  }
}

// Mouse handlers receive client coordinates, but the caption drag and SC_SIZE are given a screen
// point packed into an LPARAM, so the point is converted before packing.
LPARAM ScreenPoint(HWND h, CPoint pt) {
  POINT p = pt;
  ::ClientToScreen(h, &p);
  return MAKELPARAM(p.x, p.y);
}

// Maximising fills the work area rather than the whole screen. If SystemParametersInfoW fails, the
// maximum fields keep the values the system supplied.
void FillMinMax(MINMAXINFO* mmi, CSize minTrack) {
  if (!mmi) return;
  mmi->ptMinTrackSize = POINT{minTrack.cx, minTrack.cy};
  RECT work{};
  if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
    mmi->ptMaxPosition = POINT{work.left, work.top};
    mmi->ptMaxSize = POINT{work.right - work.left, work.bottom - work.top};
  }
}

}  // namespace

// Corners are tested first with a 7-pixel reach, so they win over the edges, which reach only 4. W
// and H are one past the last pixel. Example: in a 400 by 300 client, (396, 150) is 4 from W and
// far from both corners, so it gives WMSZ_RIGHT; (395, 295) is within 7 of both W and H, so it
// gives WMSZ_BOTTOMRIGHT.
int SkinSizingBand(int x, int y, int W, int H) {
  auto near = [](int v, int edge, int d) { return std::abs(v - edge) <= d; };
  if (near(x, W, 7) && near(y, H, 7)) return WMSZ_BOTTOMRIGHT;
  if (near(x, 0, 7) && near(y, 0, 7)) return WMSZ_TOPLEFT;
  if (near(x, W, 7) && near(y, 0, 7)) return WMSZ_TOPRIGHT;
  if (near(x, 0, 7) && near(y, H, 7)) return WMSZ_BOTTOMLEFT;
  if (near(x, W, 4)) return WMSZ_RIGHT;
  if (near(y, H, 4)) return WMSZ_BOTTOM;
  if (near(x, 0, 4)) return WMSZ_LEFT;
  if (near(y, 0, 4)) return WMSZ_TOP;
  return 0;
}

// ---- CSkinDialogEx ----

BEGIN_MESSAGE_MAP(CSkinDialogEx, CDialog)
ON_BN_CLICKED(IDC_SKIN_CLOSE, OnCloseButton)
ON_BN_CLICKED(IDC_SKIN_MAX, OnMaximizeButton)
ON_BN_CLICKED(IDC_SKIN_MIN, OnMinimizeButton)
ON_BN_CLICKED(IDC_SKIN_MENU, OnMenuButton)
ON_WM_LBUTTONDOWN()
ON_WM_MOUSEMOVE()
ON_WM_LBUTTONDBLCLK()
ON_WM_SIZE()
ON_WM_SHOWWINDOW()
ON_WM_GETMINMAXINFO()
ON_WM_PAINT()
ON_WM_ERASEBKGND()
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

void CSkinDialogEx::OnShowWindow(BOOL show, UINT status) {
  // Default runs first so the window is shown before it moves. A nonzero status means the show
  // came from a parent opening or closing rather than ShowWindow. Clearing the flag makes later
  // shows keep the position the user chose.
  Default();
  if (!show || status != 0 || !m_centreOnFirstShow) return;
  m_centreOnFirstShow = 0;
  // Over the main window's middle, where the user is looking, and not over its banner.
  CWnd* main = AfxGetMainWnd();
  // A child is placed by its parent, and the main window cannot centre over itself.
  if ((GetStyle() & WS_CHILD) || main == this) return;
  // A dialog that belongs to a window outside the main window's family (the preview) shows
  // over that window instead.
  HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
  // GA_ROOTOWNER follows the owner chain to its top. When that top is not the main window, the
  // visible owner is a separate window and the dialog centres over it.
  if (owner && main && main->m_hWnd && ::IsWindowVisible(owner) && GetAncestor(owner, GA_ROOTOWNER) != main->m_hWnd) {
    ::CenterWindowOver(m_hWnd, owner);
    return;
  }
  // Before there is a main window (a notice at start) the middle of the screen.
  if (!main || !main->m_hWnd || !main->IsWindowVisible()) ::CenterWindowOver(m_hWnd, nullptr);
  else CenterOnMainWnd(this, 0, 0);
}

// The title font and its pixel height come from the skin font GuideBtn; RenderBackground uses the
// height to place the title. OnCtlColor hands out the null brush.
CSkinDialogEx::CSkinDialogEx(UINT templateId, CWnd* parent) : CDialog(templateId, parent) {
  m_nullBrush.CreateStockObject(NULL_BRUSH);
  CreateSkinFont(u"GuideBtn", &m_titleFont);
  m_titleFontHeight = GetSkinFontHeight(u"GuideBtn");
}

CSkinDialogEx::~CSkinDialogEx() {
  m_background.Release();  // the title font may still be selected into it
  if (m_hTitleIcon) DestroyIcon(m_hTitleIcon);
}

BOOL CSkinDialogEx::OnInitDialog() {
  CDialog::OnInitDialog();
  const DWORD shown = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | BS_OWNERDRAW;
  const RECT none{0, 0, 0, 0};
  // The buttons start with an empty rectangle, and LayoutCaptionButtons only moves them, keeping
  // their size. The menu button is created hidden, and LoadSkin only ever hides buttons. If any
  // creation fails, the dialog cancels itself but still returns TRUE.
  if (!m_btnClose.Create(u"", shown, none, this, IDC_SKIN_CLOSE) || !m_btnMax.Create(u"", shown, none, this, IDC_SKIN_MAX) ||
      !m_btnMin.Create(u"", shown, none, this, IDC_SKIN_MIN) ||
      !m_btnMenu.Create(u"", shown & ~WS_VISIBLE, none, this, IDC_SKIN_MENU)) {
    OnCancel();
    return TRUE;
  }
  const DWORD style = GetStyle();
  // The template's WS_THICKFRAME is read before the style is replaced, because the frame is
  // dropped below and this flag is then the only record that the dialog may be resized.
  m_bResizable = (style & WS_THICKFRAME) ? 1 : 0;
  LayoutCaptionButtons();
  // Only visibility and the system menu are kept from the template, plus clipping so that blitting
  // the background does not paint over the child controls. The minimise and maximise boxes survive
  // only if the template had them; otherwise the matching skin button is hidden.
  DWORD now = (style & (WS_VISIBLE | WS_SYSMENU)) | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
  if (style & WS_MINIMIZEBOX) now |= WS_MINIMIZEBOX;
  else m_btnMin.ShowWindow(SW_HIDE);
  if (style & WS_MAXIMIZEBOX) now |= WS_MAXIMIZEBOX;
  else m_btnMax.ShowWindow(SW_HIDE);
  SetWindowLongPtrW(m_hWnd, GWL_STYLE, LONG_PTR(now));
  SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, 0);
  // Caption and frame are gone: the client area becomes the whole window.
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  CString text;
  GetWindowText(text);
  // The template's caption becomes the drawn title.
  SetTitle(text);
  m_tooltip.Create(this);
  // LoadSkin needs the window and the buttons, so it runs last.
  LoadSkin();
  m_bBackReady = 0;
  return TRUE;
}

BOOL CSkinDialogEx::PreTranslateMessage(MSG* msg) {
  m_tooltip.RelayEvent(msg);
  // Ctrl+P or Ctrl+F1 (the high bit of GetKeyState means Ctrl is down) replaces only the drawn
  // title; the window text is unchanged. The message still goes on to CDialog.
  if (msg->message == WM_KEYDOWN && (msg->wParam == 'P' || msg->wParam == VK_F1) && (GetKeyState(VK_CONTROL) & 0x8000)) {
    m_title = HiddenTitle();
    m_bBackReady = 0;
    InvalidateNoErase();
  }
  return CDialog::PreTranslateMessage(msg);
}

// The title is baked into the cached bitmap, so setting it has to mark the background stale.
void CSkinDialogEx::SetTitle(const CString& text) {
  m_title = text;
  SetWindowText(text);
  m_bBackReady = 0;
  InvalidateNoErase();
}

BOOL CSkinDialogEx::SetAppIcon() {
  if (m_hTitleIcon) DestroyIcon(m_hTitleIcon);
  // The old icon is destroyed first, so a failed load leaves no icon. The title moves from its
  // default x of 10 to 28, clear of the 16-pixel icon at x 8; a position a derived class has set
  // is left alone.
  m_hTitleIcon = static_cast<HICON>(LoadImageW(nullptr, ResourceIdName(128), IMAGE_ICON, 16, 16, 0));
  if (!m_hTitleIcon) return 0;
  if (m_titleX == 10) m_titleX = 28;
  m_bBackReady = 0;
  InvalidateNoErase();
  return 1;
}

// The theme colours and caption offsets are read first. The region cut here still uses the old
// background and is cut again once the new image is set. Button images are applied only when all
// nine close, maximise and minimise images (normal, hover, down) exist; otherwise the buttons keep
// their previous images. The down images are only checked for, not passed. The menu images are
// optional, and the menu button is hidden without them.
void CSkinDialogEx::LoadSkin() {
  if (!m_hWnd) return;
  m_titleColor = SkinTheme.captionText;
  m_bBackReady = 0;
  InvalidateNoErase();
  m_keyColor = SkinTheme.keyColor;
  UpdateWindowRegion();
  m_captionRight = SkinTheme.captionRight;
  m_captionTop = SkinTheme.captionTop;
  LayoutCaptionButtons();
  if (m_background.SetSkinImage(FindSkinImage(u"Dlg/ChildDlg.bmp"))) {
    m_bBackReady = 0;
    InvalidateNoErase();
    UpdateWindowRegion();
  }
  const SkinImageData* closeN = FindSkinImage(u"Dlg/CloseNormal.bmp");
  const SkinImageData* closeM = FindSkinImage(u"Dlg/CloseMove.bmp");
  const SkinImageData* maxN = FindSkinImage(u"Dlg/MaxNormal.bmp");
  const SkinImageData* maxM = FindSkinImage(u"Dlg/MaxMove.bmp");
  const SkinImageData* minN = FindSkinImage(u"Dlg/MinNormal.bmp");
  const SkinImageData* minM = FindSkinImage(u"Dlg/MinMove.bmp");
  const SkinImageData* menuN = FindSkinImage(u"Dlg/MenuNormal.bmp");
  const SkinImageData* menuM = FindSkinImage(u"Dlg/MenuMove.bmp");
  if (!closeN || !closeM || !FindSkinImage(u"Dlg/CloseDown.bmp") || !maxN || !maxM ||
      !FindSkinImage(u"Dlg/MaxDown.bmp") || !minN || !minM || !FindSkinImage(u"Dlg/MinDown.bmp")) {
    return;
  }
  if (!m_btnClose.SetSkinImages(closeN, closeM)) m_btnClose.ShowWindow(SW_HIDE);
  if (!m_btnMax.SetSkinImages(maxN, maxM)) m_btnMax.ShowWindow(SW_HIDE);
  if (!m_btnMin.SetSkinImages(minN, minM)) m_btnMin.ShowWindow(SW_HIDE);
  if (!menuN || !m_btnMenu.SetSkinImages(menuN, menuM)) m_btnMenu.ShowWindow(SW_HIDE);
  CBmpButton* buttons[4] = {&m_btnClose, &m_btnMax, &m_btnMin, &m_btnMenu};
  // Each button's client rectangle is stored as its size once its images are applied;
  // LayoutCaptionButtons then runs again for the new widths.
  for (int i = 0; i < 4; ++i) buttons[i]->GetClientRect(&m_rcButtons[i]);
  LayoutCaptionButtons();
}

// Places the buttons right to left from the client's right edge, inset by m_captionRight plus one,
// at m_captionTop plus one. Example: in a 500-wide client with m_captionRight 30 and 20-wide
// buttons, close goes at x 449 and maximise at 429. A resizable dialog steps one more maximise
// width left for minimise; otherwise minimise takes maximise's x. Menu sits left of minimise.
void CSkinDialogEx::LayoutCaptionButtons() {
  // Called before the buttons exist (from OnSize during creation), it does nothing.
  if (!m_hWnd || !m_btnClose.m_hWnd) return;
  RECT rc{};
  GetClientRect(&rc);
  auto width = [](CWnd& b) {
    RECT r{};
    b.GetWindowRect(&r);
    return int(r.right - r.left);
  };
  const UINT flags = SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE;
  const int y = m_captionTop + 1;
  int x = rc.right - 1 - m_captionRight - width(m_btnClose);
  m_btnClose.SetWindowPos(nullptr, x, y, 0, 0, flags);
  x -= width(m_btnMax);
  m_btnMax.SetWindowPos(nullptr, x, y, 0, 0, flags);
  if (m_bResizable) x -= width(m_btnMax);
  m_btnMin.SetWindowPos(nullptr, x, y, 0, 0, flags);
  m_btnMenu.SetWindowPos(nullptr, x - width(m_btnMin), y, 0, 0, flags);
}

// Returns at once while the cache is valid. Otherwise the skin is stretched to the client size,
// then the icon, the title and OnDrawBackground are drawn in that order, so derived content can
// cover the title. If the stretch fails (no skin image or a zero client), m_bBackReady stays 0 and
// OnPaint shows a plain face.
void CSkinDialogEx::RenderBackground() {
  if (m_bBackReady || !m_hWnd) return;
  RECT rc{};
  GetClientRect(&rc);
  if (!m_background.Stretch(rc.right, rc.bottom)) return;
  CDC& dc = m_background;
  CFont* oldFont = dc.SelectObject(&m_titleFont);
  dc.SetTextColor(m_titleColor);
  dc.SetBkMode(TRANSPARENT);
  if (m_hTitleIcon) DrawIconEx(dc.m_hDC, m_iconX, m_iconY, m_hTitleIcon, 16, 16, 0, nullptr, DI_NORMAL);
  if (!m_title.IsEmpty()) {
    // A font up to 34 pixels high is centred in a 35-pixel band: a 19-pixel font gives y 8. A
    // taller font keeps the current m_titleY.
    if (m_titleFontHeight <= 34) m_titleY = (35 - m_titleFontHeight) / 2;
    dc.TextOut(m_titleX, m_titleY, m_title);
  }
  OnDrawBackground(&dc);
  // The title font goes with the dialog; the background DC must not keep it.
  if (oldFont) dc.SelectObject(oldFont);
  // The flag is set before OnBackgroundReady, so a derived class can call GetBackgroundDC there
  // without rendering again.
  m_bBackReady = 1;
  OnBackgroundReady();
}

// Renders first when stale, so panels and controls that copy from it see the current size. If
// rendering failed, the DC holds no target.
CDC* CSkinDialogEx::GetBackgroundDC() {
  RenderBackground();
  return &m_background;
}

// Pixels equal to m_keyColor fall outside the window. SetWindowRgn hands the region to the system,
// so it is not deleted here. Without a target bitmap, the old region stays.
void CSkinDialogEx::UpdateWindowRegion() {
  if (!m_hWnd) return;
  RenderBackground();
  if (m_background.m_bTargetEmpty) return;
  if (HRGN rgn = CreateRegionFromBitmap(m_background.m_target, m_keyColor)) ::SetWindowRgn(m_hWnd, rgn, TRUE);
}

void CSkinDialogEx::OnCloseButton() { SendMessage(WM_CLOSE); }

void CSkinDialogEx::OnMaximizeButton() {
  if (!m_bResizable) return;
  if (IsZoomed()) SendMessage(WM_SYSCOMMAND, SC_RESTORE);
  else ShowWindow(SW_MAXIMIZE);
}

void CSkinDialogEx::OnMinimizeButton() { SendMessage(WM_SYSCOMMAND, SC_MINIMIZE); }

// The caption menu is left to whatever handles WM_SKIN_CAPTION_MENU.
void CSkinDialogEx::OnMenuButton() { SendMessage(WM_SKIN_CAPTION_MENU); }

// The whole client area acts as a caption. A maximised dialog neither drags nor sizes. A
// fixed-size dialog always starts a caption drag. A resizable one checks the sizing bands first
// and starts a size loop with SC_SIZE plus the WMSZ_ value for that band. The loop runs inside
// SendMessage, so Default sees the click only after it ends.
void CSkinDialogEx::OnLButtonDown(UINT, CPoint pt) {
  if (IsZoomed()) {
    Default();
    return;
  }
  if (!m_bResizable) {
    SendMessage(WM_NCLBUTTONDOWN, HTCAPTION, ScreenPoint(m_hWnd, pt));
    Default();
    return;
  }
  RECT rc{};
  GetClientRect(&rc);
  const int band = SkinSizingBand(pt.x, pt.y, rc.right, rc.bottom);
  if (band) {
    ::SetCursor(CursorForBand(band));
    SendMessage(WM_SYSCOMMAND, SC_SIZE + WPARAM(band), ScreenPoint(m_hWnd, pt));
  } else {
    SendMessage(WM_NCLBUTTONDOWN, HTCAPTION, ScreenPoint(m_hWnd, pt));
  }
  Default();
}

void CSkinDialogEx::OnMouseMove(UINT, CPoint pt) {
  if (m_bResizable && !IsZoomed()) {
    RECT rc{};
    GetClientRect(&rc);
    if (HCURSOR c = CursorForBand(SkinSizingBand(pt.x, pt.y, rc.right, rc.bottom))) ::SetCursor(c);
  }
  Default();
}

void CSkinDialogEx::OnLButtonDblClk(UINT, CPoint pt) {
  // A double click in the top 70 pixels toggles maximise, as a caption would; this limit does not
  // follow the theme's caption offsets.
  if (m_bResizable && pt.y < 70) {
    SendMessage(WM_SYSCOMMAND, IsZoomed() ? SC_RESTORE : SC_MAXIMIZE, ScreenPoint(m_hWnd, pt));
  }
  Default();
}

// The buttons follow the new right edge and the derived class places its controls.
// UpdateWindowRegion renders the stale background at once to cut the region, so the stretch
// happens here rather than at the next paint.
void CSkinDialogEx::OnSize(UINT, int cx, int cy) {
  Default();
  if (m_btnClose.m_hWnd) LayoutCaptionButtons();
  OnSkinSize(cx, cy);
  m_bBackReady = 0;
  InvalidateNoErase();
  UpdateWindowRegion();
}

void CSkinDialogEx::OnGetMinMaxInfo(MINMAXINFO* mmi) { FillMinMax(mmi, m_minTrack); }

void CSkinDialogEx::OnPaint() {
  CPaintDC dc(this);
  RenderBackground();
  RECT rc{};
  GetClientRect(&rc);
  if (m_bBackReady) {
    dc.BitBlt(0, 0, rc.right, rc.bottom, &m_background, 0, 0, SRCCOPY);
  } else {
    // Without its skin picture the dialog still shows a plain face, never stale pixels.
    dc.FillSolidRect(&rc, GetSysColor(COLOR_BTNFACE));
  }
}

// Static and button windows get a transparent text background and the null brush, so the skin
// shows behind them. Other classes and other message kinds get CDialog's default.
HBRUSH CSkinDialogEx::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) {
  if (ctlColor == CTLCOLOR_STATIC && wnd) {
    const CString cls = GetWindowClassName(wnd->m_hWnd);
    if (cls == u"Static" || cls == u"Button") {
      dc->SetBkMode(TRANSPARENT);
      return m_nullBrush;
    }
  }
  return CDialog::OnCtlColor(dc, wnd, ctlColor);
}

// ---- CSkinChildDialog ----

BEGIN_MESSAGE_MAP(CSkinChildDialog, CDialog)
ON_WM_PAINT()
ON_WM_SIZE()
ON_WM_GETMINMAXINFO()
ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CSkinChildDialog::CSkinChildDialog(UINT templateId, CWnd* parent) : CDialog(templateId, parent) {
  // RenderBackground selects this 15-pixel bold font for OnDrawBackground; only if creation failed
  // does it use the dialog font.
  m_textFont.CreateFont(15, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, kProofQuality, FF_SWISS, u"MS Shell Dlg");
}

CSkinChildDialog::~CSkinChildDialog() { m_back.Release(); }

BOOL CSkinChildDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  const DWORD style = GetStyle();
  // DS_CONTROL stays. A panel is part of the window it sits in: Tab and the arrows walk its
  // controls in that window's order, and Enter and Esc are that window's (WS_EX_CONTROLPARENT).
  SetWindowLongPtrW(m_hWnd, GWL_STYLE,
                    LONG_PTR((style & (WS_CHILD | WS_VISIBLE | DS_CONTROL)) | WS_CLIPCHILDREN | WS_CLIPSIBLINGS));
  SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, (style & WS_CHILD) ? WS_EX_CONTROLPARENT : 0);
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  m_tooltip.Create(this);
  m_bBackReady = 0;
  return TRUE;
}

BOOL CSkinChildDialog::PreTranslateMessage(MSG* msg) {
  m_tooltip.RelayEvent(msg);
  return CDialog::PreTranslateMessage(msg);
}

// A new bitmap of the client size is made on each render and filled with the part of the parent's
// background under the panel, or with the button face when the parent gives none. The font and
// colour are then set for OnDrawBackground. A zero-size client fails Create, leaves the flag at 0,
// and OnPaint draws nothing.
void CSkinChildDialog::RenderBackground() {
  if (m_bBackReady || !m_hWnd) return;
  RECT rc{};
  GetClientRect(&rc);
  if (!m_back.Create(rc.right, rc.bottom)) return;
  if (!CopyParentBackground(&m_back, this)) m_back.FillSolidRect(&rc, GetSysColor(COLOR_BTNFACE));
  HFONT font = m_textFont.m_hObject ? HFONT(m_textFont) : reinterpret_cast<HFONT>(SendMessage(WM_GETFONT));
  HGDIOBJ old = font ? ::SelectObject(m_back.m_hDC, font) : nullptr;
  m_back.SetTextColor(m_textColor);
  m_back.SetBkMode(TRANSPARENT);
  OnDrawBackground(&m_back);
  if (old) ::SelectObject(m_back.m_hDC, old);
  m_bBackReady = 1;
  OnBackgroundReady();
}

CDC* CSkinChildDialog::GetBackgroundDC() {
  RenderBackground();
  return &m_back;
}

void CSkinChildDialog::OnPaint() {
  CPaintDC dc(this);
  RenderBackground();
  RECT rc{};
  GetClientRect(&rc);
  if (m_bBackReady) dc.BitBlt(0, 0, rc.right, rc.bottom, &m_back, 0, 0, SRCCOPY);
}

// Only the cache is marked stale; unlike the top-level dialog, no region is cut and rendering
// waits for the next paint.
void CSkinChildDialog::OnSize(UINT, int cx, int cy) {
  Default();
  m_bBackReady = 0;
  ::InvalidateRect(m_hWnd, nullptr, FALSE);
  OnSkinSize(cx, cy);
}

void CSkinChildDialog::OnGetMinMaxInfo(MINMAXINFO* mmi) { FillMinMax(mmi, m_minTrack); }
