/*
 * Runs the start-up splash as a popup window that deletes itself when destroyed. CreateAndShow
 * builds it from the skin picture and sets SplashCountdown to 30. A 100-ms timer then counts down
 * and repaints the digit box at each multiple of ten. At zero the window destroys itself and the
 * registered handler places the main window. The globals are shared with
 * SplashPreTranslateMessage, which zeroes the count on Esc and toggles SplashPaused on Space.
 */
#include "skin/splash.h"

#include "app/settings.h"
#include "app/weblink.h"
#include "platform/afx/afxmsg.h"
#include "platform/hooks.h"
#include "skin/skindraw.h"
#include "skin/skinfonts.h"
#include "skin/skinimages.h"
#include "skin/wndhelpers.h"

int32_t SplashEnabled = 0;
CSplashWnd* SplashWindow = nullptr;
uint32_t SplashCountdown = 0;
int32_t SplashPaused = 0;

namespace {

// While this is null, PlaceMain does nothing.
SplashPlaceHandler g_place = nullptr;

void PlaceMain(CWnd* main) {
  // The how argument is always 1.
  if (g_place) g_place(main, 1);
}

constexpr int FF_SWISS = 0x20;

}  // namespace

void SetSplashPlaceHandler(SplashPlaceHandler h) { g_place = h; }

BEGIN_MESSAGE_MAP(CSplashWnd, CWnd)
ON_WM_CREATE()
ON_WM_PAINT()
ON_WM_TIMER()
ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

CSplashWnd::~CSplashWnd() {
  // The failure path of CreateAndShow deletes the object after setting SplashWindow, so this reset
  // lets a later call try again.
  if (SplashWindow == this) SplashWindow = nullptr;
}

// The object lives as long as its window, so after DestroyWindow no member may be touched.
void CSplashWnd::PostNcDestroy() { delete this; }

bool CSplashWnd::CreateAndShow(CWnd* parent) {
  if (SplashWindow) return false;
  if (!SplashEnabled) {
    PlaceMain(parent);
    return false;
  }
  auto* w = new CSplashWnd;
  w->m_pMain = parent;
  // The count is in 100-ms ticks and the painted digit is SplashCountdown / 10, so 30 shows 3.
  SplashCountdown = 30;
  // SplashWindow is set before the window exists so the key filter already acts. A failed creation
  // resets it through the destructor.
  SplashWindow = w;
  // The help button is offered only when the edition has a help page to open: without one the
  // picture of a button would do nothing.
  if (const SkinImageData* help = FindSkinImage(u"Other/SplashHelp.bmp")) {
    // m_linkShown is true only when the help picture decodes, so painting and clicks never use an
    // empty m_help.
    if (IsOfferedAddress(GetSoftCfg(u"HelpSoft"))) w->m_linkShown = BmpBytesToBitmap(w->m_help, help->bytes, help->length);
  }
  const SkinImageData* img = FindSkinImage(u"Other/Splash.bmp");
  BITMAP bm{};
  // GetBitmap must fill the whole BITMAP, because its width and height size the window below.
  const bool picture = img && BmpBytesToBitmap(w->m_bitmap, img->bytes, img->length) &&
                       w->m_bitmap.GetBitmap(&bm) == int(sizeof bm);
  if (!picture || !w->CreateEx(0, AfxRegisterWndClass(0, LoadCursorW(nullptr, IDC_ARROW)), u"", WS_POPUP | WS_VISIBLE,
                               RECT{0, 0, bm.bmWidth, bm.bmHeight}, parent, 0)) {
    delete w;
    PlaceMain(parent);
    return false;
  }
  // UpdateWindow paints at once instead of waiting for the message loop.
  w->UpdateWindow();
  return true;
}

int CSplashWnd::OnCreate(CREATESTRUCTW*) {
  // The default handler finishes creation first, and its result is returned unchanged.
  const int r = int(Default());
  // Centred on a visible owner, else on the screen: the main window waits hidden and unsized.
  HWND owner = ::GetOwner(m_hWnd);
  RECT area{}, me{};
  if (!owner || !::IsWindowVisible(owner) || !::GetWindowRect(owner, &area) || IsRectEmpty(&area)) {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  }
  GetWindowRect(&me);
  // For example, with a work area of 0,0 to 1920,1040 and a 640 by 480 picture, the splash goes to
  // (640, 280).
  const int w = me.right - me.left, h = me.bottom - me.top;
  ::SetWindowPos(m_hWnd, nullptr, area.left + (area.right - area.left - w) / 2,
                 area.top + (area.bottom - area.top - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Timer 1 is the only one OnTimer acts on, and ten ticks make a second.
  SetTimer(1, 100, nullptr);
  return r;
}

void CSplashWnd::OnPaint() {
  CPaintDC dc(this);
  BITMAP bm{};
  m_bitmap.GetBitmap(&bm);
  HDC mem = ::CreateCompatibleDC(dc.m_hDC);
  HGDIOBJ old = ::SelectObject(mem, m_bitmap.m_hObject);
  ::BitBlt(dc.m_hDC, 0, 0, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
  if (m_linkShown) {
    BITMAP hb{};
    m_help.GetBitmap(&hb);
    ::SelectObject(mem, m_help.m_hObject);
    ::BitBlt(dc.m_hDC, kSplashHelpX, kSplashHelpY, hb.bmWidth, hb.bmHeight, mem, 0, 0, SRCCOPY);
  }
  ::SelectObject(mem, old);
  ::DeleteDC(mem);
  // The font is created afresh on each paint and handed to ScopedSelect along with the paint DC.
  HFONT font = CreateFontW(36, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, FF_SWISS, GetSkinFontFace().GetString());
  ScopedSelect sel(dc.m_hDC, font, true);
  dc.SetTextColor(RGB(255, 248, 61));
  dc.SetBkMode(TRANSPARENT);
  // This is integer division, so a count of 25 draws 2.
  CString digit = FormatCString(u"%u", SplashCountdown / 10);
  RECT box = m_box;
  dc.DrawText(digit, &box, DT_VCENTER | DT_SINGLELINE);
}

void CSplashWnd::OnTimer(UINT_PTR id) {
  if (id != 1) return;
  // The splash is raised to topmost once, on the first tick. SWP_NOACTIVATE leaves the focus where
  // it is.
  if (!m_bFirstTick) {
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    m_bFirstTick = 1;
  }
  if (SplashCountdown == 0) {
    // Destroying the window deletes this object: what comes after uses locals only.
    CWnd* main = m_pMain;
    DestroyWindow();
    // Placement uses the saved pointer because the object is gone by now.
    PlaceMain(main);
    return;
  }
  // The zero check comes first, so Esc or a click still ends a paused splash.
  if (SplashPaused) return;
  --SplashCountdown;
  // Only the digit box is repainted, at counts 20, 10 and 0.
  if (SplashCountdown % 10 == 0) ::InvalidateRect(m_hWnd, &m_box, TRUE);
}

void CSplashWnd::OnLButtonDown(UINT, CPoint pt) {
  // A click in the box ends the splash on the next tick.
  if (PtInRect(&m_box, pt)) {
    SplashCountdown = 0;
  } else if (m_linkShown && PtInRect(&m_link, pt)) {
    ::SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    const CString url = GetSoftCfg(u"HelpSoft");
    if (!url.IsEmpty()) ShellOpen(url);
  }
  Default();
}

BOOL SplashPreTranslateMessage(const MSG* msg) {
  // Only key presses are handled, and only while a splash exists.
  if (!SplashWindow || !msg || msg->message != WM_KEYDOWN) return FALSE;
  if (msg->wParam == VK_ESCAPE) SplashCountdown = 0;
  else if (msg->wParam == VK_SPACE) SplashPaused = SplashPaused ? 0 : 1;
  return TRUE;
}
