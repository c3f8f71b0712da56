#include "dialogs/aboutdlg.h"

#include <cstdio>

#include "app/aboutpage.h"
#include "app/edition.h"
#include "app/settings.h"
#include "app/weblink.h"

namespace {

constexpr char16_t kBuildDate[] = u"2024.02.19";

CString Row(const char16_t* langKey, const CString& value) {
  return FormatCString(u"%s: %s", GetLangStr(langKey), value);
}

// A row with its value, or hidden when there is nothing worth showing: a caption with an empty
// value, or an address that leads nowhere, reads as a fault.
void SetRow(CTransparentStatic& row, const char16_t* langKey, const CString& value, bool show = true) {
  if (show && !value.IsEmpty()) {
    row.SetText(Row(langKey, value));
    row.ShowWindow(SW_SHOW);
  } else {
    row.ShowWindow(SW_HIDE);
  }
}

}  // namespace

CString FormatBuildDate() {
  if (GetBaseCfg(u"Language") != CString(u"EN")) return kBuildDate;
  unsigned y = 0, m = 0, d = 0;
  if (std::sscanf(CString(kBuildDate).ToUtf8().c_str(), "%u.%u.%u", &y, &m, &d) != 3) return kBuildDate;
  return FormatCString(u"%02u/%02u/%04u", d, m, y);
}

void CAboutDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, 1037, m_name);
  DDX_Control(dx, 1038, m_company);
  DDX_Control(dx, 1008, m_website);
  DDX_Control(dx, 1002, m_versionRow);
  DDX_Control(dx, IDOK, m_ok);
  DDX_Control(dx, 1003, m_date);
  DDX_Control(dx, 1004, m_developer);
  DDX_Control(dx, 1005, m_mail);
  DDX_Control(dx, 1006, m_serviceCode);
}

BOOL CAboutDlg::OnInitDialog() {
  CSkinDialogEx::OnInitDialog();
  SetRow(m_name, u"SoftName", GetSoftCfg(u"LocalName"));
  const CString web = GetSoftCfg(u"Web");
  SetRow(m_website, u"Website", web, IsOfferedAddress(web));
  // The program's own version and edition ("Win64" named a build this is not).
  SetRow(m_versionRow, u"SoftVer", CString(kProgramVersion) + u"  " + GetBaseCfg(u"Version"));
  SetAppIcon();
  SetTitle(GetLangStr(u"About"));
  SetRow(m_date, u"CreateBigTime", FormatBuildDate());
  const bool house = IsHouseBrand();
  SetRow(m_developer, u"SoftCreater", GetSoftCfg(u"SoftCreater"), house);
  SetRow(m_serviceCode, u"ServeCode", GetServeCode(), house);
  const CString brand = GetBaseCfg(u"Brand");
  const CString mail = GetSoftCfg(u"ServerMail");
  SetRow(m_mail, u"ServerMail", mail, IsOfferedMailAddress(mail) && brand != CString(u"Virelmo"));
  // The rights holder's caption has no key of its own in the tables: "Copyright".
  SetRow(m_company, u"Copyright", GetSoftCfg(u"Company"), brand != CString(u"Ostrel"));
  m_ok.SetWindowText(GetLangStr(u"OK"));
  m_ok.SetBitmaps(374, 373, 373, 374, 374);
  m_ok.m_captionColor = RGB(255, 255, 255);
  StackRows();
  return TRUE;
}

void CAboutDlg::StackRows() {
  // The rows shown close up in their order, the button below the last, the box as tall as that.
  CWnd* rows[] = {&m_name, &m_versionRow, &m_date, &m_company, &m_website, &m_mail, &m_developer, &m_serviceCode};
  RECT first{}, second{}, button{}, box{}, client{};
  m_name.GetWindowRect(&first);
  m_versionRow.GetWindowRect(&second);
  m_ok.GetWindowRect(&button);
  GetWindowRect(&box);
  GetClientRect(&client);
  for (RECT* r : {&first, &second, &button}) ScreenToClient(r);
  const int pitch = second.top - first.top;
  int y = first.top;
  for (CWnd* row : rows) {
    if (!(row->GetStyle() & WS_VISIBLE)) continue;
    RECT r{};
    row->GetWindowRect(&r);
    ScreenToClient(&r);
    row->MoveWindow(r.left, y, r.right - r.left, r.bottom - r.top, TRUE);
    y += pitch;
  }
  const int buttonTop = y + pitch / 2;
  m_ok.MoveWindow(button.left, buttonTop, button.right - button.left, button.bottom - button.top, TRUE);
  const int frame = (box.bottom - box.top) - (client.bottom - client.top);
  const int height = buttonTop + (button.bottom - button.top) + pitch + frame;
  SetWindowPos(nullptr, 0, 0, box.right - box.left, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void RegisterAboutTemplate() {
  DlgTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  t.cx = 154;
  t.cy = 146;
  t.title = u"About";
  const DWORD text = WS_VISIBLE | SS_LEFT;
  // One row under the other, below the skinned caption and above the button, each as wide as
  // the box: the rows hold a caption and a value, and narrower rows cut both.
  t.items = {
      {1037, WC_STATIC, text, 0, u"", 7, 26, 140, 8},
      {1002, WC_STATIC, text, 0, u"", 7, 38, 140, 8},
      {1003, WC_STATIC, text, 0, u"", 7, 50, 140, 8},
      {1038, WC_STATIC, text, 0, u"", 7, 62, 140, 8},
      {1008, WC_STATIC, text, 0, u"", 7, 74, 140, 8},
      {1005, WC_STATIC, text, 0, u"", 7, 86, 140, 8},
      {1004, WC_STATIC, text, 0, u"", 7, 98, 140, 8},
      {1006, WC_STATIC, SS_LEFT, 0, u"", 7, 110, 140, 8},
      {IDOK, WC_BUTTON, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, u"", 57, 126, 40, 13},
  };
  RegisterDialogTemplate(IDD_ABOUT, t);
}
