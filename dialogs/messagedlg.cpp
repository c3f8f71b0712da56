#include "dialogs/messagedlg.h"

#include <algorithm>

#include "app/settings.h"
#include "platform/afx/afxmsg.h"
#include "platform/hooks.h"
#include "skin/skinfonts.h"

namespace {

// File names and paths are shown as they are: an "&" in one is no mnemonic. A long name
// without spaces breaks inside rather than running past the box's edge.
constexpr UINT kMessageTextFormat = DT_NOPREFIX | DT_EDITCONTROL;

void RegisterTemplate() {
  DlgTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  t.cx = 200;
  t.cy = 90;
  t.title = u"Message";
  t.items = {
      {IDOK, WC_BUTTON, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, u"OK", 40, 66, 50, 16},
      {int(IDC_MESSAGE_MIDDLE), WC_BUTTON, WS_TABSTOP | BS_PUSHBUTTON, 0, u"", 75, 66, 50, 16},
      {IDCANCEL, WC_BUTTON, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, u"Cancel", 110, 66, 50, 16},
      {int(IDC_MESSAGE_CHECK), WC_BUTTON, WS_TABSTOP | BS_AUTOCHECKBOX, 0, u"", 10, 50, 180, 10},
  };
  RegisterDialogTemplate(IDD_MESSAGE_BOX, t);
}

bool SkinnedMessageBox(const CString& text, const CString& first, const CString& second) {
  return RunMessageBox(text, first, second) == 1;
}

int SkinnedChoiceBox(const CString& text, const std::vector<CString>& captions) { return RunChoiceBox(text, captions); }

int SkinnedCheckedChoiceBox(const CString& text, const std::vector<CString>& captions, const CString& checkCaption,
                            bool& checked) {
  return RunChoiceBox(text, captions, checkCaption, checked);
}

}  // namespace

MessageBoxLayout ComputeMessageBoxLayout(int widest, int h, int lines, int buttons, SIZE area) {
  MessageBoxLayout l{};
  // As wide as the widest line, between 300 and 600 and never wider than the screen.
  l.width = widest <= 270 ? 300 : widest <= 570 ? widest + 30 : 600;
  // Three answers need a wider row than one or two.
  if (buttons >= 3) l.width = std::max(l.width, kMessageThreeButtonWidth);
  if (area.cx > 0) l.width = std::min(l.width, int(area.cx));
  // Two lines at least, so that a short notice keeps the box's usual proportions; no more
  // than the screen's height holds, the buttons staying on it.
  l.lines = std::max(2, lines);
  if (area.cy > 0 && h > 0) l.lines = std::max(1, std::min(l.lines, (int(area.cy) - 108 - kMessageCheckRowHeight) / h));
  l.text = RECT{15, 50, l.width - 15, 50 + l.lines * h};
  l.height = l.lines * h + 108;
  const int top = l.text.bottom + 15, bottom = l.text.bottom + 43;
  const int half = int(unsigned(l.width) / 2u);
  if (buttons >= 3) {
    l.first = RECT{half - 165, top, half - 57, bottom};
    l.middle = RECT{half - 54, top, half + 54, bottom};
    l.second = RECT{half + 57, top, half + 165, bottom};
  } else if (buttons == 2) {
    l.first = RECT{half - 97, top, half - 15, bottom};
    l.second = RECT{half + 15, top, half + 97, bottom};
  } else {
    l.second = RECT{half - 41, top, half + 41, bottom};
  }
  return l;
}

BEGIN_MESSAGE_MAP(CMessageDlg, CSkinDialogEx)
ON_BN_CLICKED(IDC_MESSAGE_MIDDLE, OnBnClickedMiddle)
END_MESSAGE_MAP()

CMessageDlg::CMessageDlg(const CString& text, const CString& first, const CString& second)
    : CSkinDialogEx(IDD_MESSAGE_BOX), m_text(text), m_firstCaption(first), m_secondCaption(second) {}

CMessageDlg::CMessageDlg(const CString& text, const CString& first, const CString& middle, const CString& last)
    : CSkinDialogEx(IDD_MESSAGE_BOX), m_text(text), m_firstCaption(first), m_secondCaption(last),
      m_middleCaption(middle) {}

void CMessageDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, IDOK, m_first);
  DDX_Control(dx, IDC_MESSAGE_MIDDLE, m_middle);
  DDX_Control(dx, IDCANCEL, m_second);
  DDX_Control(dx, IDC_MESSAGE_CHECK, m_check);
}

void CMessageDlg::OnBnClickedMiddle() { EndDialog(int(IDC_MESSAGE_MIDDLE)); }

void CMessageDlg::MeasureLayout() {
  // Measured in the font the text is drawn with, so wrapped lines are counted as they show.
  CClientDC dc(this);
  CFont desc;
  CreateSkinFont(u"Desc", &desc);
  ScopedSelect sel(dc.m_hDC, desc.m_hObject);
  // The widest of the caller's lines decides the width; the lines the text then takes at that
  // width decide the height. Measuring the text as one line would make a list of short lines
  // a full-width box with its lines to the left of the centred buttons.
  RECT widest{0, 0, 0, 0};
  dc.DrawText(m_text, &widest, kMessageTextFormat | DT_CALCRECT);
  m_extent = SIZE{widest.right, dc.GetTextExtent(u"Ag").cy};
  const bool two = !m_firstCaption.IsEmpty();
  const int buttons = !two ? 1 : m_middleCaption.IsEmpty() ? 2 : 3;
  RECT work{};
  SIZE area{0, 0};
  if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) area = SIZE{work.right - work.left, work.bottom - work.top};
  const int width = ComputeMessageBoxLayout(m_extent.cx, m_extent.cy, 1, buttons, area).width;
  RECT wrapped{0, 0, width - 30, 0};
  dc.DrawText(m_text, &wrapped, kMessageTextFormat | DT_WORDBREAK | DT_CALCRECT);
  const int lines = m_extent.cy > 0 ? int((wrapped.bottom + m_extent.cy - 1) / m_extent.cy) : 1;
  const MessageBoxLayout l = ComputeMessageBoxLayout(m_extent.cx, m_extent.cy, lines, buttons, area);
  m_boxW = l.width;
  m_boxH = l.height;
  m_textRect = l.text;
  m_firstRect = l.first;
  m_middleRect = l.middle;
  m_secondRect = l.second;
  if (!m_checkCaption.IsEmpty()) {
    // A row of its own under the text; the buttons and the box move down by it.
    m_checkRect = RECT{15, l.text.bottom + 6, m_boxW - 15, l.text.bottom + 6 + 20};
    for (RECT* r : {&m_firstRect, &m_middleRect, &m_secondRect}) OffsetRect(r, 0, kMessageCheckRowHeight);
    m_boxH += kMessageCheckRowHeight;
  }
  if (two) {
    m_first.SetWindowText(GetLangStr(u"Yes"));
    m_second.SetWindowText(GetLangStr(u"No"));
  } else {
    m_first.ShowWindow(SW_HIDE);
    m_second.SetWindowText(GetLangStr(u"OK"));
  }
}

BOOL CMessageDlg::OnInitDialog() {
  CSkinDialogEx::OnInitDialog();
  SetAppIcon();
  SetTitle(GetLangStr(u"Message"));
  MeasureLayout();
  if (!m_firstCaption.IsEmpty()) {
    m_first.SetWindowText(m_firstCaption);
    m_second.SetWindowText(m_secondCaption);
  } else {
    m_second.SetWindowText(GetLangStr(u"OK"));
  }
  m_first.MoveWindow(&m_firstRect, TRUE);
  m_second.MoveWindow(&m_secondRect, TRUE);
  if (!m_middleCaption.IsEmpty() && !m_firstCaption.IsEmpty()) {
    m_middle.SetWindowText(m_middleCaption);
    m_middle.MoveWindow(&m_middleRect, TRUE);
    m_middle.ShowWindow(SW_SHOW);
  }
  if (!m_checkCaption.IsEmpty()) {
    m_check.SetWindowText(m_checkCaption);
    m_check.MoveWindow(&m_checkRect, TRUE);
    m_check.ShowWindow(SW_SHOW);
  }
  SetWindowPos(nullptr, 0, 0, m_boxW, m_boxH, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  for (CSkinButton* b : {&m_first, &m_middle, &m_second})
    b->SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(SkinMinBtnFont().m_hObject), TRUE);
  m_check.SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(SkinMinBtnFont().m_hObject), TRUE);
  if (m_firstCaption.IsEmpty()) {
    // The hidden first button was the first tab stop: the focus goes to the visible one, so
    // Enter answers with it.
    GotoDlgCtrl(&m_second);
    return FALSE;
  }
  return TRUE;
}

void CMessageDlg::OnDrawBackground(CDC* dc) {
  CFont desc;
  CreateSkinFont(u"Desc", &desc);
  ScopedSelect sel(dc->m_hDC, desc.m_hObject);
  dc->SetTextColor(RGB(48, 48, 48));
  // The text keeps to its measured place above the buttons; a text taller than the screen
  // allows ends its last shown line in "..." rather than running under them.
  RECT r = m_textRect;
  dc->DrawText(m_text, &r, kMessageTextFormat | DT_WORDBREAK | DT_END_ELLIPSIS);
}

int RunMessageBox(const CString& text, const CString& first, const CString& second) {
  CString t = text;
  t.Replace(u"\\n", u"\n");
  CMessageDlg dlg(t, first, second);
  return dlg.DoModal() == IDOK ? 1 : 0;
}

int RunChoiceBox(const CString& text, const std::vector<CString>& captions) {
  bool checked = false;
  return RunChoiceBox(text, captions, CString(), checked);
}

int RunChoiceBox(const CString& text, const std::vector<CString>& captions, const CString& checkCaption,
                 bool& checked) {
  checked = false;
  if (captions.size() < 2 || captions.size() > 3) return -1;
  CString t = text;
  t.Replace(u"\\n", u"\n");
  const bool three = captions.size() == 3;
  CMessageDlg dlg(t, captions[0], three ? captions[1] : CString(), captions.back());
  dlg.m_checkCaption = checkCaption;
  const INT_PTR r = dlg.DoModal();
  checked = !checkCaption.IsEmpty() && dlg.m_check.m_check != 0;
  if (r == IDOK) return 0;
  if (three && r == INT_PTR(IDC_MESSAGE_MIDDLE)) return 1;
  // The last button, Esc and the title bar's close.
  return int(captions.size()) - 1;
}

void InstallMessageBox() {
  RegisterTemplate();
  SetMessageBoxHandler(&SkinnedMessageBox);
  SetChoiceBoxHandler(&SkinnedChoiceBox);
  SetCheckedChoiceBoxHandler(&SkinnedCheckedChoiceBox);
}
