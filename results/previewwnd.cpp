/*
 * Shows the preview of one found file in a modeless top-level window with a single instance.
 * PreviewItem shows the file's facts in rows under a wait animation and queues a request with the
 * preview service. The service's WM_PREVIEW_DATA reply hands over a buffer, which OnPreviewData
 * copies into the pane. The pane, CPreviewChildDlg, then shows a picture, text or the facts alone,
 * chosen by PreviewViewOf, and a hex dump on request. CreatePreviewWindow must run before
 * PreviewItem. DestroyPreviewWindow detaches the service before the window goes.
 */
#include "results/previewwnd.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "app/settings.h"
#include "base/heap.h"
#include "base/packedtime.h"
#include "base/sizetext.h"
#include "core/copyout.h"
#include "core/filetypetable.h"
#include "core/itemquery.h"
#include "core/preview/previewblob.h"
#include "core/preview/previewtypes.h"
#include "platform/afx/afxmsg.h"
#include "platform/hooks.h"
#include "skin/skinfonts.h"
#include "skin/wndhelpers.h"

namespace {

constexpr COLORREF kFrameColor = RGB(0xCA, 0xCC, 0xCF);
constexpr COLORREF kFaceColor = RGB(0xF6, 0xF7, 0xF8);
constexpr COLORREF kDisabledText = RGB(0xAC, 0xA8, 0x99);
constexpr unsigned kHexTag = 364;
constexpr unsigned kHeadAllocTag = 480, kHeadCopyTag = 481;
constexpr unsigned kExtraAllocTag = 487, kExtraCopyTag = 488;
// Each hex-dump line is 78 characters: 76 of content followed by CR LF.
constexpr int kLine = 78;

// The one preview window: set by CreatePreviewWindow and cleared by DestroyPreviewWindow or the
// window's destructor.
CPreviewDlg* g_preview = nullptr;

CString Lang(const char16_t* key) { return GetLangStr(key); }

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

// Codes in the two explicit lists decide directly. Any other code up to 0xFF that IsPhotoType
// accepts is also a picture. Everything else, including codes above 0xFF, gets the facts-only
// view.
PreviewKind PreviewViewOf(uint32_t code) {
  switch (code) {
    case 44: case 45: case 46: case 47: case 48: case 76: case 85: case 132: case 162:
      return PreviewKind::kPicture;
    case 36: case 37: case 38: case 61: case 62: case 79: case 80: case 81: case 87: case 89: case 161: case 163:
    case 165: case 166: case 167: case 168: case 169: case 170: case 171:
      return PreviewKind::kText;
    default:
      return code <= 0xFF && IsPhotoType(int32_t(code)) ? PreviewKind::kPicture : PreviewKind::kFacts;
  }
}

// Returns false and leaves out untouched for null bytes or a count of 0. At most kHexDumpMaxBytes
// are dumped. Example: 20 bytes give 2 lines plus the header, so 234 characters are filled, and
// the last line holds 4 bytes.
bool FormatHexDump(CString& out, const uint8_t* bytes, uint32_t count) {
  if (!bytes || count == 0) return false;
  const uint32_t n = count < kHexDumpMaxBytes ? count : kHexDumpMaxBytes;
  const uint32_t lines = (n + 15) / 16;
  const size_t filled = size_t(kLine) * (lines + 1);
  auto* buf = static_cast<char*>(AllocMem(filled + 1025, kHexTag));
  // Spaces pre-fill every column, so a short last line and the gaps between columns need no
  // further writes.
  std::memset(buf, ' ', filled);
  static const char kHeader[] = "Offset  0  1  2  3  4  5  6  7   8  9  A  B  C  D  E  F";
  std::memcpy(buf, kHeader, sizeof(kHeader) - 1);
  buf[76] = '\r';
  buf[77] = '\n';
  for (uint32_t i = 0; i < lines; ++i) {
    char* line = buf + size_t(kLine) * (i + 1);
    const uint32_t offset = 16 * i;
    // Offsets are printed as six hex digits, the low 24 bits of the offset.
    for (int d = 0; d < 6; ++d) line[d] = kHexDigits[(offset >> (20 - 4 * d)) & 0xF];
    const uint32_t inLine = (i + 1 < lines || n % 16 == 0) ? 16 : n % 16;
    for (uint32_t k = 0; k < inLine; ++k) {
      const uint8_t b = bytes[offset + k];
      // An extra space separates the two halves of eight bytes. Byte 0 goes at column 7, byte 7 at
      // 28, byte 8 at 32 and byte 15 at 53. The character column starts at 60, and bytes outside
      // 32 to 126 print there as '.'.
      const int col = int(k < 8 ? 7 + 3 * k : 8 + 3 * k);
      line[col] = kHexDigits[b >> 4];
      line[col + 1] = kHexDigits[b & 0xF];
      line[60 + k] = (b >= 32 && b <= 126) ? char(b) : '.';
    }
    // The last line gets no CR LF. Its columns 76 and 77 stay spaces and are cut off by the length
    // below.
    if (i + 1 < lines) {
      line[76] = '\r';
      line[77] = '\n';
    }
  }
  const size_t length = filled - 2;
  std::u16string text(length, u' ');
  // Every byte is plain ASCII at this point, so widening each byte to one UTF-16 unit keeps the
  // text as it is.
  for (size_t i = 0; i < length; ++i) text[i] = char16_t(uint8_t(buf[i]));
  FreeMem(buf);
  out = CString(std::move(text));
  return true;
}

// ---- CPreviewChildDlg ----

BEGIN_MESSAGE_MAP(CPreviewChildDlg, CSkinChildDialog)
ON_WM_CTLCOLOR()
ON_BN_CLICKED(IDC_PANE_HEX, OnBnClickedHex)
ON_BN_CLICKED(IDC_PANE_VIEW, OnBnClickedImage)
ON_BN_CLICKED(IDC_PANE_CLOSE, OnBnClickedClose)
ON_BN_CLICKED(IDC_PANE_RECOVER, OnBnClickedRecover)
ON_BN_CLICKED(IDC_PANE_OPEN, OnBnClickedOpen)
END_MESSAGE_MAP()

CPreviewChildDlg::CPreviewChildDlg() : CSkinChildDialog(IDD_PREVIEW_PANE) {
  m_faceBrush.CreateSolidBrush(kFaceColor);
  m_whiteBrush.CreateSolidBrush(RGB(255, 255, 255));
}

CPreviewChildDlg::~CPreviewChildDlg() { FreeCopies(); }

// Nulling the pointers and zeroing the lengths lets this run again, from the destructor or before
// the next copy, without freeing twice.
void CPreviewChildDlg::FreeCopies() {
  if (m_head) FreeMem(m_head);
  if (m_extra) FreeMem(m_extra);
  m_head = m_extra = nullptr;
  m_headLength = m_extraLength = 0;
}

void CPreviewChildDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, IDC_PANE_HEX, m_btnHex);
  DDX_Control(dx, IDC_PANE_VIEW, m_btnView);
  DDX_Control(dx, IDC_PANE_TEXT, m_text);
  DDX_Control(dx, IDC_PANE_PICTURE, m_picture);
  DDX_Control(dx, IDC_PANE_OPEN, m_btnOpen);
  DDX_Control(dx, IDC_PANE_RECOVER, m_btnRecover);
  DDX_Control(dx, IDC_PANE_CLOSE, m_btnClose);
  DDX_Control(dx, IDC_PANE_NOTE, m_note);
}

BOOL CPreviewChildDlg::OnInitDialog() {
  CSkinChildDialog::OnInitDialog();
  // A fixed-pitch font keeps the hex dump's columns aligned.
  m_hexFont.CreateFont(18, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, u"Courier New");
  m_text.SetFont(&m_hexFont);
  // A limit of 0 lifts the edit control's default text limit, so long dumps and texts fit.
  m_text.LimitText(0);
  for (CSkinButton* b : {&m_btnHex, &m_btnView}) {
    b->SetBitmaps(250, 251, 249, 250, 250);
    b->m_captionColor = 0;
    b->m_disabledColor = kDisabledText;
  }
  m_note.m_textColor = RGB(255, 0, 0);
  m_note.SetText(Lang(u"ClickRightRecoverButton"));
  m_btnOpen.m_captionColor = RGB(0x30, 0x30, 0x30);
  m_btnOpen.m_disabledColor = kDisabledText;
  m_btnOpen.SetIcon(386, 16);
  m_btnOpen.ShowWindow(SW_SHOW);
  m_btnOpen.EnableWindow(TRUE);
  m_btnRecover.m_captionColor = RGB(255, 255, 255);
  m_btnRecover.m_disabledColor = kDisabledText;
  m_btnRecover.SetBitmaps(374, 373, 373, 374, 374);
  m_btnRecover.SetIcon(383, 16);
  SetTexts();
  // Set before the first layout; OnSkinSize ignores sizes that arrive before this point.
  m_layoutReady = 1;
  RECT rc{};
  GetClientRect(&rc);
  LayoutViews(rc.right, rc.bottom);
  return TRUE;
}

void CPreviewChildDlg::SetTexts() {
  m_btnHex.SetWindowText(Lang(u"BrowseHex"));
  m_btnView.SetWindowText(Lang(u"BrowseImg"));
  m_btnClose.SetWindowText(Lang(u"Close"));
  m_btnRecover.SetWindowText(Lang(u"Recover"));
  m_btnOpen.SetWindowText(Lang(u"Open"));
}

// The two view buttons sit on top, and the picture and the text share one area from y 28 down to
// 40 pixels above the bottom. Example: at a width of 600, Open is at x 294, Recover at 396 and
// Close at 498, each 82 wide. m_tabRect repeats the view button's place so the background can open
// the frame under it.
void CPreviewChildDlg::LayoutViews(int w, int h) {
  ++m_layouts;
  if (!m_btnHex.m_hWnd) return;
  m_btnHex.MoveWindow(15, 0, 100, 28, TRUE);
  m_btnView.MoveWindow(120, 0, 100, 28, TRUE);
  m_tabRect = RECT{120, 0, 220, 28};
  m_picture.MoveWindow(0, 28, w, h - 68, TRUE);
  m_text.MoveWindow(0, 28, w, h - 68, TRUE);
  m_viewRect = RECT{0, 28, w, h - 40};
  m_note.MoveWindow(5, h - 26, w - 331, 28, TRUE);
  m_btnOpen.MoveWindow(w - 306, h - 33, 82, 28, TRUE);
  m_btnRecover.MoveWindow(w - 204, h - 33, 82, 28, TRUE);
  m_btnClose.MoveWindow(w - 102, h - 33, 82, 28, TRUE);
  // Clearing this makes the skin redraw its cached background for the new layout.
  m_bBackReady = 0;
}

void CPreviewChildDlg::OnSkinSize(int cx, int cy) {
  if (m_layoutReady) LayoutViews(cx, cy);
}

void CPreviewChildDlg::OnDrawBackground(CDC* dc) {
  CPen frame(PS_SOLID, 1, kFrameColor);
  CPen* old = dc->SelectObject(&frame);
  // The null brush leaves the view area's inside unpainted, so only the frame is drawn.
  CBrush* oldBrush = static_cast<CBrush*>(dc->SelectStockObject(NULL_BRUSH));
  dc->Rectangle(&m_viewRect);
  dc->SelectObject(oldBrush);
  CPen white(PS_SOLID, 1, RGB(255, 255, 255));
  dc->SelectObject(&white);
  // The white line over the frame's edge under the view button joins the button to the view below
  // it.
  dc->MoveTo(m_tabRect.left + 1, m_tabRect.bottom);
  dc->LineTo(m_tabRect.right - 1, m_tabRect.bottom);
  dc->SelectObject(old);
}

HBRUSH CPreviewChildDlg::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) {
  // The dialog face and the static controls, including the red note, are painted on the light face
  // colour.
  if (ctlColor == CTLCOLOR_DLG || ctlColor == CTLCOLOR_STATIC) return HBRUSH(m_faceBrush.m_hObject);
  return CSkinChildDialog::OnCtlColor(dc, wnd, ctlColor);
}

void CPreviewChildDlg::BuildPreviewInfoText(const FileRecord& rec) {
  const uint32_t ctime = rec.ctime, mtime = rec.mtime;
  const uint64_t size = rec.size;
  // Four lines, name, creation time, change time and size, each ending in CR LF; ShowPreview puts
  // this text at the top of the picture caption or the text view.
  m_factsText = Lang(u"FileBigName") + u": " + RecordNameText(&rec) + u"\r\n" + Lang(u"CreateBigTime") + u": " +
                PackedTimeToText(ctime) + u"\r\n" + Lang(u"FixBigTime") + u": " + PackedTimeToText(mtime) + u"\r\n" +
                Lang(u"FileBigSize") + u": " + FormatByteSize(size) + u"\r\n";
}

CString CPreviewChildDlg::ExtraText() const {
  CString text;
  if (!m_extra) return text;
  // The worker's text is UTF-16 with a terminator; a copy without one ends at its length.
  const uint32_t units = m_extraLength / 2;
  for (uint32_t i = 0; i < units; ++i) {
    // The units are little-endian. Example: bytes 'A' 0 'B' 0 0 0 give "AB". An odd final byte is
    // ignored.
    const char16_t c = char16_t(m_extra[2 * i] | (m_extra[2 * i + 1] << 8));
    if (c == 0) break;
    text += c;
  }
  return text;
}

void CPreviewChildDlg::ShowPreview() {
  const PreviewKind kind = PreviewViewOf(m_code);
  if (kind == PreviewKind::kPicture) {
    // The note beside the buttons says how to save the file: the caption gives its facts only.
    m_picture.m_caption = m_factsText;
    // The picture decoder is chosen by the request's type rather than by m_code.
    m_picture.LoadImage(m_head, m_headLength, m_request.type);
  } else if (kind == PreviewKind::kText) {
    m_viewText = m_factsText + u"\r\n" + ExtraText();
    m_text.SetWindowText(m_viewText);
  } else {
    m_viewText = m_factsText;
    // The recover hint is appended unless the configured brand matches one particular value.
    if (GetBaseCfg(u"Brand") != CString(u"Virelmo")) m_viewText += Lang(u"MustClickRecoverButton");
    m_viewText += u"\r\n";
    // From here on, the view button goes by this code instead of the file's own.
    m_code = kPreviewTextCode;
    m_text.SetWindowText(m_viewText);
  }
  if (kind == PreviewKind::kPicture) {
    m_picture.ShowWindow(SW_SHOW);
    m_btnView.ShowWindow(SW_SHOW);
    m_btnView.SetWindowText(Lang(u"BrowseImg"));
  } else {
    m_btnView.ShowWindow(SW_SHOW);
    m_btnView.SetWindowText(Lang(u"BrowseText"));
    // Both text views set m_topJoined: 2 here and for the view button, 1 for the hex dump.
    m_text.m_topJoined = 2;
    m_text.ShowWindow(SW_SHOW);
    m_picture.ShowWindow(SW_HIDE);
  }
  RefreshViews();
  // RefreshViews shows the text view again, so for a picture it has to be hidden after the
  // refresh.
  if (kind == PreviewKind::kPicture) m_text.ShowWindow(SW_HIDE);
}

void CPreviewChildDlg::RefreshViews() {
  Invalidate(TRUE);
  m_btnView.Invalidate(TRUE);
  // Hiding and showing the edit control again forces it to repaint with the new text.
  m_text.ShowWindow(SW_HIDE);
  m_text.ShowWindow(SW_SHOW);
  m_picture.Invalidate(TRUE);
}

void CPreviewChildDlg::OnBnClickedHex() {
  // The dump is empty when the reply carried no head bytes, because OnPreviewData clears it before
  // formatting.
  m_text.SetWindowText(m_hexText);
  m_text.m_topJoined = 1;
  m_picture.ShowWindow(SW_HIDE);
  RefreshViews();
}

void CPreviewChildDlg::OnBnClickedImage() {
  const PreviewKind kind = PreviewViewOf(m_code);
  if (kind == PreviewKind::kPicture) {
    m_picture.ShowWindow(SW_SHOW);
    ::SetWindowPos(m_picture.m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  } else {
    m_text.SetWindowText(m_viewText);
    m_text.m_topJoined = 2;
  }
  RefreshViews();
  if (kind == PreviewKind::kPicture) m_text.ShowWindow(SW_HIDE);
}

void CPreviewChildDlg::OnBnClickedClose() {
  // Inside the preview window, the pane closes it the same way Esc does, which only hides it. In
  // any other parent it hides that parent.
  if (g_preview && g_preview->m_hWnd && GetParent() == g_preview) g_preview->OnCancel();
  else if (CWnd* top = GetParent()) top->ShowWindow(SW_HIDE);
}

void CPreviewChildDlg::OnBnClickedRecover() {
  // The file goes where the Recover of the ticked files puts it, with its volume and folders.
  if (m_list) RecoverOneItemInPlace(*m_list, m_slot, m_id, GetParent());
}

void CPreviewChildDlg::OnBnClickedOpen() {
  if (m_list && !OpenItemViaTempCopy(*m_list, m_slot, m_id, GetParent())) ShowMessageBox(Lang(u"OpenFileFailed"));
}

// ---- CPreviewDlg ----

BEGIN_MESSAGE_MAP(CPreviewDlg, CSkinDialogEx)
ON_MESSAGE(WM_PREVIEW_DATA, OnPreviewData)
ON_WM_TIMER()
ON_WM_CLOSE()
END_MESSAGE_MAP()

CPreviewDlg::CPreviewDlg(VolumeList& list, PreviewService& service)
    : CSkinDialogEx(IDD_PREVIEW), m_list(list), m_service(service) {
  // The pane needs the list for its Recover and Open buttons.
  m_pane.m_list = &list;
}

CPreviewDlg::~CPreviewDlg() {
  if (g_preview == this) g_preview = nullptr;
}

BOOL CPreviewDlg::OnInitDialog() {
  CSkinDialogEx::OnInitDialog();
  CreateSkinFont(u"MenuNom", &m_rowFont);
  for (int i = 0; i < 5; ++i) {
    // The rows are taken by consecutive ids, so the template's ids must run in this order:
    // waiting, name, size, creation time, change time.
    m_rows[i].SubclassDlgItem(IDC_PREVIEW_WAITING + UINT(i), this);
    CopyFontObject(&m_rowFont, &m_rows[i].m_pFont);
  }
  SetAppIcon();
  SetTitle(Lang(u"Preview"));
  m_btnMenu.ShowWindow(SW_SHOW);
  m_btnMin.ShowWindow(SW_SHOW);
  m_btnMax.ShowWindow(SW_SHOW);
  if (HICON icon = LoadIconW(nullptr, ResourceIdName(128))) {
    SendMessage(WM_SETICON, ICON_BIG, LPARAM(icon));
    SendMessage(WM_SETICON, ICON_SMALL, LPARAM(icon));
  }
  m_bResizable = 1;
  LayoutCaptionButtons();
  // Created after the rows, so that raising it puts it above them.
  m_pane.Create(IDD_PREVIEW_PANE, this);
  // Above the rows: once shown, the pane covers them and the animation.
  ::SetWindowPos(m_pane.m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  m_pane.ShowWindow(SW_SHOW);
  m_rows[0].SetText(Lang(u"PreparePreview"));
  m_anim.LoadFromResource(279);
  m_layoutReady = 1;
  // Layout starts only here. Earlier OnSkinSize calls find m_layoutReady unset and do nothing.
  LayoutControls();
  return TRUE;
}

void CPreviewDlg::LayoutControls() {
  if (!m_layoutReady || !m_pane.m_hWnd) return;
  RECT rc{};
  GetClientRect(&rc);
  m_pane.MoveWindow(5, 55, rc.right - 10, rc.bottom - 60, TRUE);
}

void CPreviewDlg::OnSkinSize(int, int) { LayoutControls(); }

void CPreviewDlg::OnCancel() {
  // A modeless window: closing hides it, and the same window serves the next preview.
  ShowWindow(SW_HIDE);
}

void CPreviewDlg::OnClose() {
  // A box over it (disabling it) is answered first: hiding the window would leave the box alone.
  if (!IsWindowEnabled()) return;
  OnCancel();
}

void CPreviewDlg::OnTimer(UINT_PTR id) {
  if (id == kPreviewAnimTimer) {
    // Each 200 ms tick forces a full background redraw, which advances the animation by one frame.
    m_bBackReady = 0;
    InvalidateNoErase();
  }
  Default();
}

void CPreviewDlg::OnDrawBackground(CDC* dc) {
  RECT rc{};
  GetClientRect(&rc);
  if (!m_dataArrived) {
    // Until data arrive, the area under the caption is painted white behind the rows and the
    // animation.
    RECT inner{rc.left + 3, rc.top + 38, rc.right - 3, rc.bottom - 3};
    if (inner.right > inner.left && inner.bottom > inner.top) dc->FillSolidRect(&inner, RGB(255, 255, 255));
  }
  // The strip holds 8 frames, each 48 wide, and frame k is copied from x 48 k. m_animX is fixed on
  // the first draw. Example: a client width of 540 gives x 246.
  m_frame = (m_frame + 1) % 8;
  if (m_animX == -1) m_animX = std::max(0, int(rc.right - 48) / 2);
  if (!m_anim.m_bEmpty) dc->BitBlt(m_animX, 100, 48, 48, &m_anim, m_frame * 48, 0, SRCCOPY);
}

void CPreviewDlg::ShowFileFacts(const FileRecord& rec) {
  // This resets the window to its waiting state: no data yet, the animation timer running and the
  // pane hidden so the rows and the animation show.
  m_dataArrived = 0;
  m_bBackReady = 0;
  InvalidateNoErase();
  SetTimer(kPreviewAnimTimer, 200, nullptr);
  m_pane.ShowWindow(SW_HIDE);
  const uint32_t ctime = rec.ctime, mtime = rec.mtime;
  const uint64_t size = rec.size;
  m_rows[1].SetText(Lang(u"FileBigName") + u": " + RecordNameText(&rec));
  m_rows[3].SetText(Lang(u"CreateBigTime") + u": " + PackedTimeToText(ctime));
  m_rows[4].SetText(Lang(u"FixBigTime") + u": " + PackedTimeToText(mtime));
  m_rows[2].SetText(Lang(u"FileBigSize") + u": " + FormatByteSize(size));
  m_pane.BuildPreviewInfoText(rec);
}

bool CPreviewDlg::PreviewItem(uint32_t slotOrView, uint32_t id) {
  {
    // The record is used only while the guard holds: a reset may free it afterwards.
    VolumeListReadGuard guard(m_list);
    const FileRecord* r = GetItemRecord(m_list, slotOrView, id);
    if (r) {
      if (IsWindowVisible()) m_pane.Invalidate(TRUE);
      CenterOnMainWnd(this, 0, 0);
      ShowFileFacts(*r);
      ShowWindow(SW_SHOWNORMAL);
      ::SetWindowPos(m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      // The item is recorded before the request is queued, so OnPreviewData recognises the reply
      // as current. A later PreviewItem call overwrites it, and late replies for the earlier item
      // are then dropped.
      m_pane.m_slot = slotOrView;
      m_pane.m_id = id;
      m_service.QueuePreviewRequest(slotOrView, id, *r, kPreviewOpen);
      return true;
    }
  }
  // Reached when the list has no record for the slot and id.
  ShowMessageBox(Lang(u"RightClickToPreview"));
  return false;
}

// Runs the message loop for m_pumpMs milliseconds, yielding with Sleep(0) between peeks. The
// unsigned subtraction stays correct when the tick count wraps. A WM_QUIT found here is posted
// again so the outer loop still ends, and false is returned.
bool CPreviewDlg::PumpMessages() {
  const uint32_t start = GetTickCount();
  for (;;) {
    Sleep(0);
    if (GetTickCount() - start >= m_pumpMs) return true;
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) continue;
    if (msg.message == WM_QUIT) {
      PostQuitMessage(int(msg.wParam));
      return false;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

LRESULT CPreviewDlg::OnPreviewData(WPARAM w, LPARAM l) {
  // This handler owns the buffer and frees it at the end in every case, including replies that are
  // dropped.
  auto* buffer = reinterpret_cast<uint8_t*>(w);
  const auto* request = reinterpret_cast<const PreviewRequest*>(l);
  PumpMessages();
  PreviewBlobView view;
  // The buffer's own lengths are checked against the block before anything is copied out.
  const bool readable = buffer && ReadPreviewBlob(buffer, GetMemSize(buffer), view);
  // Data for an item the window no longer shows (a newer preview started meanwhile) are
  // dropped: they would appear under the new item's facts and buttons.
  const bool current = !request || (request->firstWord == m_pane.m_slot && request->id == m_pane.m_id);
  if (readable && current && m_hWnd && IsWindowVisible()) {
    KillTimer(kPreviewAnimTimer);
    m_bBackReady = 0;
    m_dataArrived = 1;
    InvalidateNoErase();
    m_pane.ShowWindow(SW_SHOW);
    // The previous item's copies are freed before the new ones are made. Without a request, the
    // code is taken from the buffer's first byte.
    m_pane.FreeCopies();
    if (request) m_pane.m_request = *request;
    const uint32_t old = m_pane.m_code;
    m_pane.m_code = request ? request->type : buffer[0];
    const uint32_t l1 = uint32_t(view.head.size());
    uint32_t l2 = 0;
    // The extra length is read from bytes 5 to 8 of the buffer. The extra bytes follow the header
    // and the head bytes.
    std::memcpy(&l2, buffer + 5, 4);
    if (l1) {
      m_pane.m_head = static_cast<uint8_t*>(AllocMem(l1, kHeadAllocTag));
      CopyToMem(m_pane.m_head, view.head.data(), l1, kHeadCopyTag);
      m_pane.m_headLength = l1;
    }
    if (l2) {
      m_pane.m_extra = static_cast<uint8_t*>(AllocMem(l2, kExtraAllocTag));
      CopyToMem(m_pane.m_extra, buffer + kPreviewBlobHeader + l1, l2, kExtraCopyTag);
      m_pane.m_extraLength = l2;
    }
    m_pane.m_hexText.Empty();
    FormatHexDump(m_pane.m_hexText, m_pane.m_head, m_pane.m_headLength);
    // The views are laid out again only when the category changes.
    if (m_pane.m_code != old) {
      RECT rc{};
      m_pane.GetClientRect(&rc);
      m_pane.LayoutViews(rc.right, rc.bottom);
    }
    m_pane.ShowPreview();
    // While the preview was prepared its buttons were hidden and the window itself held the
    // keys, where no focus shows: they go to its first control now that the controls are there.
    const HWND focus = ::GetFocus();
    // The focus moves only when the window itself, or nothing in an active preview window, holds
    // it; a control the user has focused keeps it.
    if (focus == m_hWnd || (!focus && ::GetActiveWindow() == m_hWnd)) {
      if (HWND first = ::GetNextDlgTabItem(m_hWnd, nullptr, FALSE)) GotoDlgCtrl(CWnd::FromHandle(first));
    }
  }
  if (buffer) FreeMem(buffer);
  return 0;
}

// ---- Templates and the application's window ----

void RegisterPreviewTemplates() {
  // Sizes and positions are in dialog units. The rows are created without text; ShowFileFacts
  // fills them.
  DlgTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME;
  t.cx = 540;
  t.cy = 349;
  t.title = u"";
  const DWORD row = WS_CHILD | WS_VISIBLE | SS_CENTER;
  t.items = {
      {int(IDC_PREVIEW_WAITING), WC_STATIC, row, 0, u"", 64, 110, 405, 14},
      {int(IDC_PREVIEW_NAME), WC_STATIC, row, 0, u"", 64, 136, 404, 14},
      {int(IDC_PREVIEW_SIZE), WC_STATIC, row, 0, u"", 64, 155, 404, 14},
      {int(IDC_PREVIEW_CTIME), WC_STATIC, row, 0, u"", 64, 174, 404, 14},
      {int(IDC_PREVIEW_MTIME), WC_STATIC, row, 0, u"", 64, 193, 404, 14},
  };
  RegisterDialogTemplate(IDD_PREVIEW, t);

  DlgTemplate p;
  p.style = WS_CHILD | DS_CONTROL;  // Esc closes the preview
  p.cx = 467;
  p.cy = 278;
  const DWORD button = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW;
  p.items = {
      {int(IDC_PANE_HEX), WC_BUTTON, button, 0, u"", 10, 0, 66, 18},
      {int(IDC_PANE_VIEW), WC_BUTTON, button, 0, u"", 80, 0, 66, 18},
      {int(IDC_PANE_TEXT), WC_EDIT, WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL, 0, u"", 0, 18,
       467, 230},
      {int(IDC_PANE_PICTURE), WC_STATIC, WS_CHILD | WS_VISIBLE | SS_NOTIFY, 0, u"", 0, 18, 467, 230},
      {int(IDC_PANE_NOTE), WC_STATIC, WS_CHILD | WS_VISIBLE, 0, u"", 3, 260, 250, 18},
      {int(IDC_PANE_OPEN), WC_BUTTON, button & ~WS_VISIBLE, 0, u"", 270, 256, 54, 18},
      {int(IDC_PANE_RECOVER), WC_BUTTON, button, 0, u"", 336, 256, 54, 18},
      {int(IDC_PANE_CLOSE), WC_BUTTON, button, 0, u"", 400, 256, 54, 18},
  };
  RegisterDialogTemplate(IDD_PREVIEW_PANE, p);
}

CPreviewDlg* CreatePreviewWindow(VolumeList& list, PreviewService& service) {
  // Later calls return the existing window without registering or creating anything.
  if (g_preview) return g_preview;
  RegisterPreviewTemplates();
  auto* dlg = new CPreviewDlg(list, service);
  if (!dlg->Create(IDD_PREVIEW, nullptr)) {
    delete dlg;
    return nullptr;
  }
  // The window is created hidden and first shows when PreviewItem is called.
  dlg->ShowWindow(SW_HIDE);
  g_preview = dlg;
  // The service gets the window's handle only after creation has succeeded.
  service.SetPreviewWindow(dlg->m_hWnd);
  return dlg;
}

void DestroyPreviewWindow() {
  CPreviewDlg* dlg = g_preview;
  if (!dlg) return;
  // The service is detached and the global cleared before the window is destroyed, so PreviewItem
  // refuses from this point on.
  dlg->m_service.SetPreviewWindow(nullptr);
  g_preview = nullptr;
  if (dlg->m_hWnd) dlg->DestroyWindow();
  delete dlg;
}

CPreviewDlg* ThePreviewWindow() { return g_preview; }

bool PreviewItem(uint32_t slotOrView, uint32_t id) {
  // Returns false when no preview window has been created.
  if (!g_preview || !g_preview->m_hWnd) return false;
  return g_preview->PreviewItem(slotOrView, id);
}
