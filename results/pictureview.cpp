/*
 * Decodes one picture from memory and paints it double-buffered in a white window. LoadImage picks
 * the decoder and keeps the result in m_image. OnPaint reserves a caption band at the top, places
 * the picture below it with FitPictureRect, copies the result to the screen and then draws the
 * frame. LoadImage may run before the window exists: it asks for a repaint only when there is a
 * window. Each paint records m_captionBottom and m_pictureAt.
 */
#include "results/pictureview.h"

#include <algorithm>

#include "base/imagedraw/imagedraw.h"
#include "base/memstream.h"
#include "core/filetypetable.h"
#include "core/preview/previewtypes.h"
#include "platform/afx/afxmsg.h"
#include "skin/skinfonts.h"

namespace {

constexpr COLORREF kFrameColor = RGB(0xCA, 0xCC, 0xCF);
constexpr int FF_SWISS = 0x20;

// GIF, PSD and the photo formats skip the stream decoder: they go straight to their own.
bool FormatDecoderOnly(uint32_t code) { return code == 45 || code == 47 || (code <= 0xFF && IsPhotoType(int32_t(code))); }

}  // namespace

// Example: an 800 x 600 picture in a 400 x 400 view gives rw 2 and rh 1.5, so it is scaled to 400
// x 300 at y 50, giving {0, 50, 400, 350}. A 100 x 50 picture in 400 x 300 fits and lands at {150,
// 125, 250, 175}.
RECT FitPictureRect(int w, int h, int W, int H) {
  if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return RECT{0, 0, 0, 0};
  if (W < w || H < h) {
    const double rw = double(w) / W, rh = double(h) / H;
    if (rw >= rh) {
      const int sh = int(h / rw);
      const int y = int((H - h / rw) / 2);
      return RECT{0, y, W, y + sh};
    }
    const int sw = int(w / rh);
    const int x = int((W - w / rh) / 2);
    return RECT{x, 0, x + sw, H};
  }
  const int x = (W - w) / 2, y = (H - h) / 2;
  return RECT{x, y, x + w, y + h};
}

BEGIN_MESSAGE_MAP(CPicWnd, CWnd)
ON_WM_PAINT()
ON_WM_ERASEBKGND()
ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

void CPicWnd::LoadImage(const uint8_t* bytes, uint32_t count, uint32_t code) {
  // Returning here keeps the current picture and m_lastDecoder unchanged.
  if (!bytes || count == 0) return;
  m_image.Destroy();
  m_lastDecoder = 0;
  // The sniffing decoder goes first. When it fails or yields a picture without area, its partial
  // image is destroyed and the category's own decoder gets the same bytes. If both fail, m_image
  // stays empty and nothing is drawn.
  if (!FormatDecoderOnly(code)) {
    CStream stream(bytes, count);
    if (m_image.DecodeFromStream(&stream, kImageUnknown) && m_image.GetWidth() > 0 && m_image.GetHeight() > 0) {
      m_lastDecoder = 1;
      if (m_hWnd) Invalidate(TRUE);
      return;
    }
    m_image.Destroy();
  }
  if (m_image.DecodeFromMemory(bytes, count, CategoryToImageType(code))) {
    m_lastDecoder = 2;
    if (m_hWnd) Invalidate(TRUE);
  }
}

void CPicWnd::OnPaint() {
  CPaintDC dc(this);
  RECT rc{};
  GetClientRect(&rc);
  const int W = rc.right, H = rc.bottom;
  if (W <= 0 || H <= 0) return;
  CDC mem;
  CBitmap bm;
  // Everything is composed in a memory bitmap and copied in one BitBlt, which avoids flicker;
  // OnEraseBkgnd skips erasing for the same reason.
  if (!mem.CreateCompatibleDC(&dc) || !bm.CreateCompatibleBitmap(&dc, W, H)) return;
  CBitmap* oldBm = mem.SelectObject(&bm);
  mem.FillSolidRect(&rc, RGB(255, 255, 255));
  CFont font;
  CFont* oldFont = nullptr;
  m_captionBottom = 0;
  if (!m_caption.IsEmpty()) {
    // The facts get a band of their own at the top, as high as their lines (at most half the
    // view); the picture is fitted into what is left.
    font.CreateFont(18, 0, 0, 0, 400, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, FF_SWISS, GetSkinFontFace().GetString());
    oldFont = mem.SelectObject(&font);
    // The right edge is at least 11, so the measured width stays positive in a very narrow window.
    // Example: in a 400-high view, text ending at 82 gives a band down to 92; the band never
    // exceeds 200.
    RECT measure{10, 10, std::max(11, W - 10), 10};
    mem.DrawText(m_caption, &measure, DT_CALCRECT | DT_NOPREFIX);
    m_captionBottom = std::min(H / 2, int(measure.bottom) + 10);
  }
  m_pictureAt = RECT{};
  if (m_image.IsValid()) {
    // A picture without area has no size to scale to: nothing is drawn.
    RECT at = FitPictureRect(int(m_image.GetWidth()), int(m_image.GetHeight()), W, H - m_captionBottom);
    // The picture is fitted into the height left below the band and then shifted down by the
    // band's height.
    OffsetRect(&at, 0, m_captionBottom);
    if (at.right > at.left && at.bottom > at.top) {
      SetStretchBltMode(mem.m_hDC, HALFTONE);
      DrawImage(mem.m_hDC, m_image, at.left, at.top, at.right - at.left, at.bottom - at.top);
      m_pictureAt = at;
    }
  }
  if (!m_caption.IsEmpty()) {
    mem.SetBkMode(TRANSPARENT);
    RECT tr{10, 10, W - 10, m_captionBottom};
    mem.DrawText(m_caption, &tr, DT_END_ELLIPSIS | DT_NOPREFIX);
    mem.SelectObject(oldFont);
  }
  dc.BitBlt(0, 0, W, H, &mem, 0, 0, SRCCOPY);
  mem.SelectObject(oldBm);
  // The frame and the white gap are drawn on the screen DC after the copy, so the copy does not
  // paint over them.
  CBrush frame(kFrameColor);
  dc.FrameRect(&rc, &frame);
  CPen white(PS_SOLID, 1, RGB(255, 255, 255));
  CPen* oldPen = dc.SelectObject(&white);
  // Pixels 121 to 218 of the top edge are overdrawn white. This opens the frame where it meets the
  // picture/text button, which the pane places at x 120 to 220.
  dc.MoveTo(121, 0);
  dc.LineTo(219, 0);
  dc.SelectObject(oldPen);
}

// A click gives the picture window the keyboard focus.
void CPicWnd::OnLButtonDown(UINT, CPoint) { SetFocus(); }
