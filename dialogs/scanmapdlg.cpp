#include "dialogs/scanmapdlg.h"

#include <algorithm>

#include "deepscan/deepscanstate.h"
#include "platform/afx/afxctrls.h"
#include "platform/afx/afxmsg.h"
#include "skin/skindraw.h"
#include "skin/wndhelpers.h"

namespace {
constexpr int kMapMargin = 10;
// The OK and Cancel row under the map.
constexpr int kMapButtonRow = 21;
}  // namespace

RECT ScanMapPlace(int clientWidth, int clientHeight) {
  const int w = std::max(0, clientWidth - 2 * kMapMargin);
  const int h = std::max(0, clientHeight - 3 * kMapMargin - kMapButtonRow);
  int mapW = std::min(w, kScanMapWidth), mapH = std::min(h, kScanMapHeight);
  // Both sides shrink by the smaller of the two ratios, so cells stay square.
  if (int64_t(mapW) * kScanMapHeight < int64_t(mapH) * kScanMapWidth) mapH = mapW * kScanMapHeight / kScanMapWidth;
  else mapW = mapH * kScanMapWidth / kScanMapHeight;
  return RECT{kMapMargin, kMapMargin, kMapMargin + mapW, kMapMargin + mapH};
}

void DrawBlockStateMap(CDC* dc, const std::vector<uint8_t>& states) {
  dc->Rectangle(0, 0, kScanMapWidth, kScanMapHeight);
  constexpr size_t kCells = size_t(kScanMapWidth / 2) * size_t(kScanMapHeight / 2);
  const size_t n = states.size() < kCells ? states.size() : kCells;
  for (size_t i = 0; i < n; ++i) {
    const int x = int(i % 400) * 2, y = int(i / 400) * 2;
    dc->FillSolidRect(x, y, 2, 2, states[i] == kBlockHandled ? RGB(255, 0, 0) : RGB(0xC0, 0xC0, 0xC0));
  }
}

BEGIN_MESSAGE_MAP(CShowScanStateDlg, CDialog)
ON_WM_PAINT()
END_MESSAGE_MAP()

CShowScanStateDlg::CShowScanStateDlg(CWnd* parent) : CDialog(IDD_SCAN_STATE_MAP, parent) {}

BOOL CShowScanStateDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // The template's client area is narrower and lower than the map with its margins, which cut
  // its last columns and hid its last rows (the disk's end) under the buttons. The window takes
  // the map's size, within the work area: on a small screen the map is drawn smaller instead.
  RECT wr{}, cr{};
  GetWindowRect(&wr);
  GetClientRect(&cr);
  const int frameW = (wr.right - wr.left) - cr.right, frameH = (wr.bottom - wr.top) - cr.bottom;
  CenterOnMainWnd(this, kScanMapWidth + 2 * kMapMargin + frameW,
                  kScanMapHeight + 3 * kMapMargin + kMapButtonRow + frameH);
  GetClientRect(&cr);
  int right = cr.right - kMapMargin;
  for (int id : {IDCANCEL, IDOK}) {
    CWnd* button = GetDlgItem(id);
    if (!button) continue;
    RECT br{};
    button->GetWindowRect(&br);
    const int w = br.right - br.left;
    button->MoveWindow(right - w, cr.bottom - kMapMargin - kMapButtonRow, w, kMapButtonRow, TRUE);
    right -= w + kMapMargin;
  }
  return TRUE;
}

void CShowScanStateDlg::OnPaint() {
  CPaintDC pdc(this);
  CBitmapDC mem;
  if (!mem.Create(kScanMapWidth, kScanMapHeight)) return;
  // The copy is taken under the scan's map lock, so the end of a scan cannot free it meanwhile.
  std::vector<uint8_t> states;
  CopyBlockStateMap(states);
  DrawBlockStateMap(&mem, states);
  RECT cr{};
  GetClientRect(&cr);
  const RECT at = ScanMapPlace(cr.right, cr.bottom);
  const int w = at.right - at.left, h = at.bottom - at.top;
  if (w == kScanMapWidth && h == kScanMapHeight) {
    pdc.BitBlt(at.left, at.top, w, h, &mem, 0, 0, SRCCOPY);
  } else if (w > 0 && h > 0) {
    // Whole pixels taken, not blended: a handled block stays red down to half the size.
    pdc.SetStretchBltMode(COLORONCOLOR);
    pdc.StretchBlt(at.left, at.top, w, h, &mem, 0, 0, kScanMapWidth, kScanMapHeight, SRCCOPY);
  }
}

namespace {
ScanMapRunner g_mapRunner = nullptr;
}  // namespace

void SetScanMapRunner(ScanMapRunner runner) { g_mapRunner = runner; }

void RunScanStateMap(CWnd* parent) {
  if (g_mapRunner) {
    g_mapRunner(parent);
    return;
  }
  CShowScanStateDlg map(parent);
  map.DoModal();
}

void RegisterScanMapTemplate() {
  DlgTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  t.title = u"Dialog";
  t.cx = 266 * 2;
  t.cy = 156 * 2;
  t.items = {{IDOK, WC_BUTTON, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, u"OK", 400, 290, 50, 14},
             {IDCANCEL, WC_BUTTON, WS_VISIBLE | WS_TABSTOP, 0, u"Cancel", 460, 290, 50, 14}};
  RegisterDialogTemplate(IDD_SCAN_STATE_MAP, t);
}
