/*
 * Builds the two support dialogs and registers their in-memory templates. CSupporterDlg paints
 * five support lines from language and edition settings, and its consult button opens a configured
 * web address. CSupportSoftDlg shows the recovery result and lays itself out in a fixed order in
 * OnInitDialog: the link list or the compact button row, then FitResult sizing the result text and
 * growing the box, then the captions. ShowSupportSoftDlg runs it modally. RegisterSupportTemplates
 * must run before either dialog is created, and its templates hold every control id the
 * DoDataExchange methods bind.
 */
#include "dialogs/supportdlg.h"

#include <algorithm>

#include "app/settings.h"
#include "app/onlinecfg.h"
#include "app/weblink.h"
#include "base/log.h"
#include "core/copyout.h"
#include "platform/afx/afxmsg.h"
#include "platform/fileio.h"
#include "platform/hooks.h"
#include "skin/skindraw.h"
#include "skin/skinfonts.h"
#include "skin/wndhelpers.h"

namespace {

// Links are shown only when a copy exceeds both limits: more than 16 MiB and more than 30 files.
// For example, 20 MiB in 31 files qualifies, but 20 MiB in 30 files does not.
constexpr uint64_t kLinkBytesThreshold = 0x1000000;
constexpr uint32_t kLinkFilesThreshold = 30;

// Gives both dialogs' skin buttons the same bitmaps, white captions and the disabled-caption
// colour.
void SetButtonLook(CSkinButton& b) {
  b.SetBitmaps(374, 373, 373, 374, 374);
  b.m_captionColor = RGB(255, 255, 255);
  b.m_disabledColor = RGB(172, 168, 153);
}

}  // namespace

// ---- CSupporterDlg ----

BEGIN_MESSAGE_MAP(CSupporterDlg, CSkinDialogEx)
ON_BN_CLICKED(1131, OnBnClickedConsult)
END_MESSAGE_MAP()

void CSupporterDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, 1131, m_consult);
  DDX_Control(dx, IDCANCEL, m_close);
}

// Each contact line is "label: value", with the value read from the edition settings;
// OnDrawBackground paints the five lines.
void CSupporterDlg::FillTexts() {
  m_title = GetLangStr(u"FreeSupport");
  m_consultCaption = GetLangStr(u"ConsultNow");
  m_lines[0] = GetLangStr(u"SupportLine1");
  m_lines[1] = GetLangStr(u"SupportLine2");
  // The maker's contact numbers and chat account are edition values.
  m_lines[2] = FormatCString(u"%s: %s", GetLangStr(u"SupportPhone"), GetSoftCfg(u"SupporterTelePhone"));
  m_lines[3] = FormatCString(u"%s: %s", GetLangStr(u"SupportMobile"), GetSoftCfg(u"SupporterMobilePhone"));
  m_lines[4] = FormatCString(u"%s: %s", GetLangStr(u"SupportChat"), GetSoftCfg(u"SupporterQQ"));
}

// FillTexts must run first, because the title and consult caption come from the fields it fills.
BOOL CSupporterDlg::OnInitDialog() {
  CSkinDialogEx::OnInitDialog();
  FillTexts();
  m_lineColor = 0;
  SetAppIcon();
  SetTitle(m_title);
  m_consult.MoveWindow(65, 209, 90, 28, TRUE);
  m_consult.SetWindowText(m_consultCaption);
  m_close.MoveWindow(185, 209, 90, 28, TRUE);
  m_close.SetWindowText(GetLangStr(u"Close"));
  CenterOnMainWnd(this, 340, 255);
  SetButtonLook(m_consult);
  SetButtonLook(m_close);
  return TRUE;
}

// Line i fills y = 50+28i to 78+28i, so the fifth line ends at 190, above the buttons at 209.
// DT_NOPREFIX shows an '&' in a configured value literally.
void CSupporterDlg::OnDrawBackground(CDC* dc) {
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(m_lineColor);
  CFont font;
  CreateSkinFont(u"MenuNom", &font);
  ScopedSelect sel(dc->m_hDC, font.m_hObject);
  for (int i = 0; i < 5; ++i) {
    RECT r{20, 50 + 28 * i, 500, 78 + 28 * i};
    dc->DrawText(m_lines[i], &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  }
}

// Only a value whose first four characters are exactly "http" is opened. A shorter or differently
// cased value falls through to the log.
void CSupporterDlg::OnBnClickedConsult() {
  const CString qq = GetSoftCfg(u"QQ");
  if (qq.Left(4) == CString(u"http")) {
    OpenUrl(qq);
    return;
  }
  // No chat client answers an account link here; the account stays on the dialog's lines.
  WriteLog(CString(u"No chat client for the support account: ") + qq);
}

// ---- CSupportSoftDlg ----

BEGIN_MESSAGE_MAP(CSupportSoftDlg, CSkinDialogEx)
ON_BN_CLICKED(1056, OnBnClickedOpenFolder)
ON_BN_CLICKED(1054, OnBnClickedLink1)
ON_BN_CLICKED(1055, OnBnClickedLink2)
ON_BN_CLICKED(1057, OnBnClickedLink3)
ON_BN_CLICKED(1058, OnBnClickedLink4)
ON_BN_CLICKED(1059, OnBnClickedLink5)
END_MESSAGE_MAP()

CSupportSoftDlg::CSupportSoftDlg() : CSkinDialogEx(IDD_SUPPORT_SOFT), m_resultText(GetLangStr(u"RecoverFile")) {}

// The link and description controls are bound from the header's id tables in index order, so
// m_links[k] is the button whose handler calls OnLink(k).
void CSupportSoftDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, 1056, m_openFolder);
  for (int i = 0; i < 5; ++i) DDX_Control(dx, kSupportLinkIds[i], m_links[i]);
  DDX_Control(dx, IDCANCEL, m_close);
  for (int i = 0; i < 5; ++i) DDX_Control(dx, kSupportDescriptionIds[i], m_descriptions[i]);
  DDX_Control(dx, 1066, m_result);
  DDX_Control(dx, 1067, m_heading);
}

// Layout must finish before FitResult, which measures the client area and the button positions the
// layout set. Returning FALSE tells the framework that focus was already set on Close.
BOOL CSupportSoftDlg::OnInitDialog() {
  CSkinDialogEx::OnInitDialog();
  SetAppIcon();
  SetTitle(GetLangStr(u"RecoverOK"));
  for (CHyperlinkButton& l : m_links) {
    l.m_normalColor = RGB(0, 0, 0);
    l.m_hoverColor = RGB(0, 255, 0);
  }
  SetButtonLook(m_openFolder);
  m_openFolder.SetIcon(387, 16);
  SetButtonLook(m_close);
  const CopyStatisticsValues stats = GetCopyStatistics();
  // Both limits must be exceeded, and the link list must be non-empty; otherwise the dialog takes
  // the fixed 300 by 145 size.
  const bool large = stats.totalBytes > kLinkBytesThreshold && stats.totalFiles > kLinkFilesThreshold;
  if (large && !GetLinkListCopy().empty()) LayoutLinks();
  else CompactLayout(300, 145);
  m_result.SetText(m_resultText);
  FitResult();
  SetTexts();
  if (!SaveFolderOnDisk()) {
    // Nothing was written: the folder made for the copy was removed again, and a button that
    // opens it would only fail. Close stands alone, centred, and answers Return.
    m_openFolder.ShowWindow(SW_HIDE);
    m_openFolder.EnableWindow(FALSE);
    RECT client{}, close{};
    GetClientRect(&client);
    m_close.GetWindowRect(&close);
    ScreenToClient(&close);
    const int w = close.right - close.left;
    // Close is centred horizontally at its current height. For example, a 300-wide client and an
    // 82-wide button give x = 109.
    m_close.MoveWindow((int(client.right) - w) / 2, close.top, w, close.bottom - close.top, TRUE);
    SetDefID(IDCANCEL);
    GotoDlgCtrl(&m_close);
    return FALSE;
  }
  return TRUE;
}

// Returns false for an empty path, a missing path or a path that is a plain file.
bool CSupportSoftDlg::SaveFolderOnDisk() {
  const CString folder = GetLastSaveFolder();
  if (folder.IsEmpty()) return false;
  const DWORD attrs = GetFileAttributesW(folder);
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void CSupportSoftDlg::FitResult() {
  RECT client{}, r{}, work{};
  GetClientRect(&client);
  m_result.GetWindowRect(&r);
  ScreenToClient(&r);
  // The box stays on the screen, an 800 by 600 one included.
  SIZE area{kSupportSoftMaxWidth, 0};
  if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
    area = SIZE{std::min<LONG>(kSupportSoftMaxWidth, work.right - work.left), work.bottom - work.top};
  }
  const int margin = std::max(0, int(r.left));
  const UINT format = m_result.TextFormat();
  RECT widest{0, 0, 0, 0};
  {
    CClientDC dc(&m_result);
    ScopedSelect sel(dc.m_hDC, reinterpret_cast<HGDIOBJ>(m_result.SendMessage(WM_GETFONT)));
    // Measures the text without word breaks, so the width of its longest line is found.
    dc.DrawText(m_resultText, &widest, (format & ~UINT(DT_WORDBREAK)) | DT_CALCRECT);
  }
  // A line wider than the box (a long file name) widens it as far as the screen lets; what is
  // wider still wraps.
  const int grow = std::max(0, std::min(int(widest.right) + 2 * margin, int(area.cx)) - int(client.right));
  if (grow != 0) {
    client.right += grow;
    // The buttons stay centred in the wider box.
    RECT open{}, close{};
    m_openFolder.GetWindowRect(&open);
    m_close.GetWindowRect(&close);
    ScreenToClient(&open);
    ScreenToClient(&close);
    // Centres the span from the open button's left edge to Close's right edge. With the compact
    // layout (31 to 268, 237 wide) and a 600-wide client, shift = (600-237)/2 - 31 = 150.
    const int shift = (int(client.right) - int(close.right - open.left)) / 2 - int(open.left);
    for (CSkinButton* b : {&m_openFolder, &m_close}) {
      RECT br{};
      b->GetWindowRect(&br);
      ScreenToClient(&br);
      b->MoveWindow(br.left + shift, br.top, br.right - br.left, br.bottom - br.top, TRUE);
    }
  }
  // The width is clamped to at least 1, so the measurement below always has a positive width.
  const int width = std::max(1, int(client.right) - 2 * margin);
  // The heading keeps within the box as the result does.
  RECT hr{};
  m_heading.GetWindowRect(&hr);
  ScreenToClient(&hr);
  m_heading.MoveWindow(hr.left, hr.top, std::max(1, int(client.right) - 2 * int(hr.left)), hr.bottom - hr.top, TRUE);
  const int height = r.bottom - r.top;
  RECT calc{0, 0, width, 0};
  {
    CClientDC dc(&m_result);
    ScopedSelect sel(dc.m_hDC, reinterpret_cast<HGDIOBJ>(m_result.SendMessage(WM_GETFONT)));
    // The second measurement keeps word breaks at the final width and gives the height the lines
    // need.
    dc.DrawText(m_resultText, &calc, format | DT_CALCRECT);
  }
  RECT w{};
  GetWindowRect(&w);
  int extra = std::max(0, int(calc.bottom) - height);
  // A result taller than the screen shows the lines that fit; the buttons stay on the screen.
  if (area.cy > 0 && extra > int(area.cy) - int(w.bottom - w.top)) {
    extra = std::max(0, int(area.cy) - int(w.bottom - w.top));
    m_result.m_bEndEllipsis = 1;
  }
  m_result.MoveWindow(r.left, r.top, width, height + extra, TRUE);
  if (extra != 0) {
    // What stands below the result moves down by the lines it takes more, and the box grows.
    for (HWND c = ::GetWindow(m_hWnd, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
      RECT cr{};
      ::GetWindowRect(c, &cr);
      ScreenToClient(&cr);
      if (c != m_result.m_hWnd && cr.top >= r.bottom)
        ::MoveWindow(c, cr.left, cr.top + extra, cr.right - cr.left, cr.bottom - cr.top, TRUE);
    }
  }
  // The window keeps its position and grows by exactly the width and height added above.
  if (grow != 0 || extra != 0)
    SetWindowPos(nullptr, 0, 0, w.right - w.left + grow, w.bottom - w.top + extra, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The two buttons, 135 and 82 wide with a 20 gap, span 237, and x centres them. For example, w =
// 300 gives x = 31. Both sit 45 above the bottom of the window height h.
void CSupportSoftDlg::CompactLayout(int w, int h) {
  const int x = (w - 237) / 2;
  m_openFolder.MoveWindow(x, h - 45, 135, 28, TRUE);
  m_close.MoveWindow(x + 155, h - 45, 82, 28, TRUE);
  SetWindowPos(nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Entries with no address fill description lines, and the others fill link buttons, at most five
// of each. Every entry advances y by 20, even one beyond the five slots. Three entries give y =
// 145 and a window 195 high.
void CSupportSoftDlg::LayoutLinks() {
  int y = 85;
  int links = 0, descriptions = 0;
  for (const LinkEntry& e : GetLinkListCopy()) {
    if (e.address.IsEmpty()) {
      if (descriptions < 5) {
        CTransparentStatic& d = m_descriptions[descriptions++];
        d.SetText(e.text);
        d.MoveWindow(15, y, 370, 18, TRUE);
        d.ShowWindow(SW_SHOW);
      }
    } else if (links < 5) {
      // Addresses are pushed in button order, so OnLink's index k matches the button bound at
      // kSupportLinkIds[k].
      m_linkAddresses.push_back(e.address);
      CHyperlinkButton& b = m_links[links++];
      b.SetWindowText(e.text);
      b.MoveWindow(15, y, 370, 18, TRUE);
      b.ShowWindow(SW_SHOW);
    }
    y += 20;
  }
  CompactLayout(400, y + 50);
}

void CSupportSoftDlg::SetTexts() {
  m_openFolder.SetWindowText(GetLangStr(u"GoRecoveryFolder"));
  m_close.SetWindowText(GetLangStr(u"Close"));
  m_heading.SetText(GetLangStr(u"RecoverEnd"));
}

// The folder is read again at click time; an empty path does nothing.
void CSupportSoftDlg::OnBnClickedOpenFolder() {
  const CString folder = GetLastSaveFolder();
  if (!folder.IsEmpty()) ShellOpen(folder);
}

// Buttons with no stored address, and out-of-range indexes, do nothing.
void CSupportSoftDlg::OnLink(int k) {
  if (k >= 0 && size_t(k) < m_linkAddresses.size() && !m_linkAddresses[size_t(k)].IsEmpty()) {
    OpenUrl(m_linkAddresses[size_t(k)]);
  }
}

void RegisterSupportTemplates() {
  DlgTemplate s;
  s.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  s.cx = 234;
  s.cy = 189;
  s.title = u"";
  // Seven hidden, empty static items sit at one spot and hold ids in the template; this dialog
  // paints its text itself.
  for (int id : {1044, 1043, 1045, 1046, 1128, 1129, 1127}) s.items.push_back({id, WC_STATIC, SS_LEFT, 0, u"", 10, 10, 100, 10});
  s.items.push_back({1131, WC_BUTTON, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, u"", 40, 160, 60, 18});
  s.items.push_back({IDCANCEL, WC_BUTTON, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, u"", 120, 160, 60, 18});
  RegisterDialogTemplate(IDD_SUPPORTER, s);

  DlgTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  t.cx = 274;
  t.cy = 251;
  t.title = u"Recovery";
  t.items = {
      {1067, WC_STATIC, WS_VISIBLE | SS_LEFT, 0, u"", 9, 28, 253, 10},
      {1066, WC_STATIC, WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, u"", 9, 40, 253, 10},
  };
  const int linkY[5] = {63, 79, 96, 113, 129};
  // Link buttons start hidden and owner-drawn; LayoutLinks shows the ones it fills.
  for (int i = 0; i < 5; ++i) t.items.push_back({kSupportLinkIds[i], WC_BUTTON, WS_TABSTOP | BS_OWNERDRAW, 0, u"", 0, linkY[i], 262, 13});
  const int descY[5] = {155, 168, 181, 193, 205};
  for (int i = 0; i < 5; ++i) {
    // Only the first description line starts visible.
    t.items.push_back({kSupportDescriptionIds[i], WC_STATIC, DWORD(i == 0 ? WS_VISIBLE : 0) | SS_LEFT, 0, u"", 1, descY[i], 262, 12});
  }
  t.items.push_back({1056, WC_BUTTON, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, u"", 59, 225, 69, 19});
  t.items.push_back({IDCANCEL, WC_BUTTON, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, u"", 148, 226, 50, 18});
  RegisterDialogTemplate(IDD_SUPPORT_SOFT, t);
}

// The owner argument is unused. The passed text replaces the constructor's default result text
// before the dialog opens.
void ShowSupportSoftDlg(void*, const CString& resultText) {
  CSupportSoftDlg dlg;
  dlg.m_resultText = resultText;
  dlg.DoModal();
}
