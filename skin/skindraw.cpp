/*
 * Implements the memory-DC building blocks. CBitmapDC and CStretchDC each keep the bitmap they
 * created selected into their own DC and remember the bitmap it replaced, so Release can put that
 * back before deleting both. Their failed steps end in Release, leaving an empty object.
 * CStretchDC loads a source into its CBitmapDC and derives the nine-grid margins from its size;
 * each Stretch call then builds a new target. CreateRegionFromBitmap reads a bitmap back as 24-bit
 * rows and turns each run of non-key pixels into a one-row rectangle.
 */
#include "skin/skindraw.h"

#include <algorithm>
#include <vector>

#include "platform/paint/resstore.h"
#include "skin/skinimages.h"
#include "skin/wndhelpers.h"

namespace {

// A 24-bit bottom-up DIB section of the size, as every skin-owned bitmap is.
HBITMAP CreateDib24(int width, int height) {
  // A positive biHeight makes the DIB bottom-up. The bits pointer is not kept, since all drawing
  // goes through a DC.
  if (width <= 0 || height <= 0) return nullptr;
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = width;
  bmi.bmiHeader.biHeight = height;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 24;
  bmi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  return CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
}

}  // namespace

// ---- CBitmapDC ----

CBitmapDC::~CBitmapDC() { Release(); }

void CBitmapDC::Release() {
  // A bitmap cannot be deleted while it is selected, so the previous one is selected back first.
  if (m_hDC && m_pOldBitmap) SelectObject(m_pOldBitmap);
  m_pOldBitmap = nullptr;
  m_bitmap.DeleteObject();
  if (m_hDC) DeleteDC();
  m_bm = BITMAP{};
  m_bEmpty = 1;
}

// Takes ownership of bm: on failure it is deleted directly if Attach fails, or through Release
// once attached.
bool CBitmapDC::AttachOwnBitmap(HBITMAP bm) {
  if (!bm) return false;
  if (!m_bitmap.Attach(bm)) {
    ::DeleteObject(bm);
    return false;
  }
  if (m_bitmap.GetBitmap(&m_bm) != int(sizeof(BITMAP)) || !CreateCompatibleDC(nullptr)) {
    Release();
    return false;
  }
  m_pOldBitmap = SelectObject(&m_bitmap);
  if (!m_pOldBitmap) {
    Release();
    return false;
  }
  m_bEmpty = 0;
  return true;
}

bool CBitmapDC::Create(int width, int height) {
  Release();
  return AttachOwnBitmap(CreateDib24(width, height));
}

bool CBitmapDC::LoadFromResource(UINT id) {
  if (id == 0) return false;
  Release();
  HBITMAP res = LoadBitmapW(nullptr, ResourceIdName(id));
  if (!res) return false;
  BITMAP info{};
  // The resource may have any depth; blitting it into a new 24-bit DIB section gives the common
  // format. The resource handle is deleted on both success and failure.
  bool ok = GetObjectW(res, sizeof info, &info) == int(sizeof info) && Create(info.bmWidth, info.bmHeight);
  if (ok) {
    HDC src = ::CreateCompatibleDC(nullptr);
    HGDIOBJ old = src ? ::SelectObject(src, res) : nullptr;
    ok = old && BitBlt(0, 0, info.bmWidth, info.bmHeight, AfxDcFromHandle(src), 0, 0, SRCCOPY);
    if (old) ::SelectObject(src, old);
    if (src) ::DeleteDC(src);
    if (!ok) Release();
  }
  ::DeleteObject(res);
  return ok;
}

bool CBitmapDC::LoadFromImage(const SkinImageData* image) {
  if (!image) return false;
  Release();
  CBitmap bm;
  // Detach hands the handle to AttachOwnBitmap, so the local CBitmap does not delete it on return.
  if (!BmpBytesToBitmap(bm, image->bytes, image->length) || !bm.m_hObject) return false;
  return AttachOwnBitmap(static_cast<HBITMAP>(bm.Detach()));
}

// ---- CStretchDC ----

CStretchDC::~CStretchDC() { Release(); }

void CStretchDC::Release() {
  if (m_hDC && m_pOldTarget) SelectObject(m_pOldTarget);
  m_pOldTarget = nullptr;
  m_target.DeleteObject();
  if (m_hDC) DeleteDC();
  m_targetBm = BITMAP{};
  m_bTargetEmpty = 1;
}

void CStretchDC::SetMargins() {
  // Each margin is just under half the source. A 21 by 15 source gives corners 10 wide and 7 high,
  // leaving a 1-pixel middle column and row to stretch; a 20-pixel side gives 9 and a 2-pixel
  // middle. All four corners share one size.
  const int mw = (m_source.Width() - 1) / 2, mh = (m_source.Height() - 1) / 2;
  for (int i = 0; i < 4; ++i) m_cornerW[i] = mw, m_cornerH[i] = mh;
  m_edge[0] = m_edge[1] = mh;
  m_edge[2] = m_edge[3] = mw;
}

bool CStretchDC::SetBitmapResource(UINT id) {
  Release();
  if (!m_source.LoadFromResource(id)) return false;
  SetMargins();
  return true;
}

bool CStretchDC::SetSkinImage(const SkinImageData* image) {
  // A null image is refused before Release, so the current target and source stay.
  if (!image) return false;
  Release();
  if (!m_source.LoadFromImage(image)) return false;
  SetMargins();
  return true;
}

bool CStretchDC::CreateTarget(int width, int height) {
  Release();
  HBITMAP bm = CreateDib24(width, height);
  if (!bm) return false;
  m_target.Attach(bm);
  if (m_target.GetBitmap(&m_targetBm) != int(sizeof(BITMAP)) || !CreateCompatibleDC(nullptr)) {
    Release();
    return false;
  }
  m_pOldTarget = SelectObject(&m_target);
  m_bTargetEmpty = 0;
  return true;
}

bool CStretchDC::Stretch(int W, int H) {
  Release();
  // Each call builds a new target. A request 0 wide but nonzero high passes this test and fails in
  // CreateDib24 instead.
  if ((W == 0 && H == 0) || m_source.m_bEmpty) return false;
  if (!CreateTarget(W, H)) {
    m_bTargetEmpty = 1;
    return false;
  }
  // HALFTONE averages source pixels when a piece shrinks, rather than dropping rows.
  SetStretchBltMode(HALFTONE);
  CDC* s = &m_source;
  const int w = m_source.Width(), h = m_source.Height();
  const int T = m_edge[0], B = m_edge[1], L = m_edge[2], R = m_edge[3];
  const int tlw = m_cornerW[0], trw = m_cornerW[1], blw = m_cornerW[2], brw = m_cornerW[3];
  const int tlh = m_cornerH[0], blh = m_cornerH[1], trh = m_cornerH[2], brh = m_cornerH[3];
  // A target smaller than two corners would give the middle pieces negative extents, which a
  // stretch turns into a mirror image; they get no room instead.
  auto ext = [](int v) { return std::max(0, v); };
  // The middle is drawn first, then the edges, then the unscaled corners, so corners end up on top
  // where pieces overlap. Example: a 21 by 15 source (margins 10 and 7) rendered to 200 by 100
  // stretches the 1 by 1 centre at (10, 7) to 180 by 86, and the 10 by 1 left edge to 10 by 86.
  if (m_bDrawCenter) StretchBlt(L, T, ext(W - L - R), ext(H - T - B), s, L, T, ext(w - L - R), ext(h - T - B), SRCCOPY);
  StretchBlt(0, tlh, L, ext(H - tlh - blh), s, 0, tlh, L, ext(h - tlh - blh), SRCCOPY);
  StretchBlt(W - R, trh, R, ext(H - trh - brh), s, w - R, trh, R, ext(h - trh - brh), SRCCOPY);
  StretchBlt(blw, H - B, ext(W - blw - brw), B, s, blw, h - B, ext(w - blw - brw), B, SRCCOPY);
  BitBlt(0, H - blh, blw, blh, s, 0, h - blh, SRCCOPY);
  BitBlt(W - brw, H - brh, brw, brh, s, w - brw, h - brh, SRCCOPY);
  StretchBlt(tlw, 0, ext(W - tlw - trw), T, s, tlw, 0, ext(w - tlw - trw), T, SRCCOPY);
  BitBlt(0, 0, tlw, tlh, s, 0, 0, SRCCOPY);
  BitBlt(W - trw, 0, trw, trh, s, w - trw, 0, SRCCOPY);
  m_bTargetEmpty = 0;
  return true;
}

// ---- Regions, backgrounds, fonts ----

HRGN CreateRegionFromBitmap(HBITMAP bitmap, COLORREF key) {
  if (!bitmap) return nullptr;
  BITMAP info{};
  if (GetObjectW(bitmap, sizeof info, &info) != int(sizeof info) || info.bmWidth <= 0 || info.bmHeight <= 0) {
    return nullptr;
  }
  HDC ic = CreateICW(u"DISPLAY", nullptr, nullptr, nullptr);
  if (!ic) return nullptr;
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  // Called without a buffer, GetDIBits only fills the header with the bitmap's format; the lines
  // below override that format.
  bool ok = GetDIBits(ic, bitmap, 0, UINT(info.bmHeight), nullptr, &bmi, DIB_RGB_COLORS) != 0;
  // Whatever depth the bitmap has, its rows are read as 24-bit colours, so every key
  // comparison is the same three bytes.
  bmi.bmiHeader.biBitCount = 24;
  bmi.bmiHeader.biCompression = BI_RGB;
  bmi.bmiHeader.biHeight = info.bmHeight;  // bottom-up
  // Each 24-bit row is padded to a multiple of 4 bytes: 10 pixels take 30 bytes, rounded up to 32.
  const size_t stride = (size_t(info.bmWidth) * 3 + 3) & ~size_t(3);
  bmi.bmiHeader.biSizeImage = DWORD(stride * size_t(info.bmHeight));
  std::vector<uint8_t> rows;
  if (ok) {
    rows.resize(size_t(bmi.bmiHeader.biSizeImage) + 1);
    ok = GetDIBits(ic, bitmap, 0, UINT(info.bmHeight), rows.data(), &bmi, DIB_RGB_COLORS) != 0;
  }
  DeleteDC(ic);
  if (!ok) return nullptr;
  const uint8_t kb = GetBValue(key), kg = GetGValue(key), kr = GetRValue(key);
  std::vector<RECT> rects;
  rects.reserve(size_t(info.bmHeight));
  for (int y = 0; y < info.bmHeight; ++y) {
    // Rows are bottom-up in memory: image row 0 is the last one.
    const uint8_t* row = rows.data() + size_t(info.bmHeight - 1 - y) * stride;
    int x = 0;
    while (x < info.bmWidth) {
      while (x < info.bmWidth && row[3 * x] == kb && row[3 * x + 1] == kg && row[3 * x + 2] == kr) ++x;
      const int x0 = x;
      while (x < info.bmWidth && !(row[3 * x] == kb && row[3 * x + 1] == kg && row[3 * x + 2] == kr)) ++x;
      if (x > x0) rects.push_back(RECT{x0, y, x, y + 1});
    }
  }
  // The region data is the header followed directly by the rectangles; the bounding rectangle is
  // left zero. The caller owns the returned region.
  std::vector<uint8_t> data(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
  RGNDATAHEADER hdr{sizeof(RGNDATAHEADER), RDH_RECTANGLES, DWORD(rects.size()), 0, RECT{0, 0, 0, 0}};
  std::copy_n(reinterpret_cast<const uint8_t*>(&hdr), sizeof hdr, data.begin());
  if (!rects.empty()) {
    std::copy_n(reinterpret_cast<const uint8_t*>(rects.data()), rects.size() * sizeof(RECT),
                data.begin() + sizeof(RGNDATAHEADER));
  }
  return ExtCreateRegion(nullptr, DWORD(data.size()), reinterpret_cast<const RGNDATA*>(data.data()));
}

bool CopyParentBackground(HDC dc, HWND control) {
  if (!dc || !control) return false;
  // FromHandlePermanent finds only windows attached to an object, and the cast succeeds only if
  // that object also derives from CSkinBase; otherwise the result is false.
  auto* skin = dynamic_cast<CSkinBase*>(CWnd::FromHandlePermanent(::GetParent(control)));
  if (!skin) return false;
  CDC* back = skin->GetBackgroundDC();
  if (!back || !back->m_hDC) return false;
  RECT r{};
  ::GetWindowRect(control, &r);
  // The control's window rectangle is converted to the parent's client coordinates, one corner
  // point at a time, and that piece of the parent's background goes to dc at (0, 0).
  HWND parent = ::GetParent(control);
  ::ScreenToClient(parent, reinterpret_cast<POINT*>(&r.left));
  ::ScreenToClient(parent, reinterpret_cast<POINT*>(&r.right));
  return ::BitBlt(dc, 0, 0, r.right - r.left, r.bottom - r.top, back->m_hDC, r.left, r.top, SRCCOPY) != FALSE;
}

bool CopyParentBackground(CDC* dc, CWnd* control) {
  return dc && control && CopyParentBackground(dc->m_hDC, control->m_hWnd);
}

void DrawSkinFocus(HDC dc, const RECT& r) {
  // Too small for two lines on each side and a middle: the frame would cover the control.
  if (!dc || r.right - r.left < 8 || r.bottom - r.top < 8) return;
  const auto frame = [dc](const RECT& in, COLORREF c) {
    // The top and bottom lines span the full width; the side lines skip the corner pixels those
    // lines already cover.
    const RECT sides[4] = {{in.left, in.top, in.right, in.top + 1},
                           {in.left, in.bottom - 1, in.right, in.bottom},
                           {in.left, in.top + 1, in.left + 1, in.bottom - 1},
                           {in.right - 1, in.top + 1, in.right, in.bottom - 1}};
    for (const RECT& s : sides) FillSolidRectDc(dc, &s, c);
  };
  // The blue frame sits one pixel inside r and the white one inside that, leaving r's outermost
  // pixels untouched. For an 8 by 8 rectangle, the white frame encloses 2 by 2.
  frame(RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, kSkinFocusColor);
  frame(RECT{r.left + 2, r.top + 2, r.right - 2, r.bottom - 2}, kSkinFocusInner);
}

bool CopyFontObject(CFont* source, CFont** font) {
  if (!font) return false;
  // The old font is deleted before the copy is tried, so after a failure *font is null rather than
  // the old font. A null source just clears it and counts as success; the caller owns the new
  // CFont.
  delete *font;
  *font = nullptr;
  if (!source) return true;
  LOGFONTW lf{};
  if (source->GetLogFont(&lf) != int(sizeof lf)) return false;
  auto* copy = new CFont;
  if (!copy->CreateFontIndirect(&lf)) {
    delete copy;
    return false;
  }
  *font = copy;
  return true;
}
